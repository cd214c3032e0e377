/*
 * Shows a mapped NIfTI file as an image. openFile maps the file, turns away what cannot be shown,
 * passes the volume's dimensions to setupFormat and then fills in calibration, title and display
 * range. From then on frameData answers plane requests by computing an address inside the mapping,
 * so it depends on the volume staying open and on planeCount and the frame count matching the
 * file's dimensions. The two datatype functions serve openFile: one picks the pixel type, the
 * other words the refusal.
 */
#include "formats/nifti/BioImageNii.h"

#include <algorithm>
#include <cmath>

#include "foundation/alert.h"
#include "image/pixels/pixelType.h"
#include "platform/dispatch.h"
#include "platform/url.h"

// bitpix matters for 512 alone: 12 gives kPixel12Bit, while 16 or an unexpected value falls to
// kPixelU16.
std::int32_t pixelTypeOfNiftiDatatype(std::int32_t datatype, std::int32_t bitpix)
{
    switch (datatype) {
    case 2: return kPixelU8;
    case 4: return kPixelS16;
    case 8: return kPixelS32;
    case 16: return kPixelFloat;
    case 256: return kPixelS8;
    case 512: return bitpix == 12 ? kPixel12Bit : bitpix == 14 ? kPixel14Bit : kPixelU16;
    default: return 0;
    }
}

// Names the refused datatypes as well, since openFile puts the answer into its refusal text.
std::string niftiDatatypeName(std::int32_t datatype)
{
    switch (datatype) {
    case 1: return "single bits";
    case 2: return "unsigned 8 bits";
    case 4: return "signed 16 bits";
    case 8: return "signed 32 bits";
    case 16: return "32-bit floats";
    case 32: return "complex 64 bits";
    case 64: return "64-bit floats";
    case 128: return "RGB 24 bits";
    case 256: return "signed 8 bits";
    case 512: return "unsigned 16 bits";
    case 768: return "unsigned 32 bits";
    case 1024: return "signed 64 bits";
    case 1280: return "unsigned 64 bits";
    case 1536: return "128-bit floats";
    case 1792: return "complex 128 bits";
    case 2048: return "complex 256 bits";
    case 2304: return "RGBA 32 bits";
    default: return "an unknown type";
    }
}

// BioImage is a virtual base, so this most derived class has to construct it itself. The 8-bit
// type holds until openFile passes the file's own type to setupFormat.
BioImageNii::BioImageNii() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

// volume is destroyed after this body but before the base classes, so a release left to a base
// destructor would come too late.
BioImageNii::~BioImageNii()
{
    // The image lets go of its pixels before the mapping under them goes.
    releaseData();
}

void* BioImageNii::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    if (!volume.voxels || closing || channel != 0 || sub != 0 || f < 0 || f >= frameCount())
        return nullptr;
    // The plain load comes first so that changed() is no longer called once the message is out;
    // the exchange lets just one of several threads noticing the change together post it.
    if (!fileChangeTold_.load(std::memory_order_relaxed) && volume.changed() && !fileChangeTold_.exchange(true)) {
        // The planes the file no longer holds read zeros from now on; the user
        // is told once, on the main thread, whichever thread read the plane.
        const std::string message =
            kv::format("The file \"%@\" was cut or changed by another program while it was open: planes it no "
                       "longer holds are shown as zeros. Open the file again to see what it holds now.",
                       fileName());
        kv::dispatch::async([message] { showAlert(kAlertStyleWarning, message); });
    }
    // A negative z means the plane now shown, held to the last one: with 5 planes and currentZ 7
    // it is plane 4. Without planes this gives -1, which the next check turns away.
    const std::int64_t zz = z < 0 ? std::min<std::int64_t>(planeCount - 1, currentZ) : z;
    if (zz < 0 || zz >= planeCount)
        return nullptr;
    // The first factor is widened so that the product is formed in 64 bits. With 100 x 80 voxels
    // of 2 bytes a plane is 16000 bytes; at 10 planes a frame, plane 3 of frame 2 starts at (2 *
    // 10 + 3) * 16000 = 368000.
    const std::int64_t plane = std::int64_t(volume.dims[0]) * volume.dims[1] * volume.bytesPerVoxel;
    return const_cast<std::uint8_t*>(volume.voxels) + (f * planeCount + zz) * plane;
}

int BioImageNii::openFile(const std::string& path, const ElOpFile* parameterFile)
{
    setFilePath(path);
    if (const kvStatus st = volume.open(path)) {
        if (st == kStatusNotSupported)
            refusal = "The file is no NIfTI volume: it does not begin with a NIfTI-1 or NIfTI-2 header of a known "
                      "voxel type.";
        return int(st);
    }
    const std::int32_t type = pixelTypeOfNiftiDatatype(volume.datatype, volume.bitpix);
    if (type == 0) {
        refusal = kv::format("The NIfTI volume holds voxels of %@ (datatype %d), which cannot be shown as an "
                                   "image: 8- and 16-bit, signed 32-bit and 32-bit float voxels can.",
                                   niftiDatatypeName(volume.datatype), int(volume.datatype));
        volume.close();
        return int(kStatusNotSupported);
    }
    // A file announcing 3000000 bytes where x, y, z and t account for 1000000 holds 3 values per
    // voxel.
    if (volume.announcedBytes != volume.voxelBytes()) {
        // Vector or matrix voxels (dim[5] and up) have no image: showing the first
        // component alone would hide the others.
        const std::uint64_t components = volume.voxelBytes() ? volume.announcedBytes / volume.voxelBytes() : 0;
        volume.close();
        return int(errorf("The NIfTI volume holds %ld values per voxel (dimensions 5 to 7), which cannot be shown "
                          "as an image.",
                          std::int64_t(components)));
    }
    const std::int32_t planes = std::max(1, volume.dims[2]);
    if (const int st = setupFormat({1, 1}, std::uint32_t(type), volume.dims[0], volume.dims[1], 1, volume.dims[3],
                                   planes))
        return st;
    // Sizes a float cannot hold (or not numbers at all) count as unknown.
    auto asFloat = [](double v) { return std::isfinite(v) && std::fabs(v) <= 3.0e38 ? float(v) : 0.0f; };
    scaleBar.pixelSizeUm = asFloat(volume.voxelXY[0]);
    zStepUm = asFloat(volume.voxelZ);
    const double unit = timeUnitMs();
    // The frame's duration is expressed as a count of time units: a step of 100 ms at a unit of
    // 0.5 ms gives 200 lines. A quotient below 1 or not a number becomes 1, and the cap of 4.0e9
    // keeps the conversion within 32 bits.
    const double lines = unit > 0 ? std::floor(volume.timeStepMs / unit) : 1.0;
    lineScanLines = lines >= 1 ? std::uint32_t(std::min(lines, 4.0e9)) : 1u;
    formatText = "NIfTI";
    title = kv::lastPathComponent(path);
    const bool paramsApplied = loadParamFile(parameterFile, -1) == 0;
    setLoaded(true);
    if (!paramsApplied)
        fitDisplayRange(true, currentFrame, -1, false);
    return 0;
}

/*
 * Exports an image as NIfTI-1 or NIfTI-2: its channels, in one file or one file per channel, and a
 * separate file for its mask. Calls run from exportNiftiForImage, which supplies the image's own
 * planes, through exportNifti, which settles the target path, to writeNifti, which does the work
 * for both generations. There a NiftiExportJob fixes the geometry, the header is built from it,
 * and the voxels are streamed behind that header into the file writer. Image files come before the
 * mask file, and a failed image file leaves the mask unwritten. The entry is installed in
 * BioImage::niftiExporter during static initialization.
 */
#include "formats/nifti/NiftiExport.h"


#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include <unistd.h>

#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "formats/nifti/NiftiExportJob.h"
#include "formats/nifti/NiftiHeader.h"
#include "formats/nifti/VolumeFileWriter.h"
#include "image/document/BioImageMask.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/url.h"

namespace {

// Changes ASCII letters alone, so the length stays the same and other bytes, such as those of
// UTF-8 letters, are kept. niftiFileNamesFor relies on this when it measures the lowered name but
// cuts the original.
std::string lowered(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// Splits a target into the parts the channel and mask names are built from, ignoring the case of
// the extension: "/data/Run.NII.GZ" gives folder "/data", base "Run" and ext "nii.gz". A name with
// another extension answers false, and writeNifti then ends before touching a file.
bool niftiFileNamesFor(const std::string& target, NiftiFileNames& out)
{
    const std::string name = kv::lastPathComponent(target);
    const std::string low = lowered(name);
    std::size_t cut = 0;
    if (endsWith(low, ".nii.gz"))
        cut = 7, out.compressed = true;
    else if (endsWith(low, ".nii"))
        cut = 4, out.compressed = false;
    else
        return false;
    out.folder = kv::deletingLastPathComponent(target);
    out.base = name.substr(0, name.size() - cut);
    out.ext = out.compressed ? "nii.gz" : "nii";
    return true;
}

// channel counts from 1: base "run" and channel 2 give "run.ch2.nii.gz".
std::string NiftiFileNames::imageFile(int channel) const
{
    return kv::appendingPathComponent(folder, base + ".ch" + std::to_string(channel) + "." + ext);
}

// The mask name ends in .nii.gz even beside a plain .nii image; writeNifti accordingly asks for
// compression whatever the target's extension.
std::string NiftiFileNames::maskFile() const
{
    return kv::appendingPathComponent(folder, endsWith(base, "_mask") ? base + ".nii.gz" : base + "_mask.nii.gz");
}

std::string proposedNiftiName(const BioImage& image)
{
    std::string name = image.exportBaseName();
    // A base name such as "brain.nii" would otherwise be proposed as "brain.nii.nii.gz".
    if (lowered(kv::pathExtensionOf(name)) == "nii")
        name = kv::deletingPathExtensionOf(name);
    if (name.empty())
        name = "image";
    const std::string folder = image.exportFolder();
    return BioImage::freeExportName(folder, name, ".nii.gz");
}

namespace {

// What one header generation needs to know.
struct Generation {
    // True for NIfTI-1, false for NIfTI-2. Besides choosing the header layout, it decides whether
    // writeNifti checks the dimensions against NIfTI-1.
    bool one = true;
    std::vector<std::uint8_t> header(const NiftiHeaderValues& v) const
    {
        // The two layouts differ in size, so both are copied into a vector and the writing code
        // need not tell them apart.
        if (one) {
            const auto h = nifti1HeaderBytes(v);
            return {h.begin(), h.end()};
        }
        const auto h = nifti2HeaderBytes(v);
        return {h.begin(), h.end()};
    }
};

// The flag is a plain byte that another thread may set during the export, hence the atomic_ref.
// Relaxed order is enough because no other data is handed over through it. Without a flag the
// export cannot be aborted here.
bool isAborted(std::uint8_t* flag)
{
    return flag && std::atomic_ref<std::uint8_t>(*flag).load(std::memory_order_relaxed) != 0;
}

// One output file, gzip-compressed for ".nii.gz": the header, then the body.
kvStatus writeNiftiFile(const std::string& path, bool compressed, const std::vector<std::uint8_t>& header,
                        const std::function<kvStatus(const NiftiSink&)>& body)
{
    return writeVolumeFile(path, std::string(), compressed, [&](const VolumeSink& sink) -> kvStatus {
        // The header passes through the same sink as the voxels, so both end up in one stream; if
        // it fails, the body is not started.
        if (kvStatus st = sink(std::int64_t(header.size()), header.data()))
            return st;
        return body(sink);
    });
}

// The mask plane of Wb x Hb bytes: 1 where a pixel of the block has a clear bit.
std::vector<std::uint8_t> maskPlane(const std::uint8_t* bits, std::int64_t W, std::int64_t Wb, std::int64_t Hb,
                                    std::int32_t d)
{
    // Bits run row by row without padding, lowest bit first. With W = 10, Wb = 5 and d = 2, the
    // pixel at row 3, column 7 is bit 37, that is bit 5 of byte 4, and belongs to block 1 * 5 + 3
    // = 8. One clear bit marks the whole block. Pixels left over at the right and bottom when d
    // does not divide the size are not visited, but W must still be the full row length or later
    // rows would be read shifted.
    std::vector<std::uint8_t> plane(std::size_t(Wb * Hb), 0);
    for (std::int64_t r = 0; r < Hb * d; ++r)
        for (std::int64_t c = 0; c < Wb * d; ++c) {
            const std::int64_t i = r * W + c;
            if (((bits[i >> 3] >> (i & 7)) & 1) == 0)
                plane[std::size_t((r / d) * Wb + c / d)] = 1;
        }
    return plane;
}

// Called with every path an export will write, once, just before the first
// file is written: a nonzero answer ends the export with it, writing nothing.
using BeforeWriting = std::function<kvStatus(const std::vector<std::string>&)>;

// Checks the name and geometry, builds the image header, asks beforeWriting, then writes the image
// files and finally the mask. The answer is 0 or the status that ended the export; written lists
// the files that were completed, so it can hold entries even when the answer is not 0.
int writeNifti(Generation generation, BioImage& image, const BioImage::PlaneProvider& provider,
               const std::string& target, std::uint8_t* abortFlag, std::int32_t bin, std::vector<std::string>* written,
               bool merge, bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags,
               std::uint32_t rotationFlags, const BeforeWriting& beforeWriting = nullptr)
{
    if (written)
        written->clear();
    NiftiFileNames names;
    if (!niftiFileNamesFor(target, names))
        return int(kStatusError);
    const NiftiExportJob job =
        NiftiExportJob::make(image, provider, abortFlag, bin, merge, inversionFlags, rotationFlags);
    // The factor is read back from the job rather than from the argument, so that voxel sizes and
    // mask use the same binning as the voxels.
    const std::int32_t d = job.bin;
    const std::int64_t Wb = job.binnedSize[0], Hb = job.binnedSize[1], Z = job.planeCount;
    if (Wb <= 0 || Hb <= 0)
        return int(kStatusError);  // nothing left after binning: a file would claim voxels it lacks
    // The product is taken in 64 bits: 46340 x 46340 = 2147395600 passes, 46341 x 46341 =
    // 2147488281 is refused.
    if (Wb * Hb >= (std::int64_t(1) << 31))
        return int(errorf("A plane of the NIfTI export must hold fewer than 2147483648 voxels."));

    // Voxel sizes in millimetres: planes are never binned; no calibration counts as 1 µm.
    const double P = image.scaleBar.pixelSizeUm > 0 ? double(image.scaleBar.pixelSizeUm) : 1.0;
    // A single plane has no spacing of its own and gets 1 µm too.
    const double S = Z >= 2 && image.zStepUm > 0 ? double(image.zStepUm) : 1.0;
    // With binning 2 and pixels of 0.5 µm, dx is 2 * 0.5 * 0.001 = 0.001 mm.
    const double dx = d * P * 0.001, dz = S * 0.001;
    // A time unit of 2 ms and 512 lines make a frame of 1.024 s.
    const double T = image.timeUnitMs() * double(image.lineCount()) * 0.001;  // a frame, seconds

    // The mask of the first frame, when the image carries valid masks.
    BioImage::Mask masks(image);
    // validateFrameMasks has to succeed before the mask list is read, and the count is tested
    // before at(0); otherwise bits stays null and no mask is written.
    const heapT<unsigned char>* bits =
        validateFrameMasks(image) && masks.planeMasks().count() >= 1 ? masks.planeMasks().at(0) : nullptr;
    const vec2<std::int64_t> maskSize = bits ? masks.planeSize(0) : vec2<std::int64_t>{};
    // maskPlane reads the bits without bounds checks, so the mask must match the unbinned plane
    // exactly and hold a bit for each pixel: 512 x 512 needs at least 32768 bytes.
    const bool maskDue = bits && bits->data() && maskSize.x == job.planeSize[0] && maskSize.y == job.planeSize[1] &&
                         bits->count() * 8 >= maskSize.x * maskSize.y;
    // One image file keeps the target's own name; several get names numbered by channel.
    const bool single = job.merge || job.channelCount < 2;
    kvStatus asked = 0;
    bool askedOnce = false;
    // Called ahead of the image files and again ahead of the mask, so that a mask-only export asks
    // as well. The first call lists image and mask paths together and its answer is kept, so the
    // second does not ask again. Without a callback the answer is 0.
    auto ask = [&]() {
        if (askedOnce || !beforeWriting)
            return asked;
        askedOnce = true;
        std::vector<std::string> paths;
        for (int c = 0; !maskOnly && c < (single ? 1 : int(job.channelCount)); ++c)
            paths.push_back(single ? target : names.imageFile(c + 1));
        if (maskDue)
            paths.push_back(names.maskFile());
        return asked = beforeWriting(paths);
    };

    if (!maskOnly) {
        NiftiHeaderValues v;
        // Merged voxels are written as floats whatever the pixel type of the image.
        if (job.merge) {
            v.datatype = kNiftiFloat32, v.bitpix = 32;
        } else if (!niftiDatatypeOfPixelType(job.pixelType, v.datatype, v.bitpix)) {
            return int(kStatusError);
        }
        const std::int64_t frames = job.frameCount;
        // The highest dimension in use counts, even when a lower one is 1: 10 frames of a single
        // plane give 4 with dim[3] = 1, one frame of 20 planes gives 3, and a lone plane gives 2.
        v.dim[0] = frames >= 2 ? 4 : job.outputSize[2] >= 2 ? 3 : 2;
        for (int k = 0; k < 3; ++k) {
            v.dim[k + 1] = std::max(1, job.outputSize[k]);
            // After a rotation an output axis may run along the source's z and must then take the
            // plane spacing: if output x comes from z, pixdim[1] is dz. Source x and y share dx.
            v.pixdim[k + 1] = job.sourceAxis[k] == 2 ? dz : dx;
        }
        v.dim[4] = std::max<std::int64_t>(1, frames);
        v.pixdim[4] = T;
        v.sliceDuration = T;
        if (const DisplayRangeRecord* range = image.displayRange) {
            v.calMax = range->dispMax;
            v.calMin = range->dispMin;
        }
        // NIfTI-1 stores its dimensions as 16-bit numbers, NIfTI-2 as 64-bit ones, so the check is
        // for the former. It comes before ask() so that nobody is asked about files that cannot be
        // written.
        if (generation.one)
            if (kvStatus st = checkNifti1Dims(v))
                return int(st);
        const std::vector<std::uint8_t> header = generation.header(v);
        if (kvStatus st = ask())
            return int(st);
        // An error in one channel does not keep the others from being written; the first one is
        // remembered and answered after the loop. Cancelling ends the loop at once.
        kvStatus first = 0;
        for (int c = 0; c < (single ? 1 : int(job.channelCount)); ++c) {
            const std::string path = single ? target : names.imageFile(c + 1);
            const kvStatus st = writeNiftiFile(path, names.compressed, header, [&](const NiftiSink& sink) {
                return job.writeFrames(c, sink);
            });
            if (st == kStatusCancelled)
                return int(st);
            if (st == 0 && written)
                written->push_back(path);
            if (st != 0 && first == 0)
                first = st;
        }
        if (first != 0)
            return int(first);
    }

    // A missing or unsuitable mask is not an error: a mask-only export then answers 0 without
    // writing or asking.
    if (!maskDue)
        return 0;
    // The first frame's mask is one plane; maskAllPlanes repeats it for each of the Z planes to
    // match the depth of the stack.
    const std::int64_t planes = maskAllPlanes ? Z : 1;
    NiftiHeaderValues v;
    v.datatype = kNiftiUInt8, v.bitpix = 8;
    v.dim[0] = planes >= 2 ? 3 : 2;
    v.dim[1] = Wb, v.dim[2] = Hb, v.dim[3] = planes, v.dim[4] = 1;
    v.pixdim[1] = dx, v.pixdim[2] = dx, v.pixdim[3] = dz, v.pixdim[4] = T;
    // Mask voxels are 0 or 1, so this range shows them at full contrast.
    v.calMax = 1.0, v.calMin = 0;
    v.sliceDuration = T;
    if (generation.one)
        if (kvStatus st = checkNifti1Dims(v))
            return int(st);
    if (kvStatus st = ask())
        return int(st);
    // Built once, since the loop below sends the same bytes for each plane.
    const std::vector<std::uint8_t> plane = maskPlane(bits->data(), maskSize.x, Wb, Hb, d);
    const std::string path = names.maskFile();
    const kvStatus st = writeNiftiFile(path, true, generation.header(v), [&](const NiftiSink& sink) -> kvStatus {
        for (std::int64_t z = 0; z < planes; ++z) {
            if (isAborted(abortFlag))
                return kStatusCancelled;
            if (kvStatus s = sink(std::int64_t(plane.size()), plane.data()))
                return s;
        }
        // Tested once more after the last plane, so that an abort arriving during it is still
        // answered as cancelled and the file is not listed in written.
        return isAborted(abortFlag) ? kStatusCancelled : 0;
    });
    if (st == 0 && written)
        written->push_back(path);
    return int(st);
}

// The save sheet on the image's window: the chosen path, none for Cancel.
std::optional<std::string> askForTarget(BioImage& image)
{
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    panel.message = "file extension can be \"nii\" or \"nii.gz\".";
    panel.allowedTypes = {{"nii.gz", "gzip"}, {"nii", ""}};
    panel.defaultName = proposedNiftiName(image);
    if (const std::string folder = image.exportFolder(); !folder.empty())
        panel.directory = folder;
    panel.sheetWindow = image.window();
    // An image without a window puts the sheet on the main window, provided a host is running.
    if (!panel.sheetWindow && kv::host::host())
        panel.sheetWindow = kv::host::host()->mainWindow();
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    // No answer, an empty list and an empty path all count as Cancel.
    if (!chosen || chosen->empty() || chosen->front().empty())
        return std::nullopt;
    return chosen->front();
}

} // namespace

int BioImage::writeNifti1(BioImage& image, const PlaneProvider& provider, const std::string& target,
                          std::uint8_t* abortFlag, std::int32_t bin, std::vector<std::string>* written, bool merge,
                          bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags, std::uint32_t rotationFlags)
{
    return writeNifti(Generation{true}, image, provider, target, abortFlag, bin, written, merge, maskOnly,
                      maskAllPlanes, inversionFlags, rotationFlags);
}

int BioImage::writeNifti2(BioImage& image, const PlaneProvider& provider, const std::string& target,
                          std::uint8_t* abortFlag, std::int32_t bin, std::vector<std::string>* written, bool merge,
                          bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags, std::uint32_t rotationFlags)
{
    return writeNifti(Generation{false}, image, provider, target, abortFlag, bin, written, merge, maskOnly,
                      maskAllPlanes, inversionFlags, rotationFlags);
}

// With a target the export runs without a panel or a question about existing files, which suits
// callers that have settled the path themselves. Without one the user picks the path, and
// beforeWriting guards the files that go beside it.
int BioImage::exportNifti(BioImage& image, const PlaneProvider& provider, const std::string* target,
                          std::uint8_t* abortFlag, std::int32_t bin, bool niftiOne, std::vector<std::string>* written,
                          bool merge, bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags,
                          std::uint32_t rotationFlags)
{
    if (target)
        return niftiOne ? writeNifti1(image, provider, *target, abortFlag, bin, written, merge, maskOnly,
                                      maskAllPlanes, inversionFlags, rotationFlags)
                        : writeNifti2(image, provider, *target, abortFlag, bin, written, merge, maskOnly,
                                      maskAllPlanes, inversionFlags, rotationFlags);
    // Cancelling the sheet returns before writeNifti would clear the list, so it is cleared here
    // too.
    if (written)
        written->clear();
    const std::optional<std::string> chosen = askForTarget(image);
    if (!chosen)
        return int(kStatusCancelled);
    // The save sheet asked about the chosen name alone; the channel files and
    // the mask file an earlier export left beside it are replaced only when
    // the user says so.
    const BeforeWriting askBeforeReplacing = [&chosen](const std::vector<std::string>& paths) {
        std::vector<std::string> existing;
        // For a two-channel image saved as "run.nii.gz" the paths are "run.ch1.nii.gz" and
        // "run.ch2.nii.gz", neither of which the sheet has seen.
        for (const std::string& path : paths)
            if (path != *chosen && ::access(path.c_str(), F_OK) == 0)
                existing.push_back(path);
        return askReplaceFiles(existing);
    };
    return writeNifti(Generation{niftiOne}, image, provider, *chosen, abortFlag, bin, written, merge, maskOnly,
                      maskAllPlanes, inversionFlags, rotationFlags, askBeforeReplacing);
}

int BioImage::exportNiftiForImage(BioImage& image, const std::string* target, std::uint8_t* abortFlag,
                                  std::int32_t bin, bool niftiOne, std::vector<std::string>* written, bool merge,
                                  bool maskOnly, bool maskAllPlanes)
{
    // The image is captured by reference and so must outlive the export. Planes are asked for by
    // explicit index, so the export does not depend on the plane being shown.
    const PlaneProvider own = [&image](std::int64_t frame, int channel, std::int64_t plane) -> const void* {
        return image.frameData(frame, channel, 0, plane);
    };
    // The two zeros are empty inversion and rotation flags: this entry exports the volume in its
    // own orientation.
    return exportNifti(image, own, target, abortFlag, bin, niftiOne, written, merge, maskOnly, maskAllPlanes, 0, 0);
}

// The image's own entry, installed when the program starts.
bool kdNiftiExportInstalled = (BioImage::niftiExporter() = BioImage::exportNiftiForImage, true);

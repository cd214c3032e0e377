/*
 * Turns an image's planes into the voxel stream of a NIfTI file. The job is built first: make
 * settles the sizes and, when a turn about x or y mixes the planes, composes an integer axis map
 * that tells where each source pixel lands. A driver then fetches planes from the provider frame
 * by frame, rearranges them in their stored element type and hands the result to the sink in file
 * order. Both drivers only read the job, so one job can serve several channels in turn, and the
 * first status other than 0 ends the run.
 */
#include "formats/nifti/NiftiExportJob.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/nifti/MappedScratchData.h"

namespace {

// Calls f.template operator()<T>() with T the stored element type of a pixel
// type code (12- and 14-bit data as unsigned 16-bit words); false for another code.
template <class F>
bool withElementType(std::int32_t pixelType, F&& f)
{
    // The codes match those of niftiDatatypeOfPixelType; a code added to only one of the two would
    // give a header without voxels or voxels without a header.
    switch (pixelType) {
    case kPixelU8: f.template operator()<std::uint8_t>(); return true;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: f.template operator()<std::uint16_t>(); return true;
    case kPixelS16: f.template operator()<std::int16_t>(); return true;
    case kPixelFloat: f.template operator()<float>(); return true;
    case kPixelS8: f.template operator()<std::int8_t>(); return true;
    case kPixelS32: f.template operator()<std::int32_t>(); return true;
    default: return false;
    }
}

// An affine map from the source position (xb, yb, z) to output coordinates:
// out[k] = m[k][0] xb + m[k][1] yb + m[k][2] z + o[k].
struct AxisMap {
    std::int32_t m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::int32_t o[3] = {0, 0, 0};
    // The extents along the current output axes; each turn takes its mirror offset from them.
    std::int32_t size[3] = {0, 0, 0};

    // Sets out[k] to offset + sign * (row applied to the source + from). With row {1, 0, 0}, sign
    // -1, offset 9 and from 0 this gives 9 - xb, the mirror of an axis of 10.
    void setRow(int k, const std::int32_t (&row)[3], std::int32_t sign, std::int32_t offset, std::int32_t from)
    {
        for (int j = 0; j < 3; ++j)
            m[k][j] = sign * row[j];
        o[k] = offset + sign * from;
    }
    // (x, y, z) becomes (z, y, Xs-1-x).
    void turnAboutY()
    {
        // The copy is needed because row 0 is overwritten before its old value goes into row 2.
        const AxisMap b = *this;
        setRow(0, b.m[2], 1, 0, b.o[2]);
        setRow(1, b.m[1], 1, 0, b.o[1]);
        setRow(2, b.m[0], -1, b.size[0] - 1, b.o[0]);
        // The sizes move with their axes, or a later turn or reversal would mirror about the wrong
        // length.
        size[0] = b.size[2], size[1] = b.size[1], size[2] = b.size[0];
    }
    // (x, y, z) becomes (x, z, Ys-1-y).
    void turnAboutX()
    {
        const AxisMap b = *this;
        setRow(0, b.m[0], 1, 0, b.o[0]);
        setRow(1, b.m[2], 1, 0, b.o[2]);
        setRow(2, b.m[1], -1, b.size[1] - 1, b.o[1]);
        size[0] = b.size[0], size[1] = b.size[2], size[2] = b.size[1];
    }
    // (x, y, z) becomes (y, Xs-1-x, z).
    void turnAboutZ()
    {
        const AxisMap b = *this;
        setRow(0, b.m[1], 1, 0, b.o[1]);
        setRow(1, b.m[0], -1, b.size[0] - 1, b.o[0]);
        setRow(2, b.m[2], 1, 0, b.o[2]);
        size[0] = b.size[1], size[1] = b.size[0], size[2] = b.size[2];
    }
    void reverse(int k)
    {
        const AxisMap b = *this;
        setRow(k, b.m[k], -1, b.size[k] - 1, b.o[k]);
    }
};

} // namespace

NiftiExportJob NiftiExportJob::make(BioImage& image, const BioImage::PlaneProvider& provider, std::uint8_t* abortFlag,
                                    std::int32_t bin, bool merge, std::uint32_t inversionFlags,
                                    std::uint32_t rotationFlags)
{
    NiftiExportJob job;
    job.image = &image;
    job.provider = provider;
    job.abortFlag = abortFlag;
    // Counts of zero are raised to 1, so that the drivers' loops run at least once.
    job.frameCount = std::max<std::int64_t>(1, image.frameCount());
    job.channelCount = std::max<std::int64_t>(1, image.wavelengthCount);
    job.pixelType = image.pixelType_();
    job.planeCount = std::max<std::int64_t>(1, image.planeCount);
    const rectT<int> plane = image.subRect(0);
    // The rectangle's extents may be negative; only their magnitude counts here.
    job.planeSize[0] = std::abs(plane.s.x);
    job.planeSize[1] = std::abs(plane.s.y);
    job.bin = std::max(1, bin);
    // The division drops an incomplete bin at the edge: 2049 pixels at bin 2 give 1024. A bin
    // larger than the plane gives 0, which the drivers refuse.
    job.binnedSize[0] = job.planeSize[0] / job.bin;
    job.binnedSize[1] = job.planeSize[1] / job.bin;
    job.planeBytes = std::int64_t(job.planeSize[0]) * job.planeSize[1] * bytesPerPixelOfType(job.pixelType);
    // Any nonzero value in a flag's byte sets it: 0x000100 inverts y alone, 0x010000 z alone.
    job.invertX = (inversionFlags & 0xFF) != 0;
    job.invertY = (inversionFlags >> 8 & 0xFF) != 0;
    job.invertZ = (inversionFlags >> 16 & 0xFF) != 0;
    job.rotate90aroundX = (rotationFlags & 0xFF) != 0;
    job.rotate90aroundY = (rotationFlags >> 8 & 0xFF) != 0;
    job.rotate90aroundZ = (rotationFlags >> 16 & 0xFF) != 0;
    // A merge of one channel is dropped, so its voxels keep the stored type instead of becoming
    // float.
    job.merge = merge && job.channelCount >= 2;

    const std::int32_t Wb = job.binnedSize[0], Hb = job.binnedSize[1], Z = std::int32_t(job.planeCount);
    // Layout and origin keep their defaults on this path, since only the volume driver reads them.
    if (!job.byVolume()) {
        // The plane driver: planes turned within themselves, in order or reversed.
        job.outputSize[0] = job.rotate90aroundZ ? Hb : Wb;
        job.outputSize[1] = job.rotate90aroundZ ? Wb : Hb;
        job.outputSize[2] = Z;
        return job;
    }
    AxisMap map;
    map.size[0] = Wb, map.size[1] = Hb, map.size[2] = Z;
    // Quarter turns do not commute, so the order y, x, z is part of the result.
    if (job.rotate90aroundY)
        map.turnAboutY();
    if (job.rotate90aroundX)
        map.turnAboutX();
    if (job.rotate90aroundZ)
        map.turnAboutZ();
    // Inversions come after the turns and so act on output axes: after a turn about y alone,
    // invertX reverses the image's planes.
    if (job.invertX)
        map.reverse(0);
    if (job.invertY)
        map.reverse(1);
    if (job.invertZ)
        map.reverse(2);
    // The map's columns become the output steps for one pixel in x, one in y and one plane. For 4
    // x 3 pixels, 5 planes and a turn about y, the steps are (0, 0, -1), (0, 1, 0) and (1, 0, 0),
    // the origin (0, 0, 3) and the size 5 x 3 x 4.
    for (int k = 0; k < 3; ++k) {
        job.layout.column[k] = map.m[k][0];
        job.layout.row[k] = map.m[k][1];
        job.layout.plane[k] = map.m[k][2];
        job.origin[k] = map.o[k];
        job.outputSize[k] = map.size[k];
        // Turns and reversals leave exactly one nonzero entry in a row, so one source axis is
        // found for each output axis.
        for (int j = 0; j < 3; ++j)
            if (map.m[k][j] != 0)
                job.sourceAxis[k] = j;
    }
    return job;
}

int NiftiExportJob::voxelBytes() const { return merge ? 4 : bytesPerPixelOfType(pixelType); }

std::int64_t NiftiExportJob::frameBytes() const
{
    // The first factor is widened so that the whole product is 64-bit: 2048 x 2048 x 1000 voxels
    // of 2 bytes are 8388608000 bytes.
    return std::int64_t(outputSize[0]) * outputSize[1] * outputSize[2] * voxelBytes();
}

bool NiftiExportJob::aborted() const
{
    // Relaxed order is enough because no other data is passed along with the flag; without a flag
    // the job cannot be aborted.
    return abortFlag && std::atomic_ref<std::uint8_t>(*abortFlag).load(std::memory_order_relaxed) != 0;
}

kvStatus NiftiExportJob::writeFramesByPlane(int channel, const NiftiSink& sink) const
{
    const std::int64_t outPixels = std::int64_t(binnedSize[0]) * binnedSize[1];
    if (outPixels <= 0 || outPixels >= (std::int64_t(1) << 31) || !provider)
        return kStatusError;
    const std::uint64_t size = packPlaneSize(planeSize[0], planeSize[1]);
    // Merging is tested before this, so a merged plane goes through the sum even when nothing is
    // turned or binned.
    const bool straight = bin == 1 && !invertX && !invertY && !rotate90aroundZ;
    kvStatus status = 0;
    // A return inside the lambda leaves only the lambda; status carries the outcome out to the
    // caller.
    const bool known = withElementType(pixelType, [&]<class T>() {
        // Only the buffer that the chosen path needs is sized; it is reused for every plane.
        std::vector<float> sum;
        std::vector<T> plane;
        if (merge)
            sum.resize(std::size_t(outPixels));
        else if (!straight)
            plane.resize(std::size_t(outPixels));
        for (std::int64_t f = 0; f < frameCount && status == 0; ++f) {
            for (std::int64_t n = 0; n < planeCount; ++n) {
                if (aborted()) {
                    status = kStatusCancelled;
                    return;
                }
                // The file is written front to back, so inversion changes which plane is fetched:
                // of 5 planes, the first written is then plane 4.
                const std::int64_t z = invertZ ? planeCount - 1 - n : n;
                const void* out = nullptr;
                if (merge) {
                    // Cleared for each output plane, or the channels would add onto the plane
                    // before.
                    std::fill(sum.begin(), sum.end(), 0.0f);
                    for (int c = 0; c < int(channelCount); ++c) {
                        const auto* src = static_cast<const T*>(provider(f, c, z));
                        if (!src) {
                            status = kStatusError;
                            return;
                        }
                        binPlaneForNifti<T, float>(1, sum.data(), src, size, bin, invertX, invertY, rotate90aroundZ);
                    }
                    out = sum.data();
                } else {
                    const auto* src = static_cast<const T*>(provider(f, channel, z));
                    if (!src) {
                        status = kStatusError;
                        return;
                    }
                    if (straight) {
                        out = src;
                    } else {
                        binPlaneForNifti<T, T>(0, plane.data(), src, size, bin, invertX, invertY, rotate90aroundZ);
                        out = plane.data();
                    }
                }
                // The byte count must match the element type behind out: float for a merge, T
                // otherwise.
                if (kvStatus st = sink(outPixels * voxelBytes(), out)) {
                    status = st;
                    return;
                }
            }
        }
    });
    return known ? status : kStatusError;
}

kvStatus NiftiExportJob::writeFramesByVolume(int channel, const NiftiSink& sink) const
{
    if (outputSize[0] <= 0 || outputSize[1] <= 0 || outputSize[2] <= 0 || !provider)
        return kStatusError;
    // The source size is in unbinned pixels, while volumeSize is that of the turned output.
    const std::uint64_t size = packPlaneSize(planeSize[0], planeSize[1]);
    const std::uint64_t volumeSize = packPlaneSize(outputSize[0], outputSize[1]);
    const std::int64_t bytes = frameBytes();
    kvStatus status = 0;
    const bool known = withElementType(pixelType, [&]<class T>() {
        for (std::int64_t f = 0; f < frameCount; ++f) {
            if (aborted()) {
                status = kStatusCancelled;
                return;
            }
            // One frame's volume lives in a mapped file, released with the frame.
            const std::unique_ptr<MappedScratchData> scratch = makeMappedScratchData(std::uint64_t(bytes));
            if (!scratch) {
                status = kStatusError;
                return;
            }
            void* volume = scratch->mutableBytes();
            for (std::int64_t z = 0; z < planeCount; ++z) {
                if (aborted()) {
                    status = kStatusCancelled;
                    return;
                }
                // The volume is sized by voxelBytes, 4 for a merge, which is why it can be
                // addressed as float whatever T is.
                if (merge) {
                    for (int c = 0; c < int(channelCount); ++c) {
                        const auto* src = static_cast<const T*>(provider(f, c, z));
                        if (!src) {
                            status = kStatusError;
                            return;
                        }
                        scatterPlaneIntoForNifti<T, float>(true, std::int32_t(z), src, static_cast<float*>(volume),
                                                           size, bin, layout, volumeSize, origin);
                    }
                    continue;
                }
                const auto* src = static_cast<const T*>(provider(f, channel, z));
                if (!src) {
                    status = kStatusError;
                    return;
                }
                // Float pixels share the merge's float kernel, here with its first argument false.
                if constexpr (std::is_same_v<T, float>)
                    scatterPlaneIntoForNifti<float, float>(false, std::int32_t(z), src, static_cast<float*>(volume),
                                                           size, bin, layout, volumeSize, origin);
                else
                    scatterPlaneForNifti<T>(std::int32_t(z), src, static_cast<T*>(volume), size, bin, layout,
                                            volumeSize, origin);
            }
            // The frame goes out in one call, after its last plane is in place, because any source
            // plane may touch every output plane.
            if (kvStatus st = sink(bytes, volume)) {
                status = st;
                return;
            }
        }
    });
    // An unknown pixel type never runs the lambda, so status would still be 0 here.
    return known ? status : kStatusError;
}

/*
 * Turns the dialog's settings into reshaped volumes, as new image windows or as files.
 * reshapeOperation reads the settings into a ReshapeRequest, refuses unusable values, asks about
 * existing files, then handles one output per ROI, or a single one for the whole frame. For each
 * output it computes the geometry, checks the room needed, and calls makeNewImage or writeFiles.
 * Both send their source views through runPipeline, which resamples into a float volume and then
 * mirrors and turns that into the destination. The first failing output ends the loop.
 */
#include "formats/reshape/reshapeOperation.h"

#include <stdlib.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "containers/cubeResample.h"
#include "containers/heapT.h"
#include "formats/BioImageExternalFormat.h"
#include "formats/nifti/NiftiHeader.h"
#include "formats/nifti/NrrdVolume.h"
#include "formats/nifti/VolumeFileWriter.h"
#include "formats/reshape/reshapeResample.h"
#include "formats/vendor/vendorFile.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "image/document/BioImage.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/tools/ResultImage.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/memoryInfo.h"
#include "platform/tempFolder.h"
#include "platform/url.h"
#include "volume/display/Display3DSkelton.h"

namespace {

// Calls f with a value of the element type of a pixel type code; false for a code without one.
template <class F>
bool withElementType(std::int32_t pixelType, F&& f)
{
    // The value handed to f is a zero that matters for its type alone; reshapeOperation recovers
    // the type with decltype. The 12 and 14 bit codes share the 16-bit element type, so one
    // instantiation of the templates below serves all three.
    switch (pixelType) {
    case kPixelU8: f(std::uint8_t{}); return true;
    case kPixelS8: f(std::int8_t{}); return true;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: f(std::uint16_t{}); return true;
    case kPixelS16: f(std::int16_t{}); return true;
    case kPixelFloat: f(float{}); return true;
    case kPixelS32: f(std::int32_t{}); return true;
    default: return false;
    }
}

std::int32_t channelCountOf(const BioImage& image) { return std::max<std::int32_t>(1, image.wavelengthCount); }

// One output's numbers.
struct OutputGeometry {
    // No rectangle means the whole frame. The sampled size is the one before mirroring and
    // turning, while the transform carries the final size and voxelUm belongs to the final axes.
    std::optional<rectT<int>> rect;
    std::array<std::int32_t, 3> sampled{};
    ReshapeTransform transform;
    std::array<double, 3> voxelUm{};
};

OutputGeometry geometryOf(BioImage& image, const ReshapeRequest& request, std::int32_t output)
{
    OutputGeometry g;
    // The ROI's bounds are taken once, at the frame now current, and the same rectangle then
    // serves all time points of the output.
    if (request.roiCount > 0)
        if (auto* seq = dynamic_cast<SeqImage*>(&image))
            g.rect = roiBoundsAtFrame(seq->roiSet, output, seq->currentFrame);
    // The order is fixed by the data: the transform needs the sampled size, and the final voxel
    // size needs the finished matrix.
    g.sampled = reshapeSampledSize(image, request.binMode ? nullptr : request.targetVoxelUm,
                                   request.binMode ? request.bin : nullptr, g.rect ? &*g.rect : nullptr,
                                   request.firstPlane, request.lastPlane);
    makeReshapeTransform(g.transform, g.sampled[0], g.sampled[1], g.sampled[2], request.mirrorFlags,
                         request.rotation[0], request.rotation[1], request.rotation[2]);
    g.voxelUm = reshapeFinalVoxelSize(g.transform, reshapeResampledVoxelSize(image, request));
    return g;
}

// Room for a volume of the given bytes now: free plus inactive memory and
// the free space of the temporary folder, where a buffer beyond the memory
// is kept (nothing when neither can be read).
std::optional<std::uint64_t> roomForBuffers()
{
    const std::optional<std::uint64_t> memory = kv::MemoryInfo::current().freeAndInactiveBytes();
    std::optional<std::uint64_t> disk;
    struct statvfs v {};
    const std::string folder = kv::userTemporaryFolder();
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    if (!folder.empty() && ::statvfs(folder.c_str(), &v) == 0)
        disk = std::uint64_t(v.f_bavail) * std::uint64_t(v.f_frsize);
    if (!memory && !disk)
        return std::nullopt;
    // A single unreadable figure counts as 0. When neither can be read the function has already
    // returned nothing, and checkOutputSize then skips the comparison rather than refusing.
    return memory.value_or(0) + disk.value_or(0);
}

// Whether the buffers of one output fit before any is asked for: the
// resampled float volume and the final volume of one time point (files), or
// of every time point and channel (a new image). A voxel size far below the
// source's makes sizes that no memory holds or that overflow: refused, with why.
template <class T>
kvStatus checkOutputSize(const BioImage& image, const ReshapeRequest& request, const OutputGeometry& g)
{
    // The depth counts as at least 1, like the plane count makeNewImage uses.
    const std::int64_t W = std::max(g.transform.width, 0), H = std::max(g.transform.height, 0),
                       D = std::max(g.transform.depth, 1);
    const std::int64_t frames = std::max<std::int64_t>(1, image.frameCount());
    const std::int64_t channels = request.merge ? 1 : std::int64_t(request.channels.size());
    const std::optional<std::int64_t> sampled =
        vendorfile::product({std::max(g.sampled[0], 0), std::max(g.sampled[1], 0), std::max(g.sampled[2], 0),
                             std::int64_t(sizeof(float))});
    // At 1000 x 1000 x 100 voxels of 16 bits, 10 time points and 3 unmerged channels need
    // 6,000,000,000 bytes as a new image, but 200,000,000 for files, which hold one time point at
    // a time. A sampled volume of the same size adds 400,000,000 as floats.
    const std::optional<std::int64_t> final = request.destination == 0
                                                  ? vendorfile::product({W, H, D, frames, channels, std::int64_t(sizeof(T))})
                                                  : vendorfile::product({W, H, D, std::int64_t(sizeof(T))});
    // Compared by subtraction, because adding first could overflow; once this has passed, the sum
    // below fits.
    if (!sampled || !final || *sampled > INT64_MAX - *final)
        return errorf("The reshaped volume of %ld x %ld x %ld voxels is larger than any volume the program can hold: "
                      "choose a larger voxel size.",
                      W, H, D);
    const std::int64_t need = *sampled + *final;
    if (const std::optional<std::uint64_t> room = roomForBuffers(); room && std::uint64_t(need) > *room)
        return errorf("The reshaped volume of %ld x %ld x %ld voxels needs %ld Mbytes, more than the memory and disk "
                      "space free: choose a larger voxel size. Disk space shortage: secure > %ld Mbytes available in "
                      "the system HD",
                      W, H, D, long(need / 1048576), long(need / 1048576));
    return 0;
}

// The voxel pipeline of one source view into the destination: resampled into
// a float volume of its own, then set or added through the transform.
template <class T>
kvStatus runPipeline(const cubeT<T>& view, const OutputGeometry& g, const cubeT<T>& destination, bool add)
{
    const std::int64_t w = g.sampled[0], h = g.sampled[1], d = g.sampled[2];
    if (w <= 0 || h <= 0 || d <= 0 || !view.data())
        return 0;  // nothing to resample: the destination keeps its zeros
    heapT<float> voxels;
    if (const std::int64_t st = voxels.allocate(w * h * d, true); st != 0 || !voxels.data())
        return st != 0 ? kvStatus(st) : kStatusError;
    const cubeT<float> volume(voxels.data(), w, h, d);
    downsampleCube(view, volume);
    // Adding lets several channels gather in one destination, so the caller must start it at zero
    // and must not run two additions into it at the same time.
    if (add)
        rotateCubeAdd(g.transform, volume, destination);
    else
        rotateCubeSet(g.transform, volume, destination);
    return 0;
}

template <class T>
cubeT<T> viewOf(BioImage& image, const ReshapeRequest& request, const OutputGeometry& g, std::int64_t t, int c)
{
    cubeT<T> view;
    const std::int64_t range[2] = {request.firstPlane, request.lastPlane};
    cubeViewOfImage(view, image, t, c, g.rect ? &*g.rect : nullptr, range);
    return view;
}

// The title of a new image: the source's, " reshaped", and the ROI number for ROI outputs.
std::string newImageTitle(const BioImage& image, const ReshapeRequest& request, std::int32_t output)
{
    std::string title = image.title.empty() ? image.fileName() : image.title;
    // For a source titled "cells", the second ROI output (index 1) is called "cells reshaped 2",
    // and a whole-frame output "cells reshaped".
    title += " reshaped";
    if (request.roiCount > 0)
        title += " " + std::to_string(output + 1);
    return title;
}

template <class T>
kvStatus makeNewImage(BioImage& image, const ReshapeRequest& request, const OutputGeometry& g, std::int32_t output)
{
    const std::int32_t W = g.transform.width, H = g.transform.height, D = g.transform.depth;
    // A voxel size (or bin factor) larger than the image leaves no voxel: said as the cause.
    if (W <= 0 || H <= 0) {
        if (request.binMode)
            return errorf("The reshaped volume holds no voxels (%d x %d x %d): the bin factor of %d is larger than "
                          "the image; choose a smaller bin factor.",
                          W, H, D, request.bin[0]);
        return errorf("The reshaped volume holds no voxels (%d x %d x %d): the voxel size of %g µm is larger than "
                      "the image; choose a smaller voxel size.",
                      W, H, D, request.targetVoxelUm[0]);
    }
    const std::int32_t pixelType = image.pixelType_();
    auto out = std::make_unique<BioImageExternalFormat>(pixelType);
    out->copyParamsFrom(image);
    // copyParamsFrom brings the source's parameters along, but ROIs are placed in the source's
    // frame, which the cropped, scaled or turned frame no longer matches.
    if (auto* seq = dynamic_cast<SeqImage*>(out.get()))
        seq->rois().clear();
    out->fixedPixelCount = 0;
    out->tilesX = out->tilesY = 0;
    const std::int64_t frames = std::max<std::int64_t>(1, image.frameCount());
    const std::int32_t outChannels = request.merge ? 1 : std::int32_t(request.channels.size());
    const std::int32_t planes = std::max(1, D);

    // The views of the source are taken here, on the calling thread; the tasks only read pixels.
    const std::size_t n = request.channels.size();
    // Laid out by time point, then by position k in the request's channel list, which is not the
    // channel number: with channels 0 and 2, k = 1 stands for channel 2.
    std::vector<cubeT<T>> views(std::size_t(frames) * n);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::size_t k = 0; k < n; ++k)
            views[std::size_t(t) * n + k] = viewOf<T>(image, request, g, t, int(request.channels[k]));

    // Captures the locals by reference, so it may run just while this call is active. setupFormat
    // receives it as the loader that fills the new image's pixels.
    const BioImage::Loader fill = [&](BioImage& im) -> int {
        // The destination cubes of every (time point, output channel), taken here as well.
        std::vector<cubeT<T>> targets(std::size_t(frames) * std::size_t(outChannels));
        for (std::int64_t t = 0; t < frames; ++t)
            for (int o = 0; o < outChannels; ++o) {
                auto* p0 = static_cast<std::uint8_t*>(im.frameData(t, o, 0, 0));
                auto* p1 = planes > 1 ? static_cast<std::uint8_t*>(im.frameData(t, o, 0, 1)) : nullptr;
                // The distance between planes 0 and 1, in rows: 20,400 bytes at 2 bytes per
                // element and a width of 100 make 102 rows, so planes of height 100 may have 2
                // rows between them. Division by W is possible because a width of 0 was refused
                // above.
                const std::int64_t stride = p0 && p1 ? (p1 - p0) / std::int64_t(sizeof(T)) / W : H;
                // When merging, outChannels is 1 and the index is simply t; otherwise it equals n,
                // which is why the tasks below can address a target as t * n + k.
                targets[std::size_t(t * outChannels + o)] =
                    cubeT<T>(reinterpret_cast<T*>(p0), W, H, planes, W, std::max<std::int64_t>(stride, H));
            }
        std::atomic<kvStatus> failed{0};
        auto note = [&failed](kvStatus st) {
            // compare_exchange_strong overwrites its expected value when it fails, so each call
            // starts with a fresh 0. The first failure recorded is kept, and tasks still to come
            // run all the same.
            kvStatus none = 0;
            if (st != 0)
                failed.compare_exchange_strong(none, st);
        };
        if (request.merge) {
            // One task per time point adds the channels one after another.
            kv::dispatch::parallelFor(std::size_t(frames), [&](std::size_t t) {
                cubeT<T>& dst = targets[t];
                if (!dst.data())
                    return;
                // The channels are added into the target, so it has to be cleared first. They all
                // write the same voxels, which is why the loop over k stays sequential inside one
                // task.
                dst.fill(T(0));
                for (std::size_t k = 0; k < n; ++k)
                    note(runPipeline(views[t * n + k], g, dst, true));
            });
        } else {
            // Here each pair of time point and channel has a target of its own, so both loops can
            // run in parallel without locking.
            kv::dispatch::parallelFor(n, [&](std::size_t k) {
                kv::dispatch::parallelFor(std::size_t(frames), [&](std::size_t t) {
                    if (const cubeT<T>& dst = targets[t * n + k]; dst.data())
                        note(runPipeline(views[t * n + k], g, dst, false));
                });
            });
        }
        return int(failed.load());
    };
    // On failure the unique_ptr still owns the new image and destroys it on return, so no window
    // opens for it.
    if (const int st = out->setupFormat({1, 1}, std::uint32_t(pixelType), W, H, outChannels, frames, planes, fill))
        return st;
    // Replaces the calibration copied from the source, which describes the voxels before
    // resampling and turning.
    out->scaleBar.pixelSizeUm = float(g.voxelUm[0]);
    out->zStepUm = float(g.voxelUm[2]);
    out->setLoaded(true);
    // Kept in a local because the image is moved away in the same call that takes the title.
    const std::string title = newImageTitle(image, request, output);
    out->title = title;
    // Beside the source window, over none of the outputs opened before it.
    showResultImage(std::move(out), title, nullptr, &image);
    return 0;
}

bool samePath(const std::string& a, const std::string& b)
{
    // realpath resolves links and relative parts, so two spellings of one file compare equal. It
    // fails for a path that does not exist, and the answer is then false: a file not yet written
    // matches nothing.
    char ra[PATH_MAX], rb[PATH_MAX];
    return !a.empty() && !b.empty() && ::realpath(a.c_str(), ra) && ::realpath(b.c_str(), rb) &&
           std::strcmp(ra, rb) == 0;
}

template <class T>
kvStatus writeFiles(BioImage& image, const ReshapeRequest& request, const OutputGeometry& g, std::int32_t output,
                    const std::string& location)
{
    const std::int32_t W = g.transform.width, H = g.transform.height, D = g.transform.depth;
    const std::int64_t frames = std::max<std::int64_t>(1, image.frameCount());
    // The factor 0.001 turns milliseconds into seconds: 2 ms times 500 lines gives 1 s between
    // time points.
    const double T_ = image.timeUnitMs() * double(image.lineCount()) * 0.001;
    const bool nifti = request.destination == 1;
    const std::vector<std::string> paths = reshapeFilePaths(image, request, location, output);
    // Becomes 0 as soon as one side is 0, and the writing loop below then adds no voxel data after
    // the header.
    const std::int64_t volumeBytes = std::int64_t(std::max(W, 0)) * std::max(H, 0) * std::max(D, 0) * sizeof(T);
    for (std::size_t f = 0; f < paths.size(); ++f) {
        // reshapeFilePaths returns one path for a merge and otherwise one per channel in the order
        // of request.channels, so index f fits both lists.
        const std::vector<std::int64_t> sources =
            request.merge ? request.channels : std::vector<std::int64_t>{request.channels[f]};
        std::string prefix;
        std::vector<std::uint8_t> niftiHeader;
        if (nifti) {
            NiftiHeaderValues v;
            niftiDatatypeOfPixelType(image.pixelType_(), v.datatype, v.bitpix);
            // The number of dimensions in use: 4 with several time points, else 3 with several
            // planes, else 2. One time point of 20 planes gives 3.
            v.dim[0] = frames >= 2 ? 4 : D >= 2 ? 3 : 2;
            v.dim[1] = std::max(1, W), v.dim[2] = std::max(1, H), v.dim[3] = std::max(1, D);
            v.dim[4] = frames;
            // Micrometres become millimetres, so 0.5 µm is written as 0.0005. The value passes
            // through float, the precision of this field in a NIfTI-1 header.
            for (int k = 0; k < 3; ++k)
                v.pixdim[k + 1] = double(float(g.voxelUm[std::size_t(k)] * 0.001));
            v.pixdim[4] = T_;
            v.sliceDuration = T_;
            // A merged file takes the display range of its first channel; without a record the two
            // fields keep their initial values.
            if (const DisplayRangeRecord* r = image.displayRangeRecord(int(sources.front()))) {
                v.calMax = r->dispMax;
                v.calMin = r->dispMin;
            }
            // NIfTI-1 stores its dimensions as signed 16-bit numbers, so a side above 32767 does
            // not fit. The test comes before this file is opened, but files finished earlier in
            // the loop stay.
            if (kvStatus st = checkNifti1Dims(v))
                return st;
            const auto bytes = nifti1HeaderBytes(v);
            niftiHeader.assign(bytes.begin(), bytes.end());
        } else {
            const std::int32_t sizes[4] = {W, H, D, std::int32_t(std::min<std::int64_t>(frames, INT32_MAX))};
            const double spacing[3] = {g.voxelUm[0], g.voxelUm[1], g.voxelUm[2]};
            // An NRRD header is plain text ahead of the compressed data, so it travels as the
            // prefix. In a .nii.gz the header is compressed together with the voxels, so it goes
            // through the sink as the first bytes instead.
            prefix = nrrdHeader<T>(sizes, "gzip", T_, spacing);
        }
        const kvStatus st = writeVolumeFile(paths[f], prefix, true, [&](const VolumeSink& sink) -> kvStatus {
            if (!niftiHeader.empty())
                if (kvStatus s = sink(std::int64_t(niftiHeader.size()), niftiHeader.data()))
                    return s;
            // Time points are computed and handed over one after another, in the order the file
            // holds them, so a long series needs room for one final volume rather than for the
            // whole file.
            for (std::int64_t t = 0; t < frames && volumeBytes > 0; ++t) {
                heapT<T> buffer;
                if (const std::int64_t s = buffer.allocate(volumeBytes / std::int64_t(sizeof(T)), true);
                    s != 0 || !buffer.data())
                    return s != 0 ? kvStatus(s) : kStatusError;
                const cubeT<T> dst(buffer.data(), W, H, D);
                // A merge adds its channels into this one buffer, which therefore has to start at
                // zero. Without a merge there is a single source, and it is set rather than added.
                for (std::int64_t c : sources)
                    if (kvStatus s = runPipeline(viewOf<T>(image, request, g, t, int(c)), g, dst, request.merge))
                        return s;
                if (kvStatus s = sink(volumeBytes, buffer.data()))
                    return s;
            }
            return 0;
        });
        // This status means a specific reason is already stored; calling errorf here would put the
        // general message below in its place.
        if (st == kStatusMessageStored)
            return st;
        if (st != 0)
            return errorf("The reshaped volume could not be written to \"%s\".", paths[f]);
        kv::log::printFormat(true, "Reshape wrote %@\n", paths[f]);
    }
    return 0;
}

} // namespace

ReshapeRequest reshapeRequestFromDictionary(BioImage& image, const kv::Value& d)
{
    ReshapeRequest r;
    auto number = [&d](const char* key) {
        const kv::Value* v = d.find(key);
        return v ? v->doubleValue() : 0.0;
    };
    auto flag = [&d](const char* key) {
        const kv::Value* v = d.find(key);
        return v && v->boolValue();
    };
    // A missing number reads as 0 and a missing flag as false. Without zfrom and zto the range
    // therefore comes out as {0, 0}, the first plane alone.
    const auto range = reshapePlaneRange(number("zfrom"), number("zto"), image.planeCount);
    r.firstPlane = range[0], r.lastPlane = range[1];
    const std::int32_t channels = channelCountOf(image);
    // The settings have keys for four channels, so an image with six offers its first four here.
    // Keys beyond the image's own channel count are ignored even when true.
    for (int k = 1; k <= 4 && k <= channels; ++k)
        if (flag(kv::format("ch%d", k).c_str()))
            r.channels.push_back(k - 1);
    // The count stays 0, meaning the whole frame, when the image is not a SeqImage or has no ROIs,
    // even if entireFrame is off.
    if (!flag("entireFrame"))
        if (auto* seq = dynamic_cast<SeqImage*>(&image))
            r.roiCount = std::int32_t(seq->rois().count());
    r.merge = flag("merge");
    r.binMode = flag("downSampleIsBin");
    const kv::Value* bin = d.find("downSampleBin");
    const long long b = bin ? bin->longLongValue() : 0;
    // Clamped before narrowing, so a huge stored number cannot wrap round into a plausible factor.
    // Zero and negative values pass through here and are refused by reshapeOperation in bin mode.
    r.bin[0] = r.bin[1] = r.bin[2] = std::int32_t(std::clamp<long long>(b, INT32_MIN, INT32_MAX));
    r.targetVoxelUm[0] = r.targetVoxelUm[1] = r.targetVoxelUm[2] = number("downSamplePixelSizeUm");
    r.mirrorFlags = boolFlagsFromDictionaryKeys(d, "invertX", "invertY", "invertZ");
    const auto angles = vec3FromDictionaryKeys(d, "rotateX", "rotateY", "rotateZ");
    r.rotation[0] = angles[0], r.rotation[1] = angles[1], r.rotation[2] = angles[2];
    const kv::Value* dest = d.find("destination");
    r.destination = dest ? dest->intValue() : 0;
    return r;
}

std::vector<std::string> reshapeFilePaths(const BioImage& image, const ReshapeRequest& request,
                                          const std::string& location, std::int32_t output)
{
    // From a location named "cell.nrrd", the second ROI with channels 0 and 2 gives
    // "cell_roi2_merge_ch1_3.nrrd" when merged, else "cell_roi2_ch1.nrrd" and
    // "cell_roi2_ch3.nrrd". Both reshapeOperation, to look for existing files, and writeFiles, to
    // write them, take their names from here, so the two must keep passing the same arguments.
    const std::string folder = kv::deletingLastPathComponent(location);
    const std::string base = kv::deletingPathExtensionOf(kv::lastPathComponent(location));
    const char* ext = request.destination == 1 ? ".nii.gz" : ".nrrd";
    std::string stem = base;
    if (request.roiCount > 0)
        stem += kv::format("_roi%d", output + 1);
    std::vector<std::string> names;
    if (request.merge) {
        std::string list;
        for (std::int64_t c : request.channels)
            list += (list.empty() ? "" : "_") + kv::format("%ld", c + 1);
        names.push_back(stem + "_merge_ch" + list);
    } else {
        // The channel suffix depends on the channels the image has, not on those chosen: one
        // channel picked out of three still gets its number.
        for (std::int64_t c : request.channels)
            names.push_back(channelCountOf(image) >= 2 ? stem + kv::format("_ch%d", int(c + 1)) : stem);
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        std::string path = kv::appendingPathComponent(folder, name + ext);
        // The location may be the source image's own file, as reshapeBioImage passes that path
        // when there is one. A name that resolves to it gets "_reshaped" added, so the export does
        // not overwrite the file the pixels came from.
        if (image.datafile.hasLocation() && samePath(path, image.datafile.path()))
            path = kv::appendingPathComponent(folder, name + "_reshaped" + ext);
        paths.push_back(path);
    }
    return paths;
}

kvStatus reshapeOperation(BioImage& image, const kv::Value& settings, const std::string& location)
{
    const ReshapeRequest request = reshapeRequestFromDictionary(image, settings);
    if (request.binMode && request.bin[0] < 1)
        return errorf("The bin factor must be 1 or more.");
    // The negated test refuses not-a-number as well as zero and negative sizes, before
    // reshapeSampledSize divides by the value.
    if (!request.binMode && !(request.targetVoxelUm[0] > 0))
        return errorf("The voxel size must be larger than 0.");
    // No chosen channel or an unknown destination counts as nothing to do, not as an error. The
    // functions below rely on this: writeFiles takes the first source channel without checking for
    // an empty list.
    if (request.channels.empty() || request.destination < 0 || request.destination > 2)
        return 0;
    const std::int32_t outputs = std::max(1, request.roiCount);
    // Files of an earlier export are replaced only when the user says so. The
    // location itself was asked about in the save panel that chose it (the
    // image's own file is never a name here).
    if (request.destination != 0) {
        std::vector<std::string> existing;
        // The names of all outputs are gathered first, so the user is asked once and before any
        // volume is computed. A refusal cancels the whole export, including files that would not
        // have replaced anything.
        for (std::int32_t i = 0; i < outputs; ++i)
            for (const std::string& path : reshapeFilePaths(image, request, location, i))
                if (path != location && ::access(path.c_str(), F_OK) == 0)
                    existing.push_back(path);
        if (askReplaceFiles(existing) != 0)
            return kStatusCancelled;
    }
    kvStatus status = 0;
    // The generic lambda is instantiated once per element type, and the parameter serves just to
    // name T. The status is set through the captured variable, since the return value tells
    // whether the pixel type was known.
    const bool typed = withElementType(image.pixelType_(), [&](auto zero) {
        using T = decltype(zero);
        // The status test stops the loop at the first failure. Windows opened and files written
        // for earlier outputs remain.
        for (std::int32_t i = 0; i < outputs && status == 0; ++i) {
            const OutputGeometry g = geometryOf(image, request, i);
            // Checked for each output separately, because ROIs differ in size; a later one can be
            // refused after smaller ones have succeeded.
            status = checkOutputSize<T>(image, request, g);
            if (status == 0)
                status = request.destination == 0 ? makeNewImage<T>(image, request, g, i)
                                                   : writeFiles<T>(image, request, g, i, location);
        }
    });
    if (!typed)
        return errorf("The image's pixel type cannot be reshaped.");
    return status;
}

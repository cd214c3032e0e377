// The ImageJ hyperstack writer: every frame, slice and channel of an image
// (and of following segments of its data file) as pages of one TIFF file,
// channel fastest, then slice, then frame, then segment, each page carrying the
// hyperstack description.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/byteOrder.h"
#include "foundation/fileT.h"
#include "foundation/stringf.h"
#include "foundation/ReplacingFile.h"
#include "formats/tiffPages.h"
#include "formats/tiffWriter.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/cancel.h"

using kv_tiff::Entries;
using kv_tiff::PageWriter;

std::string imageJHyperstackDescription(std::int64_t channels, std::int64_t slices, std::int64_t frames,
                                        double frameInterval, double spacing)
{
    // ImageJ and tifffile know a hyperstack only by a description that begins
    // with "ImageJ=" and a version: no bracket before it, none after the last
    // line. A frame interval or z spacing that is not known is left out, so
    // that readers keep their own defaults instead of taking 0 s or -1 µm.
    std::string d = stringf("ImageJ=%s\nhyperstack=true\nimages=%ld\nchannels=%d\nslices=%d\nframes=%ld\n",
                            kImageJDescriptionVersion, long(channels * slices * frames), int(channels), int(slices),
                            long(frames));
    if (frames > 1 && frameInterval > 0)
        d += stringf("finterval=%f\n", frameInterval);
    if (spacing > 0)
        d += stringf("spacing=%f\n", spacing);
    // The unit as ImageJ writes a micro sign: it reads the description as
    // Latin-1, so the UTF-8 bytes of "µm" would come back as "Âµm".
    return d + "unit=\\u00B5m\naxes=TZCYX\n";
}

bool isImageJHyperstackDescription(const std::string& d)
{
    const bool imageJ = d.rfind("ImageJ=", 0) == 0 || d.rfind("[ImageJ=", 0) == 0;
    return imageJ && d.find("hyperstack=true") != std::string::npos;
}

namespace {

// Frames and times of the segments that will be written, read by stepping
// through them and back: the description needs the totals before the first page.
struct SegmentSums {
    int segments = 1;
    std::int64_t frames = 0;
    double frameInterval = 0;
};

double frameIntervalSeconds(BioImage& img) { return double(img.frameIntervalOrExposure()) * img.timeUnitMs() / 1000.0; }

kvStatus sumSegments(BioImage& img, int segmentCount, std::int64_t first, std::int64_t last, SegmentSums& sums)
{
    const std::int64_t elements = img.elementCount();
    if (segmentCount < 2 || elements < 2) {
        sums.frames = last - first + 1;
        sums.frameInterval = frameIntervalSeconds(img);
        // Without a set interval, the frames' own times give it.
        if (sums.frameInterval <= 0 && last > first)
            sums.frameInterval = (img.timeOfFrame(last) - img.timeOfFrame(first)) / double(last - first) / 1000.0;
        return 0;
    }
    const std::int64_t here = img.currentElementIndex();
    if (here < 0 || here >= elements)
        return kStatusError;
    const int n = int(std::min<std::int64_t>(segmentCount, elements - here));
    const std::int32_t channels = img.wavelengthCount, slices = img.planeCount;
    const double firstStart = double(img.exp_time);
    double lastStart = firstStart, lastDuration = 0;
    kvStatus status = 0;
    int visited = 1;
    sums.segments = 0;
    for (int s = 0; s < n; ++s) {
        if (s > 0) {
            if (img.stepElement(1) != 0)
                break;
            ++visited;
            if (img.wavelengthCount != channels || img.planeCount != slices) {
                status = errorf("Data format among segments differ!");
                break;
            }
        }
        ++sums.segments;
        sums.frames += img.frameCount();
        lastStart = double(img.exp_time);
        lastDuration = (img.timeOfFrame(img.frameCount() - 1) / 1000.0) + frameIntervalSeconds(img);
    }
    if (visited > 1)
        img.reloadFromFile(1, 1 - visited, 1, 0);
    sums.frameInterval = sums.frames > 0 ? (lastStart - firstStart + lastDuration) / double(sums.frames) : 0;
    return status;
}

} // namespace

int writeTiffStack(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
                   bool modification)
{
    const bool computed = BioImage::isComputedDisplayMode(img.displayMode(), false);
    const int channels = computed ? img.displayChannelCount() : img.wavelengthCount;
    const std::int64_t slices = std::max<std::int64_t>(img.planeCount, 1);
    const std::int64_t first = std::max<std::int64_t>(firstFrame, 0);
    const std::int64_t last = std::min<std::int64_t>(lastFrame, img.frameCount() - 1);

    SegmentSums sums;
    if (kvStatus st = sumSegments(img, segmentCount, first, last, sums))
        return int(st);
    if (sums.frames < 1)
        return kStatusError;
    const double spacing = slices >= 2 && img.zStepUm > 0 ? double(img.zStepUm) : -1.0;
    const std::string description = imageJHyperstackDescription(channels, slices, sums.frames, sums.frameInterval,
                                                                spacing);

    ReplacingFile out;
    if (kvStatus st = out.open(target))
        return int(st);
    PageWriter w(out.fork());
    if (kvStatus st = w.writeHeader())
        return int(out.failed(st));

    // The pixels of all pages form one block after the header, page after page
    // with nothing between them: ImageJ and tifffile read a hyperstack as one
    // contiguous run of pages from the first page's pixels. Dates, descriptions,
    // colour maps and directories follow the block.
    const tiffpages::Region whole = tiffpages::frameRegion(img, true);
    const int pageBytesPerPixel =
        computed || tiffpages::combinesPlanes(img, first, modification) ? 4 : img.bytesPerPixel();
    const std::int64_t pagesPerFrame = std::int64_t(channels) * slices;
    const std::int64_t blockBytes = whole.width * whole.height * pageBytesPerPixel * pagesPerFrame * sums.frames;
    if (8 + blockBytes > std::int64_t(UINT32_MAX))
        return int(errorf("The TIFF file would exceed 4 GB."));
    const std::int64_t block = w.reserve(blockBytes);
    std::int64_t pageIndex = 0;

    const std::int64_t keptZ = img.currentZ;
    kvStatus status = 0;
    int written = 0;
    heapT<float> floats;
    heapT<std::uint8_t> cutBuffer;
    tiffpages::Region firstRegion;
    for (int s = 0; s < sums.segments && status == 0; ++s) {
        if (s > 0) {
            const int st = img.stepElement(1);
            if (st == 261)
                break;
            if (st != 0) {
                status = st;
                break;
            }
        }
        ++written;
        const tiffpages::Region g = tiffpages::frameRegion(img, true);
        if (s == 0)
            firstRegion = g;
        else if (g.width != firstRegion.width || g.height != firstRegion.height) {
            status = kStatusError;
            break;
        }
        if ((status = tiffpages::checkSize(g.width, g.height)) != 0)
            break;
        const std::int64_t f0 = sums.segments > 1 ? 0 : first;
        const std::int64_t f1 = sums.segments > 1 ? img.frameCount() - 1 : last;
        for (std::int64_t f = f0; f <= f1 && status == 0; ++f) {
            for (std::int64_t z = 0; z < slices && status == 0; ++z) {
                img.setCurrentZ(z, false);
                for (int c = 0; c < channels && status == 0; ++c) {
                    if (kv::cancelRequested()) {
                        status = kStatusCancelled;
                        break;
                    }
                    const bool collapsed = !computed && tiffpages::combinesPlanes(img, f, modification);
                    tiffpages::Source src;
                    if ((status = tiffpages::framePlane(img, f, c, computed, modification, floats, src)) != 0)
                        break;
                    const int bytes = computed || collapsed ? 4 : bytesPerPixelOfType(src.type);
                    const bool isFloat = src.type == 6;
                    const bool isSigned = src.type == 3 || src.type == 7 || src.type == 8;

                    DisplayRangeRecord* range = computed ? img.displayRangeRecord(c, img.displayMode())
                                                         : img.displayRangeRecord(c);
                    ColorLutRef lut = ColorLut::lutOfIndex(range ? range->lutIndex : ColorLut::defaultIndex,
                                                           &img.ownLuts);
                    Entries e;
                    e.add(259, 3, 1, 1);
                    e.add(256, 3, 1, std::uint32_t(g.width));
                    e.add(257, 3, 1, std::uint32_t(g.height));
                    if ((status = tiffpages::addDateEntries(w, e, img, f)) != 0)
                        break;
                    e.add(277, 3, 1, 1);
                    e.add(258, 3, 1, std::uint32_t(8 * bytes));
                    std::uint32_t at = 0;
                    if ((status = w.append(description.c_str(), std::int64_t(description.size()) + 1, at)) != 0)
                        break;
                    e.add(270, 2, std::uint32_t(description.size() + 1), at);
                    // A colour map has 2^bits entries per colour: only 8-bit pages carry one.
                    if (lut && bytes == 1) {
                        if ((status = tiffpages::addColorMap(w, e, *lut)) != 0)
                            break;
                        e.add(262, 3, 1, 3);
                    } else {
                        e.add(262, 3, 1, 1);
                    }
                    if (isFloat)
                        e.add(339, 3, 1, 3);
                    else if (isSigned)
                        e.add(339, 3, 1, 2);
                    if ((status = tiffpages::addResolution(w, e, img,
                                                           tiffpages::ResolutionUnit::imageJMicrometre)) != 0)
                        break;
                    const std::int64_t pageBytes = g.width * g.height * bytes;
                    const void* pixels = src.pixels;
                    if (g.isCut()) {
                        if (cutBuffer.count() < pageBytes)
                            if (std::int64_t st = cutBuffer.allocate(pageBytes, true)) {
                                status = st;
                                break;
                            }
                        const auto* p = static_cast<const std::uint8_t*>(src.pixels);
                        for (std::int64_t r = 0; r < g.height; ++r)
                            std::memcpy(cutBuffer.data() + r * g.width * bytes,
                                        p + ((g.y + r) * g.stride + g.x) * bytes, std::size_t(g.width * bytes));
                        pixels = cutBuffer.data();
                    }
                    const std::int64_t pixelsAt = block + pageIndex * pageBytes;
                    if (bytes != pageBytesPerPixel || pixelsAt + pageBytes > block + blockBytes) {
                        status = kStatusError;  // every page of a hyperstack has one size
                        break;
                    }
                    if ((status = w.writeAt(pixelsAt, pixels, pageBytes)) != 0)
                        break;
                    ++pageIndex;
                    e.add(273, 4, 1, std::uint32_t(pixelsAt));
                    e.add(279, 4, 1, std::uint32_t(pageBytes));
                    status = w.finishPage(e);
                }
            }
        }
    }
    if (written > 1)
        img.reloadFromFile(1, 1 - written, 1, 0);
    img.setCurrentZ(std::clamp<std::int64_t>(keptZ, 0, std::max<std::int64_t>(img.planeCount, 1) - 1), false);
    img.needsRender = 1;
    if (status != 0)
        return int(out.failed(status));
    return int(out.commit(kv::fourCharCode("????"), kv::fourCharCode("????")));
}

// Frame rendering: every panel of the current display mode is fetched (stored,
// corrected, averaged or computed pixels), its tiles blended, converted into the
// display buffer by the conversion kernels, and counted into the panel's
// histogram while a view shows it (else when it is read); then the windows hear
// that a frame was rendered.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/messageT.h"
#include "image/display/ImageKernels.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

// Renders a frame by running through its panels one at a time: samples are gathered for every
// region of a panel, neighbouring tiles are blended, and each region is drawn into one shared
// display buffer that only the first region allocates. Rendering and histogram counting share a
// single path, renderPanels, which can draw, count or do both. renderFrame keeps a key of what the
// counts were made from, so panelHistograms can return them as they are or count again on demand.
// The display range records are shared state: a conversion reads its limits from them and writes
// back the sample range it saw.
std::function<void(BioImage&)> BioImage::utilityPanelRefresh;

// ---------------------------------------------------------------- histograms

template <class T>
void BioImage::SimpleHisto::accumulate(const T* pixels, std::int64_t count, double low, double high, double excluded)
{
    // An empty range has no width to divide into bins, so the call leaves both the bins and
    // maxCount as they were.
    if (!pixels || count <= 0 || low == high)
        return;
    // The bins keep what earlier calls added, so a panel of several regions is counted by one call
    // per region. maxCount is replaced by each call rather than summed.
    maxCount = accumulateHistogram(counts.data(), counts.count(), pixels, count, low, high, excluded);
}

// The template body lives in this source file, so other sources can link only against the sample
// types instantiated here. A new sample type needs its own line.
template void BioImage::SimpleHisto::accumulate<std::uint8_t>(const std::uint8_t*, std::int64_t, double, double, double);
template void BioImage::SimpleHisto::accumulate<std::int8_t>(const std::int8_t*, std::int64_t, double, double, double);
template void BioImage::SimpleHisto::accumulate<std::uint16_t>(const std::uint16_t*, std::int64_t, double, double,
                                                               double);
template void BioImage::SimpleHisto::accumulate<std::int16_t>(const std::int16_t*, std::int64_t, double, double, double);
template void BioImage::SimpleHisto::accumulate<std::int32_t>(const std::int32_t*, std::int64_t, double, double, double);
template void BioImage::SimpleHisto::accumulate<float>(const float*, std::int64_t, double, double, double);

void BioImage::SimpleHisto::clear()
{
    // The bins are zeroed in place and keep their number and storage. maxCount has to go with
    // them, or it would describe counts that no longer exist.
    if (counts.data() && counts.count() > 0)
        std::memset(counts.data(), 0, std::size_t(counts.count()) * sizeof(int));
    maxCount = 0;
}

// Turns the run-time pixel type into a typed pointer through visitPixels, so that callers holding
// untyped samples reach the matching accumulate. A type that visitPixels does not know adds
// nothing.
double BioImage::accumulateHistogramByType(SimpleHisto& histogram, int pixelType, const void* pixels,
                                           std::int64_t count, double low, double high, double excluded)
{
    if (!visitPixels(pixelType, pixels, [&](auto* p) { histogram.accumulate(p, count, low, high, excluded); }))
        return low;
    return low;
}

// ---------------------------------------------------------------- after rendering

vec2<int> BioImage::legacyBlankCounts() const
{
    return {legacyBlankColumns(), legacyBlankRows()};  // x: columns, y: rows
}

void BioImage::afterRenderUpdate()
{
    // The message carries the address of this image as an integer, which lets a receiver tell
    // which image was rendered. Nothing is sent once the application is terminating.
    if (!applicationTerminating.load())
        broadcastToWindows(msgFrameRendered, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    frameChangedFlag = 0;
    // The registration button shows whether the image carries a registration.
    const bool registered = bufferSet.hasShiftRotate();
    // The window content, the button and the dialog host may each be absent, and then only the
    // button update is skipped; the panel hook below still runs.
    if (kv::host::View* content = contentView())
        if (kv::host::View* button = content->viewWithTag(12))
            if (kv::host::DialogHost* host = kv::host::dialogHost())
                host->setState(button, registered ? 1 : 0);
    if (utilityPanelRefresh)
        utilityPanelRefresh(*this);
}

// ---------------------------------------------------------------- one rectangle

int ImageBase::renderRect(bool allocate, heapT<unsigned char>* target, const rectT<int>* rect, const void* samples,
                          double intensityMin, double intensityMax, int sampleType, int blankRows, int blankColumns,
                          bool fill, bool merge, const void* channel1, const void* channel2,
                          DisplayRangeRecord* const* channelRecords, const void* intensity, int intensityType,
                          HistogramCount* histogram)
{
    // Draws one region: the rectangle is clipped to the image, the buffer is made ready, and one
    // kernel is chosen from the flags, the point list and the sample type. Only a fill can do
    // without samples. This test comes before any allocation, so a region without samples leaves
    // the buffer untouched.
    if (!fill && !samples)
        return kStatusError;
    // Bytes per display pixel: four where colour is written directly, that is for merged channels
    // and for float samples coloured by an intensity, and one where a table index is written.
    const int b = merge || (intensity && sampleType == 6) ? 4 : 1;
    heapT<unsigned char>& buffer = target ? *target : displayPixels;
    const std::int64_t W = std::abs(imageRect.s.x), H = std::abs(imageRect.s.y);
    const rectT<int> r = rect ? *rect : rectT<int>(0, 0, int(W), int(H));
    // The rectangle may stick out of the image on any side. The sums are made in 64 bits so that
    // origin plus size cannot overflow an int.
    const std::int64_t x0 = std::max<std::int64_t>(r.o.x, 0), y0 = std::max<std::int64_t>(r.o.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.o.x) + r.s.x, W);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.o.y) + r.s.y, H);
    // A new buffer starts as zeros. A buffer of the right size is reused: every
    // byte this rectangle's kernel does not write is zeroed, so the result is
    // that of a fresh buffer without touching the frame's bytes twice.
    bool zeroRect = false;
    if (allocate) {
        // The buffer holds one row more than the image. Reuse asks for exactly this size, so a
        // change of width, height or bytes per pixel leads to a new allocation.
        const std::int64_t bytes = W * b * (H + 1);
        if (buffer.data() && buffer.count() == bytes) {
            unsigned char* d = buffer.data();
            // With nothing of the rectangle inside the image no kernel will run, so the whole
            // buffer is cleared here.
            if (x1 <= x0 || y1 <= y0) {
                std::memset(d, 0, std::size_t(bytes));
            } else {
                const std::int64_t row = W * b;
                // Four parts surround the rectangle: the rows above it, the left and right ends of
                // its own rows, and the rows below it, which include the spare last row.
                std::memset(d, 0, std::size_t(y0 * row));
                for (std::int64_t y = y0; y < y1; ++y) {
                    std::memset(d + y * row, 0, std::size_t(x0 * b));
                    std::memset(d + y * row + x1 * b, 0, std::size_t((W - x1) * b));
                }
                std::memset(d + y1 * row, 0, std::size_t(bytes - y1 * row));
                zeroRect = true;
            }
        } else if (std::int64_t st = buffer.allocate(bytes, true)) {
            return int(st);
        }
    }
    // A region wholly outside the image is not an error, so the other regions of the frame can
    // still be drawn.
    if (x1 <= x0 || y1 <= y0)
        return 0;
    // On a reused buffer the rectangle itself is zeroed on the way out unless a
    // kernel that writes each of its bytes ran.
    bool wrote = false;
    // The destructor runs at each return from here on. It holds both flags by reference and
    // therefore acts on their values at that moment, not on those at construction.
    struct ZeroUnwritten {
        bool& active;
        bool& wrote;
        unsigned char* d;
        std::int64_t row, x0, y0, x1, y1, b;
        ~ZeroUnwritten()
        {
            if (active && !wrote)
                for (std::int64_t y = y0; y < y1; ++y)
                    std::memset(d + y * row + x0 * b, 0, std::size_t((x1 - x0) * b));
        }
    } zeroUnwritten{zeroRect, wrote, buffer.data(), W * b, x0, y0, x1, y1, b};
    // A buffer sized for other pixels (no allocation this run) is not written past its end.
    if (!buffer.data() || buffer.count() < W * b * H)
        return kStatusError;
    // Source and destination are described separately because clipping affects them differently. A
    // rectangle at x = -5 with width 20 in a 100 pixel wide image gives x0 = 0, x1 = 15 and w =
    // 15, while ox = 5 skips the clipped samples and rowLength stays 20, the full width of a
    // source row.
    KernelGeometry g;
    g.stride = W * b;
    g.dest = buffer.data() + (y0 * W + x0) * b;
    g.w = int(x1 - x0);
    g.h = int(y1 - y0);
    g.ox = int(x0 - r.o.x);
    g.oy = int(y0 - r.o.y);
    g.rowLength = r.s.x;
    // Type 0 means that the caller has no samples to describe, as for a fill, and leaves the
    // current pixel type alone.
    if (sampleType != 0)
        setPixelType(std::uint32_t(sampleType), false);

    if (fill) {
        for (int row = 0; row < g.h; ++row)
            std::memset(g.dest + std::int64_t(row) * g.stride, 255, std::size_t(g.w));
        wrote = true;
        return 0;
    }
    if (merge) {
        if (!channel1 || !channel2 || !channelRecords)
            return kStatusError;
        // The sample type is deduced from the first channel and the other two are cast to it, so
        // all three channels must hold samples of the same type.
        auto run = [&](auto* c0) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(c0)>>;
            mergeThreeChannels<T>(g, c0, static_cast<const T*>(channel1), static_cast<const T*>(channel2),
                                  channelRecords);
            wrote = channelRecords[0] && channelRecords[1] && channelRecords[2];
        };
        visitPixels(sampleType, samples, run);
        return 0;
    }
    DisplayRangeRecord* record = displayRange;
    if (!record)
        return kStatusError;
    // An empty or reversed display range would leave the conversion without a width, so it is
    // opened by one and the selectable range is stretched to hold it. With dispMin = dispMax = 500
    // and a range of 0 to 500, both dispMax and rangeMax become 501. The record itself changes,
    // which is why range-dependent work must read it after this point.
    if (record->dispMin >= record->dispMax) {
        record->dispMax = record->dispMin + 1;
        if (record->rangeMin > record->dispMin)
            record->rangeMin = record->dispMin;
        else if (record->dispMax > record->rangeMax)
            record->rangeMax = record->dispMax;
    }
    const float mn = float(record->dispMin), mx = float(record->dispMax);
    const bool inverted = record->inverted;
    ObservedRange seen;
    // The point list is tested first: a sparse image has no full raster of samples, whatever its
    // sample type, so the raster kernels must not see it.
    if (hasPointList()) {
        visitPixels(sampleType, samples, [&](auto* s) {
            seen = convertSparsePoints(g, s, pointList.data(), pointList.count(), mn, mx, inverted);
        });
    } else if (sampleType == 6 && intensity) {
        // Without a colour table no kernel runs and the observed range keeps its initial value.
        ColorLutRef lut = ColorLut::lutOfIndex(activeLutIndex, &ownLuts);
        if (lut) {
            const bool known = visitPixels(intensityType, intensity, [&](auto* in) {
                seen = colourRatioByIntensity(g, static_cast<const float*>(samples), mn, mx, inverted, in,
                                              intensityMin, intensityMax, *lut, blankRows, blankColumns);
            });
            if (!known)
                seen = {};
        }
    } else if (sampleType == 6) {
        seen = convertValuesToIndices(g, static_cast<const float*>(samples), mn, mx, inverted, blankRows,
                                      blankColumns);
        wrote = true;
    } else {
        // The bin limits are taken from the record only now, after the step above may have widened
        // the range. Only this integer branch counts while converting; for other samples the
        // caller has to count separately.
        if (histogram) {
            histogram->low = record->rangeMin;
            histogram->high = record->rangeMax;
        }
        visitPixels(sampleType, samples, [&](auto* s) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(s)>>;
            // Float samples were handled by the branches above. The compile-time test keeps the
            // integer conversion from being instantiated for them.
            if constexpr (!std::is_floating_point_v<T>) {
                seen = convertValuesToIndices<T>(g, s, mn, mx, inverted, histogram);
                wrote = true;
            }
        });
    }
    // This overwrites the range of the previous region. renderPanels joins the ranges of several
    // regions again through keepSeen.
    record->fullMin = seen.minimum;
    record->fullMax = seen.maximum;
    return 0;
}

// ---------------------------------------------------------------- tile blending

namespace {

// Blends tile k with its right, lower and diagonal neighbours. Only the tile's own buffer is
// written, and the neighbours are read as they are. Tiles therefore have to be blended in
// ascending order, so that each neighbour still holds its unblended pixels when it is read.
template <class Buffers>
void blendOverlaps(const PixelFormat& format, int pixelType, std::int64_t k, Buffers& buffers)
{
    if (!format.isTiled() || format.tilesX <= 0 || k < 0)
        return;
    // A binning of 0 counts as 1. The overlap is brought to binned pixels by integer division: 25
    // pixels at binning 2 become 12.
    const int bx = format.binning.x ? format.binning.x : 1, by = format.binning.y ? format.binning.y : 1;
    const int ox = format.overlapX / bx, oy = format.overlapY / by;
    // Tiles are numbered row by row. With three tiles across, k = 5 is column 2 of row 1, which
    // has no right neighbour and hence no diagonal one.
    const std::int64_t column = k % format.tilesX, row = k / format.tilesX;
    const bool hasRight = ox >= 1 && column < format.tilesX - 1;
    const bool hasBelow = oy >= 1 && row < format.tilesY - 1;
    const bool hasDiagonal = hasRight && hasBelow;
    // The first sub-rectangle gives the size for all tiles. The magnitudes are used because a
    // rectangle may carry negative sizes.
    const rectT<int> size = format.subRects.count() > 0 ? *format.subRects.at(0) : rectT<int>();
    const int w = std::abs(size.s.x), h = std::abs(size.s.y);
    const std::int64_t pixels = std::int64_t(w) * h;
    // A buffer too small for a whole tile is treated as missing. The size is compared in bytes
    // because this template serves float elements as well as raw bytes holding wider samples.
    auto buffer = [&](std::int64_t i) -> unsigned char* {
        auto* b = buffers.at(i);
        if (!b || !b->data())
            return nullptr;
        const std::int64_t bytes = b->count() * std::int64_t(sizeof(*b->data()));
        return bytes >= pixels * bytesPerPixelOfType(pixelType) ? reinterpret_cast<unsigned char*>(b->data())
                                                                 : nullptr;
    };
    unsigned char* own = buffer(k);
    if (!own)
        return;
    // A neighbour that is absent, empty or too small is passed to the kernel as null; only a
    // missing own buffer stops the blending.
    unsigned char* right = hasRight ? buffer(k + 1) : nullptr;
    unsigned char* below = hasBelow ? buffer(k + format.tilesX) : nullptr;
    unsigned char* diagonal = hasDiagonal ? buffer(k + format.tilesX + 1) : nullptr;
    visitPixels(pixelType, own, [&](auto* o) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(o)>>;
        blendOverlapStrips<T>(const_cast<T*>(o), reinterpret_cast<const T*>(right), reinterpret_cast<const T*>(below),
                              reinterpret_cast<const T*>(diagonal), w, h, ox, oy);
    });
}

} // namespace

// Used for averaged and computed samples, which are held as floats.
void PixelFormat::blendSubImageOverlaps(int pixelType, std::int64_t k, refsT<heapT<float>>& buffers) const
{
    blendOverlaps(*this, pixelType, k, buffers);
}

// Used for copies of stored or corrected samples, whose bytes are read as pixelType.
void PixelFormat::blendSubImageOverlaps(int pixelType, std::int64_t k, refsT<heapT<unsigned char>>& buffers) const
{
    blendOverlaps(*this, pixelType, k, buffers);
}

// ---------------------------------------------------------------- the frame

std::function<bool(const BioImage&)> BioImage::histogramsShown;

// Collects what the counts depend on: frame, plane, mode, averaging, pixel type and stamp, and the
// channel and range of each histogram. Two equal keys mean that the existing counts still hold.
BioImage::HistogramKey BioImage::histogramKeyOf(std::int64_t frame)
{
    HistogramKey key;
    const std::int32_t mode = displayMode_;
    key.frame = frame;
    key.plane = std::min<std::int64_t>(planeCount - 1, currentZ);
    key.mode = mode;
    key.averaged = averageCountAt(0);
    key.pixelType = pixelType_();
    key.pixelStamp = needsRender.pixelStamp();
    // Counts of computed modes are not carried over from one rendering to the next, even when the
    // rest of the key is equal.
    key.reusable = !isComputedDisplayMode(mode, true);
    // Mode 8 puts three channels into one panel, so it has three histograms where the other modes
    // have one per panel.
    const int K = mode == 8 ? 3 : std::max(1, displayChannelCount(frame));
    for (int Q = 0; Q < K; ++Q) {
        key.channels.push_back(mode == 8 ? Q : displayModeChannels(mode, Q).first);
        // Channel-selecting modes have a range record for each channel, while the remaining modes
        // read record 0 for all their panels. The clamp keeps the index inside the record array.
        const int c = mode == 8 || isChannelSelectingMode(mode) ? std::clamp(Q, 0, maxChannels - 1) : 0;
        const DisplayRangeRecord* r = mode == 8 ? &displayRanges[c] : displayRangeRecord(c, mode);
        // A missing record still adds two values, so the positions in the list stay aligned with
        // the channels.
        key.ranges.push_back(r ? r->rangeMin : 0);
        key.ranges.push_back(r ? r->rangeMax : 0);
    }
    return key;
}

int BioImage::renderFrame(std::int64_t frame, heapT<unsigned char>* target)
{
    // A negative frame number stands for the current frame.
    if (frame < 0)
        frame = currentFrame;
    // Rendering into a caller's buffer leaves the kept histograms, the render flag and the windows
    // alone.
    if (target)
        return renderPanels(frame, target, HistogramWork::none);
    // Counts made from the same pixels over the same ranges stay (a change of
    // the display range alone); others are made now while a view shows them,
    // else when they are read.
    const HistogramKey before = histogramKeyOf(frame);
    // A changed display range is not part of the key, so it redraws the image without recounting.
    // A changed rangeMin or rangeMax is part of it, because these limits place the bins.
    const bool kept = !channelHists.stale && before.reusable && before == channelHists.key;
    // The view is asked only on the main thread, and only if the counts cannot be kept.
    const bool shown = !kept && kv::dispatch::isMainThread() && histogramsShown && histogramsShown(*this);
    // The counts are marked stale before the rendering starts. If it then ends early for lack of
    // pixels, they are not mistaken for counts of this frame.
    if (!kept) {
        channelHists.key = before;
        channelHists.stale = true;
    }
    const int status = renderPanels(frame, nullptr, shown ? HistogramWork::countWhileRendering : HistogramWork::none);
    // Without valid pixels the render flag stays set and the windows are not told of a frame.
    if (!databuf_valid)
        return status;
    if (!kept) {
        // The rendering may have widened a range it counted over; the pixels are those stamped before it.
        channelHists.key = histogramKeyOf(frame);
        // If the pixels change during the rendering, their new stamp differs from this older one
        // and the next read counts again.
        channelHists.key.pixelStamp = before.pixelStamp;
        channelHists.stale = !shown;
    }
    needsRender = 0;
    // The update touches windows and therefore runs on the main thread. From another thread it is
    // queued together with a liveness token, because the image may be gone by the time the block
    // runs.
    if (kv::dispatch::isMainThread())
        afterRenderUpdate();
    else
        kv::dispatch::async([alive = liveness(), this] {
            if (!alive.expired())
                afterRenderUpdate();
        });
    return status;
}

refsT<BioImage::SimpleHisto>& BioImage::panelHistograms()
{
    // Nothing is counted before the first rendering.
    if (channelHists.key.frame < 0)
        return channelHists.list;
    // The stamp is read before the counting, so a pixel change during the count shows up as a
    // difference at the next read.
    const std::uint64_t stamp = needsRender.pixelStamp();
    if (channelHists.stale || channelHists.key.pixelStamp != stamp) {
        // The frame counted is the one last rendered, taken from the key, even if the current
        // frame has moved on since.
        renderPanels(channelHists.key.frame, nullptr, HistogramWork::countOnly);
        channelHists.key.pixelStamp = stamp;
        channelHists.stale = false;
    }
    return channelHists.list;
}

// Works in one of three ways: drawing alone, drawing with counting, or counting alone. Counting
// needs the image's own display buffer as destination; with a target the histogram list is not
// touched at all.
int BioImage::renderPanels(std::int64_t frame, heapT<unsigned char>* target, HistogramWork work)
{
    const int P = std::max(1, displayChannelCount(frame));
    const std::int32_t mode = displayMode_;
    const bool counting = !target && work != HistogramWork::none;
    const bool drawing = work != HistogramWork::countOnly;
    if (!target) {
        const std::int64_t K = mode == 8 ? 3 : P;
        // The list is trimmed or extended rather than rebuilt, which keeps the bins of counts that
        // are still good. The break avoids an endless loop when no entry can be added.
        while (channelHists.list.count() > K)
            channelHists.list.removeAt(channelHists.list.count() - 1);
        while (channelHists.list.count() < K)
            if (!channelHists.list.addNew())
                break;
        if (counting)
            for (std::int64_t i = 0; i < channelHists.list.count(); ++i)
                channelHists.list.at(i)->clear();
    }
    const rectT<int> F = frameRect();
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    // The panels are stacked vertically in one image: a 512 by 512 frame at binning 2 with three
    // panels gives 256 by 768. Counting alone must not change the size of the picture on show.
    if (drawing) {
        imageRect.s.x = F.s.x / bx;
        imageRect.s.y = F.s.y * P / by;
        imageRect.adjustX();
        imageRect.adjustY();
    }
    if (!databuf_valid)
        return 0;

    // The loop selects each panel's channel in turn, so the user's selection is noted here and put
    // back at the end.
    const std::int32_t remembered = selectedDisplayChannel;
    const int n = averageCountAt(0);
    const bool averaged = n >= 2;
    const int pixelType = pixelType_();
    // An average of two or more frames is a float, type 6, whatever the stored pixel type is.
    const int sampleType = averaged ? 6 : pixelType;
    const int bpp = bytesPerPixel();
    const bool sparse = hasPointList();
    const bool tiled = isTiled();
    const std::int64_t regions = subImageCount();
    const std::int64_t z = std::min<std::int64_t>(planeCount - 1, currentZ);
    const vec2<int> blank = legacyBlankCounts();
    const int H = std::abs(imageRect.s.y);
    // The left and top edge of the frame in binned pixels. With a negative size the origin lies on
    // the opposite edge: origin 100, width -512 and binning 2 give 50 - 256 = -206.
    const int fx = F.o.x / bx + std::min(F.s.x / bx, 0), fy = F.o.y / by + std::min(F.s.y / by, 0);
    std::unique_ptr<DeformCorrectT::ImgBufT> ownEntry;
    if (target)
        ownEntry = std::make_unique<DeformCorrectT::ImgBufT>();
    // True for the first region drawn, which allocates or clears the buffer. Allocating again for
    // a later region or panel would wipe what has been drawn.
    bool first = true;
    int status = 0;

    // A sparse image keeps all its points in region 0. The tiles of a mosaic share the size of the
    // first one.
    auto regionPixels = [&](std::int64_t i) -> std::int64_t {
        if (sparse)
            return i == 0 ? pointList.count() : 0;
        const rectT<int> r = subRect(tiled ? 0 : i);
        return std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    };
    // One channel's samples of every region: pointers into stored or corrected
    // frames, or copies (tiles, averages) kept in the lists.
    struct Gathered {
        // Indexed by region, like both lists below. A null entry means that the region yielded no
        // samples. The pointers may refer into the lists, so the lists must live as long as the
        // pointers are used.
        std::vector<const void*> p;
        refsT<heapT<unsigned char>> raw{0, 100};
        refsT<heapT<float>> floats{0, 100};
    };
    // All regions are gathered before the first is blended, because blending a tile reads the
    // tiles that follow it.
    auto gather = [&](int c, Gathered& out) -> int {
        out.p.assign(std::size_t(regions), nullptr);
        for (std::int64_t i = 0; i < regions; ++i) {
            const std::int64_t count = regionPixels(i);
            if (averaged) {
                heapT<float>* f = out.floats.addNew();
                if (!f)
                    return kStatusError;
                if (copyFramePixels(i, frame, n, *f, c) == 0)
                    out.p[std::size_t(i)] = f->data();
                // The list not used for this kind of sample gets an empty entry too, which keeps
                // the index i valid in both.
                out.raw.addNew();
                continue;
            }
            const void* p = correctedFramePixels(frame, c, i, z, c, false, ownEntry.get());
            out.floats.addNew();
            heapT<unsigned char>* copy = out.raw.addNew();
            if (!copy)
                return kStatusError;
            // Blending writes into a tile's pixels, so it works on a copy and the stored or
            // corrected frame stays unchanged.
            if (tiled && p) {
                if (std::int64_t st = copy->allocate(count * bpp, false))
                    return int(st);
                std::memcpy(copy->data(), p, std::size_t(count * bpp));
                p = copy->data();
            }
            out.p[std::size_t(i)] = p;
        }
        return 0;
    };
    // Moves a region to its place in the stacked image. H is the height of all panels together:
    // with H = 768 and P = 3, panel 1 starts at row 256.
    auto destRect = [&](std::int64_t i, int Q) {
        rectT<int> r = subRect(i);
        r.o.x -= fx;
        r.o.y -= fy;
        r.o.y += H * Q / P;
        return r;
    };
    auto blendRegion = [&](Gathered& g, std::int64_t i) {
        if (!tiled)
            return;
        if (averaged)
            blendSubImageOverlaps(6, i, g.floats);
        else
            blendSubImageOverlaps(pixelType, i, g.raw);
    };

    for (int Q = 0; Q < P && status == 0; ++Q) {
        if (Q != selectedDisplayChannel)
            selectDisplayChannel(Q);
        const int c = displayModeChannels(mode, Q).first;
        SimpleHisto* histogram = counting ? channelHists.list.at(Q) : nullptr;
        const bool computed = isComputedDisplayMode(mode, true);
        const bool single = mode == 0 || mode == 1 || mode == 2 || mode == 5 || mode == 7 || mode == 12 || mode == 18;
        // ---- gathering
        refsT<heapT<float>> ratios{0, 100};
        std::vector<float> exclusions;
        Gathered samples, merged[3];
        if (computed) {
            setPixelType(kPixelFloat, false);
            for (std::int64_t i = 0; i < regions; ++i) {
                heapT<float>* f = ratios.addNew();
                float exclusion = std::numeric_limits<float>::quiet_NaN();
                // A region that cannot be computed is left empty rather than dropped, so that
                // values and exclusions keep the same index. Its null samples make renderRect
                // report an error when it is drawn.
                if (f && getRegionPixels(mode, frame, i, Q, *f, nullptr, &exclusion) != 0)
                    f->allocate(0, false);
                exclusions.push_back(exclusion);
            }
            if (isRatioIntensityMode(mode) && c >= 0)
                status = gather(c, samples);
        } else if (single) {
            // A negative channel means that the panel has none, and the loop ends with this
            // status.
            status = c >= 0 ? gather(c, samples) : 256;
        } else if (mode == 8) {
            // Mode 8 needs three wavelengths and gathers them all in panel 0.
            if (wavelengthCount < 3)
                status = kStatusError;
            else if (Q == 0)
                for (int k = 0; k < 3 && status == 0; ++k)
                    status = gather(k, merged[k]);
        }
        // Leaving the loop instead of returning lets the code at the end restore the selected
        // channel.
        if (status != 0)
            break;
        // ---- rendering
        // Each conversion stores the range it saw in its record; over several
        // regions (the tiles of a mosaic) the record keeps the range of all of
        // them, so an empty last tile does not hide what the others hold.
        struct Seen {
            bool any = false;
            double low = 0, high = 0;
        } seen[3];
        // Joins the range just stored with those of earlier regions: 10 to 200 followed by 5 to 90
        // leaves 5 to 200 in the record. A region without pixels adds nothing, but the joined
        // range is written back over what its conversion stored.
        auto keepSeen = [&](DisplayRangeRecord* r, Seen& s, std::int64_t count) {
            if (!r)
                return;
            if (count > 0) {
                s.low = s.any ? std::min(s.low, r->fullMin) : r->fullMin;
                s.high = s.any ? std::max(s.high, r->fullMax) : r->fullMax;
                s.any = true;
            }
            if (s.any) {
                r->fullMin = s.low;
                r->fullMax = s.high;
            }
        };
        for (std::int64_t i = 0; i < regions && status == 0; ++i) {
            const rectT<int> dest = destRect(i, Q);
            const std::int64_t count = regionPixels(i);
            if (computed) {
                if (tiled) {
                    // The region is blended just before it is drawn and counted, so both see the
                    // same pixels. The intensity has to be blended too, or it would not match the
                    // values it colours.
                    blendSubImageOverlaps(6, i, ratios);
                    if (isRatioIntensityMode(mode))
                        blendRegion(samples, i);
                }
                heapT<float>* f = ratios.at(i);
                const float* values = f && f->count() > 0 ? f->data() : nullptr;
                const void* intensity = nullptr;
                int intensityType = 0;
                double imin = 0, imax = 0;
                if (isRatioIntensityMode(mode) && c >= 0 && c < maxChannels) {
                    intensity = samples.p[std::size_t(i)];
                    intensityType = averaged ? 6 : pixelType;
                    imin = displayRanges[c].dispMin;
                    imax = displayRanges[c].dispMax;
                }
                if (drawing)
                    status = renderRect(first, target, &dest, values, imin, imax, 6, blank.y, blank.x, false, false,
                                        nullptr, nullptr, nullptr, intensity, intensityType);
                first = false;
                if (status == 0 && drawing)
                    keepSeen(displayRange, seen[0], count);
                // Counted after the drawing, since renderRect may have widened the range. The
                // exclusion is the one reported for this region.
                if (status == 0 && histogram && displayRange)
                    histogram->accumulate(values, count, displayRange->rangeMin, displayRange->rangeMax,
                                          double(exclusions[std::size_t(i)]));
            } else if (single) {
                blendRegion(samples, i);
                const void* p = samples.p[std::size_t(i)];
                // Integer samples are counted into the histogram by the conversion itself.
                HistogramCount fused;
                // Float samples, missing samples and a count without drawing leave the bins unset
                // here and are not counted by the conversion.
                if (histogram && p && sampleType != 6 && drawing) {
                    fused.bins = histogram->counts.data();
                    fused.binCount = histogram->counts.count();
                    fused.pixelCount = count;
                    fused.framesOneByOne = histogram->framesOneByOne;
                }
                if (drawing)
                    status = renderRect(first, target, &dest, p, 0, 0, sampleType, blank.y, blank.x, false, false,
                                        nullptr, nullptr, nullptr, nullptr, 0, histogram ? &fused : nullptr);
                first = false;
                if (status == 0 && drawing)
                    keepSeen(displayRange, seen[0], count);
                if (fused.bins)
                    histogram->framesOneByOne = fused.framesOneByOne;
                // The separate counting pass runs only if the conversion did not count, otherwise
                // each pixel would be entered twice.
                if (status == 0 && histogram && fused.counted)
                    histogram->maxCount = fused.largest;
                else if (status == 0 && histogram && displayRange)
                    accumulateHistogramByType(*histogram, sampleType, p, count, displayRange->rangeMin,
                                              displayRange->rangeMax, std::numeric_limits<double>::quiet_NaN());
            } else if (mode == 4 && drawing) {
                // The panel is filled with index 255 and needs neither samples nor a pixel type.
                status = renderRect(first, target, &dest, nullptr, 0, 0, 0, 0, 0, true, false, nullptr, nullptr,
                                    nullptr, nullptr, 0);
                first = false;
            } else if (mode == 8 && Q == 0) {
                for (int k = 0; k < 3; ++k)
                    blendRegion(merged[k], i);
                const void* p0 = merged[0].p[std::size_t(i)];
                const void* p1 = merged[1].p[std::size_t(i)];
                const void* p2 = merged[2].p[std::size_t(i)];
                if (counting)
                    for (int k = 0; k < 3; ++k)
                        if (SimpleHisto* h = channelHists.list.at(k))
                            accumulateHistogramByType(*h, sampleType, merged[k].p[std::size_t(i)], count,
                                                      displayRanges[k].rangeMin, displayRanges[k].rangeMax,
                                                      std::numeric_limits<double>::quiet_NaN());
                if (!drawing)
                    continue;
                DisplayRangeRecord* records[3] = {&displayRanges[0], &displayRanges[1], &displayRanges[2]};
                status = renderRect(first, target, &dest, p0, 0, 0, sampleType, 0, 0, false, true, p1, p2, records,
                                    nullptr, 0);
                first = false;
                if (status == 0)
                    for (int k = 0; k < 3; ++k)
                        keepSeen(records[k], seen[k], count);
                // The three channels share one panel, so the current record takes over the
                // observed range of the channel that was selected on entry.
                const int s = std::clamp(remembered, 0, maxChannels - 1);
                if (displayRange) {
                    displayRange->fullMin = displayRanges[s].fullMin;
                    displayRange->fullMax = displayRanges[s].fullMax;
                }
            }
        }
    }
    // Reached after errors as well, so a failed rendering does not change the user's channel.
    if (selectedDisplayChannel != remembered)
        selectDisplayChannel(remembered);
    return status;
}

// Range statistics of an image: the minimum and maximum of one frame
// component (optionally ignoring up to one row of the brightest pixels) and the
// automatic display range of the shown channels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "image/display/ImageKernels.h"
#include "numeric/otsuThreshold.h"
#include "image/document/BioImage.h"

namespace {

// Finds the value range of an image and sets the display ranges of its channels. minMaxOfFrame
// resolves frame, channel, plane and sub-image to a pixel pointer, and visitPixels hands it,
// typed, to the scan template, which walks rows of stride values and leaves out the leading
// skipped rows and columns. autoDisplayRange does not scan: it starts from the fullMin and fullMax
// already held in the display records, optionally raises the low end to an Otsu threshold, then
// asks for a redraw and marks the image modified.
template <class T>
std::pair<double, double> scanMinMax(const T* v, std::int64_t w, std::int64_t rows, std::int64_t stride,
                                     std::int64_t skipRows, std::int64_t skipColumns, bool ignoreBrightest)
{
    // Reads a pixel before any bounds test, so at least one row and one column must remain after
    // the skipped ones.
    const T first = v[skipRows * stride + skipColumns];
    T lo = first, hi = first;
    if (!ignoreBrightest) {
        for (std::int64_t r = skipRows; r < rows; ++r) {
            if (w > skipColumns)
                lowestAndHighest(v + r * stride + skipColumns, w - skipColumns, lo, hi);
        }
        return {double(lo), double(hi)};
    }
    // The w + 1 largest values in ascending order; the smallest of them is
    // reported. The list starts empty (every slot below any value), so a bright
    // first pixel counts once and not w + 1 times.
    const std::size_t keep = std::size_t(std::min<std::int64_t>(w, 100)) + 1;
    // The list length is capped: a width of 4 gives 5 slots, a width of 512 gives 101. lowest() is
    // needed because min() of a floating-point type is its smallest positive value.
    std::vector<T> largest(keep, std::numeric_limits<T>::lowest());
    std::size_t filled = 0;
    for (std::int64_t r = skipRows; r < rows; ++r) {
        const T* row = v + r * stride;
        for (std::int64_t x = skipColumns; x < w; ++x) {
            const T value = row[x];
            if (value < lo)
                lo = value;
            // The second test lets values equal to lowest() enter while slots are still free.
            if (value > largest[0] || filled < keep) {
                ++filled;
                // Slot 0 drops out and the smaller entries move down one place. With 3, 5, 9 and
                // the value 7, the 5 moves to slot 0 and 7 takes slot 1, giving 5, 7, 9.
                auto at = std::upper_bound(largest.begin() + 1, largest.end(), value);
                std::move(largest.begin() + 1, at, largest.begin());
                *(at - 1) = value;
            }
        }
    }
    // Fewer values than the list holds: none is ignored beyond the smallest.
    return {double(lo), double(filled < keep ? lo : largest[0])};
}

} // namespace

// A negative frame means the current one. Invalid input gives {0, 0}, the same result as a frame
// of zeros. Pixels passed by the caller replace the image's own and hold one plane after another,
// by channel.
std::pair<double, double> BioImage::minMaxOfFrame(std::int64_t frame, int channel, std::int64_t subImage,
                                                  bool ignoreBrightest, const void* pixels)
{
    if (frame < 0)
        frame = currentFrame;
    if (frame >= frameCount_ || subImage < 0 || subImage >= subImageCount())
        return {0, 0};
    if (!pixels && !databuf_valid)
        return {0, 0};
    // An auxiliary frame with a single component accepts channel 0 alone, whatever the wavelength
    // count.
    if (channel < 0 || channel >= (isAuxiliaryFrame(frame) && frameComponents(frame) == 1 ? 1 : wavelengthCount))
        return {0, 0};
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    const int type = pixelType_();
    // Here the values form one row of fixedPixelCount; no blank border is skipped and
    // ignoreBrightest has no effect.
    if (fixedPixelCount > 0) {
        const void* p = correctedFramePixels(frame, channel, subImage, z);
        if (pixels)
            p = static_cast<const unsigned char*>(pixels) + std::int64_t(channel) * fixedPixelCount * bytesPerPixel();
        if (!p)
            return {0, 0};
        std::pair<double, double> out{0, 0};
        visitPixels(type, p, [&](auto* v) { out = scanMinMax(v, fixedPixelCount, 1, fixedPixelCount, 0, 0, false); });
        return out;
    }
    // With 1000 pixels per frame of 2 bytes each, channel 2 starts at byte 4000.
    const void* p = pixels ? static_cast<const unsigned char*>(pixels) +
                                 std::int64_t(channel) * pixelsPerFrame() * bytesPerPixel()
                           : correctedFramePixels(frame, channel, subImage, z);
    if (!p)
        return {0, 0};
    const rectT<int> r = subRect(subImage);
    const std::int64_t w = std::abs(r.s.x), h = std::abs(r.s.y);
    const vec2<int> blank = legacyBlankCounts();
    // Guarantees the scan its first pixel.
    if (w <= blank.x || h <= blank.y)
        return {0, 0};
    std::pair<double, double> out{0, 0};
    visitPixels(type, p, [&](auto* v) { out = scanMinMax(v, w, h, w, blank.y, blank.x, ignoreBrightest); });
    return out;
}

namespace {

// The Otsu threshold of n values of a pixel type.
double otsuOfType(int type, const void* p, std::int64_t n)
{
    // The 12-bit and 14-bit types share the 16-bit unsigned routine. An unlisted type gives 0.
    switch (type) {
    case kPixelU8: return otsuThresholdUChar(static_cast<const std::uint8_t*>(p), n);
    case kPixelS8: return otsuThresholdSChar(static_cast<const std::int8_t*>(p), n);
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: return otsuThresholdUShort(static_cast<const std::uint16_t*>(p), n);
    case kPixelS16: return otsuThresholdShort(static_cast<const std::int16_t*>(p), n);
    case kPixelS32: return otsuThresholdInt(static_cast<const std::int32_t*>(p), n).first;
    case kPixelFloat: return otsuThresholdFloat(static_cast<const float*>(p), n);
    default: return 0;
    }
}

} // namespace

void BioImage::autoDisplayRange(bool useThreshold)
{
    // The three channels get one common range: 10 to 200, 5 to 180 and 20 to 250 all become 5 to
    // 250. useThreshold plays no part here.
    if (wavelengthCount == 3 && displayMode_ == 8) {
        double low = displayRanges[0].fullMin, high = displayRanges[0].fullMax;
        for (int c = 0; c < 3; ++c) {
            // Both ends enter both comparisons, so a record with fullMin above fullMax still
            // counts correctly.
            low = std::min({low, displayRanges[c].fullMin, displayRanges[c].fullMax});
            high = std::max({high, displayRanges[c].fullMin, displayRanges[c].fullMax});
        }
        for (int c = 0; c < 3; ++c) {
            displayRanges[c].setDisplayRange(low, high);
            displayRanges[c].rangeMin = low;
            displayRanges[c].rangeMax = high;
        }
    } else {
        for (int i = 0; i < displayChannelCount(); ++i) {
            DisplayRangeRecord* r = displayRangeRecord(i);
            if (!r)
                continue;
            double low = r->fullMin, high = r->fullMax;
            if (useThreshold) {
                const void* p = nullptr;
                heapT<float> floats;
                int type = 0;
                // If the values can't be fetched, low stays at fullMin.
                if (valueInDisplayMode(displayMode_, -1, 0, i, &p, floats, &type, true) == 0 && p && type >= 1 &&
                    type <= 8) {
                    const rectT<int> s = subRect(0);
                    const std::int64_t n = fixedPixelCount > 0 ? fixedPixelCount
                                                               : std::int64_t(std::abs(s.s.x)) * std::abs(s.s.y);
                    low = otsuOfType(type, p, n);
                }
            }
            double lo = low, hi = high;
            // A low of 200 with a high of 50 is shown as 50 to 200 with the inversion toggled.
            if (lo > hi) {
                std::swap(lo, hi);
                r->inverted = !r->inverted;
            }
            r->dispMin = lo;
            r->dispMax = hi;
            // Widens an empty range. A flat channel at 7 becomes 7 to 8, or 6 to 7 when rangeMax
            // was already 7.
            if (lo == hi) {
                if (high != r->rangeMax)
                    r->dispMax = high + 1;
                else
                    r->dispMin = low - 1;
            }
            r->rangeMin = r->dispMin;
            // Keeps rangeMax above low: for the flat channel at 7 it is 8 in both cases.
            r->rangeMax = std::max(r->dispMax, high > low ? high : low + 1);
        }
    }
    needsRender.redraw();
    setNeedsDisplayInRect(nullptr);
    if (utilityPanelRefresh)
        onMainThread([this] { utilityPanelRefresh(*this); });
    // A display setting, written back with the parameters: no data to lose.
    setModified(true);
}

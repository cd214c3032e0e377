#include "analysis/frap/LineCompress.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/sequence/resultSequence.h"
#include "platform/status.h"

LineCompressOptions LineCompressOptions::fromSettings(const LineCompressSettings& s)
{
    LineCompressOptions o;
    o.useActiveRoi = s.first != 0;
    o.vertical = s.second != 0;
    o.highest = s.choice[0] != 0;
    o.lowest = s.choice[1] != 0;
    o.average = s.choice[2] != 0;
    o.ignoreUnderRange = s.afterChoice != 0;
    o.ignoreMasked = s.next != 0;
    o.ratioToFbase = s.later[0] != 0;
    o.followRoi = s.later[1] != 0;
    o.roiIndex = s.value1;
    o.topCount = s.value2 < 1 ? 1 : s.value2;
    return o;
}

void LineCompressOptions::toSettings(LineCompressSettings& s) const
{
    s.first = useActiveRoi;
    s.second = vertical;
    s.choice[0] = highest;
    s.choice[1] = lowest;
    s.choice[2] = average;
    s.afterChoice = ignoreUnderRange;
    s.next = ignoreMasked;
    s.later[0] = ratioToFbase;
    s.later[1] = followRoi;
    s.value1 = roiIndex;
    s.value2 = topCount;
}

namespace {

template <class T>
T truncatedAs(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        if (!std::isfinite(v))
            return T(0);
        const double t = std::trunc(v);
        return T(std::clamp(t, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    }
}

bool maskedAt(const std::uint8_t* mask, std::int64_t k)
{
    return mask && ((mask[k >> 3] >> (k & 7)) & 1);
}

// Calls f with a typed null pointer of the element type of a pixel type code.
template <class F>
void withType(int type, F&& f)
{
    switch (type) {
    case kPixelU8: f(static_cast<std::uint8_t*>(nullptr)); break;
    case kPixelS8: f(static_cast<std::int8_t*>(nullptr)); break;
    case kPixelS16: f(static_cast<std::int16_t*>(nullptr)); break;
    case kPixelS32: f(static_cast<std::int32_t*>(nullptr)); break;
    case kPixelFloat: f(static_cast<float*>(nullptr)); break;
    default: f(static_cast<std::uint16_t*>(nullptr)); break;
    }
}

} // namespace

template <class T>
void compressPanelToLine(bool vertical, const T* pixels, T* line, std::int64_t offset, const rectT<int>& area,
                         std::int64_t stride, T threshold, bool highest, bool lowest, bool average,
                         bool ignoreUnderRange, const std::uint8_t* mask, std::int32_t topCount)
{
    (void)average;
    const std::int64_t w = std::abs(area.s.x), h = std::abs(area.s.y);
    if (w == 0 || h == 0)
        return;
    const std::int64_t left = area.left(), top = area.top();
    const std::int64_t outputs = vertical ? h : w, across = vertical ? w : h;
    // Pixel k of output position p, and its index in the panel.
    auto indexOf = [&](std::int64_t p, std::int64_t k) {
        return vertical ? (top + p) * stride + left + k : (top + k) * stride + left + p;
    };
    if (!highest && !lowest) {
        for (std::int64_t p = 0; p < outputs; ++p) {
            double sum = 0;
            std::int64_t count = 0;
            for (std::int64_t k = 0; k < across; ++k) {
                const std::int64_t i = indexOf(p, k);
                if (maskedAt(mask, i) || (ignoreUnderRange && !(pixels[i] > threshold)))
                    continue;
                sum += double(pixels[i]);
                ++count;
            }
            const double v = (ignoreUnderRange || mask) ? (count ? sum / double(count) : 0) : sum / double(across);
            line[offset + p] = truncatedAs<T>(v);
        }
        return;
    }
    if (topCount < 1)
        return;
    // Stronger: greater for the highest pixels, smaller for the lowest.
    auto stronger = [highest](T a, T b) { return highest ? a > b : a < b; };
    std::vector<T> kept;
    try {
        kept.resize(std::size_t(topCount));
    } catch (...) {
        return;
    }
    for (std::int64_t p = 0; p < outputs; ++p) {
        std::int64_t filled = 0, weakest = 0;
        for (std::int64_t k = 0; k < across; ++k) {
            const std::int64_t i = indexOf(p, k);
            if (maskedAt(mask, i))
                continue;
            const T v = pixels[i];
            if (filled < topCount) {
                kept[std::size_t(filled)] = v;
                if (filled == 0 || stronger(kept[std::size_t(weakest)], v))
                    weakest = filled;
                ++filled;
                continue;
            }
            if (!stronger(v, kept[std::size_t(weakest)]))
                continue;
            kept[std::size_t(weakest)] = v;
            weakest = 0;
            for (std::int64_t b = 1; b < topCount; ++b)
                if (stronger(kept[std::size_t(weakest)], kept[std::size_t(b)]))
                    weakest = b;
        }
        double sum = 0;
        for (std::int64_t b = 0; b < filled; ++b)
            sum += double(kept[std::size_t(b)]);
        line[offset + p] = filled ? truncatedAs<T>(sum / double(filled)) : T(0);
    }
}

template <class T>
void writeLineToRow(bool vertical, std::int64_t s, T* result, std::int64_t row, std::int64_t width,
                    std::int64_t height, const T* line, bool accumulate, std::int64_t divisor, double* sums)
{
    const std::int64_t m = vertical ? height : width;
    auto at = [&](std::int64_t j) -> T& { return vertical ? result[j * width + row] : result[row * width + j]; };
    for (std::int64_t j = 0; j < m; ++j) {
        const std::int64_t k = j + s;
        const bool inside = k >= 0 && k < m;
        if (!accumulate) {
            T v = inside ? line[k] : T(0);
            if (divisor > 1)
                v = truncatedAs<T>(double(v) / double(divisor));
            at(j) = v;
            continue;
        }
        if (inside)
            sums[j] += double(line[k]);
        else if (!vertical)
            sums[j] = 0;
        at(j) = divisor > 1 ? truncatedAs<T>(sums[j] / double(divisor)) : truncatedAs<T>(sums[j]);
    }
}

#define KD_LINE_KERNELS(T)                                                                                          \
    template void compressPanelToLine<T>(bool, const T*, T*, std::int64_t, const rectT<int>&, std::int64_t, T, bool, \
                                         bool, bool, bool, const std::uint8_t*, std::int32_t);                       \
    template void writeLineToRow<T>(bool, std::int64_t, T*, std::int64_t, std::int64_t, std::int64_t, const T*, bool, \
                                    std::int64_t, double*);
KD_LINE_KERNELS(float)
KD_LINE_KERNELS(std::uint16_t)
KD_LINE_KERNELS(std::uint8_t)
KD_LINE_KERNELS(std::int8_t)
KD_LINE_KERNELS(std::int16_t)
KD_LINE_KERNELS(std::int32_t)
#undef KD_LINE_KERNELS

int compressFrameToLine(BioImage& image, std::int64_t frame, void* line, std::int64_t lineBytes, std::int64_t panel,
                        const LineCompressOptions& o, const rectT<int>& area, std::int64_t stride, int workType,
                        bool useScalar, double scalar, const void* backgroundLine, int channel)
{
    std::memset(line, 0, std::size_t(lineBytes));
    const std::int64_t panels = std::max<std::int64_t>(1, image.subImageCount());
    const double low = image.displayRange ? image.displayRange->dispMin : 0;
    int lastType = workType;
    heapT<float> floats;
    for (std::int64_t p = panel < 0 ? 0 : panel; p < (panel < 0 ? panels : panel + 1); ++p) {
        const void* pixels = nullptr;
        int type = image.pixelType_();
        // A display mode that shows no single plane (the merge of the channels) is compressed on its first channel.
        const std::int32_t mode = image.displayMode();
        const bool shownPlane = BioImage::isComputedDisplayMode(mode, true) || mode == 0 || mode == 1 || mode == 2 ||
                                mode == 5 || mode == 7 || mode == 12 || mode == 18;
        if (channel >= 0 || !shownPlane) {
            const std::int64_t z = std::min<std::int64_t>(image.currentZ, std::max(image.planeCount, 1) - 1);
            pixels = image.correctedFramePixels(frame, channel >= 0 ? channel : 0, p, z);
        } else if (image.valueInDisplayMode(mode, frame, p, 0, &pixels, floats, &type, true) != 0) {
            pixels = nullptr;
        }
        if (!pixels)
            break;
        const rectT<int> pr = image.subRect(p);
        std::int64_t offset = 0, rowStride = stride;
        rectT<int> a = area;
        if (panel < 0) {
            offset = o.vertical ? pr.top() : pr.left();
            rowStride = std::abs(pr.s.x);
            a.s.x = std::abs(pr.s.x) - a.left();
            a.s.y = std::abs(pr.s.y) - a.top();
        }
        const std::uint8_t* mask = nullptr;
        if (o.ignoreMasked && p < image.pixelMasks.count())
            if (const heapT<unsigned char>* m = image.pixelMasks.at(p); m && m->data())
                mask = m->data();
        lastType = type;
        withType(type, [&](auto* typed) {
            using T = std::remove_pointer_t<decltype(typed)>;
            const std::int64_t n = lineBytes / std::int64_t(sizeof(T));
            const std::int64_t extent = o.vertical ? std::abs(a.s.y) : std::abs(a.s.x);
            if (offset < 0 || offset + extent > n)
                return;  // a panel that does not fit the line is left out
            compressPanelToLine<T>(o.vertical, static_cast<const T*>(pixels), static_cast<T*>(line), offset, a,
                                   rowStride, truncatedAs<T>(low), o.highest, o.lowest, o.average, o.ignoreUnderRange,
                                   mask, o.topCount);
        });
    }
    withType(lastType, [&](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        T* v = static_cast<T*>(line);
        const std::int64_t n = lineBytes / std::int64_t(sizeof(T));
        if (useScalar) {
            for (std::int64_t j = 0; j < n; ++j)
                v[j] = truncatedAs<T>(double(v[j]) - scalar);
        } else if (backgroundLine) {
            const T* b = static_cast<const T*>(backgroundLine);
            for (std::int64_t j = 0; j < n; ++j)
                v[j] = truncatedAs<T>(double(v[j]) - double(b[j]));
        }
    });
    return 0;
}

std::int64_t backgroundFrameIndex(const SeqImage& seq)
{
    if (seq.expFlags & Fura2Exp::expDark)
        return 0;
    std::int64_t n = 0;
    for (std::int32_t bit : {Fura2Exp::expExtra1, Fura2Exp::expExtra2, Fura2Exp::expExtra3})
        n += (seq.expFlags & bit) ? 1 : 0;
    return n + (seq.firstF2 && seq.wavelengthCount == 1 ? 1 : 0);
}

std::int32_t lineCompressRoiIndex(long shown, std::int64_t roiCount)
{
    const long upper = roiCount >= 2 ? long(roiCount - 1) : 0;
    const long lower = roiCount == 0 ? -1 : 0;
    return std::int32_t(std::clamp(shown - 1, lower, std::max(lower, upper)));
}

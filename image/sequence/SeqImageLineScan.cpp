// ROI time courses along the lines of a line-scan frame: every row is a time
// point, and a ROI averages the pixels of each row inside its horizontal extent.
// Also the time points of a sparse recording as its scanning samples.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/sequence/SeqImage.h"

namespace {

// A plot's value range widened by one value, started by the first.
struct Range {
    bool any = false;
    double lo = 0, hi = 0;
    void add(double v)
    {
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    void applyTo(SeqPlot& plot) const
    {
        if (!any)
            return;
        plot.yDataRange[0] = lo;
        plot.yDataRange[1] = hi;
        plot.yDataRangeValid = true;
    }
};

// The extent of ROI i along the line: x and width of its shape at frame 0.
std::pair<std::int32_t, std::int32_t> lineExtent(const refsT<Roi>& rois, std::int64_t i)
{
    Roi* roi = rois.at(i);
    Roi::Element* e = roi ? keyedRecordAt(*roi, 0) : nullptr;
    if (!e)
        return {-1000, 1};
    std::lock_guard guard(e->lock);
    const rectT<int> r = truncatedRect(roiShapeBounds(*e));
    return {r.o.x, r.s.x};
}

} // namespace

template <class T>
void lineRoiMeans(std::int64_t W, std::int64_t firstLine, std::int64_t endLine, std::int64_t planeLines,
                  const T* plane, const refsT<Roi>& rois, SeqPlot& plot)
{
    Range range;
    for (std::int64_t i = 0; i < rois.count(); ++i) {
        const auto [x, width] = lineExtent(rois, i);
        const std::int64_t start = std::max<std::int64_t>(std::int64_t(x) + std::min(width, 0), 0);
        const std::int64_t end = std::min<std::int64_t>(std::int64_t(x) + std::max(width, 0), W);
        const std::int64_t count = end - start;
        for (std::int64_t j = firstLine; j < endLine; ++j) {
            float v = 0;
            if (count > 0 && j >= 0 && j < planeLines) {
                double sum = 0;
                const T* row = plane + j * W;
                for (std::int64_t k = start; k < end; ++k)
                    sum += double(row[k]);
                v = float(sum / double(count));
            }
            plot.setStoredValue(i, j, 0, v);
            range.add(v);
        }
    }
    range.applyTo(plot);
}

int SeqImage::calcLineRoiTimeCourses(std::int64_t firstLine, std::int64_t endLine)
{
    if (ratioParams.f0mode != 2)
        return kStatusError;
    const std::int64_t lines = endLine;
    // The first F0 line and the number of F0 lines, kept inside the lines.
    const std::int64_t from = ratioParams.f0Line.from, wanted = ratioParams.f0Line.averageN;
    std::int64_t D;
    if (lines >= 3)
        D = std::clamp<std::int64_t>(from, 0, lines - 2);
    else
        D = from > 0 ? 0 : std::max<std::int64_t>(from, lines - 2);
    D = std::clamp<std::int64_t>(D, 0, std::max<std::int64_t>(lines - 1, 0));
    const std::int64_t R = lines - D - 1;
    std::int64_t n;
    if (R >= wanted)
        n = std::max<std::int64_t>(wanted, 1);
    else if (R >= 2)
        n = R;
    else
        n = wanted >= 2 ? 1 : std::max(wanted, R);
    n = std::clamp<std::int64_t>(n, 1, std::max<std::int64_t>(lines - D, 1));

    // The line's pixels: the first sub-image's width, rows of the current frame.
    const rectT<int> sub = subRect(0);
    const std::int64_t W = std::abs(sub.s.x), planeLines = std::abs(sub.s.y);
    const int channels = std::min(wavelengthCount, 4);
    for (int c = 0; c < channels; ++c) {
        SeqPlot* plot = timeCoursePlot(c);
        const void* plane = correctedFramePixels(currentFrame, c, 0, 0);
        if (!plot || !plane)
            continue;
        visitPixels(pixelType_(), plane, [&](const auto* p) {
            if (firstLine == endLine) {
                // Nothing to store: only the ROI bounds are brought up to date.
                for (std::int64_t i = 0; i < rois().count(); ++i)
                    lineExtent(rois(), i);
                return;
            }
            lineRoiMeans(W, firstLine, endLine, planeLines, p, rois(), *plot);
        });
    }

    // F/F0 of channels 1 and 2, against the last ROI's trace when it is the background.
    const std::int64_t roiCount = rois().count();
    if (roiCount == 0 || firstLine >= endLine)
        return 0;
    const bool lastRoiBackground = (expFlags & Fura2Exp::expLastRoiBackground) && roiCount >= 2;
    const std::int64_t bgRoi = lastRoiBackground ? roiCount - 1 : -1;
    for (int c = 0; c < std::min(channels, 2); ++c) {
        SeqPlot* raw = timeCoursePlot(c);
        SeqPlot* derived = timeCoursePlot(c == 0 ? 4 : 5);
        if (!raw || !derived)
            continue;
        const double c0 = fixedBackgroundOn ? backgroundValue(c) : 0.0;
        double f0Background = 0;
        Range range;
        for (std::int64_t i = roiCount - 1; i >= 0; --i) {
            double sum = 0;
            for (std::int64_t j = D; j < D + n; ++j)
                sum += double(raw->storedValue(i, j, 0));
            const double f0 = sum / double(n) - c0 - f0Background;
            if (i == bgRoi) {
                f0Background = f0;
                for (std::int64_t j = firstLine; j < endLine; ++j)
                    derived->setStoredValue(i, j, 0, 0.0f);
                continue;
            }
            for (std::int64_t j = firstLine; j < endLine; ++j) {
                const double background = bgRoi >= 0 ? double(raw->storedValue(bgRoi, j, 0)) : 0.0;
                const float v = f0 != 0 ? float((double(raw->storedValue(i, j, 0)) - c0 - background) / f0) : 0.0f;
                derived->setStoredValue(i, j, 0, v);
                range.add(v);
            }
        }
        range.applyTo(*derived);
    }
    return 0;
}

const void* SeqImage::sparseDataBlock() const
{
    if (!hasPointList() || !databuf_valid || loadedFrames.load(std::memory_order_acquire) >= 0)
        return nullptr;
    return sparseDataLength() > 0 ? pixelBase() : nullptr;
}

std::int64_t SeqImage::sparseDataLength() const
{
    const std::int64_t b = bytesPerPixel();
    const std::int64_t bytes = elopDatabuf.count() - 4 * allocatedFrames;
    if (!hasPointList() || b <= 0 || bytes <= 0 || !pixelBase())
        return 0;
    return std::min(bytes / b, pixelsForFrames(std::min(frameCount_, allocatedFrames)));
}

std::int64_t SeqImage::sparsePixelStride() const
{
    return hasPointList() ? pixelsPerFrame() * std::max<std::int64_t>(planeCount, 1) * wavelengthCount : 0;
}

std::int64_t SeqImage::sparsePointsPerPixel() const
{
    return hasPointList() ? std::max<std::int64_t>(frameCount_ - auxBitCount(), 0) : 0;
}

std::int64_t SeqImage::sparseSampleIndex(std::int64_t p, int c, std::int64_t t) const
{
    return pixelsForFrames(auxBitCount()) + t * sparsePixelStride() + std::int64_t(c) * pixelsPerFrame() + p;
}

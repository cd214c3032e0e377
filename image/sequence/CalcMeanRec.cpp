// ROI means of a frame: the region of each ROI, the channel means with their
// background values and the derived ratio and F/F0 traces.
#include "image/sequence/CalcMeanRec.h"
#include "image/sequence/SeqImageRoiFlim.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/sequence/SeqImage.h"

void PlotRangeTally::add(int plot, double v)
{
    // lo and hi mean nothing until any is set, so the first value becomes both ends. Starting from
    // 0 instead would pull zero into the range of a plot whose values run from 5 to 9.
    if (!any[plot]) {
        lo[plot] = hi[plot] = v;
        any[plot] = true;
        return;
    }
    lo[plot] = std::min(lo[plot], v);
    hi[plot] = std::max(hi[plot], v);
}

void PlotRangeTally::merge(const PlotRangeTally& o)
{
    // Both ends of the other tally go in as ordinary values. Plots it has not seen are skipped,
    // because their ends were not set by a value.
    for (int k = 0; k < CalcMeanRec::plotCount; ++k)
        if (o.any[k]) {
            add(k, o.lo[k]);
            add(k, o.hi[k]);
        }
}

// ---------------------------------------------------------------- kernels

namespace {

// Mean of the pixels named by an index list, 0 when the list is empty or the cutoff leaves no
// pixel. With a cutoff, pixels equal to the level count.
template <class T>
float listMean(const std::int32_t* idx, std::size_t n, const T* p, bool cutoff, float level, bool sparse)
{
    if (n == 0)
        return 0;
    double sum = 0;
    std::int64_t count = 0;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // Small integers add up exactly in 64 bits, as they do in double: the
        // same mean, from a loop without conversions.
        if (!cutoff) {
            std::int64_t s0 = 0, s1 = 0;
            std::size_t i = 0;
            // Two running sums take the even and odd positions; an odd pixel at the end goes into
            // s0. With n = 5 the loop adds the pairs 0/1 and 2/3 and leaves index 4.
            for (; i + 1 < n; i += 2) {
                s0 += p[idx[i]];
                s1 += p[idx[i + 1]];
            }
            if (i < n)
                s0 += p[idx[i]];
            // The product with the reciprocal is written the same way in spanMean() and
            // RoiFramePlan::measure(). A plain division in one of them could round the last bit
            // differently and make the paths disagree.
            return float(double(s0 + s1) * (1.0 / double(n)));
        }
    }
    if (!cutoff) {
        for (std::size_t i = 0; i < n; ++i)
            sum += double(p[idx[i]]);
        count = std::int64_t(n);
    } else if constexpr (std::is_floating_point_v<T>) {
        for (std::size_t i = 0; i < n; ++i) {
            const T v = p[idx[i]];
            // A NaN pixel passes the first test, as level > NaN is false. For sparse images it
            // therefore counts and turns the mean into NaN; otherwise v == v drops it.
            if (sparse ? !(level > v) : (!(level > v) && v == v)) {
                sum += double(v);
                ++count;
            }
        }
    } else {
        // The level as the pixel type: truncated toward zero, a negative level
        // counting every pixel of an unsigned type; beyond the type it saturates.
        double l = std::trunc(double(level));
        if (std::is_unsigned_v<T> && l < 0)
            l = 0;
        // The clamp has to come before the cast, since converting an out-of-range double to an
        // integer type is undefined. For 8-bit unsigned pixels a level of 2.7 becomes 2, so a
        // pixel of 2 counts, and a level of 300 becomes 255.
        l = std::clamp(l, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()));
        const T t = T(l);
        for (std::size_t i = 0; i < n; ++i) {
            const T v = p[idx[i]];
            if (v >= t) {
                sum += double(v);
                ++count;
            }
        }
    }
    return count ? float(sum * (1.0 / double(count))) : 0.0f;
}

// One run of small integers: the sum of its pixels, and of those not below t
// with their count. Blocks of 65536 pixels add up in 32 bits without overflow.
template <class T, bool Cutoff>
void spanSum(const T* p, std::int64_t n, T t, std::int64_t& sum, std::int64_t& count)
{
    using Acc = std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>;
    // The block size is the largest that fits the accumulator at both extremes: 65536 x 65535 =
    // 4294901760 is below 2^32, and 65536 x -32768 = -2147483648 is exactly the lowest 32-bit
    // value. A longer block could overflow.
    for (std::int64_t b = 0; b < n; b += 65536) {
        const std::int64_t e = std::min<std::int64_t>(n, b + 65536);
        Acc s = 0;
        std::uint32_t c = 0;
        for (std::int64_t i = b; i < e; ++i) {
            if constexpr (Cutoff) {
                // Pixels below t add 0 instead of being jumped over, which keeps the loop free of
                // data-dependent branches.
                const bool in = p[i] >= t;
                s += in ? Acc(p[i]) : Acc(0);
                c += in ? 1u : 0u;
            } else {
                s += Acc(p[i]);
            }
        }
        sum += std::int64_t(s);
        count += Cutoff ? std::int64_t(c) : e - b;
    }
}

// Mean over runs of neighbouring pixels, the counterpart of listMean() for ROIs given as row
// spans. Each span's first is an index into the plane p, so spans and plane must belong to the
// same panel.
template <class T>
float spanMean(const RoiRowSpan* spans, std::size_t n, const T* p, bool cutoff, float level)
{
    std::int64_t pixels = 0;
    for (std::size_t k = 0; k < n; ++k)
        pixels += spans[k].length;
    // Also guards the divisions without a cutoff below, where the count equals this total. With a
    // cutoff the count can still be 0 and is tested again.
    if (pixels == 0)
        return 0;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // Sums of small integers are exact in 64 bits, as in the double the
        // index list adds in: the same means.
        std::int64_t sum = 0, count = 0;
        if (!cutoff) {
            for (std::size_t k = 0; k < n; ++k)
                spanSum<T, false>(p + spans[k].first, spans[k].length, T(0), sum, count);
            return float(double(sum) * (1.0 / double(count)));
        }
        double l = std::trunc(double(level));
        if (std::is_unsigned_v<T> && l < 0)
            l = 0;
        l = std::clamp(l, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()));
        const T t = T(l);
        for (std::size_t k = 0; k < n; ++k)
            spanSum<T, true>(p + spans[k].first, spans[k].length, t, sum, count);
        return count ? float(double(sum) * (1.0 / double(count))) : 0.0f;
    } else {
        // Wider values add up in double in the order of the index list.
        double sum = 0;
        std::int64_t count = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const T* q = p + spans[k].first;
            const std::int32_t len = spans[k].length;
            if (!cutoff) {
                for (std::int32_t i = 0; i < len; ++i)
                    sum += double(q[i]);
                count += len;
            } else if constexpr (std::is_floating_point_v<T>) {
                // NaN pixels are left out only when a cutoff is on; without one they enter the sum
                // and the mean becomes NaN.
                for (std::int32_t i = 0; i < len; ++i)
                    if (!(level > q[i]) && q[i] == q[i]) {
                        sum += double(q[i]);
                        ++count;
                    }
            } else {
                double l = std::trunc(double(level));
                l = std::clamp(l, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()));
                const T t = T(l);
                for (std::int32_t i = 0; i < len; ++i)
                    if (q[i] >= t) {
                        sum += double(q[i]);
                        ++count;
                    }
            }
        }
        return count ? float(sum * (1.0 / double(count))) : 0.0f;
    }
}

} // namespace

// Picks the pixel type for spanMean(). NaN reports a null plane or an unknown type code, so a
// caller can tell these from the 0 of an empty region; codes 2, 4 and 5 are all read as unsigned
// 16-bit.
float roiSpanMean(const RoiRowSpan* spans, std::size_t n, const void* plane, int type, bool cutoff, float level)
{
    if (!plane)
        return std::numeric_limits<float>::quiet_NaN();
    switch (type) {
    case 1: return spanMean(spans, n, static_cast<const std::uint8_t*>(plane), cutoff, level);
    case 2:
    case 4:
    case 5: return spanMean(spans, n, static_cast<const std::uint16_t*>(plane), cutoff, level);
    case 3: return spanMean(spans, n, static_cast<const std::int16_t*>(plane), cutoff, level);
    case 6: return spanMean(spans, n, static_cast<const float*>(plane), cutoff, level);
    case 7: return spanMean(spans, n, static_cast<const std::int8_t*>(plane), cutoff, level);
    case 8: return spanMean(spans, n, static_cast<const std::int32_t*>(plane), cutoff, level);
    default: return std::numeric_limits<float>::quiet_NaN();
    }
}

// The index list version, with the same type codes and the same NaN answers. The sparse flag makes
// a difference only for float pixels under a cutoff.
float roiListMean(const std::int32_t* idx, std::size_t n, const void* plane, int type, bool cutoff, float level,
                  bool sparse)
{
    if (!plane)
        return std::numeric_limits<float>::quiet_NaN();
    switch (type) {
    case 1: return listMean(idx, n, static_cast<const std::uint8_t*>(plane), cutoff, level, sparse);
    case 2:
    case 4:
    case 5: return listMean(idx, n, static_cast<const std::uint16_t*>(plane), cutoff, level, sparse);
    case 3: return listMean(idx, n, static_cast<const std::int16_t*>(plane), cutoff, level, sparse);
    case 6: return listMean(idx, n, static_cast<const float*>(plane), cutoff, level, sparse);
    case 7: return listMean(idx, n, static_cast<const std::int8_t*>(plane), cutoff, level, sparse);
    case 8: return listMean(idx, n, static_cast<const std::int32_t*>(plane), cutoff, level, sparse);
    default: return std::numeric_limits<float>::quiet_NaN();
    }
}

// ---------------------------------------------------------------- geometry

std::int64_t SeqImage::panelCount() const
{
    // An image without sub-images counts as one panel, so loops over the panels run at least once.
    return std::max<std::int64_t>(1, subImageCount());
}

rectT<int> SeqImage::panelRect(std::int64_t panel) const
{
    return subRect(panel);
}

std::int64_t SeqImage::pixelsBeforePanel(std::int64_t panel) const
{
    // A sparse frame is a single run of fixedPixelCount values, so nothing but that run can
    // precede a later panel.
    if (isSparse())
        return panel > 0 ? fixedPixelCount : 0;
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < panel; ++i) {
        const rectT<int> r = panelRect(i);
        // Sizes are taken as absolute values because a rectangle may carry a negative extent, and
        // widened to 64 bits before the product. Behind two panels of 512 x 256, panel 2 starts at
        // pixel 262144.
        n += std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    }
    return n;
}

namespace {

rectT<int> binnedBounds(const rectT<int>& b, vec2<std::int32_t> bin)
{
    // A bin of 0 means no binning and must not reach the division. Origin and size are truncated
    // separately: origin 5 and size 6 with bin 2 give origin 2 and size 3.
    const int bx = bin.x ? bin.x : 1, by = bin.y ? bin.y : 1;
    return rectT<int>(b.o.x / bx, b.o.y / by, b.s.x / bx, b.s.y / by);
}

bool meets(const rectT<int>& a, const rectT<int>& b)
{
    // The comparisons are strict, so rectangles that only share an edge do not meet, and neither
    // does an empty one.
    return std::max(a.left(), b.left()) < std::min(a.right(), b.right()) &&
           std::max(a.top(), b.top()) < std::min(a.bottom(), b.bottom());
}

} // namespace

// Finds the part of a panel that a ROI's bounds cover: panel index, clipped rectangle, row stride
// and the offset of its first pixel within the panel. A ROI outside all panels answers
// kStatusError with the outputs untouched. A bad ROI index or a sparse image answers 0 with the
// whole of panel 0.
int SeqImage::roiPixelRegion(int roi, std::int64_t frame, int& panel, std::int64_t& offset, rectT<int>& rect,
                             int& stride, std::vector<std::int32_t>* sparse, const double* factor)
{
    const std::int64_t n = rois().count();
    if (roi < 0 || roi >= n || isSparse()) {
        panel = 0;
        offset = 0;
        rect = panelRect(0);
        stride = std::abs(rect.s.x);
        // The index list is written only for an existing ROI of a sparse image; in all other cases
        // the caller's vector keeps what it held.
        if (sparse && isSparse() && roi >= 0 && roi < n) {
            sparse->clear();
            const rectT<int> b = binnedBounds(roiBoundsAtFrame(roiSet, roi, frame), binning);
            const int x0 = b.left(), x1 = b.right(), y0 = b.top(), y1 = b.bottom();
            // The smaller of the two counts keeps each index valid both in the point list and in
            // the pixel data.
            const std::int64_t m = std::min<std::int64_t>(fixedPixelCount, pointList.count());
            for (std::int64_t i = 0; i < m; ++i) {
                const vec3<unsigned short>& q = *pointList.at(i);
                // The test uses the ROI's bounding box, not its outline, and includes points on
                // the right and bottom edges.
                if (q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1)
                    sparse->push_back(std::int32_t(i));
            }
        }
        return 0;
    }
    rectT<int> b = binnedBounds(roiBoundsAtFrame(roiSet, roi, frame), binning);
    const std::int64_t panels = panelCount();
    std::int64_t found = -1;
    // The first panel that meets the bounds wins, so a ROI lying across two panels is measured in
    // the lower-numbered one only.
    for (std::int64_t i = 0; i < panels && found < 0; ++i)
        if (meets(b, panelRect(i)))
            found = i;
    if (found < 0)
        return kStatusError;
    const rectT<int> p = panelRect(found);
    if (factor) {
        const double s = *factor;
        b.o.x = int(b.o.x + b.s.x * (s - 1) / 2);
        b.o.y = int(b.o.y + b.s.y * (s - 1) / 2);
    }
    const int left = std::max(b.left(), p.left()), top = std::max(b.top(), p.top());
    const int right = std::min(b.right(), p.right()), bottom = std::min(b.bottom(), p.bottom());
    rect = rectT<int>(std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top));
    rect.adjustX();
    rect.adjustY();
    panel = int(found);
    stride = std::abs(p.s.x);
    // For a rectangle starting 10 columns and 5 rows into a panel 512 pixels wide this is 5 x 512
    // + 10 = 2570. Panels before this one are not included; locate() adds them.
    offset = std::int64_t(rect.o.y - p.top()) * stride + (rect.o.x - p.left());
    return 0;
}

void CalcMeanRec::RoiT::locate(SeqImage& image, int roi, std::int64_t frame)
{
    valid = image.roiPixelRegion(roi, frame, panel, offset, rect, stride, &sparseIndices) == 0;
    // The record may be the scratch one, reused for ROI after ROI, so the mask of an earlier ROI
    // has to be cleared before any return.
    mask = nullptr;
    if (!valid)
        return;
    // From here on the offset counts from the start of the whole frame instead of the panel.
    offset += image.pixelsBeforePanel(panel);
    if (panel < image.pixelMasks.count())
        if (heapT<unsigned char>* m = image.pixelMasks.at(panel); m && m->data())
            mask = m->data();
}

// ---------------------------------------------------------------- the record

CalcMeanRec::CalcMeanRec(SeqImage& im, std::int64_t f) : image(&im), ratioParams(&im.ratioParams), frame(f)
{
    // Frames before and after this range hold auxiliary images and get no derived values. With 100
    // frames, one leading and one trailing, the range is 1 .. 98.
    firstValidFrame = im.auxFrameCount();
    lastValidFrame = im.frameCount() - 1 - im.trailingFrameCount();
    f0FirstFrame = ratioParams->f0Frame();
    // Both ends are inclusive: a window starting at frame 3 and averaging 5 frames ends at frame
    // 7.
    f0LastFrame = f0FirstFrame + ratioParams->f0AverageFrameN() - 1;
    roiCount = int(im.rois().count());
    // With a single ROI there would be nothing left to correct, so the last-ROI background needs
    // at least two.
    backgroundFromLastRoi = roiCount >= 2 && im.lastRoiIsBackground();
    for (int k = 0; k < plotCount; ++k)
        plots[k] = im.timeCoursePlot(k);
    channelCount = std::min(im.wavelengthCount, maxChannels);
    // When shapes change from frame to frame, rois stays empty. selectRoi() takes that as the sign
    // to locate each selected ROI anew in the scratch record.
    if (im.hasPerFrameShapes()) {
        currentRoi = &scratchRoi;
        return;
    }
    // Each ROI is located when first selected: a frame measured from a frame
    // plan, or a derived pass, may never need its region.
    rois.resize(std::size_t(roiCount));
    // From here on rois must not be resized, because currentRoi points into its storage.
    located.assign(std::size_t(roiCount), 0);
    if (rois.empty()) {
        currentRoi = &scratchRoi;
        return;
    }
    rois[0].locate(im, 0, f);
    located[0] = 1;
    currentRoi = &rois[0];
}

// Makes a ROI the target of channelMean(). An index out of range selects the scratch record marked
// invalid, for which channelMean() answers 0.
void CalcMeanRec::selectRoi(int r)
{
    roiIndex = r;
    if (r < 0 || r >= roiCount) {
        scratchRoi.valid = false;
        currentRoi = &scratchRoi;
        return;
    }
    if (!rois.empty()) {
        // Locating is done once per ROI and record; the flag is separate from valid, so a ROI
        // found to lie outside is not looked up again.
        if (!located[std::size_t(r)]) {
            rois[std::size_t(r)].locate(*image, r, frame);
            located[std::size_t(r)] = 1;
        }
        currentRoi = &rois[std::size_t(r)];
        return;
    }
    scratchRoi.locate(*image, r, frame);
    currentRoi = &scratchRoi;
}

// Collects what is needed to measure one channel: the pixel type, the lower display limit as
// cutoff level, and one plane pointer per panel. It is built once per channel and used for all
// ROIs, so the planes are fetched only once.
CalcMeanRec::ChannelSource CalcMeanRec::channelSource(int c)
{
    ChannelSource s;
    s.pixelType = image->pixelType_();
    s.cutoff = c < BioImage::maxChannels ? float(image->displayRanges[c].dispMin) : 0.0f;
    // currentZ may lie beyond the last plane and is limited to it.
    const std::int64_t z = std::min<std::int64_t>(image->currentZ, image->planeCount - 1);
    const std::int64_t panels = image->isSparse() ? 1 : image->panelCount();
    for (std::int64_t p = 0; p < panels; ++p)
        s.panels.push_back(image->correctedFramePixels(frame, c, image->subImageCount() > 0 ? p : 0, z));
    return s;
}

// Mean of one channel over the ROI chosen by selectRoi(), not yet corrected for background. An
// invalid ROI, a frame without an outline, a null plane and an outline without spans all give 0.
float CalcMeanRec::channelMean(const ChannelSource& source, bool cutoff, bool useMask)
{
    if (!currentRoi || !currentRoi->valid)
        return 0;
    // The background ROI is averaged over all its pixels; dropping its dim ones would raise the
    // background subtracted from the other ROIs.
    if (backgroundFromLastRoi && roiIndex == roiCount - 1)
        cutoff = false;
    if (image->isSparse()) {
        const auto& l = currentRoi->sparseIndices;
        const float m = roiListMean(l.data(), l.size(), source.pixelsOf(0), source.pixelType, cutoff, source.cutoff, true);
        // Only the NaN that stands for a null plane becomes 0. A NaN that comes from the pixel
        // data is passed on.
        return std::isnan(m) && !source.pixelsOf(0) ? 0.0f : m;
    }
    Roi* roi = image->rois().at(roiIndex);
    Roi::Element* e = roi ? keyedRecordAt(*roi, frame) : nullptr;
    if (!e)
        return 0;
    const void* plane = source.pixelsOf(currentRoi->panel);
    if (!plane)
        return 0;
    const auto spans = pixelSpansInRect(*e, image->roiIsOval != 0, image->binning,
                                        image->panelRect(currentRoi->panel), useMask ? currentRoi->mask : nullptr);
    if (!spans)
        return 0;
    const float m = roiSpanMean(spans->data(), spans->size(), plane, source.pixelType, cutoff, source.cutoff);
    // A NaN caused by an unknown type code becomes 0, while one from float pixels stays visible to
    // the caller.
    return std::isnan(m) && (source.pixelType < 1 || source.pixelType > 8) ? 0.0f : m;
}

int CalcMeanRec::channelValue(const ChannelSource& source, int c, float& value, float& second)
{
    value = channelMean(source, ratioParams->cutoffDimmPixel, image->ignoreMaskedPixels != 0);
    backgroundOf(c, value, second);
    return 0;
}

// Chooses the background stored beside a raw value. The first rule that applies wins: the fixed
// values, the last ROI in the same frame, this ROI's own value in frame 0, else 0.
void CalcMeanRec::backgroundOf(int c, float value, float& second)
{
    SeqImage& im = *image;
    if (im.fixedBackgroundOn) {
        int k = c;
        // In a one-channel sequence the second signal comes from a separate frame at the start or
        // end. Such a frame is channel 0 by position but takes the fixed background of channel 1.
        if (!singleValue() && im.wavelengthCount == 1) {
            const std::int64_t aux = im.auxBitCount();
            if ((im.firstF2 && frame == aux && im.frameCount() > aux) || (im.lastF2 && frame == im.frameCount() - 1))
                k = 1;
        }
        second = float(im.backgroundValue(k));
    } else if (backgroundFromLastRoi) {
        SeqPlot* p = c < 4 ? plots[c] : plots[4];
        // Reads the value the last ROI has already stored for this frame, so that ROI has to be
        // measured before the others.
        second = roiIndex == roiCount - 1 ? value : (p ? p->storedValue(roiCount - 1, frame, 0) : 0.0f);
    } else if (im.lastRoiIsBackground()) {
        second = 0;
    } else if (im.frameBackgroundOn) {
        SeqPlot* p = c < 4 ? plots[c] : plots[4];
        // Frame 0 is its own background. Later frames read its stored value, so frame 0 has to be
        // measured before them.
        second = frame == 0 ? value : (p ? p->storedValue(roiIndex, 0, 0) : 0.0f);
    } else {
        second = 0;
    }
}

// Measures all ROIs and channels of the frame and stores value and background in slots 0 and 1 of
// the plots. Means come from the frame plan when it covers the frame, otherwise ROI by ROI through
// channelValue(). The plan must have been made for the same number of ROIs, as measure() writes
// one mean for each of its own.
int CalcMeanRec::measureRawChannels(const RoiFramePlan* plan)
{
    std::vector<ChannelSource> sources;
    for (int c = 0; c < channelCount; ++c)
        sources.push_back(channelSource(c));
    if (plan && !plan->holds(frame))
        plan = nullptr;
    std::vector<float> means;
    if (plan) {
        // Channel after channel, each with one mean per ROI: with 10 ROIs, channel 2 of ROI 3 is
        // at 2 x 10 + 3 = 23.
        means.resize(std::size_t(roiCount) * std::size_t(channelCount));
        for (int c = 0; c < channelCount; ++c)
            plan->measure(sources[std::size_t(c)], means.data() + std::size_t(c) * std::size_t(roiCount));
    }
    // Runs downward so that the last ROI is stored before backgroundOf() reads it for the others.
    for (int r = roiCount - 1; r >= 0; --r) {
        // The plan has the means already. backgroundOf() still needs roiIndex, but no region has
        // to be located.
        if (plan)
            roiIndex = r;
        else
            selectRoi(r);
        for (int c = 0; c < channelCount; ++c) {
            float value = 0, second = 0;
            if (plan) {
                value = means[std::size_t(c) * std::size_t(roiCount) + std::size_t(r)];
                backgroundOf(c, value, second);
            } else {
                channelValue(sources[std::size_t(c)], c, value, second);
            }
            const int k = c < 4 ? c : 4;  // a fifth channel lands in the "ratio" plot
            SeqPlot* p = plots[k];
            if (!p)
                continue;
            p->setStoredValue(r, frame, 0, value);
            p->setStoredValue(r, frame, 1, second);
            if (tally && p->hasValues() && frame < p->frameCount())
                tally->add(k, value);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the frame plan

bool RoiFramePlan::applies(SeqImage& image)
{
    // The plan adds up whole spans without looking at single pixels, so a cutoff, a mask in use or
    // an index list of a sparse image rules it out. The type check keeps unknown codes from
    // reaching the default case of measure().
    const int type = image.pixelType_();
    if (image.isSparse() || image.ratioParams.cutoffDimmPixel || type < 1 || type > 8)
        return false;
    if (image.ignoreMaskedPixels)
        for (std::int64_t p = 0; p < image.pixelMasks.count(); ++p)
            if (heapT<unsigned char>* m = image.pixelMasks.at(p); m && m->data())
                return false;
    return true;
}

// Turns the outlines in effect at a frame into one list of pixel runs for all ROIs, sorted by
// panel and position. The list serves any frame at which no ROI changes its outline, so many
// frames can share the cost of building it.
void RoiFramePlan::make(SeqImage& image, std::int64_t frame)
{
    const int n = int(image.rois().count());
    pixelType = image.pixelType_();
    // A panel of -1 with 0 pixels marks a ROI that contributes nothing; measure() gives it 0.
    panel.assign(std::size_t(n), -1);
    pixels.assign(std::size_t(n), 0);
    panels.clear();
    entries.clear();
    fromFrame = std::numeric_limits<std::int64_t>::min();
    toFrame = std::numeric_limits<std::int64_t>::max();
    std::vector<std::pair<int, Entry>> all;
    for (int r = 0; r < n; ++r) {
        Roi* roi = image.rois().at(r);
        if (!roi)
            continue;
        // The run of frames over which the same element stays in effect.
        Roi::Element* e = nullptr;
        for (std::int64_t j = 0; j < roi->elements.count(); ++j) {
            Roi::Element* k = roi->elements.at(j);
            // Relies on elements in ascending key frames. With outlines at frames 0, 10 and 25,
            // frame 12 gives fromFrame 10 and toFrame 25; taking the maximum and minimum over all
            // ROIs leaves the frames in which none of them changes.
            if (k->keyFrame <= frame) {
                e = k;
                fromFrame = std::max(fromFrame, k->keyFrame);
            } else {
                toFrame = std::min(toFrame, k->keyFrame);
                break;
            }
        }
        CalcMeanRec::RoiT where;
        where.locate(image, r, frame);
        // The frame limits above are narrowed even for a ROI skipped here, since its next outline
        // may lie inside the image.
        if (!e || !where.valid)
            continue;
        const auto spans = pixelSpansInRect(*e, image.roiIsOval != 0, image.binning, image.panelRect(where.panel), nullptr);
        if (!spans)
            continue;
        panel[std::size_t(r)] = where.panel;
        for (const RoiRowSpan& s : *spans) {
            pixels[std::size_t(r)] += s.length;
            all.push_back({where.panel, Entry{s.first, s.length, r}});
        }
    }
    // Sorting by panel puts each panel's runs next to each other, which the end indices below
    // depend on. Sorting by first pixel makes measure() walk each plane forward once, and the ROI
    // number settles ties between overlapping ROIs.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second.first != b.second.first)
            return a.second.first < b.second.first;
        return a.second.roi < b.second.roi;
    });
    entries.reserve(all.size());
    for (const auto& [p, entry] : all) {
        // Each pair holds a panel and the index just past its last entry. Three runs in panel 0
        // and four in panel 2 give (0, 3) and (2, 7).
        if (panels.empty() || panels.back().first != p)
            panels.push_back({p, 0});
        entries.push_back(entry);
        panels.back().second = entries.size();
    }
}

namespace {

// The spans of small integers: each run summed in 32 bits (blocks of 65536
// pixels cannot overflow) and added to its ROI's sum.
template <class T>
inline __attribute__((always_inline)) void sumSmallEntries(const RoiFramePlan::Entry* b, const RoiFramePlan::Entry* e,
                                                           const T* p, std::int64_t* sums)
{
    using Acc = std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>;
    for (; b < e; ++b) {
        const T* __restrict q = p + b->first;
        std::int64_t n = b->length, sum = 0;
        // A run of 70000 pixels is added as 65536 and then 4464, so the 32-bit sum starts from 0
        // before it could overflow.
        while (n > 0) {
            const std::int64_t m = std::min<std::int64_t>(n, 65536);
            Acc s = 0;
            for (std::int64_t i = 0; i < m; ++i)
                s += Acc(q[i]);
            sum += std::int64_t(s);
            q += m;
            n -= m;
        }
        // Runs of different ROIs are interleaved in the list, so each adds to its own ROI's total.
        sums[b->roi] += sum;
    }
}

template <class T>
void sumSmallPlain(const RoiFramePlan::Entry* b, const RoiFramePlan::Entry* e, const T* p, std::int64_t* sums)
{
    sumSmallEntries<T>(b, e, p, sums);
}

#if defined(__x86_64__)
// The same with the wider vector instructions of processors that have them.
template <class T>
__attribute__((target("avx2"))) void sumSmallAvx2(const RoiFramePlan::Entry* b, const RoiFramePlan::Entry* e,
                                                  const T* p, std::int64_t* sums)
{
    // The shared loop is forced inline, so here it is compiled with the AVX2 target of this
    // function. As an ordinary call it would keep the baseline instructions.
    sumSmallEntries<T>(b, e, p, sums);
}
#endif

template <class T>
void sumEntries(const RoiFramePlan::Entry* b, const RoiFramePlan::Entry* e, const T* p, std::int64_t* sums,
                double* wide)
{
    // Small integers go into sums and wider types into wide; the array for the other kind is not
    // touched.
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
#if defined(__x86_64__)
        // Asked once per pixel type and kept. The AVX2 member must not run on a processor without
        // these instructions, which would stop at an illegal instruction.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            return sumSmallAvx2<T>(b, e, p, sums);
#endif
        sumSmallPlain<T>(b, e, p, sums);
        (void)wide;
    } else {
        // Pixel by pixel in double, in each ROI's own span order: the sums of roiSpanMean.
        for (; b < e; ++b) {
            const T* q = p + b->first;
            // Continues the ROI's sum from its earlier runs. Summing each run separately would add
            // the doubles in another order and could change the rounding.
            double s = wide[b->roi];
            for (std::int32_t i = 0; i < b->length; ++i)
                s += double(q[i]);
            wide[b->roi] = s;
        }
        (void)sums;
    }
}

} // namespace

// Computes the mean of each ROI for one channel in a single pass over each plane. means needs room
// for one float per ROI of the plan, and the source's planes must have the pixel type the plan was
// made with.
void RoiFramePlan::measure(const CalcMeanRec::ChannelSource& source, float* means) const
{
    const std::size_t n = panel.size();
    std::vector<std::int64_t> sums(n, 0);
    std::vector<double> wide(n, 0.0);
    std::vector<std::uint8_t> read(n, 0);
    const bool small = pixelType != 6 && pixelType != 8;
    std::size_t begin = 0;
    for (const auto& [p, end] : panels) {
        const void* plane = source.pixelsOf(p);
        const Entry* b = entries.data() + begin;
        const Entry* e = entries.data() + end;
        // Moved on before the null test: a skipped panel would otherwise leave its entries to be
        // read from the next panel's plane.
        begin = end;
        if (!plane)
            continue;
        // Marks the ROIs whose plane was there. The others get 0 below, as they do from
        // channelMean().
        for (const Entry* k = b; k < e; ++k)
            read[std::size_t(k->roi)] = 1;
        switch (pixelType) {
        case 1: sumEntries(b, e, static_cast<const std::uint8_t*>(plane), sums.data(), wide.data()); break;
        case 3: sumEntries(b, e, static_cast<const std::int16_t*>(plane), sums.data(), wide.data()); break;
        case 6: sumEntries(b, e, static_cast<const float*>(plane), sums.data(), wide.data()); break;
        case 7: sumEntries(b, e, static_cast<const std::int8_t*>(plane), sums.data(), wide.data()); break;
        case 8: sumEntries(b, e, static_cast<const std::int32_t*>(plane), sums.data(), wide.data()); break;
        // Codes 2, 4 and 5, all unsigned 16-bit.
        default: sumEntries(b, e, static_cast<const std::uint16_t*>(plane), sums.data(), wide.data()); break;
        }
    }
    for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t count = pixels[r];
        if (!read[r] || count == 0)
            means[r] = 0;
        else if (small)
            means[r] = float(double(sums[r]) * (1.0 / double(count)));
        else
            means[r] = float(wide[r] * (1.0 / double(count)));
    }
}

// ---------------------------------------------------------------- derived pass

float CalcMeanRec::raw(int k, std::int64_t t, int r) const
{
    // k counts channels from 1, so raw(1, t, r) reads plots[0]. Above 4 the answer is 0.
    const SeqPlot* p = k <= 4 ? plots[k - 1] : nullptr;
    return p ? p->storedValue(r, t, 0) : 0.0f;
}

float CalcMeanRec::background(int k, std::int64_t t, int r) const
{
    // Slot 1 holds the background that measureRawChannels() stored with the raw value.
    const SeqPlot* p = k <= 4 ? plots[k - 1] : nullptr;
    return p ? p->storedValue(r, t, 1) : 0.0f;
}

bool CalcMeanRec::singleValue() const
{
    const int m = ratioParams->ratioMode;
    // Modes 1 to 3 use one signal whatever the channels are. Modes from 4 on do so only for a
    // one-channel image without separate F2 frames, and mode 0 does not.
    if (m == 1 || m == 2 || m == 3)
        return true;
    const BioImage* owner = ratioParams->image ? ratioParams->image : image;
    return m >= 4 && owner->wavelengthCount == 1 && !owner->firstF2 && !owner->lastF2;
}

void CalcMeanRec::storeDerived(int k, std::int64_t t, int r, float v, bool updateRange)
{
    SeqPlot* p = plots[k];
    if (!p)
        return;
    // The value is stored in any case; the tests below only decide whether it widens the plot's
    // range.
    p->setStoredValue(r, t, 0, v);
    if (!updateRange || !tally || t < 0 || t >= p->frameCount())
        return;
    // Marked frames do not affect the range; a frame beyond the end of marks counts as unmarked.
    if (marks && std::size_t(t) < marks->size() && (*marks)[std::size_t(t)])
        return;
    // The background ROI's trace would stretch the range without being a signal of interest to the
    // other ROIs.
    if (backgroundFromLastRoi && r == roiCount - 1)
        return;
    tally->add(k, v);
}

// Relates a channel's value in this frame to its mean F0 over the window. Channel 0 goes through
// the selected conversion and into plot 4; channel c above 0 is divided by F0 and belongs to plot
// 4 + c. The raw values of the whole window must be stored already.
float CalcMeanRec::f0RelativeValue(int c, int r)
{
    const int k = c + 1;
    const int target = c == 0 ? 4 : 4 + c;
    float sum = 0;
    for (std::int64_t i = f0FirstFrame; i <= f0LastFrame; ++i)
        sum += F(k, i, r);
    const float f0 = sum / float(f0LastFrame - f0FirstFrame + 1);
    auto g = [&](float x) -> float {
        if (c == 0)
            return float(convertRatioValue(*ratioParams, x, f0));
        return f0 == 0 ? 0.0f : x / f0;
    };
    // The first frame after the window is the first for which F0 is complete, so it also fills in
    // the earlier frames. With a window of 3 .. 7 and a first valid frame of 1, frame 8 stores
    // frames 1 .. 7. A whole pass skips this, as it gives those frames their values itself.
    if (!wholePass && frame == f0LastFrame + 1)
        for (std::int64_t j = firstValidFrame; j <= f0LastFrame; ++j)
            storeDerived(target, j, r, g(F(k, j, r)), true);
    return g(F(k, frame, r));
}

// Computes the ratio and F/F0 traces of the frame from the stored raw values and backgrounds, so
// measureRawChannels() has to run first. The main trace goes to plot 4, those of further channels
// to the plots after it. Returns 0, or the status of a smoothed F0 image that could not be made.
int CalcMeanRec::computeDerivedTraces()
{
    SeqImage& im = *image;
    if (!plots[0] || !plots[0]->hasValues())
        return 0;
    // Auxiliary frames get 0 in each derived plot, written directly so that it does not enter the
    // range tally.
    if (frame < firstValidFrame || frame > lastValidFrame) {
        for (int k = 4; k < plotCount; ++k)
            if (plots[k] && plots[k]->hasValues())
                for (int r = 0; r < roiCount; ++r)
                    plots[k]->setStoredValue(r, frame, 0, 0);
        return 0;
    }
    const int mode = ratioParams->ratioMode, f0mode = ratioParams->f0mode;
    const bool single = singleValue();
    const int channels = im.wavelengthCount;
    // The frames of the F0 window hold their value only once a frame after the
    // window is computed; a whole pass gives each of them its final value at once.
    const bool inWindow = frame <= f0LastFrame;
    const bool earlyValue = wholePass && windowFilled;

    // F0 from an image: the external F0 image's current frame, channel 0, when it
    // is loaded and has the sequence's format (otherwise the F0 window rule
    // applies), or the sequence's own smoothed F0 image of channel 0.
    const bool f0Rule = mode != 6 && (single || (channels < 2 && !im.firstF2 && !im.lastF2));
    BioImage* f0Image = f0Rule && f0mode == 3 ? im.externalF0Image() : nullptr;
    if (f0Image && !(f0Image->databuf_valid && im.isSameImageFormat(*f0Image)))
        f0Image = nullptr;
    const bool smoothedF0 = f0Rule && (f0mode == 4 || f0mode == 5);
    ChannelSource f0Source;
    f0Source.cutoff = float(im.displayRanges[0].dispMin);
    // f0Source keeps pointers into this buffer, so it has to live until the ROI loop is done.
    heapT<float> smoothed;
    if (f0Image) {
        f0Source.pixelType = f0Image->pixelType_();
        const std::int64_t z = std::min<std::int64_t>(f0Image->currentZ, f0Image->planeCount - 1);
        const std::int64_t panels = im.isSparse() ? 1 : im.panelCount();
        for (std::int64_t p = 0; p < panels; ++p)
            f0Source.panels.push_back(
                f0Image->correctedFramePixels(f0Image->currentFrame, 0, im.subImageCount() > 0 ? p : 0, z));
    } else if (smoothedF0) {
        const int box = ratioParams->f0Smooth.nxn;
        // The count of lowest values is passed only in mode 5; mode 4 passes 0. A failure returns
        // before any trace of this frame is stored.
        if (int st = im.f0Image(frame, 0, smoothed, box, box, f0mode == 5 ? ratioParams->f0Smooth.lowestN : 0))
            return st;
        f0Source.pixelType = kPixelFloat;
        for (std::int64_t p = 0; p < im.panelCount(); ++p)
            f0Source.panels.push_back(smoothed.data() + im.pixelsBeforePanel(p));
    }

    for (int r = roiCount - 1; r >= 0; --r) {
        float v = 0;
        bool store = true;
        if (mode == 6) {
            // FLIM: the lifetime of the ROI's photon histogram in this frame.
            v = roiFlimLifetime(im, frame, r);
        } else if (f0Rule) {
            if (f0Image || smoothedF0) {
                selectRoi(r);
                // Neither cutoff nor mask applies to F0 taken from an image.
                float f0 = channelMean(f0Source, false, false);
                // The F0 mean gets its background here, by the same order of rules as the raw
                // values in backgroundOf().
                if (im.fixedBackgroundOn) {
                    f0 -= float(im.backgroundValue(0));
                } else if (im.lastRoiIsBackground()) {
                    // This moves the selection to the last ROI; the next turn of the loop selects
                    // its own ROI again.
                    selectRoi(roiCount - 1);
                    f0 -= channelMean(f0Source, false, false);
                } else if (im.frameBackgroundOn) {
                    f0 -= raw(1, 0, r);
                }
                v = float(convertRatioValue(*ratioParams, F(1, frame, r), f0));
            } else if (f0mode == 1) {
                // Each frame is related to the one before it, whose raw value must be stored
                // already. The first valid frame has no predecessor and is set to 1.
                v = frame == firstValidFrame ? 1.0f : float(convertRatioValue(*ratioParams, F(1, frame, r),
                                                                              F(1, frame - 1, r)));
            } else if (inWindow) {
                v = earlyValue ? f0RelativeValue(0, r) : 0.0f;
            } else {
                v = f0RelativeValue(0, r);
            }
        } else if (channels >= 2) {
            v = float(convertRatioValue(*ratioParams, F(1, frame, r), F(2, frame, r)));
        } else {
            // One channel with F2 in separate frames: the denominator comes from the first, the
            // last or both of them, and is 0 when neither exists.
            const std::int64_t L = im.firstF2Frame();
            const std::int64_t T = im.lastF2 ? im.frameCount() - 1 : -1;
            float B = 0;
            if (L >= 0 && T >= 0) {
                auto timeOf = [&](std::int64_t f) -> float {
                    const std::int32_t* e = im.frameTimeEntry(f);
                    return e ? float(*e) : 0.0f;
                };
                const float tL = timeOf(L), tT = timeOf(T), tt = timeOf(frame);
                const float fl = F(1, L, r), ft = F(1, T, r);
                // Interpolates F2 linearly in time between the two frames. With 100 at time 0 and
                // 200 at time 1000, a frame at time 250 gets 125. Equal times, also when both
                // entries are absent and read as 0, would divide by zero, so the first value is
                // used.
                B = tT == tL ? fl : fl + (tt - tL) * (ft - fl) / (tT - tL);
            } else if (L >= 0) {
                B = F(1, L, r);
            } else if (T >= 0) {
                B = F(1, T, r);
            }
            v = float(convertRatioValue(*ratioParams, F(1, frame, r), B));
        }
        if (store)
            storeDerived(4, frame, r, v, true);
    }

    for (int c = 1; c < std::min(channels, maxChannels); ++c) {
        SeqPlot* source = c < 4 ? plots[c] : plots[4];
        const int target = c < 4 ? 4 + c : 8;
        SeqPlot* dest = plots[target];
        if (!source || !dest || !source->hasValues() || !dest->hasValues())
            continue;
        if (c == 2 && !ratioParams->calcF3ratio)
            continue;
        if (c == 3 && !ratioParams->calcF4ratio)
            continue;
        for (int r = roiCount - 1; r >= 0; --r) {
            if (mode == 0) {
                // Without a conversion the trace is the channel itself, which
                // needs no F0: the frames of the F0 window show their values too.
                storeDerived(target, frame, r, F(c + 1, frame, r), true);
            } else if (!inWindow) {
                storeDerived(target, frame, r, f0RelativeValue(c, r), true);
            } else if (earlyValue) {
                storeDerived(target, frame, r, f0RelativeValue(c, r), true);
            } else {
                // The 0 is a placeholder until F0 is known and is kept out of the range;
                // f0RelativeValue() overwrites it in the first frame after the window.
                storeDerived(target, frame, r, 0.0f, false);
            }
        }
    }

    SeqPlot* p34 = plots[8];
    const int order = ratioParams->calcF3F4;
    // Order 1 stores channel 3 over channel 4 and order 2 the inverse: values of 50 and 200 give
    // 0.25 or 4. A zero denominator gives 0.
    if (channels >= 4 && (order == 1 || order == 2) && plots[2] && plots[3] && plots[2]->hasValues() &&
        plots[3]->hasValues() && p34 && p34->hasValues())
        for (int r = roiCount - 1; r >= 0; --r) {
            const float a = F(3, frame, r), b = F(4, frame, r);
            const float v = order == 2 ? (a == 0 ? 0.0f : b / a) : (b == 0 ? 0.0f : a / b);
            storeDerived(8, frame, r, v, true);
        }
    return 0;
}

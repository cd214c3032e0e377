// The ROI block of the image header (348 bytes from header byte 270): up to 20
// ROI rectangles at the current frame, the ROI colours, the frames and value
// ranges of the time-course plots, their time window, the time unit and eight
// option flags. Numbers are in the header's byte order, except the colours,
// whose high byte comes first. The extended layout puts five more plot records
// into the odd bytes of the colour table.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"
#include "platform/byteOrder.h"

namespace {

using headerBytes::Reader;
using headerBytes::Writer;

enum : int {
    ofsCount = 0, ofsRects = 2, ofsRaw1Frame = 162, ofsRaw2Frame = 170, ofsRatioFrame = 178, ofsColors = 186,
    ofsWindowStart = 306, ofsWindowEnd = 310, ofsRaw1Range = 314, ofsRaw2Range = 322, ofsRatioRange = 330,
    ofsSparseFrame = 338, ofsTimeUnit = 346, ofsFlags = 347
};
constexpr int extraRecordBytes = 24;
static_assert(ofsColors + 5 * extraRecordBytes == ofsWindowStart);
static_assert(ofsFlags + 1 == BioImage::roiBlockSize);
constexpr std::uint16_t flagsExtendedRoiBlock = 2;  // in the image header's flags word at byte 10

// A 16-bit value spread over the two odd bytes p[1] and p[3].
void storeSpread(std::uint8_t* p, std::uint16_t v, bool native)
{
    p[1] = std::uint8_t(native ? v : v >> 8);
    p[3] = std::uint8_t(native ? v >> 8 : v);
}
std::uint16_t loadSpread(const std::uint8_t* p, bool native)
{
    return native ? std::uint16_t(p[1] | (p[3] << 8)) : std::uint16_t((p[1] << 8) | p[3]);
}

std::int16_t saturate16(std::int64_t v)
{
    return std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767));
}

// A plot frame as a classic rectangle, each edge saturated to 16 bits.
QuickDrawRect saturatedQuickDraw(const rectT<double>& r)
{
    const rectT<int> t = truncatedRect(r);
    const std::int64_t x = t.o.x, y = t.o.y, w = t.s.x, h = t.s.y;
    const std::int64_t left = w > 0 ? x : x + w, right = w > 0 ? x + w : x;
    const std::int64_t top = h > 0 ? y : y + h, bottom = h > 0 ? y + h : y;
    return {saturate16(top), saturate16(left), saturate16(bottom), saturate16(right)};
}

void putFrame(std::uint8_t* block, int at, const SeqPlot* plot, bool native)
{
    if (plot)
        storeQuickDraw(block + at, saturatedQuickDraw(plot->frameToSave()), native);
}

void putRange(Writer& w, int at, const SeqPlot* plot)
{
    if (!plot)
        return;
    w.f32(at, float(plot->rangeLow));
    w.f32(at + 4, float(plot->rangeHigh));
}

void getRange(const Reader& r, int at, SeqPlot* plot)
{
    if (!plot)
        return;
    plot->rangeLow = r.f32(at);
    plot->rangeHigh = r.f32(at + 4);
}

void setStoredFrame(SeqPlot* plot, const rectT<double>& r)
{
    if (plot)
        plot->storedFrame = rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
}

// The plots of the five extended records, in record order.
std::array<SeqPlot*, 5> extendedPlots(const SeqImage& s)
{
    return {s.raw3Plot.get(), s.raw4Plot.get(), s.ratioF2Plot.get(), s.ratioF3Plot.get(), s.ratioF3F4Plot.get()};
}

} // namespace

std::uint16_t encodeShortFloat(double v)
{
    if (v == 0 || !(v == v))
        return 0;
    if (v < 0)
        return 0x8000;
    const double d = std::trunc(std::log10(v));
    if (d < -1)
        return std::uint16_t(16 | (~std::int32_t(std::max(d, -16.0)) & 15));
    const int E = int(std::min(d, 14.0)) + 1;
    const double mantissa = std::trunc(v / std::pow(10.0, E) * 1024.0);
    return std::uint16_t(std::uint16_t(std::clamp(mantissa, 0.0, 1023.0)) * 32 + E);
}

double decodeShortFloatValue(std::uint16_t word)
{
    if (word == 0)
        return 0.0;
    const bool negative = word & 0x8000;
    if (word & 16)
        return negative ? -0.0 : 0.0;
    const double v = double((word >> 5) & 1023) / 1024.0 * std::pow(10.0, word & 15);
    return negative ? -v : v;
}

std::pair<double, double> decodeShortFloat(const std::uint8_t* bytes, bool native)
{
    return {decodeShortFloatValue(loadSpread(bytes, native)), decodeShortFloatValue(loadSpread(bytes + 4, native))};
}

void packExtraPlotRecord(const SeqPlot& plot, std::uint8_t* rectangleBytes, std::uint8_t* rangeBytes, bool native)
{
    // The frame wraps to 16 bits here, unlike the saturated frames of the block.
    const QuickDrawRect q = quickDrawFromRect(plot.frameToSave());
    storeSpread(rectangleBytes, std::uint16_t(q.left), native);
    storeSpread(rectangleBytes + 4, std::uint16_t(q.top), native);
    storeSpread(rectangleBytes + 8, std::uint16_t(q.right), native);
    storeSpread(rectangleBytes + 12, std::uint16_t(q.bottom), native);
    storeSpread(rangeBytes, encodeShortFloat(plot.rangeLow), native);
    storeSpread(rangeBytes + 4, encodeShortFloat(plot.rangeHigh), native);
}

void initRoiHeaderBlock(std::uint8_t* block, bool native)
{
    std::memset(block, 0, BioImage::roiBlockSize);
    Writer w{block, native};
    storeQuickDraw(block + ofsRaw1Frame, quickDrawFromRect(rectT<double>(50, 50, 100, 150)), native);
    storeQuickDraw(block + ofsRaw2Frame, quickDrawFromRect(rectT<double>(60, 60, 100, 150)), native);
    storeQuickDraw(block + ofsRatioFrame, quickDrawFromRect(rectT<double>(70, 70, 100, 150)), native);
    for (int i = 0; i < 20; ++i) {
        const RGBColor& c = SeqImage::defaultRoiColors[std::size_t(i)];
        block[ofsColors + 6 * i] = std::uint8_t(c.red >> 8);
        block[ofsColors + 6 * i + 2] = std::uint8_t(c.green >> 8);
        block[ofsColors + 6 * i + 4] = std::uint8_t(c.blue >> 8);
    }
    for (int k = 0; k < 5; ++k) {
        std::uint8_t* rec = block + ofsColors + extraRecordBytes * k;
        const std::uint16_t lo = std::uint16_t(80 + 10 * k);
        storeSpread(rec, lo, native);
        storeSpread(rec + 4, lo, native);
        storeSpread(rec + 8, std::uint16_t(lo + 100), native);
        storeSpread(rec + 12, std::uint16_t(lo + 150), native);
    }
    w.f32(ofsWindowStart, 0.0f);
    w.f32(ofsWindowEnd, 10.0f);
    storeQuickDraw(block + ofsSparseFrame, quickDrawFromRect(rectT<double>(80, 80, 70, 20)), native);
}

void SeqImage::packRoiBlock(std::uint8_t* block, bool native)
{
    std::memset(block, 0, roiBlockSize);
    Writer w{block, native};
    const std::int64_t n = std::min<std::int64_t>(rois().count(), maxHeaderRois);
    w.i16(ofsCount, std::int16_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        Roi::Element* e = keyedRecordAt(*rois().at(i), currentFrame);
        const rectT<double> r = e ? roiShapeBounds(*e) : roiSentinelRect();
        storeQuickDraw(block + ofsRects + 8 * i, quickDrawFromRect(r), native);
    }
    putFrame(block, ofsRaw1Frame, raw1Plot.get(), native);
    putFrame(block, ofsRaw2Frame, raw2Plot.get(), native);
    putFrame(block, ofsRatioFrame, ratioPlot.get(), native);
    const std::int64_t colors = std::min<std::int64_t>(roiColors.count(), 20);
    for (std::int64_t i = 0; i < colors; ++i) {
        const RGBColor& c = *roiColors.at(i);
        block[ofsColors + 6 * i] = std::uint8_t(c.red >> 8);
        block[ofsColors + 6 * i + 2] = std::uint8_t(c.green >> 8);
        block[ofsColors + 6 * i + 4] = std::uint8_t(c.blue >> 8);
    }
    const std::array<SeqPlot*, 5> extra = extendedPlots(*this);
    for (int k = 0; k < 5; ++k)
        if (extra[std::size_t(k)]) {
            std::uint8_t* rec = block + ofsColors + extraRecordBytes * k;
            packExtraPlotRecord(*extra[std::size_t(k)], rec, rec + 16, native);
        }
    w.f32(ofsWindowStart, float(timeWindowStart));
    w.f32(ofsWindowEnd, float(timeWindowEnd));
    putRange(w, ofsRaw1Range, raw1Plot.get());
    putRange(w, ofsRaw2Range, raw2Plot.get());
    putRange(w, ofsRatioRange, ratioPlot.get());
    const SeqPlot* sparseOrFile = sparsePlot && sparsePlot->windowExists() ? sparsePlot.get() : filePlot.get();
    putFrame(block, ofsSparseFrame, sparseOrFile, native);
    w.u8(ofsTimeUnit, std::uint8_t(plotTimeUnit & 0xFF));
    std::uint8_t flags = hasPerFrameShapes() ? 0 : flagShapesUniform;
    auto bit = [&flags](std::uint8_t member, std::uint8_t mask) {
        if (member == 1)
            flags |= mask;
    };
    bit(roiTrailerInData, flagTrailerInData);
    bit(ignoreMaskedPixels, flagIgnoreMasked);
    bit(plotsAsChildWindows, flagPlotsAsChildren);
    bit(roiIsOval, flagOval);
    bit(plotFlagB, flagPlotB);
    bit(plotFlagC, flagPlotC);
    bit(plotFlagA, flagPlotA);
    w.u8(ofsFlags, flags);
}

void SeqImage::takeRoiColorsOfBlock(const std::uint8_t* block)
{
    if (roiColors.resize(20, false) != 0)
        return;
    for (int i = 0; i < 20; ++i) {
        const std::uint8_t* c = block + ofsColors + 6 * i;
        *roiColors.at(i) = RGBColor{std::uint16_t(c[0] * 256), std::uint16_t(c[2] * 256), std::uint16_t(c[4] * 256)};
    }
}

int SeqImage::unpackRoiBlock(const std::uint8_t* given, bool extended, bool native)
{
    // A block of zeros is a header written before sequences kept one: the defaults apply.
    const bool empty = std::all_of(given, given + roiBlockSize, [](std::uint8_t b) { return b == 0; });
    std::uint8_t defaults[roiBlockSize];
    if (empty)
        initRoiHeaderBlock(defaults, native);
    const std::uint8_t* block = empty ? defaults : given;
    const Reader r{block, native};

    const std::int64_t n = std::clamp<std::int64_t>(r.i16(ofsCount), 0, maxHeaderRois);
    rebuildRoisFromRects(roiSet, n, block + ofsRects, native);

    setStoredFrame(raw1Plot.get(), rectFromQuickDraw(loadQuickDraw(block + ofsRaw1Frame, native)));
    setStoredFrame(raw2Plot.get(), rectFromQuickDraw(loadQuickDraw(block + ofsRaw2Frame, native)));
    const rectT<double> ratio = rectFromQuickDraw(loadQuickDraw(block + ofsRatioFrame, native));
    setStoredFrame(ratioPlot.get(), ratio);
    setStoredFrame(ratioF2Plot.get(), rectT<double>(ratio.o.x + std::fabs(ratio.s.x) / 3,
                                                    ratio.o.y + std::fabs(ratio.s.y) / 2, ratio.s.x, ratio.s.y));

    timeWindowStart = r.f32(ofsWindowStart);
    timeWindowEnd = r.f32(ofsWindowEnd);
    if (!(timeWindowEnd - timeWindowStart > 0)) {
        timeWindowStart = 0;
        timeWindowEnd = 1;
    }

    const std::array<SeqPlot*, 5> extra = extendedPlots(*this);
    if (extended) {
        roiColors.resize(0, false);
        for (int i = 0; i < 20; ++i) {
            const std::uint8_t* c = block + ofsColors + 6 * i;
            roiColors.appendCopy(RGBColor{std::uint16_t(c[0] * 256), std::uint16_t(c[2] * 256),
                                          std::uint16_t(c[4] * 256)});
        }
        for (int k = 0; k < 5; ++k) {
            const std::uint8_t* rec = block + ofsColors + extraRecordBytes * k;
            const std::int16_t left = std::int16_t(loadSpread(rec, native)), top = std::int16_t(loadSpread(rec + 4, native));
            const std::int16_t right = std::int16_t(loadSpread(rec + 8, native));
            const std::int16_t bottom = std::int16_t(loadSpread(rec + 12, native));
            setStoredFrame(extra[std::size_t(k)], rectFromQuickDraw({top, left, bottom, right}));
        }
    } else if (roiColors.resize(20, false) == 0) {
        for (int i = 0; i < 20; ++i)
            *roiColors.at(i) = RGBColor{r.u16(ofsColors + 6 * i), r.u16(ofsColors + 6 * i + 2),
                                        r.u16(ofsColors + 6 * i + 4)};
    }
    if (empty && roiColors.resize(20, false) == 0)
        for (int i = 0; i < 20; ++i)
            *roiColors.at(i) = defaultRoiColors[std::size_t(i)];

    getRange(r, ofsRaw1Range, raw1Plot.get());
    getRange(r, ofsRaw2Range, raw2Plot.get());
    getRange(r, ofsRatioRange, ratioPlot.get());
    getRange(r, ofsRatioRange, ratioF2Plot.get());
    if (extended)
        for (int k = 0; k < 5; ++k)
            if (SeqPlot* p = extra[std::size_t(k)]) {
                const auto [low, high] = decodeShortFloat(block + ofsColors + extraRecordBytes * k + 16, native);
                p->rangeLow = low;
                p->rangeHigh = high;
            }

    const rectT<double> sparse = rectFromQuickDraw(loadQuickDraw(block + ofsSparseFrame, native));
    setStoredFrame(filePlot.get(), sparse);
    setStoredFrame(sparsePlot.get(), sparse);
    if (sparsePlot)
        sparsePlot->sparseState = 0;
    plotTimeUnit = std::int8_t(block[ofsTimeUnit]);

    const std::uint8_t flags = block[ofsFlags];
    roiTrailerInData = flags & flagTrailerInData ? 1 : 0;
    roiShapesUniform = flags & flagShapesUniform ? 1 : 0;
    ignoreMaskedPixels = flags & flagIgnoreMasked ? 1 : 0;
    plotsAsChildWindows = flags & flagPlotsAsChildren ? 1 : 0;
    roiIsOval = flags & flagOval ? 1 : 0;
    plotFlagB = flags & flagPlotB ? 1 : 0;
    plotFlagC = flags & flagPlotC ? 1 : 0;
    plotFlagA = flags & flagPlotA ? 1 : 0;
    return 0;
}

void SeqImage::packImageHeader(std::uint8_t* record, bool native)
{
    if (!record)
        return;
    plotWindowShown = sparsePlot && sparsePlot->windowVisible() ? 1 : 0;
    fitTabShown = sparsePlot && sparsePlot->fitTabShown() ? 1 : 0;
    BioImage::packImageHeader(record, native);
    packRoiBlock(record + roiBlockOffset, native);
}

int SeqImage::unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native)
{
    if (int st = BioImage::unpackImageHeader(record, paramsOnly, native))
        return st;
    const bool extended = kv::load16(record + 10, native) & flagsExtendedRoiBlock;
    return unpackRoiBlock(record + roiBlockOffset, extended, native);
}

int SeqImage::applyHeaderRoiEntry(const std::uint8_t* header, std::size_t length, bool native, bool shapes)
{
    if (!header || length < std::size_t(roiBlockOffset + roiBlockSize))
        return kStatusError;
    const std::uint8_t* block = header + roiBlockOffset;
    if (shapes) {
        const Reader r{block, native};
        const std::int64_t n = std::clamp<std::int64_t>(r.i16(ofsCount), 0, maxHeaderRois);
        rebuildRoisFromRects(roiSet, n, block + ofsRects, native);
        return 0;
    }
    if (kv::load16(header + 10, native) & flagsExtendedRoiBlock) {
        takeRoiColorsOfBlock(block);
        return 0;
    }
    const Reader r{block, native};
    if (roiColors.resize(20, false) != 0)
        return kStatusError;
    for (int i = 0; i < 20; ++i)
        *roiColors.at(i) = RGBColor{r.u16(ofsColors + 6 * i), r.u16(ofsColors + 6 * i + 2), r.u16(ofsColors + 6 * i + 4)};
    return 0;
}

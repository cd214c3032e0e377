// Intensity statistics of the ROIs of a sequence: one record per ROI, display
// mode and frame (pixel count, sums, maximum, median, the sums of a line fit
// through the positions of the pixels inside the display range), and the
// tab-separated report of the "Analyze..." command.
#include "analysis/RoiStatistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/watershed.h"
#include "bridges/excel.h"
#include "foundation/alert.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "foundation/windowToolPanelT.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"
#include "platform/status.h"

int analysisChannelIndex(std::int32_t displayMode)
{
    switch (displayMode) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 7: return 2;
    case 12: return 3;
    case 3: return 4;
    default: return -1;
    }
}

template <class T>
T percentileOfValues(std::vector<T>& values, double percent)
{
    const std::int64_t n = std::int64_t(values.size());
    if (n == 0)
        return T(0);
    // The 0-based rank, kept inside the list for every count and percentage.
    const std::int64_t rank = std::clamp<std::int64_t>(std::int64_t(std::floor(double(n) * percent / 100.0)), 0, n - 1);
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return values[std::size_t(rank)];
}

template <class T>
void accumulateRoiStatistics(SeqImageAnalyzeRoiParam& rec, const T* pixels, const rectT<int>& frameRect,
                             std::int64_t stride, const std::vector<std::int32_t>& indices, bool lowerCut, T low,
                             T high, const rectT<int>& roiBounds)
{
    std::vector<T> collected;
    if (rec.collectValues)
        collected.reserve(indices.size());
    constexpr bool segmentable = !std::is_same_v<T, double>;
    WatershedParam* const ws = segmentable ? rec.watershed : nullptr;
    const std::int64_t bw = std::max(roiBounds.s.x, 0), bh = std::max(roiBounds.s.y, 0);
    std::vector<T> particleImage;
    if (ws)
        particleImage.assign(std::size_t(bw * bh), T(0));
    const std::int64_t s = std::max<std::int64_t>(std::abs(stride), 1);
    for (const std::int32_t i : indices) {
        const T v = pixels[i];
        const std::int32_t x = frameRect.o.x + std::int32_t(i % s), y = frameRect.o.y + std::int32_t(i / s);
        if (ws) {
            const std::int64_t mx = std::int64_t(x) - roiBounds.o.x, my = std::int64_t(y) - roiBounds.o.y;
            if (mx >= 0 && mx < bw && my >= 0 && my < bh)
                particleImage[std::size_t(my * bw + mx)] = ws->cutAboveDisplayRange && v > high ? high : v;
        }
        if (lowerCut && v < low)
            continue;
        const double d = double(v);
        rec.sum += d;
        rec.n += 1;
        rec.sumSquares += d * d;
        if (rec.n == 1 || d > rec.max) {
            rec.max = d;
            rec.maxX = x;
            rec.maxY = y;
        }
        if (rec.collectValues)
            collected.push_back(v);
        const bool inside = low < high ? (low < v && v < high) : (high < v && v < low);
        if (inside) {
            rec.sumX += x;
            rec.sumY += y;
            rec.fitN += 1;
            rec.sumXX += double(x) * x;
            rec.sumYY += double(y) * y;
            rec.sumXY += double(x) * y;
        }
    }
    if (rec.n > 0 && rec.collectValues)
        rec.median = double(percentileOfValues(collected, 50.0));
    if constexpr (segmentable)
        if (ws && rec.n > 0)
            analyzeRoiParticles(ws, matT<T>(particleImage.data(), bw, bh));
}

int calcRoiStatistics(SeqImage& seq, std::int32_t displayMode, std::int64_t frame, std::int32_t roi,
                      SeqImageAnalyzeRoiParam& rec)
{
    rec.clearStatistics();
    int panel = 0, stride = 0;
    std::int64_t offset = 0;
    rectT<int> region;
    std::vector<std::int32_t> sparse;
    if (const int st = seq.roiPixelRegion(roi, frame, panel, offset, region, stride, &sparse, rec.regionFactor))
        return st;
    const void* pixels = nullptr;
    heapT<float> computed;
    int type = 0;
    const std::int64_t sub = seq.subImageCount() > 0 ? panel : 0;
    if (const int st = seq.valueInDisplayMode(displayMode, frame, sub, 0, &pixels, computed, &type, true))
        return st;
    if (!pixels)
        return 0;
    const bool lowerCut =
        rec.forceLowerCut || (!BioImage::isComputedDisplayMode(displayMode, true) && seq.ignoreUnderThresholdF1);
    const DisplayRangeRecord* range = seq.displayRangeRecord(0, displayMode);
    if (!range)
        return kStatusError;
    double low = range->dispMin, high = range->dispMax;
    if (type == 1 || type == 2 || type == 4 || type == 5) {
        low = std::max(low, 0.0);
        high = std::max(high, 0.0);
    }
    const rectT<int> frameRect = seq.isSparse() ? rectT<int>(0, 0, 1, 1) : seq.panelRect(panel);
    std::shared_ptr<const std::vector<std::int32_t>> indices;
    rectT<int> bounds;  // the particle matrix: the ROI's bounds at the frame in binned pixels
    if (seq.isSparse()) {
        indices = std::make_shared<std::vector<std::int32_t>>(sparse);
    } else {
        Roi* r = seq.rois().at(roi);
        Roi::Element* e = r ? keyedRecordAt(*r, frame) : nullptr;
        if (!e)
            return 0;
        if (rec.watershed) {
            rectT<double> b = roiShapeBounds(*e);
            if (b.s.x < 0)
                b = rectT<double>(b.o.x + b.s.x, b.o.y, -b.s.x, b.s.y);
            if (b.s.y < 0)
                b = rectT<double>(b.o.x, b.o.y + b.s.y, b.s.x, -b.s.y);
            const double bx = std::max<double>(seq.binning.x, 1), by = std::max<double>(seq.binning.y, 1);
            bounds = rectT<int>(truncateToInt32(b.o.x / bx), truncateToInt32(b.o.y / by),
                                truncateToInt32(b.s.x / bx), truncateToInt32(b.s.y / by));
        }
        const std::uint8_t* mask = nullptr;
        if (seq.ignoreMaskedPixels && panel < seq.pixelMasks.count())
            if (heapT<unsigned char>* m = seq.pixelMasks.at(panel); m && m->data())
                mask = m->data();
        indices = pixelIndicesInRect(*e, seq.roiIsOval != 0, seq.binning, frameRect, mask);
    }
    if (!indices || indices->empty())
        return 0;
    const std::int64_t rowLength = seq.isSparse() ? 1 : std::abs(frameRect.s.x);

    auto narrow = [](double v) { return std::trunc(v); };
    visitPixels(type, pixels, [&](const auto* p) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
        if constexpr (std::is_floating_point_v<T>)
            accumulateRoiStatistics<T>(rec, p, frameRect, rowLength, *indices, lowerCut, T(low), T(high), bounds);
        else
            accumulateRoiStatistics<T>(rec, p, frameRect, rowLength, *indices, lowerCut,
                                       T(std::clamp(narrow(low), double(std::numeric_limits<T>::min()),
                                                    double(std::numeric_limits<T>::max()))),
                                       T(std::clamp(narrow(high), double(std::numeric_limits<T>::min()),
                                                    double(std::numeric_limits<T>::max()))),
                                       bounds);
    });
    return 0;
}

namespace {

const char* channelLabel(int k)
{
    static const char* const labels[5] = {"F1", "F2", "F3", "F4", "ratio"};
    return labels[k];
}

constexpr std::int32_t kChannelModes[5] = {1, 2, 7, 12, 3};

// The four values of a stored line: y = A + B x and x = C + D y.
void lineValues(const SeqImage::LineBound& line, double& A, double& B, double& C, double& D)
{
    const double x0 = line.point.x, y0 = line.point.y, dx = line.direction.x, dy = line.direction.y;
    const double s = dx == 1 ? dy : std::fabs(dx) <= 1e-37 ? 1e37 : dy / dx;
    A = x0 == 0 ? y0 : y0 - s * x0;
    B = s;
    C = s == 0 ? 0 : -A / s;
    D = s == 0 ? 0 : 1 / s;
}

} // namespace

std::string roiStatisticsReportText(SeqImage& seq, const RoiAnalysisOptions& o)
{
    std::string text;
    const std::int64_t roiCount = seq.rois().count();
    auto row = [&](const std::string& label, const std::vector<std::string>& cells) {
        text += label;
        for (const std::string& c : cells)
            text += c;
        text += "\n";
    };
    if (roiCount > 1) {
        text += "ROI#";
        for (std::int64_t i = 1; i <= roiCount; ++i)
            text += stringf("\t%d", int(i));
        text += "\n";
    }
    // One list of lines per channel, one line per ROI.
    while (seq.lineBounds.count() < 5)
        if (!seq.lineBounds.addNew())
            break;
    for (std::int64_t k = 0; k < seq.lineBounds.count(); ++k) {
        refsT<SeqImage::LineBound>& lines = seq.lineBounds[k];
        while (lines.count() > roiCount)
            lines.removeLast();
        while (lines.count() < roiCount)
            if (!lines.addNew())
                break;
    }

    const std::int64_t zCount = std::max<std::int64_t>(seq.planeCount, 1);
    const std::int64_t before = std::min<std::int64_t>(seq.currentZ, zCount - 1);
    const std::int64_t zFirst = o.allZSlices ? 0 : before, zEnd = o.allZSlices ? zCount : before + 1;
    const bool flags[5] = {o.channelF1 != 0, o.channelF2 != 0, o.channelF3 != 0, o.channelF4 != 0,
                           o.channelRatio != 0};
    for (std::int64_t z = zFirst; z < zEnd; ++z) {
        seq.setCurrentZ(z, false);
        if (zCount > 1)
            text += stringf("z stack %ld\n", long(z + 1));
        for (int k = 0; k < 5; ++k) {
            if (!flags[k])
                continue;
            if (k >= 1 && k <= 3 && seq.wavelengthCount < k + 1)
                continue;
            const std::string label = channelLabel(k);
            std::vector<SeqImageAnalyzeRoiParam> recs(static_cast<std::size_t>(roiCount));
            for (std::int64_t i = 0; i < roiCount; ++i) {
                recs[std::size_t(i)].collectValues = o.median != 0;
                calcRoiStatistics(seq, kChannelModes[k], seq.currentFrame, std::int32_t(i), recs[std::size_t(i)]);
                SeqImage::LineBound& line = seq.lineBounds[k][i];
                const SeqImageAnalyzeRoiParam& r = recs[std::size_t(i)];
                line.point = {0, 0};
                line.direction = {0, 0};
                if (r.fitN > 0) {
                    const double n = double(r.fitN);
                    const double d = n * r.sumXX - r.sumX * r.sumX;
                    if (d != 0) {
                        const double num = n * r.sumXY - r.sumX * r.sumY;
                        double b;
                        if (std::fabs(d) <= 1e-37)
                            b = num == 0 ? 0 : ((num > 0) == (d > 0) ? 1e30 : -1e30);
                        else
                            b = num / d;
                        const double a = (r.sumY - r.sumX * b) / n;
                        line.point = {0, a};
                        line.direction = {1, b};
                    }
                }
            }
            auto each = [&](auto value) {
                std::vector<std::string> cells;
                for (std::int64_t i = 0; i < roiCount; ++i)
                    cells.push_back(value(recs[std::size_t(i)], seq.lineBounds[k][i]));
                return cells;
            };
            auto real = [](double v) { return stringf("\t%.4g", v); };
            auto integer = [](std::int64_t v) { return stringf("\t%d", int(v)); };
            using R = const SeqImageAnalyzeRoiParam&;
            using L = const SeqImage::LineBound&;
            if (o.pixelN)
                row(label + " pixel N", each([&](R r, L) { return integer(r.n); }));
            if (o.mean)
                row(label + " mean:", each([&](R r, L) { return real(r.n > 0 ? r.sum / double(r.n) : 0); }));
            if (o.stdev)
                row(label + " stdev:", each([&](R r, L) {
                        const double n = double(r.n);
                        return real(r.n < 1 ? 0 : std::sqrt((r.sumSquares - r.sum * r.sum / n) / n));
                    }));
            if (o.rms)
                row(label + " rms:", each([&](R r, L) { return real(r.n < 1 ? 0 : std::sqrt(r.sumSquares / double(r.n))); }));
            if (o.maxIntensity) {
                row(label + " max intensity", each([&](R r, L) { return real(r.max); }));
                row(label + " max pos x", each([&](R r, L) { return integer(r.maxX); }));
                row(label + " max pos y", each([&](R r, L) { return integer(r.maxY); }));
            }
            if (o.median)
                row(label + " median", each([&](R r, L) { return real(r.median); }));
            if (o.lineFit) {
                row(label + " line regress pixel N:", each([&](R r, L) { return integer(std::int32_t(r.fitN)); }));
                const char* names[4] = {" line regress y = A + bx:", " line regress y = a + Bx:",
                                        " line regress x = C + dy:", " line regress x = c + Dy:"};
                for (int q = 0; q < 4; ++q)
                    row(label + names[q], each([&](R, L line) {
                            double v[4];
                            lineValues(line, v[0], v[1], v[2], v[3]);
                            return real(v[q]);
                        }));
            }
        }
    }
    seq.setCurrentZ(before, false);
    return text;
}

int analyzeRoiStatisticsReport(SeqImage& seq, RoiAnalysisOptions options)
{
    const std::string text = roiStatisticsReportText(seq, options);
    // The ROI display shows the analysis lines until the data change.
    seq.lineBoundsShown = 1;
    seq.analysisOverlayShown = 1;
    seq.showAnalysisOverlayButton(true);
    seq.setNeedsDisplayInRect(nullptr);
    if (Pref("SeqImageAnalyzeOutputLog").boolForKey(false)) {
        kv::log::setVisible(true);
        kv::log::printText(true, text);
    }
    const bool excel = Pref("SeqImageAnalyzeOutputExcel").boolForKey(false);
    if (excel || Pref("SeqImageAnalyzeOutputClipboard").boolForKey(false)) {
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(text)});
        }
        if (excel)
            if (const int st = excel::pasteToNewExcelWorkbook(std::string()); st != 0)
                alertForError(st);
    }
    return 0;
}

#define KD_ROI_STATISTICS_TYPES(T)                                                                                  \
    template T percentileOfValues<T>(std::vector<T>&, double);                                                      \
    template void accumulateRoiStatistics<T>(SeqImageAnalyzeRoiParam&, const T*, const rectT<int>&, std::int64_t, \
                                             const std::vector<std::int32_t>&, bool, T, T, const rectT<int>&);
KD_ROI_STATISTICS_TYPES(std::uint8_t)
KD_ROI_STATISTICS_TYPES(std::int8_t)
KD_ROI_STATISTICS_TYPES(std::uint16_t)
KD_ROI_STATISTICS_TYPES(std::int16_t)
KD_ROI_STATISTICS_TYPES(std::int32_t)
KD_ROI_STATISTICS_TYPES(float)
KD_ROI_STATISTICS_TYPES(double)

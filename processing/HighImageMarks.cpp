// What the bleach correction used, shown in the sweep's time-course plots and
// sent to Igor Pro: the first and last fit ranges as bands, and the kept fits
// as curves per ROI.
#include <algorithm>
#include <cmath>

#include "bridges/igor.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "platform/canvas.h"
#include "processing/HighImage.h"

namespace {

// Sixteen-bit colour parts shared by both outputs: the canvas code divides them by 65535 and the
// Igor text prints them as they are, so a change here moves both.
constexpr unsigned kBandRed = 52224, kBandGreen = 65535, kBandBlue = 26112;

// Milliseconds to the image's time-axis unit (ps, ns, us, ms, s, min, h, days for -4 to 3).
double unitFactor(int code)
{
    // The factors count from one second: code 0 picks f[4] = 1 and code -1 picks f[3] = 1000.
    // Times in milliseconds therefore also need a division by 1000, which plotMarksIgorText does.
    static const double f[8] = {1e12, 1e9, 1e6, 1000, 1, 1.0 / 60, 1.0 / 3600, 1.0 / 86400};
    return code >= -4 && code <= 3 ? f[code + 4] : 1;
}

} // namespace

std::vector<HighImage::TimeBand> HighImage::fitRangeBands() const
{
    std::vector<TimeBand> bands;
    // Other modes give no bands, and both callers take an empty list as nothing to mark.
    if (params.bleachMode < 1 || params.bleachMode > 3)
        return bands;
    const FitRanges r = fitRanges(*this);
    const double frameMs =
        fixedInterval > 0 ? double(fixedInterval) : double(frameIntervalOrExposure()) * timeUnitMs();
    // The first band runs one frame past the start of E1 so that this frame is covered in full:
    // with 100 ms frames starting at 0, frames 0 to 4 give a band from 0 to 500 ms.
    if (params.useFirstRange)
        bands.push_back({timeOfFrame(r.S1), timeOfFrame(r.E1) + frameMs});
    if (params.useLastRange)
        bands.push_back({timeOfFrame(r.S2), timeOfFrame(r.L2)});
    return bands;
}

void HighImage::drawPlotBackground(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, bool flag)
{
    // The base class paints first; bands drawn before it could be covered.
    SeqImageOfflineHeaderInResource::drawPlotBackground(c, area, fromMs, toMs, flag);
    if (!flag || params.bleachMode == 0)
        return;
    const double left = std::min(area.x, area.x + area.width), w = std::abs(area.width);
    const double top = std::min(area.y, area.y + area.height), h = std::abs(area.height);
    const double span = toMs - fromMs;
    // Offsets are cut to whole units: with fromMs 0, toMs 1000 and a width of 300, t = 250 lands
    // 75 right of the left edge. An empty time span puts everything at the left edge instead of
    // dividing by zero.
    auto x = [&](double t) { return span == 0 ? left : left + std::trunc((t - fromMs) * w / span); };
    const double dim = isDarkAppearance() ? 0.6 : 1.0;
    c.setFillColor(kv::Color{dim * kBandRed / 65535.0, dim * kBandGreen / 65535.0, dim * kBandBlue / 65535.0, 1});
    for (const TimeBand& b : fitRangeBands()) {
        const double xa = x(b.fromMs), xb = x(b.toMs);
        c.fillRect(kv::CanvasRect{std::min(xa, xb), top, std::abs(xb - xa), h});
    }
    if (!params.keepFitResults && params.fitOnly) {
        c.setFont(kv::Font{"Helvetica", 24, false, false});
        c.setFillColor(isDarkAppearance() ? kv::Color::white() : kv::Color::black());
        c.drawText(kv::CanvasPoint{left + 20, top + h / 2}, "No bleach correction");
    }
}

// Evaluates the kept baseline fits at time t and averages them over each ROI's bounding rectangle.
// No result means there are no usable fits; a ROI without any valid pixel gives 0 instead.
std::optional<std::vector<double>> HighImage::fittedRoiMeans(int channel, double t)
{
    const int mode = params.bleachMode;
    if (!params.keepFitResults || mode < 1 || mode > 6 || channel < 0 || channel >= fittedChannels)
        return std::nullopt;
    const rectT<int> sub = subRect(0);
    const std::int64_t w = std::abs(sub.s.x), h = std::abs(sub.s.y);
    const std::int64_t n = params.eachPixel ? w * h : 1;
    const ChannelFit& F = baselineFits[channel];
    const bool line = mode == 1 || mode == 4;
    // Fits kept for another frame size or another eachPixel setting have a different count and are
    // refused here, which keeps the indexing below in range. p2 is needed only by the curved
    // models.
    if (n < 1 || F.valid.count() != n || F.p0.count() != n || F.p1.count() != n || (!line && F.p2.count() != n))
        return std::nullopt;
    const int model = mode > 3 ? mode - 3 : mode;  // 1 line, 2 square, 3 exponential
    auto value = [&](std::int64_t k) {
        const double p0 = F.p0[k], p1 = F.p1[k];
        if (model == 1)
            return p1 * t + p0;
        const double p2 = F.p2[k];
        return model == 2 ? p2 * t * t + p1 * t + p0 : p1 * std::exp(p2 * t) + p0;
    };
    // ROI bounds are in image coordinates and the fit arrays start at the sub-rectangle's corner,
    // so this corner is subtracted below.
    const std::int64_t x0 = std::min(sub.o.x, sub.o.x + sub.s.x), y0 = std::min(sub.o.y, sub.o.y + sub.s.y);
    std::vector<double> means;
    for (std::int64_t r = 0; r < rois().count(); ++r) {
        double sum = 0;
        std::int64_t count = 0;
        if (const std::optional<rectT<int>> b = roiBounds(r, currentFrame)) {
            // The rectangle is clipped to the fitted frame: with x0 = 10, a ROI from 5 to 20
            // covers columns 0 to 9.
            const std::int64_t left = std::max<std::int64_t>(std::min(b->o.x, b->o.x + b->s.x) - x0, 0);
            const std::int64_t top = std::max<std::int64_t>(std::min(b->o.y, b->o.y + b->s.y) - y0, 0);
            const std::int64_t right = std::min<std::int64_t>(std::max(b->o.x, b->o.x + b->s.x) - x0, w);
            const std::int64_t bottom = std::min<std::int64_t>(std::max(b->o.y, b->o.y + b->s.y) - y0, h);
            for (std::int64_t y = top; y < bottom; ++y)
                for (std::int64_t x = left; x < right; ++x) {
                    const std::int64_t k = n == 1 ? 0 : y * w + x;
                    if (F.valid[k]) {
                        sum += value(k);
                        ++count;
                    }
                }
        }
        // A value is added even for a ROI without bounds, because drawPlotCurves uses the position
        // in the list as the ROI number for its colour.
        means.push_back(count > 0 ? sum / double(count) : 0.0);
    }
    return means;
}

void HighImage::drawPlotCurves(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, int channel,
                               double yLow, double yHigh, bool flag)
{
    if (!flag || params.bleachMode == 0 || (channel != 0 && channel != 1))
        return;
    const double left = std::min(area.x, area.x + area.width), w = std::abs(area.width);
    const double bottom = std::max(area.y, area.y + area.height), h = std::abs(area.height);
    if (w <= 0)
        return;
    const double span = toMs - fromMs;
    kv::CanvasStateScope state(c);
    c.setLineWidth(1);
    for (double x = left; x <= left + w; x += 2) {
        // With left 10, width 200 and a span of 1000 ms, x = 60 stands for 250 ms after fromMs.
        const float t = float(fromMs + (x - left) * span / w);
        // Every sample averages all ROIs anew, so the cost grows with plot width times ROI area.
        const std::optional<std::vector<double>> means = fittedRoiMeans(channel, t);
        if (!means)
            return;
        for (std::size_t r = 0; r < means->size(); ++r) {
            // Values grow upward from the area's lower edge.
            const double y = yHigh == yLow ? bottom : bottom - ((*means)[r] - yLow) * h / (yHigh - yLow);
            kv::CanvasPath dot;
            dot.moveTo(x, y);
            dot.lineTo(x + 1, y + 1);
            c.setStrokeColor(roiColor(std::int64_t(r)));
            c.strokePath(dot);
        }
    }
}

std::string HighImage::plotMarksIgorText() const
{
    const std::vector<TimeBand> bands = fitRangeBands();
    if (bands.empty())
        return std::string();
    // Band times are in milliseconds: for unit code 0, k is 0.001 and 2500 ms becomes 2.5.
    const double k = unitFactor(plotTimeUnit) / 1000;
    std::string text = "SetDrawLayer UserBack";
    for (const TimeBand& b : bands) {
        // Igor applies SetDrawEnv to the next drawn object only, so it is repeated for each band.
        // With ycoord=prel, 1 is the bottom and 0 the top of the plot, which makes the rectangle
        // full height.
        text += stringf(";SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(%s),linethick=0,fillpat=3",
                        stringf("%u,%u,%u", kBandRed, kBandGreen, kBandBlue).c_str());
        text += stringf(";drawRect %.3g,1,%.3g,0", b.fromMs * k, b.toMs * k);
    }
    return text + ";SetDrawLayer UserFront";
}

int HighImage::sendPlotMarksToIgor(bool flag)
{
    if (!flag)
        return 0;
    const std::string text = plotMarksIgorText();
    return text.empty() ? 0 : igor::send(text);
}

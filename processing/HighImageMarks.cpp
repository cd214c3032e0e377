// What the bleach correction used, shown in the sweep's time-course plots and
// sent to Igor Pro: the first and last fit ranges as bands.
#include <algorithm>
#include <cmath>

#include "bridges/igor.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "platform/canvas.h"
#include "processing/HighImage.h"

namespace {

constexpr unsigned kBandRed = 52224, kBandGreen = 65535, kBandBlue = 26112;

// Milliseconds to the image's time-axis unit (ps, ns, us, ms, s, min, h, days for -4 to 3).
double unitFactor(int code)
{
    static const double f[8] = {1e12, 1e9, 1e6, 1000, 1, 1.0 / 60, 1.0 / 3600, 1.0 / 86400};
    return code >= -4 && code <= 3 ? f[code + 4] : 1;
}

} // namespace

std::vector<HighImage::TimeBand> HighImage::fitRangeBands() const
{
    std::vector<TimeBand> bands;
    if (params.bleachMode < 1 || params.bleachMode > 3)
        return bands;
    const FitRanges r = fitRanges(*this);
    const double frameMs =
        fixedInterval > 0 ? double(fixedInterval) : double(frameIntervalOrExposure()) * timeUnitMs();
    if (params.useFirstRange)
        bands.push_back({timeOfFrame(r.S1), timeOfFrame(r.E1) + frameMs});
    if (params.useLastRange)
        bands.push_back({timeOfFrame(r.S2), timeOfFrame(r.L2)});
    return bands;
}

void HighImage::drawPlotBackground(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, bool flag)
{
    SeqImageOfflineHeaderInResource::drawPlotBackground(c, area, fromMs, toMs, flag);
    if (!flag || params.bleachMode == 0)
        return;
    const double left = std::min(area.x, area.x + area.width), w = std::abs(area.width);
    const double top = std::min(area.y, area.y + area.height), h = std::abs(area.height);
    const double span = toMs - fromMs;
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

std::string HighImage::plotMarksIgorText() const
{
    const std::vector<TimeBand> bands = fitRangeBands();
    if (bands.empty())
        return std::string();
    const double k = unitFactor(plotTimeUnit) / 1000;
    std::string text = "SetDrawLayer UserBack";
    for (const TimeBand& b : bands) {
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

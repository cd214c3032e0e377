// A sequence plot in Igor Pro: one wave per shown ROI trace and background
// trace, the mean and standard deviation over the ROIs, the frame times, and a
// graph of them with the plot's colours, ranges, current-frame mark, baseline
// period, event marks and analysis fits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "seqplot/EventDetectSeqPlot.h"
#include "seqplot/SeqPlots.h"

namespace {

// Igor's names of the time units -4..3 (short, as wave units, and medium, in axis labels).
const char* const kShortUnit[] = {"ps", "ns", "us", "ms", "s", "min", "h", "d"};
const char* const kMediumUnit[] = {"psec", "nsec", "usec", "msec", "sec", "min", "hour", "day"};

} // namespace

std::string igorRoiColorText(const listT<RGBColor>& colors, std::int64_t j)
{
    const std::int64_t k = colors.count();
    RGBColor c{61440, 0, 0};
    if ((k > 1 && j < k) || (k == 1 && j == 0))
        c = *colors.at(j);
    return stringf("%u,%u,%u", unsigned(c.red), unsigned(c.green), unsigned(c.blue));
}

double SeqPlotCurFrame::meanFrameInterval() const
{
    const std::int64_t n = frameCount();
    if (n < 2)
        return 1.0;
    return (frameTime(n - 1) - frameTime(0)) / double(n - 1);
}

int SeqPlotCurFrame::exportToIgor(std::int64_t firstFrame, std::int64_t lastFrame, const std::string& baseName,
                                  const std::optional<std::string>& timeWaveName,
                                  const std::optional<std::string>& windowName, float lineSize, bool includeLastRoi,
                                  bool noTimeWave, bool markCurrentFrame, bool overwrite, bool allRois)
{
    SeqImage& seq = sequence();
    if (firstFrame > lastFrame)
        return kStatusError;
    std::vector<std::int64_t> frames;
    const std::int64_t limit = std::min(frameCount(), seq.frameCount());
    for (std::int64_t f = std::max<std::int64_t>(firstFrame, 0); f <= lastFrame && f < limit; ++f)
        if (!isNoShow(f))
            frames.push_back(f);
    if (frames.empty() || !valuesReady)
        return kStatusError;
    if (!igor::channel().available())
        return igor::notFound();

    const SeqImage::PlotDisplay& show = display();
    const std::int32_t unit = seq.plotTimeUnit;
    const bool knownUnit = unit >= -4 && unit <= 3;
    const double factor = timeUnitFactor();
    const std::string B = igor::legalName(baseName);
    const std::string title = windowName ? *windowName : baseName;
    const bool graph = timeWaveName.has_value();
    const std::int64_t n = std::int64_t(frames.size());
    const std::int64_t R = roiCount() - (includeLastRoi ? 0 : 1);
    const bool background = hasBackgroundValues();

    // What goes over, in order: (ROI, value set) of the traces, then the mean.
    struct Item {
        std::int64_t roi;
        int set;
    };
    std::vector<Item> items;
    if (!show.hideEachPlot) {
        for (std::int64_t k = 0; k < R; ++k)
            if (allRois || isRoiShown(k, 0))
                items.push_back({k, 0});
        if (background)
            for (std::int64_t k = 0; k < R; ++k)
                if (allRois || isRoiShown(k, 1))
                    items.push_back({k, 1});
    }
    if (items.empty() && !show.showMean)
        return kStatusError;

    std::string timeName;
    if (graph && !noTimeWave) {
        std::vector<float> t(std::size_t(n), 0.0f);
        for (std::int64_t i = 0; i < n; ++i)
            t[std::size_t(i)] = float(seq.timeOfFrame(frames[std::size_t(i)]) * 0.001 * factor);
        igor::Wave w;
        if (const int st = igor::makeWave(w, *timeWaveName, t.data(), n, "", "", false, 1, 0, 0, 0); st != 0)
            return st;
        if (const int st = igor::sendToIgor(w, overwrite); st != 0)
            return st;
        timeName = w.name;
    }

    // One data wave for every trace: the y display range as its full scale; in
    // line-scan mode the x scaling is the frame interval in the display unit.
    const vec2<double> yRange = displayedYRange();
    const bool lineScan = seq.isLineScan();
    const double xStep = lineScan ? meanFrameInterval() * factor : 1.0;
    const double xOffset = lineScan ? frameTime(0) * factor : 0.0;
    const std::string xUnit = lineScan && knownUnit ? kShortUnit[unit + 4] : "";
    igor::Wave data;
    if (const int st = igor::setWave(data, B, igor::kFloat32, n, "", xUnit, xStep, xOffset, yRange.x, yRange.y, true);
        st != 0)
        return st;
    std::vector<float> v(static_cast<std::size_t>(n));
    auto send = [&](const std::string& name) {
        data.name = igor::legalName(name);
        data.data.resize(v.size() * sizeof(float));
        std::memcpy(data.data.data(), v.data(), data.data.size());
        return igor::sendToIgor(data, overwrite);
    };

    igor::CommandBuffer buffer;
    int st = 0;
    // The graph command names every wave; it is closed before it grows too
    // long and continued by AppendToGraph.
    std::string command = "Display ";
    bool first = true, open = false;
    const std::size_t plotted = items.size() + (show.showMean ? 1 : 0);
    std::size_t chained = 0;
    auto chain = [&](const std::string& name, bool isBackground) {
        if (!graph)
            return 0;
        if (open)
            command += ",";
        command += name;
        const bool last = ++chained == plotted;
        if (!last && command.size() < (isBackground ? 321u : 301u)) {
            open = true;
            return 0;
        }
        if (!noTimeWave)
            command += " vs " + timeName;
        if (first)
            command += " as \"" + igor::quoted(title) + "\"";
        if (last)
            return buffer.append(command, false);
        const int s = buffer.append(command, false);
        command = "AppendToGraph ";
        open = false;
        first = false;
        return s != 0 ? s : buffer.flush();
    };

    for (std::size_t i = 0; st == 0 && i < items.size(); ++i) {
        const Item& it = items[i];
        for (std::int64_t j = 0; j < n; ++j)
            v[std::size_t(j)] = calcPlotValues(it.roi, frames[std::size_t(j)], it.set);
        const std::string name = stringf(it.set ? "%@_%dbk" : "%@_%d", B, int(it.roi + 1));
        st = send(name);
        if (st == 0)
            st = chain(data.name, it.set == 1);
    }
    if (st == 0 && show.showMean) {
        const std::int64_t m = roiCount() - (lastRoiIsBackground() ? 1 : 0);
        std::vector<float> deviation(std::size_t(n), 0.0f);
        for (std::int64_t j = 0; j < n; ++j) {
            double sum = 0, squares = 0;
            for (std::int64_t r = 0; r < m; ++r) {
                const double x = calcPlotValues(r, frames[std::size_t(j)], 0);
                sum += x;
                squares += x * x;
            }
            v[std::size_t(j)] = m > 0 ? float(sum / double(m)) : 0.0f;
            deviation[std::size_t(j)] =
                m > 0 ? float(std::sqrt(std::max(0.0, (squares - sum * sum / double(m)) / double(m)))) : 0.0f;
        }
        st = send(B + "_mean");
        if (st == 0)
            st = chain(data.name, false);
        if (st == 0 && show.showStdev) {
            v = deviation;
            st = send(B + "_std");
        }
    }
    if (!graph || st != 0)
        return st;

    const std::string meanName = igor::legalName(B + "_mean"), stdName = igor::legalName(B + "_std");
    st = buffer.append(stringf("DoWindow/C %@; Label bottom \"[%@]\"", igor::legalName(title),
                               knownUnit ? kMediumUnit[unit + 4] : ""));
    if (st == 0)
        st = buffer.append(stringf("SetAxis left %.3g,%.3g", yRange.x, yRange.y));
    bool firstColor = true;
    for (std::size_t i = 0; st == 0 && i < items.size(); ++i) {
        const Item& it = items[i];
        if (buffer.text().size() > 250) {
            st = buffer.flush();
            if (st == 0)
                st = buffer.append("ModifyGraph ");
        } else {
            st = firstColor ? buffer.append("ModifyGraph ") : buffer.append(",", false);
        }
        firstColor = false;
        if (st == 0)
            st = buffer.append(stringf("rgb(%@)=(%@)",
                                       igor::legalName(stringf(it.set ? "%@_%dbk" : "%@_%d", B, int(it.roi + 1))),
                                       igorRoiColorText(seq.roiColors, it.roi)),
                               false);
    }
    if (st == 0 && show.showMean) {
        st = buffer.append(
            stringf("ModifyGraph rgb(%@)=(0,0,0),mode(%@)=3,marker(%@)=8", meanName, meanName, meanName));
        if (st == 0 && show.showStdev)
            st = buffer.append(stringf("ErrorBars %@ Y,wave=(%@, %@)", meanName, stdName, stdName));
    }
    if (st == 0 && markCurrentFrame) {
        const double t = currentFrameTime() * factor;
        st = buffer.append("SetDrawLayer ProgBack");
        if (st == 0)
            st = buffer.append(stringf("SetDrawEnv xcoord=bottom,ycoord=prel,dash=2;drawline %.3g,1,%.3g,0", t, t));
        if (st == 0)
            st = buffer.append("SetDrawLayer UserFront");
    }
    if (st == 0 && ratioUsesBaselineFrames(seq) && !(seq.ratioParams.f0mode == 3 && seq.ratioParams.image)) {
        const std::int64_t start =
            std::clamp<std::int64_t>(seq.ratioParams.f0Frame(), 0, std::max<std::int64_t>(seq.frameCount() - 1, 0));
        const double scale = factor * 0.001;
        st = buffer.append("SetDrawLayer UserBack");
        if (st == 0)
            st = buffer.append("SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(47872,47872,47872),linethick=0");
        if (st == 0)
            st = buffer.append(stringf("drawRect %.3g,1,%.3g,0", seq.timeOfFrame(start) * scale,
                                       seq.timeOfFrame(lastBaselineFrame(seq) + 1) * scale));
        if (st == 0)
            st = buffer.append("SetDrawLayer UserFront");
    }
    if (st == 0)
        st = buffer.append(stringf("ModifyGraph lsize=%.1f", double(lineSize)));
    if (st == 0) {
        const vec2<double> x = displayedXRange();
        st = buffer.append(stringf("SetAxis bottom %f,%f", x.x, x.y));
    }
    if (st == 0)
        st = buffer.flush();
    if (st != 0)
        return st;
    // Each ROI's detected events under "<base>_<ROI>_ev", then the event marks.
    if (!show.hideEachPlot && EventDetect::igorExporter()) {
        const std::int64_t withResults = std::min<std::int64_t>(R, std::int64_t(eventDetectors.size()));
        for (std::int64_t r = 0; st == 0 && r < withResults; ++r)
            if (eventDetectors[std::size_t(r)])
                st = EventDetect::igorExporter()(*eventDetectors[std::size_t(r)], stringf("%@_%d_ev", B, int(r + 1)), unit);
    }
    if (st == 0)
        st = seq.eventMarks.sendToIgor(unit, [](const std::string& c) { return igor::send(c); });
    exportFitsToIgor(B);
    return st;
}

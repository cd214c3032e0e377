#include "events/EventIgorExport.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/dialogs.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/status.h"

EventIgorSettings& EventIgorSettings::current()
{
    static EventIgorSettings s;
    return s;
}

namespace {

enum Kind { Lapse, Peak, Base, OpenTm, CloseTm, Slope, PulseCount, MaxAmp };

}  // namespace

int exportSetToIgor(const EventDetect& d, int set, const EventIgorSettings& how)
{
    const EventDetect::Set& s = d.sets[set];
    if (s.events.empty())
        return 0;
    if (!igor::channel().available())
        return igor::notFound();
    // Milliseconds per unit of the exported times.
    const double m = timeUnitTable::at(how.timeUnit) ? 1000.0 / timeUnitTable::factor(how.timeUnit) : 1000.0;
    const char* tu = timeUnitTable::name(how.timeUnit, 0);
    const std::string unit = d.unitText();
    const std::string colour = stringf("%u,%u,%u", unsigned(s.colour[0]), unsigned(s.colour[1]), unsigned(s.colour[2]));
    const std::size_t n = s.events.size();
    const std::int64_t N = d.sampleCount();
    struct WaveKind {
        Kind kind;
        const char* suffix;
        bool on;
        std::string units;
        double width;
        std::int32_t bins;
    };
    const WaveKind waveKinds[] = {
        {Lapse, "lapse", true, tu, 0, 0},
        {Peak, "peak", how.peaks, unit, how.peakBinWidth, how.peakBins},
        {Base, "base", how.baselines, unit, how.baseBinWidth, how.baseBins},
        {OpenTm, "opentm", how.openTimes, tu, how.openBinWidth / m, how.openBins},
        {CloseTm, "closetm", how.closeTimes, tu, how.closeBinWidth / m, how.closeBins},
        {Slope, "slope", how.slopes, (unit + "_ms").substr(0, 3), how.slopeBinWidth, how.slopeBins},
        {PulseCount, "pulsecount", how.pulseCount, tu, d.rateBinMs / m, 0},
        {MaxAmp, "maxamp", how.maxAmplitudes, unit, how.maxAmpBinWidth, how.maxAmpBins},
    };
    for (const WaveKind& k : waveKinds) {
        if (!k.on)
            continue;
        std::vector<float> v(n);
        std::int64_t previousEnd = d.originAtTraceStart ? 0 : d.firstVisibleSample();
        for (std::size_t e = 0; e < n; ++e) {
            const EventDetect::Unit& u = s.events[e];
            const std::int64_t P = u.peak(), S = u.start(), E = u.end();
            double x = 0;
            switch (k.kind) {
            case Lapse:
            case PulseCount:
                x = d.timeForSample(P) / m;
                break;
            case Peak:
            case MaxAmp:
                x = u.value();
                break;
            case Base:
                x = d.setBaselineAt(s, P);
                break;
            case OpenTm:
                x = d.timeForSample(E - S) / m;
                break;
            case CloseTm:
                x = d.timeForSample(S - previousEnd) / m;
                previousEnd = E;
                break;
            case Slope: {
                // A slope window past the trace's end has no slope: 0 stands in.
                const std::int64_t K = s.slopeSamples;
                x = S >= 0 && S + K >= 0 && S < N && S + K < N
                        ? (d.sampleValue(S + K) - d.sampleValue(S)) / s.slopeWindowMs
                        : 0.0;
                break;
            }
            }
            v[e] = float(x);
        }
        const std::string name =
            stringf("%@_%d_%s", how.baseName.empty() ? d.sourceName() : how.baseName, set + 1, k.suffix);
        igor::Wave w;
        if (const int st = igor::makeWave(w, name, v.data(), std::int64_t(n), k.units.substr(0, 3), "", false, 1.0,
                                          0.0, 0.0, 0.0))
            return st;
        if (const int st = igor::sendToIgor(w, false))
            return st;
        if (!how.histograms || k.kind == Lapse)
            continue;
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        const double mn = *lo, mx = *hi;
        double width = k.width;
        std::int64_t bins = k.bins;
        if (k.kind == PulseCount) {
            if (!(width > 0))
                continue;
            bins = std::int64_t((mx - mn) / width);
        } else if (how.binsByWidth) {
            if (!(width > 0))
                continue;
            bins = std::int64_t((mx - mn) / width);
        } else {
            width = bins > 0 ? (mx - mn) / double(bins) : 0;
        }
        if (bins < 2)
            continue;
        const std::string wn = w.name, hist = wn + "_hist", fit = wn + "_fit";
        std::string cmd = stringf("Make %@;Histogram /B={%f,%f,%d} %@,%@", hist, mn, width, int(bins), wn, hist);
        if (!how.gaussFit || k.kind == PulseCount)
            cmd += stringf(";Display %@;ModifyGraph mode(%@)=5,rgb(%@)=(%@)", hist, hist, hist, colour);
        else
            cmd += stringf(";Duplicate /O %@,%@;CurveFit gauss %@ /D=%@;Display %@,%@;ModifyGraph mode(%@)=5,rgb(%@)=(%@)",
                           hist, fit, hist, fit, hist, fit, hist, hist, colour);
        cmd += ";TextBox/F=0/A=MT \\\"" + wn + "\\\"";
        if (const int st = igor::send(cmd))
            return st;
    }
    return 0;
}

int exportEventsToIgor(const EventDetect& d, const EventIgorSettings& how)
{
    for (int k = 0; k < 4; ++k)
        if (const int st = exportSetToIgor(d, k, how))
            return st;
    return 0;
}

namespace {

// The dialog's switches and fields, by tag.
struct IgorDialogItem {
    bool EventIgorSettings::*on;
    long onTag;
    float EventIgorSettings::*width;
    long widthTag;
    std::int32_t EventIgorSettings::*bins;
    long binsTag;
};
const IgorDialogItem kIgorDialogItems[] = {
    {&EventIgorSettings::peaks, 6, &EventIgorSettings::peakBinWidth, 10, &EventIgorSettings::peakBins, 15},
    {&EventIgorSettings::baselines, 26, &EventIgorSettings::baseBinWidth, 27, &EventIgorSettings::baseBins, 28},
    {&EventIgorSettings::openTimes, 7, &EventIgorSettings::openBinWidth, 13, &EventIgorSettings::openBins, 16},
    {&EventIgorSettings::closeTimes, 8, &EventIgorSettings::closeBinWidth, 14, &EventIgorSettings::closeBins, 17},
    {&EventIgorSettings::slopes, 18, &EventIgorSettings::slopeBinWidth, 19, &EventIgorSettings::slopeBins, 20},
    {&EventIgorSettings::maxAmplitudes, 100, &EventIgorSettings::maxAmpBinWidth, 101, &EventIgorSettings::maxAmpBins,
     103},
};

// The time-unit pop-up lists the table's units from picoseconds: item index + 1 is the code + 5.
constexpr int kFirstUnit = -4, kLastUnit = 3;

}  // namespace

int runEventIgorDialog(const EventDetect& d, EventIgorSettings& s)
{
    windowT w;
    if (w.loadNibWindow("DialogEventDetectIgor") != 0 || !w.hasController())
        return 0;  // nothing to ask without a dialog: the remembered settings hold
    w.setHelp("electrophysiology.html#eventdetectSendToIgor", -4);
    auto check = [&](long tag, bool on) { w.setItemInteger(tag, on ? 1 : 0); };
    check(5, s.histograms);
    check(22, s.gaussFit);
    check(33, s.pulseCount);
    for (const IgorDialogItem& k : kIgorDialogItems) {
        check(k.onTag, s.*k.on);
        w.setItemText(k.widthTag, "%g", double(s.*k.width));
        w.setItemInteger(k.binsTag, s.*k.bins);
    }
    const std::string unit = d.unitText();
    for (long t : {29L, 30L, 102L})
        w.setItemString(t, unit);
    w.setItemText(21, "%@/msec", unit);
    w.setItemText(34, "%g [sec]", double(d.rateBinMs) / 1000);
    w.setItemInteger(110, std::clamp<int>(s.timeUnit, kFirstUnit, kLastUnit) - kFirstUnit + 1);
    bool byWidth = s.binsByWidth;
    kv::host::View* content = w.contentView();
    auto enable = [&](long tag, bool on) {
        if (kv::host::View* v = content ? content->viewWithTag(tag) : nullptr)
            setControlEnabled(on, v);
    };
    for (;;) {
        check(9, byWidth);
        check(11, !byWidth);
        const bool histograms = w.isItemChecked(5);
        for (long t : {22L, 9L, 11L})
            enable(t, histograms);
        const long tag = w.modalLoop(false);
        if (tag == 2 || tag == 0)
            return kStatusCancelled;
        if (tag == 9 || tag == 11)
            byWidth = tag == 9;
        if (tag != 1)
            continue;
        s.histograms = w.isItemChecked(5);
        s.gaussFit = w.isItemChecked(22);
        s.pulseCount = w.isItemChecked(33);
        s.binsByWidth = byWidth;
        for (const IgorDialogItem& k : kIgorDialogItems) {
            s.*k.on = w.isItemChecked(k.onTag);
            s.*k.width = std::max(0.0f, float(w.itemDoubleValue(k.widthTag)));
            const std::int32_t b = std::int32_t(w.itemDoubleValue(k.binsTag));
            s.*k.bins = b < 2 ? 1 : b;
        }
        const long item = long(w.itemDoubleValue(110));
        s.timeUnit = std::clamp<int>(int(item) - 1 + kFirstUnit, kFirstUnit, kLastUnit);
        return 0;
    }
}

int exportEventsToIgorWithDialog(const EventDetect& d)
{
    EventIgorSettings& s = EventIgorSettings::current();
    if (const int st = runEventIgorDialog(d, s))
        return st;
    return exportEventsToIgor(d, s);
}

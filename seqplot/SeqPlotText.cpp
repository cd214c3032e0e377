// The time courses of a sequence plot as tab-separated text: copied to the
// pasteboard (Copy as text, Copy Special "plot as TEXT") or written to a text
// file through a save panel.
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "seqplot/SeqPlotBase.h"

namespace {

const char* longTimeUnitName(std::int32_t unit)
{
    static const char* const names[] = {"psec", "nsec", "usec", "msec", "sec", "min", "hour", "day"};
    return unit >= -4 && unit <= 3 ? names[unit + 4] : "";
}

const char* const exportTextPrefs[3] = {"SeqPlot_exportText_entireTimeCourseRange", "SeqPlot_exportText_isRawData",
                                        "SeqPlot_exportText_allSegments"};

// The preferences of the text file export (kept with the program's preferences).
Pref exportTextPref(const char* key)
{
    return Pref(kv::Value(std::string(key)));
}

} // namespace

std::string SeqPlotBase::plotText(bool entireRange, bool rawData)
{
    SeqImage& seq = sequence();
    if (seq.timeCoursesPending && !seq.hasNoData())
        seq.calcRoiTimeCourses();
    const SeqImage::PlotDisplay& d = display();
    const std::string name = title();
    const int units = hasBackgroundValues() ? 2 : 1;
    const std::int64_t rois = roiCount();
    std::string text = seq.eventMarks.logText(seq.plotTimeUnit);
    text += stringf("lapse [%s]", longTimeUnitName(seq.plotTimeUnit));
    for (int u = 0; u < units; ++u) {
        const std::string mark = units == 2 ? stringf("[%d]", u + 1) : std::string();
        if (!d.hideEachPlot)
            for (std::int64_t i = 0; i < rois; ++i)
                if (isRoiShown(i, u))
                    text += stringf("\t%@ %d", name, int(i + 1)) + mark;
        if (d.showMean) {
            text += stringf("\t%@ mean", name) + mark;
            if (d.showStdev)
                text += stringf("\t%@ stdev", name) + mark;
        }
    }
    text += "\n";
    std::int64_t first = 0, last = frameCount() - 1;
    if (!entireRange)
        std::tie(first, last) = frameIndexRange();
    const std::int64_t meanRois = lastRoiIsBackground() ? rois - 1 : rois;
    const double factor = timeUnitFactor();
    for (std::int64_t f = std::max<std::int64_t>(first, 0); f <= last && f < frameCount(); ++f) {
        text += stringf("%f", frameTime(f) * factor);
        for (int u = 0; u < units; ++u) {
            if (!d.hideEachPlot)
                for (std::int64_t i = 0; i < rois; ++i)
                    if (isRoiShown(i, u))
                        text += stringf("\t%f", double(rawData ? rawValue(i, f, u) : calcPlotValues(i, f, u)));
            if (d.showMean) {
                double sum = 0, squares = 0;
                for (std::int64_t i = 0; i < meanRois; ++i) {
                    const double v = calcPlotValues(i, f, u);
                    sum += v;
                    squares += v * v;
                }
                const double n = double(meanRois);
                text += stringf("\t%f", n >= 1 ? sum / n : 0.0);
                if (d.showStdev)
                    text += stringf("\t%f", n >= 1 ? std::sqrt(std::max(0.0, (squares - sum * sum / n) / n)) : 0.0);
            }
        }
        text += "\n";
    }
    return text;
}

int SeqPlotBase::copyPlotText()
{
    const std::string text = plotText(false, false);
    if (text.empty())
        return kStatusError;
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return kStatusNotSupported;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
    return 0;
}

int SeqPlotBase::exportPlotText()
{
    const bool defaults[3] = {true, false, false};
    for (int i = 0; i < 3; ++i)
        if (exportTextPref(exportTextPrefs[i]).value().isNull())
            exportTextPref(exportTextPrefs[i]).setValue(kv::Value(defaults[i]));
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    panel.saveFormats = {{"Text", {"txt"}}};
    panel.defaultName = title() + ".txt";
    panel.message = "Export plot as a text file.";
    if (sequence().datafile.hasLocation() && !sequence().datafile.folder().empty())
        panel.directory = sequence().datafile.folder();
    auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return kStatusCancelled;
    const bool entire = exportTextPref(exportTextPrefs[0]).boolForKey(true);
    const bool raw = exportTextPref(exportTextPrefs[1]).boolForKey(false);
    // Every segment of the data file is not walked here: the text is this segment's.
    const std::string text = plotText(entire, raw);
    const std::string path = kv::pathForSaveFormat(chosen->front(), panel.saveFormats, 0);
    if (kv::writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) != 0)
        return kStatusError;
    return 0;
}

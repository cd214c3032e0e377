// The time courses of a sequence plot as tab-separated text: copied to the
// pasteboard (Copy as text, Copy Special "plot as TEXT") or written to a text
// file through a save panel.
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/ImageOptions.h"
#include "platform/cancel.h"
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

// The preferences of the text file export (kept with the program's preferences).
Pref exportTextPref(const char* key)
{
    return Pref(kv::Value(std::string(key)));
}

} // namespace

const char* const SeqPlotBase::exportTextKeys[3] = {"SeqPlot_exportText_entireTimeCourseRange",
                                                     "SeqPlot_exportText_isRawData", "SeqPlot_exportText_allSegments"};
std::function<std::unique_ptr<SeqPlotBase::SaveAsTextView>()> SeqPlotBase::saveAsTextViewMaker;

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
    const double factor = timeUnitFactor();
    for (std::int64_t f = std::max<std::int64_t>(first, 0); f <= last && f < frameCount(); ++f) {
        text += stringf("%f", frameTime(f) * factor);
        for (int u = 0; u < units; ++u) {
            if (!d.hideEachPlot)
                for (std::int64_t i = 0; i < rois; ++i)
                    if (isRoiShown(i, u))
                        text += stringf("\t%f", double(rawData ? rawValue(i, f, u) : calcPlotValues(i, f, u)));
            if (d.showMean) {
                const auto [mean, deviation] = roiMeanAndDeviation(f, u);
                text += stringf("\t%f", mean);
                if (d.showStdev)
                    text += stringf("\t%f", deviation);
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

bool visitFileRecords(SeqImage& seq, const std::function<bool(SeqImage&, std::int64_t)>& visit)
{
    // What the shown record changed is in the file before the file is read.
    if (ImageOptions::saveBackParameters)
        seq.saveBackHeader(false);
    // A sequence of the walk's own on the same file, record after record from the first.
    SeqImage reader;
    reader.datafile = seq.datafile;
    reader.fpos = seq.fpos;
    reader.dataIdString(seq.dataId().c_str(), false);
    reader.setLoaded(false);
    reader.loadFile.assign(reader.datafile);
    auto load = [&reader](int mode, int count) {
        int st = reader.readFromDataFile(mode, count, true);
        if (st == 0)
            st = reader.loadRecord(1, 0, true);
        if (st == 0)
            st = reader.updateTimeCoursePlots();
        return st;
    };
    if (reader.loadFile.openRead() != 0 || load(0, 0) != 0) {
        reader.loadFile.close();
        return false;
    }
    // The records read are not written back while the walk goes through them.
    const bool saveBack = ImageOptions::saveBackParameters;
    ImageOptions::saveBackParameters = false;
    std::int64_t index = 0;
    while (visit(reader, index++) && !kv::cancelRequested() && load(1, 1) == 0) {
    }
    reader.loadFile.close();
    // The walk only reads: nothing of its sequence goes back into the file when it goes.
    reader.setModified(false);
    BioImageUtilDlg::shared().setUtilPanelImage(&seq, false);
    ImageOptions::saveBackParameters = saveBack;
    return true;
}

std::optional<std::string> SeqPlotBase::plotTextForSave(bool entireRange, bool rawData, bool allSegments)
{
    SeqImage& seq = sequence();
    if (!allSegments || seq.sourceFormat != 0 || seq.fpos < 0)
        return plotText(entireRange, rawData);
    std::string text;
    if (!visitFileRecords(seq, [&](SeqImage& reader, std::int64_t) {
            if (auto* same = dynamic_cast<SeqPlotBase*>(reader.findPlotByName(kv::Value(name))))
                text += same->plotText(entireRange, rawData);
            return true;
        }))
        return std::nullopt;
    return text;
}

int SeqPlotBase::exportPlotText()
{
    const bool defaults[3] = {true, false, false};
    for (int i = 0; i < 3; ++i)
        if (exportTextPref(exportTextKeys[i]).value().isNull())
            exportTextPref(exportTextKeys[i]).setValue(kv::Value(defaults[i]));
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    const std::unique_ptr<SaveAsTextView> accessory = saveAsTextViewMaker ? saveAsTextViewMaker() : nullptr;
    panel.accessoryView = accessory ? accessory->view() : nullptr;
    panel.accessoryViewDisclosed = panel.accessoryView != nullptr;
    panel.saveFormats = {{"Text", {"txt"}}};
    panel.defaultName = title() + ".txt";
    panel.message = "Export plot as a text file.";
    if (sequence().datafile.hasLocation() && !sequence().datafile.folder().empty())
        panel.directory = sequence().datafile.folder();
    auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return kStatusCancelled;
    const bool entire = exportTextPref(exportTextKeys[0]).boolForKey(false);
    const bool raw = exportTextPref(exportTextKeys[1]).boolForKey(false);
    const bool allSegments = exportTextPref(exportTextKeys[2]).boolForKey(false);
    const std::optional<std::string> text = plotTextForSave(entire, raw, allSegments);
    if (!text)
        return int(errorf("The records of \"%@\" could not be read, so no text was written.",
                          sequence().datafile.path()));
    const std::string path = kv::pathForSaveFormat(chosen->front(), panel.saveFormats, 0);
    // A file that cannot be written says why; a file of that name stays as it was.
    if (const int e = kv::writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(text->data()), text->size()))
        return int(macErrorFromErrno(e));
    return 0;
}

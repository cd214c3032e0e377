// The peak plot's export to Igor Pro: waves, graphs, layout, note and the
// mean table.
#include "ad/AdPeakPlotIgor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ad/AdPeak.h"
#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/status.h"

// Turns the plotted units into Igor waves, graphs and a page layout, driven by one shared settings
// record. The dialog step edits a copy of that record, stores it on confirmation and then runs the
// export, which reads the shared record again, as do the time zero and graph steps. The order
// matters: waves go out before the graph that plots them, and a graph must exist before the layout
// places it. The raw graph, mean graph, layout and waves find each other in Igor purely by name,
// so one naming method serves both the sending and the plotting side.
std::function<bool(AdPeakPlotIgor&, PeakPlotExportSettings&)> AdPeakPlotIgor::exportSettingsDialog;

namespace {

// Indexed by the table argument of igorName: 0 raw, 1 mean, 2 standard deviation, 3 layout, 4
// note. The order must stay in step with the literal numbers at the calls.
const char* const tableWords[] = {"Raw", "Mean", "Std", "Layout", "Note"};

// Reads a fixed-size character field that may be filled to its last byte without a terminator;
// strnlen keeps the scan within max.
std::string cString(const char* s, std::size_t max) { return std::string(s, strnlen(s, max)); }

} // namespace

// Builds the file name plus words, such as "RawPeak1" for table 0, kind 2, index 0; index counts
// from 0, the name from 1. A table outside 0 to 4 or an unlisted kind simply adds no word.
std::string AdPeakPlotIgor::igorName(int table, int kind, int index) const
{
    std::string words = table >= 0 && table <= 4 ? tableWords[table] : "";
    switch (kind) {
    case 1: words += stringf("Lapse%d", index + 1); break;
    case 2: words += stringf("Peak%d", index + 1); break;
    case 3: words += stringf("Base%d", index + 1); break;
    case 4: words += "Graph"; break;
    default: break;
    }
    // The file's name as Igor takes it (letters, digits and underscores,
    // starting with a letter), cut so that every name keeps its words within
    // the 31 characters both the waves and the commands use.
    std::string base = igor::legalName(owner ? owner->datafile.baseName() : std::string());
    // Cuts the file name, never the words, as the words keep the names apart. "RawLapse1" has 9
    // characters and leaves 22 for the file name; "Note" would leave 27, so the cap of 26 applies.
    base.resize(std::min<std::size_t>({base.size(), 26, 31 - std::min<std::size_t>(words.size(), 31)}));
    return base + words;
}

// Tells displayGraph which peaks to leave out: exportToIgor sends no raw waves for a peak that is
// missing in all units, so a graph command naming them would fail.
bool AdPeakPlotIgor::hasValueInSomeUnit(int k) const
{
    for (const AdPeakPlotUnit& u : units)
        if (!u.isMissing(k))
            return true;
    return false;
}

// Gives the seconds that exportToIgor subtracts from the lapses: looked up from the sweep ID in
// mode 1, typed in directly in mode 2, and 0 in other modes.
double AdPeakPlotIgor::timeZero() const
{
    const PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    if (s.timeZeroMode == 1)
        return timeZeroFromId(cString(s.timeZeroId, sizeof s.timeZeroId));
    if (s.timeZeroMode == 2)
        return s.timeZeroSeconds;
    return 0;
}

int AdPeakPlotIgor::message(messageT* m)
{
    if (m->code == msgExportToIgor)
        return exportDialog();
    if (m->code == msgMenuQuery && m->param1 == msgExportToIgor)
        return 0;
    return AdPeakPlot::message(m);
}

// Acts just for the plot's own contextual menu; other menus that arrive here stay as they are.
void AdPeakPlotIgor::menuNeedsUpdate(kv::host::Menu* menu)
{
    if (menu && contextualMenu && menu == contextualMenu->nsMenu)
        addExportMenu(false, contextualMenu);
}

int AdPeakPlotIgor::exportDialog()
{
    // The dialog works on a copy, so cancelling leaves the shared settings untouched.
    PeakPlotExportSettings copy = sharedPeakPlotExportSettings();
    if (owner) {
        // Clears the whole field first, so that nothing of an earlier ID remains behind the ten
        // bytes copied next.
        std::memset(copy.timeZeroId, 0, sizeof copy.timeZeroId);
        std::memcpy(copy.timeZeroId, owner->data_id, 10);
        // Proposes the sweep on display as time zero, in seconds from the plot's origin: a sweep
        // recorded 300 s after the origin gives 300.
        copy.timeZeroSeconds = std::int32_t(std::int64_t(owner->exp_time) - origin);
    }
    // Each opening starts with the sweep ID as the source of time zero, whatever mode was stored
    // last.
    copy.timeZeroMode = 1;
    if (!exportSettingsDialog || !exportSettingsDialog(*this, copy))
        return kStatusCancelled;
    // Must come before exportToIgor, which takes its settings from the shared record. The answers
    // stay stored even when the export then fails.
    sharedPeakPlotExportSettings() = copy;
    const int st = exportToIgor();
    if (st == 0)
        igor::channel().activate();
    return st;
}

// Writes tab-separated text with a mean and a count column for each present peak. Header and rows
// skip peaks by the same array, which keeps the columns aligned. A window without a value of a
// present peak shows mean 0.000000 and count 0.
std::string AdPeakPlotIgor::meanTableText(const AdPeakPlot::WindowList& windows,
                                          const std::array<bool, 4>& present) const
{
    std::string t = (owner ? owner->datafile.baseName() : std::string()) + "\nlapse [sec]";
    for (int k = 0; k < 4; ++k) {
        if (!present[std::size_t(k)])
            continue;
        const AdConv::Channel* ch = owner ? owner->peak(k).channelRecord() : nullptr;
        t += stringf("\tpeak%d[%s]\tn", k + 1, ch ? cString(ch->unit, sizeof ch->unit).c_str() : "");
    }
    t += "\n\n\n";
    for (const auto& w : windows) {
        t += stringf("%d", w->windowStart);
        for (int k = 0; k < 4; ++k)
            if (present[std::size_t(k)])
                t += stringf("\t%f\t%d", w->peak[k].mean(), int(w->peak[k].count));
        t += "\n";
    }
    return t;
}

// Runs raw waves and graph, window analysis, mean waves and graph, table, then layout. A failure
// returns at once and takes nothing back, so waves and graphs sent earlier remain in Igor.
int AdPeakPlotIgor::exportToIgor()
{
    if (!igor::channel().available())
        return igor::notFound();
    if (units.empty())
        return kStatusError;
    const PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    const double z = timeZero();
    const double offset = epspOffset();
    // The unit text for the waves, cut to three characters; empty without an owner or a channel
    // for the peak.
    auto unitOf = [&](int k) {
        const AdConv::Channel* ch = owner ? owner->peak(k).channelRecord() : nullptr;
        return ch ? cString(ch->unit, sizeof ch->unit).substr(0, 3) : std::string();
    };
    auto sendInts = [](const std::string& name, const std::vector<std::int32_t>& v) {
        igor::Wave w;
        if (int st = igor::makeWave(w, name, v.data(), std::int64_t(v.size()), "sec", "", false, 1, 0, 0, 0))
            return st;
        return igor::sendToIgor(w, true);
    };
    auto sendFloats = [](const std::string& name, const std::vector<float>& v, const std::string& unit) {
        igor::Wave w;
        if (int st = igor::makeWave(w, name, v.data(), std::int64_t(v.size()), unit, "", false, 1, 0, 0, 0))
            return st;
        return igor::sendToIgor(w, true);
    };
    bool rawMade = false, meanMade = false;
    if (s.exportRaw) {
        int waveStatus = 0;
        for (int k = 0; k < 4 && waveStatus == 0; ++k) {
            // Built afresh for each peak, because units missing that peak are skipped. The three
            // vectors grow together, so the value waves always match their own lapse wave in
            // length.
            std::vector<std::int32_t> lapse;
            std::vector<float> peak, base;
            for (const AdPeakPlotUnit& u : units) {
                if (u.isMissing(k))
                    continue;
                // The result is signed since a sweep before time zero has a negative lapse: with
                // time zero at 120, a lapse of 90 becomes -30.
                lapse.push_back(std::int32_t(std::lround(double(u.lapse) - z)));
                // The EPSP offset belongs to peak 1 alone; its baseline goes out unchanged.
                peak.push_back(float(u.peak[k] + (k == 0 ? offset : 0)));
                base.push_back(u.base[k]);
            }
            if (lapse.empty())
                continue;
            waveStatus = sendInts(igorName(0, 1, k), lapse);
            if (waveStatus == 0)
                waveStatus = sendFloats(igorName(0, 2, k), peak, unitOf(k));
            if (waveStatus == 0)
                waveStatus = sendFloats(igorName(0, 3, k), base, unitOf(k));
        }
        // A graph that fails does not end the export; it just stays out of the layout. A wave
        // failure is returned after this attempt.
        rawMade = displayGraph(0) == 0;
        if (waveStatus != 0)
            return waveStatus;
    }
    std::array<bool, 4> present{};
    AdPeakPlot::WindowList windows;
    // One analysis serves the mean waves and the table, so both show the same windows.
    const bool needWindows = s.exportMean || s.saveMeanTable || s.copyMeanTable;
    if (needWindows) {
        int st = 0;
        windows = analyzeForTimeWindow(s.windowSeconds, z, present, &st);
        if (st != 0)
            return st;  // a window length below one second: the message is stored
    }
    if (s.exportMean) {
        int waveStatus = 0;
        if (!windows.empty()) {
            std::vector<std::int32_t> starts;
            for (const auto& w : windows)
                starts.push_back(w->windowStart);
            // One wave of window starts serves all peaks. Each mean wave therefore needs an entry
            // for every window, even one where its peak has no value.
            waveStatus = sendInts(igorName(1, 1, 0), starts);
            for (int k = 0; k < 4 && waveStatus == 0; ++k) {
                if (!present[std::size_t(k)])
                    continue;
                std::vector<float> pm, bm, ps, bs;
                for (const auto& w : windows) {
                    pm.push_back(float(w->peak[k].mean()));
                    bm.push_back(float(w->base[k].mean()));
                    ps.push_back(float(w->peak[k].standardDeviation()));
                    bs.push_back(float(w->base[k].standardDeviation()));
                }
                waveStatus = sendFloats(igorName(1, 2, k), pm, unitOf(k));
                if (waveStatus == 0)
                    waveStatus = sendFloats(igorName(1, 3, k), bm, unitOf(k));
                if (waveStatus == 0 && s.exportStd) {
                    waveStatus = sendFloats(igorName(2, 2, k), ps, unitOf(k));
                    if (waveStatus == 0)
                        waveStatus = sendFloats(igorName(2, 3, k), bs, unitOf(k));
                }
            }
        }
        meanMade = displayGraph(1) == 0;
        if (waveStatus != 0)
            return waveStatus;
    }
    if (s.saveMeanTable || s.copyMeanTable) {
        const std::string table = meanTableText(windows, present);
        // Saving needs the owner, as the file goes beside the data file and takes its name.
        // Copying to the pasteboard works without one.
        if (s.saveMeanTable && owner) {
            const std::string folder = owner->datafile.folder();
            const std::string path =
                (folder.empty() ? std::string() : folder + "/") + owner->datafile.baseName() + " peak mean table.txt";
            const int st = kv::writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(table.data()),
                                                   table.size());
            if (st != 0)
                return errorf("The peak mean table could not be written to \"%@\".", path);
        }
        if (s.copyMeanTable)
            if (kv::host::Pasteboard* board = kv::host::host() ? kv::host::host()->generalPasteboard() : nullptr) {
                board->clear();
                board->write({kv::host::PasteboardWriter::ofText(table)});
            }
    }
    const std::string baseName = owner ? owner->datafile.baseName() : std::string();
    bool placed = false;
    const bool passes[2] = {s.rawGraphInLayout && rawMade, s.meanGraphInLayout && meanMade};
    for (int t = 0; t < 2; ++t) {
        if (!passes[t])
            continue;
        const std::string graph = igorName(t, 4, 0);
        // The first graph placed creates the layout with the file name as its title, whether it is
        // the raw or the mean graph. A second one is appended below: the first spans 8 to 16
        // vertically, the second 16.5 to 24.5.
        const std::string c =
            placed ? "AppendToLayout/M " + graph + " (2.5,16.5,18,24.5)/F=0/T=1"
                   : "Layout/M/W=(4,3,17.5,20)" + std::string(s.colourMode ? "/C=1" : "") + " " + graph +
                         " (2.5,8,18,16)/F=0/T=1 as \"" + igorName(3, 0, 0) + "\";Textbox/F=0/A=LB/X=80/y=94 \"\\Z20\\f01" +
                         igor::quoted(baseName) + "\"";
        if (int st = igor::send(c))
            return st;
        placed = true;
    }
    // Without a layout there is nothing to carry the note, and the export ends successfully here.
    if (!placed)
        return 0;
    std::string note = "exp time: " + peakPlotDateText(owner ? owner->exp_time : 0) + ";";
    if (Pref("AdPeak_UseEpspOffset", false).boolForKey(false))
        note += stringf(" EPSP value was corrected by %.3f mV;", Pref("AdPeak_epspOffset", 0.0).doubleForKey(0.0));
    return igor::send("Textbox/F=0/N=note/A=LB/X=10/Y=4 \"" + igor::quoted(note) + "\"");
}

// Draws table t, 0 raw or 1 mean, with up to eight series: a left axis for each peak and a right
// axis for each baseline. The waves must already be in Igor. Returns nonzero when no series is
// drawn, which keeps the graph out of the layout.
int AdPeakPlotIgor::displayGraph(int t)
{
    const PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    const std::string G = igorName(t, 4, 0);
    std::string legend = "Legend \"";
    auto legendAdd = [&legend](const std::string& text) {
        // A 400-character buffer: at most 399 characters stand.
        if (legend.size() < 399)
            legend += text.substr(0, 399 - legend.size());
    };
    int series = 0, leftCount = 0, rightCount = 0;
    igor::CommandBatch batch;
    for (int k = 0; k < 4; ++k) {
        if (!hasValueInSomeUnit(k))
            continue;
        for (int side = 0; side < 2; ++side) {
            const bool peakSeries = side == 0;
            if (peakSeries ? s.skipPeak[k] : s.skipBase[k])
                continue;
            const std::string Y = igorName(t, peakSeries ? 2 : 3, k);
            // Raw series have a lapse wave per peak; mean series share the single wave of window
            // starts, hence index 0.
            const std::string X = igorName(t, 1, t == 0 ? k : 0);
            const std::string A = stringf("%c%d", peakSeries ? 'l' : 'r', k + 1);
            const char F = peakSeries ? 'L' : 'R';
            // Counts just the axes drawn on this side, so a skipped peak leaves no gap between its
            // neighbours.
            const int i = peakSeries ? leftCount++ : rightCount++;
            const std::string label = cString(peakSeries ? s.peakLabels[k] : s.baseLabels[k], 20);
            // The first series opens the window, and DoWindow /C gives it the name the layout
            // later refers to. Later series append to the graph in front.
            if (series == 0) {
                batch.append(stringf("Display/M/W=(%d,%d,%d,%d)/%c=%s %s vs %s as \"%s\";DoWindow /C %s",
                                    t == 0 ? 1 : 2, t == 0 ? 1 : 2, t == 0 ? 16 : 17, t == 0 ? 12 : 13, F, A.c_str(),
                                    Y.c_str(), X.c_str(), G.c_str(), G.c_str()));
            } else {
                batch.append(stringf("AppendToGraph/%c=%s %s vs %s", F, A.c_str(), Y.c_str(), X.c_str()));
                legendAdd("\\n");
            }
            // Takes over the ranges of the plot window, rounded to three significant digits:
            // 12.345 is sent as 12.3.
            const Range& r = ranges[std::size_t(k)];
            batch.append(stringf("SetAxis %s %.3g,%.3g", A.c_str(), peakSeries ? r.peakMin : r.baseMin,
                                peakSeries ? r.peakMax : r.baseMax));
            PeakColour colour{};
            if (s.colourMode && owner) {
                const PeakColour* c = peakSeries ? owner->peak(k).peakColour : owner->peak(k).baseColour;
                if (c)
                    colour = *c;
            }
            // Moves successive axes on a side outwards in steps of 48: the first stands at 0, the
            // third at 96.
            batch.append(stringf("ModifyGraph rgb(%s)=(%u,%u,%u),freePos(%s)=%d,lblPos(%s)=40", Y.c_str(),
                                unsigned(colour.red), unsigned(colour.green), unsigned(colour.blue), A.c_str(), 48 * i,
                                A.c_str()));
            batch.append("Label " + A + " \"" + igor::quoted(label) + "\"");
            // Time ticks stand every 600 s, that is ten minutes, counted from 0.
            batch.append("ModifyGraph manTick(bottom)={0,600,0,0},manMinor(bottom)={0,0}");
            // The deviation waves are sent under the same exportStd setting, so the names used
            // here exist. The same wave serves for the upper and lower bar.
            if (t == 1 && s.exportStd) {
                const std::string S = igorName(2, peakSeries ? 2 : 3, k);
                batch.append("ErrorBars " + Y + " Y, wave=(" + S + "," + S + ")");
            }
            legendAdd("\\s(" + Y + ") " + igor::quoted(label));
            ++series;
            if (int st = batch.flush())
                return st;
        }
    }
    if (series == 0)
        return kStatusError;
    // The closing quote is added outside the 399-character limit, so a shortened legend still ends
    // its string.
    batch.appendText(legend + "\"");
    // Margins make room for the stacked axes: three left axes need 3 * 48 = 144. Raw values are
    // drawn as dots, means as filled circles.
    batch.append(stringf("ModifyGraph margin(left) = %d,margin(right)=%d", 48 * leftCount, 48 * rightCount) +
                 stringf(",mode=%d%s;", t == 0 ? 2 : 3, t == 0 ? "" : ",marker=19"));
    return batch.flush();
}

// The sequence's plots, image and page layout sent to Igor Pro in one pass.
#include "seqplot/SeqPlotsToIgor.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "ad/AdConv.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdIgor.h"
#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "platform/host.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/status.h"
#include "plot/correlation/correlationIgor.h"
#include "seqplot/SeqPlotWithCorrelation.h"
#include "seqplot/SeqPlots.h"

SeqPlotIgorOptions SeqPlotIgorOptions::current;
std::function<int(SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&)> runSeqPlotIgorDialog;
// A function-local hook: the toolkit side sets it while the program's libraries
// start, which may come before this file's own globals are made.
std::function<std::vector<std::uint8_t>(BioImage&)>& igorWindowPicture()
{
    static std::function<std::vector<std::uint8_t>(BioImage&)> maker;
    return maker;
}

void SeqPlotIgorOptions::resetFrames()
{
    frames = {IgorFrame{0.3125, 0.36, 0.625, 0.14}, IgorFrame{0.3125, 0.508, 0.625, 0.132},
              IgorFrame{0.3125, 0.648, 0.625, 0.16}, IgorFrame{0.3125, 0.816, 0.625, 0.16},
              IgorFrame{0.1, 0.05, 0.15, 0.15},      IgorFrame{0.1, 0.205, 0.15, 0.15},
              IgorFrame{0.77, 0.02, 0.13, 0.04},     IgorFrame{0.6, 0.08, 0.35, 0.04}};
    gridColumns = gridRows = 1;
    gridColumn = gridRow = 0;
}

namespace {

// The options field by field against the page arrangement's fields, which lie in the same order.
void toPage(const SeqPlotIgorOptions& o, PageArrangement& a)
{
    a.imageFramesExported = o.seqImage, a.pictureMode = o.imageModeFirst, a.allFrames = o.imageSubOption1;
    a.pixelTimeCourses = o.imageSubOption2, a.rawStack = o.imageModeThird;
    const bool plots[8] = {o.fullImage, o.raw1Plot, o.raw2Plot, o.raw3Plot, o.ratioPlot, o.ratioF2Plot, o.sixthPlot,
                           o.option200};
    for (int i = 0; i < 8; ++i)
        a.plotSwitches[i] = plots[i];
    a.ninthPlotSwitch = o.adSweep, a.placeInLayout = o.onLayout, a.newLayoutNamedByDataId = o.newLayoutPage;
    a.switchAfterDataId = o.adInPlotGraph, a.value = o.adExportValue;
    a.commentTextBoxes = o.note, a.switchAfterComments = o.plotOption26;
    a.sizes[0] = o.lineSize, a.sizes[1] = o.adLineSize, a.commentFontSize = o.fontSize;
    for (int i = 0; i < 8; ++i) {
        const IgorFrame& f = o.frames[std::size_t(i)];
        a.rects[i] = rectT<double>(f.x, f.y, f.width, f.height);
    }
    a.trailingA = o.gridColumns, a.trailingB = o.gridRows;
    a.trailingC = std::int64_t((std::uint64_t(std::uint32_t(o.gridRow)) << 32) | std::uint32_t(o.gridColumn));
}

SeqPlotIgorOptions fromPage(const PageArrangement& a)
{
    SeqPlotIgorOptions o;
    o.seqImage = a.imageFramesExported, o.imageModeFirst = a.pictureMode, o.imageSubOption1 = a.allFrames;
    o.imageSubOption2 = a.pixelTimeCourses, o.imageModeThird = a.rawStack;
    bool* plots[8] = {&o.fullImage, &o.raw1Plot, &o.raw2Plot, &o.raw3Plot, &o.ratioPlot, &o.ratioF2Plot, &o.sixthPlot,
                      &o.option200};
    for (int i = 0; i < 8; ++i)
        *plots[i] = a.plotSwitches[i] != 0;
    o.adSweep = a.ninthPlotSwitch, o.onLayout = a.placeInLayout, o.newLayoutPage = a.newLayoutNamedByDataId;
    o.adInPlotGraph = a.switchAfterDataId, o.adExportValue = a.value;
    o.note = a.commentTextBoxes, o.plotOption26 = a.switchAfterComments;
    o.lineSize = a.sizes[0], o.adLineSize = a.sizes[1], o.fontSize = a.commentFontSize;
    for (int i = 0; i < 8; ++i) {
        const rectT<double>& r = a.rects[i];
        o.frames[std::size_t(i)] = IgorFrame{r.o.x, r.o.y, r.s.x, r.s.y};
    }
    o.gridColumns = a.trailingA, o.gridRows = a.trailingB;
    o.gridColumn = std::int32_t(std::uint32_t(std::uint64_t(a.trailingC) & 0xFFFFFFFFu));
    o.gridRow = std::int32_t(std::uint32_t(std::uint64_t(a.trailingC) >> 32));
    return o;
}

// Two page arrangements compared in the fields the options carry.
bool samePage(const PageArrangement& a, const PageArrangement& b)
{
    const SeqPlotIgorOptions p = fromPage(a), q = fromPage(b);
    bool same = std::memcmp(&p.frames, &q.frames, sizeof p.frames) == 0;
    const bool flagsP[] = {p.seqImage, p.imageModeFirst, p.imageSubOption1, p.imageSubOption2, p.imageModeThird,
                           p.fullImage, p.raw1Plot, p.raw2Plot, p.raw3Plot, p.ratioPlot, p.ratioF2Plot, p.sixthPlot,
                           p.option200, p.adSweep, p.onLayout, p.newLayoutPage, p.adInPlotGraph, p.note, p.plotOption26};
    const bool flagsQ[] = {q.seqImage, q.imageModeFirst, q.imageSubOption1, q.imageSubOption2, q.imageModeThird,
                           q.fullImage, q.raw1Plot, q.raw2Plot, q.raw3Plot, q.ratioPlot, q.ratioF2Plot, q.sixthPlot,
                           q.option200, q.adSweep, q.onLayout, q.newLayoutPage, q.adInPlotGraph, q.note, q.plotOption26};
    same = same && std::equal(std::begin(flagsP), std::end(flagsP), std::begin(flagsQ));
    return same && p.adExportValue == q.adExportValue && p.lineSize == q.lineSize && p.adLineSize == q.adLineSize &&
           p.fontSize == q.fontSize && p.gridColumns == q.gridColumns && p.gridRows == q.gridRows &&
           p.gridColumn == q.gridColumn && p.gridRow == q.gridRow;
}

} // namespace

void igorOptionsFromPreferences()
{
    if (!samePage(sequenceSettings.page, startupPageArrangement()))
        SeqPlotIgorOptions::current = fromPage(sequenceSettings.page);
}

void igorOptionsToPreferences()
{
    toPage(SeqPlotIgorOptions::current, sequenceSettings.page);
}

IgorFrame layoutCellRect(const SeqPlotIgorOptions& o, const IgorFrame& r)
{
    const double C = std::max(o.gridColumns, 1), R = std::max(o.gridRows, 1);
    const double c = std::clamp(o.gridColumn, 0, int(C) - 1), row = std::clamp(o.gridRow, 0, int(R) - 1);
    return IgorFrame((r.x + c) / C, (r.y + row) / R, r.width / C, r.height / R);
}

namespace {

bool prefOn(const char* key)
{
    Pref p{kv::Value(std::string(key))};
    if (p.value().isNull())
        p.setValue(kv::Value(true));
    return p.boolForKey(true);
}

// A rectangle of the page in percent, left <= right and top <= bottom.
kv::IgorLayoutRect pagePercent(const IgorFrame& r)
{
    return {std::min(r.x, r.x + r.width) * 100, std::min(r.y, r.y + r.height) * 100,
            std::max(r.x, r.x + r.width) * 100, std::max(r.y, r.y + r.height) * 100};
}

// A position of the page in percent.
vec2<double> percent(const IgorFrame& r)
{
    return {r.x * 100, r.y * 100};
}

} // namespace

int igorLayoutTitleBox(const std::string& title, const std::optional<vec2<double>>& at)
{
    int st = igorInfoTextbox(title, at);
    if (st != 0) {
        const std::string why = lastErrorMessage();
        if (why.find("there are no page layouts") != std::string::npos ||
            why.find("This operation is for graphs or layouts only") != std::string::npos) {
            st = igor::send("Layout /C=1");
            if (st == 0)
                st = igorInfoTextbox(title, at);
        }
    }
    return st;
}

namespace {

// A sweep shown in a window is read through the window, so that it shows what it holds.
int readSweep(AdConv& sweep)
{
    if (auto* w = dynamic_cast<AdDialog*>(&sweep); w && w->hasController())
        return w->showRecord(1, 0, false);
    return sweep.loadRecord(1, 0, false);
}

bool recorded(const AdConv& sweep, int i)
{
    return i < std::min(sweep.channelCount, AdConv::maxChannelCount) && sweep.channels[i].enabled;
}

} // namespace

int exportLinkedAdChannelsToIgor(SeqImage& seq, AdConv* sweep, std::array<std::string, 8>& names,
                                 std::array<float, 8>& low, std::array<float, 8>& high, int graphCount,
                                 float lineSize)
{
    names.fill(std::string());
    low.fill(0);
    high.fill(0);
    if (!sweep)
        return kStatusError;
    const bool inFile = !sweep->datafile.path().empty();
    std::int64_t position = sweep->fpos;
    int st = 0;
    if (inFile) {
        const std::string linked = seq.linkedAdId();
        st = sweep->findDataId(linked.c_str(), true);
        position = sweep->fpos;
        if (st == 0)
            st = readSweep(*sweep);
    }
    const std::string id = seq.dataId().substr(0, 10);
    const std::int64_t last = std::int64_t(sweep->pointsPerChannel()) - 1;
    for (int i = 0; i < AdConv::maxChannelCount && st == 0; ++i) {
        if (!recorded(*sweep, i))
            continue;
        const AdConv::Channel& ch = sweep->channels[i];
        const std::string wave = igor::legalName(stringf("%@_ad%d", id, i));
        AdChannelWave how;
        how.waveName = wave.c_str();
        how.lineSize = lineSize;
        how.timeUnit = seq.plotTimeUnit;
        st = sendChannelToIgor(*sweep, i, 0, last, how);
        if (st != 0)
            break;
        const auto [lowCount, highCount] = AdConv::shownCounts(ch);
        names[std::size_t(i)] = wave;
        low[std::size_t(i)] = float(ch.physical(lowCount));
        high[std::size_t(i)] = float(ch.physical(highCount));
        const std::uint16_t* c = adChannelColorTable[i];
        for (int j = 0; j < graphCount && st == 0; ++j) {
            const std::string graph = igor::legalName(stringf("plot%@_%d", wave, j));
            st = igor::send(stringf("Display %@ as \"%@\";DoWindow/C %@;ModifyGraph rgb=(%u,%u,%u),lsize=%.1f;"
                                    "SetAxis left %.3g,%.3g",
                                    wave, igor::quoted(graph), graph, unsigned(c[0]), unsigned(c[1]), unsigned(c[2]),
                                    double(lineSize), double(low[std::size_t(i)]), double(high[std::size_t(i)])));
        }
    }
    if (inFile) {
        sweep->fpos = position;
        readSweep(*sweep);
    }
    return st;
}

int appendLinkedAdTracesToGraph(AdConv* sweep, const std::array<std::string, 8>& names,
                                const std::array<float, 8>& low, const std::array<float, 8>& high,
                                igor::CommandBuffer& buffer, float lineSize)
{
    if (!sweep)
        return kStatusError;
    int st = buffer.append("ModifyGraph axisEnab(left)={0.26,1}");
    for (int i = 0; i < AdConv::maxChannelCount && st == 0; ++i) {
        const std::string& wave = names[std::size_t(i)];
        // A channel whose wave was not sent has nothing to append.
        if (!recorded(*sweep, i) || wave.empty())
            continue;
        const std::uint16_t* c = adChannelColorTable[i];
        st = buffer.append(
            stringf("AppendToGraph /L=ad%d /C=(%u,%u,%u) %@", i, unsigned(c[0]), unsigned(c[1]), unsigned(c[2]), wave));
        if (st == 0)
            st = buffer.append(stringf("SetAxis ad%d %.3g,%.3g", i, double(low[std::size_t(i)]),
                                       double(high[std::size_t(i)])));
        if (st == 0)
            st = buffer.append(stringf("ModifyGraph freePos(ad%d)=%d,axisEnab(ad%d)={0, 0.24},lsize(%@)=%.1f", i,
                                       20 * i, i, wave, double(lineSize)));
    }
    return st;
}

int exportPlotsToIgor(SeqImage& seq)
{
    SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
    const std::string id = seq.dataId().substr(0, 10);
    std::string name = seq.fileName();
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::string title = stringf("%@ / %@", name, id);
    // The linked A/D sweep, positioned on the linked record.
    AdConv* sweep = nullptr;
    if (sequenceSettings.showLinkedAdSweep && !seq.linkedAdId().empty())
        sweep = AdDialogOffline::findByDataID(seq.linkedAdId(), true);
    std::string imageWave;
    igorOptionsFromPreferences();
    if (runSeqPlotIgorDialog) {
        if (const int st = runSeqPlotIgorDialog(seq, o, imageWave, title); st != 0)
            return st;
        igorOptionsToPreferences();
    }
    if (imageWave.empty())
        imageWave = seq.frameCount() >= 2 ? stringf("%@_img_%d", id, int(seq.currentFrame)) : id + "_img";

    std::string folder;
    int st = 0;
    const bool available = igor::channel().available();
    if (available && prefOn("DialogSeqPlotToIgor_createFolder")) {
        std::string path;
        st = igor::newDataFolder("", path);
        folder = path.substr(5);  // after "root:"
    }
    const bool allRois = !prefOn("DialogSeqPlotToIgor_onlyDisplayedPlots");
    // Command and Option held: Igor Pro shows every command it gets.
    const unsigned both = kv::host::ModCommand | kv::host::ModOption;
    if (st == 0 && available && (kv::host::modifierFlags() & both) != both)
        st = igor::send("Silent 2");
    if (!available)
        st = igor::notFound();

    const std::string layoutName = igor::legalName(id + folder);
    if (st == 0 && o.onLayout && o.newLayoutPage) {
        if (!o.seqImage)
            st = igor::send(stringf("Layout /C=1 as \"%@\"", igor::quoted(layoutName)));
        else
            st = exportGraphsToIgorLayout(seq, true, &layoutName, o.imageModeFirst, o.imageSubOption1,
                                          o.imageSubOption2, o.imageModeThird, imageWave,
                                          percent(layoutCellRect(o, o.frames[4])));
    } else if (st == 0 && o.seqImage) {
        st = exportGraphsToIgorLayout(seq, o.onLayout, nullptr, o.imageModeFirst, o.imageSubOption1,
                                      o.imageSubOption2, o.imageModeThird, imageWave,
                                      percent(layoutCellRect(o, o.frames[4])));
    }
    if (st == 0 && o.onLayout) {
        st = igorLayoutTitleBox(title, percent(layoutCellRect(o, o.frames[6])));
        if (st == 0 && o.note)
            st = igorCommentTextboxes(seq, o.fontSize, percent(layoutCellRect(o, o.frames[7])));
    }
    // The sweep's channels; a failure there does not stop the export.
    std::array<std::string, 8> adNames;
    std::array<float, 8> adLow{}, adHigh{};
    if (st == 0 && sweep && o.adSweep)
        exportLinkedAdChannelsToIgor(seq, sweep, adNames, adLow, adHigh, o.adExportValue, o.adLineSize);

    struct Entry {
        SeqPlot* plot;
        const char* name;
        bool option;
        int channel;  // 0: none
        bool ratio;
        IgorFrame frame;
    };
    const IgorFrame f0 = o.frames[0];
    auto moved = [&](double dx, double dy) { return IgorFrame{f0.x + dx, f0.y + dy, f0.width, f0.height}; };
    const Entry entries[] = {
        {seq.raw1Plot.get(), "raw1", o.raw1Plot, 1, false, o.frames[0]},
        {seq.raw2Plot.get(), "raw2", o.raw2Plot, 2, false, o.frames[1]},
        {seq.ratioPlot.get(), "ratio", o.ratioPlot, 0, true, o.frames[2]},
        {seq.ratioF2Plot.get(), "ratioF2", o.ratioF2Plot, 2, true, o.frames[3]},
        {seq.raw3Plot.get(), "raw3", o.raw3Plot, 3, false, moved(0.1, 0.2)},
        {seq.ratioF3Plot.get(), "ratioF3", o.sixthPlot, 3, true, moved(0.1, 0.4)},
        {seq.raw4Plot.get(), "raw4", true, 4, false, moved(0.1, 0.45)},
        {seq.ratioF4Plot.get(), "ratioF4", true, 4, true, moved(0.1, 0.5)},
        {seq.ratioF3F4Plot.get(), "ratioF3F4", true, 0, true, moved(0.1, 0.55)},
        {seq.sparsePlot.get(), "sparse", o.option200, 0, true, IgorFrame{f0.x, f0.y, f0.width, f0.height * 1.5}},
    };
    for (const Entry& e : entries) {
        if (st != 0)
            break;
        const bool sparse = std::string(e.name) == "sparse";
        if (sparse && !e.option)
            break;
        auto* plot = dynamic_cast<SeqPlotCurFrame*>(e.plot);
        if (!e.option || !plot || !plot->valuesReady)
            continue;
        const std::string B = seqPlotIgorWindowName(seq, e.name);
        const std::string window = igor::legalName(B + folder);
        const bool includeLast = !e.ratio || !seq.lastRoiIsBackground();
        st = plot->exportToIgor(0, plot->frameCount() - 1, B, stringf("%@_%@_lapse", std::string(e.name), B), window,
                                o.lineSize, includeLast, o.plotOption26, o.seqImage, false, allRois);
        if (st != 0)
            break;
        if (!e.ratio) {
            st = igor::send(stringf("Textbox /F=0/A=MT/E \"raw F%d\";Label left \"F\"", e.channel));
        } else {
            igor::CommandBuffer labels;
            if (e.channel)
                st = labels.append(stringf("Textbox /F=0/A=MT /E \"ratio F%d\"", e.channel));
            if (st == 0 && !sparse) {
                const bool calcium =
                    BioImage::isCalciumDisplay ? BioImage::isCalciumDisplay(seq) : seq.ratioParams.isCalciumDisplay();
                std::string label = calcium ? std::string("ratio:[Ca]")
                                            : BioImage::RatioBase::ratioModeName(seq.ratioParams.ratioMode);
                std::string sign = seq.ratioParams.minusDisp ? "-" : "";
                if (e.channel >= 3)
                    label = "[F/Fbase]", sign.clear();
                else if (std::string(e.name) == "ratioF3F4")
                    label = "F3/F4", sign.clear();
                const std::string unitText = plot->yUnitText().nsString();
                const std::string unit = unitText.empty() ? std::string() : "[" + unitText + "]";
                st = labels.append(stringf("Label left \"%@\"", igor::quoted(sign + label + unit)));
            }
            if (st == 0 && sweep && o.adSweep && o.adInPlotGraph)
                st = appendLinkedAdTracesToGraph(sweep, adNames, adLow, adHigh, labels, o.adLineSize);
            if (st == 0)
                st = labels.flush();
        }
        const kv::IgorLayoutRect place = pagePercent(layoutCellRect(o, e.frame));
        if (st == 0 && o.onLayout)
            st = igor::send(stringf("AppendToLayout/R %@ (%.1f,%.1f,%.1f,%.1f)/F=0/T=1", window, place.left, place.top,
                                    place.right, place.bottom));
        // The sparse plot's autocorrelation, below the plot's graph; its status does not stop the export.
        auto* correlated = sparse ? dynamic_cast<SeqPlotWithCorrelation*>(plot) : nullptr;
        if (st == 0 && correlated && correlated->correlation && correlated->correlation->holdsAutocorrelation()) {
            kv::IgorLayoutRect below;
            if (o.onLayout)
                below = kv::IgorLayoutRect{place.left, place.bottom, place.right, 2 * place.bottom - place.top};
            const std::string autocorr = B + "_autocorr";
            kv::exportAutocorrelationToIgor(*correlated->correlation, autocorr, igor::legalName(autocorr + folder),
                                            o.onLayout, below);
        }
    }
    // The reference image's window as a picture, half its size, at its place of the page (points).
    BioImage* reference = seq.referenceImage();
    kv::host::Window* referenceWindow = reference ? reference->window() : nullptr;
    if (st == 0 && o.fullImage && referenceWindow) {
        const IgorFrame r = layoutCellRect(o, o.frames[5]);
        const windowRect doc = reference->documentRect();
        const rectT<double> box(r.x * 504, r.y * 648, std::abs(doc.s.x) / 2, std::abs(doc.s.y) / 2);
        const std::vector<std::uint8_t> pdf = igorWindowPicture() ? igorWindowPicture()(*reference) : std::vector<std::uint8_t>{};
        st = pdf.empty() ? int(kStatusError)
                         : exportLayoutToIgor(stringf("ref%@_%@", id, referenceWindow->title()), pdf, o.onLayout,
                                              nullptr, &box);
    }
    if (st == 0)
        igor::channel().activate();
    if (available) {
        const int silent = igor::send("Silent 3");
        if (st == 0)
            st = silent;
    }
    return st;
}

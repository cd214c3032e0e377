// A sequence plot in Igor Pro, through the recording channel: the waves' names
// and values with excluded frames left out, the graph commands in order, their
// split before Igor's 400-character limit, and the exports that send nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "ad/AdConv.h"
#include "bridges/igor.h"
#include "element/ElOp.h"
#include "foundation/messageT.h"
#include "platform/status.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/testing/kdtest.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/sequence/SeqImagePrefs.h"
#include "seqplot/EventDetectSeqPlot.h"
#include "seqplot/SeqFilePlot.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/tests/excludedFrames.h"
#include "seqplot/SeqPlotsToIgor.h"

namespace {

// Five frames half a second apart, two ROIs with background traces.
struct IgorPlot {
    std::unique_ptr<SeqImage> seq;
    // A non-owning view of the sequence's raw1Plot, set by the dynamic_cast in the constructor; it
    // is valid only while seq lives.
    RawPlotCommon* plot = nullptr;
    // Stands in for Igor Pro and keeps what was sent: traffic has the loads and commands in order,
    // waves has the loaded data.
    igor::RecordingChannel igorPro;
    // Give at least two ROIs: the loop below writes values for ROI 0 and ROI 1 whatever the count.
    // With 40 ROIs, the ones from index 2 on get only their background values.
    explicit IgorPlot(int rois = 2)
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 5, 1), 0);
        // In milliseconds, so frames 0 to 4 lie at 0, 500, 1000, 1500 and 2000 ms. The time window
        // set below is in seconds, and its 0 to 2 covers just these frames.
        seq->fixedInterval = 500;
        for (int r = 0; r < rois; ++r)
            seq->rois().plist.appendCopy(new Roi(rectT<double>(r, r, 1, 1)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_EQ(plot->allocateValues(true), 0);
        for (int f = 0; f < 5; ++f) {
            // The third argument picks the trace: 0 is the ROI's value, 1 its background. ROI 0
            // gets 0, 1.5, 3, 4.5, 6 and ROI 1 gets 10, 9, 6, 1, -6, so their mean and deviation
            // are easy to work out by hand.
            plot->setStoredValue(0, f, 0, float(f) * 1.5f);
            plot->setStoredValue(1, f, 0, float(10 - f * f));
            for (int r = 0; r < rois; ++r)
                plot->setStoredValue(r, f, 1, float(100 * (r + 1) + f));
        }
        // The export refuses a plot without this flag with status 256, so it is set once the
        // values above are stored.
        plot->valuesReady = true;
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 2;
        seq->ratioParams.ratioMode = 0;  // no baseline band
        plot->setDisplayedYRange(-20, 20);
        // The channel is global and now points at this object's own member. The destructor takes
        // it away again before igorPro is destroyed, so two IgorPlot objects must not be in use at
        // the same time.
        igor::setChannel(&igorPro);
    }
    ~IgorPlot() { igor::setChannel(nullptr); }
    // Marks a frame 'No Show' in the image's own record.
    void exclude(std::int64_t f) { excludeFrame(*seq, f, 5); }
    // The defaults give a full graph: all five frames, a time wave called "cell_lapse", and a
    // window that takes its name from the base "cell". A timeWave of nullopt means waves without a
    // graph; noTimeWave keeps the graph but drops the time wave and its "vs".
    int run(const std::optional<std::string>& timeWave = std::string("cell_lapse"), bool noTimeWave = false,
            const std::optional<std::string>& window = std::nullopt, std::int64_t first = 0, std::int64_t last = 4)
    {
        // Of the flags after the line size, the first includes the last ROI, the second is
        // noTimeWave and the third draws the current-frame mark. The tests that call exportToIgor
        // directly vary these three.
        return plot->exportToIgor(first, last, "cell", timeWave, window, 0.5f, true, noTimeWave, false, false, true);
    }
    std::vector<std::string> commands() const
    {
        std::vector<std::string> c;
        // Wave loads are recorded in the same list as commands, so they are filtered out here. A
        // test that must prove nothing at all was sent has to look at traffic itself.
        for (const std::string& t : igorPro.traffic)
            if (t.rfind("LoadWave ", 0) != 0)
                c.push_back(t);
        return c;
    }
    std::string joined() const
    {
        std::string all;
        // Joining with ";", Igor's own separator, hides where the export cut its text into several
        // commands, so a test can compare the whole sequence without depending on the split.
        for (const std::string& c : commands())
            all += (all.empty() ? "" : ";") + c;
        return all;
    }
    // Returns the first wave of that name, or null, so callers assert before using it. The pointer
    // goes into igorPro.waves and must not be kept across a clear or another export.
    const igor::Wave* wave(const std::string& name) const
    {
        for (const igor::Wave& w : igorPro.waves)
            if (w.name == name)
                return &w;
        return nullptr;
    }
};

} // namespace

TEST(SeqPlotIgor, WavesLeaveOutExcludedFramesAndTheGraphNamesThemInOrder)
{
    IgorPlot p;
    p.seq->plotTimeUnit = -1;  // msec
    p.seq->plotDisplay.showMean = p.seq->plotDisplay.showStdev = true;
    p.seq->roiColors.clear();
    p.seq->roiColors.appendCopy(RGBColor{1, 2, 3});  // one colour: ROI 1 only; the rest the default red
    // Takes away the frame at 1000 ms. The gap must appear in every wave alike, or the points of
    // the data waves would no longer match those of the time wave.
    p.exclude(2);
    ASSERT_EQ(p.run(), 0);

    std::vector<std::string> names;
    for (const igor::Wave& w : p.igorPro.waves)
        names.push_back(w.name);
    // The order is the time wave, all ROI values, all backgrounds, then mean and deviation; the
    // ROI numbers in the names start at 1.
    EXPECT_EQ(names, (std::vector<std::string>{"cell_lapse", "cell_1", "cell_2", "cell_1bk", "cell_2bk", "cell_mean",
                                               "cell_std"}));
    // The deviation divides by the number of ROIs, not by one less. At frame 1 the values are 1.5
    // and 9: the mean is 5.25, each lies 3.75 from it, and so the deviation is 3.75.
    const std::vector<std::pair<std::string, std::vector<double>>> expected = {
        {"cell_lapse", {0, 500, 1500, 2000}}, {"cell_1", {0, 1.5, 4.5, 6}},       {"cell_2", {10, 9, 1, -6}},
        {"cell_1bk", {100, 101, 103, 104}},   {"cell_2bk", {200, 201, 203, 204}}, {"cell_mean", {5, 5.25, 2.75, 0}},
        {"cell_std", {5, 3.75, 1.75, 6}},
    };
    for (const auto& [name, values] : expected) {
        const igor::Wave* w = p.wave(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->numberType, igor::kFloat32) << name;
        // Exact comparison works although the waves are 32-bit floats, because every expected
        // number is a whole number or a multiple of a quarter and has an exact float form.
        EXPECT_EQ(w->values(), values) << name;
    }
    // The data waves carry the value range as their full scale and plot against x = point number.
    const igor::Wave* data = p.wave("cell_1");
    EXPECT_TRUE(data->fullScale);
    EXPECT_EQ(data->fullScaleMin, -20);
    EXPECT_EQ(data->fullScaleMax, 20);
    EXPECT_EQ(data->xStep, 1);

    // The deviation wave is not a trace: it is missing from the Display list and comes in only
    // through ErrorBars. The bottom axis is the window of 0 to 2 seconds turned into milliseconds,
    // and the left axis is the displayed range of -20 to 20.
    EXPECT_EQ(p.joined(), "Display cell_1,cell_2,cell_1bk,cell_2bk,cell_mean vs cell_lapse as \"cell\";"
                          "DoWindow/C cell; Label bottom \"[msec]\";SetAxis left -20,20;"
                          "ModifyGraph rgb(cell_1)=(1,2,3),rgb(cell_2)=(61440,0,0),rgb(cell_1bk)=(1,2,3),"
                          "rgb(cell_2bk)=(61440,0,0);"
                          "ModifyGraph rgb(cell_mean)=(0,0,0),mode(cell_mean)=3,marker(cell_mean)=8;"
                          "ErrorBars cell_mean Y,wave=(cell_std, cell_std);"
                          "ModifyGraph lsize=0.5;SetAxis bottom 0.000000,2000.000000");
    // Every wave is loaded before the graph is made of it.
    EXPECT_EQ(p.igorPro.traffic.size(), 7u + p.commands().size());
    // Seven waves take entries 0 to 6 of traffic, so the first graph command has to be entry 7.
    EXPECT_EQ(p.igorPro.traffic[7].rfind("Display ", 0), 0u);
}

TEST(SeqPlotIgor, LongGraphsContinueWithAppendToGraphBelowFourHundredCharacters)
{
    IgorPlot p(40);
    // With 22 letters in the base, the 80 trace names alone come to more than 2000 characters, so
    // the Display list has to be cut several times.
    const std::string base(22, 'b');
    ASSERT_EQ(p.plot->exportToIgor(0, 4, base, base + "_t", std::string("graph"), 0.1f, true, false, true, false, true),
              0);
    const std::vector<std::string> c = p.commands();
    ASSERT_GT(c.size(), 3u);
    std::size_t graphCommands = 0, traces = 0, colours = 0;
    for (const std::string& line : c) {
        EXPECT_LT(line.size(), 400u) << line;
        if (line.rfind("Display ", 0) == 0 || line.rfind("AppendToGraph ", 0) == 0) {
            ++graphCommands;
            // Only the first names the graph; each plots against the time wave.
            EXPECT_EQ(line.find(" as \"graph\"") != std::string::npos, graphCommands == 1) << line;
            // An appended trace does not take over the x wave of the traces before it, so each
            // continuation has to name the time wave again.
            EXPECT_NE(line.find(" vs " + base + "_t"), std::string::npos) << line;
        }
        // Counts each mention of a wave in the line. A "t" after the underscore is the time wave
        // and is skipped, since ROI names go on with a digit. A name straight after "rgb(" counts
        // as a colour, any other as a trace. The test on at keeps the subtraction from going below
        // zero.
        for (std::size_t at = line.find(base + "_"); at != std::string::npos; at = line.find(base + "_", at + 1))
            if (line.compare(at + base.size() + 1, 1, "t") != 0)
                ++(line.compare(at > 4 ? at - 4 : 0, 4, "rgb(") == 0 ? colours : traces);
    }
    EXPECT_EQ(c[0].rfind("Display ", 0), 0u);
    EXPECT_GT(graphCommands, 1u);
    EXPECT_EQ(traces, 80u);  // 40 traces and 40 background traces, each named once
    EXPECT_EQ(colours, 80u);
    // The current-frame mark: a dashed line at frame 0's time.
    EXPECT_NE(p.joined().find("SetDrawLayer ProgBack;SetDrawEnv xcoord=bottom,ycoord=prel,dash=2;drawline 0,1,0,0;"
                              "SetDrawLayer UserFront"),
              std::string::npos);
}

TEST(SeqPlotIgor, ExportsThatSendNothingOrOnlyWaves)
{
    struct Case {
        const char* what;
        std::function<int(IgorPlot&)> run;
        int status;
        // Compared with the whole recording, wave loads included, so a case also fails when a wave
        // goes out before the export gives up.
        std::vector<std::string> traffic;  // empty: nothing at all
    };
    const std::vector<Case> cases = {
        {"inverted range", [](IgorPlot& p) { return p.run(std::string("t"), false, std::nullopt, 3, 2); }, 256, {}},
        {"every frame excluded",
         [](IgorPlot& p) {
             // Frame 0 stays shown but lies outside the exported range of 1 to 4. The export has
             // to judge by the range it was given, not by the whole sequence.
             for (int f = 1; f < 5; ++f)
                 p.exclude(f);
             return p.run(std::string("t"), false, std::nullopt, 1, 4);
         },
         256,
         {}},
        {"values not ready",
         [](IgorPlot& p) {
             p.plot->valuesReady = false;
             return p.run();
         },
         256,
         {}},
        {"no time-wave name: waves only",
         [](IgorPlot& p) { return p.run(std::nullopt); },
         0,
         {"LoadWave cell_1", "LoadWave cell_2", "LoadWave cell_1bk", "LoadWave cell_2bk"}},
        {"hidden traces: the graph of the mean alone",
         [](IgorPlot& p) {
             // The mean does not depend on the single traces being drawn. With noTimeWave set as
             // well, the mean is the only wave sent, yet the bottom axis still gets its label and
             // its range, here 0 to 2 in seconds.
             p.seq->plotDisplay.hideEachPlot = p.seq->plotDisplay.showMean = true;
             return p.run(std::string("t"), true);
         },
         0,
         {"LoadWave cell_mean", "Display cell_mean as \"cell\";DoWindow/C cell; Label bottom \"[sec]\";"
                                "SetAxis left -20,20;ModifyGraph rgb(cell_mean)=(0,0,0),mode(cell_mean)=3,"
                                "marker(cell_mean)=8;ModifyGraph lsize=0.5;SetAxis bottom 0.000000,2.000000"}},
        {"hidden traces without the mean", [](IgorPlot& p) {
             // With the traces hidden and no mean asked for there is nothing to draw, so this
             // counts as an export without data, not as an empty graph.
             p.seq->plotDisplay.hideEachPlot = true;
             return p.run();
         },
         256, {}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, because the cases change the sequence itself: excluded
        // frames, flags and display options would otherwise carry over to the next one.
        IgorPlot p;
        EXPECT_EQ(c.run(p), c.status) << c.what;
        EXPECT_EQ(p.igorPro.traffic, c.traffic) << c.what;
    }
}

TEST(SeqPlotIgor, NamesAreLegalTitlesEscapedAndOverlongCommandsRefused)
{
    {
        IgorPlot p;
        // The title holds a quote and a semicolon, which would end the string or the command in
        // Igor. As a title it keeps both, with the quote escaped; as a window name it becomes
        // a_b_Kill. The base "1 cell" gets a leading letter and an underscore and becomes a1_cell.
        ASSERT_EQ(p.plot->exportToIgor(0, 4, "1 cell", std::string("t w"), std::string("a\"b;Kill"), 0.1f, false,
                                       true, false, false, true),
                  0);
        // Without the last ROI only ROI 1 goes; names made legal, the title kept as an escaped string.
        EXPECT_EQ(p.commands().at(0).rfind("Display a1_cell_1,a1_cell_1bk as \"a\\\"b;Kill\";DoWindow/C a_b_Kill;",
                                           0),
                  0u)
            << p.commands().at(0);
    }
    {
        IgorPlot p;
        // The window name alone is longer than a whole command may be, and a name cannot be split
        // over two commands, so the export has to fail. Whatever was sent before that point still
        // keeps to the limit.
        EXPECT_EQ(p.run(std::string("t"), false, std::string(420, 'x')), 266);
        EXPECT_EQ(lastErrorMessage(), "Error! Command length too long.");
        for (const std::string& c : p.commands())
            EXPECT_LT(c.size(), 400u);
    }
    {
        IgorPlot p;
        // Without a channel the status is 266, the same as for the overlong command, so only the
        // message tells the two apart.
        igor::setChannel(nullptr);
        EXPECT_EQ(p.run(), 266);
        EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    }
}

TEST(SeqPlotIgor, ThePlotsOwnCommandExportsItUnderItsName)
{
    IgorPlot p;
    messageT m{msgExportToIgor};
    // the current-frame layer's command; a raw plot hands it to its sequence (below)
    ASSERT_EQ(p.plot->SeqPlotCurFrame::message(&m), 0);
    const std::string B = igor::legalName(p.plot->name);
    ASSERT_FALSE(p.igorPro.waves.empty());
    // The suffix is added before the name is made legal, so the expected name is built in that
    // same order.
    EXPECT_EQ(p.igorPro.waves[0].name, igor::legalName(p.plot->name + "_lapse"));
    EXPECT_EQ(p.commands().at(0).rfind("Display " + B + "_1," + B + "_2,", 0), 0u) << p.commands().at(0);
    EXPECT_NE(p.joined().find("ModifyGraph lsize=0.1"), std::string::npos);
}

// The raw and ratio plot windows' "Export to Igor" is the sequence's: the
// layout dialog first, and nothing sent when it is cancelled.
TEST(SeqPlotIgor, RawAndRatioPlotsHandTheirExportToTheSequence)
{
    IgorPlot p;
    const auto keptDialog = runSeqPlotIgorDialog;
    int dialogs = 0;
    runSeqPlotIgorDialog = [&](SeqImage& s, SeqPlotIgorOptions&, std::string&, std::string&) {
        EXPECT_EQ(&s, p.seq.get());
        ++dialogs;
        // 257 is the status of a cancelled dialog. It must come back unchanged through the plot's
        // message call.
        return 257;
    };
    for (SeqPlot* shown : {p.seq->raw1Plot.get(), p.seq->ratioPlot.get()}) {
        // Both kinds of plot are reached through this common class, so their own message handling
        // is what runs, unlike the explicit SeqPlotCurFrame call in the test above.
        auto* plot = dynamic_cast<TriPlotTemplate*>(shown);
        ASSERT_NE(plot, nullptr);
        messageT m{msgExportToIgor};
        EXPECT_EQ(plot->message(&m), 257);
        // The query names the command it asks about in param1; the command itself is not run,
        // which is why the dialog count stays at one for each plot.
        messageT q{msgMenuQuery};
        q.param1 = msgExportToIgor;
        EXPECT_EQ(plot->message(&q), 0);
    }
    runSeqPlotIgorDialog = keptDialog;
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(p.igorPro.traffic.empty());
}

// Each ROI's detected events go along under "<base>_<ROI>_ev", in the plot's time unit.
TEST(SeqPlotIgor, EachRoisEventsGoUnderTheirOwnBase)
{
    IgorPlot p;
    for (int r = 0; r < 2; ++r) {
        p.plot->eventDetectors.push_back(std::make_unique<EventDetectSeqPlot>());
        p.plot->eventDetectors.back()->bind(p.plot, r);
    }
    p.seq->plotTimeUnit = -1;
    std::vector<std::string> sent;
    const auto kept = EventDetect::igorExporter();
    EventDetect::igorExporter() = [&](const EventDetect& d, const std::string& base, std::int32_t unit) {
        EXPECT_EQ(unit, -1);
        // sent.size() is the number of calls so far and so the index of the detector expected now:
        // 0 at the first call, 1 at the second. The base must be stored after this check, or the
        // index would be one too high.
        EXPECT_EQ(&d, p.plot->eventDetectors[sent.size()].get());
        sent.push_back(base);
        return 0;
    };
    const int st = p.run();
    // The second run repeats the first with only this option changed. It has no mean to show
    // either, so its status is not looked at.
    p.seq->plotDisplay.hideEachPlot = true;
    // A copy, because sent is cleared before the second run. Clearing it also sets the index in
    // the replacement exporter back to 0.
    const std::vector<std::string> whileShown = sent;
    sent.clear();
    p.run();
    // Put back before the first ASSERT, since a failed ASSERT leaves the test at once and the
    // replacement refers to local variables.
    EventDetect::igorExporter() = kept;
    ASSERT_EQ(st, 0);
    EXPECT_EQ(whileShown, (std::vector<std::string>{"cell_1_ev", "cell_2_ev"}));
    EXPECT_TRUE(sent.empty());  // "Hide each plot": no results
}

// A plot that was analysed with a fit takes its fit curves and the fit band
// along to Igor Pro, after its own graph.
TEST(SeqPlotIgor, TheAnalysisFitsGoAlongWithTheGraph)
{
    IgorPlot p;
    SeqPlotAnalyze::AnalyzeSettings s;
    s.fitEnabled = true;
    s.fitType = 3;  // straight lines: ROI 1 rises by 1.5 each frame
    s.fitFrom = 0;
    s.fitTo = 2;
    // These settings are shared by all plots in the process. They have to be in place before
    // measure, which does the fitting, and stay until the export has run; the defaults come back
    // before the status is asserted.
    SeqPlotAnalyze::settings = s;
    ASSERT_EQ(p.plot->measure(true), 0);
    const int status = p.run();
    SeqPlotAnalyze::settings = SeqPlotAnalyze::AnalyzeSettings();
    ASSERT_EQ(status, 0);
    const igor::Wave* fit = p.wave("fit_cell_1");
    ASSERT_NE(fit, nullptr);
    // The curve is sampled on its own 200 points, not on the five frames, so it is sent as a
    // separate wave and not as values beside the data.
    EXPECT_EQ(fit->points, 200);
    EXPECT_NE(p.wave("fit_cell_2"), nullptr);
    const std::string all = p.joined();
    const std::size_t graph = all.find("Display cell_1,");
    const std::size_t curve = all.find("AppendToGraph fit_cell_1;ModifyGraph rgb(fit_cell_1)=");
    ASSERT_NE(graph, std::string::npos) << all;
    ASSERT_NE(curve, std::string::npos) << all;
    // AppendToGraph adds to a graph that already exists, so the fit curve can only follow the
    // Display command.
    EXPECT_LT(graph, curve);
    EXPECT_NE(all.find("fillfgc=(61440,61440,16384),linethick=0,fillpat=4;drawRect "), std::string::npos) << all;
}

namespace {

// Igor Pro without a page layout: the first title text box fails as Igor does.
struct NoLayoutIgor : igor::RecordingChannel {
    // Limits the refusal to one command. The same text box must get through the second time, or
    // the retry could not be told from a lasting failure.
    bool failed = false;
    int doScript(const std::string& command) override
    {
        // Only the page title starts this way. The labels of the single plots have a space after
        // Textbox and a different anchor, so they pass through.
        if (!failed && command.rfind("Textbox/F=0/A=LB", 0) == 0) {
            failed = true;
            // The refused command never reaches the base class, so it is recorded here. The mark
            // is ten characters long, and the test cuts off exactly that many to compare the retry
            // with it.
            traffic.push_back("(refused) " + command);
            return int(storePendingText("Igor says: there are no page layouts"));
        }
        return igor::RecordingChannel::doScript(command);
    }
};

struct SequenceExport {
    IgorPlot p;
    PrefStore store;
    // The member initialisers run before the constructor body, so this copy and the next one hold
    // the values from before the test changes anything.
    SeqPlotIgorOptions saved = SeqPlotIgorOptions::current;
    PageArrangement savedPage = sequenceSettings.page;
    // The export asks no layout dialog unless the test gives one; the
    // process's own dialog comes back afterwards.
    kdtest::KeptValue<decltype(runSeqPlotIgorDialog)> savedDialog{runSeqPlotIgorDialog};
    SequenceExport()
    {
        runSeqPlotIgorDialog = nullptr;
        sequenceSettings.page = startupPageArrangement();  // no options stored yet
        // The local store is made current before the preference is written, so the value goes into
        // it. The destructor detaches it while it still exists, since members are destroyed after
        // the destructor body.
        PrefStore::setCurrent(&store);
        Pref(kv::Value(std::string("DialogSeqPlotToIgor_createFolder"))).setValue(kv::Value(false));
        SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
        o = SeqPlotIgorOptions();
        // Image and note are switched off so that only the title, the graphs and the layout
        // commands remain to be checked.
        o.seqImage = false;
        o.note = false;
        // Columns count from 0, so this is the right one of two. A mistake in the cell arithmetic
        // shows up in the layout coordinates, which the left cell with its smaller offset would
        // show less clearly.
        o.gridColumns = 2;
        o.gridColumn = 1;
    }
    ~SequenceExport()
    {
        SeqPlotIgorOptions::current = saved;
        sequenceSettings.page = savedPage;
        PrefStore::setCurrent(nullptr);
    }
};

} // namespace

TEST(SeqPlotsIgor, TheLayoutGetsTitleAndEveryReadyPlotInItsCell)
{
    SequenceExport x;
    int dialogs = 0;
    runSeqPlotIgorDialog = [&](SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&) {
        ++dialogs;
        return 0;
    };
    ASSERT_EQ(exportPlotsToIgor(*x.p.seq), 0);
    // One dialog covers the whole export, however many plots it goes through.
    EXPECT_EQ(dialogs, 1);
    const std::vector<std::string> c = x.p.commands();
    const std::string id = x.p.seq->dataId().substr(0, 10);
    const std::string window = seqPlotIgorWindowName(*x.p.seq, "raw1");
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c.front(), "Silent 2");
    EXPECT_EQ(c[1], "Layout /C=1 as \"" + igor::legalName(id) + "\"");
    EXPECT_EQ(c[2].rfind("Textbox/F=0/A=LB/X=88.500000/y=2.000000 ", 0), 0u) << c[2];
    // Only the displayed ROIs: the background traces are not shown.
    EXPECT_EQ(c[3].rfind("Display " + window + "_1," + window + "_2 vs raw1_" + window + "_lapse as \"" + window +
                             "\";DoWindow/C " + window + ";",
                         0),
              0u)
        << c[3];
    // Only raw1 has values: its label, its place in the right half of the page, then Silent 3.
    EXPECT_EQ(c[c.size() - 3], "Textbox /F=0/A=MT/E \"raw F1\";Label left \"F\"");
    // Left, top, right and bottom in percent of the page. The plot's frame starts at x 0.3125 and
    // is 0.625 wide; in the right one of two columns it starts at (1 + 0.3125) / 2 = 0.65625 and
    // is 0.3125 wide, which gives 65.6 to 96.9. With one row, y stays at 36 to 50.
    EXPECT_EQ(c[c.size() - 2], "AppendToLayout/R " + window + " (65.6,36.0,96.9,50.0)/F=0/T=1");
    EXPECT_EQ(c.back(), "Silent 3");
    EXPECT_NE(x.p.wave("raw1_" + window + "_lapse"), nullptr);
}

TEST(SeqPlotsIgor, ANewDataFolderComesFirstAndNamesTheLayoutAndTheGraphs)
{
    SequenceExport x;
    // Overrides the false that the fixture stored; the export reads this choice from the
    // preferences, not from the options structure.
    Pref(kv::Value(std::string("DialogSeqPlotToIgor_createFolder"))).setValue(kv::Value(true));
    runSeqPlotIgorDialog = [](SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&) { return 0; };
    ASSERT_EQ(exportPlotsToIgor(*x.p.seq), 0);
    const std::vector<std::string> c = x.p.commands();
    ASSERT_GE(c.size(), 5u);
    // The folder "f" yymmdd "_" hhmmss and the tenths, made and selected before anything else.
    const std::string head = "NewDataFolder /O root:";
    ASSERT_EQ(c[0].rfind(head, 0), 0u) << c[0];
    const std::string folder = c[0].substr(head.size(), c[0].find(';') - head.size());
    // One letter, six digits of date, an underscore, six digits of time and one for the tenths: 1
    // + 6 + 1 + 6 + 1 = 15.
    EXPECT_EQ(folder.size(), 15u) << folder;
    EXPECT_EQ(c[0], head + folder + "; SetDataFolder root:" + folder);
    EXPECT_EQ(c[1], "Silent 2");
    const std::string id = x.p.seq->dataId().substr(0, 10);
    EXPECT_EQ(c[2], "Layout /C=1 as \"" + igor::legalName(id + folder) + "\"");
    // The folder name is added to the window name and the result made legal as a whole. The
    // rectangle is the same as without a folder: only names change.
    const std::string window = igor::legalName(seqPlotIgorWindowName(*x.p.seq, "raw1") + folder);
    EXPECT_EQ(c[c.size() - 2], "AppendToLayout/R " + window + " (65.6,36.0,96.9,50.0)/F=0/T=1");
    EXPECT_EQ(c.back(), "Silent 3");
}

TEST(SeqPlotsIgor, TheRatioGraphIsLabelledWithItsModeSignAndCalcium)
{
    SequenceExport x;
    runSeqPlotIgorDialog = [](SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&) { return 0; };
    SeqImage& seq = *x.p.seq;
    auto* ratio = dynamic_cast<RatioPlot*>(seq.ratioPlot.get());
    ASSERT_NE(ratio, nullptr);
    ASSERT_EQ(ratio->allocateValues(true), 0);
    for (int f = 0; f < 5; ++f)
        for (int r = 0; r < 2; ++r)
            ratio->setStoredValue(r, f, 0, float(r + f));
    ratio->valuesReady = true;
    ratio->setDisplayedYRange(0, 10);
    // Exports again and returns the text from the ratio label to the end of its command, or an
    // empty string when there is none. The raw plot's label is just "F" and matches neither
    // search. The recording is cleared first, so a label from an earlier call cannot be found.
    auto label = [&] {
        x.p.igorPro.traffic.clear();
        EXPECT_EQ(exportPlotsToIgor(seq), 0);
        for (const std::string& c : x.p.commands())
            if (const std::size_t at = c.find("Label left \"ratio"); at != std::string::npos)
                return c.substr(at);
            else if (const std::size_t minus = c.find("Label left \"-"); minus != std::string::npos)
                return c.substr(minus);
        return std::string();
    };
    seq.ratioParams.ratioMode = 2;
    seq.ratioParams.minusDisp = false;
    // The two bytes are the Greek capital delta in UTF-8. The literal is cut after them because F
    // is a hexadecimal digit and would otherwise be read as part of the escape.
    EXPECT_EQ(label(), "Label left \"ratio:\xce\x94" "F/F\"");
    seq.ratioParams.minusDisp = true;  // shown with the opposite sign
    EXPECT_EQ(label(), "Label left \"-ratio:\xce\x94" "F/F\"");
    const auto keptCalcium = BioImage::isCalciumDisplay;
    BioImage::isCalciumDisplay = [](const BioImage&) { return true; };
    // The mode is still 2 and the sign still reversed here, so the result shows that calcium
    // replaces only the part after the colon and leaves the minus in place.
    const std::string calcium = label();
    BioImage::isCalciumDisplay = keptCalcium;
    EXPECT_EQ(calcium, "Label left \"-ratio:[Ca]\"");
}

TEST(SeqPlotsIgor, ConfirmedOptionsTravelInTheSequencePreferences)
{
    SequenceExport x;
    runSeqPlotIgorDialog = [](SeqImage&, SeqPlotIgorOptions& o, std::string&, std::string&) {
        o.raw2Plot = false;
        o.plotOption26 = true;
        o.lineSize = 2.5f;
        o.fontSize = 20;
        o.frames[3] = IgorFrame{0.25, 0.5, 0.5, 0.125};
        o.gridColumns = 3;
        o.gridRows = 2;
        o.gridColumn = 2;
        o.gridRow = 1;
        return 0;
    };
    ASSERT_EQ(exportPlotsToIgor(*x.p.seq), 0);
    // written into the record, read back by the next start
    std::vector<std::uint8_t> record(282, 0);
    // Has to come before the reset below, because the confirmed options are held in
    // sequenceSettings.page and would be lost with it.
    packPageArrangement(record.data());
    sequenceSettings.page = startupPageArrangement();
    SeqPlotIgorOptions::current = SeqPlotIgorOptions();
    igorOptionsFromPreferences();  // a start without stored options keeps the defaults
    // The dialog had switched this off, so true shows that the defaults are in force and nothing
    // is left over from the export.
    EXPECT_TRUE(SeqPlotIgorOptions::current.raw2Plot);
    unpackPageArrangement(record.data());
    igorOptionsFromPreferences();
    const SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
    EXPECT_FALSE(o.raw2Plot);
    // Not touched in the dialog: a neighbouring option must not change when raw2Plot and
    // plotOption26 are stored.
    EXPECT_TRUE(o.raw1Plot);
    EXPECT_TRUE(o.plotOption26);
    EXPECT_FLOAT_EQ(o.lineSize, 2.5f);
    EXPECT_EQ(o.fontSize, 20);
    EXPECT_DOUBLE_EQ(o.frames[3].x, 0.25);
    EXPECT_DOUBLE_EQ(o.frames[3].height, 0.125);
    EXPECT_EQ(o.gridColumns, 3);
    EXPECT_EQ(o.gridRows, 2);
    EXPECT_EQ(o.gridColumn, 2);
    EXPECT_EQ(o.gridRow, 1);
}

TEST(SeqPlotsIgor, CancelSendsNothingAndAMissingLayoutIsMadeForTheTitle)
{
    {
        SequenceExport x;
        runSeqPlotIgorDialog = [](SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&) { return 257; };
        EXPECT_EQ(exportPlotsToIgor(*x.p.seq), 257);
        EXPECT_TRUE(x.p.igorPro.traffic.empty());
    }
    {
        SequenceExport x;
        NoLayoutIgor igorPro;
        // Takes the place of the fixture's own recorder, so this block reads igorPro.traffic and
        // not x.p.commands().
        igor::setChannel(&igorPro);
        // No Layout command is sent up front, so the title is the first to find that there is no
        // page. The export then makes one and sends the title again, word for word.
        SeqPlotIgorOptions::current.newLayoutPage = false;
        ASSERT_EQ(exportPlotsToIgor(*x.p.seq), 0);
        ASSERT_GE(igorPro.traffic.size(), 4u);
        EXPECT_EQ(igorPro.traffic[0], "Silent 2");
        EXPECT_EQ(igorPro.traffic[1].rfind("(refused) Textbox", 0), 0u);
        EXPECT_EQ(igorPro.traffic[2], "Layout /C=1");
        EXPECT_EQ(igorPro.traffic[3], igorPro.traffic[1].substr(10));
        EXPECT_EQ(igorPro.traffic.back(), "Silent 3");
    }
    {
        // An error on the way still ends Igor's silent mode.
        SequenceExport x;
        SeqPlotIgorOptions::current.onLayout = false;
        x.p.plot->setDisplayedYRange(-20, 20);
        x.p.igorPro.failWith = 0;
        x.p.seq->plotDisplay.hideEachPlot = true;  // raw1 has nothing to plot: 256
        EXPECT_EQ(exportPlotsToIgor(*x.p.seq), 256);
        EXPECT_EQ(x.p.commands(), (std::vector<std::string>{"Silent 2", "Silent 3"}));
    }
}

TEST(SeqPlotsIgor, CellRectanglesOfThePageGrid)
{
    struct Case {
        int columns, rows, column, row;
        IgorFrame expected;
    };
    const IgorFrame r{0.3125, 0.36, 0.625, 0.14};
    const Case cases[] = {
        {1, 1, 0, 0, {0.3125, 0.36, 0.625, 0.14}},
        {2, 1, 1, 0, {0.65625, 0.36, 0.3125, 0.14}},
        {2, 2, 5, -1, {0.65625, 0.18, 0.3125, 0.07}},  // the cell clamped into the grid
        {0, 0, 0, 0, {0.3125, 0.36, 0.625, 0.14}},     // the grid at least 1 x 1
    };
    for (const Case& c : cases) {
        SeqPlotIgorOptions o;
        o.gridColumns = c.columns;
        o.gridRows = c.rows;
        o.gridColumn = c.column;
        o.gridRow = c.row;
        const IgorFrame g = layoutCellRect(o, r);
        EXPECT_DOUBLE_EQ(g.x, c.expected.x);
        EXPECT_DOUBLE_EQ(g.y, c.expected.y);
        EXPECT_DOUBLE_EQ(g.width, c.expected.width);
        EXPECT_DOUBLE_EQ(g.height, c.expected.height);
    }
    SeqPlotIgorOptions o;
    EXPECT_DOUBLE_EQ(o.frames[7].width, 0.35);
    EXPECT_EQ(o.gridColumns, 1);
}

// The file plot goes over as a time wave of the recordings and one wave per
// ROI in a graph of its own, placed on a new layout page under a title.
TEST(SeqPlotIgor, TheFilePlotSendsOneWavePerRoiAgainstTheRecordingTimes)
{
    IgorPlot p;
    auto* fp = dynamic_cast<SeqFilePlot*>(p.seq->filePlot.get());
    ASSERT_NE(fp, nullptr);
    const SeqPlotIgorOptions kept = SeqPlotIgorOptions::current;
    const auto keptDialog = runSeqPlotIgorDialog;
    runSeqPlotIgorDialog = nullptr;
    SeqPlotIgorOptions::current.seqImage = false;
    SeqPlotIgorOptions::current.note = false;
    EXPECT_EQ(exportFilePlotToIgor(*fp), 256);  // nothing collected yet
    for (int k = 0; k < 3; ++k) {
        SeqFilePlot::PlotUnit u;
        // Recordings at 0, 2000 and 4000 ms, which the time wave must carry as 0, 2 and 4 in the
        // default unit of seconds.
        u.timeMs = 2000.0 * k;
        u.value[0] = float(k + 1);
        u.value[1] = float(-k);
        fp->addUnit(u, 1000 + k);
    }
    messageT m{msgExportToIgor};  // the file plot window's Export to Igor
    const int st = fp->message(&m);
    // Options and dialog are put back before the status is asserted, so a failure here does not
    // change the tests that follow.
    SeqPlotIgorOptions::current = kept;
    runSeqPlotIgorDialog = keptDialog;
    ASSERT_EQ(st, 0) << lastErrorMessage();
    const std::string B = igor::legalName(seqPlotIgorWindowName(*p.seq, "raw1"));
    const std::string lapse = igor::legalName(p.seq->dataId().substr(0, 10) + "_filePlot_lapse");
    std::vector<std::string> names;
    for (const igor::Wave& w : p.igorPro.waves)
        names.push_back(w.name);
    // The ROI suffixes start at 0 in the file plot, whereas the sequence graph counts its ROIs
    // from 1.
    EXPECT_EQ(names, (std::vector<std::string>{lapse, B + "_0", B + "_1"}));  // one channel: raw F1 only
    ASSERT_TRUE(p.wave(lapse));
    EXPECT_EQ(p.wave(lapse)->values(), (std::vector<double>{0, 2, 4}));  // seconds
    EXPECT_EQ(p.wave(B + "_1")->values(), (std::vector<double>{0, -1, -2}));
    const std::string all = p.joined();
    EXPECT_EQ(all.rfind("Layout /C=1 as ", 0), 0u) << all;
    EXPECT_NE(all.find("Display " + B + "_0," + B + "_1 vs " + lapse + " as \"" + B + "\";DoWindow/C " + B +
                       ";Label bottom \"[sec]\""),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("ModifyGraph rgb(" + B + "_0)=("), std::string::npos);
    EXPECT_NE(all.find("ModifyGraph lsize=0.1"), std::string::npos);
    EXPECT_NE(all.find("AppendToLayout/M " + B + " (5.0,11.0,15.0,16.0)/F=0/T=1"), std::string::npos) << all;

    igor::setChannel(nullptr);
    EXPECT_EQ(exportFilePlotToIgor(*fp), 266);
}

namespace {

// Three channels of three samples, the second not recorded: channel 0 shown
// through a window of counts (-100 .. 100), channel 2 through its low and
// high counts (0 .. 1000).
std::unique_ptr<AdConv> linkedSweep()
{
    auto r = std::make_unique<AdConv>(7);
    r->divider = 100;
    r->setChannelCount(3);
    r->setPointCount(3);
    r->allocateData();
    const std::int16_t samples[3][3] = {{10, 12, 8}, {0, 0, 0}, {0, 500, 1000}};
    for (int c = 0; c < 3; ++c)
        std::copy(samples[c], samples[c] + 3, r->rawChannel(c));
    r->channels[1].enabled = false;
    AdConv::Channel& a = r->channels[0];
    // A sample is shown as (count - offset) * scale, so 10, 12 and 8 become 0, 1 and -1. The span
    // counts both ends: -100 with 201 counts ends at 100, and the axis runs from (-100 - 10) * 0.5
    // = -55 to (100 - 10) * 0.5 = 45.
    a.offset = 10, a.scale = 0.5, a.displayMode = 1, a.displayBottom = -100, a.displaySpan = 201;
    AdConv::Channel& b = r->channels[2];
    // In this display mode the axis comes from the low and high counts, 0 and 1000, which a scale
    // of 0.01 turns into 0 to 10.
    b.offset = 0, b.scale = 0.01, b.displayMode = 0, b.rangeLow = 0, b.rangeHigh = 1000;
    r->setLoaded(true);
    return r;
}

} // namespace

TEST(SeqPlotsIgor, TheLinkedSweepsRecordedChannelsGoAsWavesGraphsAndTracesOfTheRatioGraph)
{
    IgorPlot p;
    p.seq->dataIdString("CELL000001", false);
    const std::unique_ptr<AdConv> sweep = linkedSweep();
    std::array<std::string, 8> names;
    std::array<float, 8> low{}, high{};
    // Fills names, low and high by channel index, and the append call further down needs them as
    // they are left here. The 2 asks for two graphs of each recorded channel.
    ASSERT_EQ(exportLinkedAdChannelsToIgor(*p.seq, sweep.get(), names, low, high, 2, 0.5f), 0);

    std::vector<std::string> waves;
    for (const igor::Wave& w : p.igorPro.waves)
        waves.push_back(w.name);
    EXPECT_EQ(waves, (std::vector<std::string>{"CELL000001_ad0", "CELL000001_ad2"}));
    EXPECT_EQ(p.wave("CELL000001_ad0")->values(), (std::vector<double>{0, 1, -1}));
    EXPECT_EQ(p.wave("CELL000001_ad2")->values(), (std::vector<double>{0, 5, 10}));
    EXPECT_EQ(names[0], "CELL000001_ad0");
    // A channel that was not recorded keeps its slot with an empty name, so index 2 still means
    // channel 2.
    EXPECT_TRUE(names[1].empty());
    EXPECT_FLOAT_EQ(low[0], -55);
    EXPECT_FLOAT_EQ(high[0], 45);
    EXPECT_FLOAT_EQ(low[2], 0);
    EXPECT_FLOAT_EQ(high[2], 10);
    // Both %d take the graph's number, once in the title and once in the window name, because two
    // graphs of the same wave need different windows.
    const std::string ad0 = "Display CELL000001_ad0 as \"plotCELL000001_ad0_%d\";DoWindow/C plotCELL000001_ad0_%d;"
                            "ModifyGraph rgb=(65535,2560,2560),lsize=0.5;SetAxis left -55,45";
    EXPECT_EQ(p.commands(), (std::vector<std::string>{
                                stringf(ad0.c_str(), 0, 0), stringf(ad0.c_str(), 1, 1),
                                "Display CELL000001_ad2 as \"plotCELL000001_ad2_0\";DoWindow/C plotCELL000001_ad2_0;"
                                "ModifyGraph rgb=(2560,2560,65535),lsize=0.5;SetAxis left 0,10",
                                "Display CELL000001_ad2 as \"plotCELL000001_ad2_1\";DoWindow/C plotCELL000001_ad2_1;"
                                "ModifyGraph rgb=(2560,2560,65535),lsize=0.5;SetAxis left 0,10"}));

    // On a ratio graph: each recorded channel on a free axis of its own, offset by its channel index.
    igor::CommandBuffer buffer;
    ASSERT_EQ(appendLinkedAdTracesToGraph(sweep.get(), names, low, high, buffer, 0.5f), 0);
    // The main axis moves up to start at 0.26, which leaves the strip from 0 to 0.24 to the sweep.
    // The axis of channel 0 sits at position 0 and that of channel 2 at 40, so 20 for each channel
    // index, counting the unrecorded one.
    EXPECT_EQ(buffer.text(), "ModifyGraph axisEnab(left)={0.26,1};"
                             "AppendToGraph /L=ad0 /C=(65535,2560,2560) CELL000001_ad0;SetAxis ad0 -55,45;"
                             "ModifyGraph freePos(ad0)=0,axisEnab(ad0)={0, 0.24},lsize(CELL000001_ad0)=0.5;"
                             "AppendToGraph /L=ad2 /C=(2560,2560,65535) CELL000001_ad2;SetAxis ad2 0,10;"
                             "ModifyGraph freePos(ad2)=40,axisEnab(ad2)={0, 0.24},lsize(CELL000001_ad2)=0.5");

    // Without a sweep: 256 and nothing sent.
    p.igorPro.traffic.clear();
    EXPECT_EQ(exportLinkedAdChannelsToIgor(*p.seq, nullptr, names, low, high, 1, 0.5f), 256);
    EXPECT_EQ(appendLinkedAdTracesToGraph(nullptr, names, low, high, buffer, 0.5f), 256);
    EXPECT_TRUE(p.igorPro.traffic.empty());
}

TEST(SeqPlotsIgor, ASweepOfADataFileIsMovedToTheLinkedRecordAndKeptThere)
{
    IgorPlot p;
    AdConv sweep;
    sweep.setFile(ElOpFile(KD_SOURCE_DIR "/ad/tests/data/recording.dta"));
    ASSERT_EQ(sweep.readFromDataFile(0, 0, false), 0);
    ASSERT_EQ(sweep.loadRecord(1, 0, false), 0);
    ASSERT_EQ(sweep.dataId(), "REC0000001");
    std::array<std::string, 8> names;
    std::array<float, 8> low{}, high{};
    // Copies the ten characters of the id without a terminating zero, so the field is not to be
    // read as a C string.
    std::memcpy(p.seq->linkedAdId_, "REC0000003", 10);
    ASSERT_EQ(exportLinkedAdChannelsToIgor(*p.seq, &sweep, names, low, high, 0, 0.1f), 0);
    // The export moves the caller's own sweep object to the linked record and does not move it
    // back.
    EXPECT_EQ(sweep.dataId(), "REC0000003");
    EXPECT_TRUE(sweep.databuf_valid);
    ASSERT_FALSE(p.igorPro.waves.empty());
    EXPECT_EQ(std::int64_t(p.igorPro.waves[0].values().size()), sweep.pointsPerChannel());
    EXPECT_TRUE(p.commands().empty()) << "no graphs asked for";

    // A linked id the file does not hold: its status, the sweep where it was, nothing sent.
    p.igorPro.waves.clear();
    std::memcpy(p.seq->linkedAdId_, "REC0000009", 10);
    EXPECT_NE(exportLinkedAdChannelsToIgor(*p.seq, &sweep, names, low, high, 0, 0.1f), 0);
    // The failed search must leave the sweep on the record it had before the call, which is now
    // the third one and not the first.
    EXPECT_EQ(sweep.dataId(), "REC0000003");
    EXPECT_TRUE(p.igorPro.waves.empty());
}

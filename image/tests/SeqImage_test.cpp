/*
 * Checks the state a new sequence starts with, the one blink target that the sequences share, how
 * plots are made, told and deleted, the browser summary, and the commands of the tracker and
 * neuron tracer layers. Most tests watch the code through static hooks: they install a lambda or a
 * counting subclass, run the sequence and compare what was recorded. The hooks outlive a test, so
 * a test that sets one puts it back to nullptr. Between the two only EXPECT is used, because a
 * failing ASSERT would return early and leave the hook installed for the tests that follow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/messageT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/dispatch.h"
#include "platform/host.h"

TEST(SeqImage, ANewSequenceStartsWithItsColoursPlotsAndTimeWindow)
{
    SeqImage seq;
    EXPECT_TRUE(seq.isSequence());
    EXPECT_STREQ(seq.fileExtension(), "dts");
    EXPECT_EQ(seq.pixelType_(), 1);
    ASSERT_EQ(seq.roiColors.count(), 20);
    // Colour components are 16 bits wide, so 0xF000 is a strong red, not an overflow.
    EXPECT_EQ(seq.roiColors.at(0)->red, 0xF000);
    EXPECT_EQ(*seq.roiColors.at(1), (RGBColor{3171, 22199, 30340}));
    EXPECT_EQ(*seq.roiColors.at(19), (RGBColor{24576, 24576, 24576}));
    EXPECT_EQ(seq.rois().count(), 0);
    EXPECT_EQ(seq.roiSet.activeRoi, -1);
    EXPECT_EQ(seq.roiSet.highlightedRoi, -1);
    EXPECT_EQ(seq.roiSet.owner, &seq);
    EXPECT_EQ(seq.timeWindowStart, 0.0);
    EXPECT_EQ(seq.timeWindowEnd, 10.0);
    EXPECT_EQ(seq.analysisOverlayShown, 1);
    EXPECT_EQ(seq.roiDrag.targetRoi, -1);
    EXPECT_EQ(seq.roiDrag.rubberBand.s.x, 1);

    // Nine plots, then the sparse plot; the file plot stays out of the list.
    const std::vector<std::string> names = {"raw1", "raw2", "raw3", "raw4", "ratio", "ratioF2",
                                            "ratioF3", "ratioF4", "ratioF3F4", "sparse"};
    ASSERT_EQ(seq.plots.count(), 10);
    for (std::int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ((*seq.plots.at(i))->name, names[std::size_t(i)]);
        // The ids follow the list order: index 0 has 1001, index 8 has 1009 and the sparse plot at
        // index 9 has 1010. The file plot takes 1011, checked below.
        EXPECT_EQ((*seq.plots.at(i))->plotId, i < 9 ? 1001 + i : 1010);
        EXPECT_NE(*seq.plots.at(i), seq.filePlot.get());
    }
    EXPECT_EQ(*seq.plots.at(9), seq.sparsePlot.get());
    EXPECT_EQ(seq.ratioF2Plot->position, (vec2<double>{45, 485}));
    EXPECT_EQ(seq.filePlot->plotId, 1011);
    EXPECT_EQ(seq.filePlot->rangeHigh, 255);

    // The particle analysis windows start 100 x 80 along the diagonal.
    const auto& frames = seq.particleAnalysis.plotWindowFrames;
    // The checked origins fit 100 + 50 * (i % 5) + 10 * (i / 5) in both x and y: window 4 gives
    // 100 + 200 + 0 = 300, window 5 gives 100 + 0 + 10 = 110 and window 19 gives 100 + 200 + 30 =
    // 330.
    EXPECT_EQ(frames[0].o, (vec2<int>{100, 100}));
    EXPECT_EQ(frames[5].o, (vec2<int>{110, 110}));
    EXPECT_EQ(frames[4].o, (vec2<int>{300, 300}));
    EXPECT_EQ(frames[19].o, (vec2<int>{330, 330}));
    EXPECT_EQ(frames[19].s, (vec2<int>{100, 80}));
    EXPECT_EQ(seq.particleAnalysis.dialogOpen.load(), 0);
    EXPECT_EQ(seq.particleAnalysis.showPreview.load(), 1);

    // The blink target is made once for the whole program.
    SeqImageBlinkingProc* target = SeqImageBlinkingProc::shared();
    ASSERT_NE(target, nullptr);
    SeqImage second;
    EXPECT_EQ(SeqImageBlinkingProc::shared(), target);
}

TEST(SeqImage, TheBlinkAlternatesShortOnAndLongOffTicks)
{
    // The sequence has to exist before shared() is read, since the target is null until a first
    // sequence is made.
    SeqImage seq;
    SeqImageBlinkingProc* blink = SeqImageBlinkingProc::shared();
    int ticks = 0;
    SeqImageBlinkingProc::deliverTick = [&](messageT& m) { ticks += m.code == 31154; };
    for (int i = 0; i < 4; ++i) {
        blink->timerProc(nullptr);
        // Compared with the phase that timerProc has just left, so the check holds whichever phase
        // the blink starts in: 0.2 with blinkPhase set, 0.9 without.
        EXPECT_EQ(blink->nextInterval(), SeqImageBlinkingProc::blinkPhase ? 0.2 : 0.9);
    }
    EXPECT_EQ(ticks, 4);
    SeqImageBlinkingProc::deliverTick = nullptr;
}

TEST(SeqImage, SequencesMadeAtOnceOnWorkerThreadsShareOneBlinkTargetThatTicksOnTheMainThread)
{
    // As when a conversion opens several files at once: in a process of its
    // own, these are its first sequences.
    const bool first = SeqImageBlinkingProc::shared() == nullptr;
    // Atomic because a tick delivered on the wrong thread would count from a worker while the main
    // thread is counting too.
    std::atomic<int> onMain{0}, offMain{0};
    SeqImageBlinkingProc::deliverTick = [&](messageT& m) {
        if (m.code == 31154)
            ++(kv::dispatch::isMainThread() ? onMain : offMain);
    };
    constexpr int workers = 8;
    std::vector<SeqImageBlinkingProc*> seen(workers);
    std::atomic<int> waiting{workers}, done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            // A spinning start gate: each worker lowers the count and waits for zero, so that the
            // eight constructors run as close together as possible and compete to make the target.
            --waiting;
            while (waiting.load() > 0) {
            }
            {
                SeqImage seq;
                // Each worker writes its own element, and the elements are read only after the
                // join, so the vector needs no lock.
                seen[std::size_t(i)] = SeqImageBlinkingProc::shared();
            }
            // Raised after the inner block, when the sequence is already destroyed, so the main
            // thread keeps serving its queue through every destructor.
            ++done;
        });
    // A sequence going away tells its windows on the main thread, which serves them meanwhile.
    while (done.load() < workers)
        kv::dispatch::drainMainQueue();
    // Joining comes after the drain loop: a main thread blocked in join could not serve what the
    // destructors send to it.
    for (std::thread& t : threads)
        t.join();
    for (SeqImageBlinkingProc* target : seen) {
        EXPECT_NE(target, nullptr);
        EXPECT_EQ(target, seen[0]);
    }
    // Runs what was queued after the loop's last drain, so the tick counts are complete before
    // they are read.
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(offMain.load(), 0) << "a tick told the windows from a worker thread";
    if (first)
        EXPECT_EQ(onMain.load(), 1) << "the chain of ticks starts on the main thread";
    // The lambda refers to this test's local counters and must not stay installed after they are
    // gone.
    SeqImageBlinkingProc::deliverTick = nullptr;
}

TEST(SeqImage, PlotsComeFromTheInstalledMakerAndAreDeletedWithTheSequence)
{
    // Static, since a local class cannot use the automatic variables of the function around it.
    static int alive = 0;
    struct CountedPlot : SeqPlot {
        using SeqPlot::SeqPlot;
        // Declared beside the inherited constructors so that a plot made through the maker raises
        // the count.
        CountedPlot(SeqImage* s, Kind k, std::int32_t id, const char* n, double x, double y) : SeqPlot(s, k, id, n, x, y)
        {
            ++alive;
        }
        ~CountedPlot() override { --alive; }
    };
    SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
        return std::unique_ptr<SeqPlot>(new CountedPlot(&s, k, id, n, x, y));
    };
    {
        SeqImage seq;
        // Ten plots in the list and the file plot outside it.
        EXPECT_EQ(alive, 11);
    }
    SeqPlot::maker = nullptr;
    EXPECT_EQ(alive, 0);
}

TEST(SeqImage, BrowserSummaryShowsTheRecordsCommentOrItsOwn)
{
    SeqImage record;
    record.exp_time = 1700000000;
    record.setComment("from the record");
    std::uint8_t header[ElOp::recordHeaderRoom] = {};
    record.packHeader(header);

    SeqImage seq;
    seq.setComment("own comment");
    ElOp::SeglistRec entry;
    ASSERT_EQ(seq.describeForBrowser(entry, ElOpInfo(), header), 0);
    EXPECT_EQ(entry.comment, "from the record");

    // A header whose image part cannot be read (a damaged channel field) shows the sequence's own comment.
    header[ElOp::elementHeaderSize + 8] = 7;
    // The damaged image part does not make the call fail: the status stays 0 and only the source
    // of the comment changes.
    ASSERT_EQ(seq.describeForBrowser(entry, ElOpInfo(), header), 0);
    EXPECT_EQ(entry.comment, "own comment");
}

TEST(SeqImage, FrameChangesReachEveryPlotAndTheFilePlot)
{
    static std::vector<std::int32_t> told;
    struct Listening : SeqPlot {
        using SeqPlot::SeqPlot;
        int message(messageT& m) override
        {
            if (m.code == 31257)
                told.push_back(plotId);
            return 0;
        }
    };
    SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
        return std::unique_ptr<SeqPlot>(new Listening(&s, k, id, n, x, y));
    };
    SeqImage seq;
    // The plots are made while the sequence is constructed, so the maker can go as soon as the
    // sequence exists.
    SeqPlot::maker = nullptr;
    // Drops what the plots may have recorded during construction, and what an earlier run left in
    // the static list.
    told.clear();
    seq.notifyPlotsFrameChanged();
    // The listed plots are told in list order, and the file plot comes last.
    const std::vector<std::int32_t> order = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011};
    EXPECT_EQ(told, order);
}

TEST(SeqImage, TheTrackerLayerTogglesTheBacteriaTrackerWindow)
{
    static int open = 0;
    struct Window : SeqImageTracker::TrackerWindow {
        Window() { ++open; }
        // Only orderOut lowers the count, so reaching 0 shows that the window was taken off the
        // screen and not merely deleted.
        void orderOut() override { --open; }
    };
    SeqImageTracker seq;
    EXPECT_TRUE(seq.isSequence());
    messageT toggle;
    toggle.code = 31113;
    EXPECT_EQ(seq.handleMessage(&toggle), 270);  // no tracker windows installed
    SeqImageTracker::makeBacteriaTracker = [](SeqImageTracker&) { return std::make_unique<Window>(); };
    EXPECT_EQ(seq.handleMessage(&toggle), 0);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(seq.handleMessage(&toggle), 0);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(seq.bacteriaTracker, nullptr);
    SeqImageTracker::makeBacteriaTracker = nullptr;

    // Menu validation: the result item shows whether tracking ran.
    struct Item : kv::host::MenuItem {
        bool checked = false;
        long tag() const override { return 31112; }
        void setTag(long) override {}
        std::string title() const override { return std::string(); }
        void setTitle(const std::string&) override {}
        std::string action() const override { return "menuAction:"; }
        bool isEnabled() const override { return true; }
        void setEnabled(bool) override {}
        bool isChecked() const override { return checked; }
        void setChecked(bool on) override { checked = on; }
        std::string keyEquivalent() const override { return std::string(); }
        unsigned keyModifiers() const override { return 0; }
        kv::host::Menu* submenu() const override { return nullptr; }
        void setSubmenu(kv::host::Menu*) override {}
        kv::host::Menu* menu() const override { return nullptr; }
        bool isSeparator() const override { return false; }
    } menuItem;
    kv::host::MenuItem* item = &menuItem;
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = 31112;
    query.objectRef = item;
    // A menu query answers 1 for a disabled item and 0 for an enabled one; the check mark is set
    // on the item itself.
    EXPECT_EQ(seq.handleMessage(&query), 1);
    EXPECT_FALSE(item->isChecked());
    struct Result : SeqImageQdotTracker::QdotResult {
        int writeBlock(ElOpFile&) override { return 0; }
        int drawOverlay(const rectT<int>&, const rectT<double>&) override { return 0; }
        bool drawsRawForRatio() const override { return false; }
        int showView() override { return 0; }
    };
    seq.trackerResult = std::make_unique<Result>();
    seq.handleMessage(&query);
    EXPECT_TRUE(item->isChecked());
    // The tracker item is disabled until a tracker window can be made.
    query.param1 = 31113;
    EXPECT_EQ(seq.handleMessage(&query), 1);
    SeqImageTracker::makeBacteriaTracker = [](SeqImageTracker&) { return std::make_unique<Window>(); };
    EXPECT_EQ(seq.handleMessage(&query), 0);
    SeqImageTracker::makeBacteriaTracker = nullptr;
    messageT other;
    other.code = 31999;
    // An unknown code gets the same 270 as a known command whose hook is not installed.
    EXPECT_EQ(seq.handleMessage(&other), 270);
}

TEST(SeqImage, TheNeuronTracerLayerRunsTheShollToolsThroughItsHook)
{
    SeqImageNeuronTracer seq;
    messageT query;
    query.code = msgMenuQuery;
    messageT run;
    run.code = 31312;
    for (long tag : {31300, 31311, 31312}) {
        query.param1 = tag;
        EXPECT_EQ(seq.handleMessage(&query), 1) << tag;  // disabled without the tools
    }
    EXPECT_EQ(seq.handleMessage(&run), 270);
    std::int64_t seen = 0;
    // The hook's return value becomes the result of the command, and the code it receives is that
    // of the message: 31312 here, although the query before it asked about 31300.
    SeqImageNeuronTracer::shollBonfireCommand = [&](std::int64_t code) {
        seen = code;
        return 0;
    };
    query.param1 = 31300;
    EXPECT_EQ(seq.handleMessage(&query), 0);
    EXPECT_EQ(seq.handleMessage(&run), 0);
    EXPECT_EQ(seen, 31312);
    SeqImageNeuronTracer::shollBonfireCommand = nullptr;
}

// The scan plan of the event search over ROI sizes.
#include "seqplot/SeqPlotSearchEvents.h"

#include <gtest/gtest.h>

namespace {

using seqsearch::SizeStep;

// With the default settings each next side is the side plus a fifth of it in whole numbers, and
// the step is that same fifth. For example 26 / 5 = 5 gives step 5 and next side 31, and 31 / 5 =
// 6 gives 37. After 88 the next side would be 105, which is past the largest default size.
TEST(SearchEventsPlan, DefaultSidesAndSteps)
{
    const std::vector<SizeStep> want = {{8, 1},   {9, 1},   {10, 2},  {12, 2},  {14, 2},  {16, 3},
                                        {19, 3},  {22, 4},  {26, 5},  {31, 6},  {37, 7},  {44, 8},
                                        {52, 10}, {62, 12}, {74, 14}, {88, 17}};
    EXPECT_EQ(seqsearch::sizePlan({}), want);
}

TEST(SearchEventsPlan, SettingsAtTheirEdges)
{
    struct Case {
        // The four numbers are the smallest side, the largest side, the divisor for the growth and
        // the divisor for the step. A divisor of 1 adds the whole side, so 8 goes to 16. Growth is
        // at least 1: with divisor 5, side 3 would add 3 / 5 = 0 but goes on to 4.
        seqsearch::Settings s;
        std::vector<SizeStep> want;
    } cases[] = {
        {{9, 8, 5, 5}, {}},                                        // min above max: nothing
        {{8, 64, 0, 5}, {{8, 1}, {16, 3}, {32, 6}, {64, 12}}},     // inc 0 doubles
        {{8, 64, 1, 5}, {{8, 1}, {16, 3}, {32, 6}, {64, 12}}},     // inc 1 too
        {{3, 5, 5, 0}, {{3, 1}, {4, 1}, {5, 1}}},                  // a shift of 0 steps by 1
        {{3, 4, 5, -2}, {{3, 1}, {4, 1}}},
        {{2147483646, 2147483647, 5, 5}, {{2147483646, 429496729}}},  // no wrap past the largest side
    };
    for (const Case& c : cases)
        EXPECT_EQ(seqsearch::sizePlan(c.s), c.want) << c.s.sizeMin << ".." << c.s.sizeMax;
}

TEST(SearchEventsPlan, RowsAndColumnsOnA64By64Frame)
{
    // Side 52 has rows at 0 and 10 with one column; 62 one row and no column; 74 and 88 nothing.
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {52, 10}), (std::vector<std::int32_t>{0, 10}));
    // Columns are counted as (extent - side) / step in whole numbers: (64 - 52) / 10 = 1. Rows are
    // listed as origins instead, and two of them fit here, so the two counts differ for the same
    // step.
    EXPECT_EQ(seqsearch::columnCount(64, {52, 10}), 1);
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {62, 12}), std::vector<std::int32_t>{0});
    EXPECT_EQ(seqsearch::columnCount(64, {62, 12}), 0);
    EXPECT_TRUE(seqsearch::rowOrigins(0, 64, {74, 14}).empty());
    EXPECT_TRUE(seqsearch::rowOrigins(0, 64, {88, 17}).empty());
    // The difference is negative here, (64 - 88) / 17, and the count must come out as 0 and not as
    // -1.
    EXPECT_EQ(seqsearch::columnCount(64, {88, 17}), 0);
    // Origins run from 0 to 55. Origin 56 would end exactly on the far edge, 56 + 8 = 64, and is
    // left out.
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {8, 1}).size(), 56u);
    EXPECT_EQ(seqsearch::columnCount(64, {8, 1}), 56);
    // A region given with a negative extent runs from its far edge.
    EXPECT_EQ(seqsearch::rowOrigins(20, -20, {8, 4}).front(), 0);
    // The sign of the extent is dropped before counting: (20 - 8) / 4 = 3.
    EXPECT_EQ(seqsearch::columnCount(-20, {8, 4}), 3);
}

TEST(SearchEventsPlan, NodeTitle)
{
    EXPECT_EQ(seqsearch::nodeTitle(8, 0, 0, 3), "8x8(0,0) 3 events");
    // The arguments are side, x, y and number of events. The word "events" stays plural for a
    // single one, and the dialog test below looks for it in the outline's titles.
    EXPECT_EQ(seqsearch::nodeTitle(52, 10, 0, 1), "52x52(10,0) 1 events");
}

} // namespace

// ---------------------------------------------------------------- the search

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>
#include <array>

#include "foundation/Pref.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/dispatch.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

// A 32 x 32 sequence of 12 frames, flat at 100 but for a bright 8 x 8 patch at
// (8, 8) in frames 5 and 6; ROIs given by the test; small search sizes.
struct SearchFixture {
    std::unique_ptr<SeqImage> seq;
    // Not owned: it points at the raw plot held by seq and is valid as long as seq is.
    SeqPlotBase* plot = nullptr;
    PrefStore store;

    explicit SearchFixture(int rois)
    {
        // The store has to be current before the settings are written, so that they land in this
        // fixture's store. A test that wants other sizes sets them after building the fixture, as
        // the constructor writes its own.
        PrefStore::setCurrent(&store);
        Pref("SeqPlotSearchEventRoiSizeMin").setValue(kv::Value(std::int64_t(8)));
        Pref("SeqPlotSearchEventRoiSizeMax").setValue(kv::Value(std::int64_t(10)));
        Pref("SeqPlotSearchEventRoiShift").setValue(kv::Value(2.0));
        // The plots must be installed before the sequence is made, because the sequence creates
        // its plots itself. Otherwise the cast at the end of the constructor finds no raw plot.
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        SeqPlot::maker = nullptr;
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 32, 32, 1, 12, 1), 0);
        EXPECT_EQ(seq->allocateData(), 0);
        seq->setLoaded(true);
        seq->fixedInterval = 100;
        for (int f = 0; f < 12; ++f) {
            auto* p = static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, 0));
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    p[y * 32 + x] = std::uint16_t((f == 5 || f == 6) && x >= 8 && x < 16 && y >= 8 && y < 16 ? 3000 : 100);
        }
        // The x origin equals the ROI's index, so no two ROIs have the same bounds, and a ROI
        // lost, doubled or put back in another order shows up when the lists are compared.
        for (int k = 0; k < rois; ++k)
            seq->rois().plist.appendCopy(new Roi(rectT<double>(k, k % 7, 2 + k % 3, 2)));
        plot = dynamic_cast<SeqPlotBase*>(seq->raw1Plot.get());
    }
    // Runs before the members are destroyed, so the current store does not point at a dead one.
    ~SearchFixture() { PrefStore::setCurrent(nullptr); }

    // Each ROI's bounds as x, y, width, height.
    std::vector<std::array<int, 4>> roiBounds() const
    {
        std::vector<std::array<int, 4>> out;
        for (std::int64_t i = 0; i < seq->rois().count(); ++i) {
            const rectT<int> r = roiBoundsAtFrame(seq->roiSet, std::int32_t(i), -1);
            out.push_back({r.o.x, r.o.y, r.s.x, r.s.y});
        }
        return out;
    }
};

// Lets the main thread run what the worker posts until the search is over.
void pumpUntilIdle(SeqPlotSearchEvents& s)
{
    // The number of rounds is limited, so a search that hangs fails the caller's check of running
    // instead of blocking the test run.
    for (int i = 0; i < 1000000 && s.running; ++i) {
        kv::dispatch::drainMainQueue();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

TEST(SearchEventsNodes, NodeMeasuresAndTrims)
{
    std::vector<EventDetect::Unit> events(2);
    events[0].peakIndex = 3;
    events[0].startIndex = 2;
    events[0].endIndex = 6;
    events[0].amplitude = -5;
    events[0].area = -7;
    events[0].thresholdScale = 2;
    events[1].peakIndex = 9;
    events[1].startIndex = 8;
    events[1].endIndex = 9;
    events[1].amplitude = 4;
    events[1].area = 3;
    // The function gives a frame's time in milliseconds, while titles and durations are in
    // seconds: peak frame 3 is at 300 ms, hence the title "0.3".
    const auto n = seqsearch::makeRoiNode({4, 6, 8, 8}, events, [](std::int64_t f) { return f * 100.0; });
    EXPECT_EQ(n->title, "8x8(4,6) 2 events");
    EXPECT_EQ(n->events.size(), 2 * EventDetect::kUnitSize);
    ASSERT_EQ(n->children.size(), 2u);
    EXPECT_EQ(n->children[0].title, "0.3");
    // Amplitude over threshold scale, -5 / 2, with the sign kept. The second event has no scale
    // set, so its ratio is empty, and the node takes the only ratio there is.
    EXPECT_EQ(n->children[0].peakPerSd, std::optional<double>(-2.5));
    EXPECT_FALSE(n->children[1].peakPerSd);
    EXPECT_EQ(n->peakAmp, 4);                 // the largest value, not the largest magnitude
    EXPECT_EQ(n->areaUnderCurve, 7);          // the largest magnitude
    // The longest event counts: (6 - 2) * 100 ms = 0.4 s against 0.1 s for the other.
    EXPECT_DOUBLE_EQ(n->duration, 0.4);
    EXPECT_EQ(n->peakPerSd, std::optional<double>(-2.5));
    EXPECT_EQ(n->children[1].parent, n.get());

    // The area is put on the node's single event; the node's own area is left at its default.
    auto node = [](int x, int y, int side, double auc) {
        auto r = std::make_shared<seqsearch::RoiNode>();
        r->roi = {x, y, side, side};
        r->children.push_back({});
        r->children[0].areaUnderCurve = auc;
        return r;
    };
    struct Case {
        const char* what;
        int mode;
        std::vector<seqsearch::NodePtr> nodes;
        // Kept nodes are recognised by their x origin, so the nodes within one case need different
        // ones.
        std::vector<int> keptX;
    } cases[] = {
        {"equal areas: the earlier goes", 2, {node(0, 0, 8, 1), node(4, 4, 8, 1)}, {4}},
        {"the larger stays", 2, {node(0, 0, 8, 1), node(4, 4, 10, 1), node(30, 30, 4, 1)}, {4, 30}},
        {"touching edges do not overlap", 2, {node(0, 0, 8, 1), node(8, 0, 8, 1)}, {0, 8}},
        {"by area under curve", 1, {node(0, 0, 8, 5), node(4, 4, 8, 9)}, {4}},
        {"mode 0 trims nothing", 0, {node(0, 0, 8, 1), node(4, 4, 8, 1)}, {0, 4}},
    };
    // Not const, because trimNodes removes nodes from the case's own list.
    for (Case& c : cases) {
        seqsearch::trimNodes(c.nodes, c.mode);
        std::vector<int> kept;
        for (const auto& k : c.nodes)
            kept.push_back(k->roi.o.x);
        EXPECT_EQ(kept, c.keptX) << c.what;
    }
}

TEST(SearchEventsRun, FindsThePatchAndCancelGivesBackEveryRoi)
{
    SearchFixture fx(25);  // more ROIs than a 20-ROI snapshot could keep
    const auto before = fx.roiBounds();
    SeqPlotSearchEvents s(fx.plot);
    s.prepare();
    // The search goes on in a worker after run returns, and the worker needs the main thread, so
    // the queue has to be pumped before any result is read.
    s.run();
    pumpUntilIdle(s);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.runTitle, "Run");
    EXPECT_EQ(s.currentSize, "");
    ASSERT_FALSE(s.content.empty());
    // Every square with events touches the patch.
    for (const auto& n : s.content) {
        EXPECT_LT(n->roi.o.x, 16) << n->title;
        EXPECT_GT(n->roi.o.x + n->roi.s.x, 8) << n->title;
    }
    // The trim after the search is undone as one step.
    const std::size_t afterTrim = s.content.size();
    // If the trim removed nothing there may be no step to undo, so this part depends on the
    // search's result.
    if (s.canUndo()) {
        s.undo();
        EXPECT_GT(s.content.size(), afterTrim);
        s.redo();
        EXPECT_EQ(s.content.size(), afterTrim);
    }
    // Delete and undo.
    s.selection = {{s.content.front(), -1}};
    s.deleteSelectedNodes();
    EXPECT_EQ(s.content.size(), afterTrim - 1);
    s.undo();
    EXPECT_EQ(s.content.size(), afterTrim);

    // 2 ends the search as Cancel does, 3 in the next test as Accept.
    s.end(2);
    EXPECT_EQ(fx.roiBounds(), before);
}

TEST(SearchEventsRun, AcceptAddsEachChosenSquareOnce)
{
    SearchFixture fx(2);
    SeqPlotSearchEvents s(fx.plot);
    s.prepare();
    s.run();
    pumpUntilIdle(s);
    ASSERT_FALSE(s.content.empty());
    // A shared pointer of its own keeps the square readable after end.
    const seqsearch::NodePtr n = s.content.back();
    // The second number picks an event of the square, and -1 the square itself. Both entries name
    // one square, which must give one ROI, and the fixture's two ROIs are replaced by it.
    s.selection = {{n, 0}, {n, -1}};
    s.end(3);
    ASSERT_EQ(fx.seq->rois().count(), 1);
    const rectT<int> r = roiBoundsAtFrame(fx.seq->roiSet, 0, -1);
    EXPECT_EQ(r.o.x, n->roi.o.x);
    EXPECT_EQ(r.s.x, n->roi.s.x);
}

TEST(SearchEventsDialog, CancelWhileTheSearchRunsEndsTheDialog)
{
    using namespace dialogtesting;
    keptstate::KeptUserInterface keptUi;
    installDialogHosts();
    installSeqPlotWindows();
    SearchFixture fx(3);
    // A long search: thousands of squares, each moved by one pixel.
    Pref("SeqPlotSearchEventRoiSizeMax").setValue(kv::Value(std::int64_t(24)));
    // 8 / 100 is 0 in whole numbers and is raised to a step of 1, which gives the largest number
    // of squares.
    Pref("SeqPlotSearchEventRoiShift").setValue(kv::Value(100.0));
    const auto before = fx.roiBounds();
    constexpr const char* kDialog = "DialogSeqPlotSearchEvents";
    bool wasRunning = false;
    // The steps are queued first because the call that opens the dialog returns only when the
    // dialog has closed.
    soonSteps(kDialog, {
                           [&] { pressAsUser(kDialog, "run"); },
                           [&] {
                               // Read before Cancel is pressed; without it the test could pass on
                               // a search that had already finished.
                               wasRunning = SeqPlotSearchEvents::current() && SeqPlotSearchEvents::current()->running;
                               pressAsUser(kDialog, "cancel");
                           },
                       });
    // The worker's trace filling waits for the main thread, which the modal loop keeps running.
    EXPECT_EQ(searchEventsForPlot(fx.plot), 257);
    EXPECT_TRUE(wasRunning);
    EXPECT_EQ(SeqPlotSearchEvents::current(), nullptr);
    EXPECT_EQ(fx.roiBounds(), before);
}

TEST(SearchEventsDialog, TheOutlineListsTheSquaresDeletesAndAcceptsTheChosenOne)
{
    using namespace dialogtesting;
    keptstate::KeptUserInterface keptUi;
    installDialogHosts();
    installSeqPlotWindows();
    SearchFixture fx(2);
    constexpr const char* kDialog = "DialogSeqPlotSearchEvents";
    int stage = 0;
    std::size_t rows = 0, nodes = 0, afterDelete = 0, afterUndo = 0;
    int children = 0;
    std::string firstTitle;
    // The two starting values differ, so the comparison at the end fails if the timer's steps did
    // not get this far.
    std::int64_t shownFrame = -1, peak = -2;
    rectT<int> chosen{0, 0, 0, 0};
    auto* timer = new QTimer(kv::qt::testing::testScope());
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        SeqPlotSearchEvents* s = SeqPlotSearchEvents::current();
        auto* tree = child<QTreeWidget>(kDialog, "outlineView");
        windowT* core = dialogCore(openDialog(kDialog));
        // The timer may fire before the dialog and its outline exist; such a tick does nothing and
        // the next one tries again.
        if (!s || !tree || !core || core->lastActionSender)
            return;
        if (stage == 0) {
            pressAsUser(kDialog, "run");
            stage = 1;
            return;
        }
        if (s->running || stage != 1)
            return;
        // Set before any key or button is sent, so that a tick arriving meanwhile does not run
        // these steps a second time.
        stage = 2;
        timer->deleteLater();
        rows = std::size_t(tree->topLevelItemCount());
        nodes = s->content.size();
        // Cancel ends the modal loop when nothing was found; the check of rows after it then
        // reports the failure instead of the test hanging.
        if (rows == 0) {
            pressAsUser(kDialog, "cancel");
            return;
        }
        firstTitle = tree->topLevelItem(0)->text(0).toStdString();
        children = tree->topLevelItem(0)->childCount();
        // The Delete key removes the selected square; Undo brings it back.
        tree->topLevelItem(0)->setSelected(true);
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(tree, &del);
        afterDelete = std::size_t(tree->topLevelItemCount());
        s->undo();
        afterUndo = std::size_t(tree->topLevelItemCount());
        // Choosing the last square's first event shows its frame; Accept keeps that square.
        const seqsearch::NodePtr last = s->content.back();
        chosen = last->roi;
        peak = last->children[0].peakPos;
        // Outline rows stand in the order of content, so the last row belongs to the square taken
        // from its back.
        tree->topLevelItem(int(rows) - 1)->child(0)->setSelected(true);
        shownFrame = fx.seq->currentFrame;
        pressAsUser(kDialog, "accept");
    });
    timer->start(15);
    EXPECT_EQ(searchEventsForPlot(fx.plot), 0);
    ASSERT_GT(rows, 0u);
    EXPECT_EQ(rows, nodes);
    EXPECT_NE(firstTitle.find(" events"), std::string::npos);
    EXPECT_GE(children, 1);
    EXPECT_EQ(afterDelete, rows - 1);
    EXPECT_EQ(afterUndo, rows);
    EXPECT_EQ(shownFrame, peak);
    // Accept leaves the chosen square as the only ROI, in place of the two the fixture made.
    ASSERT_EQ(fx.seq->rois().count(), 1);
    const rectT<int> r = roiBoundsAtFrame(fx.seq->roiSet, 0, -1);
    EXPECT_EQ(r.o.x, chosen.o.x);
    EXPECT_EQ(r.o.y, chosen.o.y);
    EXPECT_EQ(r.s.x, chosen.s.x);
}

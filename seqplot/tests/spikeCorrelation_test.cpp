// The spike-correlation layer of the sparse plot: paging its time window, the
// spike detections and their stored block (lying blocks refused whole), the
// choice of shown units by the correlation browser, the correlation window's
// source answers, the spike-timing units and the spike-time export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"
#include "image/tests/FlimTestSupport.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/qtCanvas.h"
#include "platform/status.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SparseImagePlot.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>

#include "bridges/Rscript.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"
#include "plot/correlation/CorrelationWindowNS.h"

namespace {

// A sparse sequence of 16-bit points (x = 12 + k, y = 40), frames intervalMs apart.
struct SparseFixture {
    std::unique_ptr<SeqImage> seq;
    SparseImagePlot* plot = nullptr;
    std::function<bool(SeqPlotBase*)> windowsBefore = SeqPlotBase::windowMaker;

    SparseFixture(int points, int frames, int channels, double intervalMs,
                  const std::function<int(int point, int frame, int channel)>& value)
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, points, 1, channels, frames, 1), 0);
        seq->fixedPixelCount = points;
        EXPECT_EQ(seq->allocateData(), 0);
        seq->setLoaded(true);
        seq->fixedInterval = intervalMs;
        for (int k = 0; k < points; ++k)
            seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(12 + k), 40, 0});
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) {
                auto* p = static_cast<std::uint16_t*>(seq->frameData(f, c, 0, 0));
                for (int k = 0; k < points; ++k)
                    p[k] = std::uint16_t(value(k, f, c));
            }
        plot = dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get());
        SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    }
    ~SparseFixture() { SeqPlotBase::windowMaker = windowsBefore; }
};

kv::host::Event key(unsigned c)
{
    kv::host::Event e;
    e.keyChar = c;
    return e;
}

// A detection of a ROI in a list with events peaking at the given frames.
std::unique_ptr<EventDetectSeqSpike> detection(SeqPlotWithCorrelation* p, int roi, int list,
                                               const std::vector<int>& peaks)
{
    auto d = std::make_unique<EventDetectSeqSpike>();
    d->bindSpike(p, roi, list);
    for (int f : peaks) {
        EventDetect::Unit u;
        u.peakIndex = f;
        d->sets[list].events.push_back(u);
    }
    return d;
}

} // namespace

TEST(SpikeCorrelationPlot, PagingKeepsTheWindowWithinTheRecording)
{
    // 41 frames 100 ms apart: the last frame lies at 4 s.
    SparseFixture fx(2, 41, 1, 100, [](int, int f, int) { return f; });
    SparseImagePlot& p = *fx.plot;
    struct Case {
        double start, end;
        unsigned key;
        double wantStart, wantEnd;
    } cases[] = {
        {3.0, 4.0, 0xF703, 4.0, 5.0},  // ends at the last frame: the next window starts there
        {4.0, 5.0, 0xF703, 3.0, 4.0},  // would start after it: moved back to end there
        {0.5, 2.5, 0xF702, 0.0, 2.0},  // would start before 0
        {1.0, 3.0, ' ', 2.0, 4.0},     // space: half a window
        {1.0, 2.0, 0xF702, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        p.setTimeRangeStart(c.start);
        p.setTimeRangeEnd(c.end);
        EXPECT_TRUE(p.keyDown(key(c.key)));
        EXPECT_NEAR(p.timeRange().x, c.wantStart, 1e-9) << c.start << " key " << c.key;
        EXPECT_NEAR(p.timeRange().y, c.wantEnd, 1e-9) << c.start << " key " << c.key;
    }
}

TEST(SpikeCorrelationPlot, TimeCodeOfATimeStamp)
{
    auto local = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return std::int64_t(std::mktime(&t));
    };
    // 0.96 s rounds to ten tenths: the code has 11 characters.
    EXPECT_EQ(sequenceTimeCode(local(2026, 12, 31, 23, 59, 59), std::uint16_t(0.96 * 65535)), "6CV23595910");
    EXPECT_EQ(sequenceTimeCode(local(2025, 3, 5, 7, 8, 9), 0), "5350708090");
    EXPECT_EQ(sequenceTimeCode(local(2019, 10, 10, 12, 0, 0), std::uint16_t(0.5 * 65535)), "9AA1200005");
}

TEST(SpikeCorrelationPlot, DetectionsSurviveTheirBlockAndLyingBlocksChangeNothing)
{
    SparseFixture fx(3, 30, 2, 10, [](int k, int f, int c) { return 100 + (f % 10 == 5 ? 400 : 0) * (k + c); });
    SparseImagePlot& p = *fx.plot;
    p.detectSpikesAllRois(EventDetect::defaultParams());
    ASSERT_EQ(p.spikeLists[0].size(), 3u);
    ASSERT_EQ(p.spikeLists[1].size(), 3u);
    EXPECT_TRUE(p.detected);
    EXPECT_TRUE(p.spikeLists[1][2]->sets[1].enabled);
    EXPECT_FALSE(p.spikeLists[1][2]->sets[0].enabled);
    std::vector<std::uint8_t> block;
    p.writeParamBlock(block);

    SparseFixture other(3, 30, 2, 10, [](int, int, int) { return 0; });
    ASSERT_EQ(other.plot->readParamBlock(block.data(), block.size()), 0);
    for (int u = 0; u < 2; ++u) {
        ASSERT_EQ(other.plot->spikeLists[u].size(), 3u);
        for (int r = 0; r < 3; ++r) {
            std::vector<std::uint8_t> a, b;
            p.spikeLists[u][r]->toBinary(a);
            other.plot->spikeLists[u][r]->toBinary(b);
            EXPECT_EQ(a, b) << u << " " << r;
            EXPECT_EQ(other.plot->spikeLists[u][r]->roi, r);
        }
    }

    // Where the block 2004 of a plot without filters starts: its first word.
    ASSERT_EQ(kv::load32(block.data(), true), 2004u);
    // Offsets: 2004 tag, length, version (8), hasDetections, then 2001 tag,
    // length, version (8), tab flag, list count, list 0 count, detection size.
    const std::size_t size0 = 4 + 4 + 8 + 4 + 4 + 4 + 8 + 4 + 4 + 4;
    auto lying = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = block;
        kv::store32(b.data() + at, v, true);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"detection longer than its block", lying(size0, 0x7fffff00)},
        {"list count past the block", lying(size0 - 4, 1000000)},
        {"block 2001 longer than block 2004", lying(24, 0x7ffffff0)},
        {"block 2004 longer than the record", lying(4, std::uint32_t(block.size()))},
        {"older bare block 2001 with a detection past the record",
         [&] {
             kv::ByteWriter w(true);
             w.u32(2001).u64(0).u32(0).u32(1).u32(1).u32(5000);
             w.zeros(100);
             return w.bytes;
         }()},
    };
    for (const Case& c : cases) {
        SparseFixture keep(3, 30, 2, 10, [](int, int, int) { return 1; });
        keep.plot->spikeLists[0].push_back(detection(keep.plot, 0, 0, {4}));
        EXPECT_EQ(keep.plot->readParamBlock(c.bytes.data(), c.bytes.size()), kStatusError) << c.what;
        ASSERT_EQ(keep.plot->spikeLists[0].size(), 1u) << c.what;
        EXPECT_EQ(keep.plot->spikeLists[0][0]->sets[0].events.size(), 1u) << c.what;
        EXPECT_TRUE(keep.plot->spikeLists[1].empty()) << c.what;
    }

    // The older form restores too, bounded by its record.
    kv::ByteWriter w(true);
    std::vector<std::uint8_t> one;
    p.spikeLists[0][1]->toBinary(one);
    w.u32(2001).u64(0).u32(1).u32(1).u32(1).u32(std::uint32_t(one.size())).raw(one.data(), one.size());
    SparseFixture old(3, 30, 2, 10, [](int, int, int) { return 0; });
    ASSERT_EQ(old.plot->readParamBlock(w.bytes.data(), w.bytes.size()), 0);
    ASSERT_EQ(old.plot->spikeLists[0].size(), 1u);
    EXPECT_TRUE(old.plot->spikeTabRestored);
}

TEST(SpikeCorrelationPlot, CorrelationBrowserSelectionChoosesTheShownUnits)
{
    SparseFixture two(3, 10, 2, 10, [](int, int f, int) { return f; });
    SparseFixture one(3, 10, 1, 10, [](int, int f, int) { return f; });
    EXPECT_TRUE(two.plot->isRoiShown(1, 0));
    EXPECT_TRUE(two.plot->isRoiShown(1, 1));
    EXPECT_TRUE(one.plot->isRoiShown(1, 0));
    EXPECT_FALSE(one.plot->isRoiShown(1, 1));

    SparseImagePlot& p = *two.plot;
    for (int r = 0; r < 3; ++r)
        for (int u = 0; u < 2; ++u)
            p.spikeLists[u].push_back(detection(&p, r, u, {2}));
    p.correlation->setSpikeMode(true);
    ASSERT_EQ(p.correlation->items.size(), 6u);
    p.correlation->setSelection({p.correlation->findSpikeItem(2, 1)});
    for (int r = 0; r < 3; ++r)
        for (int u = 0; u < 2; ++u)
            EXPECT_EQ(p.isRoiShown(r, u), r == 2 && u == 1) << r << " " << u;
}

TEST(SpikeCorrelationPlot, ControlClickAddsAnEventToTheDetectionTheInfoWindowShows)
{
    SparseFixture fx(2, 21, 1, 100, [](int, int f, int) { return 10 + f; });
    SparseImagePlot& p = *fx.plot;
    for (int r = 0; r < 2; ++r) {
        p.spikeLists[0].push_back(detection(&p, r, 0, {}));
        p.spikeLists[0].back()->hasResult = true;
    }
    const EventDetect* shown = p.spikeLists[0][1].get();
    const auto kept = EventDetect::infoWindowSubject();
    EventDetect::infoWindowSubject() = [&] { return shown; };
    const windowRect r = p.plotRect();
    kv::host::Event click;
    click.location = {(r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2};
    auto events = [&](int roi) { return p.spikeLists[0][std::size_t(roi)]->sets[0].events.size(); };
    // Control (which the Ctrl key arrives as) or Command: only the shown detection gains an event.
    for (unsigned mods : {unsigned(kv::host::ModControl), unsigned(kv::host::ModCommand)}) {
        click.modifiers = mods;
        const std::size_t before = events(1);
        EXPECT_TRUE(p.mouseDown(click));
        EXPECT_EQ(events(0), 0u);
        ASSERT_EQ(events(1), before + 1);
        EXPECT_EQ(p.spikeLists[0][1]->sets[0].events.back().manual, 1);
    }
    // A plain click, or Control while the window shows no detection of this plot, adds nothing.
    click.modifiers = 0;
    p.mouseDown(click);
    shown = nullptr;
    click.modifiers = kv::host::ModControl;
    p.mouseDown(click);
    EXPECT_EQ(events(0), 0u);
    EXPECT_EQ(events(1), 2u);
    EventDetect::infoWindowSubject() = kept;
}

TEST(SpikeCorrelationPlot, TheCorrelationBrowserListsNewAndClearedSpikeTrainsAtTheNextDrawing)
{
    SparseFixture fx(3, 30, 1, 10, [](int, int f, int) { return f % 10 == 5 ? 100 : 10; });
    SparseImagePlot& p = *fx.plot;
    p.correlation->setSpikeMode(true);
    EXPECT_EQ(p.correlation->findSpikeItem(1, 0), -1);
    p.detectSpikesAllRois(EventDetect::defaultParams());
    EXPECT_TRUE(p.correlation->reloadPending);
    p.drawPlot(p.plotRect());
    EXPECT_FALSE(p.correlation->reloadPending);
    EXPECT_GE(p.correlation->findSpikeItem(1, 0), 0);
    p.clearSpikeDetections();
    p.drawPlot(p.plotRect());
    EXPECT_EQ(p.correlation->findSpikeItem(1, 0), -1);
}

TEST(SequenceCorrelationWindow, ThirtyPointsCorrelateThirtyOneAreRefused)
{
    for (int n : {30, 31}) {
        SparseFixture fx(n, 20, 1, 10, [](int k, int f, int) { return 10 + (f % 2) * (k + 1); });
        CorrelationSeqPlot& c = *fx.plot->correlation;
        c.curves.push_back({});
        const int st = c.computeCorrelations();
        EXPECT_FALSE(c.computing);
        if (n == 30) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(c.curves.size(), 30u);
            EXPECT_TRUE(c.isUpToDate());
        } else {
            EXPECT_EQ(st, kStatusError);
            EXPECT_TRUE(c.curves.empty());
            EXPECT_FALSE(c.isUpToDate());
        }
    }
}

TEST(SequenceCorrelationWindow, TheSparsePixelsAreThePointListAlsoOfASequenceReadFromItsFile)
{
    // A sequence read from its data file has its point list but no camera sparse count.
    SparseFixture fx(3, 20, 1, 10, [](int k, int f, int) { return 10 + (f % 2) * (k + 1); });
    fx.seq->fixedPixelCount = 0;
    SparseImagePlot& p = *fx.plot;
    EXPECT_TRUE(p.valuesAllocated());
    EXPECT_EQ(p.roiCount(), 3);
    EXPECT_EQ(p.rawValue(2, 1, 0), 13);
    EXPECT_EQ(p.rawValue(3, 1, 0), 0);  // no fourth point
    CorrelationSeqPlot& c = *p.correlation;
    ASSERT_EQ(c.computeCorrelations(), 0);
    EXPECT_EQ(c.curves.size(), 3u);
    EXPECT_TRUE(c.isUpToDate());
    // A point list longer than the stored planes: only the stored points have values.
    fx.seq->pointList.appendCopy(vec3<unsigned short>{30, 40, 0});
    EXPECT_EQ(p.storedPointCount(), 3);
    EXPECT_EQ(p.rawValue(3, 1, 0), 0);
}

TEST(SequenceCorrelationWindow, SourceAnswers)
{
    SparseFixture fx(2, 11, 2, 10, [](int k, int f, int c) { return (k + 1) * (f + 1) + 100 * c; });
    CorrelationSeqPlot& c = *fx.plot->correlation;
    EXPECT_EQ(c.unitName(0, false), "(12,40)");
    EXPECT_EQ(c.unitName(0, true), "_12_40");
    EXPECT_EQ(c.unitName(5, false), "");
    // Point 1 channel 0: 2 + 4 + ... + 22.
    EXPECT_DOUBLE_EQ(c.channelTotal(1, 0), 132);
    EXPECT_DOUBLE_EQ(c.channelTotal(1, 1), 132 + 1100);
    EXPECT_EQ(c.channelTotal(2, 0), -1);
    EXPECT_EQ(c.channelTotal(0, 2), -1);
    // The lags: TheSamplingIntervalIsLineTimeTimesLineCount.
    EXPECT_EQ(c.sourcePointCount(), 11);
    // The data element the window shows is the plot's sequence.
    BioImage* shown = nullptr;
    messageT which;
    which.code = 31043;
    which.objectRef = &shown;
    EXPECT_EQ(c.message(&which), 0);
    EXPECT_EQ(shown, fx.seq.get());
}

TEST(SpikeTimingUnits, SinglesThenPairsNamedByChannelAndRoi)
{
    SparseFixture fx(3, 5, 1, 100, [](int k, int f, int) { return 10 * k + f; });
    SparseImagePlot& p = *fx.plot;
    SpikeTimingBrowserSparse& b = *p.spikeBrowser;
    EXPECT_EQ(b.buildSpikeTimingUnits(false), kStatusError);  // no detections
    for (int r = 0; r < 3; ++r)
        p.spikeLists[0].push_back(detection(&p, r, 0, {r, 4}));
    ASSERT_EQ(b.buildSpikeTimingUnits(false), 0);
    std::vector<std::string> shown;
    for (const auto& n : b.sums)
        shown.push_back(n.sum->pairName);
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3", "1-2", "1-3", "2-3"}));
    EXPECT_EQ(b.unit(2).name1, "3");
    EXPECT_EQ(b.unit(5).name1, "2");
    EXPECT_EQ(b.unit(5).name2, "3");
    // Peaks at frames 2 and 4, 0.1 s apart.
    EXPECT_EQ(b.unit(2).train1, (std::vector<double>{0.2, 0.4}));
    EXPECT_EQ(b.unit(4).train2, (std::vector<double>{0.2, 0.4}));
    EXPECT_DOUBLE_EQ(b.unit(0).duration, 0.4);
    EXPECT_EQ(b.pairs[4].roiA, 0);
    EXPECT_EQ(b.pairs[4].roiB, 2);
    EXPECT_EQ(b.pairs[1].roiB, -1);
    EXPECT_EQ(b.fileName, sequenceTimeCode(fx.seq->exp_time, fx.seq->exp_time_subsec) + ".spike");

    // Trace mode: the values from the last frame to the first.
    ASSERT_EQ(b.buildSpikeTimingUnits(true), 0);
    EXPECT_EQ(b.unit(1).rate1, (std::vector<float>{14, 13, 12, 11, 10}));
    EXPECT_DOUBLE_EQ(b.unit(1).mean1, 12);
    EXPECT_DOUBLE_EQ(b.unit(1).sd1, std::sqrt(2.0));
    EXPECT_EQ(b.unit(3).rate2, (std::vector<float>{14, 13, 12, 11, 10}));

    // Selecting the pair unit 1-3 selects the spike items of ROIs 1 and 3.
    p.correlation->setSpikeMode(true);
    b.selectionChanged({4});
    std::vector<int> selected;
    for (const auto& it : p.correlation->items)
        if (it.selected)
            selected.push_back(it.roi);
    EXPECT_EQ(selected, (std::vector<int>{0, 2}));
}

TEST(SpikeTimingUnits, TwoChannelsDoubleTheUnitsOneFrameHasIntervalOne)
{
    SparseFixture fx(2, 1, 2, 100, [](int, int, int) { return 1; });
    SparseImagePlot& p = *fx.plot;
    for (int u = 0; u < 2; ++u)
        for (int r = 0; r < 2; ++r)
            p.spikeLists[u].push_back(detection(&p, r, u, {3}));
    ASSERT_EQ(p.spikeBrowser->buildSpikeTimingUnits(false), 0);
    std::vector<std::string> names, shown;
    for (const auto& n : p.spikeBrowser->sums) {
        names.push_back(n.sum->name1);
        shown.push_back(n.sum->pairName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1_1", "1_2", "1_1", "2_1", "2_2", "2_1"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"[1]1", "[1]2", "[1]1-2", "[2]1", "[2]2", "[2]1-2"}));
    EXPECT_EQ(p.spikeBrowser->unit(3).train1, (std::vector<double>{3.0}));
}

TEST(SpikeTimingUnits, RowsOfTheCorrelationWindowAreCopiedIntoASpikeTimingWindow)
{
    SparseFixture fx(3, 5, 1, 100, [](int k, int f, int) { return 10 * k + f; });
    SparseImagePlot& p = *fx.plot;
    for (int r = 0; r < 3; ++r)
        p.spikeLists[0].push_back(detection(&p, r, 0, {r, 4}));
    SpikeTimingBrowserSparse& b = *p.spikeBrowser;
    ASSERT_EQ(b.buildSpikeTimingUnits(false), 0);
    SpikeTimingBrowser window;
    window.dropEnabled = true;
    ASSERT_TRUE(window.acceptDrop(b.writeRows({SpikeTimingBrowser::sumRowId(3)}), 0));
    kv::dispatch::drainMainQueue();
    ASSERT_EQ(window.sums.size(), 1u);
    EXPECT_EQ(window.sums[0].sum->pairName, "1-2");
    EXPECT_EQ(window.sums[0].sum->train2, (std::vector<double>{0.1, 0.4}));
    EXPECT_EQ(b.sums.size(), 6u);  // the correlation window keeps its rows
    // It takes no drops and deletes nothing.
    EXPECT_FALSE(b.acceptDrop(window.writeRows({SpikeTimingBrowser::sumRowId(0)}), 0));
    EXPECT_FALSE(b.deleteRows({SpikeTimingBrowser::sumRowId(0)}));
    EXPECT_EQ(b.sums.size(), 6u);
}

TEST(SpikeCorrelationPlot, SpikeTimesGoToIgorAndAFailingTransferIsAnswered)
{
    SparseFixture fx(2, 5, 2, 100, [](int, int, int) { return 1; });
    SparseImagePlot& p = *fx.plot;
    p.spikeLists[0].push_back(detection(&p, 0, 0, {1, 3}));
    p.spikeLists[1].push_back(detection(&p, 0, 1, {2}));
    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    messageT m;
    m.code = 31267;
    m.objectRef = p.spikeBrowser.get();
    EXPECT_EQ(p.message(&m), 0);
    const std::string code = igor::legalName(sequenceTimeCode(fx.seq->exp_time, fx.seq->exp_time_subsec));
    ASSERT_EQ(rec.waves.size(), 2u);
    EXPECT_EQ(rec.waves[0].name, code + "_1_1");
    EXPECT_EQ(rec.waves[1].name, code + "_2_1");
    EXPECT_EQ(rec.waves[0].values(), (std::vector<double>{0.1, 0.30000000000000004}));
    EXPECT_EQ(rec.waves[0].dataUnit, "sec");
    rec.failWith = 266;
    EXPECT_EQ(p.message(&m), 266);
    igor::setChannel(nullptr);
}

TEST(SpikeCorrelationPlot, IgorExportSendsTheShownUnitsDetectionsAfterTheTraces)
{
    SparseFixture fx(2, 5, 1, 100, [](int k, int f, int) { return 10 * k + f; });
    SparseImagePlot& p = *fx.plot;
    p.valuesReady = true;
    fx.seq->plotTimeUnit = -1;
    p.spikeLists[0].push_back(detection(&p, 0, 0, {1}));
    p.spikeLists[0].push_back(detection(&p, 1, 0, {2}));
    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    std::vector<std::string> sent;
    int answer = 0;
    const auto kept = EventDetect::igorExporter();
    EventDetect::igorExporter() = [&](const EventDetect& d, const std::string& base, std::int32_t unit) {
        EXPECT_EQ(unit, -1);
        EXPECT_EQ(&d, p.spikeLists[0][sent.size()].get()) << base;
        sent.push_back(base);
        return answer;
    };
    auto run = [&](bool allRois) {
        sent.clear();
        return p.exportToIgor(0, 4, "cell", std::nullopt, std::nullopt, 1, true, true, false, true, allRois);
    };
    // No browser row selected: every unit-0 detection is shown and goes.
    EXPECT_EQ(run(false), 0);
    EXPECT_FALSE(rec.waves.empty());  // the traces went first
    EXPECT_EQ(sent, (std::vector<std::string>{"cell_1_1", "cell_1_2"}));
    // One row selected: only its detection, unless every ROI goes.
    p.correlation->items.push_back(kv::CorrelationUI::Item::spike(0, 0));
    p.correlation->items.back().selected = true;
    EXPECT_EQ(run(false), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"cell_1_1"}));
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(sent.size(), 2u);
    // The first failing detection ends the export with its status.
    answer = 266;
    EXPECT_EQ(run(true), 266);
    EXPECT_EQ(sent.size(), 1u);
    EventDetect::igorExporter() = kept;
    igor::setChannel(nullptr);
}

TEST(SpikeCorrelationPlot, BaselinePlotTogglesAndClosingItsWindowDropsIt)
{
    SparseFixture fx(2, 5, 1, 100, [](int, int f, int) { return 10 + f; });
    SparseImagePlot& p = *fx.plot;
    messageT m;
    m.code = 31279;
    EXPECT_EQ(p.message(&m), 0);
    ASSERT_NE(p.baselinePlot, nullptr);
    EXPECT_EQ(p.baselinePlot->plotId, 9999);
    EXPECT_EQ(p.baselinePlot->name, "baseSubtract");
    EXPECT_EQ(p.message(&m), 0);
    EXPECT_EQ(p.baselinePlot, nullptr);
    p.message(&m);
    ASSERT_NE(p.baselinePlot, nullptr);
    p.baselinePlot->requestClose();
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(p.baselinePlot, nullptr);
}

TEST(SpikeCorrelationPlot, AFlimImageChangingItsDisplayModeRebuildsTheTraces)
{
    SparseFixture fx(2, 8, 1, 10, [](int k, int f, int) { return 10 * k + f; });
    SparseImagePlot& p = *fx.plot;
    DigitalFilter smooth;
    smooth.type = 1;
    p.units[0].filters = {smooth};
    messageT changed;
    changed.code = 31157;
    changed.objectRef = fx.seq.get();
    p.calcPlotValues(0, 0, 0);
    ASSERT_NE(p.units[0].filteredValues.data(), nullptr);
    p.message(&changed);  // no FLIM data: the traces stay
    EXPECT_NE(p.units[0].filteredValues.data(), nullptr);
    fx.seq->flimStore = std::make_shared<FlimImage>();
    p.message(&changed);
    EXPECT_EQ(p.units[0].filteredValues.data(), nullptr);
}

TEST(SparseImagePlotValues, FlimModePlotsLifetimesAndTheRangeFollowsTheShownValues)
{
    flimtesting::FitWindowPreferences prefs{1, 25};
    const std::int32_t binningBefore = UtilPanelFlim::binning, methodBefore = ImageOptions::flimFitMethod;
    UtilPanelFlim::binning = 1;
    ImageOptions::flimFitMethod = 1;
    // Two points of 400 photons a frame: point k decays with 1 + 2k ns.
    SparseFixture fx(2, 3, 1, 10, [](int, int, int) { return 400; });
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 2; ++k) {
            std::vector<int> t;
            for (int j = 0; j < 400; ++j)
                t.push_back(100 + int(-(1 + 2 * k) / 0.01220703125 * std::log(1 - (j + 0.5) / 400)));
            perPixel.push_back(t);
        }
    fx.seq->flimStore = flimtesting::storeOf(perPixel);
    SparseImagePlot& p = *fx.plot;
    // Raw display: the photon counts, also in the display range seen.
    EXPECT_EQ(p.rawValue(1, 2, 0), 400);
    EXPECT_EQ(p.dataYRange().y, 400);
    ASSERT_NE(fx.seq->displayRange, nullptr);
    EXPECT_EQ(fx.seq->displayRange->fullMax, 400);
    // Display mode 3: each point's own lifetime, and the range follows once marked invalid.
    fx.seq->displayMode_ = 3;
    EXPECT_NEAR(p.rawValue(0, 1, 0), 1, 0.15);
    EXPECT_NEAR(p.rawValue(1, 1, 0), 3, 0.3);
    messageT changing;
    changing.code = 30069;
    p.message(&changing);
    EXPECT_EQ(p.dataYRange().x, 0);
    EXPECT_NEAR(p.dataYRange().y, 3, 0.3);
    // The panel's read-out over the plot area, given back once the mouse leaves it.
    SparseImagePlot::lifetimeReadoutShown = false;
    p.showLifetimeReadout({100, 50});
    EXPECT_TRUE(SparseImagePlot::lifetimeReadoutShown);
    p.showLifetimeReadout({1000, 50});
    EXPECT_FALSE(SparseImagePlot::lifetimeReadoutShown);
    UtilPanelFlim::binning = binningBefore;
    ImageOptions::flimFitMethod = methodBefore;
}

TEST(SpikeCorrelationPlot, BleachFitsOfTheCorrelationAreDrawnOverTheShownTraces)
{
    // A canvas that keeps the bounds and colour of every stroke.
    struct Strokes : kv::QtImageCanvas {
        using QtImageCanvas::QtImageCanvas;
        void strokePath(const kv::CanvasPath& p) override
        {
            if (strokeColor() == kv::Color{1.0, 0.5976653696498054, 1.0, 1.0})
                fits.push_back(p.bounds());
            QtImageCanvas::strokePath(p);
        }
        std::vector<kv::CanvasRect> fits;
    };
    SparseFixture fx(3, 11, 1, 100, [](int, int f, int) { return f; });
    SparseImagePlot& p = *fx.plot;
    // Point 0 fitted flat at 5, point 1 decaying from 10 (0 + 10 e^(-0.5 f)), point 2 not fitted.
    const kv::corr::BleachRecord fits[3] = {{true, 5, 0, 0, 0, 0, 0, 0}, {true, 0, 10, -0.5, 0, 0, 0, 0}, {}};
    for (const kv::corr::BleachRecord& b : fits) {
        auto point = std::make_unique<kv::corr::Point>();
        point->units.push_back(std::make_unique<kv::corr::FcsUnit>());
        point->units[0]->bleachRecord = b;
        p.correlation->ownPoints.push_back(std::move(point));
    }
    fx.seq->timeWindowStart = 0;
    fx.seq->timeWindowEnd = 1;
    p.setDisplayedYRange(0, 10);
    const windowRect r(0, 0, 200, 100);
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    Strokes c(image);
    p.drawOverlay(c, r);
    ASSERT_EQ(c.fits.size(), 2u);
    EXPECT_EQ(c.fits[0].height, 0);  // the flat fit: one line at the value 5
    EXPECT_EQ(c.fits[0].y, 50);
    EXPECT_GE(c.fits[0].width, 199);
    EXPECT_EQ(c.fits[1].y, 0);  // the decay starts at the top (10 at frame 0) and falls
    EXPECT_GT(c.fits[1].height, 90);
    // With one row selected in the correlation browser only its unit is shown, and only its fit drawn.
    p.correlation->items.push_back(kv::CorrelationUI::Item::spike(1, 0));
    p.correlation->items.back().selected = true;
    Strokes one(image);
    p.drawOverlay(one, r);
    ASSERT_EQ(one.fits.size(), 1u);
    EXPECT_EQ(one.fits[0].y, 0);
}

TEST(SparseImagePlotValues, LifetimeReadoutText)
{
    struct Case {
        bool fitted;
        double a1, a2, tau1, tau2;
        const char* text;
    };
    const Case cases[] = {
        {false, 1, 0, 2, 0, "fit error"},
        {true, 100, 0, 2.345678, 0, "2.346 ns "},            // one component
        {true, 100, 100.5, 2.345678, 0.5, "2.346 ns "},      // equal amplitudes: the first lifetime
        {true, 100, 25.9, 2.345678, 0.5, "2.35 / 0.5(25%) ns "},  // the ratio in whole percent, truncated
    };
    for (const Case& c : cases) {
        FlimHist h;
        h.fitted = c.fitted;
        h.a1 = c.a1;
        h.a2 = c.a2;
        h.tau1 = c.tau1;
        h.tau2 = c.tau2;
        EXPECT_EQ(SparseImagePlot::lifetimeReadoutText(h), c.text) << c.text;
    }
}

TEST(SpikeCorrelationPlot, OpeningTakesTheScanningSettingsFromThePreferences)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    SparseFixture fx(2, 8, 1, 10, [](int k, int f, int) { return 10 * k + f; });
    CorrelationSeqPlot& c = *fx.plot->correlation;
    c.scanning.frameNForCount = 7;
    c.scanning.secondWindowOfsMs = 3;
    Pref("correlationScanningFCSsw").setValue(kv::Value(std::int64_t(1)));
    Pref("correlationScanningFCSlineN").setValue(kv::Value(12.0));
    Pref("correlationScanningFCSlineOffset").setValue(kv::Value(0.5));
    Pref("correlationScanningFCSframeNForCount").setValue(kv::Value(std::int64_t(0)));  // not positive: kept
    Pref("correlationScanningFCSsecondWindowOfsMsec").setValue(kv::Value(2.5));
    fx.plot->openWindow(true);
    EXPECT_TRUE(c.scanning.on);
    EXPECT_EQ(c.scanning.lineN, 12);
    EXPECT_EQ(c.scanning.lineOffset, 0.5);
    EXPECT_EQ(c.scanning.frameNForCount, 7);
    EXPECT_EQ(c.scanning.secondWindowOfsMs, 2.5);
    EXPECT_TRUE(c.visible);
    // The correlation window is on screen with the plot.
    ASSERT_NE(kv::CorrelationUI::windowHost(), nullptr);
    EXPECT_TRUE(kv::CorrelationUI::windowHost()->hasWindow(c));
    PrefStore::setCurrent(nullptr);
}

TEST(SequenceCorrelationWindow, TheCorrelationIsStoredWithThePlotAndALyingRecordChangesNothing)
{
    auto value = [](int k, int f, int c) { return 50 + ((f * 37 + k * 11 + c * 5) % 23); };
    SparseFixture fx(3, 200, 2, 10, value);
    CorrelationSeqPlot& c = *fx.plot->correlation;
    ASSERT_EQ(c.computeCorrelations(), 0);
    ASSERT_TRUE(c.isUpToDate());
    std::vector<std::uint8_t> block;
    fx.plot->writeParamBlock(block);

    SparseFixture back(3, 200, 2, 10, value);
    ASSERT_EQ(back.plot->readParamBlock(block.data(), block.size()), 0);
    CorrelationSeqPlot& b = *back.plot->correlation;
    EXPECT_TRUE(b.isUpToDate());
    ASSERT_EQ(b.curves.size(), c.curves.size());
    for (std::size_t i = 0; i < c.curves.size(); ++i) {
        EXPECT_EQ(b.curves[i].g, c.curves[i].g) << i;
        EXPECT_EQ(b.curves[i].tau, c.curves[i].tau) << i;
    }
    // Its G values written back byte for byte.
    std::vector<std::uint8_t> again;
    back.plot->writeParamBlock(again);
    EXPECT_EQ(again, block);

    // A record whose point count runs past its block: refused, the plot keeps its curves.
    std::vector<std::uint8_t> lie = block;
    const std::uint8_t tag3[12] = {3, 0, 0, 0, 0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xf1, 0x3f};
    auto at = std::search(lie.begin(), lie.end(), tag3, tag3 + 12);
    ASSERT_NE(at, lie.end());
    kv::store32(&*(at + 12), 100000, true);
    const std::size_t curvesBefore = b.curves.size();
    EXPECT_EQ(back.plot->readParamBlock(lie.data(), lie.size()), kStatusError);
    EXPECT_EQ(b.curves.size(), curvesBefore);
    EXPECT_TRUE(b.isUpToDate());
}

namespace {

void storeSample(std::int32_t type, void* at, int k, int v)
{
    switch (type) {
    case kPixelU8: static_cast<std::uint8_t*>(at)[k] = std::uint8_t(v); break;
    case kPixelS16: static_cast<std::int16_t*>(at)[k] = std::int16_t(v); break;
    case kPixelFloat: static_cast<float*>(at)[k] = float(v); break;
    case kPixelS8: static_cast<std::int8_t*>(at)[k] = std::int8_t(v); break;
    case kPixelS32: static_cast<std::int32_t*>(at)[k] = v; break;
    default: static_cast<std::uint16_t*>(at)[k] = std::uint16_t(v); break;
    }
}

// A loaded sparse sequence of two points at (12, 40) and (13, 40): its frames
// are the given marker frames (flags of the experiment) holding 200, then the
// data frames, time point t of point p in channel c holding value(p, t, c).
std::unique_ptr<SeqImage> sparseSequence(std::int32_t type, int channels, std::int32_t flags, int dataFrames,
                                         const std::function<int(int p, int t, int c)>& value)
{
    auto seq = std::make_unique<SeqImage>();
    EXPECT_EQ(seq->setupFormat({1, 1}, std::uint32_t(type), 2, 1, channels, dataFrames, 1), 0);
    seq->expFlags = flags;
    const int markers = seq->auxBitCount();
    seq->setFrameCount(dataFrames + markers);
    seq->fixedPixelCount = 2;
    EXPECT_EQ(seq->allocateData(), 0);
    seq->setLoaded(true);
    seq->fixedInterval = 10;
    for (int k = 0; k < 2; ++k)
        seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(12 + k), 40, 0});
    for (int f = 0; f < dataFrames + markers; ++f)
        for (int c = 0; c < channels; ++c)
            if (void* at = seq->frameData(f, c, 0, 0))
                for (int k = 0; k < 2; ++k)
                    storeSample(type, at, k, f < markers ? 200 : value(k, f - markers, c));
    return seq;
}

// Feeds window r directly the n time points value(p, k, c) of two points and
// two channels in the pixel type (time points, then channels, then points in a
// row), from a buffer of its own.
void feedDirectly(CorrelationSeqPlot& r, std::int32_t type, int n, const std::function<int(int p, int t, int c)>& value)
{
    std::vector<std::int64_t> expected(std::size_t(16 * n));  // room for every sample type
    for (int p = 0; p < 2; ++p)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < n; ++k)
                storeSample(type, expected.data(), p * 2 * n + ch * n + k, value(p, k, ch));
    auto feed = [&](const auto* x) { r.kv::CorrelationUI::computeScanningFCS(x, n, 1, n, 2 * n, false); };
    const void* x = expected.data();
    switch (type) {
    case kPixelU8: feed(static_cast<const std::uint8_t*>(x)); break;
    case kPixelS16: feed(static_cast<const std::int16_t*>(x)); break;
    case kPixelFloat: feed(static_cast<const float*>(x)); break;
    case kPixelS8: feed(static_cast<const std::int8_t*>(x)); break;
    case kPixelS32: feed(static_cast<const std::int32_t*>(x)); break;
    default: feed(static_cast<const std::uint16_t*>(x)); break;
    }
}

// Calls check with the units of every point and channel of two windows.
void forEachUnitOfBoth(CorrelationSeqPlot& c, CorrelationSeqPlot& r,
                       const std::function<void(const kv::corr::FcsUnit& got, const kv::corr::FcsUnit& want)>& check)
{
    for (int p = 0; p < 2; ++p)
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(testing::Message() << "point " << p << " channel " << ch);
            check(*c.ownPoints[std::size_t(p)]->units[std::size_t(ch)], *r.ownPoints[std::size_t(p)]->units[std::size_t(ch)]);
        }
}

} // namespace

TEST(SequenceCorrelationWindow, ScanningDataFeedTheCorrelationInTheSequencesPixelType)
{
    // Time point t of point p in channel c holds 1 + p + t + 20 c.
    struct Case {
        std::int32_t type, flags;
        std::int64_t framesAfter;  // the frame count raised past the frames held (0: kept)
        std::int64_t expectedCount;
    };
    const Case cases[] = {
        {kPixelU8, Fura2Exp::expExtra1, 0, 5},     {kPixelS16, Fura2Exp::expExtra1, 0, 5},
        {kPixelFloat, Fura2Exp::expExtra1, 0, 5},  {kPixelS8, Fura2Exp::expExtra1, 0, 5},
        {kPixelS32, Fura2Exp::expExtra1, 0, 5},    {kPixelU16, Fura2Exp::expExtra1, 0, 5},
        {kPixel12Bit, Fura2Exp::expExtra1, 0, 5},
        // No marker column; a dark frame of every channel; two marker columns.
        {kPixelU16, 0, 0, 5},
        {kPixelS16, Fura2Exp::expDark, 0, 5},
        {kPixelS16, Fura2Exp::expDark | Fura2Exp::expExtra2, 0, 5},
        // Frames counted but not held: only the time points the buffer holds are read.
        {kPixelS16, Fura2Exp::expExtra1, 9, 5},
    };
    installSeqPlots();
    auto windowsBefore = SeqPlotBase::windowMaker;
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    auto value = [](int p, int k, int c) { return 1 + p + k + 20 * c; };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.type << " flags " << t.flags << " frames " << t.framesAfter);
        // Two equal sequences: one is fed from its block, the other directly with
        // the samples expected (time points, then channels, then points in a row).
        auto seq = sparseSequence(t.type, 2, t.flags, 5, value);
        auto twin = sparseSequence(t.type, 2, t.flags, 5, value);
        CorrelationSeqPlot& c = *dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get())->correlation;
        CorrelationSeqPlot& r = *dynamic_cast<SparseImagePlot*>(twin->sparsePlot.get())->correlation;
        // A new run for both: the block is the first the curves take in.
        for (CorrelationSeqPlot* w : {&c, &r}) {
            ASSERT_EQ(w->computeCorrelations(), 0);
            w->setUpRun(2, 2, nullptr, 0, nullptr, 1, 4, false);
        }
        EXPECT_EQ(seq->sparsePointsPerPixel(), 5);
        if (t.framesAfter)
            seq->setFrameCount(t.framesAfter);

        // Not loaded: nothing is fed.
        c.computeScanningFCS();
        EXPECT_EQ(c.ownPoints[0]->units[0]->processedCount(), 0);

        seq->scanningLoaded = 1;
        c.computeScanningFCS();
        const std::int64_t n = t.expectedCount;
        feedDirectly(r, t.type, int(n), value);
        forEachUnitOfBoth(c, r, [&](const kv::corr::FcsUnit& got, const kv::corr::FcsUnit& want) {
            EXPECT_EQ(got.processedCount(), n);
            EXPECT_EQ(got.processedCount(), want.processedCount());
            EXPECT_EQ(got.totalCount(), want.totalCount());
        });
    }
    SeqPlotBase::windowMaker = windowsBefore;
}

TEST(SequenceCorrelationWindow, RecomputingWithScanningDataCorrelatesTheTimePointsAsOneFreshRun)
{
    // Recompute correlates the frames, then the loaded scanning data. The curves
    // must be those of the time points fed once, from their own buffer, to a
    // new run: the frames must not count twice, and the first lags must not
    // take their delayed samples from before the sequence's frames.
    struct Case {
        std::int32_t type, flags;
    };
    const Case cases[] = {
        {kPixelS16, 0},                   // the time points start the frame buffer
        {kPixelU8, 0},
        {kPixelS16, Fura2Exp::expDark},  // a dark frame of 200 before them
    };
    installSeqPlots();
    auto windowsBefore = SeqPlotBase::windowMaker;
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    const int n = 40;
    auto value = [](int p, int k, int c) { return 3 + (7 * k + 3 * p + 5 * c) % 11; };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.type << " flags " << t.flags);
        auto seq = sparseSequence(t.type, 2, t.flags, n, value);
        auto twin = sparseSequence(t.type, 2, t.flags, n, value);
        CorrelationSeqPlot& c = *dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get())->correlation;
        CorrelationSeqPlot& r = *dynamic_cast<SparseImagePlot*>(twin->sparsePlot.get())->correlation;
        seq->scanningLoaded = 1;
        ASSERT_EQ(c.recompute(), 0);

        r.setUpRun(2, 2, nullptr, 0, nullptr, c.minimumLag(), c.maximumLag(), false);
        feedDirectly(r, t.type, n, value);
        forEachUnitOfBoth(c, r, [&](const kv::corr::FcsUnit& got, const kv::corr::FcsUnit& want) {
            EXPECT_EQ(got.processedCount(), n);
            ASSERT_GT(want.G.size(), 2u);
            EXPECT_EQ(got.tau, want.tau);
            EXPECT_EQ(got.G, want.G);
        });
    }
    SeqPlotBase::windowMaker = windowsBefore;
}

TEST(SequenceCorrelationWindow, TheSamplingIntervalIsLineTimeTimesLineCount)
{
    // The line time is the sequence's time unit: a scanner's line time (source
    // 21, microseconds at byte 36 of its settings) or 1 ms. Frames with times of
    // their own are sampled at their period.
    struct Case {
        std::int32_t source;
        float lineTimeUs;
        std::uint32_t lines;
        float interval;  // ms between frames; 0: the frames carry no time
        double minimumLag, maximumLag;
    };
    const Case cases[] = {
        {21, 2000, 5, 0, 10, 11},  // 5 lines x 2 ms; x 11 time points / 10
        {0, 0, 3, 0, 3, 3.3},      // 1 ms x 3 lines
        {0, 0, 0, 0, 1, 1.1},      // no stored lines: the frame's one row
        // Frames 10 ms apart carry their times: the last of 11 at 100 ms.
        {21, 2000, 5, 10, 10, 10},
        {0, 0, 0, 10, 10, 10},
        {0, 0, 0, 25, 25, 25},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "source " << t.source << " lines " << t.lines);
        SparseFixture fx(2, 11, 2, 10, [](int k, int f, int c) { return (k + 1) * (f + 1) + 100 * c; });
        fx.seq->sourceType = t.source;
        std::memcpy(fx.seq->acqParams + 36, &t.lineTimeUs, 4);
        fx.seq->lineScanLines = t.lines;
        fx.seq->fixedInterval = t.interval;
        CorrelationSeqPlot& c = *fx.plot->correlation;
        EXPECT_DOUBLE_EQ(c.minimumLag(), t.minimumLag);
        EXPECT_NEAR(c.maximumLag(), t.maximumLag, 1e-9);
    }
}

TEST(SequenceCorrelationWindow, ResultsAreValidForTheSequencesTimePointsPointsAndChannels)
{
    SparseFixture fx(2, 20, 1, 10, [](int k, int f, int) { return 10 + (f % 2) * (k + 1); });
    CorrelationSeqPlot& c = *fx.plot->correlation;
    ASSERT_EQ(c.computeCorrelations(), 0);
    EXPECT_TRUE(c.isUpToDate());
    // A marker column declared by the flags leaves 19 time points, not the 20 correlated.
    fx.seq->expFlags = Fura2Exp::expExtra3;
    EXPECT_EQ(fx.seq->sparsePointsPerPixel(), 19);
    EXPECT_FALSE(c.isUpToDate());
    fx.seq->expFlags = 0;
    EXPECT_TRUE(c.isUpToDate());
    fx.seq->wavelengthCount = 2;
    EXPECT_FALSE(c.isUpToDate());
    fx.seq->wavelengthCount = 1;
    fx.seq->pointList.appendCopy(vec3<unsigned short>{30, 40, 0});
    EXPECT_FALSE(c.isUpToDate());
}

TEST(SequenceCorrelationWindow, AllPolesOfAPointsTimePointsGoToIgor)
{
    installSeqPlots();
    auto windowsBefore = SeqPlotBase::windowMaker;
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    // Point 1 holds (1, 2, 3) after a marker column of 200; point 0 (3, 1, 2).
    auto seq = sparseSequence(kPixelS16, 1, Fura2Exp::expExtra1, 3,
                              [](int p, int t, int) { return p == 1 ? 1 + t : (t + 2) % 3 + 1; });
    CorrelationSeqPlot& c = *dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get())->correlation;
    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    ASSERT_EQ(c.exportAllPolesToIgor("cell", 1, 1), 0);
    ASSERT_EQ(rec.waves.size(), 2u);
    EXPECT_EQ(rec.waves[0].name, "cell_2");
    ASSERT_EQ(rec.waves[0].values().size(), 1u);
    EXPECT_NEAR(rec.waves[0].values()[0], 0.888889, 1e-6);  // 2 (2 + 6) / (5 + 13)
    EXPECT_EQ(rec.waves[1].name, "cell_freq_2");
    EXPECT_EQ(rec.waves[1].values(), (std::vector<double>{0}));
    EXPECT_NE(std::find(rec.traffic.begin(), rec.traffic.end(), "Display cell_2 vs cell_freq_2"), rec.traffic.end());
    // Without loaded samples, or for a point the frames do not hold, no trace: 256.
    rec.waves.clear();
    EXPECT_EQ(c.exportAllPolesToIgor("cell", 2, 1), kStatusError);
    seq->setLoaded(false);
    EXPECT_EQ(c.exportAllPolesToIgor("cell", 1, 1), kStatusError);
    EXPECT_TRUE(rec.waves.empty());
    igor::setChannel(nullptr);
    SeqPlotBase::windowMaker = windowsBefore;
}

namespace {

// The R commands sent, answered with success.
struct RecordingR : rbridge::Channel {
    std::vector<std::string> commands;
    int run(const std::string& command) override
    {
        commands.push_back(command);
        return 0;
    }
};

} // namespace

TEST(SpikeCorrelationPlot, TheEventListOfOneSpikeTrainGoesToTheClipboardACsvFileOrR)
{
    using namespace dialogtesting;
    keptstate::KeptUserInterface keptUi;
    installDialogHosts();
    installCorrelationWindows();
    constexpr const char* kDialog = "kv_correlationExportSpikeEventListNS";
    SparseFixture fx(2, 6, 1, 100, [](int, int, int) { return 1; });
    SparseImagePlot& p = *fx.plot;
    p.spikeLists[0].push_back(detection(&p, 0, 0, {1, 2, 3}));  // 100, 200 and 300 ms
    p.spikeLists[0].push_back(detection(&p, 1, 0, {4}));
    CorrelationSeqPlot& c = *p.correlation;
    c.openWindow(false, true);
    const std::int64_t row = c.findSpikeItem(0, 0);
    ASSERT_GE(row, 0);
    const kv::CorrelationUI::SpikeEventListSettings kept = kv::CorrelationUI::spikeEventListSettings();
    messageT m;
    m.code = 31288;
    EXPECT_EQ(c.message(&m), 0);  // two rows in question: nothing is asked
    c.setSelection({row});

    // Counts in bins: the label follows the bin width typed.
    std::string shownRow, before, after;
    soonSteps(kDialog, {
                           [&] {
                               shownRow = child<QLabel>(kDialog, "item")->text().toStdString();
                               before = child<QLabel>(kDialog, "maxCount")->text().toStdString();
                               typeInto(kDialog, "binWidth", "250");
                               Q_EMIT child<QLineEdit>(kDialog, "binWidth")->editingFinished();
                           },
                           [&] {
                               after = child<QLabel>(kDialog, "maxCount")->text().toStdString();
                               pressAsUser(kDialog, "ok");
                           },
                       });
    EXPECT_EQ(c.message(&m), 0);
    EXPECT_EQ(shownRow, "pos: 0 chan: 0");
    EXPECT_EQ(before, "max event count / bin: 1");
    EXPECT_EQ(after, "max event count / bin: 2");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "2,1");

    // The peak times to a CSV file, written whole; the dialog shows what it kept.
    kdtest::TempFolder dir;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* panelsBefore = kv::PanelHost::setCurrent(&panels);
    const std::string path = (dir.dir() / "events.csv").string();
    panels.choose(path);
    std::string width;
    bool countShown = true;
    soonSteps(kDialog, {
                           [&] {
                               width = child<QLineEdit>(kDialog, "binWidth")->text().toStdString();
                               pressAsUser(kDialog, "useBins");
                           },
                           [&] {
                               countShown = child<QLabel>(kDialog, "maxCount")->isVisible();
                               child<QComboBox>(kDialog, "output")->setCurrentIndex(1);
                               pressAsUser(kDialog, "ok");
                           },
                       });
    EXPECT_EQ(c.message(&m), 0);
    EXPECT_EQ(width, "250.0");
    EXPECT_FALSE(countShown);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].defaultName, c.name() + "_" + c.itemLabel(row));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(kv::readWholeFile(path, bytes, 1 << 20), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "100,200,300,");
    // Python's csv module reads it as one record.
    if (std::system("python3 -c 'import csv' 2>/dev/null") == 0) {
        const std::string out = (dir.dir() / "read.txt").string();
        const std::string cmd = "python3 -c \"import csv,sys; print(next(csv.reader(open(sys.argv[1]))))\" '" + path +
                                "' > '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(kv::readWholeFile(out, bytes, 1 << 20), 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "['100', '200', '300', '']\n");
    }
    // A folder that is not there: an error, and no file.
    panels.choose((dir.dir() / "none" / "events.csv").string());
    soonSteps(kDialog, {[&] { pressAsUser(kDialog, "ok"); }});
    EXPECT_NE(c.message(&m), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.dir() / "none"));
    kv::PanelHost::setCurrent(panelsBefore);

    // The counts to R under the name typed; Cancel keeps the settings.
    RecordingR r;
    rbridge::setChannel(&r);
    soonSteps(kDialog, {
                           [&] {
                               pressAsUser(kDialog, "useBins");
                           },
                           [&] {
                               child<QComboBox>(kDialog, "output")->setCurrentIndex(2);
                               child<QLineEdit>(kDialog, "rName")->setText("cellA");
                               pressAsUser(kDialog, "ok");
                           },
                       });
    EXPECT_EQ(c.message(&m), 0);
    rbridge::setChannel(nullptr);
    bool named = false;
    for (const std::string& cmd : r.commands)
        named = named || cmd.find("cellA_") != std::string::npos;
    EXPECT_TRUE(named) << (r.commands.empty() ? "" : r.commands.back());
    const kv::CorrelationUI::SpikeEventListSettings chosen = kv::CorrelationUI::spikeEventListSettings();
    EXPECT_EQ(chosen.output, 3);
    soonSteps(kDialog, {[&] {
                  child<QComboBox>(kDialog, "output")->setCurrentIndex(0);
                  pressAsUser(kDialog, "cancel");
              }});
    EXPECT_EQ(c.message(&m), 0);
    EXPECT_EQ(kv::CorrelationUI::spikeEventListSettings().output, 3);
    EXPECT_EQ(kv::CorrelationUI::spikeEventListSettings().binWidth, 250);
    kv::CorrelationUI::spikeEventListSettings() = kept;
    c.closeWindow();
}

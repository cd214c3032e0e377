// The sequence plot window: values through filter chains and their stored
// form, trace drawing and the trace hit test, the plot area, the current-frame
// marker and the mouse that moves the sequence's current frame.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <cctype>
#include <sstream>
#include <type_traits>

#include "foundation/log.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/panels.h"
#include "image/sequence/SeqImagePrefs.h"
#include "seqplot/SeqPlotExcel.h"
#include "seqplot/SeqPlots.h"
#include "numeric/digitalFilterChain.h"
#include "ad/AdConv.h"
#include "ad/AdDialogOffline.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SparseImagePlot.h"
#include "seqplot/SeqFilePlot.h"
#include "image/document/BioImageUtilDlg.h"
#include "seqplot/SeqPlotHistogram.h"
#include "bridges/igor.h"
#include "platform/alertHost.h"
#include "foundation/Pref.h"
#include "plot/graph/plotXY.h"
#include <numeric>
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/CopySpecialMenu.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilMenus.h"
#include "image/lut/ColorLut.h"
#include "image/pixels/pixelType.h"
#include "image/tests/DialogTesting.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include <QLineEdit>
#include <QTest>
#include <QApplication>
#include <QTimer>
#include <QAbstractButton>
#include <QLabel>
#include <QPaintEvent>
#include <QComboBox>
#include <QCheckBox>
#include "image/document/ImageOptions.h"
#include "platform/cancel.h"
#include "platform/qt/qtHost.h"
#include <algorithm>

namespace {

// A canvas over an image that records what is stroked and filled.
struct RecordingCanvas : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    struct Stroke {
        kv::CanvasRect bounds;
        kv::Color color;
        double dashPhase;
        std::vector<double> dash;
    };
    void strokePath(const kv::CanvasPath& p) override
    {
        strokes.push_back({p.bounds(), strokeColor(), phase, dash});
        widths.push_back(width);
        QtImageCanvas::strokePath(p);
    }
    void setLineDash(double ph, const std::vector<double>& d) override
    {
        phase = ph;
        dash = d;
        QtImageCanvas::setLineDash(ph, d);
    }
    void fillRect(const kv::CanvasRect& r) override
    {
        fills.push_back(r);
        QtImageCanvas::fillRect(r);
    }
    void setLineWidth(double w) override
    {
        width = w;
        QtImageCanvas::setLineWidth(w);
    }
    std::vector<Stroke> strokes;
    std::vector<kv::CanvasRect> fills;
    std::vector<double> widths;  // the line width of each stroke
    double width = 1;
    double phase = 0;
    std::vector<double> dash;
};

// Eleven frames one second apart, two ROIs: ROI 0 rises from 0 to 10, ROI 1 falls.
struct PlotFixture {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    QImage image{200, 100, QImage::Format_ARGB32_Premultiplied};

    PlotFixture()
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        SeqPlot::maker = nullptr;
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
        seq->fixedInterval = 1000;
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        seq->rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 2, 2)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_NE(plot, nullptr);
        EXPECT_EQ(plot->allocateValues(true), 0);
        for (int f = 0; f < 11; ++f) {
            plot->setStoredValue(0, f, 0, float(f));
            plot->setStoredValue(1, f, 0, float(10 - f));
        }
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 10;
        plot->setDisplayedYRange(0, 10);
        plot->headlessRect = windowRect(0, 0, 200, 100);
    }
    // The view point of a time (s) and a value.
    vec2<double> at(double t, double v) const { return {t * 20, 100 - v * 10}; }
    kv::host::Event event(kv::host::Event::Type type, vec2<double> p, unsigned modifiers = 0) const
    {
        kv::host::Event e;
        e.type = type;
        e.location = {p.x, p.y};
        e.modifiers = modifiers;
        return e;
    }
    void click(vec2<double> from, vec2<double> to, unsigned modifiers = 0)
    {
        plot->mouseDown(event(kv::host::Event::MouseDown, from, modifiers));
        if (from.x != to.x || from.y != to.y)
            plot->mouseDragged(event(kv::host::Event::MouseDragged, to, modifiers));
        plot->mouseUp(event(kv::host::Event::MouseUp, to, modifiers));
    }
};

// A channel's filter and a plot unit's filter are the one filter record.
TEST(SeqPlotValues, ChannelAndPlotUnitFiltersAreOneRecord)
{
    static_assert(std::is_same_v<std::remove_extent_t<decltype(AdConv::filters)>,
                                 decltype(SeqPlotBase::Unit::filters)::value_type>);
    const DigitalFilter f{3, 0, {4, 500, 0, 1, 0}};
    EXPECT_EQ(f.params[1], 500);
    EXPECT_FALSE(f.failed);
}

TEST(SeqPlotValues, FilterChainsCacheAndStoredBlock)
{
    PlotFixture fx;
    SeqPlotBase& p = *fx.plot;
    // Only inactive filters: raw values and no cache.
    p.units[0].filters.resize(2);
    EXPECT_EQ(p.calcPlotValues(0, 3, 0), 3.0f);
    EXPECT_EQ(p.units[0].filteredValues.data(), nullptr);

    // An active filter between inactive ones runs; the cache holds every ROI.
    int runs = 0;
    DigitalFilter::kernel = [&](const DigitalFilter& f, float* s, std::int64_t n, double rate) {
        ++runs;
        EXPECT_DOUBLE_EQ(rate, 1.0);  // one frame a second
        for (std::int64_t i = 0; i < n; ++i)
            s[i] = s[i] * float(f.params[0]);
        return 0;
    };
    p.units[0].filters[1].type = 3;
    p.units[0].filters[1].params[0] = 2;
    EXPECT_EQ(p.calcPlotValues(1, 4, 0), 12.0f);
    EXPECT_EQ(p.calcPlotValues(0, 4, 0), 8.0f);
    EXPECT_EQ(runs, 2);  // one fill for both ROIs
    // A third ROI changes the row count: the cache is computed again.
    fx.seq->rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 2, 2)));
    EXPECT_EQ(p.calcPlotValues(0, 4, 0), 8.0f);
    EXPECT_EQ(runs, 5);
    messageT reset{31014};
    p.message(&reset);
    EXPECT_EQ(p.units[0].filteredValues.data(), nullptr);
    DigitalFilter::kernel = nullptr;

    // Block 2000 written and read back; an old version 1 block gives unit 1 unit 0's filter.
    std::vector<std::uint8_t> block;
    p.writeParamBlock(block);
    ASSERT_FALSE(block.empty());
    RatioPlot& other = *dynamic_cast<RatioPlot*>(fx.seq->ratioPlot.get());
    ASSERT_EQ(other.readParamBlock(block.data(), block.size()), 0);
    ASSERT_EQ(other.units[0].filters.size(), 2u);
    EXPECT_EQ(other.units[0].filters[1].type, 3);
    EXPECT_EQ(other.units[0].filters[1].params[0], 2.0);
    EXPECT_TRUE(other.units[1].filters.empty());
    EXPECT_EQ(other.readParamBlock(block.data(), block.size() - 3), kStatusError);  // cut short: unchanged
    EXPECT_EQ(other.units[0].filters.size(), 2u);

    kv::ByteWriter v1(true);
    double one = 1.0;
    std::uint64_t bits;
    std::memcpy(&bits, &one, 8);
    v1.u32(2000).u64(bits).u32(7).u32(2);
    ASSERT_EQ(other.readParamBlock(v1.bytes.data(), v1.bytes.size()), 0);
    ASSERT_EQ(other.units[1].filters.size(), 1u);
    EXPECT_EQ(other.units[1].filters[0].type, 7);
    EXPECT_EQ(other.units[1].filters[0].option, 2);

    // A version 5 filter record with seven parameters keeps five and reads on after all seven.
    kv::ByteWriter v5(true);
    const double five = 5.0;
    std::memcpy(&bits, &five, 8);
    v5.u32(2000).u64(bits);
    std::memcpy(&bits, &one, 8);
    v5.u64(bits).u64(1).u32(1).u32(4).u32(0).u32(7);
    for (int k = 1; k <= 7; ++k) {
        const double d = k;
        std::memcpy(&bits, &d, 8);
        v5.u64(bits);
    }
    std::memcpy(&bits, &one, 8);
    v5.u64(bits).u64(0).u32(0);
    ASSERT_EQ(other.readParamBlock(v5.bytes.data(), v5.bytes.size()), 0);
    ASSERT_EQ(other.units[0].filters.size(), 1u);
    EXPECT_EQ(other.units[0].filters[0].params[4], 5.0);
    EXPECT_TRUE(other.units[1].filters.empty());
}

TEST(SeqPlotValues, StoredDetectorRecordsSurviveRewriting)
{
    PlotFixture fx;
    SeqPlotBase& p = *fx.plot;
    // Detectors alone make the plot store its block; each is kept as its
    // binary image (parameters and the events of its four sets).
    p.addEventDetection()->sets[0].threshold = 4.5f;
    EventDetect::Unit u;
    u.detected = 1;
    u.startIndex = 2;
    u.endIndex = u.peakIndex = 4;
    u.amplitude = 3;
    p.addEventDetection()->sets[2].events = {u};
    std::vector<std::uint8_t> block;
    p.writeParamBlock(block);
    ASSERT_FALSE(block.empty());
    RatioPlot& other = *dynamic_cast<RatioPlot*>(fx.seq->ratioPlot.get());
    ASSERT_EQ(other.readParamBlock(block.data(), block.size()), 0);
    ASSERT_EQ(other.eventDetectors.size(), 2u);
    EXPECT_EQ(other.eventDetectors[0]->sets[0].threshold, 4.5f);
    EXPECT_EQ(other.eventDetectors[1]->sets[2].events, std::vector<EventDetect::Unit>{u});
    EXPECT_EQ(other.eventDetectors[1]->roi, 1);
    EXPECT_EQ(other.eventDetectors[1]->plot, &other);
    std::vector<std::uint8_t> again;
    other.writeParamBlock(again);
    EXPECT_EQ(again, block);
    // A record longer than the block is a block cut short: nothing changes.
    block.resize(block.size() - 1);
    EXPECT_EQ(other.readParamBlock(block.data(), block.size()), kStatusError);
    EXPECT_EQ(other.eventDetectors.size(), 2u);
}

// Events of ROI 0 at frame 3 (value 7) and of ROI 1 at frame 5 (value 9), all
// other frames 0 and 1; detector 0 finds values of 5 and more.
void withEvents(PlotFixture& fx)
{
    for (int f = 0; f < 11; ++f) {
        fx.plot->setStoredValue(0, f, 0, f == 3 ? 7.0f : 0.0f);
        fx.plot->setStoredValue(1, f, 0, f == 5 ? 9.0f : 1.0f);
    }
    fx.plot->releaseFilteredValues();
    fx.plot->addEventDetection()->sets[0].threshold = 5;
    fx.plot->eventsStale = true;
}

std::vector<std::pair<int, int>> peaks(const SeqPlotBase& p)
{
    std::vector<std::pair<int, int>> out;
    for (std::size_t k = 0; k < p.eventDetectors.size(); ++k)
        for (const auto& e : p.eventDetectors[k]->sets[0].events)
            out.emplace_back(int(k), e.peakIndex);
    return out;
}

TEST(SeqPlotEvents, RedetectionGivesEveryRoiTheFirstDetectorsParameters)
{
    PlotFixture fx;
    withEvents(fx);
    SeqPlotBase& p = *fx.plot;
    p.redetectEvents();
    EXPECT_FALSE(p.eventsStale);
    ASSERT_EQ(p.eventDetectors.size(), 2u);
    EXPECT_EQ(peaks(p), (std::vector<std::pair<int, int>>{{0, 3}, {1, 5}}));
    EXPECT_EQ(p.eventDetectors[1]->sets[0].threshold, 5);
    const RGBColor* c = fx.seq->roiColors.at(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(p.eventDetectors[1]->sets[0].colour[0], c->red);
    // Not stale: nothing runs again. Stale with the last ROI as background: no events for it.
    p.eventDetectors[0]->sets[0].events.clear();
    p.redetectEvents();
    EXPECT_EQ(peaks(p), (std::vector<std::pair<int, int>>{{1, 5}}));
    fx.seq->expFlags |= SeqImage::expLastRoiBackground;
    messageT m;
    m.code = 31051;
    p.message(m);
    p.redetectEvents();
    EXPECT_EQ(peaks(p), (std::vector<std::pair<int, int>>{{0, 3}}));
    // A ROI fewer drops its detector.
    fx.seq->expFlags &= ~SeqImage::expLastRoiBackground;
    fx.seq->rois().removeAt(1);
    p.eventsStale = true;
    p.redetectEvents();
    EXPECT_EQ(p.eventDetectors.size(), 1u);
}

TEST(SeqPlotEvents, DrawnOverTheTracesAndPickedWithTheMouse)
{
    PlotFixture fx;
    withEvents(fx);
    SeqPlotBase& p = *fx.plot;
    struct Marks : RecordingCanvas {
        using RecordingCanvas::RecordingCanvas;
        void fillPath(const kv::CanvasPath& path, kv::FillRule rule) override
        {
            triangles.push_back(path.bounds());
            RecordingCanvas::fillPath(path, rule);
        }
        std::vector<kv::CanvasRect> triangles;
    } c(fx.image);
    ASSERT_EQ(p.drawPlotArea(c), 0);
    // One peak mark per event, 2 points below its peak, pointing up at it.
    ASSERT_EQ(c.triangles.size(), 2u);
    std::sort(c.triangles.begin(), c.triangles.end(), [](auto& a, auto& b) { return a.x < b.x; });
    EXPECT_DOUBLE_EQ(c.triangles[0].x, 60 - 3);
    EXPECT_DOUBLE_EQ(c.triangles[0].y, 30 + 2);
    EXPECT_DOUBLE_EQ(c.triangles[1].x, 100 - 3);
    EXPECT_DOUBLE_EQ(c.triangles[1].y, 10 + 2);

    // A click on ROI 1's event makes ROI 1 active and its event current.
    fx.seq->roiSet.activeRoi = 0;
    fx.plot->mouseDown(fx.event(kv::host::Event::MouseDown, {101, 14}));
    EXPECT_EQ(fx.seq->activeRoiIndex(), 1);
    EXPECT_EQ(p.eventDetectors[1]->currentEvent, 0);
    EXPECT_EQ(SeqPlotCurFrame::drag.mode, SeqPlotCurFrame::dragNone);
    fx.plot->mouseUp(fx.event(kv::host::Event::MouseUp, {101, 14}));
    EXPECT_EQ(fx.seq->currentFrame, 0);  // the click picked an event, no frame
    // Hovering marks the event for the next drawing only.
    EXPECT_TRUE(fx.plot->mouseMoved(fx.event(kv::host::Event::MouseMoved, {60, 31})));
    ASSERT_TRUE(p.hoveredEvent.has_value());
    EXPECT_EQ((*p.hoveredEvent)[0], 0);
    ASSERT_EQ(p.drawPlotArea(c), 0);
    EXPECT_FALSE(p.hoveredEvent.has_value());
    // Hidden plots draw no events; away from the events the mouse hits traces as before.
    fx.seq->plotDisplay.hideEachPlot = true;
    c.triangles.clear();
    ASSERT_EQ(p.drawPlotArea(c), 0);
    EXPECT_TRUE(c.triangles.empty());
}

TEST(SeqPlotEvents, AOneFrameTraceHasNoSampleRate)
{
    installSeqPlots();
    auto seq = std::make_unique<SeqImage>();
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    seq->fixedInterval = 1000;
    seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    auto* plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->allocateValues(true), 0);
    EventDetectSeqPlot* d = plot->addEventDetection();
    // One frame: no interval to divide by; every duration is 0 samples.
    EXPECT_EQ(d->samplesForTime(100), 0);
    EXPECT_EQ(d->timeForSampleCount(5), 0);
    d->resetScanAll();
    EXPECT_EQ(d->EventDetect::detectRange(0, d->sampleCount() - 1, false, true), 0);
}

// A sequence plot is titled with the sequence's name, and its event detector, named
// after the plot and the ROI, is what the event information window shows after "data id: ".
TEST(SeqPlotEvents, ThePlotAndItsDetectorAreNamedAfterTheSequence)
{
    installSeqPlots();
    auto seq = std::make_unique<SeqImage>();
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    seq->dataIdString("spikes", false);
    seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    auto* plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->title(), "spikes raw1 plot");
    ASSERT_EQ(plot->allocateValues(true), 0);
    EXPECT_EQ(plot->addEventDetection()->sourceName(), "spikes raw1 plot-1");
}

TEST(SeqPlotEvents, EventDetectionItemRemovesOrMakesTheDetection)
{
    PlotFixture fx;
    messageT m;
    m.code = 31075;
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = 31075;
    // Without a dialog to accept its settings no detection is made, and the item is disabled.
    EXPECT_EQ(fx.plot->message(query), 1);
    EXPECT_EQ(fx.plot->message(m), 0);
    EXPECT_TRUE(fx.plot->eventDetectors.empty());
    int shown = 0;
    SeqPlotCurFrame::eventDetectionDialog = [](EventDetect& d) {
        d.sets[0].threshold = 3;
        return 0;
    };
    SeqPlotBase::showEventInfo = [&](EventDetect*) { ++shown; };
    EXPECT_EQ(fx.plot->message(query), 0);
    EXPECT_EQ(fx.plot->message(m), 0);
    ASSERT_EQ(fx.plot->eventDetectors.size(), 1u);
    EXPECT_EQ(shown, 1);
    // Asked again, the detection goes (the alert is answered with OK here).
    EXPECT_EQ(fx.plot->message(m), 0);
    EXPECT_TRUE(fx.plot->eventDetectors.empty());
    SeqPlotCurFrame::eventDetectionDialog = nullptr;
    SeqPlotBase::showEventInfo = nullptr;
}

TEST(SeqPlotValues, RealFiltersRunOnceInstalled)
{
    PlotFixture fx;
    SeqPlotBase& p = *fx.plot;
    // The fixture installed the plots and with them the filters. A running median of window 2 over ROI 0's values (frame f holds f):
    // each frame takes the larger of itself and the next, the last keeps its own.
    DigitalFilter median;
    median.type = 7;
    median.option = 2;
    p.units[0].filters = {median};
    const std::int64_t last = p.sequenceFrameCount() - 1;
    EXPECT_EQ(p.calcPlotValues(0, 2, 0), 3.0f);
    EXPECT_EQ(p.calcPlotValues(0, last, 0), float(last));
    DigitalFilter::kernel = nullptr;
}

TEST(SeqPlotValues, ExcludedFramesRepeatTheTakenValue)
{
    PlotFixture fx;
    // Frames 0-1 and 5-6 'No Show', by range selections with Shift.
    fx.click(fx.at(1.0, 0.5), fx.at(0.0, 0.5), kv::host::ModShift);
    fx.click(fx.at(5.0, 0.5), fx.at(6.0, 0.5), kv::host::ModShift);
    for (int f = 0; f < 11; ++f)
        ASSERT_EQ(fx.seq->isFrameSkipped(f), f == 0 || f == 1 || f == 5 || f == 6) << f;
    std::vector<float> t(11);
    fx.plot->rawTimeCourse(0, 0, t.data());
    EXPECT_EQ(t, (std::vector<float>{2, 2, 2, 3, 4, 4, 4, 7, 8, 9, 10}));
}

TEST(SeqPlotTraces, PathsColoursAndTheHitTest)
{
    PlotFixture fx;
    RecordingCanvas c(fx.image);
    ASSERT_EQ(fx.plot->drawTraces(c, windowRect(0, 0, 200, 100)), 0);
    ASSERT_EQ(c.strokes.size(), 2u);  // one path a ROI, last ROI first
    EXPECT_EQ(c.strokes[0].color, fx.seq->roiColor(1));
    EXPECT_NEAR(c.strokes[1].bounds.width, 200, 1e-9);
    EXPECT_NEAR(c.strokes[1].bounds.height, 100, 1e-9);

    // The hit test: the lowest ROI index where traces meet, -1 away from both.
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(2, 2)), 0);
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(2, 8)), 1);
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(5, 5)), 0);
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(2, 5)), -1);
    fx.seq->plotDisplay.hideEachPlot = true;
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(2, 2)), -1);
    fx.seq->plotDisplay.hideEachPlot = false;

    // With the last ROI as background it has no trace of its own.
    fx.seq->expFlags |= Fura2Exp::expLastRoiBackground;
    EXPECT_EQ(fx.plot->roiAtMouse(fx.at(2, 8)), -1);
    fx.seq->expFlags &= ~Fura2Exp::expLastRoiBackground;

    // A single visible frame draws nothing.
    fx.seq->timeWindowStart = 10;
    RecordingCanvas none(fx.image);
    EXPECT_EQ(fx.plot->drawTraces(none, windowRect(0, 0, 200, 100)), kStatusError);
    EXPECT_TRUE(none.strokes.empty());
}

TEST(SeqPlotArea, NoShowRunsAreShadedOverTheTraceArea)
{
    PlotFixture fx;
    // Frames 3-4 'No Show' by a range selection with Shift, from right to left.
    fx.click(fx.at(4.2, 0.5), fx.at(2.5, 0.5), kv::host::ModShift);
    for (int f = 0; f < 11; ++f)
        EXPECT_EQ(fx.seq->isFrameSkipped(f), f == 3 || f == 4) << f;
    RecordingCanvas c(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(c), 0);
    ASSERT_EQ(c.fills.size(), 1u);
    EXPECT_DOUBLE_EQ(c.fills[0].x, 60);      // from frame 3
    EXPECT_DOUBLE_EQ(c.fills[0].width, 40);  // to the first shown frame after the run
    EXPECT_DOUBLE_EQ(c.fills[0].height, 100);
    // Each ROI now has a shown and a faint 'No Show' path.
    int faint = 0;
    for (const auto& s : c.strokes)
        faint += s.color.alpha == 0.2 ? 1 : 0;
    EXPECT_EQ(faint, 2);
    // A selection without Shift shows them again.
    fx.click(fx.at(2.5, 0.5), fx.at(4.5, 0.5));
    EXPECT_FALSE(fx.seq->isFrameSkipped(3));
    EXPECT_FALSE(fx.seq->isFrameSkipped(4));
    EXPECT_EQ(fx.plot->drawPlotArea(c), 0);

    // Without ROIs nothing is drawn.
    fx.seq->rois().clear();
    EXPECT_EQ(fx.plot->drawPlotArea(c), kStatusError);
}

// A counter recording kept by the image: the plot hands it its own time range
// moved by the difference of the two start times, and the lowest fifth of the
// plot area.
TEST(SeqPlotArea, AKeptCounterDrawsItsRateOverThePlotsTimes)
{
    struct Counter : BioImage::EventCounterLink {
        double start = 0;
        std::vector<std::pair<windowRect, vec2<double>>> drawn;
        double expTimeSec() const override { return start; }
        void drawSpeedSecRange(kv::Canvas&, const rectT<double>& r, double t0, double t1) override
        {
            drawn.push_back({r, {t0, t1}});
        }
    };
    PlotFixture fx;
    RecordingCanvas c(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(c), 0);  // none kept: nothing asked
    auto counter = std::make_unique<Counter>();
    Counter* kept = counter.get();
    // The sequence started 12.5 s after the counter's run.
    kept->start = 1000;
    fx.seq->exp_time = 1012;
    fx.seq->exp_time_subsec = 32767;
    fx.seq->eventCounter = std::move(counter);
    fx.plot->setTimeRangeStart(2);
    fx.plot->setTimeRangeEnd(6);
    ASSERT_EQ(fx.plot->drawPlotArea(c), 0);
    ASSERT_EQ(kept->drawn.size(), 1u);
    const auto& [r, t] = kept->drawn[0];
    EXPECT_DOUBLE_EQ(r.left(), 0);
    EXPECT_DOUBLE_EQ(r.right(), 200);
    EXPECT_DOUBLE_EQ(r.top(), 80);
    EXPECT_DOUBLE_EQ(r.bottom(), 100);
    const double shift = 12 + 32767 / 65535.0;
    EXPECT_DOUBLE_EQ(t.x, 2 + shift);
    EXPECT_DOUBLE_EQ(t.y, 6 + shift);
}

TEST(SeqPlotCurrentFrame, MarkerFollowsTheFrame)
{
    PlotFixture fx;
    struct Case {
        std::int64_t frame;
        double start, end;
        bool drawn;
        double x;
    } cases[] = {
        {3, 0, 10, true, 60},
        {10, 0, 10, true, 199},  // at the right edge: one point inside
        {8, 0, 5, false, 0},     // outside the displayed time range
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frame);
        fx.seq->currentFrame = k.frame;
        fx.seq->timeWindowStart = k.start;
        fx.seq->timeWindowEnd = k.end;
        RecordingCanvas c(fx.image);
        fx.plot->drawOverlay(c, windowRect(0, 0, 200, 100));
        if (!k.drawn) {
            EXPECT_TRUE(c.strokes.empty());
            continue;
        }
        ASSERT_EQ(c.strokes.size(), 2u);  // black, then white with phase 2
        EXPECT_DOUBLE_EQ(c.strokes[0].bounds.x, k.x);
        EXPECT_DOUBLE_EQ(c.strokes[0].bounds.height, 100);
        EXPECT_EQ(c.strokes[0].dash, (std::vector<double>{2, 2}));
        EXPECT_EQ(c.strokes[1].color, (kv::Color{1, 1, 1, 1}));
        EXPECT_DOUBLE_EQ(c.strokes[1].dashPhase, 2);
    }
}

TEST(SeqPlotCurrentFrame, ClicksAndDragsMoveTheSequencesFrame)
{
    PlotFixture fx;
    int told = 0;
    struct Listener : SeqPlot {
        using SeqPlot::SeqPlot;
        int* count = nullptr;
        int message(messageT& m) override
        {
            if (m.code == 31256 && count)
                ++*count;
            return 0;
        }
    };
    auto* listener = new Listener(fx.seq.get(), SeqPlot::Kind::raw, 1, "listener", 0, 0);
    listener->count = &told;
    fx.seq->plots.appendCopy(listener);

    // A click on ROI 0's trace at 2 s: ROI 0 becomes active and the image goes to frame 2.
    fx.seq->currentFrame = 7;
    fx.click(fx.at(2, 2), fx.at(2, 2));
    EXPECT_EQ(fx.seq->activeRoiIndex(), 0);
    EXPECT_EQ(fx.seq->currentFrame, 2);
    EXPECT_EQ(told, 1);

    // Dragging the marker scrubs: the frame at or after the mouse's time.
    fx.click(fx.at(2, 9), fx.at(6.5, 9));
    EXPECT_EQ(fx.seq->currentFrame, 7);
    // Near either side edge the current frame is grabbed too.
    fx.click(fx.at(0.1, 9), fx.at(4, 9));
    EXPECT_EQ(fx.seq->currentFrame, 4);
    // Outside the plot rectangle nothing changes.
    fx.plot->mouseDown(fx.event(kv::host::Event::MouseDown, fx.at(4, 9)));
    EXPECT_FALSE(fx.plot->mouseDragged(fx.event(kv::host::Event::MouseDragged, {300, 50})));
    fx.plot->mouseUp(fx.event(kv::host::Event::MouseUp, {300, 50}));
    EXPECT_EQ(fx.seq->currentFrame, 4);
    fx.seq->plots.removeAt(fx.seq->plots.count() - 1);
    delete listener;
}

TEST(SeqPlotMessages, NamesTogglesAndTimeUnits)
{
    PlotFixture fx;
    std::string name = "unchanged";
    messageT q;
    q.code = 30050;
    q.objectRef = &name;
    EXPECT_EQ(fx.plot->message(&q), 0);
    EXPECT_EQ(name, "plot raw1");
    SeqPlotBase sparse(fx.seq.get(), SeqPlot::Kind::sparse, 1014, "", 0, 0);
    name = "unchanged";
    EXPECT_EQ(sparse.message(&q), 0);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(sparse.name, "seqplot");

    messageT t{31270};
    EXPECT_EQ(fx.plot->message(&t), 0);
    EXPECT_TRUE(fx.seq->plotDisplay.showMean);
    messageT u{31035};
    EXPECT_EQ(fx.plot->message(&u), 0);
    EXPECT_EQ(fx.plot->xUnitText(), "ms");
    EXPECT_EQ(fx.plot->displayedXRange().y, 10000);
    messageT w{31042};
    fx.plot->message(&w);
    EXPECT_EQ(fx.plot->xUnitText(), "");
}

} // namespace

namespace {

TEST(SeqPlotArea, CompanionBandsBelowTheTraces)
{
    const windowRect area(0, 0, 200, 100);
    struct Case {
        bool ad, linked;
        double tracesHeight, adFrom, adTo, seqFrom, seqTo;
    } cases[] = {
        {false, false, 100, -1, -1, -1, -1},
        {true, false, 70, 70, 100, -1, -1},  // P1 70, P2 100
        {false, true, 70, -1, -1, 70, 100},
        {true, true, 40, 70, 100, 40, 70},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.ad << k.linked);
        const PlotAreaLayout l = layoutPlotArea(area, k.ad, k.linked, 70, 100);
        EXPECT_DOUBLE_EQ(l.traces.top(), 0);
        EXPECT_DOUBLE_EQ(l.traces.s.y, k.tracesHeight);
        EXPECT_EQ(l.adBand.has_value(), k.ad);
        if (l.adBand) {
            EXPECT_DOUBLE_EQ(l.adBand->top(), k.adFrom);
            EXPECT_DOUBLE_EQ(l.adBand->bottom(), k.adTo);
        }
        EXPECT_EQ(l.sequenceBand.has_value(), k.linked);
        if (l.sequenceBand) {
            EXPECT_DOUBLE_EQ(l.sequenceBand->top(), k.seqFrom);
            EXPECT_DOUBLE_EQ(l.sequenceBand->bottom(), k.seqTo);
        }
    }

    // Drawn: the sweep from the sequence's time 0 on, the linked sequence's traces
    // in its band on this sequence's time axis, and both time windows left as they were.
    PlotFixture fx, other;
    // The settings and companion hooks set here come back as the test found them.
    kdtest::KeptValue keptSettings{sequenceSettings};
    kdtest::KeptValue keptHasSweep{SeqPlotCompanions::hasLoadedAdSweep};
    kdtest::KeptValue keptDrawSweep{SeqPlotCompanions::drawAdSweep};
    kdtest::KeptValue keptLinked{SeqPlotCompanions::linkedSequence};
    other.seq->exp_time = fx.seq->exp_time + 2;  // starts 2 s later
    fx.seq->timeWindowStart = -5;
    fx.seq->timeWindowEnd = 5;
    windowRect sweep;
    double from = 0, to = 0;
    SeqPlotCompanions::hasLoadedAdSweep = [](SeqImage&) { return true; };
    SeqPlotCompanions::drawAdSweep = [&](SeqImage&, kv::Canvas&, const windowRect& b, double t0, double t1) {
        sweep = b;
        from = t0;
        to = t1;
    };
    SeqPlotCompanions::linkedSequence = [&](SeqImage& s) { return &s == fx.seq.get() ? other.seq.get() : nullptr; };
    sequenceSettings.plotLineValues[0] = 70;
    sequenceSettings.plotLineValues[1] = 100;
    fx.seq->timeOffset = 500;
    RecordingCanvas c(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(c), 0);
    EXPECT_DOUBLE_EQ(sweep.left(), 100);  // time 0 lies in the middle
    EXPECT_DOUBLE_EQ(from, -5.5);
    EXPECT_DOUBLE_EQ(to, 4.5);
    bool inSequenceBand = false;
    for (const auto& s : c.strokes)
        inSequenceBand = inSequenceBand || (s.bounds.y >= 40 && s.bounds.y + s.bounds.height <= 70 + 1e-9);
    EXPECT_TRUE(inSequenceBand);
    EXPECT_DOUBLE_EQ(other.seq->timeWindowStart, 0);
    EXPECT_DOUBLE_EQ(other.seq->timeWindowEnd, 10);
}

TEST(SeqPlotArea, TheLinkedAdSweepIsDrawnInItsBandWhileShownInTheLinkedSweepsLineWidth)
{
    PlotFixture fx;
    kdtest::KeptValue<SequenceSettings> settings{sequenceSettings};
    kdtest::KeptValue<std::function<AdDialogOffline*(const std::string&, bool)>> lookup{BioImage::adRecordLookup()};
    // A loaded record that alternates between two levels.
    AdDialogOffline ad(false, false);
    ASSERT_EQ(ad.setChannelCount(1), 0);
    ASSERT_EQ(ad.setPointCount(1000), 0);
    ASSERT_EQ(ad.allocateData(), 0);
    for (int i = 0; i < ad.points; ++i)
        ad.rawChannel(0)[i] = std::int16_t(i % 2 ? 1000 : -1000);
    ad.setLoaded(true);
    ad.channels[0].displayBottom = -1000;
    ad.channels[0].displaySpan = 2001;
    std::memcpy(ad.data_id, "7C28101201", 10);
    std::memcpy(fx.seq->linkedAdId_, "7c28101201", 10);
    ad.shownFrom = 0.25;
    ad.shownTo = 0.5;
    // The program's look-up finds only a window that shows the record itself.
    ASSERT_TRUE(BioImage::adRecordLookup());
    EXPECT_EQ(fx.seq->linkedAdRecord(false), nullptr);
    BioImage::adRecordLookup() = [&](const std::string& id, bool) { return id == "7c28101201" ? &ad : nullptr; };
    sequenceSettings.plotLineValues[0] = 70;
    sequenceSettings.plotLineValues[1] = 100;
    sequenceSettings.plotLineWidths[1] = 3;
    // The plot's menu item switches the option for every sequence.
    sequenceSettings.showLinkedAdSweep = 0;
    messageT toggle;
    toggle.code = 31265;
    EXPECT_EQ(fx.plot->message(&toggle), 0);
    EXPECT_EQ(sequenceSettings.showLinkedAdSweep, 1);
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        sequenceSettings.showLinkedAdSweep = shown;
        EXPECT_EQ(linkedAdSweep(*fx.seq, false), shown ? &ad : nullptr);
        RecordingCanvas c(fx.image);
        ASSERT_EQ(fx.plot->drawPlotArea(c), 0);
        int inBand = 0, traces = 0;
        for (std::size_t i = 0; i < c.strokes.size(); ++i) {
            const kv::CanvasRect& b = c.strokes[i].bounds;
            if (b.minY() >= 70 - 1e-9 && b.maxY() <= 100 + 1e-9 && b.maxY() - b.minY() > 10) {
                ++inBand;
                EXPECT_DOUBLE_EQ(c.widths[i], 3);
            } else if (b.maxY() <= (shown ? 70 : 100) + 1e-9 && b.maxY() - b.minY() > 30) {
                ++traces;
            }
        }
        EXPECT_EQ(inBand > 0, shown);
        EXPECT_GE(traces, 2);  // both ROIs, above the band while it is shown
        EXPECT_DOUBLE_EQ(ad.shownFrom, 0.25);
        EXPECT_DOUBLE_EQ(ad.shownTo, 0.5);
    }
    // A record that is not loaded takes no band.
    ad.setLoaded(false);
    EXPECT_FALSE(SeqPlotCompanions::hasLoadedAdSweep(*fx.seq));
}

TEST(SeqPlotArea, BaselineBandShowsTheF0Frames)
{
    PlotFixture fx;
    fx.seq->ratioParams.ratioMode = 1;
    fx.seq->ratioParams.f0Frame_ = 2;
    fx.seq->ratioParams.f0AverageFrameN_ = 3;
    RecordingCanvas c(fx.image);
    drawBaselineBand(*fx.plot, c, windowRect(0, 0, 200, 100), true);
    ASSERT_EQ(c.fills.size(), 1u);
    EXPECT_DOUBLE_EQ(c.fills[0].x, 40);      // frame 2
    EXPECT_DOUBLE_EQ(c.fills[0].width, 60);  // to frame 5, the one after the window
    EXPECT_EQ(lastBaselineFrame(*fx.seq), 4);
    fx.seq->timeWindowEnd = 0;  // equal ends collapse to the left edge
    drawBaselineBand(*fx.plot, c, windowRect(0, 0, 200, 100), true);
    EXPECT_DOUBLE_EQ(c.fills.back().width, 0);
    drawBaselineBand(*fx.plot, c, windowRect(0, 0, 200, 100), false);
    fx.seq->ratioParams.ratioMode = 0;
    drawBaselineBand(*fx.plot, c, windowRect(0, 0, 200, 100), true);
    EXPECT_EQ(c.fills.size(), 2u);
}

TEST(SeqPlotClasses, ShownTracesRatioFramesRangesAndStoredParameters)
{
    PlotFixture fx;
    SeqPlotBase& p = *fx.plot;
    // Background traces only under a background correction; with "lastROI" only the last ROI's.
    EXPECT_TRUE(p.isRoiShown(1, 0));
    EXPECT_FALSE(p.isRoiShown(0, 1));
    fx.seq->fixedBackgroundOn = 1;
    EXPECT_TRUE(p.isRoiShown(0, 1));
    fx.seq->fixedBackgroundOn = 0;
    fx.seq->expFlags |= Fura2Exp::expLastRoiBackground;
    EXPECT_FALSE(p.isRoiShown(1, 0));
    EXPECT_FALSE(p.isRoiShown(0, 1));
    EXPECT_TRUE(p.isRoiShown(1, 1));
    EXPECT_FALSE(p.isRoiShown(2, 0));
    fx.seq->expFlags = 0;

    // A ratio plot of an image with a dark frame starts at frame 1.
    fx.seq->setDarkFrame(true);
    EXPECT_EQ(dynamic_cast<RatioPlot&>(*fx.seq->ratioPlot).frameIndexRange().first, 1);
    EXPECT_EQ(p.frameIndexRange().first, 0);
    fx.seq->setDarkFrame(false);

    // The value range leaves out frames marked 'No Show'.
    fx.click(fx.at(9.5, 0.5), fx.at(10, 0.5), kv::host::ModShift);  // frame 10
    p.yDataRangeValid = false;
    EXPECT_EQ(p.dataYRange().y, 10);  // ROI 1 at frame 0
    p.setStoredValue(1, 0, 0, 3);
    p.yDataRangeValid = false;
    EXPECT_EQ(p.dataYRange().y, 9);   // ROI 0 at frame 9; frame 10 is left out

    // Stored parameters: the flag query, the record written to the parameter file and read back.
    std::uint8_t wanted = 0;
    messageT q;
    q.code = SeqPlot::msgHasExtraParams;
    q.resultPtr = reinterpret_cast<std::int64_t*>(&wanted);
    p.message(&q);
    EXPECT_EQ(wanted, 0);
    p.units[1].filters.push_back(DigitalFilter{4, 2, {1, 2, 3, 4, 5}});
    p.message(&q);
    EXPECT_EQ(wanted, 1);
    const std::string path = kdtest::testPath("params");
    ElOpFile f(path);
    ASSERT_EQ(f.createForWriting(), 0);
    messageT save;
    save.code = SeqPlot::msgSaveParamFile;
    save.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&f));
    ASSERT_EQ(p.message(&save), 0);
    f.close();
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(kv::load32(bytes.data(), true) + 8, bytes.size());
    EXPECT_EQ(kv::load32(bytes.data() + 4, true), 1001u);
    ElOp::ExtraParams::Param block;
    block.source = std::make_shared<std::vector<std::uint8_t>>(bytes.begin() + 8, bytes.end());
    block.tag = 1001;
    block.length = bytes.size() - 8;
    std::int64_t handled = 0;
    messageT apply;
    apply.code = SeqPlot::msgApplyParamBlock;
    apply.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&block));
    apply.resultPtr = &handled;
    RawPlotCommon& raw2 = dynamic_cast<RawPlotCommon&>(*fx.seq->raw2Plot);
    raw2.plotKind = 1001;
    ASSERT_EQ(raw2.message(&apply), 0);
    EXPECT_EQ(handled, 1);
    ASSERT_EQ(raw2.units[1].filters.size(), 1u);
    EXPECT_EQ(raw2.units[1].filters[0].params[4], 5.0);
    // Another tag is passed on untouched.
    block.tag = 1005;
    handled = 0;
    raw2.message(&apply);
    EXPECT_EQ(handled, 0);
}

} // namespace

namespace {

struct FakeItem : kv::host::MenuItem {
    long tag_ = 0;
    std::string title_, key_;
    bool enabled = true, checked = false;
    long tag() const override { return tag_; }
    void setTag(long t) override { tag_ = t; }
    std::string title() const override { return title_; }
    void setTitle(const std::string& t) override { title_ = t; }
    std::string action() const override { return "menuAction:"; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool e) override { enabled = e; }
    bool isChecked() const override { return checked; }
    void setChecked(bool c) override { checked = c; }
    std::string keyEquivalent() const override { return key_; }
    unsigned mods_ = 0;
    unsigned keyModifiers() const override { return mods_; }
    kv::host::Menu* sub = nullptr;
    kv::host::Menu* submenu() const override { return sub; }
    void setSubmenu(kv::host::Menu* m) override { sub = m; }
    kv::host::Menu* menu() const override { return nullptr; }
    bool isSeparator() const override { return false; }
};

struct FakeMenu : kv::host::Menu {
    std::vector<std::unique_ptr<FakeItem>> items;
    std::string title() const override { return ""; }
    int itemCount() const override { return int(items.size()); }
    kv::host::MenuItem* item(int i) const override { return items[std::size_t(i)].get(); }
    kv::host::MenuItem* addItem(const std::string& t, const std::string&, const std::string& key, long tag,
                                unsigned modifiers) override
    {
        auto i = std::make_unique<FakeItem>();
        i->title_ = t;
        i->key_ = key;
        i->mods_ = modifiers;
        i->tag_ = tag;
        items.push_back(std::move(i));
        return items.back().get();
    }
    kv::host::MenuItem* addSeparator() override { return addItem("", "", "", 0, 0); }
    void removeAllItems() override { items.clear(); }
    void setDelegate(kv::host::MenuDelegate*) override {}
    kv::host::MenuDelegate* delegate() const override { return nullptr; }
    void setAutoenablesItems(bool) override {}
    bool autoenablesItems() const override { return false; }
    void popUp(kv::host::Point) override {}
    const FakeItem* find(long tag) const
    {
        for (const auto& i : items)
            if (i->tag_ == tag)
                return i.get();
        return nullptr;
    }
};

TEST(SeqPlotMenus, DerivedTraceItemsAndDisplayFlags)
{
    kv::qt::testing::host();  // submenus are made by the host
    PlotFixture fx;
    FakeMenu host;
    menuT menu;
    menu.nsMenu = &host;
    EXPECT_TRUE(fx.plot->addExportMenu(true, &menu));
    EXPECT_TRUE(host.items.empty());
    fx.seq->plotDisplay.showMean = false;
    ASSERT_TRUE(fx.plot->addExportMenu(false, &menu));
    const FakeItem* smooth = host.find(31275);
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->title_, "Smooth... (Igor Pro is required)");
    EXPECT_FALSE(smooth->enabled);
    EXPECT_TRUE(host.find(31278)->enabled);  // raw1 counts pixels above the lower range
    EXPECT_FALSE(host.find(31271)->enabled);  // "Show stdev" needs "Show mean"
    // "Analyze..." and "To Layout..." take their keys with Ctrl, never as bare letters.
    for (const auto& [tag, key] : {std::pair<long, const char*>{31008, "y"}, {31044, "l"}}) {
        ASSERT_NE(host.find(tag), nullptr) << tag;
        EXPECT_EQ(host.find(tag)->key_, key);
        EXPECT_EQ(host.find(tag)->mods_, unsigned(kv::host::ModCommand)) << key;
    }
    if (kv::host::Menu* units = fx.plot->timeUnitMenu.nsMenu) {
        ASSERT_EQ(units->itemCount(), 6);
        EXPECT_TRUE(units->item(2)->isChecked());  // sec, the sequence's unit
        EXPECT_EQ(units->item(0)->tag(), 31034);
    } else {
        ADD_FAILURE() << "no Time Unit submenu";
    }
    menu.nsMenu = nullptr;

    FakeMenu raw3Host;
    menuT raw3Menu;
    raw3Menu.nsMenu = &raw3Host;
    TriPlotTemplate::igorProInstalled = [] { return true; };
    dynamic_cast<RawPlotCommon&>(*fx.seq->raw3Plot).addExportMenu(false, &raw3Menu);
    TriPlotTemplate::igorProInstalled = nullptr;
    EXPECT_TRUE(raw3Host.find(31275)->enabled);
    EXPECT_FALSE(raw3Host.find(31278)->enabled);
    raw3Menu.nsMenu = nullptr;

    // Escape redraws and is handled; other keys are not.
    kv::host::Event esc;
    esc.type = kv::host::Event::KeyDown;
    esc.keyChar = 27;
    EXPECT_TRUE(fx.plot->keyDown(esc));
    esc.keyChar = 'q';
    EXPECT_FALSE(fx.plot->keyDown(esc));

    // Autoscaling keeps an inverted range inverted.
    fx.plot->setDisplayedYRange(10, 0);
    fx.plot->setStoredValue(0, 0, 0, -2);
    fx.plot->yDataRangeValid = false;
    fx.plot->autoscaleY();
    EXPECT_EQ(fx.plot->displayedYRange().x, 10);
    EXPECT_EQ(fx.plot->displayedYRange().y, -2);
    // A flat trace is shown in the middle of a range one unit high.
    fx.plot->setDisplayedYRange(0, 1);
    for (std::int64_t r = 0; r < fx.plot->roiCount(); ++r)
        for (std::int64_t f = 0; f < fx.plot->frameCount(); ++f)
            fx.plot->setStoredValue(r, f, 0, 3600);
    fx.plot->yDataRangeValid = false;
    fx.plot->autoscaleY();
    EXPECT_EQ(fx.plot->displayedYRange().x, 3599.5);
    EXPECT_EQ(fx.plot->displayedYRange().y, 3600.5);
    // Recalculated time courses (30069) are fitted once the values are ready.
    fx.plot->setStoredValue(0, 0, 0, 10);
    fx.plot->yDataRangeValid = false;
    messageT recalculated;
    recalculated.code = 30069;
    fx.plot->valuesReady = false;
    EXPECT_EQ(fx.plot->message(&recalculated), 0);
    EXPECT_EQ(fx.plot->displayedYRange().y, 3600.5);
    fx.plot->valuesReady = true;
    EXPECT_EQ(fx.plot->message(&recalculated), 0);
    EXPECT_EQ(fx.plot->displayedYRange().x, 10);
    EXPECT_EQ(fx.plot->displayedYRange().y, 3600);
}

} // namespace

// Settings chosen one after another in the plot's filter dialog, one field
// changed at a time: the plotted values are each time that setting applied
// to the raw values (frames one second apart: 1 Hz).
TEST(SeqPlotMenus, EachFilterFieldChangedIsWhatThePlotShows)
{
    kv::qt::testing::host();
    PlotFixture fx;
    const std::vector<DigitalFilter> rows = {
        {4, 1, {2, 0.2, 0.2, 0, 0}},   // FFT high pass
        {4, 0, {2, 0.2, 0.2, 0, 0}},   // low pass
        {4, 0, {2, 0.4, 0.2, 0, 0}},   // cut-off
        {4, 2, {2, 0.25, 0.1, 0, 0}},  // band pass
        {4, 2, {2, 0.25, 0.2, 0, 0}},  // band width
        {3, 2, {1, 0.25, 0.2, 0, 0}},  // Butterworth
        {3, 2, {2, 0.25, 0.2, 0, 0}},  // order
        {3, 2, {2, 0.25, 0.2, 1, 0}},  // zero phase
        {3, 0, {2, 0.25, 0.2, 1, 0}},  // low pass
        {5, 0, {2, 0.25, 0.2, 1, 0}},  // Bessel
        {7, 3, {2, 0.25, 0.2, 1, 0}},  // median
        {7, 5, {2, 0.25, 0.2, 1, 0}},  // window
        {1, 5, {2, 0.25, 0.2, 1, 0}},  // moving average
        {6, 0, {2, 0.2, 0.2, 0, 0}},   // wavelet
        {6, 0, {2, 0.2, 0.2, 2, 0}},   // family
        {6, 1, {2, 0.2, 0.2, 2, 0}},   // pass
    };
    std::vector<float> raw(11);
    for (int f = 0; f < 11; ++f)
        raw[std::size_t(f)] = float(f);
    int checked = 0;
    digitalFiltersDialogRunner() = [&](DigitalFilterChain& c, windowT*, const std::function<void()>& apply,
                                       const std::string*) {
        std::vector<float> before;
        for (const DigitalFilter& f : rows) {
            c = {f};
            apply();
            FilterSetting s;
            s.type = f.type;
            s.option = f.option;
            std::copy(std::begin(f.params), std::end(f.params), s.params);
            std::vector<float> want(raw.size());
            EXPECT_EQ(applyFilterSetting(s, raw.data(), want.data(), std::int64_t(raw.size()), 1.0), 0) << checked;
            std::vector<float> shown;
            for (int frame = 0; frame < 11; ++frame)
                shown.push_back(fx.plot->calcPlotValues(0, frame, 0));
            EXPECT_EQ(shown, want) << "row " << checked;
            EXPECT_NE(shown, before) << "row " << checked << " changes the values";
            before = shown;
            ++checked;
        }
        return 0;
    };
    messageT front{31273};
    EXPECT_EQ(fx.plot->message(&front), 1);
    digitalFiltersDialogRunner() = nullptr;
    EXPECT_EQ(checked, int(rows.size()));
}

TEST(SeqPlotMenus, FilterItemsEditTheFrontAndTheBackChain)
{
    kv::qt::testing::host();
    PlotFixture fx;
    std::vector<std::string> titles;
    std::vector<DigitalFilterChain*> chains;
    std::vector<float> whileOpen;
    digitalFiltersDialogRunner() = [&](DigitalFilterChain& c, windowT* owner, const std::function<void()>& apply,
                                       const std::string* title) {
        EXPECT_EQ(owner, static_cast<windowT*>(fx.plot));
        titles.push_back(title ? *title : "-");
        chains.push_back(&c);
        fx.plot->calcPlotValues(0, 2, 0);  // the values so far are cached
        DigitalFilter median;  // a running median of 2: frame 2 of ROI 0 takes 3
        median.type = 7;
        median.option = 2;
        c = {median};
        apply();
        whileOpen.push_back(fx.plot->calcPlotValues(0, 2, 0));
        return 0;
    };
    fx.seq->setModified(false);
    messageT front{31273};
    EXPECT_EQ(fx.plot->message(&front), 1);
    EXPECT_TRUE(fx.seq->isModified());
    messageT back{31274};
    EXPECT_EQ(fx.plot->message(&back), 1);
    digitalFiltersDialogRunner() = nullptr;
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Filter:  ()");
    EXPECT_EQ(titles[1], "Filter:  ((back))");
    EXPECT_EQ(chains[0], &fx.plot->units[0].filters);
    EXPECT_EQ(chains[1], &fx.plot->units[1].filters);
    ASSERT_EQ(whileOpen.size(), 2u);
    EXPECT_EQ(whileOpen[0], 3.0f);  // recomputed with the new chain while the dialog is open

    FakeMenu host;
    menuT menu;
    menu.nsMenu = &host;
    ASSERT_TRUE(fx.plot->addExportMenu(false, &menu));
    ASSERT_NE(host.find(31273), nullptr);
    EXPECT_EQ(host.find(31273)->title_, "Filter Median...");
    menu.nsMenu = nullptr;
}

TEST(SeqFilePlot, RecordingsTakeThePlaceOfFrames)
{
    PlotFixture fx;
    auto* fp = dynamic_cast<SeqFilePlot*>(fx.seq->filePlot.get());
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->plotKind, 1011);
    EXPECT_EQ(fp->displayedYRange().y, 255.0);
    // Three recordings two seconds apart; ROI 0 reads 4, 8, 12 and ROI 1 the negatives.
    for (int k = 0; k < 3; ++k) {
        SeqFilePlot::PlotUnit u;
        u.timeMs = 2000.0 * k;
        u.value[0] = 4.0f * float(k + 1);
        u.value[1] = -u.value[0];
        fp->addUnit(u, 1000 + k);
    }
    EXPECT_EQ(fp->timeOrigin, 1000);
    EXPECT_EQ(fp->frameCount(), 3);
    EXPECT_EQ(fp->dataTimeRange().y, 4.0);
    EXPECT_EQ(fp->dataYRange().x, -12.0);
    EXPECT_EQ(fp->dataYRange().y, 12.0);
    EXPECT_EQ(fp->calcPlotValues(0, 2, 0), 12.0f);
    EXPECT_EQ(fp->calcPlotValues(1, 1, 0), -8.0f);
    EXPECT_EQ(fp->calcPlotValues(0, 1, 1), 0.0f);  // no background set
    EXPECT_EQ(fp->calcPlotValues(0, 3, 0), 0.0f);  // beyond the recordings
    EXPECT_FALSE(fp->isRoiShown(0, 1));
    // A filter runs over the recordings, not over the sequence's eleven frames.
    DigitalFilter mean;
    mean.type = 1;
    mean.option = 2;
    fp->SeqPlotBase::units[0].filters = {mean};
    EXPECT_EQ(fp->calcPlotValues(0, 2, 0), 10.0f);
    fp->SeqPlotBase::units[0].filters.clear();
    fp->releaseFilteredValues();
    fp->requestClose();
    EXPECT_EQ(fp->frameCount(), 0);
}

// A sequence that records the messages its plots send it.
struct RecordingSequence : SeqImage {
    RecordingSequence() : BioImage(1) {}
    std::vector<std::int64_t> codes;
    int message(messageT* m) override
    {
        codes.push_back(m->code);
        return SeqImage::message(m);
    }
};

// Opens the window of a sequence's raw plot and lets it lay out: its
// controller, none when the plot or its window is missing.
SeqPlotBaseNS* openRawPlotWindow(RecordingSequence& seq, RawPlotCommon*& plot)
{
    plot = dynamic_cast<RawPlotCommon*>(seq.raw1Plot.get());
    if (!plot || plot->openWindow(true) != 0)
        return nullptr;
    auto* ns = dynamic_cast<SeqPlotBaseNS*>(plot->controller());
    kv::qt::testing::pumpEvents(20);
    return ns;
}

TEST(SeqPlotWindow, DisclosureButtonPasteboardItemAndCopySpecialMenu)
{
    kv::qt::testing::host();  // the host makes the menus
    installSeqPlots();
    installSeqPlotWindows();
    RecordingSequence seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
    auto* plot = dynamic_cast<RawPlotCommon*>(seq.raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->openWindow(false), 0);
    auto* ns = dynamic_cast<SeqPlotBaseNS*>(plot->controller());
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns->window()->title(), plot->title());

    // The disclosure button asks the sequence to tile its plots.
    ASSERT_NE(ns->disclosureButtonInTitleBar(), nullptr);
    ns->disclosureButtonInTitleBar()->click();
    EXPECT_EQ(std::count(seq.codes.begin(), seq.codes.end(), 31214), 1);

    // The graph's extra pasteboard item leads back to the plot.
    const kv::host::PasteboardWriters items = ns->plotview()->delegate->graphViewExtraPasteboardItems(ns->plotview());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].data.size(), 1u);
    EXPECT_EQ(items[0].data[0].first, SeqPlotBaseNS::plotPasteboardType());
    ASSERT_EQ(items[0].data[0].second.size(), 8u);
    EXPECT_EQ(kv::load64(items[0].data[0].second.data(), true),
              std::uint64_t(reinterpret_cast<std::intptr_t>(static_cast<windowT*>(plot))));

    // Validating Copy Special hands back the one shared menu with "plot as TEXT".
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgCopySpecial;
    EXPECT_EQ(plot->message(&q), 0);
    auto* menu = static_cast<kv::host::Menu*>(q.objectRef);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, CopySpecialMenuT::shared().nsMenu);
    ASSERT_EQ(menu->itemCount(), 1);
    EXPECT_EQ(menu->item(0)->title(), "plot as TEXT");
    EXPECT_EQ(menu->item(0)->tag(), 1);
    plot->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
}

TEST(SeqPlotWindow, CopySpecialWithoutKeyWindowIsNotHandled)
{
    installSeqPlots();
    EXPECT_EQ(CopySpecialMenuT::shared().doMenuCommand(1), -9874);
}

TEST(SeqPlotMouse, OptionClickLogsTimeAndValue)
{
    struct Collect : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    kv::log::Sink* before = kv::log::setSink(&sink);
    PlotFixture fx;
    // Spans of 10 s and 10 value units give two decimals each; a millisecond
    // unit makes the time span 10000 and the time digits 0.
    fx.click(fx.at(2.5, 7.25), fx.at(2.5, 7.25), kv::host::ModOption);
    EXPECT_EQ(sink.text, "2.50, 7.25\n");
    EXPECT_EQ(SeqPlotCurFrame::drag.mode, SeqPlotCurFrame::dragNone);
    EXPECT_EQ(fx.seq->currentFrame, 0);  // the click moves no frame
    fx.seq->plotTimeUnit = -1;
    sink.text.clear();
    fx.click(fx.at(2.5, 7.25), fx.at(2.5, 7.25), kv::host::ModOption);
    EXPECT_EQ(sink.text, "2500, 7.25\n");
    kv::log::setSink(before);

    // Shift-Option also strokes a light grey horizontal and vertical line
    // through the point over the whole plot, for the next drawing only.
    auto crossLines = [&](RecordingCanvas& c) {
        int n = 0;
        for (const auto& s : c.strokes)
            n += s.color.red > 0.8 && s.color.red < 0.85 && s.bounds.width == 200 && s.bounds.height == 100 ? 1 : 0;
        return n;
    };
    fx.click(fx.at(2.5, 7.25), fx.at(2.5, 7.25), kv::host::ModOption | kv::host::ModShift);
    RecordingCanvas c(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(c), 0);
    EXPECT_EQ(crossLines(c), 1);
    RecordingCanvas again(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(again), 0);
    EXPECT_EQ(crossLines(again), 0);
    fx.click(fx.at(2.5, 7.25), fx.at(2.5, 7.25), kv::host::ModOption);
    RecordingCanvas plain(fx.image);
    ASSERT_EQ(fx.plot->drawPlotArea(plain), 0);
    EXPECT_EQ(crossLines(plain), 0);
}

TEST(SeqPlotMenus, PlotOptionsDialogStoresOnOkOnly)
{
    using namespace dialogtesting;
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    PlotFixture fx;
    constexpr const char* kDialog = "DialogSeqImagePlotLineThick";
    SequenceSettings& o = sequenceSettings;
    const SequenceSettings saved = o;
    o.plotLineTag7 = 0;
    o.plotLineTag8 = 1;
    o.plotLineWidths[0] = 3;
    o.plotLineWidths[1] = 2;
    auto field = [&](const char* name) { return child<QLineEdit>(kDialog, name); };
    auto checkedBox = [&](const char* name) { return child<QAbstractButton>(kDialog, name)->isChecked(); };

    // Cancel keeps everything, whatever was typed.
    soonSteps(kDialog, {[&] {
                   field("lineWidth")->setText("9");
                   click(kDialog, "cancel");
               }});
    messageT m;
    m.code = 31019;
    EXPECT_EQ(fx.plot->message(&m), kStatusCancelled);
    EXPECT_EQ(o.plotLineWidths[0], 3);

    // The boxes show the stored flags inverted; OK stores widths of at least 1.
    bool box7 = false, box8 = true;
    QString shownWidth;
    soonSteps(kDialog, {[&] {
                   box7 = checkedBox("option7");
                   box8 = checkedBox("option8");
                   shownWidth = field("lineWidth")->text();
                   click(kDialog, "option7");
               },
               [&] {
                   field("lineWidth")->setText("0");
                   field("sweepWidth")->setText("4");
                   field("p1")->setText("60");
                   field("p2")->setText("90");
                   click(kDialog, "ok");
               }});
    EXPECT_EQ(fx.plot->message(&m), 0);
    EXPECT_TRUE(box7);
    EXPECT_FALSE(box8);
    EXPECT_EQ(shownWidth, "3");
    EXPECT_EQ(o.plotLineTag7, 1);
    EXPECT_EQ(o.plotLineTag8, 1);
    EXPECT_EQ(o.plotLineWidths[0], 1);
    EXPECT_EQ(o.plotLineWidths[1], 4);
    EXPECT_EQ(o.plotLineValues[0], 60);
    EXPECT_EQ(o.plotLineValues[1], 90);
    o = saved;
}

TEST(SeqPlotMenus, ExportSubmenuMadeOnceAndFilledForThePlot)
{
    kv::qt::testing::host();
    struct ExportMenu : menuT {
        int updates = 0;
        void update() override
        {
            ++updates;
            nsMenu->addItem("to Igor", "menuAction:", "", 30018, 0);
        }
    };
    ExportMenu* made = nullptr;
    int makes = 0;
    SeqPlotCurFrame::exportSubmenuMaker = [&] {
        ++makes;
        auto m = std::make_unique<ExportMenu>();
        made = m.get();
        return std::unique_ptr<menuT>(std::move(m));
    };
    PlotFixture fx;
    for (int round = 1; round <= 2; ++round) {
        FakeMenu host;
        menuT menu;
        menu.nsMenu = &host;
        ASSERT_TRUE(fx.plot->addExportMenu(false, &menu));
        // The current-frame layer's items begin with "Export" (after the derived-trace items).
        std::size_t at = 0, dispRange = 0;
        for (std::size_t i = 0; i < host.items.size(); ++i) {
            if (host.items[i]->title_ == "Export")
                at = i + 1;
            if (host.items[i]->tag_ == 31023)
                dispRange = i + 1;
        }
        ASSERT_NE(at, 0u);
        EXPECT_LT(at, dispRange);
        const FakeItem* exportItem = host.items[at - 1].get();
        EXPECT_EQ(exportItem->tag_, 0);
        kv::host::Menu* sub = exportItem->sub;
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub, made->nsMenu);
        ASSERT_EQ(sub->itemCount(), 1);  // the host menu is made anew, not appended to
        EXPECT_EQ(made->target, static_cast<messageReceiverT*>(fx.plot));
        EXPECT_EQ(made->updates, round);
        menu.nsMenu = nullptr;
    }
    EXPECT_EQ(makes, 1);
    SeqPlotCurFrame::exportSubmenuMaker = nullptr;
}

TEST(SeqChildPlots, DerivativesIntegralsScalingAndReuse)
{
    PlotFixture fx;
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };  // no toolkit window here
    fx.seq->plotTimeUnit = 0;
    RawPlotCommon& raw1 = *fx.plot;
    messageT m;
    m.code = 31276;
    ASSERT_EQ(raw1.message(m), 0);
    ASSERT_EQ(raw1.children.size(), 1u);
    SeqChildPlot& diff = *raw1.children[0];
    EXPECT_EQ(diff.name, "raw1_diff");
    EXPECT_EQ(diff.valueUnitText(), "/sec");
    EXPECT_EQ(raw1.childPlots(), std::vector<SeqPlot*>{&diff});
    // ROI 0 rises by 1 a second, ROI 1 falls; frame 0 is 0 and stays out of the range.
    for (int f = 0; f < 11; ++f) {
        EXPECT_EQ(diff.storedValue(0, f, 0), f == 0 ? 0 : 1) << f;
        EXPECT_EQ(diff.storedValue(1, f, 0), f == 0 ? 0 : -1) << f;
    }
    EXPECT_EQ(diff.yDataRange[0], -1);
    EXPECT_EQ(diff.yDataRange[1], 1);
    // Asked again, the same child is computed anew; large values are scaled.
    for (int f = 0; f < 11; ++f) {
        raw1.setStoredValue(0, f, 0, 25000.0f * f);
        raw1.setStoredValue(1, f, 0, 90000.0f * f);
    }
    ASSERT_EQ(raw1.message(m), 0);
    ASSERT_EQ(raw1.children.size(), 1u);
    EXPECT_EQ(diff.exponent, 4);
    EXPECT_EQ(diff.valueUnitText(), "E4/sec");
    EXPECT_FLOAT_EQ(diff.storedValue(0, 3, 0), 2.5f);
    EXPECT_FLOAT_EQ(diff.storedValue(1, 3, 0), 9.0f);

    // The integral of a constant 2 grows by 2 a second from 0.
    for (int f = 0; f < 11; ++f)
        raw1.setStoredValue(0, f, 0, 2);
    m.code = 31277;
    ASSERT_EQ(raw1.message(m), 0);
    ASSERT_EQ(raw1.children.size(), 2u);
    SeqChildPlot& integ = *raw1.children[1];
    EXPECT_EQ(integ.valueUnitText(), "*sec");
    for (int f = 0; f < 11; ++f)
        EXPECT_FLOAT_EQ(integ.storedValue(0, f, 0), 2.0f * f) << f;
    // Smoothing needs Igor Pro; values the parent has not ready compute nothing.
    m.code = 31275;
    EXPECT_EQ(raw1.message(m), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    raw1.releaseValues();
    EXPECT_FALSE(integ.valuesReady);
    EXPECT_EQ(integ.computeChildValues(), kStatusError);
    SeqPlotBase::windowMaker = nullptr;
}

namespace {

// An Igor Pro that smooths by doubling every value and answers with a wave of the chosen type.
struct SmoothingIgor : igor::CommandChannel {
    std::vector<std::string> commands;
    std::vector<double> last;
    std::int32_t answerType = igor::kInt32;
    int failAfter = 100;  // smoothing commands that succeed
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        if (c.rfind("Smooth", 0) == 0 && failAfter-- <= 0)
            return 256;
        return 0;
    }
    int loadWave(const igor::Wave& w, bool overwrite) override
    {
        EXPECT_TRUE(overwrite);
        EXPECT_EQ(w.name, "kelvtmp");
        last = w.values();
        return 0;
    }
    int fetchWave(const std::string&, igor::Wave& out) override
    {
        std::vector<std::int32_t> i;
        std::vector<float> f;
        for (double v : last) {
            i.push_back(std::int32_t(2 * v));
            f.push_back(float(2 * v + 0.5));
        }
        if (answerType == igor::kInt32)
            return igor::makeWave(out, "kelvtmp", i.data(), std::int64_t(i.size()), "", "", false, 1, 0, 0, 0);
        if (answerType == igor::kFloat32)
            return igor::makeWave(out, "kelvtmp", f.data(), std::int64_t(f.size()), "", "", false, 1, 0, 0, 0);
        std::vector<double> d(last.begin(), last.end());
        return igor::makeWave(out, "kelvtmp", d.data(), std::int64_t(d.size()), "", "", false, 1, 0, 0, 0);
    }
};

} // namespace

TEST(SeqChildPlots, SmoothedInIgorProOneRoiAfterAnother)
{
    PlotFixture fx;
    PrefStore store;
    PrefStore::setCurrent(&store);
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    SeqChildPlot::smoothingDialog = nullptr;  // the stored settings apply
    SmoothingIgor igorPro;
    igor::setChannel(&igorPro);
    Pref("DialogSeqImagePlotSmooth_algorithm").setValue(2);
    Pref("DialogSeqImagePlotSmooth_savitzkyOrder").setValue(0);
    Pref("DialogSeqImagePlotSmooth_endEffect").setValue(0);
    Pref("DialogSeqImagePlotSmooth_smoothPoints").setValue(7);
    EXPECT_EQ(SeqChildPlot::smoothCommand(), "Smooth/S=2/E=0 7, kelvtmp");
    RawPlotCommon& raw1 = *fx.plot;
    messageT m;
    m.code = 31275;
    ASSERT_EQ(raw1.message(m), 0) << lastErrorMessage();
    SeqChildPlot& smooth = *raw1.children[0];
    EXPECT_EQ(smooth.name, "raw1_smooth");
    // a 32-bit integer wave comes back as its values, not as reinterpreted bits
    for (int f = 0; f < 11; ++f) {
        EXPECT_EQ(smooth.storedValue(0, f, 0), 2 * f) << f;
        EXPECT_EQ(smooth.storedValue(1, f, 0), 2 * (10 - f)) << f;
    }
    EXPECT_EQ(igorPro.commands.front(), "Silent 2");
    EXPECT_EQ(igorPro.commands.back(), "Silent 3");
    EXPECT_EQ(std::count(igorPro.commands.begin(), igorPro.commands.end(), "Smooth/S=2/E=0 7, kelvtmp"), 2);
    // float waves are taken too; a wave of another type fails, still ending quietly
    igorPro.answerType = igor::kFloat32;
    ASSERT_EQ(smooth.computeChildValues(), 0);
    EXPECT_EQ(smooth.storedValue(0, 3, 0), 6.5f);
    igorPro.answerType = igor::kFloat64;
    igorPro.commands.clear();
    EXPECT_EQ(smooth.computeChildValues(), kStatusError);
    EXPECT_EQ(igorPro.commands.back(), "Silent 3");
    EXPECT_EQ(std::count(igorPro.commands.begin(), igorPro.commands.end(), "Smooth/S=2/E=0 7, kelvtmp"), 1);
    // a failing smoothing stops at that ROI: the next ROI keeps its values
    igorPro.answerType = igor::kInt32;
    smooth.setStoredValue(1, 3, 0, -1);
    igorPro.failAfter = 0;
    EXPECT_EQ(smooth.computeChildValues(), 256);
    EXPECT_EQ(smooth.storedValue(1, 3, 0), -1);
    igor::setChannel(nullptr);
    SeqPlotBase::windowMaker = nullptr;
    PrefStore::setCurrent(nullptr);
}

TEST(SeqChildPlots, StoredWithTheParentAndRemadeFromTheRecord)
{
    PlotFixture fx;
    RawPlotCommon& raw1 = *fx.plot;
    // A child's record: 2002, its kind, then its own block with a filter.
    SeqChildPlot source(fx.seq.get(), &raw1, SeqChildPlot::integrate);
    DigitalFilter mean;
    mean.type = 1;
    mean.option = 3;
    source.units[0].filters = {mean};
    raw1.children.clear();
    kv::ByteWriter w(true);
    w.u32(2002).u32(std::uint32_t(SeqChildPlot::integrate));
    source.writeParamBlock(w.bytes);
    ASSERT_EQ(raw1.readParamBlock(w.bytes.data(), w.bytes.size()), 0);
    ASSERT_EQ(raw1.children.size(), 1u);
    SeqChildPlot& child = *raw1.children[0];
    EXPECT_EQ(child.derivedKind, SeqChildPlot::integrate);
    EXPECT_EQ(child.name, "raw1_integ");
    ASSERT_EQ(child.units[0].filters.size(), 1u);
    EXPECT_EQ(child.units[0].filters[0].option, 3);
    EXPECT_TRUE(child.recomputePending);
    EXPECT_TRUE(raw1.units[0].filters.empty());  // the parent's own filters are untouched
    // The parent tells the sequence it has settings to store because of its child.
    std::uint8_t flag = 0;
    messageT q;
    q.code = SeqPlot::msgHasExtraParams;
    q.resultPtr = reinterpret_cast<std::int64_t*>(&flag);
    EXPECT_EQ(raw1.message(q), 0);
    EXPECT_EQ(flag, 1);
    // The ROI values changing marks the child for computing again.
    child.recomputePending = false;
    messageT r;
    r.code = 31051;
    child.message(r);
    EXPECT_TRUE(child.recomputePending);
    EXPECT_EQ(child.computeChildValues(), 0);
    EXPECT_FALSE(child.recomputePending);
}

TEST(SeqChildPlots, EveryChildRecordOfAParameterFileIsReadBack)
{
    PlotFixture fx;
    RawPlotCommon& raw1 = *fx.plot;
    raw1.children.clear();
    DigitalFilter mean;
    mean.type = 1;
    for (std::int64_t kind : {SeqChildPlot::differentiate, SeqChildPlot::integrate}) {
        raw1.children.push_back(std::make_unique<SeqChildPlot>(fx.seq.get(), &raw1, kind));
        mean.option = int(kind - 31270);
        raw1.children.back()->units[0].filters = {mean};
    }
    raw1.units[0].filters = {mean};
    const std::string path = kdtest::testPath("children");
    ElOpFile f(path);
    ASSERT_EQ(f.createForWriting(), 0);
    messageT save;
    save.code = SeqPlot::msgSaveParamFile;
    save.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&f));
    ASSERT_EQ(raw1.message(&save), 0);
    f.close();
    // the file's blocks as the sequence reads them: the plot's own and one per child
    ElOp::ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, std::make_shared<std::vector<std::uint8_t>>(kdtest::readFileBytes(path)),
                                   nullptr, false);
    ASSERT_EQ(blocks.size(), 3u);
    RawPlotCommon& raw2 = dynamic_cast<RawPlotCommon&>(*fx.seq->raw2Plot);
    raw2.plotKind = raw1.plotKind;
    for (ElOp::ExtraParams::Param& b : blocks) {
        EXPECT_EQ(b.tag, std::uint32_t(raw1.plotKind));
        std::int64_t handled = 0;
        messageT apply;
        apply.code = SeqPlot::msgApplyParamBlock;
        apply.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&b));
        apply.resultPtr = &handled;
        ASSERT_EQ(raw2.message(&apply), 0);
        EXPECT_EQ(handled, 1);
    }
    ASSERT_EQ(raw2.children.size(), 2u);
    EXPECT_EQ(raw2.children[0]->derivedKind, SeqChildPlot::differentiate);
    EXPECT_EQ(raw2.children[1]->derivedKind, SeqChildPlot::integrate);
    ASSERT_EQ(raw2.children[1]->units[0].filters.size(), 1u);
    EXPECT_EQ(raw2.children[1]->units[0].filters[0].option, 7);
}

TEST(SparseImagePlot, PointsAreTracesReadFromTheStoredFrames)
{
    installSeqPlots();
    auto seq = std::make_unique<SeqImage>();
    SeqPlot::maker = nullptr;
    // Three points, two channels of 16-bit values, five frames a second apart.
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 3, 1, 2, 5, 1), 0);
    seq->fixedPixelCount = 3;
    ASSERT_EQ(seq->allocateData(), 0);
    seq->setLoaded(true);
    seq->fixedInterval = 1000;
    for (int k = 0; k < 3; ++k)
        seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(k), 0, 0});
    for (int f = 0; f < 5; ++f)
        for (int c = 0; c < 2; ++c) {
            auto* p = static_cast<std::uint16_t*>(seq->frameData(f, c, 0, 0));
            ASSERT_NE(p, nullptr);
            for (int k = 0; k < 3; ++k)
                p[k] = std::uint16_t(100 * c + 10 * k + f);
        }
    auto* plot = dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get());
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->plotId, 1010);
    EXPECT_EQ(plot->roiCount(), 3);
    EXPECT_TRUE(plot->valuesAllocated());
    EXPECT_EQ(plot->calcPlotValues(2, 3, 0), 23);
    EXPECT_EQ(plot->calcPlotValues(1, 0, 1), 110);  // the second channel is the second unit
    EXPECT_TRUE(plot->isRoiShown(2, 1));
    EXPECT_FALSE(plot->isRoiShown(3, 0));
    EXPECT_EQ(plot->activeRoi(), -1);
    const vec2<double> range = plot->dataYRange();
    EXPECT_EQ(range.x, 0);
    EXPECT_EQ(range.y, 124);
    // A filter runs over the points' traces like over ROI traces.
    DigitalFilter mean;
    mean.type = 1;
    mean.option = 2;
    plot->units[0].filters = {mean};
    EXPECT_FLOAT_EQ(plot->calcPlotValues(0, 4, 0), 3.5f);
    plot->units[0].filters.clear();
    plot->releaseFilteredValues();

    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    seq->timeWindowStart = 0;
    seq->timeWindowEnd = 4;
    plot->setDisplayedYRange(0, 130);
    plot->headlessRect = windowRect(0, 0, 200, 100);
    RecordingCanvas c(image);
    ASSERT_EQ(plot->drawPlotArea(c), 0);
    // Three points in two channels: six traces across the plot (the marker is a vertical line).
    EXPECT_EQ(std::count_if(c.strokes.begin(), c.strokes.end(), [](const auto& st) { return st.bounds.width > 100; }), 6);
    // More than 40 points: no traces and no window.
    for (int k = 3; k < 41; ++k)
        seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(k), 0, 0});
    RecordingCanvas many(image);
    ASSERT_EQ(plot->drawPlotArea(many), 0);
    EXPECT_TRUE(many.strokes.empty());
    EXPECT_EQ(plot->openWindow(true), 0);
}

// The road of a calcium-imaging stack: eight 16 x 16 frames in the image
// window, frame f holding 100 + 10 f left of column 8 and 0 right of it.
struct StackInWindow {
    // The windows of images and plots, installed before the sequence makes its plots.
    struct Windows {
        Windows()
        {
            ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
            kv::qt::installDialogHost();
            BioImageNS::install();
            installSeqPlots();
            installSeqPlotWindows();
        }
    } windows;
    SeqImage seq;
    StackInWindow()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 16, 16, 1, 8, 1), 0);
        seq.fixedInterval = 1000;
        for (int f = 0; f < 8; ++f) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int i = 0; i < 256; ++i)
                p[i] = i % 16 < 8 ? std::uint16_t(100 + 10 * f) : 0;
        }
        const std::string title = "calcium";
        const rectT<double> at(40, 300, 100, 100);
        EXPECT_EQ(seq.openImageWindow(true, &title, &at, false, -1, false), 0);
        kv::qt::testing::pumpEvents(5);
    }
    ~StackInWindow()
    {
        for (SeqPlot* p : {seq.raw1Plot.get(), seq.ratioPlot.get()})
            p->close();
        seq.close();
    }
    SeqPlotCurFrame& raw1() const { return dynamic_cast<SeqPlotCurFrame&>(*seq.raw1Plot); }
    // A ROI drawn as the mouse release adds one: the ROI, then the refresh.
    void drawRoi(const rectT<double>& r)
    {
        ASSERT_EQ(seq.addRectRoi(r), 0);
        seq.refreshAfterDataChange();
        kv::qt::testing::pumpEvents(5);
    }
    static kv::host::Event key(unsigned c, unsigned modifiers)
    {
        kv::host::Event e;
        e.type = kv::host::Event::KeyDown;
        e.keyChar = c;
        e.modifiers = modifiers;
        return e;
    }
};

TEST(SeqPlotRoad, DrawnRoiOpensPlotsThatFollowAndSetTheFrame)
{
    StackInWindow road;
    SeqImage& seq = road.seq;
    EXPECT_FALSE(seq.raw1Plot->windowVisible());
    road.drawRoi(rectT<double>(1, 1, 4, 4));

    // The raw and ratio plots open with the ROI's mean of every frame.
    SeqPlotCurFrame& raw = road.raw1();
    ASSERT_TRUE(raw.windowVisible());
    EXPECT_TRUE(seq.ratioPlot->windowVisible());
    EXPECT_FALSE(seq.raw2Plot->windowVisible());
    for (int f = 0; f < 8; ++f)
        EXPECT_FLOAT_EQ(raw.storedValue(0, f, 0), float(100 + 10 * f)) << "frame " << f;

    // A new frame moves the current-frame marker there.
    const windowRect r = raw.plotRect();
    for (std::int64_t f : {2, 6}) {
        seq.setCurrentFrame(f, true);
        QImage image(int(r.s.x) + 1, int(r.s.y) + 1, QImage::Format_ARGB32_Premultiplied);
        RecordingCanvas c(image);
        raw.drawOverlay(c, r);
        ASSERT_FALSE(c.strokes.empty());
        EXPECT_NEAR(c.strokes[0].bounds.x, raw.xOfTime(raw.frameTime(f), r), 1.0) << "frame " << f;
    }

    // A click on the trace just before 3 s (2 points off frame 3's value) takes
    // the image to frame 3: pressed and released over the plot's view, which
    // hands the window its events in window coordinates.
    const vec2<double> p{raw.xOfTime(2.8, r), raw.yOfValue(130, r) + 2};
    auto* ns = dynamic_cast<PlotWindowNS*>(raw.controller());
    ASSERT_NE(ns, nullptr);
    QTest::mouseClick(ns->plotview()->plotCoreView(), Qt::LeftButton, {},
                      QPoint(int(std::lround(p.x)), int(std::lround(p.y))));
    EXPECT_EQ(seq.currentFrame, 3);
    EXPECT_EQ(seq.activeRoiIndex(), 0);

    // Without ROIs the plots close.
    ASSERT_EQ(seq.deleteActiveRoi(), 0);
    EXPECT_EQ(seq.rois().count(), 0);
    EXPECT_FALSE(raw.windowVisible());
    EXPECT_FALSE(seq.ratioPlot->windowVisible());
}

// The scripting query of a sequence's plots gets each shown plot window once:
// a hidden plot adds nothing and does not pass the query on.
TEST(SeqPlotRoad, ThePlotQueryListsEachShownPlotOnce)
{
    StackInWindow road;
    SeqImage& seq = road.seq;
    road.drawRoi(rectT<double>(1, 1, 4, 4));
    std::vector<windowControllerT*> list;
    messageT m;
    m.code = msgCollectPlotWindows;
    m.objectRef = &list;
    seq.sendToPlots(m);
    const std::vector<windowControllerT*> shown{static_cast<SeqPlotBase&>(*seq.raw1Plot).controller(),
                                                static_cast<SeqPlotBase&>(*seq.ratioPlot).controller()};
    EXPECT_EQ(list, shown);
}

TEST(SeqPlotRoad, TiledPlotsStackBesideTheImageWindow)
{
    StackInWindow road;
    SeqImage& seq = road.seq;
    road.drawRoi(rectT<double>(1, 1, 4, 4));
    SeqPlotCurFrame& raw = road.raw1();
    auto& ratio = dynamic_cast<SeqPlotBase&>(*seq.ratioPlot);
    auto* button = dynamic_cast<SeqPlotBaseNS*>(raw.controller())->disclosureButtonInTitleBar();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->arrowType(), Qt::RightArrow);
    const kv::host::Rect before = ratio.window()->frame();
    ratio.window()->setFrame({500, 50, before.w + 80, before.h});  // wider and somewhere else
    kv::qt::testing::pumpEvents(5);

    // Command-T in the image window: both windows stack from its top-right corner, as wide as the first.
    EXPECT_TRUE(seq.keyDown(StackInWindow::key('t', kv::host::ModCommand)));
    kv::qt::testing::pumpEvents(5);
    EXPECT_EQ(seq.plotsAsChildWindows, 1);
    const kv::host::Rect image = seq.window()->frame(), a = raw.window()->frame(), b = ratio.window()->frame();
    EXPECT_EQ(a.x, image.x + image.w);
    EXPECT_EQ(a.y + a.h, image.y + image.h);
    EXPECT_EQ(b.x, a.x);
    EXPECT_EQ(b.w, a.w);
    EXPECT_EQ(b.h, before.h);
    EXPECT_EQ(b.y + b.h, a.y);
    EXPECT_EQ(button->arrowType(), Qt::DownArrow);

    // Moving the image window takes the tiled plots along.
    seq.window()->setFrameOrigin(image.x + 30, image.y - 20);
    kv::qt::testing::pumpEvents(10);
    const kv::host::Rect moved = seq.window()->frame();
    EXPECT_EQ(raw.window()->frame().x, moved.x + moved.w);
    EXPECT_EQ(raw.window()->frame().y + a.h, moved.y + moved.h);

    // Command-T in a plot window and the disclosure button toggle it through the sequence.
    EXPECT_TRUE(raw.keyDown(StackInWindow::key('T', kv::host::ModCommand)));
    EXPECT_EQ(seq.plotsAsChildWindows, 0);
    EXPECT_EQ(button->arrowType(), Qt::RightArrow);
    button->click();
    EXPECT_EQ(seq.plotsAsChildWindows, 1);
    // Plain T is no command.
    EXPECT_FALSE(raw.keyDown(StackInWindow::key('t', 0)));
    EXPECT_EQ(seq.plotsAsChildWindows, 1);

    // Closing a tiled plot keeps its frame and moves the other up.
    raw.close();
    kv::qt::testing::pumpEvents(5);
    EXPECT_FALSE(raw.windowVisible());
    EXPECT_EQ(raw.storedFrame.o.x, moved.x + moved.w);
    EXPECT_EQ(ratio.window()->frame().y + ratio.window()->frame().h, moved.y + moved.h);
}

TEST(SeqPlotText, ShownRoisMeanAndStdevColumnsOnTheClipboardAndInATextFile)
{
    kv::qt::testing::host();
    PlotFixture f;
    f.seq->timeCoursesPending = 0;
    const std::string name = f.plot->title();
    const std::string text = f.plot->plotText(true, false);
    // The plot has background values: every heading says its unit.
    EXPECT_EQ(text.rfind("lapse [sec]\t" + name + " 1[1]\t" + name + " 2[1]", 0), 0u) << text;
    EXPECT_NE(text.find("\n3.000000\t3.000000\t7.000000"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);

    f.seq->plotDisplay.showMean = f.seq->plotDisplay.showStdev = true;
    const std::string withMean = f.plot->plotText(true, false);
    EXPECT_NE(withMean.find("\t" + name + " 2[1]\t" + name + " mean[1]\t" + name + " stdev[1]"), std::string::npos)
        << withMean;
    EXPECT_NE(withMean.find("\n3.000000\t3.000000\t7.000000\t5.000000\t2.000000"), std::string::npos) << withMean;
    f.seq->plotDisplay.hideEachPlot = true;
    EXPECT_EQ(f.plot->plotText(true, false).substr(0, withMean.find('\n')).find(name + " 1"), std::string::npos);
    f.seq->plotDisplay = {};

    // The sequence's time marks come first.
    char* comment = static_cast<ElOp&>(*f.seq).comment;
    std::snprintf(comment, ElOp::commentLength, "%s", "mark2sec");
    const std::string marked = f.plot->plotText(true, false);
    EXPECT_EQ(marked.rfind("time marks [sec]\n\t1\t2.000000\n" + text.substr(0, text.find('\n') + 1), 0), 0u)
        << marked;
    comment[0] = 0;

    // Copy as text and Copy Special "plot as TEXT" put the same text on the clipboard.
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    for (std::int64_t code : {std::int64_t(msgCopyAsText), std::int64_t(msgCopySpecial)}) {
        pb->clear();
        messageT m;
        m.code = code;
        m.param1 = 1;
        EXPECT_EQ(f.plot->message(&m), 0) << code;
        EXPECT_EQ(pb->text(), f.plot->plotText(false, false)) << code;
    }
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgExportTextFile;
    EXPECT_EQ(f.plot->message(&q), 0);

    // File > Export > "text file...": the plot's text, under the chosen name with ".txt".
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    panels.choose(temp.path("traces"));
    messageT e;
    e.code = msgExportTextFile;
    EXPECT_EQ(f.plot->message(&e), 0);
    const std::vector<std::uint8_t> written = kdtest::readFileBytes(temp.path("traces.txt"));
    EXPECT_EQ(std::string(written.begin(), written.end()), f.plot->plotText(true, false));
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].defaultName, name + ".txt");
    EXPECT_EQ(panels.seen()[0].message, "Export plot as a text file.");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.dir()), std::filesystem::directory_iterator{}), 1);
    panels.cancel();
    EXPECT_EQ(f.plot->message(&e), 257);

    // A file that cannot be written says so, and what stood at its name stays.
    kdtest::TempFolder targets;
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets.dir(), "traces.txt")) {
        SCOPED_TRACE(t.what);
        const auto before = kdtest::folderContents(targets.dir());
        panels.choose(t.path);
        lastErrorMessage("", std::nullopt);
        int st;
        {
            std::optional<kdtest::FileSizeLimit> full;
            if (t.diskFull)
                full.emplace(16);
            st = f.plot->message(&e);
        }
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_FALSE(lastErrorMessage().empty());
        EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
    }
}
namespace {

// Two recordings in one data file of the program, as a trial after a trial:
// three frames of 8 x 8 pixels a second apart and one ROI; record r holds
// 100 (r + 1) + frame in every pixel.
std::string writeTwoTrials(const kdtest::TempFolder& dir)
{
    const std::string path = dir.path("trials.dts");
    for (int r = 0; r < 2; ++r) {
        SeqImage s;
        EXPECT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
        EXPECT_EQ(s.allocateData(), 0);
        s.setLoaded(true);
        s.fixedInterval = 1000;
        for (int f = 0; f < 3; ++f) {
            auto* p = static_cast<std::uint16_t*>(s.frameData(f, 0, 0, 0));
            EXPECT_NE(p, nullptr);
            if (p)
                std::fill(p, p + 64, std::uint16_t(100 * (r + 1) + f));
        }
        s.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 4, 4)));
        s.dataIdString(r == 0 ? "TRIAL_0001" : "TRIAL_0002", false);
        s.setFilePath(path);
        EXPECT_EQ(s.appendToDataFile(), 0);
    }
    return path;
}

// The first value column of every row of a plot text, the header lines left out.
std::vector<double> firstColumn(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && line.find('\t') != std::string::npos)
            values.push_back(std::stod(line.substr(line.find('\t') + 1)));
    return values;
}

// The file's first record shown, with a raw plot of its own.
struct ShownTrial {
    // The plots are installed before the sequence is made, which makes its plots.
    const bool installed = (kv::qt::testing::host(), installSeqPlots(), true);
    kdtest::TempFolder dir;
    std::string path;
    SeqImage shown;
    SeqPlotBase* plot = nullptr;
    ShownTrial()
    {
        path = writeTwoTrials(dir);
        EXPECT_EQ(shown.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
        shown.setFilePath(path);
        shown.fpos = 0;
        shown.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 4, 4)));
        plot = dynamic_cast<SeqPlotBase*>(shown.raw1Plot.get());
        if (plot)
            EXPECT_EQ(plot->allocateValues(true), 0);
        shown.timeCoursesPending = 0;
    }
};

std::size_t headerLines(const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = text.find("lapse ["); at != std::string::npos; at = text.find("lapse [", at + 1))
        ++n;
    return n;
}

} // namespace

TEST(SeqPlotText, AllSegmentsWalkEveryRecordOfTheDataFileAndRestoreTheSaveBackOption)
{
    ShownTrial trial;
    ASSERT_NE(trial.plot, nullptr);
    SeqImage& shown = trial.shown;
    SeqPlotBase* plot = trial.plot;
    kdtest::TempFolder& dir = trial.dir;
    const bool saveBackBefore = ImageOptions::saveBackParameters;

    // Without all segments: this plot's own text.
    EXPECT_EQ(plot->plotTextForSave(true, false, false), plot->plotText(true, false));
    const std::vector<std::uint8_t> fileBefore = kdtest::readFileBytes(trial.path);
    for (bool saveBack : {true, false}) {
        SCOPED_TRACE(saveBack);
        ImageOptions::saveBackParameters = saveBack;
        const std::optional<std::string> all = plot->plotTextForSave(true, false, true);
        EXPECT_EQ(kdtest::readFileBytes(trial.path), fileBefore);  // read, never written
        ASSERT_TRUE(all.has_value());
        EXPECT_EQ(headerLines(*all), 2u) << *all;
        EXPECT_EQ(firstColumn(*all), (std::vector<double>{100, 101, 102, 200, 201, 202})) << *all;
        EXPECT_EQ(all->find("\n1.000000\t101.000000"), all->find("\n1.000000\t")) << *all;
        EXPECT_EQ(ImageOptions::saveBackParameters, saveBack);
    }
    // A first record that cannot be read (Ctrl+. held, or no file) gives no
    // text and leaves the option alone.
    ImageOptions::saveBackParameters = true;
    kv::setCancelRequested(true);
    EXPECT_EQ(plot->plotTextForSave(true, false, true), std::nullopt);
    kv::setCancelRequested(false);
    EXPECT_TRUE(ImageOptions::saveBackParameters);
    shown.setFilePath(dir.path("gone.dts"));
    shown.fpos = 0;
    EXPECT_EQ(plot->plotTextForSave(true, false, true), std::nullopt);
    EXPECT_TRUE(ImageOptions::saveBackParameters);
    // A sequence that is no record of a data file has only its own text.
    shown.fpos = -1;
    EXPECT_EQ(plot->plotTextForSave(true, false, true), plot->plotText(true, false));
    ImageOptions::saveBackParameters = saveBackBefore;
}

namespace {

// A save panel that looks at its accessory's check boxes, clicks the named
// ones and answers with a path.
struct ClickingPanels : kv::PanelHost {
    std::string path;
    std::vector<std::string> click;
    std::vector<bool> checked;
    bool disclosed = false;
    int runs = 0;
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
    {
        ++runs;
        auto* v = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
        QWidget* w = v ? v->widget() : nullptr;
        if (!w)
            return std::nullopt;
        disclosed = o.accessoryViewDisclosed;
        checked.clear();
        for (const char* key : SeqPlotBase::exportTextKeys) {
            auto* box = w->findChild<QCheckBox*>(QString::fromLatin1(key));
            checked.push_back(box && box->isChecked());
        }
        for (const std::string& key : click)
            if (auto* box = w->findChild<QCheckBox*>(QString::fromStdString(key)))
                box->click();
        return std::vector<std::string>{path};
    }
};

} // namespace

TEST(SeqPlotText, TheExportPanelsCheckBoxesSetWhatTheFileGets)
{
    ShownTrial trial;
    installSeqPlotWindows();
    ASSERT_NE(trial.plot, nullptr);
    SeqImage& shown = trial.shown;
    SeqPlotBase* plot = trial.plot;
    kdtest::TempFolder& dir = trial.dir;
    PrefStore store;
    PrefStore* const before = PrefStore::current();
    PrefStore::setCurrent(&store);

    ClickingPanels panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    panels.path = dir.path("all");
    panels.click = {"SeqPlot_exportText_allSegments"};
    messageT e;
    e.code = msgExportTextFile;
    ASSERT_EQ(plot->message(&e), 0);
    // The panel showed the stored defaults; its click was stored before the text was made.
    EXPECT_TRUE(panels.disclosed);
    EXPECT_EQ(panels.checked, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(Pref(kv::Value(std::string("SeqPlot_exportText_allSegments"))).boolForKey(false));
    const std::vector<std::uint8_t> all = kdtest::readFileBytes(dir.path("all.txt"));
    const std::string allText(all.begin(), all.end());
    EXPECT_EQ(firstColumn(allText), (std::vector<double>{100, 101, 102, 200, 201, 202})) << allText;

    // The next panel shows the choice kept; unticking it writes the shown record alone.
    panels.path = dir.path("one");
    ASSERT_EQ(plot->message(&e), 0);
    EXPECT_EQ(panels.checked, (std::vector<bool>{true, false, true}));
    const std::vector<std::uint8_t> one = kdtest::readFileBytes(dir.path("one.txt"));
    EXPECT_EQ(std::string(one.begin(), one.end()), plot->plotText(true, false));

    // With all segments asked for and a first record that cannot be read, nothing is written.
    panels.click.clear();
    Pref(kv::Value(std::string("SeqPlot_exportText_allSegments"))).setValue(kv::Value(true));
    shown.setFilePath(dir.path("gone.dts"));
    shown.fpos = 0;
    panels.path = dir.path("none");
    EXPECT_EQ(plot->message(&e), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The records of \"" + dir.path("gone.dts") + "\" could not be read, so no text was written.");
    EXPECT_FALSE(std::filesystem::exists(dir.path("none.txt")));
    PrefStore::setCurrent(before);
}

// A plot's first window shows its whole toolbar and, below it, a graph of the
// plot's starting size.
TEST(SeqPlotWindow, FirstWindowGivesTheGraphItsStartingSize)
{
    kv::qt::testing::host();
    installSeqPlots();
    installSeqPlotWindows();
    RecordingSequence seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
    RawPlotCommon* plot = nullptr;
    SeqPlotBaseNS* ns = openRawPlotWindow(seq, plot);
    ASSERT_NE(ns, nullptr);
    EXPECT_GE(ns->plotview()->width(), 250);
    EXPECT_GE(ns->plotview()->height(), 120);
    EXPECT_LE(ns->plotview()->height(), 130);
    plot->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
}

// While a recording adds frames, a shown plot redraws only the strip of its
// core view between two times; a hidden window draws nothing.
TEST(SeqPlotWindow, ATimeStripRedrawsThatStripOfTheCoreViewOnly)
{
    kv::qt::testing::host();
    installSeqPlots();
    installSeqPlotWindows();
    RecordingSequence seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
    seq.timeWindowStart = 0;
    seq.timeWindowEnd = 10;
    RawPlotCommon* plot = nullptr;
    SeqPlotBaseNS* ns = openRawPlotWindow(seq, plot);
    ASSERT_NE(ns, nullptr);
    QWidget* core = ns->plotview()->plotCoreView();
    ASSERT_NE(core, nullptr);
    ASSERT_GT(core->width(), 50);
    // The window's own first drawing (its exposure and its activation, which a
    // busy machine may deliver late, each repaint the whole view) is over
    // before the strip is asked for.
    ASSERT_TRUE(kv::qt::testing::showAndWait(core->window()));
    kv::qt::testing::pumpUntil([&] { return core->window()->isActiveWindow(); }, 2000);
    kv::qt::testing::pumpEvents();
    struct PaintRects : QObject {
        std::vector<QRect> rects;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                rects.push_back(static_cast<QPaintEvent*>(e)->rect());
            return false;
        }
    } painted;
    core->installEventFilter(&painted);
    plot->redrawTimeStrip(4, 6);
    kv::qt::testing::pumpEvents(20);
    ASSERT_FALSE(painted.rects.empty());
    const double x4 = core->width() * 0.4, x6 = core->width() * 0.6;
    for (const QRect& r : painted.rects) {
        EXPECT_LE(r.left(), x4);
        EXPECT_GE(r.right() + 1, x6);
        EXPECT_LT(r.width(), core->width() / 2) << "a strip, not the whole view";
        EXPECT_EQ(r.height(), core->height());
    }
    painted.rects.clear();
    plot->window()->orderOut();
    kv::qt::testing::pumpEvents(10);
    plot->redrawTimeStrip(4, 6);
    kv::qt::testing::pumpEvents(10);
    EXPECT_TRUE(painted.rects.empty());
    core->removeEventFilter(&painted);
    plot->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
}

// The window's menu (its menu button and the menu over the graph) holds the
// plot's commands each time it opens, and choosing one performs it.
TEST(SeqPlotWindow, TheWindowsMenuHoldsThePlotsCommands)
{
    kv::qt::testing::host();
    installSeqPlots();
    installSeqPlotWindows();
    RecordingSequence seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
    auto* plot = dynamic_cast<RawPlotCommon*>(seq.raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->openWindow(true), 0);
    ASSERT_NE(plot->contextualMenu, nullptr);
    kv::host::Menu* m = plot->contextualMenu->nsMenu;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->delegate(), nullptr);
    for (int opened = 0; opened < 2; ++opened) {  // filled anew, not twice
        m->delegate()->menuNeedsUpdate(m);
        std::vector<std::string> titles;
        for (int i = 0; i < m->itemCount(); ++i)
            titles.push_back(m->item(i)->title());
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Event detection..."), 1);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Analyze..."), 1);
    }
    kv::host::MenuItem* showMean = nullptr;
    for (int i = 0; i < m->itemCount(); ++i)
        if (m->item(i)->title() == "Show mean")
            showMean = m->item(i);
    ASSERT_NE(showMean, nullptr);
    const bool before = seq.plotDisplay.showMean;
    m->delegate()->menuItemChosen(showMean);
    EXPECT_NE(seq.plotDisplay.showMean, before);
    // The Window menu's entry of the plot is the plot's own window, not its image's.
    messageT entry;
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(plot->message(&entry), 0);
    ASSERT_NE(plot->window(), nullptr);
    EXPECT_EQ(entry.objectRef, static_cast<void*>(plot->window()));
    plot->setVisible(false);
    messageT hidden;
    hidden.code = msgWindowMenuEntry;
    EXPECT_EQ(plot->message(&hidden), 0);
    EXPECT_EQ(hidden.objectRef, nullptr);
    plot->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
}

// "Flash active ROI in plots" holds for every sequence: switched in the plot of one,
// the plots of the others are drawn again too, so that none keeps flashing (or stays
// in its dashed phase) while the menu shows the switch off.
TEST(SeqPlotWindow, FlashActiveRoiSwitchedInOnePlotRedrawsThePlotsOfEverySequence)
{
    kv::qt::testing::host();
    installSeqPlots();
    installSeqPlotWindows();
    kdtest::KeptValue<SequenceSettings> settings{sequenceSettings};
    RecordingSequence first, second;
    RawPlotCommon* plots[2] = {nullptr, nullptr};
    RecordingSequence* seqs[2] = {&first, &second};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(seqs[k]->setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
        ASSERT_NE(openRawPlotWindow(*seqs[k], plots[k]), nullptr);
    }
    for (const std::uint8_t after : {1, 0}) {
        SCOPED_TRACE(int(after));
        for (RawPlotCommon* p : plots)
            p->yDataRangeValid = true;  // cleared by the redraw request
        messageT flash;
        flash.code = 31268;
        EXPECT_EQ(plots[0]->message(&flash), 0);
        EXPECT_EQ(sequenceSettings.flashActiveRoiInPlots, after);
        EXPECT_FALSE(plots[0]->yDataRangeValid);
        EXPECT_FALSE(plots[1]->yDataRangeValid);  // the other sequence's plot too
    }
    for (RawPlotCommon* p : plots)
        p->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
}

TEST(SeqPlotHistogram, BinsTruncateTowardZeroAndAccumulate)
{
    using H = SeqPlotHistogram;
    // the defaults 50 bins of 1 from 0: 49.9 in bin 49, 50 outside, -0.5 in bin 0, -1 below
    const std::vector<float> b = H::binValues({49.9f, 50.0f, -0.5f, -1.0f, 0}, 50, 1, 0, false, false);
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(b[49], 1);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0.0f), 3);
    // cumulative and normalised: values below raise every bin, values above keep the last below 1
    const std::vector<float> c = H::binValues({-5, 0.5f, 1.5f, 9}, 2, 1, 0, true, true);
    EXPECT_EQ(c, (std::vector<float>{0.5f, 0.75f}));
    EXPECT_TRUE(H::binValues({1, 2}, 10, 0, 0, false, false).empty());  // no width, no bins
    EXPECT_EQ(H::binValues({}, 3, 1, 0, true, false), (std::vector<float>{0, 0, 0}));
}

TEST(SeqPlotHistogram, ValuesColoursSettingsAndTheOptimisedBins)
{
    PlotFixture fx;
    PrefStore store;
    PrefStore::setCurrent(&store);
    fx.click(fx.at(5.0, 0.5), fx.at(6.0, 0.5), kv::host::ModShift);  // frames 5 and 6 left out
    Pref("SeqPlotHistogramBinN").setValue(100000);
    SeqPlotHistogram h(*fx.plot);
    EXPECT_EQ(h.binN, 65535);  // the field's range
    ASSERT_EQ(h.dat.size(), 2u);
    EXPECT_EQ(h.dat[0], (std::vector<float>{0, 1, 2, 3, 4, 7, 8, 9, 10}));
    EXPECT_EQ(h.minmax.x, 0);
    EXPECT_EQ(h.minmax.y, 10);
    EXPECT_EQ(h.colors.size(), 2u);
    Pref("SeqPlotHistogramBinN").setValue(0);
    EXPECT_EQ(SeqPlotHistogram(*fx.plot).binN, 1);

    h.minmax = {3, 11};
    h.binN = 4;
    graph::Graph g(nullptr);
    h.graph = &g;
    h.optimize();
    EXPECT_EQ(h.binW, 2);
    EXPECT_EQ(h.binStart, 2);
    auto* p = static_cast<graph::PlotY<double>*>(g.plots.at(0));
    ASSERT_EQ(p->seriesCount(), 2);
    EXPECT_EQ(p->seriesValues.at(0)->count(), 4);
    EXPECT_EQ(p->drawMode, 2);
    EXPECT_EQ(p->xAxis->valueOrigin, 2);
    EXPECT_EQ(p->xAxis->step, 2);
    EXPECT_EQ(Pref("SeqPlotHistogramBinW").doubleForKey(0), 2);
    h.isHistoNormalize = h.isHistoCumulative = true;
    h.update();
    EXPECT_EQ(p->yAxis->label.text, "Proportions");
    EXPECT_EQ(p->drawMode, 0);
    PrefStore::setCurrent(nullptr);
}

namespace {

// "Create histogram" of the plot: the histogram window it shows, none when it shows none.
QWidget* createHistogramWindow(PlotFixture& fx)
{
    messageT m;
    m.code = 31021;
    EXPECT_EQ(fx.plot->message(&m), 0);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("SeqPlotHistogram") && w->isVisible())
            window = w;
    return window;
}

} // namespace

TEST(SeqPlotHistogram, CreateHistogramOpensItsWindow)
{
    PlotFixture fx;
    PrefStore store;
    PrefStore::setCurrent(&store);
    installSeqPlotWindows();
    QWidget* window = createHistogramWindow(fx);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Pref("SeqPlotHistogramBinN").intValue(0), 50);  // the settings written by the first update

    // The width and start fields show two digits; update after optimise keeps the
    // optimised bins (7 bins over 0..10 are 1.4285... wide, shown "1.4") and a
    // typed width is taken.
    auto lineEdit = [&](long tag) {
        for (auto* e : window->findChildren<QLineEdit*>())
            if (e->property("tag").toLongLong() == tag)
                return e;
        return static_cast<QLineEdit*>(nullptr);
    };
    auto press = [&](const char* title) {
        for (auto* b : window->findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8(title))
                b->click();
    };
    QLineEdit* bins = lineEdit(1);
    QLineEdit* width = lineEdit(2);
    ASSERT_TRUE(bins && width);
    bins->setText(QStringLiteral("7"));
    press("optimize");
    EXPECT_EQ(width->text(), QStringLiteral("1.4"));
    const double optimised = Pref("SeqPlotHistogramBinW").doubleForKey(0);
    EXPECT_FLOAT_EQ(optimised, 10.0f / 7);
    press("update");
    EXPECT_EQ(Pref("SeqPlotHistogramBinW").doubleForKey(0), optimised);
    width->setText(QStringLiteral("2"));
    width->setModified(true);  // as typing leaves it
    press("update");
    EXPECT_EQ(Pref("SeqPlotHistogramBinW").doubleForKey(0), 2);
    window->close();
    PrefStore::setCurrent(nullptr);
}

TEST(SeqPlotHistogram, TheWidthAndStartFieldsShowTheirValuesInFull)
{
    PlotFixture fx;
    PrefStore store;
    PrefStore::setCurrent(&store);
    installSeqPlotWindows();
    // 100 bins, each range over some of the plot's values (0 to 10).
    struct Case {
        double width, start;
        const char* widthText;
        const char* startText;
    } cases[] = {
        {1.4285714, -121.7, "1.4", "-121.7"},
        {1500, -40, "1500", "-40"},
        {0.25, 0.125, "0.25", "0.125"},
        {321.7, -12345.5, "322", "-12345.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startText);
        Pref("SeqPlotHistogramBinN").setValue(100);
        Pref("SeqPlotHistogramBinW").setValue(c.width);
        Pref("SeqPlotHistogramBinStart").setValue(c.start);
        QWidget* window = createHistogramWindow(fx);
        ASSERT_NE(window, nullptr);
        std::map<long, QString> texts;
        for (auto* e : window->findChildren<QLineEdit*>())
            texts[long(e->property("tag").toLongLong())] = e->text();
        EXPECT_EQ(texts[2].toStdString(), c.widthText);
        EXPECT_EQ(texts[3].toStdString(), c.startText);
        window->close();
        QApplication::processEvents();
    }
    PrefStore::setCurrent(nullptr);
}

namespace {

// Recordings given as tables: the ROI values and the time stamp of each element.
struct TableElements : SeqFilePlot::Elements {
    std::vector<std::vector<float>> values;  // per element, per ROI
    std::vector<double> times;
    std::size_t at = 0;
    bool finished = false;
    int failRoi = -1;  // the ROI whose measuring fails
    int first() override
    {
        at = 0;
        return values.empty() ? 256 : 0;
    }
    int next() override { return ++at < values.size() ? 0 : 1; }
    std::int64_t roiCount() override { return std::int64_t(values[at].size()); }
    std::int64_t index() override { return std::int64_t(at); }
    double timeStamp() override { return times[at]; }
    int roiValues(std::int64_t roi, float& v1, float& v2) override
    {
        if (roi == failRoi)
            return 256;
        v1 = values[at][std::size_t(roi)];
        v2 = -v1;
        return 0;
    }
    void finish() override { finished = true; }
};

std::size_t alertsSaying(const std::string& text)
{
    std::size_t n = 0;
    for (const auto& r : kv::HeadlessAlertHost::shared().records())
        n += r.request.message == text;
    return n;
}

} // namespace

TEST(SeqFilePlot, CollectsOneRecordPerElement)
{
    PlotFixture fx;
    SeqFilePlot& fp = dynamic_cast<SeqFilePlot&>(*fx.seq->filePlot);
    kv::HeadlessAlertHost::shared().clear();
    // the own format: no ROI in the first element fails before any record
    TableElements none;
    none.values = {{}, {1}};
    none.times = {100, 101};
    EXPECT_EQ(fp.collectFrom(none, true, false), 266);
    EXPECT_EQ(lastErrorMessage(), "ROI is not set");
    EXPECT_TRUE(fp.recordings.empty());
    EXPECT_TRUE(none.finished);
    // differing ROI counts: one alert, the smaller count; two channels kept
    TableElements own;
    own.values = {{1, 2}, {3}, {5, 6, 7}};
    own.times = {1000, 1002.5, 1010};
    ASSERT_EQ(fp.collectFrom(own, true, true), 0);
    EXPECT_EQ(alertsSaying("Number of ROIs differ!"), 1u);
    ASSERT_EQ(fp.recordings.size(), 3u);
    EXPECT_EQ(fp.recordings[1].value[0], 3);
    EXPECT_EQ(fp.recordings[1].value[1], 0);
    EXPECT_EQ(fp.recordings[2].value[1], 6);
    EXPECT_EQ(fp.recordings[2].value[2], 0);  // beyond the reference count
    EXPECT_EQ(fp.recordings[2].value2[1], -6);
    EXPECT_EQ(fp.recordings[1].timeMs, 2500);
    EXPECT_EQ(fp.timeOrigin, 1000);
    EXPECT_EQ(fp.xDisplayRange[1], 10);
    // stepped elements with one time stamp still get a second apart; one channel only
    TableElements stepped;
    stepped.values = {{1}, {2}, {3}};
    stepped.times = {50, 50, 50};
    stepped.failRoi = -1;
    ASSERT_EQ(fp.collectFrom(stepped, false, true), 0);
    ASSERT_EQ(fp.recordings.size(), 3u);
    EXPECT_EQ(fp.recordings[2].timeMs, 2000);
    EXPECT_EQ(fp.recordings[2].value2[0], 0);
}

TEST(SeqFilePlot, TwentyFiveRoisFillOneRecordAndNoMore)
{
    PlotFixture fx;
    SeqFilePlot& fp = dynamic_cast<SeqFilePlot&>(*fx.seq->filePlot);
    TableElements e;
    std::vector<float> v(25);
    for (int i = 0; i < 25; ++i)
        v[std::size_t(i)] = float(i + 1);
    e.values = {v, v};
    e.times = {0, 1};
    ASSERT_EQ(fp.collectFrom(e, true, true), 0);
    ASSERT_EQ(fp.recordings.size(), 2u);
    EXPECT_EQ(fp.recordings[0].value[19], 20);
    EXPECT_EQ(fp.recordings[0].value2[19], -20);
    EXPECT_EQ(fp.recordings[1].timeMs, 1000);  // the record after stays whole
    EXPECT_EQ(fp.yDataRange[1], 20);           // nothing past the 20th ROI entered the range
    // a ROI that cannot be measured leaves the rest of its element at 0
    e.failRoi = 1;
    ASSERT_EQ(fp.collectFrom(e, true, false), 0);
    EXPECT_EQ(fp.recordings[0].value[0], 1);
    EXPECT_EQ(fp.recordings[0].value[2], 0);
}

TEST(SeqFilePlot, OtherFormatsAreRefused)
{
    PlotFixture fx;
    SeqFilePlot& fp = dynamic_cast<SeqFilePlot&>(*fx.seq->filePlot);
    fx.seq->sourceFormat = 7;
    EXPECT_EQ(fp.collect(), 266);
    EXPECT_EQ(lastErrorMessage(), "File plot is not supported for this file format.");
    fx.seq->sourceFormat = 0;
    EXPECT_EQ(fp.collect(), 256);  // a sequence with no place in a data file
}

TEST(SeqFilePlot, CollectsTheElementsOfAnOwnDataFile)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("two.dtf");
    installSeqPlots();
    // two recordings of an 8 x 8 16-bit image, the second brighter, ten seconds later
    for (int e = 0; e < 2; ++e) {
        SeqImage s;
        ASSERT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
        ASSERT_EQ(s.allocateData(), 0);
        s.setLoaded(true);
        auto* p = static_cast<std::uint16_t*>(s.frameData(0, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        std::fill(p, p + 64, std::uint16_t(100 * (e + 1)));
        s.exp_time = 3000000000 + 10 * e;
        s.dataIdString(e == 0 ? "REC___0001" : "REC___0002", false);
        s.setFilePath(path);
        ASSERT_EQ(s.appendToDataFile(), 0);
    }
    SeqImage shown;
    SeqPlot::maker = nullptr;
    ASSERT_EQ(shown.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    shown.setFilePath(path);
    shown.fpos = 0;
    shown.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 4, 4)));
    SeqFilePlot& fp = dynamic_cast<SeqFilePlot&>(*shown.filePlot);
    ASSERT_EQ(fp.collect(), 0) << lastErrorMessage();
    ASSERT_EQ(fp.recordings.size(), 2u);
    EXPECT_EQ(fp.recordings[1].timeMs, 10000);
    EXPECT_EQ(fp.recordings[0].value[0], 100);
    EXPECT_EQ(fp.recordings[1].value[0], 200);  // read from the file, not from the shown sequence
    // the utility panel's file-plot control runs the same collection, counting the
    // elements in the panel's element field when the panel shows this image
    struct FieldHost : BioImageUtilDlg::Host {
        std::vector<std::string> element;
        int update(BioImage&) override { return 0; }
        void setPanelVisible(bool) override {}
        bool panelVisible() const override { return false; }
        vec2<double> origin() const override { return {}; }
        void moveOrigin(vec2<double>) override {}
        void redraw() override {}
        void hideSequenceControls() override {}
        void setFieldText(int tag, const std::string& text) override
        {
            if (tag == 19)
                element.push_back(text);
        }
    } host;
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    BioImageUtilDlg::Host* keptHost = panel.host();
    panel.setHost(&host);
    panel.setUtilPanelImage(&shown, false);
    fp.recordings.clear();
    shown.doUtilDialogEvent(17);
    panel.setUtilPanelImage(nullptr, false);
    panel.setHost(keptHost);
    ASSERT_EQ(fp.recordings.size(), 2u);
    EXPECT_EQ(fp.recordings[1].value[0], 200);
    EXPECT_EQ(host.element, (std::vector<std::string>{"1", "2"}));
    // without a ROI anywhere
    shown.rois().clear();
    EXPECT_EQ(fp.collect(), 266);
    EXPECT_EQ(lastErrorMessage(), "ROI is not set");
}

TEST(SeqPlotMessages, ExportsAreOfferedAndChildrenFollowTheirParent)
{
    PlotFixture fx;
    installSeqPlotExcel();  // a raw plot's exports are its sequence's
    SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
    RawPlotCommon& raw1 = *fx.plot;
    for (std::int64_t asked : {std::int64_t(msgExportToIgor), std::int64_t(msgExportToExcel)}) {
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = asked;
        EXPECT_EQ(raw1.message(&q), 0) << asked;
    }
    messageT excel;
    excel.code = msgExportToExcel;
    EXPECT_EQ(raw1.message(&excel), kStatusNotSupported);  // no Excel installed here
    messageT make;
    make.code = 31277;
    ASSERT_EQ(raw1.message(make), 0);
    ASSERT_EQ(raw1.message(make), 0);  // chosen twice: still one child
    ASSERT_EQ(raw1.children.size(), 1u);
    SeqChildPlot& child = *raw1.children[0];
    child.recomputePending = false;
    messageT recomputed;
    recomputed.code = 31051;
    raw1.message(&recomputed);
    EXPECT_TRUE(child.recomputePending);
    SeqPlotBase::windowMaker = nullptr;
}

TEST(SeqChildPlots, SmoothingDialogLabelsFollowTheAlgorithmAndOkStoresTheSettings)
{
    using L = SeqChildPlot::SmoothingLabels;
    const struct {
        int algorithm;
        bool order;
        const char *label, *hint;
    } cases[] = {{1, false, "Smoothing:", ""}, {2, true, "Points:", "odd number (5-25)"},
                 {3, false, "Points:", "odd number (1-32767)"}};
    for (const auto& c : cases) {
        const L l = SeqChildPlot::smoothingLabels(c.algorithm);
        EXPECT_EQ(l.orderShown, c.order) << c.algorithm;
        EXPECT_EQ(l.pointsLabel, c.label) << c.algorithm;
        EXPECT_EQ(l.hint, c.hint) << c.algorithm;
    }
    kv::qt::testing::host();
    PlotFixture fx;
    PrefStore store;
    PrefStore::setCurrent(&store);
    installSeqPlotWindows();
    ASSERT_TRUE(SeqChildPlot::smoothingDialog);
    SeqChildPlot child(fx.seq.get(), fx.plot, SeqChildPlot::smooth);
    auto find = [](QWidget* d, int tag) -> QWidget* {
        for (QWidget* w : d->findChildren<QWidget*>())
            if (w->property("tag").toInt() == tag)
                return w;
        return nullptr;
    };
    // choose Savitzky-Golay, 9 points, then OK
    QTimer::singleShot(0, [&] {
        QWidget* d = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("DialogSeqImagePlotSmooth") && w->isVisible())
                d = w;
        ASSERT_NE(d, nullptr);
        auto* algorithm = dynamic_cast<QComboBox*>(find(d, 3));
        ASSERT_NE(algorithm, nullptr);
        EXPECT_TRUE(find(d, 6)->isHidden());  // binomial at first
        algorithm->setCurrentIndex(1);
        EXPECT_FALSE(find(d, 6)->isHidden());
        EXPECT_EQ(dynamic_cast<QLabel*>(find(d, 12))->text(), QStringLiteral("odd number (5-25)"));
        dynamic_cast<QLineEdit*>(find(d, 8))->setText(QStringLiteral("9"));
        dynamic_cast<QAbstractButton*>(find(d, 1))->click();
    });
    EXPECT_EQ(SeqChildPlot::smoothingDialog(child), 0);
    EXPECT_EQ(Pref("DialogSeqImagePlotSmooth_algorithm").intValue(0), 2);
    EXPECT_EQ(SeqChildPlot::smoothCommand(), "Smooth/S=2/E=0 9, kelvtmp");
    // Cancel changes nothing and answers 257
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("DialogSeqImagePlotSmooth") && w->isVisible())
                dynamic_cast<QAbstractButton*>(find(w, 2))->click();
    });
    EXPECT_EQ(SeqChildPlot::smoothingDialog(child), 257);
    EXPECT_EQ(Pref("DialogSeqImagePlotSmooth_smoothPoints").intValue(0), 9);
    SeqChildPlot::smoothingDialog = nullptr;
    PrefStore::setCurrent(nullptr);
}

TEST(SeqFilePlotLapse, ASegmentPointHoldsEveryRoiOfTheSequence)
{
    installSeqPlots();
    auto seq = std::make_unique<SeqImage>();
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    ASSERT_EQ(seq->allocateData(), 0);
    auto* p = static_cast<std::uint16_t*>(seq->frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        p[i] = std::uint16_t(100 + i);
    for (int i = 0; i < 25; ++i)  // more ROIs than a collected record holds
        seq->rois().plist.appendCopy(new Roi(rectT<double>(i % 8, i / 8, 1, 1)));
    auto* plot = dynamic_cast<SeqFilePlot*>(seq->filePlot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->addSegmentPoint(0, 5000.25, true), 0);
    ASSERT_EQ(plot->addSegmentPoint(0, 5012.75, true), 0);
    ASSERT_EQ(plot->recordings.size(), 2u);
    ASSERT_EQ(plot->recordings[0].value.size(), 25u);
    EXPECT_FLOAT_EQ(plot->recordings[0].value[24] - plot->recordings[0].value[0], 24.0f);
    EXPECT_FLOAT_EQ(plot->recordings[0].value[21] - plot->recordings[0].value[20], 1.0f);
    EXPECT_EQ(plot->timeOrigin, 5000);
    EXPECT_DOUBLE_EQ(plot->recordings[1].timeMs, 12750.0);
    EXPECT_TRUE(plot->isRoiShown(24, 0));
    EXPECT_FLOAT_EQ(plot->rawValue(24, 1, 0), plot->recordings[1].value[24]);
}

// A ROI drawn after the plot fitted its range to the first one widens the
// range to hold the new trace (its values below the first ones are not cut off).
TEST(SeqPlotRoad, ATraceAddedLaterWidensTheValueRange)
{
    StackInWindow road;
    road.drawRoi(rectT<double>(1, 1, 4, 4));  // 100 .. 170
    SeqPlotCurFrame& raw = road.raw1();
    ASSERT_TRUE(raw.windowVisible());
    const vec2<double> first = raw.displayedYRange();
    EXPECT_GE(std::min(first.x, first.y), 99.0);
    road.drawRoi(rectT<double>(10, 1, 4, 4));  // 0 throughout
    const vec2<double> both = raw.displayedYRange();
    EXPECT_LE(std::min(both.x, both.y), 0.0);
    EXPECT_GE(std::max(both.x, both.y), 170.0);
}

// The display filter chosen in the side panel is what the time courses
// measure: each change re-measures the raw and ratio plots at once, and their
// text export gives the ROI mean of the frames through that filter (here
// against a plain mean and median over the same pixels).
TEST(SeqPlotRoad, EachDisplayFilterChangeRemeasuresThePlotsAndTheirText)
{
    StackInWindow road;
    SeqImage& seq = road.seq;
    constexpr int W = 16, H = 16, F = 8;
    auto pixel = [](int f, int x, int y) { return float(100 + (f * 37 + x * 13 + y * 7 + x * y * 5) % 97); };
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, W, H, 1, F, 1), 0);
    for (int f = 0; f < F; ++f) {
        auto* p = static_cast<float*>(seq.frameData(f, 0, 0, 0));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p[y * W + x] = pixel(f, x, y);
    }
    seq.bufferSet.setChangedFlags();
    road.drawRoi(rectT<double>(5, 4, 6, 5));  // columns 5-10, rows 4-8: inside every window's reach

    // The reference: the filtered pixel at (x, y) from its k x k neighbourhood.
    auto filtered = [&](int code, int f, int x, int y) -> double {
        if (code == 0)
            return pixel(f, x, y);
        const int r = code == 9 ? 2 : 1;
        std::vector<double> v;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                v.push_back(pixel(f, x + dx, y + dy));
        if (code == 2)
            return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    auto roiMean = [&](int code, int f) {
        double sum = 0;
        for (int y = 4; y < 9; ++y)
            for (int x = 5; x < 11; ++x)
                sum += filtered(code, f, x, y);
        return sum / 30;
    };
    // The first ROI column of every text row: the trace as exported.
    auto exported = [](const std::string& text) {
        std::vector<double> v;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);  // the headings
        while (std::getline(in, line)) {
            std::istringstream row(line);
            double t = 0, value = 0;
            if (row >> t >> value)
                v.push_back(value);
        }
        return v;
    };

    // A one-channel image's ratio plot shows the ROI's values as they are.
    SeqPlotCurFrame& raw = road.raw1();
    auto& ratio = dynamic_cast<SeqPlotBase&>(*seq.ratioPlot);
    ASSERT_TRUE(raw.windowVisible());
    for (const int code : {6, 2, 9, 0}) {
        ASSERT_TRUE(popupFilterAction(seq, code)) << code;
        kv::qt::testing::pumpEvents(5);
        for (SeqPlotBase* plot : {static_cast<SeqPlotBase*>(&raw), &ratio}) {
            const std::vector<double> text = exported(plot->plotText(true, false));
            ASSERT_EQ(text.size(), std::size_t(F)) << code;
            for (int f = 0; f < F; ++f) {
                const double want = roiMean(code, f);
                EXPECT_NEAR(plot->storedValue(0, f, 0), want, 1e-4 * want)
                    << plot->title() << ", filter " << code << ", frame " << f;
                EXPECT_NEAR(text[std::size_t(f)], want, 1e-4 * want)
                    << plot->title() << " as text, filter " << code << ", frame " << f;
            }
        }
    }
}

// The frames a sequence offers as its plots' range (the export's "Plot
// range", the 3-D view's frame range) follow the narrowed time axis of its
// shown raw plot; with no plot shown, every frame.
TEST(SeqPlotRoad, TheNarrowedTimeAxisGivesTheSequenceItsFrameRange)
{
    StackInWindow road;
    SeqImage& seq = road.seq;
    road.drawRoi(rectT<double>(1, 1, 4, 4));
    SeqPlotCurFrame& raw = road.raw1();
    ASSERT_TRUE(raw.windowVisible());
    struct Case {
        double from, to;
        std::int64_t first, end;
    };
    for (const Case& c : {Case{2.5, 5, 3, 6}, Case{0, 7, 0, 8}, Case{3, 20, 3, 8}, Case{1, 1.5, 1, 3}}) {
        SCOPED_TRACE(testing::Message() << c.from << " .. " << c.to << " s");
        raw.setDisplayedXStart(c.from);
        raw.setDisplayedXEnd(c.to);
        EXPECT_EQ(seq.frameRange(), (std::pair<std::int64_t, std::int64_t>{c.first, c.end}));
    }
    raw.close();
    seq.ratioPlot->close();
    EXPECT_EQ(seq.frameRange(), (std::pair<std::int64_t, std::int64_t>{0, 8}));
}

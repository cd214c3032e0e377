// The events of a sequence plot's ROI traces in the event information window:
// every ROI gets its detector, the window shows the active ROI's events with
// their measures, steps on from ROI to ROI, and the ROI table lists them all.
#include <gtest/gtest.h>

#include "events/EventDetectInfoDialog.h"
#include "events/EventDetectInfoGraphNS.h"
#include "events/tests/EventWindowTesting.h"
#include "foundation/stringf.h"
#include "foundation/messageT.h"
#include "foundation/Pref.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "numeric/eventMeasures.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

TEST(SeqPlotEventInfo, RoiTracesGetDetectorsWhoseEventsShowInTheInformationWindow)
{
    dialogtesting::installDialogHosts();
    installSeqPlots();
    installEventDetectInfoWindow();
    installEventDetectInfoGraph();
    EventDetectInfoDialog& info = EventDetectInfoDialog::eventInfoWindow();
    kdtest::KeptValue<std::function<void(EventDetect*)>> keep(SeqPlotBase::showEventInfo);
    SeqPlotBase::showEventInfo = [&](EventDetect* d) { info.showFor(d); };
    // Eleven frames a second apart; ROI 1 steps to 8 at frames 2-3 and 7-8, ROI 2 to 6 at frame 5.
    auto seq = std::make_unique<SeqImage>();
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
    seq->fixedInterval = 1000;
    seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    seq->rois().plist.appendCopy(new Roi(rectT<double>(3, 1, 4, 2)));
    auto* plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->allocateValues(true), 0);
    for (int f = 0; f < 11; ++f) {
        plot->setStoredValue(0, f, 0, (f >= 2 && f <= 3) || (f >= 7 && f <= 8) ? 8.0f : 0.0f);
        plot->setStoredValue(1, f, 0, f == 5 ? 6.0f : 0.0f);
    }
    seq->timeWindowStart = 0;
    seq->timeWindowEnd = 10;
    plot->setDisplayedYRange(0, 10);
    EventDetectSeqPlot* first = plot->addEventDetection();
    first->baseline.method = 3;
    first->sets[0].enabled = true;
    first->sets[0].threshold = 5;
    first->sets[0].minWidthMs = 0;
    plot->eventsStale = true;
    plot->redetectEvents();
    ASSERT_EQ(plot->eventDetectors.size(), 2u);
    EventDetectSeqPlot& roi1 = *plot->eventDetectors[0];
    EventDetectSeqPlot& roi2 = *plot->eventDetectors[1];
    ASSERT_EQ(roi1.sets[0].events.size(), 2u);
    ASSERT_EQ(roi2.sets[0].events.size(), 1u);

    seq->roiSet.activeRoi = 0;
    plot->showActiveRoiEvents();
    ASSERT_EQ(info.detect, &roi1);
    const EventMeasures m = measureEvents(roi1, roi1.sets[0]).at(0);
    auto field = [](const char* name) { return eventtesting::text("DialogEventDetectInfo", name); };
    EXPECT_EQ(field("peakIndex"), std::to_string(m.lapseFrame));
    EXPECT_EQ(field("peakTime"), stringf("%.1f", m.lapseSec));  // in the image's time unit, seconds
    EXPECT_EQ(field("peakValue"), stringf("%.2f", double(m.peakVal)));
    EXPECT_EQ(field("eventCount"), " / 2 (1/2)");
    EXPECT_EQ(field("dataId"), "data id: " + roi1.sourceName() + "  chan#: 1");
    // The trace is shown through the plot's filters: the graph may show the unfiltered values instead.
    EXPECT_TRUE(eventtesting::enabled("DialogEventDetectInfo", "peakDispRawData"));

    // Stepping past ROI 1's last event goes on to ROI 2's first, and back.
    info.doCommand(1);
    info.doCommand(1);
    EXPECT_EQ(seq->roiSet.activeRoi, 1);
    EXPECT_EQ(roi2.currentEvent, 0);
    roi2.previousEvent();
    EXPECT_EQ(seq->roiSet.activeRoi, 0);
    EXPECT_EQ(roi1.currentEvent, 1);

    // The ROI table: a line per ROI, a line per event under it.
    const std::string table = roi1.eventsText(0);
    EXPECT_EQ(table.rfind("ROI (box)\tleft (pix)\ttop (pix)\twidth (pix)\theight (pix)\tleft (\u00b5m)", 0), 0u);
    EXPECT_NE(table.find("\n1\t0\t0\t2\t2\t-\t-\t-\t-\n\t\t\t\t\t\t\t\t\t1\t"), std::string::npos);
    EXPECT_NE(table.find("\n2\t3\t1\t4\t2\t-\t-\t-\t-\n\t\t\t\t\t\t\t\t\t1\t"), std::string::npos);
    EXPECT_EQ(roi1.allSetsText(), table + "\n\n");
    EXPECT_EQ(roi1.eventsText(1), "");
    info.showFor(nullptr);
}

// What a ROI trace's detector answers of its image and plot: the time unit,
// the value unit, the duration, the shown frames; an edit writes the image's
// parameters back; the dialog runs on the plot's first detector; another
// visible plot of the image is laid over the event graph when chosen.
namespace {

// An image whose pasteboard item is there without a file.
struct ItemSeq : SeqImage {
    ItemSeq() : BioImage(1) {}
    std::optional<kv::host::PasteboardWriter> pasteboardItem() override
    {
        return kv::host::PasteboardWriter::ofText("image");
    }
};

}  // namespace

TEST(SeqPlotEventInfo, ARoiTracesDetectorAnswersFromItsImageAndLaysAnotherPlotOver)
{
    dialogtesting::installDialogHosts();
    installSeqPlots();
    kdtest::KeptValue<EventDetect::DialogRunner> keepDialog(EventDetect::dialogRunner());
    std::unique_ptr<SeqImage> seq = std::make_unique<ItemSeq>();
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
    seq->fixedInterval = 1000;
    seq->plotTimeUnit = 0;
    seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    seq->rois().plist.appendCopy(new Roi(rectT<double>(3, 1, 4, 2)));
    auto* plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->allocateValues(true), 0);
    plot->addEventDetection();
    plot->eventsStale = true;
    plot->redetectEvents();
    ASSERT_EQ(plot->eventDetectors.size(), 2u);
    EventDetectSeqPlot& roi2 = *plot->eventDetectors[1];
    EXPECT_EQ(roi2.timeUnitCode(), 0);
    EXPECT_EQ(roi2.unitText(), "");
    seq->ratioParams.ratioMode = 2;
    EXPECT_EQ(roi2.unitText(), "%");
    EXPECT_DOUBLE_EQ(roi2.durationSec(), 10.0);  // the last frame's time
    EXPECT_EQ(roi2.firstVisibleSample(), 0);
    EXPECT_EQ(roi2.lastVisibleSample(), 10);
    ASSERT_EQ(roi2.setTimeRange(2, 6), 0);
    EXPECT_EQ(plot->timeRange(), (vec2<double>{2, 6}));
    seq->setModified(false);
    roi2.markChanged();
    EXPECT_TRUE(seq->isModified());

    // The dialog edits the first detector's sets; a cancel changes nothing.
    std::vector<EventDetect*> edited;
    int answer = 257;
    EventDetect::dialogRunner() = [&](EventDetect& d, int, kv::host::Window*, int) {
        edited.push_back(&d);
        return answer;
    };
    seq->setModified(false);
    EXPECT_EQ(roi2.openDialog(0, nullptr, 0), 257);
    EXPECT_FALSE(seq->isModified());
    answer = 0;
    EXPECT_EQ(roi2.openDialog(0, nullptr, 0), 0);
    EXPECT_TRUE(seq->isModified());
    EXPECT_EQ(edited, (std::vector<EventDetect*>{plot->eventDetectors[0].get(), plot->eventDetectors[0].get()}));

    // A second plot of the image, shown: it can be laid over the event graph.
    installSeqPlotWindows();
    PrefStore prefs;
    PrefStore* const previous = PrefStore::current();
    PrefStore::setCurrent(&prefs);
    auto* other = dynamic_cast<SeqPlotBase*>(seq->raw2Plot.get());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->allocateValues(true), 0);
    for (int f = 0; f < 11; ++f)
        other->setStoredValue(1, f, 0, float(f * 10));
    other->setDisplayedYRange(0, 40);
    ASSERT_EQ(other->openWindow(true), 0);
    EXPECT_EQ(roi2.overlayChannelNames(), std::vector<std::string>{other->name + " plot"});
    const char* key = "DialogEventDetectInfoPeakDispOverlayChan";
    vec2<double> range;
    for (double chosen : {0.0, 2.0}) {
        Pref(kv::Value(std::string(key))).setValue(kv::Value(chosen));
        EXPECT_FALSE(roi2.setupGraphOverlay(0, 5, -2, 2, 0, range)) << chosen;  // none, or past the plots
        EXPECT_EQ(roi2.overlayPlot, nullptr);
    }
    Pref(kv::Value(std::string(key))).setValue(kv::Value(1.0));
    ASSERT_TRUE(roi2.setupGraphOverlay(0, 5, -2, 2, 0, range));
    EXPECT_EQ(roi2.overlayPlot, other);
    // Frames 3..7 of ROI 2 hold 30..70: the range covers them and 10 around the first.
    EXPECT_EQ(range, (vec2<double>{20, 70}));
    // A graph twice as high as the plot's own area shows twice its span at the same scale.
    const double ownHeight = std::abs(other->plotRect().s.y);
    ASSERT_GT(ownHeight, 0);
    ASSERT_TRUE(roi2.setupGraphOverlay(0, 5, -2, 2, 2 * ownHeight, range));
    EXPECT_EQ(range, (vec2<double>{10, 70}));
    std::vector<double> x, y;
    roi2.loadGraphOverlay(0, false, 5, -2, 2, x, y);
    EXPECT_EQ(x, (std::vector<double>{-2, -1, 0, 1, 2}));
    EXPECT_EQ(y, (std::vector<double>{30, 40, 50, 60, 70}));
    // The detector names itself after the plot's title and filter chain.
    DigitalFilter median;
    median.type = 7;
    median.option = 3;
    plot->units[0].filters = {median};
    const std::string titled = plot->title() + " [Median (3)]";
    EXPECT_EQ(roi2.sourceName(), titled + "-2");
    // Copied with the event graph, the image's item carries the current event for a layout.
    roi2.sets[0].events.resize(1);
    roi2.sets[0].events[0].peakIndex = 4;
    roi2.currentEvent = 0;
    const std::optional<kv::host::PasteboardWriter> item = roi2.ownerPasteboardItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->text, "image");
    ASSERT_FALSE(item->data.empty());
    EXPECT_EQ(item->data.back().first, applicationIdentifier() + ".Layout.additionalText");
    EXPECT_EQ(std::string(item->data.back().second.begin(), item->data.back().second.end()),
              titled + "\nroi:2, event# 1, peak time:4.000 s");
    other->windowT::close();
    SeqPlotBase::windowMaker = nullptr;
    PrefStore::setCurrent(previous);
}

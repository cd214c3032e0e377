// A sequence plot's "Event detection..." (31075) runs the event detection
// dialog on the plot's first detector: the user's threshold detects the
// ROI's event; Cancel leaves the plot without a detection.
#include <gtest/gtest.h>


#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlots.h"

namespace {

const char* const D = "DialogEventDetect";

} // namespace

TEST(SeqPlotEventDetect, TheEventDetectionItemRunsTheDialogOnTheFirstDetector)
{
    dialogtesting::installDialogHosts();
    installSeqPlots();
    // Eleven frames a second apart, one ROI with a step to 8 at frames 4 to 6.
    auto seq = std::make_unique<SeqImage>();
    SeqPlot::maker = nullptr;
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
    seq->fixedInterval = 1000;
    seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    auto* plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->allocateValues(true), 0);
    for (int f = 0; f < 11; ++f)
        plot->setStoredValue(0, f, 0, f >= 4 && f <= 6 ? 8.0f : 0.0f);
    seq->timeWindowStart = 0;
    seq->timeWindowEnd = 10;
    plot->setDisplayedYRange(0, 10);
    kdtest::KeptValue<std::function<void(EventDetect*)>> info(SeqPlotBase::showEventInfo);
    int shown = 0;
    SeqPlotBase::showEventInfo = [&](EventDetect*) { ++shown; };
    dialogtesting::soonSteps(D, {[] { dialogtesting::typeAsUser(D, "set1_threshold", "5"); }, [] { dialogtesting::typeAsUser(D, "set1_minWidth", "0"); },
                                 [] { dialogtesting::pressAsUser(D, "detect"); }, [] { dialogtesting::pressAsUser(D, "ok"); }});
    // The plot's context menu enables the item with the program's detection dialog alone.
    kdtest::KeptValue<std::function<int(EventDetect&)>> own(SeqPlotCurFrame::eventDetectionDialog);
    SeqPlotCurFrame::eventDetectionDialog = nullptr;
    messageT query{msgMenuQuery};
    query.param1 = 31075;
    EXPECT_EQ(plot->message(&query), 0);
    messageT m{31075};
    EXPECT_EQ(plot->message(&m), 0);
    ASSERT_EQ(plot->eventDetectors.size(), 1u);
    const EventDetectSeqPlot& d = *plot->eventDetectors[0];
    EXPECT_EQ(d.sets[0].threshold, 5);
    ASSERT_EQ(d.sets[0].events.size(), 1u);
    EXPECT_EQ(d.sets[0].events[0].startIndex, 4);
    EXPECT_EQ(d.sets[0].events[0].endIndex, 6);
    EXPECT_EQ(shown, 1);
    // Cancel of a new detection leaves the plot without one.
    plot->clearEventDetections();
    dialogtesting::soonSteps(D, {[] { dialogtesting::pressAsUser(D, "cancel"); }});
    EXPECT_EQ(plot->message(&m), 0);
    EXPECT_TRUE(plot->eventDetectors.empty());
}

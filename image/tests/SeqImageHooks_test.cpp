#include <gtest/gtest.h>

#include <vector>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/tests/SeqTestSupport.h"

TEST(SequenceHooks, TheRoiControlShowsWhileSomeRoiHasFrameShapes)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 3, 1), 0);
    EXPECT_FALSE(sequencePanelControls(seq).frameIndependentRois);
    EXPECT_FALSE(sequencePanelControls(seq).filePlot);  // no data file of two elements
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 2, 2)));
    Roi& roi = seq.rois()[0];
    roi.elements.appendCopy(Roi::Element(&roi, 2, rectT<double>(4, 4, 2, 2)));
    EXPECT_TRUE(sequencePanelControls(seq).frameIndependentRois);
}

TEST(SequenceHooks, TheThreeDRegionIsClippedToTheFrameAndFallsBackToTheSubImage)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 16, 8, 1, 1, 1), 0);
    expectRect(view3DRegion(seq, false, false, {}), 0, 0, 16, 8);
    // The visible area at zoom 200 %: view units halved, clipped to the frame.
    seq.zoomPercent = 200;
    expectRect(view3DRegion(seq, false, true, rectT<double>(8, 4, 40, 8)), 4, 2, 12, 4);
    // Wholly outside the frame: the whole first sub-image.
    expectRect(view3DRegion(seq, false, true, rectT<double>(100, 100, 10, 10)), 0, 0, 16, 8);
    // Active ROI only without an active ROI: the sub-image too.
    expectRect(view3DRegion(seq, true, false, {}), 0, 0, 16, 8);
}

TEST(SequenceHooks, VisibleFramesIncludeAFrameExactlyAtTheEnd)
{
    const std::vector<double> times = {0, 1, 2, 3, 4, 5};
    const auto at = [&](std::int64_t i) { return i < std::int64_t(times.size()) ? times[std::size_t(i)] : 1e9; };
    struct Case {
        double from, to;
        std::int64_t first, end;
    } cases[] = {
        {1, 3, 1, 5},      // ends on frame 3: end index 3 + 2
        {0.5, 2.5, 1, 4},  // frame 2 is the last before 2.5
        {9, 10, 5, 7},     // nothing at or after 9: first is hi
    };
    for (const Case& c : cases) {
        const auto r = plotVisibleFrameRange(c.from, c.to, 0, 5, at);
        EXPECT_EQ(r.first, c.first) << c.from;
        EXPECT_EQ(r.second, c.end) << c.from;
    }
}

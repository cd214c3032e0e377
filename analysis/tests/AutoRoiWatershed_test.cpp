// ROIs placed on the segments of a plane by the watershed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/AutoRoiWatershed.h"
#include "image/sequence/SeqImage.h"

namespace {

rectT<double> roiRect(SeqImage& seq, int i) { return seq.rois().at(i)->elements.at(0)->rect; }

} // namespace

TEST(AutoRoiWatershed, RoisAreCentredOnThePeakInSensorPixels)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({2, 2}, 2, 80, 60, 1, 1, 1), 0);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 2, 2)));  // replaced
    // one blob, peak 90 at plane pixel (10, 20): the whole plane is its segment
    std::vector<unsigned short> px(40 * 30, 0);
    for (int y = 19; y <= 21; ++y)
        for (int x = 9; x <= 11; ++x)
            px[std::size_t(y * 40 + x)] = 50;
    px[20 * 40 + 10] = 90;
    AutoRoiWatershedSettings s;
    s.width = s.height = 5;
    s.threshold = 30;
    ASSERT_EQ(placeRoisByWatershed(seq, matT<unsigned short>(px.data(), 40, 30), {0, 0}, nullptr, 40, s), 1);
    const rectT<double> a = roiRect(seq, 0);
    EXPECT_EQ(a.o.x, 15);
    EXPECT_EQ(a.o.y, 35);
    EXPECT_EQ(a.s.x, 10);
    EXPECT_EQ(a.s.y, 10);
    EXPECT_EQ(clickPlacementRoiSize.x, 5);
    EXPECT_EQ(clickPlacementRoiSize.y, 5);
    // the plane's origin in the frame moves the ROI
    ASSERT_EQ(placeRoisByWatershed(seq, matT<unsigned short>(px.data(), 40, 30), {3, 1}, nullptr, 40, s), 1);
    EXPECT_EQ(roiRect(seq, 0).o.x, 21);
    EXPECT_EQ(roiRect(seq, 0).o.y, 37);
}

// Two segments of 4 pixels on one row, peaks 100 (x = 0) and 80 (x = 5), a line pixel between.
TEST(AutoRoiWatershed, SizeThresholdAndMaskRules)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({2, 2}, 2, 18, 2, 1, 1, 1), 0);
    std::vector<unsigned short> row = {100, 95, 92, 90, 10, 80, 79, 78, 78};
    struct Case {
        const char* name;
        double threshold;
        std::int64_t minPixN;
        int width;
        bool maskFirstPeak;
        std::int64_t rois;
    } cases[] = {
        {"segments of exactly the least size", 0, 4, 5, false, 2},
        {"one pixel short", 0, 5, 5, false, 0},
        {"a maximum equal to the threshold", 80, 1, 5, false, 1},
        {"a masked peak", 0, 1, 5, true, 1},
        {"a width below 1 is 1", 0, 1, 0, false, 2},
    };
    for (const Case& c : cases) {
        unsigned char mask[2] = {std::uint8_t(c.maskFirstPeak ? 1 : 0), 0};
        AutoRoiWatershedSettings s;
        s.threshold = c.threshold;
        s.minPixN = c.minPixN;
        s.width = c.width;
        s.height = 3;
        EXPECT_EQ(placeRoisByWatershed(seq, matT<unsigned short>(row.data(), 9, 1), {0, 0}, mask, 9, s), c.rois)
            << c.name;
    }
    // width 1 x binning 2, at 2 x 0 - trunc(1 x 2 / 2) and 2 x 5 - 1 (equal sizes in either order)
    EXPECT_EQ(roiRect(seq, 0).s.x, 2);
    EXPECT_EQ(std::min(roiRect(seq, 0).o.x, roiRect(seq, 1).o.x), -1);
    EXPECT_EQ(std::max(roiRect(seq, 0).o.x, roiRect(seq, 1).o.x), 9);
    // Two pixels sharing the maximum: the ROI centres on the one listed first.
    row[1] = 100;
    AutoRoiWatershedSettings s;
    s.width = 1;
    s.height = 1;
    ASSERT_EQ(placeRoisByWatershed(seq, matT<unsigned short>(row.data(), 9, 1), {0, 0}, nullptr, 9, s), 2);
    EXPECT_EQ(std::min(roiRect(seq, 0).o.x, roiRect(seq, 1).o.x), -1);
}

// ROI tracking: the block-matching step and the run through the frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/Pref.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

namespace {

// Unsigned 8-bit frames of 40 x 40 pixels, each with a textured 6 x 6 square
// (values 100 + 10 x column) at its own top-left corner.
struct Moving {
    SeqImage seq;
    explicit Moving(const std::vector<vec2<int>>& corners)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU8, 40, 40, 1, std::int64_t(corners.size()), 1), 0);
        for (std::size_t f = 0; f < corners.size(); ++f) {
            auto* p = static_cast<std::uint8_t*>(seq.frameData(std::int64_t(f), 0, 0, 0));
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    p[(corners[f].y + y) * 40 + corners[f].x + x] = std::uint8_t(100 + 10 * x + y);
        }
        seq.rois().plist.appendCopy(new Roi(rectT<double>(9, 9, 8, 8)));  // the square with a margin
    }
    rectT<int> roiAt(std::int64_t frame) { return roiBoundsAtFrame(seq.roiSet, 0, frame); }
};

} // namespace

TEST(TrackRois, FollowsASquareMovedByKnownOffsets)
{
    for (int method : {0, 1}) {
        Moving m({{10, 10}, {13, 8}});
        m.seq.trackRoisToNextFrame(1, 0, 5, method);
        EXPECT_EQ(m.roiAt(1).o.x, 12) << method;
        EXPECT_EQ(m.roiAt(1).o.y, 7) << method;
        EXPECT_EQ(m.roiAt(1).s.x, 8);
    }
    // A flat target scores every placement alike: the smallest y, then x, wins.
    Moving flat({{10, 10}, {30, 30}});
    std::fill_n(static_cast<std::uint8_t*>(flat.seq.frameData(1, 0, 0, 0)), 1600, std::uint8_t(0));
    flat.seq.trackRoisToNextFrame(1, 0, 3, 0);
    EXPECT_EQ(flat.roiAt(1).o.x, 6);
    EXPECT_EQ(flat.roiAt(1).o.y, 6);
    // With the correlation coefficient nothing is scored: the ROI keeps its rectangle.
    Moving none({{10, 10}, {30, 30}});
    std::fill_n(static_cast<std::uint8_t*>(none.seq.frameData(1, 0, 0, 0)), 1600, std::uint8_t(0));
    none.seq.trackRoisToNextFrame(1, 0, 3, 1);
    EXPECT_EQ(none.roiAt(1).o.x, 9);
    // The last frame has no next one; a background last ROI is not moved.
    Moving last({{10, 10}, {13, 8}});
    last.seq.trackRoisToNextFrame(1, 1, 5, 0);
    last.seq.expFlags |= Fura2Exp::expLastRoiBackground;
    last.seq.trackRoisToNextFrame(1, 0, 5, 0);
    EXPECT_EQ(last.roiAt(1).o.x, 9);
}

TEST(TrackRois, OvalSpansOfTheInscribedEllipse)
{
    EXPECT_EQ(roiOvalSpans(5, 5), (std::vector<vec2<int>>{{2, 3}, {0, 4}, {0, 5}, {0, 4}, {2, 3}}));
    EXPECT_EQ(roiOvalSpans(4, 4), (std::vector<vec2<int>>{{1, 2}, {0, 3}, {0, 3}, {1, 2}}));
}

TEST(TrackRois, ARunGivesEveryFrameUpToTheLastItsOwnPlace)
{
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    PrefStore::setCurrent(&store);
    Pref("SeqImageTrackRois_searchWidth").setValue(kv::Value(5));
    struct Case {
        std::vector<vec2<int>> corners;  // the square's place in each frame
        std::vector<vec2<int>> roi;      // the ROI's expected top-left in each frame
    };
    const Case cases[] = {
        {{{10, 10}, {13, 8}, {15, 11}}, {{9, 9}, {12, 7}, {14, 10}}},
        {{{10, 10}, {13, 8}}, {{9, 9}, {12, 7}}},
    };
    for (const Case& c : cases) {
        Moving m(c.corners);
        m.seq.currentFrame = 1;
        m.seq.trackRoisThroughFrames(0, 1);
        for (std::size_t f = 0; f < c.roi.size(); ++f) {
            EXPECT_EQ(m.roiAt(std::int64_t(f)).o.x, c.roi[f].x) << c.corners.size() << " frames, frame " << f;
            EXPECT_EQ(m.roiAt(std::int64_t(f)).o.y, c.roi[f].y) << c.corners.size() << " frames, frame " << f;
            EXPECT_EQ(m.roiAt(std::int64_t(f)).s.x, 8);
        }
        EXPECT_EQ(m.seq.currentFrame, 0);  // the start frame is shown again
        EXPECT_FALSE(m.seq.trackingHold);
    }
    // An outline ROI moves whole and keeps its points.
    Moving outline({{10, 10}, {13, 8}});
    listT<vec2<double>> points;
    for (vec2<double> p : {vec2<double>{9, 9}, vec2<double>{17, 9}, vec2<double>{17, 17}, vec2<double>{13, 13},
                           vec2<double>{9, 17}})
        points.appendCopy(p);
    outline.seq.rois().removeAt(0);
    outline.seq.rois().plist.appendCopy(new Roi(points, 0));
    outline.seq.trackRoisThroughFrames(0, 1);
    const Roi::Element* moved = keyedRecordAt(*outline.seq.rois().at(0), 1);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->points.count(), 5);
    EXPECT_EQ(moved->points.at(3)->x, 16);
    EXPECT_EQ(moved->points.at(3)->y, 11);
    EXPECT_EQ(keyedRecordAt(*outline.seq.rois().at(0), 0)->points.at(3)->x, 13);
    PrefStore::setCurrent(shared);
}

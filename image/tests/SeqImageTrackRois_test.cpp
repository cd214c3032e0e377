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

TEST(TrackRois, ARunOverThreeFramesTracksOnePair)
{
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    PrefStore::setCurrent(&store);
    Pref("SeqImageTrackRois_searchWidth").setValue(kv::Value(5));
    Moving m({{10, 10}, {13, 8}, {20, 20}});
    m.seq.trackRoisThroughFrames(0, 1);
    PrefStore::setCurrent(shared);
    // Only 0 -> 1: the single shape ends where frame 1 put it, and frame 0 is shown again.
    EXPECT_EQ(m.roiAt(2).o.x, 12);
    EXPECT_EQ(m.roiAt(2).o.y, 7);
    EXPECT_EQ(m.seq.currentFrame, 0);
    EXPECT_FALSE(m.seq.trackingHold);
}

// Stepping back and forward through an image's header snapshots.
#include <cstring>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"

namespace {

struct HistoryImage : BioImage {
    HistoryImage() : BioImage(1) { EXPECT_EQ(setupFormat({1, 1}, 1, 4, 4, 1, 1, 1), 0); }
    // A parameter change the header records: the upper end of the display range.
    void change(int v) { displayRanges[0].setDisplayRange(0, v); }
    BioImageParam header()
    {
        BioImageParam h;
        initRoiHeaderBlock(h.bytes + roiBlockOffset, true);
        packImageHeader(h.bytes, true);
        return h;
    }
    bool showsState(const BioImageParam& h) { return std::memcmp(header().bytes, h.bytes, sizeof h.bytes) == 0; }
};

} // namespace

TEST(ParamHistory, PushesOnlyChangesAndKeepsNineteen)
{
    HistoryImage im;
    EXPECT_EQ(im.paramHistoryPosition, -1);
    EXPECT_EQ(im.stepBackParamHistory(), 256);
    EXPECT_EQ(im.stepForwardParamHistory(), 256);
    EXPECT_EQ(im.pushParamHistory(), 0);
    EXPECT_EQ(im.pushParamHistory(), 274);
    EXPECT_EQ(im.paramHistory.count(), 1);
    for (int i = 1; i < 25; ++i) {
        im.change(100 + i);
        ASSERT_EQ(im.pushParamHistory(), 0) << i;
    }
    EXPECT_EQ(im.paramHistory.count(), 19);
    EXPECT_EQ(im.paramHistoryPosition, 18);
    EXPECT_TRUE(im.showsState(*im.paramHistory.last()));
}

TEST(ParamHistory, StepsRestoreHeaderBytesAndAChangeDropsTheRedoBranch)
{
    HistoryImage im;
    im.change(10);
    ASSERT_EQ(im.pushParamHistory(), 0);
    const BioImageParam first = im.header();
    im.change(20);
    ASSERT_EQ(im.pushParamHistory(), 0);
    const BioImageParam second = im.header();
    im.change(30);  // not pushed yet: stepping back stores it first
    const BioImageParam third = im.header();

    EXPECT_EQ(im.stepBackParamHistory(), 0);
    EXPECT_EQ(im.paramHistory.count(), 3);
    EXPECT_EQ(im.paramHistoryPosition, 1);
    EXPECT_TRUE(im.showsState(second));
    EXPECT_EQ(im.displayRanges[0].dispMax, 20);
    // no change in between: the second step back finds the state at the position
    EXPECT_EQ(im.stepBackParamHistory(), 0);
    EXPECT_EQ(im.paramHistoryPosition, 1);
    EXPECT_TRUE(im.showsState(second));
    EXPECT_EQ(im.stepForwardParamHistory(), 0);
    EXPECT_EQ(im.paramHistoryPosition, 2);
    EXPECT_TRUE(im.showsState(third));
    EXPECT_EQ(im.stepForwardParamHistory(), 256);  // nothing ahead
    // the state is the entry at the position: stepping back does nothing
    EXPECT_EQ(im.stepBackParamHistory(), 0);
    EXPECT_EQ(im.paramHistoryPosition, 2);

    // a new state is stored by the step back, then a change replaces it
    im.change(40);
    EXPECT_EQ(im.stepBackParamHistory(), 0);
    EXPECT_EQ(im.paramHistory.count(), 4);
    EXPECT_EQ(im.paramHistoryPosition, 2);
    EXPECT_TRUE(im.showsState(third));
    im.change(55);
    ASSERT_EQ(im.pushParamHistory(), 0);
    EXPECT_EQ(im.paramHistory.count(), 4);  // the entry ahead of the position is gone
    EXPECT_EQ(im.paramHistoryPosition, 3);
    EXPECT_TRUE(im.showsState(*im.paramHistory.last()));
    EXPECT_EQ(std::memcmp(im.paramHistory.at(0)->bytes, first.bytes, sizeof first.bytes), 0);
}

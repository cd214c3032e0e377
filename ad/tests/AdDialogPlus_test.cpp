// The combined record windows: the running average of added records and the
// multi-sweep window's groups, their data ids, comments and stored frames.
#include <gtest/gtest.h>

#include "ad/AdDialogPlus.h"
#include "recordFixture.h"

namespace {

using adtest::commentOf;
using adtest::record;
using adtest::samplesOf;

// With two records the means are 3.5, -3.5 and 10.5, stored as 3, -3 and 10. Rounding down would
// give -4 for the second.
TEST(AveragedWindow, AveragesTruncateTowardZeroAndNameTheFirstAndLastRecord)
{
    AdDialogMean mean;
    auto a = record(12, {{3, -3, 10}});
    auto b = record(13, {{4, -4, 11}});
    auto c = record(15, {{5, -5, 12}});
    ASSERT_EQ(mean.addRecord(*a, false), 0);
    EXPECT_EQ(commentOf(mean), "average (n=  1) of REC0000012");
    // The average remembers the address of the first record, not a copy, so a caller has to keep
    // that in mind when the source goes away.
    EXPECT_EQ(mean.firstSource, a.get());
    ASSERT_EQ(mean.addRecord(*b, false), 0);
    EXPECT_EQ(samplesOf(mean, 0), (std::vector<std::int16_t>{3, -3, 10}));
    ASSERT_EQ(mean.addRecord(*c, false), 0);
    // The new mean comes from the full sums: (3 + 4 + 5) / 3 = 4. Continuing from the truncated
    // average would give (3 * 2 + 5) / 3, which truncates to 3.
    EXPECT_EQ(samplesOf(mean, 0), (std::vector<std::int16_t>{4, -4, 11}));
    EXPECT_EQ(mean.dataId(), "12-15");
    EXPECT_EQ(commentOf(mean), "average (n=  3) of REC0000012 REC0000013 REC0000015");
    EXPECT_EQ(mean.averagedCount, 3u);
    EXPECT_EQ(mean.channels[0].minCount, -4);
    EXPECT_EQ(mean.channels[0].maxCount, 11);

    AdDialogMean big;
    auto x = record(1500, {{1}});
    auto y = record(1503, {{1}});
    big.addRecord(*x, false);
    big.addRecord(*y, false);
    // Two four-digit numbers are joined without the hyphen, which gives eight characters.
    EXPECT_EQ(big.dataId(), "15001503");
}

TEST(AveragedWindow, AMismatchingRecordIsRefusedAndChangesNothing)
{
    AdDialogMean mean;
    auto first = record(1, {{1, 2, 3}, {4, 5, 6}});
    ASSERT_EQ(mean.addRecord(*first, false), 0);
    const std::string comment = commentOf(mean);
    auto shorter = record(2, {{1, 2}, {4, 5}});
    auto oneChannel = record(3, {{1, 2, 3}});
    auto slower = record(4, {{1, 2, 3}, {4, 5, 6}}, 200);
    // Each of these records departs from the first in one way: fewer samples, fewer channels, or
    // another sampling interval. The refusal has to come before anything is added, since count,
    // comment and samples are all expected to be as they were.
    for (AdDialog* bad : {shorter.get(), oneChannel.get(), slower.get()}) {
        EXPECT_EQ(mean.addRecord(*bad, false), 256);
        EXPECT_EQ(mean.averagedCount, 1u);
        EXPECT_EQ(commentOf(mean), comment);
        EXPECT_EQ(samplesOf(mean, 1), (std::vector<std::int16_t>{4, 5, 6}));
    }
}

TEST(AveragedWindow, FullScaleRecordsBeyond65536DoNotOverflowTheSums)
{
    AdDialogMean mean;
    auto top = record(1, {{32767, -32768}});
    // 70000 * 32767 is 2293690000, more than a signed 32-bit sum can hold (2147483647), and the
    // negative sample passes the lower limit in the same way. The sums must therefore be wider
    // than 32 bits.
    for (int i = 0; i < 70000; ++i)
        ASSERT_EQ(mean.addRecord(*top, false), 0);
    EXPECT_EQ(samplesOf(mean, 0), (std::vector<std::int16_t>{32767, -32768}));
}

TEST(AveragedWindow, HidingEmptiesItAndTheNextRecordStartsANewAverage)
{
    AdDialogMean mean;
    auto a = record(7, {{10}});
    auto b = record(8, {{20}});
    mean.addRecord(*a, false);
    mean.addRecord(*b, false);
    mean.requestClose();
    EXPECT_EQ(mean.averagedCount, 0u);
    EXPECT_EQ(commentOf(mean), "");
    EXPECT_FALSE(mean.databuf_valid);
    // The sums have to be cleared along with the count. Leftover sums of 10 + 20 would turn the
    // new average of 20 into 50.
    ASSERT_EQ(mean.addRecord(*b, false), 0);
    EXPECT_EQ(mean.averagedCount, 1u);
    EXPECT_EQ(samplesOf(mean, 0), (std::vector<std::int16_t>{20}));
    EXPECT_EQ(commentOf(mean), "average (n=  1) of REC0000008");
}

TEST(AveragedWindow, TheCountIsWrittenOnlyWhereThreePlacesFollowItAndTheCommentIsCut)
{
    AdDialogMean mean;
    auto a = record(1, {{1}});
    mean.addRecord(*a, false);
    // "n=1" has a single place after the sign, so the count is left as the user typed it. The
    // record's name is still appended.
    mean.setCommentf("edited n=1");
    mean.addRecord(*a, false);
    EXPECT_EQ(commentOf(mean), "edited n=1 REC0000001");
    // This comment has 126 characters. The count is rewritten in place as "  3", and of the
    // appended name only the leading space fits before the limit of 127.
    mean.setCommentf(std::string(120, 'x') + " n=  2");
    mean.addRecord(*a, false);
    EXPECT_EQ(commentOf(mean).size(), 127u);
    EXPECT_EQ(commentOf(mean).substr(121, 6), "n=  3 ");
}

TEST(AveragedWindow, TheFrameAndFlagsSurviveTheirPreferenceRecord)
{
    AdDialogMean mean;
    // The height is negative, so the top is 40.2 - 100 = -59.8, stored as -59, and the bottom is
    // 40. The edges are stored as top, left, bottom, right, and the height read back is 40 + 59 =
    // 99.
    mean.storedFrame = rectT<double>(30.7, 40.2, 300, -100);
    mean.returnToSource = false;
    mean.hideAfterMultiSweep = false;
    mean.hideAfterLog = true;
    std::uint8_t b[AdDialogMean::prefRecordSize];
    mean.framePrefsToRecord(b);
    std::int16_t edges[4];
    std::memcpy(edges, b, 8);
    EXPECT_EQ(edges[0], -59);  // top: the rectangle normalised first
    EXPECT_EQ(edges[1], 30);
    EXPECT_EQ(edges[2], 40);
    EXPECT_EQ(edges[3], 330);
    AdDialogMean back;
    back.framePrefsFromRecord(b, sizeof b);
    EXPECT_DOUBLE_EQ(back.storedFrame.o.x, 30);
    EXPECT_DOUBLE_EQ(back.storedFrame.o.y, -59);
    EXPECT_DOUBLE_EQ(back.storedFrame.s.x, 300);
    EXPECT_DOUBLE_EQ(back.storedFrame.s.y, 99);
    EXPECT_FALSE(back.returnToSource);
    EXPECT_FALSE(back.hideAfterMultiSweep);
    EXPECT_TRUE(back.hideAfterLog);
    // A short record reads as zero-extended.
    AdDialogMean shortRead;
    // Nine bytes cover the four edges and one byte more. hideAfterLog was true in the full record,
    // so reading false here shows that the absent bytes count as zero.
    shortRead.framePrefsFromRecord(b, 9);
    EXPECT_FALSE(shortRead.returnToSource);
    EXPECT_FALSE(shortRead.hideAfterLog);
}

TEST(MultiSweepWindow, EverySweepStartsAGroupNamedInTheCommentAndDataId)
{
    AdDialogMultiSweep multi;
    auto a = record(1, {{1, 2}});
    auto b = record(2, {{3, 4}});
    auto c = record(3, {{5, 6}});
    ASSERT_EQ(multi.addSweep(*a, false), 0);
    EXPECT_EQ(commentOf(multi), "sweep (n=  1) of REC0000001");
    // Replacing the comment removes the count, so the next sweep appends a new "n=  2" with its
    // name. The sweep after that finds this count and rewrites it in place.
    multi.setCommentf("plain");
    ASSERT_EQ(multi.addSweep(*b, false), 0);
    EXPECT_EQ(commentOf(multi), "plainn=  2 REC0000002");
    ASSERT_EQ(multi.addSweep(*c, false), 0);
    EXPECT_EQ(commentOf(multi), "plainn=  3 REC0000002 REC0000003");
    // The id does not depend on the comment: it still begins with record 1, whose name was lost
    // when the comment was replaced.
    EXPECT_EQ(multi.dataId(), "1-3");
    EXPECT_EQ(multi.sweepCount(), 3);
    multi.currentGroup = 1;
    EXPECT_EQ(samplesOf(multi, 0), (std::vector<std::int16_t>{3, 4}));
    // A plain window shows every sweep added to it, whichever it displays.
    std::vector<AdDialogMultiSweep::SweepParam> selected;
    multi.collectSweeps(selected, nullptr);
    // The groups are listed from the newest to the oldest.
    EXPECT_EQ(selected, (std::vector<AdDialogMultiSweep::SweepParam>{{2, -1}, {1, -1}, {0, -1}}));
    auto other = record(4, {{1, 2, 3}});
    // A sweep with three points cannot join a window of two-point sweeps, even as a group of its
    // own.
    EXPECT_EQ(multi.addSweep(*other, false), 256);
    EXPECT_EQ(multi.sweepCount(), 3);
}

TEST(MultiSweepWindow, AGroupMeanHasItsFirstMembersLength)
{
    AdDialogMultiSweep multi;
    std::vector<std::int16_t> first(100), second(80, 10);
    // Every sample is odd, so each halved value in the tail also checks truncation: 199 / 2 is
    // stored as 99.
    for (int i = 0; i < 100; ++i)
        first[std::size_t(i)] = std::int16_t(2 * i + 1);
    auto a = record(1, {first});
    auto b = record(2, {second});
    ASSERT_EQ(multi.addSweep(*a, false), 0);
    // Unlike addSweep, adding to a group accepts a record of another length, as long as the
    // channels match.
    ASSERT_EQ(multi.addSweepToGroup(*b, 0), 0);
    ASSERT_EQ(multi.displayedPoints(), 100);
    const std::vector<std::int16_t> mean = samplesOf(multi, 0);
    ASSERT_EQ(mean.size(), 100u);
    EXPECT_EQ(mean[0], (1 + 10) / 2);
    // Past the end of the shorter member the divisor is still 2, so the missing samples count as
    // zero and the mean drops to half of the first member.
    for (int i = 80; i < 100; ++i)
        EXPECT_EQ(mean[std::size_t(i)], first[std::size_t(i)] / 2) << i;
    // A member shown on its own gives its samples.
    multi.groups[0]->currentMember = 1;
    EXPECT_EQ(multi.displayedPoints(), 80);
    EXPECT_EQ(samplesOf(multi, 0), second);
}

TEST(MultiSweepWindow, AGroupRefusesAMemberWithOtherChannelsOrABadIndex)
{
    AdDialogMultiSweep multi;
    auto two = record(1, {{1, 2}, {3, 4}});
    auto one = record(2, {{1, 2}});
    // Adding to a group that does not exist is refused; it does not create the group.
    EXPECT_EQ(multi.addSweepToGroup(*two, 0), 256);  // no groups yet
    ASSERT_EQ(multi.addSweep(*two, false), 0);
    EXPECT_EQ(multi.addSweepToGroup(*one, 0), 256);
    EXPECT_EQ(multi.addSweepToGroup(*two, 1), 256);
    EXPECT_EQ(multi.groups[0]->count(), 1);
}

}  // namespace

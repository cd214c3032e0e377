/*
 * Checks the fixed-layout binary record that AdOnlineSettings writes and reads. One helper fills a
 * settings object and another picks typed values out of the raw bytes. The tests write with
 * toRecord, look at single offsets and read the bytes back with fromRecord; two of them also feed
 * in bytes that toRecord did not produce. Each test sizes its buffer to kAdOnlineSettingsSize
 * first, because both calls receive only a bare pointer.
 */
#include "ad/AdOnlineSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

template <typename T>
T at(const std::vector<std::uint8_t>& r, std::size_t offset) {
    // Copied rather than cast, since fields lie at unaligned offsets: the double at 30 and the
    // 32-bit count at 3122, for example.
    T v;
    std::memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

AdOnlineSettings distinctive() {
    AdOnlineSettings s;
    s.externalTrigger = true;
    s.onlineRect = {10, 20, 310, 620};
    s.stimulatorRect = {40, 50, 140, 250};
    s.scrollWindow = true;
    s.scrollWidth = 2.5;
    // The first and last elements of the 8 by 298 array are marked, so a wrong stride or start
    // shows up at one end.
    s.outputBlocks[0][0] = 'A';
    s.outputBlocks[7][297] = 'Z';
    s.stimulatorHeader[0] = 0x11;
    s.stimulatorHeader[691] = 0x22;
    s.stimulatorShown = true;
    s.repeatCount = 123456;
    s.keepTracePosition = true;
    s.paramTexts = {"0.25", "not a number", "-3"};
    s.scrollDisplay = true;
    s.intervalFormula = "2*x+1";
    return s;
}

TEST(AdOnlineSettings, WritesEveryFieldAtItsOffset) {
    // The 0xee fill makes a skipped field visible: the zeros expected below have to be written,
    // not left over.
    std::vector<std::uint8_t> r(kAdOnlineSettingsSize, 0xee);
    distinctive().toRecord(r.data());
    struct Int16At {
        std::size_t offset;
        std::int16_t value;
    };
    const Int16At flags[] = {
        {0, 1},    {2, 0},    {4, 10},   {6, 20},    {8, 310},   {10, 620},  {12, 100}, {14, 100},
        {16, 300}, {18, 400}, {20, 40},  {22, 50},   {24, 140},  {26, 250},  {28, 1},   {3114, 0},
        {3116, 0}, {3118, 1}, {3120, 0}, {3134, 0},  {3136, 0},  {3138, 0},  {3140, 1}, {3154, 0},
        {3156, 0}, {3158, 1}, {3190, 150},
    };
    for (const Int16At& f : flags) EXPECT_EQ(at<std::int16_t>(r, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(at<double>(r, 30), 2.5);
    EXPECT_EQ(r[38], 'A');
    // 38 + 8 * 298 is 2422, so this is the last block byte, directly before the stimulator header.
    EXPECT_EQ(r[38 + 8 * 298 - 1], 'Z');
    EXPECT_EQ(r[2422], 0x11);
    EXPECT_EQ(r[2422 + 691], 0x22);
    EXPECT_EQ(at<std::int32_t>(r, 3122), 123456);
    EXPECT_EQ(at<double>(r, 3126), 0.0);
    EXPECT_EQ(at<float>(r, 3142), 0.25f);
    EXPECT_EQ(at<float>(r, 3146), 0.0f);  // does not read as a number
    EXPECT_EQ(at<float>(r, 3150), -3.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 3160), "2*x+1");
    EXPECT_EQ(at<double>(r, 3192), 0.0);
}

TEST(AdOnlineSettings, ReadsBackWhatItWrote) {
    const AdOnlineSettings s = distinctive();
    std::vector<std::uint8_t> r(kAdOnlineSettingsSize);
    s.toRecord(r.data());
    AdOnlineSettings back;
    back.fromRecord(r.data());
    EXPECT_TRUE(back.externalTrigger);
    EXPECT_EQ(back.onlineRect.right, 620);
    EXPECT_EQ(back.stimulatorRect.bottom, 140);
    EXPECT_EQ(back.scrollWidth, 2.5);
    EXPECT_EQ(back.outputBlocks, s.outputBlocks);
    EXPECT_EQ(back.stimulatorHeader, s.stimulatorHeader);
    EXPECT_EQ(back.repeatCount, 123456);
    EXPECT_TRUE(back.keepTracePosition);
    EXPECT_TRUE(back.scrollDisplay);
    EXPECT_EQ(back.intervalFormula, "2*x+1");
}

TEST(AdOnlineSettings, FormulaIsCutAndANumberReplacesIt) {
    AdOnlineSettings s;
    s.intervalFormula = std::string(40, '7');
    std::vector<std::uint8_t> r(kAdOnlineSettingsSize);
    s.toRecord(r.data());
    // The text field has 30 bytes from 3160: 29 characters and the terminator, ending where the
    // value at 3190 begins.
    EXPECT_EQ(r[3160 + 28], '7');
    EXPECT_EQ(r[3160 + 29], 0);
    AdOnlineSettings back;
    back.fromRecord(r.data());
    EXPECT_EQ(back.intervalFormula, std::string(29, '7'));

    const double half = 0.5;
    // The formula's text is still in the record, but a nonzero number at 3126 wins over it when
    // read.
    std::memcpy(r.data() + 3126, &half, sizeof half);
    back.fromRecord(r.data());
    EXPECT_EQ(back.intervalFormula, "0.500000");
}

TEST(AdOnlineSettings, ScrollWidthIsAtLeastOneSecondAndFramesComeFromEitherCorner) {
    std::vector<std::uint8_t> r(kAdOnlineSettingsSize, 0);
    AdOnlineSettings back;
    back.fromRecord(r.data());
    EXPECT_EQ(back.scrollWidth, 1.0);
    // The rectangle's order is top, left, bottom, right. Here the corners are swapped: x is the
    // smaller of 400 and 100, and the width is 400 - 100 = 300.
    const AdOnlineFrame f = adOnlineFrameFromRect({300, 400, 100, 100});
    EXPECT_EQ(f.x, 100);
    EXPECT_EQ(f.y, 100);
    EXPECT_EQ(f.width, 300);
    EXPECT_EQ(f.height, 200);
}

}  // namespace

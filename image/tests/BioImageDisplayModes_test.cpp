/*
 * Checks how a display mode, a channel and the ratio settings together choose a display range
 * record, a pair of source channels, a panel count and finally pixels. Modes run from 0 to 18, and
 * channels and records are zero-based. A second channel of -1 means the panel draws on one channel
 * only. Most expectations depend on the channel count and ratioParams being set beforehand, since
 * these decide which modes and pairs exist.
 */
#include <gtest/gtest.h>

#include "platform/status.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"

TEST(DisplayModes, SingleChannelImageAcceptsOnlyModesWithoutChannelNeeds)
{
    BioImage im(1);
    // These modes need a second or later channel. Refusal returns 256 and leaves the earlier mode
    // in force.
    for (int mode : {2, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 18}) {
        EXPECT_EQ(im.setDisplayMode(mode, false), 256) << mode;
        EXPECT_EQ(im.displayMode(), 0);
        EXPECT_FALSE(im.isDisplayModeAvailable(mode));
    }
    // Together with the list above this covers 0 to 18 once each. Mode 3 is accepted even with one
    // channel; it fails only when its pixels are computed.
    for (int mode : {1, 3, 4, 5, 8, 13, 0}) {
        EXPECT_EQ(im.setDisplayMode(mode, false), 0) << mode;
        EXPECT_EQ(im.displayMode(), mode);
        EXPECT_EQ(im.displayChannelCount(), 1);
    }
    EXPECT_EQ(im.setDisplayMode(19, false), 256);
    EXPECT_EQ(im.setDisplayMode(-1, false), 256);
}

TEST(DisplayModes, ModesChooseRecordsAndChannels)
{
    BioImage im(2);
    im.setChannelCount(5);
    im.ratioParams.calcF3F4 = 1;
    struct Case {
        int mode, channel, record, first, second;
    };
    // ratio settings: kind 0, F3/F4 order 1
    const Case cases[] = {
        {0, 3, 3, 3, -1}, {1, 2, 0, 0, -1}, {2, 0, 1, 1, -1},  {5, 2, 2, 2, -1},  {6, 0, 6, 1, -1},
        {7, 0, 2, 2, -1}, {8, 1, 1, 1, -1}, {9, 0, 7, 2, 3},   {10, 0, 7, 2, -1}, {11, 0, 8, 3, -1},
        {12, 0, 3, 3, -1}, {14, 0, 6, 1, -1}, {15, 0, 7, 2, 3}, {16, 0, 7, 2, -1}, {17, 0, 8, 3, -1},
        {18, 0, 4, 4, -1}, {3, 0, 5, 1, 0},  {3, 1, 7, 2, 3},   {3, 2, 5, 3, -1},  {13, 1, 7, 1, -1},
    };
    for (const Case& c : cases) {
        // Packs both numbers into the failure trace: mode 13 with channel 1 shows as 131.
        SCOPED_TRACE(c.mode * 10 + c.channel);
        EXPECT_EQ(im.displayRangeRecord(c.channel, c.mode), &im.displayRanges[c.record]);
        // The arguments are in the opposite order to displayRangeRecord, which takes the channel
        // first.
        auto pair = im.displayModeChannels(c.mode, c.channel);
        EXPECT_EQ(pair.first, c.first);
        EXPECT_EQ(pair.second, c.second);
    }
    EXPECT_EQ(im.displayRangeRecord(0, 4), nullptr);
    EXPECT_EQ(im.displayModeName(9), "Ratio F3/F4");
    // Reversing the order swaps the pair from 2 and 3 to 3 and 2, and the mode names follow.
    im.ratioParams.calcF3F4 = 2;
    EXPECT_EQ(im.displayModeName(15), "Ratio-Intensity F4/F3");
    EXPECT_EQ(im.displayModeChannels(9, 0), (std::pair<std::int32_t, std::int32_t>{3, 2}));
    // a normalising ratio kind follows the channels one to one
    im.ratioParams.ratioMode = 2;
    // With kind 0 the same call gave record 5 and channel 3.
    EXPECT_EQ(im.displayRangeRecord(2, 3), &im.displayRanges[7]);
    EXPECT_EQ(im.displayModeChannels(3, 2), (std::pair<std::int32_t, std::int32_t>{2, -1}));
    EXPECT_EQ(im.displayChannelCount(-1, 3), 5);
}

TEST(DisplayModes, PanelCounts)
{
    BioImage three(1);
    three.setupFormat({1, 1}, 1, 8, 8, 3, 4, 1);
    three.ratioParams.calcF3ratio = 1;
    ASSERT_EQ(three.setDisplayMode(3, false), 0);
    // Three channels make two panels: the pair 1 and 0, then channel 2 alone because it has no
    // partner.
    EXPECT_EQ(three.displayChannelCount(), 2);
    // Without a mode argument the current mode applies, here 3.
    EXPECT_EQ(three.displayRangeRecord(0), &three.displayRanges[5]);
    EXPECT_EQ(three.displayModeChannels(3, 0), (std::pair<std::int32_t, std::int32_t>{1, 0}));
    EXPECT_EQ(three.displayRangeRecord(1), &three.displayRanges[7]);
    EXPECT_EQ(three.displayModeChannels(3, 1), (std::pair<std::int32_t, std::int32_t>{2, -1}));
    EXPECT_EQ(three.displayChannelCount(-1, 0), 3);
    EXPECT_EQ(three.displayChannelCount(-1, 8), 1);

    // the dark frame shows every channel; other auxiliary frames one
    BioImage dark(1);
    dark.setupFormat({1, 1}, 1, 8, 8, 2, 5, 1);
    dark.setDarkFrame(true);
    dark.expFlags |= Fura2Exp::expExtra1;
    // Frame 0 is the dark frame and frame 1 the extra one, so ordinary frames start at 2.
    EXPECT_EQ(dark.displayChannelCount(0, 0), 2);
    EXPECT_EQ(dark.displayChannelCount(1, 0), 1);
    EXPECT_EQ(dark.displayChannelCount(2, 0), 2);
}

TEST(DisplayModes, ChannelCountChangesKeepAValidMode)
{
    BioImage im(1);
    im.setChannelCount(4);
    ASSERT_EQ(im.setDisplayMode(11, false), 0);
    im.selectedDisplayChannel = 3;
    // Mode 11 needs channel 3, which is now gone, so the mode falls back to 0. The selection is
    // clamped from 3 to 1 and the active record follows it.
    EXPECT_EQ(im.setChannelCount(2), 2);
    EXPECT_EQ(im.displayMode(), 0);
    EXPECT_EQ(im.selectedDisplayChannel, 1);
    EXPECT_EQ(im.displayRange, &im.displayRanges[1]);
    // A count below one is raised to one, and the count in use is returned.
    EXPECT_EQ(im.setChannelCount(0), 1);
    EXPECT_EQ(im.wavelengthCount, 1);
    // the selected channel chooses the record only in the channel-selecting modes
    im.setChannelCount(3);
    im.selectDisplayChannel(2);
    EXPECT_EQ(im.displayRange, &im.displayRanges[2]);
    // Record 2 now comes from mode 7 itself, not from the selection, which is reset to 0.
    ASSERT_EQ(im.setDisplayMode(7, false), 0);
    EXPECT_EQ(im.selectedDisplayChannel, 0);
    EXPECT_EQ(im.displayRange, &im.displayRanges[2]);
    ASSERT_EQ(im.setDisplayMode(4, false), 0);  // Mask: no record, the current one stays
    EXPECT_EQ(im.displayRange, &im.displayRanges[2]);
}

TEST(DisplayModes, RgbModeDrawsChannelsInTheirColours)
{
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    // The tables are read from the resource folder, so the folder has to be set first.
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
    BioImage im(1);
    im.setChannelCount(3);
    ASSERT_EQ(im.setDisplayMode(8, false), 0);
    im.selectDisplayChannel(1);
    im.setLutIndex(5, 0);
    // without a green table among the image's tables both fall back to grey
    if (im.findLut(8005).found) {
        // The record keeps the short index 5, while the active index is the full table number
        // 8005.
        EXPECT_EQ(im.displayRange->lutIndex, 5);
        EXPECT_EQ(im.activeLutIndex, 8005);
    } else {
        EXPECT_EQ(im.displayRange->lutIndex, 8000);
        EXPECT_EQ(im.activeLutIndex, 8000);
    }
}

TEST(DisplayModes, PixelsOfAModePanel)
{
    BioImage im(2);
    im.setupFormat({1, 1}, 2, 4, 4, 2, 2, 1);
    heapT<float> buffer;
    const void* pixels = nullptr;
    int type = 0;
    EXPECT_EQ(im.valueInDisplayMode(2, 1, 0, 0, &pixels, buffer, &type, false), 0);
    // A stored channel is handed out as a pointer into the image's own frame memory, without a
    // copy, and with the image's pixel type.
    EXPECT_EQ(pixels, im.frameData(1, 1, 0, 0));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(im.valueInDisplayMode(4, 0, 0, 0, &pixels, buffer, &type, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Display mode should be \"Raw\",\"F1\",\"F2\"..,\"Ratio\",\"Merge\"  modes");
    // a computed mode gives the computed floats, or the failure of their computation
    EXPECT_EQ(im.valueInDisplayMode(3, 0, 0, 0, &pixels, buffer, &type, false), 0);
    // Computed pixels live in the caller's buffer, so the pointer is good only as long as that
    // buffer is left alone.
    EXPECT_EQ(pixels, buffer.data());
    EXPECT_EQ(type, 6);
    BioImage single(2);
    single.setupFormat({1, 1}, 2, 4, 4, 1, 2, 1);
    EXPECT_EQ(single.valueInDisplayMode(3, 0, 0, 0, &pixels, buffer, &type, false), 256);  // no channel pair
    // On failure the pointer from the previous call is cleared, though the type is still set to 6.
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(type, 6);

    BioImage copy(2);
    im.displayRanges[7].dispMax = 99;
    BioImage::copyDisplayRanges(im, copy);
    EXPECT_EQ(copy.displayRanges[7].dispMax, 99);
}

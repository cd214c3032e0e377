#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/document/BioImage.h"
#include "image/document/ImageAdjustments.h"
#include "image/document/ImageOptions.h"
#include "image/document/MemoOptions.h"
#include "platform/testing/kdtest.h"

namespace {

// Everything a read of the options record sets, put back when the test ends:
// the information text's memo switches, the time-stamp settings and the
// keep, compress and animation options that later tests take as a new process has them.
struct KeptImageOptions {
    kdtest::KeptValue<bool> saveBack{ImageOptions::saveBackParameters};
    kdtest::KeptValue<bool> onDisk{ImageOptions::framesMayStayOnDisk};
    kdtest::KeptValue<bool> trackingOff{ImageOptions::mouseTrackingOff};
    kdtest::KeptValue<float> rate{ImageOptions::animationRate};
    kdtest::KeptValue<ImageOptions::TimeText> timeText{ImageOptions::timeText};
    kdtest::KeptValue<std::int32_t> flimFit{ImageOptions::flimFitMethod};
    kdtest::KeptValue<bool> keepOnReload{BioImage::globalKeepOnReload};
    kdtest::KeptValue<std::uint32_t> keepOptions{BioImage::globalKeepOptions};
    kdtest::KeptValue<bool> compressOnSave{BioImage::globalCompressOnSave};
    kdtest::KeptValue<TimeFormatRecord> timeFormat{BioImage::timeFormatSettings};
    kdtest::KeptValue<BioImage::LabelStyle> labelStyle{BioImage::imageLabelStyle};
    kdtest::KeptValue<bool> timeDisplayOn{BioImage::timeDisplayOn};
    kdtest::KeptValue<MemoOutOptions> memo{MemoOutOptions::shared()};
};

} // namespace

TEST(ImageOptions, RecordRoundTripsAndSetsTheSwitches)
{
    KeptImageOptions kept;
    std::uint8_t r[278] = {};
    const std::uint16_t bits = (1u << 2) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 10);
    std::memcpy(r + 2, &bits, 2);
    const float rate = 12.5f;
    std::memcpy(r + 6, &rate, 4);
    const std::uint32_t memo = 0x8F00F;
    std::memcpy(r + 16, &memo, 4);
    r[20] = 3;
    r[46] = 1;
    BioImage::timeFormatSettings = TimeFormatRecord{};
    const TimeFormatRecord before = BioImage::timeFormatSettings;
    ASSERT_EQ(readImageOptions(r), 0);
    EXPECT_TRUE(ImageOptions::saveBackParameters);
    EXPECT_TRUE(ImageOptions::framesMayStayOnDisk);
    EXPECT_TRUE(ImageOptions::mouseTrackingOff);
    EXPECT_TRUE(BioImage::globalCompressOnSave);
    EXPECT_EQ(ImageOptions::animationRate, 12.5f);
    // The memo switches are the information text's own.
    EXPECT_EQ(MemoOutOptions::shared().memoSeparator, 3);
    EXPECT_TRUE(MemoOutOptions::shared().showDataId);
    EXPECT_FALSE(MemoOutOptions::shared().showBackground);
    EXPECT_TRUE(MemoOutOptions::shared().acqDetail);
    BioImage im(1);
    EXPECT_TRUE(im.keepsParamsOnReload()); // master switch and the display-range item
    // A format code that is not positive leaves the time-text settings unchanged.
    EXPECT_EQ(BioImage::timeFormatSettings.seconds, before.seconds);
    EXPECT_EQ(BioImage::timeFormatSettings.digits, before.digits);

    std::uint8_t back[278];
    writeImageOptions(back);
    EXPECT_EQ(std::memcmp(back, r, 278), 0);

    std::memset(r + 2, 0, 2);
    r[3] = 1; // the master switch alone keeps nothing
    readImageOptions(r);
    EXPECT_FALSE(im.keepsParamsOnReload());
}

TEST(ImageOptions, TimeStampSettingsComeFromARecordWithAFontSize)
{
    KeptImageOptions kept;
    std::uint8_t r[278] = {};
    const std::uint16_t flags = (1u << 2) | (1u << 4) | (1u << 6) | (1u << 8);  // minutes, ms, visible, top
    std::memcpy(r + 24, &flags, 2);
    const std::int16_t size = 14, decimals = 2;
    std::memcpy(r + 26, &size, 2);
    std::memcpy(r + 30, &decimals, 2);
    ASSERT_EQ(readImageOptions(r), 0);
    const TimeStampOptions o = TimeStampOptions::current();
    EXPECT_EQ(o.fontSize, 14);
    EXPECT_EQ(o.decimals, 2);
    EXPECT_EQ(o.visible, 1);
    EXPECT_EQ(o.atTop, 1);
    EXPECT_EQ(o.atLeft, 0);
    EXPECT_EQ(o.showMinutes, 1);
    EXPECT_EQ(o.showSeconds, 0);
    EXPECT_EQ(o.showMilliseconds, 1);
    // what the dialog stores goes back into the record the same way
    o.apply();
    std::uint8_t back[278];
    writeImageOptions(back);
    EXPECT_EQ(std::memcmp(back + 24, r + 24, 8), 0);
}

TEST(ImageOptions, FilterRecordClampsAndCutsItsText)
{
    std::uint8_t r[648] = {};
    r[6] = 1; // averageFrameN 1, binx and biny 0
    ASSERT_EQ(readFilterParams(r), 0);
    EXPECT_EQ(DigitalFilterParams::shared.binx, 1);
    EXPECT_EQ(DigitalFilterParams::shared.biny, 1);
    EXPECT_EQ(DigitalFilterParams::shared.averageFrameN, 1);
    DigitalFilterParams::shared.functionFilterCmd = std::string(200, 'x');
    std::memset(r, 0xAA, sizeof r);
    writeFilterParams(r);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 8)), std::string(127, 'x'));
    EXPECT_EQ(r[135], 0);
    EXPECT_EQ(r[200], 0);
    readFilterParams(r);
    EXPECT_EQ(DigitalFilterParams::shared.functionFilterCmd.size(), 127u);
    // the two frame-range values at 136 and 138: the switch and the frame count
    DigitalFilterParams::shared.multiFrameSw = 1;
    DigitalFilterParams::shared.multiFrameN = 8;
    writeFilterParams(r);
    EXPECT_EQ(r[136] | r[137], 1);
    EXPECT_EQ(r[138] | r[139], 8);
    DigitalFilterParams::shared = DigitalFilterParams();
    EXPECT_EQ(DigitalFilterParams::shared.binx, 2);  // the settings start as 0, 2, 2, 1, "", 0, 1
    readFilterParams(r);
    EXPECT_EQ(DigitalFilterParams::shared.multiFrameN, 8);
    DigitalFilterParams::shared = DigitalFilterParams();
}

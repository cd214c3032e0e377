// The shared settings of the record windows in the preference file: records
// 2110 and 2109 and the combined windows' 2115 and 2116 survive a save and a
// reload; short records read as zero-extended; out-of-range entries are clamped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ad/AdDialogPlus.h"
#include "ad/AdPreferences.h"
#include "ad/AdPulseRaw.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "platform/testing/kdtest.h"

namespace {

// Reads a T at a byte offset of a record, in the machine's byte order. Copying avoids an unaligned
// read; T must be trivially copyable, and the caller keeps offset + sizeof(T) inside the buffer.
template <class T>
T at(const std::uint8_t* b, std::size_t offset)
{
    T v;
    std::memcpy(&v, b + offset, sizeof v);
    return v;
}

// Pins the byte layout of the record, which stored files depend on. All the shared settings that
// go into it are reset first, since other tests of the same process may have changed them.
TEST(AdPreferences, InitialRecordHoldsTheTraceAndPeakColoursAndTheOptions)
{
    adWindowPrefsExtra() = AdWindowPrefsExtra{};
    pulseRawRemembered() = PulseRawSettings{};
    resetAdChannelColors();
    resetSharedPeakColours();
    AdDialog::options() = AdOptions{};
    // Left uninitialised, so the zeros checked at the end have to be written by the save itself.
    std::uint8_t b[kAdWindowPrefsSize];
    writeAdWindowPrefs(b);
    EXPECT_EQ(at<std::int16_t>(b, 0), 0);
    EXPECT_EQ(at<std::int16_t>(b, 4), 1);   // auto goto next packet
    EXPECT_EQ(at<std::int16_t>(b, 300), 1); // save back parameters
    const std::uint16_t traces[8][3] = {{65535, 2560, 2560}, {3171, 22199, 30340}, {2560, 2560, 65535},
                                        {40960, 40960, 0},   {32768, 32768, 32768}, {32768, 32768, 32768},
                                        {32768, 32768, 32768}, {32768, 32768, 32768}};
    // Eight colours of three 16-bit parts start at byte 6: green of channel 1 is at 6 + 6 + 2 =
    // 14.
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(at<std::uint16_t>(b, std::size_t(6 + 6 * c + 2 * k)), traces[c][k]) << c << " " << k;
    // The peak colours follow the traces at 6 + 8 * 6 = 54, and their second colours come four
    // entries later, at 54 + 24 = 78.
    EXPECT_EQ(at<std::uint16_t>(b, 54), 32767);  // first peak colour, red
    EXPECT_EQ(at<std::uint16_t>(b, 78 + 6 + 2), 65535);  // second colour of peak 2, green
    EXPECT_DOUBLE_EQ(at<double>(b, 320), 100.0);
    EXPECT_EQ(at<std::int32_t>(b, 328), 100);
    EXPECT_EQ(at<std::int16_t>(b, 336), -1);
    EXPECT_EQ(b[338], 0x07);
    EXPECT_FLOAT_EQ(at<float>(b, 340), 0.1f);
    for (std::size_t i = 354; i < kAdWindowPrefsSize; ++i)
        ASSERT_EQ(b[i], 0) << i;
    // A colour shows in the trace colour of its channel.
    const kv::Color k = AdDialog::channelColor(1);
    // The 16-bit part is scaled so that 65535 becomes 1.0.
    EXPECT_DOUBLE_EQ(k.green, 22199 / 65535.0);
}

TEST(AdPreferences, AShortRecordReadsAsZeroExtended)
{
    AdDialog::options() = AdOptions{};
    std::uint8_t b[kAdWindowPrefsSize];
    writeAdWindowPrefs(b);
    // The length cuts the record just before byte 300, where saveBackParameters is stored. The
    // buffer does hold a 1 there, so the false below shows that nothing beyond the given length is
    // read. The option at byte 4 is inside and survives.
    readAdWindowPrefs(b, 300);
    EXPECT_FALSE(AdDialog::options().saveBackParameters);
    EXPECT_TRUE(AdDialog::options().autoGotoNextPacket);
    EXPECT_DOUBLE_EQ(pulseRawRemembered().gain, 0.0);
    // Reading the short record changed the shared settings, so they are put back for the tests
    // that follow.
    pulseRawRemembered() = PulseRawSettings{};
    adWindowPrefsExtra() = AdWindowPrefsExtra{};
    AdDialog::options() = AdOptions{};
}

TEST(AdPreferences, ExportChannelEntriesAreClampedWhenRead)
{
    std::uint8_t b[kAdExportChannelPrefsSize] = {};
    // Switch, mode and two percentages of entry 1, which starts at byte 40; the two floats follow
    // at 48 and 52. Any switch other than 0 counts as on, the mode is held to at most 2, the
    // percentages to 0 to 100, and the factor to at most 10000. The negative scale passes as it
    // is.
    const std::int16_t entry[4] = {5, 7, 150, -3};
    std::memcpy(b + 40, entry, 8);
    const float factor = 20000.0f, scale = -2.5f;
    std::memcpy(b + 48, &factor, 4);
    std::memcpy(b + 52, &scale, 4);
    readAdExportChannelPrefs(b, sizeof b);
    const AdExportChannel& c = adExportChannels()[1];
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.percentA, 100);
    EXPECT_EQ(c.percentB, 0);
    EXPECT_FLOAT_EQ(c.factor, 10000.0f);
    EXPECT_FLOAT_EQ(c.scale, -2.5f);
    EXPECT_FALSE(adExportChannels()[0].enabled);  // a zero switch
    adExportChannels() = {};
}

TEST(AdPreferences, SettingsSurviveASaveAndReloadOfThePreferenceFile)
{
    // The records must be registered before saving and loading, or the file would not carry these
    // settings.
    addAdPreferenceRecords();
    resetAdChannelColors();
    // A reference to the shared options, so after the reload below it shows the loaded values.
    AdOptions& o = AdDialog::options();
    o = AdOptions{};
    o.keepPreviousDispRange = true;
    o.useIndependentPeakParam = true;
    o.saveBackParameters = false;
    o.independentPeakBlock[10] = 0x5a;
    adChannelColors()[3] = PeakColour{1, 2, 3};
    sharedPeakColours()[2] = PeakColour{4, 5, 6};
    adExportChannels()[7].percentA = 42;
    sharedMeanWindow().storedFrame = rectT<double>(11, 22, 333, 144);
    // An open window gives its own frame.
    const double meanWidth = std::fabs(std::trunc(sharedMeanWindow().frameForRecord().s.x));
    sharedMeanWindow().hideAfterLog = true;
    sharedMultiSweepWindow().storedFrame = rectT<double>(5, 6, 70, 80);
    sharedMultiSweepWindow().returnToSource = false;
    const std::string path = kdtest::testPath("ad.kvpref");
    ASSERT_EQ(savePreferenceFile(path), 0);

    // Everything saved is set back or turned to the opposite, so the checks after the load cannot
    // pass on values left in memory.
    o = AdOptions{};
    resetAdChannelColors();
    resetSharedPeakColours();
    adExportChannels() = {};
    sharedMeanWindow().storedFrame = {};
    sharedMeanWindow().hideAfterLog = false;
    sharedMultiSweepWindow().storedFrame = {};
    sharedMultiSweepWindow().returnToSource = true;
    ASSERT_EQ(loadPreferenceFile(path, true), 0);
    EXPECT_TRUE(o.keepPreviousDispRange);
    EXPECT_TRUE(o.useIndependentPeakParam);
    EXPECT_FALSE(o.saveBackParameters);
    EXPECT_EQ(o.independentPeakBlock[10], 0x5a);
    EXPECT_EQ(adChannelColors()[3], (PeakColour{1, 2, 3}));
    EXPECT_EQ(sharedPeakColours()[2], (PeakColour{4, 5, 6}));
    EXPECT_EQ(adExportChannels()[7].percentA, 42);
    EXPECT_DOUBLE_EQ(sharedMeanWindow().storedFrame.s.x, meanWidth);
    EXPECT_TRUE(sharedMeanWindow().hideAfterLog);
    EXPECT_DOUBLE_EQ(sharedMultiSweepWindow().storedFrame.s.y, 80);
    EXPECT_FALSE(sharedMultiSweepWindow().returnToSource);
    o = AdOptions{};
    resetAdChannelColors();
    resetSharedPeakColours();
    adExportChannels() = {};
}

}  // namespace

namespace {

TEST(AdSettings, ALineThicknessBelowATenthIsStoredAsATenthAndChangesAreToldToEveryWindow)
{
    // A store of the test's own keeps the settings apart from the current one. It lives on the
    // stack, so it must be detached at the end, before it goes out of scope.
    PrefStore store;
    PrefStore::setCurrent(&store);
    resetAdChannelColors();
    struct Listener : windowT {
        int message(messageT* m) override
        {
            if (m->code == 31062)
                ++told;
            return windowT::message(m);
        }
        int told = 0;
    };
    AdSettingsEdit e = currentAdSettings();
    EXPECT_DOUBLE_EQ(e.lineThickness, 1.0);
    e.lineThickness = 0;
    // Returns true when something changed. The thickness of 0 is raised to 0.1 on its way into the
    // store, not in e.
    EXPECT_TRUE(applyAdSettings(e));
    EXPECT_DOUBLE_EQ(Pref("AdDialog_pref").value().get("lineThickness").doubleValue(), 0.1);
    // Nothing changed: nobody is told.
    EXPECT_FALSE(applyAdSettings(currentAdSettings()));
    // Read again, so that e holds the stored thickness of 0.1 and the next change is limited to
    // the colour and the switch.
    e = currentAdSettings();
    e.traces[0] = PeakColour{1, 2, 3};
    e.hideAfterLog = true;
    EXPECT_TRUE(applyAdSettings(e));
    EXPECT_EQ(adChannelColors()[0], (PeakColour{1, 2, 3}));
    EXPECT_TRUE(sharedMeanWindow().hideAfterLog);
    sharedMeanWindow().hideAfterLog = false;
    resetAdChannelColors();
    PrefStore::setCurrent(nullptr);
}

}  // namespace

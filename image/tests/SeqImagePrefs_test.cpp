/*
 * Tests how the sequence settings and plot analysis settings are packed into fixed-size byte
 * records and read back. The pack and unpack calls work on process-wide settings, so a test
 * changes those globals, packs them, resets them and unpacks, and what it then finds must have
 * come from the record. Other tests write chosen bytes straight into a record to reach clamps,
 * fallbacks and inverted bits. The last test sends the records through a preference file on disk.
 * The fixture puts the shared state back, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/appleDouble.h"
#include "platform/resourceMap.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/tests/KeptState.h"

namespace {

using Record = std::array<std::uint8_t, sequencePrefsSize>;

// Takes no settings argument: it packs whatever the global sequenceSettings holds at the call. The
// record starts zeroed, so a byte the packing leaves unwritten compares as 0.
Record packed()
{
    Record r{};
    packSequencePrefs(r.data());
    return r;
}
// Words are stored low byte first: bytes 0x34, 0x12 read as 0x1234. The result is unsigned, so a
// stored -7 would come back as 65529.
std::uint16_t word(const Record& r, int at) { return std::uint16_t(r[std::size_t(at)] | r[std::size_t(at) + 1] << 8); }
// Keeps only the low 16 bits of v, in two's complement: -7 becomes the bytes 0xF9, 0xFF.
void setWord(Record& r, int at, std::int32_t v)
{
    r[std::size_t(at)] = std::uint8_t(v);
    r[std::size_t(at) + 1] = std::uint8_t(std::uint32_t(v) >> 8);
}

// The 22 picture switches, in the order of their bits in flag words A and B.
std::vector<std::uint8_t*> pictureSwitches(PictureOptions& p)
{
    // The pointers lead into p itself, so they stay usable after p is assigned a new value but not
    // after p is gone. The order must match the places table in the test that uses them.
    return {&p.fullFrame,   &p.activeRoiOnly, &p.includeRois,  &p.actualPixelSize, &p.channel1,     &p.channel2,
            &p.visibleAreaOnly, &p.channel3,  &p.plotRaw1,     &p.plotRaw2,        &p.plotRatio,    &p.plotRatioF2,
            &p.view3D,      &p.omitImage,     &p.plotRaw3,     &p.plotRatioF3,     &p.linkedImage,  &p.igorGraphs,
            &p.plotRaw4,    &p.plotRatioF4,   &p.plotRatioF3F4, &p.channel4};
}

class SeqPrefs : public ::testing::Test {
protected:
    void SetUp() override { saved = sequenceSettings; }
    // Only sequenceSettings returns to its value before the test. The plot settings, ROI colours
    // and reload flags go to fixed start values, whatever they were before.
    void TearDown() override
    {
        sequenceSettings = saved;
        plotAnalysisSettings = PlotAnalysisSettings();
        SeqImage::defaultRoiColors = SeqImage::builtInRoiColors;
        SeqImage::keepRoisOnReload = SeqImage::keepRoiColorsOnReload = false;
    }
    SequenceSettings saved;
};

} // namespace

TEST_F(SeqPrefs, PictureOptionsRoundTripAndSitInTheirBits)
{
    PictureOptions& p = sequenceSettings.picture;
    const std::vector<std::uint8_t*> sw = pictureSwitches(p);
    ASSERT_EQ(sw.size(), 22u);
    // Each switch alone lands on its bit; random mixtures come back whole.
    const std::vector<std::pair<int, int>> places = {{0, 0},  {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},
                                                     {0, 13}, {0, 15}, {30, 0}, {30, 1}, {30, 2}, {30, 3},
                                                     {30, 4}, {30, 5}, {30, 8}, {30, 9}, {30, 10}, {30, 11},
                                                     {30, 12}, {30, 13}, {30, 14}, {30, 15}};
    for (std::size_t i = 0; i < sw.size(); ++i) {
        // Clears the switch set in the previous round, so that exactly one is on when the record
        // is packed.
        p = PictureOptions();
        *sw[i] = 1;
        const Record r = packed();
        // The picture bits of word A (the rest are other settings) and of word B.
        auto pictureBits = [&](int at) { return word(r, at) & (at == 0 ? 0xA03F : 0xFF3F); };
        // The masks keep 8 bits of the word at 0 and 14 of the word at 30, together the 22
        // switches. Switch 6, for instance, must give 1 << 13 = 0x2000 in the first word, and the
        // next check wants no picture bit in the other word.
        EXPECT_EQ(pictureBits(places[i].first), 1u << places[i].second) << i;
        EXPECT_EQ(pictureBits(places[i].first == 0 ? 30 : 0), 0) << i;
    }
    // A fixed seed gives the same mixtures on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int k = 0; k < 200; ++k) {
        for (std::uint8_t* s : sw)
            *s = rng() & 1;
        const PictureOptions want = p;
        const Record r = packed();
        // p refers into sequenceSettings, so after this reset the switches compared below can only
        // have come from the record.
        p = PictureOptions();
        unpackSequencePrefs(r.data());
        EXPECT_EQ(p, want);
    }
}

TEST_F(SeqPrefs, ClampsAndFallbacksOnReading)
{
    // One word written into an otherwise zero record, and the value the pointed-to setting must
    // hold after reading.
    struct Case {
        int offset;
        std::int32_t stored, want;
        std::int32_t* field;
    };
    SequenceSettings& s = sequenceSettings;
    s.page.commentFontSize = 14;
    // Zero is not simply clamped. At offset 28 it gives 9, while 3 and -7 rise to 5 and 150 drops
    // to 100. At offset 26 zero keeps the current 14, so that case must run before the one that
    // leaves 72 there. The mode at 276 sits in bits 3 and 4: 3 << 3 = 24 reads as 3, and 0 reads
    // as 1.
    for (const Case& c : {Case{28, 0, 9, &s.roiNumberFontSize}, Case{28, 3, 5, &s.roiNumberFontSize},
                          Case{28, -7, 5, &s.roiNumberFontSize}, Case{28, 150, 100, &s.roiNumberFontSize},
                          Case{28, 40, 40, &s.roiNumberFontSize}, Case{168, 0, 1, &s.roiLineWidth},
                          Case{168, 1, 1, &s.roiLineWidth}, Case{168, 3, 3, &s.roiLineWidth},
                          Case{170, 0, 1, &s.plotLineWidths[0]}, Case{172, 1, 1, &s.plotLineWidths[1]},
                          Case{26, 0, 14, &s.page.commentFontSize}, Case{26, 90, 72, &s.page.commentFontSize},
                          Case{276, 0, 1, &s.correlationMode}, Case{276, 3 << 3, 3, &s.correlationMode}}) {
        Record r{};
        setWord(r, c.offset, c.stored);
        unpackSequencePrefs(r.data());
        EXPECT_EQ(*c.field, c.want) << c.offset << " " << c.stored;
    }
    // Zero pairs keep the start values; the float fields are raised to 0.1.
    s.plotLineValues[0] = 70;
    s.plotLineValues[1] = 95;
    s.clickPlaceRoiSize = {12, 13};
    Record zero{};
    unpackSequencePrefs(zero.data());
    EXPECT_EQ(s.plotLineValues[1], 95);
    EXPECT_EQ(s.clickPlaceRoiSize, (vec2<std::int32_t>{12, 13}));
    EXPECT_FLOAT_EQ(s.page.sizes[0], 0.1f);
    EXPECT_EQ(s.fft3D.switches[1], 1);  // stored inverted
    // Packing limits the mode instead of cutting off its high bits: 9 & 3 would give 1, but 3 is
    // expected.
    s.correlationMode = 9;
    EXPECT_EQ((word(packed(), 276) >> 3) & 3, 3);
}

TEST_F(SeqPrefs, PageArrangementRectanglesAndInvertedBits)
{
    PageArrangement& a = sequenceSettings.page;
    // A negative width: the rectangle starts at x = 50 and runs 30 to the left, so its edges are
    // 20 and 50. The record holds edges as floats in ascending order, and reading gives origin 20
    // and width 30.
    a.rects[2] = rectT<double>(50, 20, -30, 10);
    a.pictureMode = 1;
    a.plotSwitches[5] = 1;
    a.trailingC = (std::int64_t(-2) << 32) | 0x1234;
    Record r = packed();
    float left, right;
    // Each rectangle takes 16 bytes from offset 32, so rects[2] starts at 32 + 2 * 16 = 64, with
    // its left edge first and its right edge 8 bytes on.
    std::memcpy(&left, r.data() + 32 + 32, 4);
    std::memcpy(&right, r.data() + 32 + 40, 4);
    EXPECT_EQ(left, 20.0f);
    EXPECT_EQ(right, 50.0f);
    EXPECT_EQ(word(r, 2) & (1u << 11), 0);
    EXPECT_NE(word(r, 2) & (1u << 12), 0);
    a = PageArrangement();
    unpackSequencePrefs(r.data());
    EXPECT_EQ(a.rects[2].o.x, 20);
    EXPECT_EQ(a.rects[2].s.x, 30);
    EXPECT_EQ(a.rects[2].s.y, 10);
    EXPECT_EQ(a.pictureMode, 1);
    EXPECT_EQ(a.plotSwitches[5], 1);
    // 0xFFFFFFFE in the upper half is the bit pattern of -2, so this asks for all 64 bits to
    // survive.
    EXPECT_EQ(a.trailingC, (std::int64_t(0xFFFFFFFE) << 32) | 0x1234);
}

TEST_F(SeqPrefs, EveryRecordReadsBackToTheSameBytes)
{
    // A record with every field of 2204 set comes back byte for byte.
    std::mt19937 rng(11);
    Record r{};
    for (auto& b : r)
        b = std::uint8_t(rng());
    // Fields read back with clamps or conditions, reserved bytes and float fields take sound values.
    setWord(r, 26, 20);
    setWord(r, 28, 30);
    for (int at : {168, 170, 172})
        setWord(r, at, 4);
    // Mode 2 in bits 3 and 4, with 5 in the three bits below: the word is 21, and those lower bits
    // must survive as well.
    setWord(r, 276, (2 << 3) | 5);
    for (int at : {174, 176, 178, 180, 182, 192, 194, 196, 198, 200, 202, 204, 206, 268, 270, 272, 274, 278, 280})
        setWord(r, at, 0);
    for (int at : {188, 190, 212})
        setWord(r, at, 1);
    r[4] &= 3;
    r[5] = 0;
    r[264 + 1] &= 1;
    r[214] &= 0x1F;
    r[215] = 0;
    r[267] = 0;
    r[266] &= 0x0F;
    r[11] = r[11] & 1;
    // 0xE7 clears bits 3 and 4; bit 3 is let through only when bit 2 is clear. So 0x1C becomes
    // 0x04, and 0x18 becomes 0x08.
    r[10] &= 0xE7 | (r[10] & 4 ? 0 : 8);  // the second choice wins over the third
    r[277] = 0;
    // Copies bytes because some float fields, such as those at 18 and 22, do not lie on a
    // four-byte boundary.
    auto setFloat = [&](int at, float v) { std::memcpy(r.data() + at, &v, 4); };
    // Eight rectangles fill offsets 32 to 159. Their edges are in ascending order and exact in
    // binary, so turning them into origin and size and back changes no bit.
    for (int at = 32; at < 160; at += 16) {
        setFloat(at, 1.5f);
        setFloat(at + 4, 2.5f);
        setFloat(at + 8, 10.5f);
        setFloat(at + 12, 20.25f);
    }
    setFloat(18, 0.75f);
    setFloat(22, 3.0f);
    for (int at = 216; at < 264; at += 4)
        setFloat(at, float(at) / 8);
    ASSERT_EQ(unpackSequencePrefs(r.data()), 0);
    EXPECT_EQ(packed(), r);

    // Record 2207: a full round trip, and a zero among its last four values keeps that group.
    std::array<std::uint8_t, plotAnalysisPrefsSize> p{};
    plotAnalysisSettings.s7[2] = 1;
    plotAnalysisSettings.d8 = 0.5;
    plotAnalysisSettings.p10[0] = plotAnalysisSettings.p10[1] = 2;
    plotAnalysisSettings.p12[0] = plotAnalysisSettings.p12[1] = 3;
    plotAnalysisSettings.p26[1] = 4.25;
    plotAnalysisSettings.i19 = -3;
    plotAnalysisSettings.v6[7] = 0xEE;
    packPlotAnalysisSettings(p.data());
    plotAnalysisSettings = PlotAnalysisSettings();
    ASSERT_EQ(unpackPlotAnalysisSettings(p.data()), 0);
    std::array<std::uint8_t, plotAnalysisPrefsSize> again{};
    packPlotAnalysisSettings(again.data());
    EXPECT_EQ(again, p);
    EXPECT_EQ(plotAnalysisSettings.i19, -3);
    // Zeroes one of the last values. The group then keeps what is in memory: d8 stays 7, not the
    // recorded 0.5, and s7[2] stays 0, not 1. s1 and p26[1] lie outside the group and are still
    // read.
    std::memset(p.data() + 134, 0, 4);
    p[0] = 1;
    plotAnalysisSettings = PlotAnalysisSettings();
    plotAnalysisSettings.d8 = 7;
    unpackPlotAnalysisSettings(p.data());
    EXPECT_EQ(plotAnalysisSettings.s1, 1);
    EXPECT_EQ(plotAnalysisSettings.d8, 7);
    EXPECT_EQ(plotAnalysisSettings.s7[2], 0);
    EXPECT_EQ(plotAnalysisSettings.p26[1], 4.25);
}

TEST_F(SeqPrefs, TheRecordsTravelThroughThePreferenceFile)
{
    OwnPrefs prefs;
    const std::string file = kdtest::testPath("lab.pref");
    // The settings the records carry are the process's own: they come back afterwards.
    const kdtest::KeptValue keptSettings{sequenceSettings};
    const kdtest::KeptValue keptKeepColors{SeqImage::keepRoiColorsOnReload};
    const kdtest::KeptValue keptColors{SeqImage::defaultRoiColors};
    const kdtest::KeptValue keptPlotSettings{plotAnalysisSettings};
    const kdtest::KeptValue keptPasteChoice{pasteSpecialChoice};
    const kdtest::KeptValue keptHeader{copiedImageHeader};
    const kdtest::KeptValue keptHeaderValid{copiedImageHeaderValid};
    // Unregisters the records even when an ASSERT leaves the test early. Being declared last, it
    // runs before the kept settings above are put back.
    struct Records {
        ~Records()
        {
            for (std::int16_t id : {2204, 2206, 2207, 2208, 2209})
                removePreferenceRecord(kPrefRecordType, id);
        }
    } records;

    // The records must be registered before the save and still be registered at the load.
    addSequencePreferenceRecords();
    sequenceSettings.roiNumberFontSize = 33;
    SeqImage::keepRoiColorsOnReload = true;
    SeqImage::defaultRoiColors[19] = RGBColor{1, 2, 3};
    plotAnalysisSettings.i19 = 44;
    pasteSpecialChoice.flags[15] = 1;
    pasteSpecialChoice.carried[99] = 0x5A;
    copiedImageHeader.fill(0);
    copiedImageHeader[867] = 9;
    copiedImageHeaderValid = true;
    ASSERT_EQ(savePreferenceFile(file), 0) << lastErrorMessage();

    // Looks at the saved resource fork directly, so the record sizes are checked without relying
    // on the loader. For scale, 20 colours of three 16-bit parts take 120 bytes.
    kv::forks::Sidecar side;
    ASSERT_EQ(kv::forks::readSidecar(file, side), 0);
    kv::ResourceMap map;
    ASSERT_EQ(kv::ResourceMap::parse(side.resourceFork.data(), side.resourceFork.size(), map), 0);
    for (auto [id, size] : {std::pair<std::int16_t, std::size_t>{2204, 282}, {2206, 120}, {2207, 178}, {2208, 868},
                            {2209, 164}}) {
        const kv::Resource* r = map.find(kPrefRecordType, id);
        ASSERT_NE(r, nullptr) << id;
        EXPECT_EQ(r->data.size(), size) << id;
    }

    // Wipes the values just saved, so the checks after loading cannot pass on leftovers.
    sequenceSettings = SequenceSettings();
    SeqImage::keepRoiColorsOnReload = false;
    SeqImage::defaultRoiColors = SeqImage::builtInRoiColors;
    plotAnalysisSettings = PlotAnalysisSettings();
    pasteSpecialChoice = PasteSpecialChoice();
    copiedImageHeaderValid = false;
    copiedImageHeader.fill(0);
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    EXPECT_EQ(sequenceSettings.roiNumberFontSize, 33);
    EXPECT_TRUE(SeqImage::keepRoiColorsOnReload);
    EXPECT_EQ(SeqImage::defaultRoiColors[19], (RGBColor{1, 2, 3}));
    EXPECT_EQ(SeqImage::defaultRoiColors[0], SeqImage::builtInRoiColors[0]);
    EXPECT_EQ(plotAnalysisSettings.i19, 44);
    EXPECT_EQ(pasteSpecialChoice.flags[15], 1);
    EXPECT_EQ(pasteSpecialChoice.carried[99], 0x5A);
    EXPECT_TRUE(copiedImageHeaderValid);
    EXPECT_EQ(copiedImageHeader[867], 9);

}

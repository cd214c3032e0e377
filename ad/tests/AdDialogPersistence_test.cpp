// What a record window keeps in its file: the geometry in the record's
// settings, the channel filters in the parameter trailer (read only inside
// their block), and the settings carried over to the next record shown.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"
#include "recordFixture.h"

namespace {

using adtest::record;

// Positions keep their sign, while sizes are stored as magnitudes: a top left of -5 comes back as
// -5, but a content size of -300 comes back as 300. A saved geometry therefore need not read back
// equal to what was set.
TEST(AdPersistence, TheWindowGeometryTravelsInTheRecordSettings)
{
    auto r = record(1, {{0}});
    r->savedTopLeft[0] = 12.9;
    r->savedTopLeft[1] = -5;
    // 70000 does not fit a signed 16-bit field, so it has to be limited to 32767. Plain narrowing
    // would wrap it to 4464.
    r->savedContentSize[0] = 70000;
    r->savedContentSize[1] = -300;
    r->correlationShown = true;
    std::vector<std::uint8_t> h(AdConv::adHeaderSize, 0);
    r->paramsToRecord(h.data());
    // The header fields are written in the record's own byte order, so the raw reads below must
    // use the same flag.
    const bool le = r->isIntel;
    EXPECT_EQ(std::int16_t(kv::load16(&h[460], le)), 12);
    EXPECT_EQ(std::int16_t(kv::load16(&h[462], le)), -5);
    EXPECT_EQ(std::int16_t(kv::load16(&h[466], le)), 32767);
    EXPECT_EQ(std::int16_t(kv::load16(&h[468], le)), 300);
    EXPECT_EQ(kv::load16(&h[470], le), 1);
    // A second record with its own defaults receives the header, so the values checked on it can
    // only have come from the bytes. 12.9 returns as 12 because the fraction was dropped on
    // writing.
    auto back = record(2, {{0}});
    ASSERT_EQ(back->paramsFromRecord(h.data()), 0);
    EXPECT_DOUBLE_EQ(back->savedTopLeft[0], 12);
    EXPECT_DOUBLE_EQ(back->savedContentSize[0], 32767);
    EXPECT_DOUBLE_EQ(back->savedContentSize[1], 300);
    EXPECT_TRUE(back->correlationShown);
}

// The trailer blocks a record writes, parsed back.
ElOp::ParamList trailerOf(AdDialog& r, std::shared_ptr<std::vector<std::uint8_t>>& bytes)
{
    // The file is closed before it is read back, so readAll sees everything saveParamFile wrote.
    // The bytes go out through the reference and the parsed list is returned, which lets a caller
    // hold both for as long as it uses a block.
    ElOpFile out(kdtest::testPath("trailer.kvprm"));
    EXPECT_EQ(out.createForWriting(), 0);
    EXPECT_EQ(r.saveParamFile(out), 0);
    out.close();
    bytes = std::make_shared<std::vector<std::uint8_t>>();
    EXPECT_EQ(out.readAll(*bytes), 0);
    ElOp::ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, bytes, nullptr, false);
    return blocks;
}

// Gives the first block with the tag, or null if there is none. The result points into the
// caller's list, so that list must outlive it and stay unchanged meanwhile.
const ElOp::ExtraParams::Param* blockTagged(const ElOp::ParamList& blocks, std::uint32_t tag)
{
    for (const auto& b : blocks)
        if (b.tag == tag)
            return &b;
    return nullptr;
}

TEST(AdPersistence, FiltersFromTheThirdChannelOnGoToTheTrailerWithEveryChannel)
{
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    auto two = record(1, {{0}, {0}});
    // A filter on the second channel alone creates no trailer block, because only channels from
    // index 2 on call for one.
    two->filters[1].type = 3;
    EXPECT_FALSE(two->hasExtraParams());
    EXPECT_EQ(blockTagged(trailerOf(*two, bytes), 6002), nullptr);

    auto three = record(2, {{0}, {0}, {0}});
    three->filters[0] = DigitalFilter{1, 7, {1, 2, 3, 4, 5}};
    three->filters[2] = DigitalFilter{5, 0, {4, 300, 0, 1, 0}};
    EXPECT_TRUE(three->hasExtraParams());
    // The list is kept in a named variable because b points into it. The call on the two-channel
    // record can pass a temporary, since its result is only compared with null.
    const ElOp::ParamList blocks = trailerOf(*three, bytes);
    const ElOp::ExtraParams::Param* b = blockTagged(blocks, 6002);
    ASSERT_NE(b, nullptr);
    // Eight leading bytes, then for each of the three channels 16 bytes of integers and five
    // 8-byte parameters: 8 + 3 * 56 = 176. Channel 1 is counted too, although its filter was never
    // set.
    EXPECT_EQ(b->length, 8u + 3 * (16 + 40));
    EXPECT_EQ(three->paramBlockTitle(6002), "A/D digital filter");
    auto back = record(3, {{0}, {0}, {0}});
    ASSERT_EQ(back->applyParamBlock(*b, true), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(back->filters[c].type, three->filters[c].type) << c;
        EXPECT_EQ(back->filters[c].option, three->filters[c].option) << c;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(back->filters[c].params[k], three->filters[c].params[k]) << c << " " << k;
    }
}

// A 6002 block of the given entries (k parameters each) and a claimed entry count.
std::shared_ptr<std::vector<std::uint8_t>> filterBlock(int claimed, int entries, int k, int claimedK)
{
    // Two 32-bit words open the payload, the second being the claimed count. Each entry has four
    // words, the last its parameter count, followed by the parameters as 64-bit doubles.
    std::vector<std::uint8_t> payload;
    kv::appendLE32(payload, 1);
    kv::appendLE32(payload, std::uint32_t(claimed));
    for (int e = 0; e < entries; ++e) {
        kv::appendLE32(payload, 1);
        kv::appendLE32(payload, 3);
        kv::appendLE32(payload, 1);
        kv::appendLE32(payload, std::uint32_t(k));
        for (int i = 0; i < k; ++i) {
            // The value tells where it came from: entry 1, parameter 1 is 10 * 2 + 1 = 21, and
            // parameter 4 of the same entry is 24.
            const double v = 10 * (e + 1) + i;
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            kv::appendLE64(payload, bits);
        }
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // The length is taken from the real payload, so the block itself always parses. Only the
    // counts inside it can be false.
    kv::appendLE32(*bytes, std::uint32_t(payload.size()));
    kv::appendLE32(*bytes, 6002);
    bytes->insert(bytes->end(), payload.begin(), payload.end());
    // The offset passes the length and tag (8), the two payload words (8) and three words of the
    // first entry (12), and so lands on that entry's parameter count. Later entries keep their
    // true count.
    if (claimedK != k)
        kv::storeLE32(bytes->data() + 8 + 8 + 12, std::uint32_t(claimedK));
    return bytes;
}

TEST(AdPersistence, FilterEntriesAreReadOnlyInsideTheirBlock)
{
    struct Case {
        int claimed, entries, k, claimedK, status;
        double secondParamOfChannel1, fifthParamOfChannel1;
    } cases[] = {
        {2, 2, 3, 3, 0, 21, 99},        // three parameters: the other two stay
        {2, 2, 5, 5, 0, 21, 24},
        {1000, 2, 5, 5, 256, 21, 24},   // the count lies: the entries that are there are read, no more
        {2, 2, 5, 100000, 256, 99, 99}, // an entry that claims more parameters than the block holds
    };
    for (const Case& c : cases) {
        auto r = record(1, {{0}, {0}, {0}});
        // 99 occurs in no generated entry used here, so a parameter that still holds it was not
        // read.
        for (auto& f : r->filters)
            std::fill(std::begin(f.params), std::end(f.params), 99);
        auto bytes = filterBlock(c.claimed, c.entries, c.k, c.claimedK);
        ElOp::ParamList blocks;
        ElOp::parseExternalParamBlocks(blocks, bytes, nullptr, false);
        ASSERT_EQ(blocks.size(), 1u);
        // In the last case the first entry already claims too much. Reading stops there with 256,
        // and channel 1 keeps both of its 99s although its own entry is well formed.
        EXPECT_EQ(r->applyParamBlock(blocks[0], true), c.status) << c.claimed << " " << c.k;
        EXPECT_EQ(r->filters[1].params[1], c.secondParamOfChannel1) << c.claimed << " " << c.k;
        EXPECT_EQ(r->filters[1].params[4], c.fifthParamOfChannel1) << c.claimed << " " << c.k;
    }
}

// The options are shared by every record window, so they are reset both before and after each
// test. The tests work on a copy of the recording, because one of them writes to it.
struct FileRecords : ::testing::Test {
    void SetUp() override
    {
        AdDialog::options() = AdOptions{};
        AdDialog::options().saveBackParameters = false;
        file = kdtest::testPath("keep.dta");
        ASSERT_TRUE(kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_TEST_DATA_DIR "/recording.dta")));
    }
    void TearDown() override { AdDialog::options() = AdOptions{}; }
    adtest::PrefScope prefs;
    std::string file;
};

TEST_F(FileRecords, TheNextRecordTakesOverTheKeptDisplayRangeAndFilters)
{
    AdDialog w;
    w.setFilePath(file);
    ASSERT_EQ(w.loadRecord(0, 0, false), 0);
    const std::string firstComment = adtest::commentOf(w);
    w.setTimeRange(0.1, 0.2);
    w.filters[1] = DigitalFilter{1, 9, {0, 0, 0, 0, 0}};
    // Two separate switches are at work: an option keeps the time range, and a preference keeps
    // the filters.
    AdDialog::options().keepPreviousDispRange = true;
    Pref("AdDialogKeepPrevDigitalFilter").setValue(true);
    ASSERT_EQ(w.loadRecord(1, 1, false), 0);
    EXPECT_EQ(w.dataId(), "REC0000002");
    EXPECT_DOUBLE_EQ(w.shownFrom, 0.1);
    EXPECT_DOUBLE_EQ(w.shownTo, 0.2);
    EXPECT_EQ(w.filters[1].type, 1);
    EXPECT_EQ(w.filters[1].option, 9);
    (void)firstComment;
    // Without the options the record's own settings show.
    AdDialog::options().keepPreviousDispRange = false;
    Pref("AdDialogKeepPrevDigitalFilter").setValue(false);
    // A range different from the one kept earlier is set before the reload, so a range that
    // wrongly survived would show as 0.3.
    w.setTimeRange(0.3, 0.4);
    ASSERT_EQ(w.loadRecord(1, 1, false), 0);
    EXPECT_NE(w.shownFrom, 0.3);
}

TEST_F(FileRecords, SavingWithIndependentPeakSettingsWritesTheRecordsOwn)
{
    AdDialog w;
    w.setFilePath(file);
    ASSERT_EQ(w.loadRecord(0, 0, false), 0);
    const std::int32_t own = w.peak(0).channel;
    // Independent settings that put peak 1 on another channel.
    AdDialog other;
    other.setFilePath(file);
    ASSERT_EQ(other.loadRecord(0, 0, false), 0);
    // Picks a channel that is sure to differ from the record's own: 1 if that is 2, otherwise 2.
    // With equal channels the checks below could not tell the two settings apart.
    other.peak(0).channel = own == 2 ? 1 : 2;
    // The block belongs to the shared options, which is how the settings of one window reach
    // another.
    other.peaksToBlock(AdDialog::options().independentPeakBlock);
    messageT m;
    m.code = 31072;
    ASSERT_EQ(w.message(&m), 0);
    EXPECT_EQ(w.peak(0).channel, other.peak(0).channel);
    w.saveBackHeaderNeeded_ = true;
    ASSERT_EQ(w.saveToDataFile(1), 0);
    EXPECT_EQ(w.peak(0).channel, other.peak(0).channel);  // still shown
    // Switched off before the fresh window loads, so that it shows the peak settings stored in the
    // file and not the shared block.
    AdDialog::options().useIndependentPeakParam = false;
    AdDialog fresh;
    fresh.setFilePath(file);
    ASSERT_EQ(fresh.loadRecord(0, 0, false), 0);
    EXPECT_EQ(fresh.peak(0).channel, own);
}

}  // namespace

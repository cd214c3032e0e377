// The stimulator's channel block and the library of stimulus parameter sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ad/AdOnlineSettings.h"
#include "ad/StimParam.h"
#include "platform/byteOrder.h"

namespace {

struct FakeOnline : StimParamSettingsHost {
    int filled = 0;
    int applied = 0;
    bool acquiring = false;
    int stops = 0;
    void fillUnit(StimParamUnit& unit) override
    {
        ++filled;
        unit.info1[0] = std::uint8_t(filled);
        unit.info2[3199] = std::uint8_t(filled);
        unit.info3.userVar = {"0.01", "0.12", "1 (2)"};
    }
    int applyUnit(const StimParamUnit&) override
    {
        ++applied;
        return acquiring ? 1 : 0;
    }
    bool isAcquiring() const override { return acquiring; }
    void stopAcquisition() override
    {
        ++stops;
        acquiring = false;
    }
};

std::uint32_t tagAt(const std::vector<std::uint8_t>& b, std::size_t at) { return kv::loadLE32(b.data() + at); }

}  // namespace

TEST(StimulatorParamUnitT, IsA298ByteBlockInTheOnlineSettings)
{
    StimulatorParamUnitT ch;
    ch.cmdStr = std::string(300, 'a');
    ch.useSw = true;
    std::uint8_t block[StimulatorParamUnitT::size];
    std::memset(block, 0xee, sizeof block);
    ch.toBlock(block);
    EXPECT_EQ(block[254], 'a');
    EXPECT_EQ(block[255], 0);  // at most 255 characters, NUL-terminated
    EXPECT_EQ(kv::loadLE16(block + 256), 1);
    for (std::size_t i = 258; i < sizeof block; ++i)
        ASSERT_EQ(block[i], 0) << i;
    StimulatorParamUnitT back;
    back.fromBlock(block);
    EXPECT_EQ(back.cmdStr, std::string(255, 'a'));
    EXPECT_TRUE(back.useSw);

    // Analog outputs 1-4 at 38, digital outputs 1-4 at 1230, in the 3200-byte record.
    AdOnlineSettings s;
    for (std::size_t i = 0; i < kAdOnlineOutputCount; ++i) {
        StimulatorParamUnitT u;
        u.cmdStr = std::string(1, char('A' + i));
        u.useSw = i % 2 == 0;
        u.toBlock(s.outputBlocks[i].data());
    }
    std::vector<std::uint8_t> record(kAdOnlineSettingsSize);
    s.toRecord(record.data());
    static_assert(4 * StimulatorParamUnitT::size == 1192);
    EXPECT_EQ(record[38], 'A');
    EXPECT_EQ(record[38 + 3 * 298], 'D');
    EXPECT_EQ(record[1230], 'E');
    EXPECT_EQ(kv::loadLE16(record.data() + 1230 + 256), 1);
    EXPECT_EQ(record[1230 + 3 * 298], 'H');
}

TEST(StimParam, ALibraryRoundTripsWithItsRecordTags)
{
    FakeOnline online;
    StimParam lib;
    ParamBunch* g1 = lib.newBunch();
    g1->title = "pulses";
    g1->isContainerOpen = false;
    StimParamUnit* u = lib.newUnitToBunch(g1, &online);
    u->title = "train 5 Hz";
    AdChanOnline ch;
    ch.unit.scale = 0.25;
    ch.unit.offset = -3;
    ch.flag = true;
    u->info3.adCh = {ch, ch};
    u->info3.counterCh = {ch};
    lib.newUnitToBunch(nullptr, &online);

    std::vector<std::uint8_t> bytes;
    lib.flatten(bytes);
    // {1, 8, 1.0} then {6, length, group}
    EXPECT_EQ(tagAt(bytes, 0), 1u);
    EXPECT_EQ(tagAt(bytes, 4), 8u);
    EXPECT_EQ(tagAt(bytes, 16), 6u);
    // The group: version, title, open state, then units.
    EXPECT_EQ(tagAt(bytes, 24), 1u);
    EXPECT_EQ(tagAt(bytes, 40), 2u);
    EXPECT_EQ(tagAt(bytes, 44), 6u);
    EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 54), "pulses");
    EXPECT_EQ(tagAt(bytes, 54), 7u);
    EXPECT_EQ(tagAt(bytes, 62), 0u);
    EXPECT_EQ(tagAt(bytes, 66), 5u);

    StimParam back;
    back.deflatten(bytes.data(), bytes.size());
    ASSERT_EQ(back.bunches.size(), 2u);
    EXPECT_EQ(back.bunches[0]->title, "pulses");
    EXPECT_FALSE(back.bunches[0]->isContainerOpen);
    EXPECT_TRUE(back.bunches[1]->isContainerOpen);
    EXPECT_EQ(back.bunches[1]->title, "untitled group");
    ASSERT_EQ(back.bunches[0]->units.size(), 1u);
    const StimParamUnit& b = *back.bunches[0]->units[0];
    EXPECT_EQ(b.title, "train 5 Hz");
    EXPECT_EQ(b.info1, u->info1);
    EXPECT_EQ(b.info2, u->info2);
    EXPECT_EQ(b.info3.userVar, u->info3.userVar);
    ASSERT_EQ(b.info3.adCh.size(), 2u);
    EXPECT_EQ(b.info3.adCh[1].unit.scale, 0.25);
    EXPECT_EQ(b.info3.adCh[1].unit.offset, -3);
    EXPECT_TRUE(b.info3.adCh[1].flag);
    EXPECT_EQ(b.info3.counterCh.size(), 1u);
    std::vector<std::uint8_t> again;
    back.flatten(again);
    EXPECT_EQ(again, bytes);

    // An empty library is its version record alone.
    StimParam empty;
    empty.flatten(bytes);
    EXPECT_EQ(bytes.size(), 16u);
    back.deflatten(bytes.data(), bytes.size());
    EXPECT_TRUE(back.bunches.empty());
}

TEST(StimParam, DamagedRecordsLoadWhatCanBeRead)
{
    StimParamUnit unit;
    unit.info2.fill(7);
    std::vector<std::uint8_t> bytes;
    unit.flatten(bytes);
    // Make the tag-4 record 3199 bytes long: info2 reads as zero.
    std::size_t at = 0;
    while (tagAt(bytes, at) != 4)
        at += 8 + tagAt(bytes, at + 4);
    kv::storeLE32(bytes.data() + at + 4, 3199);
    StimParamUnit back;
    back.info2.fill(9);
    back.deflatten(bytes.data(), bytes.size());
    for (std::uint8_t v : back.info2)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(back.title, "untitled");

    // Cut libraries and lying lengths never read past the end.
    StimParam lib;
    FakeOnline online;
    lib.newUnitToBunch(nullptr, &online);
    lib.flatten(bytes);
    for (std::size_t n = 0; n < bytes.size(); n += 97) {
        StimParam cut;
        cut.deflatten(bytes.data(), n);
    }
    kv::storeLE32(bytes.data() + 20, 0xfffffff0u);
    StimParam lying;
    lying.deflatten(bytes.data(), bytes.size());
    EXPECT_TRUE(lying.bunches.empty());
}

// A channel list reads its element records up to the count stored before
// them: records beyond the count are left out, a count beyond the records
// takes those present.
TEST(StimParam, AChannelListReadsUpToItsStoredCount)
{
    StimParamUnit unit;
    AdChanOnline a, b;
    a.unit.scale = 1;
    b.unit.scale = 2;
    unit.info3.adCh = {a, b};
    std::vector<std::uint8_t> bytes;
    unit.flatten(bytes);
    // The count of the channel list: the texts record (8), then its list (10).
    auto recordAt = [&](std::size_t from, std::size_t end, std::uint32_t tag) {
        for (std::size_t at = from; at + 8 <= end; at += 8 + tagAt(bytes, at + 4))
            if (tagAt(bytes, at) == tag)
                return at;
        return end;
    };
    const std::size_t texts = recordAt(0, bytes.size(), 8);
    ASSERT_LT(texts, bytes.size());
    const std::size_t list = recordAt(texts + 8, texts + 8 + tagAt(bytes, texts + 4), 10);
    ASSERT_LT(list, bytes.size());
    ASSERT_EQ(tagAt(bytes, list + 8), 2u);
    for (const std::uint32_t count : {0u, 1u, 2u, 3u}) {
        kv::storeLE32(bytes.data() + list + 8, count);
        StimParamUnit back;
        back.deflatten(bytes.data(), bytes.size());
        ASSERT_EQ(back.info3.adCh.size(), std::min<std::size_t>(count, 2)) << count;
        for (std::size_t i = 0; i < back.info3.adCh.size(); ++i)
            EXPECT_EQ(back.info3.adCh[i].unit.scale, double(i + 1)) << count;
    }
}

TEST(StimParam, ButtonsSelectionAndDrops)
{
    FakeOnline online;
    StimParam lib;
    lib.deleteParam();  // nothing selected: nothing changes
    EXPECT_FALSE(lib.deleteEnabled());

    lib.newUnit(&online);  // no selection: a new group with a new unit
    ASSERT_EQ(lib.bunches.size(), 1u);
    EXPECT_EQ(lib.bunches[0]->title, "untitled group");
    ASSERT_EQ(lib.bunches[0]->units.size(), 1u);
    EXPECT_EQ(lib.bunches[0]->units[0]->title, "untitled");
    EXPECT_EQ(lib.itemToBeSelected, lib.bunches[0]->units[0].get());

    StimParamUnit* first = lib.bunches[0]->units[0].get();
    online.acquiring = true;
    lib.selectionChanged(first, &online);  // applying a unit stops acquisition first
    EXPECT_EQ(online.stops, 1);
    EXPECT_EQ(online.applied, 1);
    EXPECT_TRUE(lib.updateEnabled());
    lib.newUnit(&online);  // into the selected unit's group
    EXPECT_EQ(lib.bunches[0]->units.size(), 2u);
    StimParamUnit* second = lib.bunches[0]->units[1].get();
    lib.update(online);
    EXPECT_EQ(first->info1[0], 3);

    ParamBunch* other = lib.newBunch();
    EXPECT_TRUE(lib.drop(second, other, -4));  // into another group, index raised to 0
    EXPECT_EQ(lib.bunches[0]->units.size(), 1u);
    ASSERT_EQ(other->units.size(), 1u);
    EXPECT_EQ(other->units[0].get(), second);
    lib.drop(other, lib.bunches[0].get(), 0);  // a group onto a group: nothing
    lib.drop(second, nullptr, 0);              // a unit at the root: nothing
    EXPECT_EQ(lib.bunches[1].get(), other);
    EXPECT_EQ(other->units.size(), 1u);
    lib.drop(other, nullptr, 0);  // a group moved among the groups
    EXPECT_EQ(lib.bunches[0].get(), other);

    lib.selectionChanged(other, &online);
    EXPECT_FALSE(lib.updateEnabled());
    lib.deleteParam();  // a group goes with its units
    EXPECT_EQ(lib.bunches.size(), 1u);
    EXPECT_EQ(lib.selectedItem(), nullptr);
}

TEST(StimParam, TheLibraryIsReadPerBoardName)
{
    StimParam stored;
    stored.newBunch()->title = "board A";
    std::vector<std::uint8_t> a;
    stored.flatten(a);
    stored.bunches[0]->title = "resource";
    std::vector<std::uint8_t> r;
    stored.flatten(r);

    kv::Value entry = kv::Value::dictionary();
    entry.set("stimulator", kv::Value::data(a.data(), a.size()));
    kv::Value pref = kv::Value::dictionary();
    pref.set("PCI-6052E", entry);

    StimParam lib;
    EXPECT_EQ(lib.readStimParamResource(pref, "PCI-6052E", &r), 0);
    ASSERT_EQ(lib.bunches.size(), 1u);
    EXPECT_EQ(lib.bunches[0]->title, "board A");
    EXPECT_EQ(lib.readStimParamResource(pref, "other board", &r), 0);
    EXPECT_EQ(lib.bunches[0]->title, "resource");
    StimParam none;
    EXPECT_EQ(none.readStimParamResource(pref, "other board", nullptr), 256);
    EXPECT_TRUE(none.bunches.empty());
}

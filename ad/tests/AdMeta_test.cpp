// The record store: grouping, its ".meta" file, and pulse raw data.
#include "ad/AdMeta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "ad/AdPulseRaw.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "ad/tests/storeShape.h"
#include "platform/testing/kdtest.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const std::string& p) { return kdtest::readFileBytes(p); }
void spit(const std::string& p, const std::vector<std::uint8_t>& b) { kdtest::writeFileBytes(p, b); }

class AdMetaFile : public kdtest::TempFolderTest {
protected:
    // A data file of n two-channel records with ids REC0000..; board 7, or
    // board 2 (another clock) for the records listed in otherClock.
    std::string writeDataFile(int n, std::vector<int> otherClock = {})
    {
        const std::string p = path("cells.dta");
        ElOpFile(p).create();
        for (int i = 0; i < n; ++i) {
            const bool other = std::find(otherClock.begin(), otherClock.end(), i) != otherClock.end();
            AdConv r(other ? 2 : 7);
            r.exp_time = 1700000000 + i;
            std::snprintf(r.data_id, sizeof r.data_id, "REC%07d", n - i);  // stored in reverse id order
            r.setChannelCount(2);
            r.setDivider(100);
            r.setPointCount(50 + i);
            EXPECT_EQ(r.allocateData(), 0);
            for (int k = 0; k < r.points; ++k)
                r.rawChannel(1)[k] = std::int16_t(k * i);
            r.setLoaded(true);
            r.setFilePath(p);
            EXPECT_EQ(r.saveToDataFile(2), 0);
        }
        return p;
    }
    // The store's groups as text: groups separated by "|", mean groups by ",",
    // records by their points.
    static std::string shape(const AdMeta& m)
    {
        return storeShape(m, [](const AdConv& r) { return std::to_string(r.points); });
    }
};

TEST_F(AdMetaFile, TheStoreGroupsRecordsAndReopensTheSameGroupingFromItsMetaFile)
{
    const std::string p = writeDataFile(4);
    AdMeta m;
    ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
    EXPECT_EQ(shape(m), "50|51|52|53");
    EXPECT_EQ(m.saveMetaFile(), 0);  // single-record groups only: no file
    EXPECT_FALSE(fs::exists(p + ".meta"));

    // Records 1 and 2 into group 0's mean group; group 3 becomes a second mean group.
    ASSERT_EQ(m.groups.at(0)->means[0]->addRecord(*m.groups.at(1)->firstRecord(), true), 0);
    ASSERT_EQ(m.groups.at(0)->means[0]->addRecord(*m.groups.at(2)->firstRecord(), false), 0);
    ASSERT_EQ(m.groups.at(0)->addMean(*m.groups.at(3)->means[0], false), 0);
    m.groups.at(0)->comment = "control";
    m.groups.at(0)->means[0]->membersListed = true;
    m.groups.at(0)->means[1]->name = "after drug";
    m.groups.markForRemoval({1, -1, -1});
    m.groups.markForRemoval({2, 0, -1});
    m.groups.markForRemoval({3, 0, 0});
    m.groups.removeMarked();
    EXPECT_EQ(shape(m), "50+51+52,53");
    m.columnWidths[1] = 240;
    ASSERT_EQ(m.saveMetaFile(), 0);
    const auto bytes = slurp(p + ".meta");
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(kv::loadLE32(bytes.data()), 0x3F99999Au);  // 1.2f
    EXPECT_EQ(kv::loadLE32(bytes.data() + 4), 9u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "cells.dta", 9), 0);
    for (const auto& e : fs::directory_iterator(temp.path("")))
        EXPECT_NE(e.path().filename().string().rfind("cells.dta.meta.", 0), 0u) << e.path();  // no temporary file stays behind

    AdMeta back;
    ASSERT_EQ(back.openDataFile(ElOpFile(p)), 0);
    EXPECT_EQ(shape(back), "50+51+52,53");
    EXPECT_EQ(back.groups.at(0)->comment, "control");
    EXPECT_TRUE(back.groups.at(0)->means[0]->membersListed);
    EXPECT_TRUE(back.groups.at(0)->means[0]->expanded);
    EXPECT_EQ(back.groups.at(0)->means[1]->name, "after drug");
    EXPECT_EQ(back.columnWidths[1], 240);
    EXPECT_EQ(back.groups.at(0)->means[0]->members[1]->dataId(), "REC0000003");

    // Undone grouping: the file goes away.
    back.groups.at(0)->means.resize(1);
    back.groups.at(0)->means[0]->members.resize(1);
    ASSERT_EQ(back.saveMetaFile(), 0);
    EXPECT_FALSE(fs::exists(p + ".meta"));
}

// Building the store, or reading its ".meta" file, walks the record headers
// alone: the records' parameter files (here their excluded intervals) are
// read when a record is shown.
TEST_F(AdMetaFile, OpeningTheStoreReadsNoParameterFile)
{
    const std::string p = path("masked.dta");
    ElOpFile(p).create();
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    for (std::int64_t k = 0; k < 20000; ++k)
        intervals.emplace_back(2 * k, 2 * k + 1);
    for (int i = 0; i < 3; ++i) {
        AdConv r(7);
        r.exp_time = 1700000000 + i;
        std::snprintf(r.data_id, sizeof r.data_id, "REC%07d", i + 1);
        r.setChannelCount(1);
        r.setPointCount(100);
        ASSERT_EQ(r.allocateData(), 0);
        r.setLoaded(true);
        r.excludedIntervals = intervals;
        r.excludedIntervals.resize(intervals.size() - std::size_t(i));
        r.setFilePath(p);
        ASSERT_EQ(r.saveToDataFile(2), 0);
    }
    ASSERT_GE(kdtest::bytesReadSoFar(), 0) << "the system does not count the bytes read";
    const std::int64_t paramBytes = std::int64_t(intervals.size()) * 16;
    for (const bool fromMetaFile : {false, true}) {
        SCOPED_TRACE(fromMetaFile ? "from its .meta file" : "from the data file");
        AdMeta m;
        const std::int64_t before = kdtest::bytesReadSoFar();
        ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
        EXPECT_LT(kdtest::bytesReadSoFar() - before, paramBytes / 4);
        ASSERT_EQ(m.groups.count(), fromMetaFile ? 2u : 3u);
        // The group shown has the intervals of its own record.
        m.currentGroup = fromMetaFile ? 1 : 2;
        m.showGroup(false, true);
        EXPECT_EQ(m.excludedIntervals.size(), intervals.size() - 2);
        if (!fromMetaFile) {
            // Records 1 and 2 into one mean group: the file is written.
            ASSERT_EQ(m.groups.at(0)->means[0]->addRecord(*m.groups.at(1)->firstRecord(), false), 0);
            m.groups.markForRemoval({1, -1, -1});
            m.groups.removeMarked();
            ASSERT_EQ(m.saveMetaFile(), 0);
            ASSERT_TRUE(fs::exists(p + ".meta"));
        }
    }
}

TEST_F(AdMetaFile, RecordsOfAnotherClockAreRefused)
{
    const std::string p = writeDataFile(2, {1});
    AdMeta m;
    ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
    EXPECT_EQ(m.groups.at(0)->means[0]->addRecord(*m.groups.at(1)->firstRecord(), false), 256);
    EXPECT_EQ(m.groups.at(0)->addMean(*m.groups.at(1)->means[0], false), 256);
    EXPECT_EQ(shape(m), "50|51");
}

TEST_F(AdMetaFile, OlderVersionsAndTheOtherByteOrderAreRead)
{
    const std::string p = writeDataFile(3);
    AdMeta m;
    ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
    std::vector<std::uint32_t> pos;
    for (const auto& g : m.groups.groups)
        pos.push_back(std::uint32_t(g->firstRecord()->fpos));
    // One group of two mean groups: records 0 and 1, then record 2.
    auto file = [&](float version, bool big) {
        std::vector<std::uint8_t> b;
        auto put = [&](std::uint32_t v) { big ? kv::appendBE32(b, v) : kv::appendLE32(b, v); };
        std::uint32_t bits;
        std::memcpy(&bits, &version, 4);
        put(bits);
        put(9);
        b.insert(b.end(), {'c', 'e', 'l', 'l', 's', '.', 'd', 't', 'a'});
        if (version >= 1.1f) {
            for (std::uint32_t v : {10u, 20u, 300u, 400u, 100u, 11u, 22u, 33u})
                put(v);
            b.resize(b.size() + 128, 0);
        }
        put(1);
        put(2);
        put(1);
        if (version >= 1.2f)
            put(0);
        put(2);
        put(2);  // multi
        if (version >= 1.2f)
            put(0);
        put(pos[0]);
        put(pos[1]);
        put(1);
        put(0);
        if (version >= 1.2f)
            put(0);
        put(pos[2]);
        return b;
    };
    for (float version : {1.0f, 1.1f, 1.2f}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (big ? " big-endian" : ""));
            spit(p + ".meta", file(version, big));
            AdMeta back;
            ASSERT_EQ(back.readMetaFile(ElOpFile(p + ".meta")), 0);
            EXPECT_EQ(shape(back), "50+51,52");
            EXPECT_TRUE(back.groups.at(0)->expanded);
            EXPECT_TRUE(back.groups.at(0)->means[0]->membersListed);
            EXPECT_EQ(back.columnWidths[2], version >= 1.1f ? 33 : -1);
            EXPECT_EQ(back.frame[2], version >= 1.1f ? 300 : 0);
        }
    }
    // Rewritten as 1.2 when it holds a grouping.
    spit(p + ".meta", file(1.0f, true));
    AdMeta back;
    ASSERT_EQ(back.openDataFile(ElOpFile(p)), 0);
    ASSERT_EQ(back.saveMetaFile(), 0);
    EXPECT_EQ(kv::loadLE32(slurp(p + ".meta").data()), 0x3F99999Au);
}

TEST_F(AdMetaFile, LyingMetaFilesEndInAnErrorAndAreLeftUntouched)
{
    const std::string p = writeDataFile(2);
    auto head = [](float version, std::int32_t nameLength, const std::string& name) {
        std::vector<std::uint8_t> b;
        std::uint32_t bits;
        std::memcpy(&bits, &version, 4);
        kv::appendLE32(b, bits);
        kv::appendLE32(b, std::uint32_t(nameLength));
        b.insert(b.end(), name.begin(), name.end());
        b.resize(b.size() + 160, 0);  // the window block
        return b;
    };
    auto with = [](std::vector<std::uint8_t> b, std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words)
            kv::appendLE32(b, w);
        return b;
    };
    const auto ok = head(1.2f, 9, "cells.dta");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int status;
    };
    const Case cases[] = {
        {"version 0.9", with(head(0.9f, 9, "cells.dta"), {0}), 256},
        {"version 1.3, a newer one", with(head(1.3f, 9, "cells.dta"), {0}), 256},
        {"negative name length", head(1.2f, -5, ""), 256},
        {"name length beyond the file", head(1.2f, 0x7FFFFFF0, ""), 260},
        {"name with a folder", with(head(1.2f, 12, "../cells.dta"), {0}), 256},
        {"name of a file elsewhere", with(head(1.2f, 10, "/etc/hosts"), {0}), 256},
        {"name with a NUL", with(head(1.2f, 9, std::string("cells\0dta", 9)), {0}), 256},
        {"group count beyond the file", with(ok, {0x7FFFFFF0}), 260},
        {"negative group count", with(ok, {0xFFFFFFFFu}), 256},
        {"mean count beyond the file", with(ok, {1, 0x10000000, 0, 0}), 260},
        {"comment length beyond the file", with(ok, {1, 1, 0, 0x7FFFFFF0}), 260},
        {"negative comment length", with(ok, {1, 1, 0, 0xFFFFFFF0u}), 256},
        {"record count beyond the file", with(ok, {1, 1, 0, 0, 0x40000000, 0, 0}), 260},
        {"record position beyond the data file", with(ok, {1, 1, 0, 0, 1, 0, 0, 0x7FFFFFF0}), 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(p + ".meta", c.bytes);
        AdMeta m;
        EXPECT_EQ(m.readMetaFile(ElOpFile(p + ".meta")), c.status);
        EXPECT_EQ(m.groups.count(), 0u);
        // Opening builds the store from the data file; closing leaves the file as it was.
        AdMeta opened;
        ASSERT_EQ(opened.openDataFile(ElOpFile(p)), 0);
        EXPECT_EQ(shape(opened), "50|51");
        ASSERT_EQ(opened.groups.at(0)->means[0]->addRecord(*opened.groups.at(1)->firstRecord(), false), 0);
        EXPECT_EQ(opened.saveMetaFile(), 0);
        EXPECT_EQ(slurp(p + ".meta"), c.bytes);
    }
}

TEST_F(AdMetaFile, SavingReportsWhatItCannotWrite)
{
    const std::string p = writeDataFile(2);
    AdMeta m;
    ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
    ASSERT_EQ(m.groups.at(0)->means[0]->addRecord(*m.groups.at(1)->firstRecord(), false), 0);
    // A record 4 GiB into its data file: 32 bits cannot hold its place.
    m.groups.at(0)->means[0]->members[1]->fpos = std::int64_t(1) << 32;
    EXPECT_EQ(m.saveMetaFile(), 266);
    EXPECT_NE(lastErrorMessage().find("4 GB"), std::string::npos);
    EXPECT_FALSE(fs::exists(p + ".meta"));
    m.groups.at(0)->means[0]->members[1]->fpos = 0;
    // A folder in the file's place: the rename fails, and says so.
    fs::create_directories(p + ".meta/keep");
    EXPECT_EQ(m.saveMetaFile(), 266);
    EXPECT_NE(lastErrorMessage().find("could not be written"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(p + ".meta/keep"));
}

TEST_F(AdMetaFile, SteppingThroughGroups)
{
    const std::string p = writeDataFile(3);
    AdMeta m;
    ASSERT_EQ(m.openDataFile(ElOpFile(p)), 0);
    EXPECT_EQ(m.gotoGroup(0, 1), 0);
    EXPECT_EQ(m.currentGroup, 1);
    EXPECT_EQ(m.gotoGroup(2, 1), 261);  // past the last group
    EXPECT_EQ(m.currentGroup, 2);
    EXPECT_EQ(m.gotoGroup(0, -1), 261);
    EXPECT_EQ(m.currentGroup, 0);
    EXPECT_EQ(m.gotoGroup(1, 0, m.groups.at(2)->firstRecord()->fpos), 0);
    EXPECT_EQ(m.currentGroup, 2);
    EXPECT_EQ(m.gotoGroup(1, 0, 123456), 256);
    EXPECT_EQ(m.currentGroup, 0);
}

TEST(AdMetaGroups, PreparingForTheBrowserSplitsAMultiMeanAndSortsByDataId)
{
    auto record = [](const char* id) {
        AdConv r(7);
        std::strcpy(r.data_id, id);
        return AdDialog::recordCopyOf(r);
    };
    AdMultiT g;
    auto mean = std::make_unique<AdMeanT>();
    for (const char* id : {"c003", "A001", "b002"})
        mean->members.push_back(record(id));
    mean->membersListed = true;
    g.means.push_back(std::move(mean));
    g.prepareForBrowser();
    ASSERT_EQ(g.means.size(), 3u);
    EXPECT_EQ(g.means[0]->first()->dataId(), "A001");
    EXPECT_EQ(g.means[1]->first()->dataId(), "b002");
    EXPECT_EQ(g.means[2]->first()->dataId(), "c003");
    EXPECT_FALSE(g.means[0]->membersListed);
    AdMultiT copy(g);
    EXPECT_FALSE(AdMultiT::sameRecords(g, copy));  // copies are other records
    EXPECT_TRUE(AdMultiT::sameRecords(g, g));
    EXPECT_TRUE(AdMultiT::sameRecords(AdMultiT(), AdMultiT()));
    auto a = record("ab"), b = record("AB"), c = record("ABC");
    EXPECT_EQ(compareDataIds(a.get(), b.get()), 0);
    EXPECT_LT(compareDataIds(b.get(), c.get()), 0);
}

TEST(AdMetaGroups, SweepEmphasis)
{
    AdMeta m;
    m.groups.appendEmptyGroup();
    AdMeanT one, two;
    AdConv r(7);
    one.members.push_back(AdDialog::recordCopyOf(r));
    two.members.push_back(AdDialog::recordCopyOf(r));
    two.members.push_back(AdDialog::recordCopyOf(r));
    m.groups.at(0)->means.push_back(std::make_unique<AdMeanT>(one));
    m.groups.at(0)->means.push_back(std::make_unique<AdMeanT>(two));
    EXPECT_TRUE(m.isFocusSweep(1, -1));
    EXPECT_FALSE(m.isFocusSweep(1, 0));
    EXPECT_FALSE(m.isBackgroundSweep(1, 0));
    EXPECT_FALSE(m.focusesSingleSweep());
    m.focusMean = 1;
    EXPECT_FALSE(m.isFocusSweep(0, 0));
    EXPECT_TRUE(m.isBackgroundSweep(0, 0));
    EXPECT_FALSE(m.focusesSingleSweep());
    m.focusRecord = 1;
    EXPECT_TRUE(m.isFocusSweep(1, 1));
    EXPECT_TRUE(m.isBackgroundSweep(1, 0));
    EXPECT_TRUE(m.focusesSingleSweep());
    m.focusMean = 0;
    m.focusRecord = -1;
    EXPECT_TRUE(m.focusesSingleSweep());
}

// ---------------------------------------------------------------- pulse raw data

class PulseRaw : public kdtest::TempFolderTest {};

TEST_F(PulseRaw, TheDialogsRangeRules)
{
    PulseRawDialogState d(100000, PulseRawSettings{});
    EXPECT_EQ(d.totalText(), "total: 100000 data points, 10.00 sec");
    EXPECT_EQ(d.countToRead(), 100000);
    d.enterStartSeconds(0.5);
    d.enterEndSeconds(1.0);
    EXPECT_FALSE(d.readAll);
    EXPECT_EQ(d.firstToRead(), 5000);
    EXPECT_EQ(d.countToRead(), 5001);
    d.enterFirstPoint(10);
    d.enterLastPoint(5);
    EXPECT_EQ(d.countToRead(), 1);
    d.enterFirstPoint(-5);
    d.enterLastPoint(INT64_MAX);
    EXPECT_EQ(d.countToRead(), 100000);  // never more than the file holds
    PulseRawDialogState e(100, PulseRawSettings{});
    e.enterStartSeconds(0);  // the shown value: nothing changes
    EXPECT_TRUE(e.readAll);
}

TEST_F(PulseRaw, SamplesBecomeARecordInPicoamperes)
{
    const std::string p = path("cell 3-a.dat");
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 100000; ++i)
        kv::appendLE16(bytes, std::uint16_t(i % 2000 - 1000));
    spit(p, bytes);
    struct Case {
        std::int64_t first, count;
        std::int32_t intervalUs;
        int status;
        std::int32_t divider;
    };
    const Case cases[] = {
        {0, 100000, 100, 0, 100},
        {5000, 5001, 100, 0, 100},
        {0, 10, 40000, 0, 32767},   // ITC16's largest divider
        {99990, 20, 100, 260, 100}, // past the end of the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ElOpFile f(p);
        ASSERT_EQ(f.openRead(), 0);
        AdConv r(7);
        const int st = readPulseRawData(r, f, "cell 3-a.dat", c.first, c.count, 100.0, c.intervalUs);
        EXPECT_EQ(st, c.status);
        if (st != 0) {
            EXPECT_TRUE(r.hasNoData());
            continue;
        }
        EXPECT_STREQ(r.boardName(), "ITC16");
        EXPECT_EQ(r.divider, c.divider);
        EXPECT_EQ(r.points, c.count);
        EXPECT_EQ(r.channelCount, 1);
        EXPECT_NEAR(r.duration, double(c.count) * c.divider * 1e-6, 1e-9);
        EXPECT_STREQ(r.channels[0].unit, "pA");
        EXPECT_DOUBLE_EQ(r.channels[0].scale, 0.003125);
        EXPECT_EQ(r.rawChannel(0)[0], std::int16_t(c.first % 2000 - 1000));
        EXPECT_EQ(r.dataId(), "cell_3_a_d");
        EXPECT_DOUBLE_EQ(r.shownTo, r.duration);
        EXPECT_EQ(r.channels[0].displayBottom, r.channels[0].minCount);
    }
    EXPECT_EQ(adFileKind(kv::fourCharCode("BINA"), kv::fourCharCode("Puls"), "x.dat"), AdFileKind::pulseRaw);
    EXPECT_EQ(adFileKind(kv::fourCharCode("BINA"), kv::fourCharCode("Othr"), "x.dat"), AdFileKind::none);
    EXPECT_EQ(adFileKind(kv::fourCharCode("BINA"), kv::fourCharCode("Othr"), "x.DTA"), AdFileKind::dataFile);
}

}  // namespace

// The store's mean groups are the multi-sweep window's groups: one class, whose
// members are record windows holding the records' settings and places.
TEST(AdMetaGroups, MeanGroupsAreTheMultiSweepWindowsGroups)
{
    static_assert(std::is_same_v<decltype(AdMultiT::means)::value_type, std::unique_ptr<AdMeanT>>);
    static_assert(std::is_same_v<decltype(AdDialogMultiSweep::groups)::value_type, std::unique_ptr<AdMeanT>>);
    AdConv r(7);
    std::strcpy(r.data_id, "REC0000002");
    r.fpos = 1234;
    AdMeanT m;
    ASSERT_EQ(m.addRecord(r, true), 0);
    m.name = "kept";
    m.membersListed = true;
    const AdMeanT copy(m);
    ASSERT_EQ(copy.count(), 1);
    EXPECT_NE(copy.first(), m.first());
    EXPECT_EQ(copy.first()->dataId(), "REC0000002");
    EXPECT_EQ(copy.first()->fpos, 1234);
    EXPECT_EQ(copy.first()->boardType, 7);
    EXPECT_TRUE(copy.membersListed && copy.expanded);
    EXPECT_EQ(copy.name, "");
    EXPECT_EQ(copy.currentMember, -1);
}

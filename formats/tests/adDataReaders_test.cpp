// The open-file road on A/D data: a readable file opens in its record store's
// window, a damaged one is answered with the reason, and neither goes
// to the fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "ad/AdConv.h"
#include "ad/AdMeta.h"
#include "formats/adDataReaders.h"
#include "formats/openFileDispatcher.h"
#include "foundation/PacketLocation.h"
#include "platform/status.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

class AdDataRow : public kdtest::TempFolderTest {
protected:
    void SetUp() override
    {
        installAdDataReaders();
        kept = dispatcherHost().fallbackOpen;
        dispatcherHost().fallbackOpen = [this](DispatchRequest&, kvStatus s) {
            ++fallbacks;
            return s;
        };
    }
    void TearDown() override { dispatcherHost().fallbackOpen = kept; }
    std::function<kvStatus(DispatchRequest&, kvStatus)> kept;
    int fallbacks = 0;
};

TEST_F(AdDataRow, ReadableAndDamagedFilesGiveAClearAnswer)
{
    const std::string p = path("cells.dta");
    ElOpFile(p).create();
    std::vector<std::int64_t> positions;
    for (int k = 0; k < 3; ++k) {
        AdConv r(7);
        r.exp_time = 1700000000 + k;
        r.setPointCount(100);
        ASSERT_EQ(r.allocateData(), 0);
        r.setLoaded(true);
        r.setFilePath(p);
        ASSERT_EQ(r.saveToDataFile(2), 0);
        positions.push_back(r.fpos);
    }
    kv::qt::testing::host();
    auto storeWindow = [] {
        AdMeta* shown = nullptr;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (auto* a = dynamic_cast<AdMeta*>(*all.at(i)))
                shown = a;
        return shown;
    };
    // A record chosen in the open panel's list (the location's position) is the one shown.
    PacketLocation second(p);
    second.position = positions[1];
    EXPECT_EQ(openFileDispatcher(second), 0);
    AdMeta* chosen = storeWindow();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->fpos, positions[1]);
    EXPECT_EQ(chosen->exp_time, 1700000001);
    delete chosen;
    PacketLocation at(p);
    EXPECT_EQ(openFileDispatcher(at), 0);
    // The file opens in its record store's window, on the first of its three groups.
    AdMeta* shown = storeWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->hasController());
    EXPECT_EQ(shown->groups.count(), 3u);
    EXPECT_EQ(shown->currentGroup, 0);
    EXPECT_EQ(shown->pointsPerChannel(), 100);
    ASSERT_NE(shown->channelSamples(0), nullptr);
    delete shown;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << "not a record at all";
    EXPECT_EQ(openFileDispatcher(at), 266);
    EXPECT_EQ(lastErrorMessage(), "\"cells.dta\": The file holds no record of a Kelv Desk data file at byte 0.");
    EXPECT_EQ(fallbacks, 0);
}

TEST_F(AdDataRow, AFileCutInsideItsSamplesIsAnsweredAndLeavesNoWindow)
{
    // The recording's first record keeps its header; its samples end after 3000 bytes.
    const std::string p = path("cut.dta");
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta");
    ASSERT_GT(bytes.size(), 3000u);
    bytes.resize(3000);
    ASSERT_TRUE(kdtest::writeFileBytes(p, bytes));
    kv::qt::testing::host();
    const std::size_t before = std::size_t(windowT::allWindows().count());
    PacketLocation at(p);
    EXPECT_EQ(openFileDispatcher(at), 266);
    EXPECT_EQ(lastErrorMessage(), "\"cut.dta\": The file is cut short: its record at byte 0 holds 17344 bytes, but "
                                  "the file ends 3000 bytes after the record's start.");
    EXPECT_EQ(std::size_t(windowT::allWindows().count()), before);
    EXPECT_EQ(fallbacks, 0);
}

// A record whose duration is not a number (its header holds values no
// record can have) is answered with that, not that the file cannot be opened.
TEST_F(AdDataRow, ARecordWithADurationThatIsNoNumberSaysItIsDamaged)
{
    const std::string p = path("nan.dta");
    ElOpFile(p).create();
    AdConv r(7);
    r.exp_time = 1700000000;
    r.setPointCount(100);
    ASSERT_EQ(r.allocateData(), 0);
    r.setLoaded(true);
    r.setFilePath(p);
    ASSERT_EQ(r.saveToDataFile(2), 0);
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(p);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(bytes.data() + 156, &nan, 8);  // the duration, little-endian
    ASSERT_TRUE(kdtest::writeFileBytes(p, bytes));
    kv::qt::testing::host();
    const std::size_t before = std::size_t(windowT::allWindows().count());
    PacketLocation at(p);
    EXPECT_EQ(openFileDispatcher(at), 266);
    EXPECT_EQ(lastErrorMessage(),
              "\"nan.dta\": The record at byte 0 is damaged: its header or data hold values no record can have.");
    EXPECT_EQ(std::size_t(windowT::allWindows().count()), before);
}

}  // namespace

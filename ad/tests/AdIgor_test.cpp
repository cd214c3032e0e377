// A/D channels to and from Igor Pro, through a channel that records what it is
// told and hands out the waves a test gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ad/AdConv.h"
#include "ad/AdIgor.h"
#include "ad/tests/recordFixture.h"
#include "foundation/messageT.h"
#include "bridges/igor.h"
#include "platform/status.h"

namespace {

struct IgorPro : igor::RecordingChannel {
    std::map<std::string, igor::Wave> saved;
    int fetchWave(const std::string& name, igor::Wave& out) override
    {
        traffic.push_back("Save " + name);
        const auto it = saved.find(name);
        if (it == saved.end())
            return int(storePendingText("no such wave"));
        out = it->second;
        return 0;
    }
};

struct AdIgorTest : ::testing::Test {
    void SetUp() override { igor::setChannel(&igorPro); }
    void TearDown() override { igor::setChannel(nullptr); }
    IgorPro igorPro;
};

void fill(AdConv& r, const std::vector<std::int16_t>& samples)
{
    r.divider = 100;  // 0.1 ms at 1 us clock steps
    r.setChannelCount(1);
    r.setPointCount(std::int32_t(samples.size()));
    ASSERT_EQ(r.allocateData(), 0);
    std::copy(samples.begin(), samples.end(), r.rawChannel(0));
    r.dataIdString("A123", false);
    r.setLoaded(true);
}

template <class T>
igor::Wave wave(const std::string& name, const std::vector<T>& v, const char* xUnit, double dx, const char* unit = "")
{
    igor::Wave w;
    EXPECT_EQ(igor::makeWave(w, name, v.data(), std::int64_t(v.size()), unit, xUnit, false, dx, 0, 0, 1), 0);
    return w;
}

} // namespace

TEST_F(AdIgorTest, AChannelGoesAsAFloatWaveInItsUnitsWithItsGraph)
{
    AdConv r(7);
    fill(r, {0, 100, -100, 7});
    r.channels[0].scale = 0.5;
    r.channels[0].offset = 0;
    std::strcpy(r.channels[0].unit, "pA");
    r.channels[0].displayMode = 1;
    r.channels[0].displayBottom = -200;
    r.channels[0].displaySpan = 401;
    AdChannelWave how;
    how.gain = 2;
    how.withOffset = true;
    how.display = true;
    ASSERT_EQ(sendChannelToIgor(r, 0, 1, 2, how), 0) << lastErrorMessage();
    ASSERT_EQ(igorPro.waves.size(), 1u);
    const igor::Wave& w = igorPro.waves[0];
    EXPECT_EQ(w.name, "adA123");
    EXPECT_EQ(w.numberType, igor::kFloat32);
    EXPECT_EQ(w.values(), (std::vector<double>{100, -100}));
    EXPECT_EQ(w.dataUnit, "pA");
    EXPECT_EQ(w.xUnit, "ms");
    EXPECT_NEAR(w.xStep, 0.1, 1e-12);
    EXPECT_NEAR(w.xOffset, 0.1, 1e-12);  // from the first point sent
    EXPECT_TRUE(w.fullScale);
    EXPECT_EQ(w.fullScaleMin, -100);
    EXPECT_EQ(w.fullScaleMax, 100);
    ASSERT_GE(igorPro.traffic.size(), 2u);
    EXPECT_EQ(igorPro.traffic[1],
              "Display adA123 as \"plotadA123\";DoWindow/C plotadA123;ModifyGraph rgb=(0,0,0),lsize=0.1;"
              "SetAxis left -100,100;ModifyGraph tick(left)=3,noLabel(left)=2,axThick(left)=0,tick(bottom)=3,"
              "noLabel(bottom)=2,axThick(bottom)=0");

    // one point, and point ranges outside the record
    how.display = false;
    ASSERT_EQ(sendChannelToIgor(r, 0, 3, 3, how), 0);
    EXPECT_EQ(igorPro.waves.back().values(), (std::vector<double>{7}));
    for (auto [first, last] : {std::pair{0, 4}, {-1, 2}, {2, 1}})
        EXPECT_EQ(sendChannelToIgor(r, 0, first, last, how), 256) << first << " " << last;
    igor::setChannel(nullptr);
    EXPECT_EQ(sendChannelToIgor(r, 0, 0, 0, how), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

TEST_F(AdIgorTest, WavesBecomeTheChannelsOfARecord)
{
    igorPro.saved["up"] = wave<float>("up", {1, 2, 3, 4, 5}, "ms", 0.1, "nA");
    igorPro.saved["short"] = wave<float>("short", {-2, -1}, "ms", 0.1);
    igorPro.saved["zeros"] = wave<float>("zeros", {0, 0, 0}, "s", 1);
    igorPro.saved["ints"] = wave<std::int16_t>("ints", {-5, 9}, "us", 10);
    igorPro.saved["doubles"] = wave<double>("doubles", {1}, "", 1);

    AdConv r(7);
    ASSERT_EQ(importIgorWaves(r, {"up", "short"}), 0) << lastErrorMessage();
    EXPECT_EQ(r.boardType, 2);
    EXPECT_EQ(r.channelCount, 2);
    EXPECT_EQ(r.points, 5);
    EXPECT_EQ(r.dataId(), "up");
    const AdConv::Channel& a = r.channels[0];
    // 0..5 spans -16384..16384 counts: 1 is 1 / (5 / 32768) - 16384, cut to a whole count
    EXPECT_EQ(r.rawChannel(0)[0], -9830);
    EXPECT_EQ(r.rawChannel(0)[4], 16384);
    EXPECT_NEAR(a.physical(r.rawChannel(0)[4]), 5, 1e-3);
    EXPECT_NEAR(a.physical(-16384), 0, 1e-3);
    EXPECT_STREQ(a.unit, "nA");
    EXPECT_STREQ(r.channels[1].unit, "mV");
    // the shorter wave is padded with zero counts
    EXPECT_NEAR(r.channels[1].physical(r.rawChannel(1)[0]), -2, 1e-3);
    EXPECT_EQ(r.rawChannel(1)[2], 0);
    EXPECT_EQ(r.rawChannel(1)[4], 0);

    // a wave of zeros has no range: no division by zero, and it reads 0
    AdConv z(7);
    ASSERT_EQ(importIgorWaves(z, {"zeros"}), 0);
    EXPECT_GT(z.channels[0].scale, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(z.rawChannel(0)[k], z.channels[0].offset) << k;
        EXPECT_EQ(z.channels[0].physical(z.rawChannel(0)[k]), 0) << k;
    }

    AdConv i(7);
    ASSERT_EQ(importIgorWaves(i, {"ints"}), 0);
    EXPECT_EQ(i.rawChannel(0)[0], -5);
    EXPECT_EQ(i.rawChannel(0)[1], 9);
    EXPECT_EQ(i.channels[0].scale, 1);

    AdConv bad(7);
    EXPECT_EQ(importIgorWaves(bad, {"doubles"}), 266);
    EXPECT_EQ(lastErrorMessage(), "wave must be 16bit integer or 32bit float in Igor.");
    EXPECT_EQ(importIgorWaves(bad, {}), 256);
}

TEST_F(AdIgorTest, TheWavesOfTheCurrentFolderAreListed)
{
    igorPro.replies = {"w0", "w 1", ""};
    std::vector<std::string> names;
    ASSERT_EQ(listIgorWaves(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"w0", "w 1"}));
    EXPECT_EQ(igorPro.traffic.front(), "Silent 2");
    EXPECT_EQ(igorPro.traffic[1], "fprintf 0,\"%s\", NameOfWave(WaveRefIndexed(\"\",0,4))");
    EXPECT_EQ(igorPro.traffic.back(), "Silent 3");
}

namespace {

struct ExportSettings {
    AdExportToIgorSettings kept = adExportToIgorSettings;
    ~ExportSettings() { adExportToIgorSettings = kept; }
};

void twoChannels(AdConv& r)
{
    r.divider = 100;
    r.setChannelCount(2);
    r.setPointCount(10);
    ASSERT_EQ(r.allocateData(), 0);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 10; ++k)
            r.rawChannel(c)[k] = std::int16_t(k * (c + 1));
    r.dataIdString("R1", false);
    r.setLoaded(true);
}

std::vector<std::string> commands(const std::vector<std::string>& traffic)
{
    std::vector<std::string> out;
    for (const std::string& t : traffic)
        if (t.rfind("NewDataFolder", 0) != 0)
            out.push_back(t);
    return out;
}

} // namespace

TEST_F(AdIgorTest, ARecordIsExportedAsOneGraphOfItsChannels)
{
    ExportSettings keep;
    AdConv r(7);
    twoChannels(r);
    AdExportToIgorSettings& s = adExportToIgorSettings;
    s = AdExportToIgorSettings{};
    s.channels[1].exportOn = 0;
    s.scaleBars = false;
    ASSERT_EQ(exportAdRecordToIgor(r, nullptr, nullptr), 0) << lastErrorMessage();
    EXPECT_EQ(igorPro.traffic[0].rfind("NewDataFolder /O root:f", 0), 0u);
    EXPECT_EQ(commands(igorPro.traffic),
              (std::vector<std::string>{
                  "LoadWave adR1_1",
                  "Display/L adR1_1 as \"plotR1\";DoWindow/C plotR1;ModifyGraph lsize=0.1,rgb(adR1_1)=(65535,2560,2560)",
                  "ModifyGraph tick(bottom)=3,noLabel(bottom)=2,axThick(bottom)=0,tick(left)=3,noLabel(left)=2,"
                  "axThick(left)=0;SetAxis left -3.28e+04,3.28e+04",
              }));

    // two channels on the left share it: l1 and l2; the bottom axis is hidden once;
    // the time bar (0.1 s, in ms) ends 15 % of the shown range before its end
    igorPro.traffic.clear();
    s.channels[1].exportOn = 1;
    s.channels[1].axisStart = 20;
    s.channels[1].axisEnd = 60;
    s.black = true;
    s.scaleBars = true;
    const std::string plot = "my \"plot\"";
    ASSERT_EQ(exportAdRecordToIgor(r, &plot, nullptr), 0);
    const std::vector<std::string> c = commands(igorPro.traffic);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[1], "Display/L=l1 adR1_1 as \"my \\\"plot\\\"\";DoWindow/C my__plot_;ModifyGraph lsize=0.1,"
                    "rgb(adR1_1)=(0,0,0)");
    EXPECT_EQ(c[2], "ModifyGraph tick(bottom)=3,noLabel(bottom)=2,axThick(bottom)=0,tick(l1)=3,noLabel(l1)=2,"
                    "axThick(l1)=0;SetAxis l1 -3.28e+04,3.28e+04;SetDrawEnv xcoord=bottom,ycoord=l1,linethick=2,save;"
                    "DrawLine 85,-2.62e+04,-15,-2.62e+04;DrawLine 85,-2.62e+04,85,-2.62e+04");
    EXPECT_EQ(c[4], "AppendToGraph/L=l2 adR1_2;ModifyGraph lsize=0.1,rgb(adR1_2)=(0,0,0)");
    EXPECT_EQ(c[5], "ModifyGraph axisEnab(l2)={0.20,0.60},tick(l2)=3,noLabel(l2)=2,axThick(l2)=0;"
                    "SetAxis l2 -3.28e+04,3.28e+04;SetDrawEnv ycoord=l2;DrawLine 85,-2.62e+04,85,-2.62e+04");
}

TEST_F(AdIgorTest, ManySweepsAreListedInGroupsAndTheShownRangeIsCut)
{
    ExportSettings keep;
    AdConv r(7);
    twoChannels(r);
    AdExportToIgorSettings& s = adExportToIgorSettings;
    s = AdExportToIgorSettings{};
    s.channels[1].exportOn = 0;
    s.wholeRecord = false;
    s.showAxes = true;
    s.scaleBars = false;
    r.shownFrom = 0.00025;  // points 2 .. 9: the end lies beyond the record
    r.shownTo = 0.5;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const AdChannelSender sender = [&](AdConv&, int, std::int64_t first, std::int64_t last, const AdChannelWave&) {
        ranges.emplace_back(first, last);
        return 0;
    };
    const std::vector<std::string> names{"ad1"};
    ASSERT_EQ(exportAdRecordToIgor(r, nullptr, &names, 1000, sender), 0);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 9}}));
    int appends = 0, modifies = 0;
    for (const std::string& line : commands(igorPro.traffic)) {
        EXPECT_LT(line.size(), 400u);
        std::size_t at = 0;
        while ((at = line.find("AppendToGraph/L ", at)) != std::string::npos) {
            const std::size_t end = line.find(';', at);
            EXPECT_LT(line.substr(at + 16, end - at - 16).size(), 300u);
            ++appends;
            ++at;
        }
        for (at = line.find("ModifyGraph "); at != std::string::npos; at = line.find("ModifyGraph ", at + 1))
            ++modifies;
    }
    EXPECT_GE(appends, 2);
    EXPECT_GE(modifies, 2);
    EXPECT_EQ(exportAdRecordToIgor(r, nullptr, &names, 0, sender), 256);

    // nothing ticked: the data folder alone
    igorPro.traffic.clear();
    s.channels[0].exportOn = 0;
    ASSERT_EQ(exportAdRecordToIgor(r, nullptr, nullptr), 0);
    EXPECT_EQ(igorPro.traffic.size(), 1u);
}

TEST(AdIgorWindow, ARecordWindowsExportToIgorSaysWhenThereIsNoIgor)
{
    auto w = adtest::record(1, {{1, 2, 3}});
    messageT m;
    m.code = 30018;
    igor::setChannel(nullptr);
    EXPECT_EQ(w->message(&m), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

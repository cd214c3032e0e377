// The correlation window of a record window: opened and closed by "time
// correlation" (31052), its curves on the record's sampling interval, its
// answers about the record, its results kept in the record's parameter
// trailer, and a request while a computation runs being skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdDialogCorrelation.h"
#include "foundation/messageT.h"
#include "platform/status.h"
#include "plot/correlation/correlationDraw.h"
#include "recordFixture.h"

namespace {

using adtest::record;

int send(AdDialog& w, std::int64_t code)
{
    messageT m;
    m.code = code;
    return w.message(&m);
}

// Two channels of 4,000 points at 0.1 ms: channel 0 a ramp pattern, channel 1 its square.
std::unique_ptr<AdDialog> twoChannels()
{
    std::vector<std::int16_t> a(4000), b(4000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::int16_t(100 + (i % 7) * 10);
        b[i] = std::int16_t(50 + (i % 5) * (i % 5));
    }
    auto r = record(4, {a, b});
    r->duration = 0.4;
    return r;
}

} // namespace

TEST(AdCorrelation, TimeCorrelationOpensTheWindowOnTheRecordsChannels)
{
    adtest::PrefScope prefs;
    auto r = twoChannels();
    AdDialogCorrelation& c = *r->correlation;
    EXPECT_EQ(c.sourceName(), "REC0000004");
    EXPECT_DOUBLE_EQ(c.minimumLag(), 0.1);
    EXPECT_DOUBLE_EQ(c.maximumLag(), 40);
    EXPECT_FALSE(c.isUpToDate());

    ASSERT_EQ(send(*r, 31052), 0);
    EXPECT_TRUE(r->correlationShown);
    EXPECT_TRUE(r->isModified());
    ASSERT_TRUE(c.isUpToDate());
    ASSERT_NE(kv::CorrelationUI::windowHost(), nullptr);
    EXPECT_TRUE(kv::CorrelationUI::windowHost()->hasWindow(c));
    // One point, one curve per channel in the channel colours, on lags of 0.1 ms up to 40 ms.
    ASSERT_EQ(c.curves.size(), 2u);
    const kv::corr::FcsUnit& u0 = *c.ownPoints[0]->units[0];
    EXPECT_EQ(u0.tau.front(), 0.1);
    EXPECT_EQ(u0.tau, [] {
        std::vector<double> t;
        for (std::int32_t l : kv::Correlation::lagGrid(0.1, 40))
            t.push_back(l * 0.1);
        return t;
    }());
    EXPECT_EQ(u0.processedCount(), 4000);
    // Lag 7 samples: channel 0 repeats every 7 samples, so x(t) x(t+7) = x(t)^2.
    const auto lag7 = std::find_if(u0.records.begin(), u0.records.end(), [](const auto& rec) { return rec.lag == 7; }) -
                      u0.records.begin();
    ASSERT_LT(std::size_t(lag7), u0.G.size());
    double s = 0, s2 = 0;
    for (int i = 0; i < 3993; ++i) {
        const double v = 100 + (i % 7) * 10;
        s += v;
        s2 += v * v;
    }
    double s7 = 0;
    for (int i = 7; i < 4000; ++i)
        s7 += 100 + (i % 7) * 10;
    EXPECT_DOUBLE_EQ(u0.G[std::size_t(lag7)], 3993 * s2 / (s * s7) - 1);
    // Count rate and mean from the record's samples.
    EXPECT_NEAR(c.meanIntensity(0, 0), 130, 0.1);
    const AdConv::Channel& ch = r->channels[1];
    double total = 0;
    for (int i = 0; i < 4000; ++i)
        total += 50 + (i % 5) * (i % 5);
    EXPECT_DOUBLE_EQ(c.channelTotal(0, 1), (total - 4000.0 * ch.offset) * ch.scale);
    EXPECT_EQ(c.channelTotal(1, 1), -1);

    // The menu item shows the window open; choosing it again closes it.
    ASSERT_EQ(send(*r, 31052), 0);
    EXPECT_FALSE(r->correlationShown);
    EXPECT_FALSE(kv::CorrelationUI::windowHost()->hasWindow(c));
}

TEST(AdCorrelation, ResultsTravelInTheParameterTrailer)
{
    adtest::PrefScope prefs;
    auto r = twoChannels();
    ASSERT_EQ(r->showCorrelation(), 0);
    r->correlation->scanning.lineN = 250;
    r->correlation->scanning.lineOffset = 0.25;
    EXPECT_TRUE(r->hasExtraParams());
    const std::vector<std::uint8_t> block = r->correlation->paramBlock();

    auto back = twoChannels();
    ASSERT_EQ(back->correlation->readParamBlock(block.data(), block.size()), 0);
    AdDialogCorrelation& b = *back->correlation;
    EXPECT_TRUE(b.isUpToDate());
    EXPECT_EQ(b.scanning.lineN, 250);
    EXPECT_EQ(b.scanning.lineOffset, 0.25);
    ASSERT_EQ(b.curves.size(), 2u);
    EXPECT_EQ(b.curves[1].g, r->correlation->curves[1].g);
    // A block cut inside the set changes nothing.
    auto keep = twoChannels();
    keep->correlation->scanning.lineN = 7;
    EXPECT_EQ(keep->correlation->readParamBlock(block.data(), block.size() / 2), 256);
    EXPECT_TRUE(keep->correlation->ownPoints.empty());
    EXPECT_EQ(keep->correlation->scanning.lineN, 7);
}

// Blocks written by other copies are read by their layout: after the set, 1.0,
// the version, the switch, the first setting, the kind, then two more settings
// that only a version above 1.5 carries.
TEST(AdCorrelation, TheTrailerBlockEndsWithTheLineScanSettingsInTheirOrder)
{
    adtest::PrefScope prefs;
    auto r = twoChannels();
    ASSERT_EQ(r->showCorrelation(), 0);
    auto& s = r->correlation->scanning;
    s.on = true;
    s.lineN = 250;
    s.frameNForCount = 5;
    s.lineOffset = 0.25;
    s.secondWindowOfsMs = 7.5;
    std::vector<std::uint8_t> block = r->correlation->paramBlock();
    ASSERT_GE(block.size(), 48u);
    std::uint8_t* tail = block.data() + block.size() - 48;
    auto f64 = [&](std::size_t at) {
        double v;
        std::memcpy(&v, tail + at, 8);
        return v;
    };
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, tail + at, 4);
        return v;
    };
    EXPECT_EQ(f64(0), 1.0);
    EXPECT_EQ(f64(8), 2.0);
    EXPECT_EQ(i32(16), 1);
    EXPECT_EQ(f64(20), 250);
    EXPECT_EQ(i32(28), 5);
    EXPECT_EQ(f64(32), 0.25);
    EXPECT_EQ(f64(40), 7.5);

    const double older = 1.0;
    std::memcpy(tail + 8, &older, 8);
    auto back = twoChannels();
    back->correlation->scanning.lineOffset = 9;
    back->correlation->scanning.secondWindowOfsMs = 8;
    ASSERT_EQ(back->correlation->readParamBlock(block.data(), block.size()), 0);
    const auto& b = back->correlation->scanning;
    EXPECT_TRUE(b.on);
    EXPECT_EQ(b.lineN, 250);
    EXPECT_EQ(b.frameNForCount, 5);
    EXPECT_EQ(b.lineOffset, 9);
    EXPECT_EQ(b.secondWindowOfsMs, 8);
}

TEST(AdCorrelation, ARequestWhileComputingIsSkippedAndTheRecordIsHeldMeanwhile)
{
    adtest::PrefScope prefs;
    auto r = twoChannels();
    AdDialogCorrelation& c = *r->correlation;
    c.computing = true;  // another computation runs
    EXPECT_EQ(c.recompute(), 0);
    EXPECT_TRUE(c.ownPoints.empty());
    c.computing = false;
    struct Watch : AdDialogCorrelation {
        using AdDialogCorrelation::AdDialogCorrelation;
        bool lockedWhileFed = false;
        void computeScanningFCS() override
        {
            lockedWhileFed = ad->isLocked() != 0;
            AdDialogCorrelation::computeScanningFCS();
        }
    } w(r.get());
    EXPECT_EQ(w.recompute(), 0);
    EXPECT_TRUE(w.lockedWhileFed);
    EXPECT_EQ(r->isLocked(), 0);
    EXPECT_TRUE(w.isUpToDate());
}

// A channel whose signal swings around zero (a membrane current, a voltage)
// has no mean to normalise its curve by: the window still opens on the
// record, and the user is told which channel has no curve, not shown an
// empty graph without a word.
TEST(AdCorrelation, AChannelWithoutAPositiveMeanIsSaid)
{
    adtest::PrefScope prefs;
    std::vector<std::int16_t> counts(4000), swing(4000);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = std::int16_t(100 + (i % 7) * 10);
        swing[i] = std::int16_t(i % 2 ? 300 : -300);
    }
    auto r = record(4, {counts, swing});
    r->duration = 0.4;
    ASSERT_EQ(send(*r, 31052), 266);
    EXPECT_EQ(lastErrorMessage(),
              "The time correlation divides each channel by its mean signal, which must be above zero (a count "
              "rate): the mean of channel 2 of this record is zero or below, so no curve can be drawn for it.");
    EXPECT_TRUE(kv::CorrelationUI::windowHost()->hasWindow(*r->correlation));
    ASSERT_EQ(send(*r, 31052), 0);  // closed again
}

// The lags run from one sampling interval to a tenth of the record: a record
// of a few samples (an Igor wave of five points) has none. The window still
// opens, and the user is told why its graph is empty; a longer record is not.
TEST(AdCorrelation, ARecordTooShortForAnyLagIsSaid)
{
    adtest::PrefScope prefs;
    const struct {
        int points;
        int status;
        const char* message;
    } cases[] = {
        {5, 266,
         "The time correlation takes its lags from one sampling interval (0.1 ms) up to a tenth of the record "
         "(0.05 ms): this record is too short for any lag, so no curve can be drawn."},
        {40, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        std::vector<std::int16_t> counts(std::size_t(c.points));
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] = std::int16_t(100 + (i % 7) * 10);
        auto r = record(4, {counts});
        r->duration = c.points * 0.0001;  // 0.1 ms a sample
        ASSERT_EQ(send(*r, 31052), c.status);
        if (c.message)
            EXPECT_EQ(lastErrorMessage(), c.message);
        EXPECT_TRUE(kv::CorrelationUI::windowHost()->hasWindow(*r->correlation));
        ASSERT_EQ(send(*r, 31052), 0);  // closed again
    }
}

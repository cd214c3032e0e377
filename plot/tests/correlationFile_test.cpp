// Means and multi-sets of correlation sets, the correlation file that stores
// them, the window of stored correlations that opens and saves it, and the
// default fit settings in the preference file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMimeData>
#include <QPointer>
#include <QTabWidget>

#include "platform/testing/allocationBudget.h"
#include "foundation/windowT.h"
#include "platform/keyed_archive.h"
#include "platform/qt/qtHost.h"
#include "platform/url.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationMean.h"
#include "plot/correlation/fitSettingsPreference.h"

namespace {

std::vector<double> lags(std::size_t n, double first = 0.001)
{
    std::vector<double> t;
    for (std::size_t i = 0; i < n; ++i)
        t.push_back(first * double(i + 1));
    return t;
}

// A set of P points and K channels on the lags, G of point p, channel c at lag j
// = scale * (p + 1) * (c + 1) / (j + 1); the cross curves at half of channel 1.
std::unique_ptr<kv::CorrelationDivMean> makeSet(std::int64_t P, std::int64_t K, const std::vector<double>& tau,
                                                double scale, const std::string& name = "cell")
{
    auto s = std::make_unique<kv::CorrelationDivMean>();
    s->compute(P, K, &tau, 0, nullptr, tau.front(), tau.back(), false);
    s->storedName = name;
    for (std::int64_t p = 0; p < P; ++p) {
        kv::corr::Point& pt = *s->ownPoints[std::size_t(p)];
        for (std::int64_t c = 0; c < K; ++c) {
            kv::corr::FcsUnit& u = *pt.units[std::size_t(c)];
            for (std::size_t j = 0; j < u.G.size(); ++j)
                u.G[j] = scale * double((p + 1) * (c + 1)) / double(j + 1);
            u.maxG = u.G[0];
        }
        if (pt.cross.present()) {
            for (std::size_t j = 0; j < pt.cross.G.size(); ++j)
                pt.cross.G[j] = pt.units[0]->G[j] / 2;
            pt.cross.maxG = pt.cross.G[0];
        }
    }
    return s;
}

std::string pendingText() { return lastErrorMessage(); }

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        char t[] = "/tmp/kd-corrfile-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(CorrelationMean, AveragesMembersWithTheirStandardDeviation)
{
    const std::vector<double> tau = lags(20);
    auto a = makeSet(2, 1, tau, 1.0), b = makeSet(2, 1, tau, 3.0);
    kv::MeanT::Mean mean;
    ASSERT_EQ(kv::computeCorrelationMean(mean, {a.get(), b.get()}, false), 0);
    ASSERT_EQ(mean.ownPoints.size(), 2u);
    const kv::corr::FcsUnit& u = *mean.ownPoints[1]->units[0];
    ASSERT_EQ(u.G.size(), 20u);
    // Point 2, lag 1: members 2 and 6 give the mean 4 and the sample deviation sqrt(8).
    EXPECT_DOUBLE_EQ(u.G[0], 4.0);
    EXPECT_NEAR(u.gSquares[0], std::sqrt(8.0), 1e-12);
    EXPECT_DOUBLE_EQ(u.maxG, 4.0);
    EXPECT_DOUBLE_EQ(u.tau[19], tau[19]);

    // Normalised, both members peak at 1: so does their mean.
    ASSERT_EQ(kv::computeCorrelationMean(mean, {a.get(), b.get()}, true), 0);
    EXPECT_DOUBLE_EQ(mean.ownPoints[1]->units[0]->maxG, 1.0);
    EXPECT_DOUBLE_EQ(mean.ownPoints[1]->units[0]->gSquares[0], 0.0);

    // One member: its own curve, and a deviation of 0 / 0.
    ASSERT_EQ(kv::computeCorrelationMean(mean, {a.get()}, false), 0);
    EXPECT_DOUBLE_EQ(mean.ownPoints[0]->units[0]->G[3], a->ownPoints[0]->units[0]->G[3]);
    EXPECT_TRUE(std::isnan(mean.ownPoints[0]->units[0]->gSquares[3]));

    EXPECT_EQ(kv::computeCorrelationMean(mean, {}, false), 256);

    // Two channels: the cross curves are averaged too.
    auto c = makeSet(1, 2, tau, 1.0), d = makeSet(1, 2, tau, 2.0);
    ASSERT_EQ(kv::computeCorrelationMean(mean, {c.get(), d.get()}, false), 0);
    ASSERT_TRUE(mean.ownPoints[0]->cross.present());
    EXPECT_DOUBLE_EQ(mean.ownPoints[0]->cross.G[0], 0.75);
    EXPECT_DOUBLE_EQ(mean.ownPoints[0]->units[1]->G[0], 3.0);
}

TEST(CorrelationMean, CommonLagsAndMismatchesOfMembers)
{
    const std::vector<double> tau = lags(300);
    std::vector<double> shorter(tau.begin(), tau.begin() + 280);
    std::vector<double> agree9 = tau, agree10 = tau;
    agree9[9] += 1;
    agree10[10] += 1;
    struct Case {
        const char* what;
        std::unique_ptr<kv::CorrelationDivMean> second;
        kvStatus status;
        const char* message;
        std::size_t lagsKept;
    };
    Case cases[] = {
        {"280 lags", makeSet(1, 1, shorter, 1), 0, "", 280},
        {"first 10 agree", makeSet(1, 1, agree10, 1), 0, "", 10},
        {"first 9 agree", makeSet(1, 1, agree9, 1), 266, "tau list mismatch", 0},
        {"other first lag", makeSet(1, 1, lags(300, 0.002), 1), 266, "time resolution mismatch", 0},
        {"three points", makeSet(3, 1, tau, 1), 266, "mismatch in point number", 0},
        {"two channels", makeSet(1, 3, tau, 1), 266, "mismatch in channel number", 0},
    };
    auto first = makeSet(1, 1, tau, 1);
    for (Case& c : cases) {
        kv::MeanT::Mean mean;
        mean.storedName = "untouched";
        EXPECT_EQ(kv::computeCorrelationMean(mean, {first.get(), c.second.get()}, false), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(mean.ownPoints[0]->units[0]->G.size(), c.lagsKept) << c.what;
        } else {
            EXPECT_EQ(pendingText(), c.message) << c.what;
            EXPECT_TRUE(mean.ownPoints.empty()) << c.what;
        }
    }
    // A cross curve on one side only.
    auto crossed = makeSet(1, 2, tau, 1), plain = std::make_unique<kv::CorrelationDivMean>();
    plain->compute(1, 2, &tau, 0, nullptr, tau.front(), 0, false);
    plain->ownPoints[0]->cross.release();
    kv::MeanT::Mean mean;
    EXPECT_EQ(kv::computeCorrelationMean(mean, {crossed.get(), plain.get()}, false), 266);
    EXPECT_EQ(pendingText(), "FCCS mismatch");
    // A member without curves has no lags to average.
    kv::CorrelationDivMean empty;
    EXPECT_EQ(kv::computeCorrelationMean(mean, {&empty}, false), 266);
    EXPECT_EQ(pendingText(), "tau list mismatch");
}

TEST(CorrelationMean, UpdateNamesTheMeanAndMultiSetsCollectWholeSets)
{
    const std::vector<double> tau = lags(20);
    kv::CorrelationMean m;
    m.append(makeSet(1, 1, tau, 1, "cellA"));
    m.append(makeSet(1, 1, tau, 2, "cellB"));
    EXPECT_FALSE(m.valid);
    m.update(false);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.mean.storedName, "meancellA");
    m.append(makeSet(2, 1, tau, 1));
    EXPECT_FALSE(m.valid);
    m.update(false);
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.mean.storedName, "mean error (mismatch in point number)");
    EXPECT_TRUE(m.mean.ownPoints.empty());
    kv::CorrelationMean none;
    none.update(false);
    EXPECT_EQ(none.mean.storedName, "mean error");

    // Means of one two-channel set each give their sets; a mean of two such
    // sets gives nothing, its mean curves holding several curves per point.
    kv::CorrelationMulti multi;
    for (double s : {1.0, 2.0})
        multi.append(std::make_unique<kv::CorrelationMean>()).append(makeSet(1, 2, tau, s));
    std::vector<kv::Correlation*> got;
    multi.collectMembers(got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], multi.means[0]->members[0].get());
    kv::CorrelationMean& pair = multi.append(std::make_unique<kv::CorrelationMean>());
    pair.append(makeSet(1, 2, tau, 1));
    pair.append(makeSet(1, 2, tau, 3));
    pair.update(false);
    got.clear();
    multi.collectMembers(got);
    EXPECT_EQ(got.size(), 2u);
    multi.meanOfMeans = true;
    multi.applyFitSettings(kv::corr::defaultFitSettings());
    EXPECT_TRUE(multi.valid);
    EXPECT_DOUBLE_EQ(multi.mean.ownPoints[0]->units[0]->G[0], 1.5);
}

namespace {

// Two multi-sets: the first (shown, keeping its mean of means) with a mean of
// two sets, one of them measured in three segments, and a hidden mean of one
// set; the second (hidden) with an empty-named set of two points and two channels.
std::vector<std::unique_ptr<kv::CorrelationMulti>> sampleGroups()
{
    const std::vector<double> tau = lags(16);
    std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
    auto& g1 = *groups.emplace_back(std::make_unique<kv::CorrelationMulti>());
    g1.meanOfMeans = true;
    auto& m1 = g1.append(std::make_unique<kv::CorrelationMean>());
    m1.normalise = true;
    auto& seg = m1.append(makeSet(1, 1, tau, 1, "segmented"));
    seg.skipTime = 0.5;
    seg.segmentDuration = 2;
    for (double s : {2.0, 3.0, 4.0}) {
        auto part = std::make_unique<kv::Correlation>();
        part->compute(1, 1, &tau, 0, nullptr, tau.front(), 0, false);
        for (std::size_t j = 0; j < tau.size(); ++j)
            part->ownPoints[0]->units[0]->G[j] = s / double(j + 1);
        seg.members.push_back(part.get());
        seg.segments.push_back(std::move(part));
    }
    seg.mean.compute(1, 1, &tau, 0, nullptr, tau.front(), 0, false);
    seg.averageSegments();
    m1.append(makeSet(1, 1, tau, 5, "plain"));
    auto& m2 = g1.append(std::make_unique<kv::CorrelationMean>());
    m2.display = false;
    m2.append(makeSet(1, 1, tau, 7, "single"));
    auto& g2 = *groups.emplace_back(std::make_unique<kv::CorrelationMulti>());
    g2.display = false;
    g2.append(std::make_unique<kv::CorrelationMean>()).append(makeSet(2, 2, tau, 1, ""));
    return groups;
}

std::int32_t i32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::int32_t(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                        std::uint32_t(b[at + 3]) << 24);
}

} // namespace

TEST(CorrelationFile, MultiSetsRoundTripWithTheirFlagsAndRecomputedMeans)
{
    auto groups = sampleGroups();
    const std::vector<std::uint8_t> bytes = kv::correlationFileBytes(groups);
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(i32At(bytes, 0), 6);
    EXPECT_EQ(std::size_t(i32At(bytes, 4)), bytes.size() - 8);
    double version = 0;
    std::memcpy(&version, bytes.data() + 8, 8);
    EXPECT_EQ(version, 1.0);
    EXPECT_EQ(i32At(bytes, 16), 2);
    EXPECT_EQ(i32At(bytes, 20), 5);  // the first multi-set record

    std::vector<std::unique_ptr<kv::CorrelationMulti>> back;
    ASSERT_EQ(kv::readCorrelationFile(bytes.data(), bytes.size(), back), 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0]->display);
    EXPECT_TRUE(back[0]->meanOfMeans);
    EXPECT_FALSE(back[1]->display);
    EXPECT_FALSE(back[1]->meanOfMeans);
    ASSERT_EQ(back[0]->means.size(), 2u);
    const kv::CorrelationMean& m1 = *back[0]->means[0];
    EXPECT_TRUE(m1.display);
    EXPECT_TRUE(m1.normalise);
    EXPECT_FALSE(back[0]->means[1]->display);
    ASSERT_EQ(m1.members.size(), 2u);
    const kv::CorrelationDivMean& seg = *m1.members[0];
    EXPECT_EQ(seg.storedName, "segmented");
    EXPECT_EQ(seg.skipTime, 0.5);
    EXPECT_EQ(seg.segmentDuration, 2);
    ASSERT_EQ(seg.segments.size(), 3u);
    EXPECT_DOUBLE_EQ(seg.segments[2]->ownPoints[0]->units[0]->G[1], 2.0);
    EXPECT_EQ(m1.members[1]->storedName, "plain");
    EXPECT_EQ(back[0]->means[1]->members[0]->storedName, "single");
    const kv::CorrelationDivMean& two = *back[1]->means[0]->members[0];
    EXPECT_EQ(two.storedName, "");
    ASSERT_EQ(two.ownPoints.size(), 2u);
    EXPECT_TRUE(two.ownPoints[1]->cross.present());
    EXPECT_DOUBLE_EQ(two.ownPoints[1]->units[1]->G[0], 4.0);
    // The mean of the normalised mean is recomputed on reading.
    EXPECT_TRUE(m1.valid);
    ASSERT_FALSE(m1.mean.ownPoints.empty());
    EXPECT_DOUBLE_EQ(m1.mean.ownPoints[0]->units[0]->maxG, 1.0);
    // Written again, the same bytes.
    EXPECT_EQ(kv::correlationFileBytes(back), bytes);
}

TEST(CorrelationFile, OlderFilesNewerVersionsAndDamagedFiles)
{
    const std::vector<double> tau = lags(12);
    // An older file: one set record at byte 8, tag 7 or 3.
    for (bool segmented : {true, false}) {
        auto set = makeSet(1, 1, tau, 2, "old");
        kv::corr::ByteWriter w;
        w.i32(segmented ? 7 : 3);
        w.i32(0);
        if (segmented)
            set->writeSegmented(w);
        else
            set->write(w);
        std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
        ASSERT_EQ(kv::readCorrelationFile(w.bytes.data(), w.bytes.size(), groups), 0) << segmented;
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0]->means.size(), 1u);
        ASSERT_EQ(groups[0]->means[0]->members.size(), 1u);
        EXPECT_EQ(groups[0]->means[0]->members[0]->storedName, "old");
        EXPECT_DOUBLE_EQ(groups[0]->means[0]->members[0]->ownPoints[0]->units[0]->G[0], 2.0);
    }
    // Another first word: nothing is read.
    {
        const std::uint8_t other[24] = {9};
        std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
        EXPECT_EQ(kv::readCorrelationFile(other, sizeof other, groups), 0);
        EXPECT_TRUE(groups.empty());
    }
    // A second multi-set of version 1.2: refused with the message; the first stays.
    const std::vector<std::uint8_t> good = kv::correlationFileBytes(sampleGroups());
    {
        std::vector<std::uint8_t> newer = good;
        std::vector<std::unique_ptr<kv::CorrelationMulti>> probe;
        auto groups = sampleGroups();
        kv::corr::ByteWriter w;
        groups[0]->write(w);
        const std::size_t second = 20 + w.bytes.size();
        ASSERT_EQ(i32At(newer, second), 5);
        const double v = 1.2;
        std::memcpy(newer.data() + second + 4, &v, 8);
        EXPECT_EQ(kv::readCorrelationFile(newer.data(), newer.size(), probe), 266);
        EXPECT_EQ(pendingText(), "format version too new!");
        ASSERT_GE(probe.size(), 1u);
        EXPECT_EQ(probe[0]->means.size(), 2u);
    }
    // Every cut of the file and lying counts end in an error, never a crash or a huge allocation.
    for (std::size_t n = 0; n + 1 < good.size(); n += 3) {
        std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
        EXPECT_NE(kv::readCorrelationFile(good.data(), n, groups), 0) << n;
    }
    for (std::size_t at : {std::size_t(16), std::size_t(20 + 12), std::size_t(20 + 24 + 12)}) {
        std::vector<std::uint8_t> lying = good;
        const std::int32_t huge = 0x7fffffff;
        std::memcpy(lying.data() + at, &huge, 4);
        std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
        EXPECT_EQ(kv::readCorrelationFile(lying.data(), lying.size(), groups), 256) << at;
    }
}

// A stored lag that is not finite (the last of the set's tau list and of its
// curve, or of the curve alone) makes a damaged file, refused with the
// message: the window's lag axis ended at infinity and its labels never ended.
TEST(CorrelationFile, ALagThatIsNotFiniteIsADamagedFile)
{
    const std::vector<double> tau = lags(12);
    std::vector<std::unique_ptr<kv::CorrelationMulti>> one;
    one.emplace_back(std::make_unique<kv::CorrelationMulti>())
        ->append(std::make_unique<kv::CorrelationMean>())
        .append(makeSet(1, 1, tau, 2, "one"));
    const std::vector<std::uint8_t> intact = kv::correlationFileBytes(one);
    std::vector<std::size_t> lastLag;
    for (std::size_t at = 0; at + 8 <= intact.size(); ++at)
        if (std::memcmp(intact.data() + at, &tau.back(), 8) == 0)
            lastLag.push_back(at);
    ASSERT_EQ(lastLag.size(), 2u);  // the set's tau list, then its curve's lags
    TempDir dir;
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")})
        for (bool curveOnly : {false, true}) {
            SCOPED_TRACE(testing::Message() << bad << (curveOnly ? " in the curve" : " in both lists"));
            std::vector<std::uint8_t> bytes = intact;
            for (std::size_t at : lastLag)
                if (!curveOnly || at == lastLag.back())
                    std::memcpy(bytes.data() + at, &bad, 8);
            std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
            EXPECT_EQ(kv::readCorrelationFile(bytes.data(), bytes.size(), groups), 256);
            EXPECT_TRUE(groups.empty());
            const std::string path = (dir.path / "inf-lag.kvcor").string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
            auto* w = new kv::ExtractedCorrelation();
            EXPECT_EQ(w->openCorrelationFile(path), kStatusMessageStored);
            EXPECT_EQ(pendingText(), "The file is no correlation file the program can read: its records are "
                                     "damaged, cut short or of an unknown kind.");
            EXPECT_FALSE(w->visible);
            delete w;
        }
    std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
    EXPECT_EQ(kv::readCorrelationFile(intact.data(), intact.size(), groups), 0);
}

namespace {
// A correlation record whose point and channel counts each fit the bytes that
// follow, but whose curves on its tau list would take megabytes: tau list of
// 200 lags, 40 points of 60 channels, then 1000 bytes that hold no point record.
std::vector<std::uint8_t> countsTheBytesCannotHold()
{
    kv::corr::ByteWriter w;
    w.i32(3);
    w.f64(1.1);
    w.i32(40);
    w.i32(60);
    w.i32(0);
    w.string("");
    w.doubles(lags(200));
    w.raw(std::vector<std::uint8_t>(1000, 0).data(), 1000);
    return w.bytes;
}

// The same record as an older single-set file, inside a segmented-set record, or in a tag-6 file.
std::vector<std::uint8_t> asFile(const std::vector<std::uint8_t>& record, int form)
{
    kv::corr::ByteWriter w;
    if (form == 0) {
        w.i32(3);
        w.i32(0);
        w.raw(record.data(), record.size());
        return w.bytes;
    }
    std::size_t file = 0;
    if (form == 2) {
        file = w.beginPacked(6);
        w.f64(1.0);
        w.i32(1);
        for (int tag : {5, 4}) {
            w.i32(tag);
            w.f64(1.1);
            w.i32(1);
            w.i32(1);
            if (tag == 5)
                w.i32(0);
        }
    } else {
        w.i32(7);
        w.i32(0);
    }
    const std::size_t set = w.beginPacked(7);
    w.f64(1.0);
    w.f64(0);
    w.f64(0);
    w.i32(1);
    w.raw(record.data(), record.size());
    w.endPacked(set);
    if (form == 2)
        w.endPacked(file);
    return w.bytes;
}
} // namespace

TEST(CorrelationFile, CountsTheRestCannotHoldAreRefusedBeforeAnythingIsBuilt)
{
    const std::vector<std::uint8_t> record = countsTheBytesCannotHold();
    for (int form : {0, 1, 2}) {
        const std::vector<std::uint8_t> bytes = asFile(record, form);
        std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
        int st = 0;
        {
            kvtest::AllocationBudget budget(64 * 1024);
            st = kv::readCorrelationFile(bytes.data(), bytes.size(), groups);
        }
        EXPECT_EQ(st, 256) << form;
        EXPECT_TRUE(groups.empty()) << form;
    }

    // A stored set takes about what its records hold: its curves, their
    // mean, and a unit object a curve.
    auto groups = sampleGroups();
    auto& big = groups[0]->means[0]->members[0];
    const std::vector<double> tau = lags(379);
    big = makeSet(3, 2, tau, 1.0, "big");
    const std::vector<std::uint8_t> bytes = kv::correlationFileBytes(groups);
    {
        std::vector<std::unique_ptr<kv::CorrelationMulti>> back;
        kvtest::AllocationBudget budget(4 * bytes.size() + 512 * 1024);
        ASSERT_EQ(kv::readCorrelationFile(bytes.data(), bytes.size(), back), 0);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0]->means[0]->members[0]->ownPoints[2]->units[1]->tau, tau);
    }
    // Memory running out part way abandons the whole read with the status.
    for (std::size_t room : {std::size_t(2000), bytes.size()}) {
        std::vector<std::unique_ptr<kv::CorrelationMulti>> back;
        int st = 0;
        {
            kvtest::AllocationBudget budget(room);
            st = kv::readCorrelationFile(bytes.data(), bytes.size(), back);
        }
        EXPECT_EQ(st, kMacMemFullErr) << room;
        EXPECT_TRUE(back.empty()) << room;
    }
}

TEST(CorrelationFile, PointsHoldTheirCurvesAndKeepAnAbsentCrossCurveAbsent)
{
    const std::vector<double> tau = lags(30);
    auto set = makeSet(2, 2, tau, 1.0, "");
    for (auto& p : set->ownPoints)
        p->cross.release();
    kv::corr::ByteWriter w;
    set->write(w);
    {
        kv::CorrelationDivMean back;
        kv::corr::ByteReader r{w.bytes.data(), w.bytes.size(), 0, true};
        ASSERT_EQ(back.readSegmented(r), 0);
        ASSERT_EQ(back.ownPoints.size(), 2u);
        EXPECT_FALSE(back.ownPoints[1]->cross.present());
        EXPECT_EQ(back.ownPoints[1]->units[1]->G, set->ownPoints[1]->units[1]->G);
        kv::corr::ByteWriter again;
        back.write(again);
        EXPECT_EQ(again.bytes, w.bytes);
    }
    // A point record with fewer curves than the set has channels is damaged.
    std::vector<std::uint8_t> fewer = w.bytes;
    const std::size_t point = 4 + 8 + 12 + 4 + 4 + 8 * tau.size();
    ASSERT_EQ(i32At(fewer, point), 2);
    fewer[point + 12] = 1;
    kv::CorrelationDivMean back;
    kv::corr::ByteReader r{fewer.data(), fewer.size(), 0, true};
    EXPECT_EQ(back.readSegmented(r), 256);
    EXPECT_TRUE(back.ownPoints.empty());
}

TEST(CorrelationSetOperations, VisitsMarksDeletesAndTransfers)
{
    const std::vector<double> tau = lags(12, 0.01);
    auto set = makeSet(3, 2, tau, 2.0, "cells");
    EXPECT_DOUBLE_EQ(set->maxG(0), 2.0 * 3 * 2);
    EXPECT_DOUBLE_EQ(set->minTau(1e9), 0.01);
    EXPECT_DOUBLE_EQ(set->maxTau(0), 0.12);
    EXPECT_EQ(set->countUnits(0), 3 * 3);  // two channels and a cross curve a point
    EXPECT_TRUE(set->hasCrossUnit());

    // Sums of two members turned into their mean and standard deviation.
    kv::Correlation sums;
    sums.computeLike(set->ownPoints, tau.size());
    sums.resetSums();
    for (double v : {1.0, 3.0}) {
        kv::corr::FcsUnit& u = *sums.ownPoints[0]->units[0];
        for (std::size_t j = 0; j < u.G.size(); ++j)
            u.G[j] += v, u.gSquares[j] += v * v;
    }
    sums.finishMean(2);
    EXPECT_DOUBLE_EQ(sums.ownPoints[0]->units[0]->G[3], 2.0);
    EXPECT_DOUBLE_EQ(sums.ownPoints[0]->units[0]->gSquares[3], std::sqrt(2.0));

    // Within one window, point 2 of a set of the first multi-set moves to a
    // new mean of that multi-set.
    auto groups = sampleGroups();
    kv::CorrelationMulti& g = *groups[1];
    kv::CorrelationDivMean& two = *g.means[0]->members[0];
    two.storedName = "pair";
    two.ownPoints[1]->selected = true;
    kv::CorrelationTransfer t;
    t.destination = &groups;
    t.destinationMulti = &g;
    t.sameWindow = true;
    for (auto& m : groups) {
        t.sourceMean = nullptr;
        m->addSelectedToMean(t);
    }
    ASSERT_EQ(g.means.size(), 2u);
    ASSERT_EQ(g.means[1]->members.size(), 1u);
    EXPECT_EQ(g.means[1]->members[0]->storedName, "pair-2");
    for (auto& m : groups)
        m->markSelected();
    for (auto& m : groups)
        m->deleteMarked();
    ASSERT_EQ(two.ownPoints.size(), 1u);  // moved, not copied
    EXPECT_DOUBLE_EQ(g.means[1]->members[0]->ownPoints[0]->units[1]->G[0], 2.0 * 2);

    // Deleting the last point of a set deletes the set, its mean and then the multi-set.
    for (auto& m : groups)
        m->clearSelection();
    kv::CorrelationMulti& first = *groups[0];
    first.means[1]->members[0]->ownPoints[0]->selected = true;
    first.markSelected();
    first.deleteMarked();
    EXPECT_EQ(first.means.size(), 1u);
    EXPECT_FALSE(first.marked);
    first.means[0]->selected = true;
    first.markSelected();
    first.deleteMarked();
    EXPECT_TRUE(first.means.empty());
    EXPECT_TRUE(first.marked);
}

TEST(ExtractedCorrelation, SavesThroughThePanelAndReopensWhatItSaved)
{
    TempDir dir;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = kv::PanelHost::setCurrent(&panels);
    auto* w = new kv::ExtractedCorrelation();
    w->groups = sampleGroups();
    w->reload();
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgSave;
    EXPECT_EQ(w->message(&query), 0);

    // A new viewer: the panel proposes untitled.kvcor; Cancel writes nothing.
    panels.cancel();
    messageT save;
    save.code = msgSave;
    EXPECT_EQ(w->message(&save), 257);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].defaultName, "untitled.kvcor");
    EXPECT_TRUE(w->file.empty());

    const std::string path = (dir.path / "cells").string();
    panels.choose(path);
    EXPECT_EQ(w->message(&save), 0);
    EXPECT_EQ(w->file, path + ".kvcor");
    EXPECT_EQ(w->windowTitle(), "cells.kvcor");
    std::vector<std::uint8_t> written;
    ASSERT_EQ(kv::readWholeFile(w->file, written, 1 << 20), 0);
    EXPECT_EQ(written, kv::correlationFileBytes(w->groups));
    // Saving again writes to the same file without a panel.
    w->groups[1]->display = true;
    EXPECT_EQ(w->message(&save), 0);
    EXPECT_EQ(panels.seen().size(), 2u);
    ASSERT_EQ(kv::readWholeFile(w->file, written, 1 << 20), 0);
    EXPECT_EQ(written, kv::correlationFileBytes(w->groups));
    // A file that is now a folder is saved through the panel, not written over.
    {
        const std::string kept = w->file, folder = (dir.path / "taken.kvcor").string();
        std::filesystem::create_directory(folder);
        w->file = folder;
        panels.choose(kept);
        EXPECT_EQ(w->message(&save), 0);
        EXPECT_EQ(panels.seen().size(), 3u);
        EXPECT_EQ(w->file, kept);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }

    // Reopened, the window lists its two groups; an open group shows its
    // means, an open mean its members' rows (a row per position and channel,
    // the FCCS row first); a closed mean shows none.
    auto* r = new kv::ExtractedCorrelation();
    ASSERT_EQ(r->openCorrelationFile(w->file), 0);
    EXPECT_EQ(r->windowTitle(), "cells.kvcor");
    ASSERT_EQ(r->groups.size(), 2u);
    EXPECT_TRUE(r->groups[1]->display);
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < std::int64_t(r->items.size()); ++i)
        names.push_back(r->itemLabel(i));
    // A group or mean row shows the one set it stands for: the mean of means
    // (named after its members), the mean of the first mean, a single set.
    EXPECT_EQ(names, (std::vector<std::string>{"meanmeansegmented", "meansegmented", "segmented", "plain", "single",
                                               "1-1", "1fccs", "1fccs", "1-1", "1-2", "2fccs", "2-1", "2-2"}));
    for (std::int64_t i = 0; i < std::int64_t(r->items.size()); ++i)
        EXPECT_NE(r->unitOfItem(i), nullptr) << i;
    CorrelationWindowNS* win = correlationWindowOf(*r);
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowTitle(), "cells.kvcor");
    ASSERT_EQ(win->browser->topLevelItemCount(), 2);
    CorrelationBrowserNS& b = *win->browser;
    ASSERT_EQ(b.childCount({0}), 2);
    EXPECT_TRUE(b.isExpanded(b.indexAt({0})));
    EXPECT_EQ(b.childCount({0, 0}), 2);
    EXPECT_EQ(b.text({0, 0, 0}, 1), "segmented");
    EXPECT_EQ(b.childCount({0, 1}), 0);
    EXPECT_EQ(b.childCount({1, 0}), 6);
    // Dragged out of the plot, the window gives its picture and its file;
    // the window of a set never saved, its picture alone.
    const QString fileType = QString::fromStdString(applicationIdentifier() + ".ElOpInfo.url");
    std::unique_ptr<QMimeData> out(win->plot->dragContents());
    EXPECT_TRUE(out->hasImage());
    ASSERT_TRUE(out->hasFormat(fileType));
    kv::Value url;
    const QByteArray archived = out->data(fileType);
    ASSERT_EQ(kv::archive::decode(kv::Bytes(archived.begin(), archived.end()), url), 0);
    ASSERT_NE(url.asUrl(), nullptr);
    EXPECT_EQ(kv::filePathOfUrl(*url.asUrl()), w->file);
    auto* fresh = new kv::ExtractedCorrelation();
    fresh->groups = sampleGroups();
    fresh->openWindow(true, false);
    ASSERT_NE(correlationWindowOf(*fresh), nullptr);
    std::unique_ptr<QMimeData> unsaved(correlationWindowOf(*fresh)->plot->dragContents());
    EXPECT_TRUE(unsaved->hasImage());
    EXPECT_FALSE(unsaved->hasFormat(fileType));
    delete fresh;

    // A missing file answers the read's error and leaves the window closed.
    auto* missing = new kv::ExtractedCorrelation();
    EXPECT_NE(missing->openCorrelationFile((dir.path / "none.kvcor").string()), 0);
    EXPECT_EQ(correlationWindowOf(*missing), nullptr);
    // A file whose records cannot be read, or whose first record is of no
    // kind a correlation file has, says so and opens no window.
    {
        std::ofstream((dir.path / "cut.kvcor").string(), std::ios::binary) << "ab";
        const char other[24] = {9};
        std::ofstream((dir.path / "other.kvcor").string(), std::ios::binary).write(other, sizeof other);
    }
    for (const char* name : {"cut.kvcor", "other.kvcor"}) {
        EXPECT_EQ(missing->openCorrelationFile((dir.path / name).string()), kStatusMessageStored) << name;
        EXPECT_EQ(lastErrorMessage(), "The file is no correlation file the program can read: its records are "
                                      "damaged, cut short or of an unknown kind.");
        EXPECT_EQ(correlationWindowOf(*missing), nullptr) << name;
    }
    delete missing;

    // Closing the window deletes the object once the close is over.
    win->close();
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(correlationWindowOf(*w), nullptr);
    delete w;
    kv::PanelHost::setCurrent(before);
}

// A curve from text or the pasteboard stands in the window's own set: saved,
// the file holds it, and the reopened window shows the same lags and values.
TEST(ExtractedCorrelation, ACurveFromTextIsInTheFileItIsSavedTo)
{
    TempDir dir;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = kv::PanelHost::setCurrent(&panels);
    const std::vector<double> tau = {0.001, 0.002, 0.004, 0.008, 0.016}, g = {0.5, -0.01, 0.3, 0.2, 0.1};
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "a table from the pasteboard" : "an autocorrelation text");
        auto w = std::make_unique<kv::ExtractedCorrelation>();
        w->openCurve(tau, g, "cell", table);
        const std::string path = (dir.path / (table ? "table" : "text")).string();
        panels.choose(path);
        ASSERT_EQ(w->save(), 0);
        EXPECT_FALSE(w->unsaved);
        EXPECT_TRUE(w->groups.empty()) << "the window keeps its curve where it was";

        auto r = std::make_unique<kv::ExtractedCorrelation>();
        ASSERT_EQ(r->openCorrelationFile(path + ".kvcor"), 0);
        ASSERT_EQ(r->groups.size(), 1u);
        ASSERT_EQ(r->groups[0]->means.size(), 1u);
        ASSERT_EQ(r->groups[0]->means[0]->members.size(), 1u);
        auto& pts = r->groups[0]->means[0]->members[0]->points();
        ASSERT_EQ(pts.size(), 1u);
        ASSERT_EQ(pts[0]->units.size(), 1u);
        EXPECT_EQ(pts[0]->units[0]->tau, tau);
        EXPECT_EQ(pts[0]->units[0]->G, g);
        EXPECT_EQ(r->groups[0]->means[0]->members[0]->name(), table ? "cell" : "");
        // Saving the reopened window writes what it read, nothing twice.
        ASSERT_EQ(r->save(), 0);
        std::vector<std::uint8_t> again;
        ASSERT_EQ(kv::readWholeFile(path + ".kvcor", again, 1 << 20), 0);
        EXPECT_EQ(again, kv::correlationFileBytes(r->groups));
    }
    kv::PanelHost::setCurrent(before);
}

// Saved as a name that ends in the extension in capitals: the file is the one
// the panel asked about, and a file of that name with a second extension is
// left alone.
TEST(ExtractedCorrelation, ANameEndingInTheExtensionInCapitalsIsTheFileWritten)
{
    TempDir dir;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = kv::PanelHost::setCurrent(&panels);
    auto w = std::make_unique<kv::ExtractedCorrelation>();
    w->openCurve({0.001, 0.002}, {0.5, 0.4}, "cell", false);
    const std::string path = (dir.path / "curve.KVCOR").string();
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    ASSERT_EQ(kv::writeFileAtomically(path + ".kvcor", old.data(), old.size()), 0);
    panels.choose(path);
    ASSERT_EQ(w->save(), 0);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(kv::readWholeFile(path, bytes, 1 << 20), 0);
    ASSERT_EQ(kv::readWholeFile(path + ".kvcor", bytes, 1 << 20), 0);
    EXPECT_EQ(bytes, old);
    kv::PanelHost::setCurrent(before);
}

TEST(CorrelationWindow, BrowserShowsTheRowsOfTheLatestReload)
{
    kv::CorrelationUIonline w;
    w.correlate({{0, 0}, {1, 0}}, [](std::int64_t u, std::int64_t) { return std::vector<double>(200, double(u + 1)); },
                1, 10);
    w.openWindow();
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->browser->topLevelItemCount(), 2);
    w.clearResults();
    EXPECT_EQ(win->browser->topLevelItemCount(), 0);
}

TEST(FitSettingsPreference, TheRecordIsTheDefaultBlockInTheFitSettingsLayout)
{
    kv::corr::FitSettings& def = kv::corr::defaultFitSettings();
    const kv::corr::FitSettings saved = def;
    // Every field a different value.
    kv::corr::FitSettings d;
    double x = 1.25;
    for (kv::corr::FcsStartRange* r : {&d.g0Start, &d.tauD1Start, &d.frac1Start, &d.tauD2Start, &d.frac2Start,
                                       &d.tauD3Start, &d.sStart}) {
        *r = {x, x + 0.5, std::int32_t(x * 4)};
        x += 1;
    }
    d.isTwoPhoton = true;
    d.binFactor = 11;
    d.componentN = 2;
    d.isTriplet = d.isTransport = d.isNormalizedMean = d.isWeighted = d.isEtaCmode = d.isFitGrDivGg = true;
    d.isDiffusionModelDendrite_fitY = true;
    d.tripletTau = 0.25;
    d.diffusionModel = 2;
    d.Rxy = 0.3, d.Rz = 2.5, d.fitTauMin = 0.01, d.fitTauMax = 500, d.S = 6.5, d.presetD = 100;
    d.fccsModel = 2, d.fccsMinimizer = 1, d.fccsGrDivGgStart = 0.3, d.fccsRrDivGgStart = 0.7;
    d.tauD2Ratio = 1.5, d.tauD3Ratio = 2.5, d.diffusionModelDendrite_Y = 4.5, d.diffusionModelDendrite_Dz = 0.75;

    kv::corr::ByteWriter expected;
    kv::corr::writeFitSettingsRecord(d, expected);
    PreferenceRecord rec = kv::corr::fitSettingsPreferenceRecord();
    EXPECT_EQ(rec.id, 2800);
    def = d;
    kv::Bytes block;
    ASSERT_TRUE(rec.write(block));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), expected.bytes);

    // Read back into the default block.
    kv::corr::copyDefaultFitSettings(def);
    rec.read(kv::Bytes(expected.bytes.begin(), expected.bytes.end()));
    kv::corr::ByteWriter again;
    kv::corr::writeFitSettingsRecord(def, again);
    EXPECT_EQ(again.bytes, expected.bytes);
    // A stored component count outside 1 .. 3 is held inside it.
    kv::corr::FitSettings bad = d;
    bad.componentN = 9;
    kv::corr::ByteWriter b;
    kv::corr::writeFitSettingsRecord(bad, b);
    rec.read(kv::Bytes(b.bytes.begin(), b.bytes.end()));
    EXPECT_EQ(def.componentN, 3);
    def = saved;
}

TEST(CorrelationWindow, RefreshForTheSelectedTabAndCopyWithoutASpikeBrowser)
{
    kv::CorrelationUIonline w;
    w.correlate({{0, 0}}, [](std::int64_t, std::int64_t) { return std::vector<double>(200, 1.0); }, 1, 10);
    messageT refresh;
    refresh.code = kv::CorrelationUI::msgRefreshForTab;
    // While the window opens the message does nothing.
    w.opening = true;
    EXPECT_EQ(w.message(&refresh), 0);
    EXPECT_FALSE(w.visible);
    w.opening = false;
    // Otherwise the window opens for its tab with its rows reloaded.
    w.tabIndex = 1;
    w.items.clear();
    EXPECT_EQ(w.message(&refresh), 0);
    EXPECT_TRUE(w.isFitTabShown());
    EXPECT_FALSE(w.opening);
    EXPECT_EQ(w.items.size(), 1u);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->browser->topLevelItemCount(), 1);
    // The tab bar sends the same message.
    win->tabs->setCurrentIndex(0);
    EXPECT_EQ(w.tabIndex, 0);
    EXPECT_FALSE(w.isFitTabShown());
    // Copy goes to the spike-timing browser, which this window has not.
    messageT copy;
    copy.code = msgCopy;
    EXPECT_EQ(w.message(&copy), 270);
    copy.code = msgMenuQuery;
    copy.param1 = msgCopy;
    EXPECT_EQ(w.message(&copy), 270);
}

TEST(CorrelationViewer, TheRowsInQuestionAreCopiedIntoANewWindowThatSavesThem)
{
    kv::CorrelationUIonline w;
    w.correlate({{0, 0}, {1, 0}, {2, 0}},
                [](std::int64_t u, std::int64_t) {
                    std::vector<double> x(300);
                    for (std::size_t i = 0; i < x.size(); ++i)
                        x[i] = double((i * (u + 2)) % 5);
                    return x;
                },
                1, 20);
    w.storedName = "cells";
    auto groups = sampleGroups();
    w.groups.push_back(std::move(groups[0]));
    w.refreshDisplay();  // the means are computed
    w.reload();
    // Point 2 of the window's own set, the mean of two sets, and the mean of means.
    std::vector<std::int64_t> rows;
    for (std::int64_t i = 0; i < std::int64_t(w.items.size()); ++i) {
        const kv::CorrelationUI::Item& it = w.items[std::size_t(i)];
        if ((it.group < 0 && it.first == 1) || (it.group == 0 && it.mean == 0 && it.member < 0) ||
            (it.group == 0 && it.mean < 0))
            rows.push_back(i);
    }
    ASSERT_EQ(rows.size(), 3u);
    w.setSelection(rows);
    std::unique_ptr<kv::ExtractedCorrelation> v(w.createViewer());
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->visible);
    ASSERT_EQ(v->groups.size(), 2u);
    // The new multi-set: a mean holding the copied point, then the copied mean.
    const kv::CorrelationMulti& fresh = *v->groups[0];
    ASSERT_EQ(fresh.means.size(), 2u);
    ASSERT_EQ(fresh.means[0]->members.size(), 1u);
    const kv::CorrelationDivMean& point = *fresh.means[0]->members[0];
    EXPECT_EQ(point.storedName, "cells-2");
    ASSERT_EQ(point.ownPoints.size(), 1u);
    EXPECT_EQ(point.ownPoints[0]->units[0]->G, w.ownPoints[1]->units[0]->G);
    EXPECT_EQ(fresh.means[1]->members.size(), 2u);
    EXPECT_EQ(fresh.means[1]->members[0]->segments.size(), 3u);
    // The multi-set of the mean of means, whole and independent of the source.
    EXPECT_EQ(v->groups[1]->means.size(), 2u);
    w.groups.clear();
    w.clearResults();
    EXPECT_EQ(v->groups[1]->means[0]->members[0]->storedName, "segmented");
    EXPECT_EQ(point.ownPoints[0]->units[0]->G.empty(), false);
    // Every row of the viewer shows a curve but the "multi" row of a group of
    // several means, and the viewer saves them.
    EXPECT_FALSE(v->items.empty());
    for (std::int64_t i = 0; i < std::int64_t(v->items.size()); ++i)
        if (v->itemLabel(i) != "multi")
            EXPECT_NE(v->unitOfItem(i), nullptr) << i;
    const std::vector<std::uint8_t> bytes = kv::correlationFileBytes(v->groups);
    std::vector<std::unique_ptr<kv::CorrelationMulti>> back;
    EXPECT_EQ(kv::readCorrelationFile(bytes.data(), bytes.size(), back), 0);
    EXPECT_EQ(back.size(), 2u);

    // Nothing in question, no viewer.
    kv::CorrelationUIonline empty;
    EXPECT_EQ(empty.createViewer(), nullptr);
}

TEST(ScanningWindow, TheScanImageAndTheGraphOfTheLineCounts)
{
    struct Source : kv::CorrelationUIonline {
        std::vector<std::int32_t> record;
        int shown = 0;
        std::int64_t sourcePointCount() const override { return std::int64_t(record.size()); }
        void showScanImage(bool autoPhase) override
        {
            ++shown;
            showScanImageOf(record.data(), std::int64_t(record.size()), 1, 0.25, autoPhase);
        }
    };
    auto s = std::make_unique<Source>();
    // 1000 lines of 1000 samples, each peaking at position 100.
    s->record.assign(1'000'000, 1);
    for (std::size_t L = 0; L < 1000; ++L)
        s->record[L * 1000 + 100] = 40;
    s->scanning = {true, 1000, 0, 0, 3};
    s->setUpRun(1, 1, nullptr, 0, nullptr, 0.25, 5000, false);
    s->openWindow();
    // Fed in two blocks: the graph holds one count per completed line.
    s->computeScanningFCS(s->record.data(), 400'000, 1, 0, 0, true);
    s->computeScanningFCS(s->record.data() + 400'000, 600'000, 1, 0, 0, true);
    EXPECT_EQ(s->shown, 0);  // control 1060 is off
    ASSERT_EQ(std::int64_t(s->scanGraph.size()), s->scanLines);
    EXPECT_EQ(s->scanGraph[4], double(s->lineCount<std::int32_t>(4, 0, 0)));
    CorrelationWindowNS* win = correlationWindowOf(*s);
    ASSERT_NE(win, nullptr);
    s->refreshDisplay();
    EXPECT_TRUE(win->scanGraph->isVisible());

    // With 1060 on every block shows the scan image of the whole record.
    s->scanImageOn = true;
    s->computeScanningFCS(s->record.data(), 1000, 1, 0, 0, true);
    EXPECT_EQ(s->shown, 1);
    ScanImageWindowNS* img = scanImageWindow();
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(img->isVisible());
    EXPECT_EQ(img->windowTitle(), "scanning FCS");
    EXPECT_EQ(img->image.width, 500);
    EXPECT_EQ(img->image.height, 1000);
    EXPECT_EQ(img->image.at(0, 100), 80);
    // The phase search moves the bright position to the middle of the line.
    ASSERT_EQ(s->showScanImageOf(s->record.data(), std::int64_t(s->record.size()), 1, 0.25, true), 0);
    EXPECT_EQ(s->scanning.lineOffset, 150.0);
    EXPECT_EQ(img->image.at(0, 500), 80);
    const QImage shot = img->grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) == QColor(Qt::red))
                ++red;
    EXPECT_GT(red, shot.width());  // the counting window's outline
    // Switched off, the next block hides the image; the image goes with its window.
    s->scanImageOn = false;
    s->computeScanningFCS(s->record.data(), 1000, 1, 0, 0, true);
    EXPECT_FALSE(img->isVisible());
    s.reset();
    EXPECT_EQ(scanImageWindow(), nullptr);
}

TEST(CorrelationBrowser, DeleteRemovesPositionsSetsMeansAndMultiSets)
{
    kv::ExtractedCorrelation w;
    w.groups = sampleGroups();
    // Every group and mean open, so that their rows are listed.
    for (auto& g : w.groups) {
        g->display = true;
        for (auto& m : g->means)
            m->display = true;
    }
    w.refreshDisplay();
    w.reload();
    auto select = [&w](auto pick) {
        std::vector<std::int64_t> rows;
        for (std::int64_t i = 0; i < std::int64_t(w.items.size()); ++i)
            if (pick(w.items[std::size_t(i)]))
                rows.push_back(i);
        w.setSelection(rows);
        return rows.size();
    };
    // Position 1 of the two-point set of the second multi-set (its two channels and cross row).
    ASSERT_EQ(select([](const kv::CorrelationUI::Item& it) { return it.group == 1 && it.mean == 0 && it.member == 0 && it.first == 0; }),
              3u);
    ASSERT_TRUE(w.deleteSelection());
    ASSERT_EQ(w.groups[1]->means[0]->members[0]->ownPoints.size(), 1u);
    EXPECT_DOUBLE_EQ(w.groups[1]->means[0]->members[0]->ownPoints[0]->units[0]->G[0], 2.0);  // was position 2
    // The hidden mean of one set, chosen by its set's row: the mean goes when its only set goes.
    ASSERT_EQ(select([](const kv::CorrelationUI::Item& it) { return it.group == 0 && it.mean == 1 && it.member == 0; }),
              1u);
    ASSERT_TRUE(w.deleteSelection());
    ASSERT_EQ(w.groups[0]->means.size(), 1u);
    // The mean row of the remaining mean takes the whole mean, and the multi-set with it.
    ASSERT_EQ(select([](const kv::CorrelationUI::Item& it) { return it.group == 0 && it.mean == 0 && it.member < 0; }),
              1u);
    ASSERT_TRUE(w.deleteSelection());
    ASSERT_EQ(w.groups.size(), 1u);
    EXPECT_EQ(w.groups[0]->means[0]->members[0]->storedName, "");
    for (std::int64_t i = 0; i < std::int64_t(w.items.size()); ++i)
        EXPECT_NE(w.unitOfItem(i), nullptr);
    // Nothing selected, nothing deleted.
    w.setSelection({});
    EXPECT_FALSE(w.deleteSelection());
    EXPECT_EQ(w.groups.size(), 1u);
}

TEST(ExtractedCorrelation, TheProgramsMenusSaveAndCloseTheWindowInFront)
{
    auto* v = new kv::ExtractedCorrelation();
    v->groups = sampleGroups();
    v->openWindow(true, false);
    QPointer<CorrelationWindowNS> win = correlationWindowOf(*v);
    ASSERT_TRUE(win);
    kv::host::Window* hw = kv::qt::QtWindow::of(win.data());
    auto* c = hw ? dynamic_cast<windowControllerT*>(hw->owner()) : nullptr;
    ASSERT_NE(c, nullptr);
    windowT* front = c->windowt();
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(front->canClose());
    // Save and Save As apply to a stored set; Close lets it go after the menu is done.
    for (std::int64_t code : {msgSave, msgSaveAs}) {
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = code;
        EXPECT_EQ(front->message(&q), 0) << code;
    }
    c->closeWindow();
    EXPECT_TRUE(win);
    kv::dispatch::drainMainQueue();
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(win->ui, nullptr);  // the set went with its window
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(win);
}

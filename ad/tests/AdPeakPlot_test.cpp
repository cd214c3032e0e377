// The peak plot: its units, ranges and marker, the time-window statistics
// and note output, and its export to Igor Pro (through a recording channel).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "ad/AdPeak.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/tests/recordFixture.h"
#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// A one-channel record whose four positive peaks take the values and
// baselines set for each sweep (gain 1, offset 0).
struct Record {
    AdPeak r{7};
    Record()
    {
        r.setChannelCount(1);
        r.channels[0].scale = 1;
        r.channels[0].offset = 0;
        std::strcpy(r.channels[0].unit, "mV");
        r.exp_time = 1000000;
        for (int k = 0; k < 4; ++k) {
            AdPeak::Peak& p = r.peak(k);
            p.channel = 0;
            p.type = AdPeak::positivePeak;
        }
    }
    // Sets the sweep at lapse seconds from the first: peak k's value v[k]
    // over a baseline b[k] (NaN: peak k frozen).
    void sweep(AdPeakPlot& plot, std::int64_t lapse, std::array<double, 4> v, std::array<double, 4> b = {})
    {
        r.exp_time = std::int32_t(1000000 + lapse);
        std::snprintf(r.data_id, sizeof r.data_id, "ID%08d", int(lapse));
        r.fpos = 100 * lapse;
        for (int k = 0; k < 4; ++k) {
            AdPeak::Peak& p = r.peak(k);
            p.frozen = std::isnan(v[std::size_t(k)]);
            p.measuredOk = true;
            p.baseLevel = std::int16_t(b[std::size_t(k)]);
            p.peakLevel = std::int16_t(p.frozen ? 0 : b[std::size_t(k)] + v[std::size_t(k)]);
        }
        plot.addUnit(r);
    }
};

// A preference store of the test's own.
struct PrefScope {
    PrefStore store;
    PrefScope() { PrefStore::setCurrent(&store); }
    ~PrefScope() { PrefStore::setCurrent(nullptr); }
    void set(const std::string& key, const kv::Value& v) { Pref(key).setValue(v); }
};

TEST(AdPeakPlot, UnitsOriginTimeEndAndMissingPeaks)
{
    Record rec;
    AdPeakPlot plot(&rec.r);
    rec.sweep(plot, 0, {10, 20, 30, 40}, {1, 2, 3, 4});
    EXPECT_EQ(plot.origin, 1000000);
    // The first unit reset the ranges from its sweep.
    EXPECT_DOUBLE_EQ(plot.ranges[0].peakMax, 1.4 * 10);
    EXPECT_DOUBLE_EQ(plot.ranges[1].peakMax, 2 * 1.9 * 20);
    EXPECT_DOUBLE_EQ(plot.ranges[1].baseMin, 2 - 40);
    EXPECT_DOUBLE_EQ(plot.ranges[3].baseMax, 4 + 240);
    rec.sweep(plot, 1800, {11, NAN, 31, 41});
    EXPECT_EQ(plot.timeEnd, 2700);
    rec.sweep(plot, 5000, {12, 22, 32, 42});
    EXPECT_EQ(plot.timeEnd, 4050);  // once per unit, still short of 5000
    rec.sweep(plot, 65536 + 7, {1, 2, 3, 4});
    ASSERT_EQ(plot.units.size(), 4u);
    EXPECT_EQ(plot.units[3].lapse, 7);  // 16 bits
    EXPECT_EQ(plot.units[1].missing, 2);
    EXPECT_EQ(plot.units[1].peak[1], 0);
    EXPECT_STREQ(plot.units[2].dataId, "ID00005000");
    EXPECT_EQ(plot.units[2].recordPosition, 500000);
    // A sweep whose peaks are all frozen adds nothing.
    rec.sweep(plot, 6000, {NAN, NAN, NAN, NAN});
    EXPECT_EQ(plot.units.size(), 4u);
    EXPECT_EQ(plot.addUnit(rec.r), 256);
    // The autoscale includes the zeros of missing peaks.
    plot.autoscaleY();
    EXPECT_DOUBLE_EQ(plot.ranges[1].peakMin, -0.1 * 22);
    EXPECT_DOUBLE_EQ(plot.ranges[1].peakMax, 22);
    plot.reset();
    EXPECT_TRUE(plot.units.empty());
    EXPECT_EQ(plot.timeEnd, 1800);
}

TEST(AdPeakPlot, StabilityOfTheLastHalfHourInTwoMinuteBins)
{
    Record rec;
    AdPeakPlot plot(&rec.r);
    // A sweep every minute for 30 minutes; the last at 1800 s is "now". By bin
    // (age / 120): bins 0 to 2 at 100, bin 3 at 104, bin 4 at 105, bin 5 at
    // 94, older bins at 90. The sweep of age 1800 s ends the walk.
    auto valueOfBin = [](std::int64_t bin) { return bin <= 2 ? 100.0 : bin == 3 ? 104.0 : bin == 4 ? 105.0 : bin == 5 ? 94.0 : 90.0; };
    for (std::int64_t lapse = 0; lapse <= 1800; lapse += 60) {
        const std::int64_t age = 1800 - lapse;
        rec.sweep(plot, lapse, {age == 1800 ? 1e4 : valueOfBin(age / 120), 1, 1, 1});
    }
    const std::int64_t now = 1000000 + 1800;
    auto p = plot.stabilityPercent(now);
    ASSERT_TRUE(p.has_value());
    for (int b = 0; b < AdPeakPlot::stabilityBins; ++b)
        EXPECT_NEAR((*p)[std::size_t(b)], valueOfBin(b), 1e-4) << "bin " << b;
    // A sweep from up to 119 s ahead counts as the newest bin; one further ahead is left out.
    rec.sweep(plot, 1800 + 100, {130, 1, 1, 1});
    rec.sweep(plot, 1800 + 300, {1e4, 1, 1, 1});
    p = plot.stabilityPercent(now);
    ASSERT_TRUE(p.has_value());
    const double base = ((100 + 100 + 130) / 3.0 + 100 + 100) / 3 / 100;
    EXPECT_NEAR((*p)[0], (100 + 100 + 130) / 3.0 / base, 1e-4);
    EXPECT_NEAR((*p)[14], 90 / base, 1e-4);
    // A sweep whose first peak is frozen gives its next peak's value.
    Record other;
    AdPeakPlot second(&other.r);
    for (std::int64_t lapse : {0, 120, 240})
        other.sweep(second, lapse, {NAN, 50, 1, 1});
    p = second.stabilityPercent(1000000 + 240);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR((*p)[0], 100, 1e-9);
    EXPECT_NEAR((*p)[3], 0, 1e-9) << "an empty bin";
    // Without a sweep in each of the three newest bins, or with a mean of 0, there is none.
    EXPECT_FALSE(second.stabilityPercent(1000000 + 240 + 120).has_value());
    // Each of the three newest bins empty alone, older ones full: none either.
    for (std::int64_t emptyBin = 0; emptyBin < 3; ++emptyBin) {
        SCOPED_TRACE(testing::Message() << "bin " << emptyBin << " empty");
        Record gap;
        AdPeakPlot third(&gap.r);
        for (std::int64_t bin = 5; bin >= 0; --bin)
            if (bin != emptyBin)
                gap.sweep(third, 600 - 120 * bin, {50, 1, 1, 1});
        EXPECT_FALSE(third.stabilityPercent(1000000 + 600).has_value());
    }
    Record flat;
    AdPeakPlot zero(&flat.r);
    for (std::int64_t lapse : {0, 120, 240})
        flat.sweep(zero, lapse, {0, 1, 1, 1});
    EXPECT_FALSE(zero.stabilityPercent(1000000 + 240).has_value());
}

TEST(AdPeakPlot, MarkerDragsSelectTheUnitAfterTheTime)
{
    Record rec;
    AdPeakPlot plot(&rec.r);
    for (int t : {100, 200, 300})
        rec.sweep(plot, t - 100, {1, 1, 1, 1});
    plot.timeStart = -100;
    plot.timeEnd = 300;
    const windowRect r(0, 0, 400, 100);  // one second per point, x 0 at -100 s
    std::vector<std::int64_t> loaded;
    plot.showSweepAt = [&](std::int64_t pos) {
        loaded.push_back(pos);
        return 0;
    };
    EXPECT_EQ(plot.unitForMarkerAt(r, 50), -1);   // before the first unit's lapse
    EXPECT_EQ(plot.unitForMarkerAt(r, 100), 1);   // from unit 0's lapse to just before unit 1's
    EXPECT_EQ(plot.unitForMarkerAt(r, 299), 2);
    EXPECT_EQ(plot.unitForMarkerAt(r, 300), -1);  // at the last unit's lapse
    EXPECT_EQ(plot.unitIndexAtTime(-5), 0);
    EXPECT_EQ(plot.unitIndexAtTime(250), -1);
    EXPECT_TRUE(plot.dragMarkerTo(r, 150));
    EXPECT_EQ(rec.r.fpos, 10000);
    EXPECT_FALSE(plot.dragMarkerTo(r, 150));  // already there
    EXPECT_EQ(loaded, (std::vector<std::int64_t>{10000}));
    // The marker of the sweep on display (the last, at 200 s).
    EXPECT_DOUBLE_EQ(plot.markerX(r), 300);
}

// Units at the lapses with value v for peak 1 only (others missing).
void unitsAt(Record& rec, AdPeakPlot& plot, const std::vector<std::pair<int, double>>& lapses)
{
    for (auto [t, v] : lapses)
        rec.sweep(plot, t, {v, NAN, NAN, NAN});
}

std::string windowsText(const AdPeakPlot& plot, double g, double z)
{
    std::array<bool, 4> present{};
    std::ostringstream o;
    for (const auto& w : plot.analyzeForTimeWindow(g, z, present))
        o << "[" << w->windowStart << ":" << w->peak[0].count << "]";
    return o.str();
}

TEST(AdPeakPlot, TimeWindows)
{
    struct Case {
        const char* name;
        std::vector<int> lapses;
        double g, z;
        const char* want;
    };
    const Case cases[] = {
        {"three units", {0, 60, 130}, 120, 0, "[0:2][120:1]"},
        {"a unit at the window's end joins it", {0, 60, 120}, 120, 0, "[0:3]"},
        {"negative start", {0, 20}, 120, 50, "[-120:2]"},
        {"empty windows make no record", {0, 500}, 100, 0, "[0:1][500:1]"},
        // The last unit at the start of a window of its own still opens it.
        {"last unit opens its window", {0, 60, 120}, 60, 0, "[0:2][120:1]"},
        {"a single unit at time zero", {0}, 60, 0, "[0:1]"},
    };
    for (const Case& c : cases) {
        Record rec;
        AdPeakPlot plot(&rec.r);
        for (int t : c.lapses)
            rec.sweep(plot, t, {1, NAN, NAN, NAN});
        EXPECT_EQ(windowsText(plot, c.g, c.z), c.want) << c.name;
    }
}

TEST(AdPeakPlot, WindowLengthsBelowOneSecondAreRefused)
{
    Record rec;
    AdPeakPlot plot(&rec.r);
    rec.sweep(plot, 0, {1, 1, 1, 1});
    rec.sweep(plot, 10, {1, 1, 1, 1});
    for (double g : {0.0, -60.0, 0.5, double(NAN)}) {
        std::array<bool, 4> present{};
        int st = 0;
        EXPECT_TRUE(plot.analyzeForTimeWindow(g, 0, present, &st).empty()) << g;
        EXPECT_EQ(st, 266) << g;
        EXPECT_EQ(lastErrorMessage(), "The time window must be at least 1 second.");
    }
}

TEST(AdPeakPlot, StatisticsOfAWindow)
{
    Record rec;
    AdPeakPlot plot(&rec.r);
    rec.sweep(plot, 0, {1, 5, NAN, NAN});
    rec.sweep(plot, 10, {3, NAN, NAN, NAN});
    std::array<bool, 4> present{};
    const auto w = plot.analyzeForTimeWindow(60, 0, present);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(present, (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(w[0]->peak[0].mean(), 2);
    EXPECT_EQ(w[0]->peak[0].standardDeviation(), 1);
    EXPECT_EQ(w[0]->peak[0].coefficientOfVariation(), 50);
    EXPECT_EQ(w[0]->peak[1].standardDeviation(), 0);
    EXPECT_EQ(w[0]->peak[1].coefficientOfVariation(), 0);
    // Rounding can leave the sum of squares a hair below sum^2 / n.
    AdPeakPlot::Stat s{3, 3, 3 - 1e-12};
    EXPECT_EQ(s.standardDeviation(), 0);
}

TEST(AdPeakPlot, NoteOutput)
{
    PrefScope prefs;
    prefs.set("AdPeak_notePref_rawSw", true);
    prefs.set("AdPeak_notePref_CVoutSw", true);
    prefs.set("AdPeak_notePref_meanSec", 60);
    Record rec;
    AdPeakPlot plot(&rec.r);
    rec.sweep(plot, 0, {1, 5, NAN, NAN}, {0.5, 0, 0, 0});
    rec.sweep(plot, 10, {3, NAN, NAN, NAN});
    rec.sweep(plot, 20, {NAN, NAN, NAN, NAN});  // all frozen: no unit
    std::string text;
    ASSERT_EQ(plot.noteTextFor({"", 0}, text), 0);
    const std::string want =
        "peak measure result of ID00000020\n"
        "time[sec]\tpeak 1\tbase 1\tpeak 2\tbase 2\tpeak 3\tbase 3\tpeak 4\tbase 4\n"
        "0\t1.000000\t0.000000\t5.000000\t0.000000\t\t\t\t\n"
        "10\t3.000000\t0.000000\t\t\t\t\t\t\n"
        "time[sec]\tn\tpeak mean\tpeak stdev\tpeak COV\tbase mean\tbase stdev\tbase COV"
        "\tn\tpeak mean\tpeak stdev\tpeak COV\tbase mean\tbase stdev\tbase COV\n"
        "0\t2\t2.000000\t1.000000\t50.000000\t0.000000\t0.000000\t0.000000"
        "\t1\t5.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\n";
    EXPECT_EQ(text, want);
    // The EPSP offset adds to peak 1 in the tables only.
    prefs.set("AdPeak_UseEpspOffset", true);
    prefs.set("AdPeak_epspOffset", 0.25);
    ASSERT_EQ(plot.noteTextFor({"", 0}, text), 0);
    EXPECT_NE(text.find("0\t1.250000\t0.000000\t5.000000"), std::string::npos);
    EXPECT_NE(text.find("\n0\t2\t2.250000\t1.000000\t44.444444\t0.000000\t0.000000\t0.000000"
                        "\t1\t5.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(plot.units[0].peak[0], 1);
    // A window length of 0 answers the message and no note.
    prefs.set("AdPeak_notePref_meanSec", 0);
    EXPECT_EQ(plot.noteTextFor({"", 0}, text), 266);
    // Cancelling the dialog leaves the log unchanged.
    kdtest::KeptValue keepNoteDialog(AdPeakPlot::noteDialog);
    AdPeakPlot::noteDialog = [](AdPeakPlot&, AdPeakPlot::NoteRequest&) { return false; };
    std::string log = "kept";
    messageT m;
    m.code = msgLog;
    m.param1 = reinterpret_cast<std::int64_t>(&log);
    EXPECT_EQ(plot.message(&m), 257);
    EXPECT_EQ(log, "kept");
    AdPeakPlot::noteDialog = nullptr;
    m.code = msgMenuQuery;
    m.param1 = msgLog;
    EXPECT_EQ(plot.message(&m), 0);
}

class AdPeakPlotFile : public kdtest::TempFolderTest {
protected:
    // A data file of records with ids "CELL01a00k", one a minute.
    std::string writeDataFile(const std::string& name, int n)
    {
        const std::string p = adtest::writeMinuteRecords(path(name), n);
        EXPECT_FALSE(p.empty());
        return p;
    }
};

TEST_F(AdPeakPlotFile, TimeZeroFromASweepId)
{
    Record rec;
    rec.r.setFilePath(writeDataFile("cell3.dta", 4));
    AdPeakPlot plot(&rec.r);
    EXPECT_EQ(plot.timeZeroFromId("CELL01a002"), 120);
    EXPECT_EQ(plot.timeZeroFromId("a003"), 180);      // right-aligned, the rest wildcards
    EXPECT_EQ(plot.timeZeroFromId("cell01A001"), 60);  // letters without case
    EXPECT_EQ(plot.timeZeroFromId("0"), 0);           // the first record matches first
    EXPECT_EQ(plot.timeZeroFromId("CELL01a0020"), 0); // 11 characters
    EXPECT_EQ(plot.timeZeroFromId("ZZZ"), 0);
    // The note switch that takes time zero from the ID is read under the key
    // its default is registered with.
    PrefScope prefs;
    prefs.set("AdPeak_notePref_isTime0id", 1);
    prefs.set("AdPeak_notePref_groupSw", false);
    prefs.set("AdPeak_notePref_rawSw", true);
    rec.sweep(plot, 150, {1, NAN, NAN, NAN});
    std::string text;
    ASSERT_EQ(plot.noteTextFor({"CELL01a002", 0}, text), 0);
    EXPECT_NE(text.find("\n-120\t1.000000"), std::string::npos) << text;  // the unit at lapse 0 less 120 s
}

// Records every command and wave Igor would receive.
struct Recorder : igor::CommandChannel {
    std::vector<std::string> commands;
    std::map<std::string, igor::Wave> waves;
    std::vector<std::string> order;
    std::string failWave;
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        order.push_back("cmd " + c);
        return 0;
    }
    int loadWave(const igor::Wave& w, bool) override
    {
        if (w.name == failWave)
            return 256;
        waves[w.name] = w;
        order.push_back("wave " + w.name);
        return 0;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string& c : commands)
            s += c + "\n";
        return s;
    }
};

struct IgorScope {
    explicit IgorScope(igor::CommandChannel* c) { igor::setChannel(c); }
    ~IgorScope()
    {
        igor::setChannel(nullptr);
        sharedPeakPlotExportSettings() = PeakPlotExportSettings();
    }
};

class AdPeakPlotIgorExport : public kdtest::TempFolderTest {
protected:
    Record rec;
    AdPeakPlotIgor plot{&rec.r};
    Recorder igor;
    IgorScope scope{&igor};
    void SetUp() override
    {
        rec.r.setFilePath(path("cell3.dta"));
        rec.sweep(plot, 0, {1, 2, NAN, NAN}, {5, 6, 0, 0});
        rec.sweep(plot, 900, {3, 4, NAN, NAN}, {7, 8, 0, 0});
        rec.sweep(plot, 1000, {5, 6, NAN, NAN}, {9, 10, 0, 0});
        rec.r.peak(2).channel = -1;
        rec.r.peak(3).channel = -1;
    }
};

TEST_F(AdPeakPlotIgorExport, WavesGraphsLayoutAndNote)
{
    PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    s.timeZeroMode = 2;
    s.timeZeroSeconds = 600;
    s.windowSeconds = 300;
    std::strcpy(s.peakLabels[0], "50% amp");
    ASSERT_EQ(plot.exportToIgor(), 0);
    // Lapses less time zero; the value waves carry the channel's unit.
    ASSERT_TRUE(igor.waves.count("cell3RawLapse1"));
    EXPECT_EQ(igor.waves["cell3RawLapse1"].values(), (std::vector<double>{-600, 300, 400}));
    EXPECT_EQ(igor.waves["cell3RawLapse1"].dataUnit, "sec");
    EXPECT_EQ(igor.waves["cell3RawPeak2"].values(), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(igor.waves["cell3RawBase1"].values(), (std::vector<double>{5, 7, 9}));
    EXPECT_EQ(igor.waves["cell3RawPeak1"].dataUnit, "mV");
    EXPECT_EQ(igor.waves.count("cell3RawPeak3"), 0u);  // no values: no waves
    // The windows of 300 s from 600 s: [-600, -300) holds the first sweep,
    // [300, 600) the other two.
    EXPECT_EQ(igor.waves["cell3MeanLapse1"].values(), (std::vector<double>{-600, 300}));
    EXPECT_EQ(igor.waves["cell3MeanPeak1"].values(), (std::vector<double>{1, 4}));
    EXPECT_EQ(igor.waves["cell3StdPeak1"].values(), (std::vector<double>{0, 1}));
    EXPECT_EQ(igor.waves["cell3MeanBase2"].values(), (std::vector<double>{6, 9}));
    const std::string all = igor.all();
    EXPECT_NE(all.find("Display/M/W=(1,1,16,12)/L=l1 cell3RawPeak1 vs cell3RawLapse1 as \"cell3RawGraph\";DoWindow "
                       "/C cell3RawGraph"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("AppendToGraph/R=r1 cell3RawBase1 vs cell3RawLapse1"), std::string::npos);
    EXPECT_NE(all.find("ModifyGraph rgb(cell3RawPeak1)=(32767,1024,1024),freePos(l1)=0,lblPos(l1)=40"),
              std::string::npos);
    EXPECT_NE(all.find("freePos(l2)=48"), std::string::npos);
    EXPECT_NE(all.find("Label l1 \"50% amp\""), std::string::npos);  // a percent sign stays as it is
    EXPECT_NE(all.find("Legend \"\\s(cell3RawPeak1) 50% amp\\n\\s(cell3RawBase1) base1"), std::string::npos);
    EXPECT_NE(all.find("ModifyGraph margin(left) = 96,margin(right)=96,mode=2;"), std::string::npos);
    EXPECT_NE(all.find("ErrorBars cell3MeanPeak1 Y, wave=(cell3StdPeak1,cell3StdPeak1)"), std::string::npos);
    EXPECT_NE(all.find(",mode=3,marker=19;"), std::string::npos);
    EXPECT_NE(all.find("Layout/M/W=(4,3,17.5,20)/C=1 cell3RawGraph (2.5,8,18,16)/F=0/T=1 as \"cell3Layout\";"
                       "Textbox/F=0/A=LB/X=80/y=94 \"\\Z20\\f01cell3\""),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("AppendToLayout/M cell3MeanGraph (2.5,16.5,18,24.5)/F=0/T=1"), std::string::npos);
    EXPECT_EQ(igor.commands.back().rfind("Textbox/F=0/N=note/A=LB/X=10/Y=4 \"exp time: ", 0), 0u);
    // Every command line stays within 398 characters.
    for (const std::string& c : igor.commands)
        EXPECT_LE(c.size(), 398u) << c;
}

TEST_F(AdPeakPlotIgorExport, SettingsShapeTheSeries)
{
    PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    s.skipPeak[0] = 1;
    s.skipBase[1] = 1;
    s.exportMean = 0;
    s.exportStd = 1;
    s.rawGraphInLayout = 0;
    s.colourMode = 0;
    ASSERT_EQ(plot.exportToIgor(), 0);
    const std::string all = igor.all();
    // Peak 1's baseline opens the graph on the right axis r1.
    EXPECT_NE(all.find("Display/M/W=(1,1,16,12)/R=r1 cell3RawBase1 vs cell3RawLapse1"), std::string::npos) << all;
    EXPECT_NE(all.find("ModifyGraph rgb(cell3RawBase1)=(0,0,0)"), std::string::npos);
    EXPECT_NE(all.find("margin(left) = 48,margin(right)=48"), std::string::npos);
    // No means: no standard deviations, no error bars; no graph placed: no layout, no note.
    EXPECT_EQ(all.find("Std"), std::string::npos);
    EXPECT_EQ(all.find("ErrorBars"), std::string::npos);
    EXPECT_EQ(all.find("Layout"), std::string::npos);
    EXPECT_EQ(all.find("Textbox"), std::string::npos);
}

TEST_F(AdPeakPlotIgorExport, FailuresAndTheMeanTable)
{
    PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    // A wave that cannot be sent stops the set; its graph is still made from what was sent.
    igor.failWave = "cell3RawPeak2";
    EXPECT_EQ(plot.exportToIgor(), 256);
    EXPECT_EQ(igor.waves.count("cell3RawBase2"), 0u);
    EXPECT_EQ(igor.waves.count("cell3MeanLapse1"), 0u);
    EXPECT_NE(igor.all().find("Display/M/W=(1,1,16,12)"), std::string::npos);
    igor.failWave.clear();
    // A window length of 0 gives the message and no hang.
    s.windowSeconds = 0;
    s.exportRaw = 0;
    EXPECT_EQ(plot.exportToIgor(), 266);
    EXPECT_EQ(lastErrorMessage(), "The time window must be at least 1 second.");
    // The mean table beside the data file.
    s.windowSeconds = 300;
    s.exportMean = 0;
    s.saveMeanTable = 1;
    ASSERT_EQ(plot.exportToIgor(), 0);
    std::ifstream in(path("cell3 peak mean table.txt"));
    std::stringstream table;
    table << in.rdbuf();
    EXPECT_EQ(table.str(), "cell3\nlapse [sec]\tpeak1[mV]\tn\tpeak2[mV]\tn\n\n\n0\t1.000000\t1\t2.000000\t1\n"
                           "900\t4.000000\t2\t5.000000\t2\n");
    // A table that cannot be written is reported.
    rec.r.setFilePath(path("missing folder/cell3.dta"));
    EXPECT_EQ(plot.exportToIgor(), 266);
    EXPECT_NE(lastErrorMessage().find("peak mean table"), std::string::npos);
    // Without Igor Pro nothing is sent.
    igor::setChannel(nullptr);
    const std::size_t sent = igor.commands.size();
    EXPECT_EQ(plot.exportToIgor(), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    EXPECT_EQ(igor.commands.size(), sent);
}

TEST(AdPeakPlotIgorNames, NamesAreLegalAndFitIgor)
{
    Record rec;
    AdPeakPlotIgor plot(&rec.r);
    rec.r.setFilePath("/tmp/cell3.dta");
    EXPECT_EQ(plot.igorName(0, 2, 1), "cell3RawPeak2");
    EXPECT_EQ(plot.igorName(1, 4, 0), "cell3MeanGraph");
    EXPECT_EQ(plot.igorName(3, 0, 0), "cell3Layout");
    rec.r.setFilePath("/tmp/my cell-3 \"x\".dta");
    EXPECT_EQ(plot.igorName(0, 1, 0), "my_cell_3__x_RawLapse1");
    rec.r.setFilePath("/tmp/2024 cell.dta");
    EXPECT_EQ(plot.igorName(0, 1, 0), "a2024_cellRawLapse1");
    // A name of 30 characters is cut to 26, and shorter where the words would pass 31.
    rec.r.setFilePath("/tmp/abcdefghijklmnopqrstuvwxyz0123.dta");
    EXPECT_EQ(plot.igorName(3, 0, 0), "abcdefghijklmnopqrstuvwxyLayout");
    EXPECT_EQ(plot.igorName(4, 0, 0), "abcdefghijklmnopqrstuvwxyzNote");
    EXPECT_EQ(plot.igorName(1, 2, 3).size(), 31u);
    EXPECT_EQ(plot.igorName(1, 2, 3).substr(22), "MeanPeak4");
    // The export message and its menu entry; without a settings dialog the export is cancelled.
    kdtest::KeptValue keepDialog(AdPeakPlotIgor::exportSettingsDialog);
    AdPeakPlotIgor::exportSettingsDialog = nullptr;
    messageT m;
    m.code = msgMenuQuery;
    m.param1 = AdPeakPlotIgor::msgExportToIgor;
    EXPECT_EQ(plot.message(&m), 0);
    m.code = AdPeakPlotIgor::msgExportToIgor;
    EXPECT_EQ(plot.message(&m), 257);  // no dialog: cancelled
}

} // namespace

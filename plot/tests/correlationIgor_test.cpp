// The fit report of a correlation curve in its layouts and the export of
// curves to Igor Pro, checked on the traffic a recording channel keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/igor.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationIgor.h"

namespace {

struct Recording {
    igor::RecordingChannel rec;
    Recording() { igor::setChannel(&rec); }
    ~Recording() { igor::setChannel(nullptr); }
    bool has(const std::string& text) const
    {
        return std::find(rec.traffic.begin(), rec.traffic.end(), text) != rec.traffic.end();
    }
    std::size_t countStarting(const std::string& head) const
    {
        return std::size_t(std::count_if(rec.traffic.begin(), rec.traffic.end(),
                                         [&](const std::string& t) { return t.rfind(head, 0) == 0; }));
    }
    std::string dump() const
    {
        std::string s;
        for (const std::string& t : rec.traffic)
            s += t + "\n";
        return s;
    }
};

// P points of K channels on 20 lags; every channel curve carries a stored
// one-component fit (G0 0.05, tauD 0.3 ms, Ginf 0.002) unless unfitted.
void fill(kv::Correlation& c, std::int64_t P, std::int64_t K, const std::string& name, bool fitted = true)
{
    std::vector<double> tau;
    for (int i = 0; i < 20; ++i)
        tau.push_back(0.001 * (i + 1) * (i + 1));
    // The curves start from the built-in fit settings, whatever other windows left.
    const kv::corr::FitSettings saved = kv::corr::defaultFitSettings();
    kv::corr::copyDefaultFitSettings(kv::corr::defaultFitSettings());
    c.compute(P, K, &tau, 0, nullptr, tau.front(), tau.back(), false);
    kv::corr::defaultFitSettings() = saved;
    c.storedName = name;
    std::vector<kv::corr::FcsUnit*> all;
    c.collectUnits(all);
    for (kv::corr::FcsUnit* u : all) {
        for (std::size_t j = 0; j < u->G.size(); ++j)
            u->G[j] = 0.05 / (1 + u->tau[j] / 0.3) + 0.002;
        u->maxG = u->G[0];
        u->isRefitRequested = false;
        u->isFitted = fitted;
        u->fitG0 = 0.05, u->fitTauD[0] = 0.3, u->fitGinf = 0.002, u->fitS = 5;
    }
}

} // namespace

TEST(CorrelationReport, StylesTitlesLabelsAndUnfittedCurves)
{
    kv::Correlation one;
    fill(one, 1, 1, "cell");
    // Compact: no title, no bin items; a table row: title, items and count rates.
    const std::string compact = kv::fitReport(one, 0, 0, 0, true);
    EXPECT_EQ(compact.find("cell"), std::string::npos) << compact;
    EXPECT_EQ(compact.find("binFactor"), std::string::npos) << compact;
    EXPECT_EQ(compact.rfind("Ginf: 2.000e-03 G0: 5.000e-02 ", 0), 0u) << compact;
    const std::string row = kv::fitReport(one, 0, 0, 1, true);
    EXPECT_EQ(row.rfind("cell 1\tbinFactor:\t", 0), 0u) << row;
    EXPECT_NE(row.find("\tbleachCorrection:\tno\t"), std::string::npos) << row;
    EXPECT_EQ(row.back(), '\n');
    const std::string text = kv::fitReport(one, 0, 0, 3, true);
    EXPECT_EQ(text.rfind("binFactor: ", 0), 0u) << text;
    EXPECT_NE(text.find("\n"), std::string::npos);

    // Two channels: the channel label; the cross curve is "fccs".
    kv::Correlation two;
    fill(two, 3, 2, "pair");
    EXPECT_EQ(kv::fitReport(two, 1, 1, 2, true).rfind("pair 2, ch2, binFactor: ", 0), 0u);
    EXPECT_EQ(kv::fitReport(two, 1, -1, 3, true).rfind("fccs, ", 0), 0u);
    // Out of range: the title and label only.
    EXPECT_EQ(kv::fitReport(two, 5, 0, 2, true), "pair 6, ch1");
    EXPECT_EQ(kv::fitReport(two, 0, 2, 0, true), "");

    // Unfitted, and a stored set has no bin items.
    kv::Correlation bare;
    fill(bare, 1, 1, "raw", false);
    EXPECT_EQ(kv::fitReport(bare, 0, 0, 1, true), "raw 1fit error\n");
    EXPECT_EQ(kv::fitReport(bare, 0, 0, 3, true), "fit error");
    kv::ExtractedCorrelation stored;
    fill(stored, 1, 1, "");
    EXPECT_EQ(kv::fitReport(stored, 0, 0, 3, true).find("binFactor"), std::string::npos);
}

TEST(CorrelationIgor, OneCurveGoesWithItsLagWaveGraphFitAndReport)
{
    Recording r;
    kv::Correlation one;
    fill(one, 1, 1, "cell");
    std::int64_t counter = 0;
    ASSERT_EQ(kv::exportCurveToIgor(one, 0, 0, nullptr, nullptr, false, nullptr, counter, false, nullptr), 0)
        << lastErrorMessage();
    EXPECT_EQ(counter, 1);
    ASSERT_FALSE(r.rec.waves.empty());
    EXPECT_EQ(r.rec.waves[0].name, "cell_lapseMsec");
    EXPECT_EQ(r.rec.waves[0].numberType, igor::kFloat64);
    EXPECT_EQ(r.rec.waves[0].points, 20);
    EXPECT_TRUE(r.has("LoadWave cell")) << r.dump();
    EXPECT_EQ(r.countStarting("Display/N=gcell cell vs cell_lapseMsec as \"gcell\"; ModifyGraph rgb="), 1u)
        << r.dump();
    EXPECT_TRUE(r.has("AutoPositionWindow"));
    // The fit's residual and curve waves join the graph (one component: no component waves).
    EXPECT_TRUE(r.has("LoadWave cell_residual")) << r.dump();
    EXPECT_TRUE(r.has("LoadWave cell_fit")) << r.dump();
    EXPECT_FALSE(r.has("LoadWave cell_fit1"));
    EXPECT_EQ(r.countStarting("AppendToGraph /W=gcell cell_fit vs cell_lapseMsec"), 1u) << r.dump();
    // An unset fit range (0 .. 0) takes in no lag: the marker is drawn from 0 to 0.
    EXPECT_EQ(r.countStarting("SetDrawLayer UserBack;SetDrawEnv fillfgc=(61440,61440,61440),linethick=0,"
                              "xcoord=bottom,ycoord=prel;drawRect 0,1,0,0;SetDrawLayer UserFront"),
              1u)
        << r.dump();
    EXPECT_TRUE(r.has("TextBox/C/N=title/F=0/A=LT/X=75/Y=5 \"\\Z11gcell\""));
    EXPECT_EQ(r.countStarting("TextBox/W=gcell /F=0/B=1/A=LT/X=15/Y=20 \"\\Z09cell 1, binFactor: "), 1u) << r.dump();
    EXPECT_TRUE(r.has("ShowTools /W=gcell /A arrow; Label bottom \"[ms]\"; Label left \"G\\Z09\\B0\""));
    EXPECT_EQ(r.countStarting("AppendToLayout"), 0u);

    // A bad point or channel: 256, the counter unchanged.
    EXPECT_EQ(kv::exportCurveToIgor(one, 1, 0, nullptr, nullptr, false, nullptr, counter, false, nullptr), 256);
    EXPECT_EQ(kv::exportCurveToIgor(one, 0, 1, nullptr, nullptr, false, nullptr, counter, false, nullptr), 256);
    EXPECT_EQ(counter, 1);
}

TEST(CorrelationIgor, NamesOfPointsAndChannelsBatchesLayoutsAndLongReports)
{
    Recording r;
    kv::Correlation two;
    fill(two, 3, 2, "pair");
    std::int64_t counter = 2;
    const std::string overlay = "overlay_gpair";
    kv::IgorLayoutRect rect{110, 90, 10, 20};
    ASSERT_EQ(kv::exportCurveToIgor(two, 1, 1, nullptr, nullptr, true, &rect, counter, false, &overlay), 0);
    EXPECT_TRUE(r.has("LoadWave pair_1_2")) << r.dump();
    EXPECT_EQ(r.countStarting("Display/N=gpair_1_2 pair_1_2 vs pair_lapseMsec"), 1u) << r.dump();
    // A later curve of a batch joins the overlay graph; its box is placed by the counter.
    EXPECT_EQ(r.countStarting("AppendToGraph /W=overlay_gpair pair_1_2 vs pair_lapseMsec"), 1u) << r.dump();
    EXPECT_EQ(r.countStarting("TextBox/W=gpair_1_2 /F=0/B=1/A=LT/X=25/Y=50 "), 1u) << r.dump();
    EXPECT_TRUE(r.has("AppendToLayout /R gpair_1_2 (10.0,20.0,110.0,90.0)/F=0/T=1")) << r.dump();
    EXPECT_EQ(r.countStarting("AppendToLayout /R overlay_gpair"), 0u);  // placed with the batch's first curve
    EXPECT_EQ(rect.top, 160);
    EXPECT_EQ(counter, 3);

    r.rec.traffic.clear();
    counter = 0;
    ASSERT_EQ(kv::exportCurveToIgor(two, 1, -1, nullptr, nullptr, true, nullptr, counter, false, &overlay), 0);
    EXPECT_TRUE(r.has("LoadWave pair_1_fccs")) << r.dump();
    EXPECT_EQ(r.countStarting("Display/N=overlay_gpair pair_1_fccs vs pair_lapseMsec as \"overlay_gpair\""), 1u)
        << r.dump();
    EXPECT_TRUE(r.has("AppendToLayout/R gpair_1_fccs /F=0/T=1"));
    EXPECT_TRUE(r.has("AppendToLayout/R overlay_gpair /F=0/T=1"));
    EXPECT_TRUE(r.has("ShowTools /W=overlay_gpair /A arrow; Label bottom \"[ms]\"; Label left \"G\\Z09\\B0\""));

    // A long report goes as one box and further pieces of at most 300
    // characters; a quote in the set's name stays inside the Igor text.
    r.rec.traffic.clear();
    kv::Correlation named;
    fill(named, 1, 1, std::string(650, 'n') + "\"; DeleteFolder root:");
    counter = 0;
    ASSERT_EQ(kv::exportCurveToIgor(named, 0, 0, nullptr, nullptr, false, nullptr, counter, false, nullptr), 0);
    EXPECT_EQ(r.countStarting("TextBox/W="), 1u) << r.dump();
    EXPECT_GE(r.countStarting("AppendText /W="), 2u) << r.dump();
    for (const std::string& t : r.rec.traffic)
        if (t.rfind("AppendText", 0) == 0) {
            const std::size_t open = t.find('"');
            EXPECT_LE(t.size() - open - 2, 300u + 1) << t;
        }
    const std::string all = r.dump();
    std::size_t seen = 0;
    for (std::size_t at = all.find("\"; DeleteFolder"); at != std::string::npos;
         at = all.find("\"; DeleteFolder", at + 1), ++seen)
        EXPECT_EQ(all[at - 1], '\\') << at;
    EXPECT_GE(seen, 2u);

    // A failing Igor answers its status.
    r.rec.failWith = 266;
    EXPECT_NE(kv::exportCurveToIgor(two, 0, 0, nullptr, nullptr, false, nullptr, counter, false, nullptr), 0);
}

TEST(CorrelationIgor, TheWindowExportsItsSelectedRowsAsOneBatch)
{
    Recording r;
    kv::CorrelationUIonline w;
    w.correlate({{0, 0}, {1, 0}}, [](std::int64_t u, std::int64_t) {
        std::vector<double> x(400);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = double((i * (u + 3)) % 7);
        return x;
    }, 1, 20);
    w.storedName = "trace";
    ASSERT_EQ(w.items.size(), 2u);
    // Both rows: one batch, both curves in the overlay graph.
    ASSERT_EQ(w.exportSelectionToIgor(nullptr, nullptr, false, nullptr), 0) << r.dump();
    EXPECT_EQ(r.countStarting("Display/N=overlay_trace "), 1u) << r.dump();
    EXPECT_EQ(r.countStarting("AppendToGraph /W=overlay_trace "), 1u) << r.dump();
    EXPECT_EQ(r.countStarting("TextBox/W=gtrace_1 /F=0/B=1/A=LT/X=20/Y=35 "), 1u) << r.dump();
    // One selected row: no overlay.
    r.rec.traffic.clear();
    w.setSelection({1});
    ASSERT_EQ(w.exportSelectionToIgor(nullptr, nullptr, false, nullptr), 0);
    EXPECT_EQ(r.countStarting("Display/N=overlay"), 0u) << r.dump();
    EXPECT_EQ(r.countStarting("Display/N=gtrace_1 trace_1 vs trace_lapseMsec"), 1u) << r.dump();
}

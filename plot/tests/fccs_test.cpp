// Two-colour fits of a cross-correlation curve with its two channel curves:
// the models, the multi-start fit with its three minimisers, the report and
// the drawn model curves.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bridges/igor.h"
#include "platform/qt/qtCanvas.h"
#include "plot/correlation/correlation.h"
#include "plot/correlation/correlationDraw.h"
#include "plot/correlation/correlationIgor.h"
#include "plot/correlation/fccsUnit.h"

using kv::corr::FccsModel_CrosstalkGtoR;
using kv::corr::FccsModel_NoCrossTalk;
using kv::corr::FccsUnit;
using kv::corr::FitSettings;
using kv::corr::FcsUnit;

namespace {

FitSettings defaults()
{
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    return s;
}

std::vector<double> lagTimes()
{
    std::vector<double> t;
    for (int i = 0; i < 60; ++i)
        t.push_back(0.001 * std::pow(10.0, i * 0.1));  // 1 us .. ~800 ms
    return t;
}

// A point whose three curves follow the cross-talk model exactly.
struct TwoColour {
    FcsUnit green, red;
    FccsUnit cross;
    FccsModel_CrosstalkGtoR truth;

    explicit TwoColour(const FitSettings& s)
    {
        truth.initFromSettings(s, nullptr, nullptr);
        truth.tauD.value = 0.5;
        truth.tauD2.value = 2;
        truth.tauD3.value = 5;
        truth.GinfG.value = 2e-4;
        truth.GinfR.value = 1e-4;
        truth.C1.value = 30;
        truth.C2.value = 40;
        truth.C3.value = 15;
        for (FcsUnit* u : {&green, &red, static_cast<FcsUnit*>(&cross)}) {
            u->tau = lagTimes();
            u->G.assign(u->tau.size(), 0);
            u->applyFitSettings(s);
        }
        for (std::size_t i = 0; i < green.tau.size(); ++i) {
            truth.evaluate(green.tau[i]);
            green.G[i] = truth.Gg;
            red.G[i] = truth.Gr;
            cross.G[i] = truth.Gx;
        }
        cross.colour = kv::corr::kCrossColour;
        cross.greenUnit = &green;
        cross.redUnit = &red;
    }
};

} // namespace

TEST(FccsModel, CrossTalkAndBindingValues)
{
    FitSettings s = defaults();
    s.isC3fixedToZero = true;
    s.isFitGinf = false;
    FccsModel_CrosstalkGtoR m;
    m.initFromSettings(s, nullptr, nullptr);
    // No G values: g0 is 1 and C1 starts at u; C3 is held at 0.
    EXPECT_DOUBLE_EQ(m.C1.value, m.u);
    EXPECT_EQ(m.C3.value, 0);
    m.tauD.value = 1;
    m.C1.value = 20;
    m.C2.value = 30;
    m.GrDivGg.value = 0.2;
    m.RrDivGg.value = 0.5;
    m.evaluate(0.7);
    const double D1 = m.diffusion(0.7, 1), W = 30 * 0.5 + 20 * 0.2;
    EXPECT_DOUBLE_EQ(m.Gg, m.u * D1 / 20);
    EXPECT_DOUBLE_EQ(m.Gx, m.u * 0.2 * D1 / W);
    m.GrDivGg.value = 0;
    m.evaluate(0.7);
    EXPECT_EQ(m.Gx, 0);

    // Fixed ratios with the default ratios: the third species has diffusion time 0.
    s = defaults();
    s.isTauRatioFixed = true;
    FccsModel_NoCrossTalk b;
    b.initFromSettings(s, nullptr, nullptr);
    b.tauD.value = 1;
    b.Kd.value = b.Cb.value = 10;
    b.r.value = 0.5;
    b.Cat.value = 8;
    b.computeAmplitudes();
    const double S1 = 8 * 0.5 / 2, rc = 5;
    EXPECT_DOUBLE_EQ(b.Ag, b.u / 8);
    EXPECT_DOUBLE_EQ(b.Ar, b.u / (rc + S1));
    EXPECT_DOUBLE_EQ(b.Ax, b.u * S1 / ((rc + S1) * 8));
    b.evaluate(0.3);
    EXPECT_EQ(b.D3, 0);
    EXPECT_DOUBLE_EQ(b.D2, b.diffusion(0.3, 1.26));
    // No labelled ligand: no target carries red, the amplitudes are not finite.
    b.r.value = 0;
    b.computeAmplitudes();
    EXPECT_TRUE(std::isinf(b.Ag));
    EXPECT_TRUE(std::isnan(b.Ar));
}

TEST(FccsModel, FreeParameterVector)
{
    struct Case {
        bool ginf, triplet, tripletFixed, ratioFixed, c3Fixed, fitR, fitG;
        int crossTalk, binding;
    };
    const Case cases[] = {
        {false, false, false, false, false, false, false, 6, 7},  // tauD tauD2 | C1 C2 C3 tauD3 | Kd r Cb Cat tauD3
        {true, true, false, false, false, true, true, 14, 13},
        {true, true, true, true, false, false, false, 8, 9},
        {false, false, false, true, true, true, false, 4, 5},
    };
    for (const Case& c : cases) {
        FitSettings s = defaults();
        s.isFitGinf = c.ginf;
        s.isTriplet = c.triplet;
        s.isTripletTauFixed = c.tripletFixed;
        s.isTauRatioFixed = c.ratioFixed;
        s.isC3fixedToZero = c.c3Fixed;
        s.isFitRrDivGg = c.fitR;
        s.isFitGrDivGg = c.fitG;
        FccsModel_CrosstalkGtoR x;
        x.initFromSettings(s, nullptr, nullptr);
        FccsModel_NoCrossTalk b;
        b.initFromSettings(s, nullptr, nullptr);
        EXPECT_EQ(x.freeCount(), c.crossTalk);
        EXPECT_EQ(b.freeCount(), c.binding);
        EXPECT_EQ(x.buildFreeArrays(0), c.crossTalk);
        EXPECT_EQ(x.names.front(), "tauD");
        ASSERT_EQ(int(x.stepArray.size()), c.crossTalk);
        // Steps are the start times the relative step; a vector round-trips.
        EXPECT_DOUBLE_EQ(x.stepArray[0], x.startArray[0] * 0.2);
        std::vector<double> v(std::size_t(x.freeCount()));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 0.01 * double(i + 1);
        x.setFromVector(v.data());
        EXPECT_EQ(x.tauD.value, 0.01);
        if (!c.ginf)
            EXPECT_EQ(x.GinfG.value, 0);
        if (c.fitG)
            EXPECT_EQ(x.GrDivGg.value, v.back());
        else
            EXPECT_EQ(x.GrDivGg.value, s.fccsGrDivGgStart);
    }
}

TEST(FccsUnit, FitsTheThreeCurvesTogether)
{
    // Levenberg-Marquardt on the weighted curves, Powell on the unweighted ones.
    for (int minimizer : {0, 1}) {
        FitSettings s = defaults();
        s.fccsMinimizer = minimizer;
        s.isWeighted = minimizer == 0;
        s.tauD1Start = {0.2, 1, 2};
        s.fitTauMin = 0.001;
        s.fitTauMax = 1000;
        TwoColour p(s);
        ASSERT_EQ(p.cross.refit(), 0) << "minimiser " << minimizer;
        ASSERT_TRUE(p.cross.model);
        auto& m = static_cast<FccsModel_CrosstalkGtoR&>(*p.cross.model);
        EXPECT_NEAR(m.tauD.value, 0.5, 0.01) << minimizer;
        EXPECT_NEAR(m.C1.value / 30, 1, 0.02) << minimizer;
        EXPECT_NEAR(m.C2.value / 40, 1, 0.02) << minimizer;
        EXPECT_NEAR(m.C3.value / 15, 1, 0.05) << minimizer;
        EXPECT_LT(p.cross.rms, 1e-4 * p.green.G[0]);
        // The curves of the winner reproduce the data.
        m.evaluate(p.cross.tau[10]);
        EXPECT_NEAR(m.Gx / p.cross.G[10], 1, 1e-3);
        // The scales of the red and cross terms are the ratios of the curve sums.
        double sg = 0, sr = 0;
        for (std::size_t i = 0; i < p.green.G.size(); ++i)
            sg += p.green.G[i], sr += p.red.G[i];
        EXPECT_NEAR(p.cross.redScale, sg / sr, 1e-9 * sg / sr);
        // Weighted: the green curve carries the weights, one per fitted point; unweighted none.
        EXPECT_EQ(p.green.fitWeights.size(),
                  s.isWeighted ? std::size_t(p.cross.lastIndex - p.cross.firstIndex + 1) : 0u);
    }
}

// Rr/Gg fixed by the user (not fitted) keeps its value through every start of
// the cross-talk fit, even with Gr/Gg fitted: the start grid of S is not
// walked for it.
TEST(FccsUnit, AFixedRrDivGgKeepsItsValue)
{
    FitSettings s = defaults();
    s.fccsModel = 1;
    s.isFitRrDivGg = false;
    s.isFitGrDivGg = true;
    s.fccsRrDivGgStart = 0.1;
    s.sStart = {3, 5, 2};
    s.tauD1Start = {0.5, 0.5, 1};
    s.fitTauMin = 0.001;
    s.fitTauMax = 1000;
    TwoColour p(s);
    ASSERT_EQ(p.cross.refit(), 0);
    ASSERT_TRUE(p.cross.model);
    auto& m = static_cast<FccsModel_CrosstalkGtoR&>(*p.cross.model);
    EXPECT_EQ(m.RrDivGg.value, 0.1);
}

// A weighted fit of a range that does not start at the first lag weighs each
// point by its own weight: the curves fitted from their eleventh lag, behind
// ten others, give the fit of the same curves fitted from the first lag with
// those ten after them (the same first five values and the same sums, which
// give the starts and the scales).
TEST(FccsUnit, AWeightedRangeFurtherOnWeighsItsOwnPoints)
{
    FitSettings s = defaults();
    s.isWeighted = true;
    s.tauD1Start = {0.2, 1, 2};
    TwoColour first(s), further(s);
    for (TwoColour* p : {&first, &further})
        for (FcsUnit* u : {&p->green, &p->red, static_cast<FcsUnit*>(&p->cross)}) {
            // Not quite the model, so that the weights matter.
            for (std::size_t i = 0; i < u->G.size(); ++i)
                u->G[i] *= 1 + 0.05 * std::sin(1.7 * double(i));
            std::vector<double> extra, lags;
            for (int i = 0; i < 10; ++i)
                extra.push_back(u->G[std::size_t(i % 5)]);
            if (p == &first) {
                for (int i = 1; i <= 10; ++i)
                    lags.push_back(u->tau.back() * std::pow(10.0, 0.1 * i));
                u->G.insert(u->G.end(), extra.begin(), extra.end());
                u->tau.insert(u->tau.end(), lags.begin(), lags.end());
            } else {
                for (int i = 10; i > 0; --i)
                    lags.push_back(u->tau.front() * std::pow(10.0, -0.1 * i));
                u->G.insert(u->G.begin(), extra.begin(), extra.end());
                u->tau.insert(u->tau.begin(), lags.begin(), lags.end());
            }
        }
    ASSERT_EQ(first.cross.fit(0, 59), 0);
    ASSERT_EQ(further.cross.fit(10, 69), 0);
    EXPECT_EQ(further.green.fitWeights, first.green.fitWeights);
    // (equal but for the order the sums are formed in)
    EXPECT_NEAR(further.cross.rms / first.cross.rms, 1, 1e-4);
    EXPECT_NEAR(further.cross.model->tauD.value / first.cross.model->tauD.value, 1, 5e-3);
}

TEST(FccsUnit, RefusedAndFallbackFits)
{
    FitSettings s = defaults();
    s.fitTauMin = 0.001;
    s.fitTauMax = 1000;
    {
        // No channel curves: nothing happens.
        TwoColour p(s);
        p.cross.greenUnit = nullptr;
        EXPECT_EQ(p.cross.fit(0, 50), 256);
        EXPECT_FALSE(p.cross.isFitted);
    }
    struct Case {
        int model, minimizer, tauCount;
    };
    // An unknown model, an unknown minimiser and an empty start grid fit nothing.
    for (const Case c : {Case{3, 0, 1}, Case{1, 3, 1}, Case{1, 0, 0}, Case{0, 7, 2}}) {
        FitSettings t = s;
        t.fccsModel = c.model;
        t.fccsMinimizer = c.minimizer;
        t.tauD1Start.count = c.tauCount;
        TwoColour p(t);
        EXPECT_EQ(p.cross.fit(0, 50), 256) << c.model << " " << c.minimizer << " " << c.tauCount;
        EXPECT_FALSE(p.cross.isFitted);
        EXPECT_EQ(p.cross.model != nullptr, c.model != 3);
    }
    // Model 2: the cross curve alone as an FCS curve, with the same result as the plain fit.
    FitSettings t = s;
    t.fccsModel = 2;
    TwoColour p(t);
    FcsUnit plain(p.cross);
    EXPECT_EQ(p.cross.refit(), plain.refit());
    EXPECT_FALSE(p.cross.model);
    EXPECT_TRUE(p.cross.isFitted);
    EXPECT_DOUBLE_EQ(p.cross.fitTauD[0], plain.fitTauD[0]);
    EXPECT_DOUBLE_EQ(p.cross.rms, plain.rms);
}

TEST(FccsUnit, PointsLinkTheirCrossCurve)
{
    kv::Correlation c;
    c.compute(2, 2, nullptr, 0, nullptr, 0.01, 10, false);
    ASSERT_EQ(c.points().size(), 2u);
    for (auto& p : c.points()) {
        EXPECT_EQ(p->cross.greenUnit, p->units[0].get());
        EXPECT_EQ(p->cross.redUnit, p->units[1].get());
    }
    kv::Correlation one;
    one.compute(1, 1, nullptr, 0, nullptr, 0.01, 10, false);
    EXPECT_EQ(one.points()[0]->cross.greenUnit, nullptr);
}

TEST(FccsUnit, ReportOfTheModels)
{
    FitSettings s = defaults();
    s.isFitGinf = false;
    TwoColour p(s);
    // Without a two-colour fit: the G0 and diffusion times of the three curves.
    p.green.fitG0 = 0.5;
    p.green.fitTauD[0] = 0.25;
    const std::string plain = kv::corr::reportText(p.cross, 0, " ", " ", "|", false);
    EXPECT_EQ(plain, "Gg0: 5.000e-01 Gr0: - Gx0: -|tauDg: 0.25 tauDr: - tauDx: -");

    auto x = std::make_unique<FccsModel_CrosstalkGtoR>();
    x->initFromSettings(s, &p.green, &p.red);
    x->C1.value = 602.214129;
    x->C2.value = 2 * 602.214129;
    x->C3.value = 0.5 * 602.214129;
    x->tauD.value = 0.5;
    x->tauD2.value = 2;
    x->tauD3.value = 4;
    p.cross.model = std::move(x);
    p.cross.rms = 0.002;
    const std::string r = kv::corr::reportText(p.cross, 0, " ", " ", "|", true);
    EXPECT_EQ(r.substr(0, r.find(" Gg0")), "C1: 1 \xC2\xB5M  C2: 2 \xC2\xB5M  C3: 0.5 \xC2\xB5M  C3/(C1*C2): 0.250");
    EXPECT_NE(r.find(" tauD1: 0.5 tauD2: 2 tauD3: 4|rms: 2.000e-03"), std::string::npos) << r;

    p.cross.settings.isC3fixedToZero = true;
    const std::string f = kv::corr::reportText(p.cross, 0, " ", " ", "|", true);
    EXPECT_NE(f.find("C3: (fixed to 0)"), std::string::npos);
    EXPECT_EQ(f.find("tauD3"), std::string::npos);

    auto b = std::make_unique<FccsModel_NoCrossTalk>();
    b->initFromSettings(s, &p.green, &p.red);
    b->Ag = 0;
    p.cross.model = std::move(b);
    p.cross.rms = 0;
    const std::string k = kv::corr::reportText(p.cross, 0, " ", ":", "|", false);
    EXPECT_EQ(k.substr(0, k.find(" Gr0")), "N::1 Gg0::-:(inf uM)");
    EXPECT_NE(k.find("Kd::10 r::0.5 Cb::10 Cat::10"), std::string::npos) << k;
}

TEST(FccsUnit, DrawsTheThreeModelCurves)
{
    FitSettings s = defaults();
    s.fitTauMin = 0.001;
    s.fitTauMax = 1000;
    TwoColour p(s);
    auto redPixels = [&](bool withFit) {
        QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        kv::QtImageCanvas canvas(image, true);
        const kv::corr::AxisTransform x{-3, 6, 0, 300}, y{0, p.green.G[0] * 1.1, 200, -200};
        kv::corr::drawUnit(p.cross, canvas, {0, 0, 300, 200}, false, withFit, x, y, 0,
                           std::numeric_limits<double>::infinity());
        int n = 0;
        for (int j = 0; j < image.height(); ++j)
            for (int i = 0; i < image.width(); ++i) {
                const QColor c = image.pixelColor(i, j);
                n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return n;
    };
    // The data curve alone is blue; the fit adds the red channel's model curve.
    EXPECT_EQ(redPixels(false), 0);
    EXPECT_GT(redPixels(true), 20);
    EXPECT_TRUE(p.cross.isFitted);
    ASSERT_TRUE(p.cross.model);
}

TEST(FccsUnit, ExportsItsThreeModelCurvesToIgor)
{
    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    FitSettings s = defaults();
    s.fitTauMin = 0.001;
    s.fitTauMax = 1000;
    TwoColour p(s);
    std::string graph = "gx", second = "both";
    const std::string title = "cross";
    kv::corr::IgorCurveNames names;
    names.gWave = "cx";
    names.tauWave = "cx_lapseMsec";
    names.graphName = &graph;
    names.graphTitle = &title;
    names.secondGraph = &second;
    names.appendToSecond = true;
    EXPECT_EQ(kv::corr::exportUnitToIgor(p.cross, false, true, names), 0);
    igor::setChannel(nullptr);
    ASSERT_TRUE(p.cross.model);
    auto count = [&](const std::string& head) {
        return std::count_if(rec.traffic.begin(), rec.traffic.end(),
                             [&](const std::string& t) { return t.rfind(head, 0) == 0; });
    };
    std::string dump;
    for (const std::string& t : rec.traffic)
        dump += t + "\n";
    // The data curve, then the green, red and cross model waves in the second
    // graph, the cross model once more in the titled graph; no FCS fit waves.
    EXPECT_EQ(count("LoadWave cx_fitG"), 1) << dump;
    EXPECT_EQ(count("LoadWave cx_fitR"), 1) << dump;
    EXPECT_EQ(count("LoadWave cx_fitX"), 1) << dump;
    EXPECT_EQ(std::count(rec.traffic.begin(), rec.traffic.end(), std::string("LoadWave cx_fit")), 0) << dump;
    EXPECT_EQ(count("LoadWave cx_residual"), 0) << dump;
    EXPECT_EQ(count("AppendToGraph /W=both cx_fitG vs cx_lapseMsec"), 1) << dump;
    EXPECT_EQ(count("AppendToGraph /W=both cx_fitR vs cx_lapseMsec"), 1) << dump;
    EXPECT_EQ(count("AppendToGraph /W=both cx_fitX vs cx_lapseMsec"), 1) << dump;
    EXPECT_EQ(count("AppendToGraph /W=gx cx_fitX vs cx_lapseMsec"), 1) << dump;
    // The waves hold the model at the lags.
    const igor::Wave* fitR = nullptr;
    for (const igor::Wave& w : rec.waves)
        if (w.name == "cx_fitR")
            fitR = &w;
    ASSERT_NE(fitR, nullptr);
    ASSERT_EQ(fitR->points, std::int64_t(p.cross.tau.size()));
    double first = 0;
    std::memcpy(&first, fitR->data.data(), 8);
    p.cross.model->evaluate(p.cross.tau[0]);
    EXPECT_DOUBLE_EQ(first, p.cross.model->Gr);
}

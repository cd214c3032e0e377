// The correlation engine and the FCS fit against values numpy and scipy
// computed (tests/data/correlation_reference.py wrote the text read here): the
// lag grid, G of every estimator mode on an AR(1) trace fed in blocks, and a
// bounded least-squares fit of the 3-D model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plot/correlation/correlation.h"

namespace {

struct Reference {
    std::vector<std::int32_t> lags;
    double dt = 0, tmax = 0;
    double phi = 0, mean = 0, sigma = 0;
    std::int64_t n = 0;
    std::map<std::pair<int, int>, double> g;  // (mode, lag) -> G
    double fit[3] = {};
    bool ok = false;
};

const Reference& reference()
{
    static const Reference r = [] {
        Reference r;
        std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/correlation_reference.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string kind;
            s >> kind;
            if (kind == "lags") {
                s >> r.dt >> r.tmax;
                for (std::int32_t k; s >> k;)
                    r.lags.push_back(k);
            } else if (kind == "ar1") {
                s >> r.phi >> r.mean >> r.sigma >> r.n;
            } else if (kind == "g") {
                int mode = 0, lag = 0;
                double v = 0;
                s >> mode >> lag >> v;
                r.g[{mode, lag}] = v;
            } else if (kind == "fit") {
                s >> r.fit[0] >> r.fit[1] >> r.fit[2];
            }
        }
        r.ok = !r.lags.empty() && r.n > 0 && !r.g.empty() && r.fit[2] > 0;
        return r;
    }();
    return r;
}

// The trace the reference was computed on: xorshift64 uniforms, three of them
// (centred) an innovation of the AR(1) process around the mean.
std::vector<double> ar1Trace(const Reference& r)
{
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return (double(state >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    };
    std::vector<double> x(std::size_t(r.n));
    double y = 0;
    for (double& v : x) {
        const double a = uniform(), b = uniform(), c = uniform();
        y = r.phi * y + r.sigma * 2.0 * (((a + b) + c) - 1.5);
        v = r.mean + y;
    }
    return x;
}

} // namespace

TEST(CorrelationReference, LagGridIsNumpys)
{
    const Reference& r = reference();
    ASSERT_TRUE(r.ok) << "correlation_reference.txt missing or damaged";
    EXPECT_EQ(kv::Correlation::lagGrid(r.dt, r.tmax), r.lags);
}

TEST(CorrelationReference, EveryEstimatorModeMatchesTheWholeArrayFormulaOnAnAr1Trace)
{
    const Reference& r = reference();
    ASSERT_TRUE(r.ok);
    const std::vector<double> x = ar1Trace(r);
    // Blocks of uneven length: the streaming sums must reach back into earlier blocks.
    const std::int64_t cuts[] = {0, 7, 33334, 150001, r.n};
    for (const auto& [key, expected] : r.g) {
        kv::corr::FcsIntervalRec rec;
        rec.mode = key.first;
        rec.lag = key.second;
        double g = 0;
        for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
            g = rec.accumulateAuto(x.data() + cuts[i], cuts[i + 1] - cuts[i], 1, g);
        EXPECT_NEAR(g, expected, 1e-9 * std::abs(expected) + 1e-15) << "mode " << key.first << " lag " << key.second;
    }
    // And the direct estimator follows the process's own G(k) = sigma^2 / (1 - phi^2) / mean^2 phi^k.
    const double g0 = r.sigma * r.sigma / (1 - r.phi * r.phi) / (r.mean * r.mean);
    for (int lag : {1, 2, 5})
        EXPECT_NEAR(r.g.at({0, lag}), g0 * std::pow(r.phi, lag), 0.03 * g0 * std::pow(r.phi, lag)) << lag;
}

TEST(CorrelationReference, RefitOfThe3DModelMatchesScipyLeastSquares)
{
    const Reference& r = reference();
    ASSERT_TRUE(r.ok);
    kv::corr::FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.fitTauMin = 0;
    s.fitTauMax = 1e9;
    s.isWeighted = false;
    ASSERT_DOUBLE_EQ(s.Rz / s.Rxy, 20.0);
    // The 3-D model (G0 0.05, tauD 0.3 ms, Ginf 0.002) rippled by 1 % on the reference's lags.
    kv::corr::FcsUnit u;
    const double truth[3] = {0.002, 0.05, 0.3};
    s.S = 20;
    for (std::size_t j = 0; j < r.lags.size(); ++j) {
        const double t = r.dt * r.lags[j];
        u.tau.push_back(t);
        u.G.push_back(kv::corr::fcsModelValue(truth, nullptr, s, t) * (1 + 0.01 * std::sin(double(j))));
    }
    u.applyFitSettings(s);
    ASSERT_EQ(u.refit(), 0);
    EXPECT_NEAR(u.fitGinf, r.fit[0], 1e-3 * r.fit[1]);
    EXPECT_NEAR(u.fitG0, r.fit[1], 1e-3 * r.fit[1]);
    EXPECT_NEAR(u.fitTauD[0], r.fit[2], 1e-3 * r.fit[2]);
}

TEST(CorrelationReference, SmallIntegerSamplesGiveTheValuesOfTheGeneralPath)
{
    const Reference& r = reference();
    ASSERT_TRUE(r.ok);
    const std::vector<double> x = ar1Trace(r);
    // Two channels of 16-bit counts (signed and unsigned) and their doubles, fed in uneven blocks.
    const std::int64_t n = 60000;
    std::vector<std::int16_t> s16(std::size_t(2 * n));
    std::vector<std::uint16_t> u16(std::size_t(2 * n));
    std::vector<double> d(std::size_t(2 * n)), du(std::size_t(2 * n));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t c = 0; c < 2; ++c) {
            const double v = std::round(x[std::size_t(i + 7 * c)] * (c + 1)) - 150;
            s16[std::size_t(c * n + i)] = std::int16_t(v);
            d[std::size_t(c * n + i)] = double(std::int16_t(v));
            u16[std::size_t(c * n + i)] = std::uint16_t(std::int64_t(v) + 40000);
            du[std::size_t(c * n + i)] = double(std::uint16_t(std::int64_t(v) + 40000));
        }
    auto run = [&](auto* samples) {
        auto c = std::make_unique<kv::Correlation>();
        c->compute(1, 2, nullptr, 0, nullptr, 0.01, 200, false);
        std::int64_t at = 0;
        for (std::int64_t e : {std::int64_t(5), std::int64_t(9000), std::int64_t(31000), n}) {
            // The channels lie n apart; each block starts where the last ended.
            c->accumulate(samples + at, e - at, 1, n, 0);
            at = e;
        }
        return c;
    };
    for (const auto& [a, b] : {std::pair{run(s16.data()), run(d.data())}, std::pair{run(u16.data()), run(du.data())}}) {
        std::vector<kv::corr::FcsUnit*> ua, ub;
        a->collectUnits(ua);
        b->collectUnits(ub);
        ASSERT_EQ(ua.size(), 3u);  // two channels and their cross curve
        ASSERT_EQ(ub.size(), 3u);
        for (std::size_t k = 0; k < ua.size(); ++k)
            EXPECT_EQ(ua[k]->G, ub[k]->G) << k;
    }
}

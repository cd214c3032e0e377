#include "numeric/statTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace statTest;

namespace {

// The reference values made by tests/data/make_stat_tests.R (R 4.2.2).
std::map<std::string, std::vector<double>> reference()
{
    std::map<std::string, std::vector<double>> m;
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/stat_tests.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        s >> name;
        double v;
        while (s >> v)
            m[name].push_back(v);
    }
    return m;
}

const std::vector<float> kX = {0.5, 1.25, 2.0, 2.75, 3.5, 1.0, 0.75, 4.25, 2.5, 1.5, 3.0, 0.25};
const std::vector<float> kY = {1.5, 2.25, 3.0, 5.75, 6.5, 2.0, 4.75, 7.25, 3.5, 0.5, 5.0, 2.25, 6.0, 4.0, 3.25};

} // namespace

TEST(StatTests, MatchTheReferenceValues)
{
    auto ref = reference();
    ASSERT_FALSE(ref.empty()) << "stat_tests.txt missing";
    double p = 0, f = 0;
    ASSERT_EQ(fTestFloats(kX.data(), 12, kY.data(), 15, &p, &f), 0);
    EXPECT_NEAR(f, ref["ftest_f"][0], 1e-12);
    EXPECT_NEAR(p, ref["ftest_p"][0], 1e-10);
    double d = 0;
    ASSERT_EQ(ksTestFloats(kX.data(), 12, kY.data(), 15, &p, &d), 0);
    EXPECT_NEAR(d, ref["ks_d"][0], 1e-15);
    const double en = std::sqrt(12.0 * 15 / 27);
    EXPECT_NEAR(p, KSdist::tailProbability((en + 0.12 + 0.11 / en) * d), 0);

    double out[3];
    ASSERT_EQ(tTestEqualVarFloats(kX.data(), 12, kY.data(), 15, out), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], ref["t_equal"][std::size_t(i)], 1e-9);
    ASSERT_EQ(tTestUnequalVarFloats(kX.data(), 12, kY.data(), 15, out), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], ref["t_unequal"][std::size_t(i)], 1e-9);
    // ALGLIB's U test approximates its distribution (within a tenth of R's
    // normal approximation) and answers 0.25 for any larger p.
    ASSERT_EQ(mannWhitneyFloats(kX.data(), 12, kY.data(), 15, out), 0);
    for (int i = 0; i < 3; ++i) {
        const double r = std::min(0.25, ref["mwu"][std::size_t(i)]);
        EXPECT_NEAR(out[i], r, 0.1 * r) << i;
    }

    struct {
        const char* key;
        double a, b, x, tol;
    } beta[] = {{"betai_2_3_0.4", 2, 3, 0.4, 1e-14},
                {"betai_0.5_7.5_0.9", 0.5, 7.5, 0.9, 1e-14},
                {"betai_40_25_0.6", 40, 25, 0.6, 1e-12},
                {"betai_3500_4000_0.466", 3500, 4000, 0.466, 1e-7},  // the quadrature
                {"betai_3000_3000_0.49", 3000, 3000, 0.49, 1e-10}};  // still the continued fraction
    for (auto& c : beta)
        EXPECT_NEAR(betai(c.a, c.b, c.x), ref[c.key][0], c.tol) << c.key;
    EXPECT_NEAR(gammln(0.5), ref["gammln_0.5"][0], 1e-14);
    EXPECT_NEAR(gammln(7.25), ref["gammln_7.25"][0], 1e-13);
    EXPECT_NEAR(gammln(1234.5), ref["gammln_1234.5"][0], 1e-9);
    EXPECT_NEAR(gammln(0.5), std::lgamma(0.5), 1e-14);
    // The tail series is a short sum: close, not exact.
    for (auto [key, z] : {std::pair{"ksq_0.5", 0.5}, {"ksq_1.0", 1.0}, {"ksq_1.18", 1.18}, {"ksq_2.0", 2.0}})
        EXPECT_NEAR(KSdist::tailProbability(z), ref[key][0], 1e-6) << key;
}

TEST(StatTests, EdgeCasesAndErrors)
{
    EXPECT_EQ(KSdist::tailProbability(0.041), 1.0);
    EXPECT_EQ(KSdist::tailProbability(0), 1.0);
    const float a[] = {1, 2, 3, 4}, b[] = {4, 3, 2, 1};
    double p = 0, s = 0;
    ASSERT_EQ(ksTestFloats(a, 4, b, 4, &p, &s), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(p, 1);
    ASSERT_EQ(ksTestFloats(a, 0, b, 4, &p, &s), 0);  // an empty sample
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(std::isnan(p));
    ASSERT_EQ(fTestFloats(a, 4, b, 4, &p, nullptr), 0);
    EXPECT_NEAR(p, 1, 1e-12);
    const float one[] = {5};
    EXPECT_EQ(fTestFloats(one, 1, b, 4, &p, &s), 256);

    struct {
        std::function<void()> call;
        const char* text;
    } errors[] = {{[] { betai(0, 1, 0.5); }, "Bad a or b in routine betai"},
                  {[] { betai(1, 1, 1.5); }, "Bad x in routine betai"},
                  {[] { gammln(0); }, "bad arg in gammln"},
                  {[] { KSdist::tailProbability(-1); }, "bad z in KSdist"}};
    for (auto& e : errors) {
        try {
            e.call();
            ADD_FAILURE() << e.text;
        } catch (const StatError& err) {
            EXPECT_STREQ(err.what(), e.text);
        }
    }
    std::vector<double> v = {5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 11, 10, 5};
    sort(v.data(), std::int64_t(v.size()));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

/*
 * Checks the model against its closed form at radius zero, then its symmetry and its widening, and
 * then uses it to make noiseless samples for the fit. Settings are built in the order Rxy, S,
 * background, and parameters in the order theta, R, centre. Because the samples come from the
 * model itself, a mistake shared by model and fit would pass the recovery test, so the closed-form
 * case is the independent check.
 */
#include "numeric/dendriteShape.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(DendriteShape, AZeroRadiusPutsEverySampleAtTheCentre)
{
    struct Case {
        double d, Rxy, back, theta;
    } cases[] = {{0, 0.5, 0, 1}, {0.3, 0.5, 2, 1.5}, {-1.1, 0.8, -3, 0.2}};
    // For d 0.3, Rxy 0.5, background 2 and theta 1.5 the exponent is -2 * 0.09 / 0.25 = -0.72, so
    // about 659.1 is expected.
    for (const auto& c : cases) {
        const DendriteShapeSettings s{c.Rxy, 3, c.back};
        const double params[3] = {c.theta, 0, 1.0};
        const double expected = c.back + 900 * c.theta * std::exp(-2 * c.d * c.d / (c.Rxy * c.Rxy));
        EXPECT_NEAR(dendriteShapeModel(params, 1.0 + c.d, s), expected, 1e-12 * std::fabs(expected) + 1e-12);
    }
}

TEST(DendriteShape, TheModelIsSymmetricAndWidensWithTheRadius)
{
    const DendriteShapeSettings s{0.4, 3, 0};
    const double thin[3] = {1, 0.2, 0}, thick[3] = {1, 1.0, 0};
    EXPECT_NEAR(dendriteShapeModel(thick, 0.7, s), dendriteShapeModel(thick, -0.7, s), 1e-9);
    // Relative to its peak, the profile of the thicker section falls off later.
    const double thinRatio = dendriteShapeModel(thin, 0.6, s) / dendriteShapeModel(thin, 0, s);
    const double thickRatio = dendriteShapeModel(thick, 0.6, s) / dendriteShapeModel(thick, 0, s);
    EXPECT_GT(thickRatio, thinRatio);
}

std::vector<double> profile(const std::vector<double>& x, const double c[3], const DendriteShapeSettings& s)
{
    std::vector<double> y;
    for (double v : x)
        y.push_back(dendriteShapeModel(c, v, s));
    return y;
}

TEST(DendriteShape, TheFitRecoversANoiselessSection)
{
    const DendriteShapeSettings s{0.4, 3, 10};
    const double truth[3] = {2.5, 0.8, 0.3};
    std::vector<double> x;
    for (int i = 0; i <= 60; ++i)
        x.push_back(-3 + 0.1 * i);
    const std::vector<double> y = profile(x, truth, s);
    // No entry is within tolerance of the truth, so the checks pass only if the fit writes all
    // three.
    double c[3] = {-1, -1, -1};
    ASSERT_EQ(fitDendriteShape(x.data(), y.data(), std::int64_t(x.size()), s, c), 0);
    EXPECT_NEAR(c[0], truth[0], 1e-4 * truth[0]);
    EXPECT_NEAR(std::fabs(c[1]), truth[1], 1e-4 * truth[1]);  // the model depends on R squared only
    EXPECT_NEAR(c[2], truth[2], 1e-4);
}

TEST(DendriteShape, UndefinedModelsAndBadSamplesAreAFitError)
{
    const double truth[3] = {2.5, 0.8, 0.3};
    std::vector<double> x;
    for (int i = 0; i <= 30; ++i)
        x.push_back(-3 + 0.2 * i);
    // Sampled with valid settings, so each case below breaks only one thing: a setting, the sample
    // count or one sample.
    const std::vector<double> good = profile(x, truth, {0.4, 3, 10});
    std::vector<double> withNaN = good;
    withNaN[7] = std::numeric_limits<double>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        DendriteShapeSettings s;
        const std::vector<double>* y;
        std::int64_t n;
    } cases[] = {
        {"Rxy 0 (the preference's default)", {0, 3, 10}, &good, 31},
        {"negative Rxy", {-0.4, 3, 10}, &good, 31},
        {"Rxy not a number", {nan, 3, 10}, &good, 31},
        {"S 0", {0.4, 0, 10}, &good, 31},
        {"two samples", {0.4, 3, 10}, &good, 2},
        {"a sample that is not a number", {0.4, 3, 10}, &withNaN, 31},
    };
    for (const auto& c : cases) {
        // Distinct markers show that a failed fit leaves the caller's parameters as they were.
        double params[3] = {7, 8, 9};
        EXPECT_NE(fitDendriteShape(x.data(), c.y->data(), c.n, c.s, params), 0) << c.what;
        EXPECT_EQ(params[0], 7) << c.what;
        EXPECT_EQ(params[1], 8) << c.what;
        EXPECT_EQ(params[2], 9) << c.what;
    }
}

} // namespace

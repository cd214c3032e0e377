#include "numeric/curveFit.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <interpolation.h>

#include "containers/vecT.h"

namespace {

// One noiseless sample set with R's least-squares fit of it (tests/data/make-reference-fits.R).
struct ReferenceCase {
    std::string name;
    int model = 0;
    std::vector<double> x, y, fit;
};

std::vector<double> numbersAfter(const std::string& line, const char* tag)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, tag);
    std::vector<double> v;
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

std::vector<ReferenceCase> referenceCases()
{
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/reference-fits.txt");
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0)
            continue;
        ReferenceCase c;
        std::istringstream head(line.substr(5));
        head >> c.name >> c.model;
        std::string xs, ys, fs;
        std::getline(in, xs);
        std::getline(in, ys);
        std::getline(in, fs);
        c.x = numbersAfter(xs, "x");
        c.y = numbersAfter(ys, "y");
        c.fit = numbersAfter(fs, "fit");
        cases.push_back(std::move(c));
    }
    return cases;
}

// Each parameter within 1e-6 of R's, relative to its own size or, for a
// parameter that is 0 in R's fit, to the largest parameter of the fit.
void expectNearReference(const ReferenceCase& c, const double* params, const char* path)
{
    double largest = 0;
    for (double f : c.fit)
        largest = std::max(largest, std::fabs(f));
    for (std::size_t i = 0; i < c.fit.size(); ++i) {
        const double size = std::fabs(c.fit[i]) > 1e-9 * largest ? std::fabs(c.fit[i]) : largest;
        EXPECT_NEAR(params[i], c.fit[i], 1e-6 * size) << c.name << " (" << path << ") parameter " << i;
    }
}

// Start values 10 % off the reference fit, for models whose guess lies in another basin.
std::vector<double> offStart(const ReferenceCase& c)
{
    std::vector<double> p(c.fit);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] *= (i % 2 ? 1.1 : 0.92);
    p.resize(8, 0.0);
    return p;
}

TEST(CurveFitReference, TheLevenbergMarquardtPathMatchesR)
{
    const auto cases = referenceCases();
    ASSERT_EQ(cases.size(), 8u) << "tests/data/reference-fits.txt missing or short";
    for (const auto& c : cases) {
        const auto n = std::int64_t(c.x.size());
        // From the program's own start values where they lead to the fit, and from
        // nearby values for every model.
        for (int guess : {1, 0}) {
            // The guesses of models 3 and 7 lead elsewhere on these samples: the
            // offset guess mirrors a decay, the second Gaussian starts on the first.
            if (guess && (c.model == 3 || c.model == 7))
                continue;
            std::vector<double> p = offStart(c);
            double rms = -1;
            const kvStatus status = fitCurve(c.x.data(), c.y.data(), n, p.data(), c.model, guess, &rms);
            ASSERT_EQ(status, 0) << c.name << " guess " << guess;
            expectNearReference(c, p.data(), guess ? "guess" : "start");
            EXPECT_GE(rms, 0.0);
            EXPECT_LT(rms, 1e-3) << c.name;
        }
    }
}

TEST(CurveFitReference, TheLsfitPathMatchesRForGaussians)
{
    for (const auto& c : referenceCases()) {
        if (c.model != 6 && c.model != 7)
            continue;
        // What the plot fits pass: lower limits, which the fit does not apply.
        const double lower7[6] = {-1e16, 1e-16, -1e16, 0, 0, 0};
        const double lower6[3] = {0, 1e-16, 0};
        std::vector<double> p = offStart(c);
        double rms = -1;
        const kvStatus status = fitCurve(c.x.data(), c.y.data(), std::int64_t(c.x.size()), p.data(), c.model, 0, &rms,
                                         c.model == 7 ? lower7 : lower6);
        ASSERT_EQ(status, 0) << c.name;
        expectNearReference(c, p.data(), "lsfit");
        EXPECT_LT(rms, 1e-3);
        EXPECT_GE(rms, 0.0);
    }
}

TEST(CurveFitReference, WeightsAndUnalignedSamplesGiveTheSameFit)
{
    for (const auto& c : referenceCases()) {
        if (c.model != 2)
            continue;
        const auto n = std::int64_t(c.x.size());
        // Samples one double off a 16-byte boundary are fitted on an aligned copy.
        std::vector<double> shifted(2 * n + 2);
        double* xs = shifted.data() + ((reinterpret_cast<std::uintptr_t>(shifted.data()) & 15) ? 0 : 1);
        double* ys = xs + n;
        std::copy(c.x.begin(), c.x.end(), xs);
        std::copy(c.y.begin(), c.y.end(), ys);
        std::vector<double> p = offStart(c);
        ASSERT_EQ(fitCurve(xs, ys, n, p.data(), 2, 1), 0);
        expectNearReference(c, p.data(), "unaligned");

        // Unit weights switch to the library's fitter.
        std::vector<double> w(std::size_t(n), 1.0);
        std::vector<double> q = offStart(c);
        ASSERT_EQ(fitCurve(c.x.data(), c.y.data(), n, q.data(), 2, 1, nullptr, nullptr, nullptr, nullptr, w.data()),
                  0);
        expectNearReference(c, q.data(), "weights");
    }
}

// ---- status codes and stopping rules ----

TEST(CurveFitStatus, ExactStartValuesAreRejectedUntilLambdaPassesItsLimit)
{
    // Flat data: the guesses of models 2, 3 and 5 fit exactly, every step is a
    // rejection, and the third parameter is cleared.
    const std::vector<double> x{0, 1, 2, 3, 4, 5, 6};
    const std::vector<double> y(7, 4.0);
    for (int model : {2, 3, 5}) {
        double p[6] = {9, 9, 9, 9, 9, 9};
        double rms = -1;
        EXPECT_EQ(fitCurve(x.data(), y.data(), 7, p, model, 1, &rms), 256) << model;
        EXPECT_EQ(p[2], 0.0) << model;
        EXPECT_EQ(p[0], 4.0) << model;  // the last accepted (start) values stay
        EXPECT_EQ(rms, -1) << model;
    }
}

TEST(CurveFitStatus, FailuresOfEachPath)
{
    const std::vector<double> x{0, 1, 2, 3, 4};
    const std::vector<double> y{1, 2, 4, 8, 16};
    const double lower[3] = {0, 0, 0};
    struct Case {
        const char* what;
        int model;
        const double* opt1;
        kvStatus status;
    } cases[] = {
        {"model 0, own loop", 0, nullptr, 256},
        {"model 8, own loop", 8, nullptr, 256},
        {"model 0, library", 0, lower, 276},
        {"model 8, library", 8, lower, 276},
    };
    for (const auto& c : cases) {
        double p[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(fitCurve(x.data(), y.data(), 5, p, c.model, 1, nullptr, c.opt1), c.status) << c.what;
        EXPECT_EQ(p[2], 3) << c.what;
    }

    // Equal first and last x: the quadratic guess divides by a zero span.
    const std::vector<double> xe{2, 0, 1, 3, 2};
    double p[3] = {0, 0, 0};
    EXPECT_EQ(fitCurve(xe.data(), y.data(), 5, p, 5, 1), 256);
    EXPECT_EQ(p[2], 0.0);

    // No samples.
    EXPECT_EQ(fitCurve(x.data(), y.data(), 0, p, 1, 1), 256);
    EXPECT_EQ(fitCurve(x.data(), y.data(), 0, p, 1, 1, nullptr, lower), 276);
}

TEST(CurveFitStatus, NonFiniteSamplesFailTheOwnLoop)
{
    std::vector<double> x{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<double> y{10, 7, 5, 3.6, 2.6, 1.9, 1.4, 1.0};
    for (auto* v : {&x, &y}) {
        auto xs = x, ys = y;
        (v == &x ? xs : ys)[3] = std::numeric_limits<double>::quiet_NaN();
        double p[3] = {10, -0.3, 0};
        EXPECT_EQ(fitCurve(xs.data(), ys.data(), 8, p, 1, 0), 256);
    }
}

TEST(CurveFitStatus, TheLibraryKeepsParamsWhenItDoesNotConverge)
{
    std::vector<double> xs, ys;
    for (int i = 0; i < 30; ++i) {
        xs.push_back(0.2 * i);
        ys.push_back(300 * std::exp(-0.5 * std::pow((xs.back() - 3.1) / 0.7, 2)));
    }
    double p[3] = {200, 1.5, 2.0};
    double rms = -7, wrms = -7;
    // One iteration is not enough: completion code 5, params and outputs untouched.
    EXPECT_EQ(fitCurveLsfit(xs.data(), ys.data(), nullptr, 30, p, modelGauss, 3, nullptr, nullptr, nullptr, nullptr,
                            1, &rms, &wrms),
              256);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 1.5);
    EXPECT_EQ(p[2], 2.0);
    EXPECT_EQ(rms, -7);

    // A non-finite sample makes the library raise: 276.
    ys[4] = INFINITY;
    EXPECT_EQ(fitCurveLsfit(xs.data(), ys.data(), nullptr, 30, p, modelGauss, 3, nullptr, nullptr, nullptr, nullptr,
                            100, &rms, &wrms),
              276);
    EXPECT_EQ(p[0], 200);
    ys[4] = 0;

    // Bounds and scales are applied when given: an upper bound on the centre holds.
    const double lower[3] = {0, 0.01, 0}, upper[3] = {1000, 10, 3.0}, scale[3] = {100, 1, 1};
    ASSERT_EQ(fitCurveLsfit(xs.data(), ys.data(), nullptr, 30, p, modelGauss, 3, nullptr, lower, upper, scale, 100,
                            &rms, &wrms),
              0);
    EXPECT_LE(p[2], 3.0);
    EXPECT_GT(rms, 0.0);
    EXPECT_EQ(wrms, rms);  // no weights: both errors are the same
}

// ---- models ----

TEST(CurveModels, DerivativesMatchDifferences)
{
    const double params[8][6] = {
        {}, {3, -0.4}, {1, 3, -0.4}, {1, 3, -0.4, 2, -1.5}, {3, -0.4, 2, -1.5},
        {1, -2, 0.5}, {5, 0.8, 1.2}, {5, 0.8, 1.2, 2, 1.5, 2.5},
    };
    for (int model = 1; model <= 7; ++model) {
        const CurveModel m = curveModel(model);
        ASSERT_NE(m.fn, nullptr);
        for (double x : {-1.0, 0.3, 1.7}) {
            double g[6];
            const double f = m.fn(params[model], g, nullptr, x);
            EXPECT_EQ(f, m.fn(params[model], nullptr, nullptr, x));
            for (int i = 0; i < m.count; ++i) {
                double hi[6], lo[6];
                std::copy(params[model], params[model] + 6, hi);
                std::copy(params[model], params[model] + 6, lo);
                const double h = 1e-6 * std::max(1.0, std::fabs(hi[i]));
                hi[i] += h;
                lo[i] -= h;
                const double d = (m.fn(hi, nullptr, nullptr, x) - m.fn(lo, nullptr, nullptr, x)) / (2 * h);
                EXPECT_NEAR(g[i], d, 1e-6 * std::max(1.0, std::fabs(d))) << "model " << model << " p" << i;
            }
        }
    }
    EXPECT_EQ(curveModel(0).count, 0);
    EXPECT_EQ(curveModel(8).fn, nullptr);
    const int counts[8] = {0, 2, 3, 5, 4, 3, 3, 6};
    for (int model = 1; model <= 7; ++model)
        EXPECT_EQ(curveModel(model).count, counts[model]);
}

TEST(CurveModels, ExponentLimitsAndNarrowGaussians)
{
    const double slow[2] = {2, 1};  // 2 exp(x)
    EXPECT_EQ(modelExp(slow, nullptr, nullptr, -708.4), 0.0);
    EXPECT_EQ(modelExp(slow, nullptr, nullptr, -800), 0.0);
    EXPECT_EQ(modelExp(slow, nullptr, nullptr, 709.79), INFINITY);
    EXPECT_NEAR(modelExp(slow, nullptr, nullptr, 1.0), 2 * std::exp(1.0), 1e-11);

    const double narrow[6] = {5, 1e-17, 0, 3, -1e-17, 0};
    double g[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(modelGauss(narrow, g, nullptr, 0.0), 0.0);
    EXPECT_EQ(modelTwoGauss(narrow, g, nullptr, 0.0), 0.0);
    for (double d : g)
        EXPECT_EQ(d, 0.0);
    const double wide[3] = {5, 1e-16, 0};  // exactly at the limit: a real term
    EXPECT_EQ(modelGauss(wide, nullptr, nullptr, 0.0), 5.0);
}

// ---- start values ----

TEST(CurveStartValues, FromTheEndsAndTheMiddle)
{
    auto guess = [](int model, std::vector<double> x, std::vector<double> y) {
        std::vector<double> p(6, -99.0);
        guessExponentialStart(model, vecT<double>(x.data(), std::int64_t(x.size())),
                              vecT<double>(y.data(), std::int64_t(y.size())), p.data());
        return p;
    };
    // Decaying data: A = (0, 8), B = (4, 1), D = -4, middle 3 below the mean 4.5.
    const std::vector<double> x{0, 1, 2, 3, 4}, y{8, 5, 3, 2, 1};
    auto p = guess(1, x, y);
    EXPECT_DOUBLE_EQ(p[1], -0.25);
    EXPECT_DOUBLE_EQ(p[0], 8.0);  // anchored at A: yB < yA with the middle below the mean
    p = guess(2, x, y);
    EXPECT_DOUBLE_EQ(p[0], 1.0);
    EXPECT_DOUBLE_EQ(p[1], 7.0);
    EXPECT_DOUBLE_EQ(p[2], -0.25);
    p = guess(3, x, y);
    EXPECT_EQ(p, (std::vector<double>{8, -3.5, -0.125, -3.5, -0.5, -99}));
    p = guess(4, x, y);
    EXPECT_EQ(p, (std::vector<double>{-3.5, -0.125, -3.5, -0.125, -99, -99}));
    // The parabola has its vertex at B and passes through A.
    p = guess(5, x, y);
    EXPECT_DOUBLE_EQ(p[2], 7.0 / 16);
    EXPECT_DOUBLE_EQ(p[1], -2 * 7.0 / 16 * 4);
    EXPECT_DOUBLE_EQ(p[0], 7.0 / 16 * 16 + 1);

    // The ends in falling x order swap A and B.
    p = guess(1, {4, 3, 2, 1, 0}, {1, 2, 3, 5, 8});
    EXPECT_DOUBLE_EQ(p[1], -0.25);
    EXPECT_DOUBLE_EQ(p[0], 8.0);

    // Equal end x: the exponential guess uses a span of -1e-5.
    p = guess(1, {2, 1, 2}, {3, 1, 3});
    EXPECT_DOUBLE_EQ(p[1], -1e5);

    // Gaussians: the first of two equal maxima; the width from the x span.
    p = guess(6, {0, 1, 2, 3, 4, 5}, {1, 7, 3, 7, 2, 0});
    EXPECT_EQ(p, (std::vector<double>{7, 0.5, 1, -99, -99, -99}));
    p = guess(7, {0, 1, 2, 3, 4, 5}, {1, 7, 3, 7, 2, 0});
    EXPECT_DOUBLE_EQ(p[0], 0.8 * 7);
    EXPECT_DOUBLE_EQ(p[1], 0.5);
    EXPECT_DOUBLE_EQ(p[2], 1);
    EXPECT_DOUBLE_EQ(p[3], 0.1 * 7);
    EXPECT_DOUBLE_EQ(p[4], 1.5);
    EXPECT_DOUBLE_EQ(p[5], 1);
    p = guess(6, {3, 3}, {1, 2});
    EXPECT_EQ(p[1], 1e-16);

    // Other model numbers leave the parameters alone.
    EXPECT_EQ(guess(0, x, y), std::vector<double>(6, -99.0));
    EXPECT_EQ(guess(8, x, y), std::vector<double>(6, -99.0));
}

// ---- the solver ----

// A 1-based n x n matrix with its row pointers, and a one-column right-hand side.
struct Matrix {
    int n;
    std::vector<double> store, rhsStore;
    std::vector<double*> rows, rhs;
    Matrix(int size, std::vector<double> values, std::vector<double> b)
        : n(size), store(std::size_t((n + 1) * (n + 1))), rhsStore(std::size_t(2 * (n + 1))),
          rows(std::size_t(n + 1)), rhs(std::size_t(n + 1))
    {
        for (int i = 0; i <= n; ++i) {
            rows[std::size_t(i)] = &store[std::size_t(i * (n + 1))];
            rhs[std::size_t(i)] = &rhsStore[std::size_t(2 * i)];
        }
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j)
                rows[std::size_t(i)][j] = values[std::size_t((i - 1) * n + j - 1)];
            rhs[std::size_t(i)][1] = b[std::size_t(i - 1)];
        }
    }
};

TEST(GaussJordan, SolvesAndInverts)
{
    // Needs row interchanges: the largest entries are off the diagonal.
    const std::vector<double> a{1, 4, 2, 9, 1, 3, 2, 5, 8};
    const std::vector<double> b{7, 2, -1};
    Matrix m(3, a, b);
    ASSERT_EQ(gaussj(m.rows.data(), 3, m.rhs.data()), 0);
    for (int i = 0; i < 3; ++i) {
        double ax = 0;
        for (int j = 0; j < 3; ++j)
            ax += a[std::size_t(i * 3 + j)] * m.rhs[std::size_t(j + 1)][1];
        EXPECT_NEAR(ax, b[std::size_t(i)], 1e-12);
        for (int k = 0; k < 3; ++k) {
            double product = 0;
            for (int j = 0; j < 3; ++j)
                product += a[std::size_t(i * 3 + j)] * m.rows[std::size_t(j + 1)][k + 1];
            EXPECT_NEAR(product, i == k ? 1.0 : 0.0, 1e-12);
        }
    }
    // The written-out three-unknown solver gives the same bits.
    Matrix m3(3, a, b);
    ASSERT_EQ(gaussj3(m3.rows.data(), m3.rhs.data()), 0);
    EXPECT_EQ(m3.store, m.store);
    EXPECT_EQ(m3.rhsStore, m.rhsStore);
}

TEST(GaussJordan, SingularAndNonFiniteMatrices)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> a;
    } cases[] = {
        {"dependent rows", {1, 2, 3, 2, 4, 6, 1, 0, 1}},
        {"zero matrix", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"all NaN", {nan, nan, nan, nan, nan, nan, nan, nan, nan}},
        {"NaN after the first pivot", {1, 0, 0, 0, nan, nan, 0, nan, nan}},
    };
    for (const auto& c : cases) {
        Matrix m(3, c.a, {1, 1, 1});
        EXPECT_EQ(gaussj(m.rows.data(), 3, m.rhs.data()), 256) << c.what;
        Matrix m3(3, c.a, {1, 1, 1});
        EXPECT_EQ(gaussj3(m3.rows.data(), m3.rhs.data()), 256) << c.what;
    }
    Matrix two(2, {0, 1, 1, 0}, {3, 4});
    ASSERT_EQ(gaussj(two.rows.data(), 2, two.rhs.data()), 0);
    EXPECT_EQ(two.rhs[1][1], 4);
    EXPECT_EQ(two.rhs[2][1], 3);
    EXPECT_EQ(two.rows[1][2], 1);  // its own inverse
}

// ---- the step functions used by other fits ----

struct StepArrays {
    static constexpr int S = 7;
    double covarS[S][S] = {}, alphaS[S][S] = {}, onedaS[S][2] = {};
    double* covar[S];
    double* alpha[S];
    double* oneda[S];
    double da[S] = {}, atry[S] = {}, beta[S] = {};
    StepArrays()
    {
        for (int i = 0; i < S; ++i) {
            covar[i] = covarS[i];
            alpha[i] = alphaS[i];
            oneda[i] = onedaS[i];
        }
    }
};

TEST(LevenbergMarquardtSteps, AFixedParameterStaysAndHasNoCovariance)
{
    // c + a exp(b x) with b fixed at its true value: the other two are fitted.
    std::vector<double> x(1), y(1);  // slot 0 unused: the step functions are 1-based
    for (int i = 0; i < 25; ++i) {
        x.push_back(0.2 * i);
        y.push_back(50 + 400 * std::exp(-0.6 * x.back()));
    }
    StepArrays s;
    double a[4] = {0, 10, 100, -0.6};
    int lista[4] = {0, 2, 1, 0};  // fit a and c, in that order
    double chisq = 0, ochisq = 0, lambda = -1;
    for (int step = 0; step < 30; ++step)
        ASSERT_EQ(mrqmin(x.data(), y.data(), 25, a, 3, lista, 2, s.covar, s.alpha, &chisq, 2, modelExpOffset, &lambda,
                         s.da, s.atry, s.beta, s.oneda, &ochisq),
                  0);
    EXPECT_LT(chisq, 1e-12);
    lambda = 0;  // the closing call: the covariance matrix
    ASSERT_EQ(mrqmin(x.data(), y.data(), 25, a, 3, lista, 2, s.covar, s.alpha, &chisq, 2, modelExpOffset, &lambda,
                     s.da, s.atry, s.beta, s.oneda, &ochisq),
              0);
    EXPECT_EQ(lista[3], 3);  // the parameter not listed was appended
    EXPECT_NEAR(a[1], 50, 1e-6);
    EXPECT_NEAR(a[2], 400, 1e-6);
    EXPECT_EQ(a[3], -0.6);
    // The covariance in parameter order: symmetric, nothing for the fixed one.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.covar[3][i], 0.0);
        EXPECT_EQ(s.covar[i][3], 0.0);
    }
    EXPECT_GT(s.covar[1][1], 0.0);
    EXPECT_GT(s.covar[2][2], 0.0);
    EXPECT_EQ(s.covar[1][2], s.covar[2][1]);

    // A parameter listed twice, or one that does not exist, is refused.
    for (auto bad : {std::vector<int>{0, 1, 1, 0}, std::vector<int>{0, 1, 7, 0}}) {
        double l = -1;
        EXPECT_EQ(mrqmin(x.data(), y.data(), 25, a, 3, bad.data(), 2, s.covar, s.alpha, &chisq, 2, modelExpOffset, &l,
                         s.da, s.atry, s.beta, s.oneda, &ochisq),
                  256);
    }
}

TEST(LevenbergMarquardtSteps, InlineModelsAgreeWithTheirFunctions)
{
    // The four-point loop of the built-in models (here 23 points: a remainder of
    // three) against the same models called point by point.
    const double params[6][6] = {{}, {3, -0.4}, {1, 3, -0.4}, {1, 3, -0.4, 2, -1.5}, {3, -0.4, 2, -1.5}, {1, -2, 0.5}};
    std::vector<double> x(1), y(1);
    for (int i = 0; i < 23; ++i) {
        x.push_back(0.17 * i - 1);
        y.push_back(std::cos(x.back()));
    }
    for (int model = 1; model <= 5; ++model) {
        const CurveModel m = curveModel(model);
        const int lista[7] = {0, 1, 2, 3, 4, 5, 6};
        double a[7] = {};
        std::copy(params[model], params[model] + m.count, a + 1);
        StepArrays inl, fn;
        double chiInline = 0, chiFn = 0;
        mrqcof(x.data(), y.data(), 23, a, m.count, lista, m.count, inl.alpha, inl.beta, &chiInline, model, m.fn,
               nullptr);
        mrqcof(x.data(), y.data(), 23, a, m.count, lista, m.count, fn.alpha, fn.beta, &chiFn, 0, m.fn, nullptr);
        EXPECT_NEAR(chiInline, chiFn, 1e-12 * chiFn) << model;
        for (int j = 1; j <= m.count; ++j) {
            EXPECT_NEAR(inl.beta[j], fn.beta[j], 1e-12 * std::max(1.0, std::fabs(fn.beta[j]))) << model;
            for (int k = 1; k <= m.count; ++k)
                EXPECT_NEAR(inl.alpha[j][k], fn.alpha[j][k], 1e-12 * std::max(1.0, std::fabs(fn.alpha[j][k])))
                    << model << " " << j << "," << k;
        }
    }
}

TEST(LevenbergMarquardtSteps, ASmallChiSquareEndsTheFitAtTheFirstAcceptedStep)
{
    // Below 0.1 from the start, the absolute test ends the fit at the first step
    // accepted after the starting call, short of the least-squares optimum.
    std::vector<double> x, y;
    for (int i = 0; i < 20; ++i) {
        x.push_back(0.25 * i);
        y.push_back(0.5 * std::exp(-0.8 * x.back()));
    }
    double p[3] = {0.45, -0.7, 0};
    double rms = -1;
    ASSERT_EQ(fitCurve(x.data(), y.data(), 20, p, 1, 0, &rms), 0);

    StepArrays s;
    double a[3] = {0, 0.45, -0.7};
    int lista[3] = {0, 1, 2};
    double chisq = 0, ochisq = 0, lambda = -1;
    auto step = [&] {
        return mrqmin(x.data() - 1, y.data() - 1, 20, a, 2, lista, 2, s.covar, s.alpha, &chisq, 1, modelExp, &lambda,
                      s.da, s.atry, s.beta, s.oneda, &ochisq);
    };
    ASSERT_EQ(step(), 0);
    const double prev = chisq;
    ASSERT_LT(prev, 0.1);
    for (int i = 0; i < 40 && chisq >= prev; ++i)
        ASSERT_EQ(step(), 0);
    ASSERT_LT(chisq, prev);
    EXPECT_EQ(p[0], a[1]);
    EXPECT_EQ(p[1], a[2]);
    EXPECT_NEAR(rms, std::sqrt(chisq / 20), 1e-15);

    // Another accepted step would have lowered the chi-square further.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(step(), 0);
    EXPECT_LT(chisq, rms * rms * 20);
}

TEST(LevenbergMarquardtSteps, ALargeChiSquareEndsTheFitByTheRelativeTest)
{
    // Noisy data keep the chi-square in the tens of thousands: the fit ends at the
    // first accepted step that gains less than a thousandth, though that gain is
    // far above the absolute limit of 0.1.
    std::vector<double> x, y;
    for (int i = 0; i < 40; ++i) {
        x.push_back(0.1 * i);
        y.push_back(100 + 1000 * std::exp(-0.5 * x.back()) + (i % 2 ? 40.0 : -40.0) + 3 * (i % 5));
    }
    double p[3] = {80, 900, -0.4};
    ASSERT_EQ(fitCurve(x.data(), y.data(), 40, p, 2, 0), 0);

    StepArrays s;
    double a[4] = {0, 80, 900, -0.4};
    int lista[4] = {0, 1, 2, 3};
    double chisq = 0, ochisq = 0, lambda = -1, prev = -1, gain = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mrqmin(x.data() - 1, y.data() - 1, 40, a, 3, lista, 3, s.covar, s.alpha, &chisq, 2, modelExpOffset,
                         &lambda, s.da, s.atry, s.beta, s.oneda, &ochisq),
                  0);
        if (prev > 0 && chisq < prev && (prev - chisq < 0.1 || prev - chisq < 0.001 * prev)) {
            gain = prev - chisq;
            break;
        }
        prev = chisq;
    }
    EXPECT_GT(chisq, 1000.0);
    EXPECT_GE(gain, 0.1);
    EXPECT_EQ(p[0], a[1]);
    EXPECT_EQ(p[1], a[2]);
    EXPECT_EQ(p[2], a[3]);
}

TEST(CurveFitThreads, ParallelFitsGiveTheSerialResults)
{
    const auto cases = referenceCases();
    ASSERT_FALSE(cases.empty());
    auto fitAll = [&] {
        std::vector<double> out;
        for (const auto& c : cases) {
            std::vector<double> p = offStart(c);
            fitCurve(c.x.data(), c.y.data(), std::int64_t(c.x.size()), p.data(), c.model, 0);
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const std::vector<double> serial = fitAll();
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &fitAll] { r = fitAll(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, serial);
}

} // namespace

// ---- the single-precision fit ----

TEST(CurveFitFloat, ConvergesLikeTheDoubleFitAndFailsWhereItShould)
{
    // Model 3 on an exact offset plus two exponentials, from nearby start values.
    const double truth[5] = {20, 50, -0.05, 30, -0.005};
    std::vector<float> x, y;
    std::vector<double> xd, yd;
    for (int i = 0; i < 400; ++i) {
        const double v = truth[0] + truth[1] * std::exp(truth[2] * i) + truth[3] * std::exp(truth[4] * i);
        x.push_back(float(i)), y.push_back(float(v));
        xd.push_back(double(float(i))), yd.push_back(double(float(v)));
    }
    double p[6] = {18, 45, -0.04, 33, -0.006, 0};
    double q[6] = {18, 45, -0.04, 33, -0.006, 0};
    double rms = -1;
    ASSERT_EQ(fitCurveFloat(x.data(), y.data(), 400, p, 3, 0, &rms), 0);
    ASSERT_EQ(fitCurve(xd.data(), yd.data(), 400, q, 3, 0), 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(p[k], truth[k], 2e-4 * std::fabs(truth[k])) << k;
        EXPECT_NEAR(p[k], q[k], 1e-4 * std::fabs(q[k])) << k;
    }
    EXPECT_LT(rms, 1e-3);
    // Unaligned samples give the same fit.
    std::vector<float> xs(401), ys(401);
    std::copy(x.begin(), x.end(), xs.begin() + 1);
    std::copy(y.begin(), y.end(), ys.begin() + 1);
    double u[6] = {18, 45, -0.04, 33, -0.006, 0};
    ASSERT_EQ(fitCurveFloat(xs.data() + 1, ys.data() + 1, 400, u, 3, 0), 0);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(u[k], p[k]) << k;

    // Flat data fitted exactly by the guess: no step lowers chi-square, so the
    // fit ends with 256 once lambda passes 1e30, the third parameter cleared.
    const std::vector<float> fx{0, 1, 2, 3, 4, 5, 6}, fy(7, 4.0f);
    for (int model : {2, 3, 5}) {
        double f[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(fitCurveFloat(fx.data(), fy.data(), 7, f, model, 1), 256) << model;
        EXPECT_EQ(f[2], 0.0) << model;
        EXPECT_EQ(f[0], 4.0) << model;
    }
    // A Gaussian of width 0 contributes nothing: singular equations.
    double g[3] = {1, 0, 3};
    EXPECT_EQ(fitCurveFloat(x.data(), y.data(), 50, g, 6, 0), 256);
    EXPECT_EQ(g[2], 0.0);
    // Weights or limits have no single-precision path: 270, after the guess.
    const double w[7] = {1, 1, 1, 1, 1, 1, 1};
    double h[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fitCurveFloat(fx.data(), fy.data(), 7, h, 2, 1, nullptr, nullptr, nullptr, nullptr, w), 270);
    EXPECT_EQ(h[0], 4.0);
}

TEST(CurveFitFloat, StartValues)
{
    // Equal end x: the span is -1e-5, for the parabola on both sides too.
    std::vector<float> x{2, 3, 2}, y{1, 5, 3};
    double p[6] = {};
    guessStartFloat(5, vecT<float>(x.data(), 3), vecT<float>(y.data(), 3), p);
    EXPECT_TRUE(std::isfinite(p[2]));
    EXPECT_DOUBLE_EQ(p[2], (1.0 - 3.0) / (1e-5 * 1e-5));
    guessStartFloat(1, vecT<float>(x.data(), 3), vecT<float>(y.data(), 3), p);
    EXPECT_DOUBLE_EQ(p[1], -1e5);
    // The same start values as the double fit otherwise, and the peak's x for the Gaussians.
    std::vector<float> gx{0, 1, 2, 3, 4}, gy{1, 4, 9, 4, 1};
    std::vector<double> dx(gx.begin(), gx.end()), dy(gy.begin(), gy.end());
    for (int model = 1; model <= 7; ++model) {
        double a[6] = {}, b[6] = {};
        const double peak = guessStartFloat(model, vecT<float>(gx.data(), 5), vecT<float>(gy.data(), 5), a);
        guessExponentialStart(model, vecT<double>(dx.data(), 5), vecT<double>(dy.data(), 5), b);
        for (int k = 0; k < 6; ++k)
            EXPECT_DOUBLE_EQ(a[k], b[k]) << model << " " << k;
        EXPECT_EQ(peak, model >= 6 ? 2.0 : 0.0) << model;
    }
}

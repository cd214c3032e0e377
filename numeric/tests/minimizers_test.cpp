// The derivative-free minimisers and the bounded least-squares fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/minimizers.h"

namespace {

double rosenbrock(const std::vector<double>& p, void*)
{
    const double a = 1 - p[0], b = p[1] - p[0] * p[0];
    return a * a + 100 * b * b;
}

double bowl(const std::vector<double>& p, void* user)
{
    int& calls = *static_cast<int*>(user);
    ++calls;
    return (p[0] - 3) * (p[0] - 3) + 2 * (p[1] + 1) * (p[1] + 1) + 5;
}

double parabola(double x, void*) { return (x - 2) * (x - 2) + 1; }

} // namespace

TEST(Minimizers, PowellFindsTheMinimumAndKeepsAZeroDirectionsCoordinate)
{
    kv::rowMatrix dirs(2, 2);
    dirs(0, 0) = dirs(1, 1) = 1;
    const kv::MinResult r = kv::powellMinimize(rosenbrock, nullptr, 3e-8, {-1.2, 1}, dirs);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_NEAR(r.point[0], 1, 1e-3);
    EXPECT_NEAR(r.point[1], 1, 2e-3);

    // Without a direction along y, y never moves.
    int calls = 0;
    kv::rowMatrix onlyX(2, 2);
    onlyX(0, 0) = 0.5;
    const kv::MinResult s = kv::powellMinimize(bowl, &calls, 3e-8, {0, 4}, onlyX);
    ASSERT_TRUE(s.ok()) << s.failure;
    EXPECT_NEAR(s.point[0], 3, 1e-6);
    EXPECT_EQ(s.point[1], 4);
}

namespace {

// A flat objective: every line minimisation does the same work, so the calls
// count the sweeps.
double flat(const std::vector<double>&, void* user)
{
    ++*static_cast<int*>(user);
    return 5;
}

// A valley along the diagonal, which the coordinate directions cross.
double valley(const std::vector<double>& p, void*)
{
    const double a = p[0] - p[1], b = p[0] + p[1] - 2;
    return 10 * a * a + 0.1 * b * b;
}

} // namespace

// Powell fails in the sweep whose counter is 200, that is after 201 sweeps: a
// sweep of one line minimisation costs L calls (what the converging run of
// one sweep shows), and every sweep before the last adds the call at the
// extrapolated point. A tolerance below zero is never met.
TEST(Minimizers, PowellGivesUpAfter201Sweeps)
{
    int once = 0;
    kv::rowMatrix d1(1, 1);
    d1(0, 0) = 1;
    const kv::MinResult converged = kv::powellMinimize(flat, &once, 0, {0}, d1);
    ASSERT_TRUE(converged.ok()) << converged.failure;
    const int L = once - 1;  // less the value at the start
    ASSERT_GT(L, 2);
    int calls = 0;
    kv::rowMatrix d2(1, 1);
    d2(0, 0) = 1;
    const kv::MinResult r = kv::powellMinimize(flat, &calls, -1, {0}, d2);
    EXPECT_EQ(r.failure, "powell exceeding maximum iterations.");
    EXPECT_EQ(calls, 1 + 201 * L + 200);
}

// The direction set changes only where the extrapolated point is lower and the
// new direction pays: a bowl along the axes keeps its coordinate directions,
// a diagonal valley gets a direction along it in place of an axis.
TEST(Minimizers, PowellTakesTheValleysDirectionIntoItsSet)
{
    int calls = 0;
    kv::rowMatrix axes(2, 2);
    axes(0, 0) = axes(1, 1) = 1;
    const kv::MinResult bowlRun = kv::powellMinimize(bowl, &calls, 1e-10, {0, 0}, axes);
    ASSERT_TRUE(bowlRun.ok()) << bowlRun.failure;
    EXPECT_EQ(axes(0, 0), 1);
    EXPECT_EQ(axes(1, 0), 0);
    EXPECT_EQ(axes(0, 1), 0);
    EXPECT_EQ(axes(1, 1), 1);

    kv::rowMatrix dirs(2, 2);
    dirs(0, 0) = dirs(1, 1) = 1;
    const kv::MinResult valleyRun = kv::powellMinimize(valley, nullptr, 1e-12, {3, 0}, dirs);
    ASSERT_TRUE(valleyRun.ok()) << valleyRun.failure;
    EXPECT_NEAR(valleyRun.point[0], 1, 1e-4);
    EXPECT_NEAR(valleyRun.point[1], 1, 1e-4);
    // The last column is a direction of the search's own, off both axes.
    EXPECT_NE(dirs(0, 1), 0);
    EXPECT_NE(dirs(1, 1), 0);
}

// The simplex ends once its counter of evaluations has reached 5000: with a
// tolerance no spread can fall below, the start's n + 1 evaluations and at
// least 5000 more, at most n + 1 past them (a last step that shrinks the simplex).
TEST(Minimizers, SimplexGivesUpAtFiveThousandEvaluations)
{
    int calls = 0;
    const kv::MinResult r = kv::simplexMinimize(bowl, &calls, 0, {0, 0}, {1, 1});
    EXPECT_EQ(r.failure, "NMAX exceeded");
    EXPECT_GE(calls, 3 + 5000);
    EXPECT_LE(calls, 3 + 5000 + 3);
}

TEST(Minimizers, BracketAndBrent)
{
    const kv::Bracket b = kv::bracketMinimum(0, 1, parabola, nullptr);
    EXPECT_LE(std::min(b.a, b.c), b.b);
    EXPECT_GE(std::max(b.a, b.c), b.b);
    EXPECT_LE(b.fb, b.fa);
    EXPECT_LE(b.fb, b.fc);
    double x = 0, f = 0;
    ASSERT_TRUE(kv::brentMinimize(b, parabola, nullptr, 3e-8, x, f));
    EXPECT_NEAR(x, 2, 1e-6);
    EXPECT_NEAR(f, 1, 1e-12);
    // Coinciding ends: the bracket is already a point.
    ASSERT_TRUE(kv::brentMinimize({5, 5, 5, 0, 0, 0}, parabola, nullptr, 3e-8, x, f));
    EXPECT_EQ(x, 5);
}

TEST(Minimizers, SimplexConvergesOrStopsAtItsLimit)
{
    int calls = 0;
    const kv::MinResult r = kv::simplexMinimize(bowl, &calls, 1e-10, {0, 0}, {1, 1});
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_NEAR(r.point[0], 3, 1e-3);
    EXPECT_NEAR(r.point[1], -1, 1e-3);
    EXPECT_NEAR(r.value, 5, 1e-8);

    // Rosenbrock's valley with the strictest tolerance: the vertices never
    // reach equal values, so the evaluation limit ends the search.
    const kv::MinResult s = kv::simplexMinimize(rosenbrock, nullptr, 1e-16, {-1.2, 1}, {0.1, 0.1});
    if (!s.ok())
        EXPECT_EQ(s.failure, "NMAX exceeded");
}

namespace {
struct ExpData {
    std::vector<double> x, y;
};
int expResiduals(int m, int, const double* p, double* r, void* user)
{
    const ExpData& d = *static_cast<ExpData*>(user);
    if (std::isnan(p[0]))
        return -1;
    for (int i = 0; i < m; ++i)
        r[i] = d.y[std::size_t(i)] - p[0] * std::exp(-d.x[std::size_t(i)] / p[1]);
    return 0;
}
} // namespace

TEST(Minimizers, BoundedLevenbergMarquardt)
{
    ExpData d;
    for (int i = 0; i < 30; ++i) {
        d.x.push_back(i * 0.2);
        d.y.push_back(4 * std::exp(-i * 0.2 / 1.5));
    }
    struct Case {
        double lo0, hi0, expectA;
    };
    // Free amplitude, and an amplitude held below the true one.
    for (const Case c : {Case{0, 100, 4}, Case{0, 3, 3}}) {
        double p[2] = {1, 0.5}, lo[2] = {c.lo0, 0.01}, hi[2] = {c.hi0, 100}, chi2 = -1;
        const int st = kv::lmMinimizeBounded(expResiduals, &d, 30, 2, p, lo, hi, chi2);
        EXPECT_GT(st, 0);
        EXPECT_NEAR(p[0], c.expectA, 1e-6);
        EXPECT_LE(p[0], c.hi0);
        if (c.expectA == 4) {
            EXPECT_NEAR(p[1], 1.5, 1e-6);
            EXPECT_LT(chi2, 1e-12);
        }
    }
    // A residual function that refuses the parameters stops the fit with its answer.
    double p[2] = {std::numeric_limits<double>::quiet_NaN(), 1}, lo[2] = {0, 0}, hi[2] = {10, 10}, chi2 = 0;
    EXPECT_EQ(kv::lmMinimizeBounded(expResiduals, &d, 30, 2, p, lo, hi, chi2), -1);
    // Fewer residuals than parameters.
    double q[2] = {1, 1};
    EXPECT_EQ(kv::lmMinimizeBounded(expResiduals, &d, 1, 2, q, lo, hi, chi2), 0);
}

TEST(Minimizers, RosenbrockEndsWhereScipyEnds)
{
    // scipy.optimize.minimize from (-1.2, 1) (plot/tests/data/correlation_reference.py):
    // Powell (xtol 1e-10, ftol 1e-14) and Nelder-Mead (xatol 1e-10, fatol 1e-14).
    kv::rowMatrix dirs(2, 2);
    dirs(0, 0) = dirs(1, 1) = 1;
    const kv::MinResult powell = kv::powellMinimize(rosenbrock, nullptr, 1e-14, {-1.2, 1}, dirs);
    const kv::MinResult simplex = kv::simplexMinimize(rosenbrock, nullptr, 1e-14, {-1.2, 1}, {0.1, 0.1});
    struct Case {
        const char* method;
        const kv::MinResult& ours;
        double x0, x1;
    } const cases[] = {{"Powell", powell, 1.000000000000021, 1.0000000000000442},
                       {"Nelder-Mead", simplex, 0.9999999999758507, 0.9999999999517273}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.ours.ok()) << c.method << ": " << c.ours.failure;
        EXPECT_NEAR(c.ours.point[0], c.x0, 1e-4) << c.method;
        EXPECT_NEAR(c.ours.point[1], c.x1, 2e-4) << c.method;
        EXPECT_LT(c.ours.value, 1e-8) << c.method;
    }
}

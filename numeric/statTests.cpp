/*
 * Computes the F and Kolmogorov-Smirnov tests with its own numerics and hands the rank and t tests
 * to ALGLIB. The float entry points widen both samples into double vectors, run the test on those
 * copies and turn exceptions into 256. The F-test ends in betai, which takes its scale from gammln
 * and chooses between a continued fraction and a quadrature. The Kolmogorov-Smirnov test sorts
 * first, because its walk needs ascending samples, and ends in KSdist::tailProbability.
 */
#include "numeric/statTests.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <statistics.h>

namespace statTest {

namespace {

constexpr double EPS = 2.220446049250313e-16;
// The smallest normal double divided by EPS: negligible beside 1, yet its reciprocal, about 1e292,
// is still finite.
constexpr double FPMIN = 1.0020841800044864e-292;

// Abscissas (1 - x_j for the positive nodes of the 36-point Gauss-Legendre
// rule) and weights of the quadrature for large arguments, ascending.
constexpr double kY[18] = {0.0021695375159141994, 0.011413521097787704, 0.027972308950302116, 0.05172701560049242,
                           0.08250222548434094,   0.12007019910960293,  0.1641528330075247,   0.21442376986779343,
                           0.27051082840644336,   0.33199876341447887,  0.39843234186401943,  0.46931971407375483,
                           0.5441360555665797,    0.6223274528803108,   0.7033150046559717,   0.7864991076831345,
                           0.8712638961906152,    0.9569818015262914};
constexpr double kW[18] = {0.005565719664244557, 0.01291594728406542, 0.020181515297735382, 0.027298621498568734,
                           0.03421381077030722,  0.04087575092364488, 0.04723508349026599,  0.05324471397775992,
                           0.0588601442453248,   0.06403979735501548, 0.06874532383573641,  0.07294188500565309,
                           0.07659841064587064,  0.07968782891207167, 0.0821872667043397,   0.08407821897966182,
                           0.08534668573933869,  0.08598327567039482};

// Keeps the recurrences below from dividing by zero. The sign of a tiny value is dropped: -1e-300
// becomes +FPMIN.
double guard(double v)
{
    return std::fabs(v) < FPMIN ? FPMIN : v;
}

// Modified Lentz evaluation: c and d follow the ratios of successive numerators and denominators,
// and h collects their products. A pass applies the even coefficient, then the odd one, and stops
// once the odd factor is within EPS of 1. Convergence is quick for x below (a + 1) / (a + b + 2),
// which betai arranges.
double betaiContinuedFraction(double a, double b, double x)
{
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1;
    double d = guard(1 - qab * x / qap);
    d = 1 / d;
    double h = d;
    for (int m = 1; m < 10000; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = guard(1 + aa * d);
        c = guard(1 + aa / c);
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = guard(1 + aa * d);
        c = guard(1 + aa / c);
        d = 1 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) <= EPS)
            break;
    }
    return h;
}

// Integrates the beta density from x outward to a point xu deep in the nearer tail. mu is the mean
// of the distribution and t its standard deviation.
double betaiQuadrature(double a, double b, double x)
{
    const double a1 = a - 1, b1 = b - 1, mu = a / (a + b);
    const double lnmu = std::log(mu), lnmuc = std::log(1 - mu);
    const double t = std::sqrt(a * b / ((a + b) * (a + b) * (a + b + 1)));
    double xu;
    if (x > mu) {
        if (x >= 1)
            return 1;
        // For a = b = 5000 and x = 0.51, mu is 0.5 and t about 0.005, so xu = max(0.55, 0.535) =
        // 0.55.
        xu = std::min(1.0, std::max(mu + 10 * t, x + 5 * t));
    } else {
        if (x <= 0)
            return 0;
        xu = std::max(0.0, std::min(mu - 10 * t, x - 5 * t));
    }
    double sum = 0;
    for (int j = 0; j < 18; ++j) {
        // The largest kY is below 1, so tj stops short of xu and both logarithms stay finite even
        // when xu is 0 or 1.
        const double tj = x + (xu - x) * kY[j];
        sum += kW[j] * std::exp(a1 * (std::log(tj) - lnmu) + b1 * (std::log(1 - tj) - lnmuc));
    }
    // The integrand was scaled by its value at mu to keep the huge powers in range; this factor
    // restores it. xu - x carries the side: a positive ans is the upper tail, a negative one is
    // minus the lower tail.
    const double ans = sum * (xu - x) * std::exp(a1 * lnmu - gammln(a) + b1 * lnmuc - gammln(b) + gammln(a + b));
    return ans > 0 ? 1 - ans : -ans;
}

// Median of three into a[l], a[l+1], a[ir], then the partition around a[l+1];
// answers the pivot's final place and the first index of the upper part.
template <class T>
std::pair<std::int64_t, std::int64_t> partition(T* a, std::int64_t l, std::int64_t ir)
{
    // The three exchanges leave a[l] <= a[l + 1] <= a[ir], so the ends stop the scans below
    // without index checks. At least three elements are needed; sort passes eight or more.
    const std::int64_t mid = (l + ir) / 2;
    std::swap(a[mid], a[l + 1]);
    if (a[l] > a[ir])
        std::swap(a[l], a[ir]);
    if (a[l + 1] > a[ir])
        std::swap(a[l + 1], a[ir]);
    if (a[l] > a[l + 1])
        std::swap(a[l], a[l + 1]);
    std::int64_t i = l + 1, j = ir;
    const T pivot = a[l + 1];
    for (;;) {
        do
            ++i;
        while (a[i] < pivot);
        do
            --j;
        while (a[j] > pivot);
        if (j < i)
            break;
        std::swap(a[i], a[j]);
    }
    a[l + 1] = a[j];
    a[j] = pivot;
    // Usually i is j + 1. With eight equal elements from l = 0 the scans meet at 4 and end with j
    // = 3, i = 5: element 4 equals the pivot and is already in place.
    return {j, i};
}

std::vector<double> toDoubles(const float* v, std::int64_t n)
{
    std::vector<double> out;
    // A count of zero or less gives an empty vector and v is not read.
    if (n >= 1)
        out.assign(v, v + n);
    return out;
}

// Shared frame of the three ALGLIB tests; test receives references to the elements of out, so the
// results land there directly.
template <class Test>
int alglibTest(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3], Test test)
{
    try {
        alglib::real_1d_array ax, ay;
        std::vector<double> dx = toDoubles(x, nx), dy = toDoubles(y, ny);
        ax.setcontent(alglib::ae_int_t(dx.size()), dx.data());
        ay.setcontent(alglib::ae_int_t(dy.size()), dy.data());
        test(ax, alglib::ae_int_t(nx), ay, alglib::ae_int_t(ny), out[0], out[1], out[2]);
        return 0;
    } catch (const alglib::ap_error&) {
        return 256;
    } catch (const std::exception&) {
        return 256;
    }
}

} // namespace

// Lanczos approximation, worked in logarithms so that arguments whose gamma value would overflow a
// double still give a finite result.
double gammln(double x)
{
    static const double c[14] = {57.15623566586292,      -59.59796035547549,      14.136097974741746,
                                 -0.4919138160976202,    3.399464998481189e-05,   4.652362892704858e-05,
                                 -9.837447530487956e-05, 0.0001580887032249125,   -0.00021026444172410488,
                                 0.00021743961811521265, -0.0001643181065367639,  8.441822398385275e-05,
                                 -2.6190838401581408e-05, 3.6899182659531625e-06};
    if (x <= 0)
        throw StatError("bad arg in gammln");
    const double t = x + 5.2421875;
    const double tmp = (x + 0.5) * std::log(t) - t;
    double ser = 0.9999999999999971;
    for (int j = 0; j < 14; ++j)
        ser += c[j] / (x + j + 1);
    return tmp + std::log(2.5066282746310007 * ser / x);
}

double betai(double a, double b, double x)
{
    if (a <= 0 || b <= 0)
        throw StatError("Bad a or b in routine betai");
    if (x < 0 || x > 1)
        throw StatError("Bad x in routine betai");
    // The end points are exact, and the logarithms further down would be infinite there.
    if (x == 0 || x == 1)
        return x;
    // The fraction needs more terms as a and b grow, while the quadrature costs 18 evaluations
    // whatever their size.
    if (a > 3000 && b > 3000)
        return betaiQuadrature(a, b, x);
    const double bt = std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(1 - x));
    // Uses the fraction where it converges fast, otherwise the mirror I_x(a, b) = 1 - I_(1-x)(b,
    // a). For a = 2, b = 3, x = 0.5 the limit is 3/7, so the mirror is taken and gives 0.6875.
    if (x < (a + 1) / (a + b + 2))
        return bt * betaiContinuedFraction(a, b, x) / a;
    return 1 - bt * betaiContinuedFraction(b, a, 1 - x) / b;
}

void sort(double* a, std::int64_t n)
{
    constexpr int M = 7, NSTACK = 64;
    std::int64_t stack[NSTACK];
    int top = -1;
    std::int64_t l = 0, ir = n - 1;
    for (;;) {
        // Ranges of up to seven elements go to insertion sort. An empty or one-element array also
        // lands here and returns at once.
        if (ir - l < M) {
            for (std::int64_t j = l + 1; j <= ir; ++j) {
                const double v = a[j];
                std::int64_t i = j - 1;
                for (; i >= l; --i) {
                    if (a[i] <= v)
                        break;
                    a[i + 1] = a[i];
                }
                a[i + 1] = v;
            }
            if (top < 0)
                return;
            ir = stack[top--];
            l = stack[top--];
        } else {
            auto [j, i] = partition(a, l, ir);
            top += 2;
            if (top >= NSTACK)
                throw StatError("NSTACK too small in sort.");
            // The larger part waits on the stack and the smaller is sorted next, so the current
            // range at least halves with every pending one. The 32 pairs therefore suffice below
            // 2^35 elements.
            if (ir - i + 1 >= j - l) {
                stack[top] = ir;
                stack[top - 1] = i;
                ir = j - 1;
            } else {
                stack[top] = j - 1;
                stack[top - 1] = l;
                l = i;
            }
        }
    }
}

void fTestVariances(const double* x, std::int64_t nx, const double* y, std::int64_t ny, double& f, double& prob)
{
    auto variance = [](const double* v, std::int64_t n) {
        double sum = 0;
        for (std::int64_t i = 0; i < n; ++i)
            sum += v[i];
        const double mean = sum / double(n);
        double s = 0, s2 = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double d = v[i] - mean;
            s += d;
            s2 += d * d;
        }
        // s would be zero in exact arithmetic; subtracting its square removes the rounding error
        // of the mean.
        return (s2 - s * s / double(n)) / double(n - 1);
    };
    const double vx = variance(x, nx), vy = variance(y, ny);
    double df1, df2;
    if (vx > vy) {
        f = vx / vy;
        df1 = double(nx - 1);
        df2 = double(ny - 1);
    } else {
        f = vy / vx;
        df1 = double(ny - 1);
        df2 = double(nx - 1);
    }
    // Swapping the samples along with their degrees of freedom keeps f at 1 or above. Three values
    // per sample and f = 4 give x = 2 / (2 + 8) = 0.2 and prob = 0.4. A sample of one value has
    // zero degrees of freedom, which betai refuses.
    prob = 2 * betai(df2 / 2, df1 / 2, df2 / (df2 + df1 * f));
    if (prob > 1)
        prob = 2 - prob;
}

void ksTwoSample(double* x, std::int64_t nx, double* y, std::int64_t ny, double& d, double& prob)
{
    sort(x, nx);
    sort(y, ny);
    std::int64_t j1 = 0, j2 = 0;
    double f1 = 0, f2 = 0;
    d = 0;
    // Once one sample is used up its distribution function is 1 and the other can only climb
    // towards it, so the gap cannot grow.
    while (j1 < nx && j2 < ny) {
        const double d1 = x[j1], d2 = y[j2];
        if (d1 <= d2) {
            do
                ++j1;
            while (j1 < nx && d1 == x[j1]);
            f1 = double(j1) / double(nx);
        }
        // On a tie both branches run before the gap is measured. For {1, 2} and {2, 3} this gives
        // d = 0.5; stepping x alone at the 2 would give 1.
        if (d2 <= d1) {
            do
                ++j2;
            while (j2 < ny && d2 == y[j2]);
            f2 = double(j2) / double(ny);
        }
        d = std::max(d, std::fabs(f2 - f1));
    }
    // en is the root of the effective sample size; the added terms adjust for small samples. Two
    // values in each sample give en = 1 and, with d = 0.5, an argument of 0.615.
    const double en = std::sqrt(double(nx) * double(ny) / double(nx + ny));
    prob = KSdist::tailProbability((en + 0.12 + 0.11 / en) * d);
}

int fTestFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double* prob, double* f)
{
    try {
        std::vector<double> dx = toDoubles(x, nx), dy = toDoubles(y, ny);
        double localF = 0, localP = 0;
        fTestVariances(dx.data(), nx, dy.data(), ny, f ? *f : localF, prob ? *prob : localP);
        return 0;
    } catch (const std::exception&) {
        return 256;
    }
}

int ksTestFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double* prob, double* d)
{
    try {
        std::vector<double> dx = toDoubles(x, nx), dy = toDoubles(y, ny);
        double localD = 0, localP = 0;
        // ksTwoSample sorts in place, which here touches the copies and not the caller's arrays.
        ksTwoSample(dx.data(), std::int64_t(dx.size()), dy.data(), std::int64_t(dy.size()), d ? *d : localD,
                    prob ? *prob : localP);
        return 0;
    } catch (const std::exception&) {
        return 256;
    }
}

int mannWhitneyFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3])
{
    return alglibTest(x, nx, y, ny, out,
                      [](auto& a, auto n, auto& b, auto m, double& p0, double& p1, double& p2) {
                          alglib::mannwhitneyutest(a, n, b, m, p0, p1, p2);
                      });
}

int tTestEqualVarFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3])
{
    return alglibTest(x, nx, y, ny, out, [](auto& a, auto n, auto& b, auto m, double& p0, double& p1, double& p2) {
        alglib::studentttest2(a, n, b, m, p0, p1, p2);
    });
}

int tTestUnequalVarFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3])
{
    return alglibTest(x, nx, y, ny, out, [](auto& a, auto n, auto& b, auto m, double& p0, double& p1, double& p2) {
        alglib::unequalvariancettest(a, n, b, m, p0, p1, p2);
    });
}

} // namespace statTest

double KSdist::tailProbability(double z)
{
    if (z < 0)
        throw statTest::StatError("bad z in KSdist");
    if (z == 0)
        return 1;
    if (z < 1.18) {
        double p = 0;
        // Below this limit the sum is negligible, and y would soon underflow: at z = 0.03 it is 0,
        // and the root of infinity times 0 is NaN.
        if (z >= 0.042) {
            const double y = std::exp(-1.2337005501361697 / (z * z));
            p = 2.256758334191025 * std::sqrt(-std::log(y)) * (y + std::pow(y, 9) + std::pow(y, 25) + std::pow(y, 49));
        }
        return 1 - p;
    }
    // The alternating series converges fast for larger z, so three terms do: z = 1.36 gives about
    // 0.049.
    const double x = std::exp(-2 * z * z);
    return 2 * (x - std::pow(x, 4) + std::pow(x, 9));
}

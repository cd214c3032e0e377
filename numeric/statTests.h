#pragma once
// Two-sample tests on float samples and the special functions behind them:
// the F-test for different variances, the two-sample Kolmogorov-Smirnov
// test, the regularised incomplete beta function, the log-gamma function, the
// Kolmogorov-Smirnov tail probability and an in-place quicksort; and, over
// ALGLIB, the Mann-Whitney U test and the Student t-tests with equal and with
// unequal variances. All are plain functions without state.
//
// Inside, an invalid argument raises a StatError carrying its message; the
// float-array entry points catch it and answer 256, so no error leaves them.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace statTest {

class StatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// I_x(a, b). Raises "Bad a or b in routine betai" for a or b <= 0 and
// "Bad x in routine betai" for x outside 0 .. 1.
double betai(double a, double b, double x);
// ln Gamma(x); raises "bad arg in gammln" for x <= 0.
double gammln(double x);
// Ascending, in place; raises "NSTACK too small in sort." when its stack of
// 64 entries would overflow.
void sort(double* a, std::int64_t n);

// Variances with divisor n - 1, F = the larger over the smaller, and the
// two-tailed probability of so large a ratio.
void fTestVariances(const double* x, std::int64_t nx, const double* y, std::int64_t ny, double& f, double& prob);
// Sorts both samples in place; D and its probability.
void ksTwoSample(double* x, std::int64_t nx, double* y, std::int64_t ny, double& d, double& prob);

// 0, or 256 when the test raised an error (the outputs are then unspecified).
// f (or d) may be null.
int fTestFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double* prob, double* f);
int ksTestFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double* prob, double* d);

// ALGLIB's tests: the two-tailed, left-tailed and right-tailed p values in
// out[0], out[1], out[2]; 0, or 256 when ALGLIB raised an error.
int mannWhitneyFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3]);
int tTestEqualVarFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3]);
int tTestUnequalVarFloats(const float* x, std::int64_t nx, const float* y, std::int64_t ny, double out[3]);

} // namespace statTest

namespace KSdist {
// Q_KS(z), the probability that the Kolmogorov-Smirnov statistic exceeds z;
// raises "bad z in KSdist" for z < 0.
double tailProbability(double z);
} // namespace KSdist

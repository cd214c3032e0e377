#pragma once
// Minimisers of a function of n real variables: Powell's direction-set method
// (line minimisations by golden-section bracketing and Brent's method), the
// Nelder-Mead downhill simplex, and a Levenberg-Marquardt least-squares fit
// with box constraints and forward-difference derivatives. They keep all their
// state in the call, so independent calls may run at the same time.
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// A dense matrix of doubles, rows by columns, row-major.
class rowMatrix {
public:
    rowMatrix() = default;
    rowMatrix(int rows, int cols) : r(rows > 0 ? rows : 0), c(cols > 0 ? cols : 0), v(std::size_t(r) * c, 0.0) {}
    int rows() const { return r; }
    int cols() const { return c; }
    double& operator()(int i, int j) { return v[std::size_t(i) * c + j]; }
    double operator()(int i, int j) const { return v[std::size_t(i) * c + j]; }
    double* row(int i) { return v.data() + std::size_t(i) * c; }

private:
    int r = 0, c = 0;
    std::vector<double> v;
};

using MinObjective = double (*)(const std::vector<double>& p, void* user);

// The outcome of a minimisation: the point found and its value; failure holds
// the text of the limit that stopped it ("powell exceeding maximum
// iterations.", "Too many iterations in brent", "NMAX exceeded"), or is empty.
struct MinResult {
    std::vector<double> point;
    double value = 0;
    std::string failure;
    bool ok() const { return failure.empty(); }
};

// Powell's method from start; column j of directions (n x n) is the j-th
// search direction; the set is changed in place. Stops when one sweep lowers
// the value by less than tolerance relative to it; fails after 200 sweeps.
MinResult powellMinimize(MinObjective f, void* user, double tolerance, const std::vector<double>& start,
                         rowMatrix& directions);

// One-dimensional pieces of Powell's method, open for tests.
struct Bracket {
    double a = 0, b = 0, c = 0, fa = 0, fb = 0, fc = 0;
};
using LineFn = double (*)(double x, void* user);
Bracket bracketMinimum(double a, double b, LineFn f, void* user);
// The abscissa of the minimum in the bracket and the value there; failure after 100 iterations.
bool brentMinimize(const Bracket& br, LineFn f, void* user, double tolerance, double& xmin, double& fmin);

// The downhill simplex from start, vertex i displaced along coordinate i - 1 by
// displacement i - 1; stops when the spread of the vertex values falls below
// tolerance; fails once 5000 evaluations were made.
MinResult simplexMinimize(MinObjective f, void* user, double tolerance, const std::vector<double>& start,
                          const std::vector<double>& displacements);

// Residuals of a least-squares problem: fills m residuals for the n
// parameters p; answers 0, or a negative value that stops the fit.
using ResidualFn = int (*)(int m, int n, const double* p, double* residuals, void* user);
// Levenberg-Marquardt within [lower, upper] from p (updated in place); each
// derivative is a one-sided difference with the step |p| sqrt(eps) (sqrt(eps)
// at 0), taken backwards where the forward step would leave the upper bound.
// Answers a status above 0 on success (1 the sum of squares, 2 the parameters
// converged to 1e-10, 4 no further decrease possible, 5 the 200-iteration
// limit), 0 for bad input, or the residual function's negative answer;
// chi2 receives the final sum of squares.
int lmMinimizeBounded(ResidualFn f, void* user, int m, int n, double* p, const double* lower, const double* upper,
                      double& chi2);

} // namespace kv

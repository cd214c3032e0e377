/*
 * Forwards a plot's points to the curve-fitting core: guess writes start values into params, and
 * fit refines them in place and reports the residual, so guess has to come first.
 */
#include "plot/graph/plotFit.h"

#include "containers/vecT.h"
#include "numeric/curveFit.h"

namespace graph::fitting {

std::int64_t fit(const double* x, const double* y, std::int64_t n, double* params, int model, double* rms,
                 const double* lower, const double* opt2, const double* opt3)
{
    return fitCurve(x, y, n, params, model, 0, rms, lower, opt2, opt3, nullptr);
}

void guess(int model, const double* x, const double* y, std::int64_t n, double* params)
{
    const vecT<double> xv(const_cast<double*>(x), n), yv(const_cast<double*>(y), n);
    guessExponentialStart(model, xv, yv, params);
}

} // namespace graph::fitting

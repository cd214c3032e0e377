#pragma once
// The plots' road to the program's curve-fitting core: the model numbers of the
// fit types and thin calls into it, so that the plot template does not carry the
// fitting headers.
#include <cstdint>

namespace graph::fitting {

// Fits the model of the fitting core to n points, starting from params; the
// residual goes to rms. Any bound array given selects the bounded path. 0 on success.
std::int64_t fit(const double* x, const double* y, std::int64_t n, double* params, int model, double* rms,
                 const double* lower, const double* opt2, const double* opt3);
// Start values of the model from the points.
void guess(int model, const double* x, const double* y, std::int64_t n, double* params);

} // namespace graph::fitting

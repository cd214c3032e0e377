#pragma once
// The dendrite-shape fit of intensity profiles: the profile across a dendrite is
// the image of its circular section blurred by a Gaussian point-spread function.
// The section is sampled on a polar grid of 30 angles and 30 radii, without area
// weights (the centre sample counts 30 times).
#include <cstdint>

#include "platform/status.h"

// The fixed settings of the fit.
struct DendriteShapeSettings {
    double Rxy = 0;   // lateral 1/e^2 radius of the point-spread function
    double S = 3;     // ratio of its axial to its lateral radius
    double back = 0;  // background added to the model
};

// The model at x for c = {theta (amplitude), R (section radius), y0 (centre)}:
// back + theta * sum over the grid of
// exp(-2 ((x - y0 - r cos phi)^2 + (r sin phi)^2 / S^2) / Rxy^2).
double dendriteShapeModel(const double c[3], double x, const DendriteShapeSettings& settings);

// Fits theta, R and y0 to the n samples x, y (n >= 3; a caller with fewer keeps
// its previous result). Start: theta 1, R = |x first - x last| / 5, y0 = the
// middle of the two; theta is then scaled so that the model's largest finite value
// over the samples equals the sample there. The fit is ALGLIB's lsfit on values
// with numerical differentiation (step 1e-4), stopping when the relative step
// falls below 1e-6, without an iteration limit.
// Returns 0 with c = {theta, R, y0} when the fit converged and all three are
// finite. Otherwise c is untouched and the fit counts as failed ("fit error"):
// 256 when Rxy <= 0 or S == 0 (the model is not defined), with fewer than three
// samples, without a finite start, or when the fit did not converge; 276 when
// the library raised an error.
kvStatus fitDendriteShape(const double* x, const double* y, std::int64_t n, const DendriteShapeSettings& settings,
                          double c[3]);

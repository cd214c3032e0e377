#pragma once
// Photobleaching time constants of a sequence: exponential fits over a frame
// range or along the lines of a line-scan frame, and the general
// Levenberg-Marquardt driver they use.
#include <cstdint>

#include "numeric/curveFit.h"
#include "platform/status.h"

class SeqImage;

// y = a exp(b x) for p = {a, b}; g (optional) receives dy/da and dy/db.
double expModel(const double* p, double* g, void* user, double x);

// Fits fn (count free parameters, at most 6) to the n points x, y.
// params: start values in, the fit out. rms (optional): sqrt(chi-square / n).
// Returns 0, 256 when lambda grows beyond 1e30 without chi-square falling, or
// the error of a step.
kvStatus fitByLevenbergMarquardt(const double* x, const double* y, std::int64_t n, double* params, CurveModelFn fn,
                                 int count, double* rms, void* user = nullptr);

// The bleaching time constant (seconds) over frames first .. end - 1, from the
// summed pixels of the channel's first region, or with roi >= 0 from that ROI's
// mean. 256 for a bad range or channel; a fit error leaves tau untouched.
// fit (optional) receives how much the fitted decay falls over the range and how far
// the frames stray from it.
struct BleachFit {
    double fade = 0;   // the fitted curve's fall from the first frame to the last
    double noise = 0;  // the frames' noise, from their second differences (0 for fewer than 3)
    double level = 0;  // the mean of the frames' values
};
kvStatus bleachRateOfFrames(SeqImage& seq, double& tau, std::int64_t first, std::int64_t end, int channel, int roi,
                            BleachFit* fit = nullptr);

// Whether the frames show the fitted fade: a fall that stays within three times the
// frames' noise (or within a millionth of their level), and a rise, are no bleaching,
// whatever rate a decay fitted to such frames happens to take.
bool bleachingShown(const BleachFit& fit);

// The bleaching time constant (seconds) along lines firstLine .. lastLine of a
// line-scan frame, from the line sums over the whole line or the ROI's columns;
// the lines lie lineMs apart (0: the image's frame interval, or exposure).
kvStatus bleachRateOfLineScan(SeqImage& seq, double& tau, std::int64_t frame, std::int64_t firstLine,
                              std::int64_t lastLine, int channel, int roi, double lineMs = 0);

/*
 * Fits a Gaussian spot with offset to z-stack samples by ALGLIB's nonlinear least squares and
 * formats the result as a log line. fitPsfGaussian derives start, bounds and scales from the data,
 * then hands the library one of two callbacks that evaluate a model at a sample's x, y, z. The
 * models, the setup arrays and psfFitLine share one parameter order, so a change to it must reach
 * all of them.
 */
#include "numeric/psfGaussianFit.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include <interpolation.h>

double psfGaussianModel(const double* c, double x, double y, double z)
{
    const double dx = x - c[4], dy = y - c[5], dz = z - c[6];
    // c2 and c3 multiply the squared distances as inverse variances, so 0, their lower bound in
    // the fit, gives a flat profile along that direction instead of a division by zero.
    return c[0] * std::exp(-0.5 * (c[2] * (dx * dx + dy * dy) + c[3] * dz * dz)) + c[1];
}

// Rotates the offset from the centre, then evaluates the same Gaussian. With all angles 0 it
// equals psfGaussianModel; while c7 and c8 are 0, c9 has no effect, because x and y enter only
// through their radius.
double psfTiltedGaussianModel(const double* c, double x, double y, double z)
{
    const double dx = x - c[4], dy = y - c[5], dz = z - c[6];
    const double a = c[7], b = c[8], g = c[9];
    const double x1 = dx * std::cos(g) - dy * std::sin(g), y1 = dx * std::sin(g) + dy * std::cos(g), z1 = dz;
    const double x2 = x1 * std::cos(b) + z1 * std::sin(b), z2 = z1 * std::cos(b) - x1 * std::sin(b), y2 = y1;
    const double y3 = y2 * std::cos(a) - z2 * std::sin(a), z3 = y2 * std::sin(a) + z2 * std::cos(a), x3 = x2;
    return c[0] * std::exp(-0.5 * (c[2] * (x3 * x3 + y3 * y3) + c[3] * z3 * z3)) + c[1];
}

namespace {

void aligned(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& f, void*)
{
    f = psfGaussianModel(c.getcontent(), x[0], x[1], x[2]);
}

void tilt(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& f, void*)
{
    f = psfTiltedGaussianModel(c.getcontent(), x[0], x[1], x[2]);
}

}  // namespace

PsfFitResult fitPsfGaussian(const PsfFitData& d, bool tilted)
{
    PsfFitResult r;
    const std::size_t n = d.value.size();
    if (n == 0 || d.x.size() != n || d.y.size() != n || d.z.size() != n)
        return r;
    // the first strict maximum, searched from 0
    double maximum = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (d.value[i] > maximum) {
            maximum = d.value[i];
            at = i;
        }
    // The aligned fit takes just the first 7 entries of each array below, so the angles must stay
    // last.
    const int k = tilted ? 10 : 7;
    const double pi = std::numbers::pi;
    const double start[10] = {3 * maximum, d.value[0], d.width / 5, d.slices / 10, d.x[at], d.y[at], d.z[at], 0, 0, 0};
    const double lower[10] = {1, 0, 0, 0, d.x0, d.y0, d.z0, -pi / 6, -pi / 6, -pi};
    const double upper[10] = {2 * maximum, 2 * maximum, 10000, 10000, d.x1, d.y1, d.z1, pi / 6, pi / 6, pi};
    const double scale[10] = {maximum, 1, 1, 1, 4, 4, 4, .02, .02, .02};
    // A maximum of 0.4 gives an upper limit of 0.8, under the lower limit of 1. Data without a
    // positive value keep maximum 0 and end here too, with completion 0.
    if (!(upper[0] >= lower[0]))
        return r;  // no amplitude range: the library would refuse it
    try {
        alglib::real_2d_array xa;
        xa.setlength(alglib::ae_int_t(n), 3);
        alglib::real_1d_array ya;
        ya.setcontent(alglib::ae_int_t(n), d.value.data());
        for (std::size_t i = 0; i < n; ++i) {
            xa[alglib::ae_int_t(i)][0] = d.x[i];
            xa[alglib::ae_int_t(i)][1] = d.y[i];
            xa[alglib::ae_int_t(i)][2] = d.z[i];
        }
        alglib::real_1d_array c, bl, bu, s;
        c.setcontent(k, start);
        bl.setcontent(k, lower);
        bu.setcontent(k, upper);
        s.setcontent(k, scale);
        alglib::lsfitstate state;
        alglib::lsfitcreatef(xa, ya, c, 1e-4, state);
        // Stops when a scaled step falls below 1e-6; the 0 sets no limit on iterations.
        alglib::lsfitsetcond(state, 1e-6, 0);
        alglib::lsfitsetbc(state, bl, bu);
        // The differencing step and the stop tolerance count in these scales: an angle is varied
        // by 0.02 * 1e-4 = 2e-6 radians.
        if (tilted)
            alglib::lsfitsetscale(state, s);
        alglib::lsfitfit(state, tilted ? tilt : aligned);
        alglib::ae_int_t info = 0;
        alglib::lsfitreport report;
        alglib::lsfitresults(state, info, c, report);
        r.completion = int(info);
        // After an aligned fit c7 to c9 keep their initial 0.
        for (int i = 0; i < k; ++i)
            r.c[i] = c[i];
        r.rms = report.wrmserror;
    } catch (...) {
        r.completion = 0;  // refused by the library (bad sizes, values or memory)
    }
    return r;
}

std::string psfFitLine(const PsfFitResult& r, bool tilted, int roiNumber, double pixelSize, double zSpacing)
{
    const bool um = pixelSize > 0, umZ = zSpacing > 0;
    // An unset size leaves a factor of 1 and the units pix or z. For c2 = 0.25 sigma is 2 pixels,
    // printed as 0.2 um at 0.1 um per pixel.
    const double sxy = um ? pixelSize : 1, sz = umZ ? zSpacing : 1;
    char roi[32] = "";
    if (roiNumber > 0)
        std::snprintf(roi, sizeof roi, "(ROI%d) ", roiNumber);
    char angles[128] = "";
    if (tilted)
        std::snprintf(angles, sizeof angles, " angle(%f, %f, %f)[deg]", r.c[7] * 180 / std::numbers::pi,
                      r.c[8] * 180 / std::numbers::pi, r.c[9] * 180 / std::numbers::pi);
    char line[512];
    std::snprintf(line, sizeof line,
                  "PSF gaussian fit%s: %s A: %f, offset: %f, sigma(rho): %f[%s], sigma(z): %f[%s], center(%f, %f, "
                  "%f)%s, weighted rms %g\n",
                  tilted ? "(tilt)" : "", roi, r.c[0], r.c[1], sxy * std::sqrt(1 / r.c[2]), um ? "um" : "pix",
                  sz * std::sqrt(1 / r.c[3]), umZ ? "um" : "z", r.c[4] * sxy, r.c[5] * sxy, r.c[6] * sz, angles,
                  r.rms);
    return line;
}

/*
 * Fits a blurred circular section to an intensity profile by nonlinear least squares.
 * fitDendriteShape derives start values from the samples and hands them to ALGLIB, which calls
 * dendriteValue for each model value it needs; that adapter recovers the settings from the user
 * pointer and calls dendriteShapeModel. The angle table is the one piece of shared state, built on
 * first use and only read afterwards.
 */
#include "numeric/dendriteShape.h"

#include <array>
#include <cmath>

#include "numeric/curveFit.h"

#include <interpolation.h>

namespace {

constexpr int kGrid = 30;

struct AngleTable {
    std::array<double, kGrid> cosine, sine;
    AngleTable()
    {
        const double step = 0.20943951023931953;  // 2 pi / 30
        for (int k = 0; k < kGrid; ++k) {
            cosine[k] = std::cos(k * step);
            sine[k] = std::sin(k * step);
        }
    }
};

// A function-local static is initialised once even when several threads arrive together, so
// parallel fits can share the table.
const AngleTable& angles()
{
    static const AngleTable table;
    return table;
}

bool finite3(const double c[3])
{
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

void dendriteValue(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& func, void* ptr)
{
    func = dendriteShapeModel(c.getcontent(), x[0], *static_cast<const DendriteShapeSettings*>(ptr));
}

} // namespace

// One evaluation costs 900 exponentials.
double dendriteShapeModel(const double c[3], double x, const DendriteShapeSettings& settings)
{
    const AngleTable& t = angles();
    const double d = x - c[2];
    const double S2 = settings.S * settings.S;
    const double Rxy2 = settings.Rxy * settings.Rxy;
    double sum = 0.0;
    for (int n = 0; n < kGrid; ++n) {
        for (int k = 0; k < kGrid; ++k) {
            // Radii run from 0 to 29/30 of R, so the rim itself is not sampled: R = 3 gives 0,
            // 0.1, up to 2.9.
            const double r = k * c[1] / kGrid;
            const double u = d - r * t.cosine[n];
            const double v = r * t.sine[n];
            sum += std::exp(-2.0 * (u * u + v * v / S2) / Rxy2);
        }
    }
    return settings.back + c[0] * sum;
}

kvStatus fitDendriteShape(const double* x, const double* y, std::int64_t n, const DendriteShapeSettings& settings,
                          double c[3])
{
    // Without a point-spread width, or with a flat one, the model divides by zero.
    if (!(settings.Rxy > 0.0) || settings.S == 0.0 || n < 3 || !x || !y || !c)
        return kStatusError;

    // Samples from x = 0 to 10 start with R = 2 and centre 5; fabs allows descending x.
    double start[3] = {1.0, std::fabs(x[0] - x[n - 1]) / 5, (x[0] + x[n - 1]) / 2};
    std::int64_t peak = -1;
    double peakValue = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = dendriteShapeModel(start, x[i], settings);
        // The first finite value is taken whatever its sign, since a negative background can make
        // them all negative.
        if (std::isfinite(v) && (peak < 0 || v > peakValue)) {
            peak = i;
            peakValue = v;
        }
    }
    if (peak < 0)
        return kStatusError;
    // A model peak of 50 at a sample of 200 gives theta 4. A zero peak yields infinity or NaN,
    // which the next check rejects.
    start[0] = y[peak] / peakValue;
    if (!finite3(start))
        return kStatusError;

    try {
        alglib::real_2d_array xa;
        xa.setlength(n, 1);
        for (std::int64_t i = 0; i < n; ++i)
            xa[i][0] = x[i];
        alglib::real_1d_array ya, ca;
        ya.setcontent(n, y);
        ca.setcontent(3, start);
        alglib::lsfitstate state;
        alglib::lsfitcreatef(xa, ya, ca, 0.0001, state);
        alglib::lsfitsetcond(state, 1e-6, 0);
        // The callback takes a non-const pointer, hence a local copy that outlives the fit call.
        DendriteShapeSettings fixed = settings;
        alglib::lsfitfit(state, dendriteValue, nullptr, &fixed);
        alglib::ae_int_t info = 0;
        alglib::lsfitreport report;
        alglib::lsfitresults(state, info, ca, report);
        const double fitted[3] = {ca[0], ca[1], ca[2]};
        if (info != 2 || !finite3(fitted))
            return kStatusError;
        c[0] = fitted[0];
        c[1] = fitted[1];
        c[2] = fitted[2];
        return 0;
    } catch (...) {
        return kStatusFitLibraryError;
    }
}

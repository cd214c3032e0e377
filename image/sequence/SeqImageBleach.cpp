/*
 * Turns the fall of pixel values over time into a bleaching time constant in seconds by fitting an
 * exponential. Both rate functions check their ranges first, collect one value per frame or line
 * against a time in milliseconds, and write tau only once the fit has returned 0. The frame
 * version fits through fitCurve, the line-scan version through the Levenberg-Marquardt loop here
 * with expModel as its curve. A fit can succeed on frames that hold no decay, so the BleachFit
 * record filled beside tau is what bleachingShown judges.
 */
#include "image/sequence/SeqImageBleach.h"

#include <cmath>
#include <cstdlib>

#include "containers/heapT.h"
#include "image/sequence/SeqImage.h"

double expModel(const double* p, double* g, void*, double x)
{
    const double e = std::exp(p[1] * x);
    if (g) {
        g[0] = e;
        g[1] = p[0] * x * e;
    }
    return p[0] * e;
}

kvStatus fitByLevenbergMarquardt(const double* x, const double* y, std::int64_t n, double* params, CurveModelFn fn,
                                 int count, double* rms, void* user)
{
    // The work arrays are used from index 1, so S slots hold at most S - 1 parameters.
    if (count < 1 || count > MarquardtWork::S - 1 || !fn)
        return kStatusError;
    MarquardtWork w(params, count);

    double mean = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        mean += y[i];
    // An absolute floor for the gain in chi-square, scaled to the data: a mean of 2000 gives
    // 0.002. With n of 0 there is no mean to divide and the relative test below decides alone.
    const double tolerance = n > 0 ? mean / double(n) * 1e-6 : 0.0;

    // The step takes the points 1-based; model 0 makes it evaluate fn.
    const double* x1 = x - 1;
    const double* y1 = y - 1;
    // A negative lambda asks the first mrqmin call to set itself up, and a negative prev marks
    // that no chi-square has been seen yet.
    double lambda = -1.0, chisq = 0.0, ochisq = 0.0, prev = -1.0;
    kvStatus status = 0;
    for (;;) {
        const double lambdaIn = lambda;
        status = mrqmin(x1, y1, n, w.a, count, w.lista, count, w.covar, w.alpha, &chisq, 0, fn, &lambda, w.da, w.atry,
                        w.beta, w.oneda, &ochisq, user);
        // The call made with lambda 0 is the closing one, which ends the loop whatever its status.
        // Lambda is compared as it was passed in, since mrqmin may change it.
        if (lambdaIn == 0.0) {
            if (status == 0 && rms)
                *rms = std::sqrt(chisq / double(n));
            break;
        }
        if (status != 0)
            break;
        // A step that did not lower chi-square is no sign of convergence: the loop goes on with
        // the larger lambda until the limit of 1e30 ends it.
        if (prev < 0.0 || chisq >= prev) {
            if (lambda > 1e30) {
                status = kStatusError;
                break;
            }
            prev = chisq;
        } else if (prev - chisq < tolerance || prev - chisq < 0.001 * prev) {
            // Converged: the gain was under the floor or under 0.1 percent. From 1000 to 999.5 the
            // gain of 0.5 is below 1, so one closing call follows.
            lambda = 0.0;
        } else {
            prev = chisq;
        }
    }
    // Reached from each way out of the loop, failures included; the rejected arguments at the top
    // leave params alone.
    w.giveBack(params, count);
    return status;
}

namespace {

// The sum of columns left .. left + width - 1 of rows top .. top + rows - 1 of a
// plane rowPixels wide.
double sumPixels(std::int64_t type, const void* pixels, int rowPixels, int left, int width, std::int64_t top,
                 std::int64_t rows)
{
    double sum = 0.0;
    visitPixels(type, pixels, [&](const auto* p) {
        for (std::int64_t r = top; r < top + rows; ++r) {
            const auto* row = p + r * rowPixels + left;
            for (int c = 0; c < width; ++c)
                sum += double(row[c]);
        }
    });
    return sum;
}

} // namespace

// With a noise of 10 and a level of 50000, the fade must exceed both 30 and 0.05. The second bound
// matters for noiseless frames, where rounding alone could otherwise pass as a fade.
bool bleachingShown(const BleachFit& fit)
{
    // Only a fall is bleaching: frames that grow brighter were not bleached either.
    return std::isfinite(fit.fade) && fit.fade > 3 * fit.noise && fit.fade > 1e-6 * std::abs(fit.level);
}

kvStatus bleachRateOfFrames(SeqImage& seq, double& tau, std::int64_t first, std::int64_t end, int channel, int roi,
                            BleachFit* fit)
{
    if (!(first < end && first >= 0 && end <= seq.frameCount()) || channel < 0 || channel >= seq.wavelengthCount)
        return kStatusError;
    const std::int64_t n = end - first;
    const rectT<int> region = seq.subRect(0);
    // A region's sides can be negative, so their sizes are taken.
    const int w = std::abs(region.s.x), h = std::abs(region.s.y);
    heapT<double> x(n, true), y(n, true);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t f = first + i;
        if (roi >= 0) {
            y[i] = seq.calcRoiMean(f, roi, channel, false, false);
        } else {
            const void* p = seq.correctedFramePixels(f, channel, 0, seq.currentZ);
            // A frame without pixels enters the fit as 0 rather than being dropped, which keeps x
            // and y in step.
            y[i] = p ? sumPixels(seq.pixelType_(), p, w, 0, w, 0, h) : 0.0;
        }
        x[i] = seq.timeOfFrame(f);
    }
    double params[3] = {};
    const kvStatus status = fitCurve(x.data(), y.data(), n, params, 2, 1);
    // The rate is per millisecond: -0.0001 gives 10000 ms, hence a tau of 10 s.
    if (status == 0)
        tau = -1.0 / params[2] / 1000.0;
    if (status == 0 && fit) {
        // y = p0 + p1 exp(p2 x), x in milliseconds.
        const auto curve = [&params](double t) { return params[0] + params[1] * std::exp(params[2] * t); };
        // The noise from the frames alone, not from the curve (a decay fitted to
        // noise takes up much of it): the second differences of successive frames
        // leave out any smooth course, and of white noise their variance is 6 sigma^2.
        double squares = 0, sum = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            sum += y[i];
            if (i >= 2) {
                // The weights 1, -2, 1 have squares adding up to 6. Values 10, 12, 10 give -4, so
                // the noise is sqrt(16 / 6), about 1.63.
                const double d2 = y[i] - 2 * y[i - 1] + y[i - 2];
                squares += d2 * d2;
            }
        }
        fit->fade = curve(x[0]) - curve(x[n - 1]);
        fit->noise = n >= 3 ? std::sqrt(squares / (6.0 * double(n - 2))) : 0.0;
        fit->level = sum / double(n);
    }
    return status;
}

kvStatus bleachRateOfLineScan(SeqImage& seq, double& tau, std::int64_t frame, std::int64_t firstLine,
                              std::int64_t lastLine, int channel, int roi, double lineMs)
{
    if (channel < 0 || channel >= seq.wavelengthCount || frame < 0 || frame >= seq.frameCount())
        return kStatusError;
    const rectT<int> region = seq.subRect(0);
    const int rowPixels = std::abs(region.s.x);
    const std::int64_t lines = std::abs(region.s.y);
    if (!(firstLine < lastLine && firstLine >= 0 && lastLine < lines))
        return kStatusError;
    int left = 0, width = rowPixels;
    if (roi >= 0) {
        const auto box = seq.roiBounds(roi, seq.currentFrame);
        if (!box)
            return kStatusError;
        const int bx = seq.binning.x > 0 ? seq.binning.x : 1;
        int l = std::min(box->o.x, box->o.x + box->s.x) / bx;
        // The right edge is worked out before the left one is clipped, so a box from -3 with width
        // 10 keeps its edge at 7 and becomes columns 0 to 6.
        int r = l + std::abs(box->s.x) / bx;
        l = std::max(l, 0);
        r = std::min(r, rowPixels);
        if (r <= l)
            return kStatusError;
        left = l;
        width = r - l;
    }
    const void* p = seq.correctedFramePixels(frame, channel, 0, seq.currentZ);
    if (!p)
        return kStatusError;
    // lastLine belongs to the range, unlike end in bleachRateOfFrames.
    const std::int64_t n = lastLine - firstLine + 1;
    if (!(lineMs > 0))
        lineMs = double(seq.frameIntervalOrExposure()) * seq.timeUnitMs();
    heapT<double> x(n, true), y(n, true);
    for (std::int64_t i = 0; i < n; ++i) {
        y[i] = sumPixels(seq.pixelType_(), p, rowPixels, left, width, firstLine + i, 1);
        x[i] = double(i) * lineMs;
    }
    // The fit starts from the first line's sum and a time constant as long as the whole stretch:
    // 500 lines of 2 ms start at -0.001 per millisecond.
    double params[2] = {y[0], -1.0 / (double(n) * lineMs)};
    const kvStatus status = fitByLevenbergMarquardt(x.data(), y.data(), n, params, expModel, 2, nullptr);
    if (status == 0)
        tau = -1.0 / params[1] / 1000.0;
    return status;
}

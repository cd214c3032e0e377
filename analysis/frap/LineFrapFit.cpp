/*
 * Fits a diffusion model with optional bleaching to an x-t profile whose rows are times and whose
 * columns are positions. A run moves to a background queue, where three starting coefficients are
 * each fitted on finer and finer space and time grids. ALGLIB asks for the model one data point at
 * a time, and a small cache of simulated profiles answers. The best record then goes to a report
 * step, which simulates it again, logs it and opens it as an image. The cache does not know the
 * grid divisions, so it must be cleared whenever they change.
 */
#include "analysis/frap/LineFrapFit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <interpolation.h>

#include "foundation/log.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/resultSequence.h"
#include "platform/dispatch.h"
#include "platform/jobProgress.h"
#include "platform/status.h"

// The numbers are those that simulate() branches on, so both places must change together. Any
// other number gives an empty name.
const char* lineFrapMethodName(int method)
{
    switch (method) {
    case 1: return "both sides use raw w/ prebleach correction";
    case 2: return "both sides use raw wo prebleach correction";
    case 3: return "both sides same as outer";
    default: return "";
    }
}

namespace {

// Row values smoothed 1-2-1 (the ends 2-1 and 1-2 over 3), in the pixels' own arithmetic.
template <class T>
void smoothRow(const std::vector<T>& in, T* out)
{
    // The input must be a separate copy, because each result needs the unsmoothed left neighbour.
    // A row of fewer than two values is left as it is.
    const std::size_t n = in.size();
    if (n < 2)
        return;
    using A = std::conditional_t<std::is_floating_point_v<T>, float, long long>;
    // Sums are formed in the wider type A, so 8-bit values of 255 add up to 1020 without wrapping.
    // Integer pixels are then truncated: 10, 11, 10 gives 42 / 4 = 10.
    auto div = [](A v, A d) -> T { return T(v / d); };
    if (n == 2) {
        out[0] = div(2 * A(in[0]) + A(in[1]), 3);
        out[1] = div(A(in[0]) + 2 * A(in[1]), 3);
        return;
    }
    out[0] = div(2 * A(in[0]) + A(in[1]), 3);
    for (std::size_t i = 1; i + 1 < n; ++i)
        out[i] = div(A(in[i - 1]) + 2 * A(in[i]) + A(in[i + 1]), 4);
    out[n - 1] = div(A(in[n - 2]) + 2 * A(in[n - 1]), 3);
}

// Copies densely packed pixel rows into a profile that has its own stride. When transposed, pixel
// row r becomes profile column r, so the profile must be at least height wide and width high.
template <class T>
void copyProfiles(T* pixels, matTb<double>& profile, std::int64_t width, std::int64_t height, int smoothing,
                  bool transposed)
{
    std::vector<T> row(std::size_t(std::max<std::int64_t>(width, 0)));
    for (std::int64_t r = 0; r < height; ++r) {
        T* p = pixels + r * width;
        // Only the value 4 smooths, and it overwrites the caller's pixels as well as changing the
        // profile.
        if (smoothing == 4) {
            row.assign(p, p + width);
            smoothRow(row, p);
        }
        for (std::int64_t c = 0; c < width; ++c) {
            const double v = double(p[c]);
            if (transposed)
                profile.data()[c * profile.strideX_ + r] = v;
            else
                profile.data()[r * profile.strideX_ + c] = v;
        }
    }
}

// Thrown from the optimiser's callbacks when the user aborts the run.
struct FitAborted {};

// The optimiser's model function: x holds the column and row of one data point, and the result is
// the simulated value there. c has a second element only when the immobile fraction is fitted, so
// c[1] must not be read when it is fixed.
void lineFrapValue(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& func, void* ptr)
{
    auto* job = static_cast<LineFRAPfitJob*>(ptr);
    const double deff = c[0];
    const double immobile = job->immobileFixed ? job->fixedImmobile : c[1];
    const matTb<double>& model = job->modelFor(deff, immobile);
    const std::int64_t col = std::int64_t(x[0]), row = std::int64_t(x[1]);
    func = model.data()[row * model.strideX_ + col];
}

// After each iteration of the optimiser: the user's abort ends the run.
void lineFrapIteration(const alglib::real_1d_array&, double, void* ptr)
{
    auto* job = static_cast<LineFRAPfitJob*>(ptr);
    if (job->progress && job->progress->aborted())
        throw FitAborted{};
}

} // namespace

template <class T>
void copyLineProfiles(T* pixels, matTb<double>& profile, std::int64_t width, std::int64_t height, int smoothing)
{
    copyProfiles(pixels, profile, width, height, smoothing, false);
}

template <class T>
void copyLineProfilesTransposed(T* pixels, matTb<double>& profile, std::int64_t width, std::int64_t height,
                                int smoothing)
{
    copyProfiles(pixels, profile, width, height, smoothing, true);
}

// The template bodies are visible only in this source file, so each pixel type used elsewhere
// needs its instantiation here; a type left out fails at link time.
#define KD_LINE_PROFILES(T)                                                                                    \
    template void copyLineProfiles<T>(T*, matTb<double>&, std::int64_t, std::int64_t, int);                    \
    template void copyLineProfilesTransposed<T>(T*, matTb<double>&, std::int64_t, std::int64_t, int);
KD_LINE_PROFILES(std::uint8_t)
KD_LINE_PROFILES(std::uint16_t)
KD_LINE_PROFILES(std::int16_t)
KD_LINE_PROFILES(float)
KD_LINE_PROFILES(std::int8_t)
KD_LINE_PROFILES(std::int32_t)
#undef KD_LINE_PROFILES

void LineFRAPfitJob::simulate(double deff, double f)
{
    // Row 0 serves as the weight profile of method 1, row 1 is the starting state, and the rows
    // from 2 on are computed by explicit time steps. deff is in square pixels per second and f is
    // the immobile share.
    const std::int64_t W = data.w_, H = data.h_;
    if (W <= 0 || H <= 0 || !data.data())
        return;
    // The matrix is reused while the size stays the same, since a fit runs this many times.
    if (model.w_ != W || model.h_ != H || !model.data())
        model = matTb<double>(W, H, true);
    const double* P = data.data();
    double* out = model.data();
    auto Pat = [&](std::int64_t k, std::int64_t j) { return P[k * data.strideX_ + j]; };
    const std::int64_t nx = std::max<std::int32_t>(xDivision, 1);
    // Each gap between two pixels is cut into nx steps, with pixel j at grid index j * nx. W = 5
    // and nx = 4 give 17 points, the last one being pixel 4.
    const std::int64_t N = (W - 1) * nx + 1;
    if (weightGrid.allocate(N, true) || inverseWeightGrid.allocate(N, true) || mobileGrid.allocate(N, true) ||
        immobileGrid.allocate(N, true))
        return;
    double* wg = weightGrid.data();
    double* iw = inverseWeightGrid.data();
    double* mob = mobileGrid.data();
    double* imm = immobileGrid.data();
    // Points between pixels are interpolated linearly. The last pixel has no right neighbour and
    // is set on its own.
    auto onGrid = [&](std::int64_t row, double* g) {
        for (std::int64_t j = 0; j + 1 < W; ++j)
            for (std::int64_t s = 0; s < nx; ++s)
                g[j * nx + s] = Pat(row, j) + double(s) * (Pat(row, j + 1) - Pat(row, j)) / double(nx);
        g[N - 1] = Pat(row, W - 1);
    };
    // Method 1 lets the ratio of mobile signal to weight diffuse, so a mobile profile proportional
    // to row 0 is at rest. The reciprocals are stored to keep divisions out of the inner loop.
    if (method == 1) {
        onGrid(0, wg);
        for (std::int64_t i = 0; i < N; ++i) {
            wg[i] *= (1 - f);
            iw[i] = 1 / wg[i];
        }
    }
    onGrid(1, mob);
    for (std::int64_t i = 0; i < N; ++i) {
        const double I = mob[i];
        imm[i] = f * I;
        mob[i] = I - f * I;
    }
    // The first two rows are input to the model, so they are copied unchanged and the fit does not
    // compare them.
    for (std::int64_t k = 0; k < std::min<std::int64_t>(H, 2); ++k)
        for (std::int64_t j = 0; j < W; ++j)
            out[k * model.strideX_ + j] = Pat(k, j);
    if (H < 3)
        return;
    std::vector<double> flux(std::size_t(std::max<std::int64_t>(N, 1)), 0.0);
    const std::int64_t nt = timeDivision;
    for (std::int64_t k = 2; k < H; ++k) {
        // The row times are in milliseconds and the step is in seconds. Each interval is taken
        // from its own two rows, so rows need not be evenly spaced.
        const double dt = (*rowTimes.at(k) - *rowTimes.at(k - 1)) / 1000;
        const double delta = dt / double(std::max<std::int64_t>(nt, 1));
        // The share of signal left after one small step. A delta of 0.5 s and a bleachTau of 10 s
        // give about 0.951; a bleachTau of 0 turns bleaching off.
        const double beta = bleachTau != 0 ? std::exp(-delta / bleachTau) : 1;
        // The step number D * dt / dx^2 with dx = 1 / nx. For deff = 2, delta = 0.01 and nx = 4 it
        // is 0.32. A plain explicit scheme is stable only up to 0.5, and doubling nx multiplies r
        // by four, so a finer space grid needs more time divisions.
        const double r = deff * delta * double(nx) * double(nx);
        const double dL = Pat(k, 0) - Pat(k - 1, 0), dR = Pat(k, W - 1) - Pat(k - 1, W - 1);
        for (std::int64_t s = 1; s <= nt; ++s) {
            // All fluxes are computed before any point changes, so both neighbours of a gap see
            // the same old values and what leaves one point enters the next.
            if (method == 1 || method == 2) {
                double* F = flux.data();
                if (method == 1)
                    for (std::int64_t i = 0; i + 1 < N; ++i)
                        F[i] = r * (wg[i] + wg[i + 1]) / 2 * (mob[i + 1] * iw[i + 1] - mob[i] * iw[i]);
                else
                    for (std::int64_t i = 0; i + 1 < N; ++i)
                        F[i] = r * (mob[i + 1] - mob[i]);
                // At the borders the sum of both parts follows the measured edge value,
                // interpolated between rows k - 1 and k. The immobile part must fade first,
                // because the mobile part is the remainder. At s = nt the sum equals the data of
                // row k.
                imm[0] *= beta;
                mob[0] = Pat(k - 1, 0) + double(s) * dL / double(nt) - imm[0];
                for (std::int64_t i = 1; i + 1 < N; ++i)
                    mob[i] = (mob[i] + F[i] - F[i - 1]) * beta;
                if (beta != 1)
                    for (std::int64_t i = 1; i + 1 < N; ++i)
                        imm[i] *= beta;
                // With a single grid point the right border is the left one, which has already
                // been updated.
                if (N > 1) {
                    imm[N - 1] *= beta;
                    mob[N - 1] = Pat(k - 1, W - 1) + double(s) * dR / double(nt) - imm[N - 1];
                }
            } else if (method == 3) {
                for (std::int64_t i = 0; i + 1 < N; ++i)
                    flux[std::size_t(i)] = r * (mob[i + 1] - mob[i]);
                for (std::int64_t i = 0; i < N; ++i) {
                    // The missing flux beyond either end counts as zero, so nothing crosses the
                    // borders. The inner fluxes cancel in the sum, and the mobile total changes
                    // only by beta.
                    const double in = i + 1 < N ? flux[std::size_t(i)] : 0, outFlux = i > 0 ? flux[std::size_t(i - 1)] : 0;
                    mob[i] = (mob[i] + in - outFlux) * beta;
                    imm[i] *= beta;
                }
            }
        }
        // Only grid points that lie on pixels are stored, as the sum of both parts, which is what
        // the data show.
        for (std::int64_t j = 0; j < W; ++j)
            out[k * model.strideX_ + j] = mob[j * nx] + imm[j * nx];
    }
}

// Must run before fitting with other divisions, as the cached entries are found by their
// parameters alone. The value -1 can match no request from the fit, where the coefficient has a
// positive lower bound.
void LineFRAPfitJob::clearModelCache()
{
    cache_.clear();
    cacheNext_ = 0;
    cachedDeff = cachedImmobile = -1;
}

// Returns the simulated profile for a parameter set, first from the last model, then from the
// cache, and only then by a new simulation. The reference may point into the cache or at the
// shared model, so it holds only until the next call. A fixed immobile fraction is left out of the
// comparison.
const matTb<double>& LineFRAPfitJob::modelFor(double deff, double immobile)
{
    const bool sameAsLast = deff == cachedDeff && (immobileFixed || immobile == cachedImmobile);
    if (sameAsLast && model.data())
        return model;
    for (const CachedModel& m : cache_)
        if (m.deff == deff && (immobileFixed || m.immobile == immobile) && m.model.data())
            return m.model;
    // A model is simulated seldom enough that the abort is looked at for each.
    if (progress && progress->aborted())
        throw FitAborted{};
    cachedDeff = deff;
    cachedImmobile = immobile;
    simulate(deff, immobile);
    // Four-point derivatives of two parameters and the point itself: nine sets.
    constexpr std::size_t kKept = 9;
    if (cache_.size() < kKept) {
        cache_.push_back({deff, immobile, model});
    } else {
        // When full, the entries are replaced in turn, oldest first: the tenth set goes to index
        // 0, the eleventh to index 1.
        cache_[cacheNext_] = {deff, immobile, model};
        cacheNext_ = (cacheNext_ + 1) % kKept;
    }
    return model;
}

void LineFRAPfitJob::showProgress()
{
    // With start_ = 1 and two passes done the fraction is (1 + 1 - 0.25) / 3, about 0.58. The
    // number of passes is not known beforehand, so the halving keeps the bar moving without
    // leaving its third.
    if (!progress)
        return;
    // Each start fills a third; its passes halve what is left of it.
    progress->setFraction((double(start_) + 1.0 - std::pow(0.5, double(passesOfStart_))) / 3.0);
}

// Fits with the current xDivision while doubling the time division, and keeps the pass with the
// smallest rms. Returns 0 if a pass was recorded, kStatusCancelled on abort and kStatusError
// otherwise.
int LineFRAPfitJob::fitOverTimeDivisions(std::int32_t startTimeDivision, FitParam& result, double startDeff)
{
    const std::int64_t W = data.w_, H = data.h_;
    result = FitParam();
    result.timeDivision = -1;
    if (W <= 0 || H < 3)
        return kStatusError;  // no data points
    const std::int64_t n = (H - 2) * W;
    const double s = micronsPerPoint;
    // One square micron per second in square pixels per second. At 0.1 microns per point it is
    // 100, so the bounds below run from 1 to 10000, that is 0.01 to 100 square microns per second.
    // An unknown point size gives 1.
    const double base = s > 0 ? 1 / (s * s) : 1;
    // The scale of D is the lower bound as six decimals show it; one too small for them keeps its value.
    double scaleD = std::round(base / 100 * 1e6) / 1e6;
    if (!(scaleD > 0))
        scaleD = base / 100;
    const int k = immobileFixed ? 1 : 2;
    timeDivision = startTimeDivision;
    double d0 = startDeff;
    bool recorded = false;
    try {
        // Each data point from row 2 on becomes one observation, with its column and row as the
        // independent variables.
        alglib::real_2d_array x;
        x.setlength(n, 2);
        alglib::real_1d_array y;
        y.setlength(n);
        std::int64_t p = 0;
        for (std::int64_t row = 2; row < H; ++row)
            for (std::int64_t col = 0; col < W; ++col, ++p) {
                x[p][0] = double(col);
                x[p][1] = double(row);
                y[p] = data.data()[row * data.strideX_ + col];
            }
        alglib::real_1d_array lower, upper, scale;
        lower.setlength(k);
        upper.setlength(k);
        scale.setlength(k);
        lower[0] = base / 100;
        upper[0] = base * 100;
        scale[0] = scaleD;
        if (k == 2) {
            lower[1] = 0;
            upper[1] = 1;
            scale[1] = 0.1;
        }
        while (timeDivision <= maxTimeDivision) {
            // The time division has changed since the last pass, so earlier profiles no longer
            // apply.
            clearModelCache();
            alglib::real_1d_array c;
            c.setlength(k);
            // The start must lie within the bounds; from the second pass on it may be the best
            // coefficient found so far.
            c[0] = std::clamp(d0, lower[0], upper[0]);
            if (k == 2)
                c[1] = 0.1;
            alglib::lsfitstate state;
            // The differentiation step and the stopping limit on x are relative to the scales set
            // below, which keeps two parameters of very different size comparable.
            alglib::lsfitcreatef(x, y, c, 1e-4, state);
            // A fit that cannot approach the data ends at the bound instead of going on for ever.
            alglib::lsfitsetcond(state, 0.001, std::max(1, maxIterations));
            alglib::lsfitsetbc(state, lower, upper);
            alglib::lsfitsetscale(state, scale);
            alglib::lsfitfit(state, lineFrapValue, lineFrapIteration, this);
            alglib::ae_int_t info = 0;
            alglib::lsfitreport rep;
            alglib::lsfitresults(state, info, c, rep);
            ++passesOfStart_;
            showProgress();
            // ALGLIB reports 5 when the iteration limit ends a fit and 2 when its steps have
            // become small enough. Only the latter counts as a result.
            if (info == 5)
                ++passesAtIterationBound;
            if (info == 2) {
                const double e = rep.rmserror;
                if (e < result.rms) {
                    result = {xDivision, timeDivision, e, c[0], immobileFixed ? fixedImmobile : c[1]};
                    d0 = c[0];
                    recorded = true;
                } else if ((e - result.rms) / e < 0.01) {
                    // A pass that is worse by less than 1 % shows that finer steps change little.
                    // With a best rms of 2.00, 2.01 stops the search while 2.10 lets it go on.
                    break;
                }
            } else if (recorded || timeDivision >= 17) {
                // Without any result yet, coarse steps may be to blame, so doubling goes on
                // through 16 and gives up after 32 when it began at 1.
                break;
            }
            timeDivision *= 2;
        }
    } catch (const FitAborted&) {
        // The flag is what tells fitAll() to skip the remaining starts, since it treats other
        // failures as the end of one start only.
        wasAborted = true;
        return kStatusCancelled;
    } catch (...) {
        // An exception in a later, finer pass does not discard what an earlier one recorded.
        return recorded ? 0 : kStatusError;
    }
    return result.timeDivision >= 1 && recorded ? 0 : kStatusError;
}

// Fits from three starting coefficients, so that one poor local minimum does not decide the
// outcome. Returns the index of the record with the smallest rms, or -1 if there is none or the
// run was aborted; wasAborted tells these apart.
int LineFRAPfitJob::fitAll(FitParam records[3])
{
    const double starts[3] = {1, 10, 100};
    wasAborted = false;
    passesAtIterationBound = 0;
    for (int s = 0; s < 3; ++s)
        records[s] = FitParam();
    for (int s = 0; s < 3 && !wasAborted; ++s) {
        start_ = s;
        passesOfStart_ = 0;
        showProgress();
        if (maxXDivision < 1)
            continue;
        double d0 = starts[s];
        for (xDivision = 1;;) {
            FitParam tmp;
            if (fitOverTimeDivisions(1, tmp, d0) != 0)
                break;
            // A better result is kept and its coefficient starts the next, finer grid. One that is
            // worse by less than 0.1 % ends this start.
            if (tmp.rms < records[s].rms) {
                records[s] = tmp;
                d0 = tmp.deff;
            } else if ((tmp.rms - records[s].rms) / tmp.rms < 0.001) {
                break;
            }
            // With maxXDivision = 8 the grids are 1, 2, 4 and 8. The field is left at 16
            // afterwards, so a record's own divisions must be restored before it is simulated.
            xDivision *= 2;
            if (xDivision > maxXDivision)
                break;
        }
    }
    clearModelCache();
    if (wasAborted)
        return -1;
    if (progress)
        progress->setFraction(1);
    int best = -1;
    // A start that never succeeded has no valid xDivision and is passed over. On equal rms the
    // earlier start wins.
    for (int s = 0; s < 3; ++s)
        if (records[s].xDivision >= 1 && std::isfinite(records[s].rms) && (best < 0 || records[s].rms < records[best].rms))
            best = s;
    return best;
}

// The captured shared pointer keeps the job alive through both dispatches. Progress is set up
// before the first one, because the worker reads it.
void LineFRAPfitJob::run(std::shared_ptr<LineFRAPfitJob> job)
{
    if (!job->progress)
        job->progress = kv::JobProgressHost::current().begin(stringf("fit line FRAP of %s", job->fileName.c_str()));
    kv::dispatch::globalAsync([job] {
        FitParam records[3];
        const int best = job->fitAll(records);
        // The array lives on the worker's stack and would be gone when the second block runs, so
        // that block carries a copy.
        std::vector<FitParam> copy(records, records + 3);
        kv::dispatch::async([copy, best, job] {
            if (job->progress)
                job->progress->finish();
            report(copy.data(), best, job);
        });
    });
}

namespace {

// Whether the x-t image still has its window: its window's token is alive and the window is listed.
bool lineImageOpen(const LineFRAPfitJob& job)
{
    // The token is checked before the raw pointer is used, and the search compares addresses
    // without dereferencing the image.
    if (job.lineImageAlive.expired() || !job.lineImage)
        return false;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (*all.at(i) == static_cast<windowT*>(job.lineImage))
            return true;
    return false;
}

} // namespace

void LineFRAPfitJob::report(const FitParam records[3], int best, std::shared_ptr<LineFRAPfitJob> job)
{
    // Must be tested before best, which is -1 after an abort as well.
    if (job->wasAborted) {
        kv::log::printCString(true, "fit line FRAP aborted.\n");
        return;
    }
    if (job->passesAtIterationBound > 0)
        kv::log::printFormat(false, "fit line FRAP: %d fit(s) stopped after %d iterations without settling.\n",
                             job->passesAtIterationBound, job->maxIterations);
    if (best < 0) {
        kv::log::printCString(true, "fit line FRAP failed.\n");
        return;
    }
    const FitParam& r = records[best];
    // The model still holds whatever set was tried last, so the winning divisions are restored and
    // its profile is simulated afresh.
    job->xDivision = r.xDivision;
    job->timeDivision = r.timeDivision;
    job->simulate(r.deff, r.immobile);
    kv::log::printFormat(false,
                         "Fit line FRAP file name\tmethod\tDeff[pix^2/sec]\tDeff[um^2/sec]\timmobile fraction%s\tbleach "
                         "tau[sec]\ttime division\tx division\tsqrt(rr)\tRoi left\ttop\tright\tbottom\n",
                         job->immobileFixed ? "(fixed)" : "");
    const rectT<int>& q = job->roi;
    // The ROI size may be negative, so min and max put the edges in order: origin 50 with width
    // -20 gives left 30 and right 50.
    const std::string roiText =
        stringf("%s%ld%c%ld%c%ld%c%ld%s", "", long(q.o.x + std::min(q.s.x, 0)), '\t', long(q.o.y + std::min(q.s.y, 0)),
                '\t', long(q.o.x + std::max(q.s.x, 0)), '\t', long(q.o.y + std::max(q.s.y, 0)), "");
    kv::log::printFormat(true, "%s\t%s\t%g\t%g\t%f\t%f\t%d\t%d\t%f\t%@\n", job->fileName.c_str(),
                         lineFrapMethodName(job->method), r.deff, r.deff * job->micronsPerPoint * job->micronsPerPoint,
                         r.immobile, job->bleachTau, int(job->timeDivision), int(job->xDivision), r.rms, roiText);

    const bool open = lineImageOpen(*job);
    std::unique_ptr<SeqImage> result = newResultSequence();
    if (open)
        result->copyParamsFrom(*job->lineImage);
    // Parameters may have been copied from the x-t image, and its ROIs are not wanted on the
    // result.
    result->rois().plist.clear();
    const std::int64_t W = job->model.w_, H = job->model.h_;
    const int n = std::max<std::int32_t>(job->binning, 1);
    if (result->setupFormat({n, 1}, kPixelFloat, std::int32_t(W), std::int32_t(H), 1, 1, 1) != 0 ||
        !result->frameData(0, 0, 0, 0)) {
        kv::log::printCString(true, "fit line FRAP: no memory for the fit result image.\n");
        return;
    }
    result->setPixelTypeAndRanges(kPixelFloat, true);
    auto* pixels = static_cast<float*>(result->frameData(0, 0, 0, 0));
    // The image rows are packed at width W while the model has its own stride, so the values are
    // copied one by one.
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x)
            pixels[y * W + x] = float(job->model.data()[y * job->model.strideX_ + x]);
    result->zoomPercent = std::int32_t(std::lround(job->zoom * 100));
    result->setModified(true);
    double lo = 0, hi = 0;
    if (result->minMaxOfFrame(0, 0, 0, lo, hi) && result->displayRange) {
        result->displayRange->rangeMin = lo;
        result->displayRange->rangeMax = hi;
        result->setDisplayRange(lo, hi);
    }
    const std::string title = stringf("fit result(%s)", job->fileName.c_str()).substr(0, 127);
    std::optional<rectT<double>> at;
    if (open) {
        const windowRect c = job->lineImage->contentRectTopLeft();
        // The result is placed at the right edge of the x-t image's content: left 100 and width
        // 300 give x = 400.
        if (c.s.x > 0)
            at = rectT<double>(c.o.x + c.s.x, c.o.y, 0, 0);
    }
    if (result->openImageWindow(true, &title, at ? &*at : nullptr, false, 0, true) != 0) {
        kv::log::printCString(true, "fit line FRAP: the fit result image could not be shown.\n");
        return;
    }
    // Beside the x-t image, which stays in view, where the screen has room.
    if (kv::host::Window* w = result->window(); w && open && job->lineImage->hasController())
        w->openBeside(job->lineImage->window());
    // Replaces the min and max range set earlier, so that equal values look equal in both images.
    if (open && job->lineImage->displayRange)
        result->setDisplayRange(job->lineImage->displayRange->dispMin, job->lineImage->displayRange->dispMax);
    result->setWindowName(title);
    result->needsRender = 1;
    result->setNeedsDisplayInRect(nullptr);
    // Ownership goes to the adopting hook. Without one the pointer is released on purpose, as the
    // image must outlive this function while its window is open.
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(result));
    else
        (void)result.release();
}

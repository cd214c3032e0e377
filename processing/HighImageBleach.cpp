// Bleach correction of a sweep: a curve fitted to the frames before and after
// the response (first/last range) or to a baseline sweep, per pixel or on the
// frame mean, divided out or subtracted; then the frames move into the image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "numeric/curveFit.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "processing/HighImage.h"

namespace {

// Evens out the intensity decay of a loaded sweep in place, then moves its pixel memory into this
// image. correctBleaching drives the work: modes 1 to 3 are fitted to frames of the sweep itself,
// picked by fitRanges, while modes 4 to 6 use the curves that fitBaselineSweep must have left in
// baselineFits beforehand. Each curve is applied relative to its own value at the first regular
// frame. Per-pixel fitting and correction are split over processorCount jobs; frame-mean
// correction is a plain loop.
constexpr int kBatch = 200;

// The curve of model code 4 (line), 5 (square) or 6 (exponential) at t.
float curveAt(int model, float t, float p0, float p1, float p2)
{
    // Codes other than 5 and 6 end in the line, which ignores p2. Fit modes 1 to 3 become these
    // codes by adding 3; baseline modes 4 to 6 are used unchanged.
    if (model == 6)
        return p1 * std::exp(p2 * t) + p0;
    if (model == 5)
        return p2 * t * t + p1 * t + p0;
    return p1 * t + p0;
}

// Gives null for a channel the frame does not hold, so callers test the result before touching
// pixels.
float* planeOf(BioImage& w, std::int64_t j, int c)
{
    return c < w.frameComponents(j) ? static_cast<float*>(w.frameData(j, c, 0, 0)) : nullptr;
}

// One fit of a first/last mode (1 line, 2 square, 3 exponential); false when it failed.
bool fitOne(int mode, const double* x, const double* y, std::int64_t n, double p[3])
{
    // Zeroed first so that the line, which sets two parameters, still hands back a defined p2.
    p[0] = p[1] = p[2] = 0;
    if (mode == 1) {
        HighImage::fitLine(x, y, n, p[0], p[1]);
        return true;
    }
    // The exponential is code 2 for fitCurve but 6 for curveAt, so the two sets of codes must not
    // be mixed.
    return fitCurve(x, y, n, p, mode == 2 ? 5 : 2, 1) == 0;
}

} // namespace

int HighImage::processorCount()
{
    static int n = 0;
    static std::once_flag once;
    // Evaluated once even when threads arrive together, and at least 1 because callers divide by
    // it. The override is read at each call, so changing it takes effect at once.
    std::call_once(once, [] { n = std::max(1, kv::dispatch::concurrency()); });
    return jobCountOverride > 0 ? jobCountOverride : n;
}

// Least squares from running sums. For x 0, 1, 2 and y 1, 3, 5 the sums are 3, 9, 5 and 13, so D =
// 6, num = 12, p1 = 2 and p0 = (9 - 6) / 3 = 1.
void HighImage::fitLine(const double* x, const double* y, std::int64_t n, double& p0, double& p1)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double N = double(n), D = N * sxx - sx * sx, num = N * sxy - sx * sy;
    // No points or a single point make D zero; a fixed pair is returned instead of dividing by it.
    if (n == 0 || D == 0) {
        p1 = 1e37;
        p0 = 0;
        return;
    }
    if (std::fabs(D) <= 1e-37) {
        const double s = (num > 0 ? 1.0 : num < 0 ? -1.0 : 0.0) * (D > 0 ? 1.0 : -1.0);
        p1 = 1e30 * s;
    } else {
        p1 = num / D;
    }
    p0 = (sy - p1 * sx) / N;
}

HighImage::FitRanges HighImage::fitRanges(const BioImage& w) const
{
    const SweepParams& p = params;
    // Accepts its limits in either order, since a typed range may end before it starts and
    // std::clamp requires ordered limits.
    const auto clampOrdered = [](std::int64_t x, std::int64_t a, std::int64_t b) {
        return std::min(std::max(x, std::min(a, b)), std::max(a, b));
    };
    const std::int64_t R0 = firstRegularFrame(w), RL = lastRegularFrame(w);
    FitRanges r;
    if (p.useFirstRange) {
        r.S1 = R0 + p.firstRangeStart;
        r.E1 = clampOrdered(std::int64_t(p.firstRangeEnd) - 1, r.S1, RL);
        r.start = r.S1;
    } else {
        // An unused range is made empty by ending it one frame before its start; the gap then
        // begins at R0.
        r.S1 = R0;
        r.E1 = R0 - 1;
        r.start = R0;
    }
    if (p.useLastRange) {
        r.L2 = RL - p.lastRangeEndOffset;
        r.S2 = clampOrdered(std::int64_t(p.lastRangeStart) + 1, R0, r.L2);
    } else {
        r.L2 = RL;
        r.S2 = RL + 1;
    }
    // Frames from gap1 up to but not including gap2 stay out of the fit. With regular frames 0 to
    // 99, both offsets 0, firstRangeEnd 20 and lastRangeStart 80, E1 is 19 and S2 is 81, so 0 to
    // 19 and 81 to 99 are fitted.
    r.gap1 = std::min(r.E1 + 1, r.S2);
    r.gap2 = std::max(r.E1 + 1, r.S2);
    return r;
}

// Corrects one channel of the frames first to end - 1 with a single curve, by division. For a line
// with p0 = 100 and p1 = -1 starting at time 0, g is 100; at time 20 f is 80 and a pixel of 40
// becomes 50.
void HighImage::applyBleachCurve(BioImage& image, std::int64_t first, std::int64_t end, int c, std::int64_t P,
                                 int model, float p0, float p1, float p2, bool failed, bool mark)
{
    if (first == end)
        return;
    if (failed) {
        if (mark)
            for (std::int64_t j = first; j < end; ++j)
                if (float* q = planeOf(image, j, c))
                    std::fill(q, q + P, -1.0f);
        return;
    }
    const float g = curveAt(model, float(image.timeOfFrame(first)), p0, p1, p2);
    for (std::int64_t j = first; j < end; ++j) {
        float* q = planeOf(image, j, c);
        if (!q)
            continue;
        const float f = curveAt(model, float(image.timeOfFrame(j)), p0, p1, p2);
        if (f == 0) {
            std::fill(q, q + P, 0.0f);
            continue;
        }
        for (std::int64_t k = 0; k < P; ++k)
            q[k] = g * q[k] / f;
    }
}

// Corrects one plane with a curve per pixel. The call with first set must precede the others,
// because it fills ref and leaves valid pixels alone. With ref 100, e 80 and a pixel of 40,
// subtraction gives 60 and division gives 50.
void HighImage::applyPixelCurves(std::int64_t P, float* plane, bool mark, const unsigned char* valid, float* ref,
                                 int model, float t, const float* p0, const float* p1, const float* p2,
                                 bool divisive, bool first)
{
    const std::int64_t jobs = processorCount();
    // Stripes are multiples of 16 pixels and the last job takes the remainder: 1000 pixels on 8
    // jobs give seven stripes of 112 and a last one of 216.
    const std::int64_t b = (P / jobs) / 16 * 16;
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t r) {
        const std::int64_t from = std::int64_t(r) * b;
        const std::int64_t to = std::int64_t(r) + 1 == jobs ? P : from + b;
        for (std::int64_t k = from; k < to; ++k) {
            if (!valid[k]) {
                if (mark)
                    plane[k] = -1;
                continue;
            }
            const float e = curveAt(model, t, p0[k], p1[k], p2[k]);
            if (first)
                ref[k] = e;
            else if (!divisive)
                plane[k] = ref[k] - e + plane[k];
            else
                plane[k] = e == 0 ? 0.0f : plane[k] * ref[k] / e;
        }
    });
}

int HighImage::fitPixels(int mode, std::int64_t P, const std::vector<const float*>& values,
                         const std::vector<double>& times, unsigned char* valid, float* p0, float* p1, float* p2)
{
    const std::int64_t jobs = processorCount();
    // Rounded up so that the jobs cover the whole plane; with few pixels the last jobs get an
    // empty range.
    const std::int64_t b = P / jobs + 1;
    const std::size_t n = times.size();
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t r) {
        const std::int64_t from = std::int64_t(r) * b, to = std::min(P, (std::int64_t(r) + 1) * b);
        std::vector<double> rows(std::size_t(kBatch) * n);
        std::int64_t batch = 0;
        for (std::int64_t at = from; at < to; at += kBatch, ++batch) {
            // Cancelling is polled at batch 10 and then every 50 batches, that is after 2000
            // pixels and every 10000 further ones in each job.
            if ((batch == 10 || (batch > 10 && (batch - 10) % 50 == 0)) && kv::cancelRequested())
                return;  // the job's other pixels keep validity 0
            const std::int64_t m = std::min<std::int64_t>(kBatch, to - at);
            // Turns the frame-by-frame planes into one contiguous time series per pixel, the
            // layout fitOne reads.
            for (std::size_t i = 0; i < n; ++i)
                for (std::int64_t k = 0; k < m; ++k)
                    rows[std::size_t(k) * n + i] = double(values[i][at + k]);
            for (std::int64_t k = 0; k < m; ++k) {
                double p[3];
                const bool ok = fitOne(mode, times.data(), rows.data() + std::size_t(k) * n, std::int64_t(n), p);
                valid[at + k] = ok ? 1 : 0;
                p0[at + k] = float(p[0]);
                p1[at + k] = float(p[1]);
                p2[at + k] = float(p[2]);
            }
        }
    });
    return 0;
}

int HighImage::fitBaselineSweep()
{
    const int mode = params.bleachMode;
    if (mode < 4 || mode > 6 || !baseline || !baseline->databuf_valid)
        return 0;
    const std::int64_t R0 = firstRegularFrame(*baseline), RL = lastRegularFrame(*baseline);
    const int code = mode - 3, count = mode == 4 ? 2 : 3;
    const bool each = params.eachPixel != 0;
    for (int c = 0; c < std::min(baseline->wavelengthCount, fittedChannels); ++c) {
        ChannelFit& F = baselineFits[c];
        F.p2.allocate(0, false);
        heapT<float>* p[] = {&F.p0, &F.p1, &F.p2};
        if (int st = baseline->collectFrameValues(0, c, R0, RL, code, count, true, F.valid, p,
                                                  each && mode != 4, each))
            return st;
        // The line fit delivers two parameters, but correctBleaching skips a per-pixel channel
        // whose p2 is shorter than the plane, so p2 gets the same length as p0.
        if (count == 2)
            F.p2.allocate(F.p0.count(), true);
    }
    // Recorded after the last channel succeeded; an early error return leaves the former mode
    // here.
    baselineFitMode = mode;
    return 0;
}

int HighImage::correctBleaching(BioImage* w)
{
    if (!w || !w->databuf_valid)
        return kStatusError;
    setPixelTypeAndRanges(6, false);
    const int n = std::min(w->wavelengthCount, fittedChannels);
    const std::int64_t R0 = firstRegularFrame(*w), RL = lastRegularFrame(*w), P = planePixels(*w);
    const SweepParams& p = params;
    const bool mark = p.markUnfitPixels != 0, divisive = p.divisiveCorrection != 0;
    const bool leaveFrames = p.keepFitResults && p.fitOnly;
    int result = 0;
    std::vector<float> ref(std::size_t(std::max<std::int64_t>(P, 1)));

    if (p.bleachMode >= 4 && p.bleachMode <= 6) {
        if (baseline && baseline->databuf_valid && checkSweepCompatibility(baseline.get(), w) == 0) {
            for (int c = 0; c < n; ++c) {
                ChannelFit& F = baselineFits[c];
                if (p.eachPixel) {
                    // Shorter arrays, such as the single entry of a frame-mean fit, would be read
                    // past their end, so such a channel is left uncorrected.
                    if (F.valid.count() < P || F.p0.count() < P || F.p1.count() < P || F.p2.count() < P ||
                        leaveFrames)
                        continue;
                    for (std::int64_t j = R0; j <= RL; ++j)
                        if (float* q = planeOf(*w, j, c))
                            applyPixelCurves(P, q, mark, F.valid.data(), ref.data(), p.bleachMode,
                                             float(w->timeOfFrame(j)), F.p0.data(), F.p1.data(), F.p2.data(),
                                             divisive, j == R0);
                } else {
                    const bool failed = F.valid.count() < 1 || F.valid[0] == 0;
                    const float a = F.p0.count() ? F.p0[0] : 0, b = F.p1.count() ? F.p1[0] : 0,
                                e = F.p2.count() ? F.p2[0] : 0;
                    applyBleachCurve(*w, R0, RL + 1, c, P, p.bleachMode, a, b, e, failed, mark);
                }
            }
        }
    } else if (p.bleachMode >= 1 && p.bleachMode <= 3) {
        const std::int64_t m = p.eachPixel ? P : 1;
        // Allocated for all channels up front, so a failure here returns before any pixel has
        // changed.
        if (p.keepFitResults)
            for (int c = 0; c < n; ++c)
                if (int st = baselineFits[c].allocate(m))
                    return st;
        const FitRanges r = fitRanges(*w);
        // frames, times and the fitted values share one order: entry i of each belongs to the same
        // frame.
        std::vector<std::int64_t> frames;
        for (std::int64_t i = r.start; i <= r.L2; ++i)
            if (!(i >= r.gap1 && i < r.gap2))
                frames.push_back(i);
        std::vector<double> times;
        for (std::int64_t i : frames)
            times.push_back(w->timeOfFrame(i));
        for (int c = 0; c < n && !frames.empty(); ++c) {
            if (p.eachPixel) {
                ChannelFit local;
                // Binds to the kept results or to a temporary that is freed after each channel.
                ChannelFit& F = p.keepFitResults ? baselineFits[c] : local;
                if (!p.keepFitResults)
                    if (int st = F.allocate(P))
                        return st;
                std::vector<const float*> values;
                for (std::int64_t i : frames) {
                    const float* q = planeOf(*w, i, c);
                    if (!q)
                        return kStatusError;
                    values.push_back(q);
                }
                // values points into the same planes that are corrected below, so the fit has to
                // finish before the first frame is rewritten.
                fitPixels(p.bleachMode, P, values, times, F.valid.data(), F.p0.data(), F.p1.data(), F.p2.data());
                if (leaveFrames)
                    continue;
                std::int64_t done = 0;
                for (std::int64_t j = R0; j <= RL; ++j, ++done) {
                    // Polled at frame 10 and then every 200 frames. The loop runs on so that the
                    // sweep is not left half corrected; the code is returned after the hand-over.
                    if ((done == 10 || (done > 10 && (done - 10) % 200 == 0)) && kv::cancelRequested())
                        result = 257;  // the frames are still all corrected
                    if (float* q = planeOf(*w, j, c))
                        applyPixelCurves(P, q, mark, F.valid.data(), ref.data(), p.bleachMode + 3,
                                         float(w->timeOfFrame(j)), F.p0.data(), F.p1.data(), F.p2.data(), divisive,
                                         j == R0);
                }
            } else {
                std::vector<double> y;
                for (std::int64_t i : frames) {
                    const float* q = planeOf(*w, i, c);
                    double s = 0;
                    for (std::int64_t k = 0; q && k < P; ++k)
                        s += q[k];
                    y.push_back(P > 0 ? s / double(P) : 0.0);
                }
                double q[3];
                const bool ok = fitOne(p.bleachMode, times.data(), y.data(), std::int64_t(y.size()), q);
                if (p.keepFitResults) {
                    ChannelFit& F = baselineFits[c];
                    F.valid[0] = ok ? 1 : 0;
                    F.p0[0] = float(q[0]);
                    F.p1[0] = float(q[1]);
                    F.p2[0] = float(q[2]);
                }
                applyBleachCurve(*w, R0, RL + 1, c, P, p.bleachMode + 3, float(q[0]), float(q[1]), float(q[2]),
                                 !ok, mark);
            }
        }
    }

    // Hand-over: the image takes the corrected frames.
    if (dataByteSize() != w->dataByteSize()) {
        // Put back after copyParamsFrom, so the image keeps its own sweep parameters and header
        // word whatever is taken from w.
        const SweepParams keep = params;
        const std::int32_t word = headerWord;
        BioImage::copyParamsFrom(*w);
        params = keep;
        headerWord = word;
        setPixelTypeAndRanges(6, false);
    }
    // Released before the swap, so w receives the emptied memory and is marked unloaded; the
    // pixels change owner without being copied.
    releaseData();
    framesOnDisk = false;
    std::swap(elopDatabuf.memoryModule_, w->elopDatabuf.memoryModule_);
    allocatedFrames = frameCount_;
    w->setLoaded(false);
    // With a dark frame, frame 0 is cleared and the current frame moves on to the first regular
    // one.
    if (expFlags & expDark) {
        for (int c = 0; c < frameComponents(0); ++c)
            if (float* q = static_cast<float*>(frameData(0, c, 0, 0)))
                std::fill(q, q + planePixels(*this), 0.0f);
        if (currentFrame == 0)
            currentFrame = firstRegularFrame(*this);
    }
    bufferSet.setChangedFlags();
    needsRender.pixelsChanged();
    // A cancelled run returns with the frames handed over and flagged as changed, but without
    // marking the image loaded or refreshing its plots.
    if (result != 0)
        return result;
    setLoaded(true);
    refreshPlots(true, false, 0, 0);
    return 0;
}

// Diffusion coefficients of QDot tracks from their mean squared displacement:
// the running estimate of linking, the MSD curve with its errors, the
// weighted line fits, the pair-weighted mean and the confined-diffusion fit.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/sequence/SeqImageBleach.h"

namespace {

constexpr float nanf_ = std::numeric_limits<float>::quiet_NaN();

// First index of each frame among points (frames first .. first + size - 1):
// -1 where the frame has no point.
struct FrameIndex {
    std::int64_t first = 0;
    std::vector<std::int64_t> at;
    FrameIndex(const CoordT* points, std::int64_t count)
    {
        if (count <= 0)
            return;
        std::int64_t lo = points[0].frame, hi = points[0].frame;
        for (std::int64_t i = 1; i < count; ++i) {
            lo = std::min<std::int64_t>(lo, points[i].frame);
            hi = std::max<std::int64_t>(hi, points[i].frame);
        }
        first = lo;
        at.assign(std::size_t(hi - lo + 1), -1);
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t& slot = at[std::size_t(points[i].frame - lo)];
            if (slot < 0)
                slot = i;
        }
    }
    // The first point of frame f, or -1.
    std::int64_t find(std::int64_t f) const
    {
        const std::int64_t k = f - first;
        return k >= 0 && k < std::int64_t(at.size()) ? at[std::size_t(k)] : -1;
    }
};

}  // namespace

float slopeThroughOrigin(const float* x, const float* y, std::int64_t count)
{
    if (count < 1)
        return nanf_;
    float xy = 0, xx = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
    }
    return xy / xx;
}

namespace {

// The MSD entries of the running D, in lag order: entry 0 (lag 0, MSD 0, the
// window's point count), then every lag below the lag limit with pairs in
// the window of the most recent points; at most limit entries. keep(lag,
// msd, pairs) takes each.
template <class Keep>
void runningMsdEntries(const QdotTrackerParamT& p, const CoordT* points, std::int64_t count, std::int64_t limit,
                       Keep&& keep)
{
    const std::int64_t n = std::min<std::int64_t>(count, p.pointsPerEstimate);
    const std::int64_t L = std::min<std::int64_t>(count, p.lagLimit);
    const CoordT* window = points + (count - std::max<std::int64_t>(n, 0));
    if (limit < 1)
        return;
    keep(0.0f, 0.0f, int(n));
    std::int64_t made = 1;
    const float um = p.pixelWidth / 1000.0f;
    const float um2 = um * um;
    if (L <= 1 || n <= 0)
        return;
    auto put = [&](std::int64_t i, double sum, int pairs) {
        if (pairs > 0 && made < limit) {
            keep(p.frameInterval / 1000.0f * float(i), float(sum / pairs), pairs);
            ++made;
        }
    };
    // A window of consecutive frames (the usual one) pairs point j with
    // point j + i at lag i, and every lag below n has pairs: four lags are
    // summed side by side, each in the order of its points, up to the last
    // lag an entry is made for. Any other window is looked up frame by frame.
    bool consecutive = true;
    for (std::int64_t k = 1; k < n && consecutive; ++k)
        consecutive = window[k].frame == window[0].frame + std::int32_t(k);
    if (consecutive) {
        const std::int64_t lags = std::min(L, limit);
        for (std::int64_t i = 1; i < lags; i += 4) {
            double sum[4] = {0, 0, 0, 0};
            int pairs[4] = {0, 0, 0, 0};
            for (std::int64_t j = 0; j < n; ++j)
                for (std::int64_t q = 0; q < 4; ++q) {
                    const std::int64_t m = j + i + q;
                    if (i + q >= lags || m >= n)
                        continue;
                    const float dx = window[m].x - window[j].x, dy = window[m].y - window[j].y;
                    sum[q] += double((dx * dx + dy * dy) * um2);
                    ++pairs[q];
                }
            for (std::int64_t q = 0; q < 4 && i + q < lags; ++q)
                put(i + q, sum[q], pairs[q]);
        }
        return;
    }
    const FrameIndex index(window, n);
    for (std::int64_t i = 1; i < L && made < limit; ++i) {
        double sum = 0;
        int pairs = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t m = index.find(std::int64_t(window[j].frame) + i);
            if (m < 0)
                continue;
            const float dx = window[m].x - window[j].x, dy = window[m].y - window[j].y;
            sum += double((dx * dx + dy * dy) * um2);
            ++pairs;
        }
        put(i, sum, pairs);
    }
}

// The line through the first min(entries, fitPoints) MSD entries (lag and
// MSD left centred on their means), shrunk toward initialD when few pairs
// support it.
float runningDiffusionFit(const QdotTrackerParamT& p, float* lags, float* msd, const int* pairs,
                          std::int64_t entries)
{
    const std::int64_t m = std::min<std::int64_t>(entries, p.fitPoints);
    int minPairs = std::numeric_limits<int>::max();
    double lagSum = 0, msdSum = 0;
    for (std::int64_t k = 0; k < m; ++k) {
        minPairs = std::min(minPairs, pairs[k]);
        lagSum += lags[k];
        msdSum += msd[k];
    }
    float D = nanf_;
    if (m >= 1) {
        const float lagMean = float(lagSum / double(m)), msdMean = float(msdSum / double(m));
        float xy = 0, xx = 0;
        for (std::int64_t k = 0; k < m; ++k) {
            float& lag = lags[k];
            float& v = msd[k];
            lag -= lagMean;
            v -= msdMean;
            xy += lag * v;
            xx += lag * lag;
        }
        D = xy / xx * 0.25f;
    }
    const float D0 = p.initialD;
    if (p.priorWeight >= float(minPairs))
        D = ((p.priorWeight - float(minPairs)) * D0 + D * float(minPairs)) / p.priorWeight;
    return std::isfinite(D) ? D : D0;
}

}  // namespace

float diffusionFromMsd(QdotTrackerParamT& p, const CoordT* points, std::int64_t count)
{
    p.lags.resize(0, false);
    p.msd.resize(0, false);
    p.pairs.resize(0, false);
    runningMsdEntries(p, points, count, std::numeric_limits<std::int64_t>::max(), [&p](float lag, float v, int k) {
        p.lags.appendCopy(lag);
        p.msd.appendCopy(v);
        p.pairs.appendCopy(k);
    });
    return runningDiffusionFit(p, p.lags.data(), p.msd.data(), p.pairs.data(), p.lags.count());
}

float linkingDiffusion(const QdotTrackerParamT& p, const CoordT* points, std::int64_t count, MsdFitEntries& work)
{
    work.lags.clear();
    work.msd.clear();
    work.pairs.clear();
    runningMsdEntries(p, points, count, std::max<std::int64_t>(p.fitPoints, 0), [&work](float lag, float v, int k) {
        work.lags.push_back(lag);
        work.msd.push_back(v);
        work.pairs.push_back(k);
    });
    return runningDiffusionFit(p, work.lags.data(), work.msd.data(), work.pairs.data(),
                               std::int64_t(work.lags.size()));
}

double msdRelativeVariance(std::int64_t i, std::int64_t K)
{
    if (K == 0)
        return 0;
    const double di = double(i), dK = double(K);
    if (i > K)
        return 1 + (dK * dK * dK - 4 * di * dK * dK + 4 * di - dK) / (6 * di * di * dK);
    return ((4 * di * di + 2) * dK + di - di * di * di) / (6 * di * dK * dK);
}

void QdotTrackerParamT::computeMsd(const CoordT* points, std::int64_t count, std::int64_t lagCount, bool withErrors)
{
    lags.resize(0, false);
    msd.resize(0, false);
    pairs.resize(0, false);
    lags.appendCopy(0.0f);
    msd.appendCopy(0.0f);
    pairs.appendCopy(int(std::max<std::int64_t>(count, 0)));
    const float px2 = float((double(pixelWidth) / 1000.0) * (double(pixelWidth) / 1000.0));
    const float frameSeconds = frameInterval / 1000.0f;
    const FrameIndex index(points, count);
    for (std::int64_t i = 1; i < lagCount; ++i) {
        double sum = 0;
        int j = 0;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t q = index.find(std::int64_t(points[k].frame) + i);
            if (q < 0)
                continue;
            const float dx = points[q].x - points[k].x, dy = points[q].y - points[k].y;
            sum += double(dx * dx + dy * dy);
            ++j;
        }
        pairs.appendCopy(j);
        lags.appendCopy(float(i) * frameSeconds);
        msd.appendCopy(j > 0 ? float(sum * double(px2) / double(j)) : nanf_);
    }
    if (!withErrors)
        return;
    msdErrors.resize(0, false);
    msdErrors.appendCopy(0.0f);
    for (std::int64_t i = 1; i < msd.count(); ++i) {
        const double A = msdRelativeVariance(i, *pairs.at(i));
        msdErrors.appendCopy(float(std::sqrt(A) * double(*msd.at(i))));
    }
    if (msdErrors.count() >= 2)
        *msdErrors.at(0) = *msdErrors.at(1);
}

float QdotTrackerParamT::fitMsdLine(const CoordT* points, std::int64_t count, std::int64_t lagCount,
                                    float* interceptOut, std::int64_t method)
{
    computeMsd(points, count, lagCount, true);
    const std::int64_t first = method == 200 ? 1 : 2;
    const std::int64_t last = std::min<std::int64_t>(msd.count(), fitPoints) - 1;
    std::vector<float> x, y, e;
    for (std::int64_t k = first; k <= last; ++k) {
        const float v = *msd.at(k);
        // a point without error would take all the weight: it is left out
        if (!std::isfinite(v) || !(*msdErrors.at(k) != 0))
            continue;
        x.push_back(*lags.at(k));
        y.push_back(v);
        e.push_back(*msdErrors.at(k));
    }
    const std::int64_t m = std::int64_t(x.size());
    float intercept = nanf_;
    float D = nanf_;
    if (m >= 2) {
        Eigen::MatrixXf A(m, 2);
        Eigen::VectorXf b(m);
        for (std::int64_t k = 0; k < m; ++k) {
            const float w = 1.0f / e[std::size_t(k)];
            A(k, 0) = x[std::size_t(k)] * w;
            A(k, 1) = w;
            b(k) = y[std::size_t(k)] * w;
        }
        const Eigen::VectorXf sol = A.colPivHouseholderQr().solve(b);
        const float a = sol(0);
        intercept = sol(1);
        D = 0.25f * a;
        const float limit = method == 200 ? 0.0009f : D;
        const bool rejected = intercept < 0 || intercept > limit || D < 0;
        if (rejected) {
            intercept = 2.5e-5f;
            for (auto& v : y)
                v -= 2.5e-5f;
            D = 0.25f * slopeThroughOrigin(x.data(), y.data(), m);
        }
        if (D < 0) {
            intercept = nanf_;
            D = nanf_;
        }
    }
    if (interceptOut)
        *interceptOut = intercept;
    return D;
}

float QdotTrackerParamT::meanDiffusionFromMsd(const CoordT*, std::int64_t count)
{
    const std::int64_t m = std::min<std::int64_t>(count, fitPoints);
    if (m < 3)
        return nanf_;
    double P = 0, S = 0;
    for (std::int64_t k = 2; k < m && k < msd.count(); ++k) {
        const float v = *msd.at(k);
        if (!std::isfinite(v))
            continue;
        const float pk = float(*pairs.at(k));
        P += pk;
        S += double(pk * v / *lags.at(k));
    }
    return P > 0 ? float(S / (4 * P)) : nanf_;
}

float QDotTrackerT::diffusionOf(QDotTrackerT& tracker, const CoordT* points, std::int64_t count, float* interceptOut)
{
    QdotTrackerParamT& p = tracker.param;
    if (interceptOut)
        *interceptOut = 0;
    switch (p.dMethod) {
    case 100: return diffusionFromMsd(p, points, count);
    case 200:
    case 1000: {
        float c = 0;
        const float D = p.fitMsdLine(points, count, p.fitPoints, &c, p.dMethod);
        if (interceptOut)
            *interceptOut = c;
        return D;
    }
    case 1001:
        p.computeMsd(points, count, p.fitPoints, false);
        return p.meanDiffusionFromMsd(points, count);
    default: return 0;
    }
}

double confinedMsdModel(const double* p, double* g, void*, double t)
{
    const double L2 = p[0], Dmac = p[1], Dmic = p[2];
    const double e = std::exp(-12 * Dmic * t / L2);
    if (g) {
        g[0] = (1 - e) / 3 - 4 * Dmic * t * e / L2;
        g[1] = 4 * t;
        g[2] = 4 * t * e;
    }
    return L2 / 3 * (1 - e) + 4 * Dmac * t;
}

void QdotTrackerParamT::fitConfinedDiffusion(ConfinedFit& fit, heapT<float>& linearCurve, const CoordT* points,
                                             std::int64_t n)
{
    float D = 0, b = 0;
    switch (dMethod) {
    case 100: D = diffusionFromMsd(*this, points, n); break;
    case 200:
    case 1000: D = fitMsdLine(points, n, n, &b, dMethod); break;
    case 1001:
        computeMsd(points, n, n, false);
        D = meanDiffusionFromMsd(points, n);
        break;
    default: fit.ratio = 0; return;
    }
    // A stretch shorter than the test lag has no MSD entry there: not confined.
    if (n < 13) {
        fit.ratio = 0;
        return;
    }
    const std::int64_t k = std::llround(double(n) * 0.25);
    std::int64_t count, testLag;
    float threshold;
    const float nf = float(n);
    if (n < 100) {
        count = std::max<std::int64_t>(k, 13);
        testLag = 12;
        threshold = (nf - 50) * 0.166f / 50 + 0.353f;
    } else if (n <= 299) {
        count = k;
        testLag = 19;
        threshold = (nf - 100) * 0.23f / 200 + 0.376f;
    } else if (n <= 499) {
        count = k;
        testLag = 19;
        threshold = (nf - 300) * 0.064f / 200 + 0.606f;
    } else {
        count = k;
        testLag = 19;
        threshold = 0.67f;
    }
    count = std::min<std::int64_t>(count, lags.count());
    if (testLag >= count || testLag >= msd.count()) {
        fit.ratio = 0;
        return;
    }
    fit.count = std::int32_t(count);
    linearCurve.allocate(count, false);
    for (std::int64_t i = 0; i < count && linearCurve.data(); ++i)
        linearCurve.data()[i] = *lags.at(i) * 4 * D + b;
    const float ratio = *msd.at(testLag) / linearCurve.data()[testLag];
    fit.ratio = ratio;
    if (ratio > threshold) {
        fit.ratio = 0;
        return;
    }
    std::vector<double> x, y;
    for (std::int64_t i = 0; i < count; ++i) {
        const float v = *msd.at(i);
        if (!std::isfinite(v))
            continue;
        x.push_back(*lags.at(i));
        y.push_back(double(v) - double(b));
    }
    double prm[3] = {0.09, D, D};
    if (fitByLevenbergMarquardt(x.data(), y.data(), std::int64_t(x.size()), prm, confinedMsdModel, 3, nullptr) != 0) {
        fit.ratio = 0;
        return;
    }
    prm[2] = D;
    if (fitByLevenbergMarquardt(x.data(), y.data(), std::int64_t(x.size()), prm, confinedMsdModel, 3, nullptr) != 0) {
        fit.ratio = 0;
        return;
    }
    fit.L = float(std::sqrt(prm[0]));
    fit.Dmac = float(prm[1]);
    fit.Dmic = float(prm[2]);
    if (std::fabs(fit.Dmac - D) <= 0.1f * D || fit.L < 0.001f)
        fit.ratio = 0;
}

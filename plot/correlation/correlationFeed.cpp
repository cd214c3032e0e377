#include "plot/correlation/correlationFeed.h"

#include <algorithm>
#include <cmath>

#include "containers/vecT.h"
#include "foundation/fastExp.h"
#include "foundation/log.h"
#include "numeric/curveFit.h"
#include "platform/dispatch.h"

namespace kv {

// ---- bleach correction

void CorrelationBleachCorrection::resetBleachCorrection()
{
    correctedTail.clear();
    tailLength = 0;
    droppedLogged = false;
}

template <class T>
void CorrelationBleachCorrection::addSamples(const T* in, std::int64_t count, std::int64_t ss, std::int64_t cs,
                                             std::int64_t ps, bool bleach)
{
    if (!bleach) {
        addSamplesSegmented(in, count, ss, cs, ps);
        return;
    }
    if (count <= 0)
        return;
    const corr::FcsUnit* u0 = firstUnit();
    const double tau1 = u0 && !u0->tau.empty() ? u0->tau.front() : 1;
    const std::int64_t s = std::int64_t(std::trunc(double(count) / std::max(10 / tau1, 1.0)));
    if (s >= count || s <= 0) {
        if (!droppedLogged)
            log::printf(false, "bleach correction: a block of %lld samples is too short for its moving mean of %lld "
                               "samples; it is not correlated.\n",
                        static_cast<long long>(count), static_cast<long long>(s));
        droppedLogged = true;
        return;
    }
    const std::int64_t P = std::int64_t(ownPoints.size()), K = ownChannelCount();
    if (P <= 0 || K <= 0)
        return;
    // The corrected samples follow the ones kept from earlier blocks, as far
    // back as the largest lag and one box reach.
    std::int64_t reach = 0;
    if (u0 && !u0->records.empty())
        reach = 2 * std::int64_t(u0->records.back().lag) + 1;
    if (tailLength != reach || correctedTail.size() != std::size_t(reach * P * K)) {
        correctedTail.assign(std::size_t(reach * P * K), 0.0f);
        tailLength = reach;
    }
    const std::int64_t rows = reach + count;
    // Channel by channel when the input is, else interleaved like it.
    const bool byChannel = ss < cs;
    const std::int64_t oss = byChannel ? P : P * K, ocs = byChannel ? rows * P : P, ops = 1;
    std::vector<float> out(std::size_t(rows * P * K), 0.0f);
    for (std::int64_t r = 0; r < reach; ++r)
        for (std::int64_t c = 0; c < K; ++c)
            for (std::int64_t p = 0; p < P; ++p)
                out[std::size_t(r * oss + c * ocs + p * ops)] = correctedTail[std::size_t((r * K + c) * P + p)];
    float* block = out.data() + reach * oss;

    const std::int64_t m = count - s;
    std::vector<float> x(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i)
        x[std::size_t(i)] = float(double(i) + double(s) / 2);
    const float inv = float(1.0 / double(s));
    dispatch::parallelFor(std::size_t(P * K), [&](std::size_t b, std::size_t e) {
        for (std::size_t job = b; job < e; ++job) {
            const std::int64_t c = std::int64_t(job) / P, p = std::int64_t(job) % P;
            const T* src = in + c * cs + p * ps;
            float* dst = block + c * ocs + p * ops;
            std::vector<float> mm(static_cast<std::size_t>(m));
            double run = 0;
            for (std::int64_t i = 0; i < s; ++i)
                run += double(src[i * ss]);
            for (std::int64_t i = 0; i < m; ++i) {
                if (i > 0)
                    run += double(src[(i + s - 1) * ss]) - double(src[(i - 1) * ss]);
                mm[std::size_t(i)] = float(run * double(inv));
            }
            const double m0 = mm[0];
            double prm[6] = {0.3 * m0, 0.6 * m0, -tau1 / 5000, 0.4 * m0, -tau1 / 50000, 0};
            bool fitted = fitCurveFloat(x.data(), mm.data(), m, prm, 3, 0) == 0;
            for (int k = 0; k < 5; ++k)
                fitted = fitted && std::isfinite(prm[k]);
            if (!fitted) {
                for (std::int64_t i = 0; i < count; ++i)
                    dst[i * oss] = float(src[i * ss]);
                continue;
            }
            const float F0 = float(prm[0] + prm[1] + prm[3]);
            for (std::int64_t i = 0; i < count; ++i) {
                const float F = float(prm[0]) + float(prm[1]) * fastExpFloat(float(prm[2]) * float(i)) +
                                float(prm[3]) * fastExpFloat(float(prm[4]) * float(i));
                dst[i * oss] = float(src[i * ss]) * F0 / F;
            }
            if (p < std::int64_t(ownPoints.size()) && c < std::int64_t(ownPoints[std::size_t(p)]->units.size())) {
                corr::BleachRecord& r = ownPoints[std::size_t(p)]->units[std::size_t(c)]->bleachRecord;
                r = {true, prm[0], prm[1], prm[2], prm[3], prm[4], -tau1 / (1000 * prm[2]), -tau1 / (1000 * prm[4])};
            }
        }
    });
    // The last rows are what the next block's estimators reach back to.
    for (std::int64_t r = 0; r < reach; ++r)
        for (std::int64_t c = 0; c < K; ++c)
            for (std::int64_t p = 0; p < P; ++p)
                correctedTail[std::size_t((r * K + c) * P + p)] =
                    out[std::size_t((rows - reach + r) * oss + c * ocs + p * ops)];
    addSamplesSegmented(static_cast<const float*>(block), count, oss, ocs, ops);
}

// ---- scanning FCS and the runs

const char* const CorrelationScanningFCS::scanningPrefKeys[5] = {
    "correlationScanningFCSsw", "correlationScanningFCSlineN", "correlationScanningFCSlineOffset",
    "correlationScanningFCSframeNForCount", "correlationScanningFCSsecondWindowOfsMsec"};

double CorrelationScanningFCS::meanIntensity(std::int64_t point, std::int64_t channel) const
{
    if (!scanning.on || channel < 0 || std::size_t(channel) >= intensity.size() || point < 0 ||
        std::size_t(point) >= intensity[std::size_t(channel)].size())
        return -1;
    return intensity[std::size_t(channel)][std::size_t(point)];
}

void CorrelationScanningFCS::setUpRun(std::int64_t P, std::int64_t K, const std::vector<double>* tauList,
                                      std::int32_t mode, const std::vector<corr::Rgb16>* colours, double dt,
                                      double tmax, bool pairs)
{
    scanBuffers.clear();
    scanTrace.clear();
    scanGraph.clear();
    intensity.clear();
    scanPosition = scanCounter = scanLines = 0;
    resetBleachCorrection();
    double unit = dt;
    if (scanning.on) {
        // The line counts are sampled at the line period.
        scanSampleInterval = dt;
        scanning.lineN = std::max(scanning.lineN, 1.0);
        intensity.assign(std::size_t(std::max<std::int64_t>(K, 0)),
                         std::vector<double>(std::size_t(std::max<std::int64_t>(P, 0)), 0));
        unit = dt * double(sourcePointCount()) / scanning.lineN;
    }
    clear();
    compute(P, K, tauList, mode, colours, unit, tmax, pairs);
    mean.compute(P, K, tauList, mode, colours, unit, tmax, pairs);
    received = 0;
    lastRun = RunSetUp{P, K, tauList ? std::optional(*tauList) : std::nullopt, mode,
                       colours ? std::optional(*colours) : std::nullopt, dt, tmax, pairs};
}

void CorrelationScanningFCS::restartRun()
{
    if (!lastRun)
        return;
    const RunSetUp r = *lastRun;
    setUpRun(r.P, r.K, r.tauList ? &*r.tauList : nullptr, r.mode, r.colours ? &*r.colours : nullptr, r.dt, r.tmax,
             r.pairs);
}

template <class T>
std::int64_t CorrelationScanningFCS::addScanSamples(const T* in, std::int64_t count, std::int64_t ss, std::int64_t cs,
                                                    std::int64_t ps, bool bleach)
{
    if (!scanning.on) {
        addSamples(in, count, ss, cs, ps, bleach);
        return 0;
    }
    const double total = double(sourcePointCount());
    const double lines = std::max(scanning.lineN, 1.0);
    const std::int64_t w = std::int64_t(std::trunc(total / lines));
    if (w <= 0 || !(scanSampleInterval > 0))
        return 0;
    const double periodSamples = total / lines;
    const double period = periodSamples * scanSampleInterval;
    const std::int64_t offsetSamples =
        std::int64_t(std::trunc(std::fmod(scanning.lineOffset, period) / scanSampleInterval));
    const std::int64_t P = std::int64_t(ownPoints.size()), K = ownChannelCount();
    // Room for as many lines as the source's samples hold; later lines are not added.
    const std::int64_t capacity = std::int64_t(total) / w;
    if (scanBuffers.empty() || scanElementSize != int(sizeof(T))) {
        scanElementSize = int(sizeof(T));
        scanBuffers.assign(std::size_t(K * P), std::vector<std::uint8_t>(std::size_t(w) * sizeof(T), 0));
        scanTrace.assign(std::size_t(K * P * capacity) * sizeof(T), 0);
    }
    if (intensity.size() != std::size_t(K))
        intensity.assign(std::size_t(K), std::vector<double>(std::size_t(P), 0));
    auto buffer = [&](std::int64_t c, std::int64_t p) {
        return reinterpret_cast<T*>(scanBuffers[std::size_t(c * P + p)].data());
    };
    T* trace = reinterpret_cast<T*>(scanTrace.data());
    // A counting window wider than the line is held to the line.
    const std::int64_t width = std::clamp<std::int64_t>(scanning.frameNForCount, 1, w);
    const std::int64_t from1 = w / 2 - width / 2;
    const std::int64_t from2 = scanning.secondWindowOfsMs > 0
                                   ? std::int64_t(std::trunc(scanning.secondWindowOfsMs / scanSampleInterval)) + from1
                                   : -1;
    auto lineStart = [&](std::int64_t m) {
        return std::int64_t(std::trunc(double(m) * periodSamples + double(offsetSamples)));
    };
    const std::int64_t firstNew = scanLines;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t number = ++scanCounter;
        if (scanLines >= capacity || number < lineStart(scanLines))
            continue;
        for (std::int64_t c = 0; c < K; ++c)
            for (std::int64_t p = 0; p < P; ++p)
                buffer(c, p)[scanPosition] = in[k * ss + c * cs + p * ps];
        if (++scanPosition < w)
            continue;
        // A complete line: one count per channel and point, summed in the sample type.
        for (std::int64_t c = 0; c < K; ++c)
            for (std::int64_t p = 0; p < P; ++p) {
                const T* b = buffer(c, p);
                T sum = T(0);
                for (std::int64_t i = from1; i < std::min(from1 + width, w); ++i)
                    sum = T(sum + b[i]);
                if (from2 >= 0) {
                    T second = T(0);
                    for (std::int64_t i = from2; i < std::min(from2 + width, w); ++i)
                        second = T(second + b[i]);
                    sum = T(sum + second);
                }
                trace[(scanLines * K + c) * P + p] = sum;
                intensity[std::size_t(c)][std::size_t(p)] += double(sum);
                if (c == 0 && p == 0)
                    scanGraph.push_back(double(sum));
            }
        ++scanLines;
        scanPosition = 0;
        const std::int64_t next = lineStart(scanLines);
        if (scanCounter > next) {
            const std::int64_t keep = std::min(scanCounter - next, w);
            for (std::int64_t c = 0; c < K; ++c)
                for (std::int64_t p = 0; p < P; ++p)
                    std::copy(buffer(c, p) + (w - keep), buffer(c, p) + w, buffer(c, p));
            scanPosition = keep;
        }
    }
    if (scanLines > firstNew)
        addSamples(trace + firstNew * K * P, scanLines - firstNew, K * P, P, 1, bleach);
    return scanLines - firstNew;
}

#define KV_CORR_FEED_INSTANCES(T)                                                                                   \
    template void CorrelationBleachCorrection::addSamples<T>(const T*, std::int64_t, std::int64_t, std::int64_t,    \
                                                             std::int64_t, bool);                                  \
    template std::int64_t CorrelationScanningFCS::addScanSamples<T>(const T*, std::int64_t, std::int64_t,           \
                                                                    std::int64_t, std::int64_t, bool);
KV_CORR_FEED_INSTANCES(std::uint8_t)
KV_CORR_FEED_INSTANCES(std::int8_t)
KV_CORR_FEED_INSTANCES(std::uint16_t)
KV_CORR_FEED_INSTANCES(std::int16_t)
KV_CORR_FEED_INSTANCES(std::int32_t)
KV_CORR_FEED_INSTANCES(float)
KV_CORR_FEED_INSTANCES(double)
#undef KV_CORR_FEED_INSTANCES

} // namespace kv

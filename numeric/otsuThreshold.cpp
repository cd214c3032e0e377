#include "numeric/otsuThreshold.h"

#include <algorithm>
#include <cmath>

int otsuBinOfHistogram(const std::int64_t (&hist)[256], std::int64_t n, double* score)
{
    std::int64_t total = 0;
    for (int i = 0; i < 256; ++i)
        total += std::int64_t(i) * hist[i];
    double best = 0;
    std::int64_t w0 = 0, s0 = 0;
    int bestBin = 0;
    for (int i = 0; i < 256; ++i) {
        w0 += hist[i];
        s0 += std::int64_t(i) * hist[i];
        if (w0 == 0)
            continue;
        const std::int64_t w1 = n - w0;
        if (w1 <= 0)
            break;
        const double m = double(s0) / double(w0) - double(total - s0) / double(w1);
        const double v = double(w0) * double(w1) * m * m;
        if (v > best) {
            best = v;
            bestBin = i;
        }
    }
    if (score)
        *score = best;
    return bestBin;
}

std::pair<std::int32_t, double> otsuThresholdInt(const std::int32_t* v, std::int64_t n)
{
    if (!v || n <= 0)
        return {0, 0.0};
    std::int64_t lo = v[n - 1], hi = v[n - 1];
    for (std::int64_t i = n - 2; i >= 0; --i) {
        lo = std::min<std::int64_t>(lo, v[i]);
        hi = std::max<std::int64_t>(hi, v[i]);
    }
    std::int64_t hist[256] = {};
    const std::int64_t span = hi - lo;
    if (span == 0) {
        hist[0] = n;
    } else {
        for (std::int64_t i = 0; i < n; ++i)
            ++hist[(std::int64_t(v[i]) - lo) * 255 / span];
    }
    double score = 0;
    const int bin = otsuBinOfHistogram(hist, n, &score);
    return {std::int32_t(lo + span * bin / 255), score};
}

float otsuThresholdFloat(const float* v, std::int64_t n)
{
    if (!v || n <= 0)
        return 0;
    // Limits and bins in double: a range near the largest float neither
    // overflows nor sends a value outside bins 0 to 255.
    double lo = 0, hi = 0;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i]))
            continue;
        const double x = v[i];
        if (count++ == 0)
            lo = hi = x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    if (count == 0)
        return 0;
    const double range = hi - lo;
    std::int64_t hist[256] = {};
    if (range > 0) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (!std::isfinite(v[i]))
                continue;
            const double b = 255.0 * ((double(v[i]) - lo) / range);
            ++hist[std::clamp(int(b), 0, 255)];
        }
    } else {
        hist[0] = count;
    }
    const int t = otsuBinOfHistogram(hist, count);
    return float(lo + range * double(t) / 255.0);
}

#include "numeric/otsuThreshold.h"

#include <algorithm>
#include <cmath>

int otsuBinOfHistogram(const std::int64_t (&hist)[256], std::int64_t n)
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
    return bestBin;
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

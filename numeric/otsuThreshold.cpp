/*
 * Splits values into a low and a high class at the histogram bin that best separates the two class
 * means. The integer and float entry points map their own range onto bins 0 to 255, let
 * otsuBinOfHistogram pick the bin and turn it back into a value. Both float functions go through
 * floatOtsuBins, so they agree on limits, bins and the split.
 */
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
        // Leading empty bins leave the low class without members, and its mean would be 0 / 0.
        if (w0 == 0)
            continue;
        const std::int64_t w1 = n - w0;
        // Once the low class holds all n values there is no upper mean to compare; bin 255
        // therefore cannot win.
        if (w1 <= 0)
            break;
        const double m = double(s0) / double(w0) - double(total - s0) / double(w1);
        const double v = double(w0) * double(w1) * m * m;
        // The strict comparison keeps the first of equal bins: two values in bin 0 and two in bin
        // 255 score 2 * 2 * 255^2 = 260100 from bin 0 onwards, and bin 0 wins.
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
    // Values 0, 0, 10, 1000 fall in bins 0, 0, 2, 255; bin 2 wins and the answer is 1000 * 2 / 255
    // = 7.
    return {std::int32_t(lo + span * bin / 255), score};
}

namespace {

// The finite values' limits, their 256-bin histogram (the maximum in bin 255)
// and Otsu's bin; false when no value is finite.
struct FloatBins {
    double lo = 0, range = 0;
    int bin = 0;
    double binOf(float x) const { return range > 0 ? 255.0 * ((double(x) - lo) / range) : 0; }
};

bool floatOtsuBins(const float* v, std::int64_t n, FloatBins& out)
{
    if (!v || n <= 0)
        return false;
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
        return false;
    out.lo = lo;
    out.range = hi - lo;
    std::int64_t hist[256] = {};
    if (out.range > 0) {
        for (std::int64_t i = 0; i < n; ++i)
            if (std::isfinite(v[i]))
                ++hist[std::clamp(int(out.binOf(v[i])), 0, 255)];
    } else {
        hist[0] = count;
    }
    // Pass count, not n: the skipped values would otherwise weigh as members of the upper class.
    out.bin = otsuBinOfHistogram(hist, count);
    return true;
}

} // namespace

float otsuThresholdFloat(const float* v, std::int64_t n)
{
    FloatBins b;
    if (!floatOtsuBins(v, n, b))
        return 0;
    return float(b.lo + b.range * double(b.bin) / 255.0);
}

std::optional<float> otsuUpperClassLeast(const float* v, std::int64_t n)
{
    FloatBins b;
    if (!floatOtsuBins(v, n, b) || !(b.range > 0))
        return std::nullopt;
    std::optional<float> least;
    for (std::int64_t i = 0; i < n; ++i)
        if (std::isfinite(v[i]) && std::clamp(int(b.binOf(v[i])), 0, 255) > b.bin && (!least || v[i] < *least))
            least = v[i];
    // With a range above 0 the maximum sits in bin 255, past the winning bin, so a value has been
    // found here.
    return least;
}

#include "numeric/digitalFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "platform/status.h"

#include <dataanalysis.h>
#include <fasttransforms.h>

namespace {

// The moving averages of ALGLIB over windows that end at each sample, in
// double precision: the mean (kind 1) or the least-squares line's value at the
// sample (kind 2) of the sample and up to k - 1 samples before it.
void movingAverage(const float* in, float* out, std::int64_t n, std::int64_t k, bool regression)
{
    if (n == 0)
        return;
    alglib::real_1d_array x;
    x.setlength(alglib::ae_int_t(n));
    for (std::int64_t i = 0; i < n; ++i)
        x[alglib::ae_int_t(i)] = in[i];
    k = std::clamp<std::int64_t>(k, 1, n);
    if (regression)
        alglib::filterlrma(x, alglib::ae_int_t(n), alglib::ae_int_t(k));
    else
        alglib::filtersma(x, alglib::ae_int_t(n), alglib::ae_int_t(k));
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(x[alglib::ae_int_t(i)]);
}

void runningMedian(const float* in, float* out, std::int64_t n, std::int64_t w)
{
    const std::vector<float> src(in, in + n);
    if (n < 2) {
        if (n == 1)
            out[0] = src[0];
        return;
    }
    w = std::max<std::int64_t>(w, 1);
    for (std::int64_t i = 0; i + 1 < n; ++i)
        out[i] = percentileOfFloats(src.data() + i, std::min(w, n - i), 50);
    out[n - 1] = src[std::size_t(n - 1)];
}

void fftPass(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    if (n < 2) {
        if (n == 1)
            out[0] = 2 * in[0];
        return;
    }
    alglib::complex_1d_array a;
    a.setlength(alglib::ae_int_t(n));
    for (std::int64_t i = 0; i < n; ++i)
        a[alglib::ae_int_t(i)] = alglib::complex(in[i], 0);
    alglib::fftc1d(a);
    auto bin = [&](double freq) -> std::int64_t {
        if (rate == 0)
            return 0;
        const double k = std::floor(freq * double(n - 1) / rate);
        return std::int64_t(std::clamp(k, 0.0, double(n - 1)));
    };
    auto zero = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, n); ++i)
            a[alglib::ae_int_t(i)] = alglib::complex(0, 0);
    };
    const double fr = f.params[1], bw = f.params[2];
    switch (f.option) {
    case 0: zero(bin(fr), n); break;
    case 1:
        zero(0, bin(fr));
        zero(n / 2, n);
        break;
    case 2:
        zero(0, bin(fr - bw / 2));
        zero(bin(fr + bw / 2), n);
        break;
    default: break;
    }
    alglib::fftc1dinv(a);
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(2 * a[alglib::ae_int_t(i)].x);
}

} // namespace

float percentileOfFloats(const float* v, std::int64_t n, double percent)
{
    if (n <= 0)
        return 0;
    if (n == 1)
        return v[0];
    std::vector<float> copy(v, v + n);
    const double x = std::clamp(double(n) * percent * 0.01, 1.0, double(n));
    const std::int64_t k = std::min<std::int64_t>(std::int64_t(x), n - 1);
    std::nth_element(copy.begin(), copy.begin() + k, copy.end());
    return copy[std::size_t(k)];
}

int applyFilterSetting(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    if (n < 0)
        return kStatusError;
    switch (f.type) {
    case 0:
        if (in != out && n > 0)
            std::memmove(out, in, std::size_t(n) * sizeof(float));
        return 0;
    case 1:
    case 2: movingAverage(in, out, n, f.option, f.type == 2); return 0;
    case 4: fftPass(f, in, out, n, rate); return 0;
    case 7: runningMedian(in, out, n, f.option); return 0;
    default: return kStatusNotSupported;
    }
}

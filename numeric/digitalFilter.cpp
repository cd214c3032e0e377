#include "numeric/digitalFilter.h"
#include "numeric/percentile.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "numeric/gslWavelets.h"
#include "numeric/iirFilter.h"
#include "platform/status.h"

#include <dataanalysis.h>
#include <fasttransforms.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_wavelet.h>

namespace {

// The moving averages of ALGLIB over windows that end at each sample, in
// double precision, in place: the mean (kind 1) or the least-squares line's
// value at the sample (kind 2) of the sample and up to k - 1 samples before it.
void movingAverage(std::vector<double>& v, std::int64_t k, bool regression)
{
    const std::int64_t n = std::int64_t(v.size());
    if (n == 0)
        return;
    alglib::real_1d_array x;
    x.setcontent(alglib::ae_int_t(n), v.data());
    k = std::clamp<std::int64_t>(k, 1, n);
    if (regression)
        alglib::filterlrma(x, alglib::ae_int_t(n), alglib::ae_int_t(k));
    else
        alglib::filtersma(x, alglib::ae_int_t(n), alglib::ae_int_t(k));
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = x[alglib::ae_int_t(i)];
}

void movingAverage(const float* in, float* out, std::int64_t n, std::int64_t k, bool regression)
{
    std::vector<double> x(in, in + n);
    movingAverage(x, k, regression);
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(x[std::size_t(i)]);
}

// The running median over windows of w values that start at each value and
// shrink at the end; the last value is kept. pick gives the median of a window.
template <class T, class Pick>
void runningMedian(const T* in, T* out, std::int64_t n, std::int64_t w, Pick pick)
{
    const std::vector<T> src(in, in + n);
    if (n < 2) {
        if (n == 1)
            out[0] = src[0];
        return;
    }
    w = std::max<std::int64_t>(w, 1);
    for (std::int64_t i = 0; i + 1 < n; ++i)
        out[i] = pick(src.data() + i, std::min(w, n - i));
    out[n - 1] = src[std::size_t(n - 1)];
}

// Kind 4: the spectrum of the n values (n >= 2) with the bins outside the pass
// band cleared, transformed back; the real parts replace v. A kept bin whose
// negative-frequency twin (bin n - j) was cleared carries the power of both and
// is doubled; bin 0 (the baseline) and, for even n, bin n/2 are their own twins
// and stay as they are (kept once), so a low pass keeps the baseline and a high
// pass removes it.
void fftPass(const FilterSetting& f, std::vector<double>& v, double rate)
{
    const std::int64_t n = std::int64_t(v.size());
    alglib::complex_1d_array a;
    a.setlength(alglib::ae_int_t(n));
    for (std::int64_t i = 0; i < n; ++i)
        a[alglib::ae_int_t(i)] = alglib::complex(v[std::size_t(i)], 0);
    alglib::fftc1d(a);
    auto bin = [&](double freq) -> std::int64_t {
        if (rate == 0)
            return 0;
        const double k = std::trunc(freq * double(n - 1) / rate);
        return std::int64_t(std::clamp(std::isnan(k) ? 0.0 : k, 0.0, double(n - 1)));
    };
    std::vector<bool> cleared(std::size_t(n), false);
    auto zero = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, n); ++i) {
            a[alglib::ae_int_t(i)] = alglib::complex(0, 0);
            cleared[std::size_t(i)] = true;
        }
    };
    const double fr = f.params[1], bw = f.params[2];
    switch (f.option) {
    case 0: zero(bin(fr), n); break;
    case 1:
        // From the cut-off bin up to and including bin n/2 (the Nyquist bin of
        // an even length, the highest positive frequency of an odd one); the
        // baseline goes even where the cut-off lies below one bin.
        zero(0, std::max<std::int64_t>(bin(fr), 1));
        zero(n / 2 + 1, n);
        break;
    case 2:
        zero(0, bin(fr - bw / 2));
        zero(bin(fr + bw / 2), n);
        break;
    default: break;
    }
    for (std::int64_t i = 1; i < n; ++i)
        if (!cleared[std::size_t(i)] && n - i != i && cleared[std::size_t(n - i)])
            a[alglib::ae_int_t(i)] = a[alglib::ae_int_t(i)] * 2.0;
    alglib::fftc1dinv(a);
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = a[alglib::ae_int_t(i)].x;
}

void fftPass(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    std::vector<double> x(in, in + n);
    fftPass(f, x, rate);
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(x[std::size_t(i)]);
}

// Butterworth (kind 3) and Bessel (kind 5) over n doubles in place: once
// forward, or forward and backward over the samples padded at both ends with
// their odd reflection. 0, or 256 for an invalid setting (x unchanged).
// The Butterworth or Bessel design of the setting: 0, or 256 when invalid.
int iirDesign(const FilterSetting& f, double rate, iir::Cascade& cascade, int& order)
{
    if (f.option < 0 || f.option > 2 || !(rate > 0))
        return kStatusError;
    order = int(std::clamp(f.params[0], 0.0, 6.0));
    if (order < 1 || !(f.params[1] > 0) || (f.option == 2 && !(f.params[2] > 0)))
        return kStatusError;
    if (!iir::design(f.type == 3 ? iir::Family::butterworth : iir::Family::bessel, iir::Pass(f.option), order, rate,
                     f.params[1], f.params[2], cascade))
        return kStatusError;
    return 0;
}

int iirPass(const FilterSetting& f, std::vector<double>& x, double rate, bool carryState)
{
    const std::int64_t n = std::int64_t(x.size());
    iir::Cascade cascade;
    int order = 0;
    if (int st = iirDesign(f, rate, cascade, order))
        return st;
    if (f.params[3] == 0) {
        cascade.run(x.data(), n);
        return 0;
    }
    const std::int64_t pad = 3 * std::int64_t(order);
    if (n <= pad)
        return kStatusError;
    std::vector<double> b(std::size_t(n + 2 * pad));
    for (std::int64_t j = 0; j < pad; ++j)
        b[std::size_t(j)] = 2.0 * x[0] - x[std::size_t(pad - j)];
    std::copy(x.begin(), x.end(), b.begin() + pad);
    for (std::int64_t j = 0; j < pad; ++j)
        b[std::size_t(pad + n + j)] = 2.0 * x[std::size_t(n - 1)] - x[std::size_t(n - 2 - j)];
    iir::Cascade::State state = cascade.rest();
    cascade.run(b.data(), std::int64_t(b.size()), state);
    std::reverse(b.begin(), b.end());
    if (!carryState)
        state = cascade.rest();
    cascade.run(b.data(), std::int64_t(b.size()), state);
    std::reverse(b.begin(), b.end());
    std::copy(b.begin() + pad, b.begin() + pad + n, x.begin());
    return 0;
}

int iirPass(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    std::vector<double> x(in, in + n);
    const int st = iirPass(f, x, rate, false);
    if (st != 0) {
        if (in != out && n > 0)
            std::memmove(out, in, std::size_t(n) * sizeof(float));
        return st;
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(x[std::size_t(i)]);
    return 0;
}

// Kind 6: a discrete wavelet transform over the samples extended to a power
// of two, whole detail levels cleared by their frequency, transformed back.
int waveletPass(const FilterSetting& f, std::vector<double>& v, double rate)
{
    const std::int64_t n = std::int64_t(v.size());
    if (n < 2)
        return kStatusError;  // the extension needs two samples
    static const bool quiet = [] {
        gsl_set_error_handler_off();  // failures come back as statuses
        return true;
    }();
    (void)quiet;
    static const int daubechies[] = {4, 6, 8, 10, 12, 14, 16, 18, 20};
    static const int bspline[] = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    const int family = int(std::clamp(f.params[3], 0.0, 5.0));
    const double member = f.params[4];
    auto pick = [&](const int* table, int count) {
        const int k = int(member);
        return member >= 0 && k < count ? table[k] : table[count - 1];
    };
    const gsl_wavelet_type* type = nullptr;
    int k = 2;
    switch (family) {
    case 0: type = gslWaveletType("daubechies"); k = pick(daubechies, 9); break;
    case 1: type = gslWaveletType("daubechies-centered"); k = pick(daubechies, 9); break;
    case 2: type = gslWaveletType("haar"); break;
    case 3: type = gslWaveletType("haar-centered"); break;
    case 4: type = gslWaveletType("bspline"); k = pick(bspline, 11); break;
    default: type = gslWaveletType("bspline-centered"); k = pick(bspline, 11); break;
    }
    if (!type)
        return kStatusError;
    std::size_t M = 1;
    while (M < std::size_t(n))
        M <<= 1;
    std::vector<double> x(M, 0.5 * (v[std::size_t(n - 1)] + v[std::size_t(n - 2)]));
    std::copy(v.begin(), v.end(), x.begin());
    gsl_wavelet* w = gsl_wavelet_alloc(type, std::size_t(k));
    gsl_wavelet_workspace* work = gsl_wavelet_workspace_alloc(M);
    if (!w || !work) {
        if (w)
            gsl_wavelet_free(w);
        if (work)
            gsl_wavelet_workspace_free(work);
        return kStatusError;
    }
    int st = gsl_wavelet_transform_forward(w, x.data(), 1, M, work);
    if (st == 0) {
        const double fr = f.params[1], bw = f.params[2];
        for (std::size_t size = 1; size < M; size <<= 1) {
            const double freq = double(size) * rate / double(M);
            bool clear = false;
            switch (f.option) {
            case 0: clear = freq > fr; break;
            case 1: clear = freq < fr; break;
            case 2: clear = freq < fr - bw / 2 || freq > fr + bw / 2; break;
            default: break;
            }
            if (clear)
                std::fill(x.begin() + std::ptrdiff_t(size), x.begin() + std::ptrdiff_t(2 * size), 0.0);
        }
        st = gsl_wavelet_transform_inverse(w, x.data(), 1, M, work);
        if (st == 0)
            std::copy(x.begin(), x.begin() + n, v.begin());
    }
    gsl_wavelet_free(w);
    gsl_wavelet_workspace_free(work);
    return st;
}

int waveletPass(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    std::vector<double> x(in, in + std::max<std::int64_t>(n, 0));
    const int st = waveletPass(f, x, rate);
    if (st == 0)
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = float(x[std::size_t(i)]);
    return st;
}

// A filtered value written back to 16 bits: cut toward zero, held at the ends
// of the range (a value beyond them would otherwise wrap to the other sign).
std::int16_t toSample(double v)
{
    if (!(v > -32768.0))
        return v != v ? 0 : -32768;  // NaN gives 0
    return v < 32767.0 ? std::int16_t(v) : 32767;  // the conversion cuts toward zero
}

} // namespace

float percentileOfFloats(const float* v, std::int64_t n, double percent)
{
    return percentileOfPixelValues(v, n, percent);
}

int applyFilterSetting(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate)
{
    if (n < 0)
        return kStatusError;
    // A window below one sample, or a transform of fewer than two samples, has
    // no meaning: the samples are left as they are.
    if ((f.type == 1 || f.type == 2 || f.type == 7) && f.option < 1)
        return kStatusError;
    if ((f.type == 4 || f.type == 6) && n < 2)
        return kStatusError;
    switch (f.type) {
    case 0:
        if (in != out && n > 0)
            std::memmove(out, in, std::size_t(n) * sizeof(float));
        return 0;
    case 1:
    case 2: movingAverage(in, out, n, f.option, f.type == 2); return 0;
    case 3:
    case 5: return iirPass(f, in, out, n, rate);
    case 4: fftPass(f, in, out, n, rate); return 0;
    case 6: return waveletPass(f, in, out, n, rate);
    case 7:
        runningMedian(in, out, n, f.option,
                      [](const float* w, std::int64_t k) { return percentileOfFloats(w, k, 50); });
        return 0;
    default: return kStatusNotSupported;
    }
}

std::int16_t percentileOfSamples(const std::int16_t* v, std::int64_t n, double percent)
{
    return percentileOfPixelValues(v, n, percent);
}

int iirResponse(const FilterSetting& f, const double* in, double* out, std::int64_t n, double rate, bool carryState)
{
    if (n < 0 || (f.type != 3 && f.type != 5))
        return kStatusError;
    std::vector<double> x(in, in + n);
    const int st = iirPass(f, x, rate, carryState);
    std::copy(x.begin(), x.end(), out);
    return st;
}

int applyDigitalFilter(const FilterSetting& f, const std::int16_t* in, std::int16_t* out, std::int64_t n, double rate,
                       double zero)
{
    if (n < 0)
        return kStatusError;
    auto copy = [&] {
        if (in != out && n > 0)
            std::memmove(out, in, std::size_t(n) * sizeof(std::int16_t));
    };
    // Window kinds need a window of at least one sample.
    if ((f.type == 1 || f.type == 2 || f.type == 7) && f.option < 1)
        return kStatusError;
    // The filters run on the samples measured from the channel's zero count,
    // so that a pass that removes the baseline leaves the trace at zero in its
    // units; the zero is added back before the cut to 16 bits.
    std::vector<double> x;
    auto load = [&] {
        x.resize(std::size_t(n));
        for (std::int64_t i = 0; i < n; ++i)
            x[std::size_t(i)] = double(in[i]) - zero;
    };
    int st = 0;
    switch (f.type) {
    case 0: copy(); return 0;
    case 1:
    case 2:
        load();
        movingAverage(x, f.option, f.type == 2);
        break;
    case 3:
    case 5:
        if (f.params[3] == 0) {
            // One forward pass, sample by sample, single precision on the way out.
            iir::Cascade cascade;
            int order = 0;
            if ((st = iirDesign(f, rate, cascade, order)) != 0) {
                copy();
                return st;
            }
            iir::Cascade::State state = cascade.rest();
            cascade.runWith(
                n, state, [in, zero](std::int64_t i) { return double(in[i]) - zero; },
                [out, zero](std::int64_t i, double v) { out[i] = toSample(float(v + zero)); });
            return 0;
        }
        load();
        st = iirPass(f, x, rate, true);
        if (st != 0) {
            copy();
            return st;
        }
        // The passes run over single-precision buffers.
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = toSample(float(x[std::size_t(i)] + zero));
        return 0;
    case 4:
        if (n < 2) {
            // A single sample is its baseline: a high pass takes it away.
            if (n == 1)
                out[0] = f.option == 1 ? toSample(zero) : in[0];
            return 0;
        }
        load();
        fftPass(f, x, rate);
        break;
    case 6:
        load();
        st = waveletPass(f, x, rate);
        if (st != 0)
            return st;
        break;
    case 7: {
        // One scratch window for the whole run, selected as percentileOfSamples does.
        std::vector<std::int16_t> scratch;
        runningMedian(in, out, n, f.option, [&scratch](const std::int16_t* w, std::int64_t k) {
            scratch.assign(w, w + k);
            return selectKth(percentilePosition(k, 50), scratch.data(), k);
        });
        return 0;
    }
    default: return kStatusNotSupported;
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = toSample(x[std::size_t(i)] + zero);
    return 0;
}

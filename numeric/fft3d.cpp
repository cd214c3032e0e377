#include "numeric/fft3d.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fftw3.h>

#include "numeric/fftwPlans.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"

namespace {

using cf = complexT<float>;

bool isPowerOfTwo(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// In-place iterative radix-2 transform of n (a power of two) values with the
// exponent's sign s. The stage rotations come from the half-angle recurrence
// starting at pi; the twiddle advances by one multiplication per group, carried
// in double so that long lines keep single-precision accuracy.
void radix2(cf* x, std::int64_t n, int s)
{
    for (std::int64_t i = 0, j = 0; i < n - 1; ++i) {
        if (i < j)
            std::swap(x[i], x[j]);
        std::int64_t bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    double c = -1.0, sn = 0.0;  // cos and sin of the stage angle s pi / m, m = 1
    for (std::int64_t m = 1; m < n; m <<= 1) {
        double wr = 1.0, wi = 0.0;
        for (std::int64_t k = 0; k < m; ++k) {
            const float tr = float(wr), ti = float(wi);
            for (std::int64_t i = k; i < n; i += 2 * m) {
                cf& a = x[i];
                cf& b = x[i + m];
                const float br = b.re * tr - b.im * ti;
                const float bi = b.re * ti + b.im * tr;
                b.re = a.re - br;
                b.im = a.im - bi;
                a.re += br;
                a.im += bi;
            }
            const double t = wr * c - wi * sn;
            wi = wr * sn + wi * c;
            wr = t;
        }
        // half angle for the next stage
        const double nc = std::sqrt((1.0 + c) / 2.0);
        sn = s * std::sqrt((1.0 - c) / 2.0);
        c = nc;
    }
}

// Per-job scratch of the direct DFT: an output line and, per length, the
// cosine and sine of every multiple p of the step 2 pi / n (0 <= p < n); the
// products j k are reduced mod n, so the angle stays exact for any length.
struct DftScratch {
    std::vector<cf> out;
    std::vector<float> cosT, sinT;
    std::int64_t tableN = 0;
    int tableSign = 0;
};

void directDft(cf* x, std::int64_t n, int s, DftScratch& w)
{
    if (w.tableN != n || w.tableSign != s) {
        w.cosT.resize(std::size_t(n));
        w.sinT.resize(std::size_t(n));
        const double step = s * 2.0 * std::numbers::pi / double(n);
        for (std::int64_t p = 0; p < n; ++p) {
            w.cosT[std::size_t(p)] = float(std::cos(step * double(p)));
            w.sinT[std::size_t(p)] = float(std::sin(step * double(p)));
        }
        w.tableN = n;
        w.tableSign = s;
    }
    w.out.resize(std::size_t(n));
    for (std::int64_t k = 0; k < n; ++k) {
        double re = 0, im = 0;
        std::int64_t p = 0;  // j k mod n
        for (std::int64_t j = 0; j < n; ++j) {
            const float c = w.cosT[std::size_t(p)], sn = w.sinT[std::size_t(p)];
            re += double(x[j].re * c - x[j].im * sn);
            im += double(x[j].re * sn + x[j].im * c);
            p += k;
            if (p >= n)
                p -= n;
        }
        w.out[std::size_t(k)] = cf{float(re), float(im)};
    }
    std::copy(w.out.begin(), w.out.end(), x);
}

void transformLine(cf* x, std::int64_t n, int s, DftScratch& w)
{
    if (isPowerOfTwo(n))
        radix2(x, n, s);
    else
        directDft(x, n, s, w);
}

// Runs body(first, last) over [0, count) in at most P jobs of equal chunks, the
// last job taking the rest.
template <class F>
void splitJobs(std::int64_t count, F body)
{
    const std::int64_t p = std::max(1, kv::dispatch::concurrency());
    const std::int64_t jobs = count / p >= 1 ? p : 1;
    const std::int64_t chunk = jobs > 1 ? count / p : count;
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t a) {
        const std::int64_t first = std::int64_t(a) * chunk;
        const std::int64_t last = std::int64_t(a) == jobs - 1 ? count : first + chunk;
        body(first, last);
    });
}

// ---- FFTW's transforms of the cube

// An in-place complex FFTW plan over dims (of lengths >= 2) on a scratch cube
// of count elements, of FFTW's alignment or planned for any alignment.
fftwPlans::PlanPtr cubePlan(const char* kind, std::vector<fftwf_iodim> dims, std::vector<fftwf_iodim> many,
                            std::int64_t count, int sign, bool anyAlignment)
{
    std::string key = std::string("cube ") + kind + (sign < 0 ? " forward" : " backward") +
                      (anyAlignment ? " unaligned" : "");
    for (const auto& d : dims)
        key += " " + std::to_string(d.n) + "/" + std::to_string(d.is);
    key += " x";
    for (const auto& d : many)
        key += " " + std::to_string(d.n) + "/" + std::to_string(d.is);
    return fftwPlans::planFor(key, [dims, many, count, sign, anyAlignment](unsigned flags) -> void* {
        // Measuring writes its scratch cube: not for cubes beyond 1 GiB, which keep the estimate.
        if ((flags & FFTW_MEASURE) && count > (std::int64_t(1) << 27))
            return nullptr;
        fftwf_complex* scratch = fftwf_alloc_complex(std::size_t(count));
        if (!scratch)
            return nullptr;
        fftwf_plan p = fftwf_plan_guru_dft(int(dims.size()), dims.data(), int(many.size()), many.data(), scratch,
                                           scratch, sign, flags | (anyAlignment ? FFTW_UNALIGNED : 0u));
        fftwf_free(scratch);
        return p;
    });
}

// The transform through FFTW: each plane's x and y axes as one job, then the
// z lines of each row as one job, the cancel token asked between jobs. False
// with the cube untouched when FFTW has no plan for it.
bool fftwTransform(cf* base, std::int64_t W, std::int64_t H, std::int64_t D, std::int64_t rs, std::int64_t ps,
                   bool forward, std::atomic<bool>& cancelled)
{
    const std::int64_t limit = std::int64_t(1) << 30;
    if (W > limit || H > limit || D > limit || rs > limit || ps > limit || ps * D > (std::int64_t(1) << 31))
        return false;
    const int sign = forward ? FFTW_FORWARD : FFTW_BACKWARD;
    auto* data = reinterpret_cast<fftwf_complex*>(base);
    // Planes and rows start on FFTW's alignment when the cube does and the
    // strides keep it; else the plans take any alignment.
    const bool anyAlignment = fftwf_alignment_of(reinterpret_cast<float*>(data)) != 0 || (D > 1 && ps % 2 != 0) ||
                              (H > 1 && rs % 2 != 0);
    std::vector<fftwf_iodim> planeDims;
    if (H >= 2)
        planeDims.push_back({int(H), int(rs), int(rs)});
    if (W >= 2)
        planeDims.push_back({int(W), 1, 1});
    fftwPlans::PlanPtr plane, lines;
    if (!planeDims.empty() && !(plane = cubePlan("plane", planeDims, {}, H * rs, sign, anyAlignment)))
        return false;
    if (D >= 2 && !(lines = cubePlan("lines", {{int(D), int(ps), int(ps)}}, {{int(W), 1, 1}}, D * ps, sign,
                                     anyAlignment)))
        return false;
    auto stop = [&] {
        if (kv::cancelRequested())
            cancelled.store(true, std::memory_order_relaxed);
        return cancelled.load(std::memory_order_relaxed);
    };
    if (plane)
        kv::dispatch::parallelFor(std::size_t(D), [&](std::size_t z) {
            if (stop())
                return;
            fftwf_complex* p = data + std::int64_t(z) * ps;
            fftwf_execute_dft(static_cast<fftwf_plan>(plane->plan), p, p);
        });
    if (lines && !cancelled)
        kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t y) {
            if (stop())
                return;
            fftwf_complex* p = data + std::int64_t(y) * rs;
            fftwf_execute_dft(static_cast<fftwf_plan>(lines->plan), p, p);
        });
    return true;
}

}  // namespace

template <class T>
std::int64_t fft3dT<T>::allocate(std::int64_t width, std::int64_t height, std::int64_t depth, bool clear)
{
    if (width < 0 || height < 0 || depth < 0)
        return 256;
    const std::int64_t status = this->buf.allocate(width * height * depth, clear);
    this->p_ = status == 0 ? this->buf.data() : nullptr;
    this->w_ = width;
    this->h_ = height;
    this->d_ = depth;
    this->strideX_ = width;
    this->strideY_ = height;
    return status;
}

template <class T>
bool fft3dT<T>::transform(bool forward)
{
    cf* base = this->data();
    const std::int64_t W = this->w_, H = this->h_, D = this->d_;
    if (!base || W <= 0 || H <= 0 || D <= 0)
        return true;
    const std::int64_t rs = this->strideX_, ps = this->strideY_ * rs;
    const int s = forward ? -1 : 1;
    std::atomic<bool> cancelled{false};
    if (usePlatformFFT && fftwTransform(base, W, H, D, rs, ps, forward, cancelled)) {
        if (!forward)
            this->scaleByInverse(W * H * D);
        return !cancelled;
    }
    auto stop = [&] {
        if (kv::cancelRequested())
            cancelled.store(true, std::memory_order_relaxed);
        return cancelled.load(std::memory_order_relaxed);
    };

    if (W >= 2) {
        splitJobs(D, [&](std::int64_t z0, std::int64_t z1) {
            DftScratch w;
            for (std::int64_t z = z0; z < z1; ++z)
                for (std::int64_t y = 0; y < H; ++y) {
                    if (stop())
                        return;
                    transformLine(base + z * ps + y * rs, W, s, w);
                }
        });
    }
    if (!cancelled && H >= 2) {
        splitJobs(D, [&](std::int64_t z0, std::int64_t z1) {
            DftScratch w;
            std::vector<cf> line(static_cast<std::size_t>(H));
            for (std::int64_t z = z0; z < z1; ++z)
                for (std::int64_t x = 0; x < W; ++x) {
                    if (stop())
                        return;
                    cf* p = base + z * ps + x;
                    for (std::int64_t y = 0; y < H; ++y)
                        line[std::size_t(y)] = p[y * rs];
                    transformLine(line.data(), H, s, w);
                    for (std::int64_t y = 0; y < H; ++y)
                        p[y * rs] = line[std::size_t(y)];
                }
        });
    }
    if (!cancelled && D >= 2) {
        splitJobs(H, [&](std::int64_t y0, std::int64_t y1) {
            DftScratch w;
            std::vector<cf> line(static_cast<std::size_t>(D));
            for (std::int64_t y = y0; y < y1; ++y)
                for (std::int64_t x = 0; x < W; ++x) {
                    if (stop())
                        return;
                    cf* p = base + y * rs + x;
                    for (std::int64_t z = 0; z < D; ++z)
                        line[std::size_t(z)] = p[z * ps];
                    transformLine(line.data(), D, s, w);
                    for (std::int64_t z = 0; z < D; ++z)
                        p[z * ps] = line[std::size_t(z)];
                }
        });
    }
    if (!forward)
        this->scaleByInverse(W * H * D);
    return !cancelled;
}

template <class T>
void fft3dT<T>::normalizeByMaxModulus()
{
    cf* base = this->data();
    if (!base)
        return;
    float d = 0;
    for (std::int64_t z = 0; z < this->d_; ++z)
        for (std::int64_t y = 0; y < this->h_; ++y) {
            const cf* row = base + (z * this->strideY_ + y) * this->strideX_;
            for (std::int64_t x = 0; x < this->w_; ++x)
                d = std::max(d, std::sqrt(row[x].re * row[x].re + row[x].im * row[x].im));
        }
    if (!(d > 0) || !std::isfinite(d))
        return;  // all zero (or not a number): nothing to divide by
    const double f = 1.0 / double(d);
    for (std::int64_t z = 0; z < this->d_; ++z)
        for (std::int64_t y = 0; y < this->h_; ++y) {
            cf* row = base + (z * this->strideY_ + y) * this->strideX_;
            for (std::int64_t x = 0; x < this->w_; ++x) {
                row[x].re = float(double(row[x].re) * f);
                row[x].im = float(double(row[x].im) * f);
            }
        }
}

template <class T>
void fft3dT<T>::swapHalves()
{
    cf* base = this->data();
    if (!base)
        return;
    const std::int64_t W = this->w_, H = this->h_, D = this->d_;
    const std::int64_t rs = this->strideX_, ps = this->strideY_ * rs;
    auto swapLine = [](cf* p, std::int64_t n, std::int64_t stride) {
        const std::int64_t h = n / 2;
        for (std::int64_t i = 0; i < h; ++i)
            std::swap(p[i * stride], p[(i + h) * stride]);
    };
    for (std::int64_t z = 0; z < D; ++z)
        for (std::int64_t y = 0; y < H; ++y)
            swapLine(base + z * ps + y * rs, W, 1);
    for (std::int64_t z = 0; z < D; ++z)
        for (std::int64_t x = 0; x < W; ++x)
            swapLine(base + z * ps + x, H, rs);
    if (D != 1)
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x)
                swapLine(base + y * rs + x, D, ps);
}

template class fft3dT<float>;

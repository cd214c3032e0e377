#include "numeric/fftMagnitudes.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "numeric/fftwPlans.h"

#include "platform/status.h"

// One length's plan (measured once, see fftwPlans.h) and Hann window; made
// once, kept until the process ends.
struct KV_VDSP::Setup {
    std::shared_ptr<fftwPlans::Slot> plan;
    std::unique_ptr<float[]> window;
};

namespace {

constexpr int maxLog2 = 40;

const KV_VDSP::Setup* setupFor(int log2n)
{
    static std::unique_ptr<KV_VDSP::Setup> setups[maxLog2 + 1];
    static std::once_flag made[maxLog2 + 1];
    if (log2n < 1 || log2n > maxLog2)
        return nullptr;
    std::call_once(made[log2n], [log2n] {
        const std::int64_t n = std::int64_t(1) << log2n;
        auto s = std::make_unique<KV_VDSP::Setup>();
        s->window.reset(new (std::nothrow) float[std::size_t(n)]);
        if (s->window) {
            for (std::int64_t m = 0; m < n; ++m)
                s->window[std::size_t(m)] = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(m) / double(n))));
            // Planned on FFTW's own aligned arrays: every call's buffers come from
            // the same allocator, so the plan runs on them.
            s->plan = fftwPlans::slotFor("spectrum r2c " + std::to_string(n), [n](unsigned flags) -> void* {
                float* in = fftwf_alloc_real(std::size_t(n));
                fftwf_complex* out = fftwf_alloc_complex(std::size_t(n / 2 + 1));
                fftwf_plan p = in && out ? fftwf_plan_dft_r2c_1d(int(n), in, out, flags | FFTW_DESTROY_INPUT) : nullptr;
                fftwf_free(in);
                fftwf_free(out);
                return p;
            });
        }
        if (s->plan)
            setups[log2n] = std::move(s);
    });
    return setups[log2n].get();
}

// The buffers the last spectrum of this thread left, kept for the next one of
// the same length: large buffers come fresh from the system and would cost
// their page faults on every call.
struct SpareBuffers {
    std::int64_t n = 0;
    float* real = nullptr;
    float* complex = nullptr;
    void release()
    {
        fftwf_free(real);
        fftwf_free(complex);
        real = complex = nullptr;
        n = 0;
    }
    SpareBuffers() = default;
    SpareBuffers(const SpareBuffers&) = delete;
    SpareBuffers& operator=(const SpareBuffers&) = delete;
    ~SpareBuffers() { release(); }
};
thread_local SpareBuffers spare;

}  // namespace

KV_VDSP::KV_VDSP(int log2n)
{
    setup_ = setupFor(log2n);
    if (!setup_)
        return;
    n_ = std::int64_t(1) << log2n;
    if (spare.n == n_) {
        realp = spare.real;
        imagp = spare.complex;
        spare.real = spare.complex = nullptr;
        spare.n = 0;
        return;
    }
    realp = fftwf_alloc_real(std::size_t(n_));
    imagp = reinterpret_cast<float*>(fftwf_alloc_complex(std::size_t(n_ / 2 + 1)));
}

KV_VDSP::~KV_VDSP()
{
    if (realp && imagp && n_ > 0) {
        spare.release();
        spare.n = n_;
        spare.real = realp;
        spare.complex = imagp;
        realp = imagp = nullptr;
    }
    releaseSplitBuffers();
}

void KV_VDSP::releaseSplitBuffers()
{
    fftwf_free(realp);
    fftwf_free(imagp);
    realp = imagp = nullptr;
}

void KV_VDSP::magnitudes(const std::int16_t* in, float* out)
{
    const std::int64_t n = n_;
    {
        const float* __restrict w = setup_->window.get();
        const std::int16_t* __restrict x = in;
        float* __restrict re = realp;
        for (std::int64_t m = 0; m < n; ++m)
            re[m] = float(x[m]) * w[m];
    }
    const fftwPlans::PlanPtr plan = setup_->plan->current();
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan->plan), realp, reinterpret_cast<fftwf_complex*>(imagp));
    const float* __restrict c = imagp;
    float* __restrict s = out;
    // The packed real transform of the original puts X[0] into both parts of bin 0.
    s[0] = float(2.0 * std::numbers::sqrt2 * std::fabs(double(c[0])));
    for (std::int64_t j = 1; j < n / 2; ++j)
        s[j] = 2.0f * std::sqrt(c[2 * j] * c[2 * j] + c[2 * j + 1] * c[2 * j + 1]);
}

int magnitudeSpectrum(const std::int16_t* samples, std::int64_t count, heapT<float>& out)
{
    if (!samples || count < 4)
        return kStatusError;
    int k = 0;
    while (k < maxLog2 && (std::int64_t(1) << (k + 1)) <= count)
        ++k;
    KV_VDSP fft(k);
    if (!fft.valid())
        return kMacMemFullErr;
    const std::int64_t half = (std::int64_t(1) << k) / 2;
    if (std::int64_t st = out.allocate(half, false))
        return int(st);
    fft.magnitudes(samples, out.data());
    return 0;
}

int magnitudeSpectrum(const vecT<short>& samples, heapT<float>& out)
{
    return magnitudeSpectrum(samples.data(), samples.count(), out);
}

#pragma once
// Magnitude spectra of 16-bit traces through FFTW (single precision).
//
// magnitudeSpectrum takes the largest power of two N not above the sample count,
// applies the Hann window w[m] = 0.5 (1 - cos(2 pi m / N)) to the first N samples
// and answers N/2 magnitudes: S[j] = 2 |X[j]| for j >= 1 and S[0] = 2 sqrt(2) |X[0]|,
// X being the discrete Fourier transform of the windowed samples. Bin j stands for
// j / (N dt) Hz.
//
// Plans and windows are made once per length and shared by every thread: FFTW's
// planner is not thread-safe, so every plan of the program is made under
// fftwPlannerLock(), while executing a finished plan on new arrays is.
#include <cstdint>
#include <mutex>

#include "containers/heapT.h"
#include "containers/vecT.h"
#include "numeric/fftwPlans.h"

// The FFT state of one spectrum: the shared plan of its length and the call's
// own input and output buffers (FFTW-aligned).
class KV_VDSP {
public:
    // Buffers and plan for a transform of 2^log2n real samples; valid() is false
    // when they cannot be had.
    explicit KV_VDSP(int log2n);
    // No plan and no buffers (the element a list makes by default); not valid().
    KV_VDSP() = default;
    virtual ~KV_VDSP();
    KV_VDSP(const KV_VDSP&) = delete;
    KV_VDSP& operator=(const KV_VDSP&) = delete;

    bool valid() const { return setup_ && realp && imagp; }
    void releaseSplitBuffers();
    // Windows count samples of in (count = 2^log2n), transforms them and writes
    // the count / 2 magnitudes to out.
    void magnitudes(const std::int16_t* in, float* out);

    float* realp = nullptr;  // the windowed samples
    float* imagp = nullptr;  // the complex bins, interleaved (count / 2 + 1 pairs)

    struct Setup;

private:
    const Setup* setup_ = nullptr;  // shared, owned by the plan cache
    std::int64_t n_ = 0;
};

// 256 with fewer than 4 samples (out unchanged), else 0 with the spectrum in out.
int magnitudeSpectrum(const vecT<short>& samples, heapT<float>& out);
int magnitudeSpectrum(const std::int16_t* samples, std::int64_t count, heapT<float>& out);

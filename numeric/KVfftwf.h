#pragma once
// Single-precision FFTW work on real 3-D volumes: FFTW-aligned float vectors,
// the circular convolution of a volume with a transfer function, and the
// Richardson-Lucy (maximum-likelihood) deconvolution built on it.
//
// Volumes hold width x height x depth floats, x fastest, then y, then z.
// Statuses: 0 done, 256 when a volume is larger than 2^31 elements or FFTW
// cannot make a plan, -108 when FFTW's allocator has no memory.
#include <cstdint>
#include <functional>
#include <string>

#include "containers/heapT.h"
#include "containers/vecT.h"

class KVfftwf {
public:
    struct Size {
        std::int64_t width = 0, height = 0, depth = 0;
        std::int64_t count() const { return width * height * depth; }
    };
    // The largest element count of a volume handed to FFTW.
    static constexpr std::int64_t maxElements = std::int64_t(1) << 31;

    // n floats from fftwf_malloc (contents undefined). When the memory cannot be
    // had the vector is empty: data() null and count() 0; ok() tells.
    class Real : public vecT<float> {
    public:
        explicit Real(std::int64_t n);
        ~Real() override;
        Real(const Real&) = delete;
        Real& operator=(const Real&) = delete;
        bool ok() const { return !failed_; }

    private:
        bool failed_ = false;
    };
    // m interleaved complex values (2m floats: real part, then imaginary part).
    class Complex : public Real {
    public:
        explicit Complex(std::int64_t m) : Real(2 * m) {}
    };

    // Makes FFTW's threads ready once per process; every 3-D plan of this class
    // then uses one thread per processor. Called by the first plan if needed.
    static void setupThreads();
    // Makes the r2c and c2r plans of volumes of this size in the background,
    // so that their measuring is under way (or done) before the first
    // transform; returns at once. Sizes FFTW cannot plan are left alone.
    static void preparePlans(Size size);
    // The plans that transforms of this size run now, as a line:
    // "r2c <plan>, c2r <plan>" with each plan described as fftwPlans::describe does.
    static std::string planSummary(Size size);

    // output = input circularly convolved with the volume whose r2c transform is
    // transfer (depth x height x (width/2 + 1) complex values, not conjugated).
    // Input and transfer are unchanged; output (of the input's size) is left
    // untouched on failure.
    // scratch, when given, holds the half-spectrum (of the transfer's size)
    // instead of a new vector per call.
    int convolve(Size size, const vecT<float>& input, const Complex& transfer, vecT<float>& output,
                 Complex* scratch = nullptr) const;

    // The unnormalised r2c transform of a real volume into transfer (which must
    // hold depth x height x (width/2 + 1) complex values).
    int forwardTransform(Size size, const vecT<float>& input, Complex& transfer) const;

    // Deconvolves image (imageSize) with psf (psfSize, its centre at index
    // (pw/2, ph/2, pd/2)) by iterations Richardson-Lucy steps on volumes padded
    // by the PSF's size, and writes the image-sized crop into result.
    // stop, when given, is asked before each iteration: when it answers true
    // the run ends with 257 and result holds zeros.
    int deconvolve(const vecT<float>& image, Size imageSize, const vecT<float>& psf, vecT<float>& result,
                   Size psfSize, int iterations, const std::function<bool()>& stop = {}) const;
    // The size deconvolve works on: the image padded by the PSF's size.
    static Size paddedSize(Size imageSize, Size psfSize)
    {
        return {imageSize.width + psfSize.width, imageSize.height + psfSize.height, imageSize.depth + psfSize.depth};
    }
    // The iterations on volumes of one (padded) size; psf is centred on the
    // origin with wrap-around. With iterations <= 0 result is not touched.
    int richardsonLucy(vecT<float>& result, const vecT<float>& observed, const vecT<float>& psf, Size size,
                       int iterations, const std::function<bool()>& stop = {}) const;
    // One step: result = estimate x (psf * (observed / (psf * estimate))),
    // rescaled to the observed sum; result may be the estimate itself, and
    // correction may be blurred.
    int richardsonLucyStep(Size size, const vecT<float>& observed, const vecT<float>& estimate,
                           const Complex& transfer, float observedSum, vecT<float>& blurred,
                           vecT<float>& correction, vecT<float>& result, Complex* scratch = nullptr) const;
};

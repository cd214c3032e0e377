#include "processing/deconvolutionPsfImage.h"

#include <algorithm>
#include <cmath>

namespace deconvolutionPsfImage {

std::int64_t initialPlaneCount(std::int64_t zPlanes)
{
    std::int64_t n = 2;
    while (n * 2 <= zPlanes)
        n *= 2;
    return n;
}

PlaneBlock planeBlock(std::int64_t zPlanes, std::int64_t enteredFirst, std::int64_t enteredCount)
{
    PlaneBlock b;
    b.first = zPlanes >= 3 ? std::clamp<std::int64_t>(enteredFirst - 1, 0, zPlanes - 2) : 0;
    const std::int64_t r = zPlanes - b.first;
    if (r >= 3)
        b.count = std::clamp<std::int64_t>(enteredCount, 2, r);
    else
        b.count = enteredCount >= 3 ? 2 : std::max(r, enteredCount);
    return b;
}

namespace {

// The PSF range [lo, hi) that cube index i maps onto, for an axis of n cube
// and m PSF elements with the given ratio; false when it lies outside.
bool mapRange(std::int64_t i, std::int64_t n, std::int64_t m, double ratio, std::int64_t& lo, std::int64_t& hi)
{
    lo = m / 2 + std::int64_t(std::trunc(double(i - n / 2) * ratio));
    hi = m / 2 + std::int64_t(std::trunc(double(i + 1 - n / 2) * ratio));
    return !(hi < 0 || lo >= m);
}

}  // namespace

void resamplePsf(const PsfStack& psf, double px, double dz, fft3dT<float>& b)
{
    complexT<float>* out = b.data();
    if (!out || !psf.pixels || psf.pw <= 0 || psf.ph <= 0 || psf.zp <= 0)
        return;
    const std::int64_t w = b.w_, h = b.h_, n = b.d_;
    // Both z steps invalid map plane to plane (the ratio of -1 and -1); so does
    // a mixed calibration, whose ratio would be negative.
    const double zRatio = (dz > 0) == (psf.zStep > 0) ? dz / psf.zStep : 1.0;
    const double xyRatio = psf.pixelSize != 0 ? px / psf.pixelSize : 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        std::int64_t lo, hi;
        if (!mapRange(k, n, psf.zp, zRatio, lo, hi))
            continue;
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min(hi, psf.zp);
        if (lo >= hi)
            continue;
        for (std::int64_t y = 0; y < h; ++y) {
            std::int64_t ylo, yhi;
            if (!mapRange(y, h, psf.ph, xyRatio, ylo, yhi))
                continue;
            const std::int64_t y0 = std::max<std::int64_t>(ylo, 0);
            const std::int64_t rows = std::max<std::int64_t>(std::min(yhi, psf.ph) - y0, 1);
            for (std::int64_t x = 0; x < w; ++x) {
                std::int64_t xlo, xhi;
                if (!mapRange(x, w, psf.pw, xyRatio, xlo, xhi))
                    continue;
                const std::int64_t x0 = std::max<std::int64_t>(xlo, 0);
                const std::int64_t cols = std::max<std::int64_t>(std::min(xhi, psf.pw) - x0, 1);
                double sum = 0;
                for (std::int64_t p = lo; p < hi; ++p) {
                    float s = 0;
                    for (std::int64_t yy = y0; yy < y0 + rows; ++yy)
                        for (std::int64_t xx = x0; xx < x0 + cols; ++xx)
                            s += psf.pixels[(p * psf.ph + yy) * psf.pw + xx];
                    sum += s;
                }
                const double count = double(rows * cols * (hi - lo));
                out[(k * h + y) * w + x] = {float(sum / count) - psf.displayLow, 0};
            }
        }
    }
}

void divideSpectra(fft3dT<float>& a, fft3dT<float>& b, double g)
{
    if (!a.data() || !b.data() || a.count() != b.count())
        return;
    a.transform(true);
    b.transform(true);
    a.normalizeByMaxModulus();
    b.normalizeByMaxModulus();
    complexT<float>* pa = a.data();
    const complexT<float>* pb = b.data();
    for (std::int64_t i = 0; i < a.count(); ++i) {
        const complexT<float> d = pb[i];
        const double den = double(d.re * d.re + d.im * d.im) + g;
        const double re = double(pa[i].re) * d.re + double(pa[i].im) * d.im;
        const double im = double(pa[i].im) * d.re - double(pa[i].re) * d.im;
        pa[i] = den > 0 ? complexT<float>{float(re / den), float(im / den)} : complexT<float>{0, 0};
    }
    b.buf.allocate(0, false);
    b.p_ = nullptr;
    a.transform(false);
    a.swapHalves();
    for (std::int64_t i = 0; i < a.count(); ++i)
        if (pa[i].re < 0)
            pa[i] = {0, 0};
}

}  // namespace deconvolutionPsfImage

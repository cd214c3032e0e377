#include "numeric/KVfftwf.h"

#include <fftw3.h>

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "numeric/fftMagnitudes.h"
#include "numeric/fftwPlans.h"
#include "platform/dispatch.h"

namespace {

// The r2c and c2r plans of one 3-D size (measured once, see fftwPlans.h),
// made on aligned scratch arrays and executed on the caller's (equally
// aligned) arrays with FFTW's new-array interface, which is safe from any
// thread. A plan in use by a call outlives its replacement.
struct Plans {
    fftwPlans::PlanPtr forwardPlan, inversePlan;
    fftwf_plan forward = nullptr;  // r2c
    fftwf_plan inverse = nullptr;  // c2r
};

std::shared_ptr<const Plans> plansFor(KVfftwf::Size s)
{
    KVfftwf::setupThreads();
    const int threads = std::max(1, kv::dispatch::concurrency());
    const std::string key = std::to_string(s.width) + " x " + std::to_string(s.height) + " x " +
                            std::to_string(s.depth) + " on " + std::to_string(threads) + " threads";
    // Each plan on FFTW's arrays of its own: measuring overwrites them.
    auto maker = [s, threads](bool forward) {
        return [s, threads, forward](unsigned flags) -> void* {
            const std::int64_t n = s.count();
            const std::int64_t half = s.depth * s.height * (s.width / 2 + 1);
            float* real = fftwf_alloc_real(std::size_t(n));
            fftwf_complex* cpx = fftwf_alloc_complex(std::size_t(half));
            fftwf_plan p = nullptr;
            if (real && cpx) {
                fftwf_plan_with_nthreads(threads);
                p = forward ? fftwf_plan_dft_r2c_3d(int(s.depth), int(s.height), int(s.width), real, cpx, flags)
                            : fftwf_plan_dft_c2r_3d(int(s.depth), int(s.height), int(s.width), cpx, real, flags);
                // other plans of the program (the trace spectra) stay single-threaded
                fftwf_plan_with_nthreads(1);
            }
            fftwf_free(real);
            fftwf_free(cpx);
            return p;
        };
    };
    const std::string dims = std::to_string(s.depth) + "x" + std::to_string(s.height) + "x" + std::to_string(s.width);
    auto plans = std::make_shared<Plans>();
    plans->forwardPlan =
        fftwPlans::planFor("volume r2c " + key, maker(true), fftwPlans::Measure::yes, {"rof" + dims, threads});
    plans->inversePlan =
        fftwPlans::planFor("volume c2r " + key, maker(false), fftwPlans::Measure::yes, {"rob" + dims, threads});
    if (!plans->forwardPlan || !plans->inversePlan)
        return nullptr;
    plans->forward = static_cast<fftwf_plan>(plans->forwardPlan->plan);
    plans->inverse = static_cast<fftwf_plan>(plans->inversePlan->plan);
    return plans;
}

bool aligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

bool sizeOk(KVfftwf::Size s)
{
    return s.width > 0 && s.height > 0 && s.depth > 0 && s.width <= KVfftwf::maxElements &&
           s.height <= KVfftwf::maxElements && s.depth <= KVfftwf::maxElements &&
           s.width * s.height <= KVfftwf::maxElements && s.count() <= KVfftwf::maxElements;
}

std::int64_t halfCount(KVfftwf::Size s) { return s.depth * s.height * (s.width / 2 + 1); }

// Runs body(first, last) over the elements of each of depth planes, one
// parallel job per plane.
template <class F>
void eachPlane(std::int64_t depth, std::int64_t plane, F body)
{
    kv::dispatch::parallelFor(std::size_t(depth), [&](std::size_t z) {
        body(std::int64_t(z) * plane, (std::int64_t(z) + 1) * plane);
    });
}

// The sum of a volume in double precision: one partial sum per plane, in
// parallel, added in plane order, so that the figure does not depend on the
// threads. (A running single-precision sum drifts by percents over the
// millions of voxels of a stack.)
double volumeSum(const float* v, std::int64_t depth, std::int64_t plane)
{
    std::vector<double> partial(std::size_t(depth), 0.0);
    kv::dispatch::parallelFor(std::size_t(depth), [&](std::size_t z) {
        const float* p = v + std::int64_t(z) * plane;
        double s = 0;
        for (std::int64_t i = 0; i < plane; ++i)
            s += p[i];
        partial[z] = s;
    });
    double s = 0;
    for (double p : partial)
        s += p;
    return s;
}

// The element steps of the iterations, each over the floats [i0, i1) of flat
// arrays. These passes read and write whole volumes between the transforms;
// their AVX forms do for each element the very operations of the plain ones in
// the same order (no fused multiply-add), so both give the same floats.

// s = scale x (s x t) of interleaved complex values.
void multiplySpectrumPlain(float* __restrict s, const float* __restrict t, float scale, std::int64_t i0,
                           std::int64_t i1)
{
    for (std::int64_t i = i0; i < i1; i += 2) {
        const float sr = s[i], si = s[i + 1], tr = t[i], ti = t[i + 1];
        s[i] = scale * (sr * tr - si * ti);
        s[i + 1] = scale * (sr * ti + si * tr);
    }
}

__attribute__((target("avx"))) void multiplySpectrumAvx(float* __restrict s, const float* __restrict t, float scale,
                                                        std::int64_t i0, std::int64_t i1)
{
    const __m256 k = _mm256_set1_ps(scale);
    std::int64_t i = i0;
    for (; i + 8 <= i1; i += 8) {
        const __m256 a = _mm256_loadu_ps(s + i), b = _mm256_loadu_ps(t + i);
        // (sr tr, si tr) -+ (si ti, sr ti): the real part sr tr - si ti, the
        // imaginary part si tr + sr ti (the same sum as sr ti + si tr).
        const __m256 re = _mm256_mul_ps(a, _mm256_moveldup_ps(b));
        const __m256 im = _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), _mm256_movehdup_ps(b));
        _mm256_storeu_ps(s + i, _mm256_mul_ps(k, _mm256_addsub_ps(re, im)));
    }
    multiplySpectrumPlain(s, t, scale, i, i1);
}

// The smallest float that is not below 1e-5: |b| < 1e-5 in double precision
// is |b| < kTiny in single.
const float kTiny = [] {
    float t = float(1e-5);
    return double(t) < 1e-5 ? std::nextafter(t, 1.0f) : t;
}();

// b = observed / b, 0 where |b| < 1e-5.
void divideObservedPlain(float* __restrict b, const float* __restrict o, std::int64_t i0, std::int64_t i1)
{
    for (std::int64_t i = i0; i < i1; ++i)
        b[i] = std::fabs(b[i]) < kTiny ? 0.0f : o[i] / b[i];
}

__attribute__((target("avx"))) void divideObservedAvx(float* __restrict b, const float* __restrict o, std::int64_t i0,
                                                      std::int64_t i1)
{
    const __m256 tiny = _mm256_set1_ps(kTiny), magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    std::int64_t i = i0;
    for (; i + 8 <= i1; i += 8) {
        const __m256 d = _mm256_loadu_ps(b + i);
        const __m256 small = _mm256_cmp_ps(_mm256_and_ps(d, magnitude), tiny, _CMP_LT_OQ);
        _mm256_storeu_ps(b + i, _mm256_andnot_ps(small, _mm256_div_ps(_mm256_loadu_ps(o + i), d)));
    }
    divideObservedPlain(b, o, i, i1);
}

// r = e x c; answers sum plus the products in double precision, added in
// element order.
double multiplyAndSumPlain(float* r, const float* e, const float* c, std::int64_t i0, std::int64_t i1,
                           double sum = 0)
{
    for (std::int64_t i = i0; i < i1; ++i) {
        const float v = e[i] * c[i];
        r[i] = v;
        sum += v;
    }
    return sum;
}

// r may be e itself (the estimate replaced in place).
__attribute__((target("avx"))) double multiplyAndSumAvx(float* r, const float* e, const float* c, std::int64_t i0,
                                                        std::int64_t i1)
{
    double sum = 0;
    std::int64_t i = i0;
    alignas(32) float v[8];
    for (; i + 8 <= i1; i += 8) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(e + i), _mm256_loadu_ps(c + i));
        _mm256_storeu_ps(r + i, p);
        _mm256_store_ps(v, p);
        for (float x : v)
            sum += x;
    }
    return multiplyAndSumPlain(r, e, c, i, i1, sum);
}

// r = r x f (r as it is when !rescale), 0 where that is not finite.
void rescaleFinitePlain(float* r, float f, bool rescale, std::int64_t i0, std::int64_t i1)
{
    for (std::int64_t i = i0; i < i1; ++i) {
        const float v = rescale ? r[i] * f : r[i];
        r[i] = std::isfinite(v) ? v : 0.0f;
    }
}

__attribute__((target("avx"))) void rescaleFiniteAvx(float* r, float f, bool rescale, std::int64_t i0, std::int64_t i1)
{
    const __m256 k = _mm256_set1_ps(f), magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)),
                 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
    std::int64_t i = i0;
    for (; i + 8 <= i1; i += 8) {
        __m256 v = _mm256_loadu_ps(r + i);
        if (rescale)
            v = _mm256_mul_ps(v, k);
        // finite: |v| <= the largest float (false for infinities and NaN)
        const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, magnitude), largest, _CMP_LE_OQ);
        _mm256_storeu_ps(r + i, _mm256_and_ps(v, finite));
    }
    rescaleFinitePlain(r, f, rescale, i, i1);
}

// Asked while the program's statics are made: the processor's features are
// read first.
const bool hasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
}  // namespace

KVfftwf::Real::Real(std::int64_t n)
{
    if (n <= 0)
        return;
    p_ = static_cast<float*>(fftwf_malloc(std::size_t(n) * sizeof(float)));
    w_ = p_ ? n : 0;
    failed_ = !p_;
}

KVfftwf::Real::~Real()
{
    if (p_)
        fftwf_free(p_);
    p_ = nullptr;
}

void KVfftwf::setupThreads()
{
    fftwPlans::setupThreads();
}

void KVfftwf::preparePlans(Size size)
{
    if (!sizeOk(size))
        return;
    kv::dispatch::globalAsync([size] { (void)plansFor(size); });
}

std::string KVfftwf::planSummary(Size size)
{
    const std::shared_ptr<const Plans> plans = sizeOk(size) ? plansFor(size) : nullptr;
    if (!plans)
        return "no plans";
    return "r2c " + fftwPlans::describe(plans->forwardPlan) + ", c2r " + fftwPlans::describe(plans->inversePlan);
}

int KVfftwf::forwardTransform(Size size, const vecT<float>& input, Complex& transfer) const
{
    if (!sizeOk(size) || !input.data() || input.count() < size.count() || transfer.count() < 2 * halfCount(size))
        return 256;
    std::shared_ptr<const Plans> plans = plansFor(size);
    if (!plans)
        return 256;
    const float* in = input.data();
    std::unique_ptr<Real> copy;
    if (!aligned(in)) {
        copy = std::make_unique<Real>(size.count());
        if (!copy->data())
            return -108;
        std::memcpy(copy->data(), in, std::size_t(size.count()) * sizeof(float));
        in = copy->data();
    }
    fftwf_execute_dft_r2c(plans->forward, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(transfer.data()));
    return 0;
}

int KVfftwf::convolve(Size size, const vecT<float>& input, const Complex& transfer, vecT<float>& output,
                      Complex* scratch) const
{
    const std::int64_t n = size.count();
    if (!sizeOk(size) || !output.data() || output.count() < n || transfer.count() < 2 * halfCount(size))
        return 256;
    std::unique_ptr<Complex> own;
    if (!scratch || scratch->count() < 2 * halfCount(size)) {
        own = std::make_unique<Complex>(halfCount(size));
        scratch = own.get();
    }
    Complex& spectrum = *scratch;
    if (!spectrum.data())
        return -108;
    int status = forwardTransform(size, input, spectrum);
    if (status != 0)
        return status;
    const std::int64_t planeValues = size.height * (size.width / 2 + 1);
    const float scale = 1.0f / float(n);
    float* sp = spectrum.data();
    const float* tp = transfer.data();
    kv::dispatch::parallelFor(std::size_t(size.depth), [&](std::size_t z) {
        const std::int64_t first = std::int64_t(z) * planeValues * 2;
        const std::int64_t last = first + planeValues * 2;
        (hasAvx ? multiplySpectrumAvx : multiplySpectrumPlain)(sp, tp, scale, first, last);
    });
    std::shared_ptr<const Plans> plans = plansFor(size);
    if (!plans)
        return 256;
    float* out = output.data();
    std::unique_ptr<Real> staged;
    if (!aligned(out)) {
        staged = std::make_unique<Real>(n);
        if (!staged->data())
            return -108;
        out = staged->data();
    }
    fftwf_execute_dft_c2r(plans->inverse, reinterpret_cast<fftwf_complex*>(sp), out);
    if (staged)
        std::memcpy(output.data(), out, std::size_t(n) * sizeof(float));
    return 0;
}

int KVfftwf::richardsonLucyStep(Size size, const vecT<float>& observed, const vecT<float>& estimate,
                                const Complex& transfer, float observedSum, vecT<float>& blurred,
                                vecT<float>& correction, vecT<float>& result, Complex* scratch) const
{
    const std::int64_t n = size.count();
    if (!sizeOk(size) || observed.count() < n || estimate.count() < n || blurred.count() < n ||
        correction.count() < n || result.count() < n || !observed.data() || !estimate.data() || !blurred.data() ||
        !correction.data() || !result.data())
        return 256;
    int status = convolve(size, estimate, transfer, blurred, scratch);
    if (status != 0)
        return status;
    float* b = blurred.data();
    const float* o = observed.data();
    const std::int64_t plane = size.width * size.height;
    eachPlane(size.depth, plane, [&](std::int64_t i0, std::int64_t i1) {
        (hasAvx ? divideObservedAvx : divideObservedPlain)(b, o, i0, i1);
    });
    status = convolve(size, blurred, transfer, correction, scratch);
    if (status != 0)
        return status;
    float* r = result.data();
    const float* e = estimate.data();
    const float* c = correction.data();
    // The product and its sum in one pass, one partial sum per plane.
    std::vector<double> partial(std::size_t(size.depth), 0.0);
    kv::dispatch::parallelFor(std::size_t(size.depth), [&](std::size_t z) {
        const std::int64_t i0 = std::int64_t(z) * plane, i1 = i0 + plane;
        partial[z] = hasAvx ? multiplyAndSumAvx(r, e, c, i0, i1) : multiplyAndSumPlain(r, e, c, i0, i1);
    });
    double s = 0;
    for (double p : partial)
        s += p;
    // The estimate keeps the observed total. A zero or unusable sum (an empty
    // image) leaves the product as it is rather than dividing by it.
    const float f = float(double(observedSum) / s);
    const bool rescale = s != 0 && std::isfinite(f);
    eachPlane(size.depth, plane, [&](std::int64_t i0, std::int64_t i1) {
        (hasAvx ? rescaleFiniteAvx : rescaleFinitePlain)(r, f, rescale, i0, i1);
    });
    return 0;
}

int KVfftwf::richardsonLucy(vecT<float>& result, const vecT<float>& observed, const vecT<float>& psf, Size size,
                            int iterations, const std::function<bool()>& stop) const
{
    const std::int64_t n = size.count();
    if (!sizeOk(size) || result.count() < n || observed.count() < n || psf.count() < n || !observed.data())
        return 256;
    Complex transfer(halfCount(size)), spectrum(halfCount(size));
    // The correction is transformed back into the blurred estimate's array,
    // which its forward transform has read by then: one volume less to make
    // and to bring into memory.
    Real e(n), b(n);
    if (!transfer.data() || !spectrum.data() || !e.data() || !b.data())
        return -108;
    int status = forwardTransform(size, psf, transfer);
    if (status != 0)
        return status;
    const float sum = float(volumeSum(observed.data(), size.depth, size.width * size.height));
    for (int i = 0; i < iterations && status == 0; ++i) {
        if (stop && stop())
            return 257;
        const vecT<float>& estimate = i == 0 ? observed : e;
        vecT<float>& target = i == iterations - 1 ? result : e;
        status = richardsonLucyStep(size, observed, estimate, transfer, sum, b, b, target, &spectrum);
    }
    return status;
}

int KVfftwf::deconvolve(const vecT<float>& image, Size imageSize, const vecT<float>& psf, vecT<float>& result,
                        Size psfSize, int iterations, const std::function<bool()>& stop) const
{
    const Size padded = paddedSize(imageSize, psfSize);
    if (!sizeOk(imageSize) || !sizeOk(psfSize) || !sizeOk(padded) || image.count() < imageSize.count() ||
        psf.count() < psfSize.count() || result.count() < imageSize.count() || !image.data() || !psf.data() ||
        !result.data())
        return 256;
    const std::int64_t n = padded.count();
    heapT<float> p, q, r;
    if (p.allocate(n, true) != 0 || q.allocate(n, true) != 0 || r.allocate(n, true) != 0)
        return -108;
    // Destination (x, y, z) takes source ((x - ox) mod W, ...) when that lies
    // inside the source: the image fills the low corner, the PSF's centre lands
    // on the origin with its lower halves wrapped to the high ends.
    auto place = [&](float* dst, const float* src, Size s, std::int64_t ox, std::int64_t oy, std::int64_t oz) {
        auto wrap = [](std::int64_t v, std::int64_t m) { return ((v % m) + m) % m; };
        kv::dispatch::parallelFor(std::size_t(padded.depth), [&](std::size_t zz) {
            const std::int64_t z = std::int64_t(zz);
            const std::int64_t sz = wrap(z - oz, padded.depth);
            float* plane = dst + z * padded.width * padded.height;
            if (sz >= s.depth)
                return;  // cleared already
            for (std::int64_t y = 0; y < padded.height; ++y) {
                const std::int64_t sy = wrap(y - oy, padded.height);
                if (sy >= s.height)
                    continue;
                const float* row = src + (sz * s.height + sy) * s.width;
                for (std::int64_t x = 0; x < padded.width; ++x) {
                    const std::int64_t sx = wrap(x - ox, padded.width);
                    if (sx < s.width)
                        plane[y * padded.width + x] = row[sx];
                }
            }
        });
    };
    place(p.data(), image.data(), imageSize, 0, 0, 0);
    place(q.data(), psf.data(), psfSize, -(psfSize.width / 2), -(psfSize.height / 2), -(psfSize.depth / 2));
    const int status = richardsonLucy(r, p, q, padded, iterations, stop);
    if (status == 257) {
        std::memset(result.data(), 0, std::size_t(imageSize.count()) * sizeof(float));
        return status;
    }
    for (std::int64_t z = 0; z < imageSize.depth; ++z)
        for (std::int64_t y = 0; y < imageSize.height; ++y)
            std::memcpy(result.data() + (z * imageSize.height + y) * imageSize.width,
                        r.data() + (z * padded.height + y) * padded.width, std::size_t(imageSize.width) * sizeof(float));
    return status;
}

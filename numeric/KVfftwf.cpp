#include "numeric/KVfftwf.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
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
        for (std::int64_t i = first; i < last; i += 2) {
            const float sr = sp[i], si = sp[i + 1], tr = tp[i], ti = tp[i + 1];
            sp[i] = scale * (sr * tr - si * ti);
            sp[i + 1] = scale * (sr * ti + si * tr);
        }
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
        for (std::int64_t i = i0; i < i1; ++i)
            b[i] = std::fabs(double(b[i])) < 1e-5 ? 0.0f : o[i] / b[i];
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
        double sum = 0;
        for (std::int64_t i = i0; i < i1; ++i) {
            const float v = e[i] * c[i];
            r[i] = v;
            sum += v;
        }
        partial[z] = sum;
    });
    double s = 0;
    for (double p : partial)
        s += p;
    // The estimate keeps the observed total. A zero or unusable sum (an empty
    // image) leaves the product as it is rather than dividing by it.
    const float f = float(double(observedSum) / s);
    const bool rescale = s != 0 && std::isfinite(f);
    eachPlane(size.depth, plane, [&](std::int64_t i0, std::int64_t i1) {
        for (std::int64_t i = i0; i < i1; ++i) {
            const float v = rescale ? r[i] * f : r[i];
            r[i] = std::isfinite(v) ? v : 0.0f;
        }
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
    Real e(n), b(n), c(n);
    if (!transfer.data() || !spectrum.data() || !e.data() || !b.data() || !c.data())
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
        status = richardsonLucyStep(size, observed, estimate, transfer, sum, b, c, target, &spectrum);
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

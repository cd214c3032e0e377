#include "numeric/VdspFft2D.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "numeric/fftMagnitudes.h"
#include "numeric/fftwPlans.h"

namespace {

// The four arrays of one transform (real and imaginary in, real and
// imaginary out) in one block, at separations and an alignment that only the
// size sets: the layout every split plan of the program is made and run on.
struct SplitBlock {
    std::int64_t n = 0, stride = 0;  // floats a matrix; floats from one array to the next
    float* block = nullptr;
    SplitBlock() = default;
    SplitBlock(const SplitBlock&) = delete;
    SplitBlock& operator=(const SplitBlock&) = delete;
    ~SplitBlock() { std::free(block); }
    float* at(int k) const { return block + k * stride; }
    // Room for n values a matrix; false when the memory cannot be had.
    bool ensure(std::int64_t count)
    {
        if (block && n == count)
            return true;
        std::free(block);
        n = count;
        stride = (count + 15) / 16 * 16;  // whole 64-byte lines
        block = static_cast<float*>(std::aligned_alloc(64, std::size_t(4 * stride) * sizeof(float)));
        if (!block)
            n = stride = 0;
        return block != nullptr;
    }
};

// Each thread's block of the last size it transformed.
thread_local SplitBlock threadBlock;

}  // namespace

// The split-complex 2-D plan of a size, one for every workspace of the
// process: made once with FFTW_ESTIMATE on a block of the fixed layout, and
// run on each thread's block of that layout, into which a transform copies
// its matrices. Plans made per workspace would differ with the state of
// FFTW's planner at the time (it reuses what it planned before) and with the
// arrays' places, and with them the rounding of the results: a frame
// transformed on one thread would not give what it gives on another. Never
// measured, so that results repeat from run to run.
struct VdspFft2D::Plan {
    std::int64_t w = 0, h = 0;
    fftwPlans::PlanPtr plan;
};

const VdspFft2D::Plan* VdspFft2D::planFor(std::int64_t w, std::int64_t h)
{
    for (const auto& p : plans_)
        if (p->w == w && p->h == h)
            return p.get();
    auto made = std::make_shared<Plan>();
    made->w = w, made->h = h;
    made->plan = fftwPlans::planFor(
        "split 2-D " + std::to_string(w) + " x " + std::to_string(h),
        [w, h](unsigned flags) -> void* {
            SplitBlock b;
            if (!b.ensure(w * h))
                return nullptr;
            fftwf_iodim dims[2] = {{int(h), int(w), int(w)}, {int(w), 1, 1}};
            return fftwf_plan_guru_split_dft(2, dims, 0, nullptr, b.at(0), b.at(1), b.at(2), b.at(3), flags);
        },
        fftwPlans::Measure::no);
    if (!made->plan)
        return nullptr;
    if (plans_.size() >= 4)
        plans_.clear();
    plans_.push_back(std::move(made));
    return plans_.back().get();
}

VdspFft2D::~VdspFft2D() = default;

std::int64_t VdspFft2D::allocate()
{
    const matT<float>& r = currentReal();
    const std::int64_t w = r.w_, h = r.h_;
    const std::int64_t s1 = allocateMatrix(otherReal(), w, h, false);
    if (s1 != 0)
        return s1;
    return allocateMatrix(otherImag(), w, h, false);
}

std::int64_t VdspFft2D::loadReal(const matT<float>& m)
{
    source = nullptr;
    matTb<float>& r = realFirst ? real0 : real1;
    if (std::int64_t s = allocateMatrix(r, m.w_, m.h_, false))
        return s;
    for (std::int64_t y = 0; y < m.h_; ++y)
        std::copy(m.data() + y * m.strideX_, m.data() + y * m.strideX_ + m.w_, r.data() + y * m.w_);
    // The imaginary matrix is kept from load to load and cleared here: a fresh
    // cleared one would be faulted in anew every time.
    matTb<float>& im = currentImag();
    if (std::int64_t s = allocateMatrix(im, m.w_, m.h_, false))
        return s;
    std::fill(im.data(), im.data() + im.count(), 0.0f);
    return 0;
}

std::int64_t VdspFft2D::transform(bool forward)
{
    matT<float>* in = &currentReal();
    const std::int64_t w = in->w_, h = in->h_;
    matTb<float>& im = currentImag();
    if (im.w_ != w || im.h_ != h || (w * h > 0 && (!in->data() || !im.data())))
        return 256;
    if (w * h == 0)
        return 0;
    if (source && source->strideX_ != w) {
        // FFTW's split plans take one row stride for both parts: a source with
        // gaps between its rows is packed into the workspace's own matrix first.
        matTb<float>& own = realFirst ? real0 : real1;
        if (std::int64_t s = allocateMatrix(own, w, h, false))
            return s;
        for (std::int64_t y = 0; y < h; ++y)
            std::copy(source->data() + y * source->strideX_, source->data() + y * source->strideX_ + w,
                      own.data() + y * w);
        in = &own;
    }
    if (std::int64_t s = allocate())
        return s;
    float* ri = in->data();
    float* ii = im.data();
    float* ro = otherReal().data();
    float* io = otherImag().data();
    // FFTW's split transform has the forward sign; the inverse is the same
    // transform with the real and imaginary parts swapped on both sides.
    if (!forward) {
        std::swap(ri, ii);
        std::swap(ro, io);
    }
    const Plan* plan = planFor(w, h);
    SplitBlock& b = threadBlock;
    if (!plan || !b.ensure(w * h))
        return -108;
    const std::int64_t n = w * h;
    std::copy(ri, ri + n, b.at(0));
    std::copy(ii, ii + n, b.at(1));
    fftwf_execute_split_dft(static_cast<fftwf_plan>(plan->plan->plan), b.at(0), b.at(1), b.at(2), b.at(3));
    std::copy(b.at(2), b.at(2) + n, ro);
    std::copy(b.at(3), b.at(3) + n, io);
    realFirst = !realFirst;
    imagFirst = !imagFirst;
    return 0;
}

std::int64_t VdspFft2D::inverseNormalized(bool realOnly)
{
    if (source)
        return 256;
    if (std::int64_t s = transform(false))
        return s;
    const std::int64_t n = currentReal().count();
    const float scale = n > 0 ? 1.0f / float(n) : 0.0f;
    {
        const float* from = currentReal().data();
        float* to = otherReal().data();
        for (std::int64_t i = 0; i < n; ++i)
            to[i] = from[i] * scale;
        realFirst = !realFirst;
    }
    if (!realOnly) {
        const float* from = currentImag().data();
        float* to = otherImag().data();
        for (std::int64_t i = 0; i < n; ++i)
            to[i] = from[i] * scale;
        imagFirst = !imagFirst;
    }
    return 0;
}

std::int64_t multiplySpectra(VdspFft2D& a, VdspFft2D& b, VdspFft2D* out)
{
    matT<float>& ar = a.currentReal();
    matTb<float>& ai = a.currentImag();
    const std::int64_t w = ar.w_, h = ar.h_, n = ar.count();
    const float* are = ar.data();
    const float* aim = ai.data();
    const float* bre = b.currentReal().data();
    const float* bim = b.currentImag().data();
    if (n > 0 && (!are || !aim || !bre || !bim || ai.count() < n || b.currentReal().count() < n ||
                  b.currentImag().count() < n))
        return 256;
    float* ore;
    float* oim;
    if (out) {
        out->source = nullptr;
        matTb<float>& r = out->realFirst ? out->real0 : out->real1;
        if (&r != &ar) {
            if (std::int64_t s = allocateMatrix(r, w, h, false))
                return s;
        }
        if (&out->currentImag() != &ai) {
            if (std::int64_t s = allocateMatrix(out->currentImag(), w, h, false))
                return s;
        }
        ore = r.data();
        oim = out->currentImag().data();
    } else {
        if (std::int64_t s = a.allocate())
            return s;
        ore = a.otherReal().data();
        oim = a.otherImag().data();
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float xr = are[i], xi = aim[i], yr = bre[i], yi = bim[i];
        ore[i] = xr * yr - xi * yi;
        oim[i] = xr * yi + xi * yr;
    }
    if (!out) {
        a.source = nullptr;
        a.realFirst = !a.realFirst;
        a.imagFirst = !a.imagFirst;
    }
    return 0;
}

namespace {

void shiftHalves(matT<float>& m)
{
    const std::int64_t w = m.w_, h = m.h_;
    float* d = m.data();
    if (!d || w <= 0 || h <= 0)
        return;
    const std::int64_t hw = w / 2, hh = h / 2;
    for (std::int64_t y = 0; y < h; ++y) {
        float* row = d + y * m.strideX_;
        std::rotate(row, row + hw, row + w);  // swaps the halves when w is even
    }
    if (hh == 0)
        return;
    heapT<float> tmp(w, false);
    // rows rotate by hh as whole blocks of w floats
    std::int64_t start = 0, moved = 0;
    while (moved < h) {
        std::int64_t cur = start;
        std::copy(d + cur * m.strideX_, d + cur * m.strideX_ + w, tmp.data());
        for (;;) {
            std::int64_t next = (cur + hh) % h;
            if (next == start)
                break;
            std::copy(d + next * m.strideX_, d + next * m.strideX_ + w, d + cur * m.strideX_);
            cur = next;
            ++moved;
        }
        std::copy(tmp.data(), tmp.data() + w, d + cur * m.strideX_);
        ++moved;
        ++start;
    }
}

}  // namespace

void fftShift(VdspFft2D& w, bool realOnly)
{
    shiftHalves(w.currentReal());
    if (!realOnly)
        shiftHalves(w.currentImag());
}

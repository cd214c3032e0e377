#include "numeric/VdspFft2D.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "numeric/fftMagnitudes.h"
#include "numeric/fftwPlans.h"
#include "platform/memoryInfo.h"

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
    // Room for n values an array, in parts arrays; false when the memory cannot be had.
    bool ensure(std::int64_t count, int parts = 4)
    {
        if (block && n == count && parts <= arrays)
            return true;
        std::free(block);
        n = count;
        arrays = parts;
        stride = (count + 15) / 16 * 16;  // whole 64-byte lines
        block = static_cast<float*>(std::aligned_alloc(64, std::size_t(parts * stride) * sizeof(float)));
        if (!block)
            n = stride = 0;
        return block != nullptr;
    }
    int arrays = 0;
};

// Each thread's block of the last size it transformed.
thread_local SplitBlock threadBlock;

// Each thread's blocks of the row and column passes: rows in the split
// layout of their plan, and gathered columns, complex interleaved, in and out.
thread_local SplitBlock rowBlock, columnBlock;

// The rows of a pass and the columns gathered at once: blocks of about
// 256 KiB, which stay in a core's cache.
std::int64_t rowsAtOnce(std::int64_t w) { return std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(w, 1)); }
std::int64_t columnsAtOnce(std::int64_t h) { return std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(h, 1)); }
// The complex values from one gathered column to the next: a little more than
// the column, so that the columns of a group do not fall on the same cache sets.
std::int64_t columnDistance(std::int64_t h) { return h + 8; }
// The floats from a group's real part to its imaginary part, for n values a
// part: whole 64-byte lines and 512 bytes more, so that the two parts fall on
// different cache sets.
std::int64_t groupSeparation(std::int64_t n) { return (n + 15) / 16 * 16 + 128; }

// FFTW's printed plan, with the planner lock held; "" without a plan.
std::string printed(const fftwPlans::PlanPtr& p)
{
    if (!p || !p->plan)
        return {};
    char* text = fftwf_sprint_plan(static_cast<fftwf_plan>(p->plan));
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// The plan's words without the layout between them.
std::string words(const std::string& s)
{
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Replaces every occurrence of from in s by to.
void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The child of a vector loop "(dft-vrank>=1-x<n>/1 CHILD)" as words; "" when
// the text is no such loop.
std::string loopChild(const std::string& text, std::int64_t n)
{
    const std::string w = words(text);
    const std::string head = "(dft-vrank>=1-x" + std::to_string(n) + "/1 ";
    if (w.rfind(head, 0) != 0 || w.back() != ')')
        return {};
    return w.substr(head.size(), w.size() - head.size() - 1);
}

// The column transform's steps with the copies FFTW folds into them left out:
// a codelet run on a buffered copy of its input computes what it computes on
// the input itself, and its SSE2 and AVX forms compute the same operations
// (neither fuses a multiply and an add).
std::string columnSteps(std::string w)
{
    for (std::size_t at = w.find("(dft-directbuf/"); at != std::string::npos; at = w.find("(dft-directbuf/", at)) {
        const std::size_t dash = w.find('-', at + 15);
        if (dash == std::string::npos)
            break;
        w.replace(at, dash + 1 - at, "(dft-direct-");
    }
    replaceAll(w, "_sse2\"", "_avx\"");
    return w;
}

}  // namespace

// The split-complex 2-D plan of a size, one for every workspace of the
// process: made once with FFTW_ESTIMATE on a block of the fixed layout, and
// run on each thread's block of that layout, into which a transform copies
// its matrices. Plans made per workspace would differ with the state of
// FFTW's planner at the time (it reuses what it planned before) and with the
// arrays' places, and with them the rounding of the results: a frame
// transformed on one thread would not give what it gives on another. Never
// measured, so that results repeat from run to run.
//
// FFTW's estimate for the sizes of the program transforms every row, then the
// columns in buffered groups, reading each column down the matrix for every
// one of its sub-transforms: slow, and slower still on every core at once,
// since the reads down a column go to memory. When the 2-D plan is of that
// form, the same row and column transforms run as two passes instead: rows in
// blocks through a plan of the row transform, columns gathered in groups into
// a block through a plan of the column transform, and scattered back. Each
// step computes what the 2-D plan computes, so the values are the same bit for
// bit; the blocks stay in the cache.
struct VdspFft2D::Plan {
    std::int64_t w = 0, h = 0;
    fftwPlans::PlanPtr plan;
    fftwPlans::PlanPtr rows, columns;  // both, or the 2-D plan runs
    VdspFftPasses passes;              // their steps
};

void VdspFftPasses::transformRows(const float* re, const float* im, float* outRe, float* outIm) const
{
    // FFTW's new-array execute takes non-const arrays; it does not write an out-of-place input.
    fftwf_execute_split_dft(static_cast<fftwf_plan>(rowPlan), const_cast<float*>(re), const_cast<float*>(im), outRe,
                            outIm);
}

void VdspFftPasses::transformGroup(float* re, float* im) const
{
    fftwf_execute_split_dft(static_cast<fftwf_plan>(groupPlan), re, im, re, im);
}

void VdspFftPasses::transformColumns(const float* in, float* out) const
{
    float* i = const_cast<float*>(in);
    fftwf_execute_split_dft(static_cast<fftwf_plan>(columnPlan), i, i + 1, out, out + 1);
}

void VdspFftPasses::gatherColumns(const float* re, const float* im, std::int64_t stride, std::int64_t m,
                                  float* block) const
{
    const std::int64_t C = columns, D = distance;
    // Row by row: the group's part of a row is one run, and each column of
    // the block receives its value in its own cache line (the columns lie a
    // little more than a power of two apart, so their lines fall on
    // different cache sets).
    constexpr std::int64_t ahead = 16;
    for (std::int64_t r = 0; r < h; ++r) {
        const float* sr = re + r * stride;
        const float* si = im + r * stride;
        if (r + ahead < h) {  // rows 4 KiB or more apart: the processor fetches none ahead by itself
            __builtin_prefetch(sr + ahead * stride);
            __builtin_prefetch(si + ahead * stride);
        }
        float* to = block + 2 * r;
        for (std::int64_t c = 0; c < m; ++c) {
            to[2 * c * D] = sr[c];
            to[2 * c * D + 1] = si[c];
        }
    }
    if (m < C)
        std::fill(block + 2 * m * D, block + 2 * C * D, 0.0f);
}

namespace {

// The row and column plans of a w x h transform that compute what its 2-D
// plan computes; none when the 2-D plan is of another form.
void planPasses(VdspFft2D::Plan& p)
{
    const std::int64_t w = p.w, h = p.h;
    if (w < 2 || h < 2)
        return;
    const std::int64_t R = std::min(h, rowsAtOnce(w));
    auto rows = fftwPlans::planFor(
        "split rows " + std::to_string(w) + " x " + std::to_string(R),
        [w, R](unsigned flags) -> void* {
            SplitBlock b;
            if (!b.ensure(w * R))
                return nullptr;
            fftwf_iodim dim{int(w), 1, 1}, loop{int(R), int(w), int(w)};
            return fftwf_plan_guru_split_dft(1, &dim, 1, &loop, b.at(0), b.at(1), b.at(2), b.at(3), flags);
        },
        fftwPlans::Measure::no);
    if (!rows)
        return;
    std::string whole, rowText;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        whole = words(printed(p.plan));
        rowText = printed(rows);
    }
    const std::string rowChild = R > 1 ? loopChild(rowText, R) : words(rowText);
    if (rowChild.empty())
        return;
    // (dft-rank>=2/1 (dft-vrank>=1-x<h>/1 ROW) (dft-buffered-<h>-x<k>/<w>-<d> (dft-vrank>=1-x<k>/1 COLUMN)
    //  (dft-r2hc-1 (rdft-rank0-... )) (dft-nop))): the columns in groups of
    // k, gathered into a buffer h + d complex values a column
    const std::string head = "(dft-rank>=2/1 (dft-vrank>=1-x" + std::to_string(h) + "/1 " + rowChild + ") (dft-buffered-" +
                             std::to_string(h) + "-x";
    if (whole.rfind(head, 0) != 0)
        return;
    std::size_t at = head.size();
    const std::size_t slash = whole.find('/', at);
    if (slash == std::string::npos)
        return;
    const std::string k = whole.substr(at, slash - at);
    std::string loop = std::to_string(w);
    loop.insert(loop.begin(), '/');
    loop.push_back('-');
    if (whole.compare(slash, loop.size(), loop) != 0)
        return;
    at = whole.find(' ', slash);
    if (at == std::string::npos)
        return;
    const std::string inner = "(dft-vrank>=1-x" + k + "/1 ";
    if (whole.compare(at + 1, inner.size(), inner) != 0)
        return;
    at += 1 + inner.size();
    const std::string tail = ") (dft-r2hc-1 (rdft-rank0-";
    const std::size_t end = whole.find(tail, at);
    const std::string last = ")) (dft-nop)))";
    if (end == std::string::npos || whole.size() < last.size() ||
        whole.compare(whole.size() - last.size(), last.size(), last) != 0)
        return;
    const std::string wholeColumn = columnSteps(whole.substr(at, end - at));
    // A plan of the column transform for C columns D apart, kept when it
    // takes the 2-D plan's steps: first groups of the size that stays in a
    // core's cache; else groups as the 2-D plan's buffer holds them (FFTW's
    // estimate may split a column otherwise for another count of columns).
    auto columnsOf = [&](std::int64_t C, std::int64_t D) {
        auto columns = fftwPlans::planFor(
            "interleaved columns " + std::to_string(h) + " x " + std::to_string(C) + " apart " + std::to_string(D),
            [h, C, D](unsigned flags) -> void* {
                SplitBlock b;
                if (!b.ensure(2 * D * C, 2))
                    return nullptr;
                fftwf_iodim dim{int(h), 2, 2}, loop{int(C), int(2 * D), int(2 * D)};
                return fftwf_plan_guru_split_dft(1, &dim, 1, &loop, b.at(0), b.at(0) + 1, b.at(1), b.at(1) + 1,
                                                 flags);
            },
            fftwPlans::Measure::no);
        if (!columns)
            return false;
        std::string columnText;
        {
            std::lock_guard<std::mutex> hold(fftwPlannerLock());
            columnText = printed(columns);
        }
        const std::string columnChild = C > 1 ? loopChild(columnText, C) : words(columnText);
        if (columnChild.empty() || columnSteps(columnChild) != wholeColumn)
            return false;
        p.passes = VdspFftPasses{w, h, R, C, D, rows->plan, columns->plan};
        p.rows = rows;
        p.columns = std::move(columns);
        return true;
    };
    if (columnsOf(std::min(w, columnsAtOnce(h)), columnDistance(h)))
        return;
    // Else the 2-D plan's own column step, on one group of its k columns
    // laid out as a matrix k wide: its printed plan must be the 2-D plan's
    // buffered step with k in place of w.
    char* stop = nullptr;
    const long group = std::strtol(k.c_str(), &stop, 10);
    if (group < 2 || group > w || *stop != 0 || w % group != 0)
        return;
    const std::int64_t C = group, S = groupSeparation(h * C);
    auto columns = fftwPlans::planFor(
        "split column groups " + std::to_string(h) + " x " + std::to_string(C) + " in place " + std::to_string(S) +
            " apart",
        [h, C, S](unsigned flags) -> void* {
            SplitBlock b;
            if (!b.ensure(S + h * C, 1))
                return nullptr;
            fftwf_iodim dim{int(h), int(C), int(C)}, loop{int(C), 1, 1};
            return fftwf_plan_guru_split_dft(1, &dim, 1, &loop, b.at(0), b.at(0) + S, b.at(0), b.at(0) + S, flags);
        },
        fftwPlans::Measure::no);
    if (!columns)
        return;
    std::string groupText;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        groupText = words(printed(columns));
    }
    const std::size_t buffered = whole.find("(dft-buffered-");
    std::string expected = whole.substr(buffered, whole.size() - 1 - buffered);
    const std::string from = "-x" + k + "/" + std::to_string(w) + "-";
    const std::size_t place = expected.find(from);
    if (place == std::string::npos)
        return;
    expected.replace(place, from.size(), "-x" + k + "/" + k + "-");
    if (groupText != expected)
        return;
    p.passes = VdspFftPasses{w, h, R, C, 0, rows->plan, nullptr, columns->plan, S};
    p.rows = rows;
    p.columns = std::move(columns);
}

// The transform of (ri, ii) into (ro, io), w x h, in the two passes of p.
void transformInPasses(const VdspFftPasses& p, const float* ri, const float* ii, float* ro, float* io)
{
    const std::int64_t w = p.w, h = p.h, R = p.rows, C = p.columns;
    SplitBlock& b = rowBlock;
    b.ensure(w * R);
    for (std::int64_t r0 = 0; r0 < h; r0 += R) {
        const std::int64_t n = std::min(R, h - r0) * w;
        std::copy(ri + r0 * w, ri + r0 * w + n, b.at(0));
        std::copy(ii + r0 * w, ii + r0 * w + n, b.at(1));
        if (n < R * w) {  // the last block: its unused rows transform zeros
            std::fill(b.at(0) + n, b.at(0) + R * w, 0.0f);
            std::fill(b.at(1) + n, b.at(1) + R * w, 0.0f);
        }
        p.transformRows(b.at(0), b.at(1), b.at(2), b.at(3));
        std::copy(b.at(2), b.at(2) + n, ro + r0 * w);
        std::copy(b.at(3), b.at(3) + n, io + r0 * w);
    }
    if (p.groupPlan) {
        // each group as a matrix C wide, transformed where it lies
        SplitBlock& gb = columnBlock;
        gb.ensure(p.separation + h * C, 1);
        float* gr = gb.at(0);
        float* gi = gr + p.separation;
        for (std::int64_t c0 = 0; c0 < w; c0 += C) {
            for (std::int64_t r = 0; r < h; ++r) {
                std::copy(ro + r * w + c0, ro + r * w + c0 + C, gr + r * C);
                std::copy(io + r * w + c0, io + r * w + c0 + C, gi + r * C);
            }
            p.transformGroup(gr, gi);
            for (std::int64_t r = 0; r < h; ++r) {
                std::copy(gr + r * C, gr + (r + 1) * C, ro + r * w + c0);
                std::copy(gi + r * C, gi + (r + 1) * C, io + r * w + c0);
            }
        }
        return;
    }
    const std::int64_t D = p.distance;
    SplitBlock& cb = columnBlock;
    cb.ensure(2 * D * C, 2);
    float* g = cb.at(0);
    float* t = cb.at(1);
    constexpr std::int64_t ahead = 16;
    for (std::int64_t c0 = 0; c0 < w; c0 += C) {
        const std::int64_t m = std::min(C, w - c0);
        p.gatherColumns(ro + c0, io + c0, w, m, g);
        p.transformColumns(g, t);
        for (std::int64_t r = 0; r < h; ++r) {
            float* dr = ro + r * w + c0;
            float* di = io + r * w + c0;
            if (r + ahead < h) {
                __builtin_prefetch(dr + ahead * w, 1);
                __builtin_prefetch(di + ahead * w, 1);
            }
            const float* from = t + 2 * r;
            for (std::int64_t c = 0; c < m; ++c) {
                dr[c] = from[2 * c * D];
                di[c] = from[2 * c * D + 1];
            }
        }
    }
}

}  // namespace

const VdspFft2D::Plan* VdspFft2D::planFor(std::int64_t w, std::int64_t h)
{
    for (const auto& p : plans_)
        if (p->w == w && p->h == h)
            return p.get();
    std::shared_ptr<Plan> made = sharedPlan(w, h);
    if (!made)
        return nullptr;
    if (plans_.size() >= 4)
        plans_.clear();
    plans_.push_back(std::move(made));
    return plans_.back().get();
}

std::shared_ptr<VdspFft2D::Plan> VdspFft2D::sharedPlan(std::int64_t w, std::int64_t h)
{
    // one plan of a size for the process, with its passes checked once
    static std::mutex lock;
    static std::vector<std::shared_ptr<Plan>> made;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& p : made)
        if (p->w == w && p->h == h)
            return p;
    auto p = std::make_shared<Plan>();
    p->w = w, p->h = h;
    p->plan = fftwPlans::planFor(
        "split 2-D " + std::to_string(w) + " x " + std::to_string(h),
        [w, h](unsigned flags) -> void* {
            SplitBlock b;
            if (!b.ensure(w * h))
                return nullptr;
            fftwf_iodim dims[2] = {{int(h), int(w), int(w)}, {int(w), 1, 1}};
            return fftwf_plan_guru_split_dft(2, dims, 0, nullptr, b.at(0), b.at(1), b.at(2), b.at(3), flags);
        },
        fftwPlans::Measure::no);
    if (!p->plan)
        return nullptr;
    planPasses(*p);
    made.push_back(p);
    return p;
}

bool VdspFft2D::transformsInPasses(std::int64_t w, std::int64_t h)
{
    return passesOf(w, h) != nullptr;
}

const VdspFftPasses* VdspFft2D::passesOf(std::int64_t w, std::int64_t h)
{
    // the process keeps every shared plan, so its passes outlive the caller
    const std::shared_ptr<Plan> p = sharedPlan(w, h);
    return p && p->rows && p->columns ? &p->passes : nullptr;
}

VdspFftWork::~VdspFftWork() { std::free(data_); }

bool VdspFftWork::ensure(std::int64_t n)
{
    if (data_ && count_ == n)
        return true;
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
    constexpr std::int64_t kHugePage = std::int64_t(2) << 20;
    const std::int64_t bytes = (std::max<std::int64_t>(n, 1) * std::int64_t(sizeof(float)) + kHugePage - 1) /
                               kHugePage * kHugePage;
    data_ = static_cast<float*>(std::aligned_alloc(std::size_t(kHugePage), std::size_t(bytes)));
    if (!data_)
        return false;
    kv::adviseLargePages(data_, bytes, kHugePage);
    count_ = n;
    return true;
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
    if (!plan)
        return -108;
    const std::int64_t n = w * h;
    if (plan->rows) {
        transformInPasses(plan->passes, ri, ii, ro, io);
    } else {
        SplitBlock& b = threadBlock;
        if (!b.ensure(n))
            return -108;
        std::copy(ri, ri + n, b.at(0));
        std::copy(ii, ii + n, b.at(1));
        fftwf_execute_split_dft(static_cast<fftwf_plan>(plan->plan->plan), b.at(0), b.at(1), b.at(2), b.at(3));
        std::copy(b.at(2), b.at(2) + n, ro);
        std::copy(b.at(3), b.at(3) + n, io);
    }
    realFirst = !realFirst;
    imagFirst = !imagFirst;
    return 0;
}

namespace {

// to = from * scale, w x h dense matrices; with shifted, each value goes where
// fftShift would move it: row y of to is row (y + h/2) mod h of from, rotated
// left by w/2.
void scaledCopy(const float* from, float* to, std::int64_t w, std::int64_t h, float scale, bool shifted)
{
    if (!shifted) {
        for (std::int64_t i = 0; i < w * h; ++i)
            to[i] = from[i] * scale;
        return;
    }
    const std::int64_t hw = w / 2, hh = h / 2;
    for (std::int64_t y = 0; y < h; ++y) {
        const float* s = from + ((y + hh) % h) * w;
        float* d = to + y * w;
        for (std::int64_t x = 0; x < w - hw; ++x)
            d[x] = s[x + hw] * scale;
        for (std::int64_t x = w - hw; x < w; ++x)
            d[x] = s[x - (w - hw)] * scale;
    }
}

}  // namespace

std::int64_t VdspFft2D::inverseNormalized(bool realOnly, bool shifted)
{
    if (source)
        return 256;
    if (std::int64_t s = transform(false))
        return s;
    const std::int64_t w = currentReal().w_, h = currentReal().h_, n = w * h;
    const float scale = n > 0 ? 1.0f / float(n) : 0.0f;
    scaledCopy(currentReal().data(), otherReal().data(), w, h, scale, shifted);
    realFirst = !realFirst;
    if (!realOnly) {
        scaledCopy(currentImag().data(), otherImag().data(), w, h, scale, shifted);
        imagFirst = !imagFirst;
    }
    return 0;
}

std::int64_t multiplySpectra(VdspFft2D& a, const VdspFft2D& b, VdspFft2D* out)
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

#include "analysis/tracking/qdot/QDotEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/document/BioImage.h"
#include <Eigen/Dense>

#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// The smallest power of two strictly greater than n.
std::int32_t powerOfTwoAbove(std::int32_t n)
{
    std::int32_t p = 1;
    while (p <= n && p < (1 << 30))
        p <<= 1;
    return p;
}

std::int32_t ceilHalf(std::int32_t v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }

// Copies a w x h block of m at (x0, y0) into out.
void crop(const matT<float>& m, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, matTb<float>& out)
{
    allocateMatrix(out, w, h, false);
    if (!out.data() || !m.data())
        return;
    for (std::int64_t r = 0; r < h; ++r)
        std::copy(m.data() + (y0 + r) * m.strideX_ + x0, m.data() + (y0 + r) * m.strideX_ + x0 + w,
                  out.data() + r * w);
}

template <class T>
void convertPixels(const T* src, float* dst, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        dst[i] = float(src[i]);
}

// The circular product with the box spectrum, inverse, re-centred: the result
// (current real of scratch) holds the 5 x 5 window sums round each position.
// (The product is taken spectrum times box: the same values as box times
// spectrum, each term's factors and sums swapping exactly.)
int boxFilter(const VdspFft2D& box, VdspFft2D& spectrum, VdspFft2D& scratch)
{
    if (int s = int(multiplySpectra(spectrum, box, &scratch)))
        return s;
    return int(scratch.inverseNormalized(true, true));
}

}  // namespace

namespace {

// The frame index of index i of a frame of n pixels padded by pad on either
// side: mirror padding that repeats the edge pixel; indices of frames one or
// two pixels wide or high are clamped into the frame.
std::int64_t mirrorIndex(std::int64_t i, std::int64_t pad, std::int64_t n)
{
    const std::int64_t s = i < pad ? pad - 1 - i : (i < pad + n ? i - pad : 2 * n + pad - 1 - i);
    return std::clamp<std::int64_t>(s, 0, n - 1);
}

// The matrices of the fused passes are kept in column groups: the columns of
// one column step side by side, a group's rows one after another, group after
// group, so that a column step reads and writes one run of memory and a row
// step runs of C values. A complex matrix holds each group's real part and
// then, separation floats on, its imaginary part (where the column step runs
// in place on a group, the separation its plan was made with); element (r, x)
// of a part lies at column(x) + r * C from the part's start.
struct Grouped {
    std::int64_t w, h, C;
    std::int64_t separation;  // floats from a group's real part to its imaginary part
    explicit Grouped(const VdspFftPasses& p)
        : w(p.w), h(p.h), C(p.columns),
          separation(p.groupPlan ? p.separation : (p.h * p.columns + 15) / 16 * 16 + 128)
    {
    }
    std::int64_t floats() const { return w / C * 2 * separation; }  // a matrix
    std::int64_t group(std::int64_t x0) const { return x0 / C * 2 * separation; }
    std::int64_t column(std::int64_t x) const { return group(x) + x % C; }
    std::int64_t at(std::int64_t r, std::int64_t x) const { return column(x) + r * C; }
    // C values from one run to another; 16 (a 64-byte line) as one fixed-size copy
    void run(const float* from, float* to) const
    {
        if (C == 16)
            std::memcpy(to, from, 16 * sizeof(float));
        else
            std::copy(from, from + C, to);
    }
    // Rows r0 .. r0 + n of a part to and from dense rows w values apart
    // (the groups' flags set), group by group: each group's rows are one run.
    void rowsOut(const float* m, std::int64_t r0, std::int64_t n, float* rows) const
    {
        for (std::int64_t x0 = 0; x0 < w; x0 += C)
            for (std::int64_t k = 0; k < n; ++k)
                run(m + group(x0) + (r0 + k) * C, rows + k * w + x0);
    }
    void rowsIn(float* m, std::int64_t r0, std::int64_t n, const float* rows, const std::vector<char>& groups) const
    {
        for (std::int64_t x0 = 0, g = 0; x0 < w; x0 += C, ++g)
            if (groups[std::size_t(g)])
                for (std::int64_t k = 0; k < n; ++k)
                    run(rows + k * w + x0, m + group(x0) + (r0 + k) * C);
    }
};

// Whether the sum of the m values of rows of a matrix (n values in all when
// padded) comes out the same in every order: when every value is a whole
// number and n times the largest magnitude stays below 2^53, every partial
// sum is a whole number a double holds exactly.
bool sumsExactly(const float* v, std::int64_t m, std::int64_t rows, std::int64_t stride, std::int64_t n)
{
    float largest = 0;
    bool whole = true;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < m; ++c) {
            const float x = v[r * stride + c];
            whole &= std::trunc(x) == x;  // false for NaN and infinities
            largest = std::max(largest, std::fabs(x));
        }
    return whole && double(largest) * double(n) < 9007199254740992.0;
}

// The transformed columns of a column step: column c's row r at
// re[c * across + r * down], its imaginary part likewise in im.
struct Columns {
    const float* re;
    const float* im;
    std::int64_t across, down;
    float real(std::int64_t r, std::int64_t c) const { return re[c * across + r * down]; }
    float imag(std::int64_t r, std::int64_t c) const { return im[c * across + r * down]; }
};

// Where the frame lies in an inverse transform once it is re-centred (the
// origin moved to the middle): the frame's W x H pixels from (px, py).
struct FramePart {
    std::int64_t w, h, W, H, px, py;
    float scale;
    // For the transformed columns of the group from x0 (a column step's
    // output) whose re-centred columns lie in the frame: put(j, v) with each
    // pixel's index j in the frame (row-major) and its value of the inverse
    // (the imaginary part of the swapped transform) times scale.
    template <class Put>
    void operator()(std::int64_t x0, std::int64_t C, const Columns& t, Put&& put) const
    {
        const std::int64_t hw = w / 2, hh = h / 2;
        for (std::int64_t c = 0; c < C; ++c) {
            const std::int64_t x = (x0 + c + w - hw) % w - px;
            if (x < 0 || x >= W)
                continue;
            const float* from = t.im + c * t.across;
            std::int64_t r = (py + hh) % h;  // the inverse's row of frame row y
            for (std::int64_t y = 0; y < H; ++y, r = r + 1 < h ? r + 1 : 0)
                put(y * W + x, from[r * t.down] * scale);
        }
    }
};

// Carves arrays out of a block: each starts 512 bytes further on in its 4 KiB
// page than the one before, so that arrays read and written at the same
// index at once fall on different cache sets (and their stores do not seem to
// alias their loads). Whole 64-byte lines, 64-byte aligned from a 64-byte
// aligned block.
struct Carver {
    float* at;
    int k;
    static constexpr std::int64_t kStagger = 128, kPage = 1024;  // floats
    static std::int64_t room(std::int64_t n) { return (n + 15) / 16 * 16 + kPage; }
    float* take(std::int64_t n)
    {
        float* q = at + (k++ * kStagger) % kPage;
        at += room(n);
        return q;
    }
};

// The blocks one row step and one column step run through.
struct StepBlocks {
    float* rowIn[2];
    float* rowOut[2];
    float* columnIn;
    float* columnOut;
};

// Floats of a row step's block and a column step's block.
std::int64_t rowBlockFloats(const VdspFftPasses& p) { return p.rows * p.w; }
std::int64_t columnBlockFloats(const VdspFftPasses& p) { return 2 * p.distance * p.columns; }

// The blocks of the calling thread's own for the steps of p, kept from step to
// step; none when they cannot be had.
const StepBlocks* threadBlocks(const VdspFftPasses& p)
{
    struct Kept {
        std::unique_ptr<float, decltype(&std::free)> data{nullptr, &std::free};
        std::int64_t row = 0, column = 0;
        StepBlocks b{};
    };
    thread_local Kept kept;
    const std::int64_t R = rowBlockFloats(p), C = columnBlockFloats(p);
    if (!kept.data || kept.row != R || kept.column != C) {
        kept.data.reset();
        kept.row = kept.column = 0;
        const std::int64_t floats = 4 * Carver::room(R) + 2 * Carver::room(C) + Carver::kPage;
        kept.data.reset(static_cast<float*>(std::aligned_alloc(64, std::size_t(floats) * sizeof(float))));
        if (!kept.data)
            return nullptr;
        kept.row = R, kept.column = C;
        Carver carve{kept.data.get(), 0};
        for (float*& b : kept.b.rowIn)
            b = carve.take(R);
        for (float*& b : kept.b.rowOut)
            b = carve.take(R);
        kept.b.columnIn = carve.take(C);
        kept.b.columnOut = carve.take(C);
    }
    return &kept.b;
}

// The steps of a pass are spread over the workers that are idle (as the last
// frames of a run leave them): the thread that runs the frame takes the
// blocks of its engine, any other the blocks of its own thread.
class StepThreads {
public:
    explicit StepThreads(const VdspFftPasses& p, const StepBlocks& own)
        : p_(p), own_(own), owner_(std::this_thread::get_id())
    {
    }
    const StepBlocks* blocks() const { return std::this_thread::get_id() == owner_ ? &own_ : threadBlocks(p_); }
    // Runs step(k, blocks) for k < count, spread over idle workers; steps whose
    // thread had no blocks of its own run on this thread afterwards.
    template <class Step>
    void run(std::int64_t count, Step&& step) const
    {
        std::vector<char> missed(std::size_t(count), 0);
        kv::dispatch::parallelFor(std::size_t(count), [&](std::size_t from, std::size_t to) {
            const StepBlocks* b = blocks();
            for (std::size_t k = from; k < to; ++k) {
                if (b)
                    step(std::int64_t(k), *b);
                else
                    missed[k] = 1;
            }
        });
        for (std::int64_t k = 0; k < count; ++k)
            if (missed[std::size_t(k)])
                step(k, own_);
    }

private:
    const VdspFftPasses& p_;
    const StepBlocks& own_;
    std::thread::id owner_;
};

// Every row step of a transform: fill(r0, n, re, im) writes the input's rows
// r0 .. r0 + n (w values a part, rows w values apart) into the step's
// block; store(r0, n, re, im) takes those rows of the output. With spread the
// steps run on idle workers too (fill and store then run for several blocks
// at once), else one after another in row order on this thread.
template <class Fill, class Store>
void eachRowStep(const VdspFftPasses& p, const StepBlocks& own, bool spread, Fill&& fill, Store&& store)
{
    const std::int64_t w = p.w, h = p.h, R = p.rows;
    auto step = [&](std::int64_t k, const StepBlocks& b) {
        const std::int64_t r0 = k * R, n = std::min(R, h - r0);
        fill(r0, n, b.rowIn[0], b.rowIn[1]);
        if (n < R) {  // the last block: its unused rows transform zeros
            std::fill(b.rowIn[0] + n * w, b.rowIn[0] + R * w, 0.0f);
            std::fill(b.rowIn[1] + n * w, b.rowIn[1] + R * w, 0.0f);
        }
        p.transformRows(b.rowIn[0], b.rowIn[1], b.rowOut[0], b.rowOut[1]);
        store(r0, n, static_cast<const float*>(b.rowOut[0]), static_cast<const float*>(b.rowOut[1]));
    };
    const std::int64_t steps = (h + R - 1) / R;
    if (!spread) {
        for (std::int64_t k = 0; k < steps; ++k)
            step(k, own);
        return;
    }
    StepThreads(p, own).run(steps, step);
}

// A fill of eachRowStep from one that writes row r at a time.
template <class Fill>
auto rowByRow(const VdspFftPasses& p, Fill&& fill)
{
    return [&p, &fill](std::int64_t r0, std::int64_t n, float* re, float* im) {
        for (std::int64_t k = 0; k < n; ++k)
            fill(r0 + k, re + k * p.w, im + k * p.w);
    };
}

// The column steps of the column groups whose flag is set, over the grouped
// split matrix (re, im), spread over idle workers: use(x0, columns) reads the
// group's transformed columns from x0, in the step's block, or in the group
// itself where the step transforms it in place (which use may then overwrite
// value by value). With spread the steps run on idle workers too (use then
// runs for several groups at once), else one after another on this thread.
template <class Use>
void eachColumnStep(const VdspFftPasses& p, const Grouped& G, const std::vector<char>& groups, float* re,
                    float* im, const StepBlocks& own, bool spread, Use&& use)
{
    auto step = [&](std::int64_t g, const StepBlocks& b) {
        const std::int64_t x0 = g * p.columns, at = G.group(x0);
        if (p.groupPlan) {
            p.transformGroup(re + at, im + at);
            use(x0, Columns{re + at, im + at, 1, p.columns});
        } else {
            p.gatherColumns(re + at, im + at, p.columns, p.columns, b.columnIn);
            p.transformColumns(b.columnIn, b.columnOut);
            use(x0, Columns{b.columnOut, b.columnOut + 1, 2 * p.distance, 2});
        }
    };
    if (!spread) {
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (groups[g])
                step(std::int64_t(g), own);
        return;
    }
    std::vector<std::int64_t> chosen;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g])
            chosen.push_back(std::int64_t(g));
    StepThreads(p, own).run(std::int64_t(chosen.size()),
                            [&](std::int64_t k, const StepBlocks& b) { step(chosen[std::size_t(k)], b); });
}

// The box and template spectra in the block of the passes, grouped: the box
// spectrum, then the template's conjugate spectrum.
std::int64_t spectraFloats(const Grouped& G) { return 2 * Carver::room(G.floats()); }

}  // namespace

std::int32_t QDotEngineT::paddedSize(std::int32_t side)
{
    return std::max(powerOfTwoAbove(side), powerOfTwoAbove(5));
}

float QDotEngineT::templateSigma(float wavelength, float numericalAperture, float pixelWidth)
{
    const float airy = float(double(wavelength) * 1.22 / (2.0 * double(numericalAperture)));
    return airy / 3.0f / pixelWidth;
}

float QDotEngineT::searchRadius(float D, float frameIntervalMs, float pixelWidthNm, std::int64_t frames)
{
    return std::sqrt(D * 100000.0f * frameIntervalMs * float(frames)) * 2.35482f / pixelWidthNm;
}

vec2<std::int32_t> qdotFrameSize(const BioImage& image, std::int64_t plane)
{
    // Sub-image `plane` when the image has sub-images, else the binned frame.
    const std::int64_t n = image.subImageCount();
    const rectT<int> r = image.subRect(n > 0 ? std::clamp<std::int64_t>(plane, 0, n - 1) : 0);
    return {std::abs(r.s.x), std::abs(r.s.y)};
}

int readFrameAsFloat(BioImage& image, matTb<float>& m, std::int64_t frame, int channel, std::int64_t plane,
                     std::int64_t z)
{
    const vec2<std::int32_t> size = qdotFrameSize(image, plane);
    if (std::int64_t s = allocateMatrix(m, size.x, size.y, false))
        return int(s);
    const std::int64_t n = std::int64_t(size.x) * size.y;
    if (n == 0)
        return 0;
    const void* px = image.correctedFramePixels(frame, channel, plane, z, 0, false, nullptr);
    if (!px || !m.data())
        return kStatusError;
    float* d = m.data();
    switch (image.pixelType_()) {
    case 1: convertPixels(static_cast<const std::uint8_t*>(px), d, n); break;
    case 3: convertPixels(static_cast<const std::int16_t*>(px), d, n); break;
    case 6: std::copy(static_cast<const float*>(px), static_cast<const float*>(px) + n, d); break;
    case 7: convertPixels(static_cast<const std::int8_t*>(px), d, n); break;
    case 8: convertPixels(static_cast<const std::int32_t*>(px), d, n); break;
    case 2:
    case 4:
    case 5: convertPixels(static_cast<const std::uint16_t*>(px), d, n); break;
    default: break;  // an unknown pixel type leaves the matrix as allocated
    }
    return 0;
}

float histogramMode(const float* values, std::int64_t count, std::int32_t bins)
{
    if (count <= 0 || bins <= 0)
        return 0;
    float lo = values[0], hi = values[0];
    for (std::int64_t i = 1; i < count; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    std::vector<std::int64_t> c(std::size_t(bins), 0);
    const float span = hi - lo;
    if (span != 0) {
        for (std::int64_t i = 0; i < count; ++i) {
            const float f = (values[i] - lo) * float(bins) / span;
            // truncation toward zero; a value that is not a number counts in bin 0
            const std::int64_t b = std::isnan(f) ? 0 : std::int64_t(std::clamp(f, 0.0f, float(bins - 1)));
            c[std::size_t(b)]++;
        }
    } else {
        c[0] = count;
    }
    std::vector<float> h(c.begin(), c.end());
    if (bins > 6)
        for (std::int32_t b = 0; b <= bins - 7; ++b) {
            const std::int64_t s = c[std::size_t(b)] + 2 * c[std::size_t(b + 1)] + 3 * c[std::size_t(b + 2)] +
                                   4 * c[std::size_t(b + 3)] + 3 * c[std::size_t(b + 4)] +
                                   2 * c[std::size_t(b + 5)] + c[std::size_t(b + 6)];
            h[std::size_t(b + 3)] = float(s) * 0.0625f;
        }
    std::int32_t peak = 0;
    for (std::int32_t b = 1; b < bins; ++b)
        if (h[std::size_t(b)] > h[std::size_t(peak)])
            peak = b;
    auto edge = [&](std::int32_t i) { return float(i) * span / float(bins) + lo; };
    // Four points from one below the peak, kept inside the histogram: a peak in
    // the first bin or among the last three moves the window inward.
    if (bins < 4)
        return edge(peak);
    if (span == 0)
        return lo;  // every value the same: that value is the mode
    const std::int32_t p = std::clamp(peak - 1, 0, bins - 4);
    double x[4], y[4];
    for (std::int32_t k = 0; k < 4; ++k) {
        x[k] = double(edge(p + k));
        y[k] = double(h[std::size_t(p + k)]);
    }
    // The least-squares parabola through the four points, solved exactly in
    // double about their mean position (the edges lie close together far
    // from zero) rather than iterated.
    const double mid = (x[0] + x[1] + x[2] + x[3]) / 4;
    Eigen::Matrix<double, 4, 3> A;
    Eigen::Vector4d b;
    for (int k = 0; k < 4; ++k) {
        const double t = x[k] - mid;
        A(k, 0) = 1;
        A(k, 1) = t;
        A(k, 2) = t * t;
        b(k) = y[k];
    }
    const Eigen::Vector3d coef = A.colPivHouseholderQr().solve(b);
    if (!std::isfinite(coef(1)) || !std::isfinite(coef(2)) || coef(2) == 0)
        return 0;  // no parabola through the points
    return float(mid - coef(1) / (2 * coef(2)));
}

void padPeriodic(const matT<float>& m, matTb<float>& out)
{
    const std::int64_t w = m.w_, h = m.h_;
    allocateMatrix(out, w + 2, h + 2, false);
    if (!out.data() || !m.data() || w <= 0 || h <= 0)
        return;
    const std::int64_t ow = w + 2;
    float* o = out.data();
    for (std::int64_t r = 0; r < h; ++r)
        std::copy(m.data() + r * m.strideX_, m.data() + r * m.strideX_ + w, o + (r + 1) * ow + 1);
    std::copy(m.data() + (h - 1) * m.strideX_, m.data() + (h - 1) * m.strideX_ + w, o + 1);
    std::copy(m.data(), m.data() + w, o + (h + 1) * ow + 1);
    for (std::int64_t r = 0; r < h + 2; ++r) {
        o[r * ow] = o[r * ow + w];
        o[r * ow + w + 1] = o[r * ow + 1];
    }
}

void localMaxima(const matT<float>& m, std::int32_t code, matTb<float>& out, matTb<float>& scratch)
{
    const std::int64_t w = m.w_, h = m.h_;
    allocateMatrix(out, w, h, false);  // kept from call to call; cleared here
    if (!out.data() || !m.data() || w <= 0 || h <= 0)
        return;
    float* o = out.data();
    std::fill(o, o + w * h, 0.0f);
    if (code == 4 || code == 8) {
        padPeriodic(m, scratch);
        const std::int64_t pw = w + 2;
        const float* p = scratch.data();
        if (!p)
            return;
        for (std::int64_t r = 0; r < h; ++r)
            for (std::int64_t c = 0; c < w; ++c) {
                const float* q = p + (r + 1) * pw + c + 1;
                const float v = *q;
                bool max = v > q[-1] && v > q[1] && v > q[-pw] && v > q[pw];
                if (max && code == 8)
                    max = v > q[-pw - 1] && v > q[-pw + 1] && v > q[pw - 1] && v > q[pw + 1];
                o[r * w + c] = max ? 1.0f : 0.0f;
            }
        return;
    }
    if (code != 24)
        return;
    // A two-pixel periodic border.
    const std::int64_t pw = w + 4, ph = h + 4;
    std::vector<float> p(std::size_t(pw * ph));
    for (std::int64_t r = 0; r < ph; ++r) {
        const std::int64_t sr = ((r - 2) % h + h) % h;
        for (std::int64_t c = 0; c < pw; ++c) {
            const std::int64_t sc = ((c - 2) % w + w) % w;
            p[std::size_t(r * pw + c)] = m.data()[sr * m.strideX_ + sc];
        }
    }
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c) {
            const float* q = p.data() + (r + 2) * pw + c + 2;
            const float v = *q;
            // strictly above the axis neighbours at distance 1 and 2 ...
            bool max = v > q[-1] && v > q[1] && v > q[-2] && v > q[2] && v > q[-pw] && v > q[pw] &&
                       v > q[-2 * pw] && v > q[2 * pw];
            // ... and not below the other sixteen of the 5 x 5 window
            for (std::int64_t dy = -2; max && dy <= 2; ++dy)
                for (std::int64_t dx = -2; max && dx <= 2; ++dx)
                    if (dx != 0 && dy != 0)
                        max = v >= q[dy * pw + dx];
            o[r * w + c] = max ? 1.0f : 0.0f;
        }
}

int QDotEngineT::setup(BioImage& img, QDotTrackerT& result)
{
    (void)result;
    image = &img;
    const vec2<std::int32_t> size = qdotFrameSize(img, 0);
    width = std::abs(size.x);
    height = std::abs(size.y);
    frameCount = img.frameCount();
    kernelWidth = kernelHeight = 5;
    const QdotTrackerParamT& p = *parameters;
    const float sigma = templateSigma(p.wavelength, p.numericalAperture, p.pixelWidth);
    const float k = 1.0f / (2.0f * sigma * sigma);
    allocateMatrix(kernel, 5, 5, false);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const float dx = float(c) - 2.5f, dy = float(r) - 2.5f;
            kernel.data()[r * 5 + c] = float(3000.0 * std::exp(double(-(dx * dx + dy * dy) * k)));
        }
    backgrounds.allocate(std::max<std::int64_t>(frameCount, 0), true);
    for (std::int64_t f = 0; f < frameCount && backgrounds.data(); ++f)
        backgrounds.data()[f] = Fond{f, 0, 0, false};
    histogramBins = std::int32_t(std::floor(5 * std::sqrt(double(std::int32_t(width * height)))));
    fftWidth = paddedSize(width);
    fftHeight = paddedSize(height);
    const std::int32_t ox = ceilHalf(fftWidth - 5), oy = ceilHalf(fftHeight - 5);
    kernelArea = 25.0f;
    kernelDegrees = 16.0f;
    const std::int64_t N = std::int64_t(fftWidth) * fftHeight;
    if (const VdspFftPasses* passes = VdspFft2D::passesOf(fftWidth, fftHeight); inPasses(passes))
        return spectraInPasses(*passes, ox, oy);
    matTb<float> G(fftWidth, fftHeight, true), B(fftWidth, fftHeight, true);
    if (!G.data() || !B.data())
        return kStatusError;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            G.data()[(oy + r) * fftWidth + ox + c] = kernel.data()[r * 5 + c];
            B.data()[(oy + r) * fftWidth + ox + c] = 1.0f;
        }
    double sum = 0, sum2 = 0;
    // The box spectrum and the template's conjugate spectrum are made side by
    // side (each on a workspace of its own: the same values on any thread).
    kv::dispatch::parallelFor(2, [&](std::size_t from, std::size_t to) {
        for (std::size_t job = from; job < to; ++job) {
            if (job == 0) {
                if (boxSpectrum.loadReal(B) == 0)
                    boxSpectrum.transform(true);
                continue;
            }
            for (std::int64_t i = 0; i < N; ++i) {
                sum += G.data()[i];
                sum2 += double(G.data()[i]) * G.data()[i];
            }
            const float mean = float(sum / double(N));
            for (std::int64_t i = 0; i < N; ++i)
                G.data()[i] -= mean;
            if (kernelSpectrum.loadReal(G) == 0 && kernelSpectrum.transform(true) == 0) {
                // the conjugate, used by every detection
                kernelConjugate.source = nullptr;
                allocateMatrix(kernelConjugate.real0, fftWidth, fftHeight, false);
                allocateMatrix(kernelConjugate.imag0, fftWidth, fftHeight, false);
                kernelConjugate.realFirst = kernelConjugate.imagFirst = true;
                const float* kr = kernelSpectrum.currentReal().data();
                const float* ki = kernelSpectrum.currentImag().data();
                if (kernelConjugate.real0.data() && kernelConjugate.imag0.data())
                    for (std::int64_t i = 0; i < N; ++i) {
                        kernelConjugate.real0.data()[i] = kr[i];
                        kernelConjugate.imag0.data()[i] = -ki[i];
                    }
            }
        }
    });
    kernelDeviation = float(std::sqrt((sum2 - sum * sum / double(N)) / double(N)));
    return 0;
}

int QDotEngineT::spectraInPasses(const VdspFftPasses& p, std::int32_t ox, std::int32_t oy)
{
    // The padded box (ones under the template) and the zero-mean padded
    // template transform in the passes, their steps spread over every worker,
    // straight into the grouped block the detection reads: the values of the
    // 2-D transforms (see VdspFftPasses). Their sums over the padded frame
    // are the sums of the template's values in row-major order (the zeros
    // round it add nothing).
    const std::int64_t w = fftWidth, h = fftHeight, N = w * h;
    double sum = 0, sum2 = 0;
    for (int k = 0; k < 25; ++k) {
        sum += kernel.data()[k];
        sum2 += double(kernel.data()[k]) * kernel.data()[k];
    }
    kernelDeviation = float(std::sqrt((sum2 - sum * sum / double(N)) / double(N)));
    const float mean = float(sum / double(N));
    const Grouped G(p);
    const StepBlocks* own = threadBlocks(p);
    if (!own || !passSpectra.ensure(spectraFloats(G)))
        return kStatusError;
    Carver carve{passSpectra.data(), 0};
    float* box[2];
    float* conjugate[2];
    box[0] = carve.take(G.floats()), box[1] = box[0] + G.separation;
    conjugate[0] = carve.take(G.floats()), conjugate[1] = conjugate[0] + G.separation;
    const std::vector<char> every(std::size_t(w / G.C), 1);
    for (float* const* m : {box, conjugate}) {
        const bool isBox = m == box;
        eachRowStep(
            p, *own, true,
            [&](std::int64_t r0, std::int64_t n, float* re, float* im) {
                for (std::int64_t k = 0; k < n; ++k) {
                    const std::int64_t r = r0 + k;
                    float* row = re + k * w;
                    std::fill(row, row + w, isBox ? 0.0f : 0.0f - mean);
                    if (r >= oy && r < oy + 5)
                        for (int c = 0; c < 5; ++c)
                            row[ox + c] = isBox ? 1.0f : kernel.data()[(r - oy) * 5 + c] - mean;
                }
                std::fill(im, im + n * w, 0.0f);
            },
            [&](std::int64_t r0, std::int64_t n, const float* re, const float* im) {
                G.rowsIn(m[0], r0, n, re, every);
                G.rowsIn(m[1], r0, n, im, every);
            });
        // the transformed columns back into their groups; of the template its conjugate
        eachColumnStep(p, G, every, m[0], m[1], *own, true, [&](std::int64_t x0, const Columns& t) {
            for (std::int64_t r = 0; r < h; ++r)
                for (std::int64_t c = 0; c < G.C; ++c) {
                    const std::int64_t i = G.group(x0) + r * G.C + c;
                    const float re = t.real(r, c), im = t.imag(r, c);
                    m[0][i] = re;
                    m[1][i] = isBox ? im : -im;
                }
        });
    }
    // the spectra as whole matrices too (for plain transforms of frames)
    for (VdspFft2D* s : {&boxSpectrum, &kernelConjugate}) {
        s->source = nullptr;
        s->realFirst = s->imagFirst = true;
        if (allocateMatrix(s->real0, w, h, false) != 0 || allocateMatrix(s->imag0, w, h, false) != 0 ||
            !s->real0.data() || !s->imag0.data())
            return kStatusError;
    }
    const std::int64_t rowsAtOnce = 16;
    kv::dispatch::parallelFor(std::size_t((h + rowsAtOnce - 1) / rowsAtOnce), [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const std::int64_t r0 = std::int64_t(k) * rowsAtOnce, n = std::min(rowsAtOnce, h - r0);
            G.rowsOut(box[0], r0, n, boxSpectrum.real0.data() + r0 * w);
            G.rowsOut(box[1], r0, n, boxSpectrum.imag0.data() + r0 * w);
            G.rowsOut(conjugate[0], r0, n, kernelConjugate.real0.data() + r0 * w);
            G.rowsOut(conjugate[1], r0, n, kernelConjugate.imag0.data() + r0 * w);
        }
    });
    return 0;
}

void QDotEngineT::setupAsWorkerOf(const QDotEngineT& run)
{
    parameters = run.parameters;
    image = run.image;
    frameCount = run.frameCount;
    width = run.width, height = run.height;
    neighbourhood = run.neighbourhood;
    histogramBins = run.histogramBins;
    fftWidth = run.fftWidth, fftHeight = run.fftHeight;
    kernelWidth = run.kernelWidth, kernelHeight = run.kernelHeight;
    kernelArea = run.kernelArea, kernelDegrees = run.kernelDegrees;
    kernelDeviation = run.kernelDeviation;
    kernel = run.kernel;
    backgrounds.allocate(std::max<std::int64_t>(frameCount, 0), true);
    for (std::int64_t f = 0; f < frameCount && backgrounds.data(); ++f)
        backgrounds.data()[f] = Fond{f, 0, 0, false};
    sharedSpectra = &run;
}

bool QDotEngineT::inPasses(const VdspFftPasses* p) const
{
    // whole column groups (the padded sides are powers of two)
    return p && p->w == fftWidth && p->h == fftHeight && p->columns > 0 && fftWidth % p->columns == 0;
}

// The engine's block of the fused passes, carved up: the matrix the template
// product waits in from prepareFrame to findCandidates, the matrix every
// other transform runs through, the local mean of the whole padded frame
// (all grouped), the blocks of a row step and of a column step, and which
// column groups hold columns of the frame once re-centred.
struct QDotEngineT::PassLayout {
    float* product[2];
    float* work[2];
    float* mean;
    StepBlocks blocks;
    std::vector<char> allGroups, frameGroups;
};

bool QDotEngineT::passLayout(const VdspFftPasses& p, PassLayout& L)
{
    const Grouped G(p);
    const std::int64_t N = G.floats(), R = rowBlockFloats(p), C = columnBlockFloats(p);
    const std::int64_t need = 3 * Carver::room(N) + 4 * Carver::room(R) + 2 * Carver::room(C);
    if (!passWork.ensure(need))
        return false;
    // after the spectra's two matrices in the stagger
    Carver carve{passWork.data(), 2};
    auto take = [&carve](std::int64_t n) { return carve.take(n); };
    L.work[0] = take(N), L.work[1] = L.work[0] + G.separation;
    L.product[0] = take(N), L.product[1] = L.product[0] + G.separation;
    L.mean = take(N);
    StepBlocks& b = L.blocks;
    b.rowIn[0] = take(R), b.rowIn[1] = take(R), b.rowOut[0] = take(R), b.rowOut[1] = take(R);
    b.columnIn = take(C), b.columnOut = take(C);
    const std::int64_t w = p.w, groups = w / p.columns;
    const std::int64_t px = ceilHalf(fftWidth - width), hw = w / 2;
    L.allGroups.assign(std::size_t(groups), 1);
    L.frameGroups.assign(std::size_t(groups), 0);
    for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t to = (x + w - hw) % w;  // where the re-centring puts column x
        if (to >= px && to < px + width)
            L.frameGroups[std::size_t(x / p.columns)] = 1;
    }
    return true;
}

// prepareFrame at sizes whose transforms run in passes. It computes the
// values of the steps of the other sizes (the padded frame, its spectrum, the
// products with the box and template spectra, their inverses scaled and
// re-centred, the local mean and deviation), with the same operations on each
// element in the same order, so the results are the same bit for bit; but
// each element-wise step runs inside a pass while its block is in the cache,
// the padded frame is made row by row where the first pass reads it, and of
// the inverses that only the frame's part of is read only the column groups
// that hold the frame's columns are kept and transformed down. The template
// product waits for findCandidates (correlationInPasses).
void QDotEngineT::prepareFrameInPasses(const VdspFftPasses& p)
{
    const std::int64_t W = width, H = height, w = fftWidth, h = fftHeight, N = w * h;
    const std::int64_t C = p.columns;
    const std::int32_t px = ceilHalf(fftWidth - width), py = ceilHalf(fftHeight - height);
    spectrumReady = false;
    PassLayout L;
    if (!frame.data() || W <= 0 || H <= 0 || !passLayout(p, L))
        return;
    const Grouped G(p);
    const VdspFftWork& spectraBlock = spectra().passSpectra;
    if (spectraBlock.count() != spectraFloats(G))
        return;  // setup could not make them
    Carver carve{spectraBlock.data(), 0};
    const float* Br = carve.take(G.floats());
    const float* Bi = Br + G.separation;
    const float* Kr = carve.take(G.floats());
    const float* Ki = Kr + G.separation;
    std::vector<std::int64_t> colMap(static_cast<std::size_t>(w)), rowMap(static_cast<std::size_t>(h));
    for (std::int64_t c = 0; c < w; ++c)
        colMap[std::size_t(c)] = mirrorIndex(c, px, W);
    for (std::int64_t r = 0; r < h; ++r)
        rowMap[std::size_t(r)] = mirrorIndex(r, py, H);
    const float* fr = frame.data();
    const std::int64_t fs = frame.strideX_;
    float* const* work = L.work;
    float* const* product = L.product;
    float* M = L.mean;
    const float scale = 1.0f / float(N);
    const std::int64_t hw = w / 2, hh = h / 2;
    auto keepRows = [&](std::int64_t r0, std::int64_t n, const float* re, const float* im) {
        G.rowsIn(work[0], r0, n, re, L.allGroups);
        G.rowsIn(work[1], r0, n, im, L.allGroups);
    };
    // the product of a spectrum's value at i with the box spectrum's, into work
    auto boxProduct = [&](std::int64_t i, float xr, float xi) {
        work[0][i] = xr * Br[i] - xi * Bi[i];
        work[1][i] = xr * Bi[i] + xi * Br[i];
    };
    // the inverses' rows, the real and imaginary parts swapped
    auto inverseRows = [&](std::int64_t r0, std::int64_t n, float* re, float* im) {
        G.rowsOut(work[1], r0, n, re);
        G.rowsOut(work[0], r0, n, im);
    };

    // The padded frame's spectrum (its imaginary part zero) and the frame's
    // sum in the order of its pixels; the products with the box spectrum
    // (into work) and with the template's conjugate spectrum of the
    // zero-mean padded frame (into product: it differs from the frame's own
    // spectrum only in its constant term). (A frame of whole numbers, as
    // every integer pixel type gives, sums in four independent chains; else
    // in one.)
    // (The sums of whole numbers are taken row by row, rows on any worker,
    // and added up in row order; other sums run on through the rows in order.)
    double sum = 0;
    const bool exact = sumsExactly(fr, W, H, fs, N) && w % 4 == 0;
    std::vector<double> rowSums(std::size_t(exact ? h : 0));
    auto padRow = [&](std::int64_t r, float* re, float* im) {
            const float* src = fr + rowMap[std::size_t(r)] * fs;
            for (std::int64_t c = 0; c < w; ++c)
                re[c] = src[colMap[std::size_t(c)]];
            if (exact) {
                double s[4] = {0, 0, 0, 0};
                for (std::int64_t c = 0; c < w; c += 4)
                    for (int k = 0; k < 4; ++k)
                        s[k] += re[c + k];
                rowSums[std::size_t(r)] = (s[0] + s[1]) + (s[2] + s[3]);
            } else {
                double s = sum;
                for (std::int64_t c = 0; c < w; ++c)
                    s += re[c];
                sum = s;
            }
            std::fill(im, im + w, 0.0f);
    };
    eachRowStep(p, L.blocks, spreadPasses && exact, rowByRow(p, padRow), keepRows);
    for (const double s : rowSums)
        sum += s;
    const float mean = float(sum / double(N));
    const float constantTerm = float(double(mean) * double(N));
    eachColumnStep(p, G, L.allGroups, work[0], work[1], L.blocks, spreadPasses,
                   [&](std::int64_t x0, const Columns& t) {
                       for (std::int64_t r = 0; r < h; ++r)
                           for (std::int64_t c = 0; c < C; ++c) {
                               const std::int64_t i = G.group(x0) + r * C + c;
                               const float xr = t.real(r, c), xi = t.imag(r, c);
                               boxProduct(i, xr, xi);
                               const float zr = i == 0 ? xr - constantTerm : xr;
                               product[0][i] = zr * Kr[i] - xi * Ki[i];
                               product[1][i] = zr * Ki[i] + xi * Kr[i];
                           }
                   });

    // The local mean: the 5 x 5 window mean round each position, from the
    // inverse of the box product (real and imaginary parts swapped on both
    // sides), scaled and re-centred.
    eachRowStep(p, L.blocks, spreadPasses, inverseRows, keepRows);
    const double inverseArea = 1.0 / double(kernelArea);
    eachColumnStep(p, G, L.allGroups, work[0], work[1], L.blocks, spreadPasses,
                   [&](std::int64_t x0, const Columns& t) {
                       for (std::int64_t c = 0; c < C; ++c) {
                           float* to = M + G.column((x0 + c + w - hw) % w);
                           const float* from = t.im + c * t.across;
                           // rows from hh on move to the top, the rows above hh below them
                           for (std::int64_t r = 0; r < h; ++r) {
                               const float sums = from[r * t.down] * scale;
                               const std::int64_t y = r >= hh ? r - hh : r + h - hh;
                               to[y * C] = float(double(sums) * inverseArea);
                           }
                       }
                   });
    if (allocateMatrix(localMean, W, H, false) != 0 || !localMean.data())
        return;

    // The local deviation: the window sums of each pixel's squared
    // difference from its own local mean, box-filtered the same way; of its
    // inverse only the frame's part. (The frame's local means are taken on
    // the way.)
    eachRowStep(
        p, L.blocks, spreadPasses,
        [&](std::int64_t r0, std::int64_t n, float* re, float* im) {
            G.rowsOut(M, r0, n, im);  // the rows' local means, for a moment
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int64_t r = r0 + k;
                const float* src = fr + rowMap[std::size_t(r)] * fs;
                float* d = re + k * w;
                float* m = im + k * w;
                if (r >= py && r < py + H)
                    std::copy(m + px, m + px + W, localMean.data() + (r - py) * W);
                for (std::int64_t c = 0; c < w; ++c) {
                    const float v = src[colMap[std::size_t(c)]] - m[c];
                    d[c] = v * v;
                }
                std::fill(m, m + w, 0.0f);
            }
        },
        keepRows);
    eachColumnStep(p, G, L.allGroups, work[0], work[1], L.blocks, spreadPasses,
                   [&](std::int64_t x0, const Columns& t) {
                       for (std::int64_t r = 0; r < h; ++r)
                           for (std::int64_t c = 0; c < C; ++c)
                               boxProduct(G.group(x0) + r * C + c, t.real(r, c), t.imag(r, c));
                   });
    eachRowStep(p, L.blocks, spreadPasses, inverseRows,
                [&](std::int64_t r0, std::int64_t n, const float* re, const float* im) {
                    G.rowsIn(work[0], r0, n, re, L.frameGroups);
                    G.rowsIn(work[1], r0, n, im, L.frameGroups);
                });
    if (allocateMatrix(localDeviation, W, H, false) != 0 || !localDeviation.data())
        return;
    const float inverseDegrees = 1.0f / kernelDegrees;
    float* dev = localDeviation.data();
    const FramePart part{w, h, W, H, px, py, scale};
    auto framePixels = [&](std::int64_t x0, const Columns& t, auto&& put) { part(x0, C, t, put); };
    eachColumnStep(p, G, L.frameGroups, work[0], work[1], L.blocks, spreadPasses,
                   [&](std::int64_t x0, const Columns& t) {
                       framePixels(x0, t, [&](std::int64_t j, float sums) { dev[j] = std::sqrt(sums * inverseDegrees); });
                   });
    background = histogramMode(localMean.data(), W * H, histogramBins);
    noise = histogramMode(localDeviation.data(), W * H, histogramBins);
    spectrumReady = true;
}

// findCandidates' matched filter at sizes whose transforms run in passes:
// the inverse of the template product that prepareFrameInPasses left, scaled
// and re-centred, of which only the frame's part is transformed down, times
// factor over the local deviation (see prepareFrameInPasses).
void QDotEngineT::correlationInPasses(const VdspFftPasses& p, float factor)
{
    const std::int64_t W = width, H = height, w = fftWidth, h = fftHeight, N = w * h;
    const std::int64_t C = p.columns;
    const std::int32_t px = ceilHalf(fftWidth - width), py = ceilHalf(fftHeight - height);
    PassLayout L;
    if (!spectrumReady || !passLayout(p, L))
        return;
    spectrumReady = false;
    float* const* product = L.product;
    const Grouped G(p);
    eachRowStep(
        p, L.blocks, spreadPasses,
        [&](std::int64_t r0, std::int64_t n, float* re, float* im) {
            G.rowsOut(product[1], r0, n, re);  // the parts swapped
            G.rowsOut(product[0], r0, n, im);
        },
                [&](std::int64_t r0, std::int64_t n, const float* re, const float* im) {
                    G.rowsIn(product[0], r0, n, re, L.frameGroups);
                    G.rowsIn(product[1], r0, n, im, L.frameGroups);
                });
    if (allocateMatrix(correlation, W, H, false) != 0 || !correlation.data())
        return;
    const float scale = 1.0f / float(N);
    float* out = correlation.data();
    const float* dev = localDeviation.data();
    const FramePart part{w, h, W, H, px, py, scale};
    auto framePixels = [&](std::int64_t x0, const Columns& t, auto&& put) { part(x0, C, t, put); };
    eachColumnStep(p, G, L.frameGroups, product[0], product[1], L.blocks, spreadPasses,
                   [&](std::int64_t x0, const Columns& t) {
                       framePixels(x0, t, [&](std::int64_t j, float v) { out[j] = v * factor / dev[j]; });
                   });
}

void QDotEngineT::prepareFrame()
{
    if (const VdspFftPasses* passes = VdspFft2D::passesOf(fftWidth, fftHeight); inPasses(passes)) {
        prepareFrameInPasses(*passes);
        return;
    }
    const std::int64_t W = width, H = height;
    const std::int32_t px = ceilHalf(fftWidth - width), py = ceilHalf(fftHeight - height);
    // Mirror padding (mirrorIndex).
    const std::int64_t mw = W + 2 * px, mh = H + 2 * py;
    // The padded frame is the top left of the mirrored one: made in place
    // when they are of one size.
    const bool inPlace = mw == fftWidth && mh == fftHeight;
    allocateMatrix(inPlace ? padded : mirrored, mw, mh, false);
    matTb<float>& out = inPlace ? padded : mirrored;
    if (!out.data() || !frame.data() || W <= 0 || H <= 0)
        return;
    std::vector<std::int64_t> colMap(static_cast<std::size_t>(mw));
    for (std::int64_t c = 0; c < mw; ++c)
        colMap[std::size_t(c)] = mirrorIndex(c, px, W);
    for (std::int64_t r = 0; r < mh; ++r) {
        const float* src = frame.data() + mirrorIndex(r, py, H) * frame.strideX_;
        float* dst = out.data() + r * mw;
        for (std::int64_t c = 0; c < mw; ++c)
            dst[c] = src[colMap[std::size_t(c)]];
    }
    if (!inPlace) {
        matT<float> top(mirrored.data(), fftWidth, fftHeight, mw);
        crop(top, 0, 0, fftWidth, fftHeight, padded);
    }
    const std::int64_t N = std::int64_t(fftWidth) * fftHeight;

    // local mean: the 5 x 5 window mean round each position. The frame's
    // spectrum stays in frameSpectrum for the detection's matched filter.
    spectrumReady = false;
    if (frameSpectrum.loadReal(padded) != 0 || frameSpectrum.transform(true) != 0)
        return;
    spectrumReady = true;
    if (boxFilter(spectra().boxSpectrum, frameSpectrum, scratch) != 0)
        return;
    // The work matrices are the engine's, kept from frame to frame: fresh ones
    // for every frame would be faulted in anew, by every worker at once.
    matTb<float>& M = boxMean;
    if (allocateMatrix(M, fftWidth, fftHeight, false) != 0 || !M.data())
        return;
    {
        const double inv = 1.0 / double(kernelArea);
        const float* sums = scratch.currentReal().data();
        float* m = M.data();
        for (std::int64_t i = 0; i < N; ++i)
            m[i] = float(double(sums[i]) * inv);
    }
    crop(M, px, py, W, H, localMean);

    // local deviation: the window sums of each pixel's squared difference from its own local mean
    {
        matTb<float>& d = squaredDeviation;
        if (allocateMatrix(d, fftWidth, fftHeight, false) != 0 || !d.data())
            return;
        for (std::int64_t i = 0; i < N; ++i) {
            const float v = padded.data()[i] - M.data()[i];
            d.data()[i] = v * v;
        }
        if (deviationSpectrum.loadReal(d) != 0 || deviationSpectrum.transform(true) != 0)
            return;
        if (boxFilter(spectra().boxSpectrum, deviationSpectrum, scratch) != 0)
            return;
        const float inv = 1.0f / kernelDegrees;
        float* s = scratch.currentReal().data();
        for (std::int64_t i = 0; i < N; ++i)
            s[i] = std::sqrt(s[i] * inv);
        crop(scratch.currentReal(), px, py, W, H, localDeviation);
    }
    background = histogramMode(localMean.data(), W * H, histogramBins);
    noise = histogramMode(localDeviation.data(), W * H, histogramBins);
}

namespace {

// The spot test of a pixel: its value under the maximum s against the
// threshold times its shot and background noise, above the background.
inline bool passesSpotTest(float s, float threshold, float q, float bg)
{
    return s > threshold * std::sqrt(q + s) + bg;
}

// The place of the spot at pixel (c, r) to a fraction of a pixel: the vertex
// of the parabola through the correlation and its axis neighbours (P holds the
// correlation with a one-pixel periodic border, pw values a row).
inline void placeSpot(const float* P, std::int64_t pw, std::int64_t c, std::int64_t r, float& x, float& y)
{
    const float eps = std::nextafter(1.0f, 2.0f) - 1.0f;
    const float C = P[(r + 1) * pw + c + 1], L = P[(r + 1) * pw + c], R = P[(r + 1) * pw + c + 2];
    const float U = P[r * pw + c + 1], B = P[(r + 2) * pw + c + 1];
    const float ax = (L + R) / 2 - C, ay = (U + B) / 2 - C;
    if (std::fabs(ax) > eps && std::fabs(ay) > eps) {
        x = float(c) - ((R - L) / 2) / (2 * ax) + 0.5f;
        y = float(r) - ((B - U) / 2) / (2 * ay) + 0.5f;
    } else {
        x = float(c) + 0.5f;
        y = float(r) + 0.5f;
    }
}

}  // namespace

void QDotEngineT::findCandidates(std::int64_t a, QDotCandidatesT& out)
{
    out.maxima.clear();
    out.measured = out.found = false;
    prepareFrame();
    const std::int64_t W = width, H = height, n = W * H;
    if (n <= 0 || !frame.data() || !localDeviation.data())
        return;
    out.background = background;
    out.noise = noise;
    out.measured = true;
    if (a >= 0 && a < backgrounds.count()) {
        Fond& fd = backgrounds.data()[a];
        fd.background = background;
        fd.noise = noise;
        fd.computed = true;
    }
    // matched filter: circular cross-correlation of the zero-mean frame with
    // the zero-mean template, over the local deviation
    const std::int32_t px = ceilHalf(fftWidth - width), py = ceilHalf(fftHeight - height);
    const std::int64_t N = std::int64_t(fftWidth) * fftHeight;
    const float f = float(1.0 / (double((kernelWidth - 1) * (kernelHeight - 1)) *
                                 double((kernelWidth - 1) * (kernelHeight - 1)) * double(kernelDeviation)));
    if (const VdspFftPasses* passes = VdspFft2D::passesOf(fftWidth, fftHeight); inPasses(passes)) {
        if (!spectrumReady)
            return;
        correlationInPasses(*passes, f);
        if (!correlation.data())
            return;
    } else {
        double sum = 0;
        for (std::int64_t i = 0; i < N; ++i)
            sum += padded.data()[i];
        const float mean = float(sum / double(N));
        // The spectrum of the zero-mean frame differs from the frame's own
        // only in its constant term.
        if (!spectrumReady || !frameSpectrum.currentReal().data())
            return;
        frameSpectrum.currentReal().data()[0] -= float(double(mean) * double(N));
        spectrumReady = false;
        if (multiplySpectra(frameSpectrum, spectra().kernelConjugate, nullptr) != 0)
            return;
        if (frameSpectrum.inverseNormalized(true, true) != 0)
            return;
        crop(frameSpectrum.currentReal(), px, py, W, H, correlation);
        float* c = correlation.data();
        const float* dev = localDeviation.data();
        for (std::int64_t i = 0; i < n; ++i)
            c[i] = c[i] * f / dev[i];
    }
    localMaxima(correlation, neighbourhood, maxima, paddedCorrelation);
    if (!maxima.data())
        return;
    padPeriodic(correlation, paddedCorrelation);
    const float* P = paddedCorrelation.data();
    if (!P)
        return;
    const float* mx = maxima.data();
    const float* fr = frame.data();
    for (std::int64_t r = 0; r < H; ++r)
        for (std::int64_t c = 0; c < W; ++c) {
            const std::int64_t i = r * W + c;
            if (mx[i] == 0)
                continue;
            QDotCandidatesT::Maximum m;
            m.index = i;
            m.s = mx[i] * fr[i];
            placeSpot(P, W + 2, c, r, m.x, m.y);
            out.maxima.push_back(m);
        }
    out.found = true;
}

float QDotEngineT::meanNoiseThrough(std::int64_t a) const
{
    float noiseSum = 0;
    std::int64_t noiseCount = 0;
    for (std::int64_t f = 0; f <= a && f < backgrounds.count(); ++f)
        if (backgrounds.data()[f].computed) {
            noiseSum += backgrounds.data()[f].noise;
            ++noiseCount;
        }
    return noiseCount > 0 ? noiseSum / float(noiseCount) : 0.0f;
}

bool qdotSelectSpots(const QDotCandidatesT& candidates, float threshold, float meanNoise, listT<Objet>& plan)
{
    plan.resize(0, false);
    if (!candidates.found)
        return true;
    const float bg = candidates.background;
    const float q = meanNoise * meanNoise - bg;
    // A pixel that is no maximum tests the value 0 (or none, under a pixel
    // that is not a number): when 0 passes, the whole frame must be tested.
    if (passesSpotTest(0.0f, threshold, q, bg))
        return false;
    for (const auto& m : candidates.maxima)
        if (passesSpotTest(m.s, threshold, q, bg)) {
            Objet o;
            o.x = m.x;
            o.y = m.y;
            plan.appendCopy(o);
        }
    return true;
}

void QDotEngineT::spotsOfWholeFrame(float threshold, float meanNoise, listT<Objet>& plan)
{
    plan.resize(0, false);
    const std::int64_t W = width, H = height, n = W * H;
    const float bg = background;
    const float q = meanNoise * meanNoise - bg;
    const float* mx = maxima.data();
    const float* fr = frame.data();
    const float* P = paddedCorrelation.data();
    if (n <= 0 || !mx || !fr || !P)
        return;
    for (std::int64_t r = 0; r < H; ++r)
        for (std::int64_t c = 0; c < W; ++c) {
            const std::int64_t i = r * W + c;
            if (!passesSpotTest(mx[i] * fr[i], threshold, q, bg))
                continue;
            Objet o;
            placeSpot(P, W + 2, c, r, o.x, o.y);
            plan.appendCopy(o);
        }
}

void QDotEngineT::detectSpots(float threshold, std::int64_t a, listT<Objet>& plan)
{
    plan.resize(0, false);
    QDotCandidatesT candidates;
    findCandidates(a, candidates);
    // the noise term: the mean noise of the frames detected so far
    const float meanNoise = meanNoiseThrough(a);
    if (!qdotSelectSpots(candidates, threshold, meanNoise, plan))
        spotsOfWholeFrame(threshold, meanNoise, plan);
}

// ---- the automatic threshold

namespace {

constexpr int thresholdTrials = 250;

float trialThreshold(int k) { return float(k) * 48.0f / 249.0f + 2.0f; }

}  // namespace

float qdotThresholdFromCounts(const float* meanCounts)
{
    float S = 0, Sx = 0, Sy = 0, Sxy = 0, Sxx = 0;
    for (int k = 0; k < thresholdTrials; ++k) {
        const float m = meanCounts[k];
        if (!(m > 0))
            continue;
        const float t = trialThreshold(k), l = std::log(m);
        S += m;
        Sx += m * t;
        Sy += m * l;
        Sxy += m * t * l;
        Sxx += m * t * t;
    }
    const float b = (S * Sxy - Sx * Sy) / (S * Sxx - Sx * Sx);
    const float reciprocal = -1.0f / b;
    return float(0.7 * double(reciprocal));
}

std::vector<std::int64_t> QDotEngineT::thresholdSampleFrames(std::int64_t N, std::int64_t a)
{
    std::vector<std::int64_t> numbers;
    if (a < N) {
        std::uniform_int_distribution<std::int64_t> draw(0, 2147483647);
        const float span = float(std::llabs(1 - N));
        while (std::int64_t(numbers.size()) < a) {
            const float r = float(draw(random)) * float(1.0 / 2147483648.0) - 0.5f;
            const std::int64_t v = std::llround(r * span + span * 0.5f + 1.0f);
            if (v < 1 || v > N || std::find(numbers.begin(), numbers.end(), v) != numbers.end())
                continue;
            numbers.push_back(v);
        }
    } else {
        for (std::int64_t j = 1; j <= N; ++j)
            numbers.push_back(j);
    }
    std::sort(numbers.begin(), numbers.end());
    for (auto& v : numbers)
        v -= 1;  // frame number j is frame index j - 1
    return numbers;
}

float QDotEngineT::estimateThreshold(std::int64_t N, std::int64_t a)
{
    const std::vector<std::int64_t> frames = thresholdSampleFrames(N, a);
    std::vector<double> sums(thresholdTrials, 0.0);
    matTb<float> L;
    for (std::int64_t f : frames) {
        if (!image || readFrameAsFloat(*image, frame, f, 0, 0, 0) != 0)
            continue;
        prepareFrame();
        localMaxima(frame, neighbourhood, L, paddedCorrelation);
        const std::int64_t n = std::int64_t(width) * height;
        if (!L.data() || !frame.data())
            continue;
        // Pixels that are not maxima all test s = 0 against one value; the
        // maxima are tested one by one.
        const float u0 = std::sqrt(0.0f + noise * noise);
        std::int64_t zeros = 0;
        std::vector<std::pair<float, float>> tested;  // s, u
        for (std::int64_t i = 0; i < n; ++i) {
            const float s = L.data()[i] * frame.data()[i];
            if (s == 0 && !std::signbit(s)) {
                ++zeros;
                continue;
            }
            tested.emplace_back(s, std::sqrt(s + noise * noise));
        }
        for (int k = 0; k < thresholdTrials; ++k) {
            const float t = trialThreshold(k);
            std::int64_t count = 0;
            if (0.0f > t * u0 + background)
                count += zeros;
            for (const auto& [s, u] : tested)
                count += s > t * u + background ? 1 : 0;
            sums[std::size_t(k)] += double(count);
        }
    }
    float means[thresholdTrials];
    for (int k = 0; k < thresholdTrials; ++k)
        means[k] = frames.empty() ? 0.0f : float(sums[std::size_t(k)] / double(frames.size()));
    return qdotThresholdFromCounts(means);
}

// ---- a run: detection, linking and assembly

int QDotEngineT::track(BioImage& img, QDotTrackerT& result)
{
    result.previewing = false;
    parameters = &result.param;
    QdotTrackerParamT& p = result.param;
    if (int s = setup(img, result))
        return s;
    float threshold = p.threshold;
    if (p.autoThreshold) {
        threshold = estimateThreshold(frameCount, 5);
        if (!std::isfinite(threshold)) {
            p.thresholdUsed = threshold;
            return int(errorf("The automatic threshold could not be estimated: no sampled pixel passes the spot "
                              "test. Set the threshold by hand."));
        }
        // the estimate leaves no frame marked as detected
        for (std::int64_t f = 0; f < backgrounds.count(); ++f)
            backgrounds.data()[f].computed = false;
    }
    p.thresholdUsed = threshold;

    // Every frame is detected on every core: each worker prepares its frames
    // and finds their maxima in an engine workspace of its own. The spot test
    // needs the mean noise of the frames up to each one, so the frames' levels
    // and tests follow in frame order, and each frame is linked right after
    // its test (linking a frame needs only its own spots and those of the
    // frames before it), while the workers detect the frames after it.
    linkListT<PlanT> plans;
    QDotLinker linker(width, height, result.param);
    struct Job {
        std::int64_t frame = 0;
        int status = 0;
        QDotCandidatesT candidates;
    };
    std::mutex poolLock;
    std::vector<std::unique_ptr<QDotEngineT>> pool;  // workspaces not in use
    int status = 0;
    std::int64_t next = 0;
    auto read = [&]() -> kv::dispatch::PipelineItem {
        if (status != 0 || next >= frameCount)
            return nullptr;
        auto job = std::make_shared<Job>();
        job->frame = next++;
        return job;
    };
    auto work = [&](kv::dispatch::PipelineItem item) -> kv::dispatch::PipelineItem {
        Job& job = *static_cast<Job*>(item.get());
        std::unique_ptr<QDotEngineT> worker;
        {
            std::lock_guard hold(poolLock);
            if (!pool.empty()) {
                worker = std::move(pool.back());
                pool.pop_back();
            }
        }
        if (!worker) {
            worker = std::make_unique<QDotEngineT>();
            worker->setupAsWorkerOf(*this);
        }
        // the last frames, which leave workers idle, spread their passes over them
        worker->spreadPasses = job.frame + kv::dispatch::concurrency() >= frameCount;
        if ((job.status = readFrameAsFloat(img, worker->frame, job.frame, 0, 0, 0)) == 0)
            worker->findCandidates(job.frame, job.candidates);
        std::lock_guard hold(poolLock);
        pool.push_back(std::move(worker));
        return item;
    };
    auto done = [&](kv::dispatch::PipelineItem item) {
        Job& job = *static_cast<Job*>(item.get());
        if (status != 0)
            return;
        if (job.status != 0) {
            status = job.status;
            return;
        }
        const std::int64_t f = job.frame;
        if (job.candidates.measured && f < backgrounds.count())
            backgrounds.data()[f] = Fond{f, job.candidates.background, job.candidates.noise, true};
        PlanT* plan = plans.addNew();
        if (!plan) {
            status = -108;
            return;
        }
        const float meanNoise = meanNoiseThrough(f);
        if (!qdotSelectSpots(job.candidates, threshold, meanNoise, *plan)) {
            // a frame whose every pixel passes the test is tested here in full
            if ((status = readFrameAsFloat(img, frame, f, 0, 0, 0)) != 0)
                return;
            QDotCandidatesT again;
            findCandidates(f, again);
            spotsOfWholeFrame(threshold, meanNoise, *plan);
        }
        if ((status = linker.addFrame(plan)) == 0)
            status = linker.assemble();
    };
    // frames in flight: enough that a frame slow to detect does not leave
    // the other workers without frames while the tests wait for it
    const std::size_t inFlight = std::size_t(std::max(2, 8 * kv::dispatch::concurrency()));
    if (!kv::dispatch::orderedPipeline(inFlight, read, work, done))
        return -108;
    if (status != 0)
        return status;
    const int st = linker.finish(result);
    // The tracks are saved with the image's parameters: until then closing the
    // image, or quitting, asks about them.
    if (st == 0)
        img.saveNeededFlag = true;
    return st;
}

QDotLinker::QDotLinker(std::int32_t width, std::int32_t height, QdotTrackerParamT& parameters)
    : p_(&parameters), width_(width), height_(height), lastSeen(1000, 1000)
{
}

QDotLinker::~QDotLinker() = default;

int QDotLinker::newBuffer(const Objet& spot, std::int64_t f, std::int64_t index)
{
    const float D0 = p_->initialD;
    BufferT* b = buffers.addNew();
    if (!b)
        return -108;
    bufferAt.push_back(b);
    if (b->points.appendCopy(CoordT{spot.x, spot.y, std::int32_t(f), 0}) != 0 || b->Ds.appendCopy(D0) != 0)
        return -108;
    if (index >= lastSeen.count() && lastSeen.resize(index + 1, true) != 0)
        return -108;
    *lastSeen.at(index) = s_sT{f, 0, D0};
    return 0;
}

int QDotLinker::addFrame(PlanT* plan)
{
    QdotTrackerParamT& p = *p_;
    const std::int32_t width = width_, height = height_;
    const float D0 = p.initialD;
    const float outOfRange = float(width + height);
    const std::int64_t f = std::int64_t(planAt.size());
    planAt.push_back(plan);
    const std::int64_t ns = plan->count();
    if (trackCount == 0) {
        for (std::int64_t i = 0; i < ns; ++i) {
            Objet& o = *plan->at(i);
            o.track = std::int32_t(i);
            o.D = D0;
            if (int s = newBuffer(o, f, i))
                return s;
            lastSeen.at(i)->spot = i;
        }
        trackCount = std::int32_t(ns);
        return 0;
    }
    if (ns == 0)
        return 0;
    // candidates: tracks seen within the gap, in track order
    candidateTrack.clear();
    radius.clear();
    for (std::int32_t t = 0; t < trackCount; ++t) {
        const s_sT& seen = *lastSeen.at(t);
        if (f - seen.frame <= p.maxFrameGap) {
            candidateTrack.push_back(t);
            radius.push_back(QDotEngineT::searchRadius(seen.D, p.frameInterval, p.pixelWidth, f - seen.frame));
        }
    }
    const std::int64_t nc = std::int64_t(candidateTrack.size());
    spotTaken.assign(std::size_t(ns), 0);
    candidateTaken.assign(std::size_t(nc), 0);
    // Pairs inside the search radii: only these can ever be linked (a
    // pair outside keeps the out-of-range cost and never wins). Spots are
    // found through a grid of cells.
    pairs.clear();
    if (nc > 0) {
        float maxRadius = 0;
        for (float r : radius)
            if (std::isfinite(r))
                maxRadius = std::max(maxRadius, r);
        const float cell = std::max(4.0f, std::min(maxRadius, float(std::max(width, height))));
        const std::int32_t gx = std::max(1, std::int32_t(std::ceil(float(width + 2) / cell)));
        const std::int32_t gy = std::max(1, std::int32_t(std::ceil(float(height + 2) / cell)));
        auto cellOf = [&](float v, std::int32_t g) {
            return std::clamp(std::int32_t(std::floor((v + 1.0f) / cell)), 0, g - 1);
        };
        cellStart.assign(std::size_t(gx * gy + 1), 0);
        std::vector<std::int32_t> cellIndex(std::size_t(ns), -1);
        for (std::int64_t s = 0; s < ns; ++s) {
            const Objet& o = *plan->at(s);
            if (!std::isfinite(o.x) || !std::isfinite(o.y))
                continue;
            const std::int32_t c = cellOf(o.y, gy) * gx + cellOf(o.x, gx);
            cellIndex[std::size_t(s)] = c;
            ++cellStart[std::size_t(c + 1)];
        }
        for (std::size_t c = 1; c < cellStart.size(); ++c)
            cellStart[c] += cellStart[c - 1];
        cellSpots.assign(std::size_t(cellStart.back()), 0);
        {
            std::vector<std::int32_t> fill(cellStart.begin(), cellStart.end() - 1);
            for (std::int64_t s = 0; s < ns; ++s)
                if (cellIndex[std::size_t(s)] >= 0)
                    cellSpots[std::size_t(fill[std::size_t(cellIndex[std::size_t(s)])]++)] = std::int32_t(s);
        }
        for (std::int64_t c = 0; c < nc; ++c) {
            const s_sT& seen = *lastSeen.at(candidateTrack[std::size_t(c)]);
            const Objet& last = *planAt[std::size_t(seen.frame)]->at(seen.spot);
            const float r = radius[std::size_t(c)];
            if (!(r >= 0) || !std::isfinite(last.x) || !std::isfinite(last.y))
                continue;
            const float reach = std::min(r, float(width + height));
            const std::int32_t x0 = cellOf(last.x - reach, gx), x1 = cellOf(last.x + reach, gx);
            const std::int32_t y0 = cellOf(last.y - reach, gy), y1 = cellOf(last.y + reach, gy);
            for (std::int32_t cy = y0; cy <= y1; ++cy)
                for (std::int32_t cx = x0; cx <= x1; ++cx) {
                    const std::int32_t k = cy * gx + cx;
                    for (std::int32_t i = cellStart[std::size_t(k)]; i < cellStart[std::size_t(k + 1)]; ++i) {
                        const std::int32_t s = cellSpots[std::size_t(i)];
                        const Objet& o = *plan->at(s);
                        const float dx = o.x - last.x, dy = o.y - last.y;
                        const float d = std::sqrt(dx * dx + dy * dy);
                        if (d <= r && d < outOfRange)
                            pairs.push_back(LinkPair{d, std::int32_t(c), s});
                    }
                }
        }
        // the globally smallest distance first; exact ties in row-major order
        std::sort(pairs.begin(), pairs.end(), [](const LinkPair& a, const LinkPair& b) {
            if (a.d != b.d)
                return a.d < b.d;
            if (a.candidate != b.candidate)
                return a.candidate < b.candidate;
            return a.spot < b.spot;
        });
    }
    std::vector<const LinkPair*> step;
    for (std::size_t i = 0; i < pairs.size();) {
        // one step: every free pair at the smallest free distance
        std::size_t j = i;
        const float m = pairs[i].d;
        step.clear();
        bool anyFree = false;
        for (; j < pairs.size() && pairs[j].d == m; ++j)
            if (!candidateTaken[std::size_t(pairs[j].candidate)] && !spotTaken[std::size_t(pairs[j].spot)]) {
                step.push_back(&pairs[j]);
                anyFree = true;
            }
        i = j;
        if (!anyFree)
            continue;
        for (const LinkPair* q : step) {
            candidateTaken[std::size_t(q->candidate)] = 1;
            spotTaken[std::size_t(q->spot)] = 1;
        }
        // each track of the step receives the previous position of every pair's candidate
        for (const LinkPair* q : step) {
            const s_sT& seen = *lastSeen.at(candidateTrack[std::size_t(q->candidate)]);
            const Objet& prev = *planAt[std::size_t(seen.frame)]->at(seen.spot);
            const CoordT point{prev.x, prev.y, std::int32_t(f), 0};
            for (const LinkPair* r : step) {
                const std::int32_t t = candidateTrack[std::size_t(r->candidate)];
                while (std::int64_t(bufferAt.size()) <= t) {
                    BufferT* b = buffers.addNew();
                    if (!b)
                        return -108;
                    bufferAt.push_back(b);
                }
                if (bufferAt[std::size_t(t)]->points.appendCopy(point) != 0)
                    return -108;
            }
        }
        for (const LinkPair* q : step) {
            const std::int32_t t = candidateTrack[std::size_t(q->candidate)];
            Objet& o = *plan->at(q->spot);
            o.track = t;
            BufferT& b = *bufferAt[std::size_t(t)];
            const float D = linkingDiffusion(p, b.points.data(), b.points.count(), fitEntries);
            o.D = D;
            if (b.Ds.appendCopy(D) != 0)
                return -108;
            if (t >= lastSeen.count() && lastSeen.resize(std::int64_t(t) + 1, true) != 0)
                return -108;
            *lastSeen.at(t) = s_sT{f, q->spot, D};
        }
    }
    // spots left start new tracks
    std::int32_t added = 0;
    for (std::int64_t s = 0; s < ns; ++s) {
        if (spotTaken[std::size_t(s)])
            continue;
        const std::int32_t t = trackCount + added++;
        Objet& o = *plan->at(s);
        o.track = t;
        o.D = D0;
        if (int st = newBuffer(o, f, t))
            return st;
        lastSeen.at(t)->spot = s;
    }
    trackCount += added;
    return 0;
}

int QDotLinker::assemble()
{
    // the spots of each track in frame order, a new chunk at every gap; the
    // tracks in the order of their numbers (a frame's new tracks come after
    // all the tracks before it)
    while (std::int64_t(trackAt.size()) < trackCount) {
        trackAt.push_back(QDotTrackerT::appendSpot(assembled));
        if (!trackAt.back())
            return -108;
    }
    for (std::size_t fr = assembledFrames; fr < planAt.size(); assembledFrames = ++fr) {
        const PlanT& plan = *planAt[fr];
        for (std::int64_t i = 0; i < plan.count(); ++i) {
            const Objet& o = *plan.at(i);
            if (o.track < 0 || o.track >= trackCount)
                continue;
            spotT& sp = *trackAt[std::size_t(o.track)];
            segmentT* chunk = sp.chunks.last();
            const CoordT* lastPoint = chunk ? chunk->points.last() : nullptr;
            if (!chunk || !lastPoint || lastPoint->frame != std::int32_t(fr) - 1) {
                chunk = QDotTrackerT::appendSegment(sp.chunks);
                if (!chunk)
                    return -108;
            }
            if (chunk->points.appendCopy(CoordT{o.x, o.y, std::int32_t(fr), 0}) != 0)
                return -108;
        }
    }
    return 0;
}

int QDotLinker::finish(QDotTrackerT& result)
{
    if (int s = assemble())
        return s;
    // pruning: tracks of at most one point go
    for (auto* n = assembled.head; n; n = n->next) {
        std::int64_t points = 0;
        for (auto* c = n->value.chunks.head; c && points < 2; c = c->next)
            points += c->value.points.count();
        n->mark = points <= 1 ? 1 : 0;
    }
    assembled.removeMarked();
    trackAt.clear();
    result.spots.clear();
    result.garbageSpot = nullptr;
    result.spots.swap(assembled);
    return 0;
}

int qdotLinkTracks(const std::vector<PlanT*>& planAt, std::int32_t width, std::int32_t height, QDotTrackerT& result)
{
    QDotLinker linker(width, height, result.param);
    for (PlanT* plan : planAt)
        if (int s = linker.addFrame(plan))
            return s;
    return linker.finish(result);
}

/*
 * Checks the 2-D transforms on separate real and imaginary matrices against the DFT definition,
 * NumPy values and FFTW's own 2-D plan, along with spectrum products and the origin shift. An
 * object keeps two real and two imaginary matrices, and realFirst and imagFirst tell which of each
 * is current. A transform reads the current pair, writes the other one and flips the flags, so the
 * tests set up the first pair and then follow the flags from call to call.
 */
#include "numeric/VdspFft2D.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "numeric/fftwPlans.h"

namespace {

// The 2-D DFT by its definition, in double: X(u, v) = sum x(c, r) e^(-+2 pi i (u c / w + v r / h)).
std::vector<std::complex<double>> naiveDft(const std::vector<std::complex<double>>& x, int w, int h, bool forward)
{
    std::vector<std::complex<double>> out(x.size());
    // Neither direction is scaled, so forward followed by inverse gives w * h times the input.
    // With w * h terms for each of w * h outputs, 32 x 32 already takes about a million steps, so
    // sizes must stay small.
    const double sign = forward ? -1 : 1;
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            std::complex<double> s = 0;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    s += x[std::size_t(r * w + c)] *
                         std::polar(1.0, sign * 2 * std::numbers::pi * (double(u * c) / w + double(v * r) / h));
            out[std::size_t(v * w + u)] = s;
        }
    return out;
}

// Writes to real0 and imag0, so f must still have its first pair current. The doubles are taken
// from the stored floats, so the reference starts from exactly the numbers f holds.
void fill(VdspFft2D& f, std::vector<std::complex<double>>& values, int w, int h, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-10, 10);
    ASSERT_EQ(allocateMatrix(f.real0, w, h, false), 0);
    ASSERT_EQ(allocateMatrix(f.imag0, w, h, false), 0);
    values.resize(std::size_t(w * h));
    for (int i = 0; i < w * h; ++i) {
        f.real0[i] = d(gen);
        f.imag0[i] = d(gen);
        values[std::size_t(i)] = {f.real0[i], f.imag0[i]};
    }
}

}  // namespace

TEST(VdspFft2D, TransformsMatchTheDefinitionInBothDirections)
{
    for (auto [w, h] : {std::pair{8, 4}, std::pair{4, 16}, std::pair{32, 32}, std::pair{1, 8}}) {
        for (bool forward : {true, false}) {
            VdspFft2D f;
            std::vector<std::complex<double>> x;
            fill(f, x, w, h, unsigned(w * 100 + h));
            ASSERT_EQ(f.transform(forward), 0);
            // the output pair is current now
            EXPECT_FALSE(f.realFirst);
            EXPECT_FALSE(f.imagFirst);
            EXPECT_EQ(&f.currentReal(), &f.real1);
            const auto want = naiveDft(x, w, h, forward);
            // The tolerance follows the largest output, because float rounding error scales with
            // the transform as a whole and a bin near zero would fail a tolerance relative to
            // itself.
            double peak = 0;
            for (auto& c : want)
                peak = std::max(peak, std::abs(c));
            for (int i = 0; i < w * h; ++i) {
                EXPECT_NEAR(f.real1[i], want[std::size_t(i)].real(), 2e-6 * peak) << w << "x" << h << " " << i;
                EXPECT_NEAR(f.imag1[i], want[std::size_t(i)].imag(), 2e-6 * peak) << w << "x" << h << " " << i;
            }
        }
    }
}

TEST(VdspFft2D, InverseNormalizedLeavesTheInputInTheSpectrumMatrices)
{
    VdspFft2D f;
    std::vector<std::complex<double>> x;
    fill(f, x, 16, 8, 7);
    ASSERT_EQ(f.transform(true), 0);  // spectrum in real1 / imag1
    ASSERT_EQ(f.inverseNormalized(false), 0);
    // the normalised inverse is current, in the matrices that held its input
    EXPECT_EQ(&f.currentReal(), &f.real1);
    EXPECT_EQ(&f.currentImag(), &f.imag1);
    for (int i = 0; i < 16 * 8; ++i) {
        EXPECT_NEAR(f.real1[i], x[std::size_t(i)].real(), 1e-5);
        EXPECT_NEAR(f.imag1[i], x[std::size_t(i)].imag(), 1e-5);
    }
    // realOnly: the imaginary part stays the unscaled inverse
    ASSERT_EQ(f.transform(true), 0);  // spectrum in real0 / imag0
    // The spectrum is in pair 0 this time, so the inverse lands in pair 1. Only the real part is
    // then scaled back into pair 0, which leaves the two flags different.
    ASSERT_EQ(f.inverseNormalized(true), 0);
    EXPECT_EQ(&f.currentReal(), &f.real0);
    EXPECT_EQ(&f.currentImag(), &f.imag1);
    EXPECT_NEAR(f.real0[5], x[5].real(), 1e-5);
    // Undivided, the inverse is 16 * 8 = 128 times the input.
    EXPECT_NEAR(f.imag1[5], x[5].imag() * 128, 1e-3);
    // the inverse of an outside source is refused
    matTb<float> m(16, 8, true);
    f.source = &m;
    EXPECT_EQ(f.inverseNormalized(true), 256);
}

TEST(VdspFft2D, SourceWithRowGapsIsTransformedAsItsDenseCopy)
{
    // a 4 x 4 view into a 6-wide frame
    matTb<float> frame(6, 4, false);
    for (int i = 0; i < 24; ++i)
        frame[i] = float(i % 7) - 2.5f;
    // View element (r, c) is frame[6 * r + c + 1], so two frame values lie between consecutive
    // rows and would change the result if they were read as data.
    matT<float> view(frame.data() + 1, 4, 4, 6);
    VdspFft2D a, b;
    a.source = &view;
    // The source stands in for the real part alone. The imaginary part still comes from the
    // object's current matrix, which needs the size of the view.
    ASSERT_EQ(allocateMatrix(a.currentImag(), 4, 4, true), 0);
    ASSERT_EQ(a.transform(true), 0);
    a.source = nullptr;
    ASSERT_EQ(b.loadReal(view), 0);
    ASSERT_EQ(b.transform(true), 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(a.currentReal()[i], b.currentReal()[i]);
        EXPECT_FLOAT_EQ(a.currentImag()[i], b.currentImag()[i]);
    }
}

TEST(VdspFft2D, RefusesAnImaginaryPartOfAnotherSize)
{
    VdspFft2D f;
    ASSERT_EQ(allocateMatrix(f.real0, 8, 8, true), 0);
    ASSERT_EQ(allocateMatrix(f.imag0, 4, 8, true), 0);
    EXPECT_EQ(f.transform(true), 256);
    EXPECT_TRUE(f.realFirst);  // nothing flipped
}

TEST(VdspFft2D, MultiplySpectraGivesTheComplexProduct)
{
    VdspFft2D a, b, out;
    std::vector<std::complex<double>> x, y;
    fill(a, x, 4, 2, 1);
    fill(b, y, 4, 2, 2);
    ASSERT_EQ(multiplySpectra(a, b, &out), 0);
    for (int i = 0; i < 8; ++i) {
        const auto p = x[std::size_t(i)] * y[std::size_t(i)];
        EXPECT_NEAR(out.currentReal()[i], p.real(), 1e-4);
        EXPECT_NEAR(out.currentImag()[i], p.imag(), 1e-4);
    }
    // in place: the product becomes a's current pair
    ASSERT_EQ(multiplySpectra(a, b, nullptr), 0);
    EXPECT_FALSE(a.realFirst);
    EXPECT_FALSE(a.imagFirst);
    // Equal results show that the first call left both inputs unchanged.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(a.currentReal()[i], out.currentReal()[i]);
}

TEST(VdspFft2D, FftShiftMovesTheOriginToTheMiddle)
{
    VdspFft2D f;
    ASSERT_EQ(allocateMatrix(f.real0, 4, 4, false), 0);
    ASSERT_EQ(allocateMatrix(f.imag0, 4, 4, false), 0);
    for (int i = 0; i < 16; ++i)
        f.real0[i] = f.imag0[i] = float(i);
    fftShift(f, true);
    // numpy.fft.fftshift(np.arange(16).reshape(4, 4)).ravel()
    const float want[16] = {10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5};
    // Each side moves by 4 / 2 = 2 with wrap-around: value 0 goes from (0, 0) to (2, 2), index 10,
    // and value 10 comes to the front.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f.real0[i], want[i]) << i;
        EXPECT_EQ(f.imag0[i], float(i));  // realOnly
    }
}

TEST(VdspFft2D, ForwardTransformMatchesNumpy)
{
    // numpy.fft.fft2((np.arange(32).reshape(4, 8) % 7 - 2.5).astype(np.float32))
    const float re[32] = {10, -18.8995f, -2, 0.899495f, -2, 0.899495f, -2, -18.8995f, -2, 0, -14, 9.89949f, 0, 0, 0,
                          -9.89949f, -2, -7, 0, -7, 14, -7, 0, -7, -2, -9.89949f, 0, 0, 0, 9.89949f, -14, 0};
    // Real input makes opposite bins conjugate: 23.8995 at (1, 1), index 9, faces -23.8995 at (7,
    // 3), index 31.
    const float im[32] = {0, -12.0711f, 2, -2.07107f, 0, 2.07107f, -2, 12.0711f, 2, 23.8995f, -14, 0, 0, 4.10051f,
                          0, 0, 0, 7, 0, -7, 0, 7, 0, -7, -2, 0, 0, -4.10051f, 0, 0, 14, -23.8995f};
    matTb<float> m(8, 4, false);
    // The first bin is the plain sum of this input: the 32 remainders add up to 90, less 32 * 2.5
    // = 80, which gives re[0] = 10.
    for (int i = 0; i < 32; ++i)
        m[i] = float(i % 7) - 2.5f;
    VdspFft2D f;
    ASSERT_EQ(f.loadReal(m), 0);
    ASSERT_EQ(f.transform(true), 0);
    for (int i = 0; i < 32; ++i) {
        EXPECT_NEAR(f.currentReal()[i], re[i], 1e-4) << i;
        EXPECT_NEAR(f.currentImag()[i], im[i], 1e-4) << i;
    }
}

TEST(VdspFft2D, PassesGiveTheValuesOfTheWhole2DPlanBitForBit)
{
    // Sizes whose transforms may run as row and column passes: each against
    // FFTW's one 2-D estimated plan of the size run on a block of the fixed
    // layout, forward and inverse, on random values of a wide range. The
    // passes must give those values exactly (the results of a run repeat).
    struct Size {
        int w, h;
    };
    int inPasses = 0;
    // (512 x 512 and 4096 x 4096 run FFTW's own column step on groups of columns)
    for (const Size s : {Size{1024, 1024}, Size{256, 1024}, Size{2048, 2048}, Size{512, 512}, Size{4096, 4096},
                         Size{1024, 256}, Size{64, 64}, Size{8, 8}}) {
        // Rounds n up to a multiple of 16 floats, or 64 bytes, so that each quarter of the block
        // below starts on a 64-byte boundary; 65 would become 80. It also keeps the block's size a
        // multiple of its alignment, as aligned_alloc expects.
        const std::int64_t n = std::int64_t(s.w) * s.h, stride = (n + 15) / 16 * 16;
        inPasses += VdspFft2D::transformsInPasses(s.w, s.h) ? 1 : 0;
        std::mt19937 gen(unsigned(s.w * 31 + s.h));
        std::uniform_real_distribution<float> value(-1000, 65535);
        VdspFft2D f;
        ASSERT_EQ(allocateMatrix(f.real0, s.w, s.h, false), 0);
        ASSERT_EQ(allocateMatrix(f.imag0, s.w, s.h, false), 0);
        for (std::int64_t i = 0; i < n; ++i) {
            f.real0.data()[i] = value(gen);
            f.imag0.data()[i] = i % 3 == 0 ? 0.0f : value(gen) * 1e-3f;
        }
        // Four arrays in a row: real and imaginary input, then real and imaginary output. For 4096
        // x 4096 that is 4 * 16777216 floats, or 256 MiB.
        float* block = static_cast<float*>(std::aligned_alloc(64, std::size_t(4 * stride) * sizeof(float)));
        ASSERT_TRUE(block);
        fftwf_plan plan;
        {
            // FFTW's planner shares global state, so creating and destroying plans needs the lock.
            // Executing a plan does not.
            std::lock_guard<std::mutex> hold(fftwPlannerLock());
            // Each entry is length, input stride, output stride: columns of h values w apart, then
            // rows of w adjacent values. The split interface has no direction argument, and this
            // pointer order gives the forward transform.
            fftwf_iodim dims[2] = {{s.h, s.w, s.w}, {s.w, 1, 1}};
            plan = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, block, block + stride, block + 2 * stride,
                                             block + 3 * stride, FFTW_ESTIMATE);
        }
        ASSERT_TRUE(plan);
        // Reads the matrices it is given at once, so it must run before transform changes which
        // pair is current.
        auto whole = [&](const float* re, const float* im) {
            std::copy(re, re + n, block);
            std::copy(im, im + n, block + stride);
            fftwf_execute(plan);
        };
        // Compares bytes, so even 0 and -0 count as different.
        auto same = [n](const float* a, const float* b) { return std::memcmp(a, b, std::size_t(n) * sizeof(float)) == 0; };
        whole(f.real0.data(), f.imag0.data());
        ASSERT_EQ(f.transform(true), 0);
        EXPECT_TRUE(same(f.currentReal().data(), block + 2 * stride)) << s.w << " x " << s.h;
        EXPECT_TRUE(same(f.currentImag().data(), block + 3 * stride)) << s.w << " x " << s.h;
        // the inverse: the forward plan with real and imaginary swapped on both sides
        whole(f.currentImag().data(), f.currentReal().data());
        ASSERT_EQ(f.transform(false), 0);
        // With the parts swapped, the real result lies in the last quarter of the block and the
        // imaginary one in the third.
        EXPECT_TRUE(same(f.currentReal().data(), block + 3 * stride)) << s.w << " x " << s.h;
        EXPECT_TRUE(same(f.currentImag().data(), block + 2 * stride)) << s.w << " x " << s.h;
        {
            std::lock_guard<std::mutex> hold(fftwPlannerLock());
            fftwf_destroy_plan(plan);
        }
        std::free(block);
    }
    EXPECT_GE(inPasses, 4);  // the four named above
    RecordProperty("sizes_in_passes", inPasses);
}

TEST(VdspFft2D, ShiftedInverseGivesTheInverseThenTheShift)
{
    // odd and even sides, real part alone and both parts
    struct Case {
        int w, h;
        bool realOnly;
    };
    for (const Case c : {Case{8, 8, true}, Case{6, 4, false}, Case{5, 7, true}, Case{9, 6, false}, Case{1024, 1024, true}}) {
        std::mt19937 gen(unsigned(c.w * 13 + c.h));
        std::uniform_real_distribution<float> value(-50, 50);
        // From identical input, a takes the inverse and the shift as two calls and b takes them as
        // one. The results are compared byte by byte, so the combined call may not even round
        // differently.
        VdspFft2D a, b;
        for (VdspFft2D* f : {&a, &b}) {
            ASSERT_EQ(allocateMatrix(f->real0, c.w, c.h, false), 0);
            ASSERT_EQ(allocateMatrix(f->imag0, c.w, c.h, false), 0);
        }
        for (std::int64_t i = 0; i < std::int64_t(c.w) * c.h; ++i) {
            a.real0.data()[i] = b.real0.data()[i] = value(gen);
            a.imag0.data()[i] = b.imag0.data()[i] = value(gen);
        }
        ASSERT_EQ(a.inverseNormalized(c.realOnly), 0);
        fftShift(a, c.realOnly);
        ASSERT_EQ(b.inverseNormalized(c.realOnly, true), 0);
        const std::size_t bytes = std::size_t(c.w) * std::size_t(c.h) * sizeof(float);
        EXPECT_EQ(std::memcmp(a.currentReal().data(), b.currentReal().data(), bytes), 0) << c.w << " x " << c.h;
        // With realOnly the two-step path leaves the imaginary part unscaled and unshifted, so
        // just the real parts are compared.
        if (!c.realOnly) {
            EXPECT_EQ(std::memcmp(a.currentImag().data(), b.currentImag().data(), bytes), 0) << c.w << " x " << c.h;
        }
    }
}

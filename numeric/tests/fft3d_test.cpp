/*
 * Checks the in-place 3-D transform of fft3dT against independent references. Cubes of seeded
 * random values go through transform(), and the results are compared with a direct DFT, with the
 * same cube run on the other implementation, or with the input after a round trip. Further cases
 * with known answers cover an impulse, a constant, the swapping of halves, scaling by the largest
 * modulus and a cancelled run. Errors in the comparisons of spectra are taken relative to the
 * largest modulus, since rounding errors scale with the whole cube and not with a single bin.
 */
#include "numeric/fft3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "platform/cancel.h"

namespace {

using cd = std::complex<double>;

fft3dT<float> randomCube(std::int64_t w, std::int64_t h, std::int64_t d, unsigned seed)
{
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    fft3dT<float> c;
    EXPECT_EQ(c.allocate(w, h, d, false), 0);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    // Braced initialisers are evaluated left to right, so the real part always takes the first
    // draw and a seed gives the same cube on each call.
    for (std::int64_t i = 0; i < c.count(); ++i)
        c.data()[i] = {u(gen), u(gen)};
    return c;
}

// The 3-D DFT straight from its definition, in double precision.
std::vector<cd> directDft(const fft3dT<float>& c, int sign)
{
    // The 3-D sum separates into 1-D transforms along x, y and z, each pass working on the result
    // of the one before. Element (x, y, z) lies at (z * H + y) * W + x. Neither sign is scaled
    // here.
    const std::int64_t W = c.w_, H = c.h_, D = c.d_;
    std::vector<cd> in(std::size_t(c.count())), out(in.size());
    for (std::int64_t i = 0; i < c.count(); ++i)
        in[std::size_t(i)] = cd(c.data()[i].re, c.data()[i].im);
    auto axis = [&](std::int64_t n, std::int64_t stride, std::int64_t lines, auto start) {
        std::vector<cd> line(static_cast<std::size_t>(n));
        for (std::int64_t l = 0; l < lines; ++l) {
            const std::int64_t s0 = start(l);
            // Every output needs all n inputs of the line, so the outputs are gathered in a
            // separate buffer and written back only when the line is finished.
            for (std::int64_t k = 0; k < n; ++k) {
                cd acc = 0;
                // The phase repeats every n steps, so j * k is reduced modulo n before it becomes
                // an angle, which keeps the angle below one turn and exact. For n = 256 and j = k
                // = 255, 65025 reduces to 1.
                for (std::int64_t j = 0; j < n; ++j)
                    acc += in[std::size_t(s0 + j * stride)] *
                           std::polar(1.0, sign * 2 * std::numbers::pi * double((j * k) % n) / double(n));
                line[std::size_t(k)] = acc;
            }
            for (std::int64_t k = 0; k < n; ++k)
                in[std::size_t(s0 + k * stride)] = line[std::size_t(k)];
        }
    };
    axis(W, 1, H * D, [&](std::int64_t l) { return l * W; });
    axis(H, W, W * D, [&](std::int64_t l) { return (l / W) * W * H + l % W; });
    axis(D, W * H, W * H, [&](std::int64_t l) { return l; });
    out = in;
    return out;
}

double maxRelativeError(const fft3dT<float>& c, const std::vector<cd>& ref)
{
    double peak = 0, err = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::abs(ref[i]));
        err = std::max(err, std::abs(cd(c.data()[i].re, c.data()[i].im) - ref[i]));
    }
    return err / peak;
}

}  // namespace

TEST(Fft3d, ForwardAndInverseMatchTheDirectTransform)
{
    // FFTW's plans, and the own transform: power-of-two axes take its radix-2
    // path, the others the direct DFT; a 256-long axis checks that the
    // twiddles keep their accuracy. Odd rows and planes leave FFTW's alignment.
    struct Case {
        std::int64_t w, h, d;
    };
    for (Case s : {Case{8, 4, 2}, Case{6, 5, 3}, Case{16, 7, 1}, Case{1, 1, 9}, Case{256, 2, 3}, Case{3, 128, 2},
                   Case{5, 3, 4}, Case{7, 1, 1}})
        for (bool platform : {true, false})
        for (bool forward : {true, false}) {
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " x " << s.d << (platform ? " FFTW" : " own"));
            fft3dT<float> c = randomCube(s.w, s.h, s.d, 7);
            c.usePlatformFFT = platform;
            // The reference is taken first, because transform() overwrites the cube. The inverse
            // divides by the element count, the direct sum does not, hence the division below.
            std::vector<cd> ref = directDft(c, forward ? -1 : 1);
            if (!forward)
                for (cd& v : ref)
                    v /= double(c.count());
            EXPECT_TRUE(c.transform(forward));
            EXPECT_LT(maxRelativeError(c, ref), 1e-5);
        }
}

TEST(Fft3d, FftwAndTheOwnTransformAgreeToFloatRounding)
{
    // random cubes of the program's sizes, FFTW's result against the own one
    for (auto [w, h, d] : {std::tuple{64, 64, 8}, std::tuple{128, 32, 3}, std::tuple{30, 20, 6}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " x " << d);
        for (bool forward : {true, false}) {
            // Both cubes hold the same input: the second is a copy, and only its flag is cleared.
            // The first keeps the flag value it was constructed with.
            fft3dT<float> fftw = randomCube(w, h, d, unsigned(w + d));
            fft3dT<float> own(fftw);
            own.usePlatformFFT = false;
            ASSERT_TRUE(fftw.transform(forward));
            ASSERT_TRUE(own.transform(forward));
            double peak = 0, err = 0;
            for (std::int64_t i = 0; i < own.count(); ++i) {
                const std::complex<double> a(own.data()[i].re, own.data()[i].im), b(fftw.data()[i].re, fftw.data()[i].im);
                peak = std::max(peak, std::abs(a));
                err = std::max(err, std::abs(a - b));
            }
            EXPECT_LT(err / peak, 2e-6);
        }
    }
}

TEST(Fft3d, RoundTripRestoresTheCube)
{
    for (auto [w, h, d] : {std::tuple{64, 48, 5}, std::tuple{32, 32, 16}, std::tuple{1, 1, 1}}) {
        fft3dT<float> c = randomCube(w, h, d, 3);
        fft3dT<float> original(c);
        // The forward transform is unscaled and the inverse carries the whole factor 1 / count, so
        // the pair gives back the input. The 1 x 1 x 1 cube covers the case where each transform
        // is the identity.
        c.transform(true);
        c.transform(false);
        for (std::int64_t i = 0; i < c.count(); ++i) {
            EXPECT_NEAR(c.data()[i].re, original.data()[i].re, 2e-5);
            EXPECT_NEAR(c.data()[i].im, original.data()[i].im, 2e-5);
        }
    }
}

TEST(Fft3d, ImpulseAndConstantCubes)
{
    // The last argument true gives a cube of zeros, needed because only the origin is set. An
    // impulse there meets phase 0 in every bin, so the spectrum is 1 throughout.
    fft3dT<float> impulse(6, 4, 3, true);
    impulse.data()[0] = {1, 0};
    impulse.transform(true);
    for (std::int64_t i = 0; i < impulse.count(); ++i) {
        EXPECT_NEAR(impulse.data()[i].re, 1, 1e-6);
        EXPECT_NEAR(impulse.data()[i].im, 0, 1e-6);
    }
    fft3dT<float> constant(8, 5, 2, false);
    constant.fill({2.5f, 0});
    constant.transform(true);
    // Bin 0 is the plain sum, 2.5 over 8 * 5 * 2 = 80 elements, or 200. In the other bins the
    // phases cancel, leaving rounding errors.
    EXPECT_NEAR(constant.data()[0].re, 2.5 * 80, 1e-3);
    for (std::int64_t i = 1; i < constant.count(); ++i)
        EXPECT_NEAR(std::abs(std::complex<float>(constant.data()[i].re, constant.data()[i].im)), 0, 1e-4);
}

TEST(Fft3d, SwapHalvesMovesTheOriginToTheCentre)
{
    auto row = [](std::int64_t n) {
        fft3dT<float> c(n, 1, 1, false);
        for (std::int64_t i = 0; i < n; ++i)
            c.data()[i] = {float(i), 0};
        c.swapHalves();
        std::vector<float> v;
        for (std::int64_t i = 0; i < n; ++i)
            v.push_back(c.data()[i].re);
        return v;
    };
    // Elements i and i + n / 2 trade places. For odd n the last one stays where it is: with n = 5
    // the pairs are 0 and 2, 1 and 3, and 4 is left. This makes the operation its own inverse for
    // odd lengths too.
    EXPECT_EQ(row(5), (std::vector<float>{2, 3, 0, 1, 4}));
    EXPECT_EQ(row(4), (std::vector<float>{2, 3, 0, 1}));

    fft3dT<float> c = randomCube(6, 4, 8, 1);
    fft3dT<float> original(c);
    c.swapHalves();
    // The origin lands at half of each length, x = 3, y = 2, z = 4, which is index 111.
    EXPECT_EQ(c.data()[(4 * 4 + 2) * 6 + 3], original.data()[0]);
    c.swapHalves();
    for (std::int64_t i = 0; i < c.count(); ++i)
        EXPECT_EQ(c.data()[i], original.data()[i]);
}

TEST(Fft3d, NormalizeByMaxModulus)
{
    fft3dT<float> c(3, 1, 1, true);
    c.normalizeByMaxModulus();  // all zero: stays zero, no NaN
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(c.data()[i], (complexT<float>{0, 0}));
    // The largest modulus is |3 + 4i| = 5, so the elements become 0.6 + 0.8i and 0.2.
    c.data()[0] = {3, 4};
    c.data()[2] = {1, 0};
    c.normalizeByMaxModulus();
    EXPECT_FLOAT_EQ(c.data()[0].re, 0.6f);
    EXPECT_FLOAT_EQ(c.data()[0].im, 0.8f);
    EXPECT_FLOAT_EQ(c.data()[2].re, 0.2f);
}

TEST(Fft3d, CancelStopsTheTransformAndStillScalesAnInverse)
{
    // The cube has 16 * 16 * 4 = 1024 elements, so the inverse's scaling alone turns 1024 into 1
    // everywhere. A completed inverse would instead leave 1024 at the origin and 0 elsewhere.
    fft3dT<float> c(16, 16, 4, false);
    c.fill({1024.0f, 0});
    kv::setCancelRequested(true);
    const bool done = c.transform(false);
    // The request is held outside the cube, so it is withdrawn before anything else can run a
    // transform.
    kv::setCancelRequested(false);
    EXPECT_FALSE(done);
    // no line was transformed before the first check; the scaling still ran
    for (std::int64_t i = 0; i < c.count(); ++i)
        EXPECT_FLOAT_EQ(c.data()[i].re, 1.0f);
}

/*
 * Checks the FFT convolution and the Richardson-Lucy deconvolution against identities and against
 * references summed in plain loops. The helpers build volumes as flat vectors with x running
 * fastest and wrap them in views for the calls, which answer 0 on success and 256 on refusal. Two
 * PSF layouts occur: deconvolve takes a small PSF centred at size/2 with its own size, while
 * richardsonLucy and the transfer functions take one as large as the volume, centred on voxel 0
 * and wrapped round the edges.
 */
#include "numeric/KVfftwf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Size = KVfftwf::Size;

// A fixed seed gives the same volume on every run, with values between 0 and 1.
std::vector<float> randomVolume(Size s, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> v(std::size_t(s.count()));
    for (float& x : v)
        x = u(gen);
    return v;
}

// The tests read results from the vector after the call, so the vector has to outlive the view and
// must not be resized meanwhile.
vecT<float> view(std::vector<float>& v) { return vecT<float>(v.data(), std::int64_t(v.size())); }

// The transfer function of a volume: its r2c transform.
int transferOf(Size s, std::vector<float> v, KVfftwf::Complex& t)
{
    // v is a copy, so the caller's volume stays as it was. t must hold depth * height * (width / 2
    // + 1) complex values, the half spectrum of a real transform.
    return KVfftwf().forwardTransform(s, view(v), t);
}

std::int64_t index(Size s, std::int64_t x, std::int64_t y, std::int64_t z)
{
    // No bounds check. In a 14 x 12 x 6 volume, voxel (4, 4, 2) is (2 * 12 + 4) * 14 + 4 = 396.
    return (z * s.height + y) * s.width + x;
}

// A normalised Gaussian PSF of odd size centred at (size/2, ...).
std::vector<float> gaussianPsf(Size s, double sigma, double sigmaZ)
{
    std::vector<float> p(std::size_t(s.count()));
    double sum = 0;
    for (std::int64_t z = 0; z < s.depth; ++z)
        for (std::int64_t y = 0; y < s.height; ++y)
            for (std::int64_t x = 0; x < s.width; ++x) {
                // Integer division puts the centre of a width of 7 at 3, the same centre that
                // blurDirect subtracts.
                const double dx = double(x - s.width / 2), dy = double(y - s.height / 2), dz = double(z - s.depth / 2);
                const double v =
                    std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma) - dz * dz / (2 * sigmaZ * sigmaZ));
                p[std::size_t(index(s, x, y, z))] = float(v);
                sum += v;
            }
    // Weights summing to 1 let a blur keep the total, apart from what crosses the border.
    for (float& v : p)
        v = float(v / sum);
    return p;
}

// Linear convolution of the image with the centred PSF, zero outside.
std::vector<double> blurDirect(const std::vector<double>& img, Size s, const std::vector<float>& psf, Size ps)
{
    std::vector<double> out(img.size(), 0.0);
    for (std::int64_t z = 0; z < s.depth; ++z)
        for (std::int64_t y = 0; y < s.height; ++y)
            for (std::int64_t x = 0; x < s.width; ++x) {
                double acc = 0;
                for (std::int64_t c = 0; c < ps.depth; ++c)
                    for (std::int64_t b = 0; b < ps.height; ++b)
                        for (std::int64_t a = 0; a < ps.width; ++a) {
                            const std::int64_t sx = x - (a - ps.width / 2), sy = y - (b - ps.height / 2),
                                               sz = z - (c - ps.depth / 2);
                            // Neighbours beyond the border count as zero: with a PSF 7 wide, x = 1
                            // and a = 5 ask for sx = -1, which is skipped.
                            if (sx < 0 || sy < 0 || sz < 0 || sx >= s.width || sy >= s.height || sz >= s.depth)
                                continue;
                            acc += img[std::size_t(index(s, sx, sy, sz))] * psf[std::size_t(index(ps, a, b, c))];
                        }
                out[std::size_t(index(s, x, y, z))] = acc;
            }
    return out;
}

}  // namespace

TEST(KVfftwf, ConvolveWithImpulsesCopiesOrShifts)
{
    // An even and an odd width. Both have 17 half-spectrum columns, so the real width has to come
    // from s and not from the transform.
    for (std::int64_t w : {32, 33}) {
        const Size s{w, 6, 4};
        // The input has no negative values, so a voxel left at -1 would show up.
        std::vector<float> in = randomVolume(s, 5), out(in.size(), -1.0f);
        const std::int64_t half = s.depth * s.height * (s.width / 2 + 1);
        for (std::int64_t shift : {0, 1}) {
            std::vector<float> impulse(in.size(), 0.0f);
            // An impulse at voxel 0 must copy the volume; at voxel 1 it must move it by one in x,
            // the last column wrapping to the first. Equal values also show that no scale factor
            // of the transforms remains.
            impulse[std::size_t(shift)] = 1;
            KVfftwf::Complex t(half);
            ASSERT_EQ(transferOf(s, impulse, t), 0);
            auto o = view(out);
            ASSERT_EQ(KVfftwf().convolve(s, view(in), t, o), 0);
            for (std::int64_t z = 0; z < s.depth; ++z)
                for (std::int64_t y = 0; y < s.height; ++y)
                    for (std::int64_t x = 0; x < s.width; ++x)
                        ASSERT_NEAR(out[std::size_t(index(s, (x + shift) % w, y, z))],
                                    in[std::size_t(index(s, x, y, z))], 1e-5);
        }
    }
}

TEST(KVfftwf, RefusesVolumesBeyondTwoToTheThirtyOneAndMismatchedVectors)
{
    std::vector<float> small(64, 1.0f);
    auto v = view(small);
    KVfftwf::Complex t(64);
    // 2048 x 2048 x 1024 = 2^32 elements: refused before anything is allocated,
    // the output untouched; also a size larger than the vectors given.
    for (Size s : {Size{2048, 2048, 1024}, Size{65536, 65536, 1}, Size{8, 4, 4}, Size{0, 4, 4}}) {
        // v serves as input and as output, so the loop at the end shows that neither call wrote
        // anything. Of the sizes, 8 x 4 x 4 needs 128 elements where 64 are given, and the last
        // one is empty.
        EXPECT_EQ(KVfftwf().convolve(s, v, t, v), 256);
        EXPECT_EQ(KVfftwf().deconvolve(v, s, v, v, Size{1, 1, 1}, 1), 256);
    }
    for (float x : small)
        EXPECT_EQ(x, 1.0f);
}

TEST(KVfftwf, FailedAllocationLeavesAnEmptyVector)
{
    // 2^60 floats are 2^62 bytes, more than an allocator can supply.
    KVfftwf::Real huge(std::int64_t(1) << 60);
    EXPECT_FALSE(huge.ok());
    EXPECT_EQ(huge.data(), nullptr);
    EXPECT_EQ(huge.count(), 0);
    KVfftwf::Complex fine(10);
    EXPECT_TRUE(fine.ok());
    // count() is in floats, two for each complex value.
    EXPECT_EQ(fine.count(), 20);
}

TEST(KVfftwf, UnitPsfLeavesTheImageAndZeroIterationsGiveZero)
{
    const Size s{31, 9, 5}, ps{32, 3, 3};
    std::vector<float> img = randomVolume(s, 2);
    std::vector<float> psf(std::size_t(ps.count()), 0.0f);
    // (16, 1, 1) is size/2 in each direction, so this PSF is a centred impulse even though its
    // width is even and exceeds the image's.
    psf[std::size_t(index(ps, 16, 1, 1))] = 1;
    for (int iterations : {0, 1, 4}) {
        // The prefilled 7 proves that zero iterations still write the output.
        std::vector<float> out(img.size(), 7.0f);
        auto o = view(out);
        ASSERT_EQ(KVfftwf().deconvolve(view(img), s, view(psf), o, ps, iterations), 0);
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_NEAR(out[i], iterations == 0 ? 0.0f : img[i], 1e-4) << iterations;
    }
}

TEST(KVfftwf, EmptyImageGivesZerosNotNaN)
{
    // The ratio is 0 where the blurred estimate vanishes and a zero total is
    // not divided by: an all-zero stack stays zero.
    const Size s{8, 8, 4}, ps{5, 5, 3};
    std::vector<float> img(std::size_t(s.count()), 0.0f), out(img.size(), 3.0f);
    std::vector<float> psf = gaussianPsf(ps, 1.0, 0.8);
    auto o = view(out);
    ASSERT_EQ(KVfftwf().deconvolve(view(img), s, view(psf), o, ps, 3), 0);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST(KVfftwf, RestoresAGaussianBlurredVolumeAndMatchesTheDirectIteration)
{
    // Two points and a bar blurred by a known Gaussian PSF. Every iteration
    // brings the estimate closer to the original, keeps the observed total and
    // matches a double-precision Richardson-Lucy computed with direct sums on
    // the same padded volume.
    const Size s{14, 12, 6}, ps{7, 7, 5};
    // A faint background keeps the original above zero everywhere.
    std::vector<double> truth(std::size_t(s.count()), 0.05);
    truth[std::size_t(index(s, 4, 4, 2))] = 4;
    truth[std::size_t(index(s, 9, 7, 3))] = 3;
    for (std::int64_t x = 3; x < 11; ++x)
        truth[std::size_t(index(s, x, 9, 3))] = 2;
    std::vector<float> psf = gaussianPsf(ps, 1.2, 1.0);
    std::vector<double> blurredD = blurDirect(truth, s, psf, ps);
    std::vector<float> blurred(blurredD.begin(), blurredD.end());

    // the reference on the padded volume: circular sums with the wrapped PSF
    const Size P{s.width + ps.width, s.height + ps.height, s.depth + ps.depth};
    std::vector<double> obs(std::size_t(P.count()), 0.0);
    for (std::int64_t z = 0; z < s.depth; ++z)
        for (std::int64_t y = 0; y < s.height; ++y)
            for (std::int64_t x = 0; x < s.width; ++x)
                obs[std::size_t(index(P, x, y, z))] = blurred[std::size_t(index(s, x, y, z))];
    auto circular = [&](const std::vector<double>& v) {
        std::vector<double> out(v.size(), 0.0);
        for (std::int64_t z = 0; z < P.depth; ++z)
            for (std::int64_t y = 0; y < P.height; ++y)
                for (std::int64_t x = 0; x < P.width; ++x) {
                    double acc = 0;
                    for (std::int64_t c = 0; c < ps.depth; ++c)
                        for (std::int64_t b = 0; b < ps.height; ++b)
                            for (std::int64_t a = 0; a < ps.width; ++a) {
                                // The size is added before the remainder because % keeps a
                                // negative sign: x = 0 and a = 6 give 0 - 3 + 21 = 18.
                                const std::int64_t sx = (x - (a - ps.width / 2) + P.width) % P.width;
                                const std::int64_t sy = (y - (b - ps.height / 2) + P.height) % P.height;
                                const std::int64_t sz = (z - (c - ps.depth / 2) + P.depth) % P.depth;
                                acc += v[std::size_t(index(P, sx, sy, sz))] * psf[std::size_t(index(ps, a, b, c))];
                            }
                    out[std::size_t(index(P, x, y, z))] = acc;
                }
        return out;
    };
    double total = 0;
    for (double v : obs)
        total += v;
    std::vector<double> ref = obs;

    double previousError = 1e300;
    for (int it = 1; it <= 6; ++it) {
        std::vector<double> b = circular(ref);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = std::fabs(b[i]) < 1e-5 ? 0 : obs[i] / b[i];
        // Richardson-Lucy correlates the ratio with the PSF. The Gaussian is symmetric, so the
        // same circular sum serves for both passes.
        std::vector<double> c = circular(b);
        double sum = 0;
        for (std::size_t i = 0; i < ref.size(); ++i)
            sum += ref[i] *= c[i];
        // Rescaling after every iteration brings the estimate back to the observed total, as the
        // correction alone may lose some where the ratio was set to 0.
        for (double& v : ref)
            v *= total / sum;

        std::vector<float> out(blurred.size());
        auto o = view(out);
        // ref advances by one iteration per pass, while deconvolve starts afresh and runs it
        // iterations, so the two stand at the same step.
        ASSERT_EQ(KVfftwf().deconvolve(view(blurred), s, view(psf), o, ps, it), 0);
        double error = 0, diff = 0, peak = 0, sumOut = 0;
        for (std::int64_t z = 0; z < s.depth; ++z)
            for (std::int64_t y = 0; y < s.height; ++y)
                for (std::int64_t x = 0; x < s.width; ++x) {
                    const double v = out[std::size_t(index(s, x, y, z))];
                    error += std::pow(v - truth[std::size_t(index(s, x, y, z))], 2);
                    diff = std::max(diff, std::fabs(v - ref[std::size_t(index(P, x, y, z))]));
                    peak = std::max(peak, std::fabs(ref[std::size_t(index(P, x, y, z))]));
                    sumOut += v;
                }
        SCOPED_TRACE(it);
        // previousError starts at 1e300, so the first pass cannot fail here; later ones must come
        // strictly closer to the original.
        EXPECT_LT(error, previousError);
        EXPECT_LT(diff / peak, 1e-4);
        previousError = error;
    }
}

TEST(KVfftwf, LargeVolumesKeepTheObservedTotal)
{
    // A million voxels: a running single-precision sum drifts by percents here,
    // which the rescaling would carry into the estimate's total.
    const Size s{128, 128, 64};
    std::vector<float> obs(std::size_t(s.count()));
    // The values run from 1 to 97 and total about 5.1e7. Single-precision floats are 4 apart
    // there, so a plain float sum would round away part of nearly every addend.
    for (std::size_t i = 0; i < obs.size(); ++i)
        obs[i] = 1 + float(i % 97);
    std::vector<float> psf(obs.size(), 0.0f);
    psf[0] = 0.5f;
    // The second neighbour is x = -1, wrapped to the end of the first row. The three weights sum
    // to 1.
    psf[1] = psf[std::size_t(s.width - 1)] = 0.25f;
    std::vector<float> out(obs.size());
    auto o = view(out);
    ASSERT_EQ(KVfftwf().richardsonLucy(o, view(obs), view(psf), s, 2), 0);
    double observed = 0, restored = 0;
    for (std::size_t i = 0; i < obs.size(); ++i) {
        observed += obs[i];
        restored += out[i];
    }
    EXPECT_NEAR(restored / observed, 1.0, 1e-5);
}

TEST(KVfftwf, IterationsEqualSuccessiveSteps)
{
    const Size s{12, 10, 8};
    std::vector<float> obs = randomVolume(s, 9);
    std::vector<float> psf(obs.size(), 0.0f);
    // a small symmetric blur centred on the origin, wrapped
    for (std::int64_t dz : {-1, 0, 1})
        for (std::int64_t dy : {-1, 0, 1})
            for (std::int64_t dx : {-1, 0, 1})
                psf[std::size_t(index(s, (dx + 12) % 12, (dy + 10) % 10, (dz + 8) % 8))] =
                    (dx == 0 && dy == 0 && dz == 0) ? 0.3f : 0.7f / 26;
    std::vector<float> ten(obs.size());
    auto t = view(ten);
    ASSERT_EQ(KVfftwf().richardsonLucy(t, view(obs), view(psf), s, 10), 0);

    KVfftwf::Complex transfer(s.depth * s.height * (s.width / 2 + 1));
    ASSERT_EQ(transferOf(s, psf, transfer), 0);
    double total = 0;
    for (float v : obs)
        total += v;
    // Summed in double and rounded once, so the steps get a total free of accumulated float error.
    const float sum = float(total);
    // The estimate starts as the observed volume; the final comparison holds only if
    // richardsonLucy starts there too.
    std::vector<float> est = obs, b(obs.size()), c(obs.size());
    for (int i = 0; i < 10; ++i) {
        auto e = view(est), bv = view(b), cv = view(c);
        // e is both the estimate read and the result written, so this also covers a step done in
        // place.
        ASSERT_EQ(KVfftwf().richardsonLucyStep(s, view(obs), e, transfer, sum, bv, cv, e), 0);
        float total = 0;
        for (float v : est)
            total += v;
        EXPECT_NEAR(total, sum, 1e-3 * sum);
    }
    // Equality within four units in the last place, after ten steps in which differences could
    // build up.
    for (std::size_t i = 0; i < est.size(); ++i)
        ASSERT_FLOAT_EQ(ten[i], est[i]);
}

// A step's element work, written out here in plain single precision on the
// program's own convolution, gives the very floats of the step: on planes
// whose length leaves a remainder after every vector width, where the blurred
// estimate is zero (the quotient is then 0), and where the rescaled product
// overflows (it is then 0: the observed values of both signs sum to little).
TEST(KVfftwf, AStepGivesTheFloatsOfItsPlainArithmetic)
{
    // A plane has 91 elements, which leaves 3 over after groups of 4 or 8 and 11 after groups of
    // 16.
    const Size s{13, 7, 5};
    const std::size_t n = std::size_t(s.count()), plane = std::size_t(s.width * s.height);
    std::vector<float> obs = randomVolume(s, 3), est = randomVolume(s, 4);
    // Observed values of both signs whose planes outside the dark one sum to
    // about 2: the sum of the products is about that too.
    double lit = 0;
    for (std::size_t i = 0; i < n; ++i) {
        obs[i] = 10 * (obs[i] - 0.5f);
        lit += i < plane ? 0.0 : obs[i];
        est[i] = i < plane ? 0.0f : est[i];  // a plane the in-plane PSF leaves dark
    }
    // Spreads the correction evenly over the planes after the first. With a symmetric PSF of
    // weight 1, the sum of estimate times correction equals the sum of the observed values where
    // the quotient is taken, hence about 2.
    for (std::size_t i = plane; i < n; ++i)
        obs[i] += float((2 - lit) / double(n - plane));
    std::vector<float> psf(n, 0.0f);
    for (std::int64_t dy : {-1, 0, 1})
        for (std::int64_t dx : {-1, 0, 1})
            psf[std::size_t(index(s, (dx + 13) % 13, (dy + 7) % 7, 0))] = (dx == 0 && dy == 0) ? 0.5f : 0.0625f;
    KVfftwf::Complex transfer(s.depth * s.height * (s.width / 2 + 1));
    ASSERT_EQ(transferOf(s, psf, transfer), 0);

    // The first total, 227.5, scales harmlessly. The second gives a factor near 1.5e38, itself
    // finite, but products above about 2.3 then exceed the float range.
    for (const float observedSum : {float(n) / 2, 3e38f}) {
        SCOPED_TRACE(observedSum);
        std::vector<float> b(n), c(n), r(n);
        auto bv = view(b), cv = view(c), rv = view(r);
        ASSERT_EQ(KVfftwf().richardsonLucyStep(s, view(obs), view(est), transfer, observedSum, bv, cv, rv), 0);

        std::vector<float> q(n), k(n), want(n);
        auto qv = view(q), kv = view(k);
        ASSERT_EQ(KVfftwf().convolve(s, view(est), transfer, qv), 0);
        int dark = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The transforms leave rounding noise instead of exact zeros in the dark plane, so a
            // threshold decides and not a comparison with 0.
            dark += std::fabs(double(q[i])) < 1e-5;
            q[i] = std::fabs(double(q[i])) < 1e-5 ? 0.0f : obs[i] / q[i];
        }
        EXPECT_GE(dark, int(plane));
        ASSERT_EQ(KVfftwf().convolve(s, qv, transfer, kv), 0);
        double sum = 0;
        for (std::size_t z = 0; z < std::size_t(s.depth); ++z) {
            // The sum is gathered plane by plane because the order of additions affects the
            // rounding, and the results below must agree exactly.
            double part = 0;
            for (std::size_t i = z * plane; i < (z + 1) * plane; ++i) {
                want[i] = est[i] * k[i];
                part += want[i];
            }
            sum += part;
        }
        float f = float(double(observedSum) / sum);
        f = sum != 0 && std::isfinite(f) ? f : 1.0f;  // the product as it is
        int overflowed = 0;
        for (float& v : want) {
            overflowed += !std::isfinite(v * f);
            v = std::isfinite(v * f) ? v * f : 0.0f;
        }
        EXPECT_EQ(overflowed > 0, observedSum > 1e38f);
        // Exact comparison of the three outputs: bv receives the quotient, cv its convolution and
        // rv the rescaled product.
        EXPECT_EQ(b, q);
        EXPECT_EQ(c, k);
        EXPECT_EQ(r, want);
    }
}

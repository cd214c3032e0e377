#include "processing/deconvolutionPsfImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace deconvolutionPsfImage;

TEST(DeconvolutionPsfImage, PlaneBlocks)
{
    EXPECT_EQ(initialPlaneCount(10), 8);
    EXPECT_EQ(initialPlaneCount(1), 2);
    struct Case {
        std::int64_t z, first, count, s, n;
    };
    for (Case c : {Case{10, 1, 20, 0, 10}, Case{10, 9, 4, 8, 2}, Case{10, 0, 1, 0, 2}, Case{10, 30, 5, 8, 2},
                   Case{2, 5, 1, 0, 2}, Case{1, 1, 1, 0, 1}}) {
        const PlaneBlock b = planeBlock(c.z, c.first, c.count);
        EXPECT_EQ(b.first, c.s) << c.z << " " << c.first << " " << c.count;
        EXPECT_EQ(b.count, c.n) << c.z << " " << c.first << " " << c.count;
    }
}

TEST(DeconvolutionPsfImage, ResamplingMapsCentreOnCentreAndAverages)
{
    // A PSF stack whose voxel value encodes its position.
    const std::int64_t pw = 8, ph = 6, zp = 5;
    std::vector<float> v(std::size_t(pw * ph * zp));
    for (std::int64_t z = 0; z < zp; ++z)
        for (std::int64_t y = 0; y < ph; ++y)
            for (std::int64_t x = 0; x < pw; ++x)
                v[std::size_t((z * ph + y) * pw + x)] = float(100 * z + 10 * y + x);
    PsfStack psf{v.data(), pw, ph, zp, 1.0f, 0.2, -1};

    // same pixel size, no z steps: one to one around the centres
    fft3dT<float> b(4, 4, 3, true);
    resamplePsf(psf, 0.2, -1, b);
    auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) { return b.data()[(z * 4 + y) * 4 + x].re; };
    EXPECT_FLOAT_EQ(at(2, 2, 1), 100 * 2 + 10 * 3 + 4 - 1);  // cube centre takes PSF centre (4, 3, 2)
    EXPECT_FLOAT_EQ(at(0, 0, 0), 100 * 1 + 10 * 1 + 2 - 1);

    // half the pixel size: 2 x 2 PSF pixels per cube pixel
    fft3dT<float> c(2, 2, 1, true);
    psf.pixelSize = 0.1;
    resamplePsf(psf, 0.2, -1, c);
    EXPECT_FLOAT_EQ(c.data()[3].re, 200 + 10 * 3.5f + 4.5f - 1);

    // cube voxels mapped wholly outside the PSF stay 0
    fft3dT<float> wide(40, 1, 1, true);
    psf.pixelSize = 0.2;
    resamplePsf(psf, 0.2, -1, wide);
    EXPECT_EQ(wide.data()[0].re, 0);
    EXPECT_NE(wide.data()[20].re, 0);
}

TEST(DeconvolutionPsfImage, DividingByAPointPsfKeepsTheImageAndClipsNegatives)
{
    // A point PSF at the cube centre: the result is the image (up to the
    // normalisations' scale) and the regularisation only scales it.
    const std::int64_t w = 8, h = 8, n = 4;
    fft3dT<float> a(w, h, n, true), b(w, h, n, true);
    for (std::int64_t i = 0; i < a.count(); ++i)
        a.data()[i].re = float((i * 37) % 11) - 2;  // some negative values
    b.data()[(n / 2 * h + h / 2) * w + w / 2].re = 1;
    fft3dT<float> original(a);
    divideSpectra(a, b, 0.0);
    EXPECT_EQ(b.data(), nullptr);
    double maxRe = 0, maxIn = 0;
    for (std::int64_t i = 0; i < a.count(); ++i) {
        maxRe = std::max<double>(maxRe, a.data()[i].re);
        maxIn = std::max<double>(maxIn, original.data()[i].re);
    }
    const double scale = maxRe / maxIn;
    for (std::int64_t i = 0; i < a.count(); ++i) {
        const float want = std::max(original.data()[i].re, 0.0f);
        EXPECT_NEAR(a.data()[i].re, want * scale, 1e-4 * maxRe) << i;
        EXPECT_GE(a.data()[i].re, 0);
    }
}

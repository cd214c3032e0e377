/*
 * Builds noise-free Gaussian beads from known coefficients, fits them and compares the result with
 * those coefficients. The same ten-element array feeds the model, the fit result and the log line:
 * amplitude, offset, two inverse squared sigmas, centre x, y, z and three angles in radians.
 * Further tests pin the exact log text and a region without contrast.
 */
#include "numeric/psfGaussianFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 21 x 21 x 15 region around a Gaussian bead on an offset of 10.
PsfFitData bead(const double* c)
{
    PsfFitData d;
    d.x0 = 100, d.x1 = 120, d.y0 = 50, d.y1 = 70, d.z0 = 2, d.z1 = 16;
    d.width = 21, d.slices = 15;
    // x runs fastest, then y, then z, giving 21 * 21 * 15 = 6615 values.
    for (int z = 2; z <= 16; ++z)
        for (int y = 50; y <= 70; ++y)
            for (int x = 100; x <= 120; ++x) {
                d.x.push_back(x);
                d.y.push_back(y);
                d.z.push_back(z);
                d.value.push_back(psfTiltedGaussianModel(c, x, y, z));
            }
    return d;
}

}  // namespace

TEST(PsfGaussianFit, RecoversTheSigmasOfAlignedAndTiltedBeads)
{
    // sigma_rho 2 pixels, sigma_z 3 slices
    const double alignedBead[10] = {500, 10, 1 / 4.0, 1 / 9.0, 110.3, 60.6, 9.2, 0, 0, 0};
    const double tiltedBead[10] = {500, 10, 1 / 4.0, 1 / 9.0, 110.3, 60.6, 9.2, 0.3, -0.2, 0.5};
    for (const double* c : {alignedBead, tiltedBead}) {
        const bool tilted = c[7] != 0;
        PsfFitResult r = fitPsfGaussian(bead(c), tilted);
        ASSERT_EQ(r.completion, 2);
        EXPECT_NEAR(std::sqrt(1 / r.c[2]), 2.0, 0.01) << tilted;
        EXPECT_NEAR(std::sqrt(1 / r.c[3]), 3.0, 0.01) << tilted;
        EXPECT_NEAR(r.c[4], 110.3, 0.01);
        EXPECT_NEAR(r.c[6], 9.2, 0.01);
        // the angles are not unique (the bead is round in x and y); the model
        // with the fitted ones reproduces the bead
        PsfFitData d = bead(c);
        // A step of 97 is no multiple of the row length 21, so the samples move across columns as
        // well as rows and slices.
        for (std::size_t i = 0; i < d.value.size(); i += 97)
            EXPECT_NEAR(psfTiltedGaussianModel(r.c, d.x[i], d.y[i], d.z[i]), d.value[i], 0.05);
    }
}

TEST(PsfGaussianFit, LogLines)
{
    PsfFitResult r;
    const double c[10] = {500, 10, 0.25, 1 / 9.0, 110, 60, 9, 0, 0, std::acos(-1) / 2};
    for (int i = 0; i < 10; ++i)
        r.c[i] = c[i];
    r.rms = 0.5;
    EXPECT_EQ(psfFitLine(r, false, 0, 0, 0),
              "PSF gaussian fit:  A: 500.000000, offset: 10.000000, sigma(rho): 2.000000[pix], sigma(z): "
              "3.000000[z], center(110.000000, 60.000000, 9.000000), weighted rms 0.5\n");
    // Pixel size 0.1 and slice distance 0.5 scale sigmas and centre: 2 * 0.1 = 0.2, 9 * 0.5 = 4.5.
    EXPECT_EQ(psfFitLine(r, true, 2, 0.1, 0.5),
              "PSF gaussian fit(tilt): (ROI2)  A: 500.000000, offset: 10.000000, sigma(rho): 0.200000[um], "
              "sigma(z): 1.500000[um], center(11.000000, 6.000000, 4.500000) angle(0.000000, 0.000000, "
              "90.000000)[deg], weighted rms 0.5\n");
}

TEST(PsfGaussianFit, EmptyAmplitudeRangeIsAFitError)
{
    // Both values are equal, which leaves no span for an amplitude.
    PsfFitData d;
    d.x = {0, 1};
    d.y = {0, 0};
    d.z = {0, 1};
    d.value = {0, 0};
    d.x1 = 1, d.z1 = 1, d.width = 2, d.slices = 2;
    EXPECT_NE(fitPsfGaussian(d, false).completion, 2);
}

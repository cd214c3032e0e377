// The ratio conversion of value pairs, the calibration rule and the F0 window.
#include <gtest/gtest.h>

#include <cmath>

#include "image/document/BioImage.h"

namespace {

struct ConvertCase {
    int mode, calcium, logOrPercent;
    bool minus, twoWavelength;
    double v, r, expected;
};

TEST(RatioParams, ConvertRatioValueByModeCalibrationScaleAndSign)
{
    const ConvertCase cases[] = {
        {0, 0, 0, false, false, 3, 7, 3},            // defaults pass the value through
        {1, 0, 0, false, false, 6, 3, 2},            // F/F0
        {2, 0, 0, false, false, 6, 3, 1},            // dF/F0
        {3, 0, 0, false, false, 6, 3, 3},            // F - F0, never divides
        {3, 0, 0, false, false, 6, 0, 6},
        {4, 0, 0, false, true, 6, 3, 2},             // F1/F2
        {5, 0, 0, false, true, 6, 3, 0.5},           // F2/F1
        {5, 0, 0, false, true, 0, 3, 0},             // F2/F1 with F1 = 0
        {1, 0, 0, false, false, 6, 0, 0},            // zero divisor
        {2, 0, 0, false, false, 6, 0, 0},
        {4, 0, 0, false, true, 6, 0, 0},
        {6, 0, 0, false, false, 6, 0, 0},
        {1, 0, 1, false, false, 100, 1, 2},          // log10
        {1, 0, 1, false, false, 0, 1, 0},            // log of 0 gives 0
        {3, 0, 1, true, false, -5, 1, 0},            // log of a negative gives 0, sign flip of 0
        {1, 0, 1, true, false, 100, 1, -2},          // the sign flips the logarithm
        {1, 0, 2, false, false, 3, 2, 150},          // percent
        {0, 0, 2, true, false, 3, 2, -300},          // scaling and sign also in mode 0
        // fluo with the defaults (FmaxFmin 1): -Kapp for x other than 1, 0 at x = 1
        {1, 2, 0, false, false, 6, 3, -100},
        {1, 2, 0, false, false, 3, 3, 0},
        {1, 2, 0, false, true, 6, 3, -100},          // fluo on two wavelengths: modes 1-3 only
        {4, 2, 0, false, true, 6, 3, 2},
        {4, 2, 0, false, false, 6, 3, -100},         // fluo on one wavelength: modes 1-5
        {0, 2, 0, false, false, 6, 3, 6},
        {6, 2, 0, false, false, 6, 3, 2},
        // fura: Kd beta (x - visc Rmin) / (Rmax visc - x) on two wavelengths outside modes 1-3, 6
        {4, 1, 0, false, true, 6, 3, 135.0 * 10 * (2 - 0.5) / (10 - 2)},
        {4, 1, 0, false, false, 6, 3, 2},            // never on one wavelength
        {1, 1, 0, false, true, 6, 3, 2},
        {4, 1, 0, false, true, 30, 3, 0},            // x = Rmax visc: zero denominator
    };
    for (const ConvertCase& c : cases) {
        BioImage im(2);
        im.setChannelCount(c.twoWavelength ? 2 : 1);
        BioImage::Ratio& r = im.ratioParams;
        r.ratioMode = c.mode;
        r.calcium = c.calcium;
        r.logOrPercent = c.logOrPercent;
        r.minusDisp = c.minus;
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " calcium " << c.calcium << " v " << c.v);
        EXPECT_NEAR(convertRatioValue(r, c.v, c.r), c.expected, 1e-9);
        EXPECT_EQ(BioImage::isCalciumDisplay(im), r.calibrates());
    }
}

TEST(RatioParams, CopiesKeepTheirOwnImage)
{
    BioImage a(2), b(2);
    a.ratioParams.ratioMode = 4;
    a.ratioParams.fura.Kd = 200;
    b.ratioParams = a.ratioParams;
    EXPECT_EQ(b.ratioParams.image, &b);
    EXPECT_EQ(b.ratioParams.ratioMode, 4);
    EXPECT_EQ(b.ratioParams.fura.Kd, 200);
}

struct WindowCase {
    int expFlags, channels, firstF2, lastF2;
    std::int64_t frames, f0Frame, averageN;
    std::int64_t frame, count, firstF2Frame;
};

TEST(RatioParams, F0FrameWindowIsClampedToTheUsableFrames)
{
    const WindowCase cases[] = {
        {0, 1, 0, 0, 20, 5, 5, 5, 5, -1},
        {1 | 4, 1, 0, 0, 20, 0, 1, 2, 1, -1},      // before the auxiliary frames: the first usable frame
        {0, 1, 0, 1, 20, 50, 1, 18, 1, -1},        // beyond: the last usable frame (a trailing F2)
        {0, 1, 0, 0, 20, 17, 10, 17, 3, -1},       // three frames left
        {0, 1, 0, 0, 20, 2, 0, 2, 1, -1},          // 0 averages one frame
        {0, 1, 1, 0, 20, 0, 1, 1, 1, 0},           // a leading F2 frame
        {1, 1, 1, 0, 20, 0, 1, 2, 1, 1},
        {0, 2, 1, 0, 20, 0, 1, 0, 1, -1},          // two channels have no F2 frame
        {1 | 4, 1, 1, 0, 2, 0, 1, 1, 1, -1},       // auxiliary frames fill the sequence
    };
    for (const WindowCase& c : cases) {
        BioImage im(2);
        im.setChannelCount(c.channels);
        im.expFlags = c.expFlags;
        im.firstF2 = c.firstF2;
        im.lastF2 = c.lastF2;
        im.setFrameCount(c.frames);
        im.ratioParams.f0Frame_ = c.f0Frame;
        im.ratioParams.f0AverageFrameN_ = c.averageN;
        SCOPED_TRACE(testing::Message() << "f0Frame_ " << c.f0Frame << " N " << c.averageN);
        EXPECT_EQ(im.ratioParams.f0Frame(), c.frame);
        EXPECT_EQ(im.ratioParams.f0AverageFrameN(), c.count);
        EXPECT_EQ(im.firstF2Frame(), c.firstF2Frame);
    }
}

} // namespace

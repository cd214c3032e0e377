// The ratio conversion of value pairs, the calibration rule, the F0 window and
// the ratio block of the image header and the default record's XML text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "platform/byteOrder.h"

namespace {

// One row of the conversion table: five settings, the value pair handed to convertRatioValue, and
// the expected result. twoWavelength isn't a setting of the record; the test turns it into a
// channel count of 2 or 1.
struct ConvertCase {
    int mode, calcium, logOrPercent;
    bool minus, twoWavelength;
    double v, r, expected;
};

// The wavelength count is read through the image that owns the record, so the rows drive a real
// BioImage and not a bare RatioBase.
TEST(RatioParams, ConvertRatioValueByModeCalibrationScaleAndSign)
{
    // The steps run in a fixed order: quotient or difference, calibration, scaling, sign. Percent
    // in mode 1 with 3 and 2 gives 3 / 2 = 1.5, then 150; mode 0 ignores the 2 and gives 3, then
    // 300, then -300. The fura row with 6 and 3 gives 1350 x 1.5 / 8 = 253.125, while 30 and 3
    // give a ratio of 10, equal to Rmax x visc, and so 0.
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
        // A new image for each row, so that the settings not named in the table (Kd, Kapp,
        // FmaxFmin and the like) are at their defaults, on which the expected numbers rest.
        BioImage im(2);
        // The channel count decides whether a dye applies: calcium 1 in mode 4 calibrates with two
        // channels and leaves the plain ratio 2 with one.
        im.setChannelCount(c.twoWavelength ? 2 : 1);
        BioImage::Ratio& r = im.ratioParams;
        r.ratioMode = c.mode;
        r.calcium = c.calcium;
        r.logOrPercent = c.logOrPercent;
        r.minusDisp = c.minus;
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " calcium " << c.calcium << " v " << c.v);
        EXPECT_NEAR(convertRatioValue(r, c.v, c.r), c.expected, 1e-9);
        // The static query on the image and the record's own rule must agree in each row,
        // including those where a dye is chosen but the mode or channel count rules it out.
        EXPECT_EQ(BioImage::isCalciumDisplay(im), r.calibrates());
    }
}

// Assignment copies the settings but not the back pointer. If image were copied too, the record of
// b would take its channel and frame counts from a, and would point to a dead object once a is
// gone.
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

// The first seven members are input, with f0Frame and averageN as the raw stored request; frame,
// count and firstF2Frame are what the accessors must answer.
struct WindowCase {
    int expFlags, channels, firstF2, lastF2;
    std::int64_t frames, f0Frame, averageN;
    std::int64_t frame, count, firstF2Frame;
};

TEST(RatioParams, F0FrameWindowIsClampedToTheUsableFrames)
{
    // Two set flag bits put two auxiliary frames in front, so a request for frame 0 moves to frame
    // 2. With a trailing F2 frame the last usable index of 20 frames is 18, not 19. A start at 17
    // leaves 17, 18 and 19, so an average of 10 shrinks to 3. In the last row two auxiliary frames
    // and one F2 frame don't fit into two frames: the window falls back to the last index, 1, and
    // there is no F2 frame.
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
        // The raw fields accept a request outside the sequence, such as 50 of 20 frames; the
        // limits are applied when f0Frame() and f0AverageFrameN() are called.
        im.ratioParams.f0Frame_ = c.f0Frame;
        im.ratioParams.f0AverageFrameN_ = c.averageN;
        SCOPED_TRACE(testing::Message() << "f0Frame_ " << c.f0Frame << " N " << c.averageN);
        EXPECT_EQ(im.ratioParams.f0Frame(), c.frame);
        EXPECT_EQ(im.ratioParams.f0AverageFrameN(), c.count);
        EXPECT_EQ(im.firstF2Frame(), c.firstF2Frame);
    }
}


// The stored values of two records, field by field.
void expectSameRecord(const BioImage::RatioBase& a, const BioImage::RatioBase& b)
{
    // The fields are listed by hand, so a field added to RatioBase must be added here as well or
    // the round trip tests will not notice its loss. EXPECT lets one run report all differing
    // fields at once.
    EXPECT_EQ(a.ratioMode, b.ratioMode);
    EXPECT_EQ(a.f0mode, b.f0mode);
    EXPECT_EQ(a.calcium, b.calcium);
    EXPECT_EQ(a.cutoffDimmPixel, b.cutoffDimmPixel);
    EXPECT_EQ(a.autoMask, b.autoMask);
    EXPECT_EQ(a.minusDisp, b.minusDisp);
    EXPECT_EQ(a.logOrPercent, b.logOrPercent);
    EXPECT_EQ(a.calcF3ratio, b.calcF3ratio);
    EXPECT_EQ(a.calcF4ratio, b.calcF4ratio);
    EXPECT_EQ(a.calcF3F4, b.calcF3F4);
    EXPECT_EQ(a.f0Frame_, b.f0Frame_);
    EXPECT_EQ(a.f0AverageFrameN_, b.f0AverageFrameN_);
    EXPECT_EQ(a.f0Smooth.nxn, b.f0Smooth.nxn);
    EXPECT_EQ(a.f0Smooth.lowestN, b.f0Smooth.lowestN);
    EXPECT_EQ(a.f0Line.from, b.f0Line.from);
    EXPECT_EQ(a.f0Line.averageN, b.f0Line.averageN);
    // Doubles are compared exactly, with no tolerance. Callers that go through the image header
    // therefore need values that single precision can hold.
    EXPECT_EQ(a.fura.Kd, b.fura.Kd);
    EXPECT_EQ(a.fura.Rmin, b.fura.Rmin);
    EXPECT_EQ(a.fura.Rmax, b.fura.Rmax);
    EXPECT_EQ(a.fura.beta, b.fura.beta);
    EXPECT_EQ(a.fura.visc, b.fura.visc);
    EXPECT_EQ(a.fluo.Kapp, b.fluo.Kapp);
    EXPECT_EQ(a.fluo.FmaxFmin, b.fluo.FmaxFmin);
    EXPECT_EQ(a.furaptra.Kapp, b.furaptra.Kapp);
    EXPECT_EQ(a.furaptra.FmaxFmin, b.furaptra.FmaxFmin);
}

// Runs 2 x 6 x 4 x 7 = 336 combinations, because the F0 pairs and the dye constants compete for
// the same header bytes and a clash shows up only for certain pairs of settings.
TEST(RatioHeader, EveryF0ModeAndDyeRoundTripsInBothByteOrders)
{
    for (const bool native : {true, false})
        for (int f0 = 0; f0 <= 5; ++f0)
            for (int dye = 0; dye <= 3; ++dye)
                for (int mode = 0; mode <= 6; ++mode) {
                    SCOPED_TRACE(testing::Message() << "native " << native << " f0 " << f0 << " dye " << dye
                                                    << " mode " << mode);
                    BioImage a(2), b(2);
                    // Thirty frames keep f0Frame_ 7 and the average of 4 inside the sequence; with
                    // too few frames the writer would clamp the frame and the comparison would
                    // fail.
                    a.setFrameCount(30);
                    b.setFrameCount(30);
                    BioImage::Ratio& r = a.ratioParams;
                    r.ratioMode = mode;
                    r.f0mode = f0;
                    r.calcium = dye;
                    // The remaining switches are derived from the loop counters, so they change
                    // along with the modes without adding more loops.
                    r.minusDisp = mode % 2;
                    r.logOrPercent = mode % 3;
                    r.cutoffDimmPixel = f0 % 2;
                    r.autoMask = dye % 2;
                    r.calcF3ratio = true;
                    r.calcF4ratio = f0 > 2;
                    r.calcF3F4 = f0 % 3;
                    r.f0Frame_ = 7;
                    r.f0AverageFrameN_ = 4;
                    // Each dye constant here is exact in a 32-bit float, so the trip through the
                    // header gives back the same double.
                    r.fura = {0.25, 0.5, 12, 8.5, 1.5};
                    r.fluo = {340, 4.25};
                    r.furaptra = {44000, 12.5};
                    // Pairs only travel where no dye constant takes word 0.
                    if (dye == 0) {
                        // The values probe the 16-bit halves. 40000 and 65535 would turn negative
                        // if the line pair were read as signed, and -3 would come back as 65533 if
                        // lowestN were read as unsigned.
                        r.f0Smooth = {f0 >= 4 ? 9 : 1, f0 == 5 ? -3 : 1};
                        r.f0Line = {f0 == 2 ? 40000 : 0, f0 == 2 ? 65535 : 0};
                    }
                    a.autoMaskThresholds[0] = 25.5f;
                    a.autoMaskThresholds[3] = -2.0f;
                    // The buffer starts out as 0xEE, not zero, so a field or flag word that the
                    // writer forgets reads back as noise instead of passing for a default.
                    std::vector<std::uint8_t> header(BioImage::imageHeaderSize, 0xEE);
                    writeCalciumParamToHeader(r, header.data(), native);
                    // The target starts with settings of its own, so a value the reader leaves
                    // untouched is noticed: the pair {5, 5} has to go back to {1, 1} unless the F0
                    // code is 4 or 5.
                    b.ratioParams.ratioMode = 3;
                    b.ratioParams.f0Smooth = {5, 5};
                    EXPECT_EQ(readCalciumParamFromHeader(b.ratioParams, header.data(), native), 0);

                    // Copying into a RatioBase drops the image pointer and keeps the settings.
                    // What the header can't carry is then reset: constants are stored for the
                    // selected dye alone, and the reader gives the other dyes their defaults.
                    BioImage::RatioBase expected = r;
                    if (dye != 1)
                        expected.fura = BioImage::RatioBase{}.fura;
                    if (dye != 2)
                        expected.fluo = BioImage::RatioBase::SingleWaveDye{};
                    if (dye != 3)
                        expected.furaptra = BioImage::RatioBase::SingleWaveDye{};
                    if (f0 != 4 && f0 != 5)
                        expected.f0Smooth = BioImage::RatioBase{}.f0Smooth;
                    expectSameRecord(b.ratioParams, expected);
                    EXPECT_EQ(b.ratioParams.image, &b);
                    EXPECT_EQ(b.autoMaskThresholds[0], 25.5f);
                    EXPECT_EQ(b.autoMaskThresholds[3], -2.0f);
                }
}

// A round trip would also pass if writer and reader shared the same wrong offset or byte order, so
// this test looks at the bytes themselves.
TEST(RatioHeader, ByteOrdersAndFieldPlaces)
{
    BioImage im(2);
    im.setFrameCount(30);
    BioImage::Ratio& r = im.ratioParams;
    r.ratioMode = 2;
    r.f0mode = 2;
    r.f0Line = {3, 5};
    // Frame 9 and an average of 6 fit into 30 frames, so both reach the header unchanged.
    r.f0Frame_ = 9;
    r.f0AverageFrameN_ = 6;
    std::vector<std::uint8_t> le(BioImage::imageHeaderSize), be(BioImage::imageHeaderSize);
    writeCalciumParamToHeader(r, le.data(), true);
    writeCalciumParamToHeader(r, be.data(), false);
    // 0x0834 is 0x0024 for dF/F0 (0x0004 for the F0 quotient plus 0x0020 for the difference)
    // combined with 0x0810 for the line pair.
    EXPECT_EQ(kv::loadLE16(le.data() + 622), 0x0834);  // F0/F0 with dF, F0 code of the line pair
    EXPECT_EQ(kv::loadBE16(be.data() + 622), 0x0834);
    // The pair word: low half first in both orders, each half in its own order.
    EXPECT_EQ(kv::loadLE32(le.data() + 624), 0x00050003u);
    // A plain big-endian store of 0x00050003 would put the 5 at 624. Here the 3 stays first, so
    // the two halves keep their places in both byte orders.
    EXPECT_EQ(kv::loadBE16(be.data() + 624), 3);
    EXPECT_EQ(kv::loadBE16(be.data() + 626), 5);
    EXPECT_EQ(kv::loadLE32(le.data() + 810), 9u);
    EXPECT_EQ(kv::loadBE32(be.data() + 810), 9u);
    EXPECT_EQ(kv::loadBE16(be.data() + 814), 6);

    // Without an F0 code a big-endian union holds plain big-endian words.
    r.f0mode = 0;
    r.calcium = 2;
    // 0.1 has no exact binary form, which makes the narrowing to single precision visible: the
    // value read back is double(0.1f) and no longer 0.1.
    r.fluo.Kapp = 0.1;
    writeCalciumParamToHeader(r, be.data(), false);
    float kapp;
    const std::uint32_t bits = kv::loadBE32(be.data() + 624);
    std::memcpy(&kapp, &bits, 4);
    EXPECT_EQ(kapp, 0.1f);
    BioImage back(2);
    readCalciumParamFromHeader(back.ratioParams, be.data(), false);
    EXPECT_EQ(back.ratioParams.fluo.Kapp, double(0.1f));
    EXPECT_NE(back.ratioParams.fluo.Kapp, 0.1);
}

// Flag words that the writer doesn't produce still need one fixed reading. The rows settle which
// bit wins when several are set and what applies when none is.
TEST(RatioHeader, ReadingOddHeaders)
{
    struct Case {
        std::uint16_t option, option2;
        int ratioMode, f0mode, calcium, logOrPercent;
    };
    // 0x0280 holds both the log bit 0x0200 and the percent bit 0x0080, and log wins. 0x000C holds
    // 0x0008 and 0x0004, and the difference wins over the quotient. 0x1001 names fura and fluo
    // together, which cancels the dye instead of picking one.
    const Case cases[] = {
        {0x0000, 0x00, 5, 0, 0, 0},   // zeros: mode 5, frames, no dye
        {0x1001, 0x00, 5, 0, 0, 0},   // two dye bits: no dye
        {0x3000, 0x00, 5, 0, 0, 0},
        {0x0280, 0x00, 5, 0, 0, 1},   // log and percent: log
        {0x000C, 0x00, 3, 0, 0, 0},   // F-F0 before F/F0
        {0x0004, 0x10, 0, 0, 0, 0},   // no division before everything
        {0x0002, 0x08, 4, 0, 0, 0},
        {0x0000, 0x08, 6, 0, 0, 0},
        {0x0C00, 0x00, 5, 2, 0, 0},   // an unknown F0 code with 0x0800 reads as the line pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.option << " " << c.option2);
        std::vector<std::uint8_t> h(BioImage::imageHeaderSize, 0);
        kv::storeLE16(h.data() + 622, c.option);
        kv::storeLE16(h.data() + 766, c.option2);
        BioImage im(2);
        // A value other than the default, to show that reading resets the fura constants to Kd 135
        // even though none of these headers ends up selecting that dye.
        im.ratioParams.fura.Kd = 1;
        readCalciumParamFromHeader(im.ratioParams, h.data(), true);
        EXPECT_EQ(im.ratioParams.ratioMode, c.ratioMode);
        EXPECT_EQ(im.ratioParams.f0mode, c.f0mode);
        EXPECT_EQ(im.ratioParams.calcium, c.calcium);
        EXPECT_EQ(im.ratioParams.logOrPercent, c.logOrPercent);
        EXPECT_EQ(im.ratioParams.fura.Kd, 135);
        // The first threshold is stored with 10 taken off, so a header of zeros reads as 10.
        EXPECT_EQ(im.autoMaskThresholds[0], 10.0f);
    }
}

// Headers written by other copies of the program are read by these bits and
// places alone, so a round trip cannot show a setting written to the wrong bit.
TEST(RatioHeader, EachSettingHasItsOwnBitAndEachThresholdItsOwnPlace)
{
    // Plain function pointers are enough for the setters because the lambdas capture nothing.
    struct Case {
        const char* name;
        void (*set)(BioImage::Ratio&);
        std::uint16_t option, option2;
    };
    // Mode 5 leaves both words at zero, so each other row shows exactly the bits of its one
    // setting. The F0 codes are combinations of 0x0400, 0x0800 and 0x0010: the line pair is 0x0800
    // with 0x0010, the lowest-frames code 0x0400 with 0x0010.
    const Case cases[] = {
        {"mode 5", [](BioImage::Ratio&) {}, 0x0000, 0x00},
        {"no divide", [](BioImage::Ratio& r) { r.ratioMode = 0; }, 0x0000, 0x10},
        {"F/F0", [](BioImage::Ratio& r) { r.ratioMode = 1; }, 0x0004, 0x00},
        {"dF/F0", [](BioImage::Ratio& r) { r.ratioMode = 2; }, 0x0024, 0x00},
        {"F-F0", [](BioImage::Ratio& r) { r.ratioMode = 3; }, 0x0008, 0x00},
        {"F1/F2", [](BioImage::Ratio& r) { r.ratioMode = 4; }, 0x0002, 0x00},
        {"FLIM", [](BioImage::Ratio& r) { r.ratioMode = 6; }, 0x0000, 0x08},
        {"F0 previous", [](BioImage::Ratio& r) { r.f0mode = 1; }, 0x0400, 0x00},
        {"F0 line", [](BioImage::Ratio& r) { r.f0mode = 2; }, 0x0810, 0x00},
        {"F0 image", [](BioImage::Ratio& r) { r.f0mode = 3; }, 0x0010, 0x00},
        {"F0 n x n", [](BioImage::Ratio& r) { r.f0mode = 4; }, 0x0800, 0x00},
        {"F0 lowest", [](BioImage::Ratio& r) { r.f0mode = 5; }, 0x0410, 0x00},
        {"fura", [](BioImage::Ratio& r) { r.calcium = 1; }, 0x0001, 0x00},
        {"fluo", [](BioImage::Ratio& r) { r.calcium = 2; }, 0x1000, 0x00},
        {"furaptra", [](BioImage::Ratio& r) { r.calcium = 3; }, 0x2000, 0x00},
        {"minus", [](BioImage::Ratio& r) { r.minusDisp = true; }, 0x0040, 0x00},
        {"log", [](BioImage::Ratio& r) { r.logOrPercent = 1; }, 0x0200, 0x00},
        {"percent", [](BioImage::Ratio& r) { r.logOrPercent = 2; }, 0x0080, 0x00},
        {"cutoff", [](BioImage::Ratio& r) { r.cutoffDimmPixel = true; }, 0x0100, 0x00},
        {"auto mask", [](BioImage::Ratio& r) { r.autoMask = true; }, 0x4000, 0x00},
        {"F3 ratio", [](BioImage::Ratio& r) { r.calcF3ratio = true; }, 0x8000, 0x00},
        {"F3/F4", [](BioImage::Ratio& r) { r.calcF3F4 = 1; }, 0x0000, 0x01},
        {"F4 ratio", [](BioImage::Ratio& r) { r.calcF4ratio = true; }, 0x0000, 0x02},
        {"F4/F3", [](BioImage::Ratio& r) { r.calcF3F4 = 2; }, 0x0000, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BioImage im(2);
        im.setFrameCount(10);
        // Has to come before the row's setter. The default mode is 0, which would add the
        // no-divide bit 0x10 to the second word in every row that doesn't choose a mode.
        im.ratioParams.ratioMode = 5;
        c.set(im.ratioParams);
        im.autoMaskThresholds[0] = 25.5f;
        im.autoMaskThresholds[1] = 1.5f;
        im.autoMaskThresholds[2] = 2.5f;
        im.autoMaskThresholds[3] = 3.5f;
        std::vector<std::uint8_t> h(BioImage::imageHeaderSize, 0);
        writeCalciumParamToHeader(im.ratioParams, h.data(), false);
        // The whole word is compared, so a stray extra bit fails as surely as a missing one.
        EXPECT_EQ(kv::loadBE16(h.data() + 622), c.option);
        EXPECT_EQ(kv::loadBE16(h.data() + 766), c.option2);
        // The first threshold lies apart from the others and is written less 10: 25.5 becomes
        // 15.5. The other three follow one another from 112 and are written as they are.
        const std::pair<std::size_t, float> places[] = {{762, 15.5f}, {112, 1.5f}, {116, 2.5f}, {120, 3.5f}};
        for (const auto& [at, value] : places) {
            const std::uint32_t bits = kv::loadBE32(h.data() + at);
            float f;
            std::memcpy(&f, &bits, 4);
            EXPECT_EQ(f, value) << "threshold at " << at;
        }
    }
}

TEST(RatioHeader, TheWrittenF0FrameIsClampedAndTheImageHeaderCarriesTheBlock)
{
    BioImage a(2), b(2);
    a.setFrameCount(10);
    b.setFrameCount(10);
    // Frame 50 of a ten-frame sequence is written as the last index, 9. The check below reads the
    // raw field of b, so the limit was applied on the way and not by the f0Frame() accessor.
    a.ratioParams.f0Frame_ = 50;
    a.ratioParams.ratioMode = 1;
    a.ratioParams.f0mode = 5;
    // No dye is selected, which leaves the shared word free to carry this pair.
    a.ratioParams.f0Smooth = {7, 3};
    a.autoMaskThresholds[1] = 4.5f;
    std::vector<std::uint8_t> header(ElOp::recordHeaderRoom, 0);
    a.packImageHeader(header.data(), false);
    ASSERT_EQ(b.unpackImageHeader(header.data(), true, false), 0);
    EXPECT_EQ(b.ratioParams.f0Frame_, 9);
    EXPECT_EQ(b.ratioParams.ratioMode, 1);
    EXPECT_EQ(b.ratioParams.f0mode, 5);
    EXPECT_EQ(b.ratioParams.f0Smooth.nxn, 7);
    EXPECT_EQ(b.ratioParams.f0Smooth.lowestN, 3);
    EXPECT_EQ(b.autoMaskThresholds[1], 4.5f);
}

} // namespace

namespace {

// The text must match byte for byte, tabs and final newline included. The furaptra block has no
// version element because cereal writes a class version once per type, and fluo, of the same type,
// comes before it. Later tests cut and edit this text by searching for its elements, so a change
// here affects them too.
const char* const kDefaultRecordXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<cereal>\n"
    "\t<value0>\n"
    "\t\t<cereal_class_version>0</cereal_class_version>\n"
    "\t\t<ratioMode>0</ratioMode>\n"
    "\t\t<f0mode>0</f0mode>\n"
    "\t\t<calcium>0</calcium>\n"
    "\t\t<cutoffDimmPixel>false</cutoffDimmPixel>\n"
    "\t\t<autoMask>false</autoMask>\n"
    "\t\t<minusDisp>false</minusDisp>\n"
    "\t\t<logOrPercent>0</logOrPercent>\n"
    "\t\t<calcF3ratio>false</calcF3ratio>\n"
    "\t\t<calcF4ratio>false</calcF4ratio>\n"
    "\t\t<calcF3F4>0</calcF3F4>\n"
    "\t\t<f0Frame_>0</f0Frame_>\n"
    "\t\t<f0AverageFrameN_>1</f0AverageFrameN_>\n"
    "\t\t<f0Smooth>\n"
    "\t\t\t<cereal_class_version>0</cereal_class_version>\n"
    "\t\t\t<nxn>1</nxn>\n"
    "\t\t\t<lowestN>1</lowestN>\n"
    "\t\t</f0Smooth>\n"
    "\t\t<f0Line>\n"
    "\t\t\t<cereal_class_version>0</cereal_class_version>\n"
    "\t\t\t<from>0</from>\n"
    "\t\t\t<averageN>0</averageN>\n"
    "\t\t</f0Line>\n"
    "\t\t<fura>\n"
    "\t\t\t<cereal_class_version>0</cereal_class_version>\n"
    "\t\t\t<Kd>135</Kd>\n"
    "\t\t\t<Rmin>0.5</Rmin>\n"
    "\t\t\t<Rmax>10</Rmax>\n"
    "\t\t\t<beta>10</beta>\n"
    "\t\t\t<visc>1</visc>\n"
    "\t\t</fura>\n"
    "\t\t<fluo>\n"
    "\t\t\t<cereal_class_version>0</cereal_class_version>\n"
    "\t\t\t<Kapp>100</Kapp>\n"
    "\t\t\t<FmaxFmin>1</FmaxFmin>\n"
    "\t\t</fluo>\n"
    "\t\t<furaptra>\n"
    "\t\t\t<Kapp>100</Kapp>\n"
    "\t\t\t<FmaxFmin>1</FmaxFmin>\n"
    "\t\t</furaptra>\n"
    "\t</value0>\n"
    "</cereal>\n";

TEST(RatioDefaultXml, TheDefaultRecordsText)
{
    const std::string text = ratioParamsToXml(BioImage::RatioBase{});
    EXPECT_EQ(text, kDefaultRecordXml);
}

TEST(RatioDefaultXml, EveryFieldRoundTripsExactly)
{
    BioImage::RatioBase r;
    r.ratioMode = 4;
    r.f0mode = 5;
    r.calcium = 1;
    r.cutoffDimmPixel = r.minusDisp = r.calcF4ratio = true;
    r.logOrPercent = 2;
    r.calcF3F4 = 2;
    // Unlike the header, the text keeps the raw request: a negative frame and a count beyond 32
    // bits come back unclamped.
    r.f0Frame_ = -3;
    r.f0AverageFrameN_ = 5000000000LL;
    r.f0Smooth = {9, -4};
    r.f0Line = {12, 7};
    // These doubles need up to 17 significant digits or lie at the ends of the range, from the
    // smallest subnormal to the largest finite value, so shortened printing or a pass through
    // float would change them.
    r.fura = {0.1, 1.0 / 3.0, 1e-300, 12345.678901234567, -2.5e17};
    r.fluo = {0.30000000000000004, 4.94e-324};
    r.furaptra = {44000, 1.7976931348623157e308};
    const std::string text = ratioParamsToXml(r);
    std::size_t versions = 0;
    for (std::size_t at = text.find("<cereal_class_version>"); at != std::string::npos;
         at = text.find("<cereal_class_version>", at + 1))
        ++versions;
    // One version each for the record, f0Smooth, f0Line, fura and the dye type that fluo and
    // furaptra share.
    EXPECT_EQ(versions, 5u);
    EXPECT_NE(text.find("<Kd>0.10000000000000001</Kd>"), std::string::npos);
    BioImage::RatioBase back;
    ASSERT_EQ(ratioParamsFromXml(text, back), 0);
    expectSameRecord(back, r);
}

TEST(RatioDefaultXml, ElementOrderDoesNotMatterAndBrokenTextsAreRefused)
{
    // The fura record first, the ratio mode last, an unknown element between.
    std::string text = kDefaultRecordXml;
    // Removes the text from the start of one marker to the end of the next closing marker and
    // returns it. Both markers must be present, as the positions are used without a check.
    const auto cut = [&](const std::string& from, const std::string& to) {
        const std::size_t a = text.find(from), b = text.find(to, a) + to.size();
        std::string part = text.substr(a, b - a);
        text.erase(a, b - a);
        return part;
    };
    const std::string fura = cut("\t\t<fura>", "</fura>\n");
    const std::string mode = cut("\t\t<ratioMode>", "</ratioMode>\n");
    // The ratio mode has already been cut out, so inserting before f0mode makes fura the first
    // setting in the record.
    text.insert(text.find("\t\t<f0mode>"), fura + "\t\t<extra>1</extra>\n");
    text.insert(text.find("\t</value0>"), mode);
    // The counts 12 and 24 are the lengths of the replaced elements and must change with the
    // default text.
    text.replace(text.find("<Kd>135</Kd>"), 12, "<Kd>2.5</Kd>");
    text.replace(text.find("<ratioMode>0</ratioMode>"), 24, "<ratioMode>3</ratioMode>");
    BioImage::RatioBase back;
    ASSERT_EQ(ratioParamsFromXml(text, back), 0);
    EXPECT_EQ(back.ratioMode, 3);
    EXPECT_EQ(back.fura.Kd, 2.5);
    EXPECT_EQ(back.fura.Rmax, 10);

    // From no text at all, through well-formed XML that lacks the record or its fields, to a
    // number that doesn't parse and a text cut off in the middle.
    const std::string broken[] = {
        "",
        "<cereal></cereal>",
        "<cereal><value0></value0></cereal>",
        std::string(kDefaultRecordXml).replace(std::string(kDefaultRecordXml).find("<Rmax>10"), 8, "<Rmax>ten"),
        std::string(kDefaultRecordXml).substr(0, 400),
    };
    for (const std::string& b : broken) {
        BioImage::RatioBase r;
        r.ratioMode = 2;
        EXPECT_EQ(ratioParamsFromXml(b, r), 256) << b;
        // A refused text must leave the target alone. In the <Rmax>ten case the ratio mode 0
        // stands well before the bad number, so a reader that filled the record as it went would
        // have replaced the 2.
        EXPECT_EQ(r.ratioMode, 2);
    }
}

TEST(RatioDefaultXml, TheStoredDefaultOrTheImagesOwnRecord)
{
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    // Pref and the default record functions work on the current store, so a local one keeps the
    // test away from preferences that other tests share.
    PrefStore::setCurrent(&store);
    BioImage im(2);
    im.ratioParams.fluo.Kapp = 250;

    // Nothing stored, then a text that does not read: the image's own record.
    EXPECT_EQ(defaultRatioParams(im).fluo.Kapp, 250);
    // The elements are left open, so the text is present but can't be read; that must count the
    // same as nothing stored.
    Pref("BioImageRatioCaParamDefault").setValue(kv::Value(std::string("<cereal><value0>")));
    BioImage::Ratio fallback = defaultRatioParams(im);
    EXPECT_EQ(fallback.fluo.Kapp, 250);
    // The returned record belongs to the image asked about, so its channel and frame rules still
    // work.
    EXPECT_EQ(fallback.image, &im);

    BioImage::RatioBase stored;
    stored.fluo.Kapp = 77;
    storeDefaultRatioParams(stored);
    const kv::Value text = Pref("BioImageRatioCaParamDefault").value();
    ASSERT_TRUE(text.isString());
    EXPECT_EQ(*text.asString(), ratioParamsToXml(stored));
    // The image still holds 250, so 77 shows that a readable stored default takes precedence over
    // the image's own record.
    EXPECT_EQ(defaultRatioParams(im).fluo.Kapp, 77);
    PrefStore::setCurrent(shared);
}

} // namespace

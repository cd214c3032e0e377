// ROI time courses along the lines of a line-scan frame.
#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"

namespace {

constexpr int W = 16, Lines = 8;

// One frame of 8 lines of 16 pixels, pixel (x, line) = 10 + x + 100 line.
struct LineScan {
    SeqImage seq;
    explicit LineScan(int channels = 1)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, W, Lines, channels, 1, 1), 0);
        for (int c = 0; c < channels; ++c) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(0, c, 0, 0));
            for (int y = 0; y < Lines; ++y)
                for (int x = 0; x < W; ++x)
                    p[y * W + x] = std::uint16_t(10 + x + 100 * y + 1000 * c);
        }
        seq.ratioParams.f0mode = 2;
    }
    void add(double x, double w) { seq.rois().plist.appendCopy(new Roi(rectT<double>(x, 0, w, 1))); }
    int run()
    {
        EXPECT_EQ(seq.updateTimeCoursePlots(), 0);
        return seq.calcRoiTimeCourses();
    }
    float raw(int roi, int line) { return seq.timeCoursePlot(0)->storedValue(roi, line, 0); }
    float ratio(int roi, int line) { return seq.timeCoursePlot(4)->storedValue(roi, line, 0); }
};

} // namespace

TEST(LineScanTimeCourses, ExtentsAlongTheLineAndTheF0Lines)
{
    LineScan s;
    s.add(W - 2, 5);   // only the last two pixels
    s.add(10, -4);     // pixels 6 .. 9
    s.add(-30, 5);     // outside the line: zeros
    s.add(W + 3, -2);  // beyond the right end, drawn leftwards: zeros
    s.seq.ratioParams.f0Line.from = 3;
    s.seq.ratioParams.f0Line.averageN = 10;
    ASSERT_EQ(s.run(), 0);
    for (int line = 0; line < Lines; ++line) {
        EXPECT_FLOAT_EQ(s.raw(0, line), 10 + 14.5f + 100 * line);
        EXPECT_FLOAT_EQ(s.raw(1, line), 10 + 7.5f + 100 * line);
        EXPECT_EQ(s.raw(2, line), 0.0f);
        EXPECT_EQ(s.raw(3, line), 0.0f);
    }
    // "f0Line" (3, 10) over 8 lines: F0 is the mean of lines 3 .. 6.
    const float f0 = 10 + 7.5f + 100 * 4.5f;
    EXPECT_FLOAT_EQ(s.ratio(1, 0), (10 + 7.5f) / f0);
    EXPECT_FLOAT_EQ(s.ratio(1, 7), (10 + 7.5f + 700) / f0);
    EXPECT_EQ(s.ratio(2, 3), 0.0f);  // F0 of 0 gives 0

    // Not a line scan: refused.
    s.seq.ratioParams.f0mode = 0;
    EXPECT_EQ(s.seq.calcLineRoiTimeCourses(0, Lines), kStatusError);
}

TEST(LineScanTimeCourses, BackgroundRoiAndFixedBackground)
{
    LineScan s;
    s.add(0, 4);   // mean x 1.5
    s.add(12, 4);  // the background ROI: mean x 13.5
    s.seq.expFlags |= Fura2Exp::expLastRoiBackground;
    s.seq.fixedBackgroundOn = 0;
    s.seq.ratioParams.f0Line.from = 0;
    s.seq.ratioParams.f0Line.averageN = 2;
    ASSERT_EQ(s.run(), 0);
    for (int line = 0; line < Lines; ++line)
        EXPECT_EQ(s.ratio(1, line), 0.0f);
    // F0 of ROI 0: its mean over lines 0, 1 minus the background ROI's F0.
    const double f0 = (11.5 + 111.5) / 2 - (23.5 + 123.5) / 2;
    EXPECT_FLOAT_EQ(s.ratio(0, 5), float((511.5 - 523.5) / f0));
}

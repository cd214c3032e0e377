// The FFT belt: segment lengths, spectra computed once per segment and reused
// on every redraw, recomputed only when a segment has grown.
#include "ad/AdFftBelt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ad/AdDialog.h"
#include "ad/tests/recordFixture.h"

namespace {

// A record whose samples arrive: only the first `available` points are in.
struct Arriving : AdDialog {
    std::int64_t available = 0;
    std::int64_t samplesAvailable() const override { return available; }
};

TEST(AdFftBelt, SegmentLengthIsAPowerOfTwoOfAtLeastFour)
{
    EXPECT_EQ(fftSegmentLength(0.1, 1e-4), 1024);
    EXPECT_EQ(fftSegmentLength(0.0001, 1e-4), 4);
    EXPECT_EQ(fftSegmentLength(0.1, 0), 4);
    EXPECT_EQ(fftSegmentLength(0.4096, 1e-4), 4096);
}

TEST(AdFftBelt, EachSegmentIsComputedOnceAndAGrownSegmentAgain)
{
    std::vector<std::int16_t> s(5000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(4000 * std::sin(double(i) * 0.05));
    Arriving r;
    adtest::fill(r, 1, {s});
    r.fft.span = 0.1;  // 1024 points at 0.1 ms
    r.shownFrom = 0;
    r.shownTo = r.duration;
    r.dispChannel1 = 0;
    std::vector<std::uint8_t> pixels(200 * 50 * 4, 255);
    ASSERT_TRUE(AdDialog::bitmapCanvas());
    auto canvas = AdDialog::bitmapCanvas()(pixels.data(), 200, 50);
    const kv::CanvasRect B{0, 0, 200, 50};

    r.available = 2500;
    std::int64_t before = fftSegmentComputations();
    drawFFTBelt(r, 0, *canvas, B, 1.0, {});
    EXPECT_EQ(fftSegmentComputations() - before, 3) << "segments 0, 1 and the part of 2 that is in";
    before = fftSegmentComputations();
    drawFFTBelt(r, 0, *canvas, B, 1.0, {});
    EXPECT_EQ(fftSegmentComputations() - before, 0) << "a redraw reuses every spectrum";
    r.available = 5000;
    drawFFTBelt(r, 0, *canvas, B, 1.0, {});
    EXPECT_EQ(fftSegmentComputations() - before, 3) << "the grown segment 2 and the new 3 and 4";
    EXPECT_EQ(r.fft.chan[0].segments[0]->values.count(), 512);
    // The rows are painted in the colours of their magnitudes.
    std::fill(pixels.begin(), pixels.end(), 255);
    drawFFTBelt(r, 0, *canvas, B, 1e5, [](int index) { return kv::Color{index / 255.0, 0, 0, 1}; });
    int painted = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        painted += pixels[i + 1] < 128;
    EXPECT_GT(painted, 200);
    // Releasing the samples drops the spectra.
    r.releaseData();
    EXPECT_TRUE(r.fft.chan[0].segments.empty());
}

TEST(AdFftBelt, ARecordOfThreeSamplesHasNoSpectrum)
{
    auto r = adtest::record(1, {{1, 2, 3}});
    EXPECT_EQ(fftSegmentSpectrum(*r, 0, 0).count(), 0);
}

}  // namespace

// Where the rows fall: at 0.1 ms (10 kHz, so the belt's top frequency is its
// limit of 100 Hz) a 1024-point segment gives 512 bins, bin k on row
// trunc(5000 / (k + 1)) of a belt 50 rows high. Bins up to 500 start rows 5000
// down to 9, so the rows 10 to 49 are stroked, each once: the row of the bin
// that starts a new row is not, and neither are the bins after the last row
// change.
TEST(AdFftBelt, TheStrokedRowsAreThoseOfTheBinsBelowTheLastRowChange)
{
    std::vector<std::int16_t> s(1024);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(8000 * std::sin(double(i) * 0.3) + 3000 * std::sin(double(i) * 2.1));
    auto r = adtest::record(1, {s});
    ASSERT_NEAR(r->samplingInterval(), 1e-4, 1e-12);
    r->fft.span = 0.1024;
    r->shownFrom = 0;
    r->shownTo = r->duration;
    r->dispChannel1 = 0;
    ASSERT_EQ(fftSegmentLength(r->fft.span, r->samplingInterval()), 1024);
    const int W = 40, H = 50;
    std::vector<std::uint8_t> pixels(std::size_t(W * H * 4), 255);
    auto canvas = AdDialog::bitmapCanvas()(pixels.data(), W, H);
    canvas->setShouldAntialias(false);
    drawFFTBelt(*r, 0, *canvas, kv::CanvasRect{0, 0, double(W), double(H)}, 1.0,
                [](int) { return kv::Color{0, 0, 0, 1}; });
    // Every stroked row is black across the segment; the others stay white.
    int stroked = 0;
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = pixels.data() + std::size_t(y) * W * 4;
        const bool dark = row[4 * (W / 2)] < 128;
        stroked += dark;
    }
    EXPECT_EQ(stroked, 40);
}

// The area FRAP fit: the recovery simulation and its residual, and the command
// from its input checks to the result row and the "fit" image.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/frap/FrapFit.h"
#include "analysis/tests/LogCapture.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "platform/status.h"

namespace {

// A float block image of w x h blocks: frame 0 the base, the others measured.
struct Blocks {
    SeqImage image;
    FrapWork work;
    Blocks(int w, int h, const std::vector<std::vector<float>>& frames)
    {
        EXPECT_EQ(image.setupFormat({8, 8}, kPixelFloat, w, h, 1, std::int64_t(frames.size()), 1), 0);
        for (std::size_t k = 0; k < frames.size(); ++k)
            std::copy(frames[k].begin(), frames[k].end(), static_cast<float*>(image.frameData(k, 0, 0, 0)));
        EXPECT_EQ(work.allocate(std::int64_t(w) * h), 0);
    }
};

const double noBleach = 1e300;

} // namespace

TEST(FrapSimulation, InteriorStepRingAndResidual)
{
    // 3 x 3 blocks, uniform base: the centre gains D/2 * sum of (r(m) - r) (B + B(m)) in one sub-step.
    const std::vector<float> base(9, 100), ring = {100, 100, 100, 100, 50, 100, 100, 100, 100};
    std::vector<float> measured(9, 100);
    measured[4] = 35;  // simulated 70: q = 2
    Blocks b(3, 3, {base, ring, measured});
    SeqImage out;
    ASSERT_EQ(out.setupFormat({8, 8}, kPixelFloat, 3, 3, 1, 3, 1), 0);
    std::int64_t compared = 0;
    const double r = simulateFrapRecovery(b.image, &out, 1, b.work, 0.1, 1, noBleach, &compared);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(2, 0, 0, 0))[4], 70.0f);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(1, 0, 0, 0))[4], 50.0f);
    EXPECT_EQ(compared, 9);
    EXPECT_DOUBLE_EQ(r, 1.0 / 9);
    // The bleach factor exp(-dt / (n tau)) scales the interior.
    simulateFrapRecovery(b.image, &out, 1, b.work, 0.1, 1, 1, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(2, 0, 0, 0))[4], float(70 * std::exp(-1.0)));
}

TEST(FrapSimulation, RegionsWithoutInteriorFollowTheFramesAndTenIsLeftOut)
{
    struct Case {
        int w, h;
        std::vector<float> f1, f2;
        std::int64_t n, compared;
    };
    const Case cases[] = {
        {2, 1, {20, 10}, {30, 10}, 1, 1},        // a pixel of exactly 10 is not compared
        {2, 2, {20, 20, 20, 20}, {40, 11, 9, 40}, 4, 3},
    };
    for (const Case& c : cases) {
        Blocks b(c.w, c.h, {std::vector<float>(c.f1.size(), 100), c.f1, c.f2});
        std::int64_t compared = -1;
        EXPECT_EQ(simulateFrapRecovery(b.image, nullptr, c.n, b.work, 5, 1, noBleach, &compared), 0.0);
        EXPECT_EQ(compared, c.compared);
    }
    // Fewer than three frames: nothing to compare.
    Blocks two(2, 1, {{100, 100}, {20, 20}});
    EXPECT_TRUE(std::isnan(simulateFrapRecovery(two.image, nullptr, 1, two.work, 5, 1, noBleach)));
}

namespace {

// A FRAP series of 16 x 8 pixels (2 x 1 blocks) with a decaying intensity,
// frames 500 ms apart, ROI 1 over the blocks and ROI 2 as background.
struct Series {
    SeqImageOffline seq{false};
    explicit Series(int frames)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 16, 8, 1, frames, 1), 0);
        for (int f = 0; f < frames; ++f) {
            *seq.frameTimeEntry(f) = 500 * f;
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int i = 0; i < 16 * 8; ++i)
                p[i] = std::uint16_t(100 + 1000 * std::exp(-0.25 * f) + (i % 16 < 8 ? 0 : 5000));
        }
        seq.dataIdString("frapA", false);
    }
    void addRois()
    {
        seq.rois().plist.appendCopy(new Roi(rectT<double>(16, 8, -16, -8)));  // stored with negative extents
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    }
    void addFbase()
    {
        auto f0 = std::make_unique<SeqImage>();
        EXPECT_EQ(f0->setupFormat({1, 1}, kPixelU16, 16, 8, 1, 1, 1), 0);
        auto* p = static_cast<std::uint16_t*>(f0->frameData(0, 0, 0, 0));
        std::fill(p, p + 16 * 8, std::uint16_t(3000));
        seq.externalF0 = std::move(f0);
    }
};

} // namespace

TEST(FrapFit, InputChecksInTheirOrder)
{
    Series s(6);
    s.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 16, 8)));
    EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "external Fbase image must have been set as a 'before' image.");
    s.addFbase();
    EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "Roi1 and Roi2 must be set for bleached area and background, respectively.");
    // One data frame has no interval: refused with a message.
    Series one(1);
    one.addFbase();
    one.addRois();
    EXPECT_EQ(fitFrap(one.seq, nullptr), kStatusError);
    EXPECT_NE(lastErrorMessage().find("at least two frames"), std::string::npos);
}

TEST(FrapFit, LogsTheHeaderAndTheResultRow)
{
    dialogtesting::installDialogHosts();
    Series s(6);
    s.addFbase();
    s.addRois();
    LogCapture log;
    ASSERT_EQ(fitFrap(s.seq, nullptr), 0);
    EXPECT_NE(log.text.find("Fit FRAP file name\tDeff[pix^2/unit time]\tDeff[um^2/sec]\tinterval[sec]\tbleach tau "
                            "[sec]\tsqrt(rr)\tRoi left\ttop\tright\tbottom\n"),
              std::string::npos)
        << log.text;
    // Two blocks are all ring: every D fits exactly; the first (largest) D is kept, and the
    // second sub-step level, as good as the first, ends the search. Uncalibrated: 0 um^2/s.
    EXPECT_NE(log.text.find("frapA\t100000\t0\t0.500000 / 2\t"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("\t0.000000\t0\t0\t16\t8\n"), std::string::npos) << log.text;
}

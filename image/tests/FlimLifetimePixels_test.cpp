// Lifetime display values: each pixel's photons fitted into its lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/document/FlimHist.h"
#include "image/document/UtilPanelFlim.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageRoiFlim.h"
#include "image/tests/FlimTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// Arrival bins of a decay from bin 100 on: round(40 exp(-t / tau)) photons in bin 100 + t.
std::vector<int> decay(double tauNs)
{
    const double tauBins = tauNs / 0.01220703125;
    std::vector<int> bins;
    for (int t = 0; t + 100 < 4096; ++t)
        for (int k = int(std::lround(40 * std::exp(-t / tauBins))); k > 0; --k)
            bins.push_back(100 + t);
    return bins;
}

// A 2 x 2 one-frame u16 image whose pixel values are photon counts, with
// lifetimes of 1.5, 3, none and 1.5 ns, each pixel fitted alone (binning 1).
struct FlimImage2x2 {
    flimtesting::FitWindowPreferences prefs;
    kdtest::KeptValue<std::int32_t> keptBinning{UtilPanelFlim::binning};
    SeqImage seq;
    FlimImage2x2()
    {
        UtilPanelFlim::binning = 1;
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 2, 2, 1, 1, 1), 0);
        const std::vector<int> a = decay(1.5), b = decay(3.0);
        const std::vector<int>* pixels[4] = {&a, &b, nullptr, &a};
        std::vector<std::vector<int>> perPixel(4);
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
        for (int i = 0; i < 4; ++i) {
            if (pixels[i])
                perPixel[std::size_t(i)] = *pixels[i];
            p[i] = std::uint16_t(perPixel[std::size_t(i)].size());
        }
        seq.flimStore = flimtesting::storeOf(perPixel);
        seq.ratioParams.ratioMode = 6;
    }
};

} // namespace

TEST(FlimLifetimePixels, EveryPixelGetsTheLifetimeOfItsPhotons)
{
    FlimImage2x2 im;
    heapT<float> out;
    ASSERT_EQ(im.seq.getRegionPixels(3, 0, 0, 0, out, nullptr, nullptr), 0);
    ASSERT_EQ(out.count(), 4);
    EXPECT_NEAR(out.data()[0], 1.5, 0.05);
    EXPECT_NEAR(out.data()[1], 3.0, 0.1);
    EXPECT_EQ(out.data()[2], 0.0f);  // no photons
    EXPECT_EQ(out.data()[3], out.data()[0]);
    // The same fit as a ROI over that one pixel.
    im.seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 0, 1, 1)));
    EXPECT_FLOAT_EQ(roiFlimLifetime(im.seq, 0, 0), out.data()[1]);
    // One pixel asked for.
    const vec2<int> point{1, 0};
    ASSERT_EQ(im.seq.getRegionPixels(3, 0, 0, 0, out, &point, nullptr), 0);
    ASSERT_EQ(out.count(), 1);
    EXPECT_NEAR(out.data()[0], 3.0, 0.1);
    // Refused: another region, a frame past the end, no photon data.
    EXPECT_EQ(im.seq.getRegionPixels(3, 0, 1, 0, out, nullptr, nullptr), 256);
    EXPECT_EQ(im.seq.getRegionPixels(3, 5, 0, 0, out, nullptr, nullptr), 256);
    im.seq.flimStore.reset();
    EXPECT_EQ(im.seq.getRegionPixels(3, 0, 0, 0, out, nullptr, nullptr), 256);
}

TEST(FlimLifetimePixels, ATwoComponentStreamGivesBothLifetimes)
{
    // One pixel's photons: round(150 exp(-t / 3 ns) + 100 exp(-t / 0.5 ns)) in
    // each bin from bin 100 on, packed as the photon blocks store them.
    flimtesting::FitWindowPreferences prefs;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 1, 1, 1, 1, 1), 0);
    const double bin = 0.01220703125;
    std::vector<int> times;
    for (int t = 0; t + 100 < 4096; ++t)
        for (long k = std::lround(150 * std::exp(-t * bin / 3) + 100 * std::exp(-t * bin / 0.5)); k > 0; --k)
            times.push_back(100 + t);
    ASSERT_LT(times.size(), 65536u);
    *static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0)) = std::uint16_t(times.size());
    seq.flimStore = flimtesting::storeOf({times});
    FlimHist h(&seq);
    ASSERT_EQ(seq.flimStore->accumulateHistogram(seq, 0, 1, 1, h.counts.data()), 0);
    EXPECT_EQ(h.photonCount(), times.size());
    h.fit(0, 4095, FlimHist::Options{0.2, 40, 4}, nullptr);
    ASSERT_TRUE(h.fitted);
    EXPECT_EQ(h.binWidth, bin);
    // the component of the larger amplitude at the window start first
    EXPECT_NEAR(h.tau1, 3.0, 0.03);
    EXPECT_NEAR(h.tau2, 0.5, 0.01);
    EXPECT_NEAR(h.a1, 150 * std::exp(-(h.fitStart - 100) * bin / 3), 2);
    EXPECT_NEAR(h.a2, 100 * std::exp(-(h.fitStart - 100) * bin / 0.5), 2);
}

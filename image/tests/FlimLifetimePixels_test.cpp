// Lifetime display values: each pixel's photons fitted into its lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/document/FlimHist.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageRoiFlim.h"
#include "image/tests/FlimTestSupport.h"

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
// lifetimes of 1.5, 3, none and 1.5 ns.
struct FlimImage2x2 {
    flimtesting::FitWindowPreferences prefs;
    SeqImage seq;
    FlimImage2x2()
    {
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

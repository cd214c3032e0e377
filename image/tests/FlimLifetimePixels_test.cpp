// Lifetime display values: each pixel's photons fitted into its lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/document/FlimHist.h"
#include "image/pixels/FlimPhotons.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageRoiFlim.h"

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
    SeqImage seq;
    FlimImage2x2()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 2, 2, 1, 1, 1), 0);
        const std::vector<int> a = decay(1.5), b = decay(3.0);
        const std::vector<int>* pixels[4] = {&a, &b, nullptr, &a};
        auto store = std::make_unique<FlimPhotonStore>();
        store->startIndex.allocate(4, true);
        store->blockNumber.allocate(4, true);
        std::vector<int> entries;
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
        for (int i = 0; i < 4; ++i) {
            store->startIndex[i] = std::int32_t(entries.size());
            p[i] = std::uint16_t(pixels[i] ? pixels[i]->size() : 0);
            if (pixels[i])
                entries.insert(entries.end(), pixels[i]->begin(), pixels[i]->end());
        }
        heapT<unsigned char>* block = store->blocks.addNew();
        block->allocate(std::int64_t(entries.size() + entries.size() / 2 + 2), true);
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const unsigned v = 4095u - unsigned(entries[j]);
            unsigned char* at = block->data() + j + j / 2;
            if (j % 2 == 0) {
                at[0] = std::uint8_t(v >> 4);
                at[1] = std::uint8_t((at[1] & 0x0F) | ((v & 0x0F) << 4));
            } else {
                at[0] = std::uint8_t((at[0] & 0xF0) | (v >> 8));
                at[1] = std::uint8_t(v & 0xFF);
            }
        }
        seq.photons = std::move(store);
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
    im.seq.photons.reset();
    EXPECT_EQ(im.seq.getRegionPixels(3, 0, 0, 0, out, nullptr, nullptr), 256);
}

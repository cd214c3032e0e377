#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "image/document/BioImage.h"

namespace {

void fill(BioImage& im, int frames, int channels)
{
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            auto* p = static_cast<std::uint16_t*>(im.frameData(f, c, 0, 0));
            for (int i = 0; i < 20; ++i)
                p[i] = std::uint16_t(100 * f + 10 * c + i);
        }
}

}  // namespace

TEST(LowestNMeanFrame, ConvertsFiltersAndCaches)
{
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 5, 4, 2, 3, 1), 0);
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    fill(im, 3, 2);
    heapT<float> out;
    // N = 0: the frame as floats
    ASSERT_EQ(im.lowestNMeanFrame(1, 1, out, {3, 3}, 0), 0);
    ASSERT_EQ(out.count(), 20);
    EXPECT_EQ(out.data()[7], 117.0f);
    // N = 1, 3 x 3: the window minimum; pixel (2, 1) sees (1 .. 3, 0 .. 2): minimum index 1
    ASSERT_EQ(im.lowestNMeanFrame(1, 1, out, {3, 3}, 1), 0);
    EXPECT_EQ(out.data()[1 * 5 + 2], 111.0f);
    // the same request again comes from the cache, not the pixels
    static_cast<std::uint16_t*>(im.frameData(1, 1, 0, 0))[1] = 0;
    ASSERT_EQ(im.lowestNMeanFrame(1, 1, out, {3, 3}, 1), 0);
    EXPECT_EQ(out.data()[1 * 5 + 2], 111.0f);
    // a changed N, window or frame recomputes
    ASSERT_EQ(im.lowestNMeanFrame(1, 1, out, {3, 3}, 2), 0);
    EXPECT_EQ(out.data()[1 * 5 + 2], float((0 + 112) / 2));
    ASSERT_EQ(im.lowestNMeanFrame(-1, 0, out, {1, 1}, 1), 0);  // the current frame, 0
    EXPECT_EQ(out.data()[4], 4.0f);
    // a channel without a place in the cache is still computed
    ASSERT_EQ(im.lowestNMeanFrame(0, 5, out, {1, 1}, 0), 0);
}

TEST(LowestNMeanFrame, ConcurrentCallersOfOneImage)
{
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 5, 4, 2, 3, 1), 0);
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    fill(im, 3, 2);
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            heapT<float> out;
            for (int k = 0; k < 200; ++k) {
                const int f = (t + k) % 3, c = k % 2, n = 1 + k % 2;  // pixel (0, 0): its own value either way
                if (im.lowestNMeanFrame(f, c, out, {3, 3}, n) != 0 || out.data()[0] != float(100 * f + 10 * c))
                    ++bad[std::size_t(t)];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0));
}

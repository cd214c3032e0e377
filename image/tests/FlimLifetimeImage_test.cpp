// Lifetime images: pixels pooled into blocks of the binning, one fit a block,
// kept in the cache until a setting of the fit changes.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"
#include "image/tests/FlimTestSupport.h"
#include "platform/dispatch.h"

namespace {

// Arrival times of n photons decaying with tau (ns) from bin 100: the
// quantiles (k + phase) / n of the exponential, so that pixels of different
// phases pooled together fill in each other's gaps.
std::vector<int> decayTimes(int n, double tau, double phase = 0.5)
{
    std::vector<int> t;
    for (int k = 0; k < n; ++k)
        t.push_back(100 + int(-tau / 0.01220703125 * std::log(1 - (k + phase) / n)));
    return t;
}

// Keeps the lifetime binning and fit method of a test.
struct LifetimeSettings {
    std::int32_t binning = UtilPanelFlim::binning, method = ImageOptions::flimFitMethod;
    ~LifetimeSettings()
    {
        UtilPanelFlim::binning = binning;
        ImageOptions::flimFitMethod = method;
    }
};

// The lifetime of pixel (x, y) of the 10 x 10 image: one value per 4 x 4 block.
double blockTau(int x, int y)
{
    return 1.0 + 0.5 * (x / 4) + 1.5 * (y / 4);
}

// A one-frame 10 x 10 image, 150 photons a pixel decaying with its block's lifetime.
struct TenByTen {
    flimtesting::FitWindowPreferences prefs{1, 25};
    LifetimeSettings kept;
    BioImage im{1};
    TenByTen()
    {
        EXPECT_EQ(im.setupFormat({1, 1}, 2, 10, 10, 1, 1, 1), 0);
        im.setLoaded(true);
        auto* p = static_cast<std::uint16_t*>(im.frameData(0, 0, 0, 0));
        std::vector<std::vector<int>> perPixel;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                perPixel.push_back(decayTimes(150, blockTau(x, y), ((x % 4) * 4 + y % 4 + 0.5) / 16));
                p[y * 10 + x] = 150;
            }
        im.flimStore = flimtesting::storeOf(perPixel);
        ImageOptions::flimFitMethod = 1;
    }
};

} // namespace

TEST(FlimLifetimeImage, BlocksOfTheBinningAreFittedOnceAndKept)
{
    TenByTen fx;
    FlimImage& f = *fx.im.flimStore;
    UtilPanelFlim::binning = 4;
    heapT<float> out;
    ASSERT_EQ(f.lifetimeImage(fx.im, 0, 0, 0, out), 0);
    ASSERT_EQ(out.count(), 100);
    // Every pixel of a block (4 x 4, 2 x 4, ..., 2 x 2 at the corner) has the
    // block's lifetime, fitted from the photons of the whole block.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const float v = out.data()[y * 10 + x];
            EXPECT_EQ(v, out.data()[(y / 4 * 4) * 10 + x / 4 * 4]) << x << "," << y;
            EXPECT_NEAR(v, blockTau(x, y), 0.05 * blockTau(x, y)) << x << "," << y;
        }
    EXPECT_EQ(f.lifetimeCache.binning, 4);
    EXPECT_EQ(f.lifetimeCache.computed, std::vector<std::uint8_t>(100, 1));

    // Every setting of the fit refits, never shows the lifetimes of the old one.
    const std::vector<float> first(out.data(), out.data() + 100), failed(100, 0.0f);
    auto lifetimes = [&] {
        EXPECT_EQ(f.lifetimeImage(fx.im, 0, 0, 0, out), 0);
        return std::vector<float>(out.data(), out.data() + 100);
    };
    // A fit range that ends before the fit window starts fails every fit.
    f.fitRangeMax = 150;
    EXPECT_EQ(lifetimes(), failed);
    f.fitRangeMax = 4095;
    EXPECT_EQ(lifetimes(), first);
    f.fitRangeMin = 3000;
    EXPECT_EQ(lifetimes(), failed);
    f.fitRangeMin = 0;
    EXPECT_EQ(lifetimes(), first);
    // So does a fit window of the option dialog that holds too few bins.
    Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).setValue(kv::Value(1.01));
    EXPECT_EQ(lifetimes(), failed);
    Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).setValue(kv::Value(25.0));
    Pref(kv::Value("FlimOptionOffsetFromPeakNs")).setValue(kv::Value(30.0));
    EXPECT_EQ(lifetimes(), failed);
    Pref(kv::Value("FlimOptionOffsetFromPeakNs")).setValue(kv::Value(1.0));
    EXPECT_EQ(lifetimes(), first);
    // Another binning starts the cache anew.
    UtilPanelFlim::binning = 3;
    ASSERT_EQ(f.lifetimeImage(fx.im, 0, 0, 0, out), 0);
    EXPECT_EQ(f.lifetimeCache.binning, 3);
    EXPECT_NE(std::vector<float>(out.data(), out.data() + 100), first);
    // So does another method.
    ImageOptions::flimFitMethod = 2;
    ASSERT_EQ(f.lifetimeImage(fx.im, 0, 0, 0, out), 0);
    EXPECT_EQ(f.lifetimeCache.method, 2);
    EXPECT_NEAR(out.data()[0], 1.0, 0.05);

    // Frames, sub-images and channels out of range.
    for (auto [frame, sub, channel] : {std::tuple{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
        EXPECT_EQ(f.lifetimeImage(fx.im, frame, sub, channel, out), 256) << frame << sub << channel;
    // A reset releases the cache.
    f.reset(fx.im);
    EXPECT_TRUE(f.lifetimeCache.computed.empty());
}

TEST(FlimLifetimeImage, ManyBandsGiveTheLifetimesOfOne)
{
    // 64 rows at binning 2 run in bands on every processor; the result is that
    // of one band.
    flimtesting::FitWindowPreferences prefs{1, 25};
    LifetimeSettings kept;
    ImageOptions::flimFitMethod = 1;
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 6, 64, 1, 1, 1), 0);
    im.setLoaded(true);
    auto* p = static_cast<std::uint16_t*>(im.frameData(0, 0, 0, 0));
    std::vector<std::vector<int>> perPixel;
    for (int i = 0; i < 6 * 64; ++i) {
        perPixel.push_back(decayTimes(300, 1.0 + (i / 12) * 0.1, ((i % 2) * 2 + i / 6 % 2 + 0.5) / 4));
        p[i] = 300;
    }
    im.flimStore = flimtesting::storeOf(perPixel);
    UtilPanelFlim::binning = 2;
    heapT<float> out;
    ASSERT_EQ(im.flimStore->lifetimeImage(im, 0, 0, 0, out), 0);
    for (int row = 0; row < 64; row += 2) {
        FlimHist h(&im);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(im.flimStore->accumulateHistogram(im, (row + k) * 6, 2, 1, h.counts.data()), 0);
        h.fit(0, 4095, FlimHist::currentOptions(), nullptr);
        ASSERT_TRUE(h.fitted) << row;
        EXPECT_FLOAT_EQ(out.data()[row * 6], float(h.tau1)) << row;
        EXPECT_EQ(out.data()[row * 6 + 7], out.data()[row * 6]) << row;
    }
}

TEST(FlimLifetimeImage, SparseFramesArePooledOverTheirTemporalBin)
{
    flimtesting::FitWindowPreferences prefs{1, 25};
    LifetimeSettings kept;
    ImageOptions::flimFitMethod = 1;
    // A sparse image of 2 points, 10 frames; frame f's photons decay with 1 + 0.2 f ns.
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 2, 1, 1, 10, 1), 0);
    im.fixedPixelCount = 2;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 10; ++f)
        for (int k = 0; k < 2; ++k) {
            perPixel.push_back(decayTimes(400, 1 + 0.2 * f));
            static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0))[k] = 400;
        }
    im.flimStore = flimtesting::storeOf(perPixel);
    FlimImage& store = *im.flimStore;
    UtilPanelFlim::binning = 4;
    // Frame 9 is pooled with frame 8 only: between their lifetimes 2.6 and 2.8.
    const double tau = store.lifetimeAtFrame(im, 9, 0);
    EXPECT_GT(tau, 2.6);
    EXPECT_LT(tau, 2.8);
    EXPECT_EQ(store.lifetimeAtFrame(im, 8, 0), tau);
    std::vector<std::uint8_t> flags(20, 0);
    flags[16] = flags[18] = 1;
    EXPECT_EQ(store.lifetimeCache.computed, flags);
    // Frames 0-3 are one pool.
    const double early = store.lifetimeAtFrame(im, 2, 0);
    EXPECT_GT(early, 1.2);
    EXPECT_LT(early, 1.45);
    EXPECT_EQ(store.lifetimeAtFrame(im, 0, 0), early);
}

TEST(FlimLifetimeImage, EachSparsePointHasItsOwnLifetimeAlsoWhenAskedFromManyThreads)
{
    flimtesting::FitWindowPreferences prefs{1, 25};
    LifetimeSettings kept;
    ImageOptions::flimFitMethod = 1;
    UtilPanelFlim::binning = 2;
    // Three points, six frames: point k's photons decay with 1 + k ns in every frame.
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 3, 1, 1, 6, 1), 0);
    im.fixedPixelCount = 3;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 3; ++k) {
            perPixel.push_back(decayTimes(400, 1 + k, (f % 2 + 0.5) / 2));
            static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0))[k] = 400;
        }
    im.flimStore = flimtesting::storeOf(perPixel);
    FlimImage& store = *im.flimStore;
    // Every (point, frame) at once: the shared cache ends as one caller at a time would leave it.
    std::vector<double> tau(18);
    kv::dispatch::parallelFor(tau.size(), [&](std::size_t i) { tau[i] = store.lifetimeAt(im, i % 3, i / 3, 0); });
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(tau[std::size_t(f * 3 + k)], 1 + k, 0.15) << f << " " << k;
            EXPECT_EQ(store.lifetimeAt(im, k, f, 0), tau[std::size_t(f * 3 + k)]);
        }
    EXPECT_EQ(store.lifetimeAt(im, 0, 3, 0), store.lifetimeAtFrame(im, 3, 0));
    // A point, frame or channel the image does not have.
    EXPECT_EQ(store.lifetimeAt(im, 3, 0, 0), 0);
    EXPECT_EQ(store.lifetimeAt(im, -1, 0, 0), 0);
    EXPECT_EQ(store.lifetimeAt(im, 0, 6, 0), 0);
    EXPECT_EQ(store.lifetimeAt(im, 0, 0, 1), 0);
}

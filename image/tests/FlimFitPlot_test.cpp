// The external FLIM view's fit plots: their fit type, fit range, bounds and the
// lifetime their exponential fit gives back.
#include <cmath>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "image/document/FlimFitPlot.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/ImageOptions.h"
#include "image/tests/FlimTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// counts a exp(-t / tau) + offset from the peak at bin 100 on, bins of the standard width.
FlimHist decay(double a, double tau, double offset, int bins = FlimHist::binCount)
{
    FlimHist h;
    h.counts.assign(std::size_t(bins), 0);
    for (int b = 100; b < bins; ++b) {
        const double t = (b - 100) * h.binWidth;
        h.counts[std::size_t(b)] = std::uint32_t(std::lround(a * std::exp(-t / tau) + offset));
    }
    return h;
}

class FlimFitPlots : public ::testing::Test {
protected:
    PrefStore store;
    PrefStore* previous = nullptr;
    kdtest::KeptValue<std::int32_t> method{ImageOptions::flimFitMethod};
    void SetUp() override
    {
        previous = PrefStore::current();
        store.setPref(kv::Value::dictionary());
        PrefStore::setCurrent(&store);
        flim::rememberedFlimFitType() = 0;
    }
    void TearDown() override
    {
        flim::prepareExternalFlimGraph(image);
        PrefStore::setCurrent(previous);
    }
    BioImage image{1};
};

} // namespace

TEST(FlimFitPlot, FitTypeFromTheMethodAndTheRememberedType)
{
    const struct {
        int method, remembered, type;
    } cases[] = {{1, 0, 1}, {3, 2, 1}, {2, 4, 3}, {1, 3, 3}, {4, 0, 2}, {4, 3, 4}, {4, 1, 2}, {7, 0, 0}, {0, 4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(flim::fitTypeForMethod(c.method, c.remembered), c.type) << c.method << " " << c.remembered;
}

TEST(FlimFitPlot, BoundsKeepDecaysAndNonNegativeAmplitudes)
{
    std::vector<double> lo, up, sc;
    const double one[] = {5, 200, -0.5, 0, 0};
    graph::FitPlot::fitBounds(1, one, lo, up, sc);
    ASSERT_EQ(lo.size(), 5u);
    EXPECT_EQ(lo, (std::vector<double>{0, 0, -1e20, 0, -1e20}));
    EXPECT_EQ(up, (std::vector<double>{1e20, 1e20, 0, 1e20, 0}));
    EXPECT_DOUBLE_EQ(sc[0], 2);    // max(|offset|, |a1|) / 100
    EXPECT_DOUBLE_EQ(sc[1], 20);   // a1 / 10
    EXPECT_DOUBLE_EQ(sc[2], 0.05);  // |rate| / 10
    const double none[] = {300, -0.25, 40, -2, 0};
    graph::FitPlot::fitBounds(3, none, lo, up, sc);
    EXPECT_EQ(lo, (std::vector<double>{0, -1e20, 0, -1e20, 0}));
    EXPECT_EQ(up, (std::vector<double>{1e20, 0, 1e20, 0, 0}));
    EXPECT_DOUBLE_EQ(sc[0], 30);
    EXPECT_DOUBLE_EQ(sc[3], 0.2);
}

TEST_F(FlimFitPlots, AHistogramBecomesAFittedPlotOfItsFitWindow)
{
    ImageOptions::flimFitMethod = 1;
    FlimHist h = decay(2000, 2.0, 5);
    h.fit(0, FlimHist::binCount - 1);
    ASSERT_TRUE(h.fitted);
    flim::prepareExternalFlimGraph(image);
    graph::Graph& g = flim::externalFlimGraph();
    EXPECT_EQ(g.plots.count(), 0);
    ASSERT_GE(g.xaxes.count(), 1);
    EXPECT_EQ(g.xaxes.at(0)->label.text, "ns:");
    EXPECT_EQ(g.xaxes.at(0)->unit.text, "ns");
    EXPECT_DOUBLE_EQ(g.xaxes.at(0)->step, h.binWidth);

    const kv::Color red{1, 0, 0, 1};
    graph::FitPlot* p = flim::addFlimFitPlot(image, h, &red);
    ASSERT_EQ(g.plots.count(), 1);
    EXPECT_EQ(p->drawMode, 1);
    EXPECT_EQ(p->fitType, 1);
    EXPECT_EQ(p->yAxis->unit.text, "photon");
    EXPECT_DOUBLE_EQ(p->yAxis->dispEnd(), double(h.peakCount()));
    EXPECT_DOUBLE_EQ(p->fitRange[0], h.fitStart * h.binWidth);
    EXPECT_DOUBLE_EQ(p->fitRange[1], h.fitEnd * h.binWidth);
    ASSERT_EQ(p->seriesColors.size(), 1u);
    // The plot library's exponential fit gives the lifetime back: c + a exp(b t), b = -1 / tau.
    const graph::Plot::Fit* f = p->fits.at(0);
    ASSERT_TRUE(f && f->valid);
    EXPECT_NEAR(-1.0 / f->c[2], 2.0, 0.02);
    EXPECT_NEAR(f->c[0], 5, 1);

    // A second histogram gets a y axis of its own; a short one is drawn as markers.
    FlimHist shortHist = decay(300, 0.3, 0, 150);
    shortHist.fitStart = 100;
    shortHist.fitEnd = 149;
    graph::FitPlot* q = flim::addFlimFitPlot(image, shortHist, nullptr);
    EXPECT_EQ(q->drawMode, 2);
    EXPECT_NE(q->yAxis, p->yAxis);
    EXPECT_EQ(g.yaxes.count(), 2);

    // Choosing "double exponential (no offset)" in the plot makes the method 4;
    // the graph remembers a type without offset across a rebuild.
    q->fitType = 4;
    q->fitTypeChosen(4);
    EXPECT_EQ(ImageOptions::flimFitMethod, 4);
    EXPECT_EQ(Pref("FlimFitMethod").intValue(0), 4);
    p->fitType = 4;
    ImageOptions::flimFitMethod = 2;
    flim::prepareExternalFlimGraph(image);
    EXPECT_EQ(flim::rememberedFlimFitType(), 4);
    EXPECT_EQ(g.plots.count(), 0);
    EXPECT_EQ(g.yaxes.count(), 0);
    EXPECT_EQ(flim::addFlimFitPlot(image, h, nullptr)->fitType, 3);
}

TEST_F(FlimFitPlots, ASharedFitRangeAppliesToEveryPlot)
{
    Pref("FlimFitNotSeparateFitRange").setValue(kv::Value(std::int64_t(1)));
    FlimHist a = decay(2000, 2.0, 5), b = decay(1000, 1.0, 2);
    a.fit(0, FlimHist::binCount - 1);
    b.fit(0, FlimHist::binCount - 1);
    flim::prepareExternalFlimGraph(image);
    graph::FitPlot* p = flim::addFlimFitPlot(image, a, nullptr);
    graph::FitPlot* q = flim::addFlimFitPlot(image, b, nullptr);
    ASSERT_TRUE(p->fitRangeShared && q->fitRangeShared);
    // The second plot's window was set on both.
    EXPECT_DOUBLE_EQ(p->fitRange[0], q->fitRange[0]);
    EXPECT_DOUBLE_EQ(p->fitRange[1], q->fitRange[1]);
    q->setFitRange(2.0, 20.0);
    EXPECT_DOUBLE_EQ(p->fitRange[0], 2.0);
    EXPECT_DOUBLE_EQ(p->fitRange[1], 20.0);
    ASSERT_TRUE(p->fits.at(0)->valid);
    EXPECT_NEAR(-1.0 / p->fits.at(0)->c[2], 2.0, 0.05);
}

TEST_F(FlimFitPlots, ASparsePixelImageShowsFiveOfItsPixels)
{
    // 7 points, 2 frames; point k holds k + 1 photons in each frame.
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 7, 1, 1, 2, 1), 0);
    im.fixedPixelCount = 7;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 7; ++k) {
            perPixel.push_back(std::vector<int>(std::size_t(k + 1), 200 + 10 * k));
            static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0))[k] = std::uint16_t(k + 1);
        }
    im.flimStore = flimtesting::storeOf(perPixel);
    std::string lifetimes, photons, peaks, result;
    ASSERT_EQ(flim::showFlimHistogram(im, nullptr, {}, &lifetimes, &photons, &peaks, &result, false), 0);
    ASSERT_EQ(im.flimStore->shownHistograms.size(), 5u);
    EXPECT_EQ(flim::externalFlimInfoText(), "2 photons,4 photons,6 photons,8 photons,10 photons");
    EXPECT_EQ(flim::externalFlimGraph().plots.count(), 5);
    EXPECT_EQ(im.flimStore->shownHistograms[3]->counts[230], 8u);
    EXPECT_EQ(photons, "2 photons4 photons6 photons8 photons10 photons");
    // Too few photons to fit: the result lines say so after the header.
    EXPECT_EQ(result, flim::resultHeader(im) + "-----");
    EXPECT_EQ(lifetimes.substr(0, 9), "fit error");

    // A second call reuses the histograms; clearing makes them anew.
    const FlimHist* first = im.flimStore->shownHistograms[0].get();
    ASSERT_EQ(flim::showFlimHistogram(im, nullptr, {}, nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_EQ(im.flimStore->shownHistograms[0].get(), first);
    EXPECT_NE(flim::showFlimHistogram(im, nullptr, {}, nullptr, nullptr, nullptr, nullptr, true), 0);  // no Igor Pro
    flim::clearFlimHistograms(im);
    EXPECT_TRUE(im.flimStore->shownHistograms.empty());

    // An image without FLIM data: nothing.
    BioImage plain(1);
    std::string none;
    EXPECT_EQ(flim::showFlimHistogram(plain, nullptr, {}, &none, &none, &none, &none, false), 270);
    EXPECT_TRUE(none.empty());
}

// FLIM over ROIs: a ROI's photon histogram and the lifetime the "ratio" trace
// shows in ratio mode 6.
#include <cmath>

#include <gtest/gtest.h>

#include "bridges/igor.h"
#include "image/document/FlimFitPlot.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageRoiFlim.h"
#include "image/tests/FlimTestSupport.h"

namespace {

// Arrival times of n photons decaying with tau (ns) from bin 100: the
// quantiles of the exponential, so the histogram follows it closely.
std::vector<int> decayTimes(int n, double tau)
{
    std::vector<int> t;
    for (int k = 0; k < n; ++k)
        t.push_back(100 + int(-tau / 0.01220703125 * std::log(1 - (k + 0.5) / n)));
    return t;
}

// 4 x 4 pixels, two frames, 400 photons a pixel: lifetime 2 ns in frame 0, 3.5 ns in frame 1.
struct FlimSequence {
    flimtesting::FitWindowPreferences prefs;
    SeqImage seq;
    FlimSequence()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 4, 4, 1, 2, 1), 0);
        std::vector<std::vector<int>> perPixel;
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 16; ++k) {
                static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0))[k] = 400;
                perPixel.push_back(decayTimes(400, f == 0 ? 2.0 : 3.5));
            }
        seq.flimStore = flimtesting::storeOf(perPixel);
        seq.setLoaded(true);
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 4, 4)));
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 1)));
    }
};

} // namespace

TEST(RoiFlim, HistogramOfTheRoiPixelsAndItsLifetime)
{
    FlimSequence fx;
    FlimHist h;
    ASSERT_EQ(roiFlimHistogram(fx.seq, 0, 1, 0, true, h), 0);
    EXPECT_EQ(h.photonCount(), 800u);  // two pixels
    EXPECT_EQ(h.counts[100], 2u * 2);  // the first two quantiles of each pixel fall into bin 100
    EXPECT_NEAR(roiFlimLifetime(fx.seq, 0, 0), 2.0, 0.1);
    EXPECT_NEAR(roiFlimLifetime(fx.seq, 1, 0), 3.5, 0.15);

    SeqImage plain;
    ASSERT_EQ(plain.setupFormat({1, 1}, 2, 4, 4, 1, 1, 1), 0);
    EXPECT_NE(roiFlimHistogram(plain, 0, 0, 0, true, h), 0);  // no photon data
    EXPECT_EQ(roiFlimLifetime(plain, 0, 0), 0.0f);
}

TEST(RoiFlim, RatioModeSixTracesTheLifetime)
{
    FlimSequence fx;
    fx.seq.ratioParams.ratioMode = 6;
    ASSERT_EQ(fx.seq.updateTimeCoursePlots(), 0);
    ASSERT_EQ(fx.seq.calcRoiTimeCourses(), 0);
    SeqPlot* ratio = fx.seq.timeCoursePlot(4);
    ASSERT_NE(ratio, nullptr);
    EXPECT_NEAR(ratio->storedValue(0, 0, 0), 2.0, 0.1);
    EXPECT_NEAR(ratio->storedValue(0, 1, 0), 3.5, 0.15);
    EXPECT_NEAR(ratio->storedValue(1, 1, 0), 3.5, 0.3);
}

TEST(RoiFlim, TheFlimViewShowsTheSelectedRoi)
{
    FlimSequence fx;
    fx.seq.roiSet.activeRoi = 1;
    std::string photons, result;
    ASSERT_EQ(flim::showFlimHistogram(fx.seq, nullptr, {}, nullptr, &photons, nullptr, &result, false), 0);
    EXPECT_EQ(photons, "800 photons");  // the two pixels of ROI 2
    const std::string header = flim::resultHeader(fx.seq);
    EXPECT_EQ(result.substr(0, header.size() - 1), header.substr(0, header.size() - 1));
    EXPECT_EQ(result.substr(header.size() - 1, 8), "\tRoi(2)\n");
    ASSERT_EQ(fx.seq.flimStore->shownHistograms.size(), 1u);
    EXPECT_NEAR(fx.seq.flimStore->shownHistograms[0]->tau1, 2.0, 0.1);
    EXPECT_EQ(flim::externalFlimInfoText(), "800 photons");

    // Without a selected ROI: the whole image, made anew after a clear.
    fx.seq.roiSet.activeRoi = -1;
    flim::clearFlimHistograms(fx.seq);
    photons.clear();
    ASSERT_EQ(flim::showFlimHistogram(fx.seq, nullptr, {}, nullptr, &photons, nullptr, nullptr, false), 0);
    EXPECT_EQ(photons, "6,400 photons");
}

TEST(RoiFlim, SparsePixelHistogramsTakeTheRoiColoursAndGoToIgorAsWaves)
{
    // A sparse-pixel sequence of 7 pixels and 2 frames: pixel i has i + 1 photons
    // at bin 50 + i in each frame; only the first 5 pixels are shown.
    flimtesting::FitWindowPreferences prefs;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 7, 1, 1, 2, 1), 0);
    seq.fixedPixelCount = 7;
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 7; ++i) {
            static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0))[i] = std::uint16_t(i + 1);
            perPixel.push_back(std::vector<int>(std::size_t(i + 1), 50 + i));
        }
    seq.flimStore = flimtesting::storeOf(perPixel);
    seq.setLoaded(true);
    seq.exp_time = 3900000000;
    seq.exp_time_subsec = 32768;

    ASSERT_EQ(flim::showFlimHistogram(seq, nullptr, {}, nullptr, nullptr, nullptr, nullptr, false), 0);
    graph::Graph& g = flim::externalFlimGraph();
    ASSERT_EQ(g.plots.count(), 5);
    for (int i = 0; i < 5; ++i) {
        const auto& colours = g.plots.at(i)->seriesColors;
        ASSERT_EQ(colours.size(), 1u) << i;
        ASSERT_TRUE(colours[0].has_value()) << i;
        const kv::Color want = seq.roiColor(i);
        EXPECT_DOUBLE_EQ(colours[0]->red, want.red) << i;
        EXPECT_DOUBLE_EQ(colours[0]->green, want.green) << i;
        EXPECT_DOUBLE_EQ(colours[0]->blue, want.blue) << i;
    }
    EXPECT_EQ(flim::externalFlimInfoText(), "2 photons,4 photons,6 photons,8 photons,10 photons");

    // To Igor Pro: each histogram a wave of its own in a new data folder, shown as black markers.
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    struct PutBack {
        ~PutBack() { igor::setChannel(nullptr); }
    } putBack;
    ASSERT_EQ(flim::showFlimHistogram(seq, nullptr, {}, nullptr, nullptr, nullptr, nullptr, true), 0);
    const std::string name = igor::legalName(sequenceTimeCode(seq.exp_time, seq.exp_time_subsec) + "_flim");
    ASSERT_EQ(igorPro.waves.size(), 5u);
    ASSERT_EQ(igorPro.traffic.size(), 15u);
    for (std::size_t i = 0; i < 5; ++i) {
        const igor::Wave& w = igorPro.waves[i];
        EXPECT_EQ(w.name, name);
        EXPECT_EQ(w.numberType, igor::kInt32);
        EXPECT_EQ(w.points, FlimHist::binCount);
        EXPECT_EQ(w.xUnit, "ns");
        EXPECT_EQ(w.dataUnit, "");
        EXPECT_DOUBLE_EQ(w.xStep, flim::flimBinWidth(seq));
        EXPECT_DOUBLE_EQ(w.xOffset, flim::flimBinWidth(seq));  // the first point one bin width on
        const std::vector<double> v = w.values();
        EXPECT_EQ(v[50 + i], 2.0 * double(i + 1)) << i;
        EXPECT_EQ(igorPro.traffic[3 * i].rfind("NewDataFolder /O root:f", 0), 0u) << igorPro.traffic[3 * i];
        EXPECT_EQ(igorPro.traffic[3 * i + 1], "LoadWave " + name);
        EXPECT_EQ(igorPro.traffic[3 * i + 2], "Display " + name + "; ModifyGraph mode=2,rgb=(0,0,0)");
    }

    // A failing step ends the export with its status.
    igorPro.traffic.clear();
    igorPro.waves.clear();
    igorPro.failWith = 266;
    EXPECT_EQ(flim::showFlimHistogram(seq, nullptr, {}, nullptr, nullptr, nullptr, nullptr, true), 266);
    EXPECT_TRUE(igorPro.waves.empty());
}

// AFM height images: the surface fit, the result image and what goes to Igor Pro.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/AfmAnalysis.h"
#include "analysis/tests/LogCapture.h"
#include "bridges/igor.h"
#include "image/sequence/SeqImage.h"
#include "image/tools/ResultImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/qtHost.h"

namespace {

// A w x h float height image from f(x, y).
template <class F>
void heights(SeqImage& seq, int w, int h, F f)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, 6, w, h, 1, 1, 1), 0);
    auto* p = static_cast<float*>(seq.frameData(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] = float(f(x, y));
}

} // namespace

TEST(AfmAnalysis, TheSimplexAndTheFlattening)
{
    EXPECT_DOUBLE_EQ(afmSimplexConstant(), 0.1880892557650571);
    SeqImage seq;
    // The simplex moves one vertex at a time and settles early on larger
    // images; on a few pixels it reaches the plane.
    heights(seq, 3, 3, [](int x, int) { return 5 + 0.5 * x; });
    AfmAnalysis afm;
    ASSERT_EQ(afm.loadFrame(seq), 0);
    ASSERT_EQ(afm.width, 3);
    ASSERT_EQ(afm.height, 3);
    afm.fitSurface(true);
    EXPECT_GT(afm.iterations, 0);
    double worst = 0;
    for (double v : afm.data)
        worst = std::max(worst, std::fabs(v));
    EXPECT_LT(worst, 1e-9);  // a plane tilted in x is flattened to zero
    EXPECT_LT(afm.residual, 1e-12);

    // No pixel at or below the threshold: every vertex has the same value and the fit ends at once.
    ASSERT_EQ(afm.loadFrame(seq), 0);
    afm.threshold = -100;
    afm.fitSurface(false);
    EXPECT_EQ(afm.iterations, 0);
    EXPECT_EQ(afm.residual, 0);
}

// A tilted plane with a threshold that keeps fewer substrate pixels than the
// surface has terms: the analysis says so and leaves the heights as they were
// (a fit of ten terms to one pixel "flattens" the plane to any values); with
// enough substrate pixels the fit runs.
TEST(AfmAnalysis, TooFewSubstratePixelsForTheFitAreToldNotFlattened)
{
    SeqImage seq;
    heights(seq, 12, 10, [](int x, int y) { return 10 + 0.8 * x + 0.5 * y; });
    struct Case {
        double threshold;
        std::int64_t below;
        bool flattened;
    } cases[] = {{10.0, 1, false}, {10.9, 3, false}, {13.1, 17, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        LogCapture log;
        AfmAnalysis afm;
        ASSERT_EQ(afm.loadFrame(seq), 0);
        afm.threshold = c.threshold;
        EXPECT_EQ(afm.substratePixelCount(), c.below);
        const std::vector<double> raw = afm.data;
        const int st = finishAfmAnalysis(afm);
        if (!c.flattened) {
            EXPECT_EQ(st, kStatusCancelled);
            EXPECT_EQ(afm.data, raw);
            EXPECT_EQ(afm.resultImage, nullptr);
            EXPECT_NE(log.text.find("AFM analysis: only " + std::to_string(c.below) +
                                    " pixels lie at or below the threshold"),
                      std::string::npos)
                << log.text;
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(log.text.find("AFM analysis: only"), std::string::npos) << log.text;
            EXPECT_GT(afm.iterations, 0);
            EXPECT_NE(afm.resultImage, nullptr);
        }
    }
    adoptedResultImages().clear();
}

TEST(AfmAnalysis, ResultImageParticlesAndIgorWaves)
{
    // A flat substrate at 10 with two bumps of 30 and 50.
    SeqImage seq;
    heights(seq, 12, 10, [](int x, int y) {
        if (x >= 2 && x <= 3 && y >= 2 && y <= 3)
            return 40.0;
        if (x >= 8 && x <= 9 && y >= 6 && y <= 7)
            return 60.0;
        return 10.0;
    });
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    afmAnalysisCount = 0;
    for (int run = 0; run < 2; ++run) {
        AfmAnalysis afm;
        ASSERT_EQ(afm.loadFrame(seq), 0);
        ASSERT_EQ(afm.sendHistogram("rawpixel"), 0);
        afm.threshold = 20;
        ASSERT_EQ(finishAfmAnalysis(afm), 0);
        ASSERT_NE(afm.resultImage, nullptr);
        EXPECT_EQ(afm.resultImage->pixelType_(), 6);
        EXPECT_EQ(afm.resultImage->activeLutIndex, 8001);
        // the fit leaves the bumps standing above the substrate
        const auto* out = static_cast<const float*>(afm.resultImage->frameData(0, 0, 0, 0));
        EXPECT_GT(out[6 * 12 + 8] - out[0], 40);
        EXPECT_GT(afm.iterations, 0);
        const std::vector<float> maxima = afm.particleMaxima(nullptr);
        ASSERT_GE(maxima.size(), 2u);
    }
    igor::setChannel(nullptr);
    const std::string name = seq.dataIdText().substr(0, 10);
    auto sent = [&](const std::string& t) {
        return std::find(igorPro.traffic.begin(), igorPro.traffic.end(), t) != igorPro.traffic.end();
    };
    EXPECT_TRUE(sent("LoadWave " + igor::legalName(name + "_rawpixel")));
    EXPECT_TRUE(sent("LoadWave " + igor::legalName(name + "_finalFitAllPix")));
    const std::string max0 = igor::legalName(name + "_AFMmaxval0"), max1 = igor::legalName(name + "_AFMmaxval1");
    EXPECT_TRUE(sent("LoadWave " + max0));
    EXPECT_TRUE(sent("LoadWave " + max1));
    EXPECT_TRUE(sent("Make /O " + max1 + "_hist;Histogram /B=1 " + max1 + "," + max1 + "_hist;Display " + max1 +
                     "_hist;ModifyGraph mode=5, rgb=(0,0,0)"));
    for (const igor::Wave& w : igorPro.waves)
        if (w.name == max0)
            EXPECT_EQ(w.numberType, igor::kFloat32);
    EXPECT_EQ(afmAnalysisCount, 2);

    // Without an Igor Pro the analysis still runs to its end, and the log says
    // that the histograms and heights went nowhere.
    LogCapture log;
    AfmAnalysis afm;
    ASSERT_EQ(afm.loadFrame(seq), 0);
    EXPECT_EQ(afm.sendHistogram("rawpixel"), 0);
    afm.threshold = 20;
    EXPECT_EQ(finishAfmAnalysis(afm), 0);
    EXPECT_EQ(afmAnalysisCount, 3);
    EXPECT_NE(log.text.find("Igor Pro is not found in this computer."), std::string::npos) << log.text;
    adoptedResultImages().clear();
}

TEST(AfmAnalysis, TheResultOpensBelowAndRightOfItsSource)
{
    dialogtesting::installDialogHosts();
    SeqImage seq;
    heights(seq, 12, 10, [](int x, int) { return 10.0 + x; });
    const std::string title = "heights";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    AfmAnalysis afm;
    ASSERT_EQ(afm.loadFrame(seq), 0);
    ASSERT_EQ(afm.showResult(), 0);
    ASSERT_NE(afm.resultImage, nullptr);
    auto* sourceWindow = dynamic_cast<kv::qt::QtWindow*>(seq.window());
    auto* resultWindow = dynamic_cast<kv::qt::QtWindow*>(afm.resultImage->window());
    ASSERT_NE(sourceWindow, nullptr);
    ASSERT_NE(resultWindow, nullptr);
    // 50 points right of its source window and 50 points down.
    EXPECT_EQ(resultWindow->widget()->geometry().topLeft() - sourceWindow->widget()->geometry().topLeft(),
              QPoint(50, 50));
    adoptedResultImages().clear();
    seq.close();
}

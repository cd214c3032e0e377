// The intensity scatter plots of a real three-channel ImageJ hyperstack: the
// option menu's command opens the three pair windows over the image's own
// pixel pairs, and the selected quadrant turns the image's pixels red.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>

#include "app/PacketLocation.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "foundation/Pref.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "plot/graph/plotXY.h"
#include "seqplot/SeqImageIntensityScatteredPlotController.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

int redPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == qRgb(255, 0, 0);
    return n;
}

} // namespace

TEST(IntensityScatterFile, AHyperstackOpensItsPairWindowsAndPaintsTheQuadrant)
{
    KD_REQUIRE_TESTDATA(data);
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installSeqPlotWindows();
    installMediaFormatReaders();
    kv::qt::testing::NewWindowsClosed openedHere;

    PacketLocation l(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    ASSERT_EQ(openFileDispatcher(l), 0);
    kv::qt::testing::pumpEvents(100);
    SeqImage* stack = nullptr;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (auto* s = c ? dynamic_cast<SeqImage*>(c->windowt()) : nullptr; s && s->frameCount() > 1)
            stack = s;
    }
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->wavelengthCount, 3);
    ASSERT_EQ(stack->pixelType_(), 1);

    // "Intensity Scattered Plots" from the image's option menu
    messageT open;
    open.code = 31022;
    ASSERT_EQ(deliverMessage(stack->controller(), &open), 0);
    kv::qt::testing::pumpEvents(50);
    const auto plots = SeqImageIntensityScatteredPlotController::plotsForSeqImage(stack);
    ASSERT_EQ(plots.size(), 3u);
    const rectT<int> plane = stack->subRect(0);
    const std::int64_t n = std::int64_t(plane.s.x) * plane.s.y;
    SeqImageIntensityScatteredPlotController* first = nullptr;
    for (auto* c : plots) {
        const vec2<int> ch = c->chans();
        EXPECT_EQ(c->window()->title(),
                  stringf("scattered ch%d vs ch%d; %@", ch.x + 1, ch.y + 1, stack->window()->title()));
        auto* p = dynamic_cast<graph::PlotXY<unsigned char, unsigned char>*>(c->graphView()->graph()->plots.at(0));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->seriesValues.at(0)->count(), n);
        // the pairs are the two channels' values of the same pixels
        const auto* a = static_cast<const std::uint8_t*>(stack->frameData(stack->currentFrame, ch.x, 0, stack->currentZ));
        const auto* b = static_cast<const std::uint8_t*>(stack->frameData(stack->currentFrame, ch.y, 0, stack->currentZ));
        for (std::int64_t i = 0; i < n; i += 97) {
            ASSERT_EQ(p->seriesValues.at(0)->data()[i], a[i]) << i;
            ASSERT_EQ(p->xValues.at(0)->data()[i], b[i]) << i;
        }
        if (ch.x == 0 && ch.y == 1)
            first = c;
    }
    ASSERT_NE(first, nullptr);
    first->activate(true);
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::frontMostInstance(stack), first);

    // the quadrant of values at or above both thresholds painted over the image
    auto* imageWindow = dynamic_cast<kv::qt::QtWindow*>(stack->window());
    ASSERT_NE(imageWindow, nullptr);
    const QImage before = imageWindow->widget()->grab().toImage();
    GraphViewNS::ScatteredAnalysis& sa = *first->graphView()->scatteredAnalyze();
    sa.valid = true;
    sa.divideQuadrantThres = {20, 20};
    Pref("graphViewPlotAnalysis").setValue(kv::Value("divide to quadrants"));
    stack->setNeedsDisplayInRect(nullptr);
    kv::qt::testing::pumpEvents(20);
    const QImage after = imageWindow->widget()->grab().toImage();
    const QImage plotImage = first->graphView()->grab().toImage();
    if (const char* out = std::getenv("KD_SCATTER_SHOTS")) {
        after.save(QString(out) + "/scatter_image.png");
        plotImage.save(QString(out) + "/scatter_plot.png");
    }
    const auto* a = static_cast<const std::uint8_t*>(stack->frameData(stack->currentFrame, 0, 0, stack->currentZ));
    const auto* b = static_cast<const std::uint8_t*>(stack->frameData(stack->currentFrame, 1, 0, stack->currentZ));
    std::int64_t marked = 0;
    for (std::int64_t i = 0; i < n; ++i)
        marked += a[i] >= 20 && b[i] >= 20;
    ASSERT_GT(marked, 0);
    ASSERT_LT(marked, n);
    // the marked pixels turn red on the image
    EXPECT_GT(redPixels(after) - redPixels(before), 0);
    stack->close();
}

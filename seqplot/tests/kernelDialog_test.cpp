// The kernel window dialog: its extent controls narrow the kernel's window
// within their bounds and recompute the plot's coefficients; Cancel puts the
// opening extents back; the kernel's drawing shades what lies outside.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "seqplot/DialogSeqPlotCorrelationCoef.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SparseImagePlot.h"

namespace {

// One point of 9 frames 10 ms apart with a coefficient plot over a kernel -20 .. 20 ms.
struct KernelDialogFixture {
    std::unique_ptr<SeqImage> seq;
    SparseImagePlot* plot = nullptr;
    std::unique_ptr<SparseImageCorrelationCoefficientPlot> coef;

    KernelDialogFixture()
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 1, 1, 1, 9, 1), 0);
        seq->fixedPixelCount = 1;
        EXPECT_EQ(seq->allocateData(), 0);
        seq->setLoaded(true);
        seq->fixedInterval = 10;
        seq->pointList.appendCopy(vec3<unsigned short>{0, 0, 0});
        const int trace[9] = {0, 1, 4, 1, 0, 2, 5, 2, 0};
        for (int f = 0; f < 9; ++f)
            static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, 0))[0] = std::uint16_t(trace[f]);
        plot = dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get());
        coef = std::make_unique<SparseImageCorrelationCoefficientPlot>(seq.get(), plot);
        coef->sharedKernel.samples = {{-20, 0}, {-10, 1}, {0, 4}, {10, 1}, {20, 0}};
        coef->sharedKernel.preMs = coef->sharedKernel.postMs = 20;
        coef->makeKernelCells();
        EXPECT_EQ(coef->allocateValues(false), 0);
        EXPECT_EQ(coef->recomputeAll(), 0);
    }
};

} // namespace

TEST(KernelWindowDialog, ExtentsRecomputeWithinTheirBoundsAndCancelRestores)
{
    KernelDialogFixture fx;
    auto& k = fx.coef->sharedKernel;
    // The full window (-2 .. 2 frames) leaves frames 0, 1, 7 and 8 at 0.
    EXPECT_EQ(fx.coef->storedValue(0, 1, 0), 0.f);
    DialogSeqPlotCorrelationCoef d(fx.coef.get(), &k);
    EXPECT_EQ(d.extentBounds(4), (vec2<double>{0.1, 20}));
    EXPECT_EQ(d.extentBounds(5), (vec2<double>{0.1, 20}));
    d.applyExtent(4, 10);  // -1 .. 2 frames: frame 1 is computed now
    EXPECT_EQ(k.preMs, 10);
    EXPECT_NE(fx.coef->storedValue(0, 1, 0), 0.f);
    d.applyExtent(5, 0);  // not below 0.1 ms
    EXPECT_EQ(k.postMs, 0.1);
    d.applyExtent(4, 500);  // not beyond the kernel
    EXPECT_EQ(k.preMs, 20);
    d.finish(2);
    EXPECT_EQ(k.preMs, 20);
    EXPECT_EQ(k.postMs, 20);
    EXPECT_EQ(fx.coef->storedValue(0, 1, 0), 0.f);

    // Cancel without changes recomputes nothing; OK keeps the changes.
    fx.coef->setStoredValue(0, 4, 0, 42);
    DialogSeqPlotCorrelationCoef same(fx.coef.get(), &k);
    same.finish(2);
    EXPECT_EQ(fx.coef->storedValue(0, 4, 0), 42.f);
    same.applyExtent(5, 10);
    same.finish(1);
    EXPECT_EQ(k.postMs, 10);
}

TEST(KernelWindowDialog, DrawingShadesOutsideTheWindow)
{
    SparseImageCorrelationCoefficientPlot::Kernel k;
    k.samples = {{-20, 0}, {0, 1}, {20, 0}};
    k.preMs = 10;
    k.postMs = 20;
    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        kv::QtImageCanvas c(image);
        DialogSeqPlotCorrelationCoef::drawKernel(c, windowRect{0, 0, 100, 50}, k);
    }
    // x(-10 ms) = 25: grey left of it, white right of it away from the line.
    EXPECT_LT(qRed(image.pixel(10, 45)), 255);
    EXPECT_EQ(qRed(image.pixel(60, 45)), 255);
    EXPECT_EQ(qRed(image.pixel(98, 45)), 255);  // postMs reaches the last sample: no shading
    // The line passes the peak at the top middle.
    int top = 255;
    for (int y = 0; y < 4; ++y)
        top = std::min(top, qRed(image.pixel(50, y)));
    EXPECT_LT(top, 128);

    // Samples all at one time draw at the left edge.
    SparseImageCorrelationCoefficientPlot::Kernel flat;
    flat.samples = {{5, 0}, {5, 1}, {5, 2}};
    QImage one(40, 40, QImage::Format_ARGB32);
    one.fill(Qt::white);
    {
        kv::QtImageCanvas c(one);
        DialogSeqPlotCorrelationCoef::drawKernel(c, windowRect{0, 0, 40, 40}, flat);
    }
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        dark += qRed(one.pixel(20, y)) < 128;
    EXPECT_EQ(dark, 0);
}

TEST(KernelWindowDialog, TheWindowAppliesAnExtentAndCancelPutsItBack)
{
    using namespace dialogtesting;
    keptstate::KeptUserInterface keptUi;
    installDialogHosts();
    installSeqPlotWindows();
    KernelDialogFixture fx;
    auto& k = fx.coef->sharedKernel;
    constexpr const char* kDialog = "DialogSeqPlotCorrelationCoef";
    std::string shown;
    double seen = 0;
    soonSteps(kDialog, {
                           [&] {
                               shown = child<QLineEdit>(kDialog, "pre")->text().toStdString();
                               typeInto(kDialog, "pre", "10");
                               Q_EMIT child<QLineEdit>(kDialog, "pre")->editingFinished();
                           },
                           [&] {
                               seen = k.preMs;
                               click(kDialog, "cancel");
                           },
                       });
    DialogSeqPlotCorrelationCoef d(fx.coef.get(), &k);
    EXPECT_EQ(d.run(), 2);
    EXPECT_EQ(shown, "20.0");
    EXPECT_EQ(seen, 10);     // applied while the dialog ran
    EXPECT_EQ(k.preMs, 20);  // and put back by Cancel
}

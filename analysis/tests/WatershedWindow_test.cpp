// The watershed segmentation window's model: the analysis of every ROI, the
// values of its histograms and plot, the overlay mask and the hover.
#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "analysis/WatershedWindow.h"
#include "foundation/windowT.h"
#include "platform/qt/qtHost.h"
#include "analysis/tests/ViewPixels.h"
#include "foundation/Pref.h"
#include "foundation/smallControlsNS.h"
#include "image/document/BioImageView.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/histogram.h"

namespace {

// 60 x 40 pixels: two bright blobs (peak 250) at (15, 20) and (45, 20) on 10.
void paintBlobs(SeqImageOffline& seq, int binning = 1)
{
    // The frame is 60 x 40 stored pixels whatever the binning; a binning of 2 makes the same
    // pixels stand for 120 x 80 unbinned ones.
    ASSERT_EQ(seq.setupFormat({binning, binning}, kPixelU8, 60, 40, 1, 1, 1), 0);
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            // The brightness falls with the squared distance d2 from the centre as 10 + 240
            // exp(-d2 / 32). At d2 = 5 it is 215, at d2 = 8 it is 196, so a threshold of 200 keeps
            // the 21 pixels with d2 up to 5.
            const double a = std::exp(-((x - 15) * (x - 15) + (y - 20) * (y - 20)) / 32.0);
            const double b = std::exp(-((x - 45) * (x - 45) + (y - 20) * (y - 20)) / 32.0);
            px[y * 60 + x] = std::uint8_t(10 + 240 * std::max(a, b));
        }
    // With this range the peaks of 250 show almost white and the ground of 10 almost black, which
    // the colour checks on grabbed views rely on.
    seq.displayRanges[0].setDisplayRange(0, 255);
}

// GoogleTest builds a new fixture for each test, so settings the window stores and ROIs a test
// adds do not reach the next one. The store is made current before anything else and is unset
// again while both members still exist.
struct WatershedWindowTest : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        paintBlobs(seq);
    }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
    PrefStore store;
    SeqImageOffline seq;
};

} // namespace

TEST_F(WatershedWindowTest, ASequenceWithoutRoisGetsOneOverTheFrameAndItsParticles)
{
    // No ROI was added beforehand, so the one counted next was made by this call.
    WatershedWindow& w = showWatershedSegmentation(seq);
    ASSERT_EQ(seq.rois().count(), 1);
    ASSERT_EQ(w.result.count(), 1);
    ASSERT_EQ(w.result[0].particles.count(), 2);  // the pixels at or above 200 of each blob
    // Argument 0 gives the intensities and 1 the sizes in pixels. In both, the outer index is the
    // ROI and the inner one the particle.
    const auto values = w.histogramValues(0), sizes = w.histogramValues(1);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_GT(values[0][0], 200);
    // The painted blob has 21 pixels at or above 200; the bound of 20 leaves a little room.
    EXPECT_GE(sizes[0][0], 20);
    // The plot's points keep the particle order of the histogram values, with the size on y.
    EXPECT_EQ(w.intensityVsSize()[0][1].y, sizes[0][1]);
    // Compares addresses: a second call for the same sequence must return the existing model, not
    // an equal copy.
    EXPECT_EQ(&w, &showWatershedSegmentation(seq));  // one window a sequence
}

TEST_F(WatershedWindowTest, SeriesFollowTheRoisAndTheirColours)
{
    // The two ROIs split the frame at x = 30, so each holds one blob, centred at x = 15 or x = 45.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 30, 40)));
    seq.rois().plist.appendCopy(new Roi(rectT<double>(30, 0, 30, 40)));
    WatershedWindow& w = showWatershedSegmentation(seq);
    const auto series = w.intensityVsSize();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].size(), 1u);
    EXPECT_EQ(series[1].size(), 1u);
    // One colour entry for two ROIs: ROI 0 has its own, while ROI 1 lies past the end and takes
    // the fallback red of 0xF000 / 65535, about 0.94.
    seq.roiColors.resize(1, false);
    const kv::Color first = w.roiColor(0), beyond = w.roiColor(1);
    EXPECT_EQ(beyond.red, 0xF000 / 65535.0);
    EXPECT_EQ(beyond.green, 0);
    EXPECT_NE(first.red, -1);
    // A ROI added after the analysis: the results do not fit and nothing is drawn until the next one.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 5, 5)));
    // The results still hold two entries against three ROIs, since adding a ROI does not start an
    // analysis by itself.
    EXPECT_NE(w.result.count(), seq.rois().count());
    w.analyze();
    EXPECT_EQ(w.result.count(), 3);
    // The small ROI covers nothing but ground of about 10. It still gets its entry in the results,
    // with no particles in it, so that result indices go on matching ROI indices.
    EXPECT_EQ(w.result[2].particles.count(), 0);
}

TEST_F(WatershedWindowTest, ParticlesPaintOneBitMaskInParallelWithoutLosingBits)
{
    // 300 one-pixel particles side by side share their bytes across chunks.
    WatershedSegmentationResultRoi r;
    // Particle k sits at column k % 100 and row k / 100, which fills three rows of 100. Up to
    // eight neighbouring particles thus set bits in one byte, and an unsynchronised update of that
    // byte could lose some.
    for (int k = 0; k < 300; ++k)
        r.particles.addNew()->pixels.appendCopy({k % 100, k / 100, 1.0});
    r.particles.addNew()->pixels.appendCopy({-5, 0, 1.0});  // outside: skipped
    // 100 bits need 12.5 bytes, rounded up to 13 a row, for 4 rows.
    std::vector<std::uint8_t> mask(13 * 4, 0);
    // The offset {2, 1} moves each pixel 2 to the right and 1 down before the mask's size clips
    // it. The pixel at x = -5 ends at -3 and is still outside.
    paintParticleMask(r, {2, 1}, {100, 4}, 13, mask.data());
    int set = 0;
    for (std::uint8_t b : mask)
        set += __builtin_popcount(b);
    // 300 particles less 2 in each of 3 rows gives 294. A lost bit would lower this count.
    EXPECT_EQ(set, 294);  // x 98, 99 of each of the three rows move off the right edge
    EXPECT_EQ(mask[13], 0x3F);  // row 1: x 2 .. 7 of the first byte, most significant first
    // The shift by one row leaves row 0 of the mask empty.
    EXPECT_EQ(mask[0], 0);
}

TEST_F(WatershedWindowTest, RectanglesMapOntoTheirDestination)
{
    struct Row {
        rectT<int> r, src;
        rectT<double> dst;
        rectT<int> out;
    };
    // The first row scales by 2. In the second the destination has a negative width and spans -150
    // to 50; the result counts from its left edge, -150 + 10 * 2 = -130, and is not mirrored. In
    // the third the source has no width, so x and width come out as 0 instead of a division by
    // zero, while y still scales by 2.
    for (const Row& c : {Row{{10, 10, 20, 20}, {0, 0, 100, 100}, {0, 0, 200, 200}, {20, 20, 40, 40}},
                         Row{{10, 10, 20, 20}, {0, 0, 100, 100}, {50, 0, -200, 100}, {-130, 10, 40, 20}},
                         Row{{10, 10, 20, 20}, {0, 0, 0, 100}, {0, 0, 200, 200}, {0, 20, 0, 40}}}) {
        const rectT<int> o = mapRectToDestRect(c.r, c.src, c.dst);
        EXPECT_EQ(o.o, c.out.o);
        EXPECT_EQ(o.s, c.out.s);
    }
}

TEST_F(WatershedWindowTest, HoverFindsTheParticleAndItsHistogram)
{
    WatershedWindow& w = showWatershedSegmentation(seq);
    // At 100 percent, one view point is one pixel of this unbinned image, so (15.5, 20.5) is the
    // middle of pixel (15, 20).
    seq.zoomPercent = 100;
    seq.aspectPercent = 100;
    EXPECT_TRUE(w.mouseMoved({15.5, 20.5}));
    const std::int32_t particle = w.particleOfMouse;
    EXPECT_EQ(w.roiOfMouse, 0);
    ASSERT_GE(particle, 0);
    // Kept to show that a second move within the same particle leaves the highlighted rectangle
    // where it was.
    const rectT<double> highlight = w.prevInvalidatedRect;
    EXPECT_GT(highlight.s.x, 0);
    EXPECT_TRUE(w.mouseMoved({15.5, 20.5}));  // the same particle: nothing changes
    EXPECT_EQ(w.prevInvalidatedRect.o, highlight.o);
    double start = 0, width = 0;
    // The ten bins divide the span from the hovered particle's lowest to its highest value, so
    // they depend on the move made just before.
    const std::vector<double> bins = w.hoveredHistogram(10, &start, &width);
    const auto& q = w.result[0].particles[particle];
    EXPECT_EQ(start, q.min);
    EXPECT_DOUBLE_EQ(start + 10 * width, q.max);
    double n = 0;
    for (double b : bins)
        n += b;
    // Bins are half open: a value equal to start + 10 * width falls past the last one. A single
    // pixel holds the peak of 250, its neighbours have 242, so exactly one is missing from the
    // sum.
    EXPECT_EQ(n, q.pixels.count() - 1);  // the highest value lies on the end of the last bin
    EXPECT_TRUE(w.mouseMoved({45.5, 20.5}));
    EXPECT_NE(w.particleOfMouse, particle);
    // Over the ground the call returns false and sets both the ROI and the particle back to -1, so
    // no stale hover remains.
    EXPECT_FALSE(w.mouseMoved({1.5, 1.5}));
    EXPECT_EQ(w.roiOfMouse, -1);
    EXPECT_EQ(w.particleOfMouse, -1);
}

TEST_F(WatershedWindowTest, TheOverlayTintsTheParticlesOverTheImage)
{
    dialogtesting::installDialogHosts();
    const std::string title = "blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    WatershedWindow& w = showWatershedSegmentation(seq);
    // The boundary is switched off so that the fill alone can colour the pixels compared below.
    w.param.set("showBoundary", kv::Value(std::string("NO")));
    kv::qt::testing::pumpEvents(20);
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    const QImage tinted = view->grab().toImage();
    // No events need pumping before the second picture, because grab() renders the widget at once
    // with the current parameters.
    w.param.set("transparency", kv::Value(0.0));
    const QImage plain = view->grab().toImage();
    const QColor onParticle = colourAtPixel(seq, tinted, 15, 20), without = colourAtPixel(seq, plain, 15, 20);
    const QColor off = colourAtPixel(seq, tinted, 2, 2);
    // An unmatched pixel yields an invalid colour whose channels are equal, which would pass the
    // grey checks below. Validity therefore comes first.
    ASSERT_TRUE(onParticle.isValid() && without.isValid() && off.isValid());
    // Half red over a grey of 250 gives about 252 for red and 125 for green, well beyond the
    // margin of 50.
    EXPECT_GT(onParticle.red(), onParticle.green() + 50);  // half red over white
    EXPECT_EQ(without.red(), without.green());             // transparency 0: invisible
    EXPECT_EQ(off.red(), off.green());
    // The window is closed and its pending events are handled while the fixture's sequence and
    // preference store still exist.
    seq.close();
    kv::qt::testing::pumpEvents(10);
}

// In a noisy background below the intensity threshold no basin boundary is
// drawn; the particles' edges are.
TEST_F(WatershedWindowTest, BoundariesAreDrawnAroundParticlesNotInTheBackground)
{
    dialogtesting::installDialogHosts();
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    // Ground pixels get 90 plus a remainder of 0 to 20: (0, 0) becomes 90 and (1, 1) becomes 110.
    // This makes many small basins, still far below the threshold of 200. The blobs' flanks from
    // 20 upwards keep their values.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            if (px[y * 60 + x] < 20)
                px[y * 60 + x] = std::uint8_t(90 + (x * 7 + y * 13) % 21);  // 100 +- 10
    const std::string title = "noisy blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    WatershedWindow& w = showWatershedSegmentation(seq);
    // A transparency of 0 hides the fill, which leaves the boundary as the overlay's visible part.
    w.param.set("transparency", kv::Value(0.0));
    w.param.set("showBoundary", kv::Value(std::string("YES")));
    w.analyze();
    kv::qt::testing::pumpEvents(20);
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    const QImage shot = view->grab().toImage();
    // The image itself is grey, with equal channels, so a clear lead of green over red and blue
    // marks a boundary pixel. A pixel the view does not show counts as not green.
    auto green = [&](int x, int y) {
        const QColor c = colourAtPixel(seq, shot, x, y);
        return c.isValid() && c.green() > c.red() + 80 && c.green() > c.blue() + 80;
    };
    int background = 0, nearBlobs = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            // The particles reach less than 3 pixels from their centres, so a radius of 8 leaves
            // room for their edges, and what lies beyond is plain background.
            const double d = std::min(std::hypot(x - 15, y - 20), std::hypot(x - 45, y - 20));
            if (d > 8)
                background += green(x, y);
            else
                nearBlobs += green(x, y);
        }
    EXPECT_EQ(background, 0);
    EXPECT_GT(nearBlobs, 0);
    seq.close();
    kv::qt::testing::pumpEvents(10);
}

TEST_F(WatershedWindowTest, TheWindowShowsHistogramsAndThePlotPerRoi)
{
    dialogtesting::installDialogHosts();
    const std::string title = "blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 30, 40)));
    seq.rois().plist.appendCopy(new Roi(rectT<double>(30, 0, 30, 40)));
    WatershedWindow& w = showWatershedSegmentation(seq);
    // The model above works without a window, as other tests here use it. Opening one goes through
    // this hook, which has to be set before it is called.
    ASSERT_TRUE(WatershedWindow::show());
    WatershedWindow::show()(w);
    kv::qt::testing::pumpEvents(20);
    QWidget* window = dialogtesting::openDialog("SeqImageWatershedSegmentation");
    ASSERT_NE(window, nullptr);
    // rfind with position 0 can match at the start only, so this tests for a prefix; the rest of
    // the title is left open.
    EXPECT_EQ(window->windowTitle().toStdString().rfind("watershed (", 0), 0u);
    for (const char* name : {"histoIntensity", "histoSize"}) {
        auto* view = window->findChild<GraphViewNS*>(name);
        ASSERT_NE(view, nullptr) << name;
        auto* h = dynamic_cast<graph::Histogram*>(view->graph()->plots.at(0));
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->counts.count(), 2) << name;  // one series a ROI
        ASSERT_EQ(h->seriesColors.size(), 2u);
    }
    auto* plotView = window->findChild<GraphViewNS*>("graphIntensityVsPixN");
    ASSERT_NE(plotView, nullptr);
    auto* plot = dynamic_cast<graph::PlotXY<double, double>*>(plotView->graph()->plots.at(0));
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->seriesCount(), 2);
    EXPECT_EQ(plot->drawMode, 1);
    // Each ROI's particle is a point in its ROI's colour inside the plot (both
    // blobs alike: one mean and one size, which still make axes with a span).
    {
        const QImage shot = plotView->grab().toImage();
        // Counts pixels that are clearly coloured and not too dark, which leaves out greys, black
        // and white. The axis values in the message help to tell a point outside the axes from one
        // not drawn.
        int coloured = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.saturation() > 80 && c.value() > 60)
                    ++coloured;
            }
        EXPECT_GT(coloured, 4) << "axes x " << plot->xAxis->dispStart << "+" << plot->xAxis->dispWidth << " y "
                               << plot->yAxis->dispStart << "+" << plot->yAxis->dispWidth;
    }
    // The pointer over a particle in the image shows that particle's histogram.
    auto* hist = window->findChild<GraphViewNS*>("currentParticleHisto");
    ASSERT_NE(hist, nullptr);
    // Checked before the pointer moves, so that its appearance below is due to the hover.
    EXPECT_FALSE(hist->isVisible());
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    QTest::mouseMove(view, QPoint(15, 20));
    // sendEvent delivers the move before it returns, so the hover state can be checked on the next
    // line without pumping events.
    QMouseEvent move(QEvent::MouseMove, QPointF(15.5, 20.5), view->mapToGlobal(QPointF(15.5, 20.5)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(view, &move);
    EXPECT_EQ(w.roiOfMouse, 0);
    EXPECT_TRUE(hist->isVisible());
    // A changed threshold re-analyses and keeps the parameters.
    auto* field = window->findChild<QLineEdit*>("teMinIntensity");
    ASSERT_NE(field, nullptr);
    // setText does not emit editingFinished, the signal a user's entry ends with, so the test
    // emits it. At 255 the threshold lies above the peaks of 250 and no particle is left.
    field->setText("255");
    Q_EMIT field->editingFinished();
    EXPECT_EQ(w.result[0].particles.count(), 0);
    EXPECT_EQ(Pref(kv::Value("SeqImageWatershedSegmentation")).value().get("inensityThres").doubleValue(), 255);
    seq.close();
    kv::qt::testing::pumpEvents(10);
}

TEST_F(WatershedWindowTest, HoverOnABinnedImageFindsTheParticleUnderThePointer)
{
    // The blobs held 2 x 2 binned: the view counts unbinned pixels, the particles binned ones.
    paintBlobs(seq, 2);
    // The window is opened after the repaint, so its analysis sees the binned frame.
    WatershedWindow& w = showWatershedSegmentation(seq);
    seq.zoomPercent = 100;
    seq.aspectPercent = 100;
    ASSERT_EQ(w.result[0].particles.count(), 2);
    struct Row {
        vec2<double> viewPoint;
        vec2<int> binned;  // the pixel the particle must hold
    };
    // Starting at -1 makes the first round check that a particle was found at all, and the second
    // that it is a different one.
    std::int32_t seen = -1;
    // With 2 x 2 binning, stored pixel 15 covers view points 30 to 32 with its middle at 31, and
    // row 20 has its middle at 41. Taken as stored pixels, these points would miss the blobs.
    for (const Row& r : {Row{{31.0, 41.0}, {15, 20}}, Row{{91.0, 41.0}, {45, 20}}}) {
        ASSERT_TRUE(w.mouseMoved(r.viewPoint)) << r.viewPoint.x;
        EXPECT_EQ(w.roiOfMouse, 0);
        EXPECT_NE(w.particleOfMouse, seen);
        seen = w.particleOfMouse;
        const auto& q = w.result[0].particles[seen];
        EXPECT_LE(q.xMin, r.binned.x);
        EXPECT_GE(q.xMax, r.binned.x);
        // The redrawn rectangle covers the particle where the view shows it.
        const rectT<double> h = w.prevInvalidatedRect;
        // xMax and yMax belong to the particle, so its far edge in the view is (xMax + 1) * 2,
        // written as xMax * 2 + 2.
        EXPECT_LE(h.o.x, q.xMin * 2.0);
        EXPECT_GE(h.o.x + h.s.x, q.xMax * 2.0 + 2);
        EXPECT_LE(h.o.y, q.yMin * 2.0);
        EXPECT_GE(h.o.y + h.s.y, q.yMax * 2.0 + 2);
    }
    EXPECT_FALSE(w.mouseMoved({3.0, 3.0}));
}

TEST_F(WatershedWindowTest, ToolPanelButton100SwitchesTheOverlay)
{
    dialogtesting::installDialogHosts();
    const std::string title = "blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    kv::qt::testing::pumpEvents(20);
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    QAbstractButton* button = nullptr;
    // The button is found by its tag property in the whole window, since the tool panel lies
    // outside the image view itself.
    for (QAbstractButton* b : view->window()->findChildren<QAbstractButton*>())
        if (b->property("tag").toLongLong() == 100)
            button = b;
    ASSERT_NE(button, nullptr);
    // isHidden() reports the button's own state, whereas isVisible() would also be false whenever
    // a parent is not shown.
    EXPECT_TRUE(button->isHidden());  // until there is an overlay to switch
    WatershedWindow& w = showWatershedSegmentation(seq);
    w.param.set("showBoundary", kv::Value(std::string("NO")));
    kv::qt::testing::pumpEvents(20);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->isChecked());
    // Events are pumped first so that the effects of a click have arrived before the picture is
    // taken.
    auto particleColour = [&] {
        kv::qt::testing::pumpEvents(5);
        return colourAtPixel(seq, view->grab().toImage(), 15, 20);
    };
    const QColor on = particleColour();
    EXPECT_GT(on.red(), on.green() + 50);
    QTest::mouseClick(button, Qt::LeftButton);
    // The switch is kept in the sequence, and the button's check mark has to follow it.
    EXPECT_EQ(seq.analysisOverlayShown, 0);
    EXPECT_FALSE(button->isChecked());
    const QColor off = particleColour();
    EXPECT_EQ(off.red(), off.green());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(seq.analysisOverlayShown, 1);
    EXPECT_TRUE(button->isChecked());
    // Switching off and on again must bring back exactly the same colour, so the overlay's
    // settings survive being hidden.
    EXPECT_EQ(particleColour(), on);
    seq.close();
    kv::qt::testing::pumpEvents(10);
}

TEST_F(WatershedWindowTest, TheColourWellPicksTheOverlayColourAndFillsTheHoveredParticle)
{
    dialogtesting::installDialogHosts();
    const std::string title = "blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    WatershedWindow& w = showWatershedSegmentation(seq);
    w.param.set("showBoundary", kv::Value(std::string("NO")));
    ASSERT_TRUE(WatershedWindow::show());
    WatershedWindow::show()(w);
    kv::qt::testing::pumpEvents(20);
    QWidget* window = dialogtesting::openDialog("SeqImageWatershedSegmentation");
    ASSERT_NE(window, nullptr);
    auto* well = window->findChild<ColorWellNS*>("colorWell");
    ASSERT_NE(well, nullptr);
    EXPECT_EQ(well->color(), QColor(255, 0, 0));  // red until one is picked
    // The picker is a static hook shared by the windows, so its present value is taken before the
    // test replaces it.
    const kdtest::KeptValue keptPicker{WatershedWindow::colorPicker()};
    std::optional<kv::Color> offered;
    WatershedWindow::colorPicker() = [&](const kv::Color& now) {
        offered = now;
        return std::optional<kv::Color>(kv::Color{0, 0, 1, 1});
    };
    QTest::mouseClick(well, Qt::LeftButton);
    ASSERT_TRUE(offered);
    // The picker gets the colour with alpha 1, although the overlay draws it with 0.5. The well
    // thus deals in opaque colours, and the transparency is a separate parameter.
    EXPECT_EQ(*offered, (kv::Color{1, 0, 0, 1}));
    EXPECT_EQ(well->color(), QColor(0, 0, 255));
    EXPECT_EQ(w.maskColor(), (kv::Color{0, 0, 1, 0.5}));  // the overlay keeps its transparency
    EXPECT_TRUE(Pref(kv::Value("SeqImageWatershedSegmentation")).value().get("maskColor").isArray());
    // A cancelled pick keeps the colour.
    WatershedWindow::colorPicker() = [](const kv::Color&) { return std::optional<kv::Color>(); };
    QTest::mouseClick(well, Qt::LeftButton);
    EXPECT_EQ(well->color(), QColor(0, 0, 255));
    // The particle under the pointer is filled in the well's colour, opaque.
    auto* view = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(view, nullptr);
    QMouseEvent move(QEvent::MouseMove, QPointF(15.5, 20.5), view->mapToGlobal(QPointF(15.5, 20.5)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(view, &move);
    ASSERT_EQ(w.roiOfMouse, 0);
    kv::qt::testing::pumpEvents(5);
    // An exact match is possible because the hovered particle is filled with alpha 1, so nothing
    // of the grey image mixes in. Its neighbour keeps the half transparent tint.
    EXPECT_EQ(colourAtPixel(seq, view->grab().toImage(), 15, 20), QColor(0, 0, 255));
    seq.close();
    kv::qt::testing::pumpEvents(10);
}

// The window closes as every window does, by its close button, File > Close
// (whose item it enables) and Esc; the command shows it again.
TEST_F(WatershedWindowTest, TheWindowClosesByItsCloseButtonFileCloseAndEsc)
{
    dialogtesting::installDialogHosts();
    const std::string title = "blobs";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    WatershedWindow& w = showWatershedSegmentation(seq);
    ASSERT_TRUE(WatershedWindow::show());
    // Each road gets the same open window and has to end in the same state. A failed assertion
    // inside a road leaves that function only; the visibility check after it still runs.
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> roads = {
        {"close button", [](QWidget* window) { window->close(); }},
        {"File > Close",
         [](QWidget* window) {
             auto* c = dynamic_cast<windowControllerT*>(kv::qt::QtWindow::of(window)->owner());
             ASSERT_NE(c, nullptr);
             ASSERT_TRUE(c->windowt() && c->windowt()->canClose()) << "the item is enabled";
             c->closeWindow();
         }},
        {"Esc", [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); }},
    };
    for (const auto& [road, close] : roads) {
        SCOPED_TRACE(road);
        // The same model is shown again in each round, so closing the window must leave the model
        // usable.
        WatershedWindow::show()(w);
        kv::qt::testing::pumpEvents(20);
        QWidget* window = dialogtesting::openDialog("SeqImageWatershedSegmentation");
        ASSERT_NE(window, nullptr);
        // Makes sure the window was open, as the check after closing would otherwise pass for one
        // that did not appear.
        ASSERT_TRUE(window->isVisible());
        close(window);
        kv::qt::testing::pumpEvents(20);
        // The widget is read after closing, so closing has to hide it and not delete it.
        EXPECT_FALSE(window->isVisible());
    }
}

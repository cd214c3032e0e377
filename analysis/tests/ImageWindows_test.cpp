// The histogram, intensity profile and cluster analysis windows on the offscreen
// host, over real sequences and images: values gathered per ROI, panels
// following the display mode, the bin-count field, the profile curves, the
// clusters of a fit in the scatter plot and the window messages.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "analysis/ImageSources.h"
#include "analysis/IntensityProfileController.h"
#include "analysis/RoiAnalysisDialogsController.h"
#include "analysis/SeqImageClusterAnalysisController.h"
#include "analysis/SeqHistogramController.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/wincNS.h"
#include "image/document/ImageCommands.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageView.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/plotInstances.h"

namespace {

struct Windows : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        ColorLut::reloadAppProper();
        BioImageNS::install();
    }
    void TearDown() override
    {
        kv::qt::testing::pumpEvents(10);  // closed windows go
        PrefStore::setCurrent(nullptr);
    }
    PrefStore store;
};

// Two channels of 4 x 4 8-bit pixels: channel c holds 10 c + pixel index.
void fillTwoChannels(SeqImage& seq)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 4, 4, 2, 1, 1), 0);
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<std::uint8_t*>(seq.frameData(0, c, 0, 0));
        for (int i = 0; i < 16; ++i)
            p[i] = std::uint8_t(10 * c + i);
        seq.displayRanges[c].setDisplayRange(0, 64);
    }
}

messageT imageMessage(std::int64_t code, BioImage& image)
{
    messageT m{};
    m.code = code;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&image));
    return m;
}

} // namespace

TEST_F(Windows, SequenceValuesFollowRectanglesPolygonsAndMasks)
{
    SeqImage seq;
    fillTwoChannels(seq);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 2, 2)));  // pixels 5, 6, 9, 10
    Roi triangle(rectT<double>(0, 0, 4, 4));
    triangle.kind = Roi::kindPolygon;
    Roi::Element& e = *triangle.elements.at(0);
    e.points.resize(0, false);
    for (vec2<double> p : {vec2<double>{0, 0}, {4, 0}, {0, 4}})
        e.points.appendCopy(p);
    seq.rois().appendCopy(triangle);
    seqhisto::SeqImageSource source(seq);
    auto gather = [&](std::int64_t roi, int panel) {
        std::vector<double> v;
        source.forEachRoiPixelValue(roi, panel, [&](std::int64_t, double x) { v.push_back(x); });
        return v;
    };
    EXPECT_EQ(gather(0, 1), (std::vector<double>{15, 16, 19, 20}));
    // the triangle's pixels as the ROI's own pixel list holds them (its time course reads the same)
    EXPECT_EQ(gather(1, 0), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 8, 9, 12}));
    std::vector<double> listed;
    for (std::int32_t i : *seq.roiPixelIndices(0, 0, 1, nullptr))
        listed.push_back(double(i));
    EXPECT_EQ(gather(1, 0), listed);
    EXPECT_EQ(gather(-1, 0).size(), 16u);
    EXPECT_EQ(gather(7, 0).size(), 16u);  // not a ROI: the whole frame
    // a masked pixel is left out
    heapT<unsigned char> mask(16 / 8 + 4, true);
    mask[0] = 1 << 5;
    seq.pixelMasks.appendCopy(mask);
    EXPECT_EQ(gather(0, 1), (std::vector<double>{16, 19, 20}));
    EXPECT_EQ(source.roiCount(), 2);
    EXPECT_EQ(source.displayRange(1), (std::pair<double, double>{0, 64}));
}

TEST_F(Windows, HistogramWindowPanelsFollowTheDisplayModeAndMessages)
{
    SeqImage seq;
    fillTwoChannels(seq);
    std::snprintf(seq.data_id, sizeof seq.data_id, "%s", "cells");
    const std::string title = "cells";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    ASSERT_EQ(seq.displayChannelCount(), 2);

    SeqHistogramController::toggle(seq);
    SeqHistogramController* h = SeqHistogramController::instanceForSeqImage(&seq);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->window()->title(), "histogram (cells)");
    ASSERT_EQ(h->panelViews().size(), 2u);
    QWidget* root = h->widget();
    const int twoPanels = root->height();
    for (int p = 0; p < 2; ++p) {
        const graph::Histogram& histo = *h->model().panels[std::size_t(p)]->histo;
        ASSERT_EQ(histo.counts.count(), 1);  // no ROIs: one series
        double total = 0;
        for (std::int64_t k = 0; k < histo.counts.at(0)->count(); ++k)
            total += double(histo.counts.at(0)->data()[k]);
        EXPECT_EQ(total, 16) << p;
    }
    EXPECT_FALSE(root->findChild<QCheckBox*>("checkboxEntireImage")->isVisible());

    // one panel after a switch to the first channel: the other is hidden, the window shrinks
    ASSERT_EQ(seq.setDisplayMode(1, false), 0);
    ASSERT_EQ(seq.displayChannelCount(), 1);
    messageT mode = imageMessage(31157, seq);
    EXPECT_EQ(h->message(&mode), 0);
    EXPECT_TRUE(h->model().panels[1]->hidden);
    EXPECT_FALSE(h->panelVisible(1));
    EXPECT_LT(root->height(), twoPanels);

    // a bin count of 1 gives two bins
    auto* field = root->findChild<QLineEdit*>("teWinN");
    field->setText("1");
    h->binCountAction();
    EXPECT_EQ(h->model().panels[0]->histo->winN, 2);
    // sliding the field upward steps the count by 10
    auto* slide = dynamic_cast<SlideTextEditNS*>(field);
    ASSERT_NE(slide, nullptr);
    field->setText("100");
    h->binCountAction();
    slide->slideMouseDown({20, 10});
    slide->slideMouseDragged({20, -3});
    slide->slideMouseUp();
    const std::int64_t slid = field->text().toLongLong();
    EXPECT_GT(slid, 100);
    EXPECT_EQ(slid % 10, 0);
    EXPECT_EQ(h->model().fieldValue, slid);
    EXPECT_EQ(h->model().panels[0]->histo->winN, 64);  // integer bins over 0 ... 64

    messageT entry{};
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(h->message(&entry), 0);
    EXPECT_EQ(*entry.object.get("title").asString(), "histogram");
    // no Igor Pro here: every panel's export shows its alert, the window answers 0
    messageT igorExport{};
    igorExport.code = msgExportToIgor;
    EXPECT_EQ(h->message(&igorExport), 0);

    // the command closes the window; the image going closes a new one
    SeqHistogramController::toggle(seq);
    EXPECT_EQ(SeqHistogramController::instanceForSeqImage(&seq), nullptr);
    kv::qt::testing::pumpEvents(10);
    SeqHistogramController::openFromUtilityPanel(seq);
    ASSERT_NE(SeqHistogramController::instanceForSeqImage(&seq), nullptr);
    messageT gone = imageMessage(31053, seq);
    EXPECT_EQ(SeqHistogramController::instanceForSeqImage(&seq)->message(&gone), 0);
    EXPECT_EQ(SeqHistogramController::instanceForSeqImage(&seq), nullptr);
    // The double click on the utility panel's range box opens the same window, once.
    BioImageUtilDlg::shared().setUtilPanelImage(&seq, false);
    BioImageUtilDialogLutBoxView box;
    box.bounds = {0, 0, 60, 300};
    EXPECT_FALSE(box.mouseDown({5, 140}, 2));
    SeqHistogramController* opened = SeqHistogramController::instanceForSeqImage(&seq);
    ASSERT_NE(opened, nullptr);
    box.mouseDown({5, 140}, 2);
    EXPECT_EQ(SeqHistogramController::instanceForSeqImage(&seq), opened);
    seq.close();
}

// The profile check box of the image window's tool panel opens the image's
// profile window and closes it again, its state following the window.
TEST_F(Windows, ProfileBoxOfTheToolPanelOpensAndClosesTheWindow)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 20, 10, 1, 1, 1), 0);
    const std::string title = "profile box";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* v = dynamic_cast<kv::qt::QtView*>(im.contentView()->viewWithTag(111));
    auto* box = v ? qobject_cast<QCheckBox*>(v->widget()) : nullptr;
    ASSERT_NE(box, nullptr);
    box->click();
    EXPECT_NE(IntensityProfileController::instanceWithBioImage(&im), nullptr);
    EXPECT_TRUE(box->isChecked());
    box->click();
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(IntensityProfileController::instanceWithBioImage(&im), nullptr);
    EXPECT_FALSE(box->isChecked());
    im.close();
}

TEST_F(Windows, ProfileWindowDrawsTheLineProfileAndFollowsItsWidth)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 20, 10, 1, 1, 1), 0);
    auto* p = static_cast<std::uint16_t*>(im.frameData(0, 0, 0, 0));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            p[y * 20 + x] = std::uint16_t(100 * x + y);
    im.displayRanges[0].setDisplayRange(0, 2000);
    const std::string title = "ramp";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);

    IntensityProfileController::toggle(im);
    IntensityProfileController* w = IntensityProfileController::instanceWithBioImage(&im);
    ASSERT_NE(w, nullptr);
    // across the middle, from 20 % to 80 % of the width
    const BioImageMouseHandling::Segment line = w->knob()->binnedPos();
    EXPECT_EQ(line.x.x, 4);
    EXPECT_EQ(line.y.x, 16);
    EXPECT_EQ(line.x.y, 5);
    graph::Graph& g = *w->graphView()->graph();
    ASSERT_TRUE(w->graphViewLoadData(w->graphView()));
    ASSERT_EQ(g.plots.count(), 1);
    auto* curve = dynamic_cast<graph::IntensityPlot*>(g.plots.at(0));
    ASSERT_NE(curve, nullptr);
    const heapT<double>* values = curve->seriesValues.at(0);
    ASSERT_EQ(values->count(), 12);
    EXPECT_DOUBLE_EQ(values->data()[0], 405);  // pixel (4, 5)
    EXPECT_DOUBLE_EQ(values->data()[11], 1505);
    EXPECT_EQ(curve->xAxis->unit.text, "pix");

    // a width of 3 averages rows 4 to 6 with weights 1/3 each: the middle row's value
    QLineEdit* field = w->graphView()->window()->findChild<QLineEdit*>("widthTE");
    ASSERT_NE(field, nullptr);
    field->setText("3");
    w->widthAction();
    EXPECT_EQ(w->knob()->lineWidth, 3);
    ASSERT_TRUE(w->graphViewLoadData(w->graphView()));
    EXPECT_NEAR(curve->seriesValues.at(0)->data()[0], 405, 1e-9);
    field->setText("0");
    w->widthAction();
    EXPECT_EQ(w->width(), 1);

    messageT entry{};
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(w->message(&entry), 0);
    EXPECT_EQ(*entry.object.get("title").asString(), "intensity profile");
    messageT gone = imageMessage(31053, im);
    EXPECT_EQ(w->message(&gone), 0);
    EXPECT_EQ(IntensityProfileController::instanceWithBioImage(&im), nullptr);
    kv::qt::testing::pumpEvents(10);
    ASSERT_NE(im.imageViewCore, nullptr);
    EXPECT_TRUE(im.imageViewCore->mouseHandlingObjects().empty());  // the line tool left with the window
    im.close();
}

// ---- the dendrite-fit settings of a profile curve

TEST_F(Windows, DendriteFitSettingsAreAskedStoredAndUsed)
{
    using namespace dialogtesting;
    installDendriteFitPanel();
    constexpr const char* kFit = "DialogFitToAStructureModel";
    graph::Graph g(nullptr);
    g.plots.truncate(0);
    auto* curve = g.addPlot(new graph::IntensityPlot(&g, g.yaxes.at(0), g.xaxes.at(0)));
    std::unique_ptr<kv::host::Menu> menu = kv::host::host()->createMenu("");
    kv::host::MenuItem* item = menu->addItem("dendrite shape", "plotMenu:", "", graph::IntensityPlot::kDendriteShape, 0);

    std::string shownRxy;
    soonSteps(kFit, {[&] {
                         shownRxy = child<QLineEdit>(kFit, "Rxy")->text().toStdString();
                         child<QLineEdit>(kFit, "Rxy")->setText("0.5");
                         child<QLineEdit>(kFit, "back")->setText("2");
                     },
                     [&] { click(kFit, "ok"); }});
    curve->contextMenuAction(item);
    EXPECT_EQ(shownRxy, "0");  // the preference's default
    EXPECT_EQ(curve->fitType, graph::IntensityPlot::kDendriteShape);
    EXPECT_DOUBLE_EQ(Pref("fitToAStructureModel_Rxy").doubleForKey(-1), 0.5);
    EXPECT_DOUBLE_EQ(Pref("fitToAStructureModel_S").doubleForKey(-1), 3);
    EXPECT_DOUBLE_EQ(Pref("fitToAStructureModel_back").doubleForKey(-1), 2);

    curve->fitType = 0;
    soonSteps(kFit, {[&] {
                         child<QLineEdit>(kFit, "Rxy")->setText("9");
                         click(kFit, "cancel");
                     }});
    curve->contextMenuAction(item);
    EXPECT_EQ(curve->fitType, 0);
    EXPECT_DOUBLE_EQ(Pref("fitToAStructureModel_Rxy").doubleForKey(-1), 0.5);
}

namespace {

// Two channels of 8 x 8 8-bit pixels in two populations: the left half dim in
// both channels (10, 20 with a little spread), the right half bright (200, 150).
void twoPopulations(SeqImage& seq)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 2, 1, 1), 0);
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<std::uint8_t*>(seq.frameData(0, c, 0, 0));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                p[y * 8 + x] = std::uint8_t((x < 4 ? (c ? 20 : 10) : (c ? 150 : 200)) + (x + y) % 3);
        seq.displayRanges[c].setDisplayRange(0, 255);
    }
    std::snprintf(seq.data_id, sizeof seq.data_id, "%s", "two");
}

int command(SeqImage& seq, std::int64_t code)
{
    messageT m{};
    m.code = code;
    return imageCommandTable()[code].perform(seq, m);
}

template <class W>
W* child(SeqImageClusterAnalysisController* c, const char* name)
{
    return c->widget()->findChild<W*>(name);
}

using Scatter = graph::PlotXY<double, double>;

} // namespace

TEST_F(Windows, ClusterAnalysisOpensFromTheImageAndShowsTheFittedClusters)
{
    installRoiAnalysisDialogs();
    SeqImage seq;
    twoPopulations(seq);
    const std::string title = "two";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    EXPECT_EQ(command(seq, 31124), 270);
    SeqImageClusterAnalysisController* c = SeqImageClusterAnalysisController::instanceForSeqImage(&seq);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->window()->title(), "two");
    command(seq, 31124);  // the same window again
    EXPECT_EQ(SeqImageClusterAnalysisController::instanceForSeqImage(&seq), c);

    // two channels: only the first scatter view, channel 1 against channel 2; no third-channel target
    ASSERT_NE(c->scatterPlotView[0], nullptr);
    EXPECT_TRUE(c->scatterPlotView[0]->isVisible());
    EXPECT_FALSE(c->scatterPlotView[1]->isVisible());
    EXPECT_FALSE(c->scatterPlotView[2]->isVisible());
    EXPECT_EQ(c->scatterPlotView[0]->channels(), (vec2<int>{0, 1}));
    EXPECT_FALSE(child<QCheckBox>(c, "gmmTargetCh3")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(c, "rangeCh3to")->isEnabled());

    // without clustering: one series of all 64 points, histograms of 64 values
    ASSERT_TRUE(c->scatterPlotView[0]->tryLoadData());
    auto* scatter = dynamic_cast<Scatter*>(c->scatterPlotView[0]->graph()->plots.at(0));
    ASSERT_NE(scatter, nullptr);
    ASSERT_EQ(scatter->seriesCount(), 1);
    EXPECT_EQ(scatter->seriesValues.at(0)->count(), 64);
    ASSERT_TRUE(c->graphView->tryLoadData());
    ASSERT_EQ(c->graphView->graph()->plots.count(), 2);
    for (int ch = 0; ch < 2; ++ch) {
        auto* h = dynamic_cast<graph::PlotY<long>*>(c->graphView->graph()->plots.at(ch));
        ASSERT_NE(h, nullptr);
        long total = 0;
        for (std::int64_t i = 0; i < h->seriesValues.at(0)->count(); ++i)
            total += h->seriesValues.at(0)->data()[i];
        EXPECT_EQ(total, 64) << ch;
    }

    // the pointer over the image is reported (pixel mode); off the image it is not valid
    auto* tools = &seq.imageViewCore->mouseHandlingObjects();
    ASSERT_FALSE(tools->empty());
    for (BioImageMouseHandling* t : *tools)
        t->mouseMovedInImage({6, 3});
    EXPECT_TRUE(c->mouseMovedInBioImage.valid);
    EXPECT_EQ(c->mouseMovedInBioImage.posInSubregion, (vec2<int>{6, 3}));
    for (BioImageMouseHandling* t : *tools)
        t->mouseMovedInImage({-1, 3});
    EXPECT_FALSE(c->mouseMovedInBioImage.valid);
    EXPECT_EQ(c->mouseMovedInBioImage.chan, -1);
    // the pointer leaving the image view reports frame -1
    for (BioImageMouseHandling* t : *tools)
        t->mouseMovedInImage({6, 3});
    ASSERT_TRUE(c->mouseMovedInBioImage.valid);
    auto* viewWidget = dynamic_cast<QWidget*>(seq.imageViewCore);
    ASSERT_NE(viewWidget, nullptr);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewWidget, &leave);
    EXPECT_FALSE(c->mouseMovedInBioImage.valid);
    EXPECT_EQ(c->mouseMovedInBioImage.frame, -1);
    EXPECT_EQ(c->mouseMovedInBioImage.subregion, -1);
    // no model yet: keep-existing seeding is not offered
    auto* seedItems = qobject_cast<QStandardItemModel*>(child<QComboBox>(c, "gmmSeedMode")->model());
    ASSERT_NE(seedItems, nullptr);
    EXPECT_FALSE(seedItems->item(1)->isEnabled());

    // clustering on waits for "update"
    child<QLineEdit>(c, "gmmClusterN")->setText("2");
    child<QCheckBox>(c, "gmmTargetCh1")->setChecked(true);
    child<QCheckBox>(c, "gmmTargetCh2")->setChecked(true);
    child<QComboBox>(c, "gmmSeedMode")->setCurrentIndex(3);  // static spread: the same fit every run
    child<QCheckBox>(c, "buttonGmm")->click();
    auto* update = child<QPushButton>(c, "gmmUpdate");
    EXPECT_TRUE(update->isEnabled());
    EXPECT_FALSE(c->model().gmmAvail());
    update->click();
    EXPECT_FALSE(update->isEnabled());
    ASSERT_TRUE(c->scatterPlotView[0]->tryLoadData());
    ASSERT_TRUE(c->model().gmmAvail());
    ASSERT_EQ(scatter->seriesCount(), 2);
    EXPECT_EQ(scatter->seriesValues.at(0)->count(), 32);
    EXPECT_EQ(scatter->seriesValues.at(1)->count(), 32);
    // each series is one population: dim or bright in channel 1 (x)
    const double x0 = scatter->xValues.at(0)->data()[0], x1 = scatter->xValues.at(1)->data()[0];
    EXPECT_NE(x0 < 100, x1 < 100);
    EXPECT_TRUE(scatter->seriesColors.size() >= 2 && scatter->seriesColors[0] != scatter->seriesColors[1]);
    // the cluster-size chart holds the two sizes
    auto* belt = dynamic_cast<graph::PlotBelt*>(c->gmmBeltChart->graph()->plots.at(0));
    ASSERT_NE(belt, nullptr);
    ASSERT_EQ(belt->values.count(), 2);
    EXPECT_EQ(belt->values.data()[0] + belt->values.data()[1], 64);
    EXPECT_TRUE(seedItems->item(1)->isEnabled());  // the full model can be kept now

    // the hit test at the view position of a bright point finds its cluster
    c->scatterPlotView[0]->renderImage();  // lays the axes out
    const graph::Axis& X = *scatter->xAxis;
    const graph::Axis& Y = *scatter->yAxis;
    const double px = X.pixelPosition + (x1 - X.dispStart) * X.pixelLength / X.dispWidth;
    const double y1 = scatter->seriesValues.at(1)->data()[0];
    const double py = Y.pixelPosition + (y1 - Y.dispStart) * Y.pixelLength / Y.dispWidth;
    EXPECT_EQ(c->scatterPlotView[0]->testCluster({px, py}), 1);
    EXPECT_EQ(c->scatterPlotView[0]->testCluster({-5, -5}), -1);

    // a click rotates the drawing order: cluster 0 goes on top
    c->sendToScatterPlots(&SeqImageClusterAnalysisScatterPlotView::rotateGmmOrder);
    EXPECT_EQ(scatter->xValues.at(1)->data()[0], x0);
    EXPECT_EQ(c->model().log().rfind("cluster analysis (full)", 0), 0u);

    // the picture of the window, for a look
    if (const char* shot = std::getenv("KD_CLUSTER_WINDOW_SHOT"))
        c->widget()->grab().save(shot), c->scatterPlotView[0]->grab().save((std::string(shot) + ".scatter.png").c_str());

    // the blink tick finds the sequence's window
    EXPECT_EQ(SeqImage::clusterAnalysisWindow()(seq), c);

    // the image window going takes the analysis window along
    messageT closing{};
    closing.code = 31053;
    closing.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(&seq)));
    EXPECT_EQ(c->message(&closing), 0);
    EXPECT_EQ(SeqImageClusterAnalysisController::instanceForSeqImage(&seq), nullptr);
    EXPECT_EQ(SeqImage::clusterAnalysisWindow()(seq), nullptr);
}

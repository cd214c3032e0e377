// The histogram and intensity profile windows on the offscreen host, over real
// sequences and images: values gathered per ROI, panels following the display
// mode, the bin-count field, the profile curves and the window messages.
#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "analysis/ImageSources.h"
#include "analysis/IntensityProfileController.h"
#include "analysis/SeqHistogramController.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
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
    // the pixels whose centres lie inside the triangle
    EXPECT_EQ(gather(1, 0), (std::vector<double>{0, 1, 2, 4, 5, 8}));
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

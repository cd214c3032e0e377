// Where windows open: with the image tool panel shown, every window, panel and
// message box the program opens lies wholly on the screen and off the panel,
// and boxes opened one after another do not stack at one corner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdDialog.h"
#include "ad/AdMetaBrowserNS.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdMetaWindowController.h"
#include "analysis/RoiAnalysisDialogsController.h"
#include "analysis/WatershedWindow.h"
#include "app/tests/openedWindows.h"
#include "app/PacketLocation.h"
#include "app/appMenus.h"
#include "app/ClockWindow.h"
#include "app/appMenus.h"
#include "eeg/EEGReaderNS.h"
#include "events/TinyEventCounter.h"
#include "events/TinyEventCounterController.h"
#include "events/ensemble/EventEnsembleController.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "formats/adDataReaders.h"
#include "formats/eegReaders.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "formats/reshape/reshapeOperation.h"
#include "formats/vendor/vendorReaders.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageTracker.h"
#include "image/tools/ResultImage.h"
#include "image/tests/DialogTesting.h"
#include "analysis/frap/LineFrapFit.h"
#include "analysis/frap/LineFrapRun.h"
#include "analysis/tests/LogCapture.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "seqplot/DialogSeqPlotToIgorNS.h"
#include "seqplot/SeqPlotHistogram.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/ParticleNumberReport.h"
#include "volume/surface/StackSurface3D.h"
#include "platform/alertHost.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "processing/BioImageFilterParams.h"
#include "processing/BioImageFilterRun.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace qtt = kv::qt::testing;

namespace {

// The documents of the program's windows that are a T, in the windows' order.
template <class T>
std::vector<T*> openDocuments()
{
    std::vector<T*> found;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (auto* d = c ? dynamic_cast<T*>(c->windowt()) : nullptr)
            found.push_back(d);
    }
    return found;
}

bool placeable(const QWidget* w)
{
    return w->isWindow() && w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
           !(w->windowFlags() & Qt::BypassWindowManagerHint);
}

std::string nameOf(const QWidget* w)
{
    const QString t = w->windowTitle();
    return (t.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : t).toStdString();
}

// Every shown window on the screen and, but for the panel, off it.
void expectOnScreenAndOffThePanel(const QWidget* panel)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect p = panel->frameGeometry();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!placeable(w))
            continue;
        const QRect f = w->frameGeometry();
        EXPECT_TRUE(screen.contains(f)) << nameOf(w) << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                        << f.height();
        if (w != panel)
            EXPECT_FALSE(f.intersects(p)) << nameOf(w) << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                          << f.height() << " lies under the tool panel at " << p.x() << "," << p.y()
                                          << " " << p.width() << "x" << p.height();
    }
}

// The hosts of the image, A/D, EEG, layout and plot windows and of the files'
// readers, with a preference store, for a test's length.
struct WindowHosts {
    WindowHosts()
    {
        qtt::host();
        kv::qt::installDialogHost();
        kv::qt::installQtAlertHost();
        wincNS::installAsDefaultController();
        PrefStore::setCurrent(&prefs);
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        BioImageNS::install();
        BioImageUtilPanelNS::install();
        installSeqPlots();
        installSeqPlotWindows();
        installMediaFormatReaders();
        installAdDataReaders();
        installEegReaders();
        installVendorFormatReaders();
    }
    ~WindowHosts() { PrefStore::setCurrent(nullptr); }
    PrefStore prefs;
};

// The tool panel shown for an image of its own.
BioImageUtilPanelNS* showToolPanel(BioImage& image)
{
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    if (!panel)
        return nullptr;
    BioImageUtilDlg::shared().setUtilPanelImage(&image, true);
    panel->widget()->show();
    qtt::pumpEvents(50);
    return panel;
}

// A window of each kind from real files: the ImageJ hyperstack's sequence
// window and one of its plots, the A/D test recording's window (wider than the
// room beside the panel), the BDF recording's viewer and a layout.
void openOneWindowOfEachKind(const std::string& data)
{
    PacketLocation stack(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    ASSERT_EQ(openFileDispatcher(stack), 0);
    qtt::pumpEvents(50);
    SeqImage* seq = nullptr;
    for (SeqImage* s : openDocuments<SeqImage>())
        if (s->frameCount() > 1)
            seq = s;
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    seq->refreshAfterDataChange();
    ASSERT_TRUE(seq->raw1Plot && seq->raw1Plot->windowVisible());
    // The ROI is no work to keep: the windows close at the end without asking.
    seq->saveNeededFlag = false;

    const std::string record = kdtest::testPath("placed.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(record, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    PacketLocation ad(record);
    ASSERT_EQ(openFileDispatcher(ad), 0);
    PacketLocation eeg(data + "/edf/test_bdf_stim_channel.bdf");
    ASSERT_EQ(openFileDispatcher(eeg), 0);
    auto* layout = new KVLayoutFile;
    ASSERT_TRUE(layout->construct());
    layout->setVisible(true);
    qtt::pumpEvents(100);
}

} // namespace

// Opened while the tool panel shows, or with the panel shown after them, no
// window of any kind lies under the panel or off the screen.
TEST(WindowsOnScreen, WindowsOfEveryKindLieBesideTheToolPanelShownBeforeOrAfterThem)
{
    KD_REQUIRE_TESTDATA(data);
    for (const bool panelFirst : {true, false}) {
        SCOPED_TRACE(panelFirst ? "panel first" : "panel after the windows");
        WindowHosts hosts;
        qtt::NewWindowsClosed closed;
        auto image = std::make_unique<BioImage>(1);
        ASSERT_EQ(image->setupFormat({1, 1}, 1, 300, 200, 1, 1, 1), 0);
        image->displayRanges[0].setDisplayRange(0, 255);
        const std::string title = "cell";
        BioImageUtilPanelNS* panel = nullptr;
        if (panelFirst) {
            ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
            panel = showToolPanel(*image);
            ASSERT_NE(panel, nullptr);
        }
        openOneWindowOfEachKind(data);
        if (!panelFirst) {
            ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
            panel = showToolPanel(*image);
            ASSERT_NE(panel, nullptr);
        }
        ASSERT_TRUE(panel->widget()->isVisible());
        expectOnScreenAndOffThePanel(panel->widget());
        // The record window, narrowed beside the panel, keeps its sweep side
        // whole (its controls in view): the packet list gave up the width.
        int records = 0;
        for (kv::host::Window* w : kv::host::appWindows()) {
            auto* c = w ? dynamic_cast<AdMetaWindowController*>(w->owner()) : nullptr;
            if (!c || !c->splitView())
                continue;
            ++records;
            EXPECT_EQ(c->mainViewOfSplitView()->width() + c->splitView()->handleWidth(), c->widget()->minimumWidth());
            EXPECT_GT(c->packetList()->width(), 0);
        }
        EXPECT_EQ(records, 1);
        panel->widget()->hide();
    }
}

// Windows larger than the screen or opened beside another: an image taller
// than the screen, a four-channel MetaImage whose stacked panels are, the
// three intensity scatter windows of a hyperstack and the TIFF saved from a
// tall image, each wholly on the screen and off the tool panel.
TEST(WindowsOnScreen, TallImagesAndTheScatterWindowsLieOnTheScreenOffThePanel)
{
    KD_REQUIRE_TESTDATA(data);
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto image = std::make_unique<BioImage>(1);
    ASSERT_EQ(image->setupFormat({1, 1}, 1, 300, 200, 1, 1, 1), 0);
    image->displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "cell";
    ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = showToolPanel(*image);
    ASSERT_NE(panel, nullptr);

    // A tall two-channel image shown as stacked panels, and a tall one-channel image.
    auto tall = std::make_unique<BioImage>(1);
    ASSERT_EQ(tall->setupFormat({1, 1}, 1, 200, std::int32_t(screen.height()), 2, 1, 1), 0);
    tall->displayRanges[0].setDisplayRange(0, 255);
    tall->displayRanges[1].setDisplayRange(0, 255);
    const std::string tallTitle = "tall panels";
    ASSERT_EQ(tall->openImageWindow(true, &tallTitle, nullptr, false, -1, false), 0);
    auto single = std::make_unique<BioImage>(1);
    ASSERT_EQ(single->setupFormat({1, 1}, 1, 200, std::int32_t(screen.height() * 2), 1, 1, 1), 0);
    single->displayRanges[0].setDisplayRange(0, 255);
    const std::string singleTitle = "tall single";
    ASSERT_EQ(single->openImageWindow(true, &singleTitle, nullptr, false, -1, false), 0);

    PacketLocation meta(data + "/metaimage/BayesianClassifierInitializerMemberships.mhd");
    ASSERT_EQ(openFileDispatcher(meta), 0) << lastErrorMessage();
    PacketLocation stack(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    ASSERT_EQ(openFileDispatcher(stack), 0);
    qtt::pumpEvents(50);
    SeqImage* seq = nullptr;
    for (SeqImage* s : openDocuments<SeqImage>())
        if (s->wavelengthCount == 3)
            seq = s;
    ASSERT_NE(seq, nullptr);
    messageT scatter;
    scatter.code = 31022;  // "Intensity Scattered Plots"
    ASSERT_EQ(deliverMessage(seq->controller(), &scatter), 0);
    qtt::pumpEvents(100);
    int scatterWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        scatterWindows += placeable(w) && w->windowTitle().startsWith("scattered ch");
    EXPECT_EQ(scatterWindows, 3);
    expectOnScreenAndOffThePanel(panel->widget());
    panel->widget()->hide();
}

// The windows of an image, each in view: its two ROI plots and its watershed
// window beside it, not over it, the plots not over one another, and the
// result of a filter off the tool panel; all wholly on the screen.
TEST(WindowsOnScreen, TheWindowsOfAnImageOpenBesideItOverNoneOfTheOthers)
{
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    auto seq = std::make_unique<SeqImage>();
    ASSERT_EQ(seq->setupFormat({1, 1}, 2, 96, 64, 1, 6, 1), 0);
    ASSERT_EQ(seq->allocateData(), 0);
    for (int f = 0; f < 6; ++f)
        if (auto* p = static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, -1)))
            for (int i = 0; i < 96 * 64; ++i)
                p[i] = std::uint16_t((i * 7 + f * 13) % 1000);
    seq->setLoaded(true);
    seq->displayRanges[0].setDisplayRange(0, 1000);
    const std::string title = "cells";
    ASSERT_EQ(seq->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = showToolPanel(*seq);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(seq->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    seq->refreshAfterDataChange();
    qtt::pumpEvents(50);
    ASSERT_TRUE(seq->raw1Plot && seq->raw1Plot->windowVisible());
    ASSERT_TRUE(seq->ratioPlot && seq->ratioPlot->windowVisible());
    messageT watershed;
    watershed.code = 31151;  // "watershed segmentation"
    ASSERT_EQ(deliverMessage(seq->controller(), &watershed), 0);
    qtt::pumpEvents(100);

    // The image's own windows: none over the image, no plot over another.
    auto* imageWindow = dynamic_cast<kv::qt::QtWindow*>(seq->window());
    ASSERT_NE(imageWindow, nullptr);
    const QRect image = imageWindow->widget()->frameGeometry();
    std::vector<QWidget*> plots;
    int own = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QString t = w->windowTitle();
        if (!placeable(w) || !(t.contains("plot") || t.startsWith("watershed")))
            continue;
        ++own;
        EXPECT_FALSE(w->frameGeometry().intersects(image)) << nameOf(w) << " lies over the image";
        if (t.contains("plot"))
            plots.push_back(w);
    }
    EXPECT_EQ(own, 3);
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_FALSE(plots[0]->frameGeometry().intersects(plots[1]->frameGeometry())) << "one plot over the other";

    // A filter's result, which opens above its source, or beside it where the
    // screen has no room above: off the panel and the source.
    std::unique_ptr<BioImage> result;
    ASSERT_EQ(runFilter(*seq, BioImageFilterParams::defaultParam(), nullptr, &result), 0);
    ASSERT_TRUE(result && result->window() && result->window()->isVisible());
    qtt::pumpEvents(50);
    auto* resultWindow = dynamic_cast<kv::qt::QtWindow*>(result->window());
    ASSERT_NE(resultWindow, nullptr);
    EXPECT_FALSE(resultWindow->widget()->frameGeometry().intersects(image)) << "the result lies over its source";
    expectOnScreenAndOffThePanel(panel->widget());
    seq->saveNeededFlag = false;
    result->saveNeededFlag = false;
    panel->widget()->hide();
}

// The tool panel opens at the screen's top left whichever window was last in
// front, and the window there moves beside it.
TEST(WindowsOnScreen, TheToolPanelOpensAtTheTopLeftWhicheverWindowWasInFront)
{
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget log;
    log.setWindowTitle("Log");
    log.setGeometry(screen.left() + 100, screen.bottom() - 300, 200, 250);
    log.show();
    log.activateWindow();
    ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == &log; }, 2000));
    auto image = std::make_unique<BioImage>(1);
    ASSERT_EQ(image->setupFormat({1, 1}, 1, 300, 200, 1, 1, 1), 0);
    image->displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "cell";
    ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = showToolPanel(*image);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->widget()->frameGeometry().topLeft(), screen.topLeft());
    expectOnScreenAndOffThePanel(panel->widget());
    panel->widget()->hide();
}

// Image windows opened one after another without a place of their own (files
// opened at once) lie over none of the earlier ones while the screen has room:
// the cascade, which would put each a step from the last, goes to free room.
TEST(WindowsOnScreen, ImagesOpenedOneAfterAnotherCoverNoneOfTheEarlierOnes)
{
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    std::vector<std::unique_ptr<BioImage>> images;
    std::vector<QWidget*> shown;
    // Windows as wide as their controls: the screen has room for two.
    for (int i = 0; i < 2; ++i) {
        auto image = std::make_unique<BioImage>(1);
        ASSERT_EQ(image->setupFormat({1, 1}, 1, 160, 120, 1, 1, 1), 0);
        image->displayRanges[0].setDisplayRange(0, 255);
        const std::string title = "cell " + std::to_string(i);
        ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
        qtt::pumpEvents(20);
        auto* w = dynamic_cast<kv::qt::QtWindow*>(image->window());
        ASSERT_NE(w, nullptr);
        shown.push_back(w->widget());
        images.push_back(std::move(image));
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect f = shown[i]->frameGeometry();
        EXPECT_TRUE(screen.contains(f)) << nameOf(shown[i]);
        for (std::size_t k = 0; k < i; ++k)
            EXPECT_FALSE(f.intersects(shown[k]->frameGeometry())) << nameOf(shown[i]) << " over " << nameOf(shown[k]);
    }
}

// The peak plot of an A/D record opens at a size that shows its graph and its
// stability fields, beside the record's window, not over it.
TEST(WindowsOnScreen, ARecordsPeakPlotOpensBesideItAtASizeThatShowsItsPlot)
{
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    const std::string record = kdtest::testPath("peaks.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(record, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    PacketLocation ad(record);
    ASSERT_EQ(openFileDispatcher(ad), 0);
    qtt::pumpEvents(50);
    const std::vector<AdDialog*> records = openDocuments<AdDialog>();
    AdDialog* dialog = records.empty() ? nullptr : records.back();
    ASSERT_NE(dialog, nullptr);
    auto* recordWindow = dynamic_cast<kv::qt::QtWindow*>(dialog->window());
    ASSERT_NE(recordWindow, nullptr);
    // The recording's peaks measure a channel, so the store opens with the peak
    // panel beside it; switched off here, the plot has the record alone to
    // stand beside.
    ASSERT_TRUE(dialog->showPeaks);
    kv::host::View* peakSwitch = dialog->contentView()->viewWithTag(48);
    ASSERT_NE(peakSwitch, nullptr);
    kv::host::dialogHost()->setState(peakSwitch, 0);
    dialog->doCommand(48);
    ASSERT_FALSE(AdPeakDialog::shared().isVisible && AdPeakDialog::shared().isVisible());
    // Room for the plot beside the record. The record window sizes itself and
    // fills its menu bar once shown, which on a loaded machine can come after
    // the first events: let its size settle first, then make it as small as
    // its content allows.
    QWidget* recordWidget = recordWindow->widget();
    QSize settled;
    qtt::pumpUntil([&] {
        const QSize now = recordWidget->size();
        const bool same = recordWidget->isVisible() && now == settled;
        settled = now;
        qtt::pumpEvents(100);
        return same && recordWidget->size() == now;
    });
    const QSize small(std::max(300, recordWidget->minimumWidth()), std::max(250, recordWidget->minimumHeight()));
    recordWidget->resize(small);
    recordWidget->move(0, 0);
    ASSERT_TRUE(qtt::pumpUntil([&] { return recordWidget->size() == small; }))
        << recordWidget->width() << "x" << recordWidget->height();
    qtt::pumpEvents(20);
    AdPeakPlot& plot = dialog->peakPlot();
    plot.enabled = 1;
    ASSERT_EQ(plot.openWindow(true), 0);
    qtt::pumpEvents(50);
    auto* plotWindow = dynamic_cast<kv::qt::QtWindow*>(plot.window());
    ASSERT_NE(plotWindow, nullptr);
    const QRect f = plotWindow->widget()->frameGeometry();
    const QSize content = plotWindow->widget()->size();
    EXPECT_GE(content.width(), AdPeakPlot::startSize.x);
    EXPECT_GE(content.height(), AdPeakPlot::startSize.y);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(f));
    const QRect r = recordWindow->widget()->frameGeometry();
    EXPECT_FALSE(f.intersects(r)) << "the plot lies over its record";
    // Against the record's right edge or under it.
    EXPECT_TRUE(std::abs(f.left() - r.right()) <= 4 || std::abs(f.top() - r.bottom()) <= 4)
        << f.x() << "," << f.y() << " " << f.width() << "x" << f.height() << " beside " << r.x() << "," << r.y()
        << " " << r.width() << "x" << r.height();
    plot.setVisible(false);
}

// A window that the window system first puts with its title bar above the
// screen (as a window manager may do with a box it maps while another goes)
// comes back down onto the screen.
TEST(WindowsOnScreen, AWindowFirstMovedAboveTheScreenComesBackOntoIt)
{
    qtt::host();
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget w;
    w.setWindowTitle("moved up");
    w.resize(300, 100);
    w.show();
    qtt::pumpEvents(50);
    ASSERT_TRUE(w.windowHandle());
    w.windowHandle()->setFramePosition(QPoint(screen.left() + 10, screen.top() - 40));
    qtt::pumpEvents(50);
    EXPECT_GE(w.frameGeometry().top(), screen.top());
    EXPECT_EQ(w.frameGeometry().left(), screen.left() + 10);
}

TEST(WindowsOnScreen, EveryWindowPanelAndBoxLiesOnTheScreenOffTheToolPanel)
{
    qtt::host();
    kv::qt::installDialogHost();
    kv::qt::installQtAlertHost();
    wincNS::installAsDefaultController();
    PrefStore prefs;
    PrefStore::setCurrent(&prefs);
    qtt::NewWindowsClosed closed;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageUtilPanelNS::install();

    // An image window with the tool panel beside it.
    auto image = std::make_unique<BioImage>(1);
    ASSERT_EQ(image->setupFormat({1, 1}, 1, 300, 200, 1, 1, 1), 0);
    image->displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "cell 1";
    ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    BioImageUtilDlg::shared().setUtilPanelImage(image.get(), true);
    panel->widget()->show();
    qtt::pumpEvents(50);
    ASSERT_TRUE(panel->widget()->isVisible());

    // The windows of the other roads.
    ASSERT_EQ(theClockWindow().open(), 0);
    theClockWindow().setVisible(true);
    auto* layout = new KVLayoutFile;
    ASSERT_TRUE(layout->construct());
    layout->setVisible(true);
    auto* ensemble = new EventEnsembleController;
    ensemble->window()->show();
    QWidget big; // larger than the screen
    big.setWindowTitle("big");
    big.resize(1400, 1000);
    big.show();
    double now = 0;
    TinyEventCounterController* counter = TinyEventCounterController::initWithDevice(
        std::make_unique<SimulatedEventCounterDevice>(std::vector<double>{0.5, 0.7}, [&now] { return now; }),
        [&now] { return now; });
    ASSERT_NE(counter, nullptr);
    makeCameraDialogs();
    ASSERT_EQ(cameraDialog(0)->openWindow(), 0);
    cameraDialog(0)->setVisible(true);
    // A window the program asks to be far off the screen's right edge.
    QWidget offRight;
    offRight.setWindowTitle("off right");
    offRight.setGeometry(1280 + 355 - 300, 200, 300, 200);
    offRight.show();

    // Four message boxes in a row.
    for (int i = 0; i < 4; ++i) {
        kv::AlertRequest alert;
        alert.message = "File can not be opened.";
        kv::AlertHost::current().beginSheet(alert, nullptr, [](long) {});
    }
    qtt::pumpEvents(100);

    // A window where the panel shows again (the log under the panel at start),
    // and one where the panel grows to.
    QWidget* p = panel->widget();
    p->hide();
    QWidget under;
    under.setWindowTitle("under the panel");
    under.setGeometry(p->x() + 10, p->y() + 10, 200, 150);
    under.show();
    QWidget below;
    below.setWindowTitle("below the panel");
    below.setGeometry(p->x(), p->y() + p->height() + 40, 200, 100);
    below.show();
    qtt::pumpEvents(50);
    p->show();
    qtt::pumpEvents(50);
    p->resize(p->width(), p->height() + 100);
    qtt::pumpEvents(50);

    expectOnScreenAndOffThePanel(panel->widget());
    std::vector<QPoint> corners;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (placeable(w) && qobject_cast<QMessageBox*>(w))
            corners.push_back(w->frameGeometry().topLeft());
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < corners.size(); ++i)
        for (std::size_t k = i + 1; k < corners.size(); ++k)
            EXPECT_NE(corners[i], corners[k]) << "two boxes at one corner";

    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
            w->close();
    delete ensemble;
    PrefStore::setCurrent(nullptr);
}

// A question comes over the window it is about, whether it was given that
// window or not (the front document window then): not at the screen's top left.
TEST(WindowsOnScreen, MessageBoxesComeOverTheirWindow)
{
    qtt::host();
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A floating panel at the top left, where a box without a place of its own would go.
    QWidget panel(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel.setWindowTitle("panel");
    panel.setGeometry(screen.left(), screen.top() + 20, 200, 300);
    panel.show();
    QWidget doc;
    doc.setWindowTitle("document");
    doc.setGeometry(screen.right() - 380, screen.top() + 150, 360, 300);
    doc.show();
    doc.activateWindow();
    ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == &doc; }, 2000));

    auto* withParent = new QMessageBox(QMessageBox::Warning, "", "Content of Layout is discarded.",
                                       QMessageBox::Ok | QMessageBox::Cancel, &doc);
    withParent->setAttribute(Qt::WA_DeleteOnClose);
    withParent->setWindowFlag(Qt::WindowStaysOnTopHint, true); // as the layout's questions come to the front
    withParent->open();
    auto* parentless = new QMessageBox(QMessageBox::Warning, "", "File can not be opened.", QMessageBox::Ok);
    parentless->setAttribute(Qt::WA_DeleteOnClose);
    parentless->setWindowModality(Qt::ApplicationModal);
    parentless->show();
    qtt::pumpEvents(50);
    for (QMessageBox* box : {withParent, parentless}) {
        SCOPED_TRACE(box->text().toStdString());
        const QRect f = box->frameGeometry();
        EXPECT_TRUE(doc.frameGeometry().contains(f.center()))
            << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
    }
    parentless->close();
    withParent->close();
    qtt::pumpEvents(20);
    // Over a window lower than itself a box hangs from the window's title bar,
    // as a sheet does, and leaves the title readable.
    doc.setGeometry(screen.right() - 380, screen.top() + 150, 360, 40);
    qtt::pumpEvents(20);
    doc.activateWindow();
    ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == &doc; }, 2000));
    auto* over = new QMessageBox(QMessageBox::Warning, "", "ROI line thickness?", QMessageBox::Ok, &doc);
    over->setAttribute(Qt::WA_DeleteOnClose);
    over->open();
    qtt::pumpEvents(50);
    const QRect f = over->frameGeometry();
    EXPECT_GE(f.top(), doc.geometry().top()) << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
    EXPECT_NEAR(f.center().x(), doc.frameGeometry().center().x(), 2);
    over->close();
}

namespace {

// The shown window whose title starts with the text, not a panel (which takes
// the title of its image); none: nullptr.
QWidget* shownWindowTitled(const QString& start)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (placeable(w) && !kv::qt::isToolWindow(w) && w->windowTitle().startsWith(start))
            return w;
    return nullptr;
}

QWidget* widgetOf(kv::host::Window* w)
{
    auto* q = dynamic_cast<kv::qt::QtWindow*>(w);
    return q ? q->widget() : nullptr;
}

std::string frameText(const QRect& f)
{
    return std::to_string(f.x()) + "," + std::to_string(f.y()) + " " + std::to_string(f.width()) + "x" +
           std::to_string(f.height());
}

// A sequence of 16-bit frames with values 120 to 190 and a ROI, in its window.
template <class Sequence = SeqImage>
std::unique_ptr<Sequence> sequenceWithRoi(const std::string& title, int width, int height, int frames)
{
    auto seq = std::make_unique<Sequence>();
    if (seq->setupFormat({1, 1}, 2, width, height, 1, frames, 1) != 0 || seq->allocateData() != 0)
        return nullptr;
    for (int f = 0; f < frames; ++f)
        if (auto* p = static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, -1)))
            for (int i = 0; i < width * height; ++i)
                p[i] = std::uint16_t(120 + (i * 7 + f * 13) % 71);
    seq->setLoaded(true);
    seq->displayRanges[0].setDisplayRange(0, 255);
    if (seq->openImageWindow(true, &title, nullptr, false, -1, false) != 0 ||
        seq->addRectRoi(rectT<double>(2, 2, 8, 8)) != 0)
        return nullptr;
    seq->saveNeededFlag = false;
    qtt::pumpEvents(50);
    return seq;
}

// The A/D test recording opened as a user opens it: its record window.
// The recording keeps no window place; a record saved with its window placed
// keeps that window's content place and size (left, top, width, height).
AdDialog* openTestRecord(const std::string& name, const std::optional<QRect>& savedWindow = std::nullopt)
{
    const std::string record = kdtest::testPath(name);
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta");
    if (savedWindow && bytes.size() > 470) {
        // The first record's settings, little-endian: the window's left, top,
        // (two bytes unused), width and height from byte 460.
        const int fields[] = {savedWindow->x(), savedWindow->y(), 0, savedWindow->width(), savedWindow->height()};
        for (int i = 0; i < 5; ++i) {
            bytes[std::size_t(460 + 2 * i)] = std::uint8_t(fields[i] & 0xff);
            bytes[std::size_t(461 + 2 * i)] = std::uint8_t((fields[i] >> 8) & 0xff);
        }
    }
    if (!kdtest::writeFileBytes(record, bytes))
        return nullptr;
    PacketLocation ad(record);
    if (openFileDispatcher(ad) != 0)
        return nullptr;
    qtt::pumpEvents(100);
    const std::vector<AdDialog*> records = openDocuments<AdDialog>();
    return records.empty() ? nullptr : records.back();
}

// The stack-surface analysis of an image, without its 3-D view: the
// analysis runs and shows its result images as in the view.
struct SurfaceAnalysis : StackSurface3D {
    explicit SurfaceAnalysis(SeqImage* im) : StackSurface3D(im, nullptr) { setViewBounds(rectT<double>(0, 0, 400, 300)); }
    ~SurfaceAnalysis() override
    {
        setDisposing(true);
        abortCalcSync();
    }
};

// The shared stack-surface settings as they were.
struct KeptSurfaceSettings {
    StackSurfaceAnalysisSettings& s = StackSurfaceAnalysisSettings::shared();
    bool regression = s.lineRegression, show = s.showSdStack;
    int mode = s.sdMode, window = s.timeWindow;
    ~KeptSurfaceSettings() { s.lineRegression = regression, s.showSdStack = show, s.sdMode = mode, s.timeWindow = window; }
};

// A window opened from another, as the program opens it: the window it belongs
// to (none for a window of its own) and the new window.
struct OpenedWindow {
    QWidget* owner = nullptr;
    QWidget* opened = nullptr;
};

struct WindowKind {
    const char* name;
    std::function<OpenedWindow()> open;
};

// The window opened lies wholly on the screen beside its owner (against it, or
// past the windows already beside it), over no other window and off the tool
// panel while the screen has room; a window of its own with no room for two
// overlaps the others by no more than it must.
void expectBesideItsOwner(const OpenedWindow& o, const QRect& screen)
{
    const QRect f = o.opened->frameGeometry();
    EXPECT_TRUE(screen.contains(f)) << frameText(f);
    const bool roomForTwo = 2 * f.width() <= screen.width() || 2 * f.height() <= screen.height();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != o.opened && placeable(w) && (o.owner || roomForTwo))
            EXPECT_FALSE(f.intersects(w->frameGeometry()))
                << frameText(f) << " over " << nameOf(w) << " at " << frameText(w->frameGeometry());
    // No window lies under a tool window (the image tool panel).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != o.opened && placeable(w) && kv::qt::isToolWindow(w))
            EXPECT_FALSE(f.intersects(w->frameGeometry()))
                << frameText(f) << " under " << nameOf(w) << " at " << frameText(w->frameGeometry());
    // Two windows the screen has no room for side by side overlap by no
    // more than they must.
    if (!o.owner && !roomForTwo) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != o.opened && placeable(w)) {
                const QRect both = f.intersected(w->frameGeometry());
                EXPECT_LE(both.width(), 2 * f.width() - screen.width());
                EXPECT_LE(both.height(), 2 * f.height() - screen.height());
            }
    }
    if (o.owner) {
        const QRect r = o.owner->frameGeometry();
        const int gap = std::max({r.left() - f.right(), f.left() - r.right(), r.top() - f.bottom(),
                                  f.top() - r.bottom()});
        // Against it, or past the windows already beside it.
        EXPECT_LE(gap, 160) << frameText(f) << " far from its owner at " << frameText(r);
    }
}

} // namespace

// Each kind of window that is opened from another opens beside it (against
// it, or past the windows already beside it), over no other window and off the tool panel, wholly on the
// screen, while the screen has room for it; windows of their own opened one
// after another lie over none of the earlier ones.
TEST(WindowsBesideTheirOwners, EachWindowOpensBesideItsOwnerOverNoOtherWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // ctest runs it on its own screen of 1600 x 1000 points (app.windows_beside_their_owners).
    if (screen.width() < 1600 || screen.height() < 1000)
        GTEST_SKIP() << "needs a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    installCorrelationWindows();
    LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
    std::vector<std::unique_ptr<BioImage>> kept;
    QWidget* toolPanel = nullptr;
    auto image = [&](const std::string& title) -> QWidget* {
        std::unique_ptr<SeqImage> seq = sequenceWithRoi(title, 200, 150, 4);
        if (!seq)
            return nullptr;
        QWidget* w = widgetOf(seq->window());
        kept.push_back(std::move(seq));
        return w;
    };
    const std::vector<WindowKind> kinds = {
        {"a new layout from the image in front",
         [&] {
             OpenedWindow o;
             o.owner = image("cells");
             if (!o.owner)
                 return o;
             o.owner->activateWindow();
             qtt::pumpUntil([&] { return QApplication::activeWindow() == o.owner; }, 2000);
             KVLayoutFile* layout = newLayout();
             o.opened = layout ? widgetOf(layout->window()) : nullptr;
             return o;
         }},
        {"the layout the tool panel's To Layout opens",
         [&] {
             OpenedWindow o;
             o.owner = image("cells");
             auto* seq = dynamic_cast<BioImage*>(kept.empty() ? nullptr : kept.back().get());
             BioImageUtilPanelNS* panel = seq ? showToolPanel(*seq) : nullptr;
             if (!o.owner || !panel)
                 return o;
             toolPanel = panel->widget();
             EXPECT_EQ(framesToLayout(*seq, 1), 0);
             qtt::pumpEvents(50);
             LayoutWindowController* front = LayoutWindowController::frontOne();
             o.opened = front ? front->widget() : nullptr;
             return o;
         }},
        {"the peak panel of a record",
         [&] {
             OpenedWindow o;
             AdDialog* record = openTestRecord("panel.dta");
             if (!record)
                 return o;
             o.owner = widgetOf(record->window());
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (placeable(w) && w->objectName() == "DialogPeak")
                     o.opened = w;
             return o;
         }},
        {"the fit image of a line scan",
         [&] {
             OpenedWindow o;
             std::unique_ptr<SeqImage> scan = sequenceWithRoi("linescan.tif", 64, 80, 1);
             if (!scan)
                 return o;
             o.owner = widgetOf(scan->window());
             LineFrapSettings s;
             s.sourceKind = 2;
             s.first = 10;
             s.last = 70;
             runLineFrap(*scan, s);
             qtt::pumpEvents(100);
             o.opened = shownWindowTitled("fit from (linescan.tif)");
             kept.push_back(std::move(scan));
             return o;
         }},
        {"the fit result of a line scan beside its x-t image",
         [&] {
             // The line scan, and its x-t image where the program puts it:
             // right against the scan, top edges level, which leaves too
             // little room at its right for the fit result.
             OpenedWindow o;
             const int W = 120, H = 60;
             std::unique_ptr<SeqImage> scan = sequenceWithRoi("linescan.tif", 128, 150, 1);
             std::unique_ptr<SeqImage> xt = sequenceWithRoi("fit from (linescan.tif)", W, H, 1);
             if (!scan || !xt)
                 return o;
             o.owner = widgetOf(xt->window());
             const QRect s = widgetOf(scan->window())->frameGeometry();
             o.owner->move(s.right() + 1, s.top());
             qtt::pumpEvents(50);
             // The job as the fit leaves it: a bleached dip in a flat profile.
             auto job = std::make_shared<LineFRAPfitJob>();
             job->data = matTb<double>(W, H, true);
             job->model = matTb<double>(W, H, true);
             for (int y = 0; y < H; ++y)
                 for (int x = 0; x < W; ++x)
                     job->data.data()[y * job->data.strideX_ + x] = y > 0 && std::abs(x - W / 2) < 10 ? 400 : 1000;
             EXPECT_EQ(int(job->rowTimes.allocate(H, true)), 0);
             for (int y = 0; y < H; ++y)
                 *job->rowTimes.at(y) = 10.0 * y;
             job->fileName = "linescan";
             job->bleachTau = 1000;
             job->lineImage = xt.get();
             job->lineImageAlive = xt->liveness();
             FitParam records[3];
             records[0] = FitParam{1, 1, 12.5, 30.0, 0.1};
             LineFRAPfitJob::report(records, 0, job);
             qtt::pumpEvents(50);
             o.opened = shownWindowTitled("fit result(linescan)");
             kept.push_back(std::move(scan));
             kept.push_back(std::move(xt));
             return o;
         }},
        {"the deconvolved image of a stack",
         [&] {
             OpenedWindow o;
             std::unique_ptr<SeqImage> stack = sequenceWithRoi("stack to deconvolve", 200, 150, 1);
             if (!stack)
                 return o;
             o.owner = widgetOf(stack->window());
             EXPECT_EQ(deconvolveOnce(*stack), 0) << lastErrorMessage();
             o.opened = shownWindowTitled("deconvolved");
             // The run ends before its window closes.
             if (auto* bar = o.opened ? o.opened->findChild<QProgressBar*>("workProgressBar") : nullptr)
                 qtt::pumpUntil([bar] { return !bar->isVisible(); }, 20000);
             kept.push_back(std::move(stack));
             return o;
         }},
        {"the time correlation of a record at the screen's bottom",
         [&] {
             OpenedWindow o;
             AdDialog* record = openTestRecord("correlated.dta");
             if (!record)
                 return o;
             o.owner = widgetOf(record->window());
             if (!o.owner)
                 return o;
             // The record's window sizes itself once shown: settled first, then
             // put against the screen's bottom, where the correlation window
             // would hang below the screen.
             qtt::pumpEvents(200);
             const QRect f = o.owner->frameGeometry();
             o.owner->move(o.owner->x(), o.owner->y() + (screen.bottom() - f.bottom()));
             qtt::pumpEvents(50);
             messageT correlate{31052};  // A/D Option > "time correlation"
             record->message(&correlate);
             qtt::pumpEvents(100);
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (placeable(w) && dynamic_cast<CorrelationWindowNS*>(w))
                     o.opened = w;
             // The screen has no room for both side by side: the correlation
             // window lies on it and over the record by no more than it must.
             o.owner = nullptr;
             return o;
         }},
        {"the histogram of a 3-D particle analysis",
         [&] {
             OpenedWindow o;
             std::unique_ptr<SeqImage> stack = sequenceWithRoi("stack", 64, 64, 3);
             if (!stack)
                 return o;
             o.owner = widgetOf(stack->window());
             ParticleNumberReportSettings s;
             EXPECT_EQ(runParticleNumberReport(*stack, s, nullptr), 0);
             qtt::pumpEvents(50);
             o.opened = shownWindowTitled("histogram of 3D particle analysis");
             kept.push_back(std::move(stack));
             return o;
         }},
        {"the sd stack of a stack-surface analysis",
         [&] {
             OpenedWindow o;
             std::unique_ptr<SeqImage> stack = sequenceWithRoi("time stack", 64, 64, 6);
             if (!stack)
                 return o;
             o.owner = widgetOf(stack->window());
             // The residuals against the trend along time, shown as a stack.
             KeptSurfaceSettings keptSettings;
             keptSettings.s.sdMode = 1;
             keptSettings.s.lineRegression = true;
             keptSettings.s.timeWindow = 5;
             keptSettings.s.showSdStack = true;
             {
                 SurfaceAnalysis analysis(stack.get());
                 analysis.chanParam(0).set("thres", kv::Value(150));
                 analysis.chanParam(0).set("adaptiveThres", kv::Value(false));
                 analysis.awakeFromNib();
                 qtt::pumpUntil([&] { return shownWindowTitled("time stack sd stack") != nullptr; }, 10000);
             }
             qtt::pumpEvents(50);
             o.opened = shownWindowTitled("time stack sd stack");
             kept.push_back(std::move(stack));
             return o;
         }},
        {"the reshaped images of a stack",
         [&] {
             OpenedWindow o;
             o.owner = image("stack to reshape");
             auto* stack = kept.empty() ? nullptr : kept.back().get();
             if (!o.owner || !stack)
                 return o;
             const kv::Value settings = kv::Value::dictionaryOf(
                 {{"zfrom", kv::Value(1)}, {"zto", kv::Value(1000)}, {"ch1", kv::Value(true)},
                  {"entireFrame", kv::Value(true)}, {"downSampleIsBin", kv::Value(true)},
                  {"downSampleBin", kv::Value(2)}, {"downSamplePixelSizeUm", kv::Value(1.0)},
                  {"destination", kv::Value(0)}});
             // Two reshapes of one image: the second lies over neither the image nor the first.
             EXPECT_EQ(reshapeOperation(*stack, settings, ""), 0);
             qtt::pumpEvents(50);
             QWidget* first = shownWindowTitled("stack to reshape reshaped");
             EXPECT_NE(first, nullptr);
             if (first)
                 expectBesideItsOwner({o.owner, first}, screen);
             EXPECT_EQ(reshapeOperation(*stack, settings, ""), 0);
             qtt::pumpEvents(50);
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w != first && placeable(w) && w->windowTitle().startsWith("stack to reshape reshaped"))
                     o.opened = w;
             return o;
         }},
        {"the histogram of a time-course plot",
         [&] {
             OpenedWindow o;
             std::unique_ptr<SeqImage> seq = sequenceWithRoi("cells", 64, 64, 8);
             if (!seq)
                 return o;
             seq->refreshAfterDataChange();
             qtt::pumpEvents(50);
             auto* plot = dynamic_cast<SeqPlotBase*>(seq->raw1Plot.get());
             if (!plot || !plot->windowVisible())
                 return o;
             o.owner = widgetOf(plot->window());
             // Bins kept from another plot, which hold none of these values.
             Pref("SeqPlotHistogramBinN").setValue(50);
             Pref("SeqPlotHistogramBinW").setValue(1.0);
             Pref("SeqPlotHistogramBinStart").setValue(0.0);
             EXPECT_EQ(SeqPlotHistogram::open(*plot), 0);
             qtt::pumpEvents(50);
             o.opened = shownWindowTitled("Histogram");
             // The bins start among the values (ROI means of pixels of 120 to 190).
             const QList<QLineEdit*> fields = o.opened ? o.opened->findChildren<QLineEdit*>() : QList<QLineEdit*>();
             for (QLineEdit* e : fields)
                 if (e->property("tag").toInt() == 3) {
                     EXPECT_GE(e->text().toDouble(), 120);
                     EXPECT_LE(e->text().toDouble(), 190);
                 }
             kept.push_back(std::move(seq));
             return o;
         }},
        {"a movie opened with another, beside the tool panel",
         [&] {
             OpenedWindow o;
             const std::string data = kdtest::testdataDir();
             if (data.empty())
                 return o;
             auto image = [](const std::string& title) -> QWidget* {
                 for (kv::host::Window* w : kv::host::appWindows())
                     if (w && w->isVisible() && w->title().find(title) != std::string::npos)
                         return widgetOf(w);
                 return nullptr;
             };
             for (const char* name : {"cockatoo.mp4", "mov.mov"}) {
                 PacketLocation movie(data + "/movies/" + name);
                 EXPECT_EQ(openFileDispatcher(movie), 0) << name;
             }
             // The movies' windows grow to their pictures once the movies are read.
             qtt::pumpUntil([&] {
                 QWidget* w = image("cockatoo.mp4");
                 return w && w->width() >= 1280;
             });
             qtt::pumpEvents(100);
             o.opened = image("cockatoo.mp4");
             return o;
         }},
        {"the peak plot of a record shown before the record",
         [&] {
             // As when the record opens with its peak plot on: the plot comes
             // up while the record's window is still hidden.
             OpenedWindow o;
             AdDialog* record = openTestRecord("plotted.dta");
             if (!record)
                 return o;
             o.owner = widgetOf(record->window());
             if (!o.owner)
                 return o;
             // Its peak panel closed (its close box): the plot alone comes up
             // with the record.
             AdPeakDialog::shared().requestClose();
             o.owner->hide();
             qtt::pumpEvents(20);
             AdPeakPlot& plot = record->peakPlot();
             plot.enabled = 1;
             EXPECT_EQ(plot.openWindow(true), 0);
             qtt::pumpEvents(20);
             o.owner->show();
             qtt::pumpEvents(50);
             o.opened = widgetOf(plot.window());
             return o;
         }},
        {"a second correlation window",
         [&] {
             OpenedWindow o;
             const std::vector<double> lags{1e-6, 1e-5, 1e-4, 1e-3}, values{1.0, 0.8, 0.4, 0.1};
             for (const char* name : {"first", "second"}) {
                 auto* c = new kv::ExtractedCorrelation();
                 c->openCurve(lags, values, name, true);
                 c->unsaved = false;  // no work to keep: it closes without asking
                 qtt::pumpEvents(50);
             }
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (placeable(w) && dynamic_cast<CorrelationWindowNS*>(w))
                     o.opened = w;
             return o;
         }},
        {"the peak panel of a record restored with the panel's height above it",
         [&] {
             OpenedWindow o;
             auto panelOf = [] {
                 for (QWidget* w : QApplication::topLevelWidgets())
                     if (w->objectName() == "DialogPeak")
                         return w;
                 return static_cast<QWidget*>(nullptr);
             };
             // The panel's height for this record, without a menu bar.
             int barless = 0;
             {
                 qtt::NewWindowsClosed closedFirst;
                 AdDialog* first = openTestRecord("first.dta");
                 QWidget* panel = panelOf();
                 // Its peaks measure a channel: the panel comes up, as it did
                 // for the records opened before.
                 EXPECT_TRUE(first && panel && panel->isVisible());
                 if (!first || !panel || !panel->isVisible())
                     return o;
                 barless = panel->frameGeometry().height();
             }
             // As the program runs: a menu bar in each window, which the panel
             // takes when it next shows.
             buildApplicationMenus();
             installWindowMenuBars();
             int bar = 0;
             {
                 QWidget probe;
                 new QVBoxLayout(&probe);
                 probe.show();
                 qtt::pumpEvents(50);
                 if (auto* b = probe.findChild<QMenuBar*>())
                     bar = b->height();
             }
             if (bar < 10)
                 return o;
             // Saved against the screen's right edge (its content's top below
             // its menu bar) with room above it for the panel without its menu
             // bar but not with it, and room at its left.
             AdDialog* record = openTestRecord("restored.dta", QRect(1599, barless + bar / 2 + bar, 500, 300));
             QWidget* panel = panelOf();
             o.owner = record ? widgetOf(record->window()) : nullptr;
             if (!o.owner || !panel)
                 return o;
             // The record in front brings its panel up.
             o.owner->activateWindow();
             qtt::pumpUntil([&] { return panel->isVisible(); }, 2000);
             qtt::pumpEvents(50);
             EXPECT_TRUE(panel->isVisible());
             if (!panel->isVisible())
                 return o;
             o.opened = panel;
             // The room above is the one meant: more than the panel without its
             // bar, less than the panel with it; the left has room.
             const QRect r = o.owner->frameGeometry();
             EXPECT_GE(r.top() - screen.top(), barless);
             EXPECT_LT(r.top() - screen.top(), panel->frameGeometry().height());
             EXPECT_GE(r.left() - screen.left(), panel->frameGeometry().width());
             return o;
         }},
    };
    for (const WindowKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        qtt::NewWindowsClosed closed;
        const OpenedWindow o = kind.open();
        if (!o.opened && kdtest::testdataDir().empty() &&
            (std::string(kind.name).find("movie") != std::string::npos ||
             std::string(kind.name).find("EEG") != std::string::npos))
            continue;  // the movies and recordings are among the files of other programs
        ASSERT_NE(o.opened, nullptr);
        qtt::pumpEvents(50);
        expectBesideItsOwner(o, screen);
        if (toolPanel)
            toolPanel->hide();
        toolPanel = nullptr;
        // The results are no work to keep: their windows close without asking.
        for (auto& k : kept)
            k->saveNeededFlag = false;
        for (auto& r : adoptedResultImages())
            if (r)
                r->saveNeededFlag = false;
        // Results that belong to their windows (offline sequences) as well:
        // closing one would ask whether to save it.
        for (BioImage* im : openDocuments<BioImage>())
            im->saveNeededFlag = false;
        kept.clear();
    }
    LayoutWindowController::alertForTests = nullptr;
}

// A record restored at its saved place where the tool panel lies, the panel
// shown before or after it, with an image opened after the record: the
// record moves off the panel and, wider than the room beside it, lies over
// the panel's edge by no more than it must and wholly on the screen, on the
// side where the image is not; the image lies over neither. The panel stands
// a little right of where a user's screen had it (right of the log window),
// leaving room for the image at its left.
TEST(WindowsBesideTheirOwners, ARecordMovedOffTheToolPanelStaysOnTheScreenUncoveredByTheImage)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (screen.width() < 1600 || screen.height() < 1000)
        GTEST_SKIP() << "needs a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    struct Case {
        const char* name;
        QRect saved;  // the record's content place and size as saved
        bool panelFirst;
    };
    const Case cases[] = {
        {"saved right of the panel's left edge, panel shown first", QRect(474, 200, 820, 556), true},
        {"saved right of the panel's left edge, panel shown last", QRect(474, 200, 820, 556), false},
        {"saved lower, panel shown last", QRect(474, 360, 820, 556), false},
        {"saved left of the panel, panel shown last", QRect(240, 200, 820, 556), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qtt::NewWindowsClosed closed;
        auto owner = std::make_unique<BioImage>(1);
        ASSERT_EQ(owner->setupFormat({1, 1}, 1, 64, 64, 1, 1, 1), 0);
        BioImageUtilPanelNS* tools = BioImageUtilPanelNS::openWindow();
        ASSERT_NE(tools, nullptr);
        QWidget* panel = tools->widget();
        BioImageUtilDlg::shared().setUtilPanelImage(owner.get(), true);
        panel->show();
        qtt::pumpEvents(50);
        panel->move(screen.left() + 680, screen.top() + 16);
        qtt::pumpEvents(20);
        if (!k.panelFirst)
            panel->hide();
        AdDialog* record = openTestRecord("clip1.dta", k.saved);
        ASSERT_NE(record, nullptr);
        QWidget* r = widgetOf(record->window());
        ASSERT_NE(r, nullptr);
        std::unique_ptr<SeqImage> image = sequenceWithRoi("t1.tif", 400, 300, 1);
        ASSERT_NE(image, nullptr);
        QWidget* im = widgetOf(image->window());
        ASSERT_NE(im, nullptr);
        if (!k.panelFirst) {
            panel->show();
            qtt::pumpEvents(50);
        }
        const QRect p = panel->frameGeometry(), f = r->frameGeometry(), i = im->frameGeometry();
        const std::string where = "record at " + frameText(f) + ", panel at " + frameText(p) + ", image at " +
                                  frameText(i);
        ASSERT_EQ(p.left(), screen.left() + 680) << where;
        EXPECT_TRUE(screen.contains(f)) << where;
        EXPECT_TRUE(screen.contains(i)) << where;
        // Neither room beside the panel holds the record: it lies over the
        // panel's edge by what the room on its side lacks, and over neither
        // the image nor the panel does the image lie.
        const int room = f.center().x() > p.center().x() ? screen.right() - p.right() : p.left() - screen.left();
        EXPECT_LE(f.intersected(p).width(), std::max(0, f.width() - room)) << where;
        EXPECT_FALSE(i.intersects(f)) << where;
        EXPECT_FALSE(i.intersects(p)) << where;
        panel->hide();
        image->saveNeededFlag = false;
    }
}

// A second record opened while the first is open: one without a place of its
// own opens over no other window while the screen has room for it; one saved
// with its window comes back to its saved place, over the first as it was
// saved, where it lies when opened alone.
TEST(WindowsBesideTheirOwners, ASecondRecordOpensOverNoOtherWindowUnlessItComesBackToItsSavedPlace)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (screen.width() < 1600 || screen.height() < 1000)
        GTEST_SKIP() << "needs a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    const QRect savedFirst(474, 800, 820, 150), savedSecond(300, 700, 820, 150);
    // The second record's place when it is opened alone.
    QRect alone;
    {
        qtt::NewWindowsClosed closed;
        AdDialog* second = openTestRecord("clip2.dta", savedSecond);
        ASSERT_NE(second, nullptr);
        qtt::pumpEvents(50);
        alone = widgetOf(second->window())->frameGeometry();
    }
    for (const bool secondSaved : {false, true}) {
        SCOPED_TRACE(secondSaved ? "the second saved with its window" : "the second without a place");
        qtt::NewWindowsClosed closed;
        AdDialog* first = openTestRecord("clip1.dta", savedFirst);
        ASSERT_NE(first, nullptr);
        QWidget* a = widgetOf(first->window());
        AdDialog* second = secondSaved ? openTestRecord("clip2.dta", savedSecond) : openTestRecord("clip2.dta");
        ASSERT_NE(second, nullptr);
        QWidget* b = widgetOf(second->window());
        ASSERT_TRUE(a && b && a != b);
        qtt::pumpEvents(50);
        const QRect fa = a->frameGeometry(), fb = b->frameGeometry();
        const std::string where = "first at " + frameText(fa) + ", second at " + frameText(fb);
        EXPECT_TRUE(screen.contains(fb)) << where;
        if (secondSaved) {
            EXPECT_EQ(frameText(fb), frameText(alone)) << where;
            continue;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != b && placeable(w))
                EXPECT_FALSE(fb.intersects(w->frameGeometry())) << where << " over " << nameOf(w) << " at "
                                                                << frameText(w->frameGeometry());
    }
}

// A tracking's 3-D view (an OpenGL window: ctest runs it on an X display of
// 1600 x 1000 points, app.gl_windows_beside_their_owners) opens beside its image
// over no other window, and the next one beside its own image, not over the
// first one.
TEST(WindowsBesideTheirOwners, TrackingViewsOpenBesideTheirImages)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || screen.width() < 1600 ||
        screen.height() < 1000)
        GTEST_SKIP() << "needs OpenGL on a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    // Closing a tracking's view asks whether its result may go: OK.
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* keptAlerts = kv::AlertHost::setCurrent(&alerts);
    std::vector<std::unique_ptr<SeqImageTracker>> kept;
    auto open = [&](const std::string& title) {
        OpenedWindow o;
        std::unique_ptr<SeqImageTracker> seq = sequenceWithRoi<SeqImageTracker>(title, 200, 150, 6);
        if (!seq)
            return o;
        o.owner = widgetOf(seq->window());
        auto* result = new QDotTrackerT(seq.get());
        seq->trackerResult.reset(result);
        // Small enough for two beside their images on the screen.
        result->view3D->windowFrame.s = {560, 400};
        const QWidgetList before = QApplication::topLevelWidgets();
        EXPECT_EQ(result->showView(), 0);
        auto view = [&]() -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (placeable(w) && w->objectName() == "BioImage3DWindow" && !before.contains(w))
                    return w;
            return nullptr;
        };
        qtt::pumpUntil([&] { return view() != nullptr; }, 2000);
        qtt::pumpEvents(50);
        o.opened = view();
        kept.push_back(std::move(seq));
        return o;
    };
    {
        qtt::NewWindowsClosed closed;
        for (const char* title : {"spots", "more spots"}) {
            SCOPED_TRACE(title);
            const OpenedWindow o = open(title);
            ASSERT_NE(o.opened, nullptr);
            expectBesideItsOwner(o, screen);
            // Its track list shows the D column whole, wide enough for a D of five decimals.
            QTreeView* list = nullptr;
            for (QTreeView* t : o.opened->findChildren<QTreeView*>())
                if (t->property("tag").toLongLong() == 1000)
                    list = t;
            ASSERT_NE(list, nullptr);
            ASSERT_NE(list->model(), nullptr);
            int d = -1;
            for (int c = 0; c < list->model()->columnCount(); ++c)
                if (list->model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("D"))
                    d = c;
            ASSERT_GE(d, 0);
            const QHeaderView* header = list->header();
            EXPECT_LE(header->sectionViewportPosition(d) + header->sectionSize(d), list->viewport()->width());
            EXPECT_GE(header->sectionSize(d), list->fontMetrics().horizontalAdvance(QStringLiteral("0.00000")));
        }
        for (auto& k : kept)
            k->saveNeededFlag = false;
    }
    kept.clear();
    qtt::pumpEvents(20);
    kv::AlertHost::setCurrent(keptAlerts);
}

// The filter dialog (Filter/Math...) of an image low on the screen lies wholly
// on it, its OK and Cancel buttons in view: put beside the image and then made
// a modal panel, it keeps its place. Under a window manager too
// (app.wm_rearranged_windows_on_screen), which frames it after it shows: with
// its new flags the toolkit shows it again, asking for its old place as the
// frame's, and the window manager framed it a title bar lower while the toolkit
// went on taking the place it asked for as the window's. So the frames are read
// as the display shows them. The image and the preview, whose flags change
// too, stay where they were as well.
TEST(WindowsOnScreen, TheFilterDialogOfALowImageLiesWhollyOnTheScreen)
{
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::unique_ptr<SeqImage> seq = sequenceWithRoi("low cells", 128, 128, 1);
    ASSERT_NE(seq, nullptr);
    QWidget* image = widgetOf(seq->window());
    ASSERT_NE(image, nullptr);
    // Lower than the dialog's height allows beside it: the dialog comes up to the screen's bottom.
    image->move(screen.left() + 300, screen.top() + screen.height() / 5);
    qtt::pumpEvents(50);
    QRect shown;
    const char* F = "DialogBioImageFilter";
    dialogtesting::soonSteps(F, {[&] {
                                     QWidget* d = dialogtesting::openDialog(F);
                                     std::vector<QWidget*> windows{d};
                                     for (QWidget* w : QApplication::topLevelWidgets())
                                         if (w->isVisible() && w->objectName() == "BioImageWindow")
                                             windows.push_back(w);
                                     EXPECT_EQ(windows.size(), 3u) << "the dialog, the image and its preview";
                                     qtt::waitUntilFramedAndAtRest(windows);
                                     shown = qtt::frameOnDisplay(d);
                                     // Each window's content where the toolkit has it.
                                     for (QWidget* w : windows) {
                                         const QMargins m = w->windowHandle()->frameMargins();
                                         EXPECT_EQ(frameText(qtt::frameOnDisplay(w).marginsRemoved(m)),
                                                   frameText(w->geometry()))
                                             << w->windowTitle().toStdString();
                                     }
                                     dialogtesting::pressAsUser(F, "cancel");
                                 }});
    messageT filter{31013};  // "Filter/Math..."
    seq->message(&filter);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(screen.contains(shown)) << frameText(shown);
    seq->saveNeededFlag = false;
}

namespace {

// The area of a frame that lies over the windows.
long long coveredBy(const QRect& f, const std::vector<QRect>& windows)
{
    long long a = 0;
    for (const QRect& w : windows) {
        const QRect o = f.intersected(w);
        if (!o.isEmpty())
            a += (long long)o.width() * o.height();
    }
    return a;
}

// The top of a window down to the bottom of its menu bar: its title and its
// menus, what the user needs in view to know and to reach the window.
QRect titleAndMenuBar(const QWidget* w)
{
    const QRect f = w->frameGeometry();
    int bottom = w->geometry().top() - 1;
    if (const auto* bar = w->findChild<QMenuBar*>(); bar && bar->isVisible())
        bottom = bar->mapToGlobal(QPoint(0, bar->height() - 1)).y();
    return QRect(QPoint(f.left(), f.top()), QPoint(f.right(), std::max(bottom, f.top())));
}

// The least area of the windows that a frame of this size covers where it lies
// on the screen, off the tool windows and clear of the windows' title and menu
// bars, tried at every point; -1 where no such place is.
long long leastCoveredClearOfTheBars(const QSize& size, const QRect& screen, const std::vector<QRect>& windows,
                                     const std::vector<QRect>& bars, const std::vector<QRect>& tools)
{
    long long least = -1;
    for (int y = screen.top(); y + size.height() - 1 <= screen.bottom(); ++y)
        for (int x = screen.left(); x + size.width() - 1 <= screen.right(); ++x) {
            const QRect f(QPoint(x, y), size);
            auto meets = [&](const QRect& r) { return f.intersects(r); };
            if (std::any_of(tools.begin(), tools.end(), meets) || std::any_of(bars.begin(), bars.end(), meets))
                continue;
            if (const long long a = coveredBy(f, windows); least < 0 || a < least)
                least = a;
        }
    return least;
}

} // namespace

// An EEG recording opened while no place on the screen is free for its viewer
// opens where the viewer covers the least of the windows there, clear of their
// title and menu bars: not at the screen's top left beside the tool panel, the
// place it was given, over the image that lies there. One image lies at that
// place, another at the screen's right edge, lower, reaching into every place
// the viewer could take below the first; the least a place covers is tried at
// every point of the screen.
TEST(WindowsOnScreen, AnEegViewerWithoutAFreePlaceCoversTheLeastOfTheImagesAndNoneOfTheirTitleBars)
{
    KD_REQUIRE_TESTDATA(data);
    WindowHosts hosts;
    // The program's menus, each window's menu bar put in as it shows: as in the
    // program, the bar moves the viewer down and so gives it a place.
    buildApplicationMenus();
    installWindowMenuBars();
    qtt::NewWindowsClosed closed;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::unique_ptr<SeqImage> first = sequenceWithRoi("cells at the top left", 128, 128, 1);
    std::unique_ptr<SeqImage> second = sequenceWithRoi("cells at the right", 128, 128, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QWidget* a = widgetOf(first->window());
    QWidget* b = widgetOf(second->window());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<QWidget*> tools;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && kv::qt::isToolWindow(w))
            tools.push_back(w);
    qtt::waitUntilFramedAndAtRest({a, b});
    // The first image at the room's top-left corner, a few points right of the
    // tool panel; the second at the right edge, an eighth of the screen down.
    int left = screen.left();
    for (QWidget* t : tools)
        if (t->frameGeometry().left() <= left)
            left = std::max(left, t->frameGeometry().right() + 3);
    a->move(left, screen.top());
    b->move(screen.right() + 1 - b->frameGeometry().width(), screen.top() + screen.height() / 8);
    qtt::waitUntilFramedAndAtRest({a, b});

    PacketLocation eeg(data + "/edf/test_edf_stim_channel.edf");
    ASSERT_EQ(openFileDispatcher(eeg), 0);
    ASSERT_EQ(EEGReaderNS::allViewers().count(), 1);
    QWidget* viewer = widgetOf((*EEGReaderNS::allViewers().at(0))->window());
    ASSERT_NE(viewer, nullptr);
    qtt::waitUntilFramedAndAtRest({viewer, a, b});

    const std::vector<QRect> images{a->frameGeometry(), b->frameGeometry()};
    const std::vector<QRect> bars{titleAndMenuBar(a), titleAndMenuBar(b)};
    std::vector<QRect> toolFrames;
    for (QWidget* t : tools)
        toolFrames.push_back(t->frameGeometry());
    const QRect f = viewer->frameGeometry();
    const long long least = leastCoveredClearOfTheBars(f.size(), screen, images, bars, toolFrames);
    // The screen as the case needs it: no place free, one clear of the bars.
    if (least <= 0)
        GTEST_SKIP() << "the screen " << frameText(screen) << " has " << (least == 0 ? "a free place" : "no place")
                     << " for the viewer of " << f.width() << "x" << f.height() << " clear of the images' bars";
    const std::string where =
        frameText(f) + " (images at " + frameText(images[0]) + " and " + frameText(images[1]) + ")";
    EXPECT_TRUE(screen.contains(f)) << where;
    for (const QRect& bar : bars)
        EXPECT_FALSE(f.intersects(bar)) << where << " over the title and menu bar at " << frameText(bar);
    // A little more than the least at most: the viewer keeps a gap of a few
    // points from the tool panel that the points tried here do not.
    EXPECT_LE(coveredBy(f, images), least + least / 20) << where << ": the least is " << least;
}

// An image and an EEG recording's viewer at the screen's top left when the
// tool panel shows there: moved off the panel, the viewer does not take the
// image's place beside it, hiding the image. The room right of the panel is
// a little lower than the two together: the viewer covers a strip of the
// image at most.
TEST(WindowsOnScreen, WindowsMovedOffTheToolPanelShownAfterThemCoverLittleOfOneAnother)
{
    KD_REQUIRE_TESTDATA(data);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (screen.width() < 1600 || screen.height() < 1000)
        GTEST_SKIP() << "needs a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    buildApplicationMenus();
    installWindowMenuBars();
    qtt::NewWindowsClosed closed;
    PacketLocation tiff(data + "/tiff/minisblack-1c-8b.tiff");
    ASSERT_EQ(openFileDispatcher(tiff), 0);
    PacketLocation eeg(data + "/edf/test_bdf_stim_channel.bdf");
    ASSERT_EQ(openFileDispatcher(eeg), 0);
    ASSERT_EQ(EEGReaderNS::allViewers().count(), 1);
    QWidget* viewer = widgetOf((*EEGReaderNS::allViewers().at(0))->window());
    const std::vector<BioImage*> images = openDocuments<BioImage>();
    BioImage* image = images.empty() ? nullptr : images.back();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(image, nullptr);
    QWidget* picture = widgetOf(image->window());
    ASSERT_NE(picture, nullptr);
    qtt::waitUntilFramedAndAtRest({viewer, picture});
    // The panel the image brought up goes until the windows lie at its place.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && kv::qt::isToolWindow(w))
            w->hide();
    picture->move(screen.topLeft());
    viewer->move(screen.topLeft());
    qtt::waitUntilFramedAndAtRest({viewer, picture});
    ASSERT_TRUE(qtt::pumpUntil(
        [&] {
            return qtt::frameOnDisplay(picture).topLeft() == screen.topLeft() &&
                   qtt::frameOnDisplay(viewer).topLeft() == screen.topLeft();
        },
        qtt::kWindowManagerWaitMs));
    BioImageUtilPanelNS* panel = showToolPanel(*image);
    ASSERT_NE(panel, nullptr);
    qtt::waitUntilFramedAndAtRest({viewer, picture, panel->widget()});
    expectOnScreenAndOffThePanel(panel->widget());
    const QRect f = viewer->frameGeometry(), i = picture->frameGeometry();
    const QRect both = f.intersected(i);
    const long long covered = both.isEmpty() ? 0 : (long long)both.width() * both.height();
    EXPECT_LT(covered, (long long)i.width() * i.height() / 5)
        << "the viewer at " << frameText(f) << " over the image at " << frameText(i);
    panel->widget()->hide();
}

// The x-t image a line scan's FRAP fit starts from shows its picture whole
// where the screen has room, its tool panel above it: narrow and wide line
// widths, few and many rows, a zoomed scan.
TEST(WindowsOnScreen, TheLineScansXtImageShowsItsPictureWhole)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    WindowHosts hosts;
    struct Shape {
        const char* name;
        int width, rows;        // of the line scan
        int roiLeft, roiWidth;  // the line's part fitted
        int first, last;        // the recovery rows
        int zoom;               // percent
    };
    const Shape shapes[] = {
        {"a narrow line", 256, 200, 100, 20, 10, 150, 100},
        {"a line 200 wide, few rows", 256, 120, 20, 200, 20, 95, 100},
        {"a wide line", 512, 300, 10, 480, 20, 290, 100},
        {"many rows", 128, 2000, 20, 90, 20, 1999, 100},
        {"a zoomed scan", 128, 150, 30, 60, 20, 120, 200},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        qtt::NewWindowsClosed closed;
        LogCapture log;
        std::unique_ptr<SeqImage> scan = sequenceWithRoi("linescan.tif", s.width, s.rows, 1);
        ASSERT_NE(scan, nullptr);
        scan->rois().plist.clear();
        ASSERT_EQ(scan->addRectRoi(rectT<double>(s.roiLeft, 0, s.roiWidth, s.rows)), 0);
        scan->setZoomPercent(s.zoom, false);
        LineFrapSettings settings;
        settings.sourceKind = 2;
        settings.first = s.first;
        settings.last = s.last;
        settings.fbaseFirst = 1;
        settings.estimateBleach = false;
        settings.xExponent = 0;  // a short fit
        settings.timeExponent = 0;
        ASSERT_EQ(runLineFrap(*scan, settings), 0);
        qtt::pumpEvents(50);
        QWidget* xt = shownWindowTitled("fit from (linescan.tif)");
        ASSERT_NE(xt, nullptr);
        auto* area = xt->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        const QRect f = xt->frameGeometry();
        EXPECT_TRUE(screen.contains(f)) << frameText(f);
        // The picture: the line's width by the rows shown (the prebleach row and
        // the recovery rows), at the scan's zoom.
        const int pictureWidth = s.roiWidth * s.zoom / 100, pictureHeight = (s.last - s.first + 2) * s.zoom / 100;
        EXPECT_GE(area->viewport()->width(), pictureWidth);
        if (pictureHeight < screen.height() - 200)
            EXPECT_GE(area->viewport()->height(), pictureHeight);
        else  // as tall as the screen takes
            EXPECT_GE(f.height(), screen.height() - 30) << frameText(f);
        // The fit's report comes before the images close.
        qtt::pumpUntil(
            [&] {
                return log.text.find("Fit line FRAP file name") != std::string::npos ||
                       log.text.find("fit line FRAP failed") != std::string::npos;
            },
            120000);
        for (BioImage* im : openDocuments<BioImage>())
            im->saveNeededFlag = false;
        for (auto& r : adoptedResultImages())
            if (r)
                r->saveNeededFlag = false;
        scan->saveNeededFlag = false;
    }
}

// The dialogs an image opens (and its plot's "Plot options...") open beside
// their window: over none of the windows (their owner's title and menu bar
// among them) while the screen has room.
TEST(WindowsBesideTheirOwners, AnImagesDialogsOpenBesideItsWindowOverNoOtherWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (screen.width() < 1600 || screen.height() < 1000)
        GTEST_SKIP() << "needs a screen of at least 1600 x 1000 points";
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    installRoiAnalysisDialogs();
    installSeqPlotIgorDialog();
    struct Case {
        const char* what;
        const char* dialog;
        std::int64_t code;
        bool ofThePlot;
    } const cases[] = {
        {"Analyze...", "DialogSeqImageAnalyze", 31008, false},
        {"Animation Rate...", "DialogBioImageAnimateRate", 31049, false},
        {"Export Image Format...", "DialogSeqImagePictPref", 31108, false},
        {"Mask...", "DialogBioImageSettingMask", 31125, false},
        {"Time Stamp...", "DialogBioImageLapseDisp", 31103, false},
        {"Position Length Measure Options...", "DialogLengthPosMeasure", 31104, false},
        {"Show ROI ID...", "DialogSeqImageRoiID", 31161, false},
        {"Average, Bleach, Autofluorescence...", "DialogBioImageBackgroundPref", 31109, false},
        {"Overlay and Linking...", "DialogBioImageLink", 31024, false},
        {"track ROIs through frames...", "DialogTrackROIs", 31177, false},
        {"Export to Igor", "DialogSeqPlotToIgor", msgExportToIgor, false},
        {"Plot options...", "DialogSeqImagePlotLineThick", 31019, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SeqImage> seq = sequenceWithRoi("analyzed", 200, 150, 4);
        ASSERT_NE(seq, nullptr);
        QWidget* owner = widgetOf(seq->window());
        if (c.ofThePlot) {
            seq->refreshAfterDataChange();  // the ROI's time-course plot shows
            qtt::pumpEvents(50);
            ASSERT_TRUE(seq->raw1Plot && seq->raw1Plot->plotWindow());
            owner = widgetOf(seq->raw1Plot->plotWindow());
        }
        ASSERT_NE(owner, nullptr);
        bool shown = false;
        const char* D = c.dialog;
        dialogtesting::soonSteps(D, {[&] {
                                     QWidget* d = dialogtesting::openDialog(D);
                                     ASSERT_NE(d, nullptr);
                                     qtt::pumpEvents(50);
                                     shown = true;
                                     expectBesideItsOwner({owner, d}, screen);
                                     dialogtesting::pressAsUser(D, "cancel");
                                 }});
        messageT m{c.code};
        if (c.ofThePlot)
            seq->raw1Plot->message(m);
        else
            seq->message(&m);
        EXPECT_TRUE(shown) << lastErrorMessage();
        seq->saveNeededFlag = false;
        qtt::pumpEvents(20);
    }
}

// Under a window manager, which would give the activation to another window of
// its own choice: when a panel that works on a record ends (its filter panel,
// its event detection, by OK, Cancel or the close button), the record window
// is active again, with its own menus.
TEST(WindowsOnScreen, ARecordIsActiveAgainWhenAPanelItOpenedEnds)
{
    if (!std::getenv("KD_UNDER_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs a window manager (app.wm_rearranged_windows_on_screen runs it under one)";
    WindowHosts hosts;
    qtt::NewWindowsClosed closed;
    // Another window of the program, in front before the record: the one the window manager would choose.
    QWidget other;
    other.setWindowTitle("other");
    other.resize(300, 200);
    other.move(20, 600);
    other.show();
    qtt::pumpEvents(100);
    AdDialog* record = openTestRecord("focus.dta");
    ASSERT_NE(record, nullptr);
    QWidget* top = widgetOf(record->window());
    ASSERT_NE(top, nullptr);
    struct Case {
        const char* what;
        const char* dialog;
        const char* answer;  // a button, or "" for the close button
        std::function<void()> open;
    };
    const Case cases[] = {
        {"filter panel, OK", "DialogSeqImagePlotButterworth", "ok", [&] { record->doCommand(1010); }},
        {"filter panel, close button", "DialogSeqImagePlotButterworth", "",
         [&] { record->doCommand(1010); }},
        {"event detection, Cancel", "DialogEventDetect", "cancel", [&] {
             messageT m{31075};
             record->message(&m);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        top->activateWindow();
        ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 3000));
        bool shown = false;
        dialogtesting::soonSteps(k.dialog, {[&] {
                                     QWidget* d = dialogtesting::openDialog(k.dialog);
                                     ASSERT_NE(d, nullptr);
                                     qtt::waitUntilFramedAndAtRest({d});
                                     // The user's click in the panel makes it the active window.
                                     d->activateWindow();
                                     shown = qtt::pumpUntil([&] { return QApplication::activeWindow() == d; }, 3000);
                                     if (*k.answer) {
                                         dialogtesting::pressAsUser(k.dialog, k.answer);
                                     } else {
                                         QCloseEvent close;
                                         QSpontaneKeyEvent::setSpontaneous(&close);
                                         qApp->notify(d, &close);
                                     }
                                 }});
        k.open();
        EXPECT_TRUE(shown) << "the panel came in front";
        EXPECT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 3000))
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                                           : std::string("none"));
        // The window manager's later choice does not take it away.
        qtt::pumpEvents(300);
        EXPECT_EQ(QApplication::activeWindow(), top);
    }
}

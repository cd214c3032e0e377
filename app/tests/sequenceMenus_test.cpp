// A sequence window's menus on the offscreen platform: the items of its option
// menus with their tags and keys, the context menu of a ROI, and the way from a
// drawn ROI to its plot, its histogram, its statistics and an external F0 image
// through menus only.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/SeqHistogramController.h"
#include "app/programHooks.h"
#include "formats/tiffWriter.h"
#include "analysis/frap/FrapCommands.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "formats/BioImageExportDialogViewNS.h"
#include "formats/imageExportCommands.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionMenus.h"
#include "image/lut/ColorLut.h"
#include "element/KELVFileOpenPanel.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "image/tests/MenuTesting.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/alertHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotsToIgor.h"
#include "volume/display/BioImageOpenGL.h"
#include "image/document/ImageCommands.h"
#include "platform/panels.h"
#include "platform/status.h"

namespace qtt = kv::qt::testing;
using kv::host::Menu;
using kv::host::MenuItem;
using menutesting::itemWithTag;

namespace {

std::vector<std::string> titles(Menu* m)
{
    std::vector<std::string> out;
    for (int i = 0; m && i < m->itemCount(); ++i)
        if (!m->item(i)->isSeparator())
            out.push_back(m->item(i)->title());
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// A two-channel sequence of four frames in its window, the option menus shown in a bar.
// What the program installs before a sequence is made: its plots are made by the plot library.
struct Installed {
    Installed()
    {
        dialogtesting::installDialogHosts();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        installSeqPlots();
        installSeqPlotWindows();
        installBacteriaTracker();
    }
};

struct SequenceWindow {
    keptstate::KeptUserInterface keptUi;
    PrefStore store;
    Installed installed;
    SeqImageOffline seq{false};
    kv::qt::QtMenu bar{""};
    BioImageNS* controller = nullptr;

    SequenceWindow()
    {
        PrefStore::setCurrent(&store);
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 32, 24, 2, 4, 1), 0);
        for (int f = 0; f < 4; ++f)
            for (int c = 0; c < 2; ++c) {
                auto* p = static_cast<std::uint16_t*>(seq.frameData(f, c, 0, 0));
                for (int i = 0; i < 32 * 24; ++i)
                    p[i] = std::uint16_t(100 * f + 10 * c + i % 7);
            }
        const std::string title = "walk";
        EXPECT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        controller = dynamic_cast<BioImageNS*>(seq.controller());
        setImageOptionMenuBar([this] { return static_cast<Menu*>(&bar); }, [] { return static_cast<Menu*>(nullptr); });
        showImageOptionMenus(true);
    }
    ~SequenceWindow()
    {
        showImageOptionMenus(false);
        setImageOptionMenuBar(nullptr, nullptr);
        seq.close();
        PrefStore::setCurrent(nullptr);
    }
    // Validates the menu against the image window as opening it does.
    // (Windows that resign main take the menus out of the bar: they are shown again first.)
    Menu* local()
    {
        showImageOptionMenus(true);
        localOptionMenu().target = controller;
        localOptionMenu().updateItemStates();
        return localOptionMenu().nsMenu;
    }
    Menu* general()
    {
        showImageOptionMenus(true);
        globalOptionMenu().target = controller;
        globalOptionMenu().updateItemStates();
        return globalOptionMenu().nsMenu;
    }
    // A ROI drawn in the shown window, as the mouse release adds one: its raw
    // plot, whose window opens; null when it does not.
    SeqPlotBase* drawRoiAndOpenPlot()
    {
        qtt::showAndWait(controller->widget());
        EXPECT_EQ(seq.addRectRoi(rectT<double>(2, 2, 8, 6)), 0);
        seq.refreshAfterDataChange();
        auto* plot = dynamic_cast<SeqPlotBase*>(seq.raw1Plot.get());
        if (plot)
            qtt::pumpUntil([&] { return plot->windowVisible(); }, 2000);
        return plot && plot->windowVisible() ? plot : nullptr;
    }
    // Chooses an item as the menu does: its tag to the image window.
    int choose(MenuItem* item)
    {
        EXPECT_NE(item, nullptr);
        if (!item)
            return -1;
        EXPECT_TRUE(item->isEnabled()) << item->title();
        messageT m;
        m.code = item->tag();
        return deliverMessage(controller, &m);
    }
};

} // namespace

TEST(SequenceMenus, ItemsCarryTheirTagsKeysAndFollowTheRois)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    struct Row {
        long tag;
        const char* title;
        const char* key;
    };
    Menu* local = w.local();
    // ("tiled plots", Ctrl+T, is listed in the Plots submenu once a plot has a window.)
    for (const Row& r : {Row{31008, "Analyze...", "y"}, Row{31170, "edit ROI...", ""},
                         Row{31179, "export to clipboard", ""}, Row{31180, "import from clipboard", ""},
                         Row{31166, "duplicate active ROI", "r"}, Row{31167, "find active ROI", "f"}}) {
        MenuItem* it = itemWithTag(local, r.tag);
        ASSERT_NE(it, nullptr) << r.tag;
        EXPECT_EQ(it->title(), r.title);
        EXPECT_EQ(it->keyEquivalent(), r.key) << r.title;
        if (*r.key)
            EXPECT_EQ(it->keyModifiers(), unsigned(kv::host::ModCommand)) << r.title;
    }
    // Without ROIs the commands on the active ROI and the exports are off; the importers and Analyze are on.
    for (long tag : {31166L, 31167L, 31168L, 31179L})
        EXPECT_FALSE(itemWithTag(local, tag)->isEnabled()) << tag;
    for (long tag : {31008L, 31169L, 31180L, 31182L, 31183L, 31124L})
        EXPECT_TRUE(itemWithTag(local, tag)->isEnabled()) << tag;
    // The FRAP analyses are on; ROI tracking needs a ROI.
    for (long tag : {31111L, 31122L, 31123L})
        EXPECT_TRUE(itemWithTag(local, tag)->isEnabled()) << tag;
    EXPECT_FALSE(itemWithTag(local, 31177)->isEnabled());

    ASSERT_EQ(w.seq.addRectRoi(rectT<double>(2, 2, 8, 6)), 0);
    local = w.local();
    for (long tag : {31166L, 31167L, 31168L, 31179L})
        EXPECT_TRUE(itemWithTag(local, tag)->isEnabled()) << tag;
    // Ctrl+R duplicates the active ROI ten pixels right and down.
    kv::host::Event key;
    key.type = kv::host::Event::KeyDown;
    key.modifiers = kv::host::ModCommand;
    key.keyChar = 'r';
    EXPECT_TRUE(w.seq.keyDown(key));
    ASSERT_EQ(w.seq.rois().count(), 2);
    const rectT<int> b = roiBoundsAtFrame(w.seq.roiSet, 1, 0);
    EXPECT_EQ(b.o, (vec2<int>{12, 12}));

    // The general menu's ROI options answer the sequence window.
    Menu* general = w.general();
    MenuItem* thick = itemWithTag(general, 31164);
    ASSERT_NE(thick, nullptr);
    EXPECT_EQ(thick->title(), "ROI line thick: " + std::to_string(sequenceSettings.roiLineWidth));
}

TEST(SequenceMenus, TheContextMenuOffersTheRoiUnderThePointerThenBothRoiMenus)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    ASSERT_EQ(w.seq.addRectRoi(rectT<double>(2, 2, 8, 6)), 0);
    listT<vec2<double>> triangle(0, 10), square(0, 10);
    for (vec2<double> p : {vec2<double>{14, 2}, {24, 2}, {14, 12}})
        triangle.appendCopy(p);
    for (vec2<double> p : {vec2<double>{2, 14}, {10, 14}, {10, 22}, {2, 22}})
        square.appendCopy(p);
    w.seq.rois().appendCopy(Roi(triangle, 0));
    w.seq.rois().appendCopy(Roi(square, 0));
    auto* viewWidget = dynamic_cast<QWidget*>(w.seq.imageViewCore);
    ASSERT_NE(viewWidget, nullptr);
    qtt::showAndWait(w.controller->widget());
    const double z = w.seq.zoomPercent / 100.0;
    auto menuAt = [&](double x, double y) {
        QCursor::setPos(viewWidget->mapToGlobal(QPoint(int(x * z), int(y * z))));
        kv::qt::QtMenu menu("");
        w.seq.addRoiContextItems(&menu);
        return titles(&menu);
    };
    const std::vector<std::string> rect = menuAt(5, 5);
    EXPECT_EQ(rect.at(0), "change to polygon");
    EXPECT_TRUE(has(rect, "divide this ROI.."));
    EXPECT_TRUE(has(rect, "Show ROI ID..."));        // the general ROI menu
    EXPECT_TRUE(has(rect, "duplicate active ROI"));  // the image's ROI menu
    EXPECT_TRUE(has(rect, "automatic place ROIs"));
    const std::vector<std::string> onEdge = menuAt(19, 2);  // the triangle's top edge
    EXPECT_TRUE(has(onEdge, "add vertex"));
    EXPECT_FALSE(has(onEdge, "remove this vertex"));
    EXPECT_FALSE(has(onEdge, "change to polygon"));
    EXPECT_EQ(w.seq.contextHit.roi, 1);
    const std::vector<std::string> corner = menuAt(10, 14);  // a corner of the square
    EXPECT_TRUE(has(corner, "remove this vertex"));
    const std::vector<std::string> nothing = menuAt(28, 20);
    EXPECT_FALSE(has(nothing, "remove this ROI"));
    EXPECT_TRUE(has(nothing, "Show ROI ID..."));

    // "remove this vertex" on the square's corner leaves a triangle.
    menuAt(10, 14);
    messageT m;
    m.code = 31184;
    EXPECT_EQ(w.seq.message(&m), 0);
    EXPECT_EQ(w.seq.rois().at(2)->elements.at(0)->points.count(), 3);
    // "add vertex" on the triangle's top edge puts the pointer between its first two vertices.
    menuAt(19, 2);
    m.code = 31189;
    EXPECT_EQ(w.seq.message(&m), 0);
    const listT<vec2<double>>& pts = w.seq.rois().at(1)->elements.at(0)->points;
    ASSERT_EQ(pts.count(), 4);
    EXPECT_NEAR(pts[1].x, 19, 1);
    EXPECT_NEAR(pts[1].y, 2, 1);
}

// A time-course plot outlives its window: closed by its close button, the
// plot no longer reaches the window's views when its ROI changes.
TEST(SequenceMenus, AClosedPlotWindowIsNotReachedWhenTheRoiChanges)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    qtt::showAndWait(w.controller->widget());
    ASSERT_EQ(w.seq.addRectRoi(rectT<double>(2, 2, 8, 6)), 0);
    w.seq.refreshAfterDataChange();
    auto* plot = dynamic_cast<SeqPlotBase*>(w.seq.raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    qtt::pumpUntil([&] { return plot->windowVisible(); }, 2000);
    ASSERT_TRUE(plot->windowVisible());
    auto* plotWindow = dynamic_cast<kv::qt::QtWindow*>(plot->plotWindow());
    ASSERT_NE(plotWindow, nullptr);
    plotWindow->widget()->close();
    qtt::pumpEvents(10);
    EXPECT_FALSE(plot->windowVisible());
    // "change to polygon" of the ROI's context menu redraws the plots.
    messageT m;
    m.code = 31187;
    EXPECT_EQ(w.seq.message(&m), 0);
    EXPECT_TRUE(w.seq.rois().at(0)->isPolygon());
    w.seq.refreshAfterDataChange();
}

TEST(SequenceMenus, FromADrawnRoiToItsPlotHistogramStatisticsAndAnExternalF0ThroughMenus)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    ASSERT_NE(w.controller->widget(), nullptr);

    // The plot window opens; the Plots submenu lists it and brings it to the front.
    SeqPlotBase* plot = w.drawRoiAndOpenPlot();
    ASSERT_NE(plot, nullptr);
    Menu* local = w.local();
    MenuItem* plots = itemWithTag(local, 31213);
    ASSERT_NE(plots, nullptr);
    EXPECT_TRUE(plots->isEnabled());
    const std::vector<std::string> listed = titles(plots->submenu());
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.back(), "tiled plots");
    EXPECT_EQ(plots->submenu()->item(plots->submenu()->itemCount() - 1)->keyEquivalent(), "t");
    EXPECT_EQ(listed.front(), plot->plotWindow()->title() + " to front");
    // A hidden plot window is still listed and comes back to the front.
    plot->plotWindow()->orderOut();
    qtt::pumpEvents(10);
    EXPECT_FALSE(plot->windowVisible());
    local = w.local();
    plots = itemWithTag(local, 31213);
    ASSERT_NE(plots, nullptr);
    ASSERT_GE(plots->submenu()->itemCount(), 2);
    EXPECT_EQ(w.choose(plots->submenu()->item(0)), 0);
    qtt::pumpUntil([&] { return plot->windowVisible(); }, 2000);
    EXPECT_TRUE(plot->windowVisible());
    // A plot of the list that has no window answers with a beep.
    bool windowless = false;
    for (std::int64_t i = 0; i < w.seq.plots.count(); ++i) {
        SeqPlot* p = *w.seq.plots.at(i);
        if (!p || p->plotWindow())
            continue;
        const int beeps = qtt::host()->beepCount();
        messageT front;
        front.code = 31215 + i;
        EXPECT_EQ(w.seq.message(&front), 0);
        EXPECT_EQ(qtt::host()->beepCount(), beeps + 1);
        windowless = true;
        break;
    }
    EXPECT_TRUE(windowless);
    const std::uint8_t tiled = w.seq.plotsAsChildWindows;
    EXPECT_EQ(w.choose(itemWithTag(plots->submenu(), 31214)), 0);
    EXPECT_NE(w.seq.plotsAsChildWindows, tiled);

    // "Histogram" opens the sequence's histogram window, checked while it is open, and closes it.
    EXPECT_EQ(w.choose(itemWithTag(local, 31021)), 0);
    EXPECT_NE(SeqHistogramController::instanceForSeqImage(&w.seq), nullptr);
    local = w.local();
    EXPECT_TRUE(itemWithTag(local, 31021)->isChecked());
    EXPECT_EQ(w.choose(itemWithTag(local, 31021)), 0);
    qtt::pumpEvents(10);
    EXPECT_EQ(SeqHistogramController::instanceForSeqImage(&w.seq), nullptr);

    // "Analyze..." shows its options and puts the statistics of the ROI on the clipboard.
    Pref("SeqImageAnalyzeOutputLog").setValue(kv::Value(false));
    Pref("SeqImageAnalyzeOutputClipboard").setValue(kv::Value(true));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    dialogtesting::soonSteps("DialogSeqImageAnalyze", {[] { dialogtesting::click("DialogSeqImageAnalyze", "ok"); }});
    EXPECT_EQ(w.choose(itemWithTag(w.local(), 31008)), 0);
    const std::string stats = QApplication::clipboard()->text().toStdString();
    EXPECT_NE(stats, "before");
    EXPECT_NE(stats.find("mean"), std::string::npos) << stats;

    // "Ratio and [Ca] parameters..." chooses an external F0 image from a file for F/F0.
    w.seq.ratioParams.ratioMode = 1;
    kdtest::KeptValue keptOpen(SeqImageOffline::openF0Element);
    SeqImageOffline::openF0Element = [](const std::string&, std::int64_t, std::unique_ptr<BioImage>& out) {
        auto image = std::make_unique<SeqImage>();
        const int st = image->setupFormat({1, 1}, 2, 32, 24, 2, 1, 1);
        out = std::move(image);
        return st;
    };
    setFileOpenPanelRunner([](KELVFileOpenPanel&, const FileOpenPanelRequest&) -> std::optional<FileOpenPanelChoice> {
        FileOpenPanelChoice c;
        c.paths = {"/data/baseline.dts"};
        return c;
    });
    // OK and Cancel stay inside the window that shrinks without a calibration.
    bool buttonsShown = false;
    dialogtesting::soonSteps("DialogCalciumConc", {[] { dialogtesting::click("DialogCalciumConc", "f0Image"); },
                                                   [&buttonsShown] {
                                                       QWidget* d = dialogtesting::openDialog("DialogCalciumConc");
                                                       buttonsShown = true;
                                                       for (const char* b : {"ok", "cancel"}) {
                                                           auto* w = dialogtesting::child<QWidget>("DialogCalciumConc", b);
                                                           buttonsShown = buttonsShown && w && d &&
                                                                          w->geometry().bottom() < d->height();
                                                       }
                                                       dialogtesting::click("DialogCalciumConc", "ok");
                                                   }});
    EXPECT_EQ(w.choose(itemWithTag(w.local(), 31134)), 0);
    EXPECT_TRUE(buttonsShown);
    EXPECT_NE(w.seq.externalF0Image(), nullptr);
    EXPECT_EQ(w.seq.ratioParams.f0mode, 3);
    setFileOpenPanelRunner(nullptr);
}

// Export > "TIFF..." of a sequence whose plot shows part of its time: the
// panel's frame fields start at the frames of the plot's time axis, "All
// frames" gives every frame and "Plot range" the plot's frames again; the 3-D
// view's "use frame range" stacks those frames.
TEST(SequenceMenus, TheExportAndTheThreeDViewTakeTheFramesTheNarrowedPlotShows)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    installImageExportCommands();
    installBioImageExportDialogViewNS();
    w.seq.fixedInterval = 1000;  // frames at 0, 1, 2 and 3 s
    SeqPlotBase* plot = w.drawRoiAndOpenPlot();
    ASSERT_NE(plot, nullptr);
    plot->applyRanges({1, 2, 0, 500});  // the time axis from 1 to 2 s

    // The panel: the fields as they open, after "All frames", after "Plot range".
    struct Fields : kv::PanelHost {
        std::vector<std::pair<int, int>> read;
        std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
        {
            auto* view = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
            QWidget* accessory = view ? view->widget() : nullptr;
            if (!accessory)
                return std::nullopt;
            auto now = [&] {
                read.emplace_back(accessory->findChild<QSpinBox*>("frFrom")->value(),
                                  accessory->findChild<QSpinBox*>("frTo")->value());
            };
            now();
            accessory->findChild<QPushButton*>("allFrames")->click();
            now();
            accessory->findChild<QPushButton*>("plotRange")->click();
            now();
            return std::nullopt;
        }
    } fields;
    kv::PanelHost* before = kv::PanelHost::setCurrent(&fields);
    messageT tiff;
    tiff.code = 31084;
    EXPECT_EQ(deliverMessage(w.controller, &tiff), kStatusCancelled);
    kv::PanelHost::setCurrent(before);
    EXPECT_EQ(fields.read, (std::vector<std::pair<int, int>>{{2, 3}, {1, 4}, {2, 3}}));

    // The stacked planes of the 3-D view: the plot's frames, or every frame.
    auto* gl = dynamic_cast<BioImageOpenGL*>(w.seq.openGL.get());
    ASSERT_NE(gl, nullptr);
    gl->mode = 2;
    gl->useFrameRange = true;
    EXPECT_EQ(gl->depthPlanes(), (std::pair<std::int64_t, std::int64_t>{1, 3}));
    gl->useFrameRange = false;
    EXPECT_EQ(gl->depthPlanes(), (std::pair<std::int64_t, std::int64_t>{0, 4}));
}

// The F0 ("before") image is read as File > Open reads an image: a TIFF is
// taken, its pixels the baseline; a file that holds no image says so.
TEST(SequenceMenus, TheF0ImageTakesAnyImageFileTheProgramOpens)
{
    kdtest::TempFolder temp;
    kdtest::KeptValue keptOpen(SeqImageOffline::openF0Element);
    installF0ImageReader();
    SeqImage baseline;
    ASSERT_EQ(baseline.setupFormat({1, 1}, 2, 32, 24, 1, 1, 1), 0);
    ASSERT_EQ(baseline.allocateData(), 0);
    baseline.setLoaded(true);
    auto* px = static_cast<std::uint16_t*>(baseline.frameData(0, 0, 0, 0));
    for (int i = 0; i < 32 * 24; ++i)
        px[i] = std::uint16_t(1000 + i);
    const std::string tiff = temp.path("baseline.tif");
    fileT target(kv::fileUrl(tiff));
    ASSERT_EQ(writeTiffStack(baseline, target, 0, 0, 0, false), 0);

    SeqImageOffline seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 32, 24, 1, 3, 1), 0);
    ASSERT_EQ(seq.attachExternalF0(tiff, 0), 0) << lastErrorMessage();
    ASSERT_NE(seq.externalF0Image(), nullptr);
    const auto* f0 = static_cast<const std::uint16_t*>(seq.externalF0Image()->frameData(0, 0, 0, 0));
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0[0], 1000);
    EXPECT_EQ(f0[32 * 24 - 1], 1000 + 32 * 24 - 1);

    const std::string notes = temp.path("notes.txt");
    ASSERT_TRUE(kdtest::writeFileBytes(notes, {'c', 'e', 'l', 'l', '\n'}));
    EXPECT_NE(seq.attachExternalF0(notes, 0), 0);
    EXPECT_NE(lastErrorMessage(), "This feature is not supported!");
}

TEST(SequenceMenus, CommandsOfOtherLibrariesAreReachedFromTheMenusAndItemsWithoutOneAreOff)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    Menu* local = w.local();
    // The Fourier filter is enabled and opens its dialog; the PSF fit and both
    // deconvolutions are there but need a z-stack (this sequence has one plane).
    for (long tag : {31115L, 31119L, 31120L, 31121L}) {
        ASSERT_NE(itemWithTag(local, tag), nullptr) << tag;
        EXPECT_TRUE(bool(imageCommandTable()[tag].perform)) << tag;
    }
    EXPECT_TRUE(itemWithTag(local, 31115)->isEnabled());
    for (long tag : {31119L, 31120L, 31121L})
        EXPECT_FALSE(itemWithTag(local, tag)->isEnabled()) << tag;
    dialogtesting::soonSteps("DialogBioImageFFT3D", {[] { dialogtesting::click("DialogBioImageFFT3D", "cancel"); }});
    EXPECT_EQ(w.choose(itemWithTag(local, 31115)), kStatusCancelled);

    // The AFM analysis has its item, on for any sequence.
    ASSERT_NE(itemWithTag(w.local(), 31135), nullptr);
    EXPECT_TRUE(itemWithTag(w.local(), 31135)->isEnabled());
    EXPECT_TRUE(bool(imageCommandTable()[31135].perform));

    // Items whose commands no part of the program provides are disabled.
    EXPECT_FALSE(itemWithTag(w.local(), 31137)->isEnabled());
    EXPECT_TRUE(itemWithTag(w.local(), 31113)->isEnabled());
    EXPECT_TRUE(itemWithTag(w.general(), 31108)->isEnabled());  // "Export Image Format...": the picture options

    // "Open Reference [full frame] image ..." asks for one of the program's image data files.
    MenuItem* reference = itemWithTag(w.local(), 31110);
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(reference->isEnabled());
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = kv::PanelHost::setCurrent(&panels);
    panels.cancel();
    panels.choose("/tmp/not-an-image.txt");  // a file of another kind is not taken
    EXPECT_EQ(w.choose(reference), kStatusCancelled);
    EXPECT_EQ(w.choose(reference), kStatusCancelled);
    kv::PanelHost::setCurrent(before);
    ASSERT_EQ(panels.seen().size(), 2u);
    EXPECT_TRUE(panels.seen()[0].isOpenPanel);
    EXPECT_EQ(panels.seen()[0].allowedTypes, (std::vector<kv::ContentType>{{"dts", ""}, {"dtf", ""}}));
    EXPECT_FALSE(w.seq.reference.databuf_valid);

    // "Export to Igor" is enabled and starts the export of the sequence's plots with its layout dialog.
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgExportToIgor;
    EXPECT_EQ(deliverMessage(w.controller, &query), 0);
    kdtest::KeptValue keptDialog(runSeqPlotIgorDialog);
    int asked = 0;
    runSeqPlotIgorDialog = [&](SeqImage& s, SeqPlotIgorOptions&, std::string&, std::string&) {
        EXPECT_EQ(&s, &w.seq);
        ++asked;
        return int(kStatusCancelled);
    };
    messageT exportIgor;
    exportIgor.code = msgExportToIgor;
    EXPECT_EQ(deliverMessage(w.controller, &exportIgor), kStatusCancelled);
    EXPECT_EQ(asked, 1);
}

// A command of the image's option menu that fails says why, in an alert with
// its own sentence: "FRAP analysis" without a "before" image (set under "Ratio
// and [Ca] parameters...", its "F0 image" choice), "Particle analysis 3D..."
// without ROIs. A cancelled command says nothing.
TEST(SequenceMenus, AFailingCommandOfTheOptionMenuShowsItsSentence)
{
    SequenceWindow w;
    ASSERT_NE(w.controller, nullptr);
    auto* widget = dynamic_cast<kv::qt::QtWindow*>(w.seq.window());
    ASSERT_NE(widget, nullptr);
    QApplication::setActiveWindow(widget->widget());
    kv::qt::testing::pumpEvents(5);
    ASSERT_NE(kv::host::host()->mainWindow(), nullptr);
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    struct Case {
        long tag;
        const char* sentence;
    };
    for (const Case& c : {Case{31122, "external Fbase image must have been set as a 'before' image."},
                          Case{31114, "No ROI is specified."}}) {
        Menu* local = w.local();
        ASSERT_TRUE(itemWithTag(local, c.tag)->isEnabled()) << c.tag;
        alerts.clear();
        EXPECT_EQ(localOptionMenu().performItem(c.tag), kStatusMessageStored) << c.tag;
        const auto shown = alerts.records();
        ASSERT_EQ(shown.size(), 1u) << c.tag;
        EXPECT_EQ(shown[0].request.message, c.sentence);
    }
    // The Fourier filter's dialog cancelled: no alert.
    alerts.clear();
    dialogtesting::soonSteps("DialogBioImageFFT3D", {[] { dialogtesting::click("DialogBioImageFFT3D", "cancel"); }});
    EXPECT_EQ(localOptionMenu().performItem(31115), kStatusCancelled);
    EXPECT_TRUE(alerts.records().empty());
    alerts.setEcho(true);
}

// The image option menus in the program's menu bars, on a real image window:
// their keys run their commands when typed in the image window, they show only
// in the bar of the window in front, they come back to the image window's bar
// when a modal window in front of it ends, and their ROI command plots a ROI
// over the whole image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/appMenus.h"
#include "app/jobProgressWindows.h"
#include "app/tests/menuBarTitles.h"
#include "ad/AdDialog.h"
#include "app/PacketLocation.h"
#include "formats/adDataReaders.h"
#include "foundation/LogWindow.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "image/document/ImageOptionMenus.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "platform/host.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace qtt = kv::qt::testing;

namespace {

// The hosts, the program's menus in every window's bar, the option menus in
// front of the Window menu, as the program installs them at start.
struct ProgramMenus {
    ProgramMenus()
    {
        dialogtesting::installDialogHosts();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        installSeqPlots();
        installSeqPlotWindows();
        installMediaFormatReaders();
        LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
        buildApplicationMenus();
        setImageOptionMenuBar([] { return mainMenu(); }, [] { return optionMenusPlace(); });
        installWindowMenuBars();
    }
    ~ProgramMenus() { LayoutWindowController::alertForTests = nullptr; }
};

struct ImageWindow {
    ProgramMenus menus;
    qtt::NewWindowsClosed openedHere;
    SeqImage* stack = nullptr;
    QWidget* top = nullptr;

    // The ImageJ hyperstack opened as a user opens it, with a ROI; false when the
    // platform does not activate its window.
    bool open(const std::string& data)
    {
        if (!load(data) || stack->addRectRoi(rectT<double>(2, 2, 8, 8)) != 0)
            return false;
        stack->refreshAfterDataChange();
        top = static_cast<kv::qt::QtWindow*>(stack->window())->widget();
        return qtt::showAndWait(top) && activate(top);
    }
    // The hyperstack opened as a user opens it, without ROIs; false when no window shows it.
    bool load(const std::string& data)
    {
        PacketLocation l(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
        if (openFileDispatcher(l) != 0)
            return false;
        qtt::pumpEvents(100);
        for (kv::host::Window* w : kv::host::appWindows()) {
            auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
            if (auto* s = c ? dynamic_cast<SeqImage*>(c->windowt()) : nullptr; s && s->frameCount() > 1)
                stack = s;
        }
        return stack != nullptr;
    }
    static bool activate(QWidget* w)
    {
        w->activateWindow();
        w->raise();
        return qtt::pumpUntil([&] { return QApplication::activeWindow() == w; }, 2000);
    }
};

// The layout window in front (made when there is none) and the log, shown
// with a line; none when the log does not open.
LayoutWindowT* layoutAndLogShown(LogWindow& log)
{
    LayoutWindowT* layout = frontLayoutWindow();
    log.appendText("a line\n");
    if (log.openWindow({100, 100, 300, 200}, "Log", true) != 0)
        return nullptr;
    qtt::pumpEvents(100);
    return layout;
}

bool showsOptionMenus(QWidget* window)
{
    const std::vector<std::string> t = menuBarTitles(window);
    return std::count(t.begin(), t.end(), "ImageOption(general)") == 1 &&
           std::count(t.begin(), t.end(), "ImageOption(each image)") == 1;
}

} // namespace

// The keys of the option menus, typed in the image window, open their commands'
// dialogs: Ctrl+Y "Analyze...", Ctrl+Shift+T "track ROIs through frames..."
// (which the window's own keys would take for "tiled plots").
TEST(OptionMenuBars, TheirKeysTypedInTheImageWindowRunTheirCommands)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    if (!w.open(data))
        GTEST_SKIP() << "the image window did not open active";
    ASSERT_TRUE(showsOptionMenus(w.top));
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* dialog;
    };
    for (const Row& r : {Row{Qt::Key_Y, Qt::ControlModifier, "DialogSeqImageAnalyze"},
                         Row{Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "DialogTrackROIs"}}) {
        ASSERT_TRUE(ImageWindow::activate(w.top));
        const bool tiled = w.stack->plotsAsChildWindows == 1;
        bool opened = false;
        dialogtesting::soonSteps(r.dialog, {[&] {
                                     opened = true;
                                     dialogtesting::click(r.dialog, "cancel");
                                 }});
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.top;
        QTest::keyClick(target, r.key, r.modifiers);
        qtt::pumpUntil([&] { return opened; }, 2000);
        EXPECT_TRUE(opened) << r.dialog;
        EXPECT_EQ(w.stack->plotsAsChildWindows == 1, tiled) << r.dialog;
    }
}

// The option menus stand in the bar of the image window in front, not in the
// bars of the other windows, and follow the window made active.
TEST(OptionMenuBars, TheyShowOnlyInTheBarOfTheWindowInFront)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    if (!w.open(data))
        GTEST_SKIP() << "the image window did not open active";
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    QWidget* layoutTop = static_cast<kv::qt::QtWindow*>(layout->window())->widget();
    ASSERT_TRUE(qtt::showAndWait(layoutTop));
    ASSERT_TRUE(ImageWindow::activate(w.top));
    ASSERT_FALSE(menuBarTitles(layoutTop).empty());
    EXPECT_TRUE(showsOptionMenus(w.top));
    const std::vector<std::string> others = menuBarTitles(layoutTop);
    EXPECT_EQ(std::count(others.begin(), others.end(), "ImageOption(general)"), 0);
    EXPECT_EQ(std::count(others.begin(), others.end(), "ImageOption(each image)"), 0);
    EXPECT_NE(std::find(others.begin(), others.end(), "Window"), others.end());

    ASSERT_TRUE(ImageWindow::activate(layoutTop));
    qtt::pumpEvents(50);
    EXPECT_FALSE(showsOptionMenus(layoutTop));
    EXPECT_FALSE(showsOptionMenus(w.top));
    ASSERT_TRUE(ImageWindow::activate(w.top));
    qtt::pumpEvents(50);
    EXPECT_TRUE(showsOptionMenus(w.top));
    EXPECT_FALSE(showsOptionMenus(layoutTop));
}

// A job the image waits for shows its modal progress window in front; when the
// window ends, the image window is active again, with its option menus.
TEST(OptionMenuBars, TheyComeBackWhenAModalProgressWindowEnds)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    if (!w.open(data))
        GTEST_SKIP() << "the image window did not open active";
    kv::JobProgressHost* before = kv::JobProgressHost::setCurrent(nullptr);
    installJobProgressWindows();
    jobprogress::setShowDelay(0);
    // The job lasts until its window has taken the image window's place in front.
    std::atomic<bool> inFront{false};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!jobprogress::openWindows().isEmpty() && QApplication::activeWindow() != w.top)
            inFront = true;
    });
    poll.start(10);
    EXPECT_EQ(kv::JobProgressHost::current().runWaiting("waiting",
                                                        [&](kv::JobProgress&) {
                                                            for (int i = 0; i < 400 && !inFront; ++i)
                                                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                            return 0;
                                                        }),
              0);
    poll.stop();
    EXPECT_TRUE(inFront);
    jobprogress::setShowDelay(1000);
    kv::JobProgressHost::setCurrent(before);
    EXPECT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == w.top; }, 2000));
    qtt::pumpEvents(50);
    EXPECT_TRUE(showsOptionMenus(w.top));
}

namespace {

// The menu bars a window shows, and the rows each of them takes.
struct ShownBars {
    int bars = 0;
    int rows = 0;
};

ShownBars shownMenuBars(QWidget* window)
{
    ShownBars shown;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        if (!bar->isVisibleTo(window) || bar->height() <= 0)
            continue;
        ++shown.bars;
        // A bar too narrow for its menus lays them out in rows of one item height.
        QList<QAction*> actions = bar->actions();
        std::vector<int> tops;
        for (QAction* a : actions) {
            const QRect r = bar->actionGeometry(a);
            if (a->isVisible() && r.isValid() && std::find(tops.begin(), tops.end(), r.top()) == tops.end())
                tops.push_back(r.top());
        }
        shown.rows += int(tops.size());
    }
    return shown;
}

} // namespace

// Each kind of window of the program shows one menu bar of one row: the image
// window (in front, with its option menus, and behind another), its time-course
// plots, the A/D record window, a layout and the log, also when shown again.
TEST(WindowMenuBars, EveryKindOfWindowShowsOneBarOfOneRow)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    if (!w.open(data))
        GTEST_SKIP() << "the image window did not open active";
    ASSERT_TRUE(w.stack->raw1Plot && w.stack->raw1Plot->windowVisible());
    w.stack->saveNeededFlag = false;  // the ROI is no work to keep

    installAdDataReaders();
    const std::string record = kdtest::testPath("bars.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(record, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    PacketLocation ad(record);
    ASSERT_EQ(openFileDispatcher(ad), 0);
    LogWindow log;
    LayoutWindowT* layout = layoutAndLogShown(log);
    ASSERT_NE(layout, nullptr);

    struct Kind {
        const char* name;
        QWidget* top;
    };
    auto topOf = [](kv::host::Window* h) { return h ? static_cast<kv::qt::QtWindow*>(h)->widget() : nullptr; };
    QWidget* adTop = nullptr;
    for (kv::host::Window* h : kv::host::appWindows()) {
        auto* c = h ? dynamic_cast<windowControllerT*>(h->owner()) : nullptr;
        if (c && dynamic_cast<AdDialog*>(c->windowt()))
            adTop = topOf(h);
    }
    const std::vector<Kind> kinds{{"image", w.top},
                                  {"plot", topOf(w.stack->raw1Plot->plotWindow())},
                                  {"record", adTop},
                                  {"layout", topOf(layout->window())},
                                  {"log", topOf(log.window())}};
    for (const Kind& k : kinds) {
        ASSERT_NE(k.top, nullptr) << k.name;
        ASSERT_TRUE(qtt::showAndWait(k.top)) << k.name;
    }
    // Closed and shown again (a plot closed and reopened, the log hidden), each
    // keeps the one bar it had.
    for (const Kind& k : kinds) {
        k.top->hide();
        qtt::pumpEvents(20);
        ASSERT_TRUE(qtt::showAndWait(k.top)) << k.name;
    }
    // Each in front in turn, then the image in front and the others behind it.
    std::vector<const Kind*> order;
    for (const Kind& k : kinds)
        order.push_back(&k);
    order.push_back(&kinds.front());
    for (const Kind* front : order) {
        ASSERT_TRUE(ImageWindow::activate(front->top)) << front->name;
        qtt::pumpEvents(50);
        for (const Kind& k : kinds) {
            const ShownBars shown = shownMenuBars(k.top);
            EXPECT_EQ(shown.bars, 1) << k.name << " with " << front->name << " in front";
            EXPECT_EQ(shown.rows, 1) << k.name << " with " << front->name << " in front";
        }
    }
}

// "Ratio and [Ca] parameters..." with R = F1/F2 chosen: the ratio plot, which
// showed channel 1 (values near 124), takes the range of the ratios (near 1)
// instead of keeping the old one, where the graph would be empty.
TEST(ImageOptionCommands, ANewRatioKindGivesTheRatioPlotTheRangeOfItsValues)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    ASSERT_TRUE(w.load(data));
    SeqImage* stack = w.stack;
    messageT whole;
    whole.code = 31169;  // "put a ROI over entire image"
    ASSERT_EQ(stack->message(&whole), 0);
    qtt::pumpEvents(100);
    SeqPlot* ratio = stack->ratioPlot.get();
    ASSERT_TRUE(ratio && ratio->hasValues());
    ASSERT_GT(std::min(ratio->rangeLow, ratio->rangeHigh), 2);
    dialogtesting::installDialogHosts();
    dialogtesting::soonSteps("DialogCalciumConc", {[] { dialogtesting::click("DialogCalciumConc", "modeF1F2"); },
                                                   [] { dialogtesting::click("DialogCalciumConc", "ok"); }});
    messageT m;
    m.code = 31134;
    ASSERT_EQ(stack->message(&m), 0);
    qtt::pumpEvents(100);
    ASSERT_EQ(stack->ratioParams.ratioMode, 4);
    const double value = ratio->storedValue(0, 1, 0);
    EXPECT_NEAR(value, 1, 0.05);
    EXPECT_LE(std::min(ratio->rangeLow, ratio->rangeHigh), value);
    EXPECT_GE(std::max(ratio->rangeLow, ratio->rangeHigh), value);
    stack->saveNeededFlag = false;
}

// "put a ROI over entire image" on the ImageJ hyperstack (3 channels, 2 slices,
// 5 time points, every plane of which averages 124.4): each channel's plot and
// the ratio plots show the ROI's flat time course in every frame, in a value
// range that holds it.
TEST(ImageOptionCommands, AROIOverTheEntireImageShowsItsTimeCoursesInEveryPlot)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    ASSERT_TRUE(w.load(data));
    SeqImage* stack = w.stack;
    ASSERT_EQ(stack->frameCount(), 5);
    ASSERT_TRUE(stack->rois().count() == 0);
    messageT m;
    m.code = 31169;
    ASSERT_EQ(stack->message(&m), 0);
    qtt::pumpEvents(100);
    ASSERT_EQ(stack->rois().count(), 1);
    const std::vector<SeqPlot*> shown = {stack->raw1Plot.get(), stack->raw2Plot.get(), stack->raw3Plot.get(),
                                         stack->ratioPlot.get(), stack->ratioF2Plot.get()};
    for (SeqPlot* p : shown) {
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(p->name);
        ASSERT_TRUE(p->hasValues());
        EXPECT_LT(std::min(p->rangeLow, p->rangeHigh), 124.4);
        EXPECT_GT(std::max(p->rangeLow, p->rangeHigh), 124.4);
    }
    // The image's ratio settings convert nothing (ratio mode 0): "ratio" is
    // channel 1 and "ratioF2" channel 2, frame 0 (the F0 frame) included.
    ASSERT_EQ(stack->ratioParams.ratioMode, 0);
    for (SeqPlot* p : shown)
        for (std::int64_t f = 0; f < 5; ++f)
            EXPECT_NEAR(p->storedValue(0, f, 0), 124.4, 0.01) << p->name << " frame " << f;
    stack->saveNeededFlag = false;
}

namespace {

// The titles of the Window menu's rows, those of its submenus included, as
// the menu shows them when it opens.
std::vector<std::string> windowMenuRows()
{
    kv::host::Menu* windowMenu = nullptr;
    for (int i = 0; i < mainMenu()->itemCount(); ++i)
        if (mainMenu()->item(i)->title() == "Window")
            windowMenu = mainMenu()->item(i)->submenu();
    std::vector<std::string> rows;
    if (!windowMenu)
        return rows;
    windowMenu->delegate()->menuNeedsUpdate(windowMenu);
    std::function<void(kv::host::Menu*)> collect = [&](kv::host::Menu* m) {
        for (int i = 0; i < m->itemCount(); ++i) {
            rows.push_back(m->item(i)->title());
            if (kv::host::Menu* sub = m->item(i)->submenu())
                collect(sub);
        }
    };
    collect(windowMenu);
    return rows;
}

} // namespace

// Every kind of document window has its row in the Window menu, by its title,
// so that one that went behind others can be found: an image and its plot, an
// A/D record, a layout, the log, a text file and a correlation file.
TEST(WindowMenuRows, EveryKindOfDocumentWindowHasItsRow)
{
    KD_REQUIRE_TESTDATA(data);
    ImageWindow w;
    ASSERT_TRUE(w.load(data));
    // A ROI: its time-course plot opens.
    ASSERT_EQ(w.stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    w.stack->refreshAfterDataChange();
    w.stack->saveNeededFlag = false;
    installAdDataReaders();
    kdtest::TempFolder temp;
    const std::string record = temp.path("rows.dta"), notes = temp.path("rows notes.txt"),
                      correlation = temp.path("one-set.kvcor");
    ASSERT_TRUE(kdtest::writeFileBytes(record, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    ASSERT_TRUE(kdtest::writeFileBytes(notes, {'a', ' ', 'n', 'o', 't', 'e', '\n'}));
    ASSERT_TRUE(kdtest::writeFileBytes(
        correlation, kdtest::readFileBytes(KD_SOURCE_DIR "/fuzz/seeds/correlation/one-set.kvcor")));
    for (const std::string& path : {record, notes}) {
        PacketLocation l(path);
        ASSERT_EQ(openFileDispatcher(l), 0) << path << ": " << lastErrorMessage();
    }
    // A correlation file, as the program's open road reads it.
    auto* stored = new kv::ExtractedCorrelation();
    ASSERT_EQ(stored->openCorrelationFile(correlation), 0) << lastErrorMessage();
    LogWindow log;
    LayoutWindowT* layout = layoutAndLogShown(log);
    ASSERT_NE(layout, nullptr);

    // Each kind's window, found by what it shows.
    struct Kind {
        const char* name;
        kv::host::Window* window = nullptr;
    };
    std::vector<Kind> kinds{{"image"}, {"plot"}, {"record"}, {"layout"}, {"log"}, {"text file"}, {"correlation"}};
    kinds[0].window = w.stack->window();
    kinds[1].window = w.stack->raw1Plot ? w.stack->raw1Plot->plotWindow() : nullptr;
    kinds[3].window = layout->window();
    kinds[4].window = log.window();
    for (kv::host::Window* h : kv::host::appWindows()) {
        auto* c = h ? dynamic_cast<windowControllerT*>(h->owner()) : nullptr;
        windowT* core = c ? c->windowt() : nullptr;
        if (core && dynamic_cast<AdDialog*>(core))
            kinds[2].window = h;
        else if (h->title() == "rows notes.txt")
            kinds[5].window = h;
        else if (h->title() == "one-set.kvcor")
            kinds[6].window = h;
    }
    const std::vector<std::string> rows = windowMenuRows();
    for (const Kind& k : kinds) {
        ASSERT_NE(k.window, nullptr) << k.name;
        ASSERT_TRUE(k.window->isVisible()) << k.name;
        EXPECT_NE(std::find(rows.begin(), rows.end(), k.window->title()), rows.end())
            << k.name << " \"" << k.window->title() << "\" is not among the Window menu's rows";
    }
}

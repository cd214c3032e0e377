#include <QAction>
#include <QCoreApplication>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmapCache>
#include <QPointer>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

using namespace kv;
namespace qtt = kv::qt::testing;

TEST(QtHost, MainQueueSyncFromWorkersWhileTheEventLoopRuns)
{
    qtt::host();
    std::atomic<int> onMain{0}, finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                dispatch::sync([&] { onMain += dispatch::isMainThread() ? 1 : 0; });
            finished++;
        });
    EXPECT_TRUE(qtt::pumpUntil([&] { return finished.load() == 4; }));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(onMain.load(), 80);

    // Timers tick through the Qt event loop.
    dispatch::Timer t;
    int ticks = 0;
    t.start(0.002, true, [&] { ++ticks; });
    EXPECT_TRUE(qtt::pumpUntil([&] { return ticks >= 2; }));
}

// A wait on the main thread that only drains the main queue (it runs no event
// loop) still serves a worker's sync turn handed to the event loop.
TEST(QtHost, DrainingTheMainQueueRunsTheJobsHandedToTheEventLoop)
{
    qtt::host();
    std::atomic<bool> ran{false}, finished{false};
    std::thread worker([&] {
        dispatch::sync([&] { ran = dispatch::isMainThread(); });
        finished = true;
    });
    for (int i = 0; i < 2000 && !finished; ++i) {
        dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool servedByDraining = finished;
    EXPECT_TRUE(qtt::pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(servedByDraining);
    EXPECT_TRUE(ran);
}

// A level raised and lowered again between two events (a modal loop entered
// once per action) neither hides the window nor changes its flags; a level
// kept until the event loop runs puts the window on top.
TEST(QtHost, ALevelRaisedAndLoweredBetweenEventsLeavesTheWindowShown)
{
    qtt::host();
    QWidget w;
    w.resize(200, 100);
    qtt::showAndWait(&w);
    host::Window* win = qt::QtWindow::of(&w);
    struct Hides : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override { return n += e->type() == QEvent::Hide, false; }
    } hides;
    w.installEventFilter(&hides);
    for (int i = 0; i < 5; ++i) {
        win->setLevel(8);
        win->setLevel(0);
    }
    qtt::pumpEvents();
    EXPECT_EQ(hides.n, 0);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    win->setLevel(8);
    qtt::pumpEvents();
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(win->level(), 8);
    w.removeEventFilter(&hides);
}

TEST(QtHost, WindowFramesAreInProgramCoordinates)
{
    qtt::host();
    QWidget w;
    w.resize(300, 200);
    qtt::showAndWait(&w);
    host::Window* win = qt::QtWindow::of(&w);
    host::Screen main = host::mainScreen();
    ASSERT_GT(main.frame.h, 0);

    win->setFrameTopLeftPoint(100, main.frame.h - 50);
    qtt::pumpEvents();
    host::Rect f = win->frame();
    EXPECT_DOUBLE_EQ(f.x, 100);
    EXPECT_DOUBLE_EQ(f.maxY(), main.frame.h - 50);
    EXPECT_EQ(w.frameGeometry().top(), 50);

    win->setContentSize(320, 240);
    qtt::pumpEvents();
    host::Rect cv = win->contentView()->frame();
    EXPECT_DOUBLE_EQ(cv.w, 320);
    EXPECT_DOUBLE_EQ(cv.h, 240);
    EXPECT_DOUBLE_EQ(win->frame().maxY(), main.frame.h - 50); // top edge kept

    // Registered in the application's window list, and leaves it with the widget.
    auto listed = [&](host::Window* x) {
        auto all = host::appWindows();
        return std::find(all.begin(), all.end(), x) != all.end();
    };
    EXPECT_TRUE(listed(win));
    auto* other = new QWidget;
    host::Window* ow = qt::QtWindow::of(other);
    EXPECT_TRUE(listed(ow));
    delete other;
    EXPECT_FALSE(listed(ow));
}

namespace {
// The window margins a test's stand-in window manager reports, in place while
// the object lives (the platform's own again when the test ends, whichever way).
struct FrameMarginsSource {
    explicit FrameMarginsSource(std::function<std::optional<QMargins>(const QWidget*)> source)
    {
        qt::QtWindow::setFrameMarginsSource(std::move(source));
    }
    ~FrameMarginsSource() { qt::QtWindow::setFrameMarginsSource(nullptr); }
};

// A window manager that frames each window some time after it is shown (the
// windows in `framed`), with a title bar of 24 and borders of 1.
struct LateFramingWindowManager {
    std::set<const QWidget*> framed;
    FrameMarginsSource source{[this](const QWidget* w) -> std::optional<QMargins> {
        if (w->isVisible() && framed.count(w))
            return QMargins(1, 24, 1, 1);
        return std::nullopt;
    }};
};
} // namespace

TEST(QtHost, AFrameStoredAndSetAgainIsTheSameRectangleUnderAWindowManager)
{
    qtt::host();
    LateFramingWindowManager wm;
    std::set<const QWidget*>& framed = wm.framed;
    host::Rect saved{601, 220, 500, 400};
    const host::Rect first = saved;
    // Each run is a start of the program: the frame it stored is set on a new,
    // not yet framed window (the first run knows no margins yet).
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QWidget w;
        host::Window* win = qt::QtWindow::of(&w);
        win->setFrame(saved);
        qtt::showAndWait(&w);
        framed.insert(&w);
        const QSize content(500 - 2, 400 - 25);
        qtt::pumpUntil([&] { return w.geometry().size() == content; }, 3000);
        EXPECT_EQ(w.geometry().size(), content);
        host::Rect f = win->frame();
        EXPECT_DOUBLE_EQ(f.x, first.x);
        EXPECT_DOUBLE_EQ(f.y, first.y);
        EXPECT_DOUBLE_EQ(f.w, first.w);
        EXPECT_DOUBLE_EQ(f.h, first.h);
        host::Rect cv = win->contentView()->frame();
        EXPECT_DOUBLE_EQ(cv.x, 1);
        EXPECT_DOUBLE_EQ(cv.y, 1); // above the bottom border
        saved = f;
        framed.erase(&w);
    }
}

// A document window gets a menu bar put in as it shows and is framed by the
// window manager some time later (the first start knows no margins yet). Given
// the place of its content (a place kept from its last opening), it opens with
// its content there on every reopening, the bar above it; given the place of
// its frame (a cascade), its frame's top-left corner stays there. Either way
// the content keeps the size it was given.
TEST(QtHost, AMenuBarPutInAsAWindowShowsMovesNeitherTheContentPlacedNorTheFramePlaced)
{
    qtt::host();
    LateFramingWindowManager wm;
    std::set<const QWidget*>& framed = wm.framed;
    // Puts a bar in as the window shows, as the program does for its document windows.
    struct BarOnShow : QObject {
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* w = static_cast<QWidget*>(o);
            if (e->type() == QEvent::Show && !w->findChild<QMenuBar*>()) {
                auto* bar = new QMenuBar(w);
                bar->addMenu("File");
                qt::QtWindow::of(w)->insetMenuBar(bar);
            }
            return false;
        }
    } barOnShow;
    const double screenH = host::mainScreen().frame.h;
    ASSERT_GT(screenH, 0);
    const QSize size(400, 300);
    // The content's top-left corner on the screen (y down), below any bar.
    auto contentTopLeft = [](const QWidget& w) {
        const QMenuBar* bar = w.findChild<QMenuBar*>();
        return w.geometry().topLeft() + QPoint(0, bar ? bar->height() : 0);
    };
    auto open = [&](QWidget& w, auto place) {
        w.installEventFilter(&barOnShow);
        host::Window* win = qt::QtWindow::of(&w);
        win->setContentSize(size.width(), size.height());
        place(*win);
        qtt::showAndWait(&w);
        framed.insert(&w);
        // Framed: a frame that waits for the margins is set again.
        EXPECT_TRUE(qtt::pumpUntil([&] { return !qt::QtWindow::of(&w)->hasPendingFrame(); }, 3000));
        EXPECT_EQ(w.geometry().size() - QSize(0, w.findChild<QMenuBar*>()->height()), size);
    };
    // Placed by its content: there on every reopening.
    QPoint stored(300, 200);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QWidget w;
        open(w, [&](host::Window& win) {
            // The frame worked out from the content's place with the title bar the
            // window has now (a guess until it is framed).
            const QMargins m = qt::QtWindow::of(&w)->frameMargins();
            win.setFrameTopLeftPointKeepingContent(stored.x() - m.left(), screenH - stored.y() + m.top());
        });
        EXPECT_EQ(contentTopLeft(w), QPoint(300, 200));
        stored = contentTopLeft(w);
        w.removeEventFilter(&barOnShow);
        framed.erase(&w);
    }
    // Placed by its frame: the frame's top-left corner stays where it was put.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QWidget w;
        open(w, [&](host::Window& win) { win.setFrameTopLeftPoint(250, screenH - 150); });
        const host::Rect f = qt::QtWindow::of(&w)->frame();
        EXPECT_DOUBLE_EQ(f.x, 250);
        EXPECT_DOUBLE_EQ(f.maxY(), screenH - 150);
        w.removeEventFilter(&barOnShow);
        framed.erase(&w);
    }
}

// A window shown already and given a frame before the window manager has
// framed it (placed as it shows, or rearranged just after) takes that frame
// once the window manager has framed it, though nothing moves it then; the
// margins the window manager reports for a moment while it makes the frame
// (a frame not sized yet) do not size the window.
TEST(QtHost, AFrameGivenToAShownWindowBeforeItIsFramedIsSetAgainOnceItIs)
{
    qtt::host();
    enum { none, making, framed } state = none;
    FrameMarginsSource wm([&](const QWidget* w) -> std::optional<QMargins> {
        if (!w->isVisible() || state == none)
            return std::nullopt;
        return state == making ? QMargins(0, 0, -243, -899) : QMargins(1, 20, 1, 5);
    });
    QWidget w;
    w.resize(244, 500);
    host::Window* win = qt::QtWindow::of(&w);
    ASSERT_TRUE(qtt::showAndWait(&w));
    qtt::pumpEvents(20);
    const host::Rect asked{300, 100, 246, 525};
    win->setFrame(asked);
    state = making;
    qtt::pumpEvents(150);
    EXPECT_LE(w.height(), 525) << "sized by the margins of a frame being made";
    state = framed;
    qtt::pumpUntil([&] { return w.geometry().size() == QSize(244, 500); }, 3000);
    const host::Rect f = win->frame();
    EXPECT_DOUBLE_EQ(f.x, asked.x);
    EXPECT_DOUBLE_EQ(f.y, asked.y);
    EXPECT_DOUBLE_EQ(f.w, asked.w);
    EXPECT_DOUBLE_EQ(f.h, asked.h);
}

// A child window moves with its parent. Ordered in front it is the parent's
// transient window (the window manager keeps it there); ordered behind it is
// none, the parent restacks it. Attaching again replaces the old order.
TEST(QtHost, AChildWindowMovesWithItsParentInFrontOfItOrBehind)
{
    qtt::host();
    using Order = host::Window::ChildOrder;
    QWidget parent, child;
    parent.resize(200, 100);
    child.resize(100, 100);
    qtt::showAndWait(&parent);
    qtt::showAndWait(&child);
    host::Window* p = qt::QtWindow::of(&parent);
    host::Window* c = qt::QtWindow::of(&child);
    for (Order order : {Order::above, Order::below, Order::above}) {
        c->attachToParent(p, order);
        EXPECT_EQ(c->attachedParent(), p);
        EXPECT_EQ(c->childOrder(), order);
        EXPECT_EQ(child.windowHandle()->transientParent() == parent.windowHandle(), order == Order::above);
        const QPoint before = child.pos();
        parent.move(parent.pos() + QPoint(30, 20));
        qtt::pumpEvents();
        EXPECT_EQ(child.pos(), before + QPoint(30, 20)) << "moved once, with its parent";
    }
    c->attachToParent(nullptr);
    EXPECT_EQ(c->attachedParent(), nullptr);
    EXPECT_EQ(c->childOrder(), Order::above);
    EXPECT_EQ(child.windowHandle()->transientParent(), nullptr);
}

TEST(QtHost, ViewTreeByTagWithFlippedFrames)
{
    qtt::host();
    QWidget w;
    w.resize(200, 100);
    auto* b = new QPushButton("x", &w);
    b->setGeometry(10, 20, 50, 30); // Qt: 20 from the top
    b->setProperty("tag", 7);
    host::View* content = qt::QtWindow::of(&w)->contentView();
    host::View* v = content->viewWithTag(7);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tag(), 7);
    EXPECT_EQ(content->viewWithTag(8), nullptr);
    host::Rect f = v->frame();
    EXPECT_DOUBLE_EQ(f.x, 10);
    EXPECT_DOUBLE_EQ(f.y, 50); // 100 - (20 + 30), measured from the bottom
    v->setFrameOrigin(10, 0);
    EXPECT_EQ(b->geometry().top(), 70);
    v->setHidden(true);
    EXPECT_TRUE(v->isHidden());
    // A view sticking out of its window shows only its inner part.
    b->setHidden(false);
    b->setGeometry(180, 0, 50, 30);
    host::Rect vis = v->visibleRect();
    EXPECT_DOUBLE_EQ(vis.w, 20);
    EXPECT_DOUBLE_EQ(vis.h, 30);
}

// A window's picture (its PDF and copied image) shows its content without the
// menu bar it carries; a view inside it is pictured whole.
TEST(QtHost, AWindowsPictureLeavesOutTheMenuBarItCarries)
{
    qtt::host();
    QWidget w;
    w.resize(200, 100);
    w.setStyleSheet("background: rgb(0, 0, 255)");
    w.setAutoFillBackground(true);
    auto* bar = new QMenuBar(&w);
    bar->addMenu("File");
    bar->setGeometry(0, 0, 200, 24);
    bar->setStyleSheet("background: rgb(255, 0, 0)");
    auto* inner = new QWidget(&w);
    inner->setGeometry(0, 24, 200, 76);
    qtt::showAndWait(&w);
    const host::ImageRef window = qt::QtWindow::of(&w)->contentView()->makeImage();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width, 200);
    ASSERT_EQ(window->height, 76);
    EXPECT_EQ(window->rgba[0], 0) << "the top row is the content's, not the menu bar's";
    EXPECT_EQ(window->rgba[2], 255);
    const host::ImageRef view = qt::QtView::of(inner)->makeImage();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->height, 76);
}

namespace {
struct RecordingDelegate : host::MenuDelegate {
    int updates = 0;
    std::vector<long> chosen;
    long allowed = -1; // tag that validates
    void menuNeedsUpdate(host::Menu*) override { ++updates; }
    void menuItemChosen(host::MenuItem* item) override { chosen.push_back(item->tag()); }
    bool validateMenuItem(host::MenuItem* item) override { return item->tag() == allowed; }
};
} // namespace

TEST(QtHost, MenusCarryTagsAndValidateBeforeKeyEquivalentsFire)
{
    qt::QtHost* h = qtt::host();
    auto menu = h->createMenu("Edit");
    auto* qm = static_cast<qt::QtMenu*>(menu.get());
    RecordingDelegate d;
    menu->setDelegate(&d);
    host::MenuItem* copy = menu->addItem("Copy", "copy:", "c", 30027);
    menu->addItem("Cut & Keep", "cut:", "x", 30026);
    EXPECT_EQ(qm->qmenu()->actions().at(0)->data().toLongLong(), 30027);
    EXPECT_EQ(menu->item(1)->title(), "Cut & Keep");
    EXPECT_EQ(copy->action(), "copy:");

    d.allowed = 30027;
    qm->prepareToShow(); // as when the menu opens
    EXPECT_EQ(d.updates, 1);
    EXPECT_TRUE(menu->item(0)->isEnabled());
    EXPECT_FALSE(menu->item(1)->isEnabled());

    // Key equivalents: Command is Ctrl. A validating item fires, another beeps.
    h->addKeyEquivalentMenu(qm);
    QWidget w;
    qtt::showAndWait(&w);
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    int beeps = h->beepCount();
    QTest::keyClick(&w, Qt::Key_X, Qt::ControlModifier);
    qtt::pumpEvents();
    EXPECT_EQ(d.chosen, std::vector<long>{30027});
    EXPECT_EQ(h->beepCount(), beeps + 1);
    EXPECT_EQ(qt::keySequenceFor("C", host::ModCommand), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    EXPECT_EQ(qt::keySequenceFor("c", host::ModCommand | host::ModOption), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));

    menu->removeAllItems();
    EXPECT_EQ(menu->itemCount(), 0);
    qtt::pumpEvents();
    EXPECT_TRUE(qm->qmenu()->actions().isEmpty());
}

// An item's tool tip shows when the pointer rests on it, enabled or not; an
// item without one shows none.
TEST(QtHost, MenuItemsShowTheirToolTipsEnabledOrNot)
{
    qt::QtHost* h = qtt::host();
    auto menu = h->createMenu("Analyze");
    auto* qm = static_cast<qt::QtMenu*>(menu.get());
    menu->setAutoenablesItems(false);
    host::MenuItem* tipped = menu->addItem("cluster", "menuAction:", "", 31124, 0);
    tipped->setToolTip("Needs two channels.");
    menu->addItem("plain", "menuAction:", "", 31125, 0);
    QMenu* m = qm->qmenu();
    m->popup(QPoint(100, 100));
    ASSERT_TRUE(qtt::pumpUntil([&] { return m->isVisible(); }, 2000));
    struct Case {
        int item;
        bool enabled;
        const char* tip;
    } cases[] = {{1, true, ""}, {0, true, "Needs two channels."}, {0, false, "Needs two channels."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item * 2 + c.enabled);
        QToolTip::hideText();
        ASSERT_TRUE(qtt::pumpUntil([] { return !QToolTip::isVisible(); }, 2000));
        QAction* a = m->actions().at(c.item);
        a->setEnabled(c.enabled);
        const QPoint at = m->actionGeometry(a).center();
        QHelpEvent help(QEvent::ToolTip, at, m->mapToGlobal(at));
        QCoreApplication::sendEvent(m, &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string(), c.tip);
    }
    QToolTip::hideText();
    m->hide();
    qtt::pumpEvents();
}

// A view's context menu acts on the view it was opened on: its "copy" is
// enabled and reaches the menu's delegate while a text field elsewhere in the
// window has the keyboard focus; the same item in the menu bar is the field's.
TEST(QtHost, AContextMenusEditItemsActOnItsViewNotOnTheFocusedField)
{
    qt::QtHost* h = qtt::host();
    QWidget window;
    auto* field = new QLineEdit(QStringLiteral("1"), &window);
    window.resize(200, 80);
    ASSERT_TRUE(qtt::showAndWait(&window));
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::focusWidget() == field; }, 2000));
    field->deselect();
    auto menu = h->createMenu("");
    auto* qm = static_cast<qt::QtMenu*>(menu.get());
    RecordingDelegate d;
    menu->setDelegate(&d);
    menu->setAutoenablesItems(false);
    menu->addItem("copy", "copy:", "", 30027, 0);
    bool enabledWhenShown = false;
    QTimer::singleShot(50, [&] {
        QAction* copy = qm->qmenu()->actions().at(0);
        enabledWhenShown = copy->isEnabled();
        copy->trigger();
        qm->qmenu()->close();
    });
    menu->popUp({0, 0});
    EXPECT_TRUE(enabledWhenShown);
    EXPECT_EQ(d.chosen, std::vector<long>{30027});
    qm->prepareToShow(); // as the menu bar's Edit menu: the field has nothing selected to copy
    EXPECT_FALSE(menu->item(0)->isEnabled());
}

namespace {

// A menu that builds its items when it updates (as the application's menus
// do), with a submenu built the same way.
struct BuildingDelegate : host::MenuDelegate {
    host::Menu* top = nullptr;
    std::unique_ptr<host::Menu> sub;
    std::vector<long> chosen;
    void menuNeedsUpdate(host::Menu* m) override
    {
        m->removeAllItems();
        if (m == top) {
            m->addItem("append to Layout", "menuAction:", "l", 31044);
            m->addItem("More", "", "", 0, 0)->setSubmenu(sub.get());
        } else {
            m->addItem("tiled plots", "menuAction:", "t", 31214);
        }
    }
    void menuItemChosen(host::MenuItem* item) override { chosen.push_back(item->tag()); }
    bool validateMenuItem(host::MenuItem*) override { return true; }
};

} // namespace

TEST(QtHost, KeyEquivalentsReachTheItemsAMenuBuildsWhenItUpdates)
{
    qt::QtHost* h = qtt::host();
    auto menu = h->createMenu("Layout");
    BuildingDelegate d;
    d.top = menu.get();
    d.sub = h->createMenu("More");
    menu->setDelegate(&d);
    d.sub->setDelegate(&d);
    h->addKeyEquivalentMenu(menu.get());
    // Never opened: empty until the key asks for its items.
    ASSERT_EQ(menu->itemCount(), 0);
    QWidget w;
    qtt::showAndWait(&w);
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    qtt::pumpEvents();
    EXPECT_EQ(d.chosen, (std::vector<long>{31044, 31214}));
    h->removeKeyEquivalentMenu(menu.get());
}

namespace {

// An item's action that drops its own menu and runs a modal loop, as an
// image's command does when its dialog reactivates the window and the image's
// menus are built anew.
struct DroppingDelegate : host::MenuDelegate {
    std::unique_ptr<host::Menu>* menu = nullptr;
    QPointer<QMenu> qmenu;
    QPointer<QAction> action;
    bool aliveAfterTheLoop = false;
    void menuNeedsUpdate(host::Menu*) override {}
    void menuItemChosen(host::MenuItem*) override
    {
        menu->reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        aliveAfterTheLoop = qmenu && action;
    }
    bool validateMenuItem(host::MenuItem*) override { return true; }
};

} // namespace

TEST(QtHost, AMenuDroppedWhileItsChosenItemRunsLastsUntilTheItemReturns)
{
    qt::QtHost* h = qtt::host();
    std::unique_ptr<host::Menu> menu = h->createMenu("Image");
    DroppingDelegate d;
    d.menu = &menu;
    menu->setDelegate(&d);
    menu->addItem("Background...", "menuAction:", "", 31109);
    d.qmenu = static_cast<qt::QtMenu*>(menu.get())->qmenu();
    d.action = d.qmenu->actions().at(0);
    // The menu's own handling of the choice goes on after the action: its
    // menu and item are still there when the action returns.
    d.action->trigger();
    EXPECT_EQ(menu, nullptr);
    EXPECT_TRUE(d.aliveAfterTheLoop);
    ASSERT_FALSE(d.qmenu.isNull());
    // Then the event loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.qmenu.isNull());
    EXPECT_TRUE(d.action.isNull());
}

// The program's style reads the images of the style's own files that the
// program shows by Qt's PNG reader alone: each icon is the icon of the style it
// wraps, in every size, state and direction, and group boxes look the same.
TEST(QtHost, TheStyleDrawsAsTheStyleItWraps)
{
    qtt::host();
    QStyle* style = QApplication::style();
    auto* proxy = dynamic_cast<QProxyStyle*>(style);
    ASSERT_TRUE(proxy && proxy->baseStyle());
    std::unique_ptr<QStyle> wrapped(QStyleFactory::create(proxy->baseStyle()->name()));
    ASSERT_TRUE(wrapped) << proxy->baseStyle()->name().toStdString();
    QWidget ltr, rtl;
    rtl.setLayoutDirection(Qt::RightToLeft);
    for (QStyle::StandardPixmap sp : {QStyle::SP_ToolBarHorizontalExtensionButton,
                                      QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_MediaSeekForward,
                                      QStyle::SP_MediaSeekBackward, QStyle::SP_MediaPlay})
        for (QWidget* w : {&ltr, &rtl}) {
            const QIcon mine = style->standardIcon(sp, nullptr, w), theirs = wrapped->standardIcon(sp, nullptr, w);
            ASSERT_FALSE(mine.isNull()) << sp;
            EXPECT_EQ(mine.availableSizes(), theirs.availableSizes()) << sp;
            for (int size : {8, 16, 20, 24, 32, 48})
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
                    EXPECT_EQ(mine.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32),
                              theirs.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32))
                        << sp << " " << size << " " << mode << (w == &rtl ? " right to left" : "");
        }
    for (const char* title : {"", "Channels"})
        for (bool checkable : {false, true}) {
            QGroupBox mine(QString::fromUtf8(title)), theirs(QString::fromUtf8(title));
            theirs.setStyle(wrapped.get());
            for (QGroupBox* box : {&mine, &theirs}) {
                box->setCheckable(checkable);
                box->resize(160, 90);
            }
            EXPECT_EQ(mine.grab().toImage(), theirs.grab().toImage()) << "\"" << title << "\" " << checkable;
        }
}

namespace {
bool imageFormatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}
} // namespace

// A window's menu bar and group boxes (titled, untitled, checkable) are made
// and drawn without loading any image-format plugin; reading a PNG file the
// usual way loads them (the check sees them).
TEST(QtHost, MenuBarsAndGroupBoxesLoadNoImageFormatPlugin)
{
    qtt::host();
    // A plugin once loaded stays: the check needs a process that has read no
    // picture yet (as each test's own process under ctest).
    if (imageFormatPluginLoaded())
        GTEST_SKIP() << "an earlier test of this process loaded the image-format plugins";
    QPixmapCache::clear();
    QWidget window;
    window.resize(400, 300);
    new QMenuBar(&window);
    auto* titled = new QGroupBox(QStringLiteral("Channels"), &window);
    titled->setGeometry(10, 30, 180, 100);
    auto* plain = new QGroupBox(&window);
    plain->setGeometry(200, 30, 180, 100);
    auto* checkable = new QGroupBox(QStringLiteral("Filter"), &window);
    checkable->setCheckable(true);
    checkable->setGeometry(10, 140, 180, 100);
    const QImage drawn = window.grab().toImage();
    EXPECT_FALSE(drawn.isNull());
    EXPECT_FALSE(imageFormatPluginLoaded());
    const QImage usual(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
    EXPECT_FALSE(usual.isNull());
    EXPECT_TRUE(imageFormatPluginLoaded()) << "the check sees the plugins that Qt's usual reading loads";
}

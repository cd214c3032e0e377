// The core window, tool panels, controls and menus on the offscreen Qt host.
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include "foundation/menuT.h"
#include "foundation/nalvoExtension.h"
#include "platform/alertHost.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"
#include <QApplication>
#include <QTest>
#include "foundation/windowT.h"
#include "foundation/windowToolPanelT.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/listedWindows.h"
#include "platform/testing/recordingUrlOpener.h"

namespace qtt = kv::qt::testing;
using kv::host::Rect;

namespace {

// A controller over a plain widget: the window file "Plain" is a 300 x 200
// window with a main view (tag 100) and two scrollers (tags 201, 202); any
// other name is a missing file.
class testController : public windowControllerT {
public:
    static int alive;
    testController() { ++alive; }
    ~testController() override
    {
        --alive;
        delete widget;
    }
    bool initWithWindowNibName(const std::string& name, windowT* w) override
    {
        if (name != "Plain")
            return false;
        widget = new QWidget;
        widget->resize(300, 200);
        auto* main = new QWidget(widget);
        main->setProperty("tag", 100);
        main->setGeometry(0, 0, 300, 200);
        auto* h = new QScrollBar(Qt::Horizontal, widget);
        h->setProperty("tag", 201);
        auto* v = new QScrollBar(Qt::Vertical, widget);
        v->setProperty("tag", 202);
        initWithWindowT(w);
        awakeFromNib();
        return true;
    }
    kv::host::Window* window() override { return widget ? kv::qt::QtWindow::of(widget) : nullptr; }
    kv::host::View* mainView() override
    {
        kv::host::View* cv = window() ? window()->contentView() : nullptr;
        return cv ? cv->viewWithTag(100) : nullptr;
    }
    bool isWinc() const override { return true; }
    QPointer<QWidget> widget;
};
int testController::alive = 0;

// A window that records its scroll messages and deletes on request.
class recordingWindow : public windowT {
public:
    using windowT::windowT;
    std::vector<std::int64_t> codes;
    int message(messageT* m) override
    {
        codes.push_back(m->code);
        return windowT::message(m);
    }
    void attachScrollers()
    {
        hScroll.control_ = contentView()->viewWithTag(201);
        vScroll.control_ = contentView()->viewWithTag(202);
    }
};

struct WindowTest : ::testing::Test {
    void SetUp() override { qtt::host(); }
};

} // namespace

TEST_F(WindowTest, MadeShownMovedSizedClosedTwiceAndDestroyedWhileShown)
{
    int before = testController::alive;
    {
        windowT missing("NoSuchWindow");
        EXPECT_FALSE(missing.hasController());
        EXPECT_EQ(testController::alive, before);
        EXPECT_EQ(missing.visibleRect().s.x, 0);
    }
    setWindowControllerFactory([] { return new testController; });
    auto* w = new windowT("Plain");
    ASSERT_TRUE(w->hasController());
    ASSERT_NE(w->nsWindow, nullptr);
    EXPECT_DOUBLE_EQ(w->totalR.s.x, 300);
    EXPECT_DOUBLE_EQ(w->totalR.s.y, 200);
    QPointer<QWidget> widget = static_cast<testController*>(w->nsWindowController)->widget;

    w->setVisible(true);
    qtt::pumpEvents();
    EXPECT_TRUE(widget->isVisible());

    // moveTo places the content's top-left, measured from the main screen's top-left.
    w->moveTo(100, 50);
    qtt::pumpEvents();
    EXPECT_EQ(widget->geometry().left(), 100); // the content's left edge, the border left of it
    EXPECT_EQ(widget->geometry().top(), 50);   // the content's top edge
    windowRect tl = w->contentRectTopLeft();
    EXPECT_DOUBLE_EQ(tl.o.x, 100);
    EXPECT_DOUBLE_EQ(tl.o.y, 50);
    // A place read back and given again stays where it was.
    w->moveTo(tl.o.x, tl.o.y);
    qtt::pumpEvents();
    EXPECT_DOUBLE_EQ(w->contentRectTopLeft().o.x, 100);
    EXPECT_DOUBLE_EQ(w->contentRectTopLeft().o.y, 50);

    w->setContentSize(10, 500);
    qtt::pumpEvents();
    EXPECT_EQ(widget->size(), QSize(20, 500));

    w->setVisible(false);
    EXPECT_FALSE(widget->isVisible());
    w->setVisible(true);

    w->close();
    EXPECT_TRUE(w->duringDisposeProcess);
    EXPECT_FALSE(w->hasController());
    w->close(); // harmless
    qtt::pumpEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(testController::alive, before);
    delete w;

    // Destroying a window that is still shown closes it.
    {
        windowT shown("Plain");
        shown.setVisible(true);
        widget = static_cast<testController*>(shown.nsWindowController)->widget;
        qtt::pumpEvents();
        EXPECT_TRUE(widget->isVisible());
    }
    qtt::pumpEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(testController::alive, before);
    setWindowControllerFactory(nullptr);
}

TEST_F(WindowTest, ContentSizeIsAtLeast20PointsEachWay)
{
    struct Case {
        double w, h;
        QSize want;
    };
    const Case cases[] = {
        {10, 500, {20, 500}},
        {500, 5, {500, 20}},
        {0, -30, {20, 20}},
        {20, 21, {20, 21}},
    };
    windowT w("Plain", new testController);
    ASSERT_TRUE(w.hasController());
    QWidget* widget = static_cast<testController*>(w.nsWindowController)->widget;
    for (const Case& c : cases) {
        w.setContentSize(c.w, c.h);
        qtt::pumpEvents();
        EXPECT_EQ(widget->size(), c.want) << c.w << " x " << c.h;
    }
}

TEST_F(WindowTest, WheelScrollsEightPointsPerUnitWithinTheDocument)
{
    recordingWindow w("Plain", new testController);
    ASSERT_TRUE(w.hasController());
    w.attachScrollers();
    w.setContentSize(400, 400);
    qtt::pumpEvents();
    kv::host::View* main = w.mainView();
    ASSERT_NE(main, nullptr);

    // Vertical: a document 1000 high in a content view 400 high, visible from y 100.
    w.totalR = windowRect(0, 0, 400, 1000);
    main->setFrame({0, -100, 400, 1000});
    ASSERT_DOUBLE_EQ(w.visibleRect().top(), 100); // the lower edge: y grows upward
    EXPECT_TRUE(w.scrollWheel(0, 1, 3, 0, 0));
    EXPECT_DOUBLE_EQ(main->frame().y, 76);
    EXPECT_EQ(w.codes.back(), msgScrolled);

    main->setFrame({0, -10, 400, 1000}); // visible from y 10: clamped at 0
    EXPECT_TRUE(w.scrollWheel(0, 1, 3, 0, 0));
    EXPECT_DOUBLE_EQ(main->frame().y, 0);

    // Horizontal: a document 300 wide in a content view 400 wide clamps into [-100, 0].
    w.totalR = windowRect(0, 0, 300, 1000);
    main->setFrame({0, 0, 400, 1000});
    EXPECT_TRUE(w.scrollWheel(0, 0, 50, 0, 0));
    EXPECT_DOUBLE_EQ(main->frame().x, -100);
    EXPECT_TRUE(w.scrollWheel(0, 0, -50, 0, 0));
    EXPECT_DOUBLE_EQ(main->frame().x, 0);

    // A hidden or disabled scroller, a missing one, or another axis: not handled.
    size_t sent = w.codes.size();
    w.vScroll.control_->setHidden(true);
    EXPECT_FALSE(w.scrollWheel(0, 1, 3, 0, 0));
    w.hScroll.control_->setEnabled(false);
    EXPECT_FALSE(w.scrollWheel(0, 0, 3, 0, 0));
    w.hScroll.control_ = nullptr;
    EXPECT_FALSE(w.scrollWheel(0, 0, 3, 0, 0));
    EXPECT_FALSE(w.scrollWheel(0, 2, 3, 0, 0));
    EXPECT_EQ(w.codes.size(), sent);
}

namespace {

// A window 400 high whose content view ends 378 points above its bottom, on a
// main screen 900 high: the geometry of a 22-point title bar, which the
// offscreen platform does not draw.
struct fakeView : kv::host::View {
    Rect f;
    long tag() const override { return 0; }
    View* viewWithTag(long) override { return nullptr; }
    View* superview() override { return nullptr; }
    kv::host::Window* window() override { return nullptr; }
    Rect frame() const override { return f; }
    void setFrame(const Rect& r) override { f = r; }
    void setFrameOrigin(double x, double y) override { f.x = x, f.y = y; }
    void setFrameSize(double w, double h) override { f.w = w, f.h = h; }
    bool isHidden() const override { return false; }
    void setHidden(bool) override {}
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    Rect visibleRect() const override { return {0, 0, f.w, f.h}; }
    void setNeedsDisplay(const Rect*) override {}
    void setMenu(kv::host::Menu*) override {}
    kv::host::Menu* menu() const override { return nullptr; }
    View* hitTest(kv::host::Point) override { return this; }
    kv::host::ImageRef makeImage() override { return nullptr; }
};

// A listed window with a content view.
struct fakeWindow : kdtest::ListedWindow {
    fakeView content;
    kv::host::View* contentView() override { return &content; }
};

using fakeHost = kdtest::ListedWindowsHost;

} // namespace

TEST(WindowGeometry, MoveToCountsTheTitleBarAndContentRectInvertsIt)
{
    fakeHost h;
    kv::host::Host* previous = kv::host::host();
    kv::host::setHost(&h);
    fakeWindow fw;
    fw.content.f = {0, 0, 300, 378};
    windowT w;
    w.nsWindow = &fw;
    w.moveTo(100, 50);
    EXPECT_DOUBLE_EQ(fw.f.x, 100);
    EXPECT_DOUBLE_EQ(fw.f.maxY(), 872);
    windowRect r = w.contentRectTopLeft();
    EXPECT_DOUBLE_EQ(r.o.x, 100);
    EXPECT_DOUBLE_EQ(r.o.y, 50);
    EXPECT_DOUBLE_EQ(r.s.y, 378);
    w.nsWindow = nullptr;
    kv::host::setHost(previous);
}

// A message to every window visits each open at the start, passing over one an
// earlier visit closed, and asks for the window list again only when a window
// came or went: with hundreds of windows open a broadcast costs in proportion
// to them, not to their square.
TEST(WindowList, AVisitOfEveryWindowAsksForTheListOnlyWhenItChanged)
{
    struct CountingHost : fakeHost {
        mutable int asked = 0;
        std::vector<kv::host::Window*> windows() const override
        {
            ++asked;
            return list;
        }
    };
    std::vector<std::unique_ptr<fakeWindow>> ws;
    for (int i = 0; i < 300; ++i)
        ws.push_back(std::make_unique<fakeWindow>());
    CountingHost h;
    kv::host::Host* previous = kv::host::host();
    kv::host::setHost(&h);
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "a host that counts its windows" : "a host that cannot tell");
        h.list.clear();
        for (const auto& w : ws)
            h.list.push_back(w.get());
        h.version = known ? std::optional<std::uint64_t>(7) : std::nullopt;
        h.asked = 0;
        std::vector<kv::host::Window*> visited;
        kv::host::forEachOpenWindow([&](kv::host::Window* w) {
            visited.push_back(w);
            if (w == ws[2].get()) {  // this visit closes the sixth window
                h.list.erase(std::find(h.list.begin(), h.list.end(), ws[5].get()));
                if (h.version)
                    ++*h.version;
            }
        });
        EXPECT_EQ(visited.size(), 299u);
        EXPECT_EQ(std::find(visited.begin(), visited.end(), ws[5].get()), visited.end());
        EXPECT_EQ(visited.back(), ws.back().get());
        EXPECT_EQ(h.asked, known ? 3 : 301);
    }
    kv::host::setHost(previous);
}

TEST_F(WindowTest, ToolPanelsCountVisibleViews)
{
    windowToolPanelT w("Plain", new testController);
    ASSERT_TRUE(w.hasController());
    QWidget* content = static_cast<testController*>(w.nsWindowController)->widget;
    const int heights[] = {30, 24, 24, 24};
    std::vector<QWidget*> views;
    for (int i = 0; i < 4; ++i) {
        auto* v = new QWidget(content);
        v->setProperty("tag", i + 1);
        v->resize(50 + i, heights[i]);
        views.push_back(v);
        w.topToolViewTags.appendCopy(i + 1);
    }
    EXPECT_DOUBLE_EQ(w.toolPanelsHeight(), 110);
    views[1]->hide();
    EXPECT_DOUBLE_EQ(w.toolPanelsHeight(), 84);
    w.topToolViewTags.appendCopy(99); // a missing view still adds 2
    EXPECT_DOUBLE_EQ(w.toolPanelsHeight(), 86);

    for (long t : {1, 2, 3, 99}) // hidden (2) and missing (99) add nothing
        w.sideToolViewTags.appendCopy(t);
    EXPECT_DOUBLE_EQ(w.toolPanelsWidth(), 50 + 52);
    windowT plain;
    EXPECT_DOUBLE_EQ(plain.toolPanelsHeight(), 0);
}

TEST_F(WindowTest, AllWindowsListsOnlyWindowsWithACoreWindow)
{
    windowT a("Plain", new testController);
    QWidget bare;
    kv::qt::QtWindow::of(&bare); // a window of the application without a core window
    auto listed = [](windowT* w) {
        listT<windowT*> all = windowT::allWindows();
        bool found = false;
        for (std::int64_t i = 0; i < all.count(); ++i) {
            EXPECT_NE(*all.at(i), nullptr);
            found = found || *all.at(i) == w;
        }
        return found;
    };
    EXPECT_TRUE(listed(&a));
    a.close();
    EXPECT_FALSE(listed(&a));
}

TEST_F(WindowTest, DeleteKeyWithNothingToDeleteBeeps)
{
    windowT w;
    int beeps = qtt::host()->beepCount();
    kv::host::Event e;
    e.type = kv::host::Event::KeyDown;
    e.keyChar = 127;
    EXPECT_FALSE(w.keyDown(e));
    e.keyChar = 'a';
    EXPECT_FALSE(w.keyDown(e));
    EXPECT_EQ(qtt::host()->beepCount(), beeps + 1);
}

namespace {
// Answers the menu query for Igor and Excel export.
struct exportingWindow : windowT {
    using windowT::windowT;
    int message(messageT* m) override
    {
        if (m->code == msgMenuQuery && (m->param1 == msgExportToIgor || m->param1 == msgExportToExcel))
            return statusOK;
        return windowT::message(m);
    }
};
} // namespace

TEST_F(WindowTest, ExportItemsOfTheContextualMenu)
{
    exportingWindow w("Plain", new testController);
    menuT menu;
    ASSERT_NE(menu.createMenu("context"), nullptr);
    EXPECT_TRUE(w.addExportMenu(true, &menu));
    EXPECT_EQ(menu.nsMenu->itemCount(), 0); // a query adds nothing
    EXPECT_TRUE(w.addExportMenu(false, &menu));
    ASSERT_EQ(menu.nsMenu->itemCount(), 2);
    EXPECT_EQ(menu.nsMenu->item(0)->title(), "Export to Igor");
    EXPECT_EQ(menu.nsMenu->item(1)->tag(), msgExportToExcel);
    EXPECT_EQ(menu.nsMenu->item(1)->action(), "menuAction:");
    EXPECT_FALSE(w.addExportMenu(false, &menu)); // already there
    EXPECT_EQ(menu.nsMenu->itemCount(), 2);

    menuT withExport;
    withExport.createMenu("context");
    withExport.nsMenu->addItem("Export", "", "", 0);
    EXPECT_FALSE(w.addExportMenu(false, &withExport));
    EXPECT_EQ(withExport.nsMenu->itemCount(), 1);
}

TEST_F(WindowTest, MenusJoinAndLeaveTheMenuList)
{
    auto listed = [](menuT* m) {
        listT<menuT*>& l = menuList();
        for (std::int64_t i = 0; i < l.count(); ++i)
            if (*l.at(i) == m)
                return true;
        return false;
    };
    std::int64_t n = menuList().count();
    auto* a = new menuT;
    auto* b = new menuT;
    EXPECT_TRUE(listed(a) && listed(b));
    EXPECT_EQ(a->doMenuCommand(1), statusEventNotHandled);
    delete a;
    delete b;
    EXPECT_EQ(menuList().count(), n);

    applicationTerminating = true;
    auto* c = new menuT;
    delete c; // while terminating the list is left alone
    EXPECT_EQ(menuList().count(), n + 1);
    EXPECT_EQ(*menuList().at(n), nullptr) << "the list names no menu that is gone";
    applicationTerminating = false;
    menuList().removeAt(n);
}

namespace {
struct queryTarget : messageReceiverT {
    int message(messageT* m) override { return m->param1 == 7 ? statusOK : statusNotHandled; }
};

struct recordingDelegate : applicationDelegateT {
    std::vector<long> tags;
    void menuAction(kv::host::MenuItem* item) override { tags.push_back(item->tag()); }
};

// A control whose menu has one item it handles (5) and one it does not (6).
struct menuControl : controlT {
    std::vector<std::int64_t> handled;
    bool buildContextMenu(bool queryOnly, menuT* m) override
    {
        controlT::buildContextMenu(queryOnly, m);
        if (!queryOnly) {
            m->nsMenu->addItem("five", "menuAction:", "", 5);
            m->nsMenu->addItem("six", "menuAction:", "", 6);
        }
        return true;
    }
    int message(messageT* m) override
    {
        if (m->code == 5) {
            handled.push_back(5);
            return statusOK;
        }
        return controlT::message(m);
    }
};
} // namespace

TEST_F(WindowTest, ItemStatesFollowTheTargetsAnswers)
{
    menuT m;
    m.createMenu("Options");
    m.nsMenu->addItem("seven", "menuAction:", "", 7);
    m.nsMenu->addItem("eight", "menuAction:", "", 8);
    m.updateItemStates(); // no target: everything disabled
    EXPECT_FALSE(m.nsMenu->item(0)->isEnabled());
    queryTarget t;
    m.target = &t;
    m.updateItemStates();
    EXPECT_TRUE(m.nsMenu->item(0)->isEnabled());
    EXPECT_FALSE(m.nsMenu->item(1)->isEnabled());
}

// A window's menu command that stored a message for the user (266) has it
// shown once; one that succeeds or is not handled shows nothing.
TEST_F(WindowTest, AMenuCommandsStoredMessageIsShown)
{
    struct commandWindow : windowT {
        using windowT::windowT;
        int message(messageT* m) override
        {
            if (m->code == 9)
                return int(errorf("Open the 3D view of this image first."));
            if (m->code == 10)
                return statusOK;
            if (m->code == msgSaveAs)
                return int(errorf("Disk space full!"));
            return windowT::message(m);
        }
    };
    recordingDelegate app;
    setApplicationDelegate(&app);
    setWindowControllerFactory([] { return new testController; });
    commandWindow w("Plain");
    ASSERT_TRUE(w.hasController());
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    menuT m;
    m.createMenu("Export");
    m.nsMenu->addItem("stored", "menuAction:", "", 9);
    m.nsMenu->addItem("done", "menuAction:", "", 10);
    w.nsWindowController->menuAction(m.nsMenu->item(1));
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    w.nsWindowController->menuAction(m.nsMenu->item(0));
    // The items that send their message through an action (Save As) likewise.
    EXPECT_TRUE(w.nsWindowController->performAction("saveAs:"));
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    kv::AlertHost::setCurrent(kept);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].request.message, "Open the 3D view of this image first.");
    EXPECT_EQ(alerts[1].request.message, "Disk space full!");
    EXPECT_TRUE(app.tags.empty()) << "a handled command does not go on to the delegate";
    setApplicationDelegate(nullptr);
}

TEST_F(WindowTest, ContextualMenuOfAControl)
{
    recordingDelegate app;
    setApplicationDelegate(&app);
    QWidget w;
    auto* button = new QPushButton("b", &w);
    auto* c = new menuControl;
    c->control_ = kv::qt::QtView::of(button);
    c->installContextMenu();
    ASSERT_NE(c->contextualMenu, nullptr);
    menuT* menu = c->contextualMenu;
    EXPECT_TRUE(menu->isControlMenu);
    EXPECT_EQ(menu->ownership, 2);
    EXPECT_EQ(c->control_->menu(), menu->nsMenu);

    auto* qm = static_cast<kv::qt::QtMenu*>(menu->nsMenu);
    qm->prepareToShow(); // the control builds the items
    ASSERT_EQ(menu->nsMenu->itemCount(), 2);
    menu->nsMenu->delegate()->menuItemChosen(menu->nsMenu->item(0));
    menu->nsMenu->delegate()->menuItemChosen(menu->nsMenu->item(1)); // 270: on to the delegate
    EXPECT_EQ(c->handled, std::vector<std::int64_t>{5});
    EXPECT_EQ(app.tags, std::vector<long>{6});

    // Replacing the menu empties the old one.
    kv::host::Menu* old = menu->nsMenu;
    EXPECT_EQ(old->itemCount(), 2);
    menuT other;
    other.createMenu("x");
    other.nsMenu->addItem("y", "", "", 1);
    kv::host::Menu* otherOld = other.nsMenu;
    other.attachToControl(nullptr);
    EXPECT_NE(other.nsMenu, otherOld);
    EXPECT_TRUE(other.isControlMenu);

    // A destroyed control no longer reaches its menu, and the view forgets it.
    delete c;
    qtt::pumpEvents();
    EXPECT_EQ(kv::qt::QtView::of(button)->menu(), nullptr);
    setApplicationDelegate(nullptr);
}

TEST(WindowGeometry, SideBySidePlacementAndConstraint)
{
    fakeWindow me, other;
    me.f = {0, 0, 400, 300};
    other.f = {100, 100, 500, 600};
    moveWindowSideBySide(&me, &other, 0, 0);
    EXPECT_DOUBLE_EQ(me.f.x, 602);
    EXPECT_DOUBLE_EQ(me.f.y, 400);
    moveWindowSideBySide(&me, &other, 3, 1);
    EXPECT_DOUBLE_EQ(me.f.x, 150);
    EXPECT_DOUBLE_EQ(me.f.y, 698);
    struct Case {
        int side, location;
        double x, y;
    };
    for (Case k : {Case{1, 0, 100, -200}, Case{1, 2, 200, -200}, Case{2, 1, -300, 250}, Case{2, 2, -300, 100},
                   Case{7, 0, -300, 100}}) {
        moveWindowSideBySide(&me, &other, k.side, k.location);
        EXPECT_DOUBLE_EQ(me.f.x, k.x) << k.side << "/" << k.location;
        EXPECT_DOUBLE_EQ(me.f.y, k.y) << k.side << "/" << k.location;
    }
    // Pulled inside the visible frame (1440 x 878): the right edge on its edge.
    other.f = {1200, 100, 200, 300};
    moveWindowSideBySide(&me, &other, 0, 0, true);
    EXPECT_DOUBLE_EQ(me.f.maxX(), 1440);
    moveWindowSideBySide(&me, &other, 3, 0, true);
    EXPECT_DOUBLE_EQ(me.f.y, 398); // 398 + 300 fits under 878
    other.f = {0, 800, 200, 300};
    moveWindowSideBySide(&me, &other, 3, 0, true);
    EXPECT_DOUBLE_EQ(me.f.maxY(), 878);

    setFrameSize(&me, 50, 60); // keeps the lower-left corner
    EXPECT_DOUBLE_EQ(me.f.y, 578);
    EXPECT_DOUBLE_EQ(me.f.w, 50);
    EXPECT_EQ(draggingSourceOperationMask(0), 1);
    EXPECT_EQ(draggingSourceOperationMask(1), 1);
    EXPECT_EQ(draggingSourceOperationMask(2), 0);
}

TEST(WindowLifetime, LivenessTokenEndsWithTheWindow)
{
    std::weak_ptr<const void> token;
    {
        windowT w;
        token = w.liveness();
        EXPECT_FALSE(token.expired());
    }
    EXPECT_TRUE(token.expired());
    static_assert(!std::is_copy_constructible_v<windowT>);
}

TEST(WindowPasteboard, ElementItemCarriesUrlPositionAndDataId)
{
    setApplicationIdentifier("org.example.kd");
    kv::host::PasteboardWriter item = elementPasteboardItem("file:///data/cell.dta", 123456789012LL, "ABCDEFGHIJKLMN");
    ASSERT_EQ(item.data.size(), 3u);
    EXPECT_EQ(item.data[0].first, "org.example.kd.ElOpInfo.url");
    kv::Value url;
    ASSERT_EQ(kv::archive::decode(item.data[0].second, url), 0);
    ASSERT_NE(url.asUrl(), nullptr);
    EXPECT_EQ(url.asUrl()->text, "file:///data/cell.dta");
    EXPECT_EQ(item.data[1].first, "org.example.kd.ElOpInfo.fpos");
    EXPECT_EQ(std::string(item.data[1].second.begin(), item.data[1].second.end()), "123456789012");
    EXPECT_EQ(std::string(item.data[2].second.begin(), item.data[2].second.end()), "ABCDEFGHIJK"); // 11 bytes
    // Without a data file there is no URL entry.
    EXPECT_EQ(elementPasteboardItem("", 0, "x").data.size(), 2u);
    setApplicationIdentifier("");
    EXPECT_EQ(applicationIdentifier(), "org.kelvdesk.KelvDesk");
}

namespace {
struct idleWindow : windowT {
    using windowT::windowT;
    int ticks = 0;
    void idle() override { ++ticks; }
};
} // namespace

TEST_F(WindowTest, IdleTimerTicksUntilSuspendedOrClosed)
{
    idleWindow w("Plain", new testController);
    scheduleIdleTimer(&w, 0.002);
    EXPECT_TRUE(qtt::pumpUntil([&] { return w.ticks >= 2; }));
    idlingSuspended = true;
    int atSuspend = w.ticks;
    qtt::pumpEvents(20);
    EXPECT_EQ(w.ticks, atSuspend);
    idlingSuspended = false;
    EXPECT_TRUE(qtt::pumpUntil([&] { return w.ticks > atSuspend; }));
    w.close(); // unbound: no more ticks
    int atClose = w.ticks;
    qtt::pumpEvents(20);
    EXPECT_EQ(w.ticks, atClose);
}

TEST_F(WindowTest, ControllerFillsTheWindowsContextualMenuAndHelp)
{
    exportingWindow w("Plain", new testController);
    w.contextualMenu = new menuT;
    w.contextualMenu->createMenu("");
    w.contextualMenu->nsMenu->addItem("stale", "", "", 1);
    windowControllerT* c = w.nsWindowController;
    c->menuNeedsUpdate(w.contextualMenu->nsMenu);
    ASSERT_EQ(w.contextualMenu->nsMenu->itemCount(), 2);
    EXPECT_EQ(w.contextualMenu->nsMenu->item(0)->tag(), msgExportToIgor);

    EXPECT_EQ(c->help(), statusError); // no help page
    std::string opened;
    setHelpPageOpener([&](const std::string& page) { opened = page; });
    w.helpPartialURL = "imaging.html#exportToIgor";
    EXPECT_EQ(c->help(), statusOK);
    EXPECT_EQ(opened, "imaging.html#exportToIgor");
    setHelpPageOpener(nullptr);
    // Without a replaced opener the page goes to the desktop's browser, and the
    // "help:" action of a menu item or help key does the same.
    kdtest::RecordingUrlOpener browser;
    kv::UrlOpener* was = kv::UrlOpener::setCurrent(&browser);
    EXPECT_EQ(c->help(), statusOK);
    EXPECT_TRUE(c->performAction("help:"));
    browser.answer = 256;
    EXPECT_EQ(c->help(), 266); // the browser's reason becomes the pending error
    kv::UrlOpener::setCurrent(was);
    ASSERT_EQ(browser.urls.size(), 3u);
    EXPECT_NE(browser.urls[0].find("/Kelv%20Desk%20manual/imaging.html#exportToIgor"), std::string::npos);

    // A window without a controller answers 270 to every record.
    QWidget bare;
    messageT m;
    m.code = msgCopy;
    EXPECT_EQ(windowMessage(kv::qt::QtWindow::of(&bare), &m), statusNotHandled);
}

namespace {
// Handles 30027 (copy) and counts it; answers the menu query for it.
struct copyingWindow : windowT {
    using windowT::windowT;
    int copies = 0;
    int message(messageT* m) override
    {
        if (m->code == msgCopy) {
            ++copies;
            return statusOK;
        }
        return windowT::message(m);
    }
};
} // namespace

TEST_F(WindowTest, KeyEquivalentsOfTheMenuBarReachTheMainWindow)
{
    copyingWindow w("Plain", new testController);
    QWidget* top = static_cast<testController*>(w.nsWindowController)->widget;
    qtt::showAndWait(top);
    top->activateWindow();
    qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 1000);
    if (QApplication::activeWindow() != top)
        GTEST_SKIP() << "the offscreen platform did not activate the window";

    menuT edit;
    edit.createMenu("Edit");
    edit.nsMenu->addItem("Copy", "copy:", "c", msgCopy);
    kv::host::host()->addKeyEquivalentMenu(edit.nsMenu);
    QTest::keyClick(top, Qt::Key_C, Qt::ControlModifier);
    qtt::pumpEvents();
    EXPECT_EQ(w.copies, 1);
    EXPECT_EQ(edit.target, w.nsWindowController); // set when the menu was updated
    kv::host::host()->removeKeyEquivalentMenu(edit.nsMenu);
}

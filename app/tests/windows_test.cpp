// The clock window, the menus of the menu bar and the memory-pressure watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QClipboard>
#include <QFileDialog>
#include <QWidget>
#include <QWindow>

#include "app/ClockWindow.h"
#include "app/appMenus.h"
#include "app/kelv_cocoa.h"
#include "app/memoryPressure.h"
#include "eeg/EEGReaderNS.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "events/tests/EnsembleFixture.h"
#include "formats/AVMovieWindowController.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "foundation/PreferenceFile.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/log.h"
#include "foundation/wincNS.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

std::int64_t fakeNow = 1000000;
std::int64_t fakeClock()
{
    return fakeNow;
}

struct Clock : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        ClockWindow::currentTime = fakeClock;
    }
    std::string text(ClockWindow& c, long tag)
    {
        return kv::host::dialogHost()->stringValue(c.contentView()->viewWithTag(tag));
    }
    void press(ClockWindow& c, long tag)
    {
        kv::host::View* v = c.contentView()->viewWithTag(tag);
        kv::host::dialogHost()->setState(v, kv::host::dialogHost()->state(v) ? 0 : 1);
        c.doCommand(tag);
    }
};

// A window that answers the menus' questions: only the codes it lists apply.
class TargetWindow : public windowT {
public:
    std::vector<std::int64_t> enabled;
    std::vector<std::int64_t> received;
    kv::host::Menu* copySpecialMenu = nullptr;
    int message(messageT* m) override
    {
        received.push_back(m->code);
        if (m->code == msgMenuQuery && m->param1 == msgCopySpecial && copySpecialMenu)
            m->objectRef = copySpecialMenu;
        if (m->code == msgMenuQuery)
            return std::find(enabled.begin(), enabled.end(), m->param1) != enabled.end() ? statusOK
                                                                                          : statusNotHandled;
        return statusNotHandled;
    }
};

kv::host::MenuItem* itemTitled(kv::host::Menu* m, const std::string& title)
{
    return kv::qt::testing::menuItemTitled(m, title);
}

} // namespace

TEST_F(Clock, TicksShowsStopwatchesAndLogsLaps)
{
    ClockWindow clock;
    ASSERT_EQ(clock.open(), 0);
    clock.setVisible(true);
    EXPECT_EQ(text(clock, ClockWindow::kDateTimeTag), dateTimeString(fakeNow));
    EXPECT_EQ(dateTimeString(fakeNow).size(), 19u);

    // The idle timer refreshes the text once the second changes.
    fakeNow += 1;
    ASSERT_TRUE(kv::qt::testing::pumpUntil(
        [&] { return text(clock, ClockWindow::kDateTimeTag) == dateTimeString(fakeNow); }, 5000));

    // Stopwatch 1 running for 3725 s reads 01:02:05; lap and reset apply while it runs.
    kv::host::View* lap = clock.contentView()->viewWithTag(clock.lap1);
    EXPECT_FALSE(lap->isEnabled());
    press(clock, ClockWindow::kSwitch1);
    EXPECT_TRUE(clock.watch[0].running);
    EXPECT_TRUE(lap->isEnabled());
    fakeNow += 3725;
    clock.refresh();
    EXPECT_EQ(text(clock, clock.display1), "01:02:05");
    EXPECT_EQ(text(clock, clock.display2), "00:00:00");

    // A lap while only one runs has no prefix; with both running it has one.
    struct Collect : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    kv::log::Sink* old = kv::log::setSink(&sink);
    clock.doCommand(clock.lap1);
    EXPECT_EQ(sink.text, "\n" + timeString(fakeNow) + " 01:02:05 ");
    press(clock, ClockWindow::kSwitch2);
    sink.text.clear();
    clock.doCommand(clock.lap2);
    EXPECT_EQ(sink.text, "\n[2] " + timeString(fakeNow) + " 00:00:00 ");
    kv::log::setSink(old);

    // Stop adds the running time; reset while running stops and zeroes.
    fakeNow += 5;
    press(clock, ClockWindow::kSwitch1);
    EXPECT_FALSE(clock.watch[0].running);
    EXPECT_EQ(clock.watch[0].accumulated, 3730);
    clock.doCommand(clock.reset2);
    EXPECT_FALSE(clock.watch[1].running);
    EXPECT_EQ(text(clock, clock.display2), "00:00:00");

    // Its Window-menu entry and its stored settings.
    messageT m;
    m.code = msgWindowMenuEntry;
    EXPECT_EQ(clock.message(&m), 0);
    EXPECT_EQ(*m.object.get("title").asString(), "Timer");
    EXPECT_TRUE(m.object.get("isBold").boolValue());
    clock.requestClose();
    EXPECT_FALSE(clock.window()->isVisible());
}

TEST(Menus, BuiltWithTheirTagsAndEnabledByTheQuery)
{
    kv::qt::testing::host();
    buildApplicationMenus();
    kv::host::Menu* bar = mainMenu();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (int i = 0; i < bar->itemCount(); ++i)
        titles.push_back(bar->item(i)->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Kelv Desk", "File", "Edit", "Layout", "Misc Option", "Window", "Help"}));

    TargetWindow target;
    target.enabled = {msgCopy, msgWritePdf};
    kv::host::Menu* edit = bar->item(2)->submenu();
    listT<menuT*>& menus = menuList();
    menuT* editMenu = nullptr;
    for (std::int64_t i = 0; i < menus.count(); ++i)
        if (menuT* m = *menus.at(i); m && m->nsMenu == edit)  // an empty place: a menu gone while quitting
            editMenu = m;
    ASSERT_NE(editMenu, nullptr);
    editMenu->target = &target;
    editMenu->update();
    kv::host::MenuItem* copy = itemTitled(edit, "Copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->tag(), msgCopy);
    EXPECT_EQ(copy->action(), "copy:");
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(itemTitled(edit, "Paste")->isEnabled());
    EXPECT_EQ(itemTitled(edit, "Log")->tag(), msgLog);
    EXPECT_EQ(itemTitled(edit, "Copy Thumbnail")->keyModifiers(), kv::host::ModCommand | kv::host::ModOption);
    EXPECT_EQ(itemTitled(edit, "Copy Special..."), nullptr) << "absent when the target does not answer 30029";
    target.enabled.push_back(msgCopySpecial);
    editMenu->update();
    EXPECT_NE(itemTitled(edit, "Copy Special..."), nullptr);
    EXPECT_EQ(itemTitled(edit, "Copy Special...")->keyEquivalent(), "C");
    std::unique_ptr<kv::host::Menu> special = kv::host::host()->createMenu("");
    target.copySpecialMenu = special.get();
    editMenu->update();
    ASSERT_NE(itemTitled(edit, "Copy Special"), nullptr);
    EXPECT_EQ(itemTitled(edit, "Copy Special")->submenu(), special.get());
    EXPECT_EQ(itemTitled(edit, "Copy Special")->keyEquivalent(), "");
    target.copySpecialMenu = nullptr;
    editMenu->update();

    // "a PDF file" is enabled by the answer to 30023, not 30022.
    exportSubmenu().target = &target;
    exportSubmenu().update();
    kv::host::MenuItem* pdf = itemTitled(exportSubmenu().nsMenu, "a PDF file");
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->tag(), msgExportPdfPanel);
    EXPECT_TRUE(pdf->isEnabled());
    EXPECT_FALSE(itemTitled(exportSubmenu().nsMenu, "to Igor")->isEnabled());
    EXPECT_NE(std::find(target.received.begin(), target.received.end(), msgAddExportItems), target.received.end());
    target.received.clear();
    EXPECT_EQ(exportSubmenu().doMenuCommand(msgExportToR), statusNotHandled);
    EXPECT_EQ(target.received, (std::vector<std::int64_t>{msgExportToR}));
    target.received.clear();
    exportSubmenu().doMenuCommand(31000);
    EXPECT_EQ(target.received, (std::vector<std::int64_t>{msgExportCommand, 31000}));
    exportSubmenu().target = nullptr;
    editMenu->target = nullptr;

    // The items a window adds to the Export and Import submenus are enabled as
    // it answers their queries: greyed when it says no, as an A/D record's
    // "Detected Events" exports are while nothing was detected.
    struct AddingWindow : TargetWindow {
        int message(messageT* m) override
        {
            if (m->code == msgAddExportItems || m->code == msgAddImportItems) {
                auto* menu = static_cast<kv::host::Menu*>(m->objectRef);
                menu->addItem("refused", "menuAction:", "", 31078, 0);
                menu->addItem("allowed", "menuAction:", "", 31079, 0);
                menu->addItem("not asked", "menuAction:", "", 31080, 0);
                return statusOK;
            }
            if (m->code == msgMenuQuery && (m->param1 == 31078 || m->param1 == 31079))
                return m->param1 == 31079 ? statusOK : 1;
            return TargetWindow::message(m);
        }
    } adding;
    for (menuT* sub : {static_cast<menuT*>(&exportSubmenu()), static_cast<menuT*>(&importSubmenu())}) {
        sub->target = &adding;
        sub->update();
        EXPECT_FALSE(itemTitled(sub->nsMenu, "refused")->isEnabled());
        EXPECT_TRUE(itemTitled(sub->nsMenu, "allowed")->isEnabled());
        EXPECT_TRUE(itemTitled(sub->nsMenu, "not asked")->isEnabled());
        sub->target = nullptr;
    }

    // Quit reaches the application whether or not a window is in front.
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa delegate(env);
    int quits = 0;
    setQuitHandler([&] { ++quits; });
    windowT front;
    auto* fw = new QWidget(nullptr, Qt::Window);
    auto* fc = new wincNS;
    fc->initWithWindow(fw, &front);
    kv::qt::testing::showAndWait(fw);
    kv::host::MenuItem* quit = itemTitled(bar->item(0)->submenu(), "Quit Kelv Desk");
    ASSERT_NE(quit, nullptr);
    applicationMenuDelegate()->menuItemChosen(quit);
    EXPECT_EQ(quits, 1);
    front.close();
    kv::qt::testing::pumpEvents();
    applicationMenuDelegate()->menuItemChosen(quit);
    EXPECT_EQ(quits, 2);
    setQuitHandler(nullptr);

    kv::host::Menu* file = bar->item(1)->submenu();
    EXPECT_EQ(itemTitled(file, "Save as...")->keyEquivalent(), "S");
    EXPECT_EQ(itemTitled(file, "Export")->submenu(), exportSubmenu().nsMenu);
}

TEST(Menus, FileMenuEndsWithThePreferenceFileCommands)
{
    kv::qt::testing::host();
    buildApplicationMenus();
    kv::host::Menu* file = mainMenu()->item(1)->submenu();
    ASSERT_NE(file, nullptr);
    // The preference commands come last but for the segment list after its separator.
    const int n = file->itemCount() - 2;
    ASSERT_GE(n, 3);
    EXPECT_TRUE(file->item(n)->isSeparator());
    EXPECT_EQ(file->item(n + 1)->title(), "List Segments info...");
    EXPECT_EQ(file->item(n + 1)->action(), "listSegmentsInfo:");
    EXPECT_EQ(file->item(n - 2)->title(), "Update Preference file");
    EXPECT_EQ(file->item(n - 2)->action(), "updatePrefFile:");
    EXPECT_EQ(file->item(n - 1)->title(), "Save Preference as...");
    EXPECT_EQ(file->item(n - 1)->action(), "savePrefAs:");

    // The update writes the current preference file.
    OwnPrefs prefs;
    kdtest::TempFolder temp;
    const std::string path = temp.path("menu-update.pref");
    currentPreferenceFile().setURL(kv::fileUrl(path));
    EXPECT_TRUE(performApplicationAction(file->item(n - 2)));
    EXPECT_TRUE(isPreferenceFile(path));
    currentPreferenceFile().clear();
}

TEST(Menus, SaveAsReachesTheMoviePlayerInFront)
{
    kv::qt::testing::host();
    buildApplicationMenus();
    kv::host::Menu* file = mainMenu()->item(1)->submenu();
    kv::host::MenuItem* saveAs = itemTitled(file, "Save as...");
    ASSERT_NE(saveAs, nullptr);
    EXPECT_FALSE(performApplicationAction(saveAs));  // no player in front
    AVMovieWindowController player("/no/such/folder/clip.mov");
    ASSERT_TRUE(kv::qt::testing::showAndWait(&player));
    player.activateWindow();
    kv::qt::testing::pumpEvents();
    ASSERT_EQ(QApplication::activeWindow(), &player);
    file->delegate()->menuNeedsUpdate(file);
    EXPECT_TRUE(saveAs->isEnabled());
    EXPECT_TRUE(performApplicationAction(saveAs));
    auto* panel = player.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("*.mov")});
    panel->close();
}

TEST(Menus, TheExportSubmenuOfAnEnsembleWindowInFrontHoldsAndPerformsItsItems)
{
    kv::qt::testing::host();
    buildApplicationMenus();
    EventEnsembleController::closeAsker() = [](EventEnsembleController&) { return 2; };
    auto* c = new EventEnsembleController;
    c->addExp(ensembletesting::makeExp({1.0, 2.0, 3.0}, 0.1, 4));
    c->finishAdd();
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->window()));
    c->window()->activateWindow();
    kv::qt::testing::pumpEvents();
    ASSERT_EQ(QApplication::activeWindow(), c->window());
    kv::host::Menu* exportMenu = exportSubmenu().nsMenu;
    ASSERT_NE(exportMenu, nullptr);
    exportMenu->delegate()->menuNeedsUpdate(exportMenu);
    kv::host::MenuItem* excel = itemTitled(exportMenu, "export to Excel");
    ASSERT_NE(excel, nullptr);
    EXPECT_EQ(exportMenu->item(0)->title(), "statistics");
    EXPECT_EQ(itemTitled(exportMenu, "a PDF file"), nullptr);
    QApplication::clipboard()->clear();
    exportMenu->delegate()->menuItemChosen(excel);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c->plotController()->textWithDelimiter("\t"));
    exportSubmenu().target = nullptr;
    delete c;
    kv::qt::testing::pumpEvents();
}

TEST(Menus, WindowMenuListsBoldEntriesFirstAndRearrangesInColumns)
{
    kv::qt::testing::host();
    wincNS::installAsDefaultController();
    buildApplicationMenus();
    kv::host::Menu* windowMenu = mainMenu()->item(5)->submenu();
    ClockWindow clock; // a bold "Timer" entry
    ASSERT_EQ(clock.open(), 0);
    windowT plain;
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setWindowTitle("A plain window");
    auto* c = new wincNS;
    c->initWithWindow(w, &plain);
    windowMenu->delegate()->menuNeedsUpdate(windowMenu);
    EXPECT_EQ(windowMenu->item(0)->tag(), msgMinimize);
    EXPECT_EQ(windowMenu->item(1)->title(), "Rearrange windows...");
    ASSERT_GE(windowMenu->itemCount(), 4);
    EXPECT_EQ(windowMenu->item(3)->title(), "Timer");
    auto* timer = dynamic_cast<kv::qt::QtMenuItem*>(windowMenu->item(3));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->action_()->font().bold());

    // Two windows, two columns: the first by title at the top left, the other to its right.
    kv::host::Rect area{0, 0, 800, 600};
    auto two = rearrangedTopLefts(2, 2, area);
    EXPECT_DOUBLE_EQ(two[0].x, 0);
    EXPECT_DOUBLE_EQ(two[0].y, 600);
    EXPECT_DOUBLE_EQ(two[1].x, 400);
    EXPECT_DOUBLE_EQ(two[1].y, 600);
    // Five windows and the answer 0: one column, one row each.
    auto five = rearrangedTopLefts(5, 0, area);
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(five[size_t(k)].x, 0);
        EXPECT_DOUBLE_EQ(five[size_t(k)].y, 600 - k * 120.0);
    }
    plain.close();
}

// The column answer typed huge, negative, zero, infinite, not a number or not
// numeric: a number below 1 or none counts as 1 column; any larger count is
// kept whole (not wrapped to 32 bits) and, with more columns than windows,
// lays them in one row. 4294967297 once read as 1 column; 2147483647 overflowed
// the row count.
TEST(Menus, RearrangeColumnsTypedAnyHowPlaceTheWindowsInTheirRows)
{
    struct Case {
        const char* typed;
        std::int64_t columns;
    };
    const Case cases[] = {{"2147483647", 2147483647},   {"4294967297", 4294967297},
                          {"99999999999999999999", INT64_MAX}, {"-3", 1},
                          {"0", 1}, {"inf", 1}, {"nan", 1}, {"many", 1}, {"3 columns", 3}};
    const kv::host::Rect area{0, 0, 900, 600};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(rearrangeColumnCount(c.typed), c.columns);
        const std::vector<kv::host::Point> at = rearrangedTopLefts(3, rearrangeColumnCount(c.typed), area);
        ASSERT_EQ(at.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            // One column: a row each; three or more: all in the top row.
            const bool oneRow = c.columns >= 3;
            EXPECT_DOUBLE_EQ(at[size_t(k)].y, oneRow ? 600 : 600 - k * 200.0);
            EXPECT_DOUBLE_EQ(at[size_t(k)].x, oneRow ? k * 900.0 / double(c.columns) : 0);
        }
    }
}

// "Rearrange windows..." in two columns of two rows: a window taller than its
// row comes up as far as it must to lie wholly on the screen, and so does every
// other, beside a floating tool panel (the image utility panel, say), which
// stays where it is and is covered by none of them: windows shown just now, and windows
// shown a while before. Under a window manager (ctest runs it under one too,
// app.wm_rearranged_windows_on_screen) the windows are judged by the frames
// the window manager gives them, once it has framed them and they have come
// to rest. The windows shown just now come first: the window manager has
// framed no window of the program yet, so they are arranged with a guessed
// title bar and arranged again once their frames are known.
TEST(Menus, RearrangedWindowsLieWhollyOnTheScreen)
{
    kv::qt::testing::host();
    wincNS::installAsDefaultController();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    setTextInputDialog([](const std::string&, const std::string&) { return std::optional<std::string>("2"); });
    for (int shownFor : {0, 50}) {
        SCOPED_TRACE(shownFor ? "shown a while before" : "shown just now");
        std::array<windowT, 4> cores;
        std::vector<QWidget*> shown;
        for (int i = 0; i < 4; ++i) {
            auto* w = new QWidget(nullptr, i == 3 ? Qt::Tool : Qt::Window);
            w->setWindowTitle(QString("window %1").arg(i));
            w->resize(i == 3 ? 244 : 300, i == 3 ? screen.height() * 9 / 10 : i == 2 ? screen.height() * 6 / 10 : 200);
            (new wincNS)->initWithWindow(w, &cores[size_t(i)]);
            w->show();
            shown.push_back(w);
        }
        if (shownFor)
            kv::qt::testing::pumpEvents(shownFor);
        WindowMenu menu;
        EXPECT_EQ(menu.doMenuCommand(msgRearrange), 0);
        kv::qt::testing::pumpEvents(50);
        kv::qt::testing::waitUntilFramedAndAtRest(shown);
        for (QWidget* w : shown) {
            const QRect f = w->frameGeometry();
            EXPECT_TRUE(screen.contains(f)) << w->windowTitle().toStdString() << " at " << f.x() << "," << f.y()
                                            << " " << f.width() << "x" << f.height();
            if (w != shown[3])
                EXPECT_FALSE(f.intersects(shown[3]->frameGeometry())) << w->windowTitle().toStdString();
        }
        for (QWidget* w : shown)
            w->close();
        kv::qt::testing::pumpEvents(20);
    }
    setTextInputDialog(nullptr);
}

namespace {

// A window answering the Window menu's query with the answer it is given.
class EntryWindow : public windowT {
public:
    kv::Value answer;
    int message(messageT* m) override
    {
        if (m->code == msgWindowMenuEntry && !answer.isNull()) {
            m->object = answer;
            return statusOK;
        }
        return windowT::message(m);
    }
};

kv::Value entry(std::vector<kv::Entry> keys)
{
    return kv::Value::dictionaryOf(std::move(keys));
}

} // namespace

TEST(Menus, WindowMenuShowsChildrenAndEntriesUnderTheirParentAsSubmenus)
{
    kv::qt::testing::host();
    wincNS::installAsDefaultController();
    buildApplicationMenus();
    kv::host::Menu* windowMenu = mainMenu()->item(5)->submenu();
    enum { parent, under, group, child, alone, self, count };
    const char* names[count] = {"Parent window", "Under window", "Group window", "Child window", "Alone window",
                                "Self window"};
    std::array<EntryWindow, count> win;
    for (int i = 0; i < count; ++i) {
        auto* w = new QWidget(nullptr, Qt::Window);
        w->setWindowTitle(names[i]);
        (new wincNS)->initWithWindow(w, &win[size_t(i)]);
    }
    auto number = [&](int i) { return windowNumber(&win[size_t(i)]); };
    win[parent].answer = entry({{"window", number(parent)}}); // titled by its window
    win[under].answer = entry({{"window", number(under)}, {"parent", number(parent)}, {"title", "under the parent"}});
    kv::Value children = kv::Value::array();
    children.append(entry({{"window", number(child)}, {"title", "a child"}, {"disabled", true}}));
    children.append(entry({{"title", "no window"}}));
    children.append(entry({{"window", kv::Value(std::int64_t(12345))}})); // no open window, no title: no item
    children.append(entry({{"window", number(self)}, {"title", "to self"}}));
    win[group].answer = entry({{"title", "Group"}, {"isBold", true}, {"children", children}});
    // A host window alone, by its number.
    win[alone].answer = kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(win[alone].window())));
    // Its own parent: listed once under an entry of its window, not under itself again.
    win[self].answer = entry({{"window", number(self)}, {"parent", number(self)}, {"title", "self"}});

    windowMenu->delegate()->menuNeedsUpdate(windowMenu);
    const std::vector<std::string> top = kv::qt::testing::menuTitles(windowMenu);
    auto at = [&](const std::string& t) { return std::find(top.begin(), top.end(), t) - top.begin(); };
    for (const char* listed : {"Group", "Parent window", "Alone window"})
        EXPECT_LT(at(listed), std::ptrdiff_t(top.size())) << listed;
    for (const char* unlisted : {"under the parent", "Under window", "Child window", "self", "Self window"})
        EXPECT_EQ(at(unlisted), std::ptrdiff_t(top.size())) << unlisted;
    EXPECT_LT(at("Group"), at("Parent window")) << "bold entries come first";
    EXPECT_TRUE(windowMenu->item(1)->isEnabled()) << "rearrange with two entries or more";

    kv::host::MenuItem* g = itemTitled(windowMenu, "Group");
    auto* gq = dynamic_cast<kv::qt::QtMenuItem*>(g);
    ASSERT_NE(gq, nullptr);
    EXPECT_TRUE(gq->action_()->font().bold());
    EXPECT_EQ(g->action(), "") << "no window, no action";
    kv::host::Menu* groupMenu = g->submenu();
    EXPECT_EQ(kv::qt::testing::menuTitles(groupMenu), (std::vector<std::string>{"a child", "no window", "to self"}));
    EXPECT_FALSE(itemTitled(groupMenu, "a child")->isEnabled());
    EXPECT_EQ(itemTitled(groupMenu, "a child")->action(), "makeKeyAndOrderFront:");
    kv::host::Menu* toSelf = itemTitled(groupMenu, "to self")->submenu();
    // An item with a submenu is not chosen itself: its window comes first in the submenu.
    EXPECT_EQ(kv::qt::testing::menuTitles(toSelf), (std::vector<std::string>{"to self", "self"}));
    EXPECT_EQ(toSelf ? toSelf->item(1)->submenu() : nullptr, nullptr);
    EXPECT_EQ(itemTitled(windowMenu, "Alone window")->submenu(), nullptr);

    // The entry under the parent brings its window to the front.
    kv::host::Menu* underParent = itemTitled(windowMenu, "Parent window")->submenu();
    ASSERT_EQ(kv::qt::testing::menuTitles(underParent), (std::vector<std::string>{"Parent window", "under the parent"}));
    EXPECT_FALSE(win[under].window()->isVisible());
    EXPECT_TRUE(performApplicationAction(underParent->item(1)));
    EXPECT_TRUE(win[under].window()->isVisible());
    EXPECT_TRUE(performApplicationAction(underParent->item(0)));
    EXPECT_TRUE(win[parent].window()->isVisible());
    for (EntryWindow& w : win)
        w.close();
}

namespace {
class Listener : public windowT {
public:
    std::vector<std::int64_t> got;
    int message(messageT* m) override
    {
        if (m->code == msgMemoryWarning || m->code == msgMemoryCritical)
            got.push_back(m->code);
        return windowT::message(m);
    }
};
} // namespace

TEST(MemoryPressure, LevelsReachEveryWindowUntilTermination)
{
    kv::qt::testing::host();
    Listener l;
    auto* w = new QWidget(nullptr, Qt::Window);
    auto* c = new wincNS;
    c->initWithWindow(w, &l);
    for (unsigned long d : {1ul, 2ul, 3ul, 4ul, 6ul})
        memoryPressureEvent(d);
    EXPECT_EQ(l.got, (std::vector<std::int64_t>{msgMemoryWarning, msgMemoryWarning, msgMemoryCritical,
                                                 msgMemoryCritical}));
    applicationTerminating = true;
    memoryPressureEvent(4);
    applicationTerminating = false;
    EXPECT_EQ(l.got.size(), 4u);

    const char* meminfo = "MemTotal:       1000000 kB\nMemFree: 1 kB\nMemAvailable:    %d kB\n";
    char text[256];
    struct Case {
        int available;
        unsigned long level;
    } cases[] = {{500000, 1}, {99999, 2}, {49999, 4}, {100000, 1}};
    for (const Case& k : cases) {
        std::snprintf(text, sizeof text, meminfo, k.available);
        EXPECT_EQ(memoryPressureLevel(text, 10, 5), k.level) << k.available;
    }
    EXPECT_FALSE(memoryPressureLevel("MemTotal: 5 kB\n", 10, 5));
    EXPECT_EQ(pressureTriggerText(150, 2000), "some 150000 2000000");
    MemoryPressureMonitor watch; // the kernel's triggers or the polling, whichever this machine gives
    watch.start();
    kv::qt::testing::pumpEvents(50);
    l.close();
}

// The date-and-time text of the clock, the log's start stamp and its quit line:
// month/day/year and a 24-hour time, 19 characters, in local time.
TEST(ClockText, DateAndTimeInTheLogStampForm)
{
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        std::int64_t t;
        const char* dateTime;
        const char* time;
    } cases[] = {
        {1770714900, "02/10/2026 09:15:00", "09:15:00"},
        {1798758307, "12/31/2026 23:05:07", "23:05:07"},
        {0, "01/01/1970 00:00:00", "00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateTimeString(c.t), c.dateTime);
        EXPECT_EQ(timeString(c.t), c.time);
    }
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// An open EEG viewer is listed in the Window menu under its title, and its
// entry brings it to the front.
TEST(WindowMenu, AnOpenEegViewerIsListedUnderItsTitle)
{
    KD_REQUIRE_TESTDATA(testdata);
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    buildApplicationMenus();
    kv::host::Menu* windowMenu = mainMenu()->item(5)->submenu();
    EEGReaderNS* viewer = EEGReaderNS::initWithURL(testdata + "/edf/test_edf_stim_channel.edf");
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->window(), nullptr);
    const std::string title = viewer->window()->title();
    windowMenu->delegate()->menuNeedsUpdate(windowMenu);
    kv::host::MenuItem* entry = nullptr;
    for (int i = 0; i < windowMenu->itemCount(); ++i)
        if (windowMenu->item(i)->title() == title)
            entry = windowMenu->item(i);
    ASSERT_NE(entry, nullptr) << title;
    EXPECT_EQ(entry->action(), "makeKeyAndOrderFront:");
    viewer->requestClose();
    kv::qt::testing::pumpEvents(20);
}

// A text file's window is listed under its file's name while it is open.
TEST(WindowMenu, AnOpenTextFileIsListedUnderItsName)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    buildApplicationMenus();
    kv::host::Menu* windowMenu = mainMenu()->item(5)->submenu();
    const std::string path = kdtest::testPath("listed notes.txt");
    std::ofstream(path) << "a note\n";
    auto* text = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(text->readFile(path), 0);
    ASSERT_EQ(text->openWindow(windowRect(50, 50, 280, 380), "listed notes.txt", true), 0);
    auto listed = [&] {
        windowMenu->delegate()->menuNeedsUpdate(windowMenu);
        for (int i = 0; i < windowMenu->itemCount(); ++i)
            if (windowMenu->item(i)->title() == "listed notes.txt")
                return windowMenu->item(i);
        return static_cast<kv::host::MenuItem*>(nullptr);
    };
    kv::host::MenuItem* entry = listed();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->action(), "makeKeyAndOrderFront:");
    // Minimized, its entry brings it back.
    QWidget* w = kv::qt::widgetOf(text->window());
    ASSERT_NE(w, nullptr);
    w->showMinimized();
    kv::qt::testing::pumpEvents(5);
    ASSERT_TRUE(w->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(performApplicationAction(listed()));
    kv::qt::testing::pumpEvents(5);
    EXPECT_FALSE(w->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(w->isVisible());
    text->requestClose();
    kv::qt::testing::pumpEvents(20);
    EXPECT_EQ(listed(), nullptr);
}

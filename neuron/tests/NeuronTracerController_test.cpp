// The tracing windows' controllers: the window file, the events of the window
// as Win32-style messages, menu items by identifier, the client rectangle, the
// display range, and the control messages of dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <tuple>
#include <vector>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

using Message = std::tuple<nsuint32, nsuint64, nsuint64>;

// Stands in for the real window and keeps a list of what it was sent. The base class still handles
// each message first, so the tests see the window's normal behaviour as well as the record.
class RecordingWindow : public NeuronTracerDisplayWindow {
public:
    std::vector<Message> messages;
    void SendMessage(nsuint32 m, nsuint64 w, nsuint64 l) override
    {
        NeuronTracerDisplayWindow::SendMessage(m, w, l);
        messages.emplace_back(m, w, l);
    }
    // The message numbers in order of arrival, without number 5, so that the tests can compare an
    // exact list of input messages.
    std::vector<nsuint32> codes() const
    {
        std::vector<nsuint32> c;
        for (const Message& m : messages)
            if (std::get<0>(m) != 5)
                c.push_back(std::get<0>(m));
        return c;
    }
};

class NeuronTracerController : public ::testing::Test {
protected:
    windowT* w = nullptr;
    RecordingWindow* c = nullptr;
    void SetUp() override
    {
        // The host comes first because Qt allows no widget before its application object. The
        // directory of the window files is set before loadNibWindow asks for one by name.
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        w = new windowT;
        c = new RecordingWindow;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use w and
        // c without checking them.
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        c->widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->widget()));
        // Showing the window may itself send messages; clearing them lets each test start from an
        // empty list.
        c->messages.clear();
    }
    void TearDown() override
    {
        delete w;
        kv::qt::testing::pumpEvents(10);
    }
    QWidget* view() { return c->mainView(); }
};

TEST_F(NeuronTracerController, LoadsItsWindowFileWithAWorkspace)
{
    ASSERT_NE(view(), nullptr);
    ASSERT_NE(c->workspace(), nullptr);
    // 31 is 1 + 2 + 4 + 8 + 16, the five lowest flags all set.
    EXPECT_EQ(c->workspace()->display_flags, 31u);
    EXPECT_EQ(gui_window_control(w->nsWindow), c);
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(c->menu(i), nullptr);
    // A view at (10, 20) of 300 x 200 in its superview.
    view()->setGeometry(10, 20, 300, 200);
    nsint32 r[4];
    c->GetClientRect(r);
    // The rectangle is left, top, right, bottom with the far edges exclusive: 10 + 300 = 310 and
    // 20 + 200 = 220, where QRect::right() would give 309.
    EXPECT_EQ(r[0], 10);
    EXPECT_EQ(r[1], 20);
    EXPECT_EQ(r[2], 310);
    EXPECT_EQ(r[3], 220);
    // The display range: maximum, then low, then high.
    c->setupDispRangeSlider(4095, 100, 3000);
    EXPECT_EQ(c->dispMin(), 100);
    EXPECT_EQ(c->dispMax(), 3000);
}

TEST_F(NeuronTracerController, KeysBecomeKeyMessages)
{
    QTest::keyClick(view(), Qt::Key_A);
    QTest::keyClick(view(), Qt::Key_Left);
    QTest::keyPress(view(), Qt::Key_Alt);
    QTest::keyRelease(view(), Qt::Key_Alt);
    // A letter is its key with Shift, which comes along; signs the key table
    // has no number for send nothing ("!" and "." are no slice step or delete).
    QTest::keyClick(view(), Qt::Key_P, Qt::ShiftModifier);
    QTest::keyClick(view(), Qt::Key_Exclam);
    QTest::keyClick(view(), Qt::Key_Period);
    QTest::keyClick(view(), Qt::Key_F1, Qt::ControlModifier);
    // Each entry is the message, the key and the modifier state: 260 for a key going down, 261 for
    // one coming up. The state is that after the event, so Shift (16) goes down with 4 already set
    // and comes up with 0; Control (17) does the same with 8. Alt (18) has a 512 with zero
    // arguments ahead of both its messages, which the other modifiers do not.
    const std::vector<Message> expected = {{260, 65, 0},  {261, 65, 0},  {260, 37, 0}, {261, 37, 0},
                                           {512, 0, 0},   {260, 18, 0},  {512, 0, 0},  {261, 18, 0},
                                           {260, 16, 4},  {260, 80, 4},  {261, 80, 4},  {261, 16, 0},
                                           {260, 17, 8},  {260, 112, 8}, {261, 112, 8}, {261, 17, 0}};
    std::vector<Message> got;
    // The whole tuples are compared here, so codes(), which keeps only the numbers, is not enough.
    for (const Message& m : c->messages)
        if (std::get<0>(m) != 5)
            got.push_back(m);
    EXPECT_EQ(got, expected);
}

TEST_F(NeuronTracerController, ClicksWheelAndTimerBecomeMouseMessages)
{
    const QPoint p(30, 40);
    auto send = [&](QEvent::Type t, Qt::MouseButton b) {
        // Qt reports the buttons still held after the event, so a release passes NoButton there
        // while naming its own button. sendEvent delivers at once, and the messages are recorded
        // when it returns.
        QMouseEvent e(t, QPointF(p), QPointF(view()->mapToGlobal(p)), b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b,
                      Qt::NoModifier);
        QApplication::sendEvent(view(), &e);
    };
    // A triple click as the window system delivers it: the second down is the
    // double click, the third an ordinary down.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        send(t, Qt::LeftButton);
    send(QEvent::MouseButtonPress, Qt::RightButton);
    send(QEvent::MouseButtonRelease, Qt::RightButton);
    send(QEvent::MouseMove, Qt::NoButton);
    EXPECT_EQ(c->codes(), (std::vector<nsuint32>{513, 514, 515, 514, 513, 514, 516, 517, 512}));
    // Positions are in the view's coordinates, vertical in the upper half.
    EXPECT_EQ(std::get<2>(c->messages.front()), (40u << 16) | 30u);

    c->messages.clear();
    auto wheel = [&](int angle) {
        QWheelEvent e(QPointF(p), QPointF(view()->mapToGlobal(p)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &e);
    };
    wheel(60);        // below one step: nothing
    // The product is 444, and 444 / 120 is 3.7. The 60 before it is not carried over: 504 would
    // make 4.2 steps and a count of 4.
    wheel(120 * 37 / 10); // 3.7 steps
    ASSERT_EQ(c->messages.size(), 1u);
    EXPECT_EQ(std::get<0>(c->messages[0]), 522u);
    // The count is cut towards zero and its sign turned, so 3.7 steps upwards arrive as -3. The
    // cast to 16 bits brings the sign back from the upper half.
    EXPECT_EQ(nsint16(std::get<1>(c->messages[0]) >> 16), -3);

    c->messages.clear();
    c->beginTimer(5, 77, nullptr);
    // Waits in short rounds and stops at the first message, so a slow machine gets up to 100
    // rounds and a fast one loses no time. The timer may fire more than once, which is why only
    // the first message is compared.
    for (int i = 0; i < 100 && c->messages.empty(); ++i)
        kv::qt::testing::pumpEvents(5);
    c->killTimer();
    ASSERT_FALSE(c->messages.empty());
    EXPECT_EQ(c->messages[0], (Message{275, 77, 0}));
}

TEST_F(NeuronTracerController, ClicksOnAMenuOverTheViewChooseItsItem)
{
    QMenu* menu = c->menu(2);
    QAction* a = menu->addAction("Run");
    bool chosen = false;
    QObject::connect(a, &QAction::triggered, [&] { chosen = true; });
    menu->popup(view()->mapToGlobal(QPoint(20, 20)));
    // The item's place is asked for only once the menu is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QPoint at = menu->actionGeometry(a).center();
    // The move makes the item under the pointer the current one before the click.
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
    kv::qt::testing::pumpEvents(10);
    EXPECT_TRUE(chosen);
    // 512 to 517 are the mouse messages; one of them here would mean that the click also reached
    // the view beneath the menu.
    for (nsuint32 code : c->codes())
        EXPECT_TRUE(code < 512 || code > 517) << code;
}

TEST_F(NeuronTracerController, MenuItemsByIdentifierAndThroughSubmenus)
{
    QAction* a = c->menu(2)->addAction("Run");
    // The identifier lives in the action's data, which is where getMenuItem finds it.
    a->setData(40010);
    QMenu* sub = c->menu(4)->addMenu("Schemes");
    // This item has no identifier and sits one level down, so only a walk through the submenus can
    // reach it when the whole menu is disabled and enabled below.
    QAction* deep = sub->addAction("Single");
    // The visibility of a menu follows its items only after events have been processed, hence the
    // pump after each change.
    kv::qt::testing::pumpEvents(10);
    // Menus with items show, an emptied one not.
    EXPECT_TRUE(c->menu(2)->menuAction()->isVisible());
    c->menu(0)->clear();
    kv::qt::testing::pumpEvents(10);
    EXPECT_FALSE(c->menu(0)->menuAction()->isVisible());
    EXPECT_EQ(c->getMenuItem(40010), a);
    EXPECT_EQ(c->getMenuItem(40011), nullptr);
    gui_set_menu_item_checked(w->nsWindow, 40010, 1);
    EXPECT_TRUE(gui_is_menu_item_checked(w->nsWindow, 40010));
    gui_set_menu_item_enabled(w->nsWindow, 40010, 0);
    EXPECT_FALSE(c->GetMenuItemEnabled(40010));
    gui_enable_menu_items(w->nsWindow, 0);
    EXPECT_FALSE(deep->isEnabled());
    gui_enable_menu_items(w->nsWindow, 1);
    EXPECT_TRUE(deep->isEnabled());
}

TEST_F(NeuronTracerController, ControlMessagesOfCombosSlidersAndTexts)
{
    auto* combo = new QComboBox(c->widget());
    combo->setProperty("tag", 31);
    kv::host::View* v = kv::qt::QtView::of(combo);
    // Texts travel as pointers cast to the last integer argument. The two calls append, so Stubby
    // is item 0 and Mushroom item 1, the index that the search with 332 must return; an unknown
    // text gives -1.
    gui_send_control_message(v, 0xF143, 0, nsuint64(reinterpret_cast<std::uintptr_t>("Stubby")));
    gui_send_control_message(v, 0xF143, 0, nsuint64(reinterpret_cast<std::uintptr_t>("Mushroom")));
    EXPECT_EQ(gui_send_control_message(v, 332, 0, nsuint64(reinterpret_cast<std::uintptr_t>("Mushroom"))), 1);
    EXPECT_EQ(gui_send_control_message(v, 332, 0, nsuint64(reinterpret_cast<std::uintptr_t>("Thin"))), -1);
    gui_send_control_message(v, 334, 1, 0);
    EXPECT_EQ(gui_send_control_message(v, 0xF147, 0, 0), 1);
    // The length of Mushroom is 8, without the terminator.
    EXPECT_EQ(gui_send_control_message(v, 0xF149, 1, 0), 8);
    // The item's text is cut to the buffer the caller gives.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // Five bytes hold four characters and the terminator. The array starts full of x, so a missing
    // terminator would not go unnoticed.
    gui_send_control_message(v, 0xF148, 1, nsuint64(reinterpret_cast<std::uintptr_t>(small)), sizeof small);
    EXPECT_STREQ(small, "Mush");
    gui_send_control_message(v, 0xF144, 0, 0);
    EXPECT_EQ(combo->count(), 1);

    gui_set_item_text(w->nsWindow, 2005, "L: 1.000");
    EXPECT_EQ(c->widget()->findChild<QLabel*>("statusBar")->text(), QStringLiteral("L: 1.000"));
    // These bytes are not valid UTF-8; the label ends up empty and does not keep the earlier text.
    gui_set_item_text(w->nsWindow, 2005, "\xff\xfe");
    EXPECT_TRUE(c->widget()->findChild<QLabel*>("statusBar")->text().isEmpty());
}

// Runs without the fixture, since the dialog object needs no loaded window to hold its flag and
// result.
TEST(NeuronTracerDialogs, EndingADialogSetsItsResult)
{
    NeuronTracerDialog d;
    EXPECT_FALSE(d.quitFlag());
    gui_end_dialog(nullptr, 3); // no window: nothing
    EXPECT_TRUE(d.quit(6));
    EXPECT_TRUE(d.quitFlag());
    EXPECT_EQ(d.returnValue(), 6);
}

TEST(NeuronTracerKeys, VirtualKeysAndWheelSteps)
{
    // Backspace and Delete share 46, and Plus and Equal share 187. A key without a number gives 0,
    // digits and most signs among them.
    struct Case {
        int key, vk;
    } const cases[] = {{Qt::Key_Return, 13}, {Qt::Key_Tab, 9},       {Qt::Key_Backspace, 46}, {Qt::Key_Escape, 27},
                       {Qt::Key_Shift, 16},  {Qt::Key_CapsLock, 20}, {Qt::Key_Alt, 18},       {Qt::Key_Control, 17},
                       {Qt::Key_Left, 37},   {Qt::Key_Right, 39},    {Qt::Key_Down, 40},      {Qt::Key_Up, 38},
                       {Qt::Key_A, 65},      {Qt::Key_Z, 90},        {Qt::Key_F1, 112},       {Qt::Key_F12, 123},
                       {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},       {Qt::Key_Home, 36},
                       {Qt::Key_Delete, 46}, {Qt::Key_Plus, 187},    {Qt::Key_Equal, 187},    {Qt::Key_Minus, 189},
                       {Qt::Key_Period, 0},  {Qt::Key_Exclam, 0},    {Qt::Key_BraceLeft, 0},  {Qt::Key_1, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(virtual_key_from_key_code(k.key), k.vk) << k.key;
    // With the second argument true the keypad's own numbers come back: 107 instead of 187 for
    // plus.
    EXPECT_EQ(virtual_key_from_key_code(Qt::Key_Plus, true), 107);
    EXPECT_EQ(virtual_key_from_key_code(Qt::Key_Minus, true), 109);
    nsuint64 w = 0;
    // Less than one full step reports false, so the caller has nothing to send.
    EXPECT_FALSE(wheel_wparam(0.9, 0, &w));
    ASSERT_TRUE(wheel_wparam(-2.2, 1 | 4, &w));
    // -2.2 is cut to -2 and its sign turned; the flags 1 and 4 share the lower half as 5.
    EXPECT_EQ(nsint16(w >> 16), 2);
    EXPECT_EQ(w & 0xFFFF, 5u);
    ASSERT_TRUE(wheel_wparam(1.0, 0, &w));
    EXPECT_EQ(w, 0xFFFFFFFFFFFF0000ull); // -1 in the upper half, sign-extended
}

} // namespace

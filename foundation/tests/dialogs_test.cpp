// Dialogs run modally, their tagged items, the help button and staying on screen,
// on the offscreen Qt host.
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "foundation/SlideTextEditNS.h"
#include "foundation/dialogs.h"
#include "foundation/windowT.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;
using kv::host::Rect;
using kv::qt::QtView;
using kv::qt::QtWindow;

namespace {

// The window file "Dialog": 200 x 100 with OK (tag 1, default), Cancel (tag 2), a
// check box (tag 3, on), a field (tag 4) holding "2.5" and an untagged label.
// Button presses report their view as the last action sender, as the window
// controller does for every control.
class dialogController : public windowControllerT {
public:
    bool initWithWindowNibName(const std::string& name, windowT* w) override
    {
        if (name != "Dialog")
            return false;
        widget = new QWidget;
        widget->resize(200, 100);
        ok = new QPushButton("OK", widget);
        ok->setProperty("tag", 1);
        ok->setDefault(true);
        ok->setGeometry(120, 60, 70, 30);
        cancel = new QPushButton("Cancel", widget);
        cancel->setProperty("tag", 2);
        cancel->setGeometry(40, 60, 70, 30);
        auto* check = new QCheckBox("Check", widget);
        check->setProperty("tag", 3);
        check->setChecked(true);
        check->setGeometry(10, 10, 80, 20);
        auto* field = new QLineEdit("2.5", widget);
        field->setProperty("tag", 4);
        field->setGeometry(100, 10, 80, 20);
        label = new QLabel("label", widget);
        label->setGeometry(10, 35, 80, 20);
        for (QPushButton* b : {ok, cancel})
            QObject::connect(b, &QPushButton::clicked, b, [this, b] {
                if (windowt_)
                    windowt_->lastActionSender = static_cast<kv::host::View*>(QtView::of(b));
            });
        initWithWindowT(w);
        awakeFromNib();
        return true;
    }
    ~dialogController() override { delete widget; }
    kv::host::Window* window() override { return widget ? QtWindow::of(widget) : nullptr; }
    QPointer<QWidget> widget;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QLabel* label = nullptr;
};

struct DialogTest : ::testing::Test {
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        setWindowControllerFactory([] { return new dialogController; });
    }
    static dialogController* ctl(windowT& w) { return static_cast<dialogController*>(w.nsWindowController); }
};

// Runs f once the modal loop waits.
void soon(int ms, std::function<void()> f) { QTimer::singleShot(ms, qApp, std::move(f)); }

} // namespace

TEST_F(DialogTest, TaggedItemsAreReadAndSetAndMissingOnesReadAsNothing)
{
    windowT w("Dialog");
    ASSERT_TRUE(w.hasController());
    EXPECT_TRUE(w.isItemChecked(3));
    EXPECT_DOUBLE_EQ(w.itemDoubleValue(4), 2.5);
    EXPECT_NE(w.setItemInteger(3, 0), nullptr);
    EXPECT_FALSE(w.isItemChecked(3));
    EXPECT_NE(w.setItemText(4, "%d items", 12), nullptr);
    EXPECT_DOUBLE_EQ(w.itemDoubleValue(4), 12);
    EXPECT_EQ(kv::host::dialogHost()->stringValue(w.contentView()->viewWithTag(4)), "12 items");

    EXPECT_FALSE(w.isItemChecked(99));
    EXPECT_EQ(w.itemDoubleValue(99), 0.0);
    EXPECT_EQ(w.setItemInteger(99, 1), nullptr);
    EXPECT_EQ(w.setItemText(99, "x"), nullptr);
}

TEST_F(DialogTest, TheHelpButtonSitsInTheCornerItsPlacementNames)
{
    // The button is as large as the style draws it (24 x 24 here), 4 points in from
    // its corner; in the bottom right it would lie over OK, so the dialog grows by a
    // strip under OK that holds it.
    struct Case {
        int placement;
        Rect frame;
        unsigned mask;
        Rect grown;  // after the window grows to 260 x 140
    };
    const Case cases[] = {
        {-1, {4, 72, 24, 24}, 12, {4, 112, 24, 24}},
        {-2, {172, 72, 24, 24}, 9, {232, 112, 24, 24}},
        {-3, {4, 4, 24, 24}, 36, {4, 4, 24, 24}},
        {0, {172, 4, 24, 24}, 33, {232, 4, 24, 24}},
        {-7, {172, 4, 24, 24}, 33, {232, 4, 24, 24}},
    };
    for (const Case& c : cases) {
        windowT w("Dialog");
        EXPECT_EQ(w.setHelp("imaging.html#exportToIgor", c.placement), 0);
        EXPECT_EQ(w.helpPartialURL, "imaging.html#exportToIgor");
        kv::host::View* b = w.helpControl.control_;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(kv::host::dialogHost()->stringValue(b), "?");
        const Rect f = b->frame();
        EXPECT_EQ(f.x, c.frame.x) << c.placement;
        EXPECT_EQ(f.y, c.frame.y) << c.placement;
        EXPECT_EQ(f.w, c.frame.w);
        EXPECT_EQ(f.h, c.frame.h);
        EXPECT_EQ(ctl(w)->widget->height(), c.frame.y == 4 && c.frame.x > 100 ? 128 : 100) << c.placement;
        EXPECT_EQ(kv::host::dialogHost()->autoresizingMask(b), c.mask);
        // The button keeps its corner when the window grows.
        ctl(w)->widget->resize(260, 140);
        w.setVisible(true);
        qtt::pumpEvents();
        const Rect g = b->frame();
        EXPECT_EQ(g.x, c.grown.x) << c.placement;
        EXPECT_EQ(g.y, c.grown.y) << c.placement;
    }
    windowT w("Dialog");
    EXPECT_EQ(w.setHelp(nullptr, 4), 0);
    EXPECT_EQ(w.helpControl.control_, w.contentView()->viewWithTag(4));
    windowT none;
    EXPECT_EQ(none.setHelp("x.html", 0), 256);
}

TEST_F(DialogTest, AModalLoopEndsOnTheFirstActionAndHoldsBackOtherWindows)
{
    windowT other("Dialog");
    other.setVisible(true);
    int otherClicks = 0;
    QObject::connect(ctl(other)->ok, &QPushButton::clicked, [&] { ++otherClicks; });

    windowT w("Dialog");
    soon(20, [&] { QTest::mouseClick(ctl(other)->ok, Qt::LeftButton); });
    soon(40, [&] { QTest::mouseClick(ctl(w)->cancel, Qt::LeftButton); });
    soon(60, [&] { QTest::mouseClick(ctl(w)->ok, Qt::LeftButton); });
    EXPECT_EQ(w.modalLoop(false), 2);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_TRUE(ctl(w)->widget->isVisible()); // the caller reads and hides the dialog
    EXPECT_EQ(w.window()->level(), 0);
    EXPECT_TRUE(w.idlingEventTimerNS && w.idlingEventTimerNS->isValid());
    const unsigned style = kv::host::dialogHost()->styleMask(w.window());
    EXPECT_EQ(style & (kv::host::StyleClosable | kv::host::StyleMiniaturizable | kv::host::StyleResizable), 0u);
    qtt::pumpEvents(80);
    EXPECT_EQ(otherClicks, 0);
}

// A quit asked for while a dialog waits (from the menu or at the session's
// end) ends the dialog at once, as a cancel: the quit does not wait for it.
TEST_F(DialogTest, AQuitWhileADialogWaitsEndsItWithoutAnAnswer)
{
    windowT w("Dialog");
    soon(20, [] { applicationTerminating = true; });
    EXPECT_EQ(w.modalLoop(false), 0);
    applicationTerminating = false;
}

// The same for a panel: it ends as its Cancel, whose tag its filter sees (to
// undo what the panel changed) and gives back.
TEST_F(DialogTest, AQuitWhileAPanelWaitsEndsItAsItsCancel)
{
    windowT w("Dialog");
    std::vector<long> seen;
    soon(20, [] { applicationTerminating = true; });
    const long tag = runModalPanel(w.window(), nullptr,
                                   [&](long t, const kv::host::ModalEvent&) {
                                       seen.push_back(t);
                                       return t;
                                   },
                                   nullptr);
    applicationTerminating = false;
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(seen, std::vector<long>{2});
    EXPECT_FALSE(ctl(w)->widget->isVisible());
}

// Two clicks handled in one pass of the event loop (a busy machine, a quick
// hand): the loop answers the first one.
TEST_F(DialogTest, AClickAfterTheEndingOneInTheSamePassLeavesTheAnswer)
{
    windowT w("Dialog");
    soon(20, [&] {
        QTest::mouseClick(ctl(w)->cancel, Qt::LeftButton);
        QTest::mouseClick(ctl(w)->ok, Qt::LeftButton);
    });
    EXPECT_EQ(w.modalLoop(false), 2);
    EXPECT_EQ(w.lastActionSender, static_cast<const void*>(static_cast<kv::host::View*>(QtView::of(ctl(w)->cancel))));
}

TEST_F(DialogTest, ModalPanelsEndOnTaggedClicksKeysAndPostedEvents)
{
    windowT w("Dialog");
    kv::host::Window* win = w.window();
    dialogController* c = ctl(w);
    auto* dh = kv::host::dialogHost();

    // A posted event of subtype 1 with data1 2 ends with tag 2.
    soon(10, [&] { dh->postApplicationDefinedEvent(win, 1, 2, 0); });
    EXPECT_EQ(runModalPanel(win, nullptr, nullptr, nullptr), 2);
    EXPECT_FALSE(c->widget->isVisible());

    // Return presses the default button (tag 1) by its key equivalent; a click on
    // the untagged label does not end the loop.
    w.lastActionSender = nullptr;
    soon(10, [&] { QTest::mouseClick(c->label, Qt::LeftButton); });
    soon(30, [&] { QTest::keyClick(c->widget, Qt::Key_Return); });
    EXPECT_EQ(runModalPanel(win, nullptr, nullptr, nullptr), 1);

    // A button's action gives its tag; a filter answering 0 keeps the loop running.
    int seen = 0;
    soon(10, [&] { QTest::mouseClick(c->cancel, Qt::LeftButton); });
    soon(30, [&] { dh->postApplicationDefinedEvent(win, 2, 7, 0); });
    const long tag = runModalPanel(win, nullptr,
                                   [&](long t, const kv::host::ModalEvent&) {
                                       if (t == 2)
                                           ++seen;
                                       return t == 2 ? 0 : t;
                                   },
                                   nullptr);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(seen, 1);

    // A button's action performed from a timer, with no event of the panel:
    // the filter sees its tag once, and the panel ends on it.
    seen = 0;
    soon(10, [&] { c->cancel->click(); });
    const long performed = runModalPanel(win, nullptr,
                                         [&](long t, const kv::host::ModalEvent&) {
                                             seen += t == 2;
                                             return t;
                                         },
                                         nullptr);
    EXPECT_EQ(performed, 2);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(w.lastActionSender, nullptr);

    // As a sheet of another window.
    windowT parent("Dialog");
    parent.setVisible(true);
    soon(10, [&] { QTest::mouseClick(c->ok, Qt::LeftButton); });
    EXPECT_EQ(runModalPanel(win, parent.window(), nullptr, nullptr), 1);
    EXPECT_FALSE(c->widget->isVisible());
}

TEST_F(DialogTest, WindowsComeBackOnScreen)
{
    windowT w("Dialog");
    w.setVisible(true);
    qtt::pumpEvents();
    kv::host::Window* win = w.window();
    const Rect V = win->screenVisibleFrame();
    ASSERT_GT(V.w, 0);
    win->setFrameTopLeftPoint(V.minX() + 50, V.maxY() - 50);
    EXPECT_TRUE(w.keepOnScreen(false));
    // Partly off the left edge, title bar still reachable: left alone unless toCorner.
    win->setFrameOrigin(V.minX() - 100, win->frame().y);
    const Rect before = win->frame();
    EXPECT_TRUE(w.keepOnScreen(false));
    EXPECT_EQ(win->frame().x, before.x);
    EXPECT_FALSE(w.keepOnScreen(true));
    EXPECT_NEAR(win->frame().minX(), V.minX() + 4, 1);
    EXPECT_NEAR(win->frame().maxY(), V.maxY() - 4, 1);
    // Wholly above the visible frame: moved to the corner.
    win->setFrameOrigin(V.minX() + 10, V.maxY() + 500);
    EXPECT_FALSE(w.keepOnScreen(false));
    EXPECT_NEAR(win->frame().maxY(), V.maxY() - 4, 1);
}

TEST_F(DialogTest, EnablingAViewTreeSkipsTheExcludedAndKeepsOwnLabelColours)
{
    windowT w("Dialog");
    kv::host::View* content = w.contentView();
    kv::host::View* ok = content->viewWithTag(1);
    std::vector<kv::host::View*> excluded{ok};
    setEnabledRecursive(content, false, &excluded);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(content->viewWithTag(2)->isEnabled());
    EXPECT_FALSE(ctl(w)->label->isEnabled());
    setEnabledRecursive(content, true, nullptr);
    EXPECT_TRUE(ctl(w)->label->isEnabled());
    // A label with a colour of its own keeps its look.
    QPalette p = ctl(w)->label->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    ctl(w)->label->setPalette(p);
    setControlEnabled(false, QtView::of(ctl(w)->label));
    EXPECT_TRUE(ctl(w)->label->isEnabled());
    EXPECT_EQ(setControlEnabled(true, nullptr), nullptr);
}

TEST_F(DialogTest, AKeyEquivalentEndsAModalLoopWithItsButtonsTag)
{
    windowT w("Dialog");
    dialogController* c = ctl(w);
    c->cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    soon(20, [&] { QTest::keyClick(c->widget, Qt::Key_Escape); });
    EXPECT_EQ(w.modalLoop(false), 2);
    // The default button answers Return.
    soon(20, [&] { QTest::keyClick(c->widget, Qt::Key_Return); });
    EXPECT_EQ(w.modalLoop(false), 1);
}

// The window's close button (the window system's close request) cancels a
// dialog in either loop: it presses the button answering Escape, else the one
// tagged 2; the dialog stays open for its caller to read, and a disabled Cancel
// leaves the dialog running. A click on OK later ends a loop that went on.
TEST_F(DialogTest, TheCloseButtonOfADialogPressesItsCancel)
{
    struct Case {
        const char* what;
        int loop;  // 0 modalLoop, 1 runModalPanel, 2 runModalPanel as a sheet
        long cancelTag;
        bool escape, enabled;
        long answer;
    } cases[] = {
        {"modal loop, Cancel tagged 2", 0, 2, false, true, 2},
        {"modal loop, Cancel answering Escape", 0, 102, true, true, 102},
        {"modal loop, Cancel disabled", 0, 2, false, false, 1},
        {"modal panel, Cancel tagged 2", 1, 2, false, true, 2},
        {"modal panel, Cancel answering Escape", 1, 102, true, true, 102},
        {"modal panel, Cancel disabled", 1, 2, false, false, 1},
        {"sheet, Cancel tagged 2", 2, 2, false, true, 2},
    };
    windowT parent("Dialog");
    parent.setVisible(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        windowT w("Dialog");
        dialogController* c = ctl(w);
        c->cancel->setProperty("tag", qlonglong(k.cancelTag));
        if (k.escape)
            c->cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        c->cancel->setEnabled(k.enabled);
        QPointer<QWidget> dialog = c->widget;
        bool closeAccepted = true;
        soon(30, [&] {
            // As the window system asks for it: a spontaneous close event
            // (which sendEvent would make the program's own).
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            if (dialog)
                qApp->notify(dialog, &close);
            closeAccepted = close.isAccepted();
        });
        soon(400, [&] {
            if (dialog)
                c->ok->click();
        });
        long answer = 0;
        if (k.loop == 0)
            answer = w.modalLoop(false);
        else
            answer = runModalPanel(w.window(), k.loop == 2 ? parent.window() : nullptr, nullptr, nullptr);
        EXPECT_EQ(answer, k.answer);
        ASSERT_FALSE(dialog.isNull());
        EXPECT_FALSE(closeAccepted);  // the window stays: the caller reads and hides it
        qtt::pumpEvents(450);
    }
}

// A window that closes when it is asked to, as a document window does.
struct ClosingWindow : windowT {
    using windowT::windowT;
    bool canClose() override { return true; }
    void requestClose() override { close(); }
};

// The window a dialog works on (its owner, or any other) is not closed while
// the dialog waits, in either loop, as a sheet or with the owner's events
// passed through, by any road a close is asked on: its close button, or File >
// Close and its key (greyed meanwhile): the code that opened the dialog still
// holds it. Once the dialog has ended, the same road closes it.
TEST_F(DialogTest, AnOwnerAskedToCloseWaitsUntilItsDialogHasEnded)
{
    const char* loops[] = {"modal loop", "modal panel", "sheet of the owner", "modal panel passing the owner's events"};
    enum Road { CloseButton, FileClose };
    const char* roads[] = {"close button", "File > Close"};
    auto askClose = [](QWidget* w) {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(w, &close);
        return close.isAccepted();
    };
    std::unique_ptr<kv::host::Menu> file = kv::host::host()->createMenu("File");
    kv::host::MenuItem* closeItem = file->addItem("Close", "closeWindow:", "w", 0);
    for (int loop = 0; loop < 4; ++loop)
        for (Road road : {CloseButton, FileClose}) {
            SCOPED_TRACE(std::string(loops[loop]) + ", " + roads[road]);
            auto owner = std::make_unique<ClosingWindow>("Dialog");
            owner->setVisible(true);
            QPointer<QWidget> ownerWidget = ctl(*owner)->widget;
            windowControllerT* ownerController = owner->controller();
            auto ask = [&] {
                if (road == CloseButton)
                    return askClose(ownerWidget);
                const bool offered = ownerController->validateMenuItem(closeItem);
                ownerController->performMenuItem(closeItem);  // its key performs it whatever the menu shows
                return offered;
            };
            windowT w("Dialog");
            dialogController* c = ctl(w);
            bool closeOffered = true, ownerShownMeanwhile = false;
            soon(30, [&] {
                if (ownerWidget)
                    closeOffered = ask();
                ownerShownMeanwhile = ownerWidget && ownerWidget->isVisible();
            });
            soon(200, [&] { c->ok->click(); });
            std::vector<kv::host::Window*> others{owner->window()};
            long answer = 0;
            if (loop == 0)
                answer = w.modalLoop(false);
            else
                answer = runModalPanel(w.window(), loop == 2 ? owner->window() : nullptr, nullptr,
                                       loop == 3 ? &others : nullptr,
                                       [](const kv::host::ModalEvent&) { return false; });
            EXPECT_EQ(answer, 1);
            EXPECT_FALSE(closeOffered);
            EXPECT_TRUE(ownerShownMeanwhile);
            ASSERT_FALSE(ownerWidget.isNull());
            EXPECT_TRUE(ownerWidget->isVisible());
            // The dialog has ended: the same road closes the owner now.
            EXPECT_TRUE(ask());
            qtt::pumpEvents(50);
            if (road == FileClose)
                EXPECT_TRUE(ownerWidget.isNull());
        }
}

// Quit asked while a dialog waits ends the dialog as its Cancel, in either
// loop, and goes on only once the code that ran the dialog has returned to the
// event loop; without a dialog it goes on at once.
TEST_F(DialogTest, AQuitAskedWhileADialogWaitsEndsItAsCancelAndGoesOnAfterIt)
{
    bool ranNow = false;
    afterDialogsEnd([&] { ranNow = true; });
    EXPECT_TRUE(ranNow);
    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop == 0 ? "modal loop" : "modal panel");
        windowT w("Dialog");
        bool ran = false, waitedMeanwhile = false;
        soon(30, [&] {
            waitedMeanwhile = dialogWaits();
            afterDialogsEnd([&] { ran = true; });
        });
        const long answer = loop == 0 ? w.modalLoop(false) : runModalPanel(w.window(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(waitedMeanwhile);
        EXPECT_EQ(answer, loop == 0 ? 0 : 2);
        EXPECT_FALSE(ran) << "ran before the dialog's code returned";
        EXPECT_FALSE(dialogWaits());
        qtt::pumpEvents(20);
        kv::dispatch::drainMainQueue();
        EXPECT_TRUE(ran);
    }
}

// Quit asked while a question of the toolkit waits (an alert, a file panel, a
// text asked) ends it as its Cancel too, and goes on only once the code that
// asked it has returned; an alert whose Escape answers Don't Save is left to
// the user, and the quit goes on once the user has answered it.
TEST_F(DialogTest, AQuitAskedWhileAQuestionOfTheToolkitWaitsEndsItAsCancelAndGoesOnAfterIt)
{
    struct Case {
        const char* name;
        std::function<QDialog*()> make;
        bool endsAsCancel;
    };
    auto discardQuestion = [](bool withCancel) {
        auto* box = new QMessageBox(QMessageBox::Warning, "Kelv Desk", "Discard beads.dts?");
        box->addButton("Save", QMessageBox::AcceptRole);
        QAbstractButton* dontSave = box->addButton("Don't Save", QMessageBox::DestructiveRole);
        box->setEscapeButton(withCancel ? box->addButton("Cancel", QMessageBox::RejectRole) : dontSave);
        return box;
    };
    const Case cases[] = {
        {"discard question", [&] { return discardQuestion(true); }, true},
        {"save panel",
         [] {
             auto* panel = new QFileDialog(nullptr, "Save As");
             panel->setOption(QFileDialog::DontUseNativeDialog, true);
             panel->setAcceptMode(QFileDialog::AcceptSave);
             return panel;
         },
         true},
        {"text asked",
         [] {
             auto* text = new QInputDialog;
             text->setLabelText("ROI line thickness?");
             return text;
         },
         true},
        {"discard question without Cancel", [&] { return discardQuestion(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> question(c.make());
        bool ran = false, ranInside = false, returned = false, waitedMeanwhile = false, userAnswered = false;
        soon(30, [&] {
            waitedMeanwhile = dialogWaits();
            afterDialogsEnd([&] {
                ran = true;
                ranInside = !returned;
            });
        });
        // The user answers what is still open: Don't Save, or the close box.
        QPointer<QDialog> open(question.get());
        soon(1000, [&, open] {
            if (!open || !open->isVisible())
                return;
            userAnswered = true;
            if (auto* box = qobject_cast<QMessageBox*>(open.data()))
                box->escapeButton()->click();
            else
                open->reject();
        });
        const int result = question->exec();
        returned = true;
        EXPECT_TRUE(waitedMeanwhile);
        EXPECT_EQ(userAnswered, !c.endsAsCancel);
        if (auto* box = qobject_cast<QMessageBox*>(question.get()))
            EXPECT_EQ(box->clickedButton(), box->escapeButton());
        else
            EXPECT_EQ(result, QDialog::Rejected);
        for (int i = 0; i < 50 && !ran; ++i)
            qtt::pumpEvents(10);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(ranInside) << "ran before the question's code returned";
        EXPECT_FALSE(dialogWaits());
    }
}

// A dialog that opens while an alert of the toolkit waits (a menu command run
// under an alert left open) takes the clicks and keys itself, in either loop:
// Return answers it, then the alert has its turn; the dialog is modeless again
// once it has gone.
TEST_F(DialogTest, ADialogOpenedWhileAnAlertWaitsTakesTheKeyboard)
{
    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop == 0 ? "modal loop" : "modal panel");
        QMessageBox alert(QMessageBox::Information, "NeuronTracer", "a model of 3 neurites", QMessageBox::Ok);
        long answer = 0;
        bool inFront = false, modelessAfter = false, alertAnsweredAfter = false;
        soon(20, [&] {
            windowT w("Dialog");
            dialogController* c = ctl(w);
            soon(60, [&] {
                inFront = QApplication::activeModalWidget() == c->widget;
                QTest::keyClick(c->widget, Qt::Key_Return);
            });
            answer = loop == 0 ? w.modalLoop(false) : runModalPanel(w.window(), nullptr, nullptr, nullptr);
            if (c->widget)
                c->widget->hide();
            qtt::pumpEvents(30);
            modelessAfter = c->widget && c->widget->windowModality() == Qt::NonModal;
            soon(20, [&] {
                alertAnsweredAfter = QApplication::activeModalWidget() == &alert;
                QTest::keyClick(&alert, Qt::Key_Return);
            });
        });
        alert.exec();
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(inFront);
        EXPECT_TRUE(modelessAfter);
        EXPECT_TRUE(alertAnsweredAfter);
    }
}

TEST_F(DialogTest, ASlideFieldsChangeEndsAModalPanelWithTheFieldsTag)
{
    windowT w("Dialog");
    dialogController* c = ctl(w);
    auto* field = new SlideTextEditNS(c->widget);
    field->setProperty("tag", 8);
    field->setGeometry(10, 70, 60, 20);
    field->setStringValue("5");
    field->slideTextEdit()->callback = nullptr;
    soon(10, [&] {
        field->slideMouseDown({20, 10});
        field->slideMouseDragged({20, -3}); // two steps up
        field->slideMouseUp();
    });
    EXPECT_EQ(runModalPanel(w.window(), nullptr, nullptr, nullptr), 8);
    EXPECT_EQ(field->stringValue(), "7");
}

TEST_F(DialogTest, MenuBarItemsRemovedDuringAModalLoopAreLeftAlone)
{
    // A window that resigns key while the panel runs takes its menus out of the bar
    // (the image option menus): the end of the loop must not touch those items.
    // One that becomes key puts its menus in: they wait with the panel.
    std::unique_ptr<kv::host::Menu> bar = kv::host::host()->createMenu("");
    kv::host::MenuItem* file = bar->addItem("File", "", "", 0, 0);
    bar->addItem("ImageOption(general)", "", "", 0, 0);
    setModalMenuBar([&] { return bar.get(); });
    windowT w("Dialog");
    kv::host::MenuItem* added = nullptr;
    for (int run = 0; run < 2; ++run) {
        bool addedDuring = true;
        soon(10, [&] {
            bar->removeItem(bar->item(1));
            added = bar->addItem("ImageOption(general)", "", "", 0, 0);
            QTest::keyClick(ctl(w)->widget, Qt::Key_Shift);
            addedDuring = added->isEnabled();
            QTest::mouseClick(ctl(w)->ok, Qt::LeftButton);
        });
        EXPECT_EQ(run == 0 ? runModalPanel(w.window(), nullptr, nullptr, nullptr) : w.modalLoop(false), 1);
        // The panel holds the whole bar: a menu put in meanwhile waits too.
        if (run == 0)
            EXPECT_FALSE(addedDuring);
        EXPECT_TRUE(file->isEnabled());
        EXPECT_TRUE(added->isEnabled());
        ASSERT_EQ(bar->itemCount(), 2);
    }
    setModalMenuBar(nullptr);
}

TEST_F(DialogTest, ModalLoopsDisableTheMenuBarWhileTheyRun)
{
    std::unique_ptr<kv::host::Menu> bar = kv::host::host()->createMenu("");
    kv::host::MenuItem* file = bar->addItem("File", "", "", 0, 0);
    kv::host::MenuItem* edit = bar->addItem("Edit", "", "", 0, 0);
    edit->setEnabled(false);
    setModalMenuBar([&] { return bar.get(); });
    windowT w("Dialog");
    bool fileDuring = true, editDuring = true;
    soon(10, [&] {
        fileDuring = file->isEnabled();
        QTest::mouseClick(ctl(w)->ok, Qt::LeftButton);
    });
    EXPECT_EQ(w.modalLoop(false), 1);
    EXPECT_FALSE(fileDuring);
    EXPECT_TRUE(file->isEnabled());
    edit->setEnabled(true);
    soon(10, [&] {
        fileDuring = file->isEnabled();
        editDuring = edit->isEnabled();
        QTest::mouseClick(ctl(w)->ok, Qt::LeftButton);
    });
    EXPECT_EQ(runModalPanel(w.window(), nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(fileDuring);
    EXPECT_FALSE(editDuring);
    EXPECT_TRUE(file->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
    setModalMenuBar(nullptr);
}

// A command key typed in a window that a waiting dialog holds, in either loop
// (the owner's events passed through to a modal panel): a command of that
// window (a record's "Event detection...", which would delete the detector
// the dialog edits) is refused with a beep; Close, by its key or the close
// button, says why the window stays; Quit ends the dialog as its Cancel and
// goes on, as Quit typed in the dialog does.
TEST_F(DialogTest, CommandKeysOfAWindowADialogHoldsAreRefusedButQuitAndCloseAnswer)
{
    struct Commands : kv::host::MenuDelegate {
        std::vector<std::string> chosen;
        void menuNeedsUpdate(kv::host::Menu*) override {}
        void menuItemChosen(kv::host::MenuItem* item) override
        {
            chosen.push_back(item->title());
            if (item->action() == "terminate:")
                afterDialogsEnd([] {});  // the program's Quit while a dialog waits
        }
        bool validateMenuItem(kv::host::MenuItem*) override { return true; }
    } commands;
    auto* h = dynamic_cast<kv::qt::QtHost*>(kv::host::host());
    ASSERT_NE(h, nullptr);
    std::unique_ptr<kv::host::Menu> menu = h->createMenu("Commands");
    menu->setDelegate(&commands);
    menu->addItem("Event detection...", "menuAction:", "t", 31075, kv::host::ModCommand);
    menu->addItem("Close", "closeWindow:", "w", 0, kv::host::ModCommand);
    menu->addItem("Quit", "terminate:", "q", 0, kv::host::ModCommand);
    h->addKeyEquivalentMenu(menu.get());
    auto& alerts = kv::HeadlessAlertHost::shared();
    const std::string said = "\"record.dta\" stays open while a dialog waits: answer the dialog first.";
    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop == 0 ? "modal loop" : "modal panel passing the owner's events");
        commands.chosen.clear();
        alerts.clear();
        auto owner = std::make_unique<ClosingWindow>("Dialog");
        owner->setVisible(true);
        QPointer<QWidget> ownerWidget = ctl(*owner)->widget;
        ownerWidget->setWindowTitle("record.dta");
        windowT w("Dialog");
        const int beeps = h->beepCount();
        bool quitTyped = false;
        soon(30, [&] {
            QTest::keyClick(ownerWidget, Qt::Key_T, Qt::ControlModifier);
            QTest::keyClick(ownerWidget, Qt::Key_W, Qt::ControlModifier);
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            qApp->notify(ownerWidget, &close);
        });
        soon(80, [&] {
            quitTyped = true;
            QTest::keyClick(ownerWidget, Qt::Key_Q, Qt::ControlModifier);
        });
        QTimer giveUp;  // not ended by the quit: the user cancels
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            if (ctl(w)->widget && ctl(w)->widget->isVisible())
                ctl(w)->cancel->click();
        });
        giveUp.start(1500);
        std::vector<kv::host::Window*> others{owner->window()};
        const long answer = loop == 0 ? w.modalLoop(false)
                                      : runModalPanel(w.window(), nullptr, nullptr, &others,
                                                      [](const kv::host::ModalEvent&) { return false; });
        EXPECT_TRUE(quitTyped);
        EXPECT_EQ(answer, loop == 0 ? 0 : 2) << "the quit ends the dialog as its Cancel";
        EXPECT_EQ(commands.chosen, std::vector<std::string>{"Quit"});
        EXPECT_GT(h->beepCount(), beeps) << "the refused command beeps";
        ASSERT_TRUE(ownerWidget);
        EXPECT_TRUE(ownerWidget->isVisible());
        qtt::pumpEvents(20);
        kv::dispatch::drainMainQueue();
        ASSERT_EQ(alerts.records().size(), 2u);
        for (const auto& r : alerts.records())
            EXPECT_EQ(r.request.message, said);
    }
    h->removeKeyEquivalentMenu(menu.get());
}

// An alert asked while a dialog waits, over a window the dialog holds (the
// sentence of a close that waits), takes its own clicks in either loop:
// otherwise nothing could answer it, and the dialog under it waits for ever.
TEST_F(DialogTest, AnAlertAskedWhileADialogWaitsTakesItsOwnClicks)
{
    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop == 0 ? "modal loop" : "modal panel passing the owner's events");
        auto owner = std::make_unique<ClosingWindow>("Dialog");
        owner->setVisible(true);
        QPointer<QWidget> ownerWidget = ctl(*owner)->widget;
        windowT w("Dialog");
        bool clicked = false;
        soon(30, [&] {
            QMessageBox box(QMessageBox::Information, "Kelv Desk", "\"record.dta\" stays open", QMessageBox::Ok,
                            ownerWidget);
            QTimer click, giveUp;
            click.setSingleShot(true);
            giveUp.setSingleShot(true);
            QObject::connect(&click, &QTimer::timeout,
                             [&] { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); });
            QObject::connect(&giveUp, &QTimer::timeout, [&] { box.done(-1); });
            click.start(40);
            giveUp.start(1500);
            box.exec();
            clicked = box.clickedButton() == box.button(QMessageBox::Ok);
            ctl(w)->ok->click();
        });
        std::vector<kv::host::Window*> others{owner->window()};
        const long answer = loop == 0 ? w.modalLoop(false)
                                      : runModalPanel(w.window(), nullptr, nullptr, &others,
                                                      [](const kv::host::ModalEvent&) { return false; });
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(clicked) << "the alert's click was held back with the dialog's other windows";
    }
}

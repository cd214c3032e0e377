// The program's real start-up on a display (xvfb): every kind of window that an
// image or its time-course plot opens (the plots themselves, derived plots,
// histograms, the reversed image, the intensity profile, tomography, intensity
// scatter plots, 3-D views and analysis windows) is opened from its menu, closed by its close box
// as the user closes it, and then every command of the image's option menu and
// of the plot's menu that reaches the windows an image has opened runs; the
// owner has dropped what it knew of the closed window (the test runs under the
// address sanitizer in CI, which ends it at the first use of a freed window).
// Then every dialog an image, its plot and an A/D record open and wait on is
// answered each way after its owners were asked to close while it waited, by
// every road: the window manager's close button, Ctrl+W and File > Close in
// the owner, and the scripting bus's close. Last, the program quits with such
// windows closed and others still open, by Ctrl+Q while a dialog waits.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ad/AdDialog.h"
#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/scriptingModel.h"
#include "app/tests/startup/startupTestSupport.h"
#include "formats/openFileDispatcher.h"
#include "foundation/PacketLocation.h"
#include "foundation/menuT.h"
#include "foundation/windowT.h"
#include "image/document/ImageOptionMenus.h"
#include "image/sequence/SeqImage.h"
#include "layout/LayoutWindowController.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"

namespace {

using kv::host::Menu;
using kv::host::MenuItem;
using kv::host::Window;

// A turn of the main loop between two of the user's steps, as the program's
// own loop takes them: events, the main queue, and the objects that asked to be
// deleted once the event that closed them was over (the test's steps all run
// inside one event, where the toolkit would keep them to the end).
void pump(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        kv::dispatch::drainMainQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QWidget* topOf(Window* w)
{
    auto* q = dynamic_cast<kv::qt::QtWindow*>(w);
    return q ? q->widget() : nullptr;
}

windowT* coreOf(Window* w)
{
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    return c ? c->windowt() : nullptr;
}

std::vector<Window*> shownWindows()
{
    std::vector<Window*> out;
    for (Window* w : kv::host::appWindows())
        if (w->isVisible())
            out.push_back(w);
    return out;
}

// The windows on screen, also those the toolkit shows without the program's window framework.
QWidgetList shownTopLevels()
{
    QWidgetList out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            out.append(w);
    return out;
}

// The modal dialogs the commands open are answered as a user would: Cancel,
// or OK while a step that opens a window through its dialog runs.
struct DialogAnswers {
    QTimer timer;
    bool confirm = false;
    DialogAnswers()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A question about unsaved work: the work was a test's.
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == "Don't Save") {
                            b->click();
                            return;
                        }
                    continue;
                }
                const QString name = w->objectName();
                if (!w->isVisible() || !(name.startsWith("Dialog") || name.startsWith("Dlg")))
                    continue;
                // OK waits for a result in some dialogs (the event detection's
                // "detect"): that comes first.
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                    const QString t = b->text(), n = b->objectName();
                    const bool cancel = n == "cancel" || t == "Cancel";
                    const bool ok = n == "ok" || n == "OK" || t == "OK" || t == "Ok";
                    if (b->isVisible() && b->isEnabled() && (confirm ? ok : cancel))
                        chosen = b;
                    else if (confirm && !chosen && b->isVisible() && b->isEnabled() && n == "detect")
                        chosen = b;
                }
                if (QAbstractButton* b = chosen) {
                    // Pressed as the user presses it: a modal run sees the mouse, not a programmatic click.
                    const QPointF at(b->width() / 2.0, b->height() / 2.0);
                    QMouseEvent down(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                     Qt::NoModifier);
                    QMouseEvent up(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                   Qt::NoModifier);
                    QCoreApplication::sendEvent(b, &down);
                    QCoreApplication::sendEvent(b, &up);
                    return;
                }
            }
        });
        timer.start(40);
    }
};

// One image window, its menus and the windows it opened.
struct Session {
    SeqImage* stack = nullptr;
    QWidget* top = nullptr;
    DialogAnswers* answers = nullptr;

    // The window made active as the user's click in it makes it: asked again
    // while another window takes the activation meanwhile, for at most 3 s.
    static bool activate(QWidget* w)
    {
        QElapsedTimer waited;
        waited.start();
        while (w && QApplication::activeWindow() != w && waited.elapsed() < 3000) {
            w->activateWindow();
            w->raise();
            for (int i = 0; i < 20 && QApplication::activeWindow() != w; ++i) {
                pump(1);
                QThread::msleep(5);
            }
        }
        return w && QApplication::activeWindow() == w;
    }

    // A title ending in "*" names the items that begin so ("Filter *" is the
    // plot's "Filter " with its filters' names).
    static MenuItem* find(Menu* m, const std::vector<std::string>& path, Menu** holder)
    {
        MenuItem* item = nullptr;
        for (const std::string& t : path) {
            if (m && m->delegate())
                m->delegate()->menuNeedsUpdate(m);
            item = nullptr;
            const bool prefix = !t.empty() && t.back() == '*';
            const std::string head = prefix ? t.substr(0, t.size() - 1) : t;
            for (int i = 0; m && i < m->itemCount() && !item; ++i)
                if (prefix ? m->item(i)->title().rfind(head, 0) == 0 : m->item(i)->title() == t)
                    item = m->item(i);
            if (!item)
                return nullptr;
            *holder = m;
            m = item->submenu();
        }
        return item;
    }

    // Chooses an item of "ImageOption(each image)" with the image window in
    // front; false when the menu does not offer it enabled.
    bool image(const std::vector<std::string>& path)
    {
        if (!activate(top))
            return false;
        std::vector<std::string> full = {"ImageOption(each image)"};
        full.insert(full.end(), path.begin(), path.end());
        Menu* holder = nullptr;
        MenuItem* item = find(mainMenu(), full, &holder);
        if (!item || !item->isEnabled())
            return false;
        holder->delegate()->menuItemChosen(item);
        pump();
        return true;
    }

    // Chooses an item of "ImageOption(general)" with the image window in front.
    bool general(const std::vector<std::string>& path)
    {
        if (!activate(top))
            return false;
        std::vector<std::string> full = {"ImageOption(general)"};
        full.insert(full.end(), path.begin(), path.end());
        Menu* holder = nullptr;
        MenuItem* item = find(mainMenu(), full, &holder);
        if (!item || !item->isEnabled())
            return false;
        holder->delegate()->menuItemChosen(item);
        pump();
        return true;
    }

    // The first time-course plot whose window is open.
    SeqPlotBase* shownPlot()
    {
        for (std::int64_t i = 0; i < stack->plots.count(); ++i)
            if (auto* b = dynamic_cast<SeqPlotBase*>(*stack->plots.at(i)); b && b->windowVisible())
                return b;
        return nullptr;
    }

    // Chooses an item of the menu of the first open plot window; false without one.
    bool plot(const std::vector<std::string>& path)
    {
        SeqPlotBase* p = shownPlot();
        if (!p || !p->contextualMenu || !p->contextualMenu->nsMenu)
            return false;
        Menu* holder = nullptr;
        MenuItem* item = find(p->contextualMenu->nsMenu, path, &holder);
        if (!item || !item->isEnabled())
            return false;
        holder->delegate()->menuItemChosen(item);
        pump();
        return true;
    }

    // The windows a step opened, each closed by its close box; the number closed.
    static int closeWhatOpens(const std::function<void()>& step)
    {
        const QWidgetList before = shownTopLevels();
        step();
        pump(20);
        std::vector<QWidget*> opened;
        for (QWidget* w : shownTopLevels())
            if (!before.contains(w))
                opened.push_back(w);
        for (QWidget* w : opened)
            if (w->isVisible()) {
                w->close();
            }
        pump(20);
        return int(opened.size());
    }
};

// The commands that reach the windows an image and its plots opened: the ROI
// commands that measure and redraw the plots, the display and frame changes
// that every dependant window follows, and the plot menu's commands that walk
// the plot's derived plots and the sequence's plots. A window a command opens
// is closed again by its close box.
void runEveryCommandThatReachesDerivedWindows(Session& s)
{
    const std::vector<std::vector<std::string>> imageCommands = {
        {"ROI", "edit ROI..."},
        {"ROI", "put a ROI over entire image"},
        {"ROI", "duplicate active ROI"},
        {"ROI", "ROI is Oval"},
        {"ROI", "ROI is Oval"},
        {"ROI", "halt automatic plot update"},
        {"ROI", "halt automatic plot update"},
        {"Mirror image"},
        {"Mirror image"},
        {"Overlay previous frame in red"},
        {"Overlay previous frame in red"},
        {"Plots", "tiled plots"},
        {"Plots", "tiled plots"},
        {"Ratio and [Ca] parameters..."},
        {"Average, Bleach, Autofluorescence..."},
        {"Change frame interval..."},
        {"Scale..."},
    };
    for (const auto& c : imageCommands) {
        SCOPED_TRACE(c.back());
        s.closeWhatOpens([&] { s.image(c); });
    }
    for (std::int64_t f : {std::int64_t(1), std::int64_t(0)}) {
        s.stack->setCurrentFrame(f, true);
        pump();
    }
    const std::vector<std::vector<std::string>> plotCommands = {
        {"Disp range..."},
        {"To Layout..."},
        {"Differentiate"},
        {"Integrate"},
        {"plot pix num above lower range"},
        {"Create histogram"},
        {"Show mean"},
        {"Show stdev"},
        {"Show mean"},
        {"Show only active ROI in plots"},
        {"Show only active ROI in plots"},
        {"Flash active ROI in plots"},
        {"Flash active ROI in plots"},
        {"Hide each plot"},
        {"Hide each plot"},
        {"Time Unit", "msec"},
        {"Time Unit", "sec"},
        {"Plot options..."},
        {"Analyze..."},
    };
    for (const auto& c : plotCommands) {
        SCOPED_TRACE(c.back());
        s.closeWhatOpens([&] { s.plot(c); });
    }
}

// A kind of window an image or its plot opens, and the way to it.
struct Kind {
    const char* name;
    std::function<bool(Session&)> open;
};

std::function<bool(Session&)> fromImage(std::vector<std::string> path, bool confirmDialog = false)
{
    return [path, confirmDialog](Session& s) {
        s.answers->confirm = confirmDialog;
        const bool chosen = s.image(path);
        pump(40);
        s.answers->confirm = false;
        return chosen;
    };
}

// Each item of the plot's menu in turn; with confirmDialog their dialogs are answered OK.
std::function<bool(Session&)> fromPlot(std::vector<std::vector<std::string>> paths, bool confirmDialog = false)
{
    return [paths, confirmDialog](Session& s) {
        bool chosen = true;
        for (const auto& path : paths) {
            s.answers->confirm = confirmDialog;
            chosen = s.plot(path) && chosen;
            pump(40);
            s.answers->confirm = false;
        }
        return chosen;
    };
}

// The window system's close request, as the close button of a window's title bar sends it.
bool pressCloseButton(QWidget* w)
{
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(w, &close);
    return close.isAccepted();
}

// A button of a dialog pressed as the user presses it (a modal run sees the mouse).
void pressAsUser(QAbstractButton* b)
{
    const QPointF at(b->width() / 2.0, b->height() / 2.0);
    QMouseEvent down(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &down);
    QCoreApplication::sendEvent(b, &up);
}

// A key pressed in a window as the user presses it: to its focused control.
void typeKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QWidget* to = w->focusWidget() ? w->focusWidget() : w;
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(to, &down);
    QCoreApplication::sendEvent(to, &up);
}

void activateWindow(QWidget* w) { Session::activate(w); }

// The roads by which a window is asked to close while a dialog works on it.
enum class Road { WindowManager, CtrlW, FileClose, Bus };
const char* roadName(Road r)
{
    switch (r) {
    case Road::WindowManager: return "the window manager's close";
    case Road::CtrlW: return "Ctrl+W on the owner";
    case Road::FileClose: return "File > Close of the owner";
    case Road::Bus: return "the bus's close";
    }
    return "";
}

// Asks w to close by the road; true when the request was taken (the window
// went or a close was answered as done).
bool askToClose(QWidget* w, Road road)
{
    switch (road) {
    case Road::WindowManager:
        return pressCloseButton(w);
    case Road::CtrlW:
        activateWindow(w);
        typeKey(w, Qt::Key_W, Qt::ControlModifier, "w");
        break;
    case Road::FileClose: {
        activateWindow(w);
        Menu* holder = nullptr;
        if (MenuItem* item = Session::find(mainMenu(), {"File", "Close"}, &holder))
            holder->delegate()->menuItemChosen(item);
        break;
    }
    case Road::Bus: {
        auto* c = dynamic_cast<windowControllerT*>(kv::qt::QtWindow::of(w)->owner());
        if (c && kv::scripting::closeWindow(c) == 0)
            return true;
        break;
    }
    }
    return false;
}

// While a dialog that a command opened waits, the windows it works on (the
// image, its plot, the record) are asked to close by every road; then the
// dialog is answered: OK, Cancel or its own close button.
struct OwnersClosedUnderADialog {
    enum Answer { Ok, Cancel, CloseButton };
    QTimer timer;
    Answer answer = Cancel;
    std::vector<QPointer<QWidget>> owners;
    QWidgetList before;
    QPointer<QWidget> dialog;
    bool sawDialog = false, closeAccepted = false, ownersStayed = true, answered = false, roadsTaken = false;
    std::string wentBy;  // the first road by which an owner went or its close was taken
    int unanswered = 0;
    QString windowName;  // the dialog's window file where it is not named "Dialog…"
    // Answers what the answer opens in turn (a second dialog of the same command).
    DialogAnswers* followUps = nullptr;

    OwnersClosedUnderADialog()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (answered)
                return;
            if (!dialog)
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    const QString name = w->objectName();
                    if (w->isVisible() && !before.contains(w) &&
                        (name.startsWith("Dialog") || name.startsWith("Dlg") || name == windowName))
                        dialog = w;
                }
            if (!dialog)
                return;
            sawDialog = true;
            // First the owners are asked to close by every road, while the dialog waits.
            if (!roadsTaken) {
                roadsTaken = true;
                for (Road road : {Road::WindowManager, Road::CtrlW, Road::FileClose, Road::Bus})
                    for (QPointer<QWidget>& o : owners)
                        if (o) {
                            const bool taken = askToClose(o, road);
                            pump(2);
                            const bool stayed = o && o->isVisible();
                            closeAccepted = taken || closeAccepted;
                            ownersStayed = ownersStayed && stayed;
                            if ((taken || !stayed) && wentBy.empty())
                                wentBy = roadName(road);
                        }
            }
            if (!dialog)
                return;
            if (answer == CloseButton) {
                answered = true;
                pressCloseButton(dialog);
                if (followUps)
                    followUps->timer.start(40);
                return;
            }
            QAbstractButton* chosen = nullptr;
            QAbstractButton* detect = nullptr;
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
                if (!b->isVisible())
                    continue;
                const QString t = b->text(), n = b->objectName();
                const bool cancel = n == "cancel" || t == "Cancel";
                const bool ok = n == "ok" || n == "OK" || t == "OK" || t == "Ok";
                if (b->isEnabled() && (answer == Ok ? ok : cancel))
                    chosen = b;
                if (b->isEnabled() && n == "detect")
                    detect = b;
            }
            // An OK that waits for a result (the event detection's) has it first;
            // a dialog whose OK has a name of its own ("Analyze") answers by its default button.
            if (!chosen && answer == Ok && detect) {
                pressAsUser(detect);
                return;
            }
            if (!chosen && answer == Ok)
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->isVisible() && b->isEnabled() && b->isDefault())
                        chosen = b;
            // A dialog that offers no such answer is let go by its close button (the row fails).
            if (!chosen && ++unanswered > 50) {
                pressCloseButton(dialog);
                unanswered = -1000;
            }
            if (chosen) {
                answered = true;
                pressAsUser(chosen);
                if (followUps)
                    followUps->timer.start(40);
            }
        });
    }
};

// One row of the tables below: the dialog that open() opens is answered
// (OK, Cancel or its close button) after its owners were asked to close
// by every road while it waited; the owners stay open until it has ended, and
// the program goes on (under the address sanitizer in CI, nothing is written
// into a freed window). What the answer opens (a filtered image, a mask
// window, an event list) is closed again.
void answerWithOwnersAskedToClose(int answer, const char* windowName, const std::vector<QPointer<QWidget>>& owners,
                                  DialogAnswers& answers, const std::function<bool()>& open)
{
    answers.timer.stop();
    OwnersClosedUnderADialog closer;
    closer.answer = OwnersClosedUnderADialog::Answer(answer);
    closer.followUps = &answers;
    closer.windowName = QString::fromLatin1(windowName);
    closer.before = shownTopLevels();
    closer.owners = owners;
    closer.timer.start(60);
    Session::closeWhatOpens([&] {
        EXPECT_TRUE(open()) << "not offered";
        // Questions that the answer asks are answered as before.
        answers.timer.start(40);
        pump(40);
    });
    EXPECT_TRUE(closer.sawDialog) << "no dialog waited";
    EXPECT_TRUE(closer.answered);
    EXPECT_FALSE(closer.closeAccepted) << "an owner closed under its dialog by " << closer.wentBy;
    EXPECT_TRUE(closer.ownersStayed) << "an owner went by " << closer.wentBy;
}

// A dialog that a window opens and waits on.
struct WaitingDialog {
    const char* name;
    std::function<bool(Session&)> open;
    bool plotOwned = false;  // the plot's too: its window is closed as well
    const char* windowName = "";  // its window file where that is not named "Dialog…"
};

// Every dialog an image and its plot open and wait on, answered each way
// after its owners were asked to close by every road while it waited.
void closeOwnersUnderTheirDialogs(Session& s, DialogAnswers& answers)
{
    auto image = [](std::vector<std::string> path) { return [path](Session& s) { return s.image(path); }; };
    auto plot = [](std::vector<std::string> path) { return [path](Session& s) { return s.plot(path); }; };
    const std::vector<WaitingDialog> dialogs = {
        {"plot's Filter", plot({"Filter *"}), true},
        {"Fourier Transform filter", image({"Analyze", "Fourier Transform filter..."})},
        {"Filter/Math", image({"Analyze", "Filter/Math..."})},
        {"Analyze", image({"Analyze", "Analyze..."})},
        {"Mask", image({"Mask..."})},
        {"Line Compress", image({"Analyze", "Line Compress..."})},
        {"Time Stamp", [](Session& s) { return s.general({"Time Stamp..."}); }},
        {"Average, Bleach, Autofluorescence", image({"Average, Bleach, Autofluorescence..."})},
        {"QDot tracker", image({"Analyze", "QDot tracker..."})},
        {"Particle Analysis", image({"Analyze", "Particle Analysis..."})},
        {"Overlay and Linking", image({"Overlay and Linking..."})},
        {"edit ROI", image({"ROI", "edit ROI..."})},
        {"Ratio and [Ca] parameters", image({"Ratio and [Ca] parameters..."})},
        {"Scale", image({"Scale..."})},
        {"Grid", image({"Grid..."}), false, "BioImageShowGrid"},
        {"plot's Analyze", plot({"Analyze..."}), true},
        {"plot's Event detection", plot({"Event detection..."}), true},
        {"plot's display range", plot({"Disp range..."}), true},
        {"plot's options", plot({"Plot options..."}), true},
    };
    const char* answerNames[] = {"OK", "Cancel", "close button"};
    // OK last: what it leaves (a detection's result) changes what the command opens next.
    for (const WaitingDialog& d : dialogs)
        for (int a : {1, 2, 0}) {
            SCOPED_TRACE(std::string(d.name) + ", " + answerNames[a]);
            ASSERT_TRUE(s.stack && s.top);
            std::vector<QPointer<QWidget>> owners{s.top};
            if (d.plotOwned)
                if (SeqPlotBase* p = s.shownPlot())
                    owners.emplace_back(topOf(p->window()));
            answerWithOwnersAskedToClose(a, d.windowName, owners, answers, [&] { return d.open(s); });
            ASSERT_TRUE(s.top && s.top->isVisible());
            if (d.plotOwned && !s.shownPlot())
                return;  // the plot is gone: the rows after need it
        }
}

// Chooses an item of the menu bar with the window in front; false when it is not offered enabled.
bool chooseInBar(QWidget* top, const std::vector<std::string>& path)
{
    activateWindow(top);
    Menu* holder = nullptr;
    MenuItem* item = Session::find(mainMenu(), path, &holder);
    if (!item || !item->isEnabled())
        return false;
    holder->delegate()->menuItemChosen(item);
    pump();
    return true;
}

// The dialogs an A/D record opens and waits on, its window asked to close by
// every road meanwhile, then answered each way.
void closeARecordUnderItsDialogs(const std::string& file, DialogAnswers& answers)
{
    const std::vector<Window*> listed = kv::host::appWindows();
    const std::set<Window*> before(listed.begin(), listed.end());
    PacketLocation l(file);
    ASSERT_EQ(openFileDispatcher(l), 0);
    pump(20);
    AdDialog* record = nullptr;
    for (Window* w : kv::host::appWindows())
        if (auto* r = dynamic_cast<AdDialog*>(coreOf(w)); r && !before.count(w) && w->isVisible())
            record = r;
    ASSERT_NE(record, nullptr);
    QPointer<QWidget> top = topOf(record->window());
    // The channel's "filter" button, pressed as the user presses it.
    auto channelFilter = [top] {
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
            if (b->property("tag").toLongLong() == 1010 && b->isVisible() && b->isEnabled()) {
                activateWindow(top);
                pressAsUser(b);
                return true;
            }
        return false;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> dialogs = {
        {"record's Event detection", [top] { return chooseInBar(top, {"A/D Option", "Event detection..."}); }},
        {"record's channel filter", channelFilter},
    };
    const char* answerNames[] = {"OK", "Cancel", "close button"};
    for (const auto& [name, open] : dialogs)
        for (int a : {1, 2, 0}) {
            SCOPED_TRACE(std::string(name) + ", " + answerNames[a]);
            ASSERT_TRUE(top && top->isVisible());
            answerWithOwnersAskedToClose(a, "", {top}, answers, open);
        }
    ASSERT_TRUE(top && top->isVisible());
    // The dialogs have ended: its File > Close closes the record now.
    record->saveNeededFlag = false;
    askToClose(top, Road::FileClose);
    pump(20);
    EXPECT_TRUE(!top || !top->isVisible());
}

} // namespace

TEST(ClosedWindows, EveryCommandRunsAfterADerivedWindowWasClosedByItsCloseBox)
{
    KD_REQUIRE_TESTDATA(data);
    kv::ScriptedPanelHost panels;
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa&) {
        launched = true;
        startuptest::QuitAfterwards quit;
        kv::PanelHost::setCurrent(&panels);
        // A layout that "To Layout..." filled is let go at the end without saving.
        LayoutWindowController::alertForTests = [](const std::string& m) {
            return m == "This layout has been modified." ? 1002L : 1000L;  // don't save, discard
        };
        DialogAnswers answers;
        pump();

        const std::vector<Kind> kinds = {
            {"time-course plots", [](Session&) { return true; }},
            {"differentiated plot", fromPlot({{"Differentiate"}})},
            {"integrated plot", fromPlot({{"Integrate"}})},
            {"pixel count plot", fromPlot({{"plot pix num above lower range"}})},
            {"plot histogram", fromPlot({{"Create histogram"}})},
            {"event information and ensemble",
             fromPlot({{"Event detection..."}, {"Create event detect Ensemble"}}, true)},
            {"image histogram", fromImage({"Histogram"})},
            {"reversed image", fromImage({"Create an image of reversed pixel value"})},
            {"intensity profile", fromImage({"Intensity Profile"})},
            {"tomography", fromImage({"Tomography"})},
            {"intensity scatter plots", fromImage({"Intensity Scattered Plots"})},
            {"3-D view", fromImage({"3D", "3D View of a 2D image..."}, true)},
            {"3-D raycasting", fromImage({"3D", "3D View by Raycasting"}, true)},
            {"3-D tomography", fromImage({"3D", "Tomography3D"}, true)},
            {"3-D stack surface", fromImage({"3D", "3D View by Z reconstruction..."}, true)},
            {"cluster analysis", fromImage({"Analyze", "cluster analysis..."}, true)},
            {"watershed segmentation", fromImage({"Analyze", "watershed segmentation"}, true)},
        };
        // A 16-bit ImageJ time-lapse of two channels, its ROI over the whole image plotted.
        auto openStack = [&](Session& s) {
            const std::vector<Window*> listed = kv::host::appWindows();
            const std::set<Window*> before(listed.begin(), listed.end());
            PacketLocation l(data + "/imagej-tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif");
            ASSERT_EQ(openFileDispatcher(l), 0);
            pump(20);
            s.answers = &answers;
            for (Window* w : kv::host::appWindows())
                if (auto* seq = dynamic_cast<SeqImage*>(coreOf(w)); seq && !before.count(w))
                    s.stack = seq;
            ASSERT_NE(s.stack, nullptr);
            s.top = topOf(s.stack->window());
            ASSERT_TRUE(s.image({"ROI", "put a ROI over entire image"}));
            pump(20);
            ASSERT_NE(s.shownPlot(), nullptr);
        };
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            Session s;
            openStack(s);
            if (!s.stack || !s.shownPlot())
                return;

            int closed = 0;
            if (std::string(k.name) == "time-course plots") {
                for (Window* w : shownWindows())
                    if (dynamic_cast<SeqPlotBase*>(coreOf(w))) {
                        topOf(w)->close();
                        ++closed;
                    }
                pump(20);
            } else {
                closed = s.closeWhatOpens([&] { EXPECT_TRUE(k.open(s)); });
            }
            EXPECT_GT(closed, 0) << "nothing opened";
            runEveryCommandThatReachesDerivedWindows(s);

            // The owner's own close (its close box) with its windows open or closed.
            s.stack->saveNeededFlag = false;
            s.stack->setModified(false);
            s.top->close();
            pump(20);
        }
        {
            SCOPED_TRACE("owners closed under their dialogs");
            Session s;
            openStack(s);
            if (s.stack && s.shownPlot()) {
                closeOwnersUnderTheirDialogs(s, answers);
                // The dialogs have ended: the image's close button closes it now.
                s.stack->saveNeededFlag = false;
                s.stack->setModified(false);
                QPointer<QWidget> top = s.top;
                s.top->close();
                pump(20);
                EXPECT_TRUE(!top || !top->isVisible());
            }
        }
        {
            SCOPED_TRACE("a record closed under its dialogs");
            // A copy: closing a record writes its header back.
            kdtest::TempFolder temp;
            const std::string record = temp.path("recording.dta");
            std::filesystem::copy_file(KD_SOURCE_DIR "/ad/tests/data/recording.dta", record);
            closeARecordUnderItsDialogs(record, answers);
        }
        // Quit with the plots open and their derived plot closed, by Ctrl+Q
        // in the image while its Filter/Math dialog waits: the dialog ends as
        // its Cancel, then the program quits, the image there until it does.
        Session last;
        openStack(last);
        if (last.stack) {
            EXPECT_GT(last.closeWhatOpens([&] { last.plot({"Differentiate"}); }), 0);
            last.stack->saveNeededFlag = false;
            last.stack->setModified(false);
            QPointer<QWidget> image = last.top, dialog;
            bool sawDialog = false;
            const QWidgetList before = shownTopLevels();
            QTimer quitter;
            QObject::connect(&quitter, &QTimer::timeout, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (!dialog && w->isVisible() && !before.contains(w) && (w->objectName().startsWith("Dialog") || w->objectName().startsWith("Dlg"))) {
                        dialog = w;
                        sawDialog = true;
                        activateWindow(image);
                        typeKey(image, Qt::Key_Q, Qt::ControlModifier, "q");
                    }
            });
            quitter.start(60);
            answers.timer.stop();
            EXPECT_TRUE(last.image({"Analyze", "Filter/Math..."}));
            for (int i = 0; i < 100 && (!sawDialog || (dialog && dialog->isVisible())); ++i)
                pump(2);
            quitter.stop();
            EXPECT_TRUE(sawDialog) << "no dialog waited";
            EXPECT_TRUE(!dialog || !dialog->isVisible()) << "the dialog waits on after Ctrl+Q";
            EXPECT_TRUE(image && image->isVisible());
            EXPECT_TRUE(shownTopLevels().size() <= before.size()) << "the dialog answered as OK";
            answers.timer.start(40);
        }
        kv::PanelHost::setCurrent(nullptr);
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    EXPECT_TRUE(launched);
    LayoutWindowController::alertForTests = nullptr;
}

// The program's real start-up on a display (xvfb): every kind of window that an
// image or its time-course plot opens (the plots themselves, derived plots,
// histograms, the reversed image, the intensity profile, tomography, intensity
// scatter plots, 3-D views and analysis windows) is opened from its menu, closed by its close box
// as the user closes it, and then every command of the image's option menu and
// of the plot's menu that reaches the windows an image has opened runs; the
// owner has dropped what it knew of the closed window (the test runs under the
// address sanitizer in CI, which ends it at the first use of a freed window).
// Then every dialog an image and its plot open and wait on is answered each
// way after its owners' close buttons were pressed while it waited. Last, the
// program quits with such windows closed and others still open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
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

    bool activate(QWidget* w)
    {
        w->activateWindow();
        w->raise();
        for (int i = 0; i < 200 && QApplication::activeWindow() != w; ++i)
            pump(1);
        return QApplication::activeWindow() == w;
    }

    static MenuItem* find(Menu* m, const std::vector<std::string>& path, Menu** holder)
    {
        MenuItem* item = nullptr;
        for (const std::string& t : path) {
            if (m && m->delegate())
                m->delegate()->menuNeedsUpdate(m);
            item = nullptr;
            for (int i = 0; m && i < m->itemCount() && !item; ++i)
                if (m->item(i)->title() == t)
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
    int closeWhatOpens(const std::function<void()>& step)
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

// While a dialog that a command opened waits, the windows it works on (the
// image, its plot) are closed by their close buttons; then the dialog is
// answered: OK, Cancel or its own close button.
struct OwnersClosedUnderADialog {
    enum Answer { Ok, Cancel, CloseButton };
    QTimer timer;
    Answer answer = Cancel;
    std::vector<QPointer<QWidget>> owners;
    QWidgetList before;
    QPointer<QWidget> dialog;
    bool sawDialog = false, closeAccepted = false, ownersStayed = true, answered = false;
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
            // First the owners' close buttons, while the dialog waits.
            for (QPointer<QWidget>& o : owners)
                if (o) {
                    closeAccepted = pressCloseButton(o) || closeAccepted;
                    ownersStayed = ownersStayed && o && o->isVisible();
                }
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

// A dialog that a window opens and waits on.
struct WaitingDialog {
    const char* name;
    std::function<bool(Session&)> open;
    bool plotOwned = false;  // the plot's too: its window is closed as well
    const char* windowName = "";  // its window file where that is not named "Dialog…"
};

// Every dialog an image and its plot open and wait on, its owners closed by
// their close buttons while it waits, then answered each way: the owners stay
// open until the dialog has ended, and the program goes on (under the address
// sanitizer in CI, nothing is written into a freed window).
void closeOwnersUnderTheirDialogs(Session& s, DialogAnswers& answers)
{
    auto image = [](std::vector<std::string> path) { return [path](Session& s) { return s.image(path); }; };
    auto plot = [](std::vector<std::string> path) { return [path](Session& s) { return s.plot(path); }; };
    const std::vector<WaitingDialog> dialogs = {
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
            answers.timer.stop();
            OwnersClosedUnderADialog closer;
            closer.answer = OwnersClosedUnderADialog::Answer(a);
            closer.followUps = &answers;
            closer.windowName = QString::fromLatin1(d.windowName);
            closer.before = shownTopLevels();
            closer.owners.push_back(s.top);
            if (d.plotOwned)
                if (SeqPlotBase* p = s.shownPlot())
                    closer.owners.push_back(topOf(p->window()));
            closer.timer.start(60);
            // What the answer opens (a filtered image, a mask window) is closed again.
            s.closeWhatOpens([&] {
                EXPECT_TRUE(d.open(s)) << "not offered";
                // Questions that the answer asks are answered as before.
                answers.timer.start(40);
                pump(40);
            });
            EXPECT_TRUE(closer.sawDialog) << "no dialog waited";
            EXPECT_TRUE(closer.answered);
            EXPECT_FALSE(closer.closeAccepted) << "an owner closed under its dialog";
            EXPECT_TRUE(closer.ownersStayed);
            ASSERT_TRUE(s.top && s.top->isVisible());
            if (d.plotOwned && !s.shownPlot())
                return;  // the plot is gone: the rows after need it
        }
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
        // Quit with the plots open and their derived plot closed.
        Session last;
        openStack(last);
        if (last.stack) {
            EXPECT_GT(last.closeWhatOpens([&] { last.plot({"Differentiate"}); }), 0);
            last.stack->saveNeededFlag = false;
            last.stack->setModified(false);
        }
        kv::PanelHost::setCurrent(nullptr);
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    EXPECT_TRUE(launched);
    LayoutWindowController::alertForTests = nullptr;
}

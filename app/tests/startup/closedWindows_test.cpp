// The program's real start-up on a display (xvfb): every kind of window that an
// image or its time-course plot opens (the plots themselves, derived plots,
// histograms, the reversed image, the intensity profile, tomography, intensity
// scatter plots, 3-D views and analysis windows) is opened from its menu, closed by its close box
// as the user closes it, and then every command of the image's option menu and
// of the plot's menu that reaches the windows an image has opened runs; the
// owner has dropped what it knew of the closed window (the test runs under the
// address sanitizer in CI, which ends it at the first use of a freed window).
// Last, the program quits with such windows closed and others still open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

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

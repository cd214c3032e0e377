// The program's real start-up, offscreen: the instrument windows (the on-line
// A/D window and its stimulator, the two-photon controls, the deflector, the
// movie recorder, the focus controls, the stage and, when it was not shown
// last time, the camera's control panel) are not made at start, yet
// the Window menu lists each of them at its place; choosing an entry makes its
// window and shows it, and the menu reads the same afterwards.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "app/CameraWindowController.h"
#include "app/LinkOtherDeviceController.h"
#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/tests/startup/startupTestSupport.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"

namespace {

using startuptest::pump;

kv::host::Menu* windowMenu()
{
    kv::host::Menu* bar = mainMenu();
    for (int i = 0; bar && i < bar->itemCount(); ++i)
        if (bar->item(i)->title() == "Window") {
            kv::host::Menu* m = bar->item(i)->submenu();
            if (m && m->delegate())
                m->delegate()->menuNeedsUpdate(m);
            return m;
        }
    return nullptr;
}

// The Window menu's entries as they read: each title, with a star when bold,
// and the titles of its submenu after a ">".
std::vector<std::string> entries()
{
    std::vector<std::string> out;
    kv::host::Menu* m = windowMenu();
    for (int i = 0; m && i < m->itemCount(); ++i) {
        auto* item = dynamic_cast<kv::qt::QtMenuItem*>(m->item(i));
        if (!item || item->title().empty())
            continue;
        std::string entry = item->title() + (item->action_()->font().bold() ? " *" : "");
        if (kv::host::Menu* sub = item->submenu())
            for (int k = 0; k < sub->itemCount(); ++k)
                entry += " > " + sub->item(k)->title();
        out.push_back(entry);
    }
    return out;
}

// The item the user chooses for the entry titled so: the entry itself, or
// for an entry with a submenu, the submenu's item of that title.
kv::host::MenuItem* entryTitled(const std::string& title)
{
    kv::host::Menu* m = windowMenu();
    for (int i = 0; m && i < m->itemCount(); ++i)
        if (m->item(i)->title() == title) {
            kv::host::Menu* sub = m->item(i)->submenu();
            if (!sub)
                return m->item(i);
            for (int k = 0; k < sub->itemCount(); ++k)
                if (sub->item(k)->title() == title)
                    return sub->item(k);
            return nullptr;
        }
    return nullptr;
}

kv::host::Window* windowTitled(const std::string& title)
{
    for (kv::host::Window* w : kv::host::appWindows())
        if (w->title() == title)
            return w;
    return nullptr;
}

} // namespace

TEST(StartUpWindows, TheInstrumentWindowsAreMadeWhenChosenInTheWindowMenu)
{
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa& d) {
        launched = true;
        // The run ends once the checks below are through, however they went
        // (the events pumped meanwhile would run a quit asked for now).
        startuptest::QuitAfterwards quit;
        // The launch's windows that wait hidden are made once it has shown its first window.
        pump();
        const std::vector<std::string> listed = entries();
        const struct {
            const char* title;
            bool bold;
        } windows[] = {
            {"on-line Vavedez", true},     {"stimulator", true},      {"two-photon control", false},
            {"two-photon control 2", false}, {"AOD controller", false}, {"focus control", false},
            {"focus control 2", false},    {"stage controller", true}, {"camera", true},
        };
        for (const auto& w : windows) {
            SCOPED_TRACE(w.title);
            EXPECT_EQ(windowTitled(w.title), nullptr) << "made at start";
            const std::string entry = std::string(w.title) + (w.bold ? " *" : "");
            EXPECT_NE(std::find_if(listed.begin(), listed.end(),
                                   [&](const std::string& e) { return e == entry || e.rfind(entry + " > ", 0) == 0; }),
                      listed.end())
                << "not listed as " << entry;
        }
        // The movie recorder is named by its camera.
        std::string recorder;
        for (const std::string& e : listed)
            if (e.find(" movie recorder") != std::string::npos)
                recorder = e;
        ASSERT_FALSE(recorder.empty());
        EXPECT_EQ(recorder.substr(recorder.size() - 2), " *");
        recorder.resize(recorder.size() - 2);
        EXPECT_EQ(windowTitled(recorder), nullptr) << "made at start";

        std::vector<std::string> titles;
        for (const auto& w : windows)
            titles.push_back(w.title);
        titles.push_back(recorder);
        for (const std::string& t : titles) {
            SCOPED_TRACE(t);
            kv::host::MenuItem* item = entryTitled(t);
            ASSERT_NE(item, nullptr);
            d.menuAction(item);
            pump();
            kv::host::Window* w = windowTitled(t);
            std::string all;
            for (kv::host::Window* x : kv::host::appWindows())
                all += "[" + x->title() + "]";
            ASSERT_NE(w, nullptr) << "not made when chosen: " << all;
            EXPECT_TRUE(w->isVisible());
            // Made, the window answers for its entry in the same place.
            EXPECT_EQ(entries(), listed);
            w->orderOut();
        }
        // Chosen again, the same window comes back.
        kv::host::Window* stage = windowTitled("stage controller");
        d.menuAction(entryTitled("stage controller"));
        pump();
        EXPECT_EQ(windowTitled("stage controller"), stage);
        EXPECT_TRUE(stage && stage->isVisible());

        // The camera window's link window enables its on-line A/D box while the
        // on-line window is shown, and disables it when that window is closed.
        BioImageDialog* camera = cameraDialog(0);
        CameraWindowController* link = camera ? CameraWindowController::of(*camera) : nullptr;
        ASSERT_NE(link, nullptr) << "the camera window was made above";
        QWidget* box = nullptr;
        for (QWidget* c : link->linkOtherDevice().widget()->findChildren<QWidget*>())
            if (c->property("tag").toLongLong() == LinkOtherDeviceController::kVavedezBoxTag)
                box = c;
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isEnabled()) << "the on-line window is hidden";
        d.menuAction(entryTitled("on-line Vavedez"));
        pump();
        kv::host::Window* online = windowTitled("on-line Vavedez");
        ASSERT_TRUE(online && online->isVisible());
        EXPECT_TRUE(box->isEnabled()) << "the on-line window is shown and not recording";
        // Its close button hides it.
        auto* onlineWidget = dynamic_cast<kv::qt::QtWindow*>(online);
        ASSERT_NE(onlineWidget, nullptr);
        onlineWidget->widget()->close();
        pump();
        EXPECT_FALSE(online->isVisible());
        EXPECT_FALSE(box->isEnabled()) << "the on-line window was closed";
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    EXPECT_TRUE(launched);
}

// The program's real start-up, offscreen, then the menu commands that bring
// data in without a recording: each opens its window from a scripted panel or
// from the clipboard, and the segment list lists A/D records beside images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ad/tests/recordFixture.h"
#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/tests/startup/startupTestSupport.h"
#include "foundation/LogWindow.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/correlation/CorrelationWindowNS.h"

namespace {

kv::host::MenuItem* itemTitled(kv::host::Menu* m, const std::string& title)
{
    for (int i = 0; m && i < m->itemCount(); ++i)
        if (m->item(i)->title() == title)
            return m->item(i);
    return nullptr;
}

// The item at a path of titles from the main menu ("File", "New", "from Clipboard").
kv::host::MenuItem* menuItem(const std::vector<std::string>& path)
{
    kv::host::Menu* m = mainMenu();
    kv::host::MenuItem* item = nullptr;
    for (const std::string& t : path) {
        // Each menu fills itself as it opens.
        if (m && m->delegate())
            m->delegate()->menuNeedsUpdate(m);
        item = itemTitled(m, t);
        if (!item)
            return nullptr;
        m = item->submenu();
    }
    return item;
}

using startuptest::pump;

// The images whose windows are open.
std::set<BioImage*> openImages()
{
    std::set<BioImage*> out;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = dynamic_cast<windowControllerT*>(w->owner());
        if (auto* im = c ? dynamic_cast<BioImage*>(c->windowt()) : nullptr; im && w->isVisible())
            out.insert(im);
    }
    return out;
}

BioImage* newImage(const std::set<BioImage*>& before)
{
    for (BioImage* im : openImages())
        if (!before.count(im))
            return im;
    return nullptr;
}

std::set<kv::CorrelationUI*> correlationWindows()
{
    std::set<kv::CorrelationUI*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = dynamic_cast<CorrelationWindowNS*>(w); c && c->isVisible())
            out.insert(c->ui);
    return out;
}

// The one correlation window that is open now and was not before; null unless exactly one.
kv::CorrelationUI* newCorrelationWindow(const std::set<kv::CorrelationUI*>& before)
{
    std::vector<kv::CorrelationUI*> added;
    for (kv::CorrelationUI* c : correlationWindows())
        if (!before.count(c))
            added.push_back(c);
    return added.size() == 1 ? added.front() : nullptr;
}

// G(tau) of free 3-D diffusion: N = 2 molecules, tauD = 0.1 ms, structure
// parameter 5; 120 lags from 1 us to 1 s, spaced evenly on a log scale. The
// autocorrelation text gives each lag in seconds with G + 1, lines ending in
// carriage returns.
struct DiffusionCurve {
    std::vector<double> lagsMs, g;
    std::string text;
};
DiffusionCurve diffusionCurve()
{
    DiffusionCurve c;
    const double N = 2, tauD = 1e-4, s = 5;
    char line[64];
    for (int i = 0; i < 120; ++i) {
        const double tau = 1e-6 * std::pow(10.0, 6.0 * i / 119);
        const double g = 1 / N / (1 + tau / tauD) / std::sqrt(1 + tau / (s * s * tauD));
        std::snprintf(line, sizeof line, "%.9g %.9g\r", tau, 1 + g);
        c.text += line;
        c.lagsMs.push_back(tau * 1000);
        c.g.push_back(g);
    }
    return c;
}

}  // namespace

TEST(StartUpMenus, ImportersAndClipboardCommandsOpenTheirWindows)
{
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment& env) {
        kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
        // Every hook of the delegate's environment is the program's own.
        EXPECT_TRUE(env.chooseTextFile && env.showImage && env.openCorrelationWindow && env.makeSegmentElement &&
                    env.freeDiskBytes && env.chooseSegmentFiles && env.openFileDispatcher && env.pumpUntil &&
                    env.optionKeyHeld && env.askPreferenceFile);
    };
    o.afterLaunch = [&](kelv_cocoa& d) {
        launched = true;
        // The run ends once the commands below are through, however they went.
        QTimer::singleShot(0, [] { requestQuit(); });
        kv::PanelHost::setCurrent(&panels);
        auto choose = [&](const std::vector<std::string>& path) {
            kv::host::MenuItem* item = menuItem(path);
            EXPECT_NE(item, nullptr) << path.back();
            if (item)
                d.menuAction(item);
            pump();
        };

        // File > New > "from Clipboard": an image window with the clipboard's pixels.
        QImage picture(7, 5, QImage::Format_Grayscale8);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                picture.setPixel(x, y, qRgb(10 * x + y, 10 * x + y, 10 * x + y));
        QGuiApplication::clipboard()->setImage(picture);
        std::set<BioImage*> before = openImages();
        choose({"File", "New", "from Clipboard"});
        if (BioImage* im = newImage(before)) {
            EXPECT_EQ(im->title, "clipboard");
            // Its window is titled with that name, not the window's own "Image".
            EXPECT_EQ(im->window() ? im->window()->title() : std::string(), "clipboard");
            double v = -1;
            EXPECT_EQ(im->pixelValueAt(v, 3 + 2 * 7, 0, 0, 0, 0), 0);
            EXPECT_EQ(v, 32) << "the pixel at (3, 2)";
        } else {
            ADD_FAILURE() << "\"from Clipboard\" opened no image window";
        }

        // File > Import > "image data as text": the chosen file's image in a window.
        const std::string text = temp.path("cells.txt");
        std::ofstream(text) << "3,2,1 0.5,0,10,\num,um,ms\n1,2,3,4,5,6,\n";
        panels.choose(text);
        before = openImages();
        choose({"File", "Import", "image data as text"});
        ASSERT_FALSE(panels.seen().empty());
        EXPECT_EQ(panels.seen().back().allowedTypes, (std::vector<kv::ContentType>{{"txt", ""}}));
        EXPECT_FALSE(panels.seen().back().allowsMultipleSelection);
        if (BioImage* im = newImage(before)) {
            EXPECT_EQ(im->title, "cells.txt");
            // Its window is titled with that name, not the window's own "Image".
            EXPECT_EQ(im->window() ? im->window()->title() : std::string(), "cells.txt");
            double v = -1;
            EXPECT_EQ(im->pixelValueAt(v, 4, 0, 0, 0, 0), 0);
            EXPECT_FLOAT_EQ(float(v), 5);
        } else {
            ADD_FAILURE() << "\"image data as text\" opened no image window";
        }

        // File > Import > "auto correlation data as text": a correlation
        // window whose curve has the text's 120 points.
        const DiffusionCurve curve = diffusionCurve();
        QGuiApplication::clipboard()->setText(QString::fromStdString(curve.text));
        std::set<kv::CorrelationUI*> windows = correlationWindows();
        choose({"File", "Import", "auto correlation data as text"});
        kv::CorrelationUI* auto1 = newCorrelationWindow(windows);
        ASSERT_NE(auto1, nullptr) << "a correlation window opens";
        const kv::corr::FcsUnit* u = auto1->firstUnit();
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(u->tau.size(), 120u);
        ASSERT_EQ(u->G.size(), 120u);
        for (std::size_t i = 0; i < 120; i += 17) {
            EXPECT_NEAR(u->tau[i], curve.lagsMs[i], 1e-8 * curve.lagsMs[i]) << i;  // nine digits in the text
            EXPECT_NEAR(u->G[i], curve.g[i], 1e-8) << i;
        }
        EXPECT_NEAR(u->maxG, curve.g.front(), 1e-8);

        // File > New > "Correlation Viewer from data in clipboard": a table
        // with a heading names the window's one curve.
        std::string table = "FCCS1 lag G\n";
        for (std::size_t i = 0; i < 120; ++i)
            table += std::to_string(curve.lagsMs[i]) + " " + std::to_string(curve.g[i]) + "\n";
        QGuiApplication::clipboard()->setText(QString::fromStdString(table));
        windows = correlationWindows();
        choose({"File", "New", "Correlation Viewer from data in clipboard"});
        kv::CorrelationUI* viewer = newCorrelationWindow(windows);
        ASSERT_NE(viewer, nullptr) << "a correlation viewer opens";
        const kv::corr::FcsUnit* t = viewer->firstUnit();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->G.size(), 120u);
        EXPECT_EQ(viewer->itemLabel(0), "1FCCS1") << "the curve is named by the table's heading";

        // "List Segments info...": the A/D records of a data file are listed in the log.
        const std::string ad = temp.path("cell.dta");
        ASSERT_FALSE(adtest::writeMinuteRecords(ad, 3).empty());
        theLogWindow().markAppended();
        panels.choose(std::vector<std::string>{ad});
        choose({"File", "List Segments info..."});
        EXPECT_TRUE(panels.seen().back().allowsMultipleSelection);
        EXPECT_EQ(panels.seen().back().message, "Choose files to make segments list.");
        const std::string log = theLogWindow().appendedSinceMark();
        for (const char* id : {"CELL01a000", "CELL01a001", "CELL01a002"})
            EXPECT_NE(log.find(id), std::string::npos) << id << " in\n" << log;

        kv::PanelHost::setCurrent(nullptr);
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    EXPECT_TRUE(launched);
}

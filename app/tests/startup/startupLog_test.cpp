// The program's first start, offscreen: the Log, its only window, opens at the
// screen's top left as wide as its menu bar, which shows every menu of the
// program rather than hiding the last ones behind its extension button.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <filesystem>

#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/tests/startup/startupTestSupport.h"
#include "foundation/PreferenceFile.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"

TEST(StartUpLog, TheFirstLogOpensAtTheTopLeftWithEveryMenuOfItsBarInView)
{
    // A first start: no preferences of an earlier run.
    std::filesystem::remove(defaultPreferenceFilePath());
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa&) {
        launched = true;
        startuptest::QuitAfterwards quit;
        startuptest::pump();
        QWidget* log = nullptr;
        for (kv::host::Window* w : kv::host::appWindows())
            if (auto* q = dynamic_cast<kv::qt::QtWindow*>(w); q && w->title() == "Log" && w->isVisible())
                log = q->widget();
        ASSERT_NE(log, nullptr);
        auto* bar = log->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly);
        ASSERT_NE(bar, nullptr);
        QStringList menus;
        for (QAction* a : bar->actions())
            menus << a->text();
        for (const char* m : {"File", "Edit", "Layout", "Window", "Help"})
            EXPECT_TRUE(menus.contains(QString::fromLatin1(m))) << m;
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << "menus behind the bar's extension button";
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect f = log->frameGeometry();
        EXPECT_TRUE(screen.contains(f));
        EXPECT_LE(std::abs(f.left() - screen.left()), 4) << f.x() << "," << f.y();
        EXPECT_LE(std::abs(f.top() - screen.top()), 4) << f.x() << "," << f.y();
    };
    EXPECT_EQ(startuptest::runProgram(o), 0);
    EXPECT_TRUE(launched);
}

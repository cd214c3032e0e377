// The end of a live resize: at once off X11, and under a window manager on X11
// once the mouse button that drags the window's size comes up.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "platform/qt/qtLiveResize.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// The window's resizes go to the watch, as the window controllers' do; the
// events its views get are counted.
struct Watched : QObject {
    QWidget window;
    QWidget* view = new QWidget(&window);
    int resizes = 0, ended = 0, viewBegan = 0, viewEnded = 0;
    kv::qt::LiveResizeWatch* watch = new kv::qt::LiveResizeWatch(&window, [this] { ++ended; });
    Watched()
    {
        window.installEventFilter(this);
        view->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == &window && e->type() == QEvent::Resize) {
            ++resizes;
            watch->resized();
        }
        if (o == view && e->type() == kv::qt::liveResizeBeganEvent())
            ++viewBegan;
        if (o == view && e->type() == kv::qt::liveResizeEndedEvent())
            ++viewEnded;
        return false;
    }
};

void pumpFor(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done()))
        QTest::qWait(10);
}

int xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args); }

} // namespace

TEST(LiveResize, OffX11EachResizeEndsAtOnce)
{
    kv::qt::testing::app();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "on X11 a resize ends with the mouse button";
    Watched w;
    w.window.resize(200, 120);
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 5000));
    w.window.resize(240, 150);
    pumpFor(50);
    w.window.resize(260, 170);
    pumpFor(50);
    EXPECT_GE(w.resizes, 2);
    EXPECT_EQ(w.ended, w.resizes);
    EXPECT_GE(w.ended, 1);
    EXPECT_EQ(w.viewEnded, w.ended);
    EXPECT_EQ(w.viewBegan, 0);
    EXPECT_FALSE(w.watch->inLiveResize());
}

TEST(LiveResize, UnderAWindowManagerTheEndComesOnceWhenTheButtonComesUp)
{
    kv::qt::testing::app();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs openbox and xdotool";
    QProcess wm;
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.waitForStarted(5000));
    pumpFor(1500);
    {
        Watched w;
        w.window.setGeometry(200, 200, 300, 200);
        w.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 5000));
        pumpFor(500);
        const int before = w.ended;
        w.resizes = 0;
        // Openbox resizes a window dragged with Alt and the right button.
        const QRect f = w.window.frameGeometry();
        ASSERT_EQ(xdotool({"mousemove", QString::number(f.right() - 20), QString::number(f.bottom() - 20)}), 0);
        ASSERT_EQ(xdotool({"keydown", "alt", "mousedown", "3"}), 0);
        for (int step = 0; step < 5; ++step) {
            ASSERT_EQ(xdotool({"mousemove_relative", "--", "12", "9"}), 0);
            pumpFor(100);
        }
        pumpFor(300);
        EXPECT_GT(w.resizes, 0) << "the window manager did not resize the window";
        EXPECT_EQ(w.ended, before) << "no end while the button is held";
        EXPECT_TRUE(w.watch->inLiveResize());
        EXPECT_EQ(w.viewBegan, 1);
        ASSERT_EQ(xdotool({"mouseup", "3", "keyup", "alt"}), 0);
        pumpFor(2000, [&] { return w.ended > before; });
        pumpFor(300);
        EXPECT_EQ(w.ended, before + 1);
        EXPECT_EQ(w.viewEnded, before + 1);
        EXPECT_FALSE(w.watch->inLiveResize());
    }
    wm.terminate();
    wm.waitForFinished(3000);
}

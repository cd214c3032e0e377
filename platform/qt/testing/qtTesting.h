#pragma once
// Test support for windows on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen,
// set by kd_tests). Link kd_qt_testing_main and use kd_tests(... NO_MAIN ...) to
// get a main that starts the application object before the tests run.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kv::host {
class Menu;
class MenuItem;
} // namespace kv::host

namespace kv::qt {
class QtHost;
}

namespace kv::qt::testing {

// The application object, made once (DejaVu Sans pinned as the font). When a
// test ends, the Qt state it changed is put back as a new process has it: no
// host, the host-less main queue, no window margins remembered.
QApplication* app();
// The application object with the Qt host installed as the process's host and
// main queue (main-queue jobs then run in the event loop) until the running test
// ends. Tests that need windows, menus or screens call it first.
kv::qt::QtHost* host();

// An object that goes when the running test ends: a helper a test starts as
// its child (a timer that drives a dialog's steps) stops with the test and
// never acts in a later one.
QObject* testScope();
// Runs the event loop (and the main queue) for about ms milliseconds; 0 runs what
// is pending now.
void pumpEvents(int ms = 0);
// Runs the event loop until done() holds; false when timeoutMs passed first.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// How long a test waits for the window manager to frame, place or move a
// window: it answers within a second on an idle machine, but a full test run
// beside other builds can hold it back for several, and a wait ends as soon as
// the window is where it should be.
constexpr int kWindowManagerWaitMs = 30000;
// Under a window manager, waits until it has framed the windows and they have
// come to rest (nothing to wait for offscreen).
void waitUntilFramedAndAtRest(const std::vector<QWidget*>& shown);
// The window's frame where the display shows it: its content's place and size
// as the X server has them, with the window manager's margins around. The
// toolkit's own geometry can lag behind (a move it asked for that the window
// manager took otherwise); offscreen, the toolkit's frame.
QRect frameOnDisplay(QWidget* w);
// Shows w and waits until it is exposed.
bool showAndWait(QWidget* w);
// The window's pixels as the screen would show them.
QImage grabWindow(QWidget* w);
// The titles of a menu's items in order, and its first item with a title (none
// when absent).
std::vector<std::string> menuTitles(kv::host::Menu* m);
kv::host::MenuItem* menuItemTitled(kv::host::Menu* m, const std::string& title);
// The help button ("?") of a window or dialog; none when it has none.
QAbstractButton* helpButton(QWidget* w);

// Closes, when it goes, the windows that were opened during its life and are
// still shown (by their close box, so their documents go with them), for tests
// whose code under test opens windows the test holds no handle of.
class NewWindowsClosed {
public:
    NewWindowsClosed();
    ~NewWindowsClosed();
    NewWindowsClosed(const NewWindowsClosed&) = delete;
    NewWindowsClosed& operator=(const NewWindowsClosed&) = delete;

private:
    QWidgetList before_;
};

// What keeps a window's texts from being read whole: each label, push button, check
// box and radio button narrower than its text, each pop-up narrower than its longest
// item, each such control not lying wholly inside the window, and each two of them
// that overlap. One line per fault, naming the control and its text; none when the
// layout is sound. Word-wrapped and rich-text labels are left out.
std::vector<std::string> textLayoutFaults(QWidget* window);

// Writes a PDF of one page of width x height points, white with a blue box at
// the rectangle in points (y down from the page's top); false when it cannot.
bool writePdfPageWithABox(const std::string& path, double width, double height, const QRectF& box);

// A picture of width x height pixels of a pattern that codes in many bytes
// (no run or smooth area): a cut in its coded bytes cuts its pixels.
QImage patternPicture(int width, int height);

// A baseline JPEG of the picture (quality 90) as Qt writes it, and changed in
// its headers: `scanStart` the first coefficient its scan header gives (Ss; 1
// makes libjpeg warn "Invalid SOS parameters for sequential JPEG" and decode
// the same pixels), `precision` the sample bits its frame header gives (12: a
// 12-bit JPEG, which the system's libjpeg does not decode). Empty when the
// picture cannot be written.
QByteArray jpegOf(const QImage& picture, int scanStart = 0, int precision = 8);

// A progressive JPEG of the picture (quality 90) as Qt writes it.
QByteArray progressiveJpegOf(const QImage& picture);

// The JPEG with `count` bytes (0x00, 0x01, ...) put between each scan's data
// (and each restart interval's) and the marker after it: libjpeg warns
// "Corrupt JPEG data: N extraneous bytes before marker 0x.." and decodes the
// same pixels.
QByteArray withBytesBeforeMarkers(const QByteArray& jpeg, int count = 6);

// The dark appearance while it lives: the application takes a palette of light
// text on dark windows and buttons; the palette before it comes back after.
class DarkAppearance {
public:
    DarkAppearance();
    ~DarkAppearance();
    DarkAppearance(const DarkAppearance&) = delete;
    DarkAppearance& operator=(const DarkAppearance&) = delete;

private:
    QPalette before_;
};

// The mean luminance (0 black to 1 white, by Rec. 601 weights) of what the icon
// draws at 16 x 16 in the state, weighted by its cover; -1 when it draws nothing.
double iconLuminance(const QIcon& icon, QIcon::State state = QIcon::Off);

} // namespace kv::qt::testing

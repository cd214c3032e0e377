#include "platform/qt/testing/qtTesting.h"

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/alertHost.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/pictures/pictureReadingLimit.h"

namespace kv::qt::testing {

namespace {

// Set while the running test has the Qt host installed.
bool hostInstalled = false;

// The running test's scope object, once asked for.
QPointer<QObject> scope;

// The hooks of the user interface as the running test found them.
struct HooksAtStart {
    kv::host::DialogHost* dialogs = nullptr;
    kv::AlertHost* alerts = nullptr;
    kv::PanelHost* panels = nullptr;
    bool onMainThread = true;
    QList<QPointer<QWidget>> shown; // the windows on the screen
    void take()
    {
        dialogs = kv::host::dialogHost();
        alerts = &kv::AlertHost::current();
        panels = &kv::PanelHost::current();
        onMainThread = kv::dispatch::isMainThread();
        shown.clear();
        if (qApp)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    shown.push_back(w);
    }
    // Closes, by their close box, the windows the test opened and left on the
    // screen, so that the next test does not place its windows around them.
    void closeNewWindows() const
    {
        QList<QPointer<QWidget>> opened;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !shown.contains(w))
                opened.push_back(w);
        if (opened.isEmpty())
            return;
        for (const QPointer<QWidget>& w : opened)
            if (w) // closing one window may take others with it
                w->close();
        QCoreApplication::sendPostedEvents();
        kv::dispatch::drainMainQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
HooksAtStart atStart;

// What a test did to the process's Qt state is undone when it ends, so that the
// next test starts as in a process of its own: without the helpers of its
// scope (testScope) and the windows it left open, without the Qt host and its
// main queue (the jobs it left for the event loop are dropped, as a process's
// end would drop them), with the dialog, alert and panel hosts and the main
// thread it found (the Qt alert host's modal alert would wait offscreen for a
// click that never comes), with no window margins remembered and no modifier
// key held. A dialog host left behind
// would serve the next test's modal waits, which then never run the host-less
// main queue that a worker's sync job waits in.
class QtStateAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { atStart.take(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        delete scope.data();
        atStart.closeNewWindows();
        if (hostInstalled) {
            hostInstalled = false;
            kv::host::setHost(nullptr);
            kv::dispatch::setMainQueueHost({});
            QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
        }
        kv::host::setDialogHost(atStart.dialogs);
        kv::AlertHost::setCurrent(atStart.alerts);
        kv::PanelHost::setCurrent(atStart.panels);
        if (atStart.onMainThread && !kv::dispatch::isMainThread())
            kv::dispatch::setMainThread();
        QtWindow::setFrameMarginsSource(nullptr);
        // The application takes the modifiers of the last key it saw for those
        // held, and a key clicked with Control leaves Control held: Control
        // released with no modifier lets the keyboard go.
        if (QGuiApplication::keyboardModifiers() != Qt::NoModifier) {
            QWidget neutral;
            QTest::keyRelease(&neutral, Qt::Key_Control);
        }
    }
};

} // namespace

QApplication* app()
{
    static QApplication* a = [] {
        // Run by hand, the tests get the offscreen screen ctest gives them (a
        // common laptop's size): the window places they expect need its room.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KD_OFFSCREEN_SCREEN);
        static int argc = 1;
        static char name[] = "kd-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv); // lives until the process ends
        // Pictures read as the program reads them.
        setPictureReadingLimit();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        // Made inside a test, the listener missed its start: the hooks are those
        // of a process without an application object.
        atStart.take();
        ::testing::UnitTest::GetInstance()->listeners().Append(new QtStateAtTestEnd);
        return created;
    }();
    return a;
}

kv::qt::QtHost* host()
{
    app();
    QtHost* h = installQtHost(); // made and installed on the first call
    if (kv::host::host() != h) { // taken away when an earlier test ended
        kv::host::setHost(h);
        kv::dispatch::setMainQueueHost(postToEventLoop, deliverPostedJobs);
    }
    hostInstalled = true;
    return h;
}

QObject* testScope()
{
    if (!scope)
        scope = new QObject(app());
    return scope.data();
}

void pumpEvents(int ms)
{
    app();
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        kv::dispatch::drainMainQueue();
    } while (t.elapsed() < ms);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    app();
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        kv::dispatch::drainMainQueue();
    }
    return true;
}

void waitUntilFramedAndAtRest(const std::vector<QWidget*>& shown)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    pumpUntil(
        [&] {
            return std::all_of(shown.begin(), shown.end(),
                               [](QWidget* w) { return kv::qt::QtWindow::framedMargins(w).has_value(); });
        },
        kWindowManagerWaitMs);
    std::vector<QRect> last;
    pumpUntil(
        [&] {
            std::vector<QRect> now;
            for (QWidget* w : shown)
                now.push_back(w->frameGeometry());
            const bool still = now == last;
            last = now;
            if (!still)
                pumpEvents(200);
            return still;
        },
        kWindowManagerWaitMs);
}

QRect frameOnDisplay(QWidget* w)
{
    QWindow* handle = w->windowHandle();
    // The offscreen platform answers for X11 too, without a connection of its own.
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!handle || !c || !w->isVisible())
        return w->frameGeometry();
    const auto win = xcb_window_t(handle->winId());
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr), &std::free);
    if (!g)
        return w->frameGeometry();
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, g->root, 0, 0), nullptr), &std::free);
    if (!at)
        return w->frameGeometry();
    const qreal ratio = handle->devicePixelRatio();
    const QRect content(qRound(at->dst_x / ratio), qRound(at->dst_y / ratio), qRound(g->width / ratio),
                        qRound(g->height / ratio));
    return content.marginsAdded(handle->frameMargins());
}

bool showAndWait(QWidget* w)
{
    w->show();
    bool ok = QTest::qWaitForWindowExposed(w, 5000);
    pumpEvents();
    return ok;
}

QImage grabWindow(QWidget* w)
{
    pumpEvents();
    return w->grab().toImage();
}

NewWindowsClosed::NewWindowsClosed() : before_(QApplication::topLevelWidgets()) {}

NewWindowsClosed::~NewWindowsClosed()
{
    QList<QPointer<QWidget>> opened;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !before_.contains(w))
            opened.push_back(w);
    for (const QPointer<QWidget>& w : opened)
        if (w) // closing one window may take others with it
            w->close();
    pumpEvents();
}

std::vector<std::string> menuTitles(kv::host::Menu* m)
{
    std::vector<std::string> t;
    for (int i = 0; m && i < m->itemCount(); ++i)
        t.push_back(m->item(i)->title());
    return t;
}

kv::host::MenuItem* menuItemTitled(kv::host::Menu* m, const std::string& title)
{
    for (int i = 0; m && i < m->itemCount(); ++i)
        if (m->item(i)->title() == title)
            return m->item(i);
    return nullptr;
}

QAbstractButton* helpButton(QWidget* w)
{
    for (QAbstractButton* b : w ? w->findChildren<QAbstractButton*>() : QList<QAbstractButton*>())
        if (b->text() == QStringLiteral("?"))
            return b;
    return nullptr;
}

namespace {

// The text a control shows (a pop-up's longest item), or nothing for a control
// whose text is not laid out on one line.
QString shownText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->wordWrap() || label->textFormat() == Qt::RichText || label->text().contains('<')
                   ? QString()
                   : label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    // A text field, but not the editor inside a pop-up or a spin box (which lay it out themselves).
    if (auto* field = qobject_cast<QLineEdit*>(w))
        return field->echoMode() == QLineEdit::Normal && !qobject_cast<QComboBox*>(field->parentWidget()) &&
                       !qobject_cast<QAbstractSpinBox*>(field->parentWidget())
                   ? field->text()
                   : QString();
    QString longest;
    if (auto* popup = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < popup->count(); ++i)
            if (popup->fontMetrics().horizontalAdvance(popup->itemText(i)) >
                popup->fontMetrics().horizontalAdvance(longest))
                longest = popup->itemText(i);
    return longest;
}

// The width a control needs to show its text without cutting it.
int neededWidth(QWidget* w, const QString& text)
{
    const QFontMetrics m(w->font());
    const int textWidth = m.horizontalAdvance(text);
    const QStyle* style = w->style();
    if (auto* label = qobject_cast<QLabel*>(w))
        return textWidth + label->indent() + 2 * label->margin() + w->width() - label->contentsRect().width();
    if (qobject_cast<QCheckBox*>(w))
        return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w) + textWidth;
    if (qobject_cast<QRadioButton*>(w))
        return style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w) + textWidth;
    if (qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox o;
        o.initFrom(w);
        return style->sizeFromContents(QStyle::CT_ComboBox, &o, QSize(textWidth, m.height()), w).width();
    }
    if (auto* field = qobject_cast<QLineEdit*>(w)) {
        // The field's frame, its text margins and the two pixels a line edit keeps on each side.
        const QMargins t = field->textMargins();
        const int frame = field->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) : 0;
        return textWidth + t.left() + t.right() + 2 * frame + 4;
    }
    if (qobject_cast<QPushButton*>(w))
        return textWidth + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    return textWidth;
}

} // namespace

std::vector<std::string> textLayoutFaults(QWidget* window)
{
    std::vector<std::string> faults;
    const QRect inside(QPoint(0, 0), window->size());
    std::vector<std::pair<std::string, QRect>> placed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        const QString text = shownText(w);
        if (text.isEmpty())
            continue;
        const std::string what = w->objectName().toStdString() + " \"" + text.toStdString() + "\"";
        if (const int need = neededWidth(w, text); need > w->width())
            faults.push_back(what + " is cut: " + std::to_string(w->width()) + " wide, needs " + std::to_string(need));
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!inside.contains(at))
            faults.push_back(what + " is not inside the window");
        for (const auto& [other, r] : placed)
            if (r.intersects(at))
                faults.push_back(what + " overlaps " + other);
        placed.emplace_back(what, at);
    }
    return faults;
}

bool writePdfPageWithABox(const std::string& path, double width, double height, const QRectF& box)
{
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QSizeF(width, height), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p;
    if (!p.begin(&writer))
        return false;
    p.fillRect(box, QColor(0, 0, 255));
    return p.end();
}

QImage patternPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    return picture;
}

QByteArray jpegOf(const QImage& picture, int scanStart, int precision)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 90))
        return {};
    // The header segments from the start of image: the frame's precision is
    // the byte after its length, the scan's Ss the third byte from its end.
    for (qsizetype i = 2; i + 4 <= jpeg.size() && std::uint8_t(jpeg[i]) == 0xFF;) {
        const int marker = std::uint8_t(jpeg[i + 1]);
        const qsizetype length = qsizetype(std::uint8_t(jpeg[i + 2])) << 8 | std::uint8_t(jpeg[i + 3]);
        if (marker == 0xC0 && i + 4 < jpeg.size())
            jpeg[i + 4] = char(precision);
        if (marker == 0xDA) {
            if (i + 2 + length - 3 < jpeg.size())
                jpeg[i + 2 + length - 3] = char(scanStart);
            break;
        }
        i += 2 + length;
    }
    return jpeg;
}

QByteArray progressiveJpegOf(const QImage& picture)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    return writer.write(picture) ? jpeg : QByteArray();
}

QByteArray withBytesBeforeMarkers(const QByteArray& jpeg, int count)
{
    QByteArray extra;
    for (int k = 0; k < count; ++k)
        extra.append(char(k));
    QByteArray out = jpeg.left(2);
    qsizetype i = 2;
    const auto byte = [&](qsizetype k) { return k < jpeg.size() ? int(std::uint8_t(jpeg[k])) : -1; };
    while (i + 4 <= jpeg.size() && byte(i) == 0xFF) {
        const int marker = byte(i + 1);
        if (marker == 0xD9)
            break;
        const qsizetype length = qsizetype(byte(i + 2)) << 8 | byte(i + 3);
        out.append(jpeg.mid(i, 2 + length));
        i += 2 + length;
        if (marker != 0xDA)
            continue;
        // The scan's coded data, to the first marker that is neither a
        // stuffed zero nor a restart: before each restart and that marker.
        for (;;) {
            const qsizetype at = i;
            while (i < jpeg.size() && !(byte(i) == 0xFF && byte(i + 1) != 0x00 && byte(i + 1) != 0xFF))
                i += byte(i) == 0xFF ? 2 : 1;
            out.append(jpeg.mid(at, i - at));
            out.append(extra);
            if (i >= jpeg.size() || byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7)
                break;
            out.append(jpeg.mid(i, 2));
            i += 2;
        }
    }
    out.append(jpeg.mid(i));
    return out;
}

DarkAppearance::DarkAppearance() : before_(QApplication::palette())
{
    QPalette dark;
    const QColor window(53, 53, 53), base(35, 35, 35), text(235, 235, 235);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    QApplication::setPalette(dark);
}

DarkAppearance::~DarkAppearance()
{
    QApplication::setPalette(before_);
}

double iconLuminance(const QIcon& icon, QIcon::State state)
{
    const QImage image = icon.pixmap(QSize(16, 16), QIcon::Normal, state).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0, cover = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            sum += a * (0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p)) / 255.0;
            cover += a;
        }
    return cover > 0 ? sum / cover : -1;
}

} // namespace kv::qt::testing

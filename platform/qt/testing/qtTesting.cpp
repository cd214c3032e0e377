#include "platform/qt/testing/qtTesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTest>

#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"

namespace kv::qt::testing {

QApplication* app()
{
    static QApplication* a = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kd-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv); // lives until the process ends
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        return created;
    }();
    return a;
}

kv::qt::QtHost* host()
{
    app();
    kv::qt::QtHost* h = installQtHost();
    // A test that went back to the host-less state took it away: install it again.
    if (kv::host::host() != h) {
        kv::host::setHost(h);
        kv::dispatch::setMainQueueHost([](kv::dispatch::Job job) {
            QMetaObject::invokeMethod(qApp, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
        });
    }
    return h;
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

} // namespace kv::qt::testing

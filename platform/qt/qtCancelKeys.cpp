#include "platform/qt/qtCancelKeys.h"

#include "platform/cancel.h"
#include "platform/keyState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace kv::qt {

namespace {

// The cancel request lasts while Ctrl+. or Esc is held. Its end must not be missed:
// a request left standing makes every later read stop at once as if cancelled.
// The keys may be let go in either order, and the release goes to no window of
// ours when the press closed the window that had the focus (a panel that the key
// stopped): so letting go of '.', Esc or the Control of Ctrl+., and the focus
// moving to another window or program, all end the request.
class CancelKeyFilter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            const bool press = e->type() == QEvent::KeyPress;
            if (press && ((k->key() == Qt::Key_Period && (k->modifiers() & Qt::ControlModifier)) ||
                          k->key() == Qt::Key_Escape)) {
                kv::setCancelRequested(true);
            } else if (!press && !k->isAutoRepeat() &&
                       (k->key() == Qt::Key_Period || k->key() == Qt::Key_Escape || k->key() == Qt::Key_Control)) {
                kv::setCancelRequested(false);
            }
        } else if (e->type() == QEvent::ApplicationDeactivate) {
            kv::setCancelRequested(false);
        }
        return QObject::eventFilter(o, e);  // the key still reaches its window
    }
};

// The keys whose state the program asks about, Qt key to the program's key code.
struct KeyRow {
    int qtKey;
    int code;
};
constexpr KeyRow keyTable[] = {
    {Qt::Key_F1, kv::keys::keyF1},
};

class KeyStateFilter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            const int code = programKeyCode(k->key());
            if (code >= 0 && !(e->type() == QEvent::KeyRelease && k->isAutoRepeat()))
                kv::keys::setDown(code, e->type() == QEvent::KeyPress);
        } else if (e->type() == QEvent::ApplicationDeactivate) {
            for (const KeyRow& r : keyTable)
                kv::keys::setDown(r.code, false);  // the release goes to another program
        }
        return QObject::eventFilter(o, e);
    }
};

} // namespace

int programKeyCode(int qtKey)
{
    for (const KeyRow& r : keyTable)
        if (r.qtKey == qtKey)
            return r.code;
    return -1;
}

void installKeyState()
{
    static KeyStateFilter* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new KeyStateFilter;
    qApp->installEventFilter(filter);
}

void installCancelKeys()
{
    static CancelKeyFilter* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new CancelKeyFilter;
    qApp->installEventFilter(filter);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, filter, [] { kv::setCancelRequested(false); });
}

} // namespace kv::qt

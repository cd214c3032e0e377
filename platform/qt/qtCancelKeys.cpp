#include "platform/qt/qtCancelKeys.h"

#include "platform/cancel.h"
#include "platform/keyState.h"

#include <QApplication>
#include <QKeyEvent>

namespace kv::qt {

namespace {

class CancelKeyFilter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            const bool period = k->key() == Qt::Key_Period && (k->modifiers() & Qt::ControlModifier);
            const bool escape = k->key() == Qt::Key_Escape;
            if (period || escape) {
                if (e->type() == QEvent::KeyPress)
                    kv::setCancelRequested(true);
                else if (!k->isAutoRepeat())
                    kv::setCancelRequested(false);
            }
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
}

} // namespace kv::qt

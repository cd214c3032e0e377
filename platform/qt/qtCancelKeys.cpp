#include "platform/qt/qtCancelKeys.h"

#include "platform/cancel.h"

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

} // namespace

void installCancelKeys()
{
    static CancelKeyFilter* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new CancelKeyFilter;
    qApp->installEventFilter(filter);
}

} // namespace kv::qt

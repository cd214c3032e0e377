#include "platform/qt/signalRelay.h"

#include <QByteArray>

namespace kv::qt {

bool connectSignal(QObject* sender, const char* signal, QObject* context, std::function<void()> f,
                   Qt::ConnectionType type)
{
    auto* relay = new SignalRelay(context, std::move(f));
    // The code of a signal in the string form is '2' (QSIGNAL_CODE), of a slot '1'.
    const QByteArray s = QByteArray("2") + signal;
    if (QObject::connect(sender, s.constData(), relay, "1relay()", type)) {
        // Gone with the sender too, so that a context outliving many senders keeps no relays.
        QObject::connect(sender, "2destroyed()", relay, "1deleteLater()");
        return true;
    }
    delete relay;
    return false;
}

} // namespace kv::qt

#pragma once
// A connection from a signal named by its signature to a function, for the
// classes of libraries the program opens at their first call (Qt Multimedia):
// a connection through a member-function pointer would read the class's
// meta-object, which is data of the library and not reachable at start.
#include <QObject>

#include <functional>

namespace kv::qt {

class SignalRelay : public QObject {
    Q_OBJECT
public:
    SignalRelay(QObject* context, std::function<void()> f) : QObject(context), f_(std::move(f)) {}

public Q_SLOTS:
    void relay() { f_(); }

private:
    std::function<void()> f_;
};

// Calls `f` each time `sender` emits `signal` (its normalised signature, for
// instance "stateChanged(QAudio::State)"), until `context` goes; the
// arguments are not passed on (the function asks the sender for what it
// needs). False when the sender has no such signal.
bool connectSignal(QObject* sender, const char* signal, QObject* context, std::function<void()> f,
                   Qt::ConnectionType type = Qt::AutoConnection);

} // namespace kv::qt

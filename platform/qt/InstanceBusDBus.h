#pragma once
// The instance bus on the D-Bus session bus: each post is one signal
// "notification" (name, payload) on the program's object path and interface.
// Only signals from connections of this same user are accepted; a copy's
// identity is its connection's unique name, which the bus daemon stamps on every
// signal, so no process can post in another copy's name.
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/InstanceBus.h"

namespace kv::qt {

class InstanceBusDBus final : public QObject, public InstanceBus {
    Q_OBJECT
public:
    // Connects to the session bus; without one, connected() is false and the
    // copy runs alone. Create it on the main thread: messages arrive there.
    InstanceBusDBus();
    ~InstanceBusDBus() override;

    bool connected() const override;
    int post(std::string_view name, const Bytes& payload) override;
    int subscribe(std::string_view name, Receiver receiver) override;
    void unsubscribe(int token) override;
    bool otherCopyRunning(std::string_view applicationId) override;
    std::string identity() const override;

    static constexpr const char* kPath = "/org/kelvdesk/InstanceBus";
    static constexpr const char* kInterface = "org.kelvdesk.InstanceBus";
    static constexpr const char* kMember = "notification";

private Q_SLOTS:
    void received(const QDBusMessage& message);

private:
    bool fromSameUser(const QString& sender);

    QDBusConnection bus_;
    bool connected_ = false;
    std::mutex lock_;
    int nextToken_ = 1;
    std::multimap<std::string, std::pair<int, Receiver>> receivers_;
    QHash<QString, bool> senderIsUser_;
    std::optional<bool> otherCopy_;
};

} // namespace kv::qt

#include "platform/qt/InstanceBusDBus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <cctype>
#include <unistd.h>
#include <vector>

namespace kv::qt {

InstanceBusDBus::InstanceBusDBus() : bus_(QDBusConnection::sessionBus())
{
    connected_ = bus_.isConnected();
    if (connected_)
        connected_ = bus_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                  QString::fromLatin1(kMember), this,
                                  SLOT(received(QDBusMessage)));
}

InstanceBusDBus::~InstanceBusDBus()
{
    if (connected_)
        bus_.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QString::fromLatin1(kMember), this, SLOT(received(QDBusMessage)));
}

bool InstanceBusDBus::connected() const
{
    return connected_;
}

int InstanceBusDBus::post(std::string_view name, const Bytes& payload)
{
    if (!connected_)
        return 0; // alone: nobody to reach
    if (payload.size() > kMaxPayload)
        return 256;
    QDBusMessage m = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                QString::fromLatin1(kMember));
    m << QString::fromUtf8(name.data(), qsizetype(name.size()))
      << QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
    return bus_.send(m) ? 0 : 256;
}

int InstanceBusDBus::subscribe(std::string_view name, Receiver receiver)
{
    std::lock_guard<std::mutex> g(lock_);
    int token = nextToken_++;
    receivers_.emplace(std::string(name), std::make_pair(token, std::move(receiver)));
    return token;
}

void InstanceBusDBus::unsubscribe(int token)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = receivers_.begin(); it != receivers_.end(); ++it)
        if (it->second.first == token) {
            receivers_.erase(it);
            return;
        }
}

bool InstanceBusDBus::fromSameUser(const QString& sender)
{
    auto it = senderIsUser_.constFind(sender);
    if (it != senderIsUser_.constEnd())
        return it.value();
    QDBusConnectionInterface* iface = bus_.interface();
    bool same = false;
    if (iface) {
        QDBusReply<uint> uid = iface->serviceUid(sender);
        same = uid.isValid() && uid.value() == uint(::getuid());
    }
    senderIsUser_.insert(sender, same);
    return same;
}

void InstanceBusDBus::received(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() != 2 || args[0].typeId() != QMetaType::QString ||
        args[1].typeId() != QMetaType::QByteArray)
        return;
    if (!fromSameUser(message.service()))
        return; // another user's process may share the bus; its messages are not ours
    const QByteArray bytes = args[1].toByteArray();
    if (std::size_t(bytes.size()) > kMaxPayload)
        return;
    const std::string name = args[0].toString().toStdString();
    const std::string sender = message.service().toStdString();
    Bytes payload(bytes.begin(), bytes.end());
    // Copy the receivers first: a receiver may subscribe or unsubscribe.
    std::vector<Receiver> targets;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto range = receivers_.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            targets.push_back(it->second.second);
    }
    for (auto& r : targets)
        r(payload, sender);
}

std::string InstanceBusDBus::identity() const
{
    if (!connected_)
        return processUniqueID();
    return bus_.baseService().toStdString();
}

bool InstanceBusDBus::otherCopyRunning(std::string_view applicationId)
{
    if (otherCopy_)
        return *otherCopy_;
    bool other = false;
    if (connected_ && bus_.interface()) {
        // A well-known name per application identifier; a second copy queues
        // behind the first and inherits the name when the first goes.
        QString service = QStringLiteral("org.kelvdesk.instance.app_");
        for (char c : applicationId)
            service += (std::isalnum(static_cast<unsigned char>(c)) ? QChar(c) : QChar('_'));
        QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r = bus_.interface()->registerService(
            service, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
        other = r.isValid() && r.value() == QDBusConnectionInterface::ServiceQueued;
    }
    otherCopy_ = other;
    return other;
}

} // namespace kv::qt

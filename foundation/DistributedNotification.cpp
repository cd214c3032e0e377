/*
 * Packs messages into binary property lists for the instance bus and unpacks arriving ones for the
 * host. The bus is given just the name and the bytes, so a message to one copy is filtered by its
 * receivers, in notification().
 */
#include "foundation/DistributedNotification.h"

#include "foundation/messageT.h"
#include "platform/InstanceBus.h"
#include "platform/plist.h"

DistributedNotification::DistributedNotification(messageReceiverT* host, std::string_view name)
    : host_(host), name_(name), uniqueID_(kv::instanceBus().identity())
{
    // The callback holds a bare this, so the subscription must end before the object does; the
    // token kept here lets the destructor do that.
    token_ = kv::instanceBus().subscribe(
        name_, [this](const kv::Bytes& p, const std::string& sender) { notification(p, sender); });
}

DistributedNotification::~DistributedNotification()
{
    kv::instanceBus().unsubscribe(token_);
}

void DistributedNotification::postMessage(std::string_view message, std::string_view to,
                                          const kv::Value& info)
{
    kv::Value d = kv::Value::dictionary();
    d.set("message", kv::Value(message));
    d.set("from", kv::Value(uniqueID_));
    if (!to.empty())
        d.set("to", kv::Value(to));
    // Runs last, so a "to" inside info narrows even a message posted with an empty recipient.
    for (const kv::Entry& e : info.entries())
        d.set(e.first, e.second);
    kv::Bytes bytes;
    if (kv::plist::writeBinary(d, bytes) != 0)
        return; // a value a property list cannot hold: nothing is posted
    kv::instanceBus().post(name_, bytes);
}

void DistributedNotification::notification(const kv::Bytes& payload, const std::string& sender)
{
    if (sender.empty() || sender == uniqueID_ || payload.size() > kv::InstanceBus::kMaxPayload)
        return; // a copy never receives its own messages, nor any whose sender is unknown
    kv::Value info;
    if (kv::plist::readBinary(payload.data(), payload.size(), info) != 0 || !info.isDictionary())
        return;
    info.set("from", kv::Value(sender));
    // No "to" means a message for every copy; a "to" that is not a string matches nobody and is
    // dropped.
    if (const kv::Value* to = info.find("to"))
        if (!(to->asString() && *to->asString() == uniqueID_))
            return;
    if (!host_)
        return;
    messageT m;
    m.code = msgNotification;
    m.object = info;
    // Lets a handler reply through postMessage, with the "from" entry as recipient.
    m.objectRef = this;
    deliverMessage(host_, &m); // the answer is not used
}

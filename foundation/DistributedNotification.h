#pragma once
// A messenger between running copies of the program: it posts dictionaries
// under one notification name on the instance bus and hands received ones to
// its host as window message 30068: `object` the user information, `objectRef`
// the receiving messenger (the "agent" a handler answers through).
//
// User information exchanged between copies:
//   "message"  the message name
//   "from"     the sender's uniqueID (on receipt always replaced by the sender
//              the bus names, so that no copy can speak in another's name)
//   "to"       only for a message to one copy: the recipient's uniqueID
//   further entries of the sender's info, added last (they replace the above)
// The receiving messenger itself (the "agent" a handler answers through) is
// handed to the host beside the dictionary.
#include <string>
#include <string_view>

#include "platform/value.h"

class messageReceiverT;

class DistributedNotification {
public:
    // Listens on the name from now on, for the host (not owned; none: received
    // messages are dropped); the identity is the process's identity on the bus.
    DistributedNotification(messageReceiverT* host, std::string_view name);
    ~DistributedNotification();
    DistributedNotification(const DistributedNotification&) = delete;
    DistributedNotification& operator=(const DistributedNotification&) = delete;

    const std::string& name() const { return name_; }
    const std::string& uniqueID() const { return uniqueID_; }

    // Posts message to one copy (to) or to every other copy (to empty), with info.
    void postMessage(std::string_view message, std::string_view to, const kv::Value& info);
    void postMessage(std::string_view message) { postMessage(message, {}, kv::Value()); }

    // The bus's callback: decodes a payload, sets its "from" to the sender the
    // bus names and delivers it unless it came from this copy, has no known
    // sender or is addressed to another copy.
    void notification(const kv::Bytes& payload, const std::string& sender);

private:
    messageReceiverT* host_;
    std::string name_;
    std::string uniqueID_;
    int token_ = 0;
};

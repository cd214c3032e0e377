#pragma once
// The bus between running copies of the program on one machine, for one user.
// A copy posts a message (a byte payload) under a name; every copy listening on
// that name receives it, the poster included (receivers drop their own
// messages themselves). platform/qt/ implements it on the D-Bus session bus;
// without a bus the copy runs alone: posts reach nobody and it is the primary copy.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The process's globally unique identity, made once: the identity on a bus that
// has none of its own.
const std::string& processUniqueID();

class InstanceBus {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called on the thread that runs the bus's events (the main thread) with the
    // payload and the poster's identity as the bus itself knows it (never taken
    // from the payload, which the poster writes as it likes).
    using Receiver = std::function<void(const Bytes& payload, const std::string& sender)>;

    virtual ~InstanceBus() = default;

    // Whether other copies can be reached at all.
    virtual bool connected() const = 0;
    // Posts the payload under the name at once; 0, or 256 when it could not be sent.
    virtual int post(std::string_view name, const Bytes& payload) = 0;
    // Starts delivering messages posted under the name; answers a token for
    // unsubscribe (0 when nothing will be delivered).
    virtual int subscribe(std::string_view name, Receiver receiver) = 0;
    virtual void unsubscribe(int token) = 0;
    // Whether another copy of the program with this application identifier was
    // running when this copy asked first (asked once; later answers repeat it).
    virtual bool otherCopyRunning(std::string_view applicationId) = 0;
    // This copy's identity on the bus: what receivers are given as the sender of
    // its posts and what a post to this copy alone is addressed to.
    virtual std::string identity() const { return processUniqueID(); }

    // Largest payload a copy accepts; larger messages are dropped unread.
    static constexpr std::size_t kMaxPayload = 16u << 20;
};

// The bus of the process: the one installed, else a bus that reaches nobody.
InstanceBus& instanceBus();
// Installs the process's bus (not owned); none goes back to running alone.
void setInstanceBus(InstanceBus* bus);

} // namespace kv

#include "platform/InstanceBus.h"

#include "platform/tempFolder.h"

#include <atomic>

namespace kv {

namespace {

// Running alone: nothing to reach, nothing to receive.
class AloneBus final : public InstanceBus {
public:
    bool connected() const override { return false; }
    int post(std::string_view, const Bytes&) override { return 0; }
    int subscribe(std::string_view, Receiver) override { return 0; }
    void unsubscribe(int) override {}
    bool otherCopyRunning(std::string_view) override { return false; }
};

AloneBus alone;
std::atomic<InstanceBus*> installed{nullptr};

} // namespace

InstanceBus& instanceBus()
{
    InstanceBus* b = installed.load();
    return b ? *b : alone;
}

void setInstanceBus(InstanceBus* bus)
{
    installed.store(bus);
}

const std::string& processUniqueID()
{
    static const std::string id = newUUIDString();
    return id;
}

} // namespace kv

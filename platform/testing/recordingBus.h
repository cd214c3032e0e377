#pragma once
// An instance bus for tests: every copy is this one ("SELF"), nothing is
// received, and what is posted is kept as the decoded dictionaries.
#include <string>
#include <string_view>
#include <vector>

#include "platform/InstanceBus.h"
#include "platform/plist.h"

namespace kdtest {

class RecordingBus : public kv::InstanceBus {
public:
    std::vector<kv::Value> posts;
    bool connected() const override { return true; }
    int post(std::string_view, const Bytes& payload) override
    {
        kv::Value v;
        kv::plist::readBinary(payload.data(), payload.size(), v);
        posts.push_back(v);
        return 0;
    }
    int subscribe(std::string_view, Receiver) override { return 1; }
    void unsubscribe(int) override {}
    bool otherCopyRunning(std::string_view) override { return false; }
    std::string identity() const override { return "SELF"; }
};

}  // namespace kdtest

#pragma once
// Collects what is written to the log while it lives.
#include <string>
#include <string_view>

#include "foundation/log.h"

namespace adtest {

struct LogCapture final : kv::log::Sink {
    LogCapture() : previous(kv::log::setSink(this)) {}
    ~LogCapture() override { kv::log::setSink(previous); }
    void write(std::string_view t) override { text += t; }
    kv::log::Sink* previous;
    std::string text;
};

}  // namespace adtest

#pragma once
// Collects what is written to the log while it lives.
#include <string>
#include <string_view>

#include "foundation/log.h"

struct LogCapture : kv::log::Sink {
    std::string text;
    kv::log::Sink* previous;
    LogCapture() : previous(kv::log::setSink(this)) {}
    ~LogCapture() override { kv::log::setSink(previous); }
    void write(std::string_view t) override { text += t; }
};

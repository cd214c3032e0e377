#include "platform/cancel.h"

#include <atomic>

namespace kv {

namespace {
std::atomic<bool> requestedFlag{false};
}

bool cancelRequested() { return requestedFlag.load(std::memory_order_relaxed); }
void setCancelRequested(bool requested) { requestedFlag.store(requested, std::memory_order_relaxed); }

} // namespace kv

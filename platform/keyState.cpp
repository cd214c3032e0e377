#include "platform/keyState.h"

#include <atomic>

namespace kv::keys {

namespace {
// Key codes are below 128.
std::atomic<bool> down[128];
} // namespace

bool isDown(int keyCode)
{
    return keyCode >= 0 && keyCode < 128 && down[keyCode].load();
}

void setDown(int keyCode, bool on)
{
    if (keyCode >= 0 && keyCode < 128)
        down[keyCode].store(on);
}

} // namespace kv::keys

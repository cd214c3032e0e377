/*
 * Turns printf-style failure messages into one process-wide text guarded by a mutex. Both entry
 * points pass their arguments to the same helper, and a newer message replaces the older one.
 */
#include "foundation/socketErrors.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kv::socketErrors {

namespace {
std::mutex lock;
std::string pending;

int store(const char* format, va_list args)
{
    std::vector<char> buffer(100000);
    // A null format skips the formatting, and this terminator then makes the stored text empty.
    buffer[0] = 0;
    if (format)
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
    std::lock_guard<std::mutex> g(lock);
    pending = buffer.data();
    return 266;
}
} // namespace

int errorfC(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = store(format, args);
    va_end(args);
    return r;
}

int errorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = store(format, args);
    va_end(args);
    return r;
}

std::string lastMessage()
{
    std::lock_guard<std::mutex> g(lock);
    return pending;
}

} // namespace kv::socketErrors

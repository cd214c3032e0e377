// Sends printed text to the log window, formats into callers' buffers and reports failed checks
// and warnings. ns_print and ns_println go through ns_vprint, which drops text while printing is
// off, to _ns_vfprint, which turns standard output into a queued append. The default handlers
// print the same way, so their messages vanish too while printing is off.
#define NS_MODULE "ns/src/std/nsprint"
#include "neuron/ns/src/std/nsprint.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "platform/dispatch.h"

namespace {

std::atomic<bool> printEnabled{false};

// Formats into a fresh 4096-byte buffer and queues its append on the main
// queue, so text from one thread reaches the log in the order printed. A
// buffer that cannot be had sends the empty text.
void printToLog(const nschar* format, va_list args)
{
    constexpr nssize kSize = 4096;
    auto* buffer = static_cast<nschar*>(std::calloc(kSize, 1));
    if (buffer)
        std::vsnprintf(buffer, kSize, format, args);
    // The text is formatted before queuing because args is valid only during the call. The queued
    // block owns the buffer and frees it; text that is not valid UTF-8 is appended as empty.
    kv::dispatch::async([buffer] {
        std::string text;
        if (buffer && kv::log::isValidUtf8(buffer))
            text = buffer;
        std::free(buffer);
        kv::log::appendText(text);
    });
}

} // namespace

nserror _ns_vsnprint(nschar* buffer, nssize size, const nschar* format, va_list args)
{
    // Only a negative result is an error, so cut text still answers NS_NO_ERROR: 20 characters
    // into a 10-byte buffer leave 9 and the terminator.
    return std::vsnprintf(buffer, size, format, args) < 0 ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror _ns_vfprint(std::FILE* stream, const nschar* format, va_list args)
{
    if (stream == stdout) {
        printToLog(format, args);
        return NS_NO_ERROR;
    }
    return std::vfprintf(stream, format, args) < 0 ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror ns_vprint(const nschar* format, va_list args)
{
    // Tested when the call is made, not when the append runs: text queued before printing is
    // turned off still appears. Relaxed order is enough since the flag guards no other data.
    if (!printEnabled.load(std::memory_order_relaxed))
        return NS_NO_ERROR;
    return _ns_vfprint(stdout, format, args);
}

nserror ns_print(const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    const nserror e = ns_vprint(format, args);
    va_end(args);
    return e;
}

nserror ns_println(const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    // Text and newline are queued separately, so another thread's text can land between them.
    const nserror e = ns_vprint(format, args);
    va_end(args);
    if (ns_is_error(e))
        return e;
    return ns_print("\n");
}

void ns_print_set_enabled(nsboolean enabled)
{
    printEnabled.store(enabled != 0, std::memory_order_relaxed);
}

nsboolean ns_print_is_enabled()
{
    return printEnabled.load(std::memory_order_relaxed);
}

nserror ns_vsnprint(nschar* buffer, nssize size, const nschar* format, va_list args)
{
    return _ns_vsnprint(buffer, size, format, args);
}

nserror ns_snprint(nschar* buffer, nssize size, const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    const nserror e = _ns_vsnprint(buffer, size, format, args);
    va_end(args);
    return e;
}

nserror ns_sprint(nschar* buffer, const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    const nserror e = _ns_vsnprint(buffer, 4096, format, args);
    va_end(args);
    return e;
}

// ---- verification and warnings ----

void ns_default_verify_handler(const nschar* expression, const nschar* location, const nschar* details)
{
    ns_print("\n");
    ns_println("ns_verify( '%s' ) failed at %s", expression, location);
    if (details)
        ns_println("details: %s", details);
}

NsVerifyHandler ns_verify_handler()
{
    return ns_default_verify_handler; // no other handler is ever installed
}

void ns_default_warning_handler(const nschar* format, va_list args)
{
    static const nschar* const kLevels[] = {"(level::caution)", "(level::recoverable)", "(level::critical)",
                                            "(level::fatal)"};
    ns_print("**warning");
    // The tests run left to right and stop at the terminator, so a short format is not read past
    // its end. "<3>disk full" takes kLevels[2] and prints "**warning(level::critical)** disk
    // full"; without a prefix the level is left out.
    if (format[0] == '<' && format[1] >= '1' && format[1] <= '4' && format[2] == '>') {
        ns_print("%s", kLevels[format[1] - '1']);
        format += 3;
    }
    ns_print("** ");
    ns_vprint(format, args);
    ns_print("\n");
}

NsWarningHandler ns_warning_handler()
{
    return ns_default_warning_handler;
}

void ns_warning(const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    ns_warning_handler()(format, args);
    va_end(args);
}

void ns_verify_failed_at(const nschar* module, const nschar* expression, int line)
{
    nschar location[160];
    ns_snprint(location, sizeof location, "ns::%s::__FUNCTION__()::%d", module, line);
    ns_verify_handler()(expression, location, nullptr);
}

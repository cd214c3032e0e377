#include "foundation/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kv::log {

namespace {

std::recursive_mutex& logLock()
{
    static std::recursive_mutex m;
    return m;
}

Sink* currentSink = nullptr; // guarded by logLock

void appendLocked(std::string_view text)
{
    if (currentSink) {
        currentSink->write(text);
        return;
    }
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

Sink* setSink(Sink* sink)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    Sink* old = currentSink;
    currentSink = sink;
    return old;
}

void exclusive(void (*job)(void*), void* context)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    job(context);
}

void appendText(std::string_view text)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    appendLocked(text);
}

void setVisible(bool show)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (currentSink)
        currentSink->show(show);
}

bool isValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80)
            continue;
        int more;
        unsigned min;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            min = 0x80;
            c &= 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            min = 0x800;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            min = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += more;
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}

void printText(bool show, std::string_view text)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (show && currentSink)
        currentSink->bringForward();
    appendLocked(text);
}

void printCString(bool show, const char* text)
{
    std::string_view s = text ? std::string_view(text) : std::string_view();
    printText(show, isValidUtf8(s) ? s : std::string_view());
}

void vprintf(bool show, const char* format, va_list args)
{
    char buffer[20000];
    buffer[0] = 0;
    if (format)
        std::vsnprintf(buffer, sizeof buffer, format, args);
    printCString(show, buffer);
}

void printf(bool show, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(show, format, args);
    va_end(args);
}

} // namespace kv::log

#include "platform/testing/largestHeapRequest.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KD_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KD_SANITIZED_HEAP 1
#endif
#endif

namespace {
std::atomic<int> armed{0};
std::atomic<std::size_t> largest{0};

inline void note(std::size_t n)
{
    if (armed.load(std::memory_order_relaxed) == 0)
        return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}
} // namespace

#ifndef KD_SANITIZED_HEAP
// The C library's own entry points, which its malloc, calloc and realloc are.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t n)
{
    note(n);
    return __libc_malloc(n);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    std::size_t n = 0;
    note(__builtin_mul_overflow(count, size, &n) ? static_cast<std::size_t>(-1) : n);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t n)
{
    note(n);
    return __libc_realloc(p, n);
}
#endif

namespace kvtest {

LargestHeapRequest::LargestHeapRequest()
{
    largest.store(0);
    armed.fetch_add(1);
}
LargestHeapRequest::~LargestHeapRequest() { armed.fetch_sub(1); }
std::size_t LargestHeapRequest::bytes() const { return largest.load(); }
bool LargestHeapRequest::available()
{
#ifdef KD_SANITIZED_HEAP
    return false;
#else
    return true;
#endif
}

} // namespace kvtest

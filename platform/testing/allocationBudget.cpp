#include "platform/testing/allocationBudget.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
thread_local bool armed = false;
thread_local std::size_t left = 0, asked = 0;
thread_local long long held = 0, most = 0;

void* allocate(std::size_t n)
{
    if (armed && n > left)
        throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    if (armed) {
        left -= n;
        asked += n;
        held += static_cast<long long>(malloc_usable_size(p));
        if (held > most)
            most = held;
    }
    return p;
}

void release(void* p) noexcept
{
    if (armed && p)
        held -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
} // namespace

// Every plain allocation of the test program passes the budget check; the
// library's operator delete frees with free, which matches malloc.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace kvtest {

AllocationBudget::AllocationBudget(std::size_t bytes)
{
    armed = true;
    left = bytes;
    asked = 0;
    held = most = 0;
}
AllocationBudget::~AllocationBudget() { armed = false; }
std::size_t AllocationBudget::used() const { return asked; }
std::size_t AllocationBudget::peak() const { return most > 0 ? static_cast<std::size_t>(most) : 0; }

} // namespace kvtest

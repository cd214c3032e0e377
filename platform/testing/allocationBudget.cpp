#include "allocationBudget.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool armed = false;
thread_local std::size_t left = 0, asked = 0;

void* allocate(std::size_t n)
{
    if (armed) {
        if (n > left)
            throw std::bad_alloc();
        left -= n;
        asked += n;
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every plain allocation of the test program passes the budget check; the
// library's operator delete frees with free, which matches malloc.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kvtest {

AllocationBudget::AllocationBudget(std::size_t bytes)
{
    armed = true;
    left = bytes;
    asked = 0;
}
AllocationBudget::~AllocationBudget() { armed = false; }
std::size_t AllocationBudget::used() const { return asked; }

} // namespace kvtest

#include "platform/lazyLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace kv {

void LazyLibrary::open()
{
    for (int i = 0; sonames_[i]; ++i) {
        if (i == kMaxLibraries) {
            std::fprintf(stderr, "Kelv Desk: too many libraries for %s\n", name_);
            std::abort();
        }
        // Global, as if the program had been linked with them: libraries
        // opened later see their symbols, C++ type information stays one.
        handles_[i] = ::dlopen(sonames_[i], RTLD_NOW | RTLD_GLOBAL);
        if (!handles_[i]) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "Kelv Desk cannot open %s: %s\n", sonames_[i], why ? why : "not found");
            std::abort();
        }
    }
    opened_.store(true, std::memory_order_release);
}

void* LazyLibrary::resolve(unsigned long index)
{
    std::call_once(once_, [this] { open(); });
    void* f = nullptr;
    for (int i = 0; !f && i < kMaxLibraries && handles_[i]; ++i)
        f = ::dlsym(handles_[i], symbols_[index]);
    if (!f) {
        std::fprintf(stderr, "Kelv Desk cannot find %s in the libraries of %s\n", symbols_[index], name_);
        std::abort();
    }
    // Another thread may store the same function at the same time.
    __atomic_store_n(&slots_[index], f, __ATOMIC_RELEASE);
    return f;
}

} // namespace kv

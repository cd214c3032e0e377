#pragma once
// A shared library the program opens at the first call of one of its
// functions instead of at start. The build gives every function of the library
// that the program calls an entry of the same name, which jumps through a slot
// (cmake/lazy-stubs.sh writes them); until the function is known, the slot
// leads to `resolve`, which opens the library, finds the function and puts it
// in the slot, so that later calls go straight there. A start of the program
// then loads only the libraries of the features it uses.
#include <atomic>
#include <mutex>

namespace kv {

class LazyLibrary {
public:
    // sonames and symbols end with a null pointer; slots has one place per symbol.
    LazyLibrary(const char* name, const char* const* sonames, const char* const* symbols, void** slots)
        : name_(name), sonames_(sonames), symbols_(symbols), slots_(slots)
    {
    }

    // The function of symbol `index`, stored in its slot. Opens the libraries
    // on the first call (once, whichever thread comes first). A library or
    // function that cannot be found ends the program with a message: they are
    // installed with the program, and no call can go on without its function.
    void* resolve(unsigned long index);

    // Whether the libraries have been opened.
    bool opened() const { return opened_.load(std::memory_order_acquire); }

private:
    void open();

    const char* name_;
    const char* const* sonames_;
    const char* const* symbols_;
    void** slots_;
    std::once_flag once_;
    std::atomic<bool> opened_{false};
    static constexpr int kMaxLibraries = 8;
    void* handles_[kMaxLibraries] = {};
};

} // namespace kv

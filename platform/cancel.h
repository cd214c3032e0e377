#pragma once
// The process-wide cancel request of long operations (Command-period). The user
// interface sets it while the user holds Ctrl+. or Esc and clears it when the key
// is released; tests set it directly. Long reads poll it between chunks and stop
// with 257 (cancelled by the user). Readers only look; they never clear it.
#include <functional>

namespace kv {

bool cancelRequested();
void setCancelRequested(bool requested);

// A waiter that sleeps on a condition of its own (a recording between frames)
// is told each time the request is set, on the setting thread, so that even a
// short press wakes it. The observer must not block. Removing it waits for a
// call under way, so nothing reaches the observer after the removal.
int addCancelObserver(std::function<void()> observer);
void removeCancelObserver(int id);

// Keeps an observer for the life of a scope.
class CancelObserverScope {
public:
    explicit CancelObserverScope(std::function<void()> observer) : id_(addCancelObserver(std::move(observer))) {}
    ~CancelObserverScope() { removeCancelObserver(id_); }
    CancelObserverScope(const CancelObserverScope&) = delete;
    CancelObserverScope& operator=(const CancelObserverScope&) = delete;

private:
    int id_;
};

} // namespace kv

/*
 * Keeps one process-wide flag that is polled without a lock, and a mutex-guarded list of callbacks
 * that run, under that mutex, whenever the flag is set.
 */
#include "platform/cancel.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace kv {

namespace {
std::atomic<bool> requestedFlag{false};

struct Observers {
    std::mutex lock;
    std::vector<std::pair<int, std::function<void()>>> list;
    int nextId = 1;
};

Observers& observers()
{
    static Observers o;
    return o;
}
} // namespace

bool cancelRequested() { return requestedFlag.load(std::memory_order_relaxed); }

void setCancelRequested(bool requested)
{
    // Stored before the lock is taken, so a waiter that registers first and then polls can't miss
    // a request: it either gets the call or sees the flag.
    requestedFlag.store(requested, std::memory_order_relaxed);
    if (!requested)
        return;
    Observers& o = observers();
    std::lock_guard<std::mutex> g(o.lock);
    // The mutex is not recursive, so an observer must not add or remove observers from here.
    for (const auto& entry : o.list)
        entry.second();
}

int addCancelObserver(std::function<void()> observer)
{
    Observers& o = observers();
    std::lock_guard<std::mutex> g(o.lock);
    const int id = o.nextId++;
    o.list.emplace_back(id, std::move(observer));
    return id;
}

void removeCancelObserver(int id)
{
    Observers& o = observers();
    std::lock_guard<std::mutex> g(o.lock);
    for (auto it = o.list.begin(); it != o.list.end(); ++it)
        if (it->first == id) {
            o.list.erase(it);
            return;
        }
}

} // namespace kv

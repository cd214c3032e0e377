#pragma once
// A mailbox for settings that change faster than the device or job behind them
// can follow. It keeps only the newest posted value and runs at most one
// background worker, which hands the newest value to the handler, then the next
// newest, until nothing newer has arrived. Values posted while the handler runs
// replace each other; the handler sees the last one.
//
// The worker's claim and the pending flag live under one lock, and the worker
// gives up its claim in the same critical section in which it finds nothing
// pending. So a value posted while the worker finishes either is taken by that
// worker or starts a new one; it is never left behind.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

template <class T>
class LastValueCue {
public:
    using Handler = std::function<void(T)>;

    LastValueCue() = default;
    LastValueCue(const LastValueCue&) = delete;
    LastValueCue& operator=(const LastValueCue&) = delete;

    // Stores the value; called under the lock.
    virtual void set(T v) { value = v; }

    // Waits for a running worker to finish.
    virtual ~LastValueCue()
    {
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [this] { return !workerClaim; });
    }

    // Stores the value and makes sure a worker hands it to a handler. The handler
    // used is the one given with the post that started the running worker.
    void post(T v, Handler handler)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            set(v);
            pending = true;
            if (workerClaim)
                return; // the running worker picks the value up
            workerClaim = true;
        }
        std::thread([this, h = std::move(handler)] { work(h); }).detach();
    }

    // Whether a worker is handing values over now.
    bool executing()
    {
        std::lock_guard<std::mutex> guard(lock);
        return workerClaim;
    }

protected:
    T value{};
    bool pending = false;
    std::mutex lock;         // guards value, pending and workerClaim
    bool workerClaim = false; // true from a worker's start to its end

private:
    std::condition_variable finished;

    void work(const Handler& handler)
    {
        for (;;) {
            T copy;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!pending) {
                    workerClaim = false;
                    finished.notify_all();
                    return; // nothing of this cue is touched after the lock is gone
                }
                copy = value;
                pending = false;
            }
            if (handler)
                handler(copy);
        }
    }
};

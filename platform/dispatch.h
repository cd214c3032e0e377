#pragma once
// The program's dispatch facade, in place of the system's dispatch queues:
//  - parallel loops and ordered pipelines on oneTBB, which only dispatch.cpp
//    sees (each index is one job, as the callers split their work: one job per
//    plane, per row block, ...; loops may nest);
//  - the main queue: async() queues a job for the main thread, sync() runs one
//    there and waits (inline when already on the main thread). The user-interface
//    host installs the poster that hands jobs to its event loop; without a host
//    (tests, batch tools) jobs wait until the main thread calls drainMainQueue();
//  - a concurrent queue (globalAsync), serial queues, groups, semaphores, timers.
// No exception leaves a job: a job waited for (sync, a serial queue's sync, a
// parallel loop) passes its exception on to the caller that waits; any other
// job ends where it threw and the task-failure report tells of it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv::dispatch {

using Job = std::function<void()>;

// A loop body over a range of indices, referred to, not owned: it must outlive
// the call it is passed to. Made from a callable taking (begin, end), or from one
// taking one index, which is called for each index of the range in a loop
// compiled at the caller, so the loop pays one indirect call per range.
class IndexRangeBody {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, IndexRangeBody> &&
                 (std::is_invocable_v<F&, std::size_t, std::size_t> || std::is_invocable_v<F&, std::size_t>))
    IndexRangeBody(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_(&callRange<std::remove_reference_t<F>>)
    {
    }
    void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

private:
    template <class F>
    static void callRange(void* object, std::size_t begin, std::size_t end)
    {
        F& f = *static_cast<F*>(object);
        if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t>) {
            f(begin, end);
        } else {
            for (std::size_t i = begin; i != end; ++i)
                f(i);
        }
    }
    void* object_;
    void (*call_)(void*, std::size_t, std::size_t);
};

// Runs the body over every index of [0, count), in parallel, and returns when all
// are done. Each index is one job: ranges handed to the body may hold one index
// or several, as the pool splits the work. A loop may be started inside a job of
// another, also while holding a lock that the other loop's jobs take: a thread
// waiting for the inner loop takes no job of the outer one.
void parallelFor(std::size_t count, IndexRangeBody body);

// Like parallelFor, but the range is cut once into one even share per worker
// and no worker takes from another's share. For short loops of equal jobs that
// run again and again over the same data: each worker gets the same share each
// time, so what it read last time is still in its cache. The loop ends with its
// slowest share, so jobs of uneven length belong in parallelFor.
void parallelForEvenly(std::size_t count, IndexRangeBody body);

// A pipeline of three stages with at most inFlight items under way: read makes
// the next item, one call at a time, and answers none at the end of the stream;
// work transforms items in parallel; done takes them one at a time, in the order
// read. False when a stage threw (an allocation failed): the items under way are
// dropped.
using PipelineItem = std::shared_ptr<void>;
bool orderedPipeline(std::size_t inFlight, const std::function<PipelineItem()>& read,
                     const std::function<PipelineItem(PipelineItem)>& work,
                     const std::function<void(PipelineItem)>& done);

// Number of worker threads a parallel loop can use.
int concurrency();

// The sentence a job's exception becomes where no caller waits for the job
// (a job of globalAsync, of a group, of a serial queue's async, of the main
// queue's async, a timer's tick): "A task in the background stopped: there
// was not enough memory for it." (without its end of line).
std::string taskFailureText(std::exception_ptr error);
// Receives those sentences, from the thread the job ran on; none installed:
// standard error. The program installs the Log at start.
void setTaskFailureReport(std::function<void(const std::string&)> report);

// ---- main queue ----

// True on the thread that owns the user interface (the process's first thread,
// unless the host names another with setMainThread).
bool isMainThread();
void setMainThread();

// Queues job for the main thread and returns at once.
void async(Job job);
// Runs job on the main thread and waits for it; inline on the main thread. The
// main thread must not wait for the caller meanwhile.
void sync(Job job);

// The host's poster: hands a job to the main thread's event loop. Jobs queued
// before the poster was installed are handed over at once. An empty poster
// returns to the host-less queue. deliver, when given, runs at once the jobs the
// poster has handed to the event loop and that have not run yet (only those, not
// the window system's other events), so that a wait on the main thread can serve
// them under the host too.
void setMainQueueHost(std::function<void(Job)> poster, std::function<void()> deliver = {});
// On the main thread: runs the jobs waiting for it (also those they queue): the
// host's through its deliver step, then those of the host-less queue, and
// answers how many of the latter ran. Elsewhere 0, running nothing.
int drainMainQueue();

// ---- concurrent queue ----

// Runs job on a worker thread of the shared pool.
void globalAsync(Job job);

// ---- serial queues ----

// Runs its jobs one at a time, in the order given, on a thread of its own.
// Destruction runs the jobs still queued, then stops the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label = {});
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Job job);
    // Runs job on the queue and waits; inline when called from the queue itself.
    void sync(Job job);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();
    std::string label_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// ---- groups ----

// Counts jobs in flight; wait() returns when all have left.
class Group {
public:
    Group() = default;
    ~Group(); // waits for the jobs still in flight
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    void enter();
    void leave();
    // Runs job on the shared pool as a member of the group.
    void async(Job job);
    // Runs job on queue as a member of the group.
    void async(SerialQueue& queue, Job job);
    void wait();
    // False when the time ran out first.
    bool waitFor(std::chrono::milliseconds timeout);
    // Queues job on the main queue once the group is empty (at once when it is).
    void notify(Job job);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long count_ = 0;
    std::vector<Job> notify_;
};

// ---- semaphores ----

class Semaphore {
public:
    explicit Semaphore(std::ptrdiff_t initial = 0) : s_(initial) {}
    void signal() { s_.release(); }
    void wait() { s_.acquire(); }
    // False when the time ran out first.
    bool waitFor(std::chrono::milliseconds timeout) { return s_.try_acquire_for(timeout); }

private:
    std::counting_semaphore<> s_;
};

// ---- timers ----

// A one-shot or repeating timer whose handler runs on the main queue, or on a
// serial queue when one is given. Cancelling (or destroying) the timer stops
// every tick not yet run.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Replaces any running schedule. The first tick comes after one interval.
    void start(double intervalSeconds, bool repeats, Job handler, SerialQueue* queue = nullptr);
    void cancel();
    // True from start until cancel, or until a one-shot timer has fired.
    bool isValid() const;
    double interval() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kv::dispatch

#include "platform/dispatch.h"
#include "platform/dispatchSyncOrQueue.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace kv::dispatch {

// ---- jobs that throw ----

namespace {

struct FailureReport {
    std::mutex m;
    std::function<void(const std::string&)> report;
};

FailureReport& failureReport()
{
    static FailureReport* r = new FailureReport; // never destroyed: workers may report during exit
    return *r;
}

void reportTaskFailure(std::exception_ptr error) noexcept
{
    try {
        const std::string text = taskFailureText(error);
        std::function<void(const std::string&)> report;
        {
            std::lock_guard lock(failureReport().m);
            report = failureReport().report;
        }
        if (report)
            report(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    } catch (...) {
        std::fputs("A task in the background stopped.\n", stderr);
    }
}

// Runs a job no caller waits for: what it throws ends it and is reported.
void runReporting(const Job& job) noexcept
{
    try {
        job();
    } catch (...) {
        reportTaskFailure(std::current_exception());
    }
}

// Runs a job a caller waits for: what it throws is kept for that caller.
void runKeeping(const Job& job, std::exception_ptr& error) noexcept
{
    try {
        job();
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace

std::string taskFailureText(std::exception_ptr error)
{
    std::string cause;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        cause = "there was not enough memory for it";
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
    }
    return cause.empty() ? "A task in the background stopped." : "A task in the background stopped: " + cause + ".";
}

void setTaskFailureReport(std::function<void(const std::string&)> report)
{
    std::lock_guard lock(failureReport().m);
    failureReport().report = std::move(report);
}

namespace {

// How many parallel loops the main thread is inside (it waits in each for the
// jobs that run elsewhere).
std::atomic<int> mainThreadLoops{0};

// Counts a parallel loop run by the main thread for its length.
class MainThreadLoop {
public:
    MainThreadLoop() : counted_(isMainThread())
    {
        if (counted_)
            mainThreadLoops.fetch_add(1);
    }
    ~MainThreadLoop()
    {
        if (counted_)
            mainThreadLoops.fetch_sub(1);
    }
    MainThreadLoop(const MainThreadLoop&) = delete;
    MainThreadLoop& operator=(const MainThreadLoop&) = delete;

private:
    bool counted_;
};

template <class Partitioner>
void runLoop(std::size_t count, IndexRangeBody body, const Partitioner& partitioner)
{
    if (count == 0)
        return;
    if (count == 1) {
        body(0, 1);
        return;
    }
    // Counted before any job starts: a job that asks whether the main thread
    // waits for it finds it so.
    const MainThreadLoop counted;
    // A thread that waits for the jobs of this loop runs only jobs of this loop
    // (and of loops inside them), never a job of a loop around it: a caller may
    // hold a lock that such a job would wait for.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, count, 1),
            [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); }, partitioner);
    });
}

} // namespace

void parallelFor(std::size_t count, IndexRangeBody body)
{
    runLoop(count, body, tbb::auto_partitioner());
}

void parallelForEvenly(std::size_t count, IndexRangeBody body)
{
    runLoop(count, body, tbb::static_partitioner());
}

bool orderedPipeline(std::size_t inFlight, const std::function<PipelineItem()>& read,
                     const std::function<PipelineItem(PipelineItem)>& work,
                     const std::function<void(PipelineItem)>& done)
{
    const MainThreadLoop counted;
    try {
        tbb::parallel_pipeline(
            inFlight,
            tbb::make_filter<void, PipelineItem>(tbb::filter_mode::serial_in_order,
                                                 [&](tbb::flow_control& fc) {
                                                     PipelineItem item = read();
                                                     if (!item)
                                                         fc.stop();
                                                     return item;
                                                 }) &
                tbb::make_filter<PipelineItem, PipelineItem>(tbb::filter_mode::parallel,
                                                             [&](PipelineItem item) { return work(std::move(item)); }) &
                tbb::make_filter<PipelineItem, void>(tbb::filter_mode::serial_in_order,
                                                     [&](PipelineItem item) { done(std::move(item)); }));
    } catch (...) {
        return false;
    }
    return true;
}

int concurrency()
{
    return tbb::info::default_concurrency();
}

// ---- main queue ----

namespace {

// Static initialisation runs on the process's first thread.
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};

struct MainQueue {
    std::mutex m;
    std::deque<Job> pending;
    std::function<void(Job)> poster;
    std::function<void()> deliver;
};

MainQueue& mainQueue()
{
    static MainQueue* q = new MainQueue; // never destroyed: workers may post during exit
    return *q;
}

} // namespace

bool isMainThread()
{
    return std::this_thread::get_id() == mainThreadId.load();
}

void setMainThread()
{
    mainThreadId.store(std::this_thread::get_id());
}

void async(Job job)
{
    if (!job)
        return;
    job = [inner = std::move(job)] { runReporting(inner); };
    MainQueue& q = mainQueue();
    std::function<void(Job)> poster;
    {
        std::lock_guard lock(q.m);
        if (!q.poster) {
            q.pending.push_back(std::move(job));
            return;
        }
        poster = q.poster;
    }
    poster(std::move(job));
}

void sync(Job job)
{
    if (!job)
        return;
    if (isMainThread()) {
        job();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        runKeeping(job, error);
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
}

bool mainThreadInParallelLoop()
{
    return mainThreadLoops.load() > 0;
}

void syncOrQueue(Job job)
{
    if (!isMainThread() && mainThreadInParallelLoop())
        async(std::move(job));
    else
        sync(std::move(job));
}

void setMainQueueHost(std::function<void(Job)> poster, std::function<void()> deliver)
{
    MainQueue& q = mainQueue();
    std::deque<Job> handOver;
    {
        std::lock_guard lock(q.m);
        q.poster = poster;
        q.deliver = poster ? std::move(deliver) : std::function<void()>();
        if (poster)
            handOver.swap(q.pending);
    }
    for (Job& j : handOver)
        poster(std::move(j));
}

int drainMainQueue()
{
    if (!isMainThread())
        return 0;
    MainQueue& q = mainQueue();
    std::function<void()> deliver;
    {
        std::lock_guard lock(q.m);
        deliver = q.deliver;
    }
    if (deliver)
        deliver();
    int ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(q.m);
            if (q.pending.empty())
                return ran;
            job = std::move(q.pending.front());
            q.pending.pop_front();
        }
        job();
        ++ran;
    }
}

// ---- concurrent queue ----

void globalAsync(Job job)
{
    if (!job)
        return;
    static tbb::task_arena* arena = [] {
        auto* a = new tbb::task_arena; // never destroyed, like the main queue
        a->initialize();
        return a;
    }();
    arena->enqueue([job = std::move(job)] { runReporting(job); });
}

// ---- serial queues ----

namespace {
thread_local const SerialQueue* currentSerialQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label))
{
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // destroyed by one of its own jobs
        else
            thread_.join();
    }
}

void SerialQueue::run()
{
    currentSerialQueue = this;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return; // stopped and drained
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runReporting(job);
    }
}

void SerialQueue::async(Job job)
{
    if (!job)
        return;
    {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void SerialQueue::sync(Job job)
{
    if (!job)
        return;
    if (isCurrent()) {
        job();
        return;
    }
    Semaphore done;
    std::exception_ptr error;
    async([&] {
        runKeeping(job, error);
        done.signal();
    });
    done.wait();
    if (error)
        std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const
{
    return currentSerialQueue == this;
}

// ---- groups ----

Group::~Group()
{
    wait();
}

void Group::enter()
{
    std::lock_guard lock(m_);
    ++count_;
}

void Group::leave()
{
    std::vector<Job> ready;
    {
        std::lock_guard lock(m_);
        if (count_ > 0)
            --count_;
        if (count_ == 0)
            ready.swap(notify_);
        cv_.notify_all();
    }
    for (Job& j : ready)
        dispatch::async(std::move(j));
}

void Group::async(Job job)
{
    if (!job)
        return;
    enter();
    globalAsync([this, job = std::move(job)] {
        runReporting(job);
        leave();
    });
}

void Group::async(SerialQueue& queue, Job job)
{
    if (!job)
        return;
    enter();
    queue.async([this, job = std::move(job)] {
        runReporting(job);
        leave();
    });
}

void Group::wait()
{
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return count_ == 0; });
}

bool Group::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

void Group::notify(Job job)
{
    if (!job)
        return;
    {
        std::lock_guard lock(m_);
        if (count_ != 0) {
            notify_.push_back(std::move(job));
            return;
        }
    }
    dispatch::async(std::move(job));
}

// ---- timers ----

struct Timer::State {
    std::mutex m;
    bool valid = false;
    unsigned long generation = 0;
    double interval = 0;
    bool repeats = false;
    Job handler;
    SerialQueue* queue = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

// One thread waits for the next deadline of every timer and hands each tick to
// the timer's queue.
class TimerThread {
public:
    void schedule(Clock::time_point when, std::shared_ptr<Timer::State> s, unsigned long gen)
    {
        {
            std::lock_guard lock(m_);
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
            due_.emplace(when, Entry{std::move(s), gen});
        }
        cv_.notify_one();
    }

private:
    struct Entry {
        std::shared_ptr<Timer::State> state;
        unsigned long generation;
    };

    void run()
    {
        std::unique_lock lock(m_);
        for (;;) {
            if (due_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = due_.begin();
            if (Clock::now() < first->first) {
                cv_.wait_until(lock, first->first);
                continue;
            }
            Clock::time_point when = first->first;
            Entry e = std::move(first->second);
            due_.erase(first);
            lock.unlock();
            fire(when, e);
            lock.lock();
        }
    }

    void fire(Clock::time_point when, const Entry& e)
    {
        SerialQueue* queue;
        bool repeats;
        double interval;
        {
            std::lock_guard lock(e.state->m);
            if (!e.state->valid || e.state->generation != e.generation)
                return;
            queue = e.state->queue;
            repeats = e.state->repeats;
            interval = e.state->interval;
        }
        std::shared_ptr<Timer::State> s = e.state;
        unsigned long gen = e.generation;
        Job tick = [s, gen] {
            Job handler;
            {
                std::lock_guard lock(s->m);
                if (!s->valid || s->generation != gen)
                    return;
                if (!s->repeats)
                    s->valid = false;
                handler = s->handler;
            }
            handler();
        };
        if (queue)
            queue->async(std::move(tick));
        else
            dispatch::async(std::move(tick));
        if (repeats) {
            auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
            Clock::time_point next = when + step;
            Clock::time_point now = Clock::now();
            if (next < now)
                next = now + step; // late ticks are dropped, not bunched
            std::lock_guard lock(m_);
            due_.emplace(next, Entry{s, gen});
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, Entry> due_;
    bool started_ = false;
};

TimerThread& timerThread()
{
    static TimerThread* t = new TimerThread; // never destroyed: its thread runs until exit
    return *t;
}

} // namespace

Timer::Timer() : state_(std::make_shared<State>()) {}

Timer::~Timer()
{
    cancel();
}

void Timer::start(double intervalSeconds, bool repeats, Job handler, SerialQueue* queue)
{
    if (intervalSeconds < 0.0001)
        intervalSeconds = 0.0001;
    unsigned long gen;
    {
        std::lock_guard lock(state_->m);
        gen = ++state_->generation;
        state_->valid = true;
        state_->interval = intervalSeconds;
        state_->repeats = repeats;
        state_->handler = std::move(handler);
        state_->queue = queue;
    }
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    timerThread().schedule(Clock::now() + step, state_, gen);
}

void Timer::cancel()
{
    std::lock_guard lock(state_->m);
    state_->valid = false;
    ++state_->generation;
}

bool Timer::isValid() const
{
    std::lock_guard lock(state_->m);
    return state_->valid;
}

double Timer::interval() const
{
    std::lock_guard lock(state_->m);
    return state_->interval;
}

} // namespace kv::dispatch

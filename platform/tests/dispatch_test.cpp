#include "platform/dispatch.h"
#include "platform/dispatchSyncOrQueue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(Dispatch, ParallelLoopsCoverEveryIndexOnce)
{
    for (bool evenly : {false, true})
        for (std::size_t n : {0u, 1u, 2u, 15u, 1000u}) {
            std::vector<std::atomic<int>> hits(n);
            auto count = [&](std::size_t i) { hits[i].fetch_add(1); };
            if (evenly)
                kv::dispatch::parallelForEvenly(n, count);
            else
                kv::dispatch::parallelFor(n, count);
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(hits[i].load(), 1) << "evenly=" << evenly << " n=" << n << " i=" << i;
        }
}

TEST(Dispatch, NestedLoopsComplete)
{
    std::atomic<int> total{0};
    kv::dispatch::parallelFor(16, [&](std::size_t) {
        kv::dispatch::parallelFor(16, [&](std::size_t) { total.fetch_add(1); });
    });
    EXPECT_EQ(total.load(), 256);
    EXPECT_GE(kv::dispatch::concurrency(), 1);
}

// A job of an outer loop that holds a lock while it runs an inner loop: the
// thread waiting for the inner loop must not start another outer job, which
// would wait for the lock that thread holds.
TEST(Dispatch, AThreadWaitingForAnInnerLoopTakesNoOuterJob)
{
    thread_local bool inOuterJob = false;
    std::atomic<int> reentered{0}, total{0};
    for (int round = 0; round < 20; ++round)
        kv::dispatch::parallelFor(64, [&](std::size_t) {
            if (inOuterJob)
                reentered.fetch_add(1);
            inOuterJob = true;
            kv::dispatch::parallelFor(64, [&](std::size_t) {
                volatile int x = 0;
                for (int k = 0; k < 2000; ++k)
                    x = x + k;
                total.fetch_add(1);
            });
            inOuterJob = false;
        });
    EXPECT_EQ(reentered.load(), 0);
    EXPECT_EQ(total.load(), 20 * 64 * 64);
}

namespace {

// Runs the host-less main queue until done() holds (or about 10 s pass).
template <class Pred>
bool pumpMainUntil(Pred done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (kv::dispatch::drainMainQueue() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(Dispatch, MainSyncFromWorkersWhileMainPumps)
{
    ASSERT_TRUE(kv::dispatch::isMainThread());
    std::atomic<int> onMain{0}, finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            EXPECT_FALSE(kv::dispatch::isMainThread());
            for (int k = 0; k < 25; ++k)
                kv::dispatch::sync([&] {
                    if (kv::dispatch::isMainThread())
                        onMain.fetch_add(1);
                });
            finished.fetch_add(1);
        });
    EXPECT_TRUE(pumpMainUntil([&] { return finished.load() == 4; }));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(onMain.load(), 100);

    // On the main thread sync runs inline and async waits for the pump.
    int inlineRan = 0, queued = 0;
    kv::dispatch::sync([&] { ++inlineRan; });
    kv::dispatch::async([&] { ++queued; });
    EXPECT_EQ(inlineRan, 1);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(kv::dispatch::drainMainQueue(), 1);
    EXPECT_EQ(queued, 1);
}

// A job of a loop the main thread waits in hands work to the main thread
// without waiting for it (which would never end); elsewhere it waits as sync.
TEST(Dispatch, SyncOrQueueFromAJobOfTheMainThreadsLoopDoesNotWait)
{
    ASSERT_TRUE(kv::dispatch::isMainThread());
    EXPECT_FALSE(kv::dispatch::mainThreadInParallelLoop());
    std::atomic<bool> workerAsked{false}, workerReturned{false}, inLoopSeen{false};
    std::atomic<int> ranOnMain{0};
    kv::dispatch::parallelFor(2, [&](std::size_t) {
        if (kv::dispatch::isMainThread()) {
            // Waits (a while) for the other job to run on a worker and return.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!workerReturned.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        workerAsked = true;
        inLoopSeen = kv::dispatch::mainThreadInParallelLoop();
        kv::dispatch::syncOrQueue([&] {
            if (kv::dispatch::isMainThread())
                ranOnMain.fetch_add(1);
        });
        workerReturned = true;
    });
    if (!workerAsked.load())
        GTEST_SKIP() << "no worker thread took a job of the loop";
    EXPECT_TRUE(workerReturned.load());
    EXPECT_TRUE(inLoopSeen.load());
    EXPECT_FALSE(kv::dispatch::mainThreadInParallelLoop());
    EXPECT_EQ(ranOnMain.load(), 0);
    EXPECT_EQ(kv::dispatch::drainMainQueue(), 1);
    EXPECT_EQ(ranOnMain.load(), 1);

    // A thread the main thread does not wait for waits for the job.
    std::atomic<bool> done{false};
    std::thread other([&] {
        kv::dispatch::syncOrQueue([&] { ranOnMain.fetch_add(1); });
        done = true;
    });
    EXPECT_TRUE(pumpMainUntil([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(ranOnMain.load(), 2);
}

TEST(Dispatch, SerialQueueKeepsOrderAndSyncRunsOnIt)
{
    std::vector<int> order;
    {
        kv::dispatch::SerialQueue q("test");
        for (int i = 0; i < 500; ++i)
            q.async([&order, i] { order.push_back(i); });
        bool onQueue = false, nestedInline = false;
        q.sync([&] {
            onQueue = q.isCurrent();
            q.sync([&] { nestedInline = true; }); // no deadlock from inside
        });
        EXPECT_TRUE(onQueue);
        EXPECT_TRUE(nestedInline);
        EXPECT_FALSE(q.isCurrent());
        for (int i = 500; i < 1000; ++i)
            q.async([&order, i] { order.push_back(i); });
    } // destruction runs what is still queued
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(Dispatch, GroupWaitsForEveryJobAndNotifiesOnMain)
{
    kv::dispatch::Group g;
    std::atomic<int> done{0};
    kv::dispatch::SerialQueue q;
    for (int i = 0; i < 64; ++i)
        g.async([&] { done.fetch_add(1); });
    for (int i = 0; i < 8; ++i)
        g.async(q, [&] { done.fetch_add(1); });
    bool notified = false;
    g.notify([&] { notified = kv::dispatch::isMainThread(); });
    g.wait();
    EXPECT_EQ(done.load(), 72);
    EXPECT_TRUE(pumpMainUntil([&] { return notified; }));

    // A group held open times out, then completes when left.
    g.enter();
    EXPECT_FALSE(g.waitFor(std::chrono::milliseconds(20)));
    g.leave();
    EXPECT_TRUE(g.waitFor(std::chrono::milliseconds(1000)));
}

TEST(Dispatch, SemaphoreSignalsAcrossThreads)
{
    kv::dispatch::Semaphore s(0);
    EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(10)));
    std::thread t([&] { s.signal(); });
    EXPECT_TRUE(s.waitFor(std::chrono::seconds(10)));
    t.join();
}

TEST(Dispatch, TimersTickOnTheirQueueUntilCancelled)
{
    // Repeating on the main queue.
    kv::dispatch::Timer t;
    int ticks = 0;
    bool allOnMain = true;
    t.start(0.005, true, [&] {
        ++ticks;
        allOnMain = allOnMain && kv::dispatch::isMainThread();
    });
    EXPECT_TRUE(t.isValid());
    EXPECT_TRUE(pumpMainUntil([&] { return ticks >= 3; }));
    t.cancel();
    EXPECT_FALSE(t.isValid());
    int atCancel = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(ticks, atCancel); // ticks already queued do not run after cancel
    EXPECT_TRUE(allOnMain);

    // One-shot on a serial queue becomes invalid once it fired.
    kv::dispatch::SerialQueue q;
    kv::dispatch::Semaphore fired;
    std::atomic<bool> onQueue{false};
    kv::dispatch::Timer once;
    once.start(0.001, false, [&] {
        onQueue = q.isCurrent();
        fired.signal();
    }, &q);
    EXPECT_TRUE(fired.waitFor(std::chrono::seconds(10)));
    q.sync([] {});
    EXPECT_TRUE(onQueue.load());
    EXPECT_FALSE(once.isValid());
}

// A job that throws ends there: on the pool, in a group, on a serial queue,
// on the main queue and in a timer's tick, each throw becomes one report and
// the workers go on; a caller that waits (sync on the main thread or a serial
// queue, a parallel loop) gets the exception itself.
TEST(Dispatch, AJobsExceptionBecomesItsReportOrItsCallersError)
{
    std::mutex m;
    std::vector<std::string> reports;
    kv::dispatch::setTaskFailureReport([&](const std::string& text) {
        std::lock_guard lock(m);
        reports.push_back(text);
    });
    auto reported = [&] {
        std::lock_guard lock(m);
        return reports.size();
    };
    auto waitForReports = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reported() < n && std::chrono::steady_clock::now() < deadline) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return reported() >= n;
    };

    // Twice as many failing jobs as there are workers: none ends the process
    // or a worker, and a job queued after them still runs.
    const int failing = 2 * kv::dispatch::concurrency();
    for (int k = 0; k < failing; ++k)
        kv::dispatch::globalAsync([] { throw std::bad_alloc(); });
    ASSERT_TRUE(waitForReports(std::size_t(failing)));
    kv::dispatch::Semaphore ran;
    kv::dispatch::globalAsync([&] { ran.signal(); });
    EXPECT_TRUE(ran.waitFor(std::chrono::seconds(20)));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(reports.front(), "A task in the background stopped: there was not enough memory for it.");
    }

    {
        kv::dispatch::Group group;
        group.async([] { throw std::runtime_error("the file went away"); });
        kv::dispatch::SerialQueue queue("throwing");
        group.async(queue, [] { throw 7; });
        EXPECT_TRUE(group.waitFor(std::chrono::seconds(20)));  // each job left the group
        queue.async([] { throw std::runtime_error("late"); });
        std::atomic<bool> after{false};
        queue.sync([&] { after = true; });
        EXPECT_TRUE(after);
    }
    kv::dispatch::async([] { throw std::runtime_error("on the main queue"); });
    kv::dispatch::Timer timer;
    timer.start(0.001, false, [] { throw std::runtime_error("in a tick"); });
    ASSERT_TRUE(waitForReports(std::size_t(failing) + 5));
    {
        std::lock_guard lock(m);
        const std::vector<std::string> tail(reports.end() - 5, reports.end());
        for (const char* text : {"A task in the background stopped: the file went away.",
                                 "A task in the background stopped.", "A task in the background stopped: late.",
                                 "A task in the background stopped: on the main queue.",
                                 "A task in the background stopped: in a tick."})
            EXPECT_NE(std::find(tail.begin(), tail.end(), text), tail.end()) << text;
    }

    // Waited for, the exception is the caller's.
    kv::dispatch::SerialQueue queue("waited");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            kv::dispatch::sync([] { throw std::bad_alloc(); });
        } catch (const std::bad_alloc&) {
            caught = true;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < deadline)
        kv::dispatch::drainMainQueue();
    worker.join();
    EXPECT_TRUE(caught);
    EXPECT_THROW(kv::dispatch::parallelFor(64, [](std::size_t i) {
                     if (i == 40)
                         throw std::bad_alloc();
                 }),
                 std::bad_alloc);
    EXPECT_EQ(reported(), std::size_t(failing) + 5);
    kv::dispatch::setTaskFailureReport({});
}

#include "foundation/LastValueCue.h"

#include "containers/geometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what the handler saw; the handler can be held inside its call.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> seen;
    bool holding = false;
    bool inside = false;

    void handle(int v)
    {
        std::unique_lock<std::mutex> g(m);
        seen.push_back(v);
        inside = true;
        cv.notify_all();
        cv.wait(g, [this] { return !holding; });
        inside = false;
    }
    void waitInside()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        holding = false;
        cv.notify_all();
    }
};

} // namespace

TEST(LastValueCue, HandsOverFirstValueThenOnlyTheNewest)
{
    struct Case {
        std::vector<int> whileRunning;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{}, {1}},
        {{2, 3}, {1, 3}},  // 2 is overtaken by 3 and never seen
        {{5, 5}, {1, 5}},  // the same value twice: one more call
        {[] {
             std::vector<int> v;
             for (int i = 2; i <= 100; ++i)
                 v.push_back(i);
             return v;
         }(),
         {1, 100}},        // 100 posts while the first delivery runs: two deliveries
    };
    for (const Case& c : cases) {
        Recorder r;
        {
            LastValueCue<int> cue;
            r.holding = !c.whileRunning.empty();
            cue.post(1, [&](int v) { r.handle(v); });
            if (!c.whileRunning.empty()) {
                r.waitInside();
                for (int v : c.whileRunning)
                    cue.post(v, [&](int v) { r.handle(v + 1000); }); // later handlers are not used
                r.release();
            }
        } // the destructor waits for the worker
        EXPECT_EQ(r.seen, c.expected);
    }
}

TEST(LastValueCue, CarriesPositionsAndFloats)
{
    vec2<double> seen{};
    float f = 0;
    {
        LastValueCue<vec2<double>> stage;
        LastValueCue<float> laser;
        stage.post(vec2<double>{1.5, -2.0}, [&](vec2<double> p) { seen = p; });
        laser.post(780.5f, [&](float v) { f = v; });
    }
    EXPECT_EQ(seen.x, 1.5);
    EXPECT_EQ(seen.y, -2.0);
    EXPECT_EQ(f, 780.5f);
}

TEST(LastValueCue, DestructionWaitsForTheRunningWorker)
{
    std::atomic<bool> done{false};
    {
        LastValueCue<long> cue;
        cue.post(7, [&](long) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
    }
    EXPECT_TRUE(done);
}

// A post races with the worker finishing: every burst's last value must be handed
// over, the handler never runs twice at once, and handed values never go backwards.
TEST(LastValueCue, LastValueOfEveryBurstArrivesAndNothingOvertakenFollows)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        std::mutex m;
        std::vector<int> seen;
        {
            LastValueCue<int> cue;
            auto handler = [&](int v) {
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                {
                    std::lock_guard<std::mutex> g(m);
                    seen.push_back(v);
                }
                running.fetch_sub(1);
            };
            for (int i = 0; i < 50; ++i)
                cue.post(i, handler);
            // Wait until the worker is idle, then a single post must still arrive.
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(m);
                    if (!seen.empty() && seen.back() == 49)
                        break;
                }
                std::this_thread::yield();
            }
            cue.post(1000, handler);
        }
        EXPECT_FALSE(overlapped);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1000);
        for (std::size_t i = 1; i < seen.size(); ++i)
            ASSERT_LT(seen[i - 1], seen[i]) << "round " << round;
    }
}

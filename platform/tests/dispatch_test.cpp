#include "platform/dispatch.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

TEST(Dispatch, ParallelForCoversEveryIndexOnce)
{
    for (std::size_t n : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> hits(n);
        kv::dispatch::parallelFor(n, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(hits[i].load(), 1) << "n=" << n << " i=" << i;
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

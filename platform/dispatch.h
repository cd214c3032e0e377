#pragma once
// The program's dispatch facade: parallel loops on oneTBB in place of the
// system's dispatch queues. Each index is one job, as the callers split their
// work (one job per plane, per row block, ...); loops may nest.
#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kv::dispatch {

// Runs body(i) for every i in [0, count), in parallel, and returns when all are done.
template <class Body>
void parallelFor(std::size_t count, Body&& body)
{
    if (count == 0)
        return;
    if (count == 1) {
        body(std::size_t{0});
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              body(i);
                      });
}

// Number of worker threads a parallel loop can use.
int concurrency();

} // namespace kv::dispatch

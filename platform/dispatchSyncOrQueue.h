#pragma once
// The main queue's hand-over for jobs of parallel loops (beside sync and async
// of platform/dispatch.h, kept apart so that the many files of that header do
// not depend on it).
#include "platform/dispatch.h"

namespace kv::dispatch {

// True while the main thread waits in a parallel loop (parallelFor,
// parallelForEvenly, orderedPipeline) of its own: a job of that loop that
// waited for the main thread would never end.
bool mainThreadInParallelLoop();

// Runs job on the main thread as sync does, but from a thread the main thread
// may be waiting for (a job of a parallel loop the main thread runs) it queues
// the job as async does and returns at once.
void syncOrQueue(Job job);

} // namespace kv::dispatch

#pragma once
// The library's lock, threads, microsecond timer and pseudo-random generators.
#include <mutex>
#include <thread>

#include <pthread.h>

#include "neuron/ns/src/std/nserror.h"

// A mutex embedded in the record it guards; a mutex never created counts as a
// failed lock for the callers' locking idiom.
struct NsMutex {
    std::mutex* mutex;
    nsboolean created;
};

void ns_mutex_construct(NsMutex* mutex);
nserror ns_mutex_create(NsMutex* mutex);
void ns_mutex_destruct(NsMutex* mutex);
nsboolean ns_mutex_is_created(const NsMutex* mutex);
nserror ns_mutex_lock(NsMutex* mutex);
nserror ns_mutex_unlock(NsMutex* mutex);
// Takes the mutex only when it is free: *locked tells whether it was taken.
nserror ns_mutex_try_lock(NsMutex* mutex, nsboolean* locked);

// A thread the library started (the thread object, joined when the record is
// destructed) or the handle of a running thread (ns_thread_self).
struct NsThread {
    std::thread* thread;
    pthread_t handle;
    nsboolean has_handle;
};

typedef void* (*NsThreadFunc)(void*);

void ns_thread_construct(NsThread* thread);
// Waits for a thread the record started, then forgets it.
void ns_thread_destruct(NsThread* thread);
// Starts func(arg) on a new thread: 0, or the platform's error number.
nsint ns_thread_create(NsThread* thread, NsThreadFunc func, void* arg);
// Sets the priority, clamped into the range of the thread's scheduling policy.
void ns_thread_set_priority(NsThread* thread, nsint priority);
nserror ns_thread_self(NsThread* thread);
void ns_thread_yield();

// Whole microseconds of the monotonic clock, and the seconds between stamps.
nsint64 ns_timer_microseconds();
nsdouble ns_timer_elapsed_seconds(nsint64 later, nsint64 earlier);

// The linear congruential generator (0..32767) and the lagged XOR generator
// (0 to 1). Each keeps one process-wide state under its own lock, so workers
// may draw numbers, and one thread alone sees the generators' sequences.
void ns_srand(nsuint seed);
nsint ns_rand();
void ns_randf_reset(nssize steps);
nsfloat ns_randf();

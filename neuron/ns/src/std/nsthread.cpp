#define NS_MODULE "ns/src/std/nsthread"
#include "neuron/ns/src/std/nsthread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include <sched.h>

void ns_mutex_construct(NsMutex* mutex)
{
    mutex->mutex = nullptr;
    mutex->created = NS_FALSE;
}

nserror ns_mutex_create(NsMutex* mutex)
{
    mutex->mutex = new (std::nothrow) std::mutex;
    if (!mutex->mutex)
        return ns_error_nomem();
    mutex->created = NS_TRUE;
    return NS_NO_ERROR;
}

void ns_mutex_destruct(NsMutex* mutex)
{
    delete mutex->mutex;
    ns_mutex_construct(mutex);
}

nsboolean ns_mutex_is_created(const NsMutex* mutex)
{
    return mutex->created;
}

nserror ns_mutex_lock(NsMutex* mutex)
{
    if (mutex->mutex)
        mutex->mutex->lock();
    return NS_NO_ERROR;
}

nserror ns_mutex_unlock(NsMutex* mutex)
{
    if (mutex->mutex)
        mutex->mutex->unlock();
    return NS_NO_ERROR;
}

nserror ns_mutex_try_lock(NsMutex* mutex, nsboolean* locked)
{
    *locked = mutex->mutex && mutex->mutex->try_lock();
    return NS_NO_ERROR;
}

// ---- threads ----

void ns_thread_construct(NsThread* thread)
{
    thread->thread = nullptr;
    thread->has_handle = NS_FALSE;
}

void ns_thread_destruct(NsThread* thread)
{
    if (thread->thread) {
        if (thread->thread->joinable())
            thread->thread->join();
        delete thread->thread;
    }
    ns_thread_construct(thread);
}

nsint ns_thread_create(NsThread* thread, NsThreadFunc func, void* arg)
{
    ns_thread_destruct(thread);
    try {
        thread->thread = new std::thread([func, arg] { func(arg); });
    } catch (const std::system_error& e) {
        return e.code().value();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    thread->handle = thread->thread->native_handle();
    thread->has_handle = NS_TRUE;
    return 0;
}

void ns_thread_set_priority(NsThread* thread, nsint priority)
{
    if (!thread->has_handle)
        return;
    int policy;
    sched_param param;
    if (::pthread_getschedparam(thread->handle, &policy, &param) != 0)
        return;
    param.sched_priority = std::clamp(priority, ::sched_get_priority_min(policy), ::sched_get_priority_max(policy));
    ::pthread_setschedparam(thread->handle, policy, &param);
}

nserror ns_thread_self(NsThread* thread)
{
    thread->thread = nullptr;
    thread->handle = ::pthread_self();
    thread->has_handle = NS_TRUE;
    return NS_NO_ERROR;
}

void ns_thread_yield()
{
    std::this_thread::yield();
}

// ---- timer ----

nsint64 ns_timer_microseconds()
{
    // The clock's scale is a constant of its type: nothing to cache or race on.
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

nsdouble ns_timer_elapsed_seconds(nsint64 later, nsint64 earlier)
{
    return nsdouble(later - earlier) * 0.000001;
}

// ---- random numbers ----

namespace {

std::atomic<nsuint> lcgState{1};

constexpr nssize kWords = 98;
constexpr nssize kStartIndex = 40;

// The start table: five fixed words, the rest filled from a fixed sequence
// below 2^31.
constexpr std::array<nsuint, kWords + 1> makeStartWords()
{
    std::array<nsuint, kWords + 1> w{};
    const nsuint first[] = {1387256442u, 539505633u, 7126687u, 2115653676u, 480642437u};
    for (nssize i = 0; i < 5; ++i)
        w[i + 1] = first[i];
    nsuint64 x = 0x9E3779B97F4A7C15ull;
    for (nssize i = 6; i <= kWords; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w[i] = nsuint(x >> 33) & 0x7FFFFFFFu;
    }
    return w;
}
constexpr std::array<nsuint, kWords + 1> kStartWords = makeStartWords();

struct LaggedXor {
    std::mutex lock;
    nssize index = kStartIndex;
    std::array<nsuint, kWords + 1> words = kStartWords; // words[1..98]

    nsuint step()
    {
        index = index + 1 == kWords + 1 ? 1 : index + 1;
        const nssize partner = index < 72 ? index + 27 : index - 71;
        words[index] ^= words[partner];
        return words[index];
    }
};

LaggedXor& laggedXor()
{
    static LaggedXor g;
    return g;
}

} // namespace

void ns_srand(nsuint seed)
{
    lcgState.store(seed, std::memory_order_relaxed);
}

nsint ns_rand()
{
    nsuint old = lcgState.load(std::memory_order_relaxed);
    nsuint next;
    do
        next = old * 1103515245u + 12345u;
    while (!lcgState.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return nsint((next >> 16) & 32767u);
}

void ns_randf_reset(nssize steps)
{
    LaggedXor& g = laggedXor();
    std::lock_guard<std::mutex> hold(g.lock);
    g.index = kStartIndex;
    g.words = kStartWords;
    for (nssize i = 0; i < steps; ++i)
        g.step();
}

nsfloat ns_randf()
{
    LaggedXor& g = laggedXor();
    nsuint w;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        w = g.step();
    }
    return nsfloat(nsdouble(w) / 2147483647.0);
}

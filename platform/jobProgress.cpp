/*
 * Keeps the state of a running job in atomics, so that any thread may set or poll it, and supplies
 * the host used when none is installed: it opens no window and runs runWaiting()'s work on the
 * calling thread.
 */
#include "platform/jobProgress.h"

#include <algorithm>

#include "platform/cancel.h"

namespace kv {

void JobProgress::setFraction(double f)
{
    fraction_.store(std::clamp(f, 0.0, 1.0));
}

bool JobProgress::aborted() const
{
    return aborted_.load() || cancelRequested();
}

void JobProgress::finish()
{
    // The exchange lets just one of several racing callers see false, so onFinish() runs once.
    if (!finished_.exchange(true))
        onFinish();
}

std::shared_ptr<JobProgress> JobProgressHost::begin(const std::string& message)
{
    return std::make_shared<JobProgress>(message);
}

std::shared_ptr<JobProgress> JobProgressHost::beginStepped(const std::string& message)
{
    return std::make_shared<JobProgress>(message);
}

int JobProgressHost::runWaiting(const std::string& message, const std::function<int(JobProgress&)>& work)
{
    JobProgress progress(message);
    const int st = work(progress);
    progress.finish();
    return st;
}

namespace {
std::atomic<JobProgressHost*> installed{nullptr};

JobProgressHost& plainHost()
{
    // Created on first use and never deleted, so it stays usable during program exit.
    static JobProgressHost* h = new JobProgressHost;
    return *h;
}
} // namespace

JobProgressHost& JobProgressHost::current()
{
    JobProgressHost* h = installed.load();
    return h ? *h : plainHost();
}

JobProgressHost* JobProgressHost::setCurrent(JobProgressHost* host)
{
    JobProgressHost* old = installed.exchange(host);
    return old ? old : &plainHost();
}

} // namespace kv

#include "platform/alertHost.h"

#include <atomic>
#include <cstdio>

namespace kv {

namespace {
std::atomic<AlertHost*> installed{nullptr};
}

AlertHost& AlertHost::current()
{
    AlertHost* h = installed.load();
    return h ? *h : HeadlessAlertHost::shared();
}

AlertHost* AlertHost::setCurrent(AlertHost* host)
{
    AlertHost* old = installed.exchange(host);
    return old ? old : &HeadlessAlertHost::shared();
}

HeadlessAlertHost& HeadlessAlertHost::shared()
{
    static HeadlessAlertHost* h = new HeadlessAlertHost;
    return *h;
}

void HeadlessAlertHost::beep()
{
    std::lock_guard<std::mutex> g(lock_);
    ++beeps_;
}

long HeadlessAlertHost::runModal(const AlertRequest& alert)
{
    std::lock_guard<std::mutex> g(lock_);
    if (echo_)
        std::fprintf(stderr, "Alert: %s\n", alert.message.c_str());
    long response = kAlertFirstButtonReturn;
    if (!responses_.empty()) {
        response = responses_.front();
        responses_.erase(responses_.begin());
    }
    Record r;
    r.request = alert;
    r.response = response;
    records_.push_back(std::move(r));
    return response;
}

void HeadlessAlertHost::beginSheet(const AlertRequest& alert, host::Window* window,
                                   std::function<void(long)> completion)
{
    std::lock_guard<std::mutex> g(lock_);
    if (echo_)
        std::fprintf(stderr, "Alert: %s\n", alert.message.c_str());
    Record r;
    r.request = alert;
    r.sheet = true;
    r.window = window;
    r.completion = std::move(completion);
    records_.push_back(std::move(r));
}

bool HeadlessAlertHost::needsMainThread() const
{
    std::lock_guard<std::mutex> g(lock_);
    return needsMainThread_;
}

void HeadlessAlertHost::setNeedsMainThread(bool needs)
{
    std::lock_guard<std::mutex> g(lock_);
    needsMainThread_ = needs;
}

void HeadlessAlertHost::pushResponse(long response)
{
    std::lock_guard<std::mutex> g(lock_);
    responses_.push_back(response);
}

std::vector<HeadlessAlertHost::Record> HeadlessAlertHost::records() const
{
    std::lock_guard<std::mutex> g(lock_);
    return records_;
}

int HeadlessAlertHost::beeps() const
{
    std::lock_guard<std::mutex> g(lock_);
    return beeps_;
}

void HeadlessAlertHost::clear()
{
    std::lock_guard<std::mutex> g(lock_);
    records_.clear();
    responses_.clear();
    beeps_ = 0;
}

bool HeadlessAlertHost::pressHelp(std::size_t i)
{
    std::function<void()> help;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (i >= records_.size() || records_[i].request.helpPage.empty() || !records_[i].request.help)
            return false;
        help = records_[i].request.help;
    }
    help();
    return true;
}

bool HeadlessAlertHost::finishSheet(std::size_t i, long response)
{
    std::function<void(long)> completion;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (i >= records_.size() || !records_[i].sheet || !records_[i].completion)
            return false;
        completion = std::move(records_[i].completion);
        records_[i].completion = nullptr;
        records_[i].response = response;
    }
    completion(response);
    return true;
}

void HeadlessAlertHost::setEcho(bool echo)
{
    std::lock_guard<std::mutex> g(lock_);
    echo_ = echo;
}

} // namespace kv

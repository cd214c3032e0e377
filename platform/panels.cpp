#include "platform/panels.h"

#include <atomic>

namespace kv {

namespace {
std::atomic<PanelHost*> installed{nullptr};

ScriptedPanelHost& defaultHost()
{
    static ScriptedPanelHost* h = new ScriptedPanelHost;
    return *h;
}
} // namespace

PanelHost& PanelHost::current()
{
    PanelHost* h = installed.load();
    return h ? *h : defaultHost();
}

PanelHost* PanelHost::setCurrent(PanelHost* host)
{
    PanelHost* old = installed.exchange(host);
    return old ? old : &defaultHost();
}

void ScriptedPanelHost::choose(std::vector<std::string> paths)
{
    std::lock_guard<std::mutex> g(lock_);
    answers_.push_back(Answer{true, std::move(paths)});
}

void ScriptedPanelHost::cancel()
{
    std::lock_guard<std::mutex> g(lock_);
    answers_.push_back(Answer{});
}

std::optional<std::vector<std::string>> ScriptedPanelHost::runPanel(const PanelOptions& options)
{
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(options);
    if (answers_.empty())
        return std::nullopt;
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    if (!a.chosen)
        return std::nullopt;
    return std::move(a.paths);
}

std::vector<PanelOptions> ScriptedPanelHost::seen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
}

} // namespace kv

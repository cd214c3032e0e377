/*
 * Matches file names to save formats by extension, and hands out the host that answers panel
 * requests. A request goes through current(), which falls back to one process-wide scripted host
 * while nothing is installed. That host answers from a queue: choose() and cancel() append,
 * runPanel() takes from the front, and one mutex guards the queue together with the record of
 * options.
 */
#include "platform/panels.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace kv {

namespace {
std::atomic<PanelHost*> installed{nullptr};

ScriptedPanelHost& defaultHost()
{
    // Never deleted, so the reference stays usable even while other statics are being destroyed.
    static ScriptedPanelHost* h = new ScriptedPanelHost;
    return *h;
}
} // namespace

std::optional<std::size_t> saveFormatOfPath(const std::string& path, const std::vector<SaveFormat>& formats)
{
    const std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (std::size_t i = 0; i < formats.size(); ++i)
        for (std::string ext : formats[i].extensions) {
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // Needs at least one character before the dot, so ".gz" alone has no format.
            // "a.nii.gz" ends in both "nii.gz" and "gz"; the format listed first wins.
            if (!ext.empty() && name.size() > ext.size() + 1 && name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
                name[name.size() - ext.size() - 1] == '.')
                return i;
        }
    return std::nullopt;
}

std::string pathForSaveFormat(const std::string& path, const std::vector<SaveFormat>& formats, std::size_t chosen)
{
    if (path.empty() || saveFormatOfPath(path, formats) || chosen >= formats.size() ||
        formats[chosen].extensions.empty())
        return path;
    return path + "." + formats[chosen].extensions.front();
}

PanelHost& PanelHost::current()
{
    PanelHost* h = installed.load();
    return h ? *h : defaultHost();
}

PanelHost* PanelHost::setCurrent(PanelHost* host)
{
    PanelHost* old = installed.exchange(host);
    // Reports the default host rather than null, so the result can be dereferenced or passed back
    // later.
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

#include "platform/memoryInfo.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kv {

namespace {

std::atomic<const MemoryInfo*> installed{nullptr};

// The value in kB of the line "<key>:   <number> kB", or nothing.
std::optional<std::uint64_t> field(std::string_view text, std::string_view key)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        std::string_view rest = line.substr(key.size() + 1);
        std::size_t first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(first);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc() || ptr == rest.data())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> parseMeminfo(std::string_view text)
{
    auto memFree = field(text, "MemFree");
    auto inactive = field(text, "Inactive");
    if (!memFree || !inactive)
        return std::nullopt;
    return (*memFree + *inactive) * 1024u;  // the kernel reports kB (KiB)
}

std::optional<std::uint64_t> parseMemTotal(std::string_view text)
{
    auto total = field(text, "MemTotal");
    if (!total)
        return std::nullopt;
    return *total * 1024u;
}

namespace {

std::optional<std::string> meminfoText()
{
    std::ifstream in("/proc/meminfo");
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::optional<std::uint64_t> SystemMemoryInfo::freeAndInactiveBytes() const
{
    const auto text = meminfoText();
    return text ? parseMeminfo(*text) : std::nullopt;
}

std::optional<std::uint64_t> SystemMemoryInfo::physicalBytes() const
{
    const auto text = meminfoText();
    return text ? parseMemTotal(*text) : std::nullopt;
}

const MemoryInfo& MemoryInfo::current()
{
    static const SystemMemoryInfo system;
    const MemoryInfo* source = installed.load();
    return source ? *source : system;
}

void MemoryInfo::setCurrent(const MemoryInfo* source)
{
    installed.store(source);
}

} // namespace kv

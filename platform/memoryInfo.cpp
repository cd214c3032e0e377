#include "platform/memoryInfo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace kv {

namespace {

std::atomic<const MemoryInfo*> installed{nullptr};
std::atomic<std::uint64_t> bytesPrepared{0};

// The line that starts at pos (without its newline); pos moves to the next one.
std::string_view nextLine(std::string_view text, std::size_t& pos)
{
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
        end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

// The unsigned number after the blanks at the start of rest, which moves past
// it; nothing (rest unchanged) when no number stands there.
std::optional<std::uint64_t> leadingNumber(std::string_view& rest)
{
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data() + first, rest.data() + rest.size(), value);
    if (ec != std::errc() || ptr == rest.data() + first)
        return std::nullopt;
    rest.remove_prefix(std::size_t(ptr - rest.data()));
    return value;
}

// The value in kB of the line "<key>:   <number> kB", or nothing.
std::optional<std::uint64_t> field(std::string_view text, std::string_view key)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::string_view line = nextLine(text, pos);
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        std::string_view rest = line.substr(key.size() + 1);
        return leadingNumber(rest);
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

std::optional<std::uint64_t> parseBuddyFreeBytes(std::string_view text, std::uint64_t pageBytes,
                                                 std::uint64_t blockBytes)
{
    if (pageBytes == 0)
        return std::nullopt;
    std::optional<std::uint64_t> total;
    for (std::size_t pos = 0; pos < text.size();) {
        std::string_view line = nextLine(text, pos);
        // "Node 0, zone   Normal   721   1027 ...": the counts follow the zone's name
        const std::size_t zone = line.find("zone");
        if (zone == std::string_view::npos)
            continue;
        line.remove_prefix(zone + 4);
        const std::size_t name = line.find_first_not_of(" \t");
        if (name == std::string_view::npos)
            continue;
        line.remove_prefix(std::min(line.size(), line.find_first_of(" \t", name)));
        std::uint64_t zoneBytes = 0;
        unsigned order = 0;
        for (auto count = leadingNumber(line); count && order < 64; count = leadingNumber(line), ++order)
            if ((pageBytes << order) >= blockBytes)
                zoneBytes += *count * (pageBytes << order);
        total = total.value_or(0) + zoneBytes;
    }
    return total;
}

namespace {

std::optional<std::string> procText(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> meminfoText() { return procText("/proc/meminfo"); }

} // namespace

std::optional<std::uint64_t> freeBytesInRunsOf(std::uint64_t blockBytes)
{
    const auto text = procText("/proc/buddyinfo");
    const long page = ::sysconf(_SC_PAGESIZE);
    return text && page > 0 ? parseBuddyFreeBytes(*text, std::uint64_t(page), blockBytes) : std::nullopt;
}

// Huge pages let the first touch of each 2 MiB cost one fault instead of 512
// (and the release one unmapping instead of 512).
//
// A huge page is cheap only while the kernel has a free 2 MiB run to give:
// past those, every fault of an advised range waits while the kernel compacts
// or reclaims memory to make one, which costs far more than the small faults
// it saves (a 2 GB image read into new memory took 1.6 to 2.2 times the CPU
// time with the whole block advised on a machine whose memory was mostly file
// cache). So only as much of the block is advised as there are free runs of
// 2 MiB now; the rest takes small pages. Where the free runs cannot be read,
// the whole block is advised.
void adviseLargePages(void* block, std::int64_t bytes, std::int64_t smallest)
{
    const LargePageBlock one{block, bytes};
    adviseLargePages(std::span<const LargePageBlock>(&one, 1), smallest);
}

void adviseLargePages(std::span<const LargePageBlock> blocks, std::int64_t smallest)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    std::optional<std::uintptr_t> budget;  // bytes of free 2 MiB runs not yet given out
    bool budgetRead = false;
    for (const LargePageBlock& b : blocks) {
        if (!b.block || b.bytes < smallest)
            continue;
        const auto start = reinterpret_cast<std::uintptr_t>(b.block);
        const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
        std::uintptr_t to = (start + std::uintptr_t(b.bytes)) & ~(kHugePage - 1);
        if (to <= from)
            continue;
        if (!budgetRead) {
            if (const auto freeRuns = freeBytesInRunsOf(kHugePage))
                budget = std::uintptr_t(*freeRuns) & ~(kHugePage - 1);
            budgetRead = true;
        }
        if (budget) {
            to = from + std::min<std::uintptr_t>(to - from, *budget);
            *budget -= to - from;
        }
        if (to > from)
            (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
}

void prepareForWriting(void* block, std::int64_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!block || bytes <= 0 || page <= 0)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto mask = std::uintptr_t(page) - 1;
    const std::uintptr_t from = (start + mask) & ~mask, to = (start + std::uintptr_t(bytes)) & ~mask;
    if (to > from) {
        bytesPrepared.fetch_add(to - from, std::memory_order_relaxed);
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // older kernels: EINVAL
    }
#else
    (void)block;
    (void)bytes;
#endif
}

std::uint64_t bytesPreparedForWriting()
{
    return bytesPrepared.load(std::memory_order_relaxed);
}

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

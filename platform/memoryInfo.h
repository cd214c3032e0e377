#pragma once
// How much physical memory the machine could hand out now: free plus inactive
// memory, the figure the owning arrays compare a large request against. Read
// from /proc/meminfo (MemFree + Inactive); tests install their own figures.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kv {

class MemoryInfo {
public:
    virtual ~MemoryInfo() = default;
    // Free plus inactive memory in bytes; nothing when the figures cannot be read.
    virtual std::optional<std::uint64_t> freeAndInactiveBytes() const = 0;
    // The machine's physical memory in bytes; nothing when it cannot be read.
    virtual std::optional<std::uint64_t> physicalBytes() const { return std::nullopt; }

    // The source the program asks; the system's unless a test installed another.
    static const MemoryInfo& current();
    // Installs source (kept by the caller, alive while installed); null restores the system's.
    static void setCurrent(const MemoryInfo* source);
};

// The figures of /proc/meminfo.
class SystemMemoryInfo : public MemoryInfo {
public:
    std::optional<std::uint64_t> freeAndInactiveBytes() const override;
    std::optional<std::uint64_t> physicalBytes() const override;
};

// Fixed figures, for tests; nothing when constructed without a value. The
// physical memory is the free figure unless given on its own.
class FixedMemoryInfo : public MemoryInfo {
public:
    explicit FixedMemoryInfo(std::optional<std::uint64_t> bytes) : bytes_(bytes), physical_(bytes) {}
    FixedMemoryInfo(std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> physical)
        : bytes_(bytes), physical_(physical)
    {
    }
    std::optional<std::uint64_t> freeAndInactiveBytes() const override { return bytes_; }
    std::optional<std::uint64_t> physicalBytes() const override { return physical_; }

private:
    std::optional<std::uint64_t> bytes_, physical_;
};

// MemFree + Inactive of a /proc/meminfo text, in bytes; nothing when either line is missing.
std::optional<std::uint64_t> parseMeminfo(std::string_view text);
// MemTotal of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parseMemTotal(std::string_view text);

// The free memory that the kernel holds in contiguous runs of at least
// blockBytes, from a /proc/buddyinfo text (per zone, the count of free runs of
// 1, 2, 4, ... pages of pageBytes); nothing when no zone line can be read.
std::optional<std::uint64_t> parseBuddyFreeBytes(std::string_view text, std::uint64_t pageBytes,
                                                 std::uint64_t blockBytes);
// The same for the running system; nothing where /proc/buddyinfo cannot be read.
std::optional<std::uint64_t> freeBytesInRunsOf(std::uint64_t blockBytes);

// Asks for huge pages on a block of 32 MiB or more (an image plane or stack
// filled whole soon after it is made), or of smallest bytes or more, for as
// many bytes as the kernel has free 2 MiB runs now. Only a hint: the block
// works as before without it.
void adviseLargePages(void* block, std::int64_t bytes, std::int64_t smallest = std::int64_t(32) << 20);

// A block of memory for adviseLargePages.
struct LargePageBlock {
    void* block = nullptr;
    std::int64_t bytes = 0;
};
// The same for several blocks made together (the free runs are read once and
// shared out in the blocks' order).
void adviseLargePages(std::span<const LargePageBlock> blocks, std::int64_t smallest);

// Has the system back the whole pages inside a block of new memory now, ready
// for writing, in one call instead of one fault per page at the first write
// (a reader calls it on its piece of a new image just before filling it).
// Only a hint: pages it cannot prepare are faulted in at the first write as
// before. Not for memory already written: the system would pass over every
// page that is there already, and the first time mark each one again as in
// use, which costs more than the write it prepares.
void prepareForWriting(void* block, std::int64_t bytes);
// The bytes of whole pages prepareForWriting has asked the system to back
// since the program started.
std::uint64_t bytesPreparedForWriting();

} // namespace kv

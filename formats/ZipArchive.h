#pragma once
// A zip container read with libzip: its entry names in archive order and the
// bytes of one entry. Entries are read with a size cap and a ratio check, so
// a container that claims (or inflates to) more than it can hold cannot make
// the reader take memory without bound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZipArchive {
public:
    // The most bytes one entry may inflate to.
    static constexpr std::int64_t defaultEntryCap = std::int64_t(512) << 20;
    // Entries above this size may be at most maxRatio times their stored size;
    // deflate cannot do much better than 1000:1, and real documents do far less.
    static constexpr std::int64_t ratioCheckFrom = std::int64_t(1) << 20;
    static constexpr std::int64_t maxRatio = 200;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return archive_ != nullptr; }
    void close();
    const std::vector<std::string>& entryNames() const { return names_; }
    // The entry's bytes; false when there is no such entry, it is larger than
    // cap or than its stored size allows, or its data are damaged.
    bool read(const std::string& name, std::vector<std::uint8_t>& out, std::int64_t cap = defaultEntryCap) const;

private:
    struct zip* archive_ = nullptr;
    std::vector<std::string> names_;
};

#pragma once
// What the two property-list codecs share: the binary form's first bytes and
// the way a reader or writer ends on a fault (status 256 and the reason).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/value.h"

namespace kv {
class MappedFile;
}

namespace kv::plist::detail {

inline constexpr char kBinaryMagic[] = "bplist00";

inline int fail(std::string* error, std::string msg)
{
    if (error)
        *error = std::move(msg);
    return 256;
}

class BinaryReader;

// A binary property list whose top object is a dictionary, with the array
// under one key read an element at a time rather than at once: the reader of
// an archive turns the records of its object table into other values one by
// one, so the whole table never stands in memory next to what it becomes.
class LazyBinaryArray {
public:
    LazyBinaryArray();
    ~LazyBinaryArray();
    LazyBinaryArray(const LazyBinaryArray&) = delete;
    LazyBinaryArray& operator=(const LazyBinaryArray&) = delete;

    // Reads the top dictionary of the binary property list in `bytes` (from
    // `file`, whose data pages go back once copied, when not null) with every
    // entry but `key` decoded; `found` tells whether `key` names an array,
    // which `element` then reads. 0, or 256 with the reason.
    int open(const std::uint8_t* bytes, std::size_t count, const MappedFile* file, const std::string& key,
             Value& top, bool& found, std::string* error);
    std::uint64_t size() const { return size_; }
    // Element k (< size()), decoded; false with the reason.
    bool element(std::uint64_t k, Value& out, std::string& error);
    // How often each index below `count` is named by a UID of the list
    // (0, 1, or 2 for two or more); more than that when the list is too
    // tangled to count.
    std::vector<std::uint8_t> uidReferences(std::uint64_t count) const;

private:
    std::unique_ptr<BinaryReader> reader_;
    std::size_t at_ = 0;  // the array's first reference
    std::uint64_t size_ = 0;
};

} // namespace kv::plist::detail

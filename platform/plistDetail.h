#pragma once
// What the two property-list codecs share: the binary form's first bytes and
// the way a reader or writer ends on a fault (status 256 and the reason).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plist.h"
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

// How a reader decodes a table of objects that refer to each other by index
// (the objects of a binary property list, the records of a keyed archive): a
// reference back to an object still being decoded is a cycle, nesting ends at
// kMaxDepth, an object referred to more than once is decoded once and copied
// after, and what one decoding expands to (copies counted each time) ends at
// kMaxExpandedValues.
struct ObjectGraph {
    // The reader's own words for the two faults the guard finds.
    struct Words {
        const char* cycle;
        const char* tooMany;
    };

    // Decodes object index with decodeObject(index, depth, out, expanded),
    // which tells its own faults and answers false on them, and adds what it
    // expands to to expanded; bad(message) tells a fault and answers false.
    template <class DecodeObject, class Bad>
    bool decode(std::uint64_t index, int depth, Value& out, std::uint64_t& expanded, const Words& words,
                DecodeObject&& decodeObject, Bad&& bad)
    {
        if (state[index] == 2) {
            auto kept = memo.find(index);
            if (kept != memo.end()) {
                out = kept->second.value;
                expanded += kept->second.expanded;
                return expanded <= kMaxExpandedValues || bad(words.tooMany);
            }
            // not kept: referred to once as counted, so decoded again
        }
        if (state[index] == 1)
            return bad(words.cycle);
        if (depth > kMaxDepth)
            return bad("nesting too deep");
        state[index] = 1;
        std::uint64_t mine = 1;
        if (!decodeObject(index, depth, out, mine))
            return false;
        state[index] = 2;
        if (refs[index] > 1)
            memo[index] = Kept{out, mine};
        expanded += mine;
        return expanded <= kMaxExpandedValues || bad(words.tooMany);
    }

    struct Kept {
        Value value;
        std::uint64_t expanded = 0;  // values it expands to
    };
    std::vector<std::uint8_t> state;  // per object: 0 not seen, 1 being decoded, 2 done
    std::vector<std::uint8_t> refs;   // references to each object, counted up to 2
    std::unordered_map<std::uint64_t, Kept> memo;  // the decoded objects referred to more than once
};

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

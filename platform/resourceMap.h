#pragma once
// The classic resource fork: numbered, typed records ("resources") with
// optional names, laid out as the Mac's Resource Manager does (a 256-byte
// header area, the resource data, then the map of types, references and
// names; every number big-endian). The fork itself lives in the AppleDouble
// sidecar of a file; this class reads, changes and writes its bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/byteOrder.h"

namespace kv {

struct Resource {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::string name;            // the name's bytes as stored (Mac Roman), at most 255
    std::uint8_t attributes = 0;
    std::vector<std::uint8_t> data;
};

class ResourceMap {
public:
    // Reads a resource fork. An empty fork is an empty map. Status 0, or 256
    // with `error` set when the bytes are not a well-formed resource fork
    // (every offset and count is checked against the fork's size).
    static int parse(const std::uint8_t* bytes, std::size_t count, ResourceMap& out, std::string* error = nullptr);
    // Reads what a damaged fork still holds: every resource whose data lies
    // whole in the data area, beside no other's, is kept, and the type and id
    // of each of the others goes to `unreadable` (a damaged name is dropped).
    // Status 256 with `error` set when the header or the map cannot be read at
    // all (nothing is kept then).
    static int salvage(const std::uint8_t* bytes, std::size_t count, ResourceMap& out,
                       std::vector<std::pair<std::uint32_t, std::int16_t>>& unreadable, std::string* error = nullptr);
    // The fork's bytes; an empty map still gives a valid (empty) fork. Status
    // 256 when the resources exceed what the layout can address (16 MB of
    // data, 64 KB of map).
    int serialize(std::vector<std::uint8_t>& out, std::string* error = nullptr) const;

    const Resource* find(std::uint32_t type, std::int16_t id) const;
    // Adds a resource or replaces the data of an existing one of that type
    // and id (its name and attributes stay).
    void put(std::uint32_t type, std::int16_t id, std::vector<std::uint8_t> data, const std::string& name = {});
    bool remove(std::uint32_t type, std::int16_t id);
    // Removes every resource of a type; answers how many.
    std::size_t removeType(std::uint32_t type);

    const std::vector<Resource>& resources() const { return resources_; }
    std::size_t count(std::uint32_t type) const;
    bool empty() const { return resources_.empty(); }

    std::uint16_t attributes = 0;  // the map's own attributes

private:
    std::vector<Resource> resources_;
};

} // namespace kv

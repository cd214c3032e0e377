#pragma once
// The location of one element of data: its position in its data file (0 for the
// first or only element), the file, and an optional name (empty unless a caller
// sets one). Lists of them carry documents from the system and the launch queue
// to the opening of documents.
#include <cstdint>
#include <string>

#include "foundation/fileT.h"
#include "platform/url.h"

struct PacketLocation {
    std::int64_t position = 0;
    fileT file;
    std::string name;

    PacketLocation() = default;
    // The file at a path, position 0.
    explicit PacketLocation(const std::string& path) : file(kv::fileUrl(path)) {}
    PacketLocation(const PacketLocation& o) : position(o.position), name(o.name) { file.assign(o.file); }
    PacketLocation& operator=(const PacketLocation& o)
    {
        if (this != &o) {
            position = o.position;
            file.assign(o.file);
            name = o.name;
        }
        return *this;
    }

    // The file's path; empty without a file.
    std::string path() { return file.pathString('/').value_or(std::string()); }
};

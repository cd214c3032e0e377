#pragma once
// The data fork of a file opened for reading, as the TIFF reader uses it: a
// read-only descriptor with a read position, reads in pieces that stay
// responsive to the cancel request, and positioned reads that leave the
// position alone (for the second descriptor that strips and tiles are read
// through, from several threads at once).
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/fileIO.h"
#include "platform/status.h"

namespace kv_tiff {

class Fork {
public:
    Fork() = default;
    ~Fork() { close(); }
    Fork(const Fork&) = delete;
    Fork& operator=(const Fork&) = delete;

    // 0, or the file system's error as a Mac OS error number.
    kvStatus open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The open descriptor (-1 when closed), for a mapping of the same file.
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

    kvStatus setPosition(std::int64_t offset);
    std::int64_t position() const { return pos_; }
    // Size of the file in bytes, -1 when it cannot be told.
    std::int64_t size() const;

    // n bytes from the position, in pieces of at most 16 MB; the cancel request
    // stops it with 257 before a piece, fewer bytes than asked give 260.
    kvStatus read(std::int64_t n, void* destination);

    // n bytes at offset, without moving the position: 0, or 256 for a short read.
    kvStatus readAt(std::int64_t offset, std::int64_t n, void* destination) const;

    // Told of each piece of a read once it is in: its number from 1 and the
    // bytes of that read delivered so far (none: nobody is told).
    kv::ChunkRead afterPiece = nullptr;
    void* afterPieceContext = nullptr;

private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::string path_;
};

// Bytes read by their position, from any number of threads at once: a stream
// inside a container file, say, read where it lies without a copy in memory.
class PositionedBytes {
public:
    virtual ~PositionedBytes() = default;
    // How many bytes there are: every read inside them delivers in full.
    virtual std::int64_t size() const = 0;
    // Copies up to n bytes from offset on; the count copied.
    virtual std::int64_t readAt(std::int64_t offset, std::int64_t n, void* destination) const = 0;
};

// Where a TIFF reader takes its bytes from: a block of memory that the caller
// keeps alive, bytes read by position (a plane stream of a compound file,
// read straight into the planes), or the data fork of a file. Reads advance
// the cursor of the one in use.
class TiffByteSource {
public:
    bool inMemory = false;
    const unsigned char* memory = nullptr;  // the block's first byte (none: an empty block)
    std::int64_t memoryLength = 0;
    const PositionedBytes* positioned = nullptr;  // kept alive by the caller
    std::int64_t cursor = 0;
    Fork fork;

    // Reads from the block from now on, its first byte next.
    void useMemory(const void* base, std::int64_t length);
    // Reads from bytes from now on, the first next.
    void usePositioned(const PositionedBytes* bytes);
    // Forgets the block or the bytes and closes the fork.
    void close();

    // The next length bytes. Memory and positioned bytes: 0, or 260 without
    // copying when the read would pass their end (or, positioned, delivers
    // short). Fork: nothing and 0 for a length of 0 or less; else pieces of at
    // most 16 MB, 257 when cancelled before a piece, the file system's error,
    // or 260 for fewer bytes than asked.
    kvStatus read(std::int64_t length, void* destination);
    kvStatus setPosition(std::int64_t offset);
    std::int64_t position() const { return inMemory || positioned ? cursor : fork.position(); }
    std::int64_t size() const
    {
        return inMemory ? memoryLength : positioned ? std::max<std::int64_t>(positioned->size(), 0) : fork.size();
    }
};

} // namespace kv_tiff

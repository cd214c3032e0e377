#pragma once
// File primitives over POSIX descriptors: reads that go on after signals and
// short answers, a chunked read that polls the cancel token between chunks,
// whole-file reads with a size limit, and writes that replace a file in one
// step through a temporary file beside it. Failures are errno values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// What a read did: the bytes it placed, and the errno of the call that failed
// (0 when it ended because the request was met or the file ended).
struct ReadResult {
    std::int64_t bytes = 0;
    int error = 0;
};

// Reads count bytes at the descriptor's position, or fewer where the file ends.
ReadResult readFully(int fd, void* buffer, std::int64_t count);
// The same at offset, leaving the descriptor's position alone.
ReadResult preadFully(int fd, void* buffer, std::int64_t count, std::int64_t offset);

// How a chunked read ended.
enum class ChunkedEnd { complete, cancelled, endOfFile, failed };
struct ChunkedRead {
    ChunkedEnd end = ChunkedEnd::complete;
    std::int64_t bytes = 0;  // placed in the buffer, the last partial chunk included
    int error = 0;           // errno when failed
};
// Called after each full chunk with its number (from 1) and the bytes read so far.
using ChunkRead = void (*)(std::int64_t chunkNumber, std::int64_t bytesSoFar, void* context);

// Reads count bytes in chunks of chunkBytes, at offset (or at the descriptor's
// position when offset is negative). When cancellable, the process-wide cancel
// token is polled before each chunk, so a long read of a big file stops soon
// after the user asks.
ChunkedRead readChunked(int fd, std::int64_t offset, void* buffer, std::int64_t count, std::int64_t chunkBytes,
                        bool cancellable, ChunkRead afterChunk = nullptr, void* context = nullptr);

// The whole of a regular file, refused (EFBIG) when larger than maxBytes and
// (EILSEQ) when not a regular file.
int readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::int64_t maxBytes);

// Opens path for reading (flags O_RDONLY, O_WRONLY or O_RDWR) without waiting
// on a named pipe or a device: the descriptor of a regular file, or -1 with
// errno set (EISDIR for a folder, ENXIO for anything else that is no regular
// file, or the error of the call that failed).
int openRegularFile(const std::string& path, int flags);

// The file named name in the folder of openedPath, the file a reader takes a
// side file from (a frame file, a data file a header names, a companion text):
// empty when name is empty, when the file is missing or no regular file, or
// when it (through a link) lies outside that folder.
std::string sideFilePath(const std::string& openedPath, const std::string& name);

// Creates "<path>.XXXXXX" beside path, with path's permission bits when it exists
// (0644 otherwise); answers the open descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string& path, std::string& temporaryPath);

// Writes bytes to a temporary file beside path, flushes it to the disk and renames
// it over path: readers see the old file or the new one, never half of one.
int writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count);

} // namespace kv

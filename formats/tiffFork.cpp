#include "formats/tiffFork.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileIO.h"

namespace kv_tiff {

namespace {
constexpr std::int64_t kPiece = 16777216;  // 16 MB
}

kvStatus Fork::open(const std::string& path)
{
    close();
    // Only a regular file: a named pipe in place of a file would stop the read for ever.
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return errno == EISDIR ? kMacObjectIsFolderErr : errno == ENXIO ? kMacNotAFileErr : macErrorFromErrno(errno);
    fd_ = fd;
    pos_ = 0;
    path_ = path;
    return 0;
}

void Fork::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pos_ = 0;
}

kvStatus Fork::setPosition(std::int64_t offset)
{
    if (fd_ < 0)
        return kMacOpenErr;
    if (offset < 0)
        return kMacEOFErr;
    pos_ = offset;
    return 0;
}

std::int64_t Fork::size() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return std::int64_t(st.st_size);
}

kvStatus Fork::read(std::int64_t n, void* destination)
{
    if (fd_ < 0)
        return kMacOpenErr;
    const kv::ChunkedRead r = kv::readChunked(fd_, pos_, destination, n, kPiece, true, afterPiece, afterPieceContext);
    pos_ += r.bytes;
    switch (r.end) {
    case kv::ChunkedEnd::complete: return 0;
    case kv::ChunkedEnd::cancelled: return kStatusCancelled;
    case kv::ChunkedEnd::endOfFile: return kStatusFileIO;
    case kv::ChunkedEnd::failed: break;
    }
    return macErrorFromErrno(r.error);
}

kvStatus Fork::readAt(std::int64_t offset, std::int64_t n, void* destination) const
{
    if (fd_ < 0 || offset < 0 || n < 0)
        return kStatusError;
    const kv::ReadResult r = kv::preadFully(fd_, destination, n, offset);
    return r.error == 0 && r.bytes == n ? 0 : kStatusError;
}

void TiffByteSource::useMemory(const void* base, std::int64_t length)
{
    fork.close();
    positioned = nullptr;
    inMemory = true;
    memory = static_cast<const unsigned char*>(base);
    memoryLength = base ? std::max<std::int64_t>(length, 0) : 0;
    cursor = 0;
}

void TiffByteSource::usePositioned(const PositionedBytes* bytes)
{
    close();
    positioned = bytes;
}

void TiffByteSource::close()
{
    fork.close();
    inMemory = false;
    memory = nullptr;
    memoryLength = 0;
    positioned = nullptr;
    cursor = 0;
}

kvStatus TiffByteSource::read(std::int64_t length, void* destination)
{
    if (length <= 0)
        return 0;
    if (inMemory) {
        if (cursor < 0 || cursor > memoryLength || length > memoryLength - cursor)
            return kStatusFileIO;
        std::memcpy(destination, memory + cursor, std::size_t(length));
        cursor += length;
        return 0;
    }
    if (positioned) {
        if (cursor < 0 || cursor > size() || length > size() - cursor ||
            positioned->readAt(cursor, length, destination) != length)
            return kStatusFileIO;
        cursor += length;
        return 0;
    }
    return fork.read(length, destination);
}

kvStatus TiffByteSource::setPosition(std::int64_t offset)
{
    if (inMemory || positioned) {
        cursor = offset;
        return 0;
    }
    return fork.setPosition(offset);
}

} // namespace kv_tiff

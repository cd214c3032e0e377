#include "formats/tiffFork.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cancel.h"

namespace kv_tiff {

namespace {
constexpr std::int64_t kPiece = 16777216;  // 16 MB
}

kvStatus Fork::open(const std::string& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return macErrorFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kMacObjectIsFolderErr;
    }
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
    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t done = 0;
    while (done < n) {
        if (kv::cancelRequested())
            return kStatusCancelled;
        const std::int64_t want = std::min(kPiece, n - done);
        std::int64_t got = 0;
        while (got < want) {
            ssize_t r = ::pread(fd_, out + done + got, std::size_t(want - got), off_t(pos_ + got));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                pos_ += got;
                return macErrorFromErrno(errno);
            }
            if (r == 0)
                break;
            got += r;
        }
        pos_ += got;
        done += got;
        if (got < want)
            return kStatusFileIO;
    }
    return 0;
}

kvStatus Fork::readAt(std::int64_t offset, std::int64_t n, void* destination) const
{
    if (fd_ < 0 || offset < 0 || n < 0)
        return kStatusError;
    auto* out = static_cast<unsigned char*>(destination);
    std::int64_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out + got, std::size_t(n - got), off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return kStatusError;
        got += r;
    }
    return 0;
}

} // namespace kv_tiff

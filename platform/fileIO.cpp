#include "platform/fileIO.h"

#include "platform/cancel.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// One loop for both reads: at the position (offset < 0) or at offset + done.
ReadResult readLoop(int fd, void* buffer, std::int64_t count, std::int64_t offset)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    ReadResult r;
    while (r.bytes < count) {
        const std::size_t want = std::size_t(count - r.bytes);
        const ssize_t n = offset < 0 ? ::read(fd, p + r.bytes, want) : ::pread(fd, p + r.bytes, want, off_t(offset + r.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        r.bytes += n;
    }
    return r;
}

} // namespace

ReadResult readFully(int fd, void* buffer, std::int64_t count) { return readLoop(fd, buffer, count, -1); }

ReadResult preadFully(int fd, void* buffer, std::int64_t count, std::int64_t offset)
{
    if (offset < 0)
        return {0, EINVAL};
    return readLoop(fd, buffer, count, offset);
}

ChunkedRead readChunked(int fd, std::int64_t offset, void* buffer, std::int64_t count, std::int64_t chunkBytes,
                        bool cancellable, ChunkRead afterChunk, void* context)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    ChunkedRead r;
    for (std::int64_t chunkNo = 1; r.bytes < count; ++chunkNo) {
        if (cancellable && cancelRequested()) {
            r.end = ChunkedEnd::cancelled;
            return r;
        }
        const std::int64_t chunk = std::min(chunkBytes, count - r.bytes);
        const ReadResult got = offset < 0 ? readLoop(fd, p + r.bytes, chunk, -1)
                                          : readLoop(fd, p + r.bytes, chunk, offset + r.bytes);
        r.bytes += got.bytes;
        if (got.error != 0) {
            r.end = ChunkedEnd::failed;
            r.error = got.error;
            return r;
        }
        if (got.bytes < chunk) {
            r.end = ChunkedEnd::endOfFile;
            return r;
        }
        if (afterChunk)
            afterChunk(chunkNo, r.bytes, context);
    }
    return r;
}

int readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::int64_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return S_ISREG(st.st_mode) ? EFBIG : EILSEQ;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        const ReadResult r = readLoop(fd, buf, sizeof buf, -1);
        if (r.error != 0) {
            ::close(fd);
            return r.error;
        }
        out.insert(out.end(), buf, buf + r.bytes);
        if (std::int64_t(out.size()) > maxBytes) {
            ::close(fd);
            return EFBIG;
        }
        if (r.bytes < std::int64_t(sizeof buf))
            break;
    }
    ::close(fd);
    return 0;
}

int createTemporaryBeside(const std::string& path, std::string& temporaryPath)
{
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return -1;
    struct stat old {};
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(name.data());
        errno = e;
        return -1;
    }
    temporaryPath.assign(name.data());
    return fd;
}

int writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count)
{
    std::string name;
    int fd = createTemporaryBeside(path, name);
    if (fd < 0)
        return errno;
    int err = 0;
    std::size_t done = 0;
    while (err == 0 && done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(name.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(name.c_str());
    return err;
}

int openRegularFile(const std::string& path, int flags)
{
    // O_NONBLOCK: opening a named pipe without a writer would wait for one.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string sideFilePath(const std::string& openedPath, const std::string& name)
{
    namespace fs = std::filesystem;
    if (name.empty())
        return {};
    std::error_code ec;
    const fs::path given = fs::path(openedPath).parent_path();
    const fs::path folder = given.empty() ? fs::path(".") : given;
    const fs::path candidate = folder / name;
    const fs::path realFile = fs::canonical(candidate, ec);
    if (ec || !fs::is_regular_file(realFile, ec))
        return {};
    const fs::path realFolder = fs::canonical(folder, ec);
    if (ec || realFile.parent_path() != realFolder)
        return {};
    return candidate.string();
}

} // namespace kv

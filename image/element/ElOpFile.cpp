/*
 * Wraps a path and at most one open descriptor, and reports failures as integer status codes with
 * 0 for success. The name methods work on the path text alone, while the existence, creation and
 * rename methods go to the file system by path. Reading, writing and positioning need a successful
 * open first and return -51 without one; they share the descriptor's file mark, so each transfer
 * continues where the last one ended. Opening again closes the earlier descriptor.
 */
#include "image/element/ElOpFile.h"

#include "foundation/status.h"
#include "platform/cancel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ElOpFile& ElOpFile::operator=(const ElOpFile& o)
{
    // The descriptor is not copied, so two objects never close the same one; a descriptor already
    // open here stays on its earlier file.
    if (this != &o)
        path_ = o.path_;
    return *this;
}

ElOpFile::~ElOpFile() { close(); }

int ElOpFile::statusOfErrno(int e) { return int(macErrorFromErrno(e)); }

bool ElOpFile::cancelRequested() { return kv::cancelRequested(); }

// Equal paths match without touching the disk, even when the file is missing. Otherwise device and
// inode decide, so links to one file also match.
bool ElOpFile::isSameFile(const ElOpFile& o) const
{
    if (path_ == o.path_)
        return true;
    struct stat a, b;
    if (path_.empty() || o.path_.empty() || ::stat(path_.c_str(), &a) != 0 || ::stat(o.path_.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ElOpFile::name() const
{
    std::string p = path_;
    // Trailing slashes are dropped first, so "/data/run1/" gives "run1".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string ElOpFile::baseName() const
{
    std::string n = name();
    std::size_t d = n.rfind('.');
    // A leading dot starts no extension: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
    return (d == std::string::npos || d == 0) ? n : n.substr(0, d);
}

std::string ElOpFile::extension() const
{
    std::string n = name();
    std::size_t d = n.rfind('.');
    return (d == std::string::npos || d == 0) ? std::string() : n.substr(d + 1);
}

std::string ElOpFile::folder() const
{
    std::string p = path_;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t s = p.rfind('/');
    if (s == std::string::npos)
        return std::string();
    // A file directly under the root has the folder "/", not an empty string, which stands for a
    // path without any folder.
    return s == 0 ? std::string("/") : p.substr(0, s);
}

int ElOpFile::setLeafName(const std::string& leaf)
{
    if (path_.empty())
        return 256;
    std::string f = folder();
    // The root already ends in a slash, so it is joined without another.
    path_ = f.empty() ? leaf : (f == "/" ? "/" + leaf : f + "/" + leaf);
    return 0;
}

int ElOpFile::appendPathComponent(const std::string& component)
{
    // An empty path stays empty, and this counts as success, unlike in setLeafName.
    if (path_.empty())
        return 0;
    if (path_.back() != '/')
        path_ += '/';
    path_ += component;
    return 0;
}

void ElOpFile::setExtension(const std::string& ext)
{
    if (path_.empty())
        return;
    std::string base = baseName();
    // Replaces the last extension only: "a.tar.gz" with "tif" becomes "a.tar.tif". An empty
    // extension also removes the dot.
    setLeafName(ext.empty() ? base : base + "." + ext);
}

std::string ElOpFile::url() const
{
    static const char hex[] = "0123456789ABCDEF";
    std::string u = "file://";
    // Bytes are taken unsigned so that those above 127 index the hex table correctly; each byte of
    // a UTF-8 character is escaped on its own, and a space becomes %20.
    for (unsigned char c : path_) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            u += char(c);
        } else {
            u += '%';
            u += hex[c >> 4];
            u += hex[c & 15];
        }
    }
    return u;
}

bool ElOpFile::exists() const
{
    struct stat st;
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0;
}

bool ElOpFile::isFolder() const
{
    struct stat st;
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks the parent folder only; the file itself need not exist, and a bare name without a folder
// passes.
int ElOpFile::resolveFSRef() const
{
    if (path_.empty())
        return 256;
    std::string f = folder();
    struct stat st;
    if (!f.empty() && (::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return storePendingText("Directory \"" + f + "\" does not exist.");
    return 0;
}

int ElOpFile::create() const
{
    if (path_.empty())
        return 256;
    // Without O_TRUNC an existing file keeps its contents; the descriptor is local, so the
    // object's own one is untouched.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return statusOfErrno(errno);
    ::close(fd);
    return 0;
}

// Empties an existing file, unlike create, and leaves it open for writing.
int ElOpFile::createForWriting()
{
    if (path_.empty())
        return 256;
    close();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ < 0 ? statusOfErrno(errno) : 0;
}

int ElOpFile::deleteFile() const
{
    if (path_.empty())
        return 256;
    return ::unlink(path_.c_str()) == 0 ? 0 : statusOfErrno(errno);
}

// Asks the open descriptor first, which still answers after the path was renamed or deleted; -1
// when neither way gives a size.
std::int64_t ElOpFile::fileSize() const
{
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        return st.st_size;
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

int ElOpFile::open(int flags)
{
    if (path_.empty())
        return 256;
    close();
    fd_ = ::open(path_.c_str(), flags | O_CLOEXEC);
    return fd_ < 0 ? statusOfErrno(errno) : 0;
}

int ElOpFile::openRead() { return open(O_RDONLY); }
int ElOpFile::openWrite() { return open(O_WRONLY); }
int ElOpFile::openReadWrite() { return open(O_RDWR); }

int ElOpFile::close()
{
    if (fd_ < 0)
        return 0;
    int r = ::close(fd_);
    // Forgotten even when closing fails, since the number may already belong to another file and
    // must not be closed twice.
    fd_ = -1;
    return r == 0 ? 0 : statusOfErrno(errno);
}

int ElOpFile::setPosition(std::int64_t pos)
{
    if (fd_ < 0)
        return -51;
    if (pos < 0)
        return -40;  // position before the start of the file
    return ::lseek(fd_, pos, SEEK_SET) < 0 ? statusOfErrno(errno) : 0;
}

std::int64_t ElOpFile::position() const
{
    return fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t ElOpFile::forkSize() const
{
    struct stat st;
    return (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? st.st_size : -1;
}

// Cuts the file or extends it with zero bytes; the mark does not move.
int ElOpFile::setForkSize(std::int64_t size)
{
    if (fd_ < 0)
        return -51;
    return ::ftruncate(fd_, size) == 0 ? 0 : statusOfErrno(errno);
}

// Reads exactly n bytes at the mark: 260 when the file ends first.
int ElOpFile::readChunkAtMark(unsigned char* p, std::uint64_t n)
{
    std::uint64_t got = 0;
    while (got < n) {
        // A read may deliver fewer bytes than asked, so the loop goes on from what has arrived.
        // After an error or 260 the buffer may be partly filled.
        ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return statusOfErrno(errno);
        if (r == 0)
            return 260;
        got += std::uint64_t(r);
    }
    return 0;
}

int ElOpFile::read(std::uint64_t n, void* bytes)
{
    return readForkWithProgress(n, bytes, true, nullptr, nullptr);
}

int ElOpFile::readForkWithProgress(std::uint64_t n, void* bytes, bool abortCheck, Progress progress, void* context)
{
    if (fd_ < 0)
        return -51;
    auto* p = static_cast<unsigned char*>(bytes);
    std::uint64_t done = 0;
    for (std::uint64_t chunkNo = 1; done < n; ++chunkNo) {
        // Cancelling is noticed between chunks, and the mark then stays after the chunks already
        // read.
        if (abortCheck && cancelRequested())
            return 257;
        std::uint64_t chunk = std::min(n - done, readChunk);
        if (int st = readChunkAtMark(p + done, chunk))
            return st;
        done += chunk;
        // Reports after chunks 10, 30, 50 and so on; a read of fewer than ten chunks reports
        // nothing, and the last report need not be 1.0.
        if (progress && (chunkNo == 10 || (chunkNo > 10 && (chunkNo - 10) % 20 == 0)))
            progress(double(done) / double(n), context);
    }
    return 0;
}

int ElOpFile::write(std::uint64_t n, const void* bytes)
{
    if (fd_ < 0)
        return -51;
    auto* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        std::uint64_t chunk = n < writeChunk ? n : writeChunk;
        ssize_t r = ::write(fd_, p, chunk);
        if (r < 0 && errno == EINTR)
            continue;
        // A full disk has its own status, 263, here and in sync, because delayed writes may find
        // the disk full only there.
        if (r < 0)
            return errno == ENOSPC ? 263 : statusOfErrno(errno);
        if (r == 0)
            return 263;
        p += r;
        n -= std::uint64_t(r);
    }
    return 0;
}

int ElOpFile::writeUncached(std::uint64_t n, const void* bytes)
{
    int st = write(n, bytes);
    // Offset 0 with length 0 means the whole file. This is advice to the kernel, so its result
    // does not alter the write's status.
    if (st == 0 && fd_ >= 0)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return st;
}

int ElOpFile::sync()
{
    if (fd_ < 0)
        return 0;
    return ::fsync(fd_) == 0 ? 0 : (errno == ENOSPC ? 263 : statusOfErrno(errno));
}

int ElOpFile::renameTo(const ElOpFile& target) const
{
    if (path_.empty() || target.path_.empty())
        return 256;
    // An existing target is replaced. This object keeps its old path, and a move to another file
    // system fails.
    return std::rename(path_.c_str(), target.path_.c_str()) == 0 ? 0 : statusOfErrno(errno);
}

int ElOpFile::readAll(std::vector<std::uint8_t>& out) const
{
    out.clear();
    // A second object does the reading, so this one's descriptor and mark stay as they are; its
    // destructor closes the file on every return.
    ElOpFile f(path_);
    if (int st = f.openRead())
        return st;
    std::int64_t n = f.forkSize();
    if (n < 0)
        return 260;
    try {
        out.resize(std::size_t(n));
    } catch (const std::exception&) {
        return 260;
    }
    int st = f.read(std::uint64_t(n), out.data());
    // A failed or cancelled read leaves the output empty, never partly filled.
    if (st)
        out.clear();
    return st;
}

int ElOpFile::createDirectories() const
{
    if (path_.empty())
        return 256;
    std::string partial;
    std::size_t i = 0;
    while (i <= path_.size()) {
        std::size_t s = path_.find('/', i);
        if (s == std::string::npos)
            s = path_.size();
        partial = path_.substr(0, s);
        // Creates each prefix in turn, for "/a/b" first "/a" and then "/a/b". An existing entry is
        // accepted here even if it is a plain file, which is why the result is checked with
        // isFolder at the end.
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return statusOfErrno(errno);
        i = s + 1;
    }
    return isFolder() ? 0 : -48;
}

#include "element/ElOpFile.h"

#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/cancel.h"
#include "platform/url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ElOpFile& ElOpFile::operator=(const ElOpFile& o)
{
    if (this != &o)
        path_ = o.path_;
    return *this;
}

ElOpFile::~ElOpFile() { close(); }

int ElOpFile::statusOfErrno(int e) { return int(macErrorFromErrno(e)); }

bool ElOpFile::cancelRequested() { return kv::cancelRequested(); }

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
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string ElOpFile::baseName() const
{
    std::string n = name();
    std::size_t d = n.rfind('.');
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
    return s == 0 ? std::string("/") : p.substr(0, s);
}

int ElOpFile::setLeafName(const std::string& leaf)
{
    if (path_.empty())
        return kStatusError;
    std::string f = folder();
    path_ = f.empty() ? leaf : (f == "/" ? "/" + leaf : f + "/" + leaf);
    return 0;
}

int ElOpFile::appendPathComponent(const std::string& component)
{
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
    setLeafName(ext.empty() ? base : base + "." + ext);
}

std::string ElOpFile::url() const { return "file://" + kv::percentEncodePath(path_); }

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

int ElOpFile::resolveFSRef() const
{
    if (path_.empty())
        return kStatusError;
    std::string f = folder();
    struct stat st;
    if (!f.empty() && (::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return storePendingText("Directory \"" + f + "\" does not exist.");
    return 0;
}

namespace {

// New records go to the Desktop unless named elsewhere: a fresh account without
// one gets it with its first record's file.
void makeDesktopForFirstFile(const ElOpFile& file)
{
    const std::string folder = file.folder();
    if (!folder.empty() && folder == kv::userDesktopFolder(false))
        kv::userDesktopFolder();
}

} // namespace

int ElOpFile::create() const
{
    if (path_.empty())
        return kStatusError;
    makeDesktopForFirstFile(*this);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return statusOfErrno(errno);
    ::close(fd);
    return 0;
}

int ElOpFile::create(std::uint32_t creator, std::uint32_t type) const
{
    if (path_.empty())
        return kStatusError;
    if (exists())
        return 0;
    makeDesktopForFirstFile(*this);
    if (int st = resolveFSRef())
        return st;
    return located().create(creator, type);
}

int ElOpFile::createForWriting()
{
    if (path_.empty())
        return kStatusError;
    close();
    if (int st = create())
        return st;
    if (int st = open(Mode::write))
        return st;
    return file_.setForkSize(0);
}

int ElOpFile::deleteFile() const
{
    if (path_.empty())
        return kStatusError;
    return located().deleteFile();
}

std::int64_t ElOpFile::fileSize() const
{
    if (isOpen())
        return file_.forkSize();
    if (path_.empty())
        return -1;
    return located().fileSize();
}

fileT& ElOpFile::located() const
{
    file_.setURL(kv::fileUrl(path_));
    return file_;
}

int ElOpFile::open(Mode mode)
{
    if (path_.empty())
        return kStatusError;
    close();
    // A missing file answers the file system's own error, as callers expect.
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        return statusOfErrno(errno);
    // A named pipe or a device in the place of an element's file would stop the open for ever.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return int(kMacNotAFileErr);
    fileT& f = located();
    return mode == Mode::read ? f.openRead() : mode == Mode::write ? f.openWrite() : f.openReadWrite();
}

int ElOpFile::openRead() { return open(Mode::read); }
int ElOpFile::openWrite() { return open(Mode::write); }
int ElOpFile::openReadWrite() { return open(Mode::readWrite); }

int ElOpFile::close() { return file_.close(); }

int ElOpFile::setPosition(std::int64_t pos)
{
    if (!isOpen())
        return -51;
    if (pos < 0)
        return -40;  // position before the start of the file
    return file_.setPosition(fsFromStart, pos);
}

std::int64_t ElOpFile::position() const
{
    std::int64_t at = -1;
    return file_.getPosition(at) == 0 ? at : -1;
}

std::int64_t ElOpFile::forkSize() const { return file_.forkSize(); }

int ElOpFile::setForkSize(std::int64_t size) { return file_.setForkSize(size); }

int ElOpFile::read(std::uint64_t n, void* bytes)
{
    return readForkWithProgress(n, bytes, true, nullptr, nullptr);
}

int ElOpFile::readAt(std::int64_t pos, std::uint64_t n, void* bytes) const
{
    if (!isOpen())
        return -51;
    if (pos < 0)
        return 260;
    auto* p = static_cast<unsigned char*>(bytes);
    std::uint64_t done = 0;
    while (done < n) {
        if (cancelRequested())
            return 257;
        const std::uint64_t chunk = std::min<std::uint64_t>(n - done, readChunk);
        std::uint64_t got = 0;
        while (got < chunk) {
            const ssize_t r = ::pread(file_.refnum, p + done + got, std::size_t(chunk - got),
                                      off_t(pos + std::int64_t(done + got)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return statusOfErrno(errno);
            if (r == 0)
                return 260;
            got += std::uint64_t(r);
        }
        done += chunk;
    }
    return 0;
}

int ElOpFile::readForkWithProgress(std::uint64_t n, void* bytes, bool abortCheck, Progress progress, void* context)
{
    if (!isOpen())
        return -51;
    return file_.readWithProgress(std::int64_t(n), bytes, abortCheck, progress, context);
}

int ElOpFile::write(std::uint64_t n, const void* bytes)
{
    if (!isOpen())
        return -51;
    return file_.write(std::int64_t(n), bytes);
}

int ElOpFile::writeUncached(std::uint64_t n, const void* bytes)
{
    if (!isOpen())
        return -51;
    return file_.writeUncached(std::int64_t(n), bytes);
}

int ElOpFile::sync() { return file_.flush(); }

int ElOpFile::renameTo(const ElOpFile& target) const
{
    if (path_.empty() || target.path_.empty())
        return kStatusError;
    const int e = kv::replaceWithTemporary(path_, target.path_);
    return e == 0 ? 0 : statusOfErrno(e);
}

int ElOpFile::readAll(std::vector<std::uint8_t>& out) const
{
    out.clear();
    ElOpFile f(path_);
    if (int st = f.openRead())
        return st;
    std::int64_t n = f.forkSize();
    if (n < 0)
        return kStatusFileIO;
    try {
        out.resize(std::size_t(n));
    } catch (const std::exception&) {
        return kStatusFileIO;
    }
    int st = f.read(std::uint64_t(n), out.data());
    if (st)
        out.clear();
    return st;
}

int ElOpFile::createDirectories() const
{
    if (path_.empty())
        return kStatusError;
    std::string partial;
    std::size_t i = 0;
    while (i <= path_.size()) {
        std::size_t s = path_.find('/', i);
        if (s == std::string::npos)
            s = path_.size();
        partial = path_.substr(0, s);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return statusOfErrno(errno);
        i = s + 1;
    }
    return isFolder() ? 0 : -48;
}

#include "platform/appleDouble.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kv::forks {

namespace {

constexpr std::uint32_t kMagic = 0x00051607;
constexpr std::uint32_t kVersion2 = 0x00020000;
constexpr std::uint32_t kEntryResourceFork = 2;
constexpr std::uint32_t kEntryFinderInfo = 9;
constexpr const char* kFinderInfoAttribute = "user.com.apple.FinderInfo";
// A sidecar larger than this is not read (resource forks are limited to 16 MB of data).
constexpr off_t kMaxSidecar = 64 * 1024 * 1024;

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void append32(Bytes& b, std::uint32_t v)
{
    std::uint8_t p[4];
    putBe32(p, v);
    b.insert(b.end(), p, p + 4);
}

int readWholeFile(const std::string& path, Bytes& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxSidecar) {
        ::close(fd);
        return S_ISREG(st.st_mode) ? EFBIG : EILSEQ;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > static_cast<std::size_t>(kMaxSidecar)) {
            ::close(fd);
            return EFBIG;
        }
    }
    ::close(fd);
    return 0;
}

} // namespace

std::uint32_t FinderInfo::type() const { return be32(info.data()); }
std::uint32_t FinderInfo::creator() const { return be32(info.data() + 4); }
void FinderInfo::setType(std::uint32_t code) { putBe32(info.data(), code); }
void FinderInfo::setCreator(std::uint32_t code) { putBe32(info.data() + 4, code); }

std::string sidecarPath(const std::string& filePath)
{
    std::filesystem::path p(filePath);
    return (p.parent_path() / ("._" + p.filename().string())).string();
}

int decodeSidecar(const std::uint8_t* p, std::size_t n, Sidecar& out)
{
    out = Sidecar();
    if (!p || n < 26 || be32(p) != kMagic || be32(p + 4) != kVersion2)
        return EILSEQ;
    const std::size_t entries = std::size_t(p[24]) << 8 | p[25];
    if (26 + entries * 12 > n)
        return EILSEQ;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = p + 26 + i * 12;
        const std::uint32_t id = be32(e);
        const std::uint64_t off = be32(e + 4), len = be32(e + 8);
        if (off + len > n)
            return EILSEQ;
        const std::uint8_t* d = p + off;
        if (id == kEntryFinderInfo) {
            out.hasFinderInfo = true;
            std::size_t a = std::min<std::size_t>(len, 16);
            std::memcpy(out.finder.info.data(), d, a);
            if (len > 16)
                std::memcpy(out.finder.extended.data(), d + 16, std::min<std::size_t>(len - 16, 16));
            if (len > 32)
                out.finderExtra.assign(d + 32, d + len);
        } else if (id == kEntryResourceFork) {
            out.hasResourceFork = true;
            out.resourceFork.assign(d, d + len);
        } else {
            out.otherEntries.emplace_back(id, Bytes(d, d + len));
        }
    }
    return 0;
}

Bytes encodeSidecar(const Sidecar& s)
{
    // Finder info first, then the other entries, the resource fork last (it may grow).
    std::vector<std::pair<std::uint32_t, Bytes>> entries;
    Bytes finder(32, 0);
    std::memcpy(finder.data(), s.finder.info.data(), 16);
    std::memcpy(finder.data() + 16, s.finder.extended.data(), 16);
    finder.insert(finder.end(), s.finderExtra.begin(), s.finderExtra.end());
    entries.emplace_back(kEntryFinderInfo, std::move(finder));
    for (const auto& e : s.otherEntries)
        entries.push_back(e);
    entries.emplace_back(kEntryResourceFork, s.resourceFork);

    Bytes b;
    append32(b, kMagic);
    append32(b, kVersion2);
    const char filler[] = "Mac OS X        ";
    b.insert(b.end(), filler, filler + 16);
    b.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(entries.size()));
    std::uint32_t at = static_cast<std::uint32_t>(26 + 12 * entries.size());
    for (const auto& [id, bytes] : entries) {
        append32(b, id);
        append32(b, at);
        append32(b, static_cast<std::uint32_t>(bytes.size()));
        at += static_cast<std::uint32_t>(bytes.size());
    }
    for (const auto& e : entries)
        b.insert(b.end(), e.second.begin(), e.second.end());
    return b;
}

int readSidecar(const std::string& filePath, Sidecar& out)
{
    Bytes bytes;
    int e = readWholeFile(sidecarPath(filePath), bytes);
    if (e != 0)
        return e;
    return decodeSidecar(bytes.data(), bytes.size(), out);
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

int writeSidecar(const std::string& filePath, const Sidecar& sidecar)
{
    Bytes b = encodeSidecar(sidecar);
    return writeFileAtomically(sidecarPath(filePath), b.data(), b.size());
}

int readFinderInfo(const std::string& filePath, FinderInfo& out, bool* found)
{
    out = FinderInfo();
    if (found)
        *found = false;
    Sidecar s;
    int e = readSidecar(filePath, s);
    if (e == 0 && s.hasFinderInfo) {
        out = s.finder;
        if (found)
            *found = true;
        return 0;
    }
    if (e != 0 && e != ENOENT)
        return e;
    std::uint8_t attr[32];
    ssize_t n = ::getxattr(filePath.c_str(), kFinderInfoAttribute, attr, sizeof attr);
    if (n == 32) {
        std::memcpy(out.info.data(), attr, 16);
        std::memcpy(out.extended.data(), attr + 16, 16);
        if (found)
            *found = true;
    }
    return 0;
}

int writeFinderInfo(const std::string& filePath, const FinderInfo& info)
{
    Sidecar s;
    int e = readSidecar(filePath, s);
    if (e != 0 && e != ENOENT)
        return e;
    s.hasFinderInfo = true;
    s.finder = info;
    e = writeSidecar(filePath, s);
    if (e != 0)
        return e;
    std::uint8_t attr[32];
    std::memcpy(attr, info.info.data(), 16);
    std::memcpy(attr + 16, info.extended.data(), 16);
    // Best effort: many file systems (tmpfs without user attributes, FAT) refuse it.
    (void)::setxattr(filePath.c_str(), kFinderInfoAttribute, attr, sizeof attr, 0);
    return 0;
}

int readResourceFork(const std::string& filePath, Bytes& out)
{
    out.clear();
    Sidecar s;
    int e = readSidecar(filePath, s);
    if (e == ENOENT)
        return 0;
    if (e != 0)
        return e;
    out = std::move(s.resourceFork);
    return 0;
}

int writeResourceFork(const std::string& filePath, const Bytes& fork)
{
    Sidecar s;
    int e = readSidecar(filePath, s);
    if (e != 0 && e != ENOENT)
        return e;
    if (e == ENOENT) {
        // A new sidecar takes the Finder information the attribute may hold.
        readFinderInfo(filePath, s.finder, &s.hasFinderInfo);
    }
    s.hasResourceFork = true;
    s.resourceFork = fork;
    return writeSidecar(filePath, s);
}

} // namespace kv::forks

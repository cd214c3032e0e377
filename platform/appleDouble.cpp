#include "platform/appleDouble.h"

#include "platform/byteOrder.h"
#include "platform/fileIO.h"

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

} // namespace

std::uint32_t FinderInfo::type() const { return loadBE32(info.data()); }
std::uint32_t FinderInfo::creator() const { return loadBE32(info.data() + 4); }
void FinderInfo::setType(std::uint32_t code) { storeBE32(info.data(), code); }
void FinderInfo::setCreator(std::uint32_t code) { storeBE32(info.data() + 4, code); }

std::string sidecarPath(const std::string& filePath)
{
    std::filesystem::path p(filePath);
    return (p.parent_path() / ("._" + p.filename().string())).string();
}

int decodeSidecar(const std::uint8_t* p, std::size_t n, Sidecar& out)
{
    out = Sidecar();
    if (!p || n < 26 || loadBE32(p) != kMagic || loadBE32(p + 4) != kVersion2)
        return EILSEQ;
    const std::size_t entries = loadBE16(p + 24);
    if (26 + entries * 12 > n)
        return EILSEQ;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = p + 26 + i * 12;
        const std::uint32_t id = loadBE32(e);
        const std::uint64_t off = loadBE32(e + 4), len = loadBE32(e + 8);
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
    appendBE32(b, kMagic);
    appendBE32(b, kVersion2);
    const char filler[] = "Mac OS X        ";
    b.insert(b.end(), filler, filler + 16);
    appendBE16(b, static_cast<std::uint16_t>(entries.size()));
    std::uint32_t at = static_cast<std::uint32_t>(26 + 12 * entries.size());
    for (const auto& [id, bytes] : entries) {
        appendBE32(b, id);
        appendBE32(b, at);
        appendBE32(b, static_cast<std::uint32_t>(bytes.size()));
        at += static_cast<std::uint32_t>(bytes.size());
    }
    for (const auto& e : entries)
        b.insert(b.end(), e.second.begin(), e.second.end());
    return b;
}

namespace {

// The sidecar that goes with the file at filePath: beside the file a link
// there leads to, the file whose bytes it describes.
std::string sidecarOfFile(const std::string& filePath)
{
    const std::string file = replacedFileOf(filePath);
    return sidecarPath(file.empty() ? filePath : file);
}

// Whether the file at filePath (through links) is a device or a pipe: it has
// no forks, and nothing is written beside it (its folder may be the system's).
bool holdsNoForks(const std::string& filePath)
{
    struct stat st {};
    return ::stat(filePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

int readSidecar(const std::string& filePath, Sidecar& out)
{
    Bytes bytes;
    int e = readWholeFile(sidecarOfFile(filePath), bytes, kMaxSidecar);
    if (e != 0)
        return e;
    return decodeSidecar(bytes.data(), bytes.size(), out);
}

int writeSidecar(const std::string& filePath, const Sidecar& sidecar)
{
    if (holdsNoForks(filePath))
        return 0;
    Bytes b = encodeSidecar(sidecar);
    return writeFileAtomically(sidecarOfFile(filePath), b.data(), b.size());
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
    if (holdsNoForks(filePath))
        return 0;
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

#include "foundation/fileReference.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "platform/text_codec.h"
#include "platform/url.h"

namespace {

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// ---- bookmarks: a 4-byte magic, the total size, a version, the header size,
// then (all offsets from the header's end, little-endian) the offset of the
// first table of contents. A table: its size, the magic 0xfffffffe, an
// identifier, the next table's offset (0: none), the entry count, then
// entries of (key, item offset, reserved). An item: its length, its type,
// its bytes.
constexpr std::uint32_t kTocMagic = 0xfffffffe;
constexpr std::uint32_t kKeyPath = 0x1004;
constexpr std::uint32_t kTypeString = 0x0101;
constexpr std::uint32_t kTypeArray = 0x0601;
constexpr int kMostTables = 64;

struct Bookmark {
    const std::uint8_t* b;
    std::size_t base, end;
    // The item at that offset, inside the bookmark.
    bool item(std::uint32_t offset, std::uint32_t& type, const std::uint8_t*& data, std::uint32_t& length) const
    {
        if (offset > end - base || end - base - offset < 8)
            return false;
        const std::size_t at = base + offset;
        length = le32(b + at);
        type = le32(b + at + 4);
        if (length > end - at - 8)
            return false;
        data = b + at + 8;
        return true;
    }
    std::optional<std::vector<std::string>> components(std::uint32_t offset) const
    {
        std::uint32_t type = 0, length = 0;
        const std::uint8_t* data = nullptr;
        if (!item(offset, type, data, length) || type != kTypeArray)
            return std::nullopt;
        std::vector<std::string> parts;
        for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
            std::uint32_t t = 0, n = 0;
            const std::uint8_t* s = nullptr;
            if (!item(le32(data + i), t, s, n) || t != kTypeString)
                return std::nullopt;
            std::string part(reinterpret_cast<const char*>(s), n);
            if (!isPlainName(part))
                return std::nullopt;
            parts.push_back(std::move(part));
        }
        return parts;
    }
};

} // namespace

std::optional<StoredFileReference> parseMacBookmark(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes || size < 52 || (std::memcmp(bytes, "book", 4) != 0 && std::memcmp(bytes, "alis", 4) != 0))
        return std::nullopt;
    const std::uint32_t total = le32(bytes + 4), header = le32(bytes + 12);
    const std::size_t end = std::min<std::size_t>(size, total);
    if (header < 16 || end < 4 || header > end - 4)
        return std::nullopt;
    const Bookmark bm{bytes, header, end};
    std::set<std::uint32_t> seen;
    std::uint32_t table = le32(bytes + header);
    for (int t = 0; table != 0 && t < kMostTables && seen.insert(table).second; ++t) {
        if (table > end - header || end - header - table < 20)
            return std::nullopt;
        const std::uint8_t* p = bytes + header + table;
        if (le32(p + 4) != kTocMagic)
            return std::nullopt;
        const std::uint32_t next = le32(p + 12), count = le32(p + 16);
        const std::size_t room = (end - std::size_t(p + 20 - bytes)) / 12;
        if (count > room)
            return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = p + 20 + std::size_t(i) * 12;
            if (le32(e) != kKeyPath)
                continue;
            const std::optional<std::vector<std::string>> parts = bm.components(le32(e + 4));
            if (!parts || parts->empty())
                return std::nullopt;
            StoredFileReference r;
            for (const std::string& part : *parts)
                r.path += "/" + part;
            r.name = parts->back();
            return r;
        }
        table = next;
    }
    return std::nullopt;
}

std::optional<StoredFileReference> parseMacAlias(const std::uint8_t* bytes, std::size_t size)
{
    // Big-endian: a user type, the record's size, its version; version 2 has
    // a fixed part of 150 bytes (the volume's and the target's Pascal names at
    // 10 and 50), version 3 one of 58; then fields of (tag, length, bytes,
    // a pad byte after an odd length) up to tag -1.
    if (!bytes || size < 58)
        return std::nullopt;
    const std::uint16_t recordSize = be16(bytes + 4), version = be16(bytes + 6);
    const std::size_t fixed = version == 2 ? 150 : version == 3 ? 58 : 0;
    if (fixed == 0 || recordSize < fixed || recordSize > size)
        return std::nullopt;
    const std::size_t end = recordSize;
    std::string ownName;
    if (version == 2 && bytes[50] <= 63)
        ownName = kv::latin1ToUtf8(bytes + 51, bytes[50]);
    std::string posix, mount, unicodeName, carbon;
    for (std::size_t at = fixed; at + 4 <= end;) {
        const std::int16_t tag = std::int16_t(be16(bytes + at));
        const std::size_t length = be16(bytes + at + 2);
        if (tag == -1 || length > end - at - 4)
            break;
        const std::uint8_t* v = bytes + at + 4;
        const std::string text(reinterpret_cast<const char*>(v), length);
        switch (tag) {
        case 2: carbon = kv::latin1ToUtf8(v, length); break;
        case 14:
            if (length >= 2 && 2 + 2 * std::size_t(be16(v)) <= length)
                unicodeName = kv::utf16BeToUtf8(v + 2, be16(v));
            break;
        case 18: posix = text; break;
        case 19: mount = text; break;
        default: break;
        }
        at += 4 + length + (length & 1);
    }
    StoredFileReference r;
    if (!posix.empty() && posix.find('\0') == std::string::npos && mount.find('\0') == std::string::npos) {
        const std::string rooted = posix.front() == '/' ? posix : "/" + posix;
        r.path = mount.empty() || mount == "/" ? rooted : kv::appendingPathComponent(mount, rooted.substr(1));
    }
    r.name = !unicodeName.empty() ? unicodeName : !ownName.empty() ? ownName : kv::lastPathComponent(r.path);
    if (r.name.empty() && !carbon.empty())
        r.name = carbon.substr(carbon.rfind(':') + 1);
    if (!isPlainName(r.name))
        r.name.clear();
    if (r.path.empty() && r.name.empty())
        return std::nullopt;
    return r;
}

std::optional<StoredFileReference> parseFileReference(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes || size == 0)
        return std::nullopt;
    if (auto r = parseMacBookmark(bytes, size))
        return r;
    if (auto r = parseMacAlias(bytes, size))
        return r;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    std::optional<std::string> path;
    if (text.rfind("file:", 0) == 0)
        path = kv::filePathOfUrl(kv::Url{text});
    else if (text.front() == '/')
        path = text;
    if (!path || path->empty())
        return std::nullopt;
    StoredFileReference r;
    r.path = *path;
    r.name = kv::lastPathComponent(*path);
    if (!isPlainName(r.name))
        r.name.clear();
    return r;
}

std::optional<FoundFile> findReferencedFile(const StoredFileReference& reference, const std::string& referringFile)
{
    if (isRegularFile(reference.path))
        return FoundFile{reference.path, false};
    const std::string name = reference.name.empty() ? kv::lastPathComponent(reference.path) : reference.name;
    if (!isPlainName(name) || referringFile.empty())
        return std::nullopt;
    const std::optional<std::string> hit = findFileNamed(kv::deletingLastPathComponent(referringFile), name, 999);
    if (!hit)
        return std::nullopt;
    if (reference.path.empty())
        kv::log::printFormat(false, "\"%@\" is found by its name: %@\n", name, *hit);
    else
        kv::log::printFormat(false, "\"%@\" is not at %@: the file of its name %@ is used.\n", name, reference.path, *hit);
    return FoundFile{*hit, true};
}

// ---- the search by name

namespace {

// Folders already listed by one search, by device and inode.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

std::optional<std::string> findIn(const std::string& folder, const std::string& name, int depth,
                                  VisitedFolders& visited)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !visited.insert({st.st_dev, st.st_ino}).second)
        return std::nullopt;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> entries;
    while (dirent* d = ::readdir(dir)) {
        const std::string n = d->d_name;
        if (n != "." && n != "..")
            entries.push_back(n);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> folders;
    for (const std::string& n : entries) {
        const std::string p = kv::appendingPathComponent(folder, n);
        struct stat es {};
        if (::stat(p.c_str(), &es) != 0)
            continue;
        if (n == name && S_ISREG(es.st_mode))
            return p;
        if (depth >= 1 && S_ISDIR(es.st_mode))
            folders.push_back(p);
    }
    for (const std::string& sub : folders)
        if (auto hit = findIn(sub, name, depth - 1, visited))
            return hit;
    return std::nullopt;
}

} // namespace

std::optional<std::string> findFileNamed(const std::string& folder, const std::string& name, int depth)
{
    if (!isPlainName(name) || folder.empty())
        return std::nullopt;
    VisitedFolders visited;
    return findIn(folder, name, depth, visited);
}

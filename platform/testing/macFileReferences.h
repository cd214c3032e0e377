#pragma once
// File references as the Mac writes them, built byte by byte from their
// published layouts, for tests of the files that carry them (parameter files,
// configuration files): bookmark data and alias records.
#include <cstdint>
#include <string>
#include <vector>

namespace kdtest {

namespace macref {
inline void le32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
inline void setLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
inline void be16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
inline void setBe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = std::uint8_t(v >> 8);
    out[at + 1] = std::uint8_t(v);
}
}  // namespace macref

// Bookmark data of a file whose path has these components ("Users", "me",
// "run.dts"): the 48-byte header ("book", total size, version 0x10040000,
// header size 48), then, with every offset counted from the header's end, the
// offset of the table of contents, the items (length, type, bytes padded to
// four) and one table (size - 8, 0xfffffffe, identifier 1, no next table, the
// entry count, entries of key, offset, 0 in key order): the path as an array
// (0x0601) of strings (0x0101) under 0x1004, a creation date (0x0400) under
// 0x1040 and the display name under 0xF017.
inline std::vector<std::uint8_t> macBookmark(const std::vector<std::string>& components)
{
    using namespace macref;
    std::vector<std::uint8_t> body;
    le32(body, 0);  // the table's offset, set below
    auto item = [&](std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
        const std::uint32_t at = std::uint32_t(body.size());
        le32(body, std::uint32_t(bytes.size()));
        le32(body, type);
        body.insert(body.end(), bytes.begin(), bytes.end());
        while (body.size() % 4)
            body.push_back(0);
        return at;
    };
    std::vector<std::uint8_t> offsets;
    for (const std::string& c : components)
        le32(offsets, item(0x0101, std::vector<std::uint8_t>(c.begin(), c.end())));
    const std::uint32_t path = item(0x0601, offsets);
    const std::uint32_t date = item(0x0400, std::vector<std::uint8_t>{0x41, 0xC3, 0x8E, 0x2A, 0, 0, 0, 0});
    const std::string shown = components.empty() ? std::string() : components.back();
    const std::uint32_t name = item(0x0101, std::vector<std::uint8_t>(shown.begin(), shown.end()));
    const std::uint32_t table = std::uint32_t(body.size());
    const std::uint32_t entries[3][2] = {{0x1004, path}, {0x1040, date}, {0xF017, name}};
    le32(body, 12 + 12 * 3);
    le32(body, 0xfffffffe);
    le32(body, 1);
    le32(body, 0);
    le32(body, 3);
    for (const auto& e : entries) {
        le32(body, e[0]);
        le32(body, e[1]);
        le32(body, 0);
    }
    setLe32(body, 0, table);
    std::vector<std::uint8_t> out{'b', 'o', 'o', 'k'};
    le32(out, std::uint32_t(48 + body.size()));
    le32(out, 0x10040000);
    le32(out, 48);
    out.resize(48, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An alias record (big-endian) of the file at posixPath on the startup disk
// "Macintosh HD". Version 2: the 150-byte fixed part (user type 0, size,
// version, kind 0 = file, the volume's name as a Pascal string of 28 bytes at
// 10, the file's as one of 64 bytes at 50, levels -1 at 130 and 132); version
// 3: the 58-byte fixed part without names. Then the fields (tag, length,
// bytes, a pad byte after an odd length): 2 the Carbon path
// "Macintosh HD:Users:me:run.dts", 14 the file's name in UTF-16 (a character
// count first), 18 the POSIX path, 19 the volume's mount point "/", and -1.
inline std::vector<std::uint8_t> macAlias(const std::string& posixPath, int version = 2)
{
    using namespace macref;
    const std::string name = posixPath.substr(posixPath.rfind('/') + 1);
    std::vector<std::uint8_t> out(version == 2 ? 150 : 58, 0);
    setBe16(out, 6, std::uint16_t(version));
    if (version == 2) {
        const std::string volume = "Macintosh HD";
        out[10] = std::uint8_t(volume.size());
        std::copy(volume.begin(), volume.end(), out.begin() + 11);
        out[42] = 'H', out[43] = '+';
        out[50] = std::uint8_t(name.size());
        std::copy(name.begin(), name.end(), out.begin() + 51);
        setBe16(out, 130, 0xFFFF);
        setBe16(out, 132, 0xFFFF);
    } else {
        out[18] = 'H', out[19] = '+';
    }
    auto field = [&](std::int16_t tag, const std::vector<std::uint8_t>& bytes) {
        be16(out, std::uint16_t(tag));
        be16(out, std::uint16_t(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (bytes.size() & 1)
            out.push_back(0);
    };
    std::string carbon = "Macintosh HD" + posixPath;
    for (char& c : carbon)
        if (c == '/')
            c = ':';
    field(2, std::vector<std::uint8_t>(carbon.begin(), carbon.end()));
    std::vector<std::uint8_t> unicode;
    be16(unicode, std::uint16_t(name.size()));
    for (char c : name)
        be16(unicode, std::uint16_t(std::uint8_t(c)));
    field(14, unicode);
    field(18, std::vector<std::uint8_t>(posixPath.begin(), posixPath.end()));
    field(19, std::vector<std::uint8_t>{'/'});
    be16(out, 0xFFFF);
    be16(out, 0);
    setBe16(out, 4, std::uint16_t(out.size()));
    return out;
}

}  // namespace kdtest

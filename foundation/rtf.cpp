#include "foundation/rtf.h"

#include <cstdint>
#include <cstdio>

namespace kv::rtf {

namespace {

// Next code point of s at i (advancing i); U+FFFD for a malformed sequence.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = byte(i++);
    if (c < 0x80)
        return c;
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
    if (more < 0 || i + std::size_t(more) > s.size())
        return 0xFFFD;
    std::uint32_t cp = c & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        unsigned b = byte(i);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

void unicodeEscape(std::string& out, std::uint32_t unit)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%d?", int(static_cast<std::int16_t>(unit)));
    out += buf;
}

} // namespace

std::string fromText(std::string_view utf8, std::string_view fontName, int pointSize)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fnil ";
    out.append(fontName);
    out += ";}}\n\\pard\\f0\\fs" + std::to_string(pointSize * 2) + " ";
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t cp = nextCodePoint(utf8, i);
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '{': out += "\\{"; break;
        case '}': out += "\\}"; break;
        case '\t': out += "\\tab "; break;
        case '\r':
            if (i < utf8.size() && utf8[i] == '\n')
                ++i;
            [[fallthrough]];
        case '\n': out += "\\\n"; break;
        default:
            if (cp < 0x20)
                break; // other control characters have no place in the text
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x10000) {
                unicodeEscape(out, cp);
            } else {
                std::uint32_t v = cp - 0x10000;
                unicodeEscape(out, 0xD800 + (v >> 10));
                unicodeEscape(out, 0xDC00 + (v & 0x3FF));
            }
        }
    }
    out += "}";
    return out;
}

} // namespace kv::rtf

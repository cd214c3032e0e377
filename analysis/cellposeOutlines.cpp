// Reading the outline text files of the Cellpose segmentation tool.
#include "analysis/cellposeOutlines.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>

#include "foundation/log.h"

namespace {

// The Unicode punctuation characters (general categories Pc, Pd, Ps, Pe, Pi,
// Pf and Po, Unicode 14), as closed ranges of code points in ascending order.
struct Range {
    char32_t first, last;
};
constexpr Range kPunctuation[] = {
    {0x21, 0x23}, {0x25, 0x2A}, {0x2C, 0x2F}, {0x3A, 0x3B}, {0x3F, 0x40}, {0x5B, 0x5D}, {0x5F, 0x5F},
    {0x7B, 0x7B}, {0x7D, 0x7D}, {0xA1, 0xA1}, {0xA7, 0xA7}, {0xAB, 0xAB}, {0xB6, 0xB7}, {0xBB, 0xBB},
    {0xBF, 0xBF}, {0x37E, 0x37E}, {0x387, 0x387}, {0x55A, 0x55F}, {0x589, 0x58A}, {0x5BE, 0x5BE},
    {0x5C0, 0x5C0}, {0x5C3, 0x5C3}, {0x5C6, 0x5C6}, {0x5F3, 0x5F4}, {0x609, 0x60A}, {0x60C, 0x60D},
    {0x61B, 0x61B}, {0x61D, 0x61F}, {0x66A, 0x66D}, {0x6D4, 0x6D4}, {0x700, 0x70D}, {0x7F7, 0x7F9},
    {0x830, 0x83E}, {0x85E, 0x85E}, {0x964, 0x965}, {0x970, 0x970}, {0x9FD, 0x9FD}, {0xA76, 0xA76},
    {0xAF0, 0xAF0}, {0xC77, 0xC77}, {0xC84, 0xC84}, {0xDF4, 0xDF4}, {0xE4F, 0xE4F}, {0xE5A, 0xE5B},
    {0xF04, 0xF12}, {0xF14, 0xF14}, {0xF3A, 0xF3D}, {0xF85, 0xF85}, {0xFD0, 0xFD4}, {0xFD9, 0xFDA},
    {0x104A, 0x104F}, {0x10FB, 0x10FB}, {0x1360, 0x1368}, {0x1400, 0x1400}, {0x166E, 0x166E}, {0x169B, 0x169C},
    {0x16EB, 0x16ED}, {0x1735, 0x1736}, {0x17D4, 0x17D6}, {0x17D8, 0x17DA}, {0x1800, 0x180A}, {0x1944, 0x1945},
    {0x1A1E, 0x1A1F}, {0x1AA0, 0x1AA6}, {0x1AA8, 0x1AAD}, {0x1B5A, 0x1B60}, {0x1B7D, 0x1B7E}, {0x1BFC, 0x1BFF},
    {0x1C3B, 0x1C3F}, {0x1C7E, 0x1C7F}, {0x1CC0, 0x1CC7}, {0x1CD3, 0x1CD3}, {0x2010, 0x2027}, {0x2030, 0x2043},
    {0x2045, 0x2051}, {0x2053, 0x205E}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2308, 0x230B}, {0x2329, 0x232A},
    {0x2768, 0x2775}, {0x27C5, 0x27C6}, {0x27E6, 0x27EF}, {0x2983, 0x2998}, {0x29D8, 0x29DB}, {0x29FC, 0x29FD},
    {0x2CF9, 0x2CFC}, {0x2CFE, 0x2CFF}, {0x2D70, 0x2D70}, {0x2E00, 0x2E2E}, {0x2E30, 0x2E4F}, {0x2E52, 0x2E5D},
    {0x3001, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F}, {0x3030, 0x3030}, {0x303D, 0x303D}, {0x30A0, 0x30A0},
    {0x30FB, 0x30FB}, {0xA4FE, 0xA4FF}, {0xA60D, 0xA60F}, {0xA673, 0xA673}, {0xA67E, 0xA67E}, {0xA6F2, 0xA6F7},
    {0xA874, 0xA877}, {0xA8CE, 0xA8CF}, {0xA8F8, 0xA8FA}, {0xA8FC, 0xA8FC}, {0xA92E, 0xA92F}, {0xA95F, 0xA95F},
    {0xA9C1, 0xA9CD}, {0xA9DE, 0xA9DF}, {0xAA5C, 0xAA5F}, {0xAADE, 0xAADF}, {0xAAF0, 0xAAF1}, {0xABEB, 0xABEB},
    {0xFD3E, 0xFD3F}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52}, {0xFE54, 0xFE61}, {0xFE63, 0xFE63}, {0xFE68, 0xFE68},
    {0xFE6A, 0xFE6B}, {0xFF01, 0xFF03}, {0xFF05, 0xFF0A}, {0xFF0C, 0xFF0F}, {0xFF1A, 0xFF1B}, {0xFF1F, 0xFF20},
    {0xFF3B, 0xFF3D}, {0xFF3F, 0xFF3F}, {0xFF5B, 0xFF5B}, {0xFF5D, 0xFF5D}, {0xFF5F, 0xFF65},
    {0x10100, 0x10102}, {0x1039F, 0x1039F}, {0x103D0, 0x103D0}, {0x1056F, 0x1056F}, {0x10857, 0x10857},
    {0x1091F, 0x1091F}, {0x1093F, 0x1093F}, {0x10A50, 0x10A58}, {0x10A7F, 0x10A7F}, {0x10AF0, 0x10AF6},
    {0x10B39, 0x10B3F}, {0x10B99, 0x10B9C}, {0x10EAD, 0x10EAD}, {0x10F55, 0x10F59}, {0x10F86, 0x10F89},
    {0x11047, 0x1104D}, {0x110BB, 0x110BC}, {0x110BE, 0x110C1}, {0x11140, 0x11143}, {0x11174, 0x11175},
    {0x111C5, 0x111C8}, {0x111CD, 0x111CD}, {0x111DB, 0x111DB}, {0x111DD, 0x111DF}, {0x11238, 0x1123D},
    {0x112A9, 0x112A9}, {0x1144B, 0x1144F}, {0x1145A, 0x1145B}, {0x1145D, 0x1145D}, {0x114C6, 0x114C6},
    {0x115C1, 0x115D7}, {0x11641, 0x11643}, {0x11660, 0x1166C}, {0x116B9, 0x116B9}, {0x1173C, 0x1173E},
    {0x1183B, 0x1183B}, {0x11944, 0x11946}, {0x119E2, 0x119E2}, {0x11A3F, 0x11A46}, {0x11A9A, 0x11A9C},
    {0x11A9E, 0x11AA2}, {0x11C41, 0x11C45}, {0x11C70, 0x11C71}, {0x11EF7, 0x11EF8}, {0x11FFF, 0x11FFF},
    {0x12470, 0x12474}, {0x12FF1, 0x12FF2}, {0x16A6E, 0x16A6F}, {0x16AF5, 0x16AF5}, {0x16B37, 0x16B3B},
    {0x16B44, 0x16B44}, {0x16E97, 0x16E9A}, {0x16FE2, 0x16FE2}, {0x1BC9F, 0x1BC9F}, {0x1DA87, 0x1DA8B},
    {0x1E95E, 0x1E95F}
};

bool isPunctuation(char32_t c)
{
    auto it = std::upper_bound(std::begin(kPunctuation), std::end(kPunctuation), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(kPunctuation) && c <= std::prev(it)->last;
}

// Decodes the code point at text[pos] (valid UTF-8) and answers its length in bytes.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length)
{
    const auto b = static_cast<unsigned char>(text[pos]);
    length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (pos + length > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    if (length == 1)
        return b;
    char32_t c = b & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return c;
}

int clampToInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

void parseOutlineLine(std::string_view line, vec2<int> binning, refsT<listT<vec2<int>>>& polygons)
{
    auto* polygon = new (std::nothrow) listT<vec2<int>>(0, 1000);
    if (!polygon)
        return;
    std::size_t pos = 0;
    bool haveX = false;
    std::int64_t x = 0;
    for (;;) {
        // Punctuation before a number is skipped, a minus sign included.
        while (pos < line.size()) {
            std::size_t n;
            if (!isPunctuation(decode(line, pos, n)))
                break;
            pos += n;
        }
        std::size_t p = pos;
        if (p < line.size() && line[p] == '+')
            ++p;
        if (p >= line.size() || line[p] < '0' || line[p] > '9')
            break;  // anything else, a space included, ends the line
        std::int64_t value = 0;
        for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p)
            value = std::min<std::int64_t>(value * 10 + (line[p] - '0'), std::numeric_limits<int>::max());
        pos = p;
        if (!haveX) {
            x = value;
            haveX = true;
            continue;
        }
        haveX = false;
        if (polygon->appendCopy(vec2<int>{clampToInt(x * binning.x), clampToInt(value * binning.y)}) != 0)
            break;
    }
    if (polygon->count() < 3 || polygons.plist.appendCopy(polygon) != 0)
        delete polygon;
}

std::unique_ptr<refsT<listT<vec2<int>>>> readCellposeOutlines(vec2<int> binning, const std::string& path)
{
    auto result = std::make_unique<refsT<listT<vec2<int>>>>(0, 100);
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    bool readable = f != nullptr;
    if (f) {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        readable = !std::ferror(f);
        std::fclose(f);
    }
    if (!readable) {
        kv::log::printf(false, "Outline file can not be read: %s\n", path.c_str());
        return result;
    }
    if (!kv::log::isValidUtf8(text)) {
        kv::log::printf(false, "Outline file is not UTF-8 text: %s\n", path.c_str());
        return result;
    }
    std::string_view all(text);
    if (all.substr(0, 3) == "\xEF\xBB\xBF")
        all.remove_prefix(3);  // a byte order mark is not part of the first line
    // Every line terminator ends a line: LF, CR, CR LF, NEL, LS and PS.
    std::size_t start = 0, pos = 0;
    while (pos < all.size()) {
        std::size_t n;
        const char32_t c = decode(all, pos, n);
        if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            parseOutlineLine(all.substr(start, pos - start), binning, *result);
            pos += n;
            if (c == '\r' && pos < all.size() && all[pos] == '\n')
                ++pos;
            start = pos;
            continue;
        }
        pos += n;
    }
    if (start < all.size())
        parseOutlineLine(all.substr(start), binning, *result);
    return result;
}

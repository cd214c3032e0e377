/*
 * Converts text between UTF-8, UTF-16 big-endian and Latin-1, writes doubles as text, and codes
 * bytes as base64. The conversions to UTF-8 all go through putUtf8, which puts U+FFFD in place of
 * invalid code points. Malformed text is therefore replaced and never reported; base64Decode alone
 * can fail. The functions keep no state between calls.
 */
#include "platform/text_codec.h"

#include "platform/byteOrder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kv {

namespace {

void putUtf8(std::string& s, std::uint32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

void appendUtf8(std::string& text, std::uint32_t codePoint)
{
    putUtf8(text, codePoint);
}

std::string utf16BeToUtf8(const std::uint8_t* p, std::size_t units)
{
    std::string s;
    s.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = loadBE16(p + 2 * i);
        // A high surrogate counts only with a low one right after it. The i + 1 test keeps the
        // read within the input when the text ends in a high surrogate.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t l = loadBE16(p + 2 * i + 2);
            if (l >= 0xDC00 && l <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps
                // over the low half.
                putUtf8(s, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        putUtf8(s, u);
    }
    return s;
}

std::vector<std::uint8_t> utf8ToUtf16Be(const std::string& text)
{
    std::vector<std::uint8_t> out;
    // Enough for any input: one byte of UTF-8 never yields more than two bytes of UTF-16.
    out.reserve(text.size() * 2);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::uint32_t cp = 0xFFFD;
        // Unless a whole sequence proves valid, one byte is consumed, so decoding resumes at the
        // very next byte and always moves on.
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (need && i + need <= n) {
                // Keeps the payload bits of the lead byte: for need 3 the mask is 0xFF >> 4 =
                // 0x0F.
                std::uint32_t v = c & (0xFF >> (need + 1));
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
                    v = (v << 6) | (p[i + k] & 0x3F);
                }
                // Smallest code point allowed for each length, indexed by need. It rejects
                // overlong forms: C0 80 decodes to 0, below 0x80.
                static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && v >= minimum[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendBE16(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            appendBE16(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            appendBE16(out, static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

std::string latin1ToUtf8(const std::uint8_t* p, std::size_t count)
{
    std::string s;
    s.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        putUtf8(s, p[i]);
    return s;
}

std::string shortestNumberText(double d)
{
    char buf[40];
    // 0.1 reads back at 15 digits, 0.1 + 0.2 only at 17. Seventeen are enough for any finite
    // double; a NaN equals nothing, so it runs through all three rounds and keeps the last text.
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    return buf;
}

std::string base64Encode(const std::vector<std::uint8_t>& b)
{
    std::string s;
    s.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < b.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(b[i] << 16 | b[i + 1] << 8 | b[i + 2]);
        s += kAlphabet[v >> 18];
        s += kAlphabet[(v >> 12) & 63];
        s += kAlphabet[(v >> 6) & 63];
        s += kAlphabet[v & 63];
    }
    // One or two bytes are left, and the missing ones count as zero. The single byte 0x4D gives
    // indexes 19 and 16, so "TQ==".
    if (i < b.size()) {
        std::uint32_t v = static_cast<std::uint32_t>(b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0));
        s += kAlphabet[v >> 18];
        s += kAlphabet[(v >> 12) & 63];
        s += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
        s += '=';
    }
    return s;
}

// Gathers six bits per letter and emits a byte once eight are there. On false, out still holds the
// bytes decoded so far.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char ch : text) {
        // isspace is undefined for negative values, which a plain char may have.
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isspace(c))
            continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        if (pad)
            return false;  // data after padding
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast drops bits already emitted, so acc needs no clearing. For "TQ" acc is 0x4D0
            // with 4 bits left over, and 0x4D0 >> 4 gives 0x4D.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return pad <= 2;
}

} // namespace kv

#include "platform/format.h"

#include "platform/value.h"

#include <algorithm>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kv {

std::string kvFormatText(const Url& url) { return url.text; }

std::string kvFormatText(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null: return "(null)";
    case Value::Type::Bool: return v.boolValue() ? "1" : "0";
    case Value::Type::Integer:
        return v.isUnsignedInteger() ? numberText(static_cast<unsigned long long>(v.asUnsigned()))
                                     : numberText(static_cast<long long>(v.longLongValue()));
    case Value::Type::Real: return numberText(v.doubleValue());
    case Value::Type::String: return *v.asString();
    case Value::Type::Url: return v.asUrl()->text;
    case Value::Type::Data: {
        std::string s = "<";
        char hex[3];
        for (std::uint8_t b : *v.asData()) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            s += hex;
        }
        return s + ">";
    }
    case Value::Type::Array: {
        std::string s = "(";
        for (std::size_t i = 0; i < v.size(); ++i)
            s += (i ? ", " : "") + kvFormatText(v.at(i));
        return s + ")";
    }
    case Value::Type::Dictionary: {
        std::string s = "{";
        for (const auto& [key, item] : v.entries())
            s += key + " = " + kvFormatText(item) + "; ";
        return s + "}";
    }
    default: return std::string();
    }
}

std::string numberText(long long v) { return std::to_string(v); }
std::string numberText(unsigned long long v) { return std::to_string(v); }

std::string numberText(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

// Widths and precisions beyond this are taken as this, so that a stray "*" argument
// cannot ask for gigabytes of padding.
constexpr long long kMaxWidth = 1 << 24;

const FormatArg kMissing{};

// snprintf into out, growing as needed (measured first in a small buffer, then
// formatted again at the exact size).
template <class V>
void appendPrintf(std::string& out, const std::string& pattern, V value)
{
    char small[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(small, sizeof small, pattern.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, pattern.c_str(), value);
#pragma GCC diagnostic pop
    out.resize(at + static_cast<std::size_t>(n));
}

// The text an argument shows for "%@" (and for "%s" of something that is not a C string).
std::string objectText(const FormatArg& a)
{
    switch (a.kind()) {
    case FormatArg::Kind::Null: return "(null)";
    case FormatArg::Kind::Signed: return numberText(a.signedValue());
    case FormatArg::Kind::Unsigned: return numberText(a.unsignedValue());
    case FormatArg::Kind::Double: return numberText(a.doubleValue());
    case FormatArg::Kind::LongDouble: return numberText(static_cast<double>(a.longDoubleValue()));
    case FormatArg::Kind::CString: return a.cString() ? std::string(a.cString()) : std::string("(null)");
    case FormatArg::Kind::Text: return std::string(a.text());
    case FormatArg::Kind::Pointer: {
        std::string s;
        appendPrintf(s, "%p", a.pointer());
        return s;
    }
    }
    return {};
}

bool isNumber(const FormatArg& a)
{
    auto k = a.kind();
    return k == FormatArg::Kind::Signed || k == FormatArg::Kind::Unsigned || k == FormatArg::Kind::Double ||
           k == FormatArg::Kind::LongDouble || k == FormatArg::Kind::Pointer || k == FormatArg::Kind::Null;
}

// A floating value as the 64-bit integer a conversion reads: truncated, with values
// out of range (and NaN) held at the limits instead of undefined behaviour.
long long clampToLongLong(long double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775807.0L)
        return LLONG_MAX;
    if (v <= -9223372036854775808.0L)
        return LLONG_MIN;
    return static_cast<long long>(v);
}

// The argument's bits as a 64-bit integer (two's complement for signed values).
unsigned long long integerBits(const FormatArg& a)
{
    switch (a.kind()) {
    case FormatArg::Kind::Signed: return static_cast<unsigned long long>(a.signedValue());
    case FormatArg::Kind::Unsigned: return a.unsignedValue();
    case FormatArg::Kind::Double: return static_cast<unsigned long long>(clampToLongLong(a.doubleValue()));
    case FormatArg::Kind::LongDouble: return static_cast<unsigned long long>(clampToLongLong(a.longDoubleValue()));
    case FormatArg::Kind::Pointer: return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.pointer()));
    default: return 0;
    }
}

long double floatingValue(const FormatArg& a)
{
    switch (a.kind()) {
    case FormatArg::Kind::Signed: return static_cast<long double>(a.signedValue());
    case FormatArg::Kind::Unsigned: return static_cast<long double>(a.unsignedValue());
    case FormatArg::Kind::Double: return a.doubleValue();
    case FormatArg::Kind::LongDouble: return a.longDoubleValue();
    case FormatArg::Kind::Pointer: return static_cast<long double>(reinterpret_cast<std::uintptr_t>(a.pointer()));
    default: return 0;
    }
}

// UTF-8 of a code point; U+FFFD for values that are no character.
std::string utf8Of(unsigned long long cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

struct Conversion {
    std::string flags;
    long long width = -1;
    long long precision = -1;
    std::string length; // hh h l ll L q j z t
    char conv = 0;

    std::string head() const
    {
        std::string s = "%" + flags;
        if (width >= 0)
            s += std::to_string(width);
        if (precision >= 0)
            s += "." + std::to_string(precision);
        return s;
    }
};

// Reads a run of decimal digits (capped), advancing i.
long long readNumber(std::string_view f, std::size_t& i)
{
    long long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i] - '0');
        if (v > kMaxWidth)
            v = kMaxWidth;
        ++i;
    }
    return v;
}

// Reads "n$" when it follows at i; returns the 0-based index or -1 (i unchanged then).
long long readPosition(std::string_view f, std::size_t& i)
{
    std::size_t j = i;
    if (j >= f.size() || f[j] < '1' || f[j] > '9')
        return -1;
    long long n = readNumber(f, j);
    if (j < f.size() && f[j] == '$') {
        i = j + 1;
        return n - 1;
    }
    return -1;
}

void appendText(std::string& out, const Conversion& s, const std::string& text)
{
    std::string pattern = s.head() + "s";
    appendPrintf(out, pattern, text.c_str());
}

void render(std::string& out, const Conversion& s, const FormatArg& a)
{
    const std::string& L = s.length;
    switch (s.conv) {
    case 'd':
    case 'i': {
        if (!isNumber(a))
            return appendText(out, s, objectText(a));
        unsigned long long bits = integerBits(a);
        long long v;
        if (L == "hh")
            v = static_cast<signed char>(bits);
        else if (L == "h")
            v = static_cast<short>(bits);
        else if (L.empty())
            v = static_cast<int>(bits);
        else
            v = static_cast<long long>(bits);
        return appendPrintf(out, s.head() + "lld", v);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        if (!isNumber(a))
            return appendText(out, s, objectText(a));
        unsigned long long v = integerBits(a);
        if (L == "hh")
            v = static_cast<unsigned char>(v);
        else if (L == "h")
            v = static_cast<unsigned short>(v);
        else if (L.empty())
            v = static_cast<unsigned int>(v);
        return appendPrintf(out, s.head() + "ll" + s.conv, v);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        if (!isNumber(a))
            return appendText(out, s, objectText(a));
        if (L == "L")
            return appendPrintf(out, s.head() + "L" + s.conv, floatingValue(a));
        return appendPrintf(out, s.head() + s.conv, static_cast<double>(floatingValue(a)));
    }
    case 'c':
    case 'C': {
        if (!isNumber(a))
            return appendText(out, s, objectText(a));
        unsigned long long bits = integerBits(a);
        if (s.conv == 'C' || L == "l")
            return appendText(out, s, utf8Of(bits & 0xFFFFFFFFu));
        return appendPrintf(out, s.head() + "c", static_cast<int>(static_cast<unsigned char>(bits)));
    }
    case 's':
    case 'S':
    case '@':
        if (a.kind() == FormatArg::Kind::CString && a.cString())
            return appendPrintf(out, s.head() + "s", a.cString());
        return appendText(out, s, objectText(a));
    case 'p':
        if (!isNumber(a))
            return appendText(out, s, objectText(a));
        return appendPrintf(out, s.head() + "p",
                            reinterpret_cast<const void*>(static_cast<std::uintptr_t>(integerBits(a))));
    default: return;
    }
}

bool takesArgument(char c)
{
    return std::strchr("diouxXeEfFgGaAcCsSp@n", c) != nullptr;
}

} // namespace

void appendFormatArgs(std::string& out, std::string_view f, const FormatArg* args, std::size_t count)
{
    std::size_t next = 0; // the next sequential argument
    auto argAt = [&](long long index) -> const FormatArg& {
        if (index < 0 || static_cast<std::size_t>(index) >= count)
            return kMissing;
        return args[index];
    };
    auto intArg = [&](long long index) -> long long {
        const FormatArg& a = argAt(index);
        if (!isNumber(a))
            return 0;
        return static_cast<int>(integerBits(a)); // "*" reads an int
    };

    std::size_t i = 0;
    while (i < f.size()) {
        std::size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(f.substr(i));
            return;
        }
        out.append(f.substr(i, pct - i));
        std::size_t start = pct;
        i = pct + 1;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion s;
        long long position = readPosition(f, i);
        while (i < f.size() && std::strchr("-+ #0'", f[i]) != nullptr)
            s.flags += f[i++];
        if (i < f.size() && f[i] == '*') {
            ++i;
            long long wp = readPosition(f, i);
            long long w = intArg(wp >= 0 ? wp : static_cast<long long>(next++));
            if (w < 0) {
                s.flags += '-';
                w = w == LLONG_MIN ? kMaxWidth : -w;
            }
            s.width = std::min(w, kMaxWidth);
        } else if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
            s.width = readNumber(f, i);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                long long pp = readPosition(f, i);
                long long p = intArg(pp >= 0 ? pp : static_cast<long long>(next++));
                s.precision = p < 0 ? -1 : std::min(p, kMaxWidth);
            } else {
                s.precision = readNumber(f, i);
            }
        }
        while (i < f.size() && std::strchr("hlLqjzt", f[i]) != nullptr)
            s.length += f[i++];
        if (s.length == "q" || s.length == "j" || s.length == "z" || s.length == "t")
            s.length = "ll";
        if (i >= f.size() || !takesArgument(f[i])) {
            // Not a conversion: the text is kept as written.
            std::size_t end = i < f.size() ? i + 1 : i;
            out.append(f.substr(start, end - start));
            i = end;
            continue;
        }
        s.conv = f[i++];
        const FormatArg& a = argAt(position >= 0 ? position : static_cast<long long>(next++));
        if (s.conv == 'n')
            continue; // never writes through an argument
        render(out, s, a);
    }
}

std::string formatArgs(std::string_view format, const FormatArg* args, std::size_t count)
{
    std::string out;
    appendFormatArgs(out, format, args, count);
    return out;
}

} // namespace kv

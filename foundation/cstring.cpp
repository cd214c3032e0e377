/*
 * Keeps a NUL-terminated byte string with a leading length byte in one heap block, and adds free
 * functions for cutting UTF-8, matching strings, reading numbers and writing sizes. The assign
 * members empty the text first and hand the new bytes to append(), where the change hook runs. The
 * list tests share indexOfMatch and differ in the predicate they pass to it. Typed text becomes a
 * number in parseDecimalNumber, followed by clampToInt where an int is wanted, so unreadable input
 * ends as 0 and not as an error.
 */
#include "foundation/cstring.h"

#include "platform/dialogHost.h"
#include "platform/url.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {
constexpr std::int64_t kDefaultBuffer = 258;  // room for 256 characters
}

cstring::cstring()
{
    buf.allocate(kDefaultBuffer, true, new kv_memory::c);
}

cstring::cstring(cstring&& other) noexcept
{
    // Takes over the storage pointer and nulls the source's, so the block has one holder. The
    // characters are not copied.
    buf.memoryModule_ = other.buf.memoryModule_;
    other.buf.memoryModule_ = nullptr;
}

cstring& cstring::operator=(cstring&& other) noexcept
{
    // After the swap the source holds this string's former storage, which goes when the source
    // does. The test leaves self-assignment without effect.
    if (this != &other)
        std::swap(buf.memoryModule_, other.buf.memoryModule_);
    return *this;
}

cstring cstring::initWithCapacity(std::int32_t n)
{
    // The NoStorage constructor skips the default allocation, so n <= 0 really returns a string
    // without memory. The sum is made in 64 bits: an n near the 32-bit maximum does not overflow
    // when the 2 extra bytes are added.
    cstring s{NoStorage{}};
    if (n > 0)
        s.buf.allocate(std::int64_t(n) + 2, true);
    return s;
}

cstring cstring::initWithNSString(std::string_view text)
{
    cstring s;
    s.assignNSString(text);
    return s;
}

cstring cstring::initWithPrefix(const cstring& source, std::int64_t n)
{
    cstring s;
    // Counts bytes, not characters: a cut inside a UTF-8 sequence leaves text that nsString()
    // answers as empty. utf8Prefix is the function that keeps characters whole.
    if (n > 0)
        s.append(source.text(), std::min(n, source.length()));
    return s;
}

cstring cstring::initWithSuffix(const cstring& source, std::int64_t n)
{
    cstring s;
    const std::int64_t length = source.length();
    if (n > 0)
        s.append(source.text() + (length - std::min(n, length)), std::min(n, length));
    return s;
}

void sanitizeSheetName(std::string& holder, std::string_view name)
{
    static const char32_t banned[] = {0x27,   0x2A,   0x2F,   0x22,   0x3F,   0x5B,   0x5C,   0x5D,   0x3A,  0x2019,
                                      0xFF07, 0xFF0A, 0xFF0F, 0xFF1A, 0xFF1F, 0xFF3B, 0xFF3C, 0xFF3D, 0xFFE5};
    // The result is built apart and moved into holder last, so name may be a view of holder's own
    // text.
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        // One character: its code point and its bytes (a stray byte stands alone).
        const unsigned char b = static_cast<unsigned char>(name[i]);
        // The top bits of the first byte give the sequence length. The bytes E2 80 99 start with
        // 1110, so len is 3; cp goes 0x02, 0x80, 0x2019, which is in the table, and one "_"
        // replaces all three bytes.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool whole = i + len <= name.size();
        for (std::size_t k = 1; whole && k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(name[i + k]);
            whole = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A sequence that is cut short or broken is copied one byte at a time. Scanning resumes at
        // the very next byte, so a banned character right after a stray lead byte is still found.
        const std::size_t take = whole ? len : 1;
        if (whole && std::find(std::begin(banned), std::end(banned), cp) != std::end(banned))
            out += '_';
        else
            out.append(name.substr(i, take));
        i += take;
    }
    holder = std::move(out);
}

namespace {

bool continuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string utf8Prefix(std::string_view text, std::size_t n)
{
    if (n >= text.size())
        return std::string(text);
    // text[end] is the first byte left out; if it continues a character, the cut lies inside that
    // character and moves back to its start. For the bytes 61 C3 A9 and n = 2, text[2] is A9, so
    // end becomes 1 and "a" remains.
    std::size_t end = n;
    while (end > 0 && continuationByte(text[end]))
        --end;
    return std::string(text.substr(0, end));
}

std::string utf8Suffix(std::string_view text, std::size_t n)
{
    if (n >= text.size())
        return std::string(text);
    // Here the cut moves forward, so the result may be shorter than n: the bytes 61 C3 A9 with n =
    // 1 give the empty string, as A9 alone is no character.
    std::size_t start = text.size() - n;
    while (start < text.size() && continuationByte(text[start]))
        ++start;
    return std::string(text.substr(start));
}

const char* cstring::text() const
{
    char* d = buf.data();
    return d ? d + 1 : &nilstr;
}

std::int64_t cstring::length() const
{
    char* d = buf.data();
    if (!d || buf.count() < 2)
        return 0;
    // The text ends at its NUL, which append and setLength always write inside the
    // buffer; the bound keeps a buffer filled by a reader without one safe.
    const std::int64_t room = buf.count() - 1;
    if (room <= 0)
        return 0;
    const void* nul = std::memchr(d + 1, 0, static_cast<std::size_t>(room) & 0x7fffffffffffffffull);
    return nul ? static_cast<const char*>(nul) - (d + 1) : room;
}

unsigned char cstring::lengthByte() const
{
    char* d = buf.data();
    return d ? static_cast<unsigned char>(d[0]) : 0;
}

void cstring::clear()
{
    // The buffer keeps its size, so a following append can reuse it without allocating.
    char* d = buf.data();
    if (d) {
        d[0] = 0;
        d[1] = 0;
    }
}

kvStatus cstring::append(const void* bytes, std::int64_t n, bool quiet)
{
    if (n < 0)
        return kStatusError;
    if (n == 0 || !bytes)
        return 0;
    std::int64_t current = length();
    std::int64_t total = current + n;
    // Two bytes beyond the text: the length byte and the NUL. With 5 characters in 258 bytes,
    // adding 10 needs 17 and fits; adding 300 needs 307 and resizes.
    std::int64_t need = total + 2;
    if (!(buf.data() && buf.count() >= need)) {
        int status;
        if (buf.data()) {
            status = buf.count() == need ? 0 : buf.resize(need, false);
        } else {
            status = buf.allocate(need, false);
        }
        if (status != 0)
            return status;
        // A success status alone is not relied on: the memory must be there and large enough
        // before anything is written.
        if (!buf.data() || buf.count() < need)
            return kMacMemFullErr;
    }
    // Fetched after the growth step, since resizing may move the block.
    char* d = buf.data();
    // The bytes may be part of this string's own buffer only before growth; callers
    // that append their own text pass it through a copy (the format members do).
    std::memmove(d + 1 + current, bytes, static_cast<std::size_t>(n));
    d[total + 1] = 0;
    // Counts the bytes handed in, capped: a total of 300 stores 255. If a NUL is among them, this
    // byte can exceed what length() measures.
    d[0] = static_cast<char>(static_cast<unsigned char>(std::min<std::int64_t>(total, 255)));
    // Comes last, so an override of the hook sees the finished text, NUL and length byte.
    if (!quiet)
        changed();
    return 0;
}

kvStatus cstring::appendCString(const char* s)
{
    if (!s)
        return 0;
    return append(s, static_cast<std::int64_t>(std::strlen(s)), false);
}

kvStatus cstring::assignCString(const char* s)
{
    // Clearing comes first, so s must not point into this string's own buffer: it would read as
    // empty by now. A null or empty s leaves the string empty without running the hook, and a
    // failed append also leaves it empty.
    clear();
    return appendCString(s);
}

kvStatus cstring::assignBytes(const void* bytes, std::int64_t n)
{
    // A negative n still empties the text before append answers the error.
    clear();
    return append(bytes, n, false);
}

kvStatus cstring::assignNSString(std::string_view text)
{
    clear();
    return append(text.data(), static_cast<std::int64_t>(text.size()), false);
}

kvStatus cstring::appendFormattedText(const std::string& t)
{
    return append(t.data(), static_cast<std::int64_t>(t.size()), false);
}

kvStatus cstring::setLength(std::int64_t n)
{
    if (n < 0)
        return kStatusError;
    // Measured before the resize, because shrinking can drop the old NUL from the buffer.
    std::int64_t current = length();
    std::int64_t need = n + 2;
    if (buf.data()) {
        // Unlike append, this also shrinks the buffer when it is larger than needed.
        if (buf.count() != need) {
            int status = buf.resize(need, false);
            if (status != 0)
                return status;
        }
    } else {
        int status = buf.allocate(need, false);
        if (status != 0)
            return status;
        if (!buf.data())
            return kMacMemFullErr;
        // This allocation does not ask for zeroed memory, so the empty text has to be written by
        // hand.
        buf.data()[0] = 0;
        buf.data()[1] = 0;
        current = 0;
    }
    char* d = buf.data();
    if (n < current) {
        // The NUL goes in before the length byte, because length() below searches for it. Cutting
        // 10 characters to 3 writes d[4] and then stores 3.
        d[n + 1] = 0;
        d[0] = static_cast<char>(static_cast<unsigned char>(std::min<std::int64_t>(length(), 255)));
    } else {
        // Growing keeps the text; its NUL is already inside the new size.
        d[std::min(current, n) + 1] = 0;
    }
    return 0;
}

std::string cstring::nsString() const
{
    std::string s(text(), static_cast<std::size_t>(length()));
    return kv::isValidUtf8(s) ? s : std::string();
}

std::string stringFromCBytes(std::int64_t n, const char* bytes)
{
    if (n <= 0 || !bytes)
        return std::string();
    // The search is bounded by n because the bytes may have no NUL. Cutting comes before the UTF-8
    // check, so whatever follows the NUL cannot void the text.
    const void* nul = std::memchr(bytes, 0, static_cast<std::size_t>(n));
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : static_cast<std::size_t>(n);
    std::string s(bytes, len);
    return kv::isValidUtf8(s) ? s : std::string();
}

std::string appendPathComponentText(std::string_view path, std::string_view component)
{
    if (component.empty())
        return std::string(path);
    return kv::appendingPathComponent(path, component);
}

kv::Url appendURLComponentText(const kv::Url& url, std::string_view component)
{
    if (component.empty())
        return url;
    auto path = kv::filePathOfUrl(url);
    if (!path)
        return url;
    return kv::fileUrl(kv::appendingPathComponent(*path, component));
}

kv::host::View* setStringValueText(kv::host::View* control, std::string_view text)
{
    // Without a control or a dialog host nothing is set, and the control is still returned.
    if (control)
        if (kv::host::DialogHost* h = kv::host::dialogHost())
            h->setStringValue(control, text);
    return control;
}

// ---- string tests ----

std::string& appendToMutableString(std::string& target, const kv::Value& item, std::string_view separator)
{
    if (item.isArray()) {
        for (const kv::Value& v : item.items())
            appendToMutableString(target, v, separator);
    } else if (const std::string* s = item.asString(); s && !s->empty()) {
        // Target is tested again at each string, so no separator leads or doubles: "a", an array
        // of "b" and "", with ", " onto an empty target, gives "a, b".
        if (!separator.empty() && !target.empty())
            target += separator;
        target += *s;
    }
    return target;
}

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Compares byte by byte; in the C locale that folds ASCII letters alone, and other UTF-8
    // characters must be identical. The casts are needed because tolower is undefined for negative
    // char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <class Match>
bool anyMatches(const kv::Value& v, const Match& match)
{
    // Searches nested arrays depth first and stops at the first hit; a value that is neither
    // string nor array does not match.
    if (const std::string* s = v.asString())
        return match(*s);
    if (v.isArray())
        for (const kv::Value& e : v.items())
            if (anyMatches(e, match))
                return true;
    return false;
}

template <class Match>
int indexOfMatch(const kv::Value& candidates, const Match& match)
{
    if (const std::string* s = candidates.asString())
        return match(*s) ? 1 : 0;
    if (candidates.isArray()) {
        const kv::Array& items = candidates.items();
        // Counts top-level elements only: for "a", an array of "b" and "c", then "d", a search for
        // "c" answers 2. Starting at 1 leaves 0 free for no match, so callers can use the result
        // as a truth value.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (anyMatches(items[i], match))
                return static_cast<int>(i + 1);
    }
    return 0;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    // The size test must come first, or the subtraction would wrap. An empty suffix matches any
    // text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

int indexOfStringIn(std::string_view s, const kv::Value& candidates)
{
    return indexOfMatch(candidates, [&](const std::string& c) { return c == s; });
}

int indexOfStringCaseInsensitive(std::string_view s, const kv::Value& candidates)
{
    return indexOfMatch(candidates, [&](const std::string& c) { return equalsIgnoringCase(c, s); });
}

int indexOfSubstringIn(std::string_view s, const kv::Value& candidates)
{
    return indexOfMatch(candidates, [&](const std::string& c) { return !c.empty() && s.find(c) != std::string::npos; });
}

int indexOfSubstringCaseInsensitive(std::string_view s, const kv::Value& candidates)
{
    return indexOfMatch(candidates, [&](const std::string& c) {
        if (c.empty() || c.size() > s.size())
            return false;
        // Tries each start that leaves room for c: "abc" in "xABC" fails at 0 and matches at 1.
        for (std::size_t at = 0; at + c.size() <= s.size(); ++at)
            if (equalsIgnoringCase(s.substr(at, c.size()), c))
                return true;
        return false;
    });
}

int intForKeyOrDefault(const kv::Value& dictionary, std::string_view key, int defaultValue)
{
    const kv::Value* v = dictionary.find(key);
    return v ? v->intValue() : defaultValue;
}

int hasSuffixAny(std::string_view s, const kv::Value& suffixes)
{
    return indexOfMatch(suffixes, [&](const std::string& c) { return endsWith(s, c); });
}

int hasSuffixAnyCaseInsensitive(std::string_view s, const kv::Value& suffixes)
{
    return indexOfMatch(suffixes, [&](const std::string& c) {
        // An empty s matches nothing here, whereas hasSuffixAny lets an empty suffix match an
        // empty s.
        return s.size() >= c.size() && !s.empty() && equalsIgnoringCase(s.substr(s.size() - c.size()), c);
    });
}

// ---- number readers ----

double parseDecimalNumber(std::string_view t)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    // A checked copy without commas is collected here for strtod, which on its own would also
    // accept hexadecimal, "inf" or trailing text. " -1,234.5e2 " becomes "-1234.5e2", that is
    // -123450.
    std::string digits;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        digits += t[i++];
    bool any = false;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == ',')) {
        if (t[i] != ',') {
            digits += t[i];
            // A comma needs a digit somewhere before it and one directly after: ",5", "1," and
            // "1,,2" read as 0. Group sizes are not checked, so "1,2" reads as 12.
            any = true;
        } else if (!any || i + 1 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
            return 0;
        }
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        digits += t[i++];
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            digits += t[i++];
            any = true;
        }
    }
    // At least one digit is required on either side of the point: "5." and ".5" are numbers, "."
    // and "-" are not.
    if (!any)
        return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            exp += t[j++];
        bool expDigits = false;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            exp += t[j++];
            expDigits = true;
        }
        // An exponent mark without digits, as in "1e", voids the whole text.
        if (!expDigits)
            return 0;
        digits += exp;
        i = j;
    }
    // Anything left over, such as the unit in "12px", makes the result 0 and not 12.
    if (i != t.size())
        return 0;
    return std::strtod(digits.c_str(), nullptr);
}

namespace detail {
int clampToInt(double v)
{
    // Converting NaN or an out-of-range double to int is undefined, so these cases are settled
    // before the cast. "1e999" parses to infinity and gives INT_MAX; -2.9 is cut toward zero to
    // -2.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}
} // namespace detail

int intValueOf(const kv::Value& v)
{
    if (const std::string* s = v.asString())
        return detail::clampToInt(parseDecimalNumber(*s));
    if (v.isNumber())
        return v.intValue();
    return 0;
}

double doubleValueOf(const kv::Value& v)
{
    if (const std::string* s = v.asString())
        return parseDecimalNumber(*s);
    if (v.isNumber())
        return v.doubleValue();
    return 0;
}

namespace {
std::string controlText(kv::host::View* control)
{
    // A null control or an absent dialog host gives the empty text, which both control readers
    // below turn into 0.
    kv::host::DialogHost* h = control ? kv::host::dialogHost() : nullptr;
    return h ? h->stringValue(control) : std::string();
}
} // namespace

int intValueOf(kv::host::View* control) { return detail::clampToInt(parseDecimalNumber(controlText(control))); }
double doubleValueOf(kv::host::View* control) { return parseDecimalNumber(controlText(control)); }

// ---- byte sizes ----

namespace {

// "1234567.5" -> "1,234,567.5": commas between groups of three integer digits.
std::string grouped(const std::string& number)
{
    std::size_t dot = number.find('.');
    std::size_t intEnd = dot == std::string::npos ? number.size() : dot;
    std::string out;
    for (std::size_t i = 0; i < intEnd; ++i) {
        // A comma goes in where the digits still to come form whole groups of three: for "1234567"
        // at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps "123" from starting with one.
        if (i > 0 && (intEnd - i) % 3 == 0)
            out += ',';
        out += number[i];
    }
    out += number.substr(intEnd);
    return out;
}

} // namespace

void ns_format_byte_size_ex(std::uint64_t bytes, char* buffer, std::size_t size, unsigned options)
{
    // Size 0 has to be refused here, since size - 1 below would wrap around.
    if (!buffer || size == 0)
        return;
    std::string text;
    const char* unit = nullptr;
    double value = 0;
    // The largest unit is tested first, so the first hit is the right one; below 1024 unit stays
    // null and the plain count is written.
    if (bytes >= (1ull << 30)) {
        value = static_cast<double>(bytes) * (1.0 / 1073741824.0);
        unit = "GB";
    } else if (bytes >= (1ull << 20)) {
        value = static_cast<double>(bytes) * (1.0 / 1048576.0);
        unit = "MB";
    } else if (bytes >= 1024) {
        value = static_cast<double>(bytes) * (1.0 / 1024.0);
        unit = "KB";
    }
    if (!unit) {
        text = grouped(std::to_string(bytes));
    } else {
        // The scaled value is grouped too, as it can reach four digits: 1048575 bytes is still KB,
        // rounds to 1024.0 and reads "1,024.0 KB".
        text = grouped(kv::format("%.1f", value)) + " " + unit;
        if (options & 1u)
            text += " (" + grouped(std::to_string(bytes)) + ")";
    }
    std::snprintf(buffer, size, "%s", text.c_str());
    buffer[size - 1] = 0;
}

void ns_format_byte_size(std::uint64_t bytes, char* buffer, std::size_t size)
{
    // The value passed has bit 0 set, so the exact count follows the scaled size.
    ns_format_byte_size_ex(bytes, buffer, size, 65535);
}

const char* qcamSpeedText(std::int32_t code)
{
    // The answers are string literals: they stay valid for the whole run and must not be freed.
    // Negative codes also end in the default.
    switch (code) {
    case 0: return "20";
    case 1: return "10";
    case 2: return "5";
    case 3: return "2.5";
    default: return "--";
    }
}

#pragma once
// cstring: the program's own owned, growable C string, and the text functions
// that go with it.
//
// The buffer holds a length byte (the character count capped at 255), the text
// and its NUL: position 0 the length byte, 1..n the bytes, n + 1 the NUL. The
// length is always measured with strlen; texts longer than 255 characters are
// normal. Every change except clear() and setLength() runs through append(),
// which grows the buffer to exactly length + 2 bytes and then calls the virtual
// change hook changed(). A string whose storage holds no memory reads as the
// empty text (text() never gives a null pointer).
//
// Text passed to and from the platform is UTF-8 (std::string); a conversion
// from bytes that are not valid UTF-8 gives the empty string.
//
// Status results: 0 success, 256 error (a negative count); storage statuses pass
// through (-108 no memory, 270 the storage cannot resize).
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/heapT.h"
#include "platform/status.h"
#include "foundation/stringf.h"
#include "platform/format.h"

namespace kv::host {
class View;
}

class cstring {
public:
    // Empty text in 258 zeroed bytes of heap memory (room for 256 characters);
    // when that allocation fails the storage exists without memory.
    cstring();
    virtual ~cstring() = default;

    cstring(const cstring&) = delete;
    cstring& operator=(const cstring&) = delete;
    // Moving hands the buffer over; the source is left without storage.
    cstring(cstring&& other) noexcept;
    cstring& operator=(cstring&& other) noexcept;

    // n > 0: n + 2 zeroed bytes, the backend chosen by the owning array; n <= 0:
    // no storage and no memory at all.
    static cstring initWithCapacity(std::int32_t n);
    // The default buffer, then assignNSString.
    static cstring initWithNSString(std::string_view text);
    // The default buffer, then the formatted text (a null format leaves it empty).
    template <class... Args>
    static cstring initWithFormat(kv::FormatString format, const Args&... args)
    {
        cstring s;
        if (!format.isNull && s.buf.data())
            s.appendFormattedText(kv::format(format.text, args...));
        return s;
    }
    // The default buffer, then the first min(n, source length) characters of source.
    static cstring initWithPrefix(const cstring& source, std::int64_t n);
    // The default buffer, then the last min(n, source length) bytes of source as they are.
    static cstring initWithSuffix(const cstring& source, std::int64_t n);

    // The text: buffer position 1, or the empty nilstr without buffer memory.
    const char* text() const;
    // strlen of the text; 0 without buffer memory.
    std::int64_t length() const;
    // The length byte (position 0); 0 without buffer memory.
    unsigned char lengthByte() const;
    // The buffer's size in bytes; 0 without buffer memory.
    std::int64_t bufferSize() const { return buf.count(); }

    // Positions 0 and 1 become 0; the hook is not called.
    void clear();
    // Appends n bytes after the text (unchanged: a NUL among them ends the text for
    // every later reader). n < 0: 256; n = 0 or no bytes: 0, nothing changes and the
    // hook is not called. Unless quiet, the hook runs after the change.
    kvStatus append(const void* bytes, std::int64_t n, bool quiet = false);
    kvStatus appendCString(const char* s);
    kvStatus assignCString(const char* s);
    kvStatus assignBytes(const void* bytes, std::int64_t n);
    // The UTF-8 bytes of a platform string.
    kvStatus assignNSString(std::string_view text);

    // Formats first ("%@" allowed; the string's own text may be an argument), then
    // clears, then appends the whole result. A null format empties the string.
    template <class... Args>
    kvStatus setFormat(kv::FormatString format, const Args&... args)
    {
        std::string t = format.isNull ? std::string() : kv::format(format.text, args...);
        clear();
        return appendFormattedText(t);
    }
    template <class... Args>
    kvStatus appendFormat(kv::FormatString format, const Args&... args)
    {
        if (format.isNull)
            return 0;
        return appendFormattedText(kv::format(format.text, args...));
    }

    // The buffer becomes exactly n + 2 bytes; the text stays, cut to n characters
    // when longer. n < 0: 256.
    kvStatus setLength(std::int64_t n);

    // The text as a platform string; empty when the text is not valid UTF-8.
    std::string nsString() const;

    // The change hook: the base does nothing and answers 0.
    virtual int changed() { return 0; }

    char nilstr = 0;
    heapT<char> buf;

private:
    struct NoStorage {};
    explicit cstring(NoStorage) {}
    kvStatus appendFormattedText(const std::string& t);
};

// "%@" of a cstring is its text.
inline std::string kvFormatText(const cstring& s) { return std::string(s.text()); }

// ---- conversions ----

// At most n bytes, which need not be NUL-terminated, as a platform string: up to
// the first NUL among them; empty for n <= 0, null bytes or text that is not UTF-8.
std::string stringFromCBytes(std::int64_t n, const char* bytes);

// ---- printf-style text functions ----

// Appends the formatted text to target (no separator); answers target.
template <class... Args>
std::string& appendFormatToMutableString(std::string& target, kv::FormatString format, const Args&... args)
{
    if (!format.isNull)
        target += kv::format(format.text, args...);
    return target;
}
// Appends the formatted text to the variable when it is not empty; answers the variable.
template <class... Args>
std::string& appendFormatInPlace(std::string& variable, kv::FormatString format, const Args&... args)
{
    return appendFormatToMutableString(variable, format, args...);
}
// The path with the formatted text appended as a path component when it is not empty.
std::string appendPathComponentText(std::string_view path, std::string_view component);
template <class... Args>
std::string appendPathComponentf(std::string_view path, kv::FormatString format, const Args&... args)
{
    return appendPathComponentText(path, format.isNull ? std::string() : kv::format(format.text, args...));
}
// The URL with the formatted text appended as a path component when it is not
// empty; the given URL otherwise (also when it is not a file URL).
kv::Url appendURLComponentText(const kv::Url& url, std::string_view component);
template <class... Args>
kv::Url appendURLComponentf(const kv::Url& url, kv::FormatString format, const Args&... args)
{
    return appendURLComponentText(url, format.isNull ? std::string() : kv::format(format.text, args...));
}

// Sets a control's text (through the dialog host) to the formatted text; answers
// the control. Main thread only.
kv::host::View* setStringValueText(kv::host::View* control, std::string_view text);
template <class... Args>
kv::host::View* setStringValuef(kv::host::View* control, kv::FormatString format, const Args&... args)
{
    return setStringValueText(control, format.isNull ? std::string() : kv::format(format.text, args...));
}

// ---- string tests on strings and (nested) arrays of strings ----

// Appends item to target: a string of non-zero length (after separator when both
// separator and target are not empty), an array element by element, recursively;
// other values are ignored. Answers target.
std::string& appendToMutableString(std::string& target, const kv::Value& item, std::string_view separator);

// 1-based position, within candidates, of the first element that matches (an array
// element matches when any string in it, at any depth, matches); a single string
// candidate answers 1 or 0; 0 when nothing matches or candidates is null.
int indexOfStringIn(std::string_view s, const kv::Value& candidates);
int indexOfStringCaseInsensitive(std::string_view s, const kv::Value& candidates);
// A candidate matches when it occurs in s; an empty candidate never matches.
int indexOfSubstringIn(std::string_view s, const kv::Value& candidates);
// The same, letters compared without their case.
int indexOfSubstringCaseInsensitive(std::string_view s, const kv::Value& candidates);
// A candidate matches when s ends with it.
int hasSuffixAny(std::string_view s, const kv::Value& suffixes);
int hasSuffixAnyCaseInsensitive(std::string_view s, const kv::Value& suffixes);

// The integer value (intValue) of a dictionary's entry for key; defaultValue
// when the entry is missing or the object is no dictionary.
int intForKeyOrDefault(const kv::Value& dictionary, std::string_view key, int defaultValue);

// ---- tolerant number readers ----

// A text read as a decimal number as the user types it: optional sign, digits with
// optional "," grouping, an optional fraction and exponent, blanks around; the
// whole text must be the number, anything else reads as 0.
double parseDecimalNumber(std::string_view text);

// The number an object stands for: a number value, a string parsed as above, an
// object with stringValue(), string() or text() (parsed), or intValue() /
// doubleValue(); 0 when nothing applies.
int intValueOf(const kv::Value& v);
double doubleValueOf(const kv::Value& v);

// A control's number: its string value (through the dialog host) parsed as above.
int intValueOf(kv::host::View* control);
double doubleValueOf(kv::host::View* control);

namespace detail {
int clampToInt(double v);
}

template <class T>
int intValueOf(const T& object)
{
    if constexpr (requires { object.stringValue(); })
        return detail::clampToInt(parseDecimalNumber(std::string_view(object.stringValue())));
    else if constexpr (requires { object.string(); })
        return detail::clampToInt(parseDecimalNumber(std::string_view(object.string())));
    else if constexpr (requires { object.text(); })
        return detail::clampToInt(parseDecimalNumber(std::string_view(object.text())));
    else if constexpr (requires { object.intValue(); })
        return static_cast<int>(object.intValue());
    else
        return 0;
}
template <class T>
double doubleValueOf(const T& object)
{
    if constexpr (requires { object.stringValue(); })
        return parseDecimalNumber(std::string_view(object.stringValue()));
    else if constexpr (requires { object.string(); })
        return parseDecimalNumber(std::string_view(object.string()));
    else if constexpr (requires { object.text(); })
        return parseDecimalNumber(std::string_view(object.text()));
    else if constexpr (requires { object.doubleValue(); })
        return static_cast<double>(object.doubleValue());
    else
        return 0;
}

// ---- spreadsheet sheet names ----

// The name with each character a sheet name may not hold (' * / " ? [ \ ] :,
// the right single quotation mark and the full-width apostrophe, asterisk,
// slash, colon, question mark, square brackets, backslash and yen sign)
// replaced by "_", stored in the holder; every other character stays.
void sanitizeSheetName(std::string& holder, std::string_view name);
// The first (at most) n bytes of a UTF-8 text, or its last n, never cutting
// a character in two.
std::string utf8Prefix(std::string_view text, std::size_t n);
std::string utf8Suffix(std::string_view text, std::size_t n);

// ---- byte sizes and camera speeds ----

// "1.5 KB (1,536)", "1,023", "3.0 GB (3,221,225,472)": the size in GB, MB or KB with
// one decimal and, with option bit 0, the exact count in parentheses; plain
// grouped digits below 1024. The text is cut to the buffer (size bytes, NUL included).
void ns_format_byte_size_ex(std::uint64_t bytes, char* buffer, std::size_t size, unsigned options);
void ns_format_byte_size(std::uint64_t bytes, char* buffer, std::size_t size);

// The MHz text of a QCam readout-speed code: "20", "10", "5", "2.5", else "--".
const char* qcamSpeedText(std::int32_t code);

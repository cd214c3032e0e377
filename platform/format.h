#pragma once
// The program's printf: one type-safe format engine behind every formatting
// function (stringf, errorf, alertf, the string class's printf members ...).
//
// The format is a C printf format plus the object placeholder "%@", which takes
// the text of a string, a number, a path or a URL. C conversions are rendered by
// the C library exactly as C renders them, with the argument first converted to
// the type the conversion and its length modifier name, as a C caller's argument
// would be read: "0x%X" of a 64-bit code shows its low 32 bits, "%d" of a 64-bit
// value its low 32 bits as a signed int. Because every argument carries its type,
// a wrong type never becomes undefined behaviour: numbers convert between integer
// and floating conversions, a string given to a numeric conversion is shown as
// text, a missing argument reads as 0 or "(null)", and "%n" writes nothing.
// Positional arguments ("%2$@") and "*" widths work as in C. The result grows as
// needed; no length is cut here.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace kv {

// One argument of a format call, with its type.
class FormatArg {
public:
    enum class Kind : std::uint8_t { Null, Signed, Unsigned, Double, LongDouble, CString, Text, Pointer };

    FormatArg() = default;
    static FormatArg null() { return FormatArg(); }
    static FormatArg fromSigned(long long v) { FormatArg a; a.kind_ = Kind::Signed; a.i_ = v; return a; }
    static FormatArg fromUnsigned(unsigned long long v) { FormatArg a; a.kind_ = Kind::Unsigned; a.u_ = v; return a; }
    static FormatArg fromDouble(double v) { FormatArg a; a.kind_ = Kind::Double; a.d_ = v; return a; }
    static FormatArg fromLongDouble(long double v) { FormatArg a; a.kind_ = Kind::LongDouble; a.ld_ = v; return a; }
    static FormatArg fromCString(const char* s) { FormatArg a; a.kind_ = Kind::CString; a.s_ = s; return a; }
    static FormatArg fromPointer(const void* p) { FormatArg a; a.kind_ = Kind::Pointer; a.p_ = p; return a; }
    // A view of text that outlives the format call.
    static FormatArg fromView(std::string_view t) { FormatArg a; a.kind_ = Kind::Text; a.view_ = t; return a; }
    // Text made for the call and owned by the argument.
    static FormatArg fromOwned(std::string t)
    {
        FormatArg a;
        a.kind_ = Kind::Text;
        a.owned_ = std::move(t);
        a.isOwned_ = true;
        return a;
    }

    Kind kind() const { return kind_; }
    long long signedValue() const { return i_; }
    unsigned long long unsignedValue() const { return u_; }
    double doubleValue() const { return d_; }
    long double longDoubleValue() const { return ld_; }
    const char* cString() const { return s_; }
    const void* pointer() const { return p_; }
    std::string_view text() const { return isOwned_ ? std::string_view(owned_) : view_; }

private:
    Kind kind_ = Kind::Null;
    union {
        long long i_;
        unsigned long long u_;
        double d_;
        long double ld_ = 0;
        const char* s_;
        const void* p_;
    };
    std::string_view view_;
    std::string owned_;
    bool isOwned_ = false;
};

// Types of the program offer their "%@" text through a function found by
// argument-dependent lookup: std::string kvFormatText(const T&).
template <class T>
concept HasFormatText = requires(const T& t) {
    { kvFormatText(t) } -> std::convertible_to<std::string>;
};

template <class T>
FormatArg makeFormatArg(const T& v)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return FormatArg::fromSigned(v ? 1 : 0);
    } else if constexpr (std::is_enum_v<U>) {
        return makeFormatArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return FormatArg::fromSigned(static_cast<long long>(v));
    } else if constexpr (std::is_integral_v<U>) {
        return FormatArg::fromUnsigned(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_same_v<U, long double>) {
        return FormatArg::fromLongDouble(v);
    } else if constexpr (std::is_floating_point_v<U>) {
        return FormatArg::fromDouble(static_cast<double>(v));
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return FormatArg::null();
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return FormatArg::fromCString(v);
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        return FormatArg::fromCString(v);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        return FormatArg::fromView(std::string_view(v));
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        return FormatArg::fromOwned(v.string());
    } else if constexpr (HasFormatText<U>) {
        return FormatArg::fromOwned(std::string(kvFormatText(v)));
    } else if constexpr (requires { typename U::element_type; v.get(); }) {
        // Shared and unique pointers to objects with a text: the object's text, "(null)" for none.
        if (!v)
            return FormatArg::null();
        return makeFormatArg(*v);
    } else if constexpr (std::is_pointer_v<U>) {
        return FormatArg::fromPointer(static_cast<const void*>(v));
    } else {
        static_assert(sizeof(U) == 0, "this type cannot be formatted; give it a kvFormatText");
    }
}

// Appends the formatted text to out.
void appendFormatArgs(std::string& out, std::string_view format, const FormatArg* args, std::size_t count);

// The formatted text.
std::string formatArgs(std::string_view format, const FormatArg* args, std::size_t count);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {makeFormatArg(args)...};
        return formatArgs(fmt, list, sizeof...(Args));
    }
}

template <class... Args>
void appendFormat(std::string& out, std::string_view fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        appendFormatArgs(out, fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {makeFormatArg(args)...};
        appendFormatArgs(out, fmt, list, sizeof...(Args));
    }
}

// The "%@" text of a number: integers in decimal, floating values in their shortest
// form that reads back to the same value ("3.7", "0.1", "1e+20").
std::string numberText(long long v);
std::string numberText(unsigned long long v);
std::string numberText(double v);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The text of a URL for "%@": its text.
struct Url;
std::string kvFormatText(const Url& url);
// The text of a value for "%@": a string as it is, a number as numberText (a
// boolean 1 or 0), a URL its text, null "(null)", data "<0a1b...>", an array
// "(a, b)" and a dictionary "{key = value; ...}" of their elements' texts.
class Value;
std::string kvFormatText(const Value& value);

// A format given as a C string (which may be null: the empty format) or as text.
struct FormatString {
    FormatString(const char* s) : text(s ? s : ""), isNull(s == nullptr) {}
    FormatString(std::string_view s) : text(s) {}
    FormatString(const std::string& s) : text(s) {}
    std::string_view text;
    bool isNull = false;
};

} // namespace kv

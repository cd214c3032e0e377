#pragma once
// Text and byte encodings shared by the property-list and archive codecs:
// UTF-8 to and from UTF-16 (big-endian bytes, as property lists store it),
// Latin-1 to UTF-8, and base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// `units` UTF-16 code units (2 bytes each, big-endian) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf16BeToUtf8(const std::uint8_t* bytes, std::size_t units);
// UTF-8 to UTF-16 big-endian bytes; malformed sequences become U+FFFD.
std::vector<std::uint8_t> utf8ToUtf16Be(const std::string& text);
// Appends one code point as UTF-8; surrogates and values above U+10FFFF
// become U+FFFD.
void appendUtf8(std::string& text, std::uint32_t codePoint);
std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t count);

// The shortest "%g" text (15 to 17 digits) that reads back as the same double.
std::string shortestNumberText(double d);

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Blanks and line breaks are skipped; false for any other character outside
// the alphabet or a malformed end.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out);

} // namespace kv

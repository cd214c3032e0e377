#pragma once
// A small writer of Rich Text Format, enough for plain text that macOS text
// editors and word processors open as rich text: one font, one size, the text
// with RTF's special characters escaped, paragraphs, tabs and non-ASCII
// characters as Unicode escapes.
#include <string>
#include <string_view>

namespace kv::rtf {

// The RTF document of a UTF-8 text (invalid bytes become U+FFFD).
std::string fromText(std::string_view utf8, std::string_view fontName = "Helvetica", int pointSize = 12);

} // namespace kv::rtf

#pragma once
// A small writer and reader of Rich Text Format. The writer makes plain text
// that macOS text editors and word processors open as rich text: one font, one
// size, the text with RTF's special characters escaped, paragraphs, tabs and
// non-ASCII characters as Unicode escapes. The reader takes the characters of
// any RTF document with their font, size, bold, italic and colour.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/attributedText.h"

namespace kv::rtf {

// The RTF document of a UTF-8 text (invalid bytes become U+FFFD).
std::string fromText(std::string_view utf8, std::string_view fontName = "Helvetica", int pointSize = 12);

// How a reading of an RTF document ended.
enum class Reading {
    Whole,    // the document's own group was closed
    Cut,      // the bytes end inside the document: the text up to there
    TooDeep,  // groups nested deeper than mostGroupDepth: no text
    TooLarge, // more runs of attributes than the reader was allowed: no text
    NotRtf,   // the bytes do not start an RTF document
};

// Groups nested deeper than this are refused: real documents nest a few dozen.
inline constexpr std::size_t mostGroupDepth = 1000;

// The text of an RTF document: every character shown (paragraph and line
// breaks as line feeds, tabs, \'hh bytes of the ANSI code page and \u
// escapes), each with its font family, size, bold, italic and, where the
// colour table gives one, its colour. The font, colour and style tables, the
// document information, pictures and the other destinations are not text.
// None for bytes that do not start an RTF document, for groups nested too
// deeply and for a text of more than mostRuns runs; how, when given, says
// which way the reading ended (a cut document still gives its text).
std::optional<AttributedString> toAttributedString(std::string_view rtf, Reading* how = nullptr,
                                                   std::size_t mostRuns = std::size_t(-1));

} // namespace kv::rtf

#pragma once
// Writing to the program's log from any code, with or without a log window.
//
// Every line ends in one text append. Appends from any thread are kept in the
// order in which they were made: the log is serialised by one lock, and the
// sink gets the texts in that order. Without a sink (a test, a batch job, the
// time before the log window exists) the text goes to standard error.
//
// The log window installs itself as the sink; a sink may also be a test's
// collector. This header stays light on purpose: it is included everywhere.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/format.h"

namespace kv::log {

// Receiver of the log's text. Calls come one at a time, in order, under the
// log's lock, from the thread that wrote the text; a sink that touches user
// interface objects moves that work to the main thread itself (keeping order).
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view text) = 0;
    // Show the log (show true) or hide it; nothing by default.
    virtual void show(bool /*visible*/) {}
    // Show the log and bring it to the front before a text is appended.
    virtual void bringForward() {}
};

// Installs a sink (none: standard error) and answers the one it replaces.
Sink* setSink(Sink* sink);
// Runs job under the log's lock: no text is written meanwhile.
void exclusive(void (*job)(void*), void* context);

// Appends a text; empty text is handed on too (a secondary copy forwards it),
// standard error ignores it.
void appendText(std::string_view text);

// The text of a NUL-terminated UTF-8 string (empty when missing or not valid
// UTF-8); show brings the log forward first.
void printCString(bool show, const char* text);

// printf-style formatting into at most 20000 bytes (longer results are cut,
// terminator included), then printCString.
void printf(bool show, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vprintf(bool show, const char* format, va_list args);

// Formats with the program's format engine ("%@" for strings, numbers, paths;
// a null format gives the empty text); show brings the log forward first.
void printText(bool show, std::string_view text);
template <class... Args>
void printFormat(bool show, kv::FormatString format, const Args&... args)
{
    printText(show, format.isNull ? std::string() : kv::format(format.text, args...));
}

// Shows or hides the log.
void setVisible(bool show);

// True when the bytes are valid UTF-8 (used to drop undecodable text).
bool isValidUtf8(std::string_view bytes);

} // namespace kv::log

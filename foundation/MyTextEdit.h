#pragma once
// The text part of the program's text windows: the text view with the text,
// its dirty flag and the file it is saved to. Until a window gives it a view,
// the text lives in a plain text of its own, so text windows work headless.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/fileT.h"
#include "platform/format.h"
#include "platform/textView.h"

class MyTextEdit {
public:
    MyTextEdit();
    virtual ~MyTextEdit();
    MyTextEdit(const MyTextEdit&) = delete;
    MyTextEdit& operator=(const MyTextEdit&) = delete;

    // Appends a non-empty text at the end of the text view and marks the text
    // dirty; an empty text changes nothing. Any thread.
    virtual void appendText(std::string_view text);
    // The text of a C string (up to its terminator; empty when not valid UTF-8).
    virtual void appendCText(bool, bool, const char* text);
    // Empties the text and marks it dirty.
    virtual void clear();

    // Replaces the whole text with count bytes (count < 0: up to the terminator; a
    // NUL among them ends the text there; not valid UTF-8: empty) and marks it
    // dirty. Not forwarded to a primary copy, not scrolled. Main thread.
    void setText(const char* bytes, std::int64_t count);

    // Formats as stringf does and hands the result to appendText.
    template <class... Args>
    void appendFormat(kv::FormatString format, const Args&... args)
    {
        appendText(format.isNull ? std::string() : kv::format(format.text, args...));
    }

    // The whole text, and the selected text (the whole text when nothing is selected).
    std::string text() const;
    std::string selectedOrWholeText() const;

    // Gives the text a toolkit view; the text so far moves into it. Main thread,
    // with no other thread writing meanwhile (the log makes sure of that).
    virtual void setTextView(std::unique_ptr<kv::host::TextView> view);

    std::unique_ptr<kv::host::TextView> textview;
    std::atomic<bool> isDirty_{false}; // set by appends from any thread, read on the main thread
    std::uint64_t fileModTime = 0;     // the file's modification time at the last read or write (seconds from 1904)
    fileT file;                        // the file the text is saved to
};

#pragma once
// A text view as the core sees it: UTF-8 text that can be appended to from any
// thread. The toolkit's view performs appends on the main thread in the order
// they were made and scrolls to the end; the other calls run on the main thread.
#include <memory>
#include <string>
#include <string_view>

namespace kv::host {

class TextView {
public:
    virtual ~TextView() = default;
    // Appends at the end (any thread).
    virtual void appendText(std::string_view text) = 0;
    // Replaces the whole text, without scrolling.
    virtual void setString(std::string_view text) = 0;
    // The whole text, appends made so far included.
    virtual std::string string() const = 0;
    // The selected text (empty without a selection).
    virtual std::string selectedString() const = 0;
    // Prints the text as text, through the print dialog; 257 when cancelled, 270
    // where there is no printing.
    virtual int print() { return 270; }
    // Writes the text as the pages of a PDF file at path, replacing it whole; 270
    // where there is no PDF output.
    virtual int writePdf(const std::string& path) { (void)path; return 270; }
};

// A text without a view: for tests, batch jobs and the time before a window exists.
std::unique_ptr<TextView> newPlainTextView();

} // namespace kv::host

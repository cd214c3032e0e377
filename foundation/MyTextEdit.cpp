/*
 * Edits go straight to the current text view, which holds the text itself, and then raise a dirty
 * flag that nothing here lowers.
 */
#include "foundation/MyTextEdit.h"

#include <cstring>

#include "foundation/log.h"

MyTextEdit::MyTextEdit() : textview(kv::host::newPlainTextView()) {}

MyTextEdit::~MyTextEdit() = default;

void MyTextEdit::appendText(std::string_view text)
{
    if (text.empty())
        return;
    textview->appendText(text);
    isDirty_ = true;
}

void MyTextEdit::appendCText(bool, bool, const char* text)
{
    std::string_view s = text ? std::string_view(text) : std::string_view();
    // Null or invalid input becomes an empty view, which appendText drops, so the dirty flag stays
    // as it was.
    appendText(kv::log::isValidUtf8(s) ? s : std::string_view());
}

void MyTextEdit::clear()
{
    textview->setString({});
    isDirty_ = true;
}

void MyTextEdit::setText(const char* bytes, std::int64_t count)
{
    std::string_view s;
    if (bytes) {
        if (count < 0)
            count = std::int64_t(std::strlen(bytes));
        s = std::string_view(bytes, std::size_t(count));
        // Five bytes "ab\0cd" become "ab"; without a NUL, find returns npos and substr keeps
        // everything.
        s = s.substr(0, s.find('\0'));
    }
    textview->setString(kv::log::isValidUtf8(s) ? s : std::string_view());
    isDirty_ = true;
}

std::string MyTextEdit::text() const
{
    return textview->string();
}

std::string MyTextEdit::selectedOrWholeText() const
{
    std::string s = textview->selectedString();
    return s.empty() ? textview->string() : s;
}

void MyTextEdit::setTextView(std::unique_ptr<kv::host::TextView> view)
{
    if (!view)
        return;
    // The copy must come first, because the assignment below destroys the old view along with its
    // text.
    view->setString(textview->string());
    textview = std::move(view);
}

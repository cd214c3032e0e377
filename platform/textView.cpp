/*
 * Keeps a text in memory under one mutex, so that appends, replacements and reads from several
 * threads take turns; printing and PDF output stay with the base class.
 */
#include "platform/textView.h"

#include <mutex>

namespace kv::host {

namespace {

class PlainTextView final : public TextView {
public:
    void appendText(std::string_view t) override
    {
        std::lock_guard<std::mutex> g(m_);
        text_.append(t);
    }
    void setString(std::string_view t) override
    {
        std::lock_guard<std::mutex> g(m_);
        text_.assign(t);
    }
    std::string string() const override
    {
        std::lock_guard<std::mutex> g(m_);
        // The copy is made before the guard unlocks.
        return text_;
    }
    std::string selectedString() const override { return {}; }

private:
    mutable std::mutex m_;
    std::string text_;
};

} // namespace

std::unique_ptr<TextView> newPlainTextView()
{
    return std::make_unique<PlainTextView>();
}

} // namespace kv::host

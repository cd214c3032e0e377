#pragma once
// A text window: a window with the text part of MyTextEdit, saving its text as
// plain UTF-8 text or as an RTFD package (a folder holding TXT.rtf) that macOS
// text editors open as rich text.
#include <string>

#include "foundation/MyTextEdit.h"
#include "foundation/status.h"

namespace kv::host {
class Window;
}

class MyTextEditWindow : public MyTextEdit {
public:
    MyTextEditWindow() = default;
    ~MyTextEditWindow() override = default;

    // The toolkit window showing the text; none while the text is headless.
    kv::host::Window* nsWindow = nullptr;

    // Whether to ask about saving before the window closes; 0 lets it close.
    virtual kvStatus askSaveOnClose(bool flag);
    // Saves the text to path: plain UTF-8 text when asText, else an RTFD package at
    // path. The file is written whole through a temporary file, never half.
    virtual kvStatus saveToFile(const std::string& path, bool asText);

    // The window's visibility; shows it in front or orders it out when it differs.
    virtual void setVisible(bool show);
    bool isVisible() const;

private:
    bool visibleHeadless_ = false;
};

namespace kv {
// Writes bytes to path through a temporary file beside it and a rename.
kvStatus writeFileWhole(const std::string& path, std::string_view bytes);
} // namespace kv

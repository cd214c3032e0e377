#pragma once
// A text window: a window with the text part of MyTextEdit, saving its text as
// plain UTF-8 text or as an RTFD package (a folder holding TXT.rtf) that macOS
// text editors open as rich text.
#include <optional>
#include <string>

#include "foundation/MyTextEdit.h"
#include "platform/status.h"
#include "foundation/windowT.h"

class MyTextEditWindow : public windowT, public MyTextEdit, private pasteboardSourceT {
public:
    MyTextEditWindow() = default;
    ~MyTextEditWindow() override = default;

    // Creates the toolkit window of the text window: the content rectangle, a
    // title, closable and resizable, filled by a scrolling text view that takes
    // the text so far, bound through a wincNS controller; its visibility as
    // asked, then made key and brought to the front. Returns 0; 270 without a
    // user interface.
    kvStatus openWindow(const windowRect& content, const std::string& title, bool visible);
    // What opens the toolkit window for openWindow: installed by the user
    // interface (MyTextEditWindowNS) when it is linked in; none headless.
    using WindowOpener = kvStatus (*)(MyTextEditWindow& window, const windowRect& content,
                                      const std::string& title, bool visible);
    static inline WindowOpener windowOpener = nullptr;

    // Asks about saving a changed text before the window closes: "Don't Save",
    // "Save" and, when flag, "Cancel". Save runs the window's save. 0 lets it
    // close (saved, or Don't Save); 257 keeps it: Cancel, or a save that was
    // cancelled or failed (the failure is shown), so the text is not lost.
    virtual kvStatus askSaveOnClose(bool flag);
    // Quit asks here, without Cancel, before the program begins to end; a save
    // that did not happen keeps the program running. The terminating message
    // that follows asks no more.
    bool refuseQuitApplication() override;
    // Saves the text to the file: plain UTF-8 text when asText, else an RTFD
    // package (a folder holding TXT.rtf). 256 for a file without a location or a
    // failed write (the text stays unsaved). Saving over the window's own file
    // that another program changed since the last read or save asks first; 257
    // when the user cancels. On success the text belongs to that file and the
    // window takes its name as title.
    virtual kvStatus saveToFile(fileT* f, bool asText);
    // Save: nothing when the text is unchanged; the own file as plain text when
    // it has one (and no folder stands there), else save as.
    int save();
    // Save as: a save panel, proposing the own file's name in its folder, for plain text
    // under the name typed; 256 for an empty text, 257 cancelled.
    int saveAs();
    // The same for a path. The text is written whole through a temporary file, never half.
    kvStatus saveToPath(const std::string& path, bool asText);

    // The window's visibility; shows it in front or orders it out when it differs.
    // Without a toolkit window (headless) only the state is kept.
    void setVisible(bool show) override;
    bool isVisible() const;
    // Text windows copy and export their text.
    bool hasTextContent() override { return true; }
    // "text to Clipboard" writes the selected text (the whole text when nothing
    // is selected) as plain text; an empty text leaves the clipboard alone.
    pasteboardSourceT* textContentProvider() override { return this; }

    // Print and "a PDF file" (30023, object the file URL) put the text on the
    // pages as text, not a picture of the window.
    int message(messageT* m) override;

private:
    kv::host::PasteboardWriters pasteboardWriters() override;
    bool visibleHeadless_ = false;
    // The text as it was when the question of a quit was answered: a quit that
    // did not happen (another window kept the program) and later edits ask anew.
    std::optional<std::string> answeredForQuit_;
    bool asking_ = false;           // the question is shown
    double answerWithin_ = 0;       // seconds for its answer (0: no limit)
};

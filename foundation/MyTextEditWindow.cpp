#include "foundation/MyTextEditWindow.h"

#include "foundation/alert.h"
#include "foundation/rtf.h"
#include "platform/fileIO.h"
#include "platform/host.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Replaces the file at path by bytes through the shared whole-file writer: a
// temporary file of its own beside it, flushed, then renamed over the old one.
kvStatus writeWhole(const std::string& path, std::string_view bytes)
{
    int e = kv::writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return e == 0 ? 0 : macErrorFromErrno(e);
}

} // namespace

kvStatus MyTextEditWindow::openWindow(const windowRect& content, const std::string& title, bool visible)
{
    if (!windowOpener)
        return kStatusNotSupported;
    return windowOpener(*this, content, title, visible);
}

kvStatus MyTextEditWindow::askSaveOnClose(bool withCancel)
{
    if (!isDirty_)
        return 0;
    std::string name = file.name();
    if (name.empty() && window())
        name = window()->title();
    const kvStatus answer = showAlert(kAlertStyleWarning,
                                      kv::format("The content of \"%@\" is not saved.  Save?", name),
                                      withCancel ? AlertText("Cancel") : AlertText());
    if (answer == kStatusCancelled)
        return kStatusCancelled;
    messageT m;
    m.code = msgSave;
    // A text window that has no save of its own writes its text back to its file.
    if (message(&m) == kStatusNotSupported && file.url)
        return saveToFile(&file, true);
    return 0;
}

kvStatus MyTextEditWindow::saveToFile(fileT* f, bool asText)
{
    std::optional<std::string> path = f ? f->pathString('/') : std::nullopt;
    if (!path || path->empty())
        return kStatusError;
    return saveToPath(*path, asText);
}

kvStatus MyTextEditWindow::saveToPath(const std::string& path, bool asText)
{
    const std::string t = text();
    kvStatus st;
    if (asText) {
        st = writeWhole(path, t);
    } else {
        struct stat sb{};
        if (::stat(path.c_str(), &sb) == 0) {
            if (!S_ISDIR(sb.st_mode))
                return errorf("File \"%@\" exists and is not a package.", path);
        } else if (::mkdir(path.c_str(), 0755) != 0) {
            return macErrorFromErrno(errno);
        }
        st = writeWhole(path + "/TXT.rtf", kv::rtf::fromText(t));
    }
    if (st == 0) {
        isDirty_ = false;
        // The file's modification time, in seconds from 1 January 1904 as the program counts.
        struct stat written{};
        if (::stat(asText ? path.c_str() : (path + "/TXT.rtf").c_str(), &written) == 0)
            fileModTime = std::uint64_t(written.st_mtime) + 2082844800u;
    }
    return st;
}

void MyTextEditWindow::setVisible(bool show)
{
    kv::host::Window* w = window();
    if (!w) {
        visibleHeadless_ = show;
        return;
    }
    if (controller())
        windowT::setVisible(show);
    else
        setWindowVisible(w, show);
}

bool MyTextEditWindow::isVisible() const
{
    kv::host::Window* w = window();
    return w ? w->isVisible() : visibleHeadless_;
}

int MyTextEditWindow::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == msgPrint || m->param1 == msgWritePdf)
            return textview ? statusOK : 1;
        if (m->param1 == msgCut || m->param1 == msgCopy || m->param1 == msgPaste || m->param1 == msgClear ||
            m->param1 == msgSelectAll)
            return statusOK;
        break;
    // The edit commands: each does its own step and nothing of the others'
    // (the cutting and pasting of text itself happens in the text view).
    case msgCut:
        if (text().empty())
            isDirty_ = false;
        return statusOK;
    case msgCopy:
    case msgSelectAll: {
        const std::string t = m->code == msgCopy ? selectedOrWholeText() : text();
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* board = h ? h->generalPasteboard() : nullptr)
            board->write({kv::host::PasteboardWriter::ofText(t)});
        return statusOK;
    }
    case msgPaste:
        isDirty_ = true;
        return statusOK;
    case msgClear:
        clear();
        return statusOK;
    case msgPrint: {
        kvStatus st = textview ? textview->print() : kStatusError;
        if (st != 0 && st != kStatusCancelled)
            alertForError(st);
        return statusOK;
    }
    case msgWritePdf: {
        std::optional<std::string> path;
        if (const kv::Url* u = m->object.asUrl())
            path = fileT(*u).pathString('/');
        if (!path || path->empty() || !textview)
            return statusError;
        return textview->writePdf(*path);
    }
    default:
        break;
    }
    return windowT::message(m);
}

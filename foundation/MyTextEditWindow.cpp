#include "foundation/MyTextEditWindow.h"

#include "foundation/alert.h"
#include "foundation/rtf.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/url.h"

#include <cerrno>
#include <filesystem>
#include <optional>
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

// The modification time of the file at path in whole seconds from 1 January
// 1904; nullopt when nothing is there.
std::optional<std::uint64_t> modificationTime1904(const std::string& path)
{
    struct stat sb{};
    if (::stat(path.c_str(), &sb) != 0)
        return std::nullopt;
    return std::uint64_t(sb.st_mtime) + 2082844800u;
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
    // Asked again while the question is up (a signal to end, a script's close):
    // the question shown decides, the window stays until it is answered.
    if (asking_)
        return kStatusCancelled;
    std::string name = file.name();
    if (name.empty() && window())
        name = window()->title();
    asking_ = true;
    const long answer = runDiscardQuestion(kv::format("The content of \"%@\" is not saved.  Save?", name),
                                           withCancel, answerWithin_);
    asking_ = false;
    return answerDiscardQuestion(answer, [this] {
        messageT m;
        m.code = msgSave;
        return message(&m);
    });
}

bool MyTextEditWindow::refuseQuitApplication()
{
    answeredForQuit_.reset();
    if (askSaveOnClose(false) == kStatusCancelled)
        return true;
    answeredForQuit_ = text();
    return false;
}

kvStatus MyTextEditWindow::saveToFile(fileT* f, bool asText)
{
    std::optional<std::string> path = f ? f->pathString('/') : std::nullopt;
    if (!path || path->empty())
        return kStatusError;
    const std::optional<std::string> own = file.pathString('/');
    if (f == &file || (own && *own == *path)) {
        // Written over by another program since this window last read or saved it?
        if (std::optional<std::uint64_t> t = modificationTime1904(*path); t && *t != fileModTime) {
            const std::string name = std::filesystem::path(*path).filename().string();
            if (kvStatus answer = showAlert(kAlertStyleInformational,
                                            kv::format("'%@' has been modified by another application.  Overwrite?", name),
                                            AlertText("Cancel"));
                answer != 0)
                return answer;
        }
    }
    const std::string target = *path;
    // The window's own file is its to replace, though it shows it.
    std::optional<kv::OwnFileSave> ownSave;
    if (own && !own->empty())
        ownSave.emplace(*own);
    const kvStatus st = saveToPath(target, asText);
    if (st != 0)
        return st;
    if (f != &file)
        file.setURL(kv::fileUrl(target));  // the text now belongs to the file it was saved to
    if (kv::host::Window* w = window())
        w->setTitle(std::filesystem::path(target).filename().string());
    return 0;
}

int MyTextEditWindow::save()
{
    if (!isDirty_)
        return statusOK;
    if (std::optional<std::string> path = file.pathString('/'); path && !path->empty()) {
        // The text is plain text, written as such; a folder (a package among
        // them) at the file's name is asked for anew.
        struct stat sb{};
        if (::stat(path->c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
            return saveToFile(&file, true);
    }
    return saveAs();
}

int MyTextEditWindow::saveAs()
{
    if (text().empty())
        return statusError;
    fileT::savePanelRequestT request;
    // Plain text under the name typed: no extension is added or changed. The
    // panel proposes the own file's name in its folder.
    std::string name = file.name();
    if (name.empty() && window())
        name = window()->title();
    std::optional<kv::Url> folder;
    if (const std::optional<std::string> own = file.pathString('/'); own && !own->empty())
        folder = kv::fileUrl(std::filesystem::path(*own).parent_path().string(), true);
    if (kvStatus st = fileT::runSavePanel(request, folder ? &*folder : nullptr, kv::Value(), name, "", "", "");
        st != 0)
        return st;
    return saveToFile(&request.file, true);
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
        if (std::optional<std::uint64_t> t = modificationTime1904(path))
            fileModTime = *t;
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

kv::host::PasteboardWriters MyTextEditWindow::pasteboardWriters()
{
    const std::string t = selectedOrWholeText();
    if (t.empty())
        return {};
    return {kv::host::PasteboardWriter::ofText(t)};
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
        if (m->param1 == msgSaveAs)
            return text().empty() ? 1 : statusOK;
        if (m->param1 == msgSave)
            return isDirty_ ? statusOK : 1;
        break;
    case msgTerminating:
        // Asked already when the user quit. A request to end that no one
        // answered (the session's end, a signal) asks too, but does not wait
        // for ever: unanswered, the question keeps the file as it is.
        if (window() && !(answeredForQuit_ && *answeredForQuit_ == text())) {
            answerWithin_ = kUnansweredEndSeconds;
            askSaveOnClose(false);
            answerWithin_ = 0;
        }
        return statusOK;
    // A save that fails says why on every road (the menu shows the stored message).
    case msgSave:
        return int(failureWithMessage(save()));
    case msgSaveAs:
        // An empty text has nothing to save (the item is greyed): nothing to say.
        return text().empty() ? statusError : int(failureWithMessage(saveAs()));
    // The edit commands: each does its own step and nothing of the others'
    // (the cutting and pasting of text itself happens in the text view).
    // A cut changes the text in the text view, which marks it changed; an
    // emptied text is a change the file does not hold.
    case msgCut:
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

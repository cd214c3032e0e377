#include "foundation/LogWindow.h"

#include <atomic>
#include <cctype>
#include <filesystem>

#include "foundation/DistributedNotification.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace {
std::atomic<LogWindow*> theLog{nullptr};
}

LogWindow::LogWindow()
{
    file.fname = std::make_shared<const std::string>(kDefaultFile); // a name, no place yet
    theLog = this;
    previousSink_ = kv::log::setSink(this);
}

LogWindow::~LogWindow()
{
    kv::log::setSink(previousSink_);
    LogWindow* self = this;
    theLog.compare_exchange_strong(self, nullptr);
}

LogWindow* LogWindow::shared()
{
    return theLog.load();
}

void LogWindow::setTextView(std::unique_ptr<kv::host::TextView> view)
{
    struct Job {
        LogWindow* w;
        std::unique_ptr<kv::host::TextView>* view;
    } job{this, &view};
    kv::log::exclusive(
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            j->w->MyTextEdit::setTextView(std::move(*j->view));
        },
        &job);
}

std::string LogWindow::primary()
{
    return link_ ? link_->primaryUniqueID() : std::string();
}

void LogWindow::forward(const char* message, std::string_view text, bool withText)
{
    DistributedNotification* channel = link_ ? link_->distributedNotification() : nullptr;
    std::string to = primary();
    if (!channel || to.empty())
        return;
    kv::Value info;
    if (withText) {
        info = kv::Value::dictionary();
        info.set("string", kv::Value(text));
    }
    channel->postMessage(message, to, info);
}

void LogWindow::appendText(std::string_view text)
{
    kv::log::appendText(text); // in order with every other writer of the log
}

namespace {

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

void LogWindow::write(std::string_view text)
{
    if (!primary().empty()) {
        onMainThread([this] { hideHere(); });
        forward("log_append", text, true);
        return;
    }
    if (text.empty())
        return;
    // Every entry on a line of its own: some writers begin their entries with
    // a line break, others end them with one. An entry that does not begin
    // with one after text that does not end a line gets one; an entry that
    // begins with one right after a line's end loses it, so that no empty line
    // stands between the two.
    std::string entry;
    if (!endsLine_ && !isLineBreak(text.front())) {
        entry.reserve(text.size() + 1);
        entry.push_back('\n');
        entry.append(text);
        text = entry;
    } else if (endsLine_ && text.size() > 1 && isLineBreak(text.front())) {
        text.remove_prefix(text[0] == '\r' && text[1] == '\n' ? 2 : 1);
    }
    endsLine_ = isLineBreak(text.back());
    {
        std::lock_guard<std::mutex> g(appendedLock_);
        appended_.append(text);
    }
    MyTextEdit::appendText(text);
}

void LogWindow::setText(const char* bytes, std::int64_t count)
{
    MyTextEdit::setText(bytes, count);
    // Whether the new text ends its line is taken from the text shown, here on
    // the main thread: a writer on another thread must not read the view.
    const std::string now = MyTextEdit::text();
    struct Update {
        LogWindow* log;
        bool endsLine;
    } update{this, now.empty() || isLineBreak(now.back())};
    kv::log::exclusive(
        [](void* p) {
            auto* u = static_cast<Update*>(p);
            u->log->endsLine_ = u->endsLine;
        },
        &update);
}

void LogWindow::clear()
{
    kv::log::exclusive(
        [](void* p) { static_cast<LogWindow*>(p)->endsLine_ = true; }, this);
    MyTextEdit::clear();
}

std::string LogWindow::appendedSinceMark()
{
    std::lock_guard<std::mutex> g(appendedLock_);
    return appended_;
}

void LogWindow::markAppended()
{
    std::lock_guard<std::mutex> g(appendedLock_);
    appended_.clear();
}

void LogWindow::setVisible(bool show)
{
    if (show && !primary().empty()) {
        forward("log_showWindow", {}, false);
        if (isVisible())
            hideHere();
        return;
    }
    MyTextEditWindow::setVisible(show);
}

void LogWindow::hideHere()
{
    kv::host::Window* own = window();
    bool another = false;
    if (own)
        for (kv::host::Window* w : kv::host::appWindows())
            another = another || (w != own && w->isVisible());
    if (!own || another)
        MyTextEditWindow::setVisible(false);
}

void LogWindow::bringForward()
{
    auto step = [this] {
        if (!isVisible())
            setVisible(true);
        kv::host::Host* h = kv::host::host();
        kv::host::Window* w = window();
        if (w && (!h || h->mainWindow() != w) && isVisible())
            w->show(); // makes it key and brings it to the front
    };
    onMainThread(step);
}

void LogWindow::onMainThread(std::function<void()> job)
{
    if (kv::dispatch::isMainThread()) {
        job();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    kv::dispatch::async([alive, job = std::move(job)] {
        if (alive.lock())
            job();
    });
}

void LogWindow::printf(bool show, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    kv::log::vprintf(show, format, args);
    va_end(args);
}

void LogWindow::requestClose()
{
    setVisible(false); // closing the log only hides it
}

namespace {
// The chosen name decides the form: ".rtfd" (any case) is the rich-text
// package, any other name plain text.
bool namesRichTextPackage(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".rtfd";
}
} // namespace

kvStatus LogWindow::saveThroughPanel(bool asText)
{
    if (text().empty())
        return 0; // nothing to save, no panel
    std::optional<std::string> own = file.pathString('/');
    if (!asText && own && !own->empty() && std::filesystem::path(*own).filename() != kDefaultFile)
        return saveToPath(*own, !namesRichTextPackage(*own));
    // The log's own file keeps its name, so a later save asks again. The panel
    // proposes the plain-text name its message speaks of; a name ending in
    // ".rtfd" still gets the rich-text package.
    fileT::savePanelRequestT request;
    kvStatus st =
        fileT::runSavePanel(request, nullptr, kv::Value(), kTextFile, "", "Saving Log as a text file", "");
    if (st != 0)
        return st;
    std::optional<std::string> chosen = request.file.pathString('/');
    if (!chosen || chosen->empty())
        return kStatusError;
    return saveToPath(*chosen, !namesRichTextPackage(*chosen)); // the log keeps its own file
}

int LogWindow::message(messageT* m)
{
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == msgExportTextFile || m->param1 == msgSave)
            return text().empty() ? statusError : statusOK;
        if (m->param1 == msgSaveAs)
            return 1; // the log saves through Save and the text export only
        break;
    case msgSaveAs:
        return windowT::message(m);
    case msgStorePreferences:
        if (kv::host::Window* w = window(); w && hasController() && w->isVisible()) {
            kv::host::Rect f = w->frame();
            Pref("ResultWindow_windowShape").setValue(kv::Value(stringFromRect(rectT<double>(f.x, f.y, f.w, f.h))));
        }
        return statusOK;
    case msgSave:
    case msgExportTextFile:
        if (kvStatus st = saveThroughPanel(m->code == msgExportTextFile); st != 0 && st != kStatusCancelled)
            alertForError(st);
        return statusOK;
    case msgExportToExcel:
        // The selected (or whole) text for the workbook; the status is the export's.
        m->object = kv::Value(selectedOrWholeText());
        return MyTextEditWindow::message(m);
    case msgWindowMenuEntry: {
        kv::Value entry = kv::Value::dictionary();
        if (kv::host::Window* w = window())
            entry.set("title", kv::Value(w->title()));
        entry.set("isBold", kv::Value(true));
        m->object = entry;
        m->objectRef = window();
        return statusOK;
    }
    default:
        break;
    }
    return MyTextEditWindow::message(m);
}

// The numbered messages of windows and their controllers: help, idling, menu
// updates, the pasteboard, PDF images of a window, and delivery to every window.
#include "foundation/windowT.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "foundation/alert.h"
#include "foundation/MyTextEditWindow.h"
#include "foundation/menuT.h"
#include "foundation/nalvoExtension.h"
#include "platform/fileIO.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/dispatchSyncOrQueue.h"
#include "platform/keyed_archive.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

using kv::host::Rect;
using kv::host::View;
using kv::host::Window;

namespace {

std::string& appIdentifier()
{
    static std::string id; // set by setApplicationIdentifier, else from the defaults
    return id;
}

std::function<int()>& excelBridge()
{
    static std::function<int()> f;
    return f;
}

std::function<void(const kv::host::PasteboardWriters&)>& frontLayoutPaste()
{
    static std::function<void(const kv::host::PasteboardWriters&)> f;
    return f;
}

kv::host::Pasteboard* generalPasteboard()
{
    kv::host::Host* h = kv::host::host();
    return h ? h->generalPasteboard() : nullptr;
}

int ask(windowT* w, std::int64_t code)
{
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = code;
    return w->message(&q);
}

int send(windowT* w, std::int64_t code)
{
    messageT m;
    m.code = code;
    return w->message(&m);
}

// Writes the image as a one-page PDF whose page is the image's size (its PDF
// form placed whole when it has one, else its pixels). The data
// goes to a temporary file beside the target, which replaces the target only
// once it is whole.
int writeImagePdf(const kv::host::Image& image, const std::string& path)
{
    kv::host::Host* h = kv::host::host();
    if (!h || image.empty())
        return statusError;
    double w = image.pointWidth > 0 ? image.pointWidth : image.width;
    double ht = image.pointHeight > 0 ? image.pointHeight : image.height;
    const int e = kv::writePdfReplacing(path, [&](const std::string& file) {
        std::unique_ptr<kv::Canvas> c = h->openPdfCanvas(file, w, ht);
        if (!c)
            return false;
        // The picture's vector form where it has one, else its pixels.
        if (image.hasPdf() && c->drawPdfPage({0, 0, w, ht}, image.pdf))
            return true;
        kv::CanvasImage ci;
        ci.data = image.rgba.data();
        ci.width = image.width;
        ci.height = image.height;
        ci.bytesPerRow = std::ptrdiff_t(image.width) * 4;
        ci.format = kv::PixelFormat::RGBA8888;
        c->setBlendMode(kv::BlendMode::Copy);
        c->setAlpha(1.0);
        c->drawImage({0, 0, w, ht}, ci);
        return true; // the file is written as the canvas goes
    });
    return e == 0 ? statusOK : int(macErrorFromErrno(e));
}

std::string pathOfUrl(const kv::Value& v)
{
    std::string text;
    if (const kv::Url* u = v.asUrl())
        text = u->text;
    else if (const std::string* s = v.asString())
        text = *s;
    if (text.rfind("file://", 0) == 0) {
        text = text.substr(7);
        // Percent escapes of a file URL.
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
                std::isxdigit((unsigned char)text[i + 2])) {
                out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    return text;
}

} // namespace

std::function<void(const std::string&)>& helpOpener()
{
    static std::function<void(const std::string&)> f;
    return f;
}

void setHelpPageOpener(std::function<void(const std::string&)> open)
{
    helpOpener() = std::move(open);
}

int windowControllerT::help()
{
    if (!windowt_ || windowt_->helpPartialURL.empty())
        return statusError;
    if (helpOpener()) {
        helpOpener()(windowt_->helpPartialURL);
        return statusOK;
    }
    return openHelpPage(windowt_->helpPartialURL);
}

void windowControllerT::idlingTimerEvent(const kv::dispatch::Timer* timer)
{
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::sync([this, timer] { idlingTimerEvent(timer); });
        return;
    }
    if (applicationTerminating || idlingSuspended || !windowt_)
        return;
    if (timer && !timer->isValid())
        return;
    windowt_->idle();
}

void scheduleIdleTimer(windowT* w, double seconds)
{
    if (!w)
        return;
    if (w->idlingEventTimerNS)
        w->idlingEventTimerNS->cancel();
    else
        w->idlingEventTimerNS = std::make_unique<kv::dispatch::Timer>();
    kv::dispatch::Timer* t = w->idlingEventTimerNS.get();
    std::weak_ptr<const void> alive = w->liveness();
    t->start(seconds, true, [w, t, alive] {
        if (alive.expired())
            return;
        if (windowControllerT* c = w->controller())
            c->idlingTimerEvent(t);
    });
}

void windowControllerT::menuNeedsUpdate(kv::host::Menu* menu)
{
    if (!windowt_ || !menu)
        return;
    menuT* cm = windowt_->contextualMenu;
    if (cm && cm->nsMenu == menu) {
        menu->removeAllItems();
        windowt_->addExportMenu(false, cm);
        return;
    }
    windowt_->menuNeedsUpdate(menu);
}

std::string applicationIdentifier()
{
    if (!appIdentifier().empty())
        return appIdentifier();
    kv::Value v = kv::Defaults::standard()->value("applicationIdentifier");
    if (const std::string* s = v.asString(); s && !s->empty())
        return *s;
    return "org.kelvdesk.KelvDesk";
}

void setApplicationIdentifier(std::string id)
{
    appIdentifier() = std::move(id);
}

void setExcelBridge(std::function<int()> f)
{
    excelBridge() = std::move(f);
}

void setFrontLayoutPaste(std::function<void(const kv::host::PasteboardWriters&)> f)
{
    frontLayoutPaste() = std::move(f);
}

kv::host::PasteboardWriters windowControllerT::pasteboardWriters()
{
    kv::host::PasteboardWriters out;
    if (!windowt_)
        return out;
    kv::host::ImageRef img = windowt_->makeImage(nullptr);
    if ((!img || img->empty()) && mainView())
        img = mainView()->makeImage();
    if (img && !img->empty())
        out.push_back(kv::host::PasteboardWriter::ofImage(img));
    if (std::optional<kv::host::PasteboardWriter> item = windowt_->pasteboardItem())
        out.push_back(std::move(*item));
    return out;
}

int windowT::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    switch (m->code) {
    case msgMoved:
    case msgResized:
        frameChanged();
        return passOn(m);
    case msgMenuQuery:
        switch (m->param1) {
        case msgPrint:
            return statusOK;
        case msgCopyAsText:
            return hasTextContent() ? statusOK : 1;
        case msgExportToExcel:
            // Offered for a text, where there is an Excel to take it.
            return hasTextContent() && excelBridge() ? statusOK : 1;
        case msgWritePdf:
        case msgCopyThumbnail:
            return canCopyImage() ? statusOK : 1;
        case msgCopy:
            return canCopyImage() || hasTextContent() ? statusOK : 1;
        case msgDuplicate:
            // A text window's copy and paste act on its text view's selection:
            // the pair would copy the text and paste it over itself.
            if (hasTextContent())
                return 1;
            if (ask(this, msgCopy) != statusOK)
                return 1;
            return ask(this, msgPaste) == statusOK ? statusOK : 1;
        default:
            return passOn(m);
        }
    case msgPrint: {
        kv::host::Host* h = kv::host::host();
        if (h && contentView())
            h->printView(contentView());
        return statusOK;
    }
    case msgCopyAsText: {
        if (!hasTextContent())
            return passOn(m);
        pasteboardSourceT* p = textContentProvider();
        kv::host::PasteboardWriters writers = p ? p->pasteboardWriters() : kv::host::PasteboardWriters{};
        if (!writers.empty())
            if (kv::host::Pasteboard* pb = generalPasteboard()) {
                pb->clear();
                pb->write(writers);
            }
        return statusOK;
    }
    case msgWritePdf: {
        if (!canCopyImage())
            return statusNotHandled;
        kv::host::ImageRef img = makeImage(nullptr);
        std::string path = pathOfUrl(m->object);
        if (path.empty())
            return statusError;
        if (!img || img->empty())
            return statusError;
        return writeImagePdf(*img, path);
    }
    case msgExportToExcel: {
        // Asked first, so that a command that cannot run leaves the pasteboard alone.
        if (!excelBridge())
            return statusNotHandled; // "This feature is not supported!": no Excel installed
        // A text the window chose (the log's selection) goes as it is; else the window's text.
        if (const std::string* text = m->object.asString(); text && !text->empty()) {
            if (kv::host::Pasteboard* pb = generalPasteboard()) {
                pb->clear();
                pb->write({kv::host::PasteboardWriter::ofText(*text)});
            }
            return excelBridge()();
        }
        int r = send(this, msgCopyAsText);
        if (r != statusOK)
            return r;
        return excelBridge()();
    }
    case msgCopy: {
        // The writers are collected first: a window with nothing to copy leaves
        // the user's pasteboard as it was.
        windowControllerT* c = controller();
        kv::host::PasteboardWriters writers =
            c && c->isWinc() ? c->pasteboardWriters() : kv::host::PasteboardWriters{};
        if (writers.empty())
            return statusNotHandled;
        if (kv::host::Pasteboard* pb = generalPasteboard()) {
            pb->clear();
            pb->write(writers);
        }
        if (ask(this, msgCopyAsText) == statusOK)
            send(this, msgCopyAsText);
        if (ask(this, msgCopyThumbnail) == statusOK)
            send(this, msgCopyThumbnail);
        return statusOK;
    }
    case msgCopyThumbnail: {
        kv::host::ImageRef img = makeImage(nullptr);
        if (!img || img->empty())
            return statusNotHandled;
        if (kv::host::Pasteboard* pb = generalPasteboard()) {
            pb->clear();
            pb->writeImage(*img, 100, 100);
        }
        return statusOK;
    }
    case msgWindowMenuEntry:
        // A text window on screen (a text file's) is listed by its title.
        if (hasTextContent())
            if (kv::host::Window* w = window(); w && w->isVisible()) {
                m->object = kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(w)));
                return statusOK;
            }
        return passOn(m);
    case msgDuplicate: {
        if (hasTextContent())
            return statusNotHandled;
        int r = send(this, msgCopy);
        return r != statusOK ? r : send(this, msgPaste);
    }
    case msgRedraw:
        invalidate(nullptr);
        return statusOK;
    case msgCollectVisible: {
        kv::host::Window* w = window();
        auto* list = reinterpret_cast<std::vector<windowControllerT*>*>(m->param1);
        if (w && w->isVisible() && list && controller()) {
            list->push_back(controller());
            return statusOK;
        }
        return passOn(m);
    }
    case msgAppendToLayout: {
        // The layout takes the window's own pasteboard items (its whole picture
        // and the identity of its data), not what the Copy leaves on the
        // general pasteboard (a thumbnail, after Copy Thumbnail).
        windowControllerT* c = controller();
        const kv::host::PasteboardWriters writers =
            c && c->isWinc() ? c->pasteboardWriters() : kv::host::PasteboardWriters{};
        if (send(this, msgCopy) != statusOK)
            return statusNotHandled;
        if (frontLayoutPaste())
            frontLayoutPaste()(writers);
        return statusOK;
    }
    default:
        return passOn(m);
    }
}

pasteboardSourceT* windowT::textContentProvider()
{
    return nullptr;
}

namespace {

// The window's answers to "which element do you show?" (31043: its data
// file's URL text, position and data id, or none) and "which file?" (31047).
struct ShownElement {
    bool isElement = false;
    std::string urlText;
    std::int64_t fpos = 0;
    std::string dataId;
    std::optional<kv::Url> file;
};

ShownElement askShown(windowT& w)
{
    ShownElement out;
    std::int64_t element = 0;
    messageT e;
    e.code = msgWhichElement;
    e.resultPtr = &element;
    w.message(&e);
    if (e.object.isDictionary()) {
        const kv::Value& url = e.object.get("url");
        out.isElement = true;
        out.urlText = url.asUrl() ? url.asUrl()->text : url.asString() ? *url.asString() : std::string();
        out.fpos = e.object.get("fpos").longLongValue();
        if (const std::string* id = e.object.get("dataid").asString())
            out.dataId = *id;
        return out;
    }
    std::int64_t result = 0;
    messageT q;
    q.code = msgWhichFile;
    q.resultPtr = &result;
    w.message(&q);
    if (const kv::Url* url = q.object.asUrl())
        out.file = *url;
    return out;
}

} // namespace

std::optional<kv::host::PasteboardWriter> windowT::pasteboardItem()
{
    const ShownElement s = askShown(*this);
    if (s.isElement)
        return elementPasteboardItem(s.urlText, s.fpos, s.dataId.c_str());
    // The file the window shows, as its URL in a keyed archive.
    return s.file ? urlPasteboardItem(*s.file) : std::nullopt;
}

std::optional<std::string> windowT::shownFilePath()
{
    // An element window names its data file, another window the file it shows.
    const ShownElement s = askShown(*this);
    if (s.isElement)
        return s.urlText.empty() ? std::nullopt : kv::filePathOfUrl(kv::Url{s.urlText, {}});
    return s.file ? kv::filePathOfUrl(*s.file) : std::nullopt;
}

std::vector<std::string> filesShownInWindows(const std::vector<std::string>& paths)
{
    std::vector<std::string> shown;
    if (paths.empty())
        return shown;
    std::error_code ec;
    auto same = [&ec](const std::string& a, const std::string& b) {
        return a == b || std::filesystem::equivalent(a, b, ec);
    };
    std::vector<std::string> open;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (windowT* w = *all.at(i)) {
            if (const std::optional<std::string> p = w->shownFilePath(); p && !p->empty())
                open.push_back(*p);
            // A text window shows the file its text is saved to.
            if (auto* t = dynamic_cast<MyTextEditWindow*>(w))
                if (const std::optional<std::string> p = t->file.pathString('/'); p && !p->empty())
                    open.push_back(*p);
        }
    for (const std::string& path : paths)
        if (std::any_of(open.begin(), open.end(), [&](const std::string& o) { return same(o, path); }))
            shown.push_back(path);
    return shown;
}

namespace {

// The writers' question (platform/fileIO.h) whether an open window shows a
// file, asked on the main thread, where the windows live.
bool shownInAWindow(const std::string& path)
{
    bool shown = false;
    auto ask = [&shown, &path] { shown = !filesShownInWindows({path}).empty(); };
    if (kv::dispatch::isMainThread())
        ask();
    else if (!kv::dispatch::mainThreadInParallelLoop())
        kv::dispatch::sync(ask);
    return shown;
}

} // namespace

void installShownFileQuery() { kv::setShownFileQuery(shownInAWindow); }

std::optional<kv::host::PasteboardWriter> urlPasteboardItem(const kv::Url& url)
{
    kv::Bytes archived;
    if (kv::archive::encode(kv::Value(url), archived) != 0)
        return std::nullopt;
    kv::host::PasteboardWriter w;
    w.data.emplace_back(applicationIdentifier() + ".ElOpInfo.url", std::move(archived));
    return w;
}

namespace {

void deliverNow(messageT* m)
{
    // A window closed by an earlier delivery is passed over.
    kv::host::forEachOpenWindow([m](Window* w) {
        auto* c = dynamic_cast<windowControllerT*>(w->owner());
        if (c && c->windowt())
            c->windowt()->message(m);
        else if (c)
            c->message(m);
    });
}

// Delivers on the main thread, waiting for it; from a job of a parallel loop
// that the main thread waits in (where waiting would never end), a copy goes
// out once the loop is done, without the result pointer: the caller has not
// waited for it.
void deliverOnMainThread(messageT* m, bool unlessTerminating)
{
    auto deliver = [unlessTerminating](messageT* r) {
        if (!unlessTerminating || !applicationTerminating)
            deliverNow(r);
    };
    if (!kv::dispatch::isMainThread() && kv::dispatch::mainThreadInParallelLoop()) {
        messageT copy = *m;
        copy.resultPtr = nullptr;
        kv::dispatch::async([copy, deliver]() mutable { deliver(&copy); });
        return;
    }
    kv::dispatch::sync([m, deliver] { deliver(m); });
}

} // namespace

void deliverToEveryWindow(messageT* m)
{
    if (m)
        deliverOnMainThread(m, false);
}

void broadcastMessageRecord(messageT* m)
{
    if (!m || applicationTerminating)
        return;
    deliverOnMainThread(m, true);
}

bool windowT::doCommand(long)
{
    return false;
}

bool windowT::deleteSelection()
{
    return false;
}

bool windowT::hasTextContent()
{
    return false;
}

listT<windowT*> windowT::allWindows()
{
    listT<windowT*> out;
    for (Window* w : kv::host::appWindows()) {
        auto* c = dynamic_cast<windowControllerT*>(w->owner());
        if (c && c->windowt())
            out.appendCopy(c->windowt());
    }
    return out;
}

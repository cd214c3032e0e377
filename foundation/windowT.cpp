#include "foundation/windowT.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "foundation/menuT.h"
#include "foundation/nalvoExtension.h"
#include "platform/fileIO.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"

using kv::host::Rect;
using kv::host::View;
using kv::host::Window;

kv::host::Point contextMenuLocation;

namespace {
windowControllerFactory controllerFactory;
} // namespace

void setWindowControllerFactory(windowControllerFactory f)
{
    controllerFactory = std::move(f);
}

// ---- the controller's side ----

windowControllerT::~windowControllerT()
{
    if (windowt_) {
        windowt_->nsWindow = nullptr;
        windowt_->nsWindowController = nullptr;
        windowt_ = nullptr;
    }
}

bool windowControllerT::initWithWindowT(windowT* w)
{
    windowt_ = w;
    if (w)
        w->nsWindowController = this;
    windic_ = kv::Value::dictionary();
    if (Window* win = window())
        win->setOwner(this);
    return true;
}

bool windowControllerT::initWithWindowNibName(const std::string&, windowT*)
{
    return false;
}

View* windowControllerT::mainView()
{
    Window* w = window();
    return w ? w->contentView() : nullptr;
}

void windowControllerT::showWindow()
{
    if (Window* w = window())
        w->show();
}

void windowControllerT::cleanupOnClose()
{
    windowt_ = nullptr;
}

void windowControllerT::release()
{
    delete this;
}

void windowControllerT::awakeFromNib()
{
    if (windowt_)
        windowt_->awakeFromNib();
}

bool windowControllerT::refuseQuitApplication()
{
    return windowt_ ? windowt_->refuseQuitApplication() : false;
}

namespace {
bool handedToWindow(const char* selector);
}

int windowControllerT::message(messageT* m)
{
    // A command that the controller only hands on to its window as a message
    // applies when the window answered its query (it was asked first), not
    // because the controller has the action: an enabled item must do something.
    const bool windowCommand = m && m->code == msgMenuQuery && handedToWindow(m->selector);
    int r = windowCommand ? statusNotHandled : messageReceiverT::message(m);
    if (r == statusOK)
        return r;
    return deliverMessage(applicationDelegate(), m);
}

namespace {

struct ActionMessage {
    const char* selector;
    std::int64_t code;
};

// The shared actions and the messages they send.
const ActionMessage actionMessages[] = {
    {"save:", msgSave},
    {"saveAs:", msgSaveAs},
    {"print:", msgPrint},
    {"cut:", msgCut},
    {"copy:", msgCopy},
    {"copyThumbnail:", msgCopyThumbnail},
    {"copySpecial:", msgCopySpecial},
    {"paste:", msgPaste},
    {"pasteSpecialDialog:", msgPasteSpecialDialog},
    {"pasteSpecial:", msgPasteSpecial},
    {"duplicate:", msgDuplicate},
    {"clear:", msgClear},
    {"selectAll:", msgSelectAll},
    {"duplicateInstance:", msgDuplicateData},
    {"pictFormat:", msgPictFormat},
    {"memoFormat:", msgLogFormat},
    {"undo:", msgUndo},
    {"redo:", msgRedo},
};

bool handedToWindow(const char* selector)
{
    if (!selector)
        return false;
    std::string s(selector);
    for (const ActionMessage& a : actionMessages)
        if (s == a.selector)
            return true;
    return s == "log:";
}

// The document type code of the program's own files, 'keLv'.
constexpr std::int64_t typeKeLv = (std::int64_t('k') << 24) | (std::int64_t('e') << 16) | (std::int64_t('L') << 8) | 'v';

} // namespace

bool windowControllerT::respondsTo(const char* selector) const
{
    if (!selector)
        return false;
    std::string s(selector);
    return handedToWindow(selector) || s == "menuAction:" || s == "closeWindow:" || s == "deleteBackward:" ||
           s == "help:";
}

bool windowControllerT::performAction(const std::string& selector)
{
    for (const ActionMessage& a : actionMessages)
        if (selector == a.selector) {
            if (windowt_) {
                messageT m;
                m.code = a.code;
                if (a.code == msgSave || a.code == msgSaveAs)
                    m.param1 = typeKeLv;
                windowt_->message(&m);
            }
            return true;
        }
    if (selector == "deleteBackward:") {
        if (windowt_)
            windowt_->deleteSelection();
        return true;
    }
    return false;
}

bool windowControllerT::validateMenuItem(kv::host::MenuItem* item)
{
    if (!windowt_ || !item)
        return false;
    if (item->action() == "closeWindow:")
        return windowt_->canClose();
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = item->tag();
    q.objectRef = item;
    int r = windowt_->message(&q);
    return r == statusOK || r == statusNotHandled;
}

void windowControllerT::performMenuItem(kv::host::MenuItem* item)
{
    if (!item)
        return;
    std::string action = item->action();
    if (action == "closeWindow:") {
        closeWindow();
        return;
    }
    if (action != "menuAction:" && !action.empty() && performAction(action))
        return;
    menuAction(item);
}

void windowControllerT::menuAction(kv::host::MenuItem* sender)
{
    if (!sender)
        return;
    messageT m;
    m.code = sender->tag();
    if (deliverMessage(this, &m) != statusNotHandled)
        return;
    applicationDelegate()->menuAction(sender);
}

void windowControllerT::closeWindow()
{
    if (!(kv::host::modifierFlags() & kv::host::ModOption)) {
        if (windowT* w = windowt_) {
            w->activate(false);
            w->requestClose();
        }
        return;
    }
    // Closing one window may close others: look each one up again first.
    listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        windowT* w = *all.at(i);
        listT<windowT*> now = windowT::allWindows();
        bool stillOpen = false;
        for (std::int64_t k = 0; k < now.count() && !stillOpen; ++k)
            stillOpen = *now.at(k) == w;
        if (!stillOpen)
            continue;
        w->activate(false);
        w->requestClose();
    }
}

// ---- construction ----

windowT::windowT() = default;

windowT::windowT(const std::string& nibName, windowControllerT* controller, const kv::Value* settings,
                 const char* helpPage, int helpPlacement)
{
    loadNibWindow(nibName, controller, settings, helpPage, helpPlacement);
}

windowT::~windowT()
{
    if (idlingEventTimerNS) {
        idlingEventTimerNS->cancel();
        idlingEventTimerNS.reset();
    }
    windowT::close();
    delete contextualMenu;
    contextualMenu = nullptr;
}

int windowT::loadNibWindow(const std::string& nibName, windowControllerT* controller, const kv::Value* settings,
                           const char* helpPage, int helpPlacement)
{
    windowControllerT* c = controller;
    if (!c && controllerFactory)
        c = controllerFactory();
    if (!c)
        return statusError;
    if (!c->initWithWindowNibName(nibName, this)) {
        if (nsWindowController == c) {
            nsWindowController = nullptr;
            nsWindow = nullptr;
        }
        c->setWindowt(nullptr);
        c->release();
        return statusError;
    }
    if (settings)
        c->setWindic(settings->isMutable() ? *settings : settings->withMutability(true));
    View* cv = contentView();
    totalR = toWindowRect(cv ? cv->frame() : Rect{});
    totalR.adjustX();
    totalR.adjustY();
    frameChanged();
    if (helpPage && *helpPage)
        setHelp(helpPage, helpPlacement);
    return statusOK;
}

// ---- who is the window and who is the controller ----

Window* windowT::window() const
{
    if (nsWindow)
        return nsWindow;
    return nsWindowController ? nsWindowController->window() : nullptr;
}

windowControllerT* windowT::controller() const
{
    if (nsWindowController)
        return nsWindowController;
    Window* w = nsWindow;
    return w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
}

// ---- virtual operations ----

void windowT::close()
{
    duringDisposeProcess = true;
    Window* w = window();
    if (w && w->isSheet()) {
        w->endSheet();
        windowT::setVisible(false);
    }
    windowControllerT* c = controller();
    if (c)
        c->cleanupOnClose();
    if (w)
        w->close();
    nsWindow = nullptr;
    nsWindowController = nullptr;
    if (c)
        c->release();
}

kv::Value* windowT::windic()
{
    windowControllerT* c = controller();
    return c && c->isWinc() ? c->windic() : nullptr;
}

void windowT::awakeFromNib()
{
    if (nsWindowController)
        nsWindow = nsWindowController->window();
}

bool windowT::refuseQuitApplication()
{
    return false;
}

bool windowT::hasController()
{
    return controller() != nullptr;
}

View* windowT::contentView()
{
    Window* w = window();
    return w ? w->contentView() : nullptr;
}

View* windowT::mainView()
{
    windowControllerT* c = controller();
    return c && c->isWinc() ? c->mainView() : nullptr;
}

View* windowT::snapshotView()
{
    return mainView();
}

bool windowT::fitsMainViewToFrame()
{
    return false;
}

bool windowT::tracksContentFrame()
{
    return false;
}

double windowT::toolPanelsHeight()
{
    return 0;
}

double windowT::toolPanelsWidth()
{
    return 0;
}

void windowT::frameChanged()
{
    if (!hasController())
        return;
    if (tracksContentFrame()) {
        View* cv = contentView();
        totalR = toWindowRect(cv ? cv->frame() : Rect{});
    }
    if (fitsMainViewToFrame())
        if (View* mv = mainView())
            mv->setFrameSize(totalR.s.x, totalR.s.y);
}

windowRect windowT::visibleRect()
{
    if (!hasController())
        return {};
    View* mv = mainView();
    return toWindowRect(mv ? mv->visibleRect() : Rect{});
}

void windowT::setMainViewOrigin(double x, double y)
{
    if (View* mv = mainView())
        mv->setFrameOrigin(x, y);
}

void windowT::setVisible(bool show)
{
    windowControllerT* c = controller();
    if (!c)
        return;
    Window* w = window();
    if (show) {
        if (!w || !w->isVisible())
            c->showWindow();
    } else if (w && w->isVisible()) {
        setWindowVisible(w, false);
    }
}

void windowT::moveTo(double x, double y)
{
    Window* w = window();
    if (!w)
        return;
    Rect frame = w->frame();
    View* cv = w->contentView();
    Rect content = cv ? cv->frame() : Rect{};
    double mainHeight = std::abs(kv::host::mainScreen().frame.h);
    double titleBar = std::abs(frame.h) - content.maxY();
    w->setFrameTopLeftPoint(x, mainHeight - y + titleBar);
}

windowRect windowT::contentRectTopLeft()
{
    Window* w = window();
    if (!w)
        return {};
    Rect frame = w->frame();
    View* cv = w->contentView();
    Rect content = cv ? cv->frame() : Rect{};
    double screenHeight = std::abs(w->screenFrame().h);
    return windowRect(frame.minX() + content.minX(),
                      screenHeight - frame.maxY() + (std::abs(frame.h) - content.maxY()), content.w, content.h);
}

void windowT::invalidate(const windowRect* r)
{
    View* mv = mainView();
    if (!mv)
        return;
    if (!r) {
        mv->setNeedsDisplay(nullptr);
        return;
    }
    Rect part = toHostRect(*r);
    mv->setNeedsDisplay(&part);
}

void windowT::setContentSize(double width, double height)
{
    if (Window* w = window())
        w->setContentSize(std::max(width, 20.0), std::max(height, 20.0));
}

void windowT::requestClose() {}

bool windowT::canClose()
{
    return false;
}

bool windowT::mouseMoved(const kv::host::Event&)
{
    return false;
}

bool windowT::mouseDown(const kv::host::Event&)
{
    return false;
}

bool windowT::mouseDragged(const kv::host::Event&)
{
    return false;
}

void windowT::mouseUp(const kv::host::Event&) {}

void windowT::prepareSlideEdit(View*) {}

windowRect windowT::documentRect()
{
    return totalR;
}

void windowT::activate(bool) {}

void windowT::idle() {}

bool windowT::scrollWheel(unsigned /*modifierFlags*/, int axis, int delta, double /*x*/, double /*y*/)
{
    if (axis != 0 && axis != 1)
        return false;
    LocalScrollT& s = axis == 0 ? hScroll : vScroll;
    if (!s.control_ || s.control_->isHidden() || !s.control_->isEnabled())
        return false;
    const int d = 8 * delta;
    Rect vis = toHostRect(visibleRect());
    View* cv = contentView();
    Rect content = cv ? cv->frame() : Rect{};
    double newX = vis.minX(), newY = vis.minY();
    auto clampInto = [](double v, double range) {
        double lo = range > 0 ? 0 : range, hi = range > 0 ? range : 0;
        return std::min(std::max(v, lo), hi);
    };
    if (axis == 0)
        newX = clampInto(vis.minX() - d, std::abs(totalR.s.x) - std::abs(content.w));
    else
        newY = clampInto(vis.minY() - d, std::abs(totalR.s.y) - std::abs(content.h));
    setMainViewOrigin(newX, newY);
    messageT m;
    m.code = msgScrolled;
    message(&m);
    return true;
}

bool windowT::addExportMenu(bool queryOnly, menuT* menu)
{
    contextMenuLocation = kv::host::mouseLocation();
    struct Cmd {
        long code;
        const char* title;
    };
    static const Cmd cmds[] = {
        {msgExportToIgor, "Export to Igor"},
        {msgExportToExcel, "Export to Excel"},
        {msgCopyAsText, "Copy as text"},
    };
    bool any = false;
    for (const Cmd& c : cmds) {
        if (menu && menu->nsMenu && menuHasItem(menu->nsMenu, c.code, "Export"))
            continue;
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = c.code;
        if (message(&q) != statusOK)
            continue;
        if (!queryOnly && menu && menu->nsMenu)
            menu->nsMenu->addItem(c.title, "menuAction:", "", c.code, 0);
        any = true;
    }
    return any;
}

void windowT::menuNeedsUpdate(kv::host::Menu*) {}

bool windowT::keyDown(const kv::host::Event& e)
{
    if (e.keyChar == 127 || e.keyChar == 8) {
        if (deleteSelection())
            return true;
        kv::host::beep();
        return false;
    }
    return false;
}

windowRect windowT::frameToSave()
{
    return totalR;
}

bool windowT::canCopyImage()
{
    return hasController();
}

kv::host::ImageRef windowT::makeImage(View* view)
{
    View* v = view ? view : snapshotView();
    return v ? v->makeImage() : nullptr;
}

int windowT::passOn(messageT* m)
{
    windowControllerT* c = controller();
    return c ? c->message(m) : statusNotHandled;
}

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

std::function<void()>& frontLayoutPaste()
{
    static std::function<void()> f;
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

// Writes the image as a one-page PDF whose page is the image's size. The data
// goes to a temporary file beside the target, which replaces the target only
// once it is complete.
int writeImagePdf(const kv::host::Image& image, const std::string& path)
{
    kv::host::Host* h = kv::host::host();
    if (!h || image.empty())
        return statusError;
    double w = image.pointWidth > 0 ? image.pointWidth : image.width;
    double ht = image.pointHeight > 0 ? image.pointHeight : image.height;
    std::string temp;
    int fd = kv::createTemporaryBeside(path, temp);
    if (fd < 0)
        return statusError;
    ::close(fd);
    {
        std::unique_ptr<kv::Canvas> c = h->openPdfCanvas(temp, w, ht);
        if (!c) {
            std::remove(temp.c_str());
            return statusError;
        }
        kv::CanvasImage ci;
        ci.data = image.rgba.data();
        ci.width = image.width;
        ci.height = image.height;
        ci.bytesPerRow = std::ptrdiff_t(image.width) * 4;
        ci.format = kv::PixelFormat::RGBA8888;
        c->setBlendMode(kv::BlendMode::Copy);
        c->setAlpha(1.0);
        c->drawImage({0, 0, w, ht}, ci);
    }
    std::FILE* f = std::fopen(temp.c_str(), "rb");
    char head[5] = {};
    bool ok = f && std::fread(head, 1, 5, f) == 5 && std::memcmp(head, "%PDF-", 5) == 0;
    if (f)
        std::fclose(f);
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return statusError;
    }
    return statusOK;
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
    if (helpOpener())
        helpOpener()(windowt_->helpPartialURL);
    return statusOK;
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

void setFrontLayoutPaste(std::function<void()> f)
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
        case msgExportToExcel:
            return hasTextContent() ? statusOK : 1;
        case msgWritePdf:
        case msgCopyThumbnail:
            return canCopyImage() ? statusOK : 1;
        case msgCopy:
            return canCopyImage() || hasTextContent() ? statusOK : 1;
        case msgDuplicate:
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
            return statusNotHandled; // "This feature is not supported!": no Excel here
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
    case msgDuplicate: {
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
    case msgAppendToLayout:
        if (send(this, msgCopy) != statusOK)
            return statusNotHandled;
        if (frontLayoutPaste())
            frontLayoutPaste()();
        return statusOK;
    default:
        return passOn(m);
    }
}

pasteboardSourceT* windowT::textContentProvider()
{
    return nullptr;
}

std::optional<kv::host::PasteboardWriter> windowT::pasteboardItem()
{
    std::int64_t element = 0;
    messageT e;
    e.code = msgWhichElement;
    e.resultPtr = &element;
    message(&e);
    if (e.object.isDictionary()) {
        const kv::Value& url = e.object.get("url");
        std::string urlText = url.asUrl() ? url.asUrl()->text : url.asString() ? *url.asString() : std::string();
        const std::string* id = e.object.get("dataid").asString();
        return elementPasteboardItem(urlText, e.object.get("fpos").longLongValue(), id ? id->c_str() : "");
    }
    // The file the window shows, as its URL in a keyed archive.
    std::int64_t result = 0;
    messageT q;
    q.code = msgWhichFile;
    q.resultPtr = &result;
    message(&q);
    const kv::Url* url = q.object.asUrl();
    if (!url)
        return std::nullopt;
    kv::Bytes archived;
    if (kv::archive::encode(kv::Value(*url), archived) != 0)
        return std::nullopt;
    kv::host::PasteboardWriter w;
    w.data.emplace_back(applicationIdentifier() + ".ElOpInfo.url", std::move(archived));
    return w;
}

void deliverToEveryWindow(messageT* m)
{
    if (!m)
        return;
    kv::dispatch::sync([m] {
        std::vector<Window*> start = kv::host::appWindows();
        for (Window* w : start) {
            std::vector<Window*> now = kv::host::appWindows();
            if (std::find(now.begin(), now.end(), w) == now.end())
                continue; // closed by an earlier delivery
            auto* c = dynamic_cast<windowControllerT*>(w->owner());
            if (c && c->windowt())
                c->windowt()->message(m);
            else if (c)
                c->message(m);
        }
    });
}

void broadcastMessageRecord(messageT* m)
{
    if (!m || applicationTerminating)
        return;
    kv::dispatch::sync([m] {
        if (!applicationTerminating)
            deliverToEveryWindow(m);
    });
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

// ---- helpers ----

void setWindowVisible(Window* w, bool show)
{
    if (!w)
        return;
    if (show) {
        if (!w->isVisible()) {
            if (auto* c = dynamic_cast<windowControllerT*>(w->owner()))
                c->showWindow();
            else
                w->show();
        }
    } else if (w->isVisible()) {
        w->orderOut();
    }
}

View* contentViewOf(Window* w)
{
    return w ? w->contentView() : nullptr;
}

windowRect viewRectToScreen(const windowRect& r, View* view)
{
    Window* w = view ? view->window() : nullptr;
    if (!w)
        return {};
    // Up the view tree to window coordinates (each frame is in its superview's).
    Rect out = toHostRect(r);
    for (View* v = view; v; v = v->superview()) {
        Rect f = v->frame();
        out.x += f.x;
        out.y += f.y;
    }
    Rect frame = w->frame();
    out.x += frame.x;
    out.y += frame.y;
    return toWindowRect(out);
}

bool menuHasItem(kv::host::Menu* menu, long tag, const char* title)
{
    if (!menu)
        return false;
    for (int i = 0; i < menu->itemCount(); ++i) {
        kv::host::MenuItem* it = menu->item(i);
        if (!it)
            continue;
        if (it->tag() == tag)
            return true;
        if (title && it->title() == title)
            return true;
        if (menuHasItem(it->submenu(), tag, nullptr))
            return true;
    }
    return false;
}

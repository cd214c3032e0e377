#include "foundation/windowT.h"

#include <algorithm>
#include <cmath>

#include "foundation/alert.h"
#include "foundation/menuT.h"
#include "foundation/nalvoExtension.h"
#include "platform/dispatch.h"

using kv::host::Rect;
using kv::host::View;
using kv::host::Window;

kv::host::Point contextMenuLocation;

namespace {
windowControllerFactory controllerFactory;
thread_local std::string chosenCommand;
} // namespace

std::string chosenCommandTitle()
{
    return chosenCommand;
}

ChosenCommandScope::ChosenCommandScope(std::string title) : previous_(std::move(chosenCommand))
{
    chosenCommand = std::move(title);
    noteGeneralErrorShown(false);
}

ChosenCommandScope::~ChosenCommandScope()
{
    chosenCommand = std::move(previous_);
    noteGeneralErrorShown(false);
}

void setWindowControllerFactory(windowControllerFactory f)
{
    controllerFactory = std::move(f);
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
        const std::string folder = c->windowFileFolder();
        if (nsWindowController == c) {
            nsWindowController = nullptr;
            nsWindow = nullptr;
        }
        c->setWindowt(nullptr);
        c->release();
        if (folder.empty())
            return statusError;
        // Every dialog answers as if nothing was chosen; the user learns why here, once.
        const std::string command = chosenCommandTitle();
        errorf("\"%@\" cannot be shown: its window file \"%@\" could not be loaded from \"%@\".",
               command.empty() ? nibName : command, nibName, folder);
        alertForError(kStatusMessageStored);
        // The 256 answered now is told: the menu that shows its command's
        // failure shows nothing more for it. What is not asked for by the time
        // the main loop turns again belongs to no later failure.
        noteGeneralErrorShown();
        if (kv::dispatch::isMainThread())
            kv::dispatch::async([] { noteGeneralErrorShown(false); });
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

int windowT::askSaveBeforeClose()
{
    return 0;
}

bool windowT::refuseQuitApplication()
{
    return askSaveBeforeClose() == kStatusCancelled;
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
    if (mainHeight == 0)  // no screens listed: the window's own screen
        mainHeight = std::abs(w->screenFrame().h);
    // The frame's edge lies left of the content by the border's width, and
    // above it by the title bar's height.
    double titleBar = std::abs(frame.h) - content.maxY();
    w->setFrameTopLeftPointKeepingContent(x - content.minX(), mainHeight - y + titleBar);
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

void windowT::attachContextMenu()
{
    if (!contextualMenu) {
        contextualMenu = new menuT;
        contextualMenu->attachToWindow(this);
    }
    if (kv::host::View* v = mainView(); v && contextualMenu->nsMenu)
        v->setMenu(contextualMenu->nsMenu);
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

windowT::pdfExportPlaceT windowT::pdfExportPlace()
{
    kv::host::Window* w = window();
    return {std::string(), w ? w->title() : std::string()};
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

// ---- helpers ----

int writeObjectToPasteboard(pasteboardSourceT* object)
{
    if (!object)
        return statusNotHandled;
    const kv::host::PasteboardWriters writers = object->pasteboardWriters();
    if (writers.empty())
        return statusError;
    kv::host::Pasteboard* board = kv::host::host() ? kv::host::host()->generalPasteboard() : nullptr;
    if (!board)
        return statusError;
    board->clear();
    board->write(writers);
    return 0;
}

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

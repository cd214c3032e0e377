#include "foundation/dialogs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/alert.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"
#include "platform/jobProgress.h"
#include "platform/status.h"

using kv::host::DialogHost;
using kv::host::ModalEvent;
using kv::host::Rect;
using kv::host::View;
using kv::host::Window;

namespace {

DialogHost* dh() { return kv::host::dialogHost(); }

View* taggedItem(windowT& w, long tag)
{
    View* content = contentViewOf(w.window());
    return content ? content->viewWithTag(tag) : nullptr;
}

long tagOfSender(const void* sender)
{
    // Senders are the views of the controls that acted, stored as kv::host::View*.
    return sender ? static_cast<const View*>(sender)->tag() : 0;
}

bool rectsIntersect(const Rect& a, const Rect& b)
{
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The first view, depth first from v, whose key equivalent is the event's characters.
View* viewWithKeyEquivalent(View* v, const std::string& characters)
{
    if (!v || characters.empty())
        return nullptr;
    if (dh()->keyEquivalent(v) == characters)
        return v;
    for (View* s : dh()->subviews(v))
        if (View* found = viewWithKeyEquivalent(s, characters))
            return found;
    return nullptr;
}

// The control that cancels a dialog: its button answering Escape, else the
// control tagged 2; none when it has neither or that control is disabled.
View* cancelControl(View* content)
{
    View* c = viewWithKeyEquivalent(content, "\x1b");
    if (!c && content)
        c = content->viewWithTag(2);
    return c && c->isEnabled() ? c : nullptr;
}

std::function<kv::host::Menu*()>& menuBarSource()
{
    static std::function<kv::host::Menu*()> f;
    return f;
}

kv::host::Menu* menuBar() { return menuBarSource() ? menuBarSource()() : nullptr; }

// Disables items of the menu bar while a modal loop runs and gives them back their
// state afterwards; title, when given, picks the one item so titled. Windows that
// become key or resign meanwhile add and remove items of the bar (the image option
// menus): only items still in the bar are given their state back.
class MenuBarFreeze {
public:
    explicit MenuBarFreeze(const char* title) : title_(title) { freezeNew(); }
    ~MenuBarFreeze() { thaw(); }

    // Disables the items of the bar not frozen yet: a window made key while
    // the loop runs puts its option menus in, enabled.
    void freezeNew()
    {
        kv::host::Menu* bar = menuBar();
        // Items gone from the bar are forgotten: one put in later may take the place of one in memory.
        std::vector<kv::host::MenuItem*> now;
        for (int i = 0; bar && i < bar->itemCount(); ++i)
            now.push_back(bar->item(i));
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&now](const auto& f) {
                                        return std::find(now.begin(), now.end(), f.first) == now.end();
                                    }),
                     items_.end());
        for (int i = 0; bar && i < bar->itemCount(); ++i) {
            kv::host::MenuItem* it = bar->item(i);
            if (!it || (title_ && it->title() != title_))
                continue;
            if (std::any_of(items_.begin(), items_.end(), [it](const auto& f) { return f.first == it; }))
                continue;
            items_.push_back({it, it->isEnabled()});
            it->setEnabled(false);
        }
    }
    MenuBarFreeze(const MenuBarFreeze&) = delete;
    MenuBarFreeze& operator=(const MenuBarFreeze&) = delete;

    void thaw()
    {
        std::vector<std::pair<kv::host::MenuItem*, bool>> frozen;
        frozen.swap(items_);
        kv::host::Menu* bar = menuBar();
        for (int i = 0; bar && i < bar->itemCount(); ++i) {
            kv::host::MenuItem* it = bar->item(i);
            for (const auto& [item, enabled] : frozen)
                if (it && it == item)
                    it->setEnabled(enabled);
        }
    }

private:
    const char* title_;
    std::vector<std::pair<kv::host::MenuItem*, bool>> items_;
};

// The windows of the dialogs that wait in a modal loop, innermost last.
std::vector<Window*>& waitingDialogs()
{
    static std::vector<Window*> windows;
    return windows;
}

// Set while the waiting dialogs end as their Cancel for afterDialogsEnd; what
// runs once they have ended.
bool endingDialogs = false;
std::vector<std::function<void()>>& afterDialogs()
{
    static std::vector<std::function<void()>> jobs;
    return jobs;
}

// A dialog waits for as long as it lives. When the last waiting dialog has
// ended, what was to run after the dialogs is queued: it runs once the code
// that opened the dialog has returned to the event loop.
class DialogWaiting {
public:
    explicit DialogWaiting(Window* w) { waitingDialogs().push_back(w); }
    ~DialogWaiting()
    {
        waitingDialogs().pop_back();
        if (!waitingDialogs().empty())
            return;
        endingDialogs = false;
        std::vector<std::function<void()>> jobs;
        jobs.swap(afterDialogs());
        for (auto& job : jobs)
            kv::dispatch::async(std::move(job));
    }
    DialogWaiting(const DialogWaiting&) = delete;
    DialogWaiting& operator=(const DialogWaiting&) = delete;
};

// Whether the waiting dialogs end as their Cancel: a quit asked for
// meanwhile (the menu, the session's end) does not wait for the answer.
bool dialogsEndAsCancel() { return applicationTerminating.load() || endingDialogs; }

// Whether win is the dialog or a window of its own (a sheet, a panel it opened on itself).
bool ownWindow(Window* dialog, Window* win)
{
    return win == dialog || (win && dh() && dh()->parentWindow(win) == dialog);
}

windowT* coreOf(Window* w)
{
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    return c ? c->windowt() : nullptr;
}

// Says why a window that a waiting dialog holds did not close, once the
// event that asked has been handled: on the dialog (a sheet of it, in front
// of it and answered before it), or alone once the dialog has gone.
void sayWindowStaysOpen(Window* w, Window* dialog)
{
    if (!w)
        return;
    closeWaitsMessage(w->title());
    kv::dispatch::async([text = lastErrorMessage(), dialog] {
        const auto& waiting = waitingDialogs();
        Window* on = std::find(waiting.begin(), waiting.end(), dialog) != waiting.end() ? dialog : nullptr;
        showAlert(kAlertStyleInformational, text, {}, {}, on, [](long) {});
    });
}

// What a modal loop does with a command key (one that a menu item answers,
// or any with Ctrl) typed while its dialog waits: the Quit goes through (the
// quit ends the dialog as its Cancel and goes on). In a window the dialog
// holds (any but the dialog and its own) Close says why the window stays,
// and every other command is refused: it may take away what the dialog works
// on (a record's "Event detection..." deletes the detector its dialog edits,
// a plot's Ctrl+Y opens a second Analyze dialog over the first). In the
// dialog itself its own keys go through, unless refuseInDialog (the whole
// menu bar waits with it).
enum class MenuKey { none, through, taken };
MenuKey menuKeyWhileWaiting(const ModalEvent& e, Window* dialog, bool refuseInDialog)
{
    if (e.kind != ModalEvent::Input || e.event.type != kv::host::Event::KeyDown)
        return MenuKey::none;
    if (!e.menuItem && !(e.event.modifiers & kv::host::ModCommand))
        return MenuKey::none;
    const std::string action = e.menuItem ? e.menuItem->action() : std::string();
    if (action == "terminate:")
        return MenuKey::through;
    if (!e.window || ownWindow(dialog, e.window)) {
        if (!e.menuItem)
            return MenuKey::none;
        if (!refuseInDialog || action == "closeWindow:")
            return MenuKey::through;
    } else if (action == "closeWindow:" && coreOf(e.window)) {
        sayWindowStaysOpen(e.window, dialog);
        return MenuKey::taken;
    }
    kv::host::beep();
    return MenuKey::taken;
}

// A close request of a window that the dialog holds: said, and left open.
void closeRequestWhileWaiting(const ModalEvent& e, Window* dialog)
{
    if (e.kind == ModalEvent::CloseRequest && e.window && !ownWindow(dialog, e.window) && coreOf(e.window))
        sayWindowStaysOpen(e.window, dialog);
}

} // namespace

bool dialogWaits()
{
    return !waitingDialogs().empty() || (dh() && dh()->questionWaits()) || kv::JobProgressHost::current().jobWaits();
}

int closeWaitsMessage(const std::string& windowName)
{
    return int(errorf("\"%@\" stays open while a dialog waits: answer the dialog first.", windowName));
}

bool closeWaitsForDialog(const windowT& w)
{
    if (waitingDialogs().empty())
        return false;
    // The innermost dialog itself, and a window of its own (a sheet, a panel it
    // opened on itself), close as the dialog's own windows do.
    Window* dialog = waitingDialogs().back();
    Window* win = w.window();
    if (!win || !dialog)
        return true;
    return win != dialog && !(dh() && dh()->parentWindow(win) == dialog);
}

bool bringWaitingDialogForward()
{
    if (waitingDialogs().empty() || !dh())
        return false;
    if (Window* w = waitingDialogs().back(); w && w->isVisible())
        dh()->makeKeyAndOrderFront(w);
    return true;
}

void afterDialogsEnd(std::function<void()> then)
{
    if (!then)
        return;
    if (waitingDialogs().empty()) {
        // A question of the toolkit (an alert, a file panel) ends as its Cancel
        // the same way: the code that asked it goes on with the windows it asked
        // about before what was to run after it does.
        if (dh() && dh()->questionWaits())
            dh()->afterQuestionsEnd(std::move(then));
        else
            // A job the main thread waits for in its progress window is
            // aborted the same way: its worker cleans up (its temporary file
            // removed) before what was to run after it does.
            kv::JobProgressHost::current().afterJobsEnd(std::move(then));
        return;
    }
    afterDialogs().push_back(std::move(then));
    endingDialogs = true;
}

void setModalMenuBar(std::function<kv::host::Menu*()> f) { menuBarSource() = std::move(f); }

// ---- tagged items -----------------------------------------------------------------------

View* windowT::setItemInteger(long tag, long value)
{
    View* v = taggedItem(*this, tag);
    if (v && dh())
        dh()->setIntegerValue(v, value);
    return v;
}

bool windowT::isItemChecked(long tag)
{
    View* v = taggedItem(*this, tag);
    return v && dh() && dh()->state(v) == 1;
}

double windowT::itemDoubleValue(long tag)
{
    View* v = taggedItem(*this, tag);
    return v && dh() ? dh()->doubleValue(v) : 0.0;
}

View* windowT::setItemString(long tag, const std::string& text)
{
    View* v = taggedItem(*this, tag);
    if (v && dh())
        dh()->setStringValue(v, text);
    return v;
}

// ---- placement --------------------------------------------------------------------------

bool windowT::keepOnScreen(bool toCorner)
{
    Window* w = window();
    if (!controller() || !w)
        return false;
    const Rect F = w->frame();
    const Rect V = w->screenVisibleFrame();
    View* content = contentViewOf(w);
    double contentTop = F.maxY();
    if (content) {
        const Rect cf = content->frame();
        contentTop = toHostRect(viewRectToScreen(windowRect(0, 0, cf.w, cf.h), content)).maxY();
    }
    const Rect title{F.minX(), contentTop, std::abs(F.w), F.maxY() - contentTop};
    const bool inside = within(F.minX(), V.minX(), V.maxX()) && within(F.maxX(), V.minX(), V.maxX()) &&
                        within(F.minY(), V.minY(), V.maxY()) && within(F.maxY(), V.minY(), V.maxY()) &&
                        within(title.minX(), V.minX(), V.maxX()) && within(title.maxX(), V.minX(), V.maxX()) &&
                        within(title.minY(), V.minY(), V.maxY()) && within(title.maxY(), V.minY(), V.maxY());
    if (inside)
        return true;
    const Rect inset{title.x + 2, title.y + 2, title.w - 4, title.h - 4};
    if (!toCorner && rectsIntersect(inset, V))
        return true;
    w->setFrameTopLeftPoint(V.minX() + 4, V.maxY() - 4);
    return false;
}

int windowT::setHelp(const char* helpPage, int placement)
{
    windowControllerT* c = controller();
    if (!c)
        return kStatusError;
    helpPartialURL.clear();
    if (helpPage)
        helpPartialURL += helpPage;
    View* control = nullptr;
    if (placement >= 1) {
        control = taggedItem(*this, placement);
    } else if (View* parent = contentView(); parent && dh()) {
        const Rect f = parent->frame();
        const Rect B{0, 0, f.w, f.h};
        constexpr double w = 12, h = 15;
        Rect frame;
        unsigned mask;
        switch (placement) {
        case -1: frame = {B.minX(), B.maxY() - h, w, h}; mask = 12; break;
        case -2: frame = {B.maxX() - w, B.maxY() - h, w, h}; mask = 9; break;
        case -3: frame = {B.minX(), B.minY(), w, h}; mask = 36; break;
        default: frame = {B.maxX() - w, B.minY(), w, h}; mask = 33; break;
        }
        // The button's press opens the help page through the controller.
        control = dh()->addPushButton(parent, "?", frame, mask, [this, life = liveness()] {
            if (!life.expired())
                if (windowControllerT* c = controller())
                    c->help();
        });
    }
    helpControl.control_ = control;
    return 0;
}

// ---- modal loops ------------------------------------------------------------------------

long windowT::modalLoop(bool allowResize)
{
    Window* w = window();
    DialogHost* host = dh();
    if (!w || !host)
        return 0;
    const int level = w->level();
    w->setLevel(kv::host::ModalPanelWindowLevel);

    // A new idle timer of 0.2 s in place of any running one.
    scheduleIdleTimer(this, 0.2);

    unsigned style = host->styleMask(w) & ~(kv::host::StyleClosable | kv::host::StyleMiniaturizable);
    if (!allowResize)
        style &= ~unsigned(kv::host::StyleResizable);
    host->setStyleMask(w, style);

    if (!host->isSheet(w) && controller()) {
        if (!w->isVisible())
            setVisible(true);
        host->makeKeyAndOrderFront(w);
        keepOnScreen(false);
    }
    lastActionSender = nullptr;

    const auto life = liveness();
    DialogWaiting waiting(w);
    MenuBarFreeze frozen("File");
    kv::host::Event::Type lastType = kv::host::Event::None;
    // The action the loop ends on: events handled after it in the same pass of
    // the event loop may act too, but do not change the answer.
    const void* endedOn = nullptr;
    host->runModalEvents(
        [&](const ModalEvent& e) {
            // No window closes while the dialog waits (the host holds every close
            // request back); the dialog's own close button cancels it (below).
            if (e.kind == ModalEvent::CloseRequest) {
                closeRequestWhileWaiting(e, w);
                return false;
            }
            if (e.kind == ModalEvent::Input)
                lastType = e.event.type;
            if (const MenuKey k = menuKeyWhileWaiting(e, w, false); k == MenuKey::taken)
                return false;
            else if (k == MenuKey::through && e.window && e.window != w)
                return true;  // the Quit typed in a window the dialog holds
            if (!lastActionSender && (!e.window || e.window == w))
                return true;
            // Meanwhile only clicks in the colour panel go through.
            return e.kind == ModalEvent::Input && e.event.type == kv::host::Event::MouseDown && e.event.button == 0 &&
                   e.window && host->isColorPanel(e.window);
        },
        [&](const ModalEvent& e) {
            if (life.expired() || lastActionSender || e.window != w)
                return;
            // The close button presses Cancel.
            if (e.kind == ModalEvent::CloseRequest) {
                if (View* b = cancelControl(contentViewOf(w)); b && host->hasAction(b))
                    host->performClick(b);
                return;
            }
            // A key that no control took presses the button whose key equivalent it is.
            if (e.kind != ModalEvent::Input || e.event.type != kv::host::Event::KeyDown)
                return;
            if (View* b = viewWithKeyEquivalent(contentViewOf(w), e.event.characters); b && host->hasAction(b))
                host->performClick(b);
        },
        [&] {
            if (!endedOn && !life.expired())
                endedOn = lastActionSender;
            // A quit asked for meanwhile: the dialog ends as if cancelled.
            return life.expired() || lastActionSender != nullptr || dialogsEndAsCancel();
        });
    frozen.thaw();
    if (life.expired())
        return 0;
    lastActionSender = endedOn;

    if (lastType != kv::host::Event::KeyDown && lastType != kv::host::Event::KeyUp)
        host->makeFirstResponderSelf(w);
    w->setLevel(level);
    return tagOfSender(lastActionSender);
}

long runModalPanel(Window* window, Window* parent,
                   const std::function<long(long tag, const ModalEvent& event)>& tagFilter,
                   const std::vector<Window*>* otherWindows,
                   const std::function<bool(const ModalEvent& event)>& otherWindowEvent)
{
    DialogHost* host = dh();
    if (!window || !host)
        return 0;
    auto* controller = dynamic_cast<windowControllerT*>(window->owner());
    windowT* core = controller ? controller->windowt() : nullptr;
    const auto life = core ? core->liveness() : std::weak_ptr<const void>();
    const unsigned style = host->styleMask(window);
    const int level = window->level();

    if (parent) {
        host->beginSheet(window, parent);
    } else {
        host->setStyleMask(window, style & ~(kv::host::StyleClosable | kv::host::StyleMiniaturizable));
        window->setLevel(kv::host::ModalPanelWindowLevel);
        host->makeKeyAndOrderFront(window);
    }
    std::vector<unsigned> otherStyles;
    if (otherWindows)
        for (Window* o : *otherWindows) {
            otherStyles.push_back(host->styleMask(o));
            host->setStyleMask(o, otherStyles.back() & ~unsigned(kv::host::StyleClosable));
        }
    DialogWaiting waiting(window);
    MenuBarFreeze frozen(nullptr);
    auto sender = [&]() -> const void** { return core && !life.expired() ? &core->lastActionSender : nullptr; };
    if (const void** s = sender())
        *s = nullptr;

    long tag = 0;
    View* content = window->contentView();
    host->runModalEvents(
        [&](const ModalEvent& e) {
            // A window made key meanwhile brings its option menus back: they wait too.
            frozen.freezeNew();
            // No window closes while the panel waits (the host holds every close
            // request back); the panel's own close button cancels it (below).
            if (e.kind == ModalEvent::CloseRequest) {
                closeRequestWhileWaiting(e, window);
                return false;
            }
            // The menu bar waits with the panel: of its keys only Quit goes
            // through, and Close in the panel's own windows.
            if (const MenuKey k = menuKeyWhileWaiting(e, window, true); k != MenuKey::none)
                return k == MenuKey::through;
            if (otherWindowEvent && otherWindows && e.window &&
                std::find(otherWindows->begin(), otherWindows->end(), e.window) != otherWindows->end())
                return !otherWindowEvent(e);
            return !e.window || e.window == window || host->parentWindow(e.window) == window ||
                   host->isColorPanel(e.window) || e.window->level() > window->level();
        },
        [&](const ModalEvent& e) {
            long found = 0;
            View* view = nullptr;
            bool fromEvent = false;
            if (e.window == window) {
                if (e.kind == ModalEvent::CloseRequest) {
                    // The close button presses Cancel: its action reports it, or its tag is the answer.
                    view = content ? cancelControl(content) : nullptr;
                    if (view && sender() && host->hasAction(view)) {
                        host->performClick(view);
                        view = nullptr;
                    }
                } else if (e.kind == ModalEvent::ApplicationDefined) {
                    if ((e.subtype == 1 || e.subtype == 2) && e.data1 != 0) {
                        found = e.data1;
                        fromEvent = true;
                    }
                } else if (e.event.type == kv::host::Event::MouseDown && e.event.button == 0 && content) {
                    view = content->hitTest(e.event.location);
                    while (view && view != content && view->tag() == 0)
                        view = view->superview();
                    if (view && view->tag() == 0)
                        view = nullptr; // nothing tagged up to the content view
                    if (view && sender() && host->hasAction(view))
                        view = nullptr; // its action reports it
                } else if (e.event.type == kv::host::Event::KeyDown && content) {
                    view = viewWithKeyEquivalent(content, e.event.characters);
                }
            }
            if (!fromEvent) {
                const void** s = sender();
                if (s && *s) {
                    found = tagOfSender(*s);
                    *s = nullptr;
                } else {
                    found = view ? view->tag() : 0;
                }
            }
            if (tagFilter)
                found = tagFilter(found, e);
            if (found >= 1)
                tag = found;
        },
        [&] {
            // A control's action that came without an event of the panel's own
            // (performed from elsewhere: a timer, another window) is taken too.
            if (const void** s = sender(); tag < 1 && s && *s) {
                long found = tagOfSender(*s);
                *s = nullptr;
                if (tagFilter)
                    found = tagFilter(found, ModalEvent{});
                if (found >= 1)
                    tag = found;
            }
            // A quit asked for meanwhile does not wait for the answer: the
            // panel ends as its Cancel, which the filter sees as it sees the
            // close button's.
            if (tag < 1 && dialogsEndAsCancel()) {
                View* cancel = content ? cancelControl(content) : nullptr;
                const long cancelTag = cancel ? cancel->tag() : 0;
                const long found = tagFilter ? tagFilter(cancelTag, ModalEvent{}) : cancelTag;
                tag = found >= 1 ? found : cancelTag;
                return true;
            }
            return tag >= 1;
        });

    host->makeFirstResponderSelf(window);
    frozen.thaw();
    if (otherWindows)
        for (std::size_t i = 0; i < otherWindows->size(); ++i)
            host->setStyleMask((*otherWindows)[i], otherStyles[i]);
    if (parent) {
        host->endSheet(window);
        window->orderOut();
    } else {
        window->orderOut();
        host->setStyleMask(window, style);
        window->setLevel(level);
        // The window the panel works on (whose events it let through) is the
        // one the user goes back to: it is made key again, where the window
        // manager would give the activation to a window of its own choice.
        if (otherWindows && !otherWindows->empty() && otherWindows->front() && otherWindows->front()->isVisible())
            host->makeKeyAndOrderFront(otherWindows->front());
    }
    return tag;
}

// ---- enabling ---------------------------------------------------------------------------

View* setControlEnabled(bool enable, View* control)
{
    if (!control)
        return nullptr;
    DialogHost* host = dh();
    if (host && host->isTextField(control) && !host->isEditable(control)) {
        host->setLabelEnabledColor(control, enable);
        return control;
    }
    // Only controls are enabled or disabled: a plain view (a container) keeps its
    // state, so that disabling it does not disable the controls it holds.
    if (!host || host->hasAction(control) || host->isTextField(control))
        control->setEnabled(enable);
    return control;
}

View* dialogItem(windowT& dialog, long tag)
{
    View* root = dialog.contentView();
    return root ? root->viewWithTag(tag) : nullptr;
}

void enableDialogItem(windowT& dialog, long tag, bool on)
{
    if (View* v = dialogItem(dialog, tag))
        v->setEnabled(on);
}

void hideDialogItem(windowT& dialog, long tag, bool hidden)
{
    if (View* v = dialogItem(dialog, tag))
        v->setHidden(hidden);
}

void DialogControls::setState(long tag, bool on) const
{
    if (View* v = view(tag))
        d->setState(v, on ? 1 : 0);
}

bool DialogControls::state(long tag) const
{
    View* v = view(tag);
    return v && d->state(v) == 1;
}

void DialogControls::setText(long tag, const std::string& text) const
{
    if (View* v = view(tag))
        d->setStringValue(v, text);
}

std::string DialogControls::text(long tag) const
{
    View* v = view(tag);
    return v ? d->stringValue(v) : std::string();
}

long DialogControls::integer(long tag) const
{
    View* v = view(tag);
    return v ? d->integerValue(v) : 0;
}

void DialogControls::setInteger(long tag, long value) const
{
    if (View* v = view(tag))
        d->setIntegerValue(v, value);
}

View* setEnabledRecursive(View* view, bool enabled, const std::vector<View*>* excluded)
{
    if (!view)
        return nullptr;
    setControlEnabled(enabled, view);
    if (DialogHost* host = dh())
        for (View* s : host->subviews(view)) {
            if (excluded && std::find(excluded->begin(), excluded->end(), s) != excluded->end())
                continue;
            setEnabledRecursive(s, enabled, excluded);
        }
    return view;
}

// ---- small controls ---------------------------------------------------------------------

View* makeCheckbox(View* parent, const std::string& title, long tag, std::function<void()> action, int controlSize,
                   double x, double y)
{
    DialogHost* host = dh();
    if (!host || !parent)
        return nullptr;
    View* box = host->addCheckbox(parent, title, tag, x, y, std::move(action));
    if (box && controlSize != 0) {
        setControlSizeWithFont(box, controlSize);
        box->setFrameOrigin(x, y);
    }
    return box;
}

void setControlSizeWithFont(View* control, int controlSize)
{
    if (control && dh())
        dh()->setControlSize(control, controlSize);
}

void runEventsUntil(const std::function<bool()>& done)
{
    if (kv::host::DialogHost* host = kv::host::dialogHost()) {
        // A tick every 20 ms ends the wait even when no event arrives after done() holds.
        auto ticking = std::make_shared<std::atomic<bool>>(true);
        std::thread([ticking] {
            while (ticking->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (ticking->load())
                    kv::dispatch::async([] {});
            }
        }).detach();
        host->runModalEvents([](const kv::host::ModalEvent&) { return true; }, {}, done);
        ticking->store(false);
        return;
    }
    while (!done()) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kv::dispatch::drainMainQueue();
}

// The controller of a core window: its life, the shared actions and menu
// items it answers, and the numbered messages it passes to its window.
#include "foundation/windowT.h"

#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/menuT.h"
#include "foundation/nalvoExtension.h"
#include "platform/byteOrder.h"

using kv::host::Rect;
using kv::host::View;
using kv::host::Window;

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
constexpr std::int64_t typeKeLv = kv::fourCharCode("keLv");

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
                // As for a menu command: a stored message (a save that failed) is shown.
                if (windowt_->message(&m) == kStatusMessageStored)
                    alertForError(kStatusMessageStored);
            }
            return true;
        }
    if (selector == "deleteBackward:") {
        if (windowt_)
            windowt_->deleteSelection();
        return true;
    }
    if (selector == "help:") {
        (void)help();
        return true;
    }
    return false;
}

bool windowControllerT::validateMenuItem(kv::host::MenuItem* item)
{
    if (!windowt_ || !item)
        return false;
    // A window that a waiting dialog holds does not close (its key beeps).
    if (item->action() == "closeWindow:")
        return windowt_->canClose() && !closeWaitsForDialog(*windowt_);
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
    const int st = deliverMessage(this, &m);
    // A command that stored a message for the user (266) has it shown here.
    if (st == kStatusMessageStored)
        alertForError(kStatusMessageStored);
    if (st != statusNotHandled)
        return;
    applicationDelegate()->menuAction(sender);
}

void windowControllerT::closeWindow()
{
    if (!(kv::host::modifierFlags() & kv::host::ModOption)) {
        if (windowT* w = windowt_; w && !closeWaitsForDialog(*w)) {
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
        if (!stillOpen || closeWaitsForDialog(*w))
            continue;
        w->activate(false);
        w->requestClose();
    }
}

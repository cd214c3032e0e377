#pragma once
// Numbered window messages: the record, the codes shared by every window, and
// delivery to any object that takes messages (windows, controllers, controls,
// the application delegate).
#include <atomic>
#include <cstdint>

#include "platform/value.h"

namespace kv::host {
class Menu;
class MenuItem;
} // namespace kv::host

class windowT;

// The message record. Words a sender does not name stay 0. `object` carries a
// value argument (a URL, a dictionary) or the value a handler answers with;
// `objectRef` a reference to a live object (the menu item being validated, the
// array a handler fills), never owned.
struct messageT {
    std::int64_t code = 0;
    std::int64_t param1 = 0;
    std::int64_t param2 = 0;
    std::int64_t* resultPtr = nullptr;
    kv::Value object;
    const char* selector = nullptr;
    void* objectRef = nullptr;
};

// A window named inside a value answer (an entry of the Window menu's query):
// its core window's address as a number. The menu turns a number back only
// into a window that is open, so a stale one names nothing.
inline kv::Value windowNumber(const windowT* w)
{
    return w ? kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(w))) : kv::Value();
}

// Message codes of the window framework.
enum : std::int64_t {
    msgMoved = 30000,
    msgResized = 30001,
    msgLiveResizeEnded = 30002,
    msgMenuQuery = 30003,
    msgStorePreferences = 30004,
    msgTerminating = 30005,
    msgMemoryWarning = 30006,
    msgMemoryCritical = 30007,
    msgSave = 30008,
    msgSaveAs = 30009,
    msgPrint = 30010,
    msgAddImportItems = 30011,
    msgImportCommand = 30012,
    msgAddExportItems = 30013,
    msgExportCommand = 30014,
    msgExportTextFile = 30015,
    msgCopyAsText = 30017,
    msgExportToIgor = 30018,
    msgExportPdfPanel = 30022,
    msgWritePdf = 30023,
    msgExportToExcel = 30024,
    msgExportToR = 30025,
    msgCut = 30026,
    msgCopy = 30027,
    msgCopyThumbnail = 30028,
    msgCopySpecial = 30029,
    msgPaste = 30030,
    msgPasteSpecialDialog = 30031,
    msgPasteSpecial = 30032,
    msgDuplicate = 30033,
    msgClear = 30034,
    msgSelectAll = 30035,
    msgUndo = 30038,
    msgRedo = 30039,
    msgScrolled = 30040,
    msgRedraw = 30041,
    msgWillClose = 30042,
    msgDuplicateData = 30043,
    msgMinimize = 30044,
    msgRearrange = 30045,
    msgPictFormat = 30046,
    msgLog = 30047,
    msgLogFormat = 30048,
    msgCollectVisible = 30051,
    msgWindowMenuEntry = 30065,
    msgNotification = 30068,
    msgWhichElement = 31043,
    msgAppendToLayout = 31044,
    msgAppendToLayoutAsPage = 31045,
    msgAddLayoutItems = 31046,
    msgWhichFile = 31047,
};

// Status answers of the framework.
enum : int {
    statusOK = 0,
    statusError = 256,
    statusCancelled = 257,
    statusNotHandled = 270,
    statusEventNotHandled = -9874, // a menu command with nobody to perform it
};

// Anything that takes window messages. windowt() is the core window standing
// behind the object, none for most.
class messageReceiverT {
public:
    virtual ~messageReceiverT() = default;
    virtual windowT* windowt() { return nullptr; }
    // The object's own answer; the base knows no code.
    virtual int message(messageT* m);
    // Whether the object performs the action named by a selector ("copy:").
    virtual bool respondsTo(const char* /*selector*/) const { return false; }
};

// The one way every sender delivers a record: to the core window behind the
// object when there is one, else to the object itself; 270 for none.
int deliverMessage(messageReceiverT* to, messageT* m);

// Process-wide state of the application shell read by the framework.
extern std::atomic<bool> applicationTerminating;
extern std::atomic<bool> idlingSuspended;

// The application delegate: the end of every message's way.
class applicationDelegateT : public messageReceiverT {
public:
    // A menu item that no window performed (menuAction: of the delegate).
    virtual void menuAction(kv::host::MenuItem* item);
};
applicationDelegateT* applicationDelegate();
// Installs the delegate (none: the built-in one, which knows no code).
void setApplicationDelegate(applicationDelegateT* d);

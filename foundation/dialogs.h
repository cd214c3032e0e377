#pragma once
// Running any window modally (alone or as a sheet), enabling whole view trees, and
// the enabling of single controls. The core window's own modal loop and tagged-item
// accessors are members of windowT (foundation/windowT.h).
#include <functional>
#include <vector>
#include <string>

#include "platform/dialogHost.h"
#include "platform/host.h"

// Runs window modally, as a sheet of parent when one is given, until a click, a key
// equivalent, an application-defined event (subtype 1 or 2) or a control's action
// yields a tag of at least 1; answers that tag. tagFilter, when given, may change each
// tag found (0 keeps the loop running). The other windows lose their close box
// meanwhile. 0 for no window. The events of the other windows are dropped, or,
// with otherWindowEvent, shown to it first and delivered when it answers false
// (it took the event when it answers true); tagFilter sees them afterwards too.
long runModalPanel(kv::host::Window* window, kv::host::Window* parent,
                   const std::function<long(long tag, const kv::host::ModalEvent& event)>& tagFilter,
                   const std::vector<kv::host::Window*>* otherWindows,
                   const std::function<bool(const kv::host::ModalEvent& event)>& otherWindowEvent = {});

class windowT;

// Whether a request to close w (its close box, File > Close and its key, the
// scripting bus's close, a spoken "close") waits: it does while a dialog
// waits, unless w is the innermost waiting dialog or a window of its own. The
// code that opened the dialog holds the windows it works on (its image, its
// record, its plot) until the dialog has ended; the window stays open and the
// user closes it again afterwards.
bool closeWaitsForDialog(const windowT& w);
// The sentence a close of such a window is answered with (by the bus, by
// Ctrl+W and the close button while the dialog waits), stored as the pending
// error; answers 266.
int closeWaitsMessage(const std::string& windowName);
// Whether a dialog waits in either modal loop, a question of the toolkit
// (an alert, a file panel, a text asked) waits in a loop of its own, or a job
// waits in its progress window (runWaiting).
bool dialogWaits();
// Brings the innermost waiting dialog forward; false when none waits. A
// command that would open its dialog again over itself does this instead.
bool bringWaitingDialogForward();
// Runs then at once when no dialog waits; otherwise every waiting dialog (or
// question of the toolkit) ends as its Cancel, or the waiting job is aborted
// as its abort button does, and then runs once the last of them has ended and
// the code that opened it has returned to the event loop (Quit asked
// meanwhile). A question whose Escape answers Don't Save is left to the user:
// then runs once it has been answered.
void afterDialogsEnd(std::function<void()> then);

// Enables or disables a control: a label that cannot be edited only changes its text
// colour between the control and disabled-control colours; others are enabled or
// disabled. Answers the control.
kv::host::View* setControlEnabled(bool enable, kv::host::View* control);

// The control of a dialog with a tag (none when missing), and its enabling and showing.
kv::host::View* dialogItem(windowT& dialog, long tag);
void enableDialogItem(windowT& dialog, long tag, bool on);
void hideDialogItem(windowT& dialog, long tag, bool hidden);

// The controls of a dialog found by tag through its dialog host: a missing
// control reads as off, 0 or "" and ignores what is set.
struct DialogControls {
    windowT& w;
    kv::host::DialogHost* d;
    kv::host::View* view(long tag) const { return dialogItem(w, tag); }
    void setState(long tag, bool on) const;
    bool state(long tag) const;
    void setText(long tag, const std::string& text) const;
    std::string text(long tag) const;
    long integer(long tag) const;
    void setInteger(long tag, long value) const;
    // Enables or disables the control itself (enableDialogItem).
    void enable(long tag, bool on) const { enableDialogItem(w, tag, on); }
    // Enables or disables it as setControlEnabled does (a label changes colour).
    void enableControl(long tag, bool on) const { setControlEnabled(on, view(tag)); }
    void hide(long tag, bool hidden) const { hideDialogItem(w, tag, hidden); }
};

// setControlEnabled on the view and every subview, skipping the excluded views with
// their subtrees (the first view is always processed).
kv::host::View* setEnabledRecursive(kv::host::View* view, bool enabled,
                                    const std::vector<kv::host::View*>* excluded);

// A check box in parent titled title with the tag, its frame's origin at (x, y),
// the control size when not 0, sized to fit and off; action runs on each click.
kv::host::View* makeCheckbox(kv::host::View* parent, const std::string& title, long tag,
                             std::function<void()> action, int controlSize, double x, double y);
// The control size (1 small, 2 mini, 3 large, 0 regular) with the system font of that size.
void setControlSizeWithFont(kv::host::View* control, int controlSize);

// Where the modal loops find the menu bar, whose items they disable while they run
// (the core window's loop only "File"); the application installs it at launch.
void setModalMenuBar(std::function<kv::host::Menu*()> menuBar);

// Keeps the event loop turning (events dispatched, main-queue jobs run) until
// done() holds, checked after every event and at least every 20 ms. A worker
// that ends the wait should queue a main-queue job after it made done() hold,
// so that the loop wakes at once.
void runEventsUntil(const std::function<bool()>& done);

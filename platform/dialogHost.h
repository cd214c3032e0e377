#pragma once
// What dialogs and small controls ask of the toolkit beyond platform/host.h:
// the values of controls, the subview tree, window style bits, sheets, the
// modal event loop, application-defined events, the help button and cursors.
// platform/qt/qtDialogHost.h implements it on Qt Widgets; without an installed
// dialog host the helpers below give neutral answers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kv {
class Canvas;
}

namespace kv::host {

// Window style bits, in the system's numbering.
enum StyleMask : unsigned {
    StyleTitled = 1,
    StyleClosable = 2,
    StyleMiniaturizable = 4,
    StyleResizable = 8,
};

// Autoresizing bits of a view, in the system's numbering.
enum AutoresizingMask : unsigned {
    MinXMargin = 1,
    WidthSizable = 2,
    MaxXMargin = 4,
    MinYMargin = 8,
    HeightSizable = 16,
    MaxYMargin = 32,
};

// The modal panel level of windows.
constexpr int ModalPanelWindowLevel = 8;

// One event as a modal loop sees it before it is dispatched. CloseRequest is
// the user's press of a window's close button (not a close by the program):
// no window closes by it while a modal loop runs (the dialog's owner may be
// that window); the loop sees it, and the window stays open.
struct ModalEvent {
    enum Kind { Input, ApplicationDefined, CloseRequest };
    Kind kind = Input;
    Event event;              // Input: the event, location in its window's coordinates
    Window* window = nullptr; // the window it is for, none for events of no window
    int subtype = 0;          // ApplicationDefined: subtype, data1, data2
    long data1 = 0, data2 = 0;
    // Input, a key press: the menu item whose key equivalent it is, none for
    // a key that no menu item answers (or that a focused text control takes).
    MenuItem* menuItem = nullptr;
};

class DialogHost {
public:
    virtual ~DialogHost() = default;

    // ---- controls ----
    // Integer value: a button's state, a field's number, a pop-up's selected index + 1, a slider's value.
    virtual long integerValue(View* v) = 0;
    virtual void setIntegerValue(View* v, long value) = 0;
    // The smallest and largest value a stepper or slider takes.
    virtual void setIntegerRange(View* v, long minimum, long maximum)
    {
        (void)v, (void)minimum, (void)maximum;
    }
    virtual double doubleValue(View* v) = 0;
    virtual void setDoubleValue(View* v, double value) = 0;
    virtual std::string stringValue(View* v) = 0;
    virtual void setStringValue(View* v, std::string_view text) = 0;
    // A button's state: 1 on, 0 off, -1 mixed; 0 for views without a state.
    virtual int state(View* v) = 0;
    virtual void setState(View* v, int state) = 0;
    // The key that presses the control ("\r" for a default button), "" for none.
    virtual std::string keyEquivalent(View* v) = 0;
    // Whether the view is a control that performs an action.
    virtual bool hasAction(View* v) = 0;
    // Presses a button as a click would (its action runs).
    virtual void performClick(View* v) = 0;
    virtual std::vector<View*> subviews(View* v) = 0;
    // The items of a pop-up or combo box: their count, titles, the selected one
    // (-1 for none), and their editing. Views without items have none.
    virtual int itemCount(View* v) { return (void)v, 0; }
    virtual std::string itemTitle(View* v, int index) { return (void)v, (void)index, std::string(); }
    virtual int selectedItem(View* v) { return (void)v, -1; }
    virtual void selectItem(View* v, int index) { (void)v, (void)index; }
    virtual void addItem(View* v, std::string_view title) { (void)v, (void)title; }
    virtual void removeItem(View* v, int index) { (void)v, (void)index; }

    // The view within v (v itself or a descendant, depth first) whose identifier
    // is id (its name in the window file); none when absent.
    virtual View* viewWithIdentifier(View* v, std::string_view id) { return (void)v, (void)id, nullptr; }
    // Tab views: shows the page v (a page of a tab view) and answers whether v is
    // one; whether v is the page its tab view shows.
    virtual bool selectTabPage(View* v) { return (void)v, false; }
    virtual bool isSelectedTabPage(View* v) { return (void)v, false; }

    // Text fields: whether the view is one, and whether the user can edit it.
    virtual bool isTextField(View* v) = 0;
    virtual bool isEditable(View* v) = 0;
    // A label's text colour: the control colour when enabled, the disabled-control
    // colour when not; a label with a colour of its own keeps it.
    virtual void setLabelEnabledColor(View* v, bool enabled) = 0;
    // A text's colour (components 0..1).
    virtual void setTextColor(View* v, double red, double green, double blue, double alpha) = 0;

    // Gives a button the program's image of that name (the alternate one, when
    // named, while the button is on); its title becomes its tool tip. False, the
    // button left as it is, for a name no image has.
    virtual bool setImageNamed(View* v, std::string_view name, std::string_view alternate = {})
    {
        return (void)v, (void)name, (void)alternate, false;
    }

    // A push button titled title in parent at frame (parent's coordinates); onClick runs on each press.
    virtual View* addPushButton(View* parent, const std::string& title, const Rect& frame, unsigned autoresizing,
                                std::function<void()> onClick) = 0;
    virtual unsigned autoresizingMask(View* v) = 0;
    // A check box titled title in parent with its frame's origin at (x, y), off,
    // sized to fit; onToggle runs on each click.
    virtual View* addCheckbox(View* parent, const std::string& title, long tag, double x, double y,
                              std::function<void()> onToggle) = 0;
    // The control size (0 regular, 1 small, 2 mini, 3 large) with the font of that size.
    virtual void setControlSize(View* v, int controlSize) = 0;
    // The size of the view's unit square in window units (its zoom, and its superviews').
    virtual Point viewScale(View* v) = 0;
    // An image of the view's own drawing only (no subviews), bounds-sized; none when it draws nothing.
    virtual ImageRef makeOwnImage(View* v) = 0;
    // The view's own zoom; redisplays the view when asked.
    virtual void setViewScale(View* v, Point scale, bool redisplay) = 0;
    // A view that draws itself: draw runs on every display of the view with a
    // canvas on it (origin top-left, y down) and its width and height; an
    // empty function stops the drawing.
    virtual void setDrawing(View* v, std::function<void(Canvas&, double width, double height)> draw)
    {
        (void)v, (void)draw;
    }

    // ---- windows ----
    virtual unsigned styleMask(Window* w) = 0;
    virtual void setStyleMask(Window* w, unsigned mask) = 0;
    virtual void makeKeyAndOrderFront(Window* w) = 0;
    // The parent window of a sheet or child window, none for others.
    virtual Window* parentWindow(Window* w) = 0;
    virtual bool isColorPanel(Window* w) = 0;
    // Shows w as a window-modal sheet of parent; endSheet takes it off.
    virtual void beginSheet(Window* w, Window* parent) = 0;
    virtual void endSheet(Window* w) = 0;
    virtual bool isSheet(Window* w) = 0;
    // Ends any text editing in the window; false when the editor refuses.
    virtual bool makeFirstResponderSelf(Window* w) = 0;

    // ---- events ----
    // Runs the event loop, waiting for events, until done() holds (checked after each
    // event). Every input and application-defined event is first shown to decide:
    // dispatched when it answers true, dropped otherwise; then after() sees it.
    // Close requests are shown to both and never dispatched.
    virtual void runModalEvents(const std::function<bool(const ModalEvent&)>& decide,
                                const std::function<void(const ModalEvent&)>& after,
                                const std::function<bool()>& done) = 0;
    // Posts an application-defined event for the window at the start of the queue.
    virtual void postApplicationDefinedEvent(Window* w, int subtype, long data1, long data2) = 0;

    // ---- questions of the toolkit ----
    // Whether a question of the toolkit (an alert, a file panel, a text asked, a
    // dialog of its own) waits modally for its answer in a loop of its own.
    virtual bool questionWaits() { return false; }
    // Ends every such question as its Cancel (its close box) and runs then once
    // none waits any more, from the event loop under them.
    virtual void afterQuestionsEnd(std::function<void()> then)
    {
        if (then)
            then();
    }

    // ---- cursors ----
    // Shows the cursor of a program cursor id (0 the arrow) over the view; when v is none,
    // over every window of the program until the arrow, or the id current before, is set
    // with no view again.
    virtual void setCursor(View* v, long cursorId) = 0;
    // The cursor id setCursor showed last (0, the arrow, before any).
    virtual long currentCursor() const = 0;
};

DialogHost* dialogHost();
void setDialogHost(DialogHost* h);

} // namespace kv::host

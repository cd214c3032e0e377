#pragma once
// Host interfaces: what the program's core asks of the user-interface toolkit
// (windows, the view tree with tags, scrollers, menus with tags and key
// equivalents, screens, events). Model code talks only to these; platform/qt/
// implements them on Qt Widgets.
//
// Coordinates are the program's own: points, y upward. Screen and window frames
// are measured from the lower-left corner of the main screen, window frames
// include the title bar; a view's frame is in its superview's coordinates
// (origin at the superview's lower left), and a view's visible rectangle in its
// own. The host converts to and from the toolkit's coordinates at its edge.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace kv::host {

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double minX() const { return w > 0 ? x : x + w; }
    double maxX() const { return w > 0 ? x + w : x; }
    double minY() const { return h > 0 ? y : y + h; }
    double maxY() const { return h > 0 ? y + h : y; }
    bool contains(Point p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
};

// Modifier flags of events and of the keyboard state. Command is the primary
// shortcut modifier (Ctrl on Linux), Option the alternate one (Alt).
enum Modifier : unsigned {
    ModShift = 1u << 17,
    ModControl = 1u << 18,
    ModOption = 1u << 19,
    ModCommand = 1u << 20,
};

// An input event as the core sees it.
struct Event {
    enum Type { None, MouseDown, MouseDragged, MouseUp, MouseMoved, ScrollWheel, KeyDown, KeyUp };
    Type type = None;
    Point location;        // in window coordinates (lower left of the window's content)
    unsigned modifiers = 0;
    int button = 0;        // 0 left, 1 right, 2 middle
    int clickCount = 0;
    double deltaX = 0, deltaY = 0; // wheel units, positive up and left
    std::string characters;        // UTF-8 text of a key event
    unsigned keyChar = 0;          // first character code of a key event (Delete 127, Backspace 8)
};

// A finished image of a view: 8-bit RGBA, not premultiplied, rows top first.
// A view that draws itself as lines and text (a plot) also gives its picture
// as a one-page PDF of its bounds: the vector form that PDF files, layouts and
// their packages keep, while the pixels serve screens and bitmap readers.
struct Image {
    int width = 0, height = 0;      // pixels
    double pointWidth = 0, pointHeight = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4
    std::shared_ptr<const std::vector<std::uint8_t>> pdf; // the picture as PDF data, or none
    bool empty() const { return width <= 0 || height <= 0; }
    bool hasPdf() const { return pdf && !pdf->empty(); }
};
using ImageRef = std::shared_ptr<const Image>;

class Menu;
class Window;

class View {
public:
    virtual ~View() = default;
    virtual long tag() const = 0;
    // This view or the first descendant with the tag, depth first; none when absent.
    virtual View* viewWithTag(long tag) = 0;
    virtual View* superview() = 0;
    virtual Window* window() = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& r) = 0;
    virtual void setFrameOrigin(double x, double y) = 0;
    virtual void setFrameSize(double w, double h) = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // The part of the view that its window shows, in the view's own coordinates.
    virtual Rect visibleRect() const = 0;
    // Whole view when r is none.
    virtual void setNeedsDisplay(const Rect* r) = 0;
    // The view's contextual menu (not owned), none to remove it.
    virtual void setMenu(Menu* menu) = 0;
    virtual Menu* menu() const = 0;
    // The view's hit test: the deepest visible subview under p (window coordinates).
    virtual View* hitTest(Point p) = 0;
    virtual ImageRef makeImage() = 0;
};

// The controller side of a window, opaque to the host; the core derives from it.
class WindowOwner {
public:
    virtual ~WindowOwner() = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& r) = 0;
    virtual void setFrameOrigin(double x, double y) = 0;
    virtual void setFrameTopLeftPoint(double x, double y) = 0;
    // The same for a frame worked out from where the content is to be (a place
    // kept from an earlier window): the content keeps that place when the
    // platform later adds to the window (a menu bar put in as it shows) or frames
    // it otherwise than assumed.
    virtual void setFrameTopLeftPointKeepingContent(double x, double y) { setFrameTopLeftPoint(x, y); }
    virtual View* contentView() = 0;
    virtual void setContentSize(double w, double h) = 0;
    virtual bool isVisible() const = 0;
    // Shows the window in front (and makes it key).
    virtual void show() = 0;
    virtual void orderOut() = 0;
    virtual void close() = 0;
    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The file the window stands for (its path; empty for none).
    virtual void setRepresentedFile(const std::string& path) { (void)path; }
    virtual bool isSheet() const { return false; }
    virtual void endSheet() {}
    // Frames of the screen the window is on (the main screen when unknown).
    virtual Rect screenFrame() const = 0;
    virtual Rect screenVisibleFrame() const = 0;
    virtual WindowOwner* owner() const = 0;
    virtual void setOwner(WindowOwner* owner) = 0;
    // Where a child window stays in the order of windows: in front of its
    // parent, or just behind it (the parent comes to the front after it).
    enum class ChildOrder { above, below };
    // Makes the window a child of parent: it then moves with parent, keeping its
    // place beside it, and stays in front of no other window than parent's
    // group, in front of parent or behind it as ordered. A child of another
    // window is detached from that one first; none detaches it (it stays where it is).
    virtual void attachToParent(Window* parent, ChildOrder order = ChildOrder::above)
    {
        (void)parent, (void)order;
    }
    // The window the window is attached to as a child, none when it is not.
    virtual Window* attachedParent() const { return nullptr; }
    // How the window is ordered against the window it is attached to.
    virtual ChildOrder childOrder() const { return ChildOrder::above; }
    // The window belongs to owner (a plot or an analysis window of an image):
    // shown for the first time, it opens beside owner, over no other window
    // where the screen has room, instead of where it was put; a window shown
    // already moves there now. None: it is placed as any other window.
    virtual void openBeside(Window* owner) { (void)owner; }
    // The place the window has now is only where it would go by default (a
    // cascade, a place kept from an earlier window): shown for the first time,
    // it stays there where it covers no other window, else it goes to the free
    // place nearest to it. Moved elsewhere before it shows, it keeps that place.
    virtual void openWhereFree() {}
    // The window, shown and then grown or moved by the program (to the size of
    // a picture it learnt later), takes a place by the rules a window first
    // shown there follows: wholly on the screen and off the tool windows.
    virtual void placeAgain() {}
    // A tool panel that floats over the windows on its own (the image utility
    // panel): it stays where it was put, and the other windows keep clear of it.
    virtual bool isFloatingPanel() const { return false; }
};

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual long tag() const = 0;
    virtual void setTag(long tag) = 0;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The item's action, by the program's selector name ("menuAction:", "closeWindow:").
    virtual std::string action() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isChecked() const = 0;
    virtual void setChecked(bool checked) = 0;
    virtual std::string keyEquivalent() const = 0;
    virtual unsigned keyModifiers() const = 0;
    virtual Menu* submenu() const = 0;
    // The submenu is not owned by the item.
    virtual void setSubmenu(Menu* submenu) = 0;
    virtual Menu* menu() const = 0;
    virtual bool isSeparator() const = 0;
    virtual std::string toolTip() const { return std::string(); }
    virtual void setToolTip(const std::string&) {}
};

// Who builds a menu's items and performs them.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    // The menu is about to open.
    virtual void menuNeedsUpdate(Menu* menu) = 0;
    // An item was chosen (from the open menu or by its key equivalent).
    virtual void menuItemChosen(MenuItem* item) = 0;
    // Whether the item applies now; asked before a key equivalent fires.
    virtual bool validateMenuItem(MenuItem* item) = 0;
};

class Menu {
public:
    virtual ~Menu() = default;
    virtual std::string title() const = 0;
    virtual int itemCount() const = 0;
    virtual MenuItem* item(int index) const = 0;
    // key: the key equivalent ("c"; an upper-case letter adds Shift), "" for none.
    virtual MenuItem* addItem(const std::string& title, const std::string& action,
                              const std::string& key, long tag, unsigned modifiers = ModCommand) = 0;
    virtual MenuItem* addSeparator() = 0;
    // An item placed at index (the end for an index past it).
    virtual MenuItem* insertItem(int index, const std::string& title, const std::string& action,
                                 const std::string& key, long tag, unsigned modifiers = ModCommand)
    {
        (void)index;
        return addItem(title, action, key, tag, modifiers);
    }
    // A separator placed at index (the end for an index past it).
    virtual MenuItem* insertSeparator(int index)
    {
        (void)index;
        return addSeparator();
    }
    // Removes one item (its submenu is not the item's to delete).
    virtual void removeItem(MenuItem*) {}
    virtual void removeAllItems() = 0;
    virtual void setDelegate(MenuDelegate* delegate) = 0;
    virtual MenuDelegate* delegate() const = 0;
    // With auto-enabling off the items keep the state the program gives them.
    virtual void setAutoenablesItems(bool on) = 0;
    virtual bool autoenablesItems() const = 0;
    // Opens the menu at a screen point and returns when it closes.
    virtual void popUp(Point screenLocation) = 0;
};

struct Screen {
    Rect frame;
    Rect visibleFrame;
};

// One thing written to a pasteboard: data under private types, an image, or a
// text; a writer may hold several.
struct PasteboardWriter {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data; // type, bytes
    ImageRef image;
    bool hasText = false;
    std::string text; // UTF-8
    static PasteboardWriter ofText(std::string t)
    {
        PasteboardWriter w;
        w.hasText = true;
        w.text = std::move(t);
        return w;
    }
    static PasteboardWriter ofImage(ImageRef i)
    {
        PasteboardWriter w;
        w.image = std::move(i);
        return w;
    }
};
using PasteboardWriters = std::vector<PasteboardWriter>;

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clear() = 0;
    // Replaces the content by the writers (several writers: their types merged).
    virtual void write(const PasteboardWriters& writers) = 0;
    // Puts TIFF bytes of an image sized width x height points.
    virtual void writeImage(const Image& image, double pointWidth, double pointHeight) = 0;
    virtual std::vector<std::string> types() const = 0;
    virtual bool hasText() const = 0;
    virtual std::string text() const = 0;
    virtual bool hasImage() const = 0;
    virtual std::vector<std::uint8_t> data(const std::string& type) const = 0;
};

// The toolkit as a whole. One host is installed for the process.
class Host {
public:
    virtual ~Host() = default;
    // The main screen first.
    virtual std::vector<Screen> screens() const = 0;
    // Every window of the application, front to back.
    virtual std::vector<Window*> windows() const = 0;
    // A number that changes whenever a window of the application is made or
    // goes; none when the host cannot tell (each look then asks windows()).
    virtual std::optional<std::uint64_t> windowListVersion() const { return std::nullopt; }
    virtual Window* mainWindow() const = 0;
    virtual Window* keyWindow() const = 0;
    virtual std::unique_ptr<Menu> createMenu(const std::string& title) = 0;
    virtual Point mouseLocation() const = 0;
    virtual unsigned modifierFlags() const = 0;
    // The mouse buttons held now: bit 0 the primary button, bit 1 the secondary
    // one, bit 2 the middle one.
    virtual unsigned pressedMouseButtons() const { return 0; }
    virtual void beep() = 0;
    // Whether the application shows a dark appearance (its window background
    // darker than its text).
    virtual bool isDarkAppearance() const { return false; }
    // Makes the menu's key equivalents work in every window of the application
    // (the menus of the menu bar), each validated before it fires.
    virtual void addKeyEquivalentMenu(Menu* /*menu*/) {}
    virtual void removeKeyEquivalentMenu(Menu* /*menu*/) {}
    // The general pasteboard; none without one.
    virtual Pasteboard* generalPasteboard() { return nullptr; }
    // Captures every display: each is covered with black, in front of every
    // other window, until released (no light from the screens while a camera
    // exposes). Main thread; capturing again while captured does nothing.
    virtual void captureDisplays() {}
    virtual void releaseDisplays() {}
    virtual bool displaysCaptured() const { return false; }
    // A canvas writing a one-page PDF file of width x height points (user space
    // y upward from the page's bottom); none when the file cannot be made. The
    // file is complete when the canvas is destroyed.
    virtual std::unique_ptr<kv::Canvas> openPdfCanvas(const std::string& /*path*/, double /*w*/, double /*h*/)
    {
        return nullptr;
    }
    // Prints the view (the print panel first); 0, 257 cancelled, 270 without a printer.
    virtual int printView(View* /*view*/) { return 270; }
};

Host* host();
void setHost(Host* host);

// Helpers over the installed host; neutral answers when none is installed.
Screen mainScreen();
std::vector<Window*> appWindows();
// Visits the windows open when it starts, in order, each only while it is still
// open when its turn comes (a visit may close others). The list is asked for
// again only when a window came or went, so that a visit of every window costs
// in proportion to them, not to their square.
void forEachOpenWindow(const std::function<void(Window*)>& visit);
void beep();
Point mouseLocation();
unsigned modifierFlags();
unsigned pressedMouseButtons();

} // namespace kv::host

#pragma once
// The host interfaces of platform/host.h on Qt Widgets.
//
// Qt measures from the top-left of the virtual desktop with y downward; the
// program from the lower-left of the main screen with y upward. Every
// conversion between the two lives in this file's implementation.
#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch.h"
#include "platform/host.h"

class QAction;
class QMimeData;
class QEvent;
class QMenu;
class QKeySequence;

namespace kv::qt {

// ---- coordinates and modifiers ----

// Height of the main screen's bottom edge in Qt coordinates.
double mainScreenBottom();
host::Rect toProgramScreenRect(const QRect& qtGlobal);
QRect toQtScreenRect(const host::Rect& r);
host::Point toProgramScreenPoint(const QPointF& qtGlobal);
QPointF toQtScreenPoint(const host::Point& p);

// Command is Ctrl, Option is Alt, Control is Meta, Shift is Shift.
unsigned toProgramModifiers(Qt::KeyboardModifiers m);
// The same for the mouse and the keys held during its gestures: window managers
// keep Alt-click and Alt-drag for themselves and leave Meta (the Super or
// Windows key) to programs, so Meta stands for Option there.
unsigned toProgramMouseModifiers(Qt::KeyboardModifiers m);
Qt::KeyboardModifiers toQtModifiers(unsigned programModifiers);
// While it lives, the program's modifier flags (QtHost::modifierFlags) are the
// keys given: a modifier key's own event still reports that key as it was
// before, so what follows from the key (a gesture it ends) is told the keys
// held after it.
class HeldModifiersScope {
public:
    explicit HeldModifiersScope(Qt::KeyboardModifiers held);
    ~HeldModifiersScope();
    HeldModifiersScope(const HeldModifiersScope&) = delete;
    HeldModifiersScope& operator=(const HeldModifiersScope&) = delete;

private:
    std::optional<Qt::KeyboardModifiers> kept_;
};
// The key sequence of a key equivalent ("c" with Command is Ctrl+C; an upper-case
// letter adds Shift).
QKeySequence keySequenceFor(const std::string& key, unsigned modifiers);

// A Qt input event (mouse, wheel, key) of a widget inside window as the core sees
// it: the location in window coordinates. None for other events.
host::Event toHostEvent(const QEvent* e, QWidget* receiver);

// ---- views ----

// The widget property that makes a view count from its top-left corner (a flipped
// document view in its scroll view): set it to true on such widgets.
inline constexpr const char* flippedViewProperty = "kdFlipped";

// A widget that draws itself as lines and text and can give that drawing as a
// one-page PDF of its bounds (a plot view): its views' pictures carry it.
class PdfPictureSource {
public:
    virtual ~PdfPictureSource() = default;
    virtual std::vector<std::uint8_t> pdfPicture() = 0;
};

class QtView : public QObject, public host::View {
public:
    // The wrapper of a widget, made on first use; it lives as long as the widget.
    static QtView* of(QWidget* w);
    QWidget* widget() const { return w_; }

    long tag() const override;
    View* viewWithTag(long tag) override;
    View* superview() override;
    host::Window* window() override;
    host::Rect frame() const override;
    void setFrame(const host::Rect& r) override;
    void setFrameOrigin(double x, double y) override;
    void setFrameSize(double w, double h) override;
    bool isHidden() const override;
    void setHidden(bool hidden) override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    host::Rect visibleRect() const override;
    void setNeedsDisplay(const host::Rect* r) override;
    void setMenu(host::Menu* menu) override;
    host::Menu* menu() const override { return menuObject_ ? menu_ : nullptr; }
    View* hitTest(host::Point p) override;
    host::ImageRef makeImage() override;

    // Between window coordinates of the view's window and the widget's own.
    QPoint widgetPointFromWindow(host::Point p) const;
    host::Point windowPointFromWidget(const QPointF& p) const;

private:
    explicit QtView(QWidget* w);
    QWidget* w_;
    host::Menu* menu_ = nullptr;
    QPointer<QObject> menuObject_; // clears itself when the menu goes away
};

// ---- windows ----

class QtWindow : public QObject, public host::Window {
public:
    // The wrapper of a top-level widget, made on first use and registered in the
    // application's window list; it lives as long as the widget.
    static QtWindow* of(QWidget* topLevel);
    static const std::vector<QtWindow*>& all();
    // Counts every wrapper made and gone: the host's window-list version.
    static std::uint64_t registryVersion();
    ~QtWindow() override;
    QWidget* widget() const { return w_; }

    host::Rect frame() const override;
    void setFrame(const host::Rect& r) override;
    void setFrameOrigin(double x, double y) override;
    void setFrameTopLeftPoint(double x, double y) override;
    void setFrameTopLeftPointKeepingContent(double x, double y) override;
    host::View* contentView() override;
    void setContentSize(double w, double h) override;
    bool isVisible() const override;
    void show() override;
    void orderOut() override;
    void close() override;
    int level() const override { return level_; }
    void setLevel(int level) override;
    std::string title() const override;
    void setTitle(const std::string& title) override;
    void setRepresentedFile(const std::string& path) override;
    host::Rect screenFrame() const override;
    host::Rect screenVisibleFrame() const override;
    host::WindowOwner* owner() const override { return owner_; }
    void setOwner(host::WindowOwner* owner) override { owner_ = owner; }
    void attachToParent(host::Window* parent, ChildOrder order = ChildOrder::above) override;
    host::Window* attachedParent() const override;
    ChildOrder childOrder() const override { return childOrder_; }
    void openBeside(host::Window* owner) override;
    void openWhereFree() override;
    void placeAgain() override;
    bool isFloatingPanel() const override;
    // Whether the window still stands where openWhereFree found it.
    bool opensWhereFree() const;

    // True while close() runs: the close event then comes from the program, not
    // from the close box.
    bool closingByProgram() const { return closingByProgram_; }
    // Content view frame in window coordinates.
    host::Rect contentFrameInWindow() const;
    // Puts a menu bar above the content of a window whose content the program
    // places itself: the widget grows by the bar's height and its children move
    // down, so the content the program sees keeps its size and its places. A
    // window whose content was placed keeps its content where it is (the window
    // grows upward, as far as the screen's top allows); another keeps its frame's
    // top edge.
    void insetMenuBar(QWidget* bar);
    // The height of that menu bar (0 without one).
    int menuBarInset() const;
    // The title bar and borders around the content: the window manager's, or
    // those it last gave a window of the program while this one is not framed yet.
    QMargins frameMargins() const;
    // Where the margins come from instead of the window manager (tests stand in
    // for one with it; none: the window manager's).
    static void setFrameMarginsSource(std::function<std::optional<QMargins>(const QWidget*)> source);
    // The margins taken for a window that is not framed yet.
    static QMargins assumedFrameMargins();
    // The margins of the frame the window manager has given the shown widget;
    // none while it has given none.
    static std::optional<QMargins> framedMargins(const QWidget* w);
    // A frame still waiting for the window manager's margins is replaced by r
    // (the place the placement rules gave the window).
    void replacePendingFrame(const host::Rect& r);
    // Whether the program gave the window a frame that waits for the margins.
    bool hasPendingFrame() const { return bool(pendingFrame_); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    explicit QtWindow(QWidget* w);
    // The margins of the frame the window has now; none while it has none.
    std::optional<QMargins> decoration() const;
    // Whether margins read are those of a frame, not of one being made.
    static bool settled(const QMargins& m);
    void applyPendingFrame();
    // Looks for a while whether the window manager has framed the shown window,
    // to give it the frame that waits for the margins.
    void lookForFrame();
    QWidget* w_;
    std::optional<host::Rect> pendingFrame_; // set again once the window is framed
    bool pendingKeepsContentSize_ = false;    // the pending frame asks for a place only
    bool contentPlaced_ = false;              // last placed by its content, not by its frame
    QPointer<QWidget> menuBar_;
    host::WindowOwner* owner_ = nullptr;
    int level_ = 0;
    bool levelPending_ = false;
    bool closingByProgram_ = false;
    // Child windows: the windows attached here, and the window this one is attached to.
    std::vector<QPointer<QWidget>> children_;
    QPointer<QWidget> attachedTo_;
    ChildOrder childOrder_ = ChildOrder::above;
    std::optional<host::Point> whereFree_;
    // Brings the children ordered behind this window forward, then this window
    // in front of them.
    void restackChildrenBehind();
};

// ---- menus ----

class QtMenu;

class QtMenuItem : public host::MenuItem {
public:
    QtMenuItem(QtMenu* menu, QAction* action);
    QAction* action_() const { return a_; }

    long tag() const override;
    void setTag(long tag) override;
    std::string title() const override;
    void setTitle(const std::string& title) override;
    std::string action() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    bool isChecked() const override;
    void setChecked(bool checked) override;
    std::string keyEquivalent() const override { return key_; }
    unsigned keyModifiers() const override { return mods_; }
    host::Menu* submenu() const override { return submenu_; }
    void setSubmenu(host::Menu* submenu) override;
    host::Menu* menu() const override;
    bool isSeparator() const override;
    std::string toolTip() const override;
    void setToolTip(const std::string& text) override;

    void setKey(const std::string& key, unsigned mods) { key_ = key; mods_ = mods; }

private:
    QtMenu* menu_;
    QAction* a_;
    host::Menu* submenu_ = nullptr;
    std::string key_;
    unsigned mods_ = 0;
};

class QtMenu : public QObject, public host::Menu {
public:
    explicit QtMenu(const std::string& title);
    ~QtMenu() override;
    QMenu* qmenu() const { return m_; }
    static QtMenu* of(QMenu* m);
    static const std::vector<QtMenu*>& all();

    std::string title() const override;
    int itemCount() const override { return int(items_.size()); }
    host::MenuItem* item(int index) const override;
    host::MenuItem* addItem(const std::string& title, const std::string& action, const std::string& key,
                            long tag, unsigned modifiers = host::ModCommand) override;
    host::MenuItem* addSeparator() override;
    host::MenuItem* insertSeparator(int index) override;
    host::MenuItem* insertItem(int index, const std::string& title, const std::string& action,
                               const std::string& key, long tag, unsigned modifiers = host::ModCommand) override;
    void removeItem(host::MenuItem* item) override;
    void removeAllItems() override;
    void setDelegate(host::MenuDelegate* d) override { delegate_ = d; }
    host::MenuDelegate* delegate() const override { return delegate_; }
    void setAutoenablesItems(bool on) override { autoenables_ = on; }
    bool autoenablesItems() const override { return autoenables_; }
    void popUp(host::Point screenLocation) override;

    // Runs the opening steps (update, then validation when auto-enabling), as
    // when the menu is about to show.
    void prepareToShow();
    // The item whose key equivalent matches, searched in submenus too. Each
    // menu is brought up to date first (its delegate's update, as when it
    // opens), so that a menu that builds its items then has them to search.
    QtMenuItem* itemForKey(const QKeySequence& seq);
    QtMenuItem* itemFor(QAction* a) const;

private:
    // Moves the last item in front of the item at index (nothing for an index past the end).
    void moveLastTo(int index);
    void chosen(QtMenuItem* item);
    QMenu* m_;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
    host::MenuDelegate* delegate_ = nullptr;
    bool autoenables_ = true;
    // Shown as a view's own context menu: its items act on that view, not on
    // the text control that has the keyboard focus.
    bool poppedUp_ = false;
};

// ---- pasteboard ----

// The system clipboard: private types as MIME types, images as TIFF and PNG,
// texts as plain text.
QImage toQImage(const host::Image& image);
// A picture as the program's image (8-bit RGBA, its size in points by its device pixel ratio).
std::shared_ptr<host::Image> fromQImage(const QImage& image);
// The writers' data, images and texts as one mime data object (the caller owns it).
QMimeData* toMimeData(const host::PasteboardWriters& writers);
// The picture mime data holds: its image, else the first of its picture types
// ("image/png", "image/tiff" as the program's own Copy writes it, "image/jpeg",
// any other "image/...") that decodes; a null image when none does. When it
// offers a picture that cannot be read, *fault says why ("it is cut or
// damaged", "it is ... pixels, ... more than the memory free for it"); it is
// empty when it offers none.
QImage pictureOfMimeData(const QMimeData* mime, std::string* fault = nullptr);

// ---- the host ----

class QtHost : public QObject, public host::Host {
public:
    QtHost();
    ~QtHost() override;

    std::vector<host::Screen> screens() const override;
    std::vector<host::Window*> windows() const override;
    std::optional<std::uint64_t> windowListVersion() const override { return QtWindow::registryVersion(); }
    host::Window* mainWindow() const override;
    host::Window* keyWindow() const override;
    std::unique_ptr<host::Menu> createMenu(const std::string& title) override;
    host::Point mouseLocation() const override;
    unsigned modifierFlags() const override;
    unsigned pressedMouseButtons() const override;
    void beep() override;
    bool isDarkAppearance() const override;

    host::Pasteboard* generalPasteboard() override;
    // A black frameless window over each screen, in front of all others, that
    // takes neither focus nor activation.
    void captureDisplays() override;
    void releaseDisplays() override;
    bool displaysCaptured() const override { return !shields_.empty(); }
    // The windows that cover the screens while they are captured.
    const std::vector<QPointer<QWidget>>& displayShields() const { return shields_; }
    std::unique_ptr<kv::Canvas> openPdfCanvas(const std::string& path, double w, double h) override;
    int printView(host::View* view) override;

    int beepCount() const { return beeps_; }
    // Menus searched for key equivalents, in order (the menu bar's menus first).
    void addKeyEquivalentMenu(host::Menu* m) override;
    void removeKeyEquivalentMenu(host::Menu* m) override;
    // Handles a key press as a key equivalent of the registered menus; true when
    // it matched an item (performed when the item validates, else a beep).
    bool performKeyEquivalent(const QKeySequence& seq);
    // The menu item a key press stands for as a key equivalent of the
    // registered menus: a key with Ctrl, Alt or Meta that no focused text
    // control takes as its own; none otherwise.
    host::MenuItem* menuItemForKey(const QKeyEvent& key);
    // The property of a panel made modal while it shows (over a box that
    // waited when it opened): it is modeless again once hidden.
    static constexpr const char* modalWhileShownProperty = "kdModalWhileShown";

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // The item of the registered menus whose key equivalent seq is.
    QtMenuItem* itemForKey(const QKeySequence& seq);
    // When the active window goes (a modal panel or a progress window ends, a
    // window closes), the window active before it becomes active again, as the
    // next window becomes key on the Mac; without a window manager nobody else does.
    void windowActivated(QWidget* w);
    void activeWindowHidden(QWidget* w);
    std::vector<QPointer<QWidget>> activated_;  // the most recent last
    int beeps_ = 0;
    std::vector<QtMenu*> keyMenus_;
    std::unique_ptr<host::Pasteboard> pasteboard_;
    std::vector<QPointer<QWidget>> shields_;
};

// The dark appearance: the application's palette draws light text on a dark window.
bool paletteIsDark();
// The image of a PNG file, read by Qt's own PNG reader alone (no image-format
// plugin is asked about it, nor loaded); a null image when it cannot be read.
QImage readPngFile(const QString& path);
// Creates the host for the running QApplication, with the program's style over
// the style it would take, installs it (host and main queue) and returns it;
// the same host on later calls.
QtHost* installQtHost();
// The Qt host's main queue: hands the job to the application's event loop.
// Sets the window's flags, which the toolkit applies by making its native
// window again, and keeps the window's place: made again, a window would be
// framed as if its place were its frame's, a title bar's height lower. A
// shown window is shown again.
void setWindowFlagsKeepingPlace(QWidget* w, Qt::WindowFlags flags);

void postToEventLoop(dispatch::Job job);
// Runs at once the jobs postToEventLoop handed over that have not run yet.
void deliverPostedJobs();

} // namespace kv::qt

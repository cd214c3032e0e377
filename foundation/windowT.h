#pragma once
// The core window: the object behind every window of the program (documents,
// dialogs, tool windows, the log). It holds its controller, which owns the host
// window and turns the toolkit's events into calls of the virtual operations
// below and into numbered messages (foundation/messageT.h).
//
// Coordinates are the program's: points, y upward from the bottom of the main
// screen; window frames include the title bar.
//
// A core window is not copyable: a copy would share, and later release twice,
// the controller, the window, the idle timer and the menus. Code that must act
// on a window later (completion handlers) keeps a pointer and its liveness()
// token and checks the token first.
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "foundation/controlT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/host.h"
#include "platform/value.h"

namespace kv::dispatch {
class Timer;
}

class menuT;
class windowT;

// An object that gives what Copy writes (a window's text, a view's content).
class pasteboardSourceT {
public:
    virtual ~pasteboardSourceT() = default;
    virtual kv::host::PasteboardWriters pasteboardWriters() = 0;
};

// Rectangles of the core: origin o and size s (a size may be negative).
using windowRect = rectT<double>;
inline windowRect toWindowRect(const kv::host::Rect& r)
{
    return windowRect(r.x, r.y, r.w, r.h);
}
inline kv::host::Rect toHostRect(const windowRect& r)
{
    return {r.o.x, r.o.y, r.s.x, r.s.y};
}

// What a core window expects of its controller. The controller owns the host
// window and points back to the core window without owning it; the core window
// holds the controller's one reference and gives it up when it closes.
class windowControllerT : public messageReceiverT, public kv::host::WindowOwner {
public:
    windowControllerT() = default;
    ~windowControllerT() override;
    windowControllerT(const windowControllerT&) = delete;
    windowControllerT& operator=(const windowControllerT&) = delete;

    // Binds an initialised controller to a core window: sets both pointers,
    // gives the controller an empty settings dictionary, asks for the window
    // (loading it) and becomes its owner.
    bool initWithWindowT(windowT* w);
    // Loads the window named nibName and binds it; false when there is none.
    // The base has no window files.
    virtual bool initWithWindowNibName(const std::string& nibName, windowT* w);
    // The folder the window files are loaded from; empty for a controller
    // without window files.
    virtual std::string windowFileFolder() const { return {}; }

    windowT* windowt() override { return windowt_; }
    void setWindowt(windowT* w) { windowt_ = w; }
    kv::Value* windic() { return &windic_; }
    void setWindic(kv::Value d) { windic_ = std::move(d); }

    // The host window, none before it exists.
    virtual kv::host::Window* window() = 0;
    // The view that shows the document: the content view unless a subclass says.
    virtual kv::host::View* mainView();
    // Whether this is a controller of the program's own family (wincNS).
    virtual bool isWinc() const { return false; }
    virtual void showWindow();
    // Unbinds from the core window (it is closing).
    virtual void cleanupOnClose();
    // Gives up the core window's reference: the controller goes away (after the
    // event being handled, for controllers of a toolkit).
    virtual void release();
    // The window finished loading: runs the core window's awakeFromNib.
    void awakeFromNib();
    bool refuseQuitApplication();

    // Unhandled messages: the object's own answer, then the application delegate.
    int message(messageT* m) override;

    // A tick of a core window's idle timer: runs idle on the main thread unless
    // the application terminates, idling is suspended, the timer is no longer
    // valid or the controller is unbound.
    void idlingTimerEvent(const kv::dispatch::Timer* timer);
    // A menu the controller is the delegate of is about to open: the window's
    // contextual menu gets the export items, any other menu goes to the window.
    void menuNeedsUpdate(kv::host::Menu* menu);
    // Opens the window's help page; 256 when it has none, else the opener's status.
    int help();

    // What Copy and a drag of the window write: the main view's writers, else an
    // image of the window, then the window's pasteboard item.
    virtual kv::host::PasteboardWriters pasteboardWriters();

    // Menus: an item applies when the core window answers 0 or 270 to its menu
    // query (Close follows canClose); unbound, none applies.
    virtual bool validateMenuItem(kv::host::MenuItem* item);
    // Performs a chosen item by its action.
    virtual void performMenuItem(kv::host::MenuItem* item);
    // The item's tag as a message to this controller's window, else to the
    // application delegate; a message the command stored (266) is shown.
    void menuAction(kv::host::MenuItem* sender);
    // Asks this window (with Option held: every window) to close.
    void closeWindow();
    // Sends the message an action stands for ("copy:" is 30027); false for an
    // action that is not one of the shared ones.
    bool performAction(const std::string& selector);
    bool respondsTo(const char* selector) const override;

protected:
    windowT* windowt_ = nullptr;
    kv::Value windic_;
};

class windowT : public messageReceiverT {
public:
    // The controlT of one of the window's own scrollers.
    class LocalScrollT : public controlT {
    public:
        LocalScrollT(windowT* p, bool horizontal) : parent(p), isHorizontal(horizontal) {}
        windowT* parent;
        bool isHorizontal;
        double factor = 1.0;
    };

    struct Messenger {
        std::vector<void*> clients;
    };

    bool duringDisposeProcess = false;
    kv::host::Window* nsWindow = nullptr;
    windowControllerT* nsWindowController = nullptr;
    const void* lastActionSender = nullptr;
    windowRect totalR;
    LocalScrollT hScroll{this, true};
    LocalScrollT vScroll{this, false};
    std::unique_ptr<kv::dispatch::Timer> idlingEventTimerNS;
    menuT* contextualMenu = nullptr;
    Messenger messenger;
    controlT helpControl;
    std::string helpPartialURL;

    windowT();
    // Made from a window file; without one (or without a controller) the object
    // simply has no controller, which hasController() tells.
    windowT(const std::string& nibName, windowControllerT* controller = nullptr, const kv::Value* settings = nullptr,
            const char* helpPage = nullptr, int helpPlacement = 0);
    windowT(const windowT&) = delete;
    windowT& operator=(const windowT&) = delete;
    ~windowT() override;

    // 0, or 256 when the controller cannot be initialised. A window file that
    // cannot be loaded is told to the user here, once, naming the command
    // being performed and the file; the caller only answers as if nothing was
    // chosen.
    int loadNibWindow(const std::string& nibName, windowControllerT* controller = nullptr,
                      const kv::Value* settings = nullptr, const char* helpPage = nullptr, int helpPlacement = 0);

    // Valid as long as this window exists.
    std::weak_ptr<const void> liveness() const { return alive_; }

    windowT* windowt() override { return this; }

    // ---- virtual operations ----
    virtual void close();
    virtual kv::Value* windic();
    virtual void awakeFromNib();
    // The question closing the window asks about the work it would lose (a
    // document never saved, or changed since it was saved): 0 go on, 257 keep
    // the window. None here. Close asks it before the window closes, and Quit
    // asks it of every window, once, through refuseQuitApplication.
    virtual int askSaveBeforeClose();
    // Whether the window keeps the program from quitting: its close question
    // answered with Cancel.
    virtual bool refuseQuitApplication();
    virtual bool hasController();
    virtual kv::host::View* contentView();
    virtual kv::host::View* mainView();
    virtual kv::host::View* snapshotView();
    virtual bool fitsMainViewToFrame();
    virtual bool tracksContentFrame();
    virtual double toolPanelsHeight();
    virtual double toolPanelsWidth();
    virtual void frameChanged();
    virtual windowRect visibleRect();
    virtual void setMainViewOrigin(double x, double y);
    virtual void setVisible(bool show);
    virtual void moveTo(double x, double y);
    virtual void invalidate(const windowRect* r);
    virtual void setContentSize(double width, double height);
    virtual void requestClose();
    virtual bool canClose();
    virtual bool mouseMoved(const kv::host::Event& e);
    virtual bool mouseDown(const kv::host::Event& e);
    virtual bool mouseDragged(const kv::host::Event& e);
    virtual void mouseUp(const kv::host::Event& e);
    virtual void prepareSlideEdit(kv::host::View* control);
    virtual windowRect documentRect();
    virtual void activate(bool becameMain);
    virtual void idle();
    virtual bool scrollWheel(unsigned modifierFlags, int axis, int delta, double x, double y);
    virtual bool addExportMenu(bool queryOnly, menuT* menu);
    // Gives the window its contextual menu once (filled by addExportMenu each
    // time it opens) and shows it over the main view.
    void attachContextMenu();
    virtual void menuNeedsUpdate(kv::host::Menu* menu);
    virtual bool keyDown(const kv::host::Event& e);
    virtual windowRect frameToSave();
    virtual bool canCopyImage();
    virtual kv::host::ImageRef makeImage(kv::host::View* view);
    // Where File > Export > "a PDF file" proposes to write the window: a
    // folder (empty: wherever the panel opens) and a name. Here the window's
    // title, in no folder of its own.
    struct pdfExportPlaceT {
        std::string folder, name;
    };
    virtual pdfExportPlaceT pdfExportPlace();
    int message(messageT* m) override;
    virtual bool doCommand(long tag);
    virtual bool deleteSelection();
    virtual bool hasTextContent();
    virtual pasteboardSourceT* textContentProvider();
    // The pasteboard item of the data element (31043: the window stores the
    // element's "url", "fpos" and "dataid" in the record's object) or of the
    // file (31047: the window stores its file URL); none without either.
    virtual std::optional<kv::host::PasteboardWriter> pasteboardItem();
    // The path of the file the window shows: its element's data file (31043),
    // else the file it names for 31047; none for a window of no file.
    std::optional<std::string> shownFilePath();

    // ---- dialogs (foundation/dialogs.cpp) ----
    // The tagged items of the window's content view; a missing item does nothing
    // and reads as false or 0.
    kv::host::View* setItemInteger(long tag, long value);
    bool isItemChecked(long tag);
    double itemDoubleValue(long tag);
    template <class... Args>
    kv::host::View* setItemText(long tag, kv::FormatString format, const Args&... args)
    {
        return setItemString(tag, stringf(format, args...));
    }
    kv::host::View* setItemString(long tag, const std::string& text);
    // Moves the window back on screen unless its title bar is reachable (or, with
    // toCorner, unless it lies wholly inside); true when it was left in place.
    bool keepOnScreen(bool toCorner);
    // The help page and the help control: the view tagged placement (>= 1), or a "?"
    // button in a corner of the content view (-1 top left, -2 top right, -3 bottom
    // left, else bottom right). 256 without a controller.
    int setHelp(const char* helpPage, int placement);
    // Runs the window modally until one of its controls acts; answers that control's tag.
    long modalLoop(bool allowResize);

    // ---- helpers ----
    // The host window: nsWindow, else the controller's window.
    kv::host::Window* window() const;
    // The controller: nsWindowController, else the window's owner.
    windowControllerT* controller() const;
    // The content rectangle measured from the top-left of the window's screen.
    windowRect contentRectTopLeft();
    // The core window of every window of the application, in the host's order.
    static listT<windowT*> allWindows();

private:
    // Passes a record on to the controller; 270 without one.
    int passOn(messageT* m);
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

// Writes what an object gives to the general pasteboard: 270 without an
// object, 256 when it gives nothing (the pasteboard keeps its content), else the
// pasteboard is cleared, written and the answer is 0.
int writeObjectToPasteboard(pasteboardSourceT* object);

// Those of the paths whose files an open window shows: an export that wrote
// over one would leave the window showing what is no longer on disk.
std::vector<std::string> filesShownInWindows(const std::vector<std::string>& paths);
// Gives the writers of every file (platform/fileIO.h) the question whether a
// window shows the file they would replace; the program installs it at start.
void installShownFileQuery();

// Shows or hides a window: the host window itself, or the window of a view.
void setWindowVisible(kv::host::Window* window, bool show);
// The content view of a window.
kv::host::View* contentViewOf(kv::host::Window* window);
// A rectangle in a view's coordinates converted to screen coordinates; zero
// when the view or its window is missing.
windowRect viewRectToScreen(const windowRect& r, kv::host::View* view);
// Whether the menu holds an item with the tag (also in submenus) or, at the top
// level, an item with the title.
bool menuHasItem(kv::host::Menu* menu, long tag, const char* title);

// Where the mouse was when a contextual menu was last filled (screen coordinates).
extern kv::host::Point contextMenuLocation;

// Delivers the record to every window of the application (synchronously on the
// main thread from any thread); nothing while the application terminates.
void broadcastMessageRecord(messageT* m);
// The pasteboard item of a file: its URL in a keyed archive (what windows
// showing a file give for message 31047); none when it cannot be archived.
std::optional<kv::host::PasteboardWriter> urlPasteboardItem(const kv::Url& url);
// The same delivery whether or not the application terminates (its last message,
// 30005, goes out after the flag is set).
void deliverToEveryWindow(messageT* m);

// Schedules the window's repeating idle timer (replacing any running one); each
// tick reaches the controller's idlingTimerEvent.
void scheduleIdleTimer(windowT* w, double seconds);

// Replaces how a window's help page ("imaging.html#exportToIgor") is opened (tests
// record it); without one the page opens from the manual in the desktop's browser.
void setHelpPageOpener(std::function<void(const std::string&)> open);

// The application identifier that prefixes the program's pasteboard types: the
// one set here, else the user default "applicationIdentifier", else
// "org.kelvdesk.KelvDesk". An empty text returns to the default.
std::string applicationIdentifier();
void setApplicationIdentifier(std::string id);

// The Excel hand-off of "Export to Excel" (the program installs the workbook
// writer at start); answers 270 ("This feature is not supported!") without one.
void setExcelBridge(std::function<int()> pasteToNewExcelWorkbook);
// The front layout's paste for "append to Layout": it receives the window's
// pasteboard items; nothing without a layout.
void setFrontLayoutPaste(std::function<void(const kv::host::PasteboardWriters&)> paste);

// Makes the controller a window file asks for; installed by the host layer.
using windowControllerFactory = std::function<windowControllerT*()>;
void setWindowControllerFactory(windowControllerFactory f);

// The title of the menu command being performed, empty outside one: a window
// that cannot be shown is named by the command that asked for it.
std::string chosenCommandTitle();
class ChosenCommandScope {
public:
    explicit ChosenCommandScope(std::string title);
    ~ChosenCommandScope();
    ChosenCommandScope(const ChosenCommandScope&) = delete;
    ChosenCommandScope& operator=(const ChosenCommandScope&) = delete;

private:
    std::string previous_;
};

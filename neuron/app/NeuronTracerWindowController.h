#pragma once
// The window controllers of the neuron tracing windows: the common base, the
// 2-D display window and the base of the tracing dialogs. The controller turns
// every mouse, key, wheel, resize and timer event of its window into a
// Win32-style message (number, wParam, lParam) through SendMessage, which the
// tracing logic answers; it gives that logic menu items by identifier, one
// timer, the progress sheet and the display range.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/wincNS.h"
#include "neuron/app/mainWindowRecord.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressDialog;
class QSlider;
class QTimer;
class QWheelEvent;
struct ShollBonfireResult;

// The number the tracing logic's key table gives a key of the keyboard
// (Qt's key code; keypad: the key is on the keypad), 0 for keys it has none
// for: letters 65-90 whatever the Shift, F1-F12 112-123, Return 13, Tab 9,
// Delete and Backspace 46, Escape 27, Shift 16, Caps Lock 20, Alt (Option)
// 18, Control 17, arrows 37-40, Page Up 33, Page Down 34, End 35, Home 36,
// plus 187 (keypad 107), minus 189 (keypad 109).
int virtual_key_from_key_code(int qtKey, bool keypad = false);
// The wParam of a wheel event: minus the truncated vertical delta in bits
// 16..31, and the state bits 1 (left button), 2 (right button), 4 (Shift),
// 8 (Control); none when the truncated delta is 0.
bool wheel_wparam(double deltaY, unsigned buttonsAndKeys, nsuint64* wParam);
// The item of the menu or of its submenus whose data is the tag; none without one.
QAction* findTagged(QMenu* menu, nsint32 id);

class NeuronTracerWindowControllerCommon : public wincNS, public NeuronTracerWindowControl {
public:
    typedef void (*TimerCallback)(kv::host::Window* window, nsuint64, nsuint64, nsuint64);

    NeuronTracerWindowControllerCommon();
    ~NeuronTracerWindowControllerCommon() override;

    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    // Turns on mouse-moved events, then the window framework's awakeFromNib.
    virtual void awakeFromNibCommon();

    kv::host::Window* hostWindow() override { return window(); }
    void SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam) override;
    void windowDidBecomeMain() { acquireControl(); }

    // The view mouse positions are given in (none: window coordinates).
    QWidget* mouseView() const { return mouseView_; }
    void setMouseView(QWidget* v) { mouseView_ = v; }
    // A position packed as (vertical << 16) | (horizontal & 0xFFFF).
    nsuint64 mousePos(const QPoint& globalPosition);
    // Whether a point (global) lies on a view of the content view.
    bool checkPos(const QPoint& globalPosition);
    // The view's contextual menu at a global point (the display window's
    // items for its mouse mode; the base has none).
    virtual void showContextualMenu(const QPoint&) {}
    QMenu* contextualMenu() const { return contextualMenu_; }

    // Menu items by identifier (the base has no menus).
    virtual QAction* getMenuItem(nsint32 id);
    bool GetMenuItemEnabled(nsint32 id);
    void SetMenuItemEnabled(nsint32 id, bool enabled) override;
    void SetMenuItemChecked(nsint32 id, nsint state) override;
    bool IsMenuItemChecked(nsint32 id) override;

    // One repeating timer at a time: each tick calls the callback, or sends 275 with the identifier.
    void beginTimer(nsint32 milliseconds, nsuint64 timerID, TimerCallback callback);
    void killTimer();
    void timerFireMethod();

    // The progress sheet: a window-modal progress dialog made on first use,
    // shown while a run lasts longer than half a second. It is fed on the main
    // thread only; calls from a worker are handed to the main queue.
    QProgressDialog* progressSheet();
    QAbstractButton* progressCancel();
    void updateProgress(nsfloat percent) override;
    void setProgressTitle(const nschar* title) override;
    bool wasProgressCancelled() override;
    void beginProgressSheet() override;
    void endProgressSheet() override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    // The window's menus with items are shown, empty ones hidden.
    virtual void showFilledMenus() {}
    // The window is about to close.
    virtual void windowClosing() {}
    // Whether a window of this controller may close when its close box is
    // pressed (closes by the program always go).
    virtual bool windowShouldClose(kv::host::Window* window)
    {
        (void)window;
        return true;
    }
    // Sends the message on the main thread (the progress calls may come from
    // a worker of the tracing logic).
    void onMain(std::function<void()> f);

    QPointer<QWidget> mouseView_;
    TimerCallback timerCallback_ = nullptr;
    QTimer* timer_ = nullptr;
    nsuint64 timerID_ = 0;
    QMenu* contextualMenu_ = nullptr;
    QPointer<QProgressDialog> progressSheet_;
    std::atomic<bool> progressCancelled_{false};
};

class NeuronTracerViewNS;

class NeuronTracerDisplayWindow : public NeuronTracerWindowControllerCommon {
public:
    NeuronTracerDisplayWindow();
    ~NeuronTracerDisplayWindow() override;

    void awakeFromNibCommon() override;

    // The window record, made by the first initialisation.
    tagMainWindow* mainWindowRec() const { return mainWindowRec_.get(); }
    // Makes the record on the first call and stores the image, frame and
    // channel in it; whether the window had been initialised before.
    bool prepareMainWindowRec(SeqImageNeuronTracer* image, nsint64 frame, nsint32 channel);
    void dealloc_app_main();
    void* displayWindow() const { return displayWindow_; }
    void setDisplayWindow(void* d) { displayWindow_ = d; }
    _WorkspaceResource* workspace() override { return workspace_; }
    // The window takes the workspace (the one it had is released).
    void setWorkspace(_WorkspaceResource* ws) override;
    ShollBonfireResult* bonfire() const { return bonfire_.get(); }
    ShollBonfireResult* shollRecord(bool create) override;
    const std::vector<std::string>& statusBarText() const { return statusBarText_; }
    void setStatusBarText(std::vector<std::string> t) { statusBarText_ = std::move(t); }

    // Makes the tracing logic's current window this one, and its display record
    // the display logic's current one.
    void acquireControl() override;
    void initInDisplayWindow();
    void dealloc_app_display();
    void acquireControlInDisplay();
    nsint currentMouseMode() override;
    // Each item carries its tag in its data; choosing one runs the mode's command.
    void showContextualMenu(const QPoint& globalPosition) override;
    // The six menus' items, each sending its tag to menuItem.
    void installDisplayMenus();
    // A menu item's tag: to the dispatch when the window has an image and a
    // session record ("Open..." and "Contents..." always).
    void menuItem(nsint32 tag);
    // A button's tag: to the dispatch as coming from a control.
    void action(nsint32 tag);
    // Binds the record's mode and display buttons to the window's buttons
    // with their tags (a missing one keeps its binding).
    void bindToolButtons();
    void acquireControl_app_data() {}
    // A fresh workspace (the old one released first), and its release.
    void init_app_data();
    void dealloc_app_data();
    // The contextual menu's "NeuronTracer: no show": message 31302 to the host
    // image's window, which closes every tracing window of the image.
    void neuronTracerNoShow();

    // The message handler: makes the window current, then the display logic.
    void SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam) override;
    // The slice image rebuilt from the workspace when a volume is loaded.
    void rebuildSliceView();

    QAction* getMenuItem(nsint32 id) override;
    void EnableMenuItems(bool enabled) override;
    void SetMenuItemsChecked(nsint state) override;
    QMenu* menu(int i) const { return menus_[i]; }
    void showFilledMenus() override;
    // A grafting or spine run on the workspace is waited for first.
    void windowClosing() override
    {
        tracing_runs_wait(workspace_);
        if (willClose)
            willClose();
    }
    // The record's 3-D window may always close (it is forgotten); other
    // windows but the own one never. The own window's close box asks whether
    // to discard the window's neurites and spines: "Ok" closes the 3-D
    // window and runs discardAndClose, "Cancel" leaves everything.
    bool windowShouldClose(kv::host::Window* window) override;

    // Left, top, right, bottom of the main view's frame.
    void GetClientRect(nsint32 rect[4]) override;
    QWidget* mainView() const;
    void setupDispRangeSlider(nsdouble maximum, nsdouble low, nsdouble high) override;
    // The slice slider and its text show only while the XY slice viewer is
    // on; the slider spans the ROI's z corners as stored and shows the
    // current slice.
    void setupSliceSlider() override;
    // The slider's value, clamped into the ROI's z range, becomes the current
    // slice; the slice image is rebuilt and the view drawn at once.
    void sliceSliderAction(int value);
    void dispRangeSliderAction();
    nsint64 dispMin() override;
    nsint64 dispMax() override;
    void redraw() override;
    void setStatusText(const nschar* text, nsint field) override;

    // The image whose frame the window traces, as the workspace reads it (the
    // window keeps it for its life), and that image's window (for "no show").
    void setHostImage(std::unique_ptr<NsHostImage> h) { hostImage_ = std::move(h); }
    NsHostImage* hostImage() const { return hostImage_.get(); }
    void setHostImageWindow(kv::host::Window* w) { hostImageWindow_ = w; }
    // Run before the window goes by the program: the program stores the
    // window's data into its record there.
    std::function<void()> willClose;
    // After the close question's "Ok": the session record of the window's
    // frame and channel removed and the window closed (the controller goes).
    std::function<void()> discardAndClose;
    // Whether the image keeps a session record for the window's frame and channel.
    std::function<bool()> hasSessionRecord;
    // A failed copy into the session record was shown (once, until one succeeds).
    bool syncFailureShown = false;
    // The settings last copied into a session record, as the workspace held
    // them and as the record's text: an unchanged copy is not written again.
    struct StoredSettings {
        const void* record = nullptr;
        std::vector<unsigned char> settings, text;
    } storedSettings;

private:
    // The record exists for the window's life (a window may open a file
    // without being initialised with an image); prepareMainWindowRec fills it.
    std::unique_ptr<tagMainWindow> mainWindowRec_ = std::make_unique<tagMainWindow>();
    bool mainWindowRecPrepared_ = false;
    bool closeQuestionOpen_ = false;
    void* displayWindow_ = nullptr;
    _WorkspaceResource* workspace_ = nullptr;
    NeuronTracerViewNS* view_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QMenu* menus_[6] = {};
    QLabel* statusBar_ = nullptr;
    QSlider* dispLow_ = nullptr;
    QSlider* dispHigh_ = nullptr;
    QSlider* sliceSlider_ = nullptr;
    QLabel* sliceSliderText_ = nullptr;
    std::vector<std::string> statusBarText_;
    std::unique_ptr<ShollBonfireResult> bonfire_;
    kv::host::Window* hostImageWindow_ = nullptr;
    std::unique_ptr<NsHostImage> hostImage_;
};

// The main view of a display window: flipped (y down), and drawn by the
// display logic through its controller.
class NeuronTracerViewNS : public QWidget {
public:
    explicit NeuronTracerViewNS(QWidget* parent);
    void setController(NeuronTracerDisplayWindow* c) { controller_ = c; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    NeuronTracerDisplayWindow* controller_ = nullptr;
    QImage picture_;  // what the last paint drew, kept for the next one's size
};

class NeuronTracerDialog : public wincNS, public NeuronTracerWindowControl {
public:
    kv::host::Window* hostWindow() override { return window(); }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    bool quit(nsint32 result) override;
    bool dialogEnded(nsint32* result) override
    {
        if (quitFlag_ && result)
            *result = returnValue_;
        return quitFlag_;
    }
    bool quitFlag() const { return quitFlag_; }
    void setQuitFlag(bool f) { quitFlag_ = f; }
    nsint32 returnValue() const { return returnValue_; }
    void setReturnValue(nsint32 v) { returnValue_ = v; }

private:
    bool quitFlag_ = false;
    nsint32 returnValue_ = 0;
};

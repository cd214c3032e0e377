#pragma once
// The 3-D window of a tracing window on Qt: the window controller that feeds
// the record's window procedure with the window's events, and its OpenGL view
// (a compatibility-profile context: fixed-function OpenGL 1.x) that draws one
// frame of the record's scene. The controller is made for a record through
// installOpenGLWindows' creator and lives while its window is open.
#include <QOpenGLWidget>
#include <QPointer>

#include <memory>

#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/oglWindow.h"

class QMenu;
class QMenuBar;
class QTimer;
class NeuronTracerOpenGLView;
class OglRecordCommands;

class NeuronTracerOpenGLWindowController : public NeuronTracerWindowControllerCommon, public OglWindowHost {
public:
    explicit NeuronTracerOpenGLWindowController(_OpenGLWindow* ogl);
    ~NeuronTracerOpenGLWindowController() override;

    // Makes the 3-D window of the record ("NeuronTracerOpenGL"); false when
    // its window file cannot be loaded.
    static bool create(_OpenGLWindow* ogl);

    void awakeFromNibCommon() override;
    // The window's "View" and "Volume Rendering" menus.
    void initMenus();
    void cleanupOnClose() override;

    _OpenGLWindow* ogl() const { return ogl_; }
    NeuronTracerOpenGLView* oglview() const { return oglview_; }
    QWidget* mainView() const;
    // The tracing window's controller.
    NeuronTracerWindowControl* parent() const;

    // The tracing window first, then the view's context and the record.
    void acquireControl() override;
    void SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam) override;
    _WorkspaceResource* workspace() override;
    nsint currentMouseMode() override;
    QAction* getMenuItem(nsint32 id) override;
    void redraw() override;
    void GetClientRect(nsint32 rect[4]) override;
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* volumeRenderingMenu() const { return volumeRenderingMenu_; }

    // The contextual menu: in the track mode the camera modes "Rotate",
    // "Zoom", "Translate" and "Roll", the one in force marked.
    void menuWillOpen();
    void showContextualMenu(const QPoint& globalPosition) override;
    void CM_eDISPLAY_WINDOW_MOUSE_MODE_DRAG(nsint32 tag);
    // A menu item's tag: the record's command.
    void menuItem(nsint32 tag);

    // The record's window.
    kv::host::Window* oglHostWindow() override { return window(); }
    void oglEnable(bool enabled) override;
    void oglCenter() override;
    void oglSetTitle(const nschar* title) override;
    bool oglMakeCurrent() override;
    void oglUpdate() override;
    void oglSetCursor(const kv::CursorInfo* cursor) override;
    void oglCheckMenuItem(nsint32 tag, nsint checked) override;
    void oglBeginTimer(nsint milliseconds, nsuint64 timer_id) override;
    void oglKillTimer() override;
    void oglWheelZoomed() override;
    void oglClose() override;
    void oglClientRect(nsint32 rect[4]) override;

    // How long the wheel must be quiet before the scene draws in full again.
    static constexpr int kWheelQuietMs = 250;

protected:
    void showFilledMenus() override;
    void windowClosing() override;

private:
    // The record lets go of the window: its close handling runs.
    void forgetRecord();

    _OpenGLWindow* ogl_ = nullptr;
    windowT* core_ = nullptr;
    NeuronTracerOpenGLView* oglview_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* volumeRenderingMenu_ = nullptr;
    QTimer* wheelQuiet_ = nullptr;
    // What the window's menus run their commands on.
    std::unique_ptr<OglRecordCommands> commands_;
};

// The view: flipped (y down); its first drawing sets OpenGL up, each
// drawing runs the record's frame.
class NeuronTracerOpenGLView : public QOpenGLWidget {
public:
    NeuronTracerOpenGLView(QWidget* parent, NeuronTracerOpenGLWindowController* controller);
    bool initializeFlag() const { return initializeFlag_; }
    void forgetController() { controller_ = nullptr; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;

private:
    NeuronTracerOpenGLWindowController* controller_;
    bool initializeFlag_ = false;
};

// The 3-D windows of the tracing windows are made by the controller above.
void installOpenGLWindows();

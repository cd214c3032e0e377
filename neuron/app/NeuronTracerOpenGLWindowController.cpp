#include "neuron/app/NeuronTracerOpenGLWindowController.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/windowT.h"
#include "neuron/app/TracingMenusController.h"
#include "neuron/app/launch3dViewer.h"
#include "neuron/ns/src/gui/app_main.h"
#include "platform/cursors.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

// The core window of a 3-D window: its close box closes it (the record's
// close handling runs on the way).
class OpenGLWindowT : public windowT {
public:
    void requestClose() override { delete this; }
};

} // namespace

NeuronTracerOpenGLWindowController::NeuronTracerOpenGLWindowController(_OpenGLWindow* ogl) : ogl_(ogl)
{
}

NeuronTracerOpenGLWindowController::~NeuronTracerOpenGLWindowController()
{
    if (oglview_)
        oglview_->forgetController();
    // A window that goes without its close handling (the program ending) still
    // leaves the record without it, the spin timer stopped.
    if (ogl_ && ogl_->host == this)
        ogl_window_closed(ogl_);
}

bool NeuronTracerOpenGLWindowController::create(_OpenGLWindow* ogl)
{
    auto* w = new OpenGLWindowT;
    auto* c = new NeuronTracerOpenGLWindowController(ogl);
    if (w->loadNibWindow("NeuronTracerOpenGL", c) != 0) {
        delete w;
        return false;
    }
    c->core_ = w;
    return ogl->host == c;
}

void NeuronTracerOpenGLWindowController::awakeFromNibCommon()
{
    NeuronTracerWindowControllerCommon::awakeFromNibCommon();
    QWidget* w = widget();
    if (!w)
        return;
    menuBar_ = w->findChild<QMenuBar*>("menuBar");
    if (!menuBar_) {
        menuBar_ = new QMenuBar(w);
        if (w->layout())
            w->layout()->setMenuBar(menuBar_);
    }
    viewMenu_ = menuBar_->addMenu(QStringLiteral("View"));
    volumeRenderingMenu_ = menuBar_->addMenu(QStringLiteral("Volume Rendering"));
    for (QMenu* m : {viewMenu_, volumeRenderingMenu_})
        m->installEventFilter(this);
    // The view takes the place the window file keeps for it.
    QWidget* place = w->findChild<QWidget*>("view");
    oglview_ = new NeuronTracerOpenGLView(place ? place : w, this);
    QWidget* holder = place ? place : w;
    if (!holder->layout()) {
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
    }
    holder->layout()->addWidget(oglview_);
    oglview_->installEventFilter(this);
    oglview_->setFocus();
    mouseView_ = oglview_;
    initMenus();
    showFilledMenus();
    if (ogl_) {
        ogl_->window = window();
        ogl_->host = this;
    }
}

void NeuronTracerOpenGLWindowController::initMenus()
{
    if (!ogl_ || !viewMenu_ || !volumeRenderingMenu_)
        return;
    commands_ = std::make_unique<OglRecordCommands>(ogl_);
    installViewerMenus(viewMenu_, volumeRenderingMenu_, *commands_, this);
}

void NeuronTracerOpenGLWindowController::showFilledMenus()
{
    bool any = false;
    for (QMenu* m : {viewMenu_, volumeRenderingMenu_})
        if (m) {
            m->menuAction()->setVisible(!m->isEmpty());
            any = any || !m->isEmpty();
        }
    if (menuBar_)
        menuBar_->setVisible(any);
}

void NeuronTracerOpenGLWindowController::forgetRecord()
{
    if (wheelQuiet_)
        wheelQuiet_->stop();
    if (ogl_ && ogl_->host == this)
        ogl_window_closed(ogl_);
    killTimer();
    ogl_ = nullptr;
}

void NeuronTracerOpenGLWindowController::cleanupOnClose()
{
    NeuronTracerWindowControllerCommon::cleanupOnClose();
    core_ = nullptr;
    forgetRecord();
}

void NeuronTracerOpenGLWindowController::windowClosing()
{
    // However the window closes, the record lets go of it at once; the core
    // window goes after the event.
    forgetRecord();
    if (!core_)
        return;
    QPointer<QObject> self(this);
    QMetaObject::invokeMethod(qApp, [this, self] {
        if (self && core_)
            oglClose();
    }, Qt::QueuedConnection);
}

QWidget* NeuronTracerOpenGLWindowController::mainView() const
{
    return oglview_;
}

NeuronTracerWindowControl* NeuronTracerOpenGLWindowController::parent() const
{
    return ogl_ ? gui_window_control(ogl_->parent) : nullptr;
}

void NeuronTracerOpenGLWindowController::acquireControl()
{
    if (NeuronTracerWindowControl* p = parent())
        p->acquireControl();
    oglMakeCurrent();
    if (ogl_)
        ogl_set_current(ogl_);
    NeuronTracerWindowControllerCommon::acquireControl();
}

void NeuronTracerOpenGLWindowController::SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam)
{
    if (!ogl_)
        return;
    acquireControl();
    if (message == OGL_MSG_SIZE) {
        // The view's size, not the window's (which holds the menu bar).
        if (!oglview_)
            return;
        const int w = oglview_->width(), h = oglview_->height();
        if (!oglview_->context()) {
            // No context yet: the sizes only; the first drawing sets OpenGL up.
            ogl_->width = w;
            ogl_->height = h == 0 ? 1 : h;
            interactor_set_size(&ogl_->camera, ogl_->width, ogl_->height);
            return;
        }
        lParam = gui_pack_position(w, h);
    }
    ogl_window_proc(ogl_, message, wParam, lParam);
}

_WorkspaceResource* NeuronTracerOpenGLWindowController::workspace()
{
    return app_current_workspace();
}

nsint NeuronTracerOpenGLWindowController::currentMouseMode()
{
    return ogl_mouse_mode();
}

QAction* NeuronTracerOpenGLWindowController::getMenuItem(nsint32 id)
{
    for (QMenu* m : {contextualMenu_, viewMenu_, volumeRenderingMenu_})
        if (QAction* a = findTagged(m, id))
            return a;
    return nullptr;
}

void NeuronTracerOpenGLWindowController::redraw()
{
    oglUpdate();
}

void NeuronTracerOpenGLWindowController::GetClientRect(nsint32 rect[4])
{
    oglClientRect(rect);
}

void NeuronTracerOpenGLWindowController::menuWillOpen()
{
    if (ogl_mouse_mode() != 1)
        return;
    QWidget* view = oglview_ ? static_cast<QWidget*>(oglview_) : widget();
    if (!contextualMenu_)
        contextualMenu_ = new QMenu(view);
    contextualMenu_->clear();
    static const struct {
        const char* title;
        nsint32 tag;
        nsint mode;
    } items[] = {{"Rotate", 76790, INTERACTOR_ROTATE},
                 {"Zoom", 76791, INTERACTOR_ZOOM},
                 {"Translate", 76792, INTERACTOR_TRANSLATE},
                 {"Roll", 76793, INTERACTOR_ROLL}};
    const nsint mode = ogl_ ? interactor_get_mode(&ogl_->camera) : 0;
    for (const auto& item : items) {
        QAction* a = contextualMenu_->addAction(QString::fromLatin1(item.title));
        a->setData(qlonglong(item.tag));
        a->setCheckable(true);
        a->setChecked(mode == item.mode);
        QObject::connect(a, &QAction::triggered, this,
                         [this, tag = item.tag] { CM_eDISPLAY_WINDOW_MOUSE_MODE_DRAG(tag); });
    }
}

void NeuronTracerOpenGLWindowController::showContextualMenu(const QPoint& global)
{
    if (ogl_mouse_mode() != 1)
        return;
    menuWillOpen();
    if (contextualMenu_)
        contextualMenu_->popup(global);
}

void NeuronTracerOpenGLWindowController::CM_eDISPLAY_WINDOW_MOUSE_MODE_DRAG(nsint32 tag)
{
    acquireControl();
    if (!ogl_)
        return;
    switch (tag) {
    case 76790: interactor_set_mode(&ogl_->camera, INTERACTOR_ROTATE); break;
    case 76791: interactor_set_mode(&ogl_->camera, INTERACTOR_ZOOM); break;
    case 76792: interactor_set_mode(&ogl_->camera, INTERACTOR_TRANSLATE); break;
    case 76793: interactor_set_mode(&ogl_->camera, INTERACTOR_ROLL); break;
    default: break;
    }
}

void NeuronTracerOpenGLWindowController::menuItem(nsint32 tag)
{
    SendMessage(OGL_MSG_COMMAND, nsuint64(tag), 0);
}

// ---- the record's window ----

void NeuronTracerOpenGLWindowController::oglEnable(bool)
{
    // A window cannot be disabled here: it is brought to the front.
    if (QWidget* w = widget()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void NeuronTracerOpenGLWindowController::oglCenter()
{
    QWidget* w = widget();
    if (!w)
        return;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->availableGeometry();
    w->move(s.x() + s.width() / 2 - w->width() / 2, s.y() + s.height() / 2 - w->height() / 2);
    w->update();
}

void NeuronTracerOpenGLWindowController::oglSetTitle(const nschar* title)
{
    if (QWidget* w = widget())
        w->setWindowTitle(QString::fromUtf8(title ? title : ""));
}

bool NeuronTracerOpenGLWindowController::oglMakeCurrent()
{
    if (!oglview_ || !oglview_->context())
        return false;
    oglview_->makeCurrent();
    return true;
}

void NeuronTracerOpenGLWindowController::oglUpdate()
{
    if (oglview_)
        oglview_->update();
}

void NeuronTracerOpenGLWindowController::oglSetCursor(const kv::CursorInfo* cursor)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    if (oglview_ && cursor && h)
        h->setCursor(kv::qt::QtView::of(oglview_), cursor->id);
}

void NeuronTracerOpenGLWindowController::oglCheckMenuItem(nsint32 tag, nsint checked)
{
    SetMenuItemChecked(tag, checked);
}

void NeuronTracerOpenGLWindowController::oglBeginTimer(nsint milliseconds, nsuint64 timer_id)
{
    beginTimer(milliseconds, timer_id, nullptr);
}

void NeuronTracerOpenGLWindowController::oglKillTimer()
{
    killTimer();
}

void NeuronTracerOpenGLWindowController::oglWheelZoomed()
{
    if (!wheelQuiet_) {
        wheelQuiet_ = new QTimer(this);
        wheelQuiet_->setSingleShot(true);
        wheelQuiet_->setInterval(kWheelQuietMs);
        QObject::connect(wheelQuiet_, &QTimer::timeout, this, [this] {
            if (ogl_)
                ogl_window_wheel_stopped(ogl_);
        });
    }
    wheelQuiet_->start();
}

void NeuronTracerOpenGLWindowController::oglClose()
{
    // Deleting the core window closes the window; its close handling runs there.
    if (windowT* w = core_) {
        core_ = nullptr;
        delete w;
    }
}

void NeuronTracerOpenGLWindowController::oglClientRect(nsint32 rect[4])
{
    if (!oglview_) {
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
        return;
    }
    const QRect f = oglview_->geometry();
    rect[0] = f.left();
    rect[1] = f.top();
    rect[2] = f.left() + f.width();
    rect[3] = f.top() + f.height();
}

// ---- the view ----

NeuronTracerOpenGLView::NeuronTracerOpenGLView(QWidget* parent, NeuronTracerOpenGLWindowController* controller)
    : QOpenGLWidget(parent), controller_(controller)
{
    setObjectName("neuronTracerOpenGLView");
    QSurfaceFormat f;
    f.setVersion(2, 1);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    setFormat(f);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
}

void NeuronTracerOpenGLView::initializeGL()
{
    if (controller_ && controller_->ogl())
        ogl_window_gl_init(controller_->ogl());
    initializeFlag_ = true;
}

void NeuronTracerOpenGLView::paintGL()
{
    if (!controller_ || !controller_->ogl())
        return;
    controller_->acquireControl();
    ogl_window_draw(controller_->ogl());
}

void NeuronTracerOpenGLView::resizeGL(int w, int h)
{
    if (controller_)
        controller_->SendMessage(OGL_MSG_SIZE, 0, gui_pack_position(w, h));
}

void installOpenGLWindows()
{
    ogl_window_set_creator(&NeuronTracerOpenGLWindowController::create);
}

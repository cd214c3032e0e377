#include "neuron/app/NeuronTracerWindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/app/TracingMenusController.h"
#include "neuron/app/tracingDispatch.h"
#include "neuron/app/statusBar.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingModes.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/qt/qtCanvas.h"
#include "platform/dispatch.h"
#include "platform/alertHost.h"
#include "platform/qt/qtHost.h"

int virtual_key_from_key_code(int qtKey, bool keypad)
{
    // Letters by their key, so Shift does not change them.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 65 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace:  // the Mac keyboard's delete key
    case Qt::Key_Delete: return 46;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Shift: return 16;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Control: return 17;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return keypad ? 107 : 187;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return keypad ? 109 : 189;
    default: return 0;
    }
}

bool wheel_wparam(double deltaY, unsigned state, nsuint64* wParam)
{
    const int d = int(std::trunc(deltaY));
    if (d == 0)
        return false;
    const nsuint32 v = (nsuint32(nsuint16(nsint16(-d))) << 16) | (state & 0xFFFFu);
    *wParam = nsuint64(nsint64(nsint32(v)));
    return true;
}

// ---- the common controller ----

NeuronTracerWindowControllerCommon::NeuronTracerWindowControllerCommon() = default;

NeuronTracerWindowControllerCommon::~NeuronTracerWindowControllerCommon()
{
    killTimer();
    delete progressSheet_.data();
}

bool NeuronTracerWindowControllerCommon::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    awakeFromNibCommon();
    return true;
}

void NeuronTracerWindowControllerCommon::awakeFromNibCommon()
{
    if (QWidget* w = widget()) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
}

void NeuronTracerWindowControllerCommon::SendMessage(nsuint32, nsuint64, nsuint64)
{
}

nsuint64 NeuronTracerWindowControllerCommon::mousePos(const QPoint& global)
{
    if (QWidget* v = mouseView_) {
        const QPoint p = v->mapFromGlobal(global);
        return gui_pack_position(p.x(), p.y());
    }
    // Window coordinates: y up from the bottom of the window's content.
    QWidget* w = widget();
    if (!w)
        return 0;
    const QPoint p = w->mapFromGlobal(global);
    return gui_pack_position(p.x(), w->height() - p.y());
}

bool NeuronTracerWindowControllerCommon::checkPos(const QPoint& global)
{
    QWidget* w = widget();
    if (!w)
        return false;
    QWidget* hit = w->childAt(w->mapFromGlobal(global));
    return hit != nullptr;
}

QAction* NeuronTracerWindowControllerCommon::getMenuItem(nsint32)
{
    return nullptr;
}

bool NeuronTracerWindowControllerCommon::GetMenuItemEnabled(nsint32 id)
{
    QAction* a = getMenuItem(id);
    return a && a->isEnabled();
}

void NeuronTracerWindowControllerCommon::SetMenuItemEnabled(nsint32 id, bool enabled)
{
    if (QAction* a = getMenuItem(id))
        a->setEnabled(enabled);
}

void NeuronTracerWindowControllerCommon::SetMenuItemChecked(nsint32 id, nsint state)
{
    if (QAction* a = getMenuItem(id)) {
        a->setCheckable(true);
        a->setChecked(state == 1);
    }
}

bool NeuronTracerWindowControllerCommon::IsMenuItemChecked(nsint32 id)
{
    QAction* a = getMenuItem(id);
    return a && a->isChecked();
}

void NeuronTracerWindowControllerCommon::beginTimer(nsint32 milliseconds, nsuint64 timerID, TimerCallback callback)
{
    killTimer();
    timerCallback_ = callback;
    timerID_ = timerID;
    timer_ = new QTimer(this);
    timer_->setInterval(milliseconds);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { timerFireMethod(); });
    timer_->start();
}

void NeuronTracerWindowControllerCommon::killTimer()
{
    if (!timer_)
        return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void NeuronTracerWindowControllerCommon::timerFireMethod()
{
    if (timerCallback_) {
        timerCallback_(window(), 0, 0, 0);
        return;
    }
    SendMessage(275, timerID_, 0);
}

QProgressDialog* NeuronTracerWindowControllerCommon::progressSheet()
{
    if (!progressSheet_ && widget()) {
        auto* sheet = new QProgressDialog(widget());
        sheet->setObjectName("progressSheet");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setRange(0, 100);
        sheet->setMinimumDuration(500);
        sheet->setAutoReset(false);
        sheet->setAutoClose(false);
        sheet->setCancelButtonText(QStringLiteral("Cancel"));
        sheet->reset();
        QObject::connect(sheet, &QProgressDialog::canceled, this, [this] { progressCancelled_.store(true); });
        progressSheet_ = sheet;
    }
    return progressSheet_;
}

QAbstractButton* NeuronTracerWindowControllerCommon::progressCancel()
{
    QProgressDialog* sheet = progressSheet();
    return sheet ? sheet->findChild<QAbstractButton*>() : nullptr;
}

void NeuronTracerWindowControllerCommon::onMain(std::function<void()> f)
{
    if (kv::dispatch::isMainThread()) {
        f();
        return;
    }
    QPointer<QObject> self(this);
    kv::dispatch::async([self, f] {
        if (self)
            f();
    });
}

void NeuronTracerWindowControllerCommon::updateProgress(nsfloat percent)
{
    onMain([this, percent] {
        // The dialog is window-modal: setting its value lets it paint and take
        // a click on Cancel.
        if (progressSheet_ && progressSheet_->value() >= 0)
            progressSheet_->setValue(std::clamp(int(percent), 0, 100));
    });
}

void NeuronTracerWindowControllerCommon::setProgressTitle(const nschar* title)
{
    std::string t = title ? title : "";
    if (!kv::log::isValidUtf8(t))
        t.clear();
    onMain([this, t] {
        if (progressSheet_)
            progressSheet_->setLabelText(QString::fromStdString(t));
    });
}

bool NeuronTracerWindowControllerCommon::wasProgressCancelled()
{
    return progressCancelled_.load();
}

void NeuronTracerWindowControllerCommon::beginProgressSheet()
{
    progressCancelled_.store(false);
    onMain([this] {
        if (QProgressDialog* sheet = progressSheet()) {
            sheet->setLabelText(QString());
            // The dialog shows itself once the run has lasted its minimum duration.
            sheet->setValue(0);
        }
    });
}

void NeuronTracerWindowControllerCommon::endProgressSheet()
{
    onMain([this] {
        if (progressSheet_) {
            progressSheet_->reset();
            progressSheet_->hide();
        }
    });
}

bool NeuronTracerWindowControllerCommon::eventFilter(QObject* o, QEvent* e)
{
    QWidget* win = widget();
    if (qobject_cast<QMenu*>(o)) {
        // A menu of the window shows once it has items (deferred: the action is
        // being added or removed now). Its mouse and keys are its own: an open
        // menu over the view must not hand them to the tools.
        if (e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved) {
            QPointer<QObject> self(this);
            QMetaObject::invokeMethod(this, [this, self] {
                if (self)
                    showFilledMenus();
            }, Qt::QueuedConnection);
        }
        return false;
    }
    switch (e->type()) {
    case QEvent::Close:
        if (o == win) {
            const kv::qt::QtWindow* qw = kv::qt::QtWindow::of(win);
            if (!applicationTerminating && !(qw && qw->closingByProgram()) && !windowShouldClose(window())) {
                e->ignore();
                return true;
            }
            windowClosing();
        }
        break;
    case QEvent::Resize:
        if (o == win) {
            wincNS::eventFilter(o, e);
            SendMessage(5, 0, win ? gui_pack_position(win->width(), win->height()) : 0);
            return false;
        }
        break;
    case QEvent::WindowActivate:
        if (o == win)
            windowDidBecomeMain();
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        // The window's menus watch for items only: a click on an open menu
        // that lies over the view is the menu's, not the tools'.
        if (qobject_cast<QMenu*>(o))
            break;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint global = m->globalPosition().toPoint();
        // Only the window's own widgets: an open menu of the window lies over
        // its views but takes its clicks itself.
        auto* target = qobject_cast<QWidget*>(o);
        if (!target || target->window() != win)
            break;
        if (!checkPos(global))
            break; // not over a view: the inherited handling
        const nsuint64 pos = mousePos(global);
        // The tools read Shift (4) and Control (8) from wParam, as Win32 gives them.
        nsuint64 keys = 0;
        if (m->modifiers() & Qt::ShiftModifier)
            keys |= 4;
        if (m->modifiers() & Qt::ControlModifier)
            keys |= 8;
        if (e->type() == QEvent::MouseMove)
            SendMessage(512, keys, pos);
        else if (e->type() == QEvent::MouseButtonDblClick && m->button() == Qt::LeftButton)
            SendMessage(515, keys, pos);
        else if (m->button() == Qt::LeftButton)
            SendMessage(e->type() == QEvent::MouseButtonRelease ? 514 : 513, keys, pos);
        else if (m->button() == Qt::RightButton)
            SendMessage(e->type() == QEvent::MouseButtonRelease ? 517 : 516, keys, pos);
        else
            break;
        return true;
    }
    case QEvent::ContextMenu:
        if (o == mouseView_.data()) {
            showContextualMenu(static_cast<QContextMenuEvent*>(e)->globalPos());
            return true;
        }
        break;
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        unsigned state = 0;
        const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
        const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
        if (buttons & Qt::LeftButton)
            state |= 1;
        if (buttons & Qt::RightButton)
            state |= 2;
        if (keys & Qt::ShiftModifier)
            state |= 4;
        if (keys & Qt::ControlModifier)
            state |= 8;
        nsuint64 wParam = 0;
        if (wheel_wparam(w->angleDelta().y() / 120.0, state, &wParam))
            SendMessage(522, wParam, mousePos(w->globalPosition().toPoint()));
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Every key the tracing logic knows goes as its key number with the
        // Shift (4) and Control (8) state; other keys are not the logic's.
        auto* k = static_cast<QKeyEvent*>(e);
        const bool down = e->type() == QEvent::KeyPress;
        const int key = k->key();
        const int vk = virtual_key_from_key_code(key, (k->modifiers() & Qt::KeypadModifier) != 0);
        if (vk == 0)
            break;
        // Alt (Option) first reports the mouse as moved.
        if (key == Qt::Key_Alt)
            SendMessage(512, 0, 0);
        nsuint64 keys = 0;
        if (k->modifiers() & Qt::ShiftModifier)
            keys |= 4;
        if (k->modifiers() & Qt::ControlModifier)
            keys |= 8;
        SendMessage(down ? 260 : 261, nsuint64(vk), keys);
        return true;
    }
    default: break;
    }
    return o == win ? wincNS::eventFilter(o, e) : QObject::eventFilter(o, e);
}

// ---- the display window ----

NeuronTracerDisplayWindow::NeuronTracerDisplayWindow()
{
    app_register_window(this);
    initInDisplayWindow();
}

NeuronTracerDisplayWindow::~NeuronTracerDisplayWindow()
{
    // A run on the workspace reports to this window until it ends.
    tracing_runs_wait(workspace_);
    app_unregister_window(this);
    dealloc_app_main();
    // The display, data and main-logic teardowns in that order.
    dealloc_app_display();
    dealloc_app_data();
    statusBarText_.clear();
    if (bonfire_)
        destroyBonfireAnalysis(bonfire_.get());
}

void NeuronTracerDisplayWindow::awakeFromNibCommon()
{
    NeuronTracerWindowControllerCommon::awakeFromNibCommon();
    QWidget* w = widget();
    if (!w)
        return;
    static const char* const titles[6] = {"File", "Edit", "Run", "View", "Render", "Help"};
    menuBar_ = w->findChild<QMenuBar*>("menuBar");
    if (!menuBar_) {
        menuBar_ = new QMenuBar(w);
        if (w->layout())
            w->layout()->setMenuBar(menuBar_);
    }
    for (int i = 0; i < 6; ++i) {
        menus_[i] = menuBar_->addMenu(QString::fromLatin1(titles[i]));
        menus_[i]->installEventFilter(this);
    }
    showFilledMenus();
    statusBar_ = w->findChild<QLabel*>("statusBar");
    dispLow_ = w->findChild<QSlider*>("dispRangeLow");
    dispHigh_ = w->findChild<QSlider*>("dispRangeHigh");
    sliceSlider_ = w->findChild<QSlider*>("sliceSlider");
    sliceSliderText_ = w->findChild<QLabel*>("sliceSliderText");
    // The main view takes the place the window file keeps for it.
    if (QWidget* place = w->findChild<QWidget*>("view")) {
        view_ = new NeuronTracerViewNS(place);
        view_->setController(this);
        auto* l = new QVBoxLayout(place);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(view_);
        view_->installEventFilter(this);
        view_->setFocus();
        mouseView_ = view_;
    }
    for (QSlider* s : {dispLow_, dispHigh_})
        if (s)
            QObject::connect(s, &QSlider::valueChanged, this, [this] { dispRangeSliderAction(); });
    // The mode and display buttons send their tags.
    for (QToolButton* b : w->findChildren<QToolButton*>()) {
        const nsint32 tag = b->property("tag").toInt();
        if (std::find(std::begin(kToolButtonTags), std::end(kToolButtonTags), tag) != std::end(kToolButtonTags))
            QObject::connect(b, &QToolButton::clicked, this, [this, tag] { action(tag); });
    }
    if (sliceSlider_)
        QObject::connect(sliceSlider_, &QSlider::valueChanged, this, [this](int v) { sliceSliderAction(v); });
    // The slice row shows from the start as the slice viewer is set, so the
    // first paint does not move the view.
    for (QWidget* s : {static_cast<QWidget*>(sliceSlider_), static_cast<QWidget*>(sliceSliderText_)})
        if (s)
            s->setVisible(app_slice_view());
    installDisplayMenus();
    // The display of the window (identifier 10000, row 0, view XY), then its workspace.
    acquireControlInDisplay();
    display_window_create(window(), 10000, 0, 0);
    init_app_data();
    // The toolbar's tools and displays; a window file without them leaves the
    // toolbar out (the tools stay in the Mode menu).
    mainWindowRec_->window = window();
    if (setup_toolbar(mainWindowRec_.get()) != 0) {
        ns_println("The window has no toolbar (%s).", app_error_text(8));
        app_set_last_error(0);
    }
}

void NeuronTracerDisplayWindow::showFilledMenus()
{
    bool any = false;
    for (QMenu* m : menus_)
        if (m) {
            m->menuAction()->setVisible(!m->isEmpty());
            any = any || !m->isEmpty();
        }
    if (menuBar_)
        menuBar_->setVisible(any);
}

bool NeuronTracerDisplayWindow::prepareMainWindowRec(SeqImageNeuronTracer* image, nsint64 frame, nsint32 channel)
{
    const bool before = mainWindowRecPrepared_;
    if (!mainWindowRec_)
        mainWindowRec_ = std::make_unique<tagMainWindow>();
    if (!before)
        for (int i = 0; i < kToolButtonCount; ++i)
            mainWindowRec_->toolButtons[i].tag = kToolButtonTags[i];
    mainWindowRecPrepared_ = true;
    mainWindowRec_->image = image;
    mainWindowRec_->frame = frame;
    mainWindowRec_->channel = channel;
    return before;
}

void NeuronTracerDisplayWindow::dealloc_app_main()
{
    // The 3-D window goes before the record it draws from.
    if (mainWindowRec_)
        ogl_window_close(&mainWindowRec_->ogl);
    if (app_current_main_window() == mainWindowRec_.get())
        app_set_current_main_window(nullptr);
    // Nothing may reach the record's 3-D window once the record is gone.
    if (mainWindowRec_ && ogl_current() == &mainWindowRec_->ogl)
        ogl_set_current(nullptr);
    mainWindowRec_.reset();
}

void NeuronTracerDisplayWindow::bindToolButtons()
{
    QWidget* w = widget();
    if (!w || !mainWindowRec_)
        return;
    const QList<QToolButton*> buttons = w->findChildren<QToolButton*>();
    for (TracingToolButton& entry : mainWindowRec_->toolButtons)
        for (QToolButton* b : buttons)
            if (b->property("tag").toInt() == entry.tag) {
                entry.view = b;
                break;
            }
}

void NeuronTracerDisplayWindow::action(nsint32 tag)
{
    acquireControl();
    tracing_dispatch().app(tag, 1);
}

bool NeuronTracerDisplayWindow::windowShouldClose(kv::host::Window* w)
{
    tagMainWindow* r = mainWindowRec_.get();
    if (w != window()) {
        if (r && w && w == r->openGLWindow) {
            r->openGLWindow = nullptr;
            r->openGLWindowOpen = false;
            return true;
        }
        return false;
    }
    if (closeQuestionOpen_)
        return false;
    closeQuestionOpen_ = true;
    kv::AlertRequest alert;
    alert.style = 2;
    alert.title = "NeuronTracer";
    alert.message =
        "Closing each NeuronTracer window discards neurite/spine information. (Closing parental image window "
        "preserves thoese infomation). Close this NeuronTracer window anyway?";
    alert.buttons = {"Ok", "Cancel"};
    QPointer<QObject> self(this);
    kv::AlertHost::current().beginSheet(alert, window(), [this, self](long response) {
        if (!self)
            return;
        closeQuestionOpen_ = false;
        if (response != kv::kAlertFirstButtonReturn)
            return;
        // After the alert has gone: closing the window deletes this controller.
        QMetaObject::invokeMethod(qApp, [this, self] {
            if (!self)
                return;
            if (tagMainWindow* rec = mainWindowRec_.get(); rec && rec->openGLWindow)
                rec->openGLWindow->close();
            willClose = nullptr;
            if (discardAndClose)
                discardAndClose();  // the last use of this controller
        }, Qt::QueuedConnection);
    });
    return false;
}

void NeuronTracerDisplayWindow::acquireControl()
{
    app_set_current_window(this);
    if (tagMainWindow* r = mainWindowRec_.get()) {
        r->window = window();
        r->clientWindow = window();
        r->workspace = workspace_;
        app_set_current_main_window(r);
        ogl_set_current(&r->ogl);
    }
    acquireControl_app_data();
    acquireControlInDisplay();
}

void NeuronTracerDisplayWindow::initInDisplayWindow()
{
    if (!displayWindow_)
        displayWindow_ = display_window_record_new();
}

void NeuronTracerDisplayWindow::dealloc_app_display()
{
    display_window_record_free(static_cast<tagDisplayWindow*>(displayWindow_));
    displayWindow_ = nullptr;
}

void NeuronTracerDisplayWindow::acquireControlInDisplay()
{
    display_window_acquire(static_cast<tagDisplayWindow*>(displayWindow_), window());
}

nsint NeuronTracerDisplayWindow::currentMouseMode()
{
    return display_window_mouse_mode();
}

void NeuronTracerDisplayWindow::showContextualMenu(const QPoint& global)
{
    QWidget* view = mouseView_ ? mouseView_.data() : widget();
    if (!view)
        return;
    if (!contextualMenu_)
        contextualMenu_ = new QMenu(view);
    contextualMenu_->clear();
    const nsint mode = currentMouseMode();
    const QPoint at = view->mapFromGlobal(global);
    for (const DisplayMenuItem& item : display_window_context_menu(mode)) {
        if (item.title.empty()) {
            contextualMenu_->addSeparator();
            continue;
        }
        QAction* a = contextualMenu_->addAction(QString::fromStdString(item.title));
        a->setData(qlonglong(item.tag));
        a->setEnabled(item.enabled);
        QObject::connect(a, &QAction::triggered, this, [this, mode, at, tag = item.tag] {
            acquireControl();
            if (tag == 0)
                neuronTracerNoShow();
            else
                display_window_context_command(window(), workspace(), mode, tag, at.x(), at.y());
        });
    }
    contextualMenu_->popup(global);
}

void NeuronTracerDisplayWindow::init_app_data()
{
    if (workspace_)
        dealloc_app_data();
    auto* ws = new _WorkspaceResource{};
    workspace_construct(ws, nullptr);
    ws->window = window();
    workspace_ = ws;
    display_window_set_workspace(static_cast<tagDisplayWindow*>(displayWindow_), ws);
}

void NeuronTracerDisplayWindow::setWorkspace(_WorkspaceResource* ws)
{
    if (ws == workspace_)
        return;
    dealloc_app_data();
    workspace_ = ws;
    if (ws)
        ws->window = window();
    display_window_set_workspace(static_cast<tagDisplayWindow*>(displayWindow_), ws);
}

void NeuronTracerDisplayWindow::dealloc_app_data()
{
    if (!workspace_)
        return;
    tracing_runs_wait(workspace_);
    display_window_set_workspace(static_cast<tagDisplayWindow*>(displayWindow_), nullptr);
    workspace_destruct(workspace_);
    delete workspace_;
    workspace_ = nullptr;
}

void NeuronTracerDisplayWindow::neuronTracerNoShow()
{
    if (!workspace_ || !workspace_->host_image || !hostImageWindow_)
        return;
    messageT m;
    m.code = 31302;
    windowMessage(hostImageWindow_, &m);
}

void NeuronTracerDisplayWindow::SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam)
{
    acquireControl();
    // "Regenerate" sent to the tracing window (the applied ROI's splats made
    // again) is a command of its 3-D window: it goes there while it is open.
    if (message == 273 && wParam == 40166) {
        if (const tagMainWindow* r = mainWindowRec(); r && r->openGLWindowOpen && r->openGLWindow)
            gui_send_message(r->openGLWindow, 273, 40166, 0);
        acquireControl();
        return;
    }
    app_display_window_message(this, message, wParam, lParam);
}

void NeuronTracerDisplayWindow::rebuildSliceView()
{
    if (!workspace_ || !ns_image_pixels(&workspace_->volume))
        return;
    workspace_make_slice(workspace_, app_current_slice());
    redraw();
}

void NeuronTracerDisplayWindow::installDisplayMenus()
{
    // Items whose command is not available here are disabled.
    TracingMenuBuild build;
    static const char* const outlets[6] = {"fileMenu", "editMenu", "runMenu", "viewMenu", "renderMenu", "helpMenu"};
    for (int i = 0; i < 6; ++i)
        build.outlets.emplace_back(outlets[i], menus_[i]);
    build.chosen = [this](nsint32 tag) { menuItem(tag); };
    build.initiallyChecked = app_command_initially_checked;
    build.enabled = app_command_available;
    build.unavailableReason = app_command_unavailable_reason;
    std::map<std::string, QMenu*> menus = buildTracingMenus(displayMenuItems(), this, build);
    // The projections show the display's current view.
    if (QMenu* view = menus_[3])
        QObject::connect(view, &QMenu::aboutToShow, this, [this] {
            const auto* r = static_cast<const tagDisplayWindow*>(displayWindow_);
            const nsint32 tags[3] = {40039, 40040, 40041};
            for (nsint i = 0; i < 3; ++i)
                SetMenuItemChecked(tags[i], r && r->view == i);
        });
    // The mouse modes show the display's current mode.
    if (QMenu* modes = menus["Mode"])
        QObject::connect(modes, &QMenu::aboutToShow, this, [modes] {
            const nsint current = display_window_mouse_mode();
            const QList<QAction*> items = modes->actions();
            for (int i = 0; i < items.size(); ++i)
                items[i]->setChecked(i == current);
        });
}

void NeuronTracerDisplayWindow::menuItem(nsint32 tag)
{
    acquireControl();
    // Opening an image, the help pages and the about panel need neither (a window after
    // "Close" can open again). The hosting image stays the window's when it
    // opens a file in place of the image's frame.
    const bool anyWindow = tag == 40001 || tag == 40034 || tag == 40035;
    const bool hosted = mainWindowRec_->image || (workspace_ && workspace_->host_image);
    if (!anyWindow && (!hosted || !hasSessionRecord || !hasSessionRecord()))
        return;
    tracing_dispatch().app(tag, 0);
}

ShollBonfireResult* NeuronTracerDisplayWindow::shollRecord(bool create)
{
    if (!bonfire_ && create)
        bonfire_ = std::make_unique<ShollBonfireResult>();
    return bonfire_.get();
}

QAction* findTagged(QMenu* menu, nsint32 id)
{
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            if (QAction* found = findTagged(a->menu(), id))
                return found;
        } else if (!a->isSeparator() && a->data().toLongLong() == id)
            return a;
    }
    return nullptr;
}

QAction* NeuronTracerDisplayWindow::getMenuItem(nsint32 id)
{
    for (QMenu* m : menus_)
        if (m)
            if (QAction* a = findTagged(m, id))
                return a;
    return nullptr;
}

namespace {
void set_menu_items_recursive(QMenu* menu, bool enable, bool enabled, bool check, nsint state)
{
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        if (enable)
            a->setEnabled(enabled);
        if (check) {
            a->setCheckable(true);
            a->setChecked(state == 1);
        }
        set_menu_items_recursive(a->menu(), enable, enabled, check, state);
    }
}
} // namespace

void NeuronTracerDisplayWindow::EnableMenuItems(bool enabled)
{
    for (QMenu* m : menus_)
        set_menu_items_recursive(m, true, enabled, false, 0);
}

void NeuronTracerDisplayWindow::SetMenuItemsChecked(nsint state)
{
    for (QMenu* m : menus_)
        set_menu_items_recursive(m, false, false, true, state);
}

void NeuronTracerDisplayWindow::GetClientRect(nsint32 rect[4])
{
    if (!view_) {
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
        return;
    }
    // The main view's frame in its superview: origin and size as they are.
    const QRect f = view_->geometry();
    const double x0 = f.x(), y0 = f.y(), x1 = f.x() + f.width(), y1 = f.y() + f.height();
    rect[0] = nsint32(std::trunc(std::min(x0, x1)));
    rect[1] = nsint32(std::trunc(std::min(y0, y1)));
    rect[2] = nsint32(std::trunc(std::max(x0, x1)));
    rect[3] = nsint32(std::trunc(std::max(y0, y1)));
}

QWidget* NeuronTracerDisplayWindow::mainView() const
{
    return view_;
}

void NeuronTracerDisplayWindow::setupDispRangeSlider(nsdouble maximum, nsdouble low, nsdouble high)
{
    const int top = int(std::lround(maximum));
    for (QSlider* s : {dispLow_, dispHigh_})
        if (s) {
            const QSignalBlocker quiet(s);
            s->setRange(0, top);
        }
    if (dispLow_) {
        const QSignalBlocker quiet(dispLow_);
        dispLow_->setValue(int(std::lround(low)));
    }
    if (dispHigh_) {
        const QSignalBlocker quiet(dispHigh_);
        dispHigh_->setValue(int(std::lround(high)));
    }
}

void NeuronTracerDisplayWindow::dispRangeSliderAction()
{
    rebuildSliceView();
    if (view_)
        view_->repaint();
}

void NeuronTracerDisplayWindow::setupSliceSlider()
{
    const bool shown = app_slice_view();
    for (QWidget* w : {static_cast<QWidget*>(sliceSlider_), static_cast<QWidget*>(sliceSliderText_)})
        if (w && w->isVisibleTo(w->parentWidget()) != shown)
            w->setVisible(shown);
    acquireControl();
    if (!workspace_)
        return;
    const NsCubei* roi = workspace_roi(workspace_);
    const int slice = int(app_current_slice());
    if (sliceSlider_) {
        const QSignalBlocker quiet(sliceSlider_);
        sliceSlider_->setRange(roi->c1.z, roi->c2.z);
        sliceSlider_->setValue(slice);
    }
    if (sliceSliderText_) {
        nschar text[32];
        std::snprintf(text, sizeof text, "%d", slice);
        sliceSliderText_->setText(QString::fromLatin1(text));
    }
}

void NeuronTracerDisplayWindow::sliceSliderAction(int value)
{
    acquireControl();
    if (!workspace_)
        return;
    const NsCubei* roi = workspace_roi(workspace_);
    const int low = std::min<int>(roi->c1.z, roi->c2.z), high = std::max<int>(roi->c1.z, roi->c2.z);
    app_set_current_slice(nssize(std::clamp(value, low, high)));
    rebuildSliceView();
    if (view_)
        view_->repaint();
}

nsint64 NeuronTracerDisplayWindow::dispMin()
{
    return dispLow_ ? dispLow_->value() : 0;
}

nsint64 NeuronTracerDisplayWindow::dispMax()
{
    return dispHigh_ ? dispHigh_->value() : 0;
}

void NeuronTracerDisplayWindow::redraw()
{
    if (view_)
        view_->update();
}

void NeuronTracerDisplayWindow::setStatusText(const nschar* text, nsint field)
{
    // A run on a worker thread clears its field when it ends.
    if (!kv::dispatch::isMainThread()) {
        onMain([this, t = std::string(text ? text : ""), field] { setStatusText(t.c_str(), field); });
        return;
    }
    const std::string line = statusBarSetSlot(statusBarText_, text, field);
    if (statusBar_)
        statusBar_->setText(QString::fromStdString(line));
}

NeuronTracerViewNS::NeuronTracerViewNS(QWidget* parent) : QWidget(parent)
{
    setObjectName("neuronTracerView");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void NeuronTracerViewNS::paintEvent(QPaintEvent*)
{
    // The view is painted into a picture of its own, in device pixels, and
    // then shown: on a 32-bit picture the canvas writes the model's filled
    // shapes straight into the pixels instead of going through the painter.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
        picture_ = QImage(pixels, QImage::Format_RGB32);
        picture_.setDevicePixelRatio(ratio);
    }
    picture_.fill(Qt::black);
    NeuronTracerDisplayWindow* c = controller_;
    if (c && c->displayWindow() && !picture_.isNull()) {
        c->acquireControl();
        kv::QtImageCanvas canvas(picture_);
        display_window_paint(static_cast<tagDisplayWindow*>(c->displayWindow()), canvas);
    }
    QPainter p(this);
    if (picture_.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(0, 0, picture_);
}

bool NeuronTracerDialog::quit(nsint32 result)
{
    quitFlag_ = true;
    returnValue_ = result;
    return true;
}

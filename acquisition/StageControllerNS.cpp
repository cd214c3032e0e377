/*
 * Connects the stage controller to Qt in both directions. StageViewNS widgets pass painting, mouse
 * and keys to their StageView model and the controller, while install fills the controller's
 * function hooks so that it can redraw maps, fill the location list and pop its menu through Qt.
 * StageControllerNS builds the window: it swaps placeholders for map views, then attaches the list
 * filter, the tab follower and the position timer. A view's model and controller may be null, so
 * handlers test them before use.
 */
#include "acquisition/StageControllerNS.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "acquisition/StageWindow.h"
#include "platform/qt/qtCanvas.h"

StageViewNS::StageViewNS(StageController* controller, StageView* view, QWidget* parent)
    : QWidget(parent), controller_(controller), view_(view)
{
    // Clicking or tabbing can give the view the keyboard focus, without which the arrow keys would
    // not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);  // the cursor tells what a press would grab
}

int StageViewNS::heldModifierCount(Qt::KeyboardModifiers m)
{
    int n = 0;
    // Shift with Alt gives 2. Qt's keypad flag is not among the four, so an arrow key that carries
    // it still counts as unmodified.
    for (Qt::KeyboardModifier k : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        n += (m & k) ? 1 : 0;
    return n;
}

void StageViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!view_)
        return;
    kv::QtCanvas canvas(p);
    view_->draw(canvas);
}

void StageViewNS::resizeEvent(QResizeEvent*)
{
    // The model works in widget coordinates, so its bounds must follow the widget for drawing and
    // mouse positions to agree.
    if (view_)
        view_->bounds = {0, 0, double(width()), double(height())};
}

void StageViewNS::showCursor()
{
    if (!view_)
        return;
    StageView::Cursor c = StageView::Cursor::arrow;
    // During a drag the cursor chosen at the press stays, whatever lies under the mouse. Otherwise
    // the model is asked about the current position, taken from the global cursor because this
    // method gets no event.
    if (view_->dragging != 0)
        c = view_->pressCursor;
    else {
        const QPointF at = mapFromGlobal(QCursor::pos().toPointF());
        view_->mouseMovedInView({at.x(), at.y()}, c);
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (c) {
    case StageView::Cursor::move: shape = Qt::SizeAllCursor; break;
    case StageView::Cursor::plus: shape = Qt::CrossCursor; break;
    case StageView::Cursor::openHand: shape = Qt::OpenHandCursor; break;
    case StageView::Cursor::closedHand: shape = Qt::ClosedHandCursor; break;
    case StageView::Cursor::resizeEastWest: shape = Qt::SizeHorCursor; break;
    case StageView::Cursor::resizeNorthSouth: shape = Qt::SizeVerCursor; break;
    case StageView::Cursor::resizeNorthEastSouthWest: shape = Qt::SizeBDiagCursor; break;
    case StageView::Cursor::resizeNorthWestSouthEast: shape = Qt::SizeFDiagCursor; break;
    case StageView::Cursor::arrow: break;
    }
    setCursor(shape);
}

void StageViewNS::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (view_)
        view_->mouseDown({e->position().x(), e->position().y()});
    // Comes after mouseDown, so the cursor reflects the state the press left behind.
    showCursor();
    update();
}

void StageViewNS::mouseMoveEvent(QMouseEvent* e)
{
    // Mouse tracking also delivers moves with no button held; those only refresh the cursor. The
    // test uses buttons(), since a move event has no single button of its own.
    if (view_ && (e->buttons() & Qt::LeftButton))
        view_->mouseDragged({e->position().x(), e->position().y()});
    showCursor();
}

void StageViewNS::mouseReleaseEvent(QMouseEvent* e)
{
    if (view_)
        view_->mouseUp({e->position().x(), e->position().y()});
    showCursor();
}

void StageViewNS::keyPressEvent(QKeyEvent* e)
{
    int key = 0;
    switch (e->key()) {
    case Qt::Key_Up: key = 0xF700; break;
    case Qt::Key_Down: key = 0xF701; break;
    case Qt::Key_Left: key = 0xF702; break;
    case Qt::Key_Right: key = 0xF703; break;
    default:
        // Any other key, a modifier pressed alone included, reports the modifier count and then
        // goes to QWidget, so that a parent can still handle it.
        if (controller_)
            controller_->keyNmonitor(heldModifierCount(e->modifiers()));
        QWidget::keyPressEvent(e);
        return;
    }
    if (controller_) {
        // Held buttons of the last controller event count like modifier keys: one modifier with
        // button fields 1, 0, 1, 0 passes 3 to arrowKey.
        const vec4<int>& b = controller_->prevArduinoMouseEvent.buttonsPressed;
        controller_->arrowKey(key, heldModifierCount(e->modifiers()) + b.x + b.y + b.z + b.w);
        controller_->updateStageViews();
    }
}

void StageViewNS::keyReleaseEvent(QKeyEvent* e)
{
    // Releases are reported as well, so the controller learns when fewer modifiers are held.
    if (controller_)
        controller_->keyNmonitor(heldModifierCount(e->modifiers()));
    QWidget::keyReleaseEvent(e);
}

StageController* StageControllerNS::stageController() const
{
    // Null when the window is not a StageController, which is why callers test the result.
    return dynamic_cast<StageController*>(windowt_);
}

namespace {

// The location list removes its selected location with the Delete key (the
// backspace key of a PC keyboard, or its forward delete) and passes other keys on.
class LocationListKeys : public QObject {
public:
    LocationListKeys(StageController* c, QObject* parent) : QObject(parent), controller_(c) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (auto* list = qobject_cast<QListWidget*>(watched);
                list && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
                // With no current row this passes -1. Returning true keeps the key from the list's
                // own handling.
                controller_->removeLocation(list->currentRow());
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    StageController* controller_;
};

} // namespace

bool StageControllerNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    // The base class must build the window first; the lookups below all search the widget it
    // creates.
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    QWidget* top = widget();
    StageController* sc = stageController();
    // Typed coordinates and loop settings act once they are typed whole.
    actWhenEditEnds();
    // The map's chain: the placeholders become the three views.
    const char* places[3] = {"stageView", "zoomView1", "zoomView2"};
    // Without a stage controller the views are still made, but they have no model and paint plain
    // white.
    StageView* models[3] = {sc ? &sc->stageView : nullptr, sc ? &sc->zoomView1 : nullptr,
                            sc ? &sc->zoomView2 : nullptr};
    for (int i = 0; i < 3; ++i)
        if (QWidget* place = top->findChild<QWidget*>(places[i])) {
            // The view takes parent, geometry and object name from the placeholder, so the
            // placeholder may be deleted only after these are copied.
            auto* view = new StageViewNS(sc, models[i], place->parentWidget());
            view->setGeometry(place->geometry());
            view->setObjectName(places[i]);
            delete place;
            view->show();
            views_[i] = view;
            // Set directly, because Qt may deliver the first resize event later and the model
            // needs its bounds before that.
            if (models[i])
                models[i]->bounds = {0, 0, double(view->width()), double(view->height())};
        }
    // The filter is a child of the list and is deleted with it.
    if (auto* list = qobject_cast<QListWidget*>(wincNS::childWithTag(top, StageController::tagLocations)); list && sc)
        list->installEventFilter(new LocationListKeys(sc, list));
    // The tiling tab's grid shows on the map while that tab is chosen.
    if (auto* tabs = top->findChild<QTabWidget*>("tabview")) {
        auto follow = [this, tabs] {
            if (StageController* c = stageController()) {
                QWidget* page = tabs->currentWidget();
                c->tilingTabSelected = page && page->objectName() == "tabviewTiling";
                c->updateStageViews();
            }
        };
        // currentChanged reports only later changes, so follow is also called once for the tab
        // that is already chosen.
        QObject::connect(tabs, &QTabWidget::currentChanged, top, follow);
        follow();
    }
    auto* timer = new QTimer(top);
    // Ten checks a second, skipped while the window is hidden. The timer belongs to the window
    // widget and ends with it.
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, top, [this] {
        if (StageController* c = stageController(); c && widget() && widget()->isVisible())
            c->positionWatch();
    });
    timer->start();
    positionWatcher_ = timer;
    return true;
}

namespace {

StageControllerNS* nsOf(StageController& c) { return dynamic_cast<StageControllerNS*>(c.controller()); }

QListWidget* locationList(StageController& c)
{
    StageControllerNS* ns = nsOf(c);
    // Null when the controller is not a Qt one or the window has no such list; the hooks below
    // then do nothing or answer -1.
    return ns ? qobject_cast<QListWidget*>(wincNS::childWithTag(ns->widget(), StageController::tagLocations)) : nullptr;
}

} // namespace

void StageControllerNS::install()
{
    StageController::makeController() = [] { return new StageControllerNS(); };
    StageController::redrawMap = [](StageController& c) {
        // update() only schedules a repaint, so several redraw requests in a row can merge into
        // one.
        if (StageControllerNS* ns = nsOf(c))
            for (int i = 0; i < 3; ++i)
                if (StageViewNS* v = ns->mapView(i))
                    v->update();
    };
    StageController::showLocations = [](StageController& c) {
        QListWidget* list = locationList(c);
        if (!list)
            return;
        // The row is read before clear() drops it, then limited to the new length: with row 4
        // selected and 4 entries left, row 3 is chosen. An empty list gives -1, and no selection
        // stays none.
        const int row = list->currentRow();
        list->clear();
        for (const kv::Value& loc : c.locations) {
            const kv::Value* t = loc.find("title");
            // A location without a text title still gets an empty entry, so list rows keep
            // matching the indices of locations.
            list->addItem(QString::fromStdString(t && t->asString() ? *t->asString() : std::string()));
        }
        list->setCurrentRow(std::min(row, list->count() - 1));
    };
    StageController::selectedLocation = [](StageController& c) {
        QListWidget* list = locationList(c);
        return list ? list->currentRow() : -1;
    };
    StageController::popOptionMenu = [](StageController& c) {
        StageControllerNS* ns = nsOf(c);
        QWidget* button = ns ? wincNS::childWithTag(ns->widget(), StageController::tagOptions) : nullptr;
        if (!button)
            return;
        QMenu menu(button);
        QAction* origin = menu.addAction("set as Origin");
        origin->setEnabled(c.stageDevice->canSetOrigin());
        // While a calibration runs the entry stops it (also when it has ended while the menu was open).
        const bool calibrating = c.calibrating;
        QAction* calibration = menu.addAction(calibrating ? "stop calibration" : "perform calibration");
        // Stopping is possible at any time during a calibration; starting needs a device that can
        // calibrate and a controller that is not busy.
        calibration->setEnabled(calibrating || (c.stageDevice->canCalibrate() && !c.busy()));
        QAction* steps = menu.addAction("step setting...");
        // Blocks until the menu closes. Dismissing it returns null, which matches no entry, so
        // nothing happens.
        QAction* chosen = menu.exec(button->mapToGlobal(QPoint(0, button->height())));
        if (chosen == origin)
            c.setAsOrigin();
        else if (chosen == calibration && calibrating)
            c.stopCalibration();
        else if (chosen == calibration)
            c.doCalibration();
        else if (chosen == steps)
            c.stepSettingDialog();
    };
}

extern "C" {
// The comma expression runs install while static objects are initialised, then stores true. The
// hooks are thus set without an explicit call, and the C linkage gives the variable a plain symbol
// name.
bool kdStageControllerNSInstalled = (StageControllerNS::install(), true);
}

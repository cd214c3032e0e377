/*
 * Connects an image window, the line drawn on it and a graph window into one live intensity
 * profile. The knob holds the line; its ends are copied into the model before the model is used,
 * and the model then fills the graph through the image source. Pointer moves over either view go
 * to the model, which calls back here to redraw the linked marker in both. An image has at most
 * one open profile, found by searching the window list. Closing cuts the ties to the image at once
 * but deletes the object later, so released_ has to be respected by whatever can still reach it.
 */
#include "analysis/IntensityProfileController.h"

#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "analysis/SlideFieldNS.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageView.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "plot/graph/plotInstances.h"

namespace {

// Shared by the dot on the image and the line in the graph, so the two read as one marker.
constexpr kv::Color kMarkerColor = kv::Color::rgb(0.5, 1.0, 0.5, 0.8);

// The image window's tool button with the tag, none without one.
kv::host::View* toolButton(BioImage& image)
{
    kv::host::View* content = image.contentView();
    return content ? content->viewWithTag(IntensityProfileController::kToolButtonTag) : nullptr;
}

// Does nothing when the image has no content view, the view has no such button or there is no
// dialog host.
void setToolButton(BioImage& image, bool on)
{
    if (kv::host::View* b = toolButton(image))
        if (kv::host::DialogHost* h = kv::host::dialogHost())
            h->setState(b, on ? 1 : 0);
}

// Returns 1 after writing the three fields back, or 2 with the settings untouched when the dialog
// fails to load or is not accepted.
int runDendriteFitPanel(const std::string& title, DendriteShapeSettings& settings)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogFitToAStructureModel", new wincNS, nullptr, "imaging.html#intensityProfile", -4) !=
            0 ||
        !dialog.hasController())
        return 2;
    dialog.setItemString(20, title);
    dialog.setItemText(3, "%g", settings.Rxy);
    dialog.setItemText(4, "%g", settings.S);
    dialog.setItemText(5, "%g", settings.back);
    long tag = 0;
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return 2;
    // Focus moves to the window before the fields are read, so none of them is still the focused
    // one at that point.
    if (kv::host::DialogHost* h = kv::host::dialogHost(); h && dialog.window())
        h->makeFirstResponderSelf(dialog.window());
    settings.Rxy = dialog.itemDoubleValue(3);
    settings.S = dialog.itemDoubleValue(4);
    settings.back = dialog.itemDoubleValue(5);
    return 1;
}

} // namespace

void installDendriteFitPanel()
{
    graph::IntensityPlot::setSettingsPanel(runDendriteFitPanel);
}

// Programs that link the profile window get the settings panel from the start.
bool kdDendriteFitPanelInstalled = (installDendriteFitPanel(), true);

// The image window's profile check box closes the image's window, or opens one
// and shows on when it opened.
bool kdProfileToolBoxInstalled = (BioImageToolPanel::toggleIntensityProfile = [](BioImage& image) {
    // The state has to be read before the toggle changes it. The result is true only when a window
    // was opened by this call; closing one and failing to open one both give false.
    const bool wasOpen = IntensityProfileController::instanceWithBioImage(&image) != nullptr;
    IntensityProfileController::toggle(image);
    return !wasOpen && IntensityProfileController::instanceWithBioImage(&image) != nullptr;
}, true);

// A released controller may still be in the window list until its deferred deletion runs. Skipping
// it lets a new profile be opened for the same image right after the old one was closed.
IntensityProfileController* IntensityProfileController::instanceWithBioImage(const BioImage* image)
{
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* p = dynamic_cast<IntensityProfileController*>(*all.at(i)); p && !p->released_ && p->img_ == image)
            return p;
    return nullptr;
}

// Returns null when the window cannot be loaded. Otherwise the object owns itself and is deleted
// through closeAndRelease, so callers must not delete it.
IntensityProfileController* IntensityProfileController::initWithBioImage(BioImage& image)
{
    auto* self = new IntensityProfileController;
    self->controller_ = new wincNS;
    if (self->loadNibWindow("IntensityProfile", self->controller_) != 0 || !self->controller_->widget()) {
        delete self;
        return nullptr;
    }
    QWidget* root = self->controller_->widget();
    QWidget* placeholder = root->findChild<QWidget*>("graphView");
    self->graphView_ = new GraphViewNS(root);
    // The placeholder only supplies the geometry, which must be read before it is deleted. Without
    // one, the graph fills the window except for 36 pixels of its height.
    self->graphView_->setGeometry(placeholder ? placeholder->geometry() : QRect(0, 0, root->width(), root->height() - 36));
    delete placeholder;
    self->graphView_->delegate = self;
    graph::Graph& g = *self->graphView_->graph();
    g.plots.truncate(0);
    self->graphView_->show();
    // The field's signal goes through an object that goes with this one.
    self->context_ = new QObject(root);
    // The line width: typed, or slid in steps of 1 within 1 ... 65535.
    if (SlideTextEditNS* field = integerSlideFieldInPlaceOf(root->findChild<QLineEdit*>("widthTE"), 1, 65535, 1)) {
        QObject::connect(field, &QLineEdit::editingFinished, self->context_, [self] { self->widthAction(); });
        // The callback belongs to the field and could run after this object is gone; the weak
        // pointer tells it not to touch self then.
        field->onAction = [self, alive = std::weak_ptr<const void>(self->liveness())](SlideTextEditNS*) {
            if (!alive.expired())
                self->widthAction();
        };
    }

    // This creates the knob that is dereferenced below, so it has to come before the line is
    // placed.
    self->setImg(&image);
    self->model_.width = 1;
    // The line runs across the middle of the image, from 20 % to 80 % of its width.
    rectT<double> extent = self->knob_->binnedPosRange();
    // The image's first sub-rectangle is preferred; the knob's range is used when either of its
    // sides is 0.
    if (const rectT<int> s = image.subRect(0); s.s.x != 0 && s.s.y != 0)
        extent = rectT<double>(s.o.x, s.o.y, s.s.x, s.s.y);
    self->model_.placeLine(extent);
    self->knob_->setBinnedPos({self->model_.binnedPos[0], self->model_.binnedPos[1]});

    // Below and to the left of the image window.
    kv::host::Window* own = self->window();
    if (kv::host::Window* iw = image.window(); own && iw) {
        const kv::host::Rect f = iw->frame();
        // Without room on the screen at the left of the image window, at its right.
        const double width = std::abs(own->frame().w);
        const kv::host::Rect screen = iw->screenVisibleFrame();
        // With the screen starting at 0, an image window at x = 300 and a profile 400 wide would
        // put the left edge at -100, so the profile goes to the image's right edge instead. A
        // screen width of 0 skips this test.
        const double x = screen.w != 0 && f.minX() - width < screen.minX() ? f.maxX() : f.minX() - width;
        own->setFrameTopLeftPoint(x, f.y);
    }
    setToolButton(image, true);
    self->setVisible(true);
    image.setNeedsDisplayInRect(nullptr);
    return self;
}

// Closing resets the tool button in detach. A failed opening never gets that far with an image
// set, so the button is switched off here.
void IntensityProfileController::toggle(BioImage& image)
{
    if (IntensityProfileController* open = instanceWithBioImage(&image))
        open->closeAndRelease();
    else if (!initWithBioImage(image))
        setToolButton(image, false);
}

IntensityProfileController::~IntensityProfileController()
{
    detach();
}

// Runs from closeAndRelease and again from the destructor; the null checks make the second run
// harmless.
void IntensityProfileController::detach()
{
    if (graphView_)
        graphView_->delegate = nullptr;
    if (knob_) {
        // The knob's links back to this object are cut before it lets go of the image and is
        // destroyed, so it cannot call back in between.
        knob_->delegate = nullptr;
        knob_->owner = nullptr;
        knob_->setImg(nullptr);
        knob_.reset();
    }
    if (img_) {
        setToolButton(*img_, false);
        img_->setNeedsDisplayInRect(nullptr);
        img_ = nullptr;
        source_.reset();
    }
}

// The source holds a reference to its image, so it is rebuilt for each new one. The knob is made
// once, for the first image, and afterwards only redirected.
void IntensityProfileController::setImg(BioImage* image)
{
    img_ = image;
    source_ = image ? std::make_unique<profile::BioImageSource>(*image) : nullptr;
    if (!knob_ && image) {
        knob_ = std::make_unique<IntensityProfileMouseHandlingKnob>(image);
        knob_->delegate = this;
        knob_->owner = this;
        knob_->lineWidth = model_.width;
    } else if (knob_) {
        knob_->setImg(image);
    }
}

void IntensityProfileController::setWidth(double w)
{
    model_.width = w;
}

void IntensityProfileController::widthAction()
{
    QWidget* root = controller_ && !released_ ? controller_->widget() : nullptr;
    auto* field = root ? root->findChild<QLineEdit*>("widthTE") : nullptr;
    if (!field)
        return;
    // The field takes whole widths of 1 to 65535.
    const double w = std::clamp(std::round(field->text().toDouble()), 1.0, 65535.0);
    field->setText(QString::number(w));
    model_.width = w;
    if (knob_)
        knob_->lineWidth = w;
    if (img_)
        img_->setNeedsDisplayInRect(nullptr);
    resetPlot();
}

// The knob is the authority on the line and the model only has a copy. The view coordinates can
// change without the line being edited, for example by zooming, so the copy is renewed before each
// use.
void IntensityProfileController::syncLine()
{
    if (!knob_)
        return;
    const BioImageMouseHandling::Segment b = knob_->binnedPos(), s = knob_->scrPos();
    model_.binnedPos[0] = b.x;
    model_.binnedPos[1] = b.y;
    model_.scrPos[0] = s.x;
    model_.scrPos[1] = s.y;
}

bool IntensityProfileController::graphViewLoadData(GraphViewNS* view)
{
    if (!img_ || !view)
        return false;
    syncLine();
    return model_.loadData(*view->graph(), source_.get());
}

// A range of 0 to 0 is the sign for loadData to take the channel's display range again, which it
// otherwise leaves alone.
void IntensityProfileController::resetDisprange()
{
    if (!graphView_)
        return;
    graph::Graph& g = *graphView_->graph();
    for (std::int64_t i = 0; i < g.plots.count(); ++i) {
        g.plots.at(i)->clear();
        graph::Axis::setDispRange(g.plots.at(i)->yAxis, 0, 0);
    }
    graphView_->update();
}

// Drops the curves without computing new ones; graphViewLoadData rebuilds them from the current
// line.
void IntensityProfileController::resetPlot()
{
    if (!graphView_)
        return;
    graphView_->clearDataAndSetNeedsDisplay();
    graph::Graph& g = *graphView_->graph();
    for (std::int64_t i = 0; i < g.plots.count(); ++i)
        g.plots.at(i)->recalcFlag = true;
}

void IntensityProfileController::mouseHandlingDragged(BioImageMouseHandling&)
{
    resetPlot();
    // The marker was computed for the line before the drag. The flag is cleared before the redraw
    // is requested, so the old places are painted without it.
    if (model_.showMousePosFlag) {
        model_.showMousePosFlag = false;
        invalidateImageRect(model_.invalRectInImage);
        invalidateGraphRect(model_.invalRectInGraph);
    }
}

// At width 3 and 200 % zoom the dot is 3 * 2 + 4 = 10 across. The model invalidates a square of 14
// around the same centre, so the dot stays within the redrawn area; a larger dot here needs a
// larger square there.
void IntensityProfileController::mouseHandlingDrawInImage(BioImageMouseHandling&, kv::Canvas& c, vec2<double> o)
{
    if (!model_.showMousePosFlag)
        return;
    const double d = model_.width * zoomFactor() + 4;
    kv::CanvasPath dot;
    dot.addEllipse({model_.curPosInBar.x + o.x - d / 2, model_.curPosInBar.y + o.y - d / 2, d, d});
    c.setFillColor(kMarkerColor);
    c.fillPath(dot);
}

void IntensityProfileController::mouseMovedInBioImage(vec2<double> pixel)
{
    if (!graphView_ || !knob_)
        return;
    syncLine();
    // Stays false when the knob has no view or the pointer is outside the visible part, which
    // makes the model remove a marker still shown.
    bool inside = false;
    if (BioImageView* v = knob_->view()) {
        const rectT<double> r = v->visiblePart();
        const vec2<double> m = v->mouseLocation();
        inside = m.x >= r.o.x && m.x <= r.o.x + r.s.x && m.y >= r.o.y && m.y <= r.o.y + r.s.y;
    }
    model_.mouseMovedLocal(inside, pixel, *graphView_->graph(), this);
}

void IntensityProfileController::graphViewMouseMoved(GraphViewNS* view)
{
    if (!view)
        return;
    syncLine();
    const kv::CanvasPoint p = view->mouseLocation();
    model_.graphMouseMoved(p.x, p.y, *view->graph(), this);
}

void IntensityProfileController::graphViewDrawPost(GraphViewNS* view)
{
    if (!model_.showMousePosFlag || !view || view->graph()->plots.count() == 0)
        return;
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return;
    // The first plot's axis is used because the model computed xInGraph and the redraw rectangle
    // from the same plot.
    const graph::Axis* y = view->graph()->plots.at(0)->yAxis;
    kv::CanvasPath line;
    line.moveTo(model_.xInGraph, y->pixelPosition);
    line.lineTo(model_.xInGraph, y->pixelPosition + y->pixelLength);
    c->setStrokeColor(kMarkerColor);
    c->setLineWidth(1);
    c->strokePath(line);
}

void IntensityProfileController::invalidateImageRect(const rectT<double>& r)
{
    if (knob_)
        if (BioImageView* v = knob_->view())
            v->invalRectInEachPanel(r);
}

void IntensityProfileController::invalidateGraphRect(const rectT<double>& r)
{
    if (graphView_) {
        // the graph's y grows upward, the widget's downward
        const int h = graphView_->height();
        // In a view 300 high, a rectangle at y = 20 with height 200 starts at 300 - 20 - 200 = 80
        // from the top. Rounding outward and adding a pixel on each side covers the edges of the
        // thin line.
        graphView_->update(QRectF(r.o.x, h - r.o.y - r.s.y, r.s.x, r.s.y).toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

double IntensityProfileController::zoomFactor() const
{
    return img_ ? img_->zoomPercent * 0.01 : 1;
}

// After release, messages go only to the base class, as the image and the knob are gone by then.
int IntensityProfileController::message(messageT* m)
{
    if (!m || released_)
        return windowT::message(m);
    // The parameter is only compared as an address and not dereferenced, so messages about other
    // images are told apart without touching them.
    const bool own = img_ && reinterpret_cast<const BioImage*>(m->param1) == img_;
    switch (m->code) {
    case msgWindowMenuEntry: {
        kv::Value entry = kv::Value::dictionary();
        entry.set("title", kv::Value("intensity profile"));
        m->object = entry;
        m->objectRef = window();
        return 0;
    }
    case 31159:
        if (own)
            resetDisprange();
        break;
    case 31053:
        if (own) {
            // Returns at once, since the window is closed and this object is waiting for deletion;
            // the base class does not see this message.
            closeAndRelease();
            return 0;
        }
        break;
    default: break;
    }
    return windowT::message(m);
}

void IntensityProfileController::requestClose()
{
    closeAndRelease();
}

void IntensityProfileController::closeAndRelease()
{
    if (released_)
        return;
    // Set before anything is torn down, so a close request arising from the steps below returns at
    // the check above.
    released_ = true;
    // Deleting the context object disconnects the width field's signal before the rest is taken
    // apart.
    delete context_;
    context_ = nullptr;
    // The image may be going away: leave it now, not when this object goes.
    detach();
    close();
    // Deletion waits for a later turn of the queue because callers such as message and
    // requestClose are still running inside this object.
    kv::dispatch::async([this] { delete this; });
}

/*
 * Draws one graph of plots and axes into any canvas and carries the user's changes to its axes,
 * fonts and data back into it. Painting, image rendering and PDF output all go through drawRect,
 * which loads missing data first and leaves out the mouse and host overlays when the target is not
 * the screen. The delegate may be null, so calls to it are guarded and fall back to the graph's
 * own content. The axis and font commands act on axisForContextualMenu, which must be set
 * beforehand, and they finish by requesting a repaint. Canvas coordinates have y growing upward,
 * so positions coming from Qt are flipped with the view's height.
 */
#include "plot/graph/GraphViewNS.h"

#include <QBuffer>
#include <QCursor>
#include <QDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cmath>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

GraphViewNS::GraphViewNS(QWidget* parent) : QWidget(parent), graph_(std::make_unique<graph::Graph>(this))
{
    // Without tracking, Qt delivers move events only while a button is held, and hovering could
    // not be followed.
    setMouseTracking(true);
    setToolTip(QStringLiteral("Drag mouse with Option key pressed to drag'n-drop this image."));
}

GraphViewNS::~GraphViewNS()
{
    // The graph holds this view as its host. Members are destroyed in reverse order of
    // declaration, so name_ and scatteredAnalyze_ would go before graph_; resetting it here
    // destroys the graph while its host is still whole.
    graph_.reset();
}

graph::Rect GraphViewNS::bounds() const
{
    return {0, 0, double(width()), double(height())};
}

kv::CanvasPoint GraphViewNS::mouseLocation() const
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    // Qt counts y from the top, the graph from the bottom: in a view 300 high, a cursor at Qt y 40
    // gives 260.
    return {double(p.x()), double(height() - p.y())};
}

void GraphViewNS::scheduleTrackingAreasUpdate()
{
    // The zero timer runs the update from the event loop, after the current handler has returned.
    // The view may be deleted in between, so the callback goes through a guarded pointer.
    QPointer<GraphViewNS> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->updateTrackingAreas();
    });
}

kv::host::Window* GraphViewNS::hostWindow() const
{
    return window() ? kv::qt::QtWindow::of(window()) : nullptr;
}

kv::host::View* GraphViewNS::hostView() const
{
    return kv::qt::QtView::of(const_cast<GraphViewNS*>(this));
}

// Tells whether the scatter analysis still belongs to a plot of this graph. The remembered pointer
// is only compared, never dereferenced, so it may refer to a plot that is already gone. When no
// plot matches, the analysis is marked invalid, which means that drawing, too, can change this
// state.
bool GraphViewNS::testMouseDownPlot()
{
    if (!scatteredAnalyze_.valid)
        return false;
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
        if (graph_->plots.at(i) == mouseDownPlot)
            return true;
    scatteredAnalyze_.valid = false;
    return false;
}

kv::Value GraphViewNS::paramForStore() const
{
    kv::Value archive = graph_->archive();
    // A null archive gives a null value rather than a dictionary with an empty entry, so a caller
    // can tell that there is nothing to store.
    if (archive.isNull())
        return {};
    kv::Value d = kv::Value::dictionary();
    d.set("graph", archive);
    return d;
}

void GraphViewNS::setParam(const kv::Value& param)
{
    graph_->restore(param.get("graph"));
}

bool GraphViewNS::loadData()
{
    return delegate ? delegate->graphViewLoadData(this) : false;
}

// Loads only when the delegate asks for it, when there are no plots, or when some plot is empty.
// The scan stops at the first empty plot: with three plots of which the second is empty, it ends
// after index 1 and loads. True without a load means the present data are usable.
bool GraphViewNS::tryLoadData()
{
    bool need = (delegate && delegate->graphViewLoadDataNeeded(this)) || graph_->plots.count() == 0;
    for (std::int64_t i = 0; !need && i < graph_->plots.count(); ++i)
        need = graph_->plots.at(i)->isEmpty();
    return need ? loadData() : true;
}

void GraphViewNS::freeData()
{
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
        graph_->plots.at(i)->clear();
    // The hit index refers to data that have just been cleared; -1 stands for no plot, and
    // drawRect then finds no hit mark to draw.
    graph_->mouseHitPlotIndex = -1;
}

void GraphViewNS::clearDataAndSetNeedsDisplay()
{
    // update() only queues a paint event, so the data are already freed when the paint comes, and
    // that paint reloads them through tryLoadData.
    update();
    freeData();
}

void GraphViewNS::drawRect(kv::Canvas& canvas, const graph::Rect& dirty, bool onScreen)
{
    if (noDrawInLiveResize && inLiveResize)
        return;
    // Plots, axes and title take no canvas argument. They rely on this scope for the current
    // canvas and on the next one for the kind of target, so both must be alive before anything
    // draws.
    kv::CurrentCanvasScope current(canvas);
    graph::DrawsToScreenScope target(onScreen);
    if (!onScreen) {
        // The view's own colour wins, then the shared export colour, then white. It is filled
        // before loading, so an export without data still has its background.
        canvas.setFillColor(backgroundColor ? *backgroundColor
                                            : graph::exportBackgroundColor.value_or(kv::Color::white()));
        canvas.fillRect(dirty);
    }
    if (!tryLoadData())
        return;
    graph::Graph& g = *graph_;
    // Axes are placed before the delegate and the plots draw, since later steps turn values into
    // pixels through them.
    g.adjustAxesLocation();
    if (delegate)
        delegate->graphViewDrawPre(this);
    // Fit ranges get a pass of their own ahead of the curves; drawn in one loop, a later plot's
    // range would cover an earlier plot's curve.
    for (std::int64_t i = 0; i < g.plots.count(); ++i)
        g.plots.at(i)->drawFitRange();
    for (std::int64_t i = 0; i < g.plots.count(); ++i)
        g.plots.at(i)->draw();
    for (std::int64_t i = 0; i < g.xaxes.count(); ++i)
        g.xaxes.at(i)->draw(false);
    for (std::int64_t i = 0; i < g.yaxes.count(); ++i)
        g.yaxes.at(i)->draw(false);
    g.title.drawAtTopCentre(std::nullopt);
    if (testMouseDownPlot() && mouseDownPlot) {
        const graph::Axis& X = *mouseDownPlot->xAxis;
        const graph::Axis& Y = *mouseDownPlot->yAxis;
        kv::CanvasStateScope keep(canvas);
        canvas.setStrokeColor(kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3));
        canvas.setLineWidth(1);
        const ScatteredAnalysis& s = scatteredAnalyze_;
        if (!s.quadrantMode) {
            // Both edges are converted from values instead of scaling the size: an origin of 10
            // and a size of 5 convert 10 and 15 separately, which holds whatever the axis's
            // mapping from values to pixels is.
            const double x0 = X.valueToPixel(s.roiReal.o.x), x1 = X.valueToPixel(s.roiReal.o.x + s.roiReal.s.x);
            const double y0 = Y.valueToPixel(s.roiReal.o.y), y1 = Y.valueToPixel(s.roiReal.o.y + s.roiReal.s.y);
            canvas.strokeRect(graph::standardRect({x0, y0, x1 - x0, y1 - y0}));
        } else {
            const double y = Y.valueToPixel(s.divideQuadrantThres.y), x = X.valueToPixel(s.divideQuadrantThres.x);
            // Each threshold line spans the other axis's pixels: with X starting at pixel 40 and
            // 300 long, the horizontal line runs from 40 to 340.
            canvas.strokeLine(X.pixelPosition, y, X.pixelPosition + X.pixelLength, y);
            canvas.strokeLine(x, Y.pixelPosition, x, Y.pixelPosition + Y.pixelLength);
        }
    }
    // What follows depends on the mouse or is the host's screen overlay, so images and PDFs end
    // here. graphViewDrawPre, in contrast, has run for both kinds of target.
    if (!onScreen)
        return;
    if (graph::Plot* p = g.plots.at(g.mouseHitPlotIndex))
        p->drawMouseHit();
    if (delegate)
        delegate->graphViewDrawPost(this);
    kv::CanvasStateScope keep(canvas);
    canvas.setFillColor(kv::Color::rgb(0, 0, 0, 0.4));
    canvas.setBlendMode(kv::BlendMode::Normal);
    for (refsT<graph::Axis>* list : {&g.xaxes, &g.yaxes})
        for (std::int64_t i = 0; i < list->count(); ++i)
            if (list->at(i)->mouseInside)
                canvas.fillRect(list->at(i)->mouseArea());
    placard.draw();
}

void GraphViewNS::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter, true, height());
    const QRect r = event->rect();
    // The flipped origin is the rectangle's lower edge, so its height is subtracted as well: in a
    // view 300 high, a Qt rectangle at y 40 with height 50 starts at 210 and reaches up to 260.
    drawRect(canvas, {double(r.x()), double(height() - r.y() - r.height()), double(r.width()), double(r.height())},
             true);
}

QImage GraphViewNS::renderImage()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before anything is painted on it.
    image.fill(Qt::transparent);
    kv::QtImageCanvas canvas(image, true);
    drawRect(canvas, bounds(), false);
    return image;
}

std::vector<std::uint8_t> GraphViewNS::pdfData()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one device unit equals one point, so a view 400 wide fills a page
        // 400 points wide without scaling.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(QSizeF(width(), height()), QPageSize::Point));
        QPainter painter(&writer);
        {
            // The canvas lives in its own block so that it is gone before the subviews paint with
            // the same painter, which they use with y down.
            kv::QtCanvas canvas(painter, true, height());
            drawRect(canvas, bounds(), false);
        }
        drawSubviewsForPdf(painter);
    }
    // The bytes are read only after the enclosing block has ended: the painter is destroyed first,
    // then the writer, and that completes the PDF in the buffer.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void GraphViewNS::viewDidEndLiveResize()
{
    inLiveResize = false;
    // Paints were skipped during the resize only under this flag, so only then is a catch-up paint
    // needed.
    if (noDrawInLiveResize)
        update();
}

void GraphViewNS::axisChanged(graph::Axis* axis)
{
    // Null is accepted so that optimizeAllAxes can pass a plot's y axis without checking it.
    if (!axis)
        return;
    if (delegate)
        delegate->graphViewAxisChanged(this, axis);
    scaleChangedFlag = true;
    update();
}

void GraphViewNS::optimizeAxis()
{
    if (!axisForContextualMenu)
        return;
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
        graph_->plots.at(i)->resetAxisRange(axisForContextualMenu);
    axisChanged(axisForContextualMenu);
}

void GraphViewNS::optimizeAllAxes()
{
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i) {
        graph::Plot* p = graph_->plots.at(i);
        p->resetAxisRange(p->xAxis);
        if (p->yAxis)
            p->resetAxisRange(p->yAxis);
        axisChanged(p->xAxis);
        axisChanged(p->yAxis);
    }
}

void GraphViewNS::useScalebar()
{
    graph::Axis* a = axisForContextualMenu;
    if (!a)
        return;
    a->useScalebar = !a->useScalebar;
    if (a->useScalebar)
        a->scalebar.askLength();
    update();
}

// Works on the field texts alone, so it runs without the dialog. Tag 5 swaps and then applies:
// "2.00" and "8.00" become a start of 8 and an end of 2. The swap reaches the caller's strings
// even when no axis is set. Text that is not a number is read by strtod as 0.
bool GraphViewNS::axisRangeDialogAction(long tag, std::string& startField, std::string& endField)
{
    graph::Axis* a = axisForContextualMenu;
    if (tag == 5)
        std::swap(startField, endField);
    if ((tag == 3 || tag == 4 || tag == 5) && a) {
        graph::Axis::setDispRange(a, std::strtod(startField.c_str(), nullptr), std::strtod(endField.c_str(), nullptr));
        axisChanged(a);
    }
    return tag == 1 || tag == 2;
}

void GraphViewNS::modifyAxisRange()
{
    graph::Axis* a = axisForContextualMenu;
    if (!a)
        return;
    // The dialog "GraphViewNS_modifyAxisRangeDialog": fields 3 and 4, swap 5, OK 1, Cancel 2.
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("GraphViewNS_modifyAxisRangeDialog"));
    auto* layout = new QHBoxLayout(&dialog);
    auto* start = new QLineEdit(QString::fromStdString(stringf("%.2f", a->dispStart)), &dialog);
    // The second field shows the end, not the width: a start of 10 and a width of 5 give "10.00"
    // and "15.00".
    auto* end = new QLineEdit(QString::fromStdString(stringf("%.2f", a->dispStart + a->dispWidth)), &dialog);
    auto* swap = new QPushButton(QStringLiteral("swap"), &dialog);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    start->setProperty("tag", 3);
    end->setProperty("tag", 4);
    swap->setProperty("tag", 5);
    ok->setProperty("tag", 1);
    cancel->setProperty("tag", 2);
    for (QWidget* w : std::initializer_list<QWidget*>{start, end, swap, ok, cancel})
        layout->addWidget(w);
    long endedWith = 0;
    // Captures locals by reference, which is sound because exec() below blocks until the dialog
    // ends. The texts are written back because a swap changes them; setText does not emit
    // editingFinished, so this does not call the handler again.
    auto handle = [&](long tag) {
        std::string s = start->text().toStdString(), e = end->text().toStdString();
        const bool ends = axisRangeDialogAction(tag, s, e);
        start->setText(QString::fromStdString(s));
        end->setText(QString::fromStdString(e));
        if (ends) {
            endedWith = tag;
            dialog.done(int(tag));
        }
    };
    QObject::connect(start, &QLineEdit::editingFinished, &dialog, [&] { handle(3); });
    QObject::connect(end, &QLineEdit::editingFinished, &dialog, [&] { handle(4); });
    QObject::connect(swap, &QPushButton::clicked, &dialog, [&] { handle(5); });
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { handle(1); });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] { handle(2); });
    dialog.exec();
    // The edit handlers have already applied finished edits while the dialog was open; this last
    // pass applies the fields as they stand, except after Cancel. The line edits are children of
    // the dialog, which is still alive here.
    if (endedWith != 2) {
        std::string s = start->text().toStdString(), e = end->text().toStdString();
        axisRangeDialogAction(3, s, e);
    }
}

namespace {
// Shows a modeless font dialog that deletes itself on closing and sends each font choice to the
// view at once. The current font is set before the signal is connected, so preselecting it does
// not count as a choice.
void openFontDialog(GraphViewNS* view)
{
    auto* dialog = new QFontDialog(view->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (graph::Axis* a = view->axisForContextualMenu)
        if (std::optional<kv::Font> f = a->attributes().font)
            dialog->setCurrentFont(kv::QtCanvas::toQFont(*f));
    QPointer<GraphViewNS> target(view);
    QObject::connect(dialog, &QFontDialog::currentFontChanged, dialog, [target](const QFont& f) {
        // The dialog may outlive the view, hence the guarded pointer. pointSizeF() is -1 for a
        // font sized in pixels, and 12 is used then.
        if (target)
            target->changeFont(kv::Font{f.family().toStdString(), f.pointSizeF() > 0 ? f.pointSizeF() : 12, f.bold(),
                                        f.italic()});
    });
    dialog->show();
    view->fontPanel = dialog;
}
} // namespace

void GraphViewNS::windowResignedMain()
{
    if (fontPanel)
        fontPanel->close();
    // A dialog that deletes itself on close is destroyed later from the event loop, so the pointer
    // would not be null yet; clearing it makes the panel count as gone immediately.
    fontPanel = nullptr;
}

void GraphViewNS::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !fontPanel)
        return;
    // Checked once activation has settled: the font dialog itself taking the focus
    // is not the window resigning main.
    QPointer<GraphViewNS> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window() && !self->window()->isActiveWindow() &&
            !(self->fontPanel && self->fontPanel->isActiveWindow()))
            self->windowResignedMain();
    });
}

void GraphViewNS::changeFontOfThisAxis()
{
    if (!axisForContextualMenu)
        return;
    // The flag is read by changeFont at each choice, not when the dialog opens, so it must keep
    // its value while the dialog is showing.
    fontChoiceForAllAxis = false;
    openFontDialog(this);
}

void GraphViewNS::changeFontOfThisGraph()
{
    fontChoiceForAllAxis = true;
    openFontDialog(this);
}

void GraphViewNS::drawMouseHitLabel(graph::Plot* plot)
{
    kv::host::View* v = hostView();
    const std::optional<std::string> text = plot ? plot->mouseHitLabelText() : std::nullopt;
    if (!text) {
        // With no plot or no hit text, the placard gets an empty text, so an old read-out does not
        // stay behind.
        placard.setText("", v, {0, 0}, false);
        return;
    }
    // The size is measured first because the label's left position depends on its width and on the
    // width of the view.
    const vec2<double> size = placard.sizeWithText(*text, v, false);
    placard.setText(*text, v, {plot->mouseHitLabelLeft(size.x, double(width())), 0}, false);
}

void GraphViewNS::changeFont(const kv::Font& font)
{
    if (!axisForContextualMenu)
        return;
    if (fontChoiceForAllAxis) {
        for (std::int64_t i = 0; i < graph_->xaxes.count(); ++i)
            graph_->xaxes.at(i)->setFont(font);
        for (std::int64_t i = 0; i < graph_->yaxes.count(); ++i)
            graph_->yaxes.at(i)->setFont(font);
    } else {
        axisForContextualMenu->setFont(font);
    }
    update();
}

void GraphViewNS::setAsDefaultFont()
{
    if (!axisForContextualMenu)
        return;
    const kv::Value font = axisForContextualMenu->textAttributes().get("NSFont");
    if (!font.isNull())
        Pref("GraphViewNS_defaultFont").setValue(font);
}

std::vector<std::string> GraphViewNS::writableTypesForPasteboard()
{
    return {"application/pdf", "text/plain"};
}

std::string GraphViewNS::textOutWithDelimiter(const std::string& delimiter)
{
    if (delegate) {
        std::string t = delegate->textoutOfGraphView(this, delimiter);
        // An empty answer, which is also the delegate's default, means the host has no text of its
        // own, and the plots' texts are joined in list order instead.
        if (!t.empty())
            return t;
    }
    std::string out;
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
        out += graph_->plots.at(i)->dataText(delimiter);
    return out;
}

std::optional<std::vector<std::uint8_t>> GraphViewNS::pasteboardPropertyListForType(const std::string& type)
{
    if (type == "application/pdf")
        return pdfData();
    if (type == "text/plain") {
        const std::string t = textOutWithDelimiter("\t");
        return std::vector<std::uint8_t>(t.begin(), t.end());
    }
    return std::nullopt;
}

kv::host::PasteboardWriters GraphViewNS::pasteboardWriters()
{
    kv::host::PasteboardWriter self;
    // The PDF is rendered now rather than on demand, so the pasteboard holds the graph as it
    // looked when copying.
    self.data.emplace_back("application/pdf", pdfData());
    self.hasText = true;
    self.text = textOutWithDelimiter("\t");
    // The graph's own item comes first and the host's extras follow in the order they were given.
    kv::host::PasteboardWriters writers{self};
    if (delegate)
        for (kv::host::PasteboardWriter& w : delegate->graphViewExtraPasteboardItems(this))
            writers.push_back(std::move(w));
    return writers;
}

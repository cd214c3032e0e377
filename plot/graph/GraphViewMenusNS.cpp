// The graph view's context menus, copying and exports, its text information
// box, and its answers to the mouse: axis pan, zoom and move, fit-range drags,
// the scatter analysis of marker plots and the drag of the whole graph.
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "bridges/excel.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtLiveResize.h"
#include "platform/status.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/TextInfoBoxNS.h"
#include "plot/graph/igorExport.h"

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool within(double v, double a, double len)
{
    return len >= 0 ? (v >= a && v <= a + len) : (v >= a + len && v <= a);
}

bool inRect(const kv::CanvasRect& r, kv::CanvasPoint p)
{
    return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

void writeText(const std::string& text)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb || text.empty())
        return;
    kv::host::PasteboardWriter w;
    w.hasText = true;
    w.text = text;
    pb->clear();
    pb->write({w});
}

constexpr const char* kQuadrants = "divide to quadrants";

} // namespace

int rectHitTest(const rectT<double>& r0, double x, double y, double tol, EdgeFlags& f)
{
    const double x0 = std::min(r0.o.x, r0.o.x + r0.s.x), x1 = std::max(r0.o.x, r0.o.x + r0.s.x);
    const double y0 = std::min(r0.o.y, r0.o.y + r0.s.y), y1 = std::max(r0.o.y, r0.o.y + r0.s.y);
    f = {};
    if (x < x0 - tol || x > x1 + tol || y < y0 - tol || y > y1 + tol)
        return 0;
    f.lf = std::fabs(x - x0) <= tol;
    f.rt = !f.lf && std::fabs(x - x1) <= tol;
    f.bm = std::fabs(y - y0) <= tol;
    f.tp = !f.bm && std::fabs(y - y1) <= tol;
    if ((f.lf || f.rt) && (f.tp || f.bm))
        return 3;
    if (f.lf || f.rt || f.tp || f.bm)
        return 2;
    return 1;
}

// ---- hit tests and menus ---------------------------------------------------------------

graph::Axis* GraphViewNS::whichAxis(kv::CanvasPoint p)
{
    for (refsT<graph::Axis>* list : {&graph_->xaxes, &graph_->yaxes})
        for (std::int64_t i = 0; i < list->count(); ++i)
            if (inRect(list->at(i)->mouseArea(), p))
                return list->at(i);
    return nullptr;
}

graph::Plot* GraphViewNS::whichPlot(kv::CanvasPoint p, bool* onFit)
{
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i) {
        graph::Plot* pl = graph_->plots.at(i);
        const graph::Axis& X = *pl->xAxis;
        const graph::Axis& Y = *pl->yAxis;
        if (!within(p.x, X.pixelPosition, X.pixelLength) || !within(p.y, Y.pixelPosition, Y.pixelLength))
            continue;
        if (onFit) {
            *onFit = false;
            if (pl->fitType != 0) {
                auto px = [&](double v) {
                    return X.dispWidth == 0 ? X.pixelPosition
                                            : X.pixelPosition + (v - X.dispStart) * X.pixelLength / X.dispWidth;
                };
                const double a = px(pl->fitRange[0]), b = px(pl->fitRange[1]);
                *onFit = p.x >= std::min(a, b) && p.x <= std::max(a, b);
            }
        }
        return pl;
    }
    return nullptr;
}

kv::host::Menu* GraphViewNS::axisMenu()
{
    if (!axisMenu_ && kv::host::host()) {
        kv::host::Host* h = kv::host::host();
        axisMenu_ = h->createMenu("");
        axisMenu_->setDelegate(this);
        axisMenu_->setAutoenablesItems(true);
        axisMenu_->addItem("optimize (or double click)", "optimizeAxis:", "", 0, 0);
        axisMenu_->addItem("optimize all axes", "optimizeAllAxes:", "", 0, 0);
        axisMenu_->addItem("axis range...", "modifyAxisRange:", "", 0, 0);
        kv::host::MenuItem* font = axisMenu_->addItem("font", "", "", 0, 0);
        fontMenu_ = h->createMenu("font");
        fontMenu_->setDelegate(this);
        fontMenu_->addItem("set font of this axis", "changeFontOfThisAxis:", "", 0, 0);
        fontMenu_->addItem("set font of all axes of this graph", "changeFontOfThisGraph:", "", 0, 0);
        fontMenu_->addItem("set current font as default graph tick label", "setAsDefaultFont:", "", 0, 0);
        font->setSubmenu(fontMenu_.get());
        axisMenu_->addItem("scale bar", "useScalebar:", "", 0, 0);
    }
    return axisMenu_.get();
}

kv::host::Menu* GraphViewNS::plotMenu()
{
    if (!plotMenu_ && kv::host::host()) {
        plotMenu_ = kv::host::host()->createMenu("");
        plotMenu_->setDelegate(this);
        plotMenu_->setAutoenablesItems(false);
    }
    return plotMenu_.get();
}

kv::host::Menu* GraphViewNS::menuForEvent(kv::CanvasPoint p)
{
    if (graph::Axis* a = whichAxis(p)) {
        axisForContextualMenu = a;
        return axisMenu();
    }
    return plotMenu();
}

void GraphViewNS::menuNeedsUpdate(kv::host::Menu* menu)
{
    if (menu && menu == axisMenu_.get()) {
        kv::host::MenuItem* bar = menu->item(menu->itemCount() - 1);
        if (bar)
            bar->setChecked(axisForContextualMenu && axisForContextualMenu->useScalebar);
    } else if (menu && menu == plotMenu_.get()) {
        rebuildPlotMenu(mouseLocation());
    }
}

void GraphViewNS::rebuildPlotMenu(kv::CanvasPoint mouse)
{
    kv::host::Menu* m = plotMenu();
    if (!m)
        return;
    m->removeAllItems();
    fitMenu_.reset();
    targetPlotIndex_ = -1;
    for (std::int64_t i = 0; i < graph_->plots.count() && targetPlotIndex_ < 0; ++i) {
        const graph::Plot* p = graph_->plots.at(i);
        if (within(mouse.x, p->xAxis->pixelPosition, p->xAxis->pixelLength) &&
            within(mouse.y, p->yAxis->pixelPosition, p->yAxis->pixelLength))
            targetPlotIndex_ = long(i);
    }
    graph::Plot* target = graph_->plots.at(targetPlotIndex_);
    m->addItem("optimize all axes", "optimizeAllAxes:", "", 0, 0);
    if (delegate)
        delegate->graphViewAddMenuItem(this, m);
    kv::host::MenuItem* fit = m->addItem("fit", "", "", 0, 0);
    if (target) {
        fitMenu_ = kv::host::host()->createMenu("fit");
        fitMenu_->setDelegate(this);
        fitMenu_->setAutoenablesItems(false);
        fit->setSubmenu(fitMenu_.get());
        target->buildContextMenu(m, fitMenu_.get());
    }
    kv::host::MenuItem* width = m->addItem("measure width mode (space key to Copy)", "widthMode:", "", 0, 0);
    width->setChecked(graph_->modeFlag);
    width->setToolTip("measure width mode: measures width of graph at levels pointed by mouse");
    if (target && target->drawsMarkers())
        m->addItem(stringf("analysis: %@", plotAnalysisMethod()), "switchScatteredAnalyzeMethod:", "", 0, 0);
    if (target && scatteredAnalyze_.valid)
        m->addItem(stringf("hide [%@] (or double click)", plotAnalysisMethod()), "hideScatteredAnalyzeResult:", "",
                   0, 0);
    m->addSeparator();
    m->addItem("copy", "copy:", "", 0, 0);
    m->addItem("copy as tab deliminated text", "copyAsTabDeliminatedText:", "", 0, 0);
    m->addItem("copy as CSV", "copyAsCSV:", "", 0, 0);
    m->addItem("to Excel", "toExcel:", "", 0, 0);
    addExportMenuItems(m);
}

void GraphViewNS::addExportMenuItems(kv::host::Menu* menu)
{
    menu->addItem("export to Igor", "sendToIgor:", "", 0, 0);
    menu->addItem("export to R", "exportToR:", "", 0, 0);
}

void GraphViewNS::menuItemChosen(kv::host::MenuItem* item)
{
    if (delegate && delegate->graphViewMenuItemChosen(this, item))
        return;
    const std::string a = item->action();
    if (a == "optimizeAxis:") optimizeAxis();
    else if (a == "optimizeAllAxes:") optimizeAllAxes();
    else if (a == "modifyAxisRange:") modifyAxisRange();
    else if (a == "changeFontOfThisAxis:") changeFontOfThisAxis();
    else if (a == "changeFontOfThisGraph:") changeFontOfThisGraph();
    else if (a == "setAsDefaultFont:") setAsDefaultFont();
    else if (a == "useScalebar:") useScalebar();
    else if (a == "widthMode:") widthMode();
    else if (a == "switchScatteredAnalyzeMethod:") switchScatteredAnalyzeMethod();
    else if (a == "hideScatteredAnalyzeResult:") hideScatteredAnalyzeResult();
    else if (a == "copy:") copy();
    else if (a == "copyAsTabDeliminatedText:") copyAsText("\t");
    else if (a == "copyAsCSV:") copyAsText(",");
    else if (a == "toExcel:") toExcel();
    else if (a == "sendToIgor:") sendToIgor();
    else if (a == "exportToR:") exportToR();
    else if (a == "plotMenu:") plotMenuAction(item);
}

void GraphViewNS::plotMenuAction(kv::host::MenuItem* item)
{
    graph::Plot* target = graph_->plots.at(targetPlotIndex_);
    if (!target) {
        updateTextInfoBox();
        return;
    }
    target->contextMenuAction(item);
    const std::string title = item->title();
    if (startsWith(title, "line width")) {
        for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
            graph_->plots.at(i)->lineWidth = double(float(target->lineWidth));
    } else if (startsWith(title, "marker size")) {
        const kv::Value size = target->properties.get("markerSize");
        if (graph_->plots.count() > 1 && !size.isNull())
            for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
                if (graph::Plot* p = graph_->plots.at(i); p != target)
                    p->properties = setDictionaryValue(p->properties, "markerSize", size);
    } else {
        updateTextInfoBox();
        return;
    }
    update();
    if (delegate)
        delegate->graphViewDrawPropertyChanged(this, target);
    updateTextInfoBox();
}

void GraphViewNS::widthMode()
{
    graph_->modeFlag = !graph_->modeFlag;
    update();
}

std::string GraphViewNS::plotAnalysisMethod()
{
    const kv::Value v = Pref("graphViewPlotAnalysis", kQuadrants).value(kQuadrants);
    return v.isString() ? *v.asString() : std::string(kQuadrants);
}

bool GraphViewNS::isRoiPlotAnalysis()
{
    return plotAnalysisMethod() != kQuadrants;
}

void GraphViewNS::switchScatteredAnalyzeMethod()
{
    Pref("graphViewPlotAnalysis").setValue(isRoiPlotAnalysis() ? kQuadrants : "ROI");
    scatteredAnalyze_.quadrantMode = !isRoiPlotAnalysis();
    update();
}

void GraphViewNS::hideScatteredAnalyzeResult()
{
    scatteredAnalyze_.valid = false;
    updateTextInfoBox();
    update();
}

// ---- copy and export ---------------------------------------------------------------------

void GraphViewNS::copy()
{
    kv::host::Host* h = kv::host::host();
    if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
        pb->clear();
        pb->write(pasteboardWriters());
    }
}

void GraphViewNS::copyAsText(const std::string& delimiter)
{
    writeText(textOutWithDelimiter(delimiter));
}

void GraphViewNS::toExcel()
{
    if (const int st = excel::pasteToNewExcelWorkbook(textOutWithDelimiter("\t")); st != 0)
        alertForError(st);
}

void GraphViewNS::sendToIgor()
{
    if (!tryLoadData())
        return;
    kv::host::Host* h = kv::host::host();
    const unsigned mods = h ? h->modifierFlags() : 0;
    const bool loud = (mods & kv::host::ModCommand) && (mods & kv::host::ModOption);
    if (const int st = igor::exportGraphToIgor(*graph_, name(), loud); st != 0)
        alertForError(st);
}

int GraphViewNS::exportGraphToR()
{
    if (!tryLoadData())
        return 0;
    std::string base = graph::legalRName(graph_->title.text);
    if (base.empty())
        base = "g";  // a graph without a title still needs names R accepts
    const std::int64_t n = graph_->plots.count();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = n < 2 ? base : stringf("%@_%d", base, int(i + 1));
        if (const std::int64_t st = graph_->plots.at(i)->exportToR(name, i == 0); st != 0)
            return int(st);
    }
    return 0;
}

void GraphViewNS::exportToR()
{
    if (const int st = exportGraphToR(); st != 0)
        alertForError(st);
}

// ---- the text information box ---------------------------------------------------------

std::string GraphViewNS::attributedStringForTextInfoBoxWithDelimiter(const std::optional<std::string>& delimiter)
{
    std::string fit;
    for (std::int64_t i = 0; i < graph_->plots.count(); ++i) {
        const std::optional<std::string> t = graph_->plots.at(i)->fitResultText(delimiter);
        if (t && !t->empty())
            fit += (fit.empty() ? "" : "\n") + *t;
    }
    std::string out = infotextAttributed;
    if (!out.empty() && !fit.empty())
        out += "\n";
    out += fit;
    if (testMouseDownPlot() && mouseDownPlot) {
        std::optional<std::string> stats;
        if (isRoiPlotAnalysis()) {
            if (std::fabs(trackingR.s.x * trackingR.s.y) > 1)
                stats = mouseDownPlot->statisticsInRect(scatteredAnalyze_.roiReal);
        } else {
            stats = mouseDownPlot->quadrantStatistics(delimiter, scatteredAnalyze_.divideQuadrantThres.x,
                                                      scatteredAnalyze_.divideQuadrantThres.y);
        }
        if (stats && !stats->empty()) {
            if (!out.empty())
                out += "\n";
            out += *stats;
        }
    }
    return out;
}

void GraphViewNS::updateTextInfoBox()
{
    const std::string text = attributedStringForTextInfoBoxWithDelimiter(std::nullopt);
    if (text.empty()) {
        if (textInfoBox_)
            textInfoBox_->hide();
        return;
    }
    if (!textInfoBox_)
        textInfoBox_ = new TextInfoBox(this);
    textInfoBox_->show();
    textInfoBox_->setInfoText(text);
}

void GraphViewNS::setInfotext(const std::string& text)
{
    infotextAttributed = text;
    updateTextInfoBox();
}

// ---- the mouse ---------------------------------------------------------------------------

namespace {

rectT<double> toData(const graph::Plot& p, const rectT<double>& r)
{
    const graph::Axis& X = *p.xAxis;
    const graph::Axis& Y = *p.yAxis;
    const double sx = X.pixelLength == 0 ? 0 : X.dispWidth / X.pixelLength;
    const double sy = Y.pixelLength == 0 ? 0 : Y.dispWidth / Y.pixelLength;
    return {X.pixelToValue(r.o.x), Y.pixelToValue(r.o.y), r.s.x * sx, r.s.y * sy};
}

vec2<double> dataPoint(const graph::Plot& p, kv::CanvasPoint m)
{
    vec2<double> v{p.xAxis->pixelToValue(m.x), p.yAxis->pixelToValue(m.y)};
    const graph::Plot::IntegerTypes t = p.integerTypes();
    if (t.x)
        v.x = std::floor(v.x);
    if (t.value)
        v.y = std::floor(v.y);
    return v;
}

} // namespace

void GraphViewNS::mouseDownAt(kv::CanvasPoint p, unsigned modifiers, int clickCount)
{
    mouseDownLoc_ = p;
    mouseDownAxis = nullptr;
    graph::Plot* previous = mouseDownPlot;
    ScatteredAnalysis& sa = scatteredAnalyze_;
    sa.duringMouseDrag = false;
    drawMouseHitLabel(nullptr);
    optionDrag_ = (modifiers & kv::host::ModOption) != 0;
    if (optionDrag_)
        return;
    if (textInfoBox_ && textInfoBox_->test(p) != 0) {
        textInfoBox_->originalFrame = textInfoBox_->frameRect();
        return;
    }
    if (graph::Axis* a = whichAxis(p)) {
        mouseDownAxis = a;
        if (clickCount == 2) {
            for (std::int64_t i = 0; i < graph_->plots.count(); ++i)
                if (graph::Plot* pl = graph_->plots.at(i); pl->xAxis == a || pl->yAxis == a)
                    pl->resetAxisRange(a);
            axisChanged(a);
            return;
        }
        minmaxOnMouseDown_ = {a->dispStart, a->dispEnd()};
        valOnMouseDown_ = a->pixelToValue(a->isHorizontal() ? p.x : p.y);
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    bool onFit = false;
    mouseDownPlot = whichPlot(p, &onFit);
    if (!mouseDownPlot)
        return;
    mouseDownOnFitbox = onFit;
    if (onFit) {
        mouseDownFitRange_[0] = mouseDownPlot->fitRange[0];
        mouseDownFitRange_[1] = mouseDownPlot->fitRange[1];
        return;
    }
    if (!mouseDownPlot->drawsMarkers())
        return;
    if (clickCount == 2 && sa.valid) {
        hideScatteredAnalyzeResult();
        return;
    }
    sa.quadrantMode = !isRoiPlotAnalysis();
    if (!sa.quadrantMode) {
        EdgeFlags f;
        prevTest_ = mouseDownPlot == previous && sa.valid ? rectHitTest(trackingR, p.x, p.y, 3, f) : 0;
        roiEdges_ = f;
        if (prevTest_ != 0)
            trackingR0_ = trackingR;
        else
            trackingR = {p.x, p.y, 0, 0};
        sa.roiReal = toData(*mouseDownPlot, trackingR);
    } else {
        sa.divideQuadrantThres = dataPoint(*mouseDownPlot, p);
    }
    sa.duringMouseDrag = sa.valid = true;
    updateTextInfoBox();
}

bool GraphViewNS::mouseDraggedTo(kv::CanvasPoint p, unsigned modifiers)
{
    const double dx = p.x - mouseDownLoc_.x, dy = p.y - mouseDownLoc_.y;
    ScatteredAnalysis& sa = scatteredAnalyze_;
    bool dragOut = false;
    if (textInfoBox_ && textInfoBox_->stat != 0) {
        const rectT<double> o = textInfoBox_->originalFrame;
        rectT<double> r = o;
        if (textInfoBox_->stat == 1) {
            const graph::Rect vis = bounds();
            r.o.x = dx >= 0 ? std::min(o.o.x + dx, vis.maxX() - 20) : std::max(o.o.x + dx, vis.minX() - o.s.x + 20);
            r.o.y = dy >= 0 ? std::min(o.o.y + dy, vis.maxY() - 20) : std::max(o.o.y + dy, vis.minY() - o.s.y + 20);
        } else if (textInfoBox_->testR.lf) {
            const double left = o.o.x + dx, right = o.o.x + o.s.x;
            r.o.x = std::min(left, right);
            r.s.x = std::fabs(right - left);
        } else if (textInfoBox_->testR.rt) {
            const double right = o.o.x + o.s.x + dx;
            if (right >= o.o.x) {
                r.s.x = right - o.o.x;
            } else {
                r.o.x = right;
                r.s.x = o.o.x - right;
            }
        }
        textInfoBox_->setFrameRect(r);
    } else if (graph::Axis* a = mouseDownAxis) {
        if (modifiers & kv::host::ModShift) {
            const graph::PerpendicularFrame pf = a->perpendicularFrame();
            const double c = a->isHorizontal() ? p.y : p.x;
            a->location = pf.pixelExtent == 0 ? 0 : (c - pf.pixelOrigin) / pf.pixelExtent;
        } else {
            const double along = a->isHorizontal() ? dx : dy, across = a->isHorizontal() ? dy : dx;
            const double f = std::max(0.001, 1 - 0.01 * across);
            const double s = a->pixelLength == 0 ? 0 : along * a->dispWidth / a->pixelLength;
            const double v = valOnMouseDown_;
            graph::Axis::setDispRange(a, v - (v - minmaxOnMouseDown_.x) * f - s,
                                      (minmaxOnMouseDown_.y - v) * f + v - s);
        }
        axisChanged(a);
    } else if (mouseDownOnFitbox && mouseDownPlot) {
        const graph::Axis& X = *mouseDownPlot->xAxis;
        const double w = X.dispWidth, P = X.pixelLength;
        const double h = (mouseDownFitRange_[1] - mouseDownFitRange_[0]) / 2;
        const double u = dy > 5 ? dy - 5 : (dy < -5 ? dy + 5 : 0);
        const double b = P == 0 ? std::max(-h, 0.0) : std::max(5 * w / P - h, u * w / P);
        const double shift = P == 0 ? 0 : dx * w / P;
        mouseDownPlot->setFitRange(mouseDownFitRange_[0] - b + shift, mouseDownFitRange_[1] + b + shift);
        mouseDownPlot->recalc();
        updateTextInfoBox();
    } else if (!sa.duringMouseDrag || !mouseDownPlot) {
        dragOut = true;
    } else {
        if (!sa.quadrantMode) {
            if (prevTest_ == 1) {
                trackingR = {trackingR0_.o.x + dx, trackingR0_.o.y + dy, trackingR0_.s.x, trackingR0_.s.y};
            } else if (prevTest_ >= 2) {
                double x0 = trackingR0_.o.x, x1 = x0 + trackingR0_.s.x;
                double y0 = trackingR0_.o.y, y1 = y0 + trackingR0_.s.y;
                if (x0 > x1)
                    std::swap(x0, x1);
                if (y0 > y1)
                    std::swap(y0, y1);
                if (roiEdges_.lf) x0 += dx;
                if (roiEdges_.rt) x1 += dx;
                if (roiEdges_.bm) y0 += dy;
                if (roiEdges_.tp) y1 += dy;
                trackingR = {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
            } else {
                trackingR = {std::min(mouseDownLoc_.x, p.x), std::min(mouseDownLoc_.y, p.y), std::fabs(dx),
                             std::fabs(dy)};
            }
            sa.roiReal = toData(*mouseDownPlot, trackingR);
        } else {
            sa.divideQuadrantThres = dataPoint(*mouseDownPlot, p);
        }
        updateTextInfoBox();
    }
    update();
    updateTrackingAreas();
    return dragOut;
}

void GraphViewNS::mouseUpAt(kv::CanvasPoint /*p*/)
{
    mouseDownAxis = nullptr;
    unsetCursor();
    mouseDownOnFitbox = false;
    if (textInfoBox_)
        textInfoBox_->clearStat();
    ScatteredAnalysis& sa = scatteredAnalyze_;
    if (sa.duringMouseDrag) {
        updateTextInfoBox();
        if (!sa.quadrantMode && std::fabs(trackingR.s.x * trackingR.s.y) <= 1)
            sa.valid = false;
        sa.duringMouseDrag = false;
    }
    update();
}

bool GraphViewNS::trackAxes(kv::CanvasPoint p)
{
    bool changed = false;
    graph::Axis* over = nullptr;
    for (refsT<graph::Axis>* list : {&graph_->xaxes, &graph_->yaxes})
        for (std::int64_t i = 0; i < list->count(); ++i) {
            graph::Axis* a = list->at(i);
            const bool inside = !over && inRect(a->mouseArea(), p);
            if (inside)
                over = a;
            changed = changed || inside != a->mouseInside;
            a->mouseInside = inside;
        }
    return changed;
}

void GraphViewNS::mouseMovedAt(kv::CanvasPoint p, unsigned modifiers)
{
    // An axis under the mouse is highlighted; it is dragged with the hand.
    if (trackAxes(p))
        update();
    if (!mouseDownAxis && whichAxis(p)) {
        setCursor((modifiers & kv::host::ModShift) ? Qt::OpenHandCursor : Qt::SizeAllCursor);
        return;
    }
    if (modifiers & kv::host::ModOption) {
        setCursor(Qt::OpenHandCursor);
    } else if (const int t = textInfoBox_ ? textInfoBox_->test(p) : 0; t != 0) {
        if (t == 1)
            setCursor(Qt::OpenHandCursor);
        else if (textInfoBox_->testR.lf || textInfoBox_->testR.rt)
            setCursor(Qt::SizeHorCursor);
    } else {
        bool onFit = false;
        graph::Plot* pl = whichPlot(p, &onFit);
        if (!pl)
            setCursor(Qt::OpenHandCursor);
        else if (onFit)
            setCursor(Qt::SizeAllCursor);
        else if (pl->drawsMarkers() && pl == mouseDownPlot && !scatteredAnalyze_.quadrantMode) {
            EdgeFlags f;
            const int hit = rectHitTest(trackingR, p.x, p.y, 3, f);
            setCursor(hit == 1 ? Qt::PointingHandCursor : hit >= 2 ? Qt::SizeAllCursor : Qt::CrossCursor);
        } else if (!(pl->drawsMarkers() && pl == mouseDownPlot)) {
            setCursor(Qt::ArrowCursor);
        }
    }
    if (delegate)
        delegate->graphViewMouseMoved(this);
    if (inRect(graph_->plotAreaRect(), p)) {
        if (!tryLoadData())
            return;
        drawMouseHitLabel(graph_->plotUnderMouse());
    } else if (graph_->plots.at(graph_->mouseHitPlotIndex)) {
        graph_->mouseHitPlotIndex = -1;
        drawMouseHitLabel(nullptr);
    } else {
        return;
    }
    update();
}

bool GraphViewNS::copyMouseHitText()
{
    graph::Plot* p = graph_->plots.at(graph_->mouseHitPlotIndex);
    const std::optional<std::string> t = p ? p->mouseHitText() : std::nullopt;
    if (!t || t->empty())
        return false;
    writeText(*t);
    return true;
}

void GraphViewNS::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const kv::host::Event e = kv::qt::toHostEvent(event, this);
    mouseDownAt(viewPoint(event->position()), e.modifiers,
                event->type() == QEvent::MouseButtonDblClick ? 2 : std::max(1, e.clickCount));
}

void GraphViewNS::mouseMoveEvent(QMouseEvent* event)
{
    const kv::host::Event e = kv::qt::toHostEvent(event, this);
    if (!(event->buttons() & Qt::LeftButton)) {
        mouseMovedAt(viewPoint(event->position()), e.modifiers);
        return;
    }
    if (!mouseDraggedTo(viewPoint(event->position()), e.modifiers) && !optionDrag_)
        return;
    // The whole graph dragged out: its PDF and its text.
    optionDrag_ = false;
    auto* mime = new QMimeData;
    for (const kv::host::PasteboardWriter& w : pasteboardWriters()) {
        for (const auto& [type, bytes] : w.data)
            mime->setData(QString::fromStdString(type),
                          QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        if (w.hasText)
            mime->setText(QString::fromStdString(w.text));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(renderImage().mirrored()).scaled(width() / 4 + 1, height() / 4 + 1));
    drag->exec(Qt::CopyAction);
}

void GraphViewNS::leaveEvent(QEvent* event)
{
    for (refsT<graph::Axis>* list : {&graph_->xaxes, &graph_->yaxes})
        for (std::int64_t i = 0; i < list->count(); ++i)
            list->at(i)->mouseInside = false;
    update();
    QWidget::leaveEvent(event);
}

void GraphViewNS::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseUpAt(viewPoint(event->position()));
    else
        QWidget::mouseReleaseEvent(event);
}

void GraphViewNS::contextMenuEvent(QContextMenuEvent* event)
{
    if (kv::host::Menu* m = menuForEvent(viewPoint(event->pos()))) {
        menuNeedsUpdate(m);
        m->popUp(kv::qt::toProgramScreenPoint(QPointF(event->globalPos())));
    }
}

// A window that attaches its context menu to the view (a plot window) has it
// shown everywhere else in the view; over an axis the view's own choice, the
// axis menu, comes first, as the view decides the menu for each point.
bool GraphViewNS::event(QEvent* event)
{
    // The window's live resize: nothing is drawn during it where the view asks
    // so, and the view is drawn again once it ends.
    if (event->type() == kv::qt::liveResizeBeganEvent()) {
        inLiveResize = true;
        return true;
    }
    if (event->type() == kv::qt::liveResizeEndedEvent()) {
        viewDidEndLiveResize();
        return true;
    }
    if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::CustomContextMenu) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        if (whichAxis(viewPoint(e->pos()))) {
            contextMenuEvent(e);
            return true;
        }
    }
    return QWidget::event(event);
}

void GraphViewNS::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & Qt::AltModifier) && event->text().compare(QStringLiteral("c"), Qt::CaseInsensitive) == 0) {
        copyMouseHitText();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- TextInfoBox -------------------------------------------------------------------------

rectT<double> TextInfoBox::initialFrame(const rectT<double>& b)
{
    const double top = b.s.y > 0 ? b.o.y + b.s.y : b.o.y;
    return {0.5 * std::fabs(b.s.x), 0.66 * top, 0.45 * std::fabs(b.s.x), 0.33 * std::fabs(b.s.y)};
}

TextInfoBox::TextInfoBox(GraphViewNS* view) : QLabel(view), view_(view)
{
    const graph::Rect b = view->bounds();
    frame_ = initialFrame({b.x, b.y, b.width, b.height});
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setFont(QFont(QStringLiteral("Helvetica"), 10));
    setAutoFillBackground(true);
    QPalette pal = palette();
    QColor bg = pal.color(QPalette::Base);
    bg.setAlphaF(0.5);
    pal.setColor(QPalette::Window, bg);
    setPalette(pal);
    // Mouse events go on to the graph view, which moves and resizes the box.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setMouseTracking(true);
    place();
}

void TextInfoBox::place()
{
    const double H = view_->height();
    setGeometry(int(std::lround(frame_.o.x)), int(std::lround(H - (frame_.o.y + frame_.s.y))),
                int(std::lround(std::fabs(frame_.s.x))), int(std::lround(std::fabs(frame_.s.y))));
}

int TextInfoBox::test(kv::CanvasPoint p)
{
    if (isHidden())
        return 0;
    stat = rectHitTest(frame_, p.x, p.y, 5, testR);
    return stat;
}

void TextInfoBox::setFrameRect(const rectT<double>& r)
{
    frame_ = r;
    place();
}

void TextInfoBox::setFrameSize(double w, double h)
{
    const double d = h - frame_.s.y;
    frame_.s = {w, h};
    frame_.o.y -= d;
    place();
}

void TextInfoBox::setInfoText(const std::string& text)
{
    text_ = text;
    setText(QString::fromStdString(text));
    const double need = heightForWidth(int(std::fabs(frame_.s.x)));
    if (need > frame_.s.y)
        setFrameSize(frame_.s.x, need);
}

kv::host::Menu* TextInfoBox::boxMenu()
{
    if (!menu_ && kv::host::host()) {
        menu_ = kv::host::host()->createMenu("textInfoBox");
        menu_->setDelegate(this);
        menu_->setAutoenablesItems(false);
        menu_->addItem("copy", "copy:", "", 0, 0);
        menu_->addItem("to Log", "log:", "", 0, 0);
        menu_->addItem("copy as tab deliminated text", "copyAsTabDeliminatedText:", "", 0, 0);
        menu_->addItem("copy as CSV", "copyAsCSV:", "", 0, 0);
        menu_->addItem("to Excel", "toExcel:", "", 0, 0);
    }
    return menu_.get();
}

void TextInfoBox::menuItemChosen(kv::host::MenuItem* item)
{
    const std::string a = item->action();
    if (a == "copy:") copy();
    else if (a == "log:") log();
    else if (a == "copyAsTabDeliminatedText:") copyAsText("\t");
    else if (a == "copyAsCSV:") copyAsText(",");
    else if (a == "toExcel:") toExcel();
}

void TextInfoBox::copy()
{
    writeText(text_);
}

void TextInfoBox::copyAsText(const std::string& delimiter)
{
    writeText(view_->attributedStringForTextInfoBoxWithDelimiter(delimiter));
}

void TextInfoBox::toExcel()
{
    if (const int st = excel::pasteToNewExcelWorkbook(view_->attributedStringForTextInfoBoxWithDelimiter("\t")); st != 0)
        alertForError(st);
}

void TextInfoBox::log()
{
    kv::log::printFormat(false, "%@\r", text_);
}

void TextInfoBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (kv::host::Menu* m = boxMenu())
        m->popUp(kv::qt::toProgramScreenPoint(QPointF(event->globalPos())));
}

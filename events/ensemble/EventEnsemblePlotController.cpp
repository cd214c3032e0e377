#include "events/ensemble/EventEnsemblePlotController.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotSingleController.h"
#include "events/ensemble/EventEnsemblePlotGrid.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "plot/graph/plotXY.h"

namespace {

using HistogramPlot = graph::PlotY<double>;
using PointPlot = graph::PlotXY<double, double>;

heapT<double> heapOf(const std::vector<double>& v)
{
    heapT<double> h;
    if (h.allocate(std::int64_t(v.size()), false) == 0)
        std::copy(v.begin(), v.end(), h.data());
    return h;
}

} // namespace

kv::Color ensemblePeriodColor(std::int64_t i)
{
    const kv::Value v = Pref(kv::Value(stringf("EventsEnsembleHistPeriod%dColor", int(i + 1)))).value();
    if (v.isArray() && v.size() >= 3)
        return {v.at(0).doubleValue(), v.at(1).doubleValue(), v.at(2).doubleValue(),
                v.size() > 3 ? v.at(3).doubleValue() : 1.0};
    if (std::optional<kv::Color> c = graph::colorFromValue(v))
        return *c;
    return graph::fallbackTextColor();
}

EventEnsemblePlotController::EventEnsemblePlotController(EventEnsembleController* ensembleController, QWidget* parent)
    : ensembleController_(ensembleController)
{
    panel_ = new QWidget(parent);
    auto* v = new QVBoxLayout(panel_);
    v->setContentsMargins(0, 0, 0, 0);
    mainParam_ = std::make_unique<EventEnsemblePlotSingleController>(this, true, panel_);
    comparedParam_ = std::make_unique<EventEnsemblePlotSingleController>(this, false, panel_);
    v->addWidget(mainParam_->box());
    v->addWidget(comparedParam_->box());
    graphView_ = new GraphViewNS(panel_);
    v->addWidget(graphView_, 1);
    graphView_->setObjectName(QStringLiteral("ensembleGraphView"));
    graphView_->delegate = this;
    // Every axis is placed here, none stacked after another.
    graphView_->graph()->stackAxes = false;
}

EventEnsemblePlotController::~EventEnsemblePlotController()
{
    if (graphView_)
        graphView_->delegate = nullptr;
    mainParam_->plotControllerDisposing();
    comparedParam_->plotControllerDisposing();
}

EventEnsemble* EventEnsemblePlotController::ensemble() const
{
    return ensembleController_ ? ensembleController_->ensemble() : nullptr;
}

EventEnsemblePlot* EventEnsemblePlotController::plot() const
{
    EventEnsemble* e = ensemble();
    return e ? e->plot1.get() : nullptr;
}

std::vector<const EventEnsembleExp*> EventEnsemblePlotController::selectedExps() const
{
    std::vector<const EventEnsembleExp*> out;
    if (ensembleController_)
        for (EventEnsembleExp* x : ensembleController_->selectedExps())
            out.push_back(x);
    return out;
}

std::int32_t EventEnsemblePlotController::graphColN() const
{
    const EventEnsemblePlot* p = plot();
    if (!p)
        return 1;
    // The cluster analyses are not computed in this window yet: no cluster columns.
    return ensemblePlotGrid::graphColN(*p, 0, 0);
}

vec2<int> EventEnsemblePlotController::clusterIDsForColumn(std::int32_t c) const
{
    const EventEnsemblePlot* p = plot();
    return p ? ensemblePlotGrid::clusterIDsForColumn(*p, c) : kEnsembleAllClusters;
}

std::int32_t EventEnsemblePlotController::graphRowN() const
{
    const EventEnsemblePlot* p = plot();
    const EventEnsemble* e = ensemble();
    if (!p || !e || !p->showsWaveform)
        return 1;
    return std::int32_t(2 + e->dataTypeIDsOfWaveformsToShow().size());
}

void EventEnsemblePlotController::optimizeHistogram()
{
    optimizeHistoFlag_ = true;
    update();
}

void EventEnsemblePlotController::resetDisprangeOfAllAxes()
{
    if (!graphView_)
        return;
    graph::Graph* g = graphView_->graph();
    for (std::int64_t i = 0; i < g->xaxes.count(); ++i)
        graph::Axis::setDispRange(g->xaxes.at(i), 0, 0);
    for (std::int64_t i = 0; i < g->yaxes.count(); ++i)
        graph::Axis::setDispRange(g->yaxes.at(i), 0, 0);
}

void EventEnsemblePlotController::adjustLineWidth()
{
    const EventEnsemble* e = ensemble();
    if (!e || !graphView_)
        return;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    for (std::int64_t i = 0; i < g->plots.count(); ++i) {
        graph::Plot* p = g->plots.at(i);
        if (i >= C)
            p->lineWidth = e->lineWidthWaveform;
        else if (p->drawMode == 0)
            p->lineWidth = e->lineWidthLinePlot;
        else if (p->drawMode == 1)
            p->lineWidth = e->lineWidthDotPlot;
    }
}

void EventEnsemblePlotController::graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot* p)
{
    EventEnsemble* e = ensemble();
    if (!p || !e || !graphView_)
        return;
    const double w = p->lineWidth;
    if (graphView_->contextualMenuTargetPlotIndex() >= graphColN())
        e->lineWidthWaveform = w;
    else if (p->drawMode == 0)
        e->lineWidthLinePlot = w;
    else if (p->drawMode == 1)
        e->lineWidthDotPlot = w;
    adjustLineWidth();
}

void EventEnsemblePlotController::updateWithClusterRecalc(bool clusterRecalc, bool needsRebuildPlots)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !graphView_)
        return;
    mainParam_->update();
    comparedParam_->update();
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN(), R = graphRowN();
    const bool waveforms = S->showsWaveform;
    // The plots refer to the axes: they go before any axis is cut.
    if (needsRebuildPlots || g->xaxes.count() != (waveforms ? 2 * C : C) || g->yaxes.count() != R)
        g->plots.truncate(0);

    // Rows of y axes, row 0 on top.
    while (g->yaxes.count() < R)
        g->addAxisY(0);
    g->yaxes.truncate(R);
    for (std::int32_t r = 0; r < R; ++r) {
        graph::Axis* y = g->yaxes.at(r);
        if (R == 1) {
            y->span = {0, 1};
        } else {
            const double D = 1 + 0.05 / R;
            y->span = {D - D * (r + 0.95) / R, D - D * r / R};
        }
        if (r == 0) {
            if (S->isHistogram()) {
                if (S->isHistoNormalize)
                    y->label.text = S->isHistoCumulative ? "Proportions" : "Frequency";
            } else {
                y->label.text = S->comparedParam->titleWithUnit();
            }
        } else if (r == 1) {
            const std::optional<std::string> type = S->waveformDataTypeID();
            y->label.text = !type || type->empty() ? std::string("waveform") : *type;
        } else {
            y->label.text = e->dataTypeIDsOfWaveformsToShow()[std::size_t(r - 2)];
        }
    }
    if (R > 1) {
        // Room for the waveform rows' x axes below row 0.
        graph::Axis* y0 = g->yaxes.at(0);
        const graph::Rect area = g->plotAreaRect();
        if (area.width > 0)
            y0->span.x += 15 / area.width;
    }

    // Columns of x axes.
    const std::int32_t xN = waveforms ? 2 * C : C;
    while (g->xaxes.count() < xN)
        g->addAxisX(0);
    g->xaxes.truncate(xN);
    for (std::int32_t c = 0; c < C; ++c) {
        const vec2<double> span = C == 1 ? vec2<double>{0, 1} : vec2<double>{(c + 0.05) / C, (c + 0.95) / C};
        graph::Axis* x = g->xaxes.at(c);
        x->location = R == 1 ? 0 : g->yaxes.at(0)->span.x;
        x->label.text = S->titleWithUnit();
        x->span = span;
        if (waveforms) {
            graph::Axis* w = g->xaxes.at(C + c);
            w->location = 0;
            w->span = span;
            w->label.text = "sec";
            const vec2<double> range = e->waveformDispRangeSec();
            graph::Axis::setDispRange(w, range.x, range.y);
        }
    }

    if (!needsRebuildPlots && g->plots.count() == std::int64_t(C) * R) {
        graphView_->update();
        return;
    }
    g->plots.truncate(0);
    for (std::int32_t r = 0; r < R; ++r)
        for (std::int32_t c = 0; c < C; ++c) {
            graph::Axis* y = g->yaxes.at(r);
            graph::Axis* x = g->xaxes.at(r == 0 ? c : C + c);
            graph::Plot* p;
            if (r == 0 && S->isHistogram()) {
                p = new HistogramPlot(g, y, x);
                p->drawMode = S->isHistoCumulative ? 0 : 2;
            } else {
                p = new PointPlot(g, y, x);
                p->drawMode = r == 0 ? 1 : 0;
            }
            g->addPlot(p);
        }
    adjustLineWidth();
    updateGraphWithClusterRecalc(clusterRecalc);
    for (std::int64_t i = 0; i < g->yaxes.count(); ++i) {
        graph::Axis* y = g->yaxes.at(i);
        if (y->dispWidth == 0)
            graph::Axis::setDispRange(y, y->dataMin, y->dataMax);
    }
    for (std::int32_t c = 0; c < C; ++c) {
        graph::Axis* x = g->xaxes.at(c);
        if (x->dispWidth == 0)
            graph::Axis::setDispRange(x, x->dataMin, x->dataMax);
    }
    if (ensembleController_ && ensembleController_->window())
        graphView_->setName(ensembleController_->window()->windowTitle().toStdString());
    graphView_->update();
}

void EventEnsemblePlotController::updateGraphWithClusterRecalc(bool /*recalc*/)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !graphView_ || S->detectSetIndex >= e->detectSetN())
        return;
    graph::Graph* g = graphView_->graph();
    g->setFontSize(8);
    const std::int32_t C = graphColN();
    if (g->plots.count() < C)
        return;
    const std::int64_t plotN = g->plots.count();
    std::vector<std::vector<std::optional<kv::Color>>> colors(static_cast<std::size_t>(plotN));
    std::vector<std::vector<std::string>> names(static_cast<std::size_t>(plotN));
    for (std::int64_t i = 0; i < plotN; ++i)
        g->plots.at(i)->clear();
    identities_.assign(std::size_t(plotN), {});
    const std::vector<const EventEnsembleExp*> exps = selectedExps();

    if (S->isHistogram()) {
        for (EnsembleHistogramSeries& s : histogramSeries(*S, exps, C, optimizeHistoFlag_)) {
            auto* p = dynamic_cast<HistogramPlot*>(g->plots.at(s.column));
            if (!p)
                continue;
            graph::Axis* x = p->xAxis;
            // Bin i lies at start + i * width.
            x->indexOrigin = 0;
            x->divisor = 1;
            x->valueOrigin = s.start;
            x->step = double((s.start + s.width) - s.start);
            const heapT<double> h = heapOf(s.bins);
            p->appendSeries(&h, nullptr, true);
            x->dataMin = s.start;
            x->dataMax = s.end;
            if (optimizeHistoFlag_)
                graph::Axis::setDispRange(p->yAxis, p->yAxis->dataMin, p->yAxis->dataMax);
            colors[std::size_t(s.column)].push_back(ensemblePeriodColor(s.period));
            names[std::size_t(s.column)].push_back(s.name);
        }
    } else if (!S->isCrossCorrelation()) {
        const std::int64_t first =
            (S->plotType == "deltaFreq" || S->comparedParam->plotType == "deltaFreq") ? 1 : 0;
        for (std::int64_t period = first; period < e->periodN(); ++period) {
            if (!e->usePeriod(period))
                continue;
            for (std::int32_t c = 0; c < C; ++c) {
                EventEnsemblePairList pairs;
                EventEnsembleErrorList errors;
                S->pairValues(pairs, &errors, exps, period, clusterIDsForColumn(c));
                auto* p = dynamic_cast<PointPlot*>(g->plots.at(c));
                if (pairs.empty() || !p)
                    continue;
                std::vector<const void*> ids;
                std::vector<double> xs, ys, xe, ye;
                for (const EventEnsemblePairValueT& v : pairs) {
                    ids.push_back(v.source);
                    xs.push_back(v.x);
                    ys.push_back(v.y);
                }
                for (const vec2<double>& er : errors) {
                    ye.push_back(er.y);
                    xe.push_back(er.x);
                }
                identities_[std::size_t(c)].push_back(std::move(ids));
                const heapT<double> hx = heapOf(xs), hy = heapOf(ys), hxe = heapOf(xe), hye = heapOf(ye);
                p->appendSeries(&hy, &hx, false, ye.empty() ? nullptr : &hye, xe.empty() ? nullptr : &hxe);
                colors[std::size_t(c)].push_back(ensemblePeriodColor(period));
                names[std::size_t(c)].push_back(S->comparedParam->name(period));
            }
        }
    }

    // The data ranges of row 0: the first plot starts afresh, the others widen them.
    for (std::int32_t c = 0; c < C; ++c) {
        graph::Plot* p = g->plots.at(c);
        p->xAxis->dataMin = p->xAxis->dataMax = 0;
        p->yAxis->dataMin = p->yAxis->dataMax = 0;
    }
    for (std::int32_t c = 0; c < C; ++c)
        g->plots.at(c)->updateDataRange(c == 0);
    for (std::int64_t i = 0; i < plotN; ++i) {
        graph::Plot* p = g->plots.at(i);
        p->seriesColors = colors[std::size_t(i)];
        p->seriesNames = names[std::size_t(i)];
        p->recalcFlag = true;
    }
    optimizeHistoFlag_ = false;
}

std::string EventEnsemblePlotController::textWithDelimiter(const std::string& delimiter) const
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    if (!e || !S || S->detectSetIndex >= e->detectSetN() || !S->isHistogram())
        return {};
    const std::vector<const EventEnsembleExp*> exps = selectedExps();
    std::string out;
    bool first = true;
    for (std::int64_t i = 0; i < e->periodN(); ++i) {
        if (!e->usePeriod(i))
            continue;
        if (first)
            out += S->textTitleWithDelimiter(delimiter, exps) + "\n";
        first = false;
        out += S->textWithDelimiter(delimiter, exps, i);
    }
    return out;
}

bool EventEnsemblePlotController::graphViewLoadData(GraphViewNS* view)
{
    return view && view->graph()->plots.count() > 0;
}

std::string EventEnsemblePlotController::textoutOfGraphView(GraphViewNS*, const std::string& delimiter)
{
    return textWithDelimiter(delimiter);
}

/*
 * Shows an ensemble's plot in a window panel and keeps graph, side controls and model in step. An
 * edit changes the plot or ensemble and calls update; updateWithClusterRecalc then lays out axes
 * and plots, and updateGraphWithClusterRecalc fills them with series. Plots stand in a grid of
 * rows and columns: row 0 holds the histogram or dot plot, later rows the waveforms, and clusters
 * add columns. Lists of colours, names and source objects run parallel to the series, so hits and
 * selections can be traced between graph and outline. The graph calls back for loading, axis
 * changes, overlays and menus.
 */
#include "events/ensemble/EventEnsemblePlotController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <cmath>

#include "bridges/excel.h"
#include "events/ensemble/EventEnsembleClusterAnalysis.h"
#include "events/ensemble/EventEnsembleClusterController.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsembleCrossCorrelationController.h"
#include "events/ensemble/EventEnsemblePlotSingleController.h"
#include "events/ensemble/EventEnsemblePlotGrid.h"
#include "events/ensemble/EventEnsembleStatistics.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "plot/graph/plotDrawing.h"
#include "plot/graph/plotXY.h"

namespace {

using HistogramPlot = graph::PlotY<double>;
using PointPlot = graph::PlotXY<double, double>;

// An allocate result of 0 means success; otherwise the copy is skipped and the heap is returned
// unfilled.
heapT<double> heapOf(const std::vector<double>& v)
{
    heapT<double> h;
    if (h.allocate(std::int64_t(v.size()), false) == 0)
        std::copy(v.begin(), v.end(), h.data());
    return h;
}

// Widens each float to double, so waveform samples fit the same plot type as the event values.
heapT<double> heapOf(const std::vector<float>& v)
{
    heapT<double> h;
    if (h.allocate(std::int64_t(v.size()), false) == 0)
        std::copy(v.begin(), v.end(), h.data());
    return h;
}

// The series colour inverted, its alpha kept.
kv::Color inverted(const kv::Color& c) { return {1 - c.red, 1 - c.green, 1 - c.blue, c.alpha}; }

// Where value v of the axis lies on the canvas.
double pixelOf(const graph::Axis& a, double v)
{
    // Linear map from the displayed range to pixels: with position 100, length 200 and a range
    // from 0 to 10, value 5 lands at 200. A range of zero width would divide by zero, so the
    // axis's origin is returned.
    return a.dispWidth == 0 ? a.pixelPosition : a.pixelPosition + (v - a.dispStart) * a.pixelLength / a.dispWidth;
}

void setFieldText(SlideTextEditNS* f, const std::string& text)
{
    f->setText(QString::fromStdString(text));
    f->setModified(false);
    // Remembers what the program itself put into the field; binFieldAction compares against it to
    // tell an edit from a field that merely lost the focus.
    f->setProperty("shownText", QString::fromStdString(text));
}

} // namespace

kv::Color ensemblePeriodColor(std::int64_t i)
{
    // Preference names count from 1 while periods count from 0, so period 0 reads
    // "EventsEnsembleHistPeriod1Color".
    const kv::Value v = Pref(kv::Value(stringf("EventsEnsembleHistPeriod%dColor", int(i + 1)))).value();
    // An array needs at least three components; a missing fourth gives an opaque colour. Other
    // values go through colorFromValue, and what that cannot read becomes the text colour.
    if (v.isArray() && v.size() >= 3)
        return {v.at(0).doubleValue(), v.at(1).doubleValue(), v.at(2).doubleValue(),
                v.size() > 3 ? v.at(3).doubleValue() : 1.0};
    if (std::optional<kv::Color> c = graph::colorFromValue(v))
        return *c;
    return graph::fallbackTextColor();
}

// Builds the panel: the two parameter boxes on top, below them the graph beside a scrolling side
// box. Signal handlers use the panel as their context object, which is what lets the destructor
// cut them in one sweep.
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
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    graphView_ = new GraphViewNS(panel_);
    row->addWidget(graphView_, 1);
    buildSideBox(panel_);
    // The waveform box gains a check box for every other data type and period: the box
    // scrolls when they outgrow the window, so the window keeps its size on the screen.
    auto* scroll = new QScrollArea(panel_);
    scroll->setObjectName(QStringLiteral("ensemblePlotSideScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(side_);
    // Horizontal scrolling is off, so the minimum width leaves room for the vertical scroll bar
    // too; without it the bar would cover part of the controls.
    scroll->setMinimumWidth(side_->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    sideScroll_ = scroll;
    row->addWidget(scroll);
    v->addLayout(row, 1);
    graphView_->setObjectName(QStringLiteral("ensembleGraphView"));
    // The view keeps a plain pointer to this controller, so the destructor has to clear it.
    graphView_->delegate = this;
    // Every axis is placed here, none stacked after another.
    graphView_->graph()->stackAxes = false;
}

// The panel and its widgets can outlive this object, so each way back to it is cut here: the
// sheet, the graph's delegate, the signal connections, the field callbacks and the parameter
// controllers.
EventEnsemblePlotController::~EventEnsemblePlotController()
{
    EventEnsembleClusterController::discardSheetOf(ensembleController_);
    if (graphView_)
        graphView_->delegate = nullptr;
    // The panel goes with its window later: its controls no longer reach this
    // controller (a field that loses the focus on the way still reports its edit).
    if (panel_) {
        for (QObject* o : panel_->findChildren<QObject*>())
            QObject::disconnect(o, nullptr, panel_, nullptr);
        // The callbacks are plain function members and not Qt connections, so the disconnect above
        // does not reach them.
        for (SlideTextEditNS* f : {teBinN_, teBinStart_, teBinW_})
            f->onAction = nullptr;
    }
    mainParam_->plotControllerDisposing();
    comparedParam_->plotControllerDisposing();
}

void EventEnsemblePlotController::updateEnsembleParams()
{
    // The table is built for one particular ensemble; one left from another ensemble is not
    // updated here but replaced at the next full update.
    if (crossCorrelation_ && crossCorrelationEnsemble_ == ensemble())
        crossCorrelation_->updateEnsembleParams();
}

EventEnsemble* EventEnsemblePlotController::ensemble() const
{
    return ensembleController_ ? ensembleController_->ensemble() : nullptr;
}

// Null when there is no controller, no ensemble or no plot, so callers check it once in place of
// all three.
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
    const EventEnsemble* e = ensemble();
    if (!p || !e)
        return 1;
    // An analysis that has not been made counts as zero clusters.
    return ensemblePlotGrid::graphColN(*p, e->clusterAnalysisWaveform ? e->clusterAnalysisWaveform->clusterN : 0,
                                       e->clusterAnalysis ? e->clusterAnalysis->clusterN : 0);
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
    // Row 0 for the values, row 1 for the waveforms of the plot's own data type, then one row for
    // each additional type: two additional types make four rows.
    return std::int32_t(2 + e->dataTypeIDsOfWaveformsToShow().size());
}

void EventEnsemblePlotController::optimizeHistogram()
{
    // The flag stays up until updateGraphWithClusterRecalc has filled the graph and lowers it, so
    // the fit happens once.
    optimizeHistoFlag_ = true;
    update();
}

void EventEnsemblePlotController::calcMontecarlo()
{
    // Raised only around this one call, so later updates draw the histogram without repeating the
    // simulation.
    calcMontecarloFlag_ = true;
    update();
    calcMontecarloFlag_ = false;
}

bool EventEnsemblePlotController::montecarloAvail() const
{
    const EventEnsemblePlot* p = plot();
    // The simulation is offered for a histogram of the smallest jitter and for nothing else.
    return p && p->isHistogram() && p->plotType == "smallestJitter";
}

namespace {

bool periodHidden(const EventEnsemble& e, std::int64_t p)
{
    const EventEnsembleClusterAnalysisWaveform* w = e.clusterAnalysisWaveform.get();
    // The list can be shorter than the number of periods, as it grows only when a box is toggled;
    // a period beyond its end counts as shown.
    return w && p >= 0 && std::size_t(p) < w->waveformsHiddenList.size() && w->waveformsHiddenList[std::size_t(p)];
}

} // namespace

// True when clusters are displayed and exactly one period is both used and not hidden. Column 0 is
// then composed from the cluster columns, each in its cluster's colour, because period colours
// would tell nothing apart.
bool EventEnsemblePlotController::isSinglePeriodClusterView() const
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    if (!e || !S || !(S->isEventParamCluster || S->isWaveformCluster))
        return false;
    int shown = 0;
    for (std::int64_t p = 0; p < e->periodN(); ++p)
        shown += e->usePeriod(p) && !periodHidden(*e, p);
    return shown == 1;
}

void EventEnsemblePlotController::buildSideBox(QWidget* parent)
{
    side_ = new QWidget(parent);
    side_->setObjectName(QStringLiteral("ensemblePlotSideBox"));
    auto* v = new QVBoxLayout(side_);
    v->setContentsMargins(2, 0, 2, 0);

    auto* histo = new QGroupBox(QStringLiteral("histogram"), side_);
    histogramBox_ = histo;
    auto* form = new QFormLayout(histo);
    form->setContentsMargins(4, 4, 4, 4);
    teBinN_ = new SlideTextEditNS(histo);
    teBinStart_ = new SlideTextEditNS(histo);
    teBinW_ = new SlideTextEditNS(histo);
    teBinN_->setObjectName(QStringLiteral("teBinN"));
    teBinStart_->setObjectName(QStringLiteral("teBinStart"));
    teBinW_->setObjectName(QStringLiteral("teBinW"));
    // The bin count steps linearly by 1 within the field's range; width and
    // start step through the decades.
    SlideTextEdit* n = teBinN_->slideTextEdit();
    n->isInteger = true;
    n->isLinear = true;
    n->step = 1;
    n->minValue = 1;
    // The same limit is applied to typed values in binFieldAction.
    n->maxValue = double(ensemblePlotGrid::kMaxHistogramBins);
    n->autoStepKind = 10;
    n->format.clear();
    // The helper takes four slots; two are used, and the other two stay null with empty ranges.
    SlideTextEdit* const real[4] = {teBinW_->slideTextEdit(), teBinStart_->slideTextEdit(), nullptr, nullptr};
    const bool isInteger[4] = {false, false, false, false};
    const std::int32_t kinds[4] = {10, 10, 10, 10};
    const vec2<double> ranges[4] = {{1e-16, 1e16}, {1e-16, 1e16}, {0, 0}, {0, 0}};
    const char* const formats[4] = {"%.2g", "%.2g", nullptr, nullptr};
    setupSlideTextEditsInt(real, isInteger, kinds, ranges, formats, 0, nullptr, nullptr, nullptr);
    for (SlideTextEditNS* f : {teBinN_, teBinStart_, teBinW_}) {
        f->setFixedWidth(70);
        // Replaced by null in the destructor, since the fields may report an edit after this
        // controller is gone.
        f->onAction = [this](SlideTextEditNS* field) { binFieldAction(field); };
    }
    form->addRow(QStringLiteral("bins"), teBinN_);
    form->addRow(QStringLiteral("start"), teBinStart_);
    form->addRow(QStringLiteral("width"), teBinW_);
    auto* fit = new QPushButton(QStringLiteral("fit bins"), histo);
    fit->setObjectName(QStringLiteral("optimizeHistogram"));
    QObject::connect(fit, &QPushButton::clicked, panel_, [this] { optimizeHistogram(); });
    form->addRow(fit);
    calcMontecarloSw_ = new QPushButton(QStringLiteral("Monte Carlo"), histo);
    calcMontecarloSw_->setObjectName(QStringLiteral("calcMontecarloSw"));
    QObject::connect(calcMontecarloSw_, &QPushButton::clicked, panel_, [this] { calcMontecarlo(); });
    form->addRow(calcMontecarloSw_);
    v->addWidget(histo);

    auto* bars = new QHBoxLayout;
    errorBarTitle_ = new QLabel(QStringLiteral("error bars"), side_);
    errorBarSD_ = new QCheckBox(QStringLiteral("SD"), side_);
    errorBarSEM_ = new QCheckBox(QStringLiteral("SEM"), side_);
    errorBarSD_->setObjectName(QStringLiteral("errorBarSDbutton"));
    errorBarSEM_->setObjectName(QStringLiteral("errorBarSEMbutton"));
    bars->addWidget(errorBarTitle_);
    bars->addWidget(errorBarSD_);
    bars->addWidget(errorBarSEM_);
    v->addLayout(bars);
    // One of the two error measures, or none.
    auto errorBars = [this](int type, bool on) {
        EventEnsemblePlot* p = plot();
        // updateControls sets these boxes from the model, which also emits toggled. The flag keeps
        // such changes from being written back and starting another update.
        if (settingControls_ || !p)
            return;
        // Choosing one measure replaces the other, and unchecking the active one leaves 0, no
        // bars. The next updateControls then corrects the other box.
        p->errorBarType = on ? type : 0;
        update();
    };
    // Type 1 is the standard deviation and 2 the standard error; the same numbers are read back in
    // updateControls.
    QObject::connect(errorBarSD_, &QCheckBox::toggled, panel_, [errorBars](bool on) { errorBars(1, on); });
    QObject::connect(errorBarSEM_, &QCheckBox::toggled, panel_, [errorBars](bool on) { errorBars(2, on); });

    clusterByEventParam_ = new QCheckBox(QStringLiteral("cluster by event parameters"), side_);
    clusterByEventParam_->setObjectName(QStringLiteral("clusterAnalysisCheckbox"));
    QObject::connect(clusterByEventParam_, &QCheckBox::toggled, panel_, [this](bool on) {
        if (!settingControls_)
            clusterAnalysisCheckbox(on);
    });
    v->addWidget(clusterByEventParam_);

    auto* wave = new QGroupBox(QStringLiteral("waveform"), side_);
    waveformBox_ = wave;
    auto* wv = new QVBoxLayout(wave);
    wv->setContentsMargins(4, 4, 4, 4);
    showsWaveform_ = new QCheckBox(QStringLiteral("show waveforms"), wave);
    showsWaveform_->setObjectName(QStringLiteral("showsWaveform"));
    QObject::connect(showsWaveform_, &QCheckBox::toggled, panel_, [this](bool on) {
        EventEnsemblePlot* p = plot();
        if (settingControls_ || !p)
            return;
        p->showsWaveform = on;
        update();
    });
    wv->addWidget(showsWaveform_);
    clusterByWaveform_ = new QCheckBox(QStringLiteral("cluster by waveform"), wave);
    clusterByWaveform_->setObjectName(QStringLiteral("clusterAnalysisByWaveformCheckbox"));
    QObject::connect(clusterByWaveform_, &QCheckBox::toggled, panel_, [this](bool on) {
        if (!settingControls_)
            clusterAnalysisWaveformCheckbox(on);
    });
    wv->addWidget(clusterByWaveform_);
    // Filled by rebuildWaveformCheckboxes, since its boxes depend on the ensemble's data types and
    // periods.
    waveformChecks_ = new QVBoxLayout;
    waveformChecks_->setSpacing(0);
    wv->addLayout(waveformChecks_);
    v->addWidget(wave);
    v->addStretch(1);
}

// Takes a typed bin setting into the plot. Text that is not a usable number changes nothing, and
// the update that follows puts the current setting back into the field.
void EventEnsemblePlotController::binFieldAction(SlideTextEditNS* field)
{
    EventEnsemblePlot* p = plot();
    if (!p || !field || settingControls_)
        return;
    const std::string text = field->text().trimmed().toStdString();
    // An untouched field must not be read back, because its text is rounded: a width of 0.012345
    // is shown as "0.012", and leaving the field would otherwise turn the setting into 0.012.
    if (text == field->property("shownText").toString().toStdString())
        return;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text has to be a finite number: "12abc", an empty field and "inf" are all refused.
    const bool number = !text.empty() && end && *end == 0 && std::isfinite(v);
    if (field == teBinN_ && number && v >= 1)
        p->binN = std::min<std::int64_t>(std::int64_t(v), ensemblePlotGrid::kMaxHistogramBins);
    else if (field == teBinW_ && number && v > 0)
        p->binW = v;
    else if (field == teBinStart_ && number)
        p->binStart = v;
    // A text that is no bin setting shows the setting again.
    binsSetByHand_ = number;
    // binsSetByHand_ is up during this update only. It keeps the automatic fit from replacing bins
    // that hold no values, and makes the axis show the typed range.
    update();
    binsSetByHand_ = false;
}

void EventEnsemblePlotController::waveformCheckboxAction()
{
    EventEnsemble* e = ensemble();
    if (!e || settingControls_)
        return;
    std::vector<std::string> ids;
    // The box labels are the data type IDs themselves, so changing a label's wording would change
    // what is stored. The order of the boxes becomes the order of the waveform rows.
    for (QCheckBox* b : additional_)
        if (b->isChecked())
            ids.push_back(b->text().toStdString());
    e->setDataTypeIDsOfWaveformsToShow(ids);
    update();
}

void EventEnsemblePlotController::waveformHiddenCheckboxAction(QCheckBox* sender)
{
    EventEnsemble* e = ensemble();
    // The list of hidden periods lives in the waveform cluster analysis, so without one there is
    // nowhere to record the choice.
    if (!e || !sender || settingControls_ || !e->clusterAnalysisWaveform)
        return;
    // The period index was attached to the box when it was built; it is checked again because the
    // ensemble may have fewer periods by now.
    const int p = sender->property("tag").toInt();
    if (p < 0 || p >= e->periodN())
        return;
    std::vector<bool>& hidden = e->clusterAnalysisWaveform->waveformsHiddenList;
    // Grows the list just far enough, with new entries meaning shown: toggling period 3 with a
    // list of one entry makes four, and periods 1 and 2 stay visible.
    if (hidden.size() <= std::size_t(p))
        hidden.resize(std::size_t(p) + 1, false);
    hidden[std::size_t(p)] = !sender->isChecked();
    // Hiding a period changes only what is drawn, so the clusters are not calculated again and
    // keep their numbers.
    updateGraphWithClusterRecalc(false);
    if (graphView_)
        graphView_->update();
}

void EventEnsemblePlotController::clusterAnalysisCheckbox(bool on) { setClusterDisplay(false, on); }

void EventEnsemblePlotController::clusterAnalysisWaveformCheckbox(bool on) { setClusterDisplay(true, on); }

// Switches one of the two cluster displays. Switching off redraws at once; switching on opens the
// analysis's sheet.
void EventEnsemblePlotController::setClusterDisplay(bool byWaveform, bool on)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* p = plot();
    if (!e || !p)
        return;
    (byWaveform ? p->isWaveformCluster : p->isEventParamCluster) = on;
    if (!on) {
        if (ensembleController_)
            ensembleController_->updatePlots();
        return;
    }
    // One cluster display at a time; the analysis's sheet asks for its settings
    // and shows the clusters when it is confirmed.
    (byWaveform ? p->isEventParamCluster : p->isWaveformCluster) = false;
    // The event analysis is handed over only for clustering by event parameters; null in its place
    // marks a request by waveform.
    EventEnsembleClusterController::open(ensembleController_, byWaveform ? nullptr : e->clusterAnalysis.get(),
                                         e->clusterAnalysisWaveform.get());
}

void EventEnsemblePlotController::rebuildWaveformCheckboxes()
{
    // A toggle of one of these boxes rebuilds them from within its own signal,
    // and the box is still used once its slots return: take the old ones out
    // of sight now and delete them when the event loop comes back.
    for (std::vector<QCheckBox*>* boxes : {&additional_, &showHide_})
        for (QCheckBox* b : *boxes) {
            // Disconnected before anything else, so a box waiting for deletion cannot call back
            // into this controller.
            QObject::disconnect(b, nullptr, panel_.data(), nullptr);
            if (waveformChecks_)
                waveformChecks_->removeWidget(b);
            b->hide();
            b->deleteLater();
        }
    // The lists are emptied at once although the widgets live a little longer;
    // waveformCheckboxAction thus reads none of the outgoing boxes.
    additional_.clear();
    showHide_.clear();
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !S->showsWaveform || !waveformChecks_)
        return;
    const std::optional<std::string> own = S->waveformDataTypeID();
    const std::vector<std::string> shown = e->dataTypeIDsOfWaveformsToShow();
    std::vector<std::string> seen;
    for (const std::string& id : e->holdingWaveformDataTypeIDs()) {
        // The plot's own type already has row 1, so it gets no box, and a type held by several
        // channels gets a single one.
        if ((own && id == *own) || std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(id);
        auto* b = new QCheckBox(QString::fromStdString(id), waveformBox_);
        // Set before the signal is connected, so restoring a state does not count as a click.
        b->setChecked(std::find(shown.begin(), shown.end(), id) != shown.end());
        QObject::connect(b, &QCheckBox::toggled, panel_, [this] { waveformCheckboxAction(); });
        waveformChecks_->addWidget(b);
        additional_.push_back(b);
    }
    for (std::int64_t p = 0; p < e->periodN(); ++p) {
        if (!e->usePeriod(p))
            continue;
        auto* b = new QCheckBox(QString::fromStdString("show " + e->periodName(p)), waveformBox_);
        // waveformHiddenCheckboxAction reads the period from this property, because unused periods
        // are skipped and a box's position does not give the period.
        b->setProperty("tag", int(p));
        b->setChecked(!periodHidden(*e, p));
        QObject::connect(b, &QCheckBox::toggled, panel_, [this, b] { waveformHiddenCheckboxAction(b); });
        waveformChecks_->addWidget(b);
        showHide_.push_back(b);
    }
}

// A display range of zero width means "not chosen yet": the next full update replaces it by the
// data range on the y axes and on row 0's x axes, while the waveform axes get the ensemble's range
// again.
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
        // Indexes below the column count are row 0 and the rest are waveforms. In row 0 mode 0
        // draws lines and mode 1 dots; a histogram drawn as bars, mode 2, keeps its own width.
        if (i >= C)
            p->lineWidth = e->lineWidthWaveform;
        else if (p->drawMode == 0)
            p->lineWidth = e->lineWidthLinePlot;
        else if (p->drawMode == 1)
            p->lineWidth = e->lineWidthDotPlot;
    }
}

// The width set on one plot is stored in the ensemble by kind of plot and then spread to the other
// plots of that kind, so the columns look alike.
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

// Brings the panel, the grid of axes and the plots in line with the model. Axes are adjusted in
// place, so their display ranges survive, while plots are rebuilt when asked for or when the grid
// changed.
void EventEnsemblePlotController::updateWithClusterRecalc(bool clusterRecalc, bool needsRebuildPlots)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !graphView_)
        return;
    mainParam_->update();
    comparedParam_->update();
    // A cross-correlation shows its table of cell pairs in place of the graph.
    const bool cross = S->isCrossCorrelation();
    graphView_->setVisible(!cross);
    sideScroll_->setVisible(!cross);
    if (cross) {
        // The table belongs to one ensemble, so it is made anew when the window shows another one.
        if (!crossCorrelation_ || crossCorrelationEnsemble_ != e) {
            crossCorrelation_ = std::make_unique<EventEnsembleCrossCorrelationController>(e, panel_);
            crossCorrelationEnsemble_ = e;
            panel_->layout()->addWidget(crossCorrelation_->box());
        }
        crossCorrelation_->box()->show();
        // The graph is hidden in this mode, so none of its axes or plots are touched.
        crossCorrelation_->renew(this);
        return;
    }
    if (crossCorrelation_)
        crossCorrelation_->box()->hide();
    updateControls();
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
            // The rows share the height with gaps between them. For two rows D is 1.025: row 0
            // spans about 0.538 to 1.025 and row 1 about 0.026 to 0.5125.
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
            // The label also serves as the first part of the waveform series' names in
            // fillWaveforms, so it must be set before the fill.
            const std::optional<std::string> type = S->waveformDataTypeID();
            y->label.text = !type || type->empty() ? std::string("waveform") : *type;
        } else {
            // Additional types start at row 2. The index stays in range because graphRowN derives
            // the row count from this same list.
            y->label.text = e->dataTypeIDsOfWaveformsToShow()[std::size_t(r - 2)];
        }
    }
    if (C > 1) {
        // Room above row 0 for the cluster columns' labels.
        const graph::Rect area = g->plotAreaRect();
        // Converts 16 pixels into a fraction of the height: 0.05 for an area 320 high. An area of
        // 32 or less is left alone, as the labels would take half of it or more.
        if (area.height > 32)
            g->yaxes.at(0)->span.y -= 16 / area.height;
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
        // Each column leaves a twentieth of its share free on either side: column 1 of 4 spans
        // 0.2625 to 0.4875.
        const vec2<double> span = C == 1 ? vec2<double>{0, 1} : vec2<double>{(c + 0.05) / C, (c + 0.95) / C};
        graph::Axis* x = g->xaxes.at(c);
        // Placed at the lower end of row 0, and so only after the spans of the y axes are final.
        x->location = R == 1 ? 0 : g->yaxes.at(0)->span.x;
        x->label.text = S->titleWithUnit();
        x->span = span;
        if (waveforms) {
            graph::Axis* w = g->xaxes.at(C + c);
            w->location = 0;
            w->span = span;
            w->label.text = "sec";
            // The time range is kept in the ensemble and not in the axis, so it outlasts a
            // rebuilding of the grid.
            const vec2<double> range = e->waveformDispRangeSec();
            graph::Axis::setDispRange(w, range.x, range.y);
        }
    }

    // Labels and spans are done, so plots of the right number can stay with their series. If the
    // grid changed, the plots were cut above, the count differs and the rebuild goes ahead.
    if (!needsRebuildPlots && g->plots.count() == std::int64_t(C) * R) {
        graphView_->update();
        return;
    }
    // Plots are created row by row, so plot r * C + c belongs to row r and column c. Other methods
    // rely on this when they treat indexes below C as row 0.
    g->plots.truncate(0);
    for (std::int32_t r = 0; r < R; ++r)
        for (std::int32_t c = 0; c < C; ++c) {
            graph::Axis* y = g->yaxes.at(r);
            // All waveform rows of a column share one time axis, so they scroll together.
            graph::Axis* x = g->xaxes.at(r == 0 ? c : C + c);
            graph::Plot* p;
            if (r == 0 && S->isHistogram()) {
                p = new HistogramPlot(g, y, x);
                // Draw modes: 0 a line, for cumulative histograms and waveforms, 1 dots and 2
                // histogram bars. adjustLineWidth, the highlighting and the "no data" text
                // distinguish plots by mode or type.
                p->drawMode = S->isHistoCumulative ? 0 : 2;
            } else {
                p = new PointPlot(g, y, x);
                p->drawMode = r == 0 ? 1 : 0;
            }
            g->addPlot(p);
        }
    adjustLineWidth();
    updateGraphWithClusterRecalc(clusterRecalc);
    // The fill may have fitted the bins: the fields show the bins drawn.
    {
        const bool wasSetting = settingControls_;
        settingControls_ = true;
        setFieldText(teBinN_, stringf("%.0f", double(S->binN)));
        setFieldText(teBinStart_, stringf("%.2g", S->binStart));
        setFieldText(teBinW_, stringf("%.2g", S->binW));
        // Restores the earlier value instead of clearing it, so a surrounding call that is still
        // setting controls stays protected.
        settingControls_ = wasSetting;
    }
    for (std::int64_t i = 0; i < g->yaxes.count(); ++i) {
        graph::Axis* y = g->yaxes.at(i);
        // Zero width marks an axis without a chosen range. This has to follow the fill, which
        // supplies the data ranges; a range already chosen is kept.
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
    // Done after the fill, so bins that were just fitted are the ones remembered.
    storePreferences();
    graphView_->update();
}

void EventEnsemblePlotController::storePreferences() const
{
    const EventEnsemble* e = ensemble();
    if (!e)
        return;
    // New plots start with the last binning.
    if (e->plot1)
        e->plot1->updatePref();
    // A waveform setting is stored only if this ensemble has it, so a missing one does not
    // overwrite the preference with a default.
    if (const kv::Value* v = e->waveformParams.find("isBaselineSubtraction"))
        Pref("EventEnsembleWaveformIsBaselineSubtraction").setValue(kv::Value(v->boolValue()));
    if (const kv::Value* v = e->waveformParams.find("alignMethod"))
        Pref("EventEnsembleWaveformAlignMethod").setValue(kv::Value(v->intValue()));
}

void EventEnsemblePlotController::updateControls()
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !side_)
        return;
    // Raised while the controls are set from the model, so that their signals are not mistaken for
    // the user's.
    settingControls_ = true;
    // The own events' timing of the jitter shows in both panels while either parameter is the jitter.
    const bool J = S->plotType == "smallestJitter" || S->comparedParam->plotType == "smallestJitter";
    mainParam_->popupJitterTiming1()->setVisible(J);
    comparedParam_->popupJitterTiming1()->setVisible(J);
    const bool histogram = S->isHistogram();
    histogramBox_->setEnabled(histogram);
    calcMontecarloSw_->setEnabled(montecarloAvail());
    setFieldText(teBinN_, stringf("%.0f", double(S->binN)));
    setFieldText(teBinStart_, stringf("%.2g", S->binStart));
    setFieldText(teBinW_, stringf("%.2g", S->binW));
    // Error bars only where values are averaged or come from different places.
    auto isRate = [](const std::string& t) { return t == "eventFreq" || t == "interval" || t == "deltaFreq"; };
    // Comparing frequency with peak value enables the bars even without averaging; frequency
    // against interval in the same detection set, not averaged, leaves them disabled.
    const bool bars = !histogram && (S->averageInEachCell || S->averageInEachExp || S->averageExps ||
                                     S->detectSetIndex != S->comparedParam->detectSetIndex ||
                                     isRate(S->plotType) != isRate(S->comparedParam->plotType));
    errorBarTitle_->setEnabled(bars);
    errorBarSD_->setEnabled(bars);
    errorBarSEM_->setEnabled(bars);
    errorBarSD_->setChecked(S->errorBarType == 1);
    // Any value other than 0 and 1 shows as SEM, so the two boxes are never checked together.
    errorBarSEM_->setChecked(S->errorBarType != 0 && S->errorBarType != 1);
    showsWaveform_->setChecked(S->showsWaveform);
    clusterByWaveform_->setChecked(S->isWaveformCluster);
    clusterByWaveform_->setEnabled(S->showsWaveform);
    clusterByEventParam_->setChecked(S->isEventParamCluster);
    // Still inside the guarded stretch, so changes to the boxes during the rebuild are ignored.
    rebuildWaveformCheckboxes();
    settingControls_ = false;
}

// Empties the existing plots and fills them again from the selected experiments; the grid itself
// is left to updateWithClusterRecalc. With recalc false the clusters found earlier are reused,
// which keeps their numbers stable.
void EventEnsemblePlotController::updateGraphWithClusterRecalc(bool recalc)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !graphView_ || S->detectSetIndex >= e->detectSetN())
        return;
    graph::Graph* g = graphView_->graph();
    g->setFontSize(8);
    const std::int32_t C = graphColN();
    // Row 0 is addressed by column below, so an unfinished grid has to stop here.
    if (g->plots.count() < C)
        return;
    const std::int64_t plotN = g->plots.count();
    // One list per plot, extended together with each appendSeries call. Adding a series without
    // its colour and name would shift those of the series after it.
    colors_.assign(std::size_t(plotN), {});
    names_.assign(std::size_t(plotN), {});
    for (std::int64_t i = 0; i < plotN; ++i)
        g->plots.at(i)->clear();
    const bool single = isSinglePeriodClusterView();
    const std::vector<const EventEnsembleExp*> exps = selectedExps();
    // Runs before any values are collected, because the columns select their values by the cluster
    // assigned here.
    if (recalc && S->isEventParamCluster && e->clusterAnalysis)
        e->clusterAnalysis->calc(exps);
    identities_.assign(std::size_t(plotN), {});
    std::string info;

    // A grid with too few plots for the waveform rows ends the fill here, before row 0 is drawn.
    if (S->showsWaveform && !fillWaveforms(recalc, single))
        return;

    if (S->isHistogram()) {
        std::vector<EnsembleHistogramSeries> histograms = histogramSeries(*S, exps, C, optimizeHistoFlag_);
        // Bins that hold none of the values (the bins of another kind of value,
        // or the first showing) would draw an empty histogram: they are fitted,
        // as "fit bins" does. Bins typed by hand are left as typed.
        auto holdsNothing = [](const std::vector<EnsembleHistogramSeries>& list) {
            bool values = false;
            for (const EnsembleHistogramSeries& h : list) {
                // Only bins that are empty although there are values call for a fit; without any
                // values a fit would have nothing to work on.
                values = values || !h.values.empty();
                for (double b : h.bins)
                    if (b != 0)
                        return false;
            }
            return values;
        };
        if (!optimizeHistoFlag_ && !binsSetByHand_ && holdsNothing(histograms)) {
            // Raising the flag here also makes the axes below adopt the fitted range, just as
            // after the button.
            optimizeHistoFlag_ = true;
            histograms = histogramSeries(*S, exps, C, true);
        }
        for (EnsembleHistogramSeries& s : histograms) {
            auto* p = dynamic_cast<HistogramPlot*>(g->plots.at(s.column));
            if (!p)
                continue;
            graph::Axis* x = p->xAxis;
            // Bin i lies at start + i * width.
            x->indexOrigin = 0;
            x->divisor = 1;
            x->valueOrigin = s.start;
            // The step is the distance between the first two bin edges as doubles, so it can
            // differ from the width in the last digits.
            x->step = double((s.start + s.width) - s.start);
            const heapT<double> h = heapOf(s.bins);
            p->appendSeries(&h, nullptr, true);
            x->dataMin = s.start;
            x->dataMax = s.end;
            // Bins fitted or set by hand: the axis shows them (a value outside
            // the axis's old range would leave its bar out of sight).
            if (optimizeHistoFlag_ || binsSetByHand_)
                graph::Axis::setDispRange(x, s.start, s.end);
            if (optimizeHistoFlag_)
                graph::Axis::setDispRange(p->yAxis, p->yAxis->dataMin, p->yAxis->dataMax);
            // The series follow the periods, and the colour depends on the period alone, so a
            // period looks the same in each column.
            colors_[std::size_t(s.column)].push_back(ensemblePeriodColor(s.period));
            names_[std::size_t(s.column)].push_back(s.name);
            if (calcMontecarloFlag_ && montecarloAvail()) {
                const vec2<int> ids = clusterIDsForColumn(s.column);
                const std::int64_t period = s.period;
                MonteCarloResult mc;
                // The starting state depends only on the period: period 0 uses the constant and
                // period 1 the constant plus one. Repeating the simulation on unchanged data thus
                // starts from the same state.
                monteCarloComparison(
                    s.values, s.start, s.width, s.end, kMonteCarloRuns, 0x2545F4914F6CDD1Dull + std::uint64_t(period),
                    [S, &exps, period, ids](std::uint64_t* state, EventEnsembleValueList& l) {
                        S->addValuesToList(l, exps, period, false, ids, state);
                    },
                    mc);
                const std::vector<double> sur = mc.series(S->isHistoNormalize, S->isHistoCumulative);
                // The simulated histogram becomes a second, half-transparent orange series over
                // the measured one, named after it with "_montecarlo".
                if (!sur.empty()) {
                    const heapT<double> hs = heapOf(sur);
                    p->appendSeries(&hs, nullptr, true);
                    colors_[std::size_t(s.column)].push_back(kv::Color::rgb(1, 0.5, 0, 0.5));
                    names_[std::size_t(s.column)].push_back(s.name + "_montecarlo");
                }
                // One text is shown for the whole graph, so with several histograms the last one's
                // result remains.
                info = mc.info;
            }
        }
    } else {
        // A frequency difference refers to period 0, so period 0 itself is left out.
        const std::int64_t first =
            (S->plotType == "deltaFreq" || S->comparedParam->plotType == "deltaFreq") ? 1 : 0;
        for (std::int64_t period = first; period < e->periodN(); ++period) {
            if (!e->usePeriod(period))
                continue;
            // In the single-period view column 0 is not filled on its own; it receives a copy of
            // each cluster further down. Filling it here as well would draw the points twice.
            for (std::int32_t c = single ? 1 : 0; c < C; ++c) {
                EventEnsemblePairList pairs;
                EventEnsembleErrorList errors;
                S->pairValues(pairs, &errors, exps, period, clusterIDsForColumn(c));
                auto* p = dynamic_cast<PointPlot*>(g->plots.at(c));
                // Skipping an empty period adds neither series nor colour, name or identities, so
                // the lists stay parallel.
                if (pairs.empty() || !p)
                    continue;
                std::vector<const void*> ids;
                std::vector<double> xs, ys, xe, ye;
                for (const EventEnsemblePairValueT& v : pairs) {
                    ids.push_back(v.source);
                    xs.push_back(v.x);
                    ys.push_back(v.y);
                }
                // The list stays empty when error bars are off or do not apply; null is then
                // passed to appendSeries instead of an empty heap.
                for (const vec2<double>& er : errors) {
                    ye.push_back(er.y);
                    xe.push_back(er.x);
                }
                const heapT<double> hx = heapOf(xs), hy = heapOf(ys), hxe = heapOf(xe), hye = heapOf(ye);
                // In row 0 identities run by plot, series and point: entry [c][s][k] is what point
                // k of series s stands for. objectsToHighlight and graphViewDrawPost both read it
                // this way.
                identities_[std::size_t(c)].push_back(ids);
                p->appendSeries(&hy, &hx, false, ye.empty() ? nullptr : &hye, xe.empty() ? nullptr : &hxe);
                colors_[std::size_t(c)].push_back(ensemblePeriodColor(period));
                names_[std::size_t(c)].push_back(S->comparedParam->name(period));
                if (single) {
                    // Every cluster again in column 0, in its cluster's colour.
                    if (auto* p0 = dynamic_cast<PointPlot*>(g->plots.at(0))) {
                        // The list can be moved now because column c already has its own copy.
                        identities_[0].push_back(std::move(ids));
                        p0->appendSeries(&hy, &hx, false);
                        // Column 0 is the total, so column c shows cluster c - 1: column 1 takes
                        // the first cluster's colour.
                        colors_[0].push_back(e->clusterAnalysis ? e->clusterAnalysis->clusterColor(c - 1)
                                                                : ensemblePeriodColor(period));
                        names_[0].push_back(S->comparedParam->name(period));
                    }
                }
            }
        }
    }
    graphView_->setInfotext(info);

    // The data ranges of row 0: the first plot starts afresh, the others widen them.
    for (std::int32_t c = 0; c < C; ++c) {
        // All ranges are reset before any is widened, in a loop of its own: the columns share one
        // y axis, and resetting it between updates would lose the columns already counted.
        graph::Plot* p = g->plots.at(c);
        p->xAxis->dataMin = p->xAxis->dataMax = 0;
        p->yAxis->dataMin = p->yAxis->dataMax = 0;
    }
    for (std::int32_t c = 0; c < C; ++c)
        g->plots.at(c)->updateDataRange(c == 0);
    for (std::int64_t i = 0; i < plotN; ++i) {
        graph::Plot* p = g->plots.at(i);
        // Handed over last, when the lists hold an entry for each series appended above.
        p->seriesColors = colors_[std::size_t(i)];
        p->seriesNames = names_[std::size_t(i)];
        p->recalcFlag = true;
    }
    // The fit applies to this fill only; the next one uses the bins as they now stand.
    optimizeHistoFlag_ = false;
}

// Fills the rows below row 0, one series per waveform, and sets their data ranges. Returns false
// when the grid has too few plots, which stops the calling fill. K is the number of additional
// data types, so rows 1 to K + 1 are used.
bool EventEnsemblePlotController::fillWaveforms(bool recalc, bool single)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    const std::int64_t K = std::int64_t(e->dataTypeIDsOfWaveformsToShow().size());
    // Three columns with one additional type need 3 * (1 + 2) = 9 plots.
    if (g->plots.count() < C * (K + 2))
        return false;
    while (g->xaxes.count() <= C)
        g->addAxisX(0);
    graph::Axis* wx = g->xaxes.at(C);
    const double s = wx->dispStart, end = wx->dispEnd();
    // An ensemble shown with waveforms for the first time has no range of its
    // own yet: its axes then take the span of the waveforms loaded (events of
    // a few ms are not drawn as one block on the default seconds).
    const bool ownRange = e->waveformParams.find("waveformDispRangeSec") != nullptr;
    // Must come after the check for a stored range just above, because storing one here would make
    // the ensemble look as if it had always had it.
    e->setWaveformDispRangeSec(s, end);
    const std::vector<const EventEnsembleExp*> exps = selectedExps();
    // The clusters are found on the displayed stretch of time, and before the waveforms are sorted
    // into columns by cluster.
    if (recalc && S->isWaveformCluster && e->clusterAnalysisWaveform)
        e->clusterAnalysisWaveform->calcWaveforms(exps, s, end);
    // As in row 0, the single-period view leaves out column 0 and fills it from the cluster
    // columns.
    for (std::int32_t c = single ? 1 : 0; c < C; ++c)
        for (std::int64_t p = 0; p < e->periodN(); ++p) {
            if (!e->usePeriod(p) || periodHidden(*e, p))
                continue;
            EventEnsembleWaveformLists result, pool;
            // With averaging over experiments the waveforms first gather in a pool, and
            // averageWaveforms turns that into the result; otherwise they go to the result
            // directly.
            for (const EventEnsembleExp* x : exps)
                x->addWaveformsTo(S->averageExps ? pool : result, S->detectSetIndex, p, S->averageInEachCell,
                                  S->averageInEachExp, {s, end}, clusterIDsForColumn(c));
            if (S->averageExps)
                averageWaveforms(result, pool, e->plot1->errorBarType, this);
            const kv::Color color = ensemblePeriodColor(p);
            // List r - 1 of the result belongs to row r. There can be fewer lists than rows, and
            // the rows left over stay empty.
            for (std::int64_t r = 1; r <= K + 1 && std::int64_t(result.size()) >= r; ++r) {
                auto* P = dynamic_cast<PointPlot*>(g->plots.at(plotIndexInGraph(c, std::int32_t(r))));
                const std::int64_t i0 = plotIndexInGraph(0, std::int32_t(r));
                auto* P0 = dynamic_cast<PointPlot*>(g->plots.at(i0));
                if (!P)
                    continue;
                const std::int64_t i = plotIndexInGraph(c, std::int32_t(r));
                // A waveform row has a single identity list with one entry per series, as a curve
                // stands for one object as a whole. This differs from row 0, which keeps one entry
                // per point.
                identities_[std::size_t(i)].resize(1);
                identities_[std::size_t(i0)].resize(1);
                const std::string base = P->yAxis->label.text + "_" + S->name(p);
                int number = 0;
                // Numbering in column 0 goes on from the series already there: after a cluster
                // with three waveforms the next one starts at "_3". Column c itself starts at "_0"
                // for each period.
                int number0 = int(names_[std::size_t(i0)].size());
                for (const auto& w : result[std::size_t(r - 1)]) {
                    // An empty waveform is left out of the plot and of all parallel lists alike.
                    if (w->values.empty())
                        continue;
                    const heapT<double> hy = heapOf(w->values), hx = heapOf(w->times), he = heapOf(w->errors);
                    P->appendSeries(&hy, &hx, false, w->errors.empty() ? nullptr : &he);
                    identities_[std::size_t(i)][0].push_back(w->owner);
                    colors_[std::size_t(i)].push_back(color);
                    names_[std::size_t(i)].push_back(base + stringf("_%d", number++));
                    if (single && P0) {
                        P0->appendSeries(&hy, &hx, false, w->errors.empty() ? nullptr : &he);
                        identities_[std::size_t(i0)][0].push_back(w->owner);
                        colors_[std::size_t(i0)].push_back(e->clusterAnalysisWaveform
                                                               ? e->clusterAnalysisWaveform->clusterColor(c - 1)
                                                               : color);
                        names_[std::size_t(i0)].push_back(base + stringf("_%d", number0++));
                    }
                }
            }
        }
    // The waveform rows' ranges: y from their series, x a tenth of the longest
    // experiment either side of the alignment.
    while (g->yaxes.count() < K + 2)
        g->addAxisY(0);
    for (std::int64_t r = 1; r <= K + 1; ++r)
        g->yaxes.at(r)->dataMin = g->yaxes.at(r)->dataMax = 0;
    const double D = e->longestDurationSec();
    while (g->xaxes.count() < 2 * C)
        g->addAxisX(0);
    // Starting from infinity and minus infinity leaves lo above hi when there are no samples, so
    // the check at the end fails and the range is left alone.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::int32_t m = 0; m < C; ++m) {
        graph::Axis* x = g->xaxes.at(C + m);
        x->dataMin = x->dataMax = 0;
        for (std::int64_t r = 1; r <= K + 1; ++r) {
            auto* P = dynamic_cast<PointPlot*>(g->plots.at(plotIndexInGraph(m, std::int32_t(r))));
            for (std::int64_t i = 0; P && i < P->xValues.count(); ++i)
                if (const heapT<double>* t = P->xValues.at(i); t && t->count() > 0 && t->data()) {
                    // Takes the first and last time of each series as its limits, which relies on
                    // the times being in ascending order.
                    lo = std::min(lo, t->data()[0]);
                    hi = std::max(hi, t->data()[t->count() - 1]);
                }
            g->plots.at(plotIndexInGraph(m, std::int32_t(r)))->updateDataRange(false);
        }
        // Replaces the x range that updateDataRange has just derived from the samples; for a
        // longest experiment of 60 s the axis can be scrolled from -6 to 6 s.
        x->dataMin = -0.1 * D;
        x->dataMax = 0.1 * D;
    }
    // Applies only to an ensemble without a stored range whose waveforms do not fill the current
    // one: with an axis from -1 to 1 s and waveforms from -0.005 to 0.02 s, all waveform axes take
    // the latter.
    if (!ownRange && lo < hi && (lo > s || hi < end)) {
        for (std::int32_t m = 0; m < C; ++m)
            graph::Axis::setDispRange(g->xaxes.at(C + m), lo, hi);
        e->setWaveformDispRangeSec(lo, hi);
    }
    return true;
}

std::string EventEnsemblePlotController::textWithDelimiter(const std::string& delimiter) const
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    // Only a histogram has a text form here; other plots give an empty string, and so do their
    // export and copy.
    if (!e || !S || S->detectSetIndex >= e->detectSetN() || !S->isHistogram())
        return {};
    const std::vector<const EventEnsembleExp*> exps = selectedExps();
    std::string out;
    bool first = true;
    for (std::int64_t i = 0; i < e->periodN(); ++i) {
        if (!e->usePeriod(i))
            continue;
        // The title line is written once, before the first period in use, which need not be period
        // 0.
        if (first)
            out += S->textTitleWithDelimiter(delimiter, exps) + "\n";
        first = false;
        out += S->textWithDelimiter(delimiter, exps, i);
    }
    return out;
}

bool EventEnsemblePlotController::graphViewLoadDataNeeded(GraphViewNS*)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !S->showsWaveform || !graphView_)
        return false;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    while (g->xaxes.count() <= C)
        g->addAxisX(0);
    const graph::Axis* x = g->xaxes.at(C);
    const double s = x->dispStart, end = x->dispEnd();
    const vec2<double> loaded = e->waveformDispRangeSec();
    // Clusters by waveform depend on the exact range they were calculated on, so any difference
    // counts. With -0.1 to 0.1 loaded, zooming to -0.05 to 0.05 needs new data in this case, but
    // not otherwise, where the loaded waveforms cover it.
    if (S->isWaveformCluster)
        return !(s == loaded.x && end == loaded.y);
    auto within = [&loaded](double v) { return v >= loaded.x && v <= loaded.y; };
    return !(within(s) && within(end));
}

bool EventEnsemblePlotController::graphViewLoadData(GraphViewNS* view)
{
    const EventEnsemblePlot* S = plot();
    if (S && S->showsWaveform) {
        // Only a display range beyond the loaded one loads again: the graph
        // asks on every drawing while a row is empty, and a cluster analysis
        // run then would renumber the clusters at each redraw.
        if (graphViewLoadDataNeeded(view))
            updateGraphWithClusterRecalc(true);
        return true;
    }
    // Without waveforms nothing is loaded on demand, and the answer is simply whether there are
    // plots to draw.
    return view && view->graph()->plots.count() > 0;
}

// Called when an axis has been moved or zoomed. Only x axes matter: those of row 0 set the
// histogram's bins, and those of the waveform rows set the stretch of time to load.
void EventEnsemblePlotController::graphViewAxisChanged(GraphViewNS*, graph::Axis* axis)
{
    EventEnsemble* e = ensemble();
    EventEnsemblePlot* S = plot();
    if (!e || !S || !axis || !axis->isHorizontal() || !graphView_)
        return;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    // The axis is identified by its position, since the position tells a value axis, below C, from
    // a time axis, C to 2C - 1.
    std::int64_t index = -1;
    for (std::int64_t i = 0; i < g->xaxes.count(); ++i)
        if (g->xaxes.at(i) == axis)
            index = i;
    if (index < 0)
        return;
    const double s = axis->dispStart, end = axis->dispEnd();
    if (S->isHistogram() && index < C) {
        // The new bins count from the next update on.
        ensemblePlotGrid::histogramAxisChanged(*S, s, end);
        return;
    }
    if (!S->showsWaveform || index < C || index >= 2 * C)
        return;
    const vec2<double> loaded = e->waveformDispRangeSec();
    // Compared before the new range is stored in the next step, which replaces the one tested
    // against.
    const bool inside = s >= loaded.x && s <= loaded.y && end >= loaded.x && end <= loaded.y;
    e->setWaveformDispRangeSec(s, end);
    // Clusters are calculated over one common range, so the other columns' time axes follow the
    // one that was moved.
    if (S->isWaveformCluster)
        for (std::int64_t i = C; i < g->xaxes.count(); ++i)
            if (i != index)
                graph::Axis::setDispRange(g->xaxes.at(i), s, end);
    // A range within the old one is already covered by the loaded waveforms and needs no refill.
    if (!inside)
        updateGraphWithClusterRecalc(true);
}

// Runs before the curves are drawn, so the grey line at time 0 lies behind them.
void EventEnsemblePlotController::graphViewDrawPre(GraphViewNS*)
{
    const EventEnsemblePlot* S = plot();
    kv::Canvas* canvas = kv::currentCGContext();
    if (!S || !S->showsWaveform || !canvas || !graphView_)
        return;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    // The alignment time of the waveforms.
    kv::CanvasStateScope keep(*canvas);
    canvas->setStrokeColor(kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3));
    canvas->setLineWidth(1);
    // Starts at C because row 0 has no time axis.
    for (std::int64_t i = C; i < g->plots.count(); ++i) {
        const graph::Plot* p = g->plots.at(i);
        const double x = pixelOf(*p->xAxis, 0);
        canvas->strokeLine(x, p->yAxis->pixelPosition, x, p->yAxis->pixelPosition + p->yAxis->pixelLength);
    }
}

// Names a column and counts its events for each period in use: "total (12, 8)" for column 0 and
// "cluster 1 (5, 3)" for column 1. The counts are summed over the selected experiments.
std::string EventEnsemblePlotController::clusterLabel(std::int32_t c) const
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    if (!e || !S)
        return {};
    std::string label = c == 0 ? std::string("total (") : stringf("cluster %d (", c);
    const char* separator = "";
    for (std::int64_t p = 0; p < e->periodN(); ++p) {
        if (!e->usePeriod(p))
            continue;
        std::int64_t n = 0;
        for (const EventEnsembleExp* x : selectedExps())
            n += x->eventNduring(x->periodRangeSec(p), S->detectSetIndex, true, clusterIDsForColumn(c));
        label += stringf("%s%ld", separator, long(n));
        separator = ", ";
    }
    return label + ")";
}

// Decides what is emphasised in the drawing. While the mouse hits a plot, it is the object hit and
// nothing else; otherwise it is the events under the rows selected in the outline.
std::vector<const void*> EventEnsemblePlotController::objectsToHighlight()
{
    std::vector<const void*> out;
    if (!graphView_ || !ensembleController_)
        return out;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    if (g->mouseHitPlotIndex >= 0) {
        auto* p = dynamic_cast<PointPlot*>(g->plots.at(g->mouseHitPlotIndex));
        const std::size_t i = std::size_t(g->mouseHitPlotIndex);
        // The hit may stem from an earlier fill, so series and point are checked against the
        // current identity lists before use.
        if (p && p->mouseHit.hit && p->mouseHit.hitSeries >= 0 && i < identities_.size()) {
            const std::size_t s = std::size_t(p->mouseHit.hitSeries), k = std::size_t(p->mouseHit.hitPoint);
            const std::vector<std::vector<const void*>>& ids = identities_[i];
            const void* o = nullptr;
            if (std::int64_t(i) < C) {
                if (s < ids.size() && k < ids[s].size())
                    o = ids[s][k];
            } else if (!ids.empty() && s < ids[0].size()) {
                // Below row 0 the series alone identifies the waveform's owner; which sample was
                // hit does not matter.
                o = ids[0][s];
            }
            if (o) {
                // Selected after the drawing: the outline must not change during it.
                QTimer::singleShot(0, &afterDrawing_, [c = ensembleController_, o] { c->selectRowShowing(o); });
                // Highlighted in this drawing already, without waiting for the postponed
                // selection.
                out.push_back(o);
            }
        }
        // Returned even when nothing was found, so a hit on a plot hides the highlights of the
        // outline's selection.
        return out;
    }
    // A cell or channel stands for the events in its detection sets. A selected row of any other
    // kind, such as an experiment, adds nothing.
    for (EventEnsembleBase* n : ensembleController_->selectedItems()) {
        auto addSet = [&out](const EventEnsembleDetectSet& d) {
            for (const auto& ev : d.events)
                out.push_back(ev.get());
        };
        if (auto* cell = dynamic_cast<EventEnsembleCell*>(n)) {
            for (const auto& ch : cell->channels)
                for (const auto& d : ch.second->detectSets)
                    addSet(*d);
        } else if (auto* ch = dynamic_cast<EventEnsembleChan*>(n)) {
            for (const auto& d : ch->detectSets)
                addSet(*d);
        } else if (auto* d = dynamic_cast<EventEnsembleDetectSet*>(n)) {
            addSet(*d);
        } else if (auto* ev = dynamic_cast<EventEnsembleEvent*>(n)) {
            out.push_back(ev);
        }
    }
    return out;
}

void EventEnsemblePlotController::graphViewDrawPost(GraphViewNS*)
{
    kv::Canvas* canvas = kv::currentCGContext();
    if (!canvas || !graphView_ || !plot())
        return;
    graph::Graph* g = graphView_->graph();
    const std::int32_t C = graphColN();
    if (C > 1 && g->yaxes.count() > 0) {
        kv::CanvasStateScope keep(*canvas);
        canvas->setFont(kv::Font{"Helvetica", 9, false, false});
        canvas->setFillColor(graph::fallbackTextColor());
        const graph::Axis* y0 = g->yaxes.at(0);
        // The labels are centred over their columns, in the room that updateWithClusterRecalc took
        // from the top of row 0.
        for (std::int32_t c = 0; c < C && c < g->xaxes.count(); ++c) {
            const std::string label = clusterLabel(c);
            const graph::Axis* x = g->xaxes.at(c);
            const double w = canvas->measureText(label).width;
            canvas->drawText({x->pixelPosition + x->pixelLength / 2 - w / 2, y0->pixelPosition + y0->pixelLength + 5},
                             label);
        }
    }
    // Events are found by comparing pointers with the identities. An averaged point, whose source
    // is the plot itself, therefore does not match a selected event.
    for (const void* o : objectsToHighlight())
        for (std::int64_t i = 0; i < g->plots.count() && std::size_t(i) < identities_.size(); ++i) {
            auto* p = dynamic_cast<PointPlot*>(g->plots.at(i));
            if (!p)
                continue;
            const std::vector<std::vector<const void*>>& ids = identities_[std::size_t(i)];
            if (i < C) {
                for (std::size_t s = 0; s < ids.size(); ++s) {
                    const auto it = std::find(ids[s].begin(), ids[s].end(), o);
                    if (it == ids[s].end())
                        continue;
                    // The position in the identity list is the point's index in its series, as
                    // both were filled from the same pairs.
                    drawPointHighlight(*p, std::int64_t(s), std::int64_t(it - ids[s].begin()));
                    break;
                }
            } else if (!ids.empty()) {
                const auto it = std::find(ids[0].begin(), ids[0].end(), o);
                if (it == ids[0].end())
                    continue;
                // Below row 0 the position in the list is the series number itself.
                const std::int64_t s = it - ids[0].begin();
                // Strokes the same curve again at twice the width in its inverted colour, over the
                // drawing already there.
                if (std::optional<graph::Drawing> d =
                        p->deferredDraw(s, p->xIndexOf(s), inverted(p->seriesColor(s)), 2 * p->lineWidth))
                    graph::strokeDrawing(*d, *p->xAxis, *p->yAxis);
            }
        }
    // An empty dot or waveform plot says so inside its own rectangle.
    for (std::int64_t i = 0; i < g->plots.count(); ++i) {
        // Histograms are of another plot type, so the cast leaves them out and they show no such
        // text.
        auto* p = dynamic_cast<PointPlot*>(g->plots.at(i));
        if (!p || p->seriesCount() > 0)
            continue;
        const graph::Axis& X = *p->xAxis;
        const graph::Axis& Y = *p->yAxis;
        const graph::Rect r = graph::standardRect({X.pixelPosition, Y.pixelPosition, X.pixelLength, Y.pixelLength});
        kv::CanvasStateScope keep(*canvas);
        canvas->clipToRect({r.x + 3, r.y + 3, r.width - 6, r.height - 6});
        canvas->setFont(kv::Font{"Helvetica", 16, true, false});
        canvas->setFillColor(kv::Color::rgb(0.83, 0.83, 0.83));
        canvas->drawText({r.x + 10, r.y + r.height / 2 - 8}, "no data");
    }
}

void EventEnsemblePlotController::drawPointHighlight(graph::PlotXY<double, double>& p, std::int64_t s, std::int64_t k)
{
    kv::Canvas* canvas = kv::currentCGContext();
    // Only dot plots get the square; a waveform, drawn in mode 0, is highlighted as a whole curve.
    if (!canvas || p.drawMode != 1 || s >= p.seriesCount())
        return;
    const heapT<double>* v = p.seriesValues.at(s);
    const heapT<double>* xs = p.xValues.at(p.xIndexOf(s));
    if (!v || k < 0 || k >= v->count())
        return;
    // A series without an x value at this index is placed by converting its index through the
    // axis.
    const double xv = xs && xs->count() > k ? xs->data()[k] : p.xAxis->indexToValue(double(k));
    const double x = pixelOf(*p.xAxis, xv), y = pixelOf(*p.yAxis, v->data()[k]);
    // At least six pixels wide, so the mark stays visible when the dots are small.
    const double side = std::max(6.0, p.lineWidth);
    const graph::Rect r =
        graph::standardRect({p.xAxis->pixelPosition, p.yAxis->pixelPosition, p.xAxis->pixelLength, p.yAxis->pixelLength});
    kv::CanvasStateScope keep(*canvas);
    // One pixel of slack lets a mark on the border show, while points outside the displayed range
    // are cut off.
    canvas->clipToRect({r.x - 1, r.y - 1, r.width + 2, r.height + 2});
    canvas->setFillColor(inverted(p.seriesColor(s)));
    canvas->fillRect({x - side / 2, y - side / 2, side, side});
}

std::string EventEnsemblePlotController::textoutOfGraphView(GraphViewNS*, const std::string& delimiter)
{
    return textWithDelimiter(delimiter);
}

void EventEnsemblePlotController::toExcel()
{
    // Zero means success; any other status is shown to the user.
    if (const int st = excel::pasteToNewExcelWorkbook(textWithDelimiter("\t")); st != 0)
        alertForError(st);
}

// Adds a statistics submenu and the Excel entry to the graph's context menu, and records which
// ensembles the nested submenu refers to.
void EventEnsemblePlotController::graphViewAddMenuItem(GraphViewNS* view, kv::host::Menu* menu)
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    kv::host::Host* h = kv::host::host();
    if (!menu || !e || !S || !h)
        return;
    kv::host::MenuItem* stat = menu->addItem("statistics", "", "", 0, 0);
    // Statistics work on the values of row 0, so over a waveform plot the entry is disabled and no
    // submenu or Excel entry is added.
    if (view && view->contextualMenuTargetPlotIndex() >= graphColN()) {
        stat->setEnabled(false);
        return;
    }
    // Kept in a member because setSubmenu receives only a bare pointer; a local menu would be gone
    // before it is opened.
    statMenu_ = h->createMenu("statistics");
    statMenu_->setAutoenablesItems(false);
    statMenu_->setDelegate(view);
    for (const EnsembleStatMenuItem& item : statisticsMenuItems(*e, *S)) {
        // Tag 0 marks an entry without a command of its own; the other tags come back to doStatOut
        // as the choice made.
        kv::host::MenuItem* i = statMenu_->addItem(item.title, item.tag == 0 ? "" : "doStatOut:", "", item.tag, 0);
        i->setEnabled(item.enabled);
        if (!item.toolTip.empty())
            i->setToolTip(item.toolTip);
        // The entry is recognised by its exact title, so a new wording in statisticsMenuItems has
        // to be repeated here or the submenu is lost.
        if (item.title == "statistics with another ensemble") {
            otherEnsembleMenu_ = h->createMenu("");
            otherEnsembleMenu_->setAutoenablesItems(false);
            otherEnsembleMenu_->setDelegate(view);
            otherEnsembles_.clear();
            std::vector<std::string> titles;
            for (EventEnsembleController* c : EventEnsembleController::all())
                if (c != ensembleController_ && c->window()) {
                    otherEnsembles_.push_back(c);
                    titles.push_back(c->documentTitle());
                }
            long tag = 0;
            for (const EnsembleStatMenuItem& other : otherEnsembleMenuItems(titles)) {
                kv::host::MenuItem* o = otherEnsembleMenu_->addItem(
                    other.title, other.enabled ? "statisticsWithAnotherEnsemble:" : "", "", other.enabled ? tag++ : 0, 0);
                o->setEnabled(other.enabled);
            }
            i->setSubmenu(otherEnsembleMenu_.get());
        }
    }
    stat->setSubmenu(statMenu_.get());
    menu->addItem("export to Excel", "toExcel:", "", 0, 0);
}

void EventEnsemblePlotController::addExportMenuItems(kv::host::Menu* menu)
{
    if (!menu || !graphView_)
        return;
    // This controller's entries come before the view's own export entries.
    graphViewAddMenuItem(graphView_, menu);
    graphView_->addExportMenuItems(menu);
}

bool EventEnsemblePlotController::performExportMenuItem(kv::host::MenuItem* item)
{
    const std::string a = item ? item->action() : std::string();
    // The action names double as a filter: anything but these three is reported as not handled,
    // and the view never sees it.
    if (!graphView_ || (a != "toExcel:" && a != "sendToIgor:" && a != "exportToR:"))
        return false;
    graphView_->menuItemChosen(item);
    return true;
}

bool EventEnsemblePlotController::graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem* item)
{
    const std::string a = item ? item->action() : std::string();
    if (a == "doStatOut:") {
        doStatOut(int(item->tag()));
    } else if (a == "statisticsWithAnotherEnsemble:") {
        // The tag is the index given when the submenu was built; it is checked against the list
        // before use.
        const std::size_t i = std::size_t(item->tag());
        // The other window may have closed since the menu was made.
        const std::vector<EventEnsembleController*>& open = EventEnsembleController::all();
        // The remembered pointer is only compared, not followed, until it is found among the open
        // controllers.
        if (i < otherEnsembles_.size() && std::find(open.begin(), open.end(), otherEnsembles_[i]) != open.end())
            statisticsWithAnotherEnsemble(otherEnsembles_[i]);
    } else if (a == "toExcel:") {
        toExcel();
    } else {
        // False tells the caller that the action is not one of this controller's.
        return false;
    }
    return true;
}

void EventEnsemblePlotController::doStatOut(int tag)
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    if (!e || !S)
        return;
    // Columns are turned into cluster IDs by the same mapping the graph uses, so the statistics
    // cover the groups that are displayed.
    const std::string text = statisticsText(tag, *e, *S, selectedExps(), graphColN(),
                                            [this](int c) { return clusterIDsForColumn(c); });
    if (text.empty())
        return;
    // This one choice goes to the clipboard, replacing its contents; all others are printed to the
    // log.
    if (tag == kStatValuesToClipboard) {
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(text)});
        }
        return;
    }
    kv::log::printCString(true, text.c_str());
}

void EventEnsemblePlotController::statisticsWithAnotherEnsemble(EventEnsembleController* other)
{
    const EventEnsemble* e = ensemble();
    const EventEnsemblePlot* S = plot();
    // The other ensemble must have a plot too, since each side is described by its own plot
    // settings.
    if (!e || !S || !other || !other->ensemble() || !other->ensemble()->plot1)
        return;
    // Gathers one side of the comparison. Each side uses the experiments selected in its own
    // window, so the other window's selection affects the result.
    auto side = [](EventEnsembleController* c, const EventEnsemblePlot* p) {
        EnsembleStatSide s;
        s.ensemble = c->ensemble();
        s.plot = p;
        for (EventEnsembleExp* x : c->selectedExps())
            s.exps.push_back(x);
        s.windowTitle = c->documentTitle();
        return s;
    };
    const std::string text =
        statisticsWithAnotherEnsembleText(side(ensembleController_, S), side(other, other->ensemble()->plot1.get()));
    if (!text.empty())
        kv::log::printCString(true, text.c_str());
}

/*
 * Shows a window-modal dialog that edits the settings of one cluster analysis, by measures or by
 * waveforms. open() registers a controller per window and build() fills the dialog from the
 * analysis. Nothing is written back until endSheet(), which on confirmation copies the widgets
 * into the analysis and stores it, and on cancelling switches the clustering off in the plot. The
 * controller is its own owner: endSheet() deletes it, and discardSheetOf() does so from outside.
 */
#include "events/ensemble/EventEnsembleClusterController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "events/ensemble/EventEnsembleClusterAnalysis.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "numeric/GmmClusters.h"

namespace {

// Holds plain pointers and owns nothing: open() adds an entry and the destructor takes it out, so
// an entry lasts as long as its controller.
std::map<const EventEnsembleController*, EventEnsembleClusterController*>& sheets()
{
    static std::map<const EventEnsembleController*, EventEnsembleClusterController*> m;
    return m;
}

// The position in this list is the number stored as sheedModeIndex, so reordering would change the
// meaning of saved settings.
const char* const kSeedModes[] = {"random subset", "keep existing", "static subset", "static spread",
                                  "random spread"};

} // namespace

// Returns null without a window or without any analysis. A sheet already open on the window is
// cancelled first, which also deletes its controller and frees the map entry.
EventEnsembleClusterController* EventEnsembleClusterController::open(EventEnsembleController* window,
                                                                     EventEnsembleClusterAnalysis* measures,
                                                                     EventEnsembleClusterAnalysisWaveform* waveforms)
{
    if (!window || !window->window() || (!measures && !waveforms))
        return nullptr;
    // One sheet at a time on a window.
    if (EventEnsembleClusterController* open = of(window))
        open->endSheet(2);
    auto* c = new EventEnsembleClusterController(window, measures, waveforms);
    sheets()[window] = c;
    return c;
}

EventEnsembleClusterController* EventEnsembleClusterController::of(const EventEnsembleController* window)
{
    const auto it = sheets().find(window);
    return it == sheets().end() ? nullptr : it->second;
}

QDialog* EventEnsembleClusterController::sheet() const { return sheet_; }

// Drops the sheet without the effects of endSheet(): no settings are stored, no plot flag changes
// and no plot is updated. Without an open sheet it does nothing, as deleting null is allowed.
void EventEnsembleClusterController::discardSheetOf(const EventEnsembleController* window)
{
    delete of(window);
}

// The measures win when both analyses are given. analysis_ serves the options common to both
// kinds, waveform_ only those of the waveform kind; neither is deleted here.
EventEnsembleClusterController::EventEnsembleClusterController(EventEnsembleController* window,
                                                               EventEnsembleClusterAnalysis* measures,
                                                               EventEnsembleClusterAnalysisWaveform* waveforms)
    : window_(window),
      analysis_(measures ? measures : waveforms),
      waveform_(waveforms),
      isWaveform_(!measures)
{
    build();
}

EventEnsembleClusterController::~EventEnsembleClusterController()
{
    sheets().erase(window_);
    if (sheet_) {
        // The handlers on the child widgets capture this, while the dialog outlives the controller
        // until the event loop deletes it, so they are cut off first.
        for (QObject* o : sheet_->findChildren<QObject*>())
            QObject::disconnect(o, nullptr, sheet_, nullptr);
        sheet_->hide();
        // Deferred because this destructor can run inside a click handler of a button that the
        // dialog owns.
        sheet_->deleteLater();
    }
}

void EventEnsembleClusterController::build()
{
    sheet_ = new QDialog(window_->window());
    sheet_->setObjectName(QStringLiteral("EventEnsembleClusterAnalysis"));
    sheet_->setWindowModality(Qt::WindowModal);
    auto* v = new QVBoxLayout(sheet_);
    parametersTitle_ = new QLabel(QStringLiteral("cluster by"), sheet_);
    v->addWidget(parametersTitle_);
    for (const std::string& m : EventEnsembleClusterAnalysis::capablePlotTypes()) {
        auto* b = new QCheckBox(QString::fromStdString(plotTypeTitle(m)), sheet_);
        // The object name carries the measure itself, which endSheet() reads back as the plotType;
        // the visible title may differ.
        b->setObjectName(QString::fromStdString(m));
        // Set before the signal is connected, since action() uses ok_ and alert_, which do not
        // exist yet.
        b->setChecked(std::any_of(analysis_->clusterParameters.begin(), analysis_->clusterParameters.end(),
                                  [&m](const auto& p) { return p->plotType == m; }));
        QObject::connect(b, &QCheckBox::toggled, sheet_, [this] { action(); });
        v->addWidget(b);
        checkboxes_.push_back(b);
    }
    alert_ = new QLabel(QStringLiteral("Choose at least one parameter."), sheet_);
    v->addWidget(alert_);
    // A container of its own, so the label and the field can be hidden together.
    waveformBox_ = new QWidget(sheet_);
    auto* wf = new QFormLayout(waveformBox_);
    wf->setContentsMargins(0, 0, 0, 0);
    pointN_ = new QLineEdit(waveformBox_);
    pointN_->setObjectName(QStringLiteral("waveformDataPointNTE"));
    wf->addRow(QStringLiteral("points per waveform"), pointN_);
    v->addWidget(waveformBox_);

    // The fitting options.
    auto* form = new QFormLayout;
    clusterN_ = new QSpinBox(sheet_);
    clusterN_->setRange(1, GmmClusters::maxClusters);
    clusterN_->setValue(std::clamp(analysis_->clusterN, 1, GmmClusters::maxClusters));
    form->addRow(QStringLiteral("clusters"), clusterN_);
    kmIter_ = new QSpinBox(sheet_);
    kmIter_->setRange(1, 10000);
    kmIter_->setValue(std::clamp(analysis_->kmIter, 1, 10000));
    form->addRow(QStringLiteral("k-means iterations"), kmIter_);
    emIter_ = new QSpinBox(sheet_);
    emIter_->setRange(1, 10000);
    emIter_->setValue(std::clamp(analysis_->emIter, 1, 10000));
    form->addRow(QStringLiteral("EM iterations"), emIter_);
    seed_ = new QComboBox(sheet_);
    for (const char* s : kSeedModes)
        seed_->addItem(QString::fromUtf8(s));
    // An archived mode may lie outside the list; clamping selects an existing entry, so confirming
    // writes a mode that fit() accepts.
    seed_->setCurrentIndex(std::clamp(analysis_->sheedModeIndex, 0, 4));
    form->addRow(QStringLiteral("seed"), seed_);
    varFloor_ = new QLineEdit(QString::number(double(analysis_->varFloor)), sheet_);
    form->addRow(QStringLiteral("variance floor"), varFloor_);
    diag_ = new QCheckBox(QStringLiteral("diagonal covariance"), sheet_);
    diag_->setChecked(analysis_->isMethodDiag != 0);
    form->addRow(diag_);
    maha_ = new QCheckBox(QStringLiteral("Mahalanobis distance while fitting"), sheet_);
    maha_->setChecked(analysis_->isDistanceInLearnMaha != 0);
    form->addRow(maha_);
    prob_ = new QCheckBox(QStringLiteral("assign by probability"), sheet_);
    prob_->setChecked(analysis_->isDistanceInAssignProb != 0);
    form->addRow(prob_);
    v->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet_);
    ok_ = new QPushButton(QStringLiteral("OK"), sheet_);
    ok_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok_);
    v->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, sheet_, [this] { endSheet(2); });
    QObject::connect(ok_, &QPushButton::clicked, sheet_, [this] { endSheet(1); });
    // Covers Escape and closing the dialog, which count as cancelling.
    QObject::connect(sheet_, &QDialog::rejected, sheet_, [this] { endSheet(2); });

    // Both kinds share one dialog, and the widgets of the other kind are hidden rather than left
    // out, so the member pointers are set in either case.
    if (isWaveform_) {
        pointN_->setText(QString::number(waveform_->waveformDataPointN));
        alert_->hide();
        parametersTitle_->hide();
        for (QCheckBox* b : checkboxes_)
            b->hide();
    } else {
        waveformBox_->hide();
        // Sets the first state of the OK button and the alert, which is possible only now that
        // both exist.
        action();
    }
    // Returns at once; the outcome arrives later through endSheet().
    sheet_->open();
}

// A measure analysis without parameters would not run, so OK is disabled until a box is ticked. A
// waveform analysis has no such condition.
void EventEnsembleClusterController::action()
{
    if (isWaveform_)
        return;
    const bool any = std::any_of(checkboxes_.begin(), checkboxes_.end(), [](QCheckBox* b) { return b->isChecked(); });
    ok_->setEnabled(any);
    alert_->setVisible(!any);
}

// Tag 2 cancels, any other tag confirms. The controller is gone when this returns, so a caller
// must not use it again.
void EventEnsembleClusterController::endSheet(int tag)
{
    EventEnsemble* e = window_->ensemble();
    EventEnsemblePlot* plot = e ? e->plot1.get() : nullptr;
    if (tag == 2) {
        // Cancelling turns off the plot's clustering for the kind being edited and leaves the
        // analysis settings unchanged.
        if (plot)
            (isWaveform_ ? plot->showsWaveform : plot->isEventParamCluster) = false;
    } else {
        analysis_->clusterN = clusterN_->value();
        analysis_->kmIter = kmIter_->value();
        analysis_->emIter = emIter_->value();
        analysis_->sheedModeIndex = seed_->currentIndex();
        bool ok = false;
        const double floor = varFloor_->text().toDouble(&ok);
        // Text that is no number, or a negative or infinite one, keeps the previous floor.
        if (ok && std::isfinite(floor) && floor >= 0)
            analysis_->varFloor = float(floor);
        analysis_->isMethodDiag = diag_->isChecked();
        analysis_->isDistanceInLearnMaha = maha_->isChecked();
        analysis_->isDistanceInAssignProb = prob_->isChecked();
        if (isWaveform_) {
            const int n = pointN_->text().toInt(&ok);
            // Input below 1 or not a whole number keeps the old count; 2000000 is cut to 1048576,
            // the same limit as when decoding.
            if (ok && n >= 1)
                waveform_->waveformDataPointN = std::min(n, 1 << 20);
            // Called through waveform_ and not analysis_, since the method is not virtual and the
            // pointer type picks the preference key.
            waveform_->storeInPreferences();
        } else {
            // Rebuilt from the ticks in checkbox order. The OK button is disabled while nothing is
            // ticked, so confirming with it gives at least one parameter.
            analysis_->clusterParameters.clear();
            for (QCheckBox* b : checkboxes_)
                if (b->isChecked()) {
                    analysis_->clusterParameters.push_back(std::make_unique<EventEnsemblePlotSingle>(e));
                    analysis_->clusterParameters.back()->plotType = b->objectName().toStdString();
                }
            analysis_->storeInPreferences();
        }
    }
    // Copied to a local because no member may be read once the object is deleted. Deleting before
    // the updates also means that of() no longer finds this sheet while they run.
    EventEnsembleController* w = window_;
    delete this;
    if (w->plotController())
        w->plotController()->update();
    w->updatePlots();
}

#pragma once
// The cross-correlation table of the ensemble plot panel: one row per pair of
// cells of the selected experiments with its correlogram drawn and its
// statistics, a child row per recording segment, the settings above it and
// the contextual menu (select, copy, text, Igor, R, the significant bins).
#include <memory>
#include <vector>

#include <QPointer>

#include "events/ensemble/EventEnsembleCrossCorrelation.h"

class QWidget;
class QTreeView;
class QComboBox;
class QCheckBox;
class QLineEdit;
class EventEnsemblePlotController;
class EventEnsembleCrossCorrelationRows;

class EventEnsembleCrossCorrelationController {
public:
    EventEnsembleCrossCorrelationController(EventEnsemble* ensemble, QWidget* parent);
    ~EventEnsembleCrossCorrelationController();
    EventEnsembleCrossCorrelationController(const EventEnsembleCrossCorrelationController&) = delete;
    EventEnsembleCrossCorrelationController& operator=(const EventEnsembleCrossCorrelationController&) = delete;

    QWidget* box() const { return box_; }
    QTreeView* outlineView() const { return outline_; }
    EventEnsembleCrossCorrelation& model() { return model_; }
    // The settings' controls, named by their keys.
    QComboBox* scaleModePopup() const { return scaleMode_; }
    QComboBox* statTypePopup() const { return statType_; }
    QLineEdit* field(const char* key) const;
    QCheckBox* tieSameNameCheckbox() const { return tie_; }

    void updateEnsembleParams() { model_.updateEnsembleParams(); }
    // Rebuilds the pairs of the plot controller's plot over its selected experiments.
    void renew(EventEnsemblePlotController* plotController);
    // The settings' controls into the settings, then every pair calculated and shown again.
    void updateGraphs();
    // The units of the selected rows in row order; every pair without a selection.
    std::vector<SpikeTimingUnit*> selectedPairs() const;
    // An item of the contextual menu by its title.
    void menuAction(const std::string& title);

private:
    void showSettings();
    // The units of the selected top-level rows (the pairs, not their segments).
    std::vector<SpikeTimingUnit*> selectedTopLevelUnits() const;
    // The rows "correlation tau to clipboard" copies, in row order.
    std::vector<const SpikeTimingUnit*> tauRows() const;
    EventEnsembleCrossCorrelation model_;
    EventEnsemblePlotController* plotController_ = nullptr;
    QPointer<QWidget> box_;
    QTreeView* outline_ = nullptr;
    EventEnsembleCrossCorrelationRows* rows_ = nullptr;
    QComboBox* scaleMode_ = nullptr;
    QComboBox* statType_ = nullptr;
    QCheckBox* tie_ = nullptr;
    std::vector<std::pair<const char*, QLineEdit*>> fields_;
    bool settingControls_ = false;
};

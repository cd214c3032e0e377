#pragma once
// One parameter panel of the ensemble plot: the plot type, the event set and
// the refinement (sub-plot type) of the main parameter or of the compared one.
// A chosen plot type updates the plot; a new histogram fits its bins.
#include <QPointer>

#include "events/ensemble/EventEnsemble.h"

class QComboBox;
class QLabel;
class QWidget;
class EventEnsemblePlotController;

class EventEnsemblePlotSingleController {
public:
    EventEnsemblePlotSingleController(EventEnsemblePlotController* plotController, bool isMain, QWidget* parent);
    EventEnsemblePlotSingleController(const EventEnsemblePlotSingleController&) = delete;
    EventEnsemblePlotSingleController& operator=(const EventEnsemblePlotSingleController&) = delete;

    bool isMain() const { return isMain_; }
    // The parameter the panel edits: the plot itself, or its compared parameter.
    EventEnsemblePlotSingle* single() const;
    QWidget* box() const { return box_; }
    QComboBox* popupPlotType() const { return popupPlotType_; }
    QComboBox* popupEventDetectSet() const { return popupEventDetectSet_; }
    QComboBox* popupSubPlotType() const { return popupSubPlotType_; }
    // The jitter parameter: timing of the own events, minus the timing of the
    // events of a second event set.
    QComboBox* popupJitterTiming1() const { return popupJitterTiming1_; }
    QComboBox* popupJitterDetectSet2() const { return popupJitterDetectSet2_; }
    QComboBox* popupJitterTiming2() const { return popupJitterTiming2_; }
    QLabel* minusSign() const { return minusSign_; }

    void plotControllerDisposing() { plotController_ = nullptr; }
    // Fills the menus afresh.
    void rebuildMenus();
    // Brings the controls in line with the parameter.
    void update();
    // The plot type of item i of the plot-type popup was chosen.
    void plotTypeMenuAction(int i);

private:
    EventEnsemblePlotController* plotController_;
    bool isMain_;
    bool filling_ = false;
    bool loaded_ = false;
    QPointer<QWidget> box_;
    QComboBox* popupPlotType_ = nullptr;
    QComboBox* popupEventDetectSet_ = nullptr;
    QComboBox* popupSubPlotType_ = nullptr;
    QComboBox* popupJitterTiming1_ = nullptr;
    QComboBox* popupJitterDetectSet2_ = nullptr;
    QComboBox* popupJitterTiming2_ = nullptr;
    QLabel* minusSign_ = nullptr;
    QLabel* eventSetPopupTitle_ = nullptr;
};

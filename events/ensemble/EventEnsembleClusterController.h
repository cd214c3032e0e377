#pragma once
// The sheet of a cluster analysis on the ensemble window: the event measures
// to cluster by (or, for waveforms, the points each waveform is resampled to)
// and the fitting options. OK keeps the choice (and makes it the preference
// new analyses start with) and shows the clusters; Cancel switches the
// cluster display off.
#include <QPointer>

#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;
class EventEnsembleClusterAnalysis;
class EventEnsembleClusterAnalysisWaveform;
class EventEnsembleController;

class EventEnsembleClusterController {
public:
    // Opens the sheet for the measure analysis, or, when none is given, for
    // the waveform analysis; it deletes itself when it ends.
    static EventEnsembleClusterController* open(EventEnsembleController* window,
                                                EventEnsembleClusterAnalysis* measures,
                                                EventEnsembleClusterAnalysisWaveform* waveforms);
    // The open sheet of the window, none when it has none.
    static EventEnsembleClusterController* of(const EventEnsembleController* window);
    // The window goes: its sheet goes with it, changing nothing.
    static void discardSheetOf(const EventEnsembleController* window);

    bool isWaveform() const { return isWaveform_; }
    QDialog* sheet() const;
    const std::vector<QCheckBox*>& checkboxes() const { return checkboxes_; }
    QPushButton* okButton() const { return ok_; }
    QLabel* selectParamAlert() const { return alert_; }
    QLineEdit* waveformDataPointNTE() const { return pointN_; }
    QSpinBox* clusterNField() const { return clusterN_; }
    // A measure check box changed: OK only with one on.
    void action();
    // Ends the sheet: tag 2 cancels, any other confirms.
    void endSheet(int tag);

private:
    EventEnsembleClusterController(EventEnsembleController* window, EventEnsembleClusterAnalysis* measures,
                                   EventEnsembleClusterAnalysisWaveform* waveforms);
    ~EventEnsembleClusterController();
    void build();
    EventEnsembleController* window_;
    EventEnsembleClusterAnalysis* analysis_;
    EventEnsembleClusterAnalysisWaveform* waveform_;
    bool isWaveform_;
    QPointer<QDialog> sheet_;
    std::vector<QCheckBox*> checkboxes_;
    QPushButton* ok_ = nullptr;
    QLabel* alert_ = nullptr;
    QLabel* parametersTitle_ = nullptr;
    QWidget* waveformBox_ = nullptr;
    QLineEdit* pointN_ = nullptr;
    QSpinBox* clusterN_ = nullptr;
    QSpinBox* kmIter_ = nullptr;
    QSpinBox* emIter_ = nullptr;
    QCheckBox* diag_ = nullptr;
    QCheckBox* maha_ = nullptr;
    QCheckBox* prob_ = nullptr;
    QComboBox* seed_ = nullptr;
    QLineEdit* varFloor_ = nullptr;
};

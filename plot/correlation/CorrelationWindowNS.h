#pragma once
// The toolkit side of the correlation window: the plot of the shown curves
// with their fits and bleach fits, the result browser, and the tabs with the
// computation controls (tags 1021, 1028, 1033, 1034, 1060) and the fit
// settings. One window per correlation object, made when it first opens.
#include <QWidget>

#include "plot/correlation/CorrelationUI.h"

class QTabWidget;
class QTreeWidget;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QLineEdit;

class CorrelationPlotViewNS : public QWidget {
public:
    CorrelationPlotViewNS(kv::CorrelationUI* ui, QWidget* parent);
    kv::CorrelationUI* ui;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CorrelationWindowNS : public QWidget {
public:
    explicit CorrelationWindowNS(kv::CorrelationUI* ui);
    // Rebuilds the browser, shows the controls' state and redraws.
    void refresh();
    // Reads the fit controls into the window's fit settings and applies them.
    void applyFitControls();
    // The controls' state into the model (computation switches, estimator mode).
    void readComputeControls();

    kv::CorrelationUI* ui;
    CorrelationPlotViewNS* plot = nullptr;
    QTreeWidget* browser = nullptr;
    QTabWidget* tabs = nullptr;
    QCheckBox *bleach = nullptr, *pairs = nullptr, *igorOption = nullptr, *scanImage = nullptr;
    QComboBox* estimator = nullptr;
    QSpinBox* components = nullptr;
    QComboBox* model = nullptr;
    QLineEdit *rxy = nullptr, *rz = nullptr, *tauMin = nullptr, *tauMax = nullptr;
    QCheckBox *triplet = nullptr, *fitGinf = nullptr, *weighted = nullptr, *fitS = nullptr, *twoPhoton = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool refreshing = false;
};

// The window host installed at start.
void installCorrelationWindows();
CorrelationWindowNS* correlationWindowOf(const kv::CorrelationUI& ui);

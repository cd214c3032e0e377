#pragma once
// The toolkit side of the correlation window: the plot of the shown curves
// with their fits and bleach fits, the result browser, and the tabs with the
// computation controls (tags 1021, 1028, 1033, 1034, 1060) and the fit
// settings. One window per correlation object, made when it first opens.
#include <QWidget>

#include <functional>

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

// The line counts of the first channel and point over the recording's time
// (seconds), shown below the plot while scanning FCS is on.
class ScanGraphViewNS : public QWidget {
public:
    ScanGraphViewNS(kv::CorrelationUI* ui, QWidget* parent);
    kv::CorrelationUI* ui;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The program's one scanning-FCS image: the scan lines (one column per group
// of lines) with the counting windows outlined in red.
class ScanImageWindowNS : public QWidget {
public:
    ScanImageWindowNS();
    // Takes the image; a new window also takes its display range.
    void setImage(const kv::corr::ScanLineImage& image, bool newRange);
    kv::corr::ScanLineImage image;
    double low = 0, high = 1;
    const kv::CorrelationUI* owner = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override;
};
// The scanning-FCS image window, null before the first image.
ScanImageWindowNS* scanImageWindow();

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
    ScanGraphViewNS* scanGraph = nullptr;
    QTreeWidget* browser = nullptr;
    QTabWidget* tabs = nullptr;
    QCheckBox *bleach = nullptr, *pairs = nullptr, *igorOption = nullptr, *scanImage = nullptr;
    QComboBox* estimator = nullptr;
    QSpinBox* components = nullptr;
    QComboBox* model = nullptr;
    QLineEdit *rxy = nullptr, *rz = nullptr, *tauMin = nullptr, *tauMax = nullptr;
    QCheckBox *triplet = nullptr, *fitGinf = nullptr, *weighted = nullptr, *fitS = nullptr, *twoPhoton = nullptr;
    // The spike-timing tab: the source's spike-timing browser goes into it the
    // first time the tab shows with a source that has one.
    QWidget* spikeTab = nullptr;
    bool spikeTabFilled = false;
    // Puts the rows and controls of a spike-timing browser into the tab's
    // (empty) widget; installed by the spike-timing windows (none: the tab stays empty).
    static std::function<void(QWidget* tab, SpikeTimingBrowser& browser)>& spikeTabMaker();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool refreshing = false;
};

// The window host installed at start.
void installCorrelationWindows();
CorrelationWindowNS* correlationWindowOf(const kv::CorrelationUI& ui);

#pragma once
// The spectrum windows of a record window on Qt: the FFT window (one magnitude
// spectrum per channel in the channel's colour, the first channel's scale on
// the left, the second's on the right) and the frequency chart (the colour
// index image of the segment spectra, the record window's shown time range as
// two grey lines, the colour-table view with its display range, the time and
// frequency width fields).
#include <QPointer>
#include <QWidget>

#include <memory>

#include "foundation/windowT.h"
#include "plot/graph/GraphViewNS.h"

class AdFFTWindowController;
class AdFrequencyChart;
class QDoubleSpinBox;

// The core window of the FFT window, which the menus address: Copy and File >
// Export give the spectra as the graph view's own copy and exports do (its
// picture and tab-separated series, Igor, R, Excel, a PDF file, a text file),
// and Close closes the window.
class AdFFTWindowT : public windowT {
public:
    AdFFTWindowT(AdFFTWindowController* c, GraphViewNS* graph) : controller_(c), graph_(graph) {}
    int message(messageT* m) override;
    bool canClose() override { return true; }
    void requestClose() override;

private:
    int exportTextFile();
    AdFFTWindowController* controller_;
    GraphViewNS* graph_;
};

// The FFT window: a graph view with one plot per channel, each on a value axis
// of its own (the second channel's on the right), the spectrum in the
// channel's colour over the bin index. The window is the view's delegate.
class AdFFTWindowNS : public QWidget, public GraphViewDelegate {
public:
    explicit AdFFTWindowNS(AdFFTWindowController* c);
    // The controller is going: the core window closes with it.
    void forgetController();
    GraphViewNS* graphView() const { return graphView_; }
    windowT* core() const { return core_.get(); }

    bool graphViewLoadData(GraphViewNS* view) override;
    kv::host::PasteboardWriters graphViewExtraPasteboardItems(GraphViewNS* view) override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    AdFFTWindowController* controller_;
    GraphViewNS* graphView_;
    std::unique_ptr<AdFFTWindowT> core_;
};

// The chart's graph view: the chart's plot (the index image) on the time and
// frequency axes, and after the graph the record window's shown time range as
// two grey lines. The view is its own delegate.
class AdFrequencyChartGraphNS : public GraphViewNS, public GraphViewDelegate {
public:
    AdFrequencyChartGraphNS(AdFrequencyChart* c, QWidget* parent);
    void forgetController() { controller_ = nullptr; }
    // The plot area in the widget's coordinates (y downward).
    QRectF plotArea() const;

    bool graphViewLoadData(GraphViewNS*) override;
    void graphViewDrawPost(GraphViewNS*) override;
    void graphViewAxisChanged(GraphViewNS*, graph::Axis* axis) override;

private:
    AdFrequencyChart* controller_;
};

// The colour table with its display range as two marks; dragging near a mark moves it.
class AdLutViewNS : public QWidget {
public:
    AdLutViewNS(AdFrequencyChart* c, QWidget* parent);
    void forgetController() { controller_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    double valueAt(double y) const;
    AdFrequencyChart* controller_;
    int dragging_ = -1;
};

class AdFrequencyChartNS : public QWidget {
public:
    explicit AdFrequencyChartNS(AdFrequencyChart* c);
    void forgetController();
    AdFrequencyChartGraphNS* graph() const { return graph_; }
    AdLutViewNS* lutView() const { return lut_; }
    QDoubleSpinBox* timeWidthField() const { return timeWidth_; }
    QDoubleSpinBox* freqWidthField() const { return freqWidth_; }
    void refresh();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    AdFrequencyChart* controller_;
    AdFrequencyChartGraphNS* graph_;
    AdLutViewNS* lut_;
    QDoubleSpinBox* timeWidth_;
    QDoubleSpinBox* freqWidth_;
};

// The colour of index i (0..255) of the chart's colour table.
QRgb frequencyChartColour(int i);

#pragma once
// The EEG viewer window on Qt: the trace view in a scroll area with the time
// axis below it and the label column beside it, the still picture of the
// recording's video, the three sliders (time scale, amplitude, row spacing),
// the colour switch and the export command. One window per recording; it owns
// its controller (EEGReader, with the recording's reader) and goes away when
// it closes.
#include <memory>
#include <string>

#include "eeg/EEGReader.h"
#include "eeg/EEGVideoView.h"
#include "foundation/windowT.h"

class QCheckBox;
class QObject;
class QPushButton;
class QSlider;
class QWidget;
class wincNS;

namespace eegviewer {
class TraceArea;
class AxisX;
class AxisY;
class VideoPicture;
} // namespace eegviewer

class EEGReaderNS : public windowT {
public:
    // Opens the recording in a new window: the window, or none after the alert
    // of the failure (270 for an extension no reader takes, else the reader's).
    static EEGReaderNS* initWithURL(const std::string& path);
    // Every open viewer window, oldest first.
    static listT<EEGReaderNS*> allViewers();

    ~EEGReaderNS() override;
    void requestClose() override;
    // The viewer closes without a question (File > Close, the close box).
    bool canClose() override { return true; }
    // 30065: the Window menu lists the viewer under its title; others as every window.
    int message(messageT* m) override;

    EEGReader& model() { return *model_; }
    EEGVideoView& video() { return video_; }
    // The controls' values into the controller and the preferences; the trace
    // view resized and redrawn.
    void action();
    // The export button: a save panel for an "edf" file named as the
    // recording, then exportEDF with the chosen path.
    void actionExportEDF();
    // Writes the recording as EDF at path, with the progress window of a job
    // the program waits for; the log names the file written, an alert says why
    // one was not (none for the user's abort). A second export while one is
    // under way is refused.
    kvStatus exportEDF(const std::string& path);
    // Resizes the trace view for the settings, keeping the visible part's left
    // and top edges at their relative places.
    void adjustFrameSize();
    // Lines the axes up with the trace view's viewport.
    void layoutAxes();

    // The parts of the window, for the views and for tests.
    eegviewer::TraceArea* traceArea() const { return trace_; }
    eegviewer::AxisX* axisX() const { return axisX_; }
    eegviewer::AxisY* axisY() const { return axisY_; }
    eegviewer::VideoPicture* videoPicture() const { return picture_; }
    QSlider* xRangeSlider() const { return xSlider_; }
    QSlider* yRangeSlider() const { return ySlider_; }
    QSlider* yIntervalSlider() const { return intervalSlider_; }
    QCheckBox* colorSwitch() const { return colorSw_; }
    QPushButton* exportButton() const { return export_; }
    QWidget* root() const;

    // The slider positions of a value and back (the time scale and amplitude
    // sliders run logarithmically).
    static int xSliderPosition(double secondsPerPoint);
    static double xSliderValue(int position);
    static int ySliderPosition(double divisor);
    static double ySliderValue(int position);

private:
    EEGReaderNS() = default;
    bool build();
    void layout();
    void windowDidLoad();
    void closeAndRelease();
    // Finds the viewer's place again once the window manager has framed it.
    void placeAgainWhenFramed();

    std::unique_ptr<EEGReader> model_;
    EEGVideoView video_;
    wincNS* controller_ = nullptr;
    eegviewer::TraceArea* trace_ = nullptr;
    eegviewer::AxisX* axisX_ = nullptr;
    eegviewer::AxisY* axisY_ = nullptr;
    eegviewer::VideoPicture* picture_ = nullptr;
    QSlider* xSlider_ = nullptr;
    QSlider* ySlider_ = nullptr;
    QSlider* intervalSlider_ = nullptr;
    QCheckBox* colorSw_ = nullptr;
    QPushButton* export_ = nullptr;
    QObject* context_ = nullptr;
    bool loading_ = false;
    bool released_ = false;
    bool exporting_ = false;
    friend class eegviewer::TraceArea;
};

// Installs the viewer as the opener of EEG recordings (done at start).
void installEEGReaderNS();

// ---- the views ----

#include <QAbstractScrollArea>
#include <QWidget>

#include <optional>

#include "eeg/EEGPlotView.h"

namespace eegviewer {

// The trace view: a document of the controller's frame size (y upward) seen
// through the scroll area's viewport. Dragging moves the traces with the mouse.
class TraceArea : public QAbstractScrollArea {
public:
    explicit TraceArea(EEGReaderNS* owner, QWidget* parent);
    // The document's size, and the part of it the viewport shows (y upward).
    vec2<double> documentSize() const { return size_; }
    void setDocumentSize(vec2<double> size);
    rectT<double> visibleRect() const;
    // Scrolls so that the visible part's lower-left corner is at the point
    // (clamped to the document).
    void scrollToPoint(vec2<double> origin);
    // The mouse's x in the document while it is over the viewport.
    std::optional<double> mouseX() const { return mouseX_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateRanges();
    EEGReaderNS* owner_;
    vec2<double> size_{0, 0};
    QPoint downAt_;
    vec2<double> downOrigin_{0, 0};
    std::optional<double> mouseX_;
    EEGPlotView::RowBuffers rows_;  // the rows' samples, kept for the next redraw
};

// The time axis below the traces, as wide as the trace view's viewport.
class AxisX : public QWidget {
public:
    AxisX(EEGReaderNS* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EEGReaderNS* owner_;
};

// The channel labels beside the traces, as high as the viewport.
class AxisY : public QWidget {
public:
    AxisY(EEGReaderNS* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EEGReaderNS* owner_;
};

// The video's picture, scaled to fill the view: the frame at the mouse's time
// while the mouse is over the traces, else the middle frame.
class VideoPicture : public QWidget {
public:
    VideoPicture(EEGReaderNS* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EEGReaderNS* owner_;
};

} // namespace eegviewer

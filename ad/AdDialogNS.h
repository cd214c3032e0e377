#pragma once
// The record window's controller on Qt: the window from "AdBrowser.ui" with
// the main sweep view and the two vertical display controls made in place of
// the file's placeholders. The sweep view shows the window's trace bitmap and
// draws its overlays through a canvas on the view's painter.
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include "foundation/wincNS.h"

class AdDialog;
class AdDialogNS;

// The main sweep view (flipped: y grows downward).
class AdGraphViewNS : public QWidget {
public:
    AdGraphViewNS(AdDialogNS* controller, QWidget* parent);
    AdDialog* ad() const;
    void forgetController() { controller_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    AdDialogNS* controller_;
    bool dragging_ = false;
};

// The vertical display control of one panel: dragging inside zooms (or with
// Shift or Control pans) the panel's channel, dragging out over the sweep view
// shows a time cursor and releasing there moves the range start (panel 0) or
// end (panel 1).
class ADVertDispControlNS : public QWidget {
public:
    ADVertDispControlNS(AdDialogNS* controller, QWidget* parent);
    AdDialog* ad() const;
    void forgetController() { controller_ = nullptr; }
    int panel = 0;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    AdDialogNS* controller_;
    double lineY_ = -1;
    QPointF mouse0_;  // in the sweep view
    int gain0_ = 0, ofs0_ = 0, val0_ = 0;
    double posRatio_ = 0;
    bool gainSw_ = false, gainChanged_ = false;
    double t0_ = 0, t1_ = 0;
};

// A slider that adds the value of another control (a stepper) to its own and acts.
class StepSliderNS : public QSlider {
public:
    using QSlider::QSlider;
    void takeIntValueFrom(QWidget* sender);
};

class AdDialogNS : public wincNS {
public:
    // Makes record windows with this controller and draws their bitmaps through Qt.
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    kv::host::View* mainView() override;
    // The base's writers and an item naming this record window (AdDialog::pasteboardHandle).
    kv::host::PasteboardWriters pasteboardWriters() override;
    AdDialog* ad() const;
    AdGraphViewNS* mainSweep() const { return mainSweep_; }
    ADVertDispControlNS* dispCntl(int panel) const { return panel == 0 ? dispCntl1_ : dispCntl2_; }
    ~AdDialogNS() override;

private:
    void makeViews();
    QPointer<AdGraphViewNS> mainSweep_;
    QPointer<ADVertDispControlNS> dispCntl1_, dispCntl2_;
};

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
    // Set while the window is resized live: the view then shows the bitmap of
    // its size before the resize, stretched.
    bool inLiveResize = false;
    // The live resize ended: the bitmap is rebuilt at the new size and the
    // whole window redrawn.
    void viewDidEndLiveResize();

protected:
    bool event(QEvent* e) override;
    // A view of another size redraws its bitmap at that size, except during a live resize.
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The pointer left the view (also onto a control over the window): the
    // record window takes it as a move outside, so the read-outs go.
    void leaveEvent(QEvent* e) override;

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

// The FFT belt of one display panel: a strip above the sweep view showing the
// spectrum of the panel's channel over the shown time range (drawFFTBelt). The
// belt itself lines up with the sweep view; the strip reaches a margin further
// left, where the frequency ticks stand.
class ADFFTSpectraViewNS : public QWidget {
public:
    ADFFTSpectraViewNS(AdDialogNS* controller, int panel, QWidget* parent);
    AdDialog* ad() const;
    void forgetController() { controller_ = nullptr; }
    static constexpr int tickMargin = 20;
    const int panel;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    AdDialogNS* controller_;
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
    // The view whose size the record window keeps: the window's content.
    virtual QWidget* viewForInitialSize() const { return widget(); }
    AdGraphViewNS* mainSweep() const { return mainSweep_; }
    ADVertDispControlNS* dispCntl(int panel) const { return panel == 0 ? dispCntl1_ : dispCntl2_; }
    // The box of a panel's display controls (the file's "box1" and "box2").
    QWidget* box(int panel) const { return panel == 0 ? box1_ : box2_; }
    // The FFT belt view of a panel, none before it was first shown.
    ADFFTSpectraViewNS* fftSpectraView(int panel) const { return panel == 0 ? fftSpectraView1_ : fftSpectraView2_; }
    // Places the shown belts 50 points high over the sweep view's top (the
    // second 2 points below the first), hides the others with their controls,
    // and lets the sweep view and the display controls begin below them.
    void layoutFFTBelts();
    ~AdDialogNS() override;

private:
    void makeViews();
    QPointer<AdGraphViewNS> mainSweep_;
    QPointer<ADVertDispControlNS> dispCntl1_, dispCntl2_;
    QPointer<QWidget> box1_, box2_;
    QPointer<ADFFTSpectraViewNS> fftSpectraView1_, fftSpectraView2_;
    int beltTop_ = -1;  // where the sweep view's top stood without belts
};

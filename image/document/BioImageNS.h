#pragma once
// The image window's controller on Qt: the window from "BioImageWindow.ui"
// with its tool panel, the scroll view below it and the image view inside,
// whose paint events draw the image and the mouse tools through a canvas on the
// view's painter. Scroll wheel, pinch and rotation, the zoom box, the segment
// animation, positioning by time and drops are handled here.
#include <QCheckBox>
#include <QImage>
#include <optional>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include "foundation/wincNS.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageLink.h"

class BioImage;
class BioImageNS;

// The image view: a flipped widget (origin top left) that hosts the view model.
class BioImageViewNS : public QWidget, public BioImageView {
public:
    BioImageViewNS(BioImageNS* controller, QWidget* parent);
    ~BioImageViewNS() override;
    BioImage* img() const override;
    // The controller goes before its window's widgets: the view must not reach back into it.
    void forgetController() { controller_ = nullptr; }
    rectT<double> bounds() const override;
    rectT<double> visibleRect() const override;
    void scrollVisibleOriginTo(vec2<double> p) override;
    void displayNow() override { repaint(); }
    vec2<double> mouseLocation() const override;
    // A modifier key pressed or let go in the view's window: the tools, the
    // image and its ROI gestures see the keys now held.
    void modifierKeyEvent(QKeyEvent* e);
    static bool isModifierKeyEvent(QEvent* e);

protected:
    void displayRect(const rectT<double>* r) override;
    void becomeFirstResponder() override { setFocus(); }
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool event(QEvent* e) override;

private:
    // The image's own mouse operations for an event no tool took.
    void passToImage(QMouseEvent* e);
    BioImageNS* controller_;
    // The location of the mouse event being handled: synthetic events do not move the cursor.
    std::optional<QPointF> eventLocation_;
};

// The scroll view: hands every wheel event to the window's controller instead
// of scrolling, and keeps its scroll bars on the place of the image view.
class BioImageScrollView : public QScrollArea {
public:
    BioImageScrollView(BioImageNS* controller, QWidget* parent);
    void forgetController() { controller_ = nullptr; }

protected:
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void followView();
    BioImageNS* controller_;
    bool following_ = false;
};

// The window side of the grid, the scale bar, the linking dialog and time links (BioImageExtrasNS.cpp).
void installImageExtrasNS();
// The picture Edit > Copy Special > "LUT (color Look Up Table)" copies: the image's
// colour table over its display range, 20 x 255 points, high values on top.
kv::host::ImageRef colourTablePicture(BioImage& image);

class BioImageNS : public wincNS, public TimeBasedWindow {
public:
    // Makes image windows with this controller, and sets the hints of the tool icons.
    static void install();
    kv::host::View* mainView() override;
    // The image view (made on first use in place of the window file's placeholder).
    QWidget* imageView() const;
    BioImageViewNS* imageViewNS() const { return view_; }
    BioImage* img();

    // Gestures: wheel (Control zooms), pinch (phase 1 began, 4 changed, 8 ended, 16 cancelled), rotation.
    void scrollWheel(double deltaX, double deltaY, unsigned modifiers);
    void magnifyWithEvent(double magnification, int phase);
    void rotateWithEvent(double degrees, int phase);
    // The "highRes" check box.
    void showHideHiResButton(bool show);
    bool isHiRes() const;
    // Starts (flag) or stops the segment animation.
    void turnSegAnimation(bool on);
    void segAnimationProc();
    // The snapshot of the displayed image, drawn offscreen (drawSnapshot).
    QImage makeNSImage();
    // The same of any image: its frame to save drawn on the export background.
    static QImage pictureOf(BioImage& image);
    // Drags the image out of its window: the window's pasteboard writers in
    // the program's types, the visible part of the view (or, for a very large
    // image, the snapshot) under the pointer.
    void dragImage(bool snapshotOnly);
    // The animation rate in frames per second, shared by all images.
    static double animationRate;
    // The zoom box frame for the window.
    rectT<double> windowWillUseStandardFrame(const rectT<double>& defaultFrame);
    // Time link with other sequences and movies.
    double topUnixSec() override;
    double curRelSec() override;
    int seekToSec(double sec, double unixSec) override;
    ImageLink* seqLink() override;
    std::string timeWindowTitle() override;
    ~BioImageNS() override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void fitScrollViewToWindow();

private:
    void makeViews();
    // The images of the tool panel's buttons, chosen by the appearance.
    static void setToolPanelImages(QWidget* window);
    QPointer<BioImageViewNS> view_;
    QPointer<BioImageScrollView> scrollView_;
    QPointer<QCheckBox> hiResBox_;
    QTimer* segAnimationTimer_ = nullptr;
};

#pragma once
// The stage window on Qt ("stage controller.ui"): the map's three views drawn
// by their models in place of the file's placeholders, with the mouse and the
// arrow keys moving the stage; the position read every 0.1 s; the location
// list; the tabs of the location loop and the tiling; the option menu.
#include <QPointer>
#include <QWidget>

#include "foundation/wincNS.h"

class StageController;
class StageView;
class QTimer;

class StageViewNS : public QWidget {
public:
    StageViewNS(StageController* controller, StageView* view, QWidget* parent);
    StageView* model() const { return view_; }
    // The held keys' step level: Shift, Control, Option and Command held.
    static int heldModifierCount(Qt::KeyboardModifiers m);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void showCursor();
    StageController* controller_;
    StageView* view_;
};

class StageControllerNS : public wincNS {
public:
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    StageController* stageController() const;
    // The top view, and the view at a depth (0 to 2).
    StageViewNS* stageView() const { return views_[0]; }
    StageViewNS* mapView(int depth) const { return depth >= 0 && depth < 3 ? views_[depth] : nullptr; }

private:
    QPointer<StageViewNS> views_[3];
    QPointer<QTimer> positionWatcher_;
};

#pragma once
// The stage window on Qt ("stage controller.ui"): the map drawn by its model in
// place of the file's placeholder, with the mouse and the arrow keys moving the
// stage; the position read every 0.1 s; the location list; the option menu.
#include <QPointer>
#include <QWidget>

#include "foundation/wincNS.h"

class StageController;
class QTimer;

class StageViewNS : public QWidget {
public:
    StageViewNS(StageController* controller, QWidget* parent);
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
    StageController* controller_;
};

class StageControllerNS : public wincNS {
public:
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    StageController* stageController() const;
    StageViewNS* stageView() const { return stageView_; }

private:
    QPointer<StageViewNS> stageView_;
    QPointer<QTimer> positionWatcher_;
};

#pragma once
// The drag buttons of the image window's tool panel on Qt: pressing one of
// them starts a drag instead of a click. The LUT knobs (tags 7 and 8) drag the
// display maximum or minimum through the utility panel's range box; the rotate
// and shift knobs (10 and 11) edit the manual correction of the current frame.
#include <QObject>
#include <QPointer>

#include "image/document/BioImageToolPanel.h"

class QAbstractButton;
class BioImageNS;

class BioImageToolPanelButtonNS : public QObject {
public:
    BioImageToolPanelButtonNS(QAbstractButton* button, BioImageNS* controller, long tag);
    // Lets the image read and move the sliders of its window's tool panel.
    static void install();
    // Makes the buttons with the knob tags of the window's tool panel drag buttons
    // and brings the plane slider above the image it stands on.
    static void attachToWindow(QWidget* window, BioImageNS* controller);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QPointer<QAbstractButton> button_;
    BioImageNS* controller_;
    BioImageToolPanelButton knob_;
    bool dragging_ = false;
    double knobToBox_ = 0;  // from the knob's global y to the range box's y
};

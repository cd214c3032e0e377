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
    // Makes the buttons with the knob tags of the window's tool panel drag buttons.
    static void attachToWindow(QWidget* window, BioImageNS* controller);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QPointer<QAbstractButton> button_;
    BioImageNS* controller_;
    BioImageToolPanelButton knob_;
    bool dragging_ = false;
};

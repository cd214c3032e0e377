#pragma once
// The on-line window's controller on Qt: the record window's controller over
// the window file "AdOnline.ui", whose number fields act when an edit ends and
// whose input button (tag 2005) opens the input menu, rebuilt each time, and
// whose outline beside the controls shows the stimulus parameter sets.
#include <QPointer>

#include "ad/AdDialogNS.h"

class AdOnline;
class StimParam;
class StimParamOutlineViewNS;

class AdOnlineNS : public AdDialogNS {
public:
    // Makes on-line windows with this controller.
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    AdOnline* adonline() const;
    // The library of stimulus parameter sets and the outline that shows it.
    StimParam* stimparam() const;
    QPointer<StimParamOutlineViewNS> stimParamOutlineView;

private:
    void makeStimParamOutline(QWidget* top);
};

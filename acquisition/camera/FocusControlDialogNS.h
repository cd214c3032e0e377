#pragma once
// The focus control window on Qt ("FocusControlDialog.ui"): its number fields
// act once their edit ends, the exposure-adjust curve is drawn in a graph view
// made in place of the file's placeholder, and the From and To fields keep
// their preferences. Also the autofocus panel's method pop-up and the two
// autofocus configuration dialogs.
#include <QPointer>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/ArduinoMouse.h"
#include "foundation/wincNS.h"
#include "plot/graph/GraphViewNS.h"

class QGroupBox;

class FocusControlDialogNS : public wincNS, public GraphViewDelegate, public ArduinoMouseReceiver {
public:
    ~FocusControlDialogNS() override;
    // The board's wheel moves the focus, on the main thread.
    void arduinoMouseEvent(const ArduinoMouseEvent* event) override;
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    // Its core window, none when it is another one.
    BioImageDialog::FocusControl* focusControl() const;
    bool graphViewLoadData(GraphViewNS* view) override;
    // Shows From and To and redraws the curve from fresh data.
    void refreshCurve();

    QGroupBox* boxAutofocus() const { return boxAutofocus_; }
    QGroupBox* boxAOM() const { return boxAOM_; }
    GraphViewNS* aomPlot() const { return aomPlot_; }

private:
    QPointer<QGroupBox> boxAutofocus_, boxAOM_;
    QPointer<GraphViewNS> aomPlot_;
    ArduinoMouse* arduino_ = nullptr;
};

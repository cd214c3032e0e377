#pragma once
// The two-photon windows on Qt: the control window ("DialogMirror2Pcontrol.ui"), whose
// number fields act once their edit ends, and the configuration dialog: the window file
// "DialogMirror2Pconfig.ui" with its modulator calibration graph made in
// place of the file's placeholder, and the mirror position fields as slide
// fields (step 0.1, +-9.6657, "%.1f").
#include <QPointer>
#include <QWidget>

#include "foundation/wincNS.h"

class AOMcalibrationT;

// Draws the calibration curve of its table (none: only the frame).
class AOMcalibrationGraphViewNS : public QWidget {
public:
    explicit AOMcalibrationGraphViewNS(QWidget* parent = nullptr) : QWidget(parent) {}
    void setAOMcalibrationT(const AOMcalibrationT* table)
    {
        table_ = table;
        update();
    }
    const AOMcalibrationT* calibration() const { return table_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const AOMcalibrationT* table_ = nullptr;
};

class DialogMirror2PconfigNS : public wincNS {
public:
    static void install();
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    AOMcalibrationGraphViewNS* aomGrafView() const { return aomCalibrationGraphView; }
    QPointer<AOMcalibrationGraphViewNS> aomCalibrationGraphView;
};

class DialogMirror2PcontrolNS : public wincNS {
public:
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
};

// The deflector scanner's window on Qt ("AODcontroller.ui"): its fields act
// once their edit ends.
class AODcontrollerNS : public wincNS {
public:
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
};

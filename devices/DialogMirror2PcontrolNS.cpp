#include "devices/DialogMirror2PcontrolNS.h"


#include <QPainter>

#include "devices/AODcontrollerT.h"
#include "devices/DialogMirror2Pcontrol.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/SlideTextEdit.h"
#include "foundation/SlideTextEditNS.h"
#include "platform/qt/qtCanvas.h"

void AOMcalibrationGraphViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    kv::QtCanvas canvas(p);
    canvas.setStrokeColor(kv::Color{0, 0, 0, 1});
    canvas.setLineWidth(1);
    drawAOMcalibration(canvas, {0, 0, double(width()), double(height())}, table_);
}

bool DialogMirror2PconfigNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    QWidget* top = widget();
    if (!top)
        return true;
    if (QWidget* placeholder = top->findChild<QWidget*>("aomCalibrationGraphView")) {
        auto* view = new AOMcalibrationGraphViewNS(top);
        view->setGeometry(placeholder->geometry());
        view->setObjectName("aomCalibrationGraphView");
        delete placeholder;
        view->show();
        aomCalibrationGraphView = view;
    }
    if (auto* dialog = dynamic_cast<DialogMirror2Pconfig*>(w); dialog && aomCalibrationGraphView)
        aomCalibrationGraphView->setAOMcalibrationT(dialog->calibration);
    // The mirror position: slide fields of 0.1 V steps within the mirrors' range.
    SlideTextEdit* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 2; ++i)
        if (auto* f = dynamic_cast<SlideTextEditNS*>(childWithTag(top, i == 0 ? DialogMirror2Pconfig::tagX
                                                                              : DialogMirror2Pconfig::tagY)))
            fields[i] = f->slideTextEdit();
    const bool integer[4] = {false, false, false, false};
    const double steps[4] = {0.1, 0.1, 1, 1};
    const vec2<double> ranges[4] = {{-9.6657, 9.6657}, {-9.6657, 9.6657}, {0, 1}, {0, 1}};
    const char* const formats[4] = {"%.1f", "%.1f", nullptr, nullptr};
    setupSlideTextEdits(fields, integer, steps, ranges, formats, 0, nullptr, nullptr, nullptr);
    return true;
}

bool DialogMirror2PcontrolNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    // A wavelength or a position is sent once it is typed whole, not on every key.
    actWhenEditEnds();
    return true;
}

bool AODcontrollerNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    // A stage position or a card setting acts once it is typed whole.
    actWhenEditEnds();
    return true;
}

void DialogMirror2PconfigNS::install()
{
    DialogMirror2Pcontrol::makeController() = [] { return new DialogMirror2PcontrolNS(); };
    AODcontrollerT::makeController() = [] { return new AODcontrollerNS(); };
    DialogMirror2Pconfig::makeController() = [] { return new DialogMirror2PconfigNS(); };
    DialogMirror2Pconfig::redrawGraph() = [](DialogMirror2Pconfig& d) {
        if (auto* c = dynamic_cast<DialogMirror2PconfigNS*>(d.controller()); c && c->aomGrafView())
            c->aomGrafView()->update();
    };
}

extern "C" {
bool kdDialogMirror2PcontrolNSInstalled = (DialogMirror2PconfigNS::install(), true);
}

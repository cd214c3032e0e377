#pragma once
// The camera window as the application shell's windows see it: the live
// sequence's title, the camera unit, whether it is busy, a recording started
// from outside and its toolkit window. Each camera window makes one when it is
// loaded, with its link window to the other running copies, which it shows
// and hides with check box 111 and tells when its recordings start and end.
// Its auto-gain cut-off button (126) drags the cut-off pair: right raises the
// lower cut-off, up raises the upper one, 0.2 % a point; a press without a
// drag is the button's click (the cut-off sheet). Its "A/D interleave" check
// box turns the interleave of camera and A/D-only segments of a linked
// recording on and off. When the window becomes key it takes the focus control
// window as its child, so that the two move together.
#include <memory>
#include <string>

#include "app/BioImageDialogNS.h"
#include "app/LinkOtherDeviceController.h"

class BioImageDialog;
class FullAutoGainCutoffButtonNS;
class QCheckBox;
class QObject;

class CameraWindowController : public BioImageDialogNS {
public:
    explicit CameraWindowController(BioImageDialog& dialog);
    ~CameraWindowController() override;

    std::string seqTitle() override;
    int unitID() override;
    bool busy() override;
    void startRecordWithAutosave(bool autosave) override;
    QWidget* window() override;
    LinkOtherDeviceController& linkOtherDevice() { return link_; }
    // The interleave switch: on, the interleave starts its cycle from the beginning.
    void adLinkInterleaveExposeSw(bool on);
    // The camera window became key: the focus control window, when it exists
    // and is not yet this window's child, is attached to it.
    void windowDidBecomeKey();

    // The controller a camera dialog made with its window; none before.
    static CameraWindowController* of(BioImageDialog& dialog);

private:
    BioImageDialog& dialog_;
    LinkOtherDeviceController link_;
    std::unique_ptr<FullAutoGainCutoffButtonNS> cutoffButton_;
    std::unique_ptr<QObject> keyWatcher_;
};

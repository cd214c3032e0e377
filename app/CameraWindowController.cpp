#include "app/CameraWindowController.h"

#include <QWidget>

#include <cstring>

#include "acquisition/camera/BioImageDialog.h"
#include "platform/qt/qtDialogHost.h"

CameraWindowController::CameraWindowController(BioImageDialog& dialog) : dialog_(dialog)
{
    link_.initialize(this);
}

CameraWindowController::~CameraWindowController()
{
    link_.showHide(false);
}

std::string CameraWindowController::seqTitle()
{
    BioImageDialog::SeqImageT& s = dialog_.liveSequence;
    std::string title = s.fileName();
    if (title.empty())
        if (kv::host::Window* w = s.window())
            title = w->title();
    return title;
}

int CameraWindowController::unitID()
{
    return dialog_.unit;
}

bool CameraWindowController::busy()
{
    return dialog_.state != 0;
}

void CameraWindowController::startRecordWithAutosave(bool autosave)
{
    dialog_.startRecordWithAutosave(autosave);
}

QWidget* CameraWindowController::window()
{
    kv::host::Window* w = dialog_.window();
    return w ? kv::qt::widgetOf(w) : nullptr;
}

CameraWindowController* CameraWindowController::of(BioImageDialog& dialog)
{
    return static_cast<CameraWindowController*>(dialog.windowSide.get());
}

namespace {

bool install()
{
    BioImageDialog::windowLoaded = [](BioImageDialog& d) {
        if (!d.windowSide)
            d.windowSide = std::make_shared<CameraWindowController>(d);
    };
    BioImageDialog::showLinkWindow = [](BioImageDialog& d, bool show) {
        if (CameraWindowController* c = CameraWindowController::of(d))
            c->linkOtherDevice().showHide(show);
    };
    BioImageDialog::SeqImageT::linkedCopiesNotice = [](BioImageDialog& d, const char* message) {
        CameraWindowController* c = CameraWindowController::of(d);
        if (!c)
            return;
        if (!std::strcmp(message, "startRecord"))
            c->linkOtherDevice().startRecord();
        else if (!std::strcmp(message, "finishRecord"))
            c->linkOtherDevice().finishRecord();
    };
    return true;
}

} // namespace

extern "C" {
bool kdCameraWindowControllerInstalled = install();
}

#include "app/cameraDialogs.h"

#include "foundation/timeBase.h"

namespace {

BioImageDialog* dialogs[2] = {nullptr, nullptr};
BioImageDialog::SeqImageT* liveSequences[2] = {nullptr, nullptr};

} // namespace

BioImageDialog::BioImageDialogCamera::BioImageDialogCamera(BioImageDialog* owner)
    : BioImage(1), dialog(owner), unit(owner ? owner->unit : 0)
{
}

BioImageDialog::FullImageT::FullImageT(BioImageDialog* owner) : BioImage(1), BioImageDialogCamera(owner) {}

BioImageDialog::SeqImageT::SeqImageT(BioImageDialog* o)
    : BioImage(1), BioImageDialogCamera(o), createdAt(currentSeconds()), createdAt2(currentSeconds()), owner(o)
{
}

BioImageDialog::FocusControl::FocusControl(BioImageDialog* o)
    : owner(o), owner2(o), self(this), fullImage(&o->fullImage), liveSequence(&o->liveSequence)
{
}

BioImageDialog::BioImageDialog(std::int32_t u) : unit(u), fullImage(this), liveSequence(this), focusControl(this)
{
    focusRun.focus = &focusControl;
    focusRun.owner = this;
    focusRun.fullImage = &fullImage;
    focusRun.startTime = currentSeconds();
    for (int i = 0; i < 8; ++i)
        cameras.plist.appendCopy(new BioImageDialogCamera(this));
    if (unit == 0)
        deviceSettings = std::make_unique<BioImageOnline::DeviceCommonParams>();
    if (unit == 0 || unit == 1)
        liveSequences[unit] = &liveSequence;
}

BioImageDialog::~BioImageDialog()
{
    if ((unit == 0 || unit == 1) && liveSequences[unit] == &liveSequence)
        liveSequences[unit] = nullptr;
}

BioImageDialog* cameraDialog(int unit)
{
    return unit == 0 || unit == 1 ? dialogs[unit] : nullptr;
}

BioImageDialog::SeqImageT* liveSequence(int unit)
{
    return unit == 0 || unit == 1 ? liveSequences[unit] : nullptr;
}

void makeCameraDialogs()
{
    for (int u = 0; u < 2; ++u)
        if (!dialogs[u])
            dialogs[u] = new BioImageDialog(u);
}

void deleteCameraDialogs()
{
    for (int u = 1; u >= 0; --u) {
        delete dialogs[u];
        dialogs[u] = nullptr;
    }
}

bool cameraDialogWindowVisible(int unit)
{
    BioImageDialog* d = cameraDialog(unit);
    kv::host::Window* w = d ? d->window() : nullptr;
    return w && w->isVisible();
}

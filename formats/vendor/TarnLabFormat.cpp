#include "formats/vendor/TarnLabFormat.h"

TarnAd::~TarnAd() = default;

void TarnAd::updateWindowControls(bool markDirty)
{
    AdDialogOffline::updateWindowControls(markDirty);
    if (kv::host::View* content = contentView())
        if (kv::host::View* save = content->viewWithTag(1))
            save->setHidden(true);
}

TarnImageSimple::~TarnImageSimple() = default;

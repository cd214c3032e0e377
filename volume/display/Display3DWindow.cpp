/*
 * Routes window messages and copying to the controller in owner_, and closing to onClose; once
 * forgetOwner has run, messages fall back to windowT.
 */
#include "volume/display/Display3DWindow.h"

#include "volume/display/Display3DSkelton.h"

int Display3DWindow::message(messageT* m)
{
    if (owner_) {
        const int st = owner_->message(m);
        if (st != 270)
            return st;
    }
    return windowT::message(m);
}

void Display3DWindow::requestClose()
{
    if (onClose) {
        // The copy keeps the callback alive should running it replace onClose.
        auto f = onClose;
        f();
    } else {
        close();
    }
}

kv::host::ImageRef Display3DWindow::makeImage(kv::host::View* view)
{
    if (kv::host::ImageRef img = owner_ ? owner_->viewImage() : nullptr)
        return img;
    return windowT::makeImage(view);
}

std::optional<kv::host::PasteboardWriter> Display3DWindow::pasteboardItem()
{
    return owner_ ? owner_->pasteboardItem() : std::nullopt;
}

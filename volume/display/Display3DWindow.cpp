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
        auto f = onClose;
        f();
    } else {
        close();
    }
}

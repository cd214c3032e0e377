#include "seqplot/CopySpecialMenu.h"

#include "foundation/windowT.h"

CopySpecialMenuT& CopySpecialMenuT::shared()
{
    static CopySpecialMenuT menu;
    return menu;
}

kv::host::Menu* CopySpecialMenuT::build()
{
    if (!nsMenu && createMenu(""))
        nsMenu->addItem("plot as TEXT", "menuAction:", "", 1, 0);
    return nsMenu;
}

int CopySpecialMenuT::doMenuCommand(long tag)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* key = h ? h->keyWindow() : nullptr;
    auto* c = key ? dynamic_cast<windowControllerT*>(key->owner()) : nullptr;
    if (!c)
        return statusEventNotHandled;
    messageT m;
    m.code = msgCopySpecial;
    m.param1 = tag;
    return deliverMessage(c, &m);
}

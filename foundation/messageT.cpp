#include "foundation/messageT.h"

#include "foundation/menuT.h"
#include "foundation/windowT.h"

std::atomic<bool> applicationTerminating{false};
std::atomic<bool> idlingSuspended{false};

int messageReceiverT::message(messageT* m)
{
    // The answer every object gives: a menu query applies when the object
    // performs the item's action.
    if (m && m->code == msgMenuQuery && m->selector && respondsTo(m->selector))
        return statusOK;
    return statusNotHandled;
}

int deliverMessage(messageReceiverT* to, messageT* m)
{
    if (!to || !m)
        return statusNotHandled;
    if (windowT* w = to->windowt())
        return w->message(m);
    return to->message(m);
}

void applicationDelegateT::menuAction(kv::host::MenuItem* item)
{
    if (!item)
        return;
    // The first menu of the list that holds the item performs its command.
    listT<menuT*>& l = menuList();
    for (std::int64_t i = 0; i < l.count(); ++i)
        if (menuT* m = *l.at(i); m && m->nsMenu && m->nsMenu == item->menu()) {
            m->doMenuCommand(item->tag());
            return;
        }
}

namespace {
applicationDelegateT builtInDelegate;
applicationDelegateT* installedDelegate = nullptr;
} // namespace

applicationDelegateT* applicationDelegate()
{
    return installedDelegate ? installedDelegate : &builtInDelegate;
}

void setApplicationDelegate(applicationDelegateT* d)
{
    installedDelegate = d;
}

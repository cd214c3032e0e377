/*
 * Routes a control's messages to the controller that owns its window and keeps the contextual menu
 * for as long as the control lives.
 */
#include "foundation/controlT.h"

#include "foundation/menuT.h"
#include "foundation/windowT.h"

controlT::~controlT()
{
    if (contextualMenu) {
        // The host may still show the menu: it must not reach this control.
        if (auto* d = dynamic_cast<ContextualMenuForControlNS*>(
                contextualMenu->nsMenu ? contextualMenu->nsMenu->delegate() : nullptr))
            d->control = nullptr;
        delete contextualMenu;
        contextualMenu = nullptr;
    }
}

int controlT::message(messageT* m)
{
    if (!control_)
        return statusNotHandled;
    kv::host::Window* w = control_->window();
    // A control outside a window, or in one whose owner is of another class, gives null here, and
    // the message counts as not handled.
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    return c ? deliverMessage(c, m) : statusNotHandled;
}

bool controlT::buildContextMenu(bool, menuT*)
{
    contextMenuLocation = kv::host::mouseLocation();
    return false;
}

void controlT::installContextMenu()
{
    if (!contextualMenu) {
        contextualMenu = new menuT;
        contextualMenu->attachToControl(this);
    }
    // Runs on repeated calls too, so a control_ assigned after the menu was made still gets it.
    if (control_)
        control_->setMenu(contextualMenu->nsMenu);
}

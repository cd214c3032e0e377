#include "foundation/menuT.h"

#include <algorithm>

#include "foundation/controlT.h"
#include "foundation/windowT.h"

using kv::host::Menu;
using kv::host::MenuItem;

listT<menuT*>& menuList()
{
    static listT<menuT*>* list = new listT<menuT*>(0, 1000); // outlives every menu
    return *list;
}

menuT::menuT()
{
    menuList().appendCopy(this);
}

menuT::~menuT()
{
    if (nsMenu)
        nsMenu->removeAllItems();
    owned_.reset();
    ownDelegate_.reset();
    nsMenu = nullptr;
    // While the application terminates the list keeps its entries, but none
    // names a menu that is gone: a menu updated later finds no freed one.
    listT<menuT*>& l = menuList();
    for (std::int64_t i = 0; i < l.count(); ++i)
        if (*l.at(i) == this) {
            if (applicationTerminating)
                *l.at(i) = nullptr;
            else
                l.removeAt(i);
            break;
        }
}

void menuT::update() {}

int menuT::doMenuCommand(long)
{
    return statusEventNotHandled;
}

void menuT::replaceMenu(std::unique_ptr<Menu> m)
{
    if (nsMenu)
        nsMenu->removeAllItems();
    owned_ = std::move(m);
    nsMenu = owned_.get();
    ownership = nsMenu ? 2 : 0;
}

Menu* menuT::createMenu(const std::string& title)
{
    kv::host::Host* h = kv::host::host();
    if (!h)
        return nullptr;
    replaceMenu(h->createMenu(title));
    nsMenu->setDelegate(applicationMenuDelegate());
    nsMenu->setAutoenablesItems(false);
    return nsMenu;
}

void menuT::updateItemStates()
{
    if (!nsMenu)
        return;
    for (int i = 0; i < nsMenu->itemCount(); ++i) {
        MenuItem* it = nsMenu->item(i);
        if (!it || it->isSeparator())
            continue;
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = it->tag();
        q.objectRef = it;
        it->setEnabled(deliverMessage(target, &q) == statusOK);
    }
}

int menuT::attachToControl(controlT* control)
{
    if (attachWithDelegate(std::make_unique<ContextualMenuForControlNS>(control, this)) == 0)
        isControlMenu = true;
    return 0;
}

int menuT::attachToWindow(windowT* window)
{
    return attachWithDelegate(std::make_unique<ContextualMenuForWindowNS>(window));
}

int menuT::attachWithDelegate(std::unique_ptr<kv::host::MenuDelegate> d)
{
    kv::host::Host* h = kv::host::host();
    replaceMenu(h ? h->createMenu("") : nullptr);
    if (nsMenu) {
        nsMenu->setDelegate(d.get());
        nsMenu->setAutoenablesItems(false);
    }
    ownDelegate_ = std::move(d);
    ownership = 2;
    return 0;
}

// ---- the application's menu delegate ----

namespace {

windowControllerT* mainWindowController()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    return w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
}

menuT* menuFor(Menu* m)
{
    listT<menuT*>& l = menuList();
    for (std::int64_t i = 0; i < l.count(); ++i)
        if (menuT* x = *l.at(i); x && x->nsMenu == m)
            return x;
    return nullptr;
}

class ApplicationMenuDelegate : public kv::host::MenuDelegate {
public:
    void menuNeedsUpdate(Menu* menu) override
    {
        menuT* m = menuFor(menu);
        if (!m)
            return;
        windowControllerT* c = mainWindowController();
        menu->setAutoenablesItems(!(c && c->isWinc()));
        m->target = c;
        m->update();
    }
    bool validateMenuItem(MenuItem* item) override
    {
        Menu* menu = item ? item->menu() : nullptr;
        windowControllerT* c = mainWindowController();
        if (menu && menu->autoenablesItems() && c)
            return c->validateMenuItem(item);
        return item && item->isEnabled();
    }
    void menuItemChosen(MenuItem* item) override
    {
        const ChosenCommandScope chosen(item ? item->title() : std::string());
        if (windowControllerT* c = mainWindowController())
            c->performMenuItem(item);
        else
            applicationDelegate()->menuAction(item);
    }
};

} // namespace

kv::host::MenuDelegate* applicationMenuDelegate()
{
    static ApplicationMenuDelegate d;
    return &d;
}

// ---- a control's contextual menu ----

void ContextualMenuForControlNS::menuNeedsUpdate(Menu*)
{
    if (control && control->contextualMenu) {
        menuT* m = control->contextualMenu;
        if (m->nsMenu)
            m->nsMenu->removeAllItems();
        control->buildContextMenu(false, m);
    }
}

void ContextualMenuForControlNS::menuItemChosen(MenuItem* item)
{
    if (!item)
        return;
    const ChosenCommandScope chosen(item->title());
    if (control) {
        messageT m;
        m.code = item->tag();
        if (control->message(&m) != statusNotHandled)
            return;
    }
    applicationDelegate()->menuAction(item);
}

bool ContextualMenuForControlNS::validateMenuItem(MenuItem* item)
{
    return item && item->isEnabled();
}

// ---- a window's contextual menu ----

void ContextualMenuForWindowNS::menuNeedsUpdate(Menu* menu)
{
    if (windowControllerT* c = window ? window->controller() : nullptr)
        c->menuNeedsUpdate(menu);
}

void ContextualMenuForWindowNS::menuItemChosen(MenuItem* item)
{
    const ChosenCommandScope chosen(item ? item->title() : std::string());
    if (windowControllerT* c = window ? window->controller() : nullptr)
        c->performMenuItem(item);
    else if (item)
        applicationDelegate()->menuAction(item);
}

bool ContextualMenuForWindowNS::validateMenuItem(MenuItem* item)
{
    if (!item)
        return false;
    Menu* menu = item->menu();
    windowControllerT* c = window ? window->controller() : nullptr;
    if (menu && menu->autoenablesItems() && c)
        return c->validateMenuItem(item);
    return item->isEnabled();
}

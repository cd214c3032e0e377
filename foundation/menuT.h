#pragma once
// The core side of one menu: it owns or refers to a host menu, knows the object
// whose messages decide its items (its target), rebuilds the items before the
// menu opens and performs their commands. Every menuT is in menuList().
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/listT.h"
#include "foundation/messageT.h"
#include "platform/host.h"

class controlT;
class windowT;

class menuT {
public:
    kv::host::Menu* nsMenu = nullptr;
    bool isControlMenu = false;
    std::int32_t ownership = 0; // 2: the menu made nsMenu and owns it
    messageReceiverT* target = nullptr;

    menuT();
    menuT(const menuT&) = delete;
    menuT& operator=(const menuT&) = delete;
    virtual ~menuT();

    // Rebuilds or refreshes the items before the menu opens; the base does nothing.
    virtual void update();
    // Performs the command of the item with the tag; the base answers -9874.
    virtual int doMenuCommand(long tag);

    // Makes an owned host menu (the application menu delegate drives it, items
    // not enabled automatically). None when no host is installed.
    kv::host::Menu* createMenu(const std::string& title);
    // Enables every item exactly when the target answers 0 to its menu query.
    void updateItemStates();
    // Turns the menu into the contextual menu of a control; answers 0.
    int attachToControl(controlT* control);
    // Turns the menu into the contextual menu of a window: the window's
    // controller fills it each time it opens and performs its items; answers 0.
    int attachToWindow(windowT* window);

private:
    int attachWithDelegate(std::unique_ptr<kv::host::MenuDelegate> d);
    void replaceMenu(std::unique_ptr<kv::host::Menu> m);
    std::unique_ptr<kv::host::Menu> owned_;
    std::unique_ptr<kv::host::MenuDelegate> ownDelegate_;
};

// Every menuT in the order made; a menu gone while the program quits leaves an
// empty place (null). Not locked: main thread only.
listT<menuT*>& menuList();

// The delegate of the program's menus (the application delegate's part): finds
// the menu's menuT, sets its target to the main window and updates it; performs
// chosen items through the main window's controller, else menuAction.
kv::host::MenuDelegate* applicationMenuDelegate();

// The contextual menu of a control: builds its items through the control and
// sends the chosen item's tag to it, else to the application delegate.
class ContextualMenuForControlNS : public kv::host::MenuDelegate {
public:
    ContextualMenuForControlNS(controlT* c, menuT* owner) : control(c), owner_(owner) {}
    controlT* control;
    void menuNeedsUpdate(kv::host::Menu* menu) override;
    void menuItemChosen(kv::host::MenuItem* item) override;
    bool validateMenuItem(kv::host::MenuItem* item) override;

private:
    menuT* owner_;
};

// The contextual menu of a window: filled and performed by the window's
// controller (nothing while the window has none).
class ContextualMenuForWindowNS : public kv::host::MenuDelegate {
public:
    explicit ContextualMenuForWindowNS(windowT* w) : window(w) {}
    windowT* window;
    void menuNeedsUpdate(kv::host::Menu* menu) override;
    void menuItemChosen(kv::host::MenuItem* item) override;
    bool validateMenuItem(kv::host::MenuItem* item) override;
};

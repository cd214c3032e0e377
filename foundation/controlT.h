#pragma once
// The core side of one control of a window: forwards window messages to it and
// owns its contextual menu.
#include "foundation/messageT.h"

namespace kv::host {
class View;
}
class menuT;

class controlT : public messageReceiverT {
public:
    kv::host::View* control_ = nullptr; // not owned
    menuT* contextualMenu = nullptr;    // owned

    controlT() = default;
    controlT(const controlT&) = delete;
    controlT& operator=(const controlT&) = delete;
    // Deletes the contextual menu; a menu still showing no longer reaches this control.
    ~controlT() override;

    // Sends the record to the control's window.
    int message(messageT* m) override;
    // Fills the contextual menu (with queryOnly: only tells whether it would add
    // anything). The base records the mouse location and adds nothing.
    virtual bool buildContextMenu(bool queryOnly, menuT* menu);
    // Makes the contextual menu on first use and sets it as the control's menu.
    void installContextMenu();
};

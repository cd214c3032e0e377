#pragma once
// The Copy Special submenu of the plot windows: one menu for the whole program,
// built on the first validation query, whose items ask the key window to copy
// its plot in a particular form.
#include "foundation/menuT.h"

class CopySpecialMenuT : public menuT {
public:
    static CopySpecialMenuT& shared();
    // The host menu with its one item "plot as TEXT" (tag 1), built once; none
    // without a host.
    kv::host::Menu* build();
    // Sends message 30029 with the item's tag as its first word to the key
    // window's core window (else to its controller); -9874 with no key window.
    int doMenuCommand(long tag) override;
};

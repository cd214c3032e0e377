#pragma once
// Finding a menu's items in tests.
#include "platform/host.h"

namespace menutesting {

// The first item with the tag that is not a separator, a submenu's own entry
// included, searching each submenu where its entry stands.
inline kv::host::MenuItem* itemWithTag(kv::host::Menu* m, long tag)
{
    for (int i = 0; m && i < m->itemCount(); ++i) {
        kv::host::MenuItem* it = m->item(i);
        if (it->tag() == tag && !it->isSeparator())
            return it;
        if (kv::host::MenuItem* inner = it->submenu() ? itemWithTag(it->submenu(), tag) : nullptr)
            return inner;
    }
    return nullptr;
}

} // namespace menutesting

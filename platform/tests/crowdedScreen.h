#pragma once
// n small windows scattered over the left half of a screen, at places that are
// the same in every run, and the placement context of a new window among them:
// beside its owner (the first of them) or as a window of its own opened from
// the last.
#include <vector>

#include "platform/windowPlacement.h"

inline kv::host::PlacementContext crowdedScreen(int n, bool owned, const kv::host::Rect& screen)
{
    std::vector<kv::host::Rect> r;
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < n; ++i)
        r.push_back({double(next() % 500), double(next() % 690), 120 + double(next() % 40), 60 + double(next() % 25)});
    kv::host::PlacementContext c;
    c.visible = screen;
    c.others = r;
    c.coverNone = !owned;
    c.hasOwner = owned;
    c.owner = r.front();
    c.hasOpener = !owned;
    c.opener = r.back();
    return c;
}

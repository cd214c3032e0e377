#pragma once
// The program's cursors, chosen everywhere by numeric cursor id. Most are the
// program's own images (resources/cursors/<name>.png, with the hot spot below);
// a few are the system's standard cursors.
#include <string_view>

namespace kv {

struct CursorInfo {
    enum System { Own, Arrow, OpenHand, ClosedHand, Crosshair, IBeam, NotAllowed };
    long id;
    System system;
    std::string_view name; // own cursors: the image's name
    int hotX, hotY;        // points of the image
};

// The cursor of an id; none for ids that name no cursor.
const CursorInfo* cursorForId(long id);
// An own cursor by its name (CursorMenu, CursorPencil, ...); none for other names.
const CursorInfo* cursorNamed(std::string_view name);

} // namespace kv

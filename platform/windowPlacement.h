#pragma once
// Where a window goes on screen. Every window, panel and message box of the
// program finds its place by these rules, and every frame or size read from a
// file or the preferences passes through them before a window is given it:
//
// - a window lies wholly on the visible frame of its screen; one larger than
//   that frame is made as large as the frame;
// - it lies under no tool window (the image tool panel, the peak panel, ...):
//   it moves beside them, and is narrowed to the room beside them when it is
//   too wide for it;
// - a new window is cascaded from the window that opened it, and no two windows
//   shown start at one corner; a window of its own that would come over
//   another goes to the free place nearest to it while the screen has one,
//   and covers the least of the others once the screen is full;
// - a window that belongs to another (the plots and analysis windows of an
//   image) opens beside that window, over no other window where the screen
//   has room for it.
//
// Frames are in the program's screen coordinates (points, y upward) and include
// the title bar.
#include <vector>

#include "platform/host.h"

namespace kv::host {

// The step between cascaded windows, in points.
inline constexpr double cascadeStep = 24;

// A frame that lies wholly inside visible: moved inside it, and made no larger
// than it. A width or height that is not a finite non-zero number becomes
// visible's, a frame with a corner that is not finite starts at visible's top
// left. visible empty: the frame with non-finite values replaced.
Rect fitFrameToScreen(Rect frame, const Rect& visible);

// Whether the frame lies wholly inside visible (to half a point).
bool liesWithin(const Rect& frame, const Rect& visible);

// The visible frame of the screen that holds most of the frame (the main
// screen's when none does; empty without a host).
Rect visibleFrameFor(const Rect& frame);

// The frame fitted to the visible frame of its screen: for frames and sizes read
// from files and preferences, before any window or view is given them.
Rect clampStoredFrame(const Rect& frame);
// A stored size (width, height) fitted to the main screen's visible frame.
Point clampStoredSize(double width, double height);
// Gives the window a frame, or a top-left corner at its present size, read
// from a file or the preferences: fitted to the screen first.
void setStoredFrame(Window& window, const Rect& stored);
void setStoredTopLeft(Window& window, double x, double y);

// The least any frame the program asks for is held to: within a few screens'
// reach of the visible frame (a window may lie partly off the screen, or be
// larger than it, where the program or the user puts it).
Rect boundFrame(Rect frame, const Rect& visible);

struct PlacementContext {
    Rect visible;                // visible frame of the window's screen
    std::vector<Rect> keepClear; // frames of the tool windows shown
    std::vector<Rect> others;    // frames of the other windows shown
    bool hasOpener = false;      // the window that opened this one
    Rect opener;
    bool hasOwner = false;       // the window this one belongs to and opens beside
    Rect owner;
    // A window of its own (a document, a plot, a panel of settings; not a
    // question, nor a window attached to another): where the screen has room
    // for it, it opens over none of the others, else over the least of them.
    bool coverNone = false;
};

// Where a window with this frame goes when it is first shown. keepOrigin: the
// program gave the window its place (a stored frame, a place beside another
// window); otherwise it is cascaded from its opener, or put at the top left of
// the room beside the tool windows. A window with an owner opens beside it
// (besideOwner), whatever place it was given; one with coverNone that would
// lie over another window takes the free place nearest to that place, where
// the screen has one, else the place that covers the least of the others.
Rect placeNewFrame(Rect frame, const PlacementContext& context, bool keepOrigin);

// Where a window that belongs to context.owner goes: the free place on the
// screen, off the tool windows, the owner and the other windows, nearest the
// owner's top-right corner (right of it first, under the windows already
// there, then further right, below or left of it). Without such a place, the
// one beside the owner that covers the least of the other windows.
Rect besideOwner(Rect frame, const PlacementContext& context);

} // namespace kv::host

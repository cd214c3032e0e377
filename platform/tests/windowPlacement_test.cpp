#include "platform/windowPlacement.h"

#include <gtest/gtest.h>

#include "platform/tests/crowdedScreen.h"

#include <cmath>
#include <limits>
#include <vector>

using kv::host::PlacementContext;
using kv::host::Rect;

namespace {

// A 1280 x 800 screen whose visible frame leaves 25 points for a bar at the top.
const Rect screen{0, 0, 1280, 775};
// The image tool panel at the top left.
const Rect toolPanel{0, 375, 260, 400};

bool inside(const Rect& f, const Rect& v)
{
    return f.minX() >= v.minX() && f.maxX() <= v.maxX() && f.minY() >= v.minY() && f.maxY() <= v.maxY();
}

bool overlaps(const Rect& a, const Rect& b)
{
    return std::min(a.maxX(), b.maxX()) > std::max(a.minX(), b.minX()) &&
           std::min(a.maxY(), b.maxY()) > std::max(a.minY(), b.minY());
}

double overlapArea(const Rect& a, const Rect& b)
{
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

TEST(WindowPlacement, StoredFramesEndWhollyOnTheScreen)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Rect stored;
        Rect expected;
    } cases[] = {
        {"on the screen: kept", {100, 100, 400, 300}, {100, 100, 400, 300}},
        {"huge: the screen's size", {50, 50, 1e9, 1e9}, {0, 0, 1280, 775}},
        {"off the right and top: moved in", {1200, 700, 400, 300}, {880, 475, 400, 300}},
        {"off the left and bottom: moved in", {-500, -900, 400, 300}, {0, 0, 400, 300}},
        {"negative size: the same rectangle", {500, 400, -400, -300}, {100, 100, 400, 300}},
        {"taller than the screen: the top on it", {10, -2000, 300, 5000}, {10, 0, 300, 775}},
        {"infinite size", {10, 10, inf, 300}, {0, 10, 1280, 300}},
        {"corner not a number", {nan, 10, 300, 200}, {0, 575, 300, 200}},
        {"size not a number", {10, 10, nan, nan}, {0, 0, 1280, 775}},
    };
    for (const Case& c : cases) {
        const Rect f = kv::host::fitFrameToScreen(c.stored, screen);
        EXPECT_DOUBLE_EQ(f.x, c.expected.x) << c.what;
        EXPECT_DOUBLE_EQ(f.y, c.expected.y) << c.what;
        EXPECT_DOUBLE_EQ(f.w, c.expected.w) << c.what;
        EXPECT_DOUBLE_EQ(f.h, c.expected.h) << c.what;
    }
}

TEST(WindowPlacement, NewWindowsLieBesideTheToolPanelCascadedFromTheirOpener)
{
    PlacementContext c;
    c.visible = screen;
    c.keepClear = {toolPanel};
    // Opened from a window at the top left: cascaded, then moved off the panel.
    c.hasOpener = true;
    c.opener = {270, 375, 500, 400};
    const Rect a = kv::host::placeNewFrame({0, 0, 400, 300}, c, false);
    EXPECT_DOUBLE_EQ(a.x, 270 + kv::host::cascadeStep);
    EXPECT_DOUBLE_EQ(a.maxY(), 775 - kv::host::cascadeStep);
    // A window the program placed under the panel moves the least way off it.
    const Rect b = kv::host::placeNewFrame({6, 300, 372, 143}, c, true);
    EXPECT_FALSE(overlaps(b, toolPanel));
    EXPECT_TRUE(inside(b, screen));
    EXPECT_DOUBLE_EQ(b.w, 372);
    // Too wide for the room beside the panel: narrowed to that room, whole on the screen.
    const Rect wide = kv::host::placeNewFrame({0, 0, 1400, 1500}, c, true);
    EXPECT_FALSE(overlaps(wide, toolPanel));
    EXPECT_TRUE(inside(wide, screen));
    EXPECT_GT(wide.w, 900);
    // A panel off the screen's right edge comes back onto it.
    const Rect peak = kv::host::placeNewFrame({1280 + 355 - 400, 200, 400, 300}, c, true);
    EXPECT_TRUE(inside(peak, screen));
}

TEST(WindowPlacement, WindowsOpenedInARowDoNotStackAtOneCorner)
{
    PlacementContext c;
    c.visible = screen;
    c.keepClear = {toolPanel};
    for (int i = 0; i < 4; ++i) {
        const Rect f = kv::host::placeNewFrame({500, 300, 300, 120}, c, true);
        EXPECT_TRUE(inside(f, screen));
        for (const Rect& o : c.others)
            EXPECT_FALSE(std::abs(o.minX() - f.minX()) < 1 && std::abs(o.maxY() - f.maxY()) < 1) << i;
        c.others.push_back(f);
    }
    // A corner a few points off another's (a title bar guessed before the
    // window manager framed one of them) is the same corner.
    PlacementContext framed;
    framed.visible = screen;
    framed.others = {{500, 355, 300, 120}};
    const Rect near = kv::host::placeNewFrame({500, 351, 300, 120}, framed, true);
    EXPECT_GT(std::abs(near.maxY() - 475) + std::abs(near.minX() - 500), 8);
    // With no screen known the frame is only made finite.
    const Rect none = kv::host::placeNewFrame({1, 2, 3, 4}, PlacementContext{}, false);
    EXPECT_DOUBLE_EQ(none.w, 3);
}

// Windows that belong to an image (its plots, its analysis windows) open
// beside it, each in view: over neither the image, the tool panel nor the
// windows opened before, on the screen, whatever place they were given.
TEST(WindowPlacement, WindowsOfAnImageOpenBesideItOverNoOtherWindow)
{
    struct Case {
        const char* what;
        Rect image;
        Rect window;
        int count;
    } cases[] = {
        {"plots right of a small image, one under the other", {270, 500, 300, 275}, {100, 335, 372, 143}, 5},
        {"a wide image: plots in the room below it", {270, 400, 1000, 375}, {100, 335, 372, 143}, 4},
        {"an image at the right edge: left of it", {880, 300, 400, 475}, {0, 0, 372, 143}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlacementContext c;
        c.visible = screen;
        c.keepClear = {toolPanel};
        c.others = {k.image};
        c.hasOwner = true;
        c.owner = k.image;
        for (int i = 0; i < k.count; ++i) {
            for (const bool keepOrigin : {true, false}) {
                const Rect f = kv::host::placeNewFrame(k.window, c, keepOrigin);
                EXPECT_TRUE(inside(f, screen)) << i;
                EXPECT_DOUBLE_EQ(f.w, k.window.w);
                EXPECT_DOUBLE_EQ(f.h, k.window.h);
                EXPECT_FALSE(overlaps(f, toolPanel)) << i;
                for (const Rect& o : c.others)
                    EXPECT_FALSE(overlaps(f, o)) << i << " lies over a window at " << o.x << "," << o.y;
                if (!keepOrigin)
                    c.others.push_back(f);
            }
        }
    }
    // The first plot starts at the image's top right corner, the next one under it.
    PlacementContext c;
    c.visible = screen;
    c.keepClear = {toolPanel};
    c.hasOwner = true;
    c.owner = {270, 500, 300, 275};
    c.others = {c.owner};
    const Rect first = kv::host::placeNewFrame({0, 0, 372, 143}, c, false);
    EXPECT_NEAR(first.minX(), 572, 0.5);
    EXPECT_NEAR(first.maxY(), 775, 0.5);
    c.others.push_back(first);
    const Rect second = kv::host::placeNewFrame({0, 0, 372, 143}, c, false);
    EXPECT_NEAR(second.minX(), 572, 0.5);
    EXPECT_NEAR(second.maxY(), first.minY() - 2, 0.5);
    // Without room beside the image, the window covers the least of it.
    c.owner = {270, 300, 500, 475};
    c.others = {c.owner};
    const Rect large = kv::host::placeNewFrame({270, 300, 550, 490}, c, false);
    EXPECT_TRUE(inside(large, screen));
    EXPECT_FALSE(overlaps(large, toolPanel));
    EXPECT_LT(overlapArea(large, c.owner), 0.05 * 550 * 490);
    // An owner that fills the screen leaves no room beside it: the window is cascaded from it.
    c.owner = screen;
    c.others = {screen};
    const Rect over = kv::host::placeNewFrame({0, 0, 372, 143}, c, false);
    EXPECT_TRUE(inside(over, screen));
    EXPECT_FALSE(overlaps(over, toolPanel));
}

// A window too large for the room between two tool windows (the tool panel at
// the top left, a panel of a record at the bottom right) is made narrower or
// lower to a room that lies off both, whichever panel it first lies under.
TEST(WindowPlacement, AWindowTooLargeForTheRoomBetweenTwoToolWindowsLiesOffBoth)
{
    const Rect recordPanel{760, 0, 520, 300};
    struct Case {
        const char* what;
        std::vector<Rect> tools;
        Rect window;
    } cases[] = {
        {"at the top left, the tool panel listed first", {toolPanel, recordPanel}, {0, 175, 900, 600}},
        {"at the top left, the record's panel listed first", {recordPanel, toolPanel}, {0, 175, 900, 600}},
        {"under the record's panel", {toolPanel, recordPanel}, {380, 0, 900, 600}},
        {"under the record's panel, listed first", {recordPanel, toolPanel}, {380, 0, 900, 600}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const bool coverNone : {false, true}) {
            PlacementContext c;
            c.visible = screen;
            c.keepClear = k.tools;
            c.coverNone = coverNone;
            c.others = {{270, 380, 500, 395}};
            const Rect f = kv::host::placeNewFrame(k.window, c, true);
            EXPECT_TRUE(inside(f, screen)) << f.x << "," << f.y << " " << f.w << "x" << f.h;
            for (const Rect& t : k.tools)
                EXPECT_FALSE(overlaps(f, t)) << f.x << "," << f.y << " " << f.w << "x" << f.h << " lies under the panel at "
                                             << t.x << "," << t.y;
            // Narrowed to the room between the panels (496 points), or made
            // lower to the room above the record's panel (473).
            EXPECT_TRUE(f.w >= 496 - 0.5 && f.h >= 473 - 0.5) << f.w << "x" << f.h;
        }
    }
}

// A panel with no room beside its window, which it must then partly cover,
// leaves the window's title bar and menu bar (its top 40 points) uncovered
// while the screen has a place that does.
TEST(WindowPlacement, APanelWithoutRoomBesideItsWindowLeavesTheWindowsTitleAndMenusUncovered)
{
    struct Case {
        const char* what;
        Rect owner;
    } cases[] = {
        // 270 points above it for a panel of 290, 25 below, 380 at its side.
        {"a window against the right edge", {380, 25, 900, 480}},
        {"a window against the left edge", {0, 25, 900, 480}},
        {"a window in the middle", {190, 25, 900, 480}},
    };
    const Rect panel{0, 0, 500, 290};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlacementContext c;
        c.visible = screen;
        c.hasOwner = true;
        c.owner = k.owner;
        c.others = {k.owner};
        const Rect top{k.owner.x, k.owner.maxY() - 40, k.owner.w, 40};
        for (const bool keepOrigin : {true, false}) {
            const Rect f = kv::host::placeNewFrame(panel, c, keepOrigin);
            EXPECT_TRUE(inside(f, screen));
            EXPECT_DOUBLE_EQ(f.w, panel.w);
            EXPECT_DOUBLE_EQ(f.h, panel.h);
            EXPECT_FALSE(overlaps(f, top)) << f.x << "," << f.y;
        }
    }
}

// A dialog of a window at the screen's top right, with tool windows taking
// the room at the left and below: no place beside the window is left, and the
// dialog hangs over the window under its title bar and menus, as a sheet does,
// off the tool windows.
TEST(WindowPlacement, ADialogWithNoRoomBesideItsWindowHangsUnderTheWindowsTitleBar)
{
    PlacementContext c;
    c.visible = screen;
    c.hasOwner = true;
    c.owner = {480, 295, 800, 480};
    c.others = {c.owner};
    c.keepClear = {toolPanel, {500, 0, 780, 330}};
    const Rect dialog{0, 0, 600, 360};
    const Rect f = kv::host::placeNewFrame(dialog, c, true);
    EXPECT_TRUE(inside(f, screen));
    EXPECT_DOUBLE_EQ(f.w, dialog.w);
    EXPECT_DOUBLE_EQ(f.h, dialog.h);
    const Rect titleAndMenus{c.owner.x, c.owner.maxY() - 48, c.owner.w, 48};
    EXPECT_FALSE(overlaps(f, titleAndMenus)) << f.x << "," << f.y;
    for (const Rect& t : c.keepClear)
        EXPECT_FALSE(overlaps(f, t)) << f.x << "," << f.y;
    EXPECT_DOUBLE_EQ(f.maxY(), c.owner.maxY() - 48);
}

// Documents opened one after another (several files at once) each open over
// none of the windows before them while the screen has room, whether cascaded
// or put at a place of their own; on a full screen a new one covers the least
// of the others, not one of them whole.
TEST(WindowPlacement, DocumentsOpenOverNoEarlierWindowWhileTheScreenHasRoom)
{
    struct Case {
        const char* what;
        Rect window;
        bool keepOrigin;
        int count;
    } cases[] = {
        {"cascaded from the last", {0, 0, 400, 300}, false, 4},
        {"all asked at one place", {300, 400, 400, 300}, true, 4},
        {"wide and low", {0, 0, 900, 180}, false, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlacementContext c;
        c.visible = screen;
        c.keepClear = {toolPanel};
        c.coverNone = true;
        for (int i = 0; i < k.count; ++i) {
            const Rect f = kv::host::placeNewFrame(k.window, c, k.keepOrigin);
            EXPECT_TRUE(inside(f, screen)) << i;
            EXPECT_FALSE(overlaps(f, toolPanel)) << i;
            for (const Rect& o : c.others)
                EXPECT_FALSE(overlaps(f, o)) << i << " lies over a window at " << o.x << "," << o.y;
            c.hasOpener = true;
            c.opener = f;
            c.others.push_back(f);
        }
    }
    // A full screen: the new window covers little of the two there (the
    // cascade from the first would cover most of it).
    PlacementContext full;
    full.visible = screen;
    full.coverNone = true;
    full.others = {{0, 275, 700, 500}, {702, 175, 578, 600}};
    full.hasOpener = true;
    full.opener = full.others.front();
    const Rect f = kv::host::placeNewFrame({0, 0, 600, 400}, full, false);
    EXPECT_TRUE(inside(f, screen));
    double covered = 0;
    for (const Rect& o : full.others)
        covered += overlapArea(f, o);
    EXPECT_LT(covered, 0.5 * 600 * 400);
    // Without coverNone (a question, a window attached to another) the cascade stands.
    full.coverNone = false;
    const Rect cascaded = kv::host::placeNewFrame({0, 0, 600, 400}, full, false);
    EXPECT_DOUBLE_EQ(cascaded.x, kv::host::cascadeStep);
}

// Hundreds of windows open: a new one still finds the free part of the screen,
// beside an owner or on its own (its speed against the windows open is
// measured in bench/).
TEST(WindowPlacement, PlacingAmongManyWindowsFindsTheFreeRoom)
{
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "beside its owner" : "a window of its own");
        const PlacementContext c = crowdedScreen(300, owned, screen);
        const Rect f = kv::host::placeNewFrame({0, 0, 400, 300}, c, false);
        EXPECT_TRUE(inside(f, screen));
        for (const Rect& o : c.others)
            ASSERT_FALSE(overlaps(f, o)) << "lies over a window at " << o.x << "," << o.y;
    }
}

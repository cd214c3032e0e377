#pragma once
// A core window with tool panels: strips of tool views along the top and the
// side of the content view, named by their tags. The window's own scrollers and
// document area keep clear of the room they take.
#include <functional>

#include "foundation/windowT.h"

class windowToolPanelT : public windowT {
public:
    listT<long> sideToolViewTags;
    listT<long> topToolViewTags;
    // Above 0 when the window's file places its tool views itself, in one strip
    // of that height above the document (the image window here): the lists
    // still name the views and count their room, but fitScrollViewToWindow
    // leaves them where they are.
    double placedToolStripHeight = 0;

    using windowT::windowT;

    // Visible top views: |height| + 2 each; a tag without a view adds 2.
    double toolPanelsHeight() override;
    // Visible side views: |width| each; a tag without a view adds 0.
    double toolPanelsWidth() override;
};

// Lays out a window's tool views: the side views in a row from the content
// view's left edge (hidden ones keep their place and take no room), the top
// views in a column from its upper edge, each 2 points below the one before
// (y grows upward); then the scrollers of the window's scroll views are updated.
void fitScrollViewToWindow(windowToolPanelT& w);
// Updates the scrollers of every scroll view of the window; installed by the window side.
extern std::function<void(windowToolPanelT&)> updateWindowScrollers;

#pragma once
// A core window with tool panels: strips of tool views along the top and the
// side of the content view, named by their tags. The window's own scrollers and
// document area keep clear of the room they take.
#include "foundation/windowT.h"

class windowToolPanelT : public windowT {
public:
    listT<long> sideToolViewTags;
    listT<long> topToolViewTags;

    using windowT::windowT;

    // Visible top views: |height| + 2 each; a tag without a view adds 2.
    double toolPanelsHeight() override;
    // Visible side views: |width| each; a tag without a view adds 0.
    double toolPanelsWidth() override;
};

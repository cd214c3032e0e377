/*
 * Measures and places the tool views that the two tag lists name. Each function looks the tags up
 * in the content view on every call, so a view hidden or shown counts from the next call. Absolute
 * sizes are used, so a frame with a negative size still takes room. The layout changes origins
 * only, and the scrollers are updated last, once the views are in place.
 */
#include "foundation/windowToolPanelT.h"

#include <algorithm>
#include <cmath>

double windowToolPanelT::toolPanelsHeight()
{
    kv::host::View* content = contentViewOf(window());
    double h = 0;
    for (std::int64_t i = 0; i < topToolViewTags.count(); ++i) {
        long tag = *topToolViewTags.at(i);
        kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
        if (!v)
            h += 2; // a missing view counts as a visible one of height 0
        else if (!v->isHidden())
            h += std::abs(v->frame().h) + 2;
    }
    return h;
}

double windowToolPanelT::toolPanelsWidth()
{
    kv::host::View* content = contentViewOf(window());
    double w = 0;
    for (std::int64_t i = 0; i < sideToolViewTags.count(); ++i) {
        long tag = *sideToolViewTags.at(i);
        kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
        if (v && !v->isHidden())
            w += std::abs(v->frame().w);
    }
    return w;
}

std::function<void(windowToolPanelT&)> updateWindowScrollers;

void fitScrollViewToWindow(windowToolPanelT& w)
{
    kv::host::View* content = w.contentView();
    const kv::host::Rect f = content ? content->frame() : kv::host::Rect{};
    const kv::host::Rect B{0, 0, f.w, f.h};
    if (w.placedToolStripHeight > 0) {
        if (updateWindowScrollers)
            updateWindowScrollers(w);
        return;
    }
    // B starts at 0, so side views 40 and 60 wide go to x 0 and 40.
    double x = std::min(B.x, B.x + B.w);
    for (std::int64_t i = 0; i < w.sideToolViewTags.count(); ++i) {
        kv::host::View* v = content ? content->viewWithTag(*w.sideToolViewTags.at(i)) : nullptr;
        if (!v || v->isHidden())
            continue;
        v->setFrameOrigin(x, v->frame().y);
        x += std::abs(v->frame().w);
    }
    double top = std::max(B.y, B.y + B.h);
    for (std::int64_t i = 0; i < w.topToolViewTags.count(); ++i) {
        kv::host::View* v = content ? content->viewWithTag(*w.topToolViewTags.at(i)) : nullptr;
        if (!v || v->isHidden())
            continue;
        // The origin is the lower edge, so the height comes off first: in a content view 600 high,
        // views of 30 and 20 land at y 568 and 546.
        top -= std::abs(v->frame().h) + 2;
        v->setFrameOrigin(v->frame().x, top);
    }
    if (updateWindowScrollers)
        updateWindowScrollers(w);
}

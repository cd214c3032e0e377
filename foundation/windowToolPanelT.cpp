#include "foundation/windowToolPanelT.h"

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

/*
 * Answers questions about a sequence without drawing it: which panel controls apply, which pixel
 * rectangle the 3-D view takes, which frames a plot's time range covers and how the Layout menu
 * reads. The functions don't call one another and mostly compute from their arguments. The one
 * piece of state kept here is the handler behind sequenceToLayout, which stays empty until a
 * caller assigns it. Only addSequenceLayoutItems changes something it is handed, the menu.
 */
#include "image/sequence/SeqImageHooks.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

SequencePanelControls sequencePanelControls(const SeqImage& seq)
{
    SequencePanelControls c;
    c.filePlot = (seq.sourceFormat == 0 || seq.sourceFormat == 2) && seq.elementCount() >= 2;
    c.frameIndependentRois = seq.hasFrameDependentRois();
    return c;
}

namespace {

rectT<int> normalised(int x0, int y0, int x1, int y1)
{
    return rectT<int>(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
}

rectT<int> intersect(const rectT<int>& a, const rectT<int>& b)
{
    // Rectangles that merely touch count as disjoint: an edge at 10 meeting one at 10 gives r ==
    // l, so the result is 0 x 0.
    const int l = std::max(a.left(), b.left()), t = std::max(a.top(), b.top());
    const int r = std::min(a.right(), b.right()), btm = std::min(a.bottom(), b.bottom());
    return r > l && btm > t ? rectT<int>(l, t, r - l, btm - t) : rectT<int>(l, t, 0, 0);
}

} // namespace

rectT<int> view3DRegion(SeqImage& seq, bool activeRoiOnly, bool visibleAreaOnly, const rectT<double>& visible)
{
    const rectT<int> first = seq.subRect(0);
    // A bin factor of zero or less counts as 1, which keeps the divisions below defined.
    const int bx = seq.binning.x > 0 ? seq.binning.x : 1, by = seq.binning.y > 0 ? seq.binning.y : 1;
    rectT<int> clip;
    if (seq.isTiled()) {
        clip = rectT<int>(0, 0, std::abs(first.s.x), std::abs(first.s.y));
    } else if (seq.subRects.count() > 0) {
        clip = first;
    } else {
        const rectT<int> f = seq.frameRect();
        clip = normalised(f.o.x / bx, f.o.y / by, (f.o.x + f.s.x) / bx, (f.o.y + f.s.y) / by);
    }
    std::optional<rectT<int>> region;
    const std::int64_t active = seq.roiSet.activeRoi;
    // An active ROI without bounds on the current frame leaves region empty and ends at the first
    // sub-image; the visible area is tried only when no ROI is active or none was asked for.
    if (activeRoiOnly && active >= 0) {
        if (const auto b = seq.roiBounds(active, seq.currentFrame))
            region = normalised(b->o.x / bx, b->o.y / by, (b->o.x + b->s.x) / bx, (b->o.y + b->s.y) / by);
    } else if (visibleAreaOnly) {
        // The aspect percentage scales y alone: zoom 200 with aspect 50 gives fx = 2 and fy = 1.
        const double fx = seq.zoomPercent / 100.0, fy = seq.zoomPercent * double(seq.aspectPercent) / 10000.0;
        const int panels = seq.displayMode() == 5 ? 1 : std::max(1, seq.displayChannelCount());
        const double x0 = visible.o.x / fx, y0 = visible.o.y / fy;
        const double x1 = x0 + visible.s.x / fx, y1 = y0 + visible.s.y / fy / panels;
        region = normalised(int(x0), int(y0), int(x1), int(y1));
    }
    if (!region)
        return first;
    const rectT<int> r = intersect(*region, clip);
    return r.s.x == 0 && r.s.y == 0 ? first : r;
}

std::pair<std::int64_t, std::int64_t> plotVisibleFrameRange(double from, double to, std::int64_t lo, std::int64_t hi,
                                                            const std::function<double(std::int64_t)>& frameTime)
{
    // Frame times are narrowed to float as well, so 0.1 + 0.2 and 0.3, unequal as doubles, match
    // here.
    const float start = float(from), end = float(to);
    std::int64_t first = hi;
    for (std::int64_t i = lo; i < hi; ++i)
        if (float(frameTime(i)) >= start) {
            first = i;
            break;
        }
    std::int64_t last = lo;
    // Both scans stop at their first hit and so rely on ascending times. This one also asks
    // frameTime for hi. With times 0, 1, 2, 3, 4, lo 0, hi 4 and the range 1 to 2.5, first is 1,
    // last is 2 and the result is {1, 4}.
    for (std::int64_t i = lo; i <= hi; ++i) {
        const float t = float(frameTime(i));
        if (t == end) {
            last = i;
            break;
        }
        if (t > end) {
            last = std::max(lo, i - 1);
            break;
        }
        last = i;
    }
    return {first, last + 2};
}

std::function<int(SeqImage&, bool)>& sequenceToLayout()
{
    // The reference returned is to this single object, so assigning through it installs the
    // handler. Test it before calling: an empty std::function throws.
    static std::function<int(SeqImage&, bool)> f;
    return f;
}

void addSequenceLayoutItems(const SeqImage& seq, kv::host::Menu& menu)
{
    if (seq.plots.count() == 0)
        return;
    for (int i = 0; i < menu.itemCount(); ++i) {
        kv::host::MenuItem* item = menu.item(i);
        if (!item || item->tag() != msgAppendToLayout)
            continue;
        item->setTitle("append image and plots to Layout");
        if (kv::host::MenuItem* page = menu.insertItem(i + 1, "append image and plots to Layout as a page",
                                                        "menuAction:", "L", msgAppendToLayoutAsPage))
            page->setEnabled(true);
        // Stops at the first match; the renamed item keeps its tag, so a second run on the same
        // menu would insert another page command.
        return;
    }
}

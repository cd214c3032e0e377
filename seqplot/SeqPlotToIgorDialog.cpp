#include "seqplot/SeqPlotToIgorDialog.h"

#include <algorithm>
#include <cmath>

#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "plot/graph/graph.h"
#include "seqplot/SeqPlots.h"

namespace {

bool drawable(SeqPlot* p)
{
    auto* plot = dynamic_cast<SeqPlotCurFrame*>(p);
    return plot && plot->valuesReady;
}

} // namespace

SeqPlotIgorAvailability seqPlotIgorAvailability(SeqImage& seq)
{
    SeqPlotIgorAvailability a;
    a.raw1 = drawable(seq.raw1Plot.get());
    a.raw2 = drawable(seq.raw2Plot.get());
    a.raw3 = drawable(seq.raw3Plot.get());
    a.ratio = drawable(seq.ratioPlot.get());
    a.ratioF2 = drawable(seq.ratioF2Plot.get());
    a.sixth = drawable(seq.ratioF3Plot.get());
    a.mainPlot = a.raw1 || a.raw2 || a.ratio;
    a.option200 = drawable(seq.sparsePlot.get());
    a.multiChannel = seq.wavelengthCount > 1;
    a.adLinked = !seq.linkedAdId().empty();
    BioImage* reference = seq.referenceImage();
    a.hasRefImage = reference && reference->frameCount() > 0 && reference->isFrameAllocated(0);
    return a;
}

bool seqPlotIgorControlHidden(long tag, const SeqPlotIgorAvailability& a)
{
    switch (tag) {
    case 40: return !a.raw3;
    case 36: return !a.ratioF2;
    case 60: return !a.sixth;
    case 23:
    case 24: return !(a.mainPlot && a.adLinked);
    default: return false;
    }
}

bool seqPlotIgorControlEnabled(long tag, const SeqPlotIgorOptions& o, const SeqPlotIgorAvailability& a)
{
    switch (tag) {
    case 5: return a.raw1;
    case 6: return a.raw2;
    case 7: return a.ratio;
    case 9: return a.adLinked;
    case 21: return a.hasRefImage;
    case 200: return a.option200;
    case 14: return o.seqImage && o.imageModeFirst;
    case 32:
    case 33: return o.seqImage;
    case 59: return o.seqImage && !o.imageModeFirst && !o.imageModeThird;
    case 63: return o.seqImage && !o.imageModeFirst && !o.imageModeThird && o.imageSubOption1;
    case 100: return o.seqImage && !o.imageModeFirst && a.multiChannel;
    case 11: return a.adLinked && o.adSweep;
    case 22:
    case 12: return o.onLayout;
    case 13: return o.note && o.onLayout;
    case 26: return (o.raw1Plot || o.raw2Plot || o.ratioPlot) && (a.raw1 || a.raw2 || a.ratio);
    default: return true;
    }
}

std::optional<bool> seqPlotIgorControlState(long tag, const SeqPlotIgorOptions& o)
{
    switch (tag) {
    case 5: return o.raw1Plot;
    case 6: return o.raw2Plot;
    case 7: return o.ratioPlot;
    case 8: return o.onLayout;
    case 9: return o.adSweep;
    case 10: return o.seqImage;
    case 11: return o.adInPlotGraph;
    case 12: return o.note;
    case 21: return o.fullImage;
    case 22: return !o.newLayoutPage;  // the box shows the negation
    case 26: return o.plotOption26;
    case 36: return o.ratioF2Plot;
    case 40: return o.raw3Plot;
    case 59: return o.imageSubOption1;
    case 60: return o.sixthPlot;
    case 63: return o.imageSubOption2;
    case 200: return o.option200;
    case 32: return o.imageModeFirst;
    case 33: return !o.imageModeFirst && !o.imageModeThird;
    case 100: return o.imageModeThird;
    default: return std::nullopt;
    }
}

bool seqPlotIgorToggle(long tag, SeqPlotIgorOptions& o)
{
    auto flip = [](bool& b) { b = !b; };
    switch (tag) {
    case 5: flip(o.raw1Plot); return true;
    case 6: flip(o.raw2Plot); return true;
    case 7: flip(o.ratioPlot); return true;
    case 8: flip(o.onLayout); return true;
    case 9: flip(o.adSweep); return true;
    case 10: flip(o.seqImage); return true;
    case 11: flip(o.adInPlotGraph); return true;
    case 12: flip(o.note); return true;
    case 21: flip(o.fullImage); return true;
    case 22: flip(o.newLayoutPage); return true;
    case 26: flip(o.plotOption26); return true;
    case 36: flip(o.ratioF2Plot); return true;
    case 40: flip(o.raw3Plot); return true;
    case 59: flip(o.imageSubOption1); return true;
    case 60: flip(o.sixthPlot); return true;
    case 63: flip(o.imageSubOption2); return true;
    case 200: flip(o.option200); return true;
    case 32: o.imageModeFirst = true, o.imageModeThird = false; return true;
    case 33: o.imageModeFirst = false, o.imageModeThird = false; return true;
    case 100: o.imageModeFirst = false, o.imageModeThird = true; return true;
    default: return false;
    }
}

// ---- the preview ----

void DialogSeqPlotToIgorLayoutView::setupInitialParam(bool r1, bool r2, bool r3, bool rat, bool ratf2, bool hasref,
                                                      SeqPlotIgorOptions* options)
{
    isRaw1_ = r1, isRaw2_ = r2, isRaw3_ = r3, isRatio_ = rat, isRatioF2_ = ratf2, hasRefImage_ = hasref;
    options_ = options;
}

void DialogSeqPlotToIgorLayoutView::cell(int& c, int& r, double& w, double& h) const
{
    const int C = std::max(1, options_ ? options_->gridColumns : 1), R = std::max(1, options_ ? options_->gridRows : 1);
    c = std::clamp(options_ ? options_->gridColumn : 0, 0, C - 1);
    r = std::clamp(options_ ? options_->gridRow : 0, 0, R - 1);
    w = bounds.s.x / C;
    h = bounds.s.y / R;
}

void DialogSeqPlotToIgorLayoutView::setupTrackingR(roiT<double>& t, const IgorFrame& f) const
{
    int c = 0, r = 0;
    double w = 0, h = 0;
    cell(c, r, w, h);
    t.bound_ = rectT<double>(bounds.o.x + c * w, bounds.o.y + r * h, w, h);
    t.o = {bounds.o.x + (f.x + c) * w, bounds.o.y + (f.y + r) * h};
    t.s = {f.width * w, f.height * h};
    t.adjustX();
    t.adjustY();
}

std::vector<DialogSeqPlotToIgorLayoutView::Element> DialogSeqPlotToIgorLayoutView::elements() const
{
    std::vector<Element> out;
    if (!options_)
        return out;
    const SeqPlotIgorOptions& o = *options_;
    if (isRaw1_ && o.raw1Plot)
        out.push_back({0, "raw1", true, false});
    if (isRaw2_ && o.raw2Plot)
        out.push_back({1, "raw2", true, false});
    if (isRatio_ && o.ratioPlot)
        out.push_back({2, "ratio", true, false});
    if (isRatioF2_ && o.ratioF2Plot)
        out.push_back({3, "ratio2", true, false});
    if (o.seqImage)
        out.push_back({4, "seq image", false, true});
    if (hasRefImage_ && o.fullImage)
        out.push_back({5, "full image", false, true});
    out.push_back({6, "title", false, true});
    if (o.note)
        out.push_back({7, "note", false, true});
    return out;
}

bool DialogSeqPlotToIgorLayoutView::testMouse(vec2<double> m, const Element& e, bool* marquee)
{
    *marquee = false;
    roiT<double> t;
    setupTrackingR(t, options_->frames[std::size_t(e.frame)]);
    const rectT<double> r = t.rect();
    const double x0 = std::min(r.o.x, r.o.x + r.s.x) - 8, x1 = std::max(r.o.x, r.o.x + r.s.x) + 8;
    const double y0 = std::min(r.o.y, r.o.y + r.s.y) - 8, y1 = std::max(r.o.y, r.o.y + r.s.y) + 8;
    if (m.x < x0 || m.x > x1 || m.y < y0 || m.y > y1)
        return false;
    if (e.resizable)
        *marquee = t.beginTracking(false, m.x, m.y, 8) == 3;
    if (*marquee)
        trackingR_ = t;
    return true;
}

DialogSeqPlotToIgorLayoutView::Cursor DialogSeqPlotToIgorLayoutView::mouseMoved(
    vec2<double> m, const std::vector<rectT<double>>& gridControls)
{
    if (!options_)
        return Cursor::arrow;
    for (const Element& e : elements()) {
        bool marquee = false;
        if (testMouse(m, e, &marquee))
            return marquee ? Cursor::batsu : Cursor::openHand;
    }
    for (const rectT<double>& r : gridControls)
        if (m.x >= std::min(r.o.x, r.o.x + r.s.x) && m.x <= std::max(r.o.x, r.o.x + r.s.x) &&
            m.y >= std::min(r.o.y, r.o.y + r.s.y) && m.y <= std::max(r.o.y, r.o.y + r.s.y))
            return Cursor::upDown;
    return Cursor::arrow;
}

bool DialogSeqPlotToIgorLayoutView::mouseDown(vec2<double> m)
{
    isTracking = false;
    if (!options_)
        return false;
    for (const Element& e : elements()) {
        bool marquee = false;
        if (!testMouse(m, e, &marquee))
            continue;
        trackTarget_ = e.frame;
        isTrackMarquee = marquee;
        roiT<double> t;
        setupTrackingR(t, options_->frames[std::size_t(e.frame)]);
        if (marquee) {
            t.trackLeft = trackingR_.trackLeft, t.trackTop = trackingR_.trackTop;
            t.trackRight = trackingR_.trackRight, t.trackBottom = trackingR_.trackBottom;
            t.grip = trackingR_.grip;
        }
        trackingR_ = t;
        trackingR0_ = t.rect();
        trackingMouse0_ = m;
        isTracking = true;
        return true;
    }
    return false;
}

void DialogSeqPlotToIgorLayoutView::mouseDragged(vec2<double> m)
{
    if (!isTracking || !options_ || trackTarget_ < 0)
        return;
    roiT<double>& t = trackingR_;
    if (isTrackMarquee) {
        t.trackTo(m.x, m.y, 0, 0);
    } else {
        t.o = {trackingR0_.o.x + (m.x - trackingMouse0_.x), trackingR0_.o.y + (m.y - trackingMouse0_.y)};
        t.s = trackingR0_.s;
        // moved as a whole: the frame stays inside the cell with its size
        const rectT<double>& b = t.bound_;
        const double bx0 = std::min(b.o.x, b.o.x + b.s.x), bx1 = std::max(b.o.x, b.o.x + b.s.x);
        const double by0 = std::min(b.o.y, b.o.y + b.s.y), by1 = std::max(b.o.y, b.o.y + b.s.y);
        t.o.x = std::clamp(t.o.x, bx0, std::max(bx0, bx1 - std::fabs(t.s.x)));
        t.o.y = std::clamp(t.o.y, by0, std::max(by0, by1 - std::fabs(t.s.y)));
    }
    int c = 0, r = 0;
    double w = 0, h = 0;
    cell(c, r, w, h);
    IgorFrame& f = options_->frames[std::size_t(trackTarget_)];
    if (w != 0) {
        f.x = (t.o.x - bounds.o.x) / w - c;
        f.width = t.s.x / w;
    }
    if (h != 0) {
        f.y = (t.o.y - bounds.o.y) / h - r;
        f.height = t.s.y / h;
    }
}

DialogSeqPlotToIgorLayoutView::Cursor DialogSeqPlotToIgorLayoutView::mouseUp(vec2<double> m)
{
    if (isTracking && options_) {
        isTracking = false;
        const int C = std::max(1, options_->gridColumns), R = std::max(1, options_->gridRows);
        if (C > 1 && bounds.s.x != 0)
            options_->gridColumn = std::clamp(int(std::floor((m.x - bounds.o.x) / (bounds.s.x / C))), 0, C - 1);
        if (R > 1 && bounds.s.y != 0)
            options_->gridRow = std::clamp(int(std::floor((m.y - bounds.o.y) / (bounds.s.y / R))), 0, R - 1);
    }
    return mouseMoved(m);
}

void DialogSeqPlotToIgorLayoutView::drawRect(kv::Canvas& c, bool onScreen) const
{
    if (!options_)
        return;
    kv::CanvasStateScope keep(c);
    const int C = std::max(1, options_->gridColumns), R = std::max(1, options_->gridRows);
    const rectT<double>& b = bounds;
    c.setLineWidth(1);
    c.setStrokeColor(kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3));
    for (int i = 1; i < C; ++i) {
        const double x = b.o.x + double(i) / C * b.s.x;
        c.strokeLine(x, b.o.y, x, b.o.y + b.s.y);
    }
    for (int i = 1; i < R; ++i) {
        const double y = b.o.y + double(i) / R * b.s.y;
        c.strokeLine(b.o.x, y, b.o.x + b.s.x, y);
    }
    graph::DrawsToScreenScope target(onScreen);
    const kv::Color ink = graph::fallbackSeriesColor();
    c.setStrokeColor(ink);
    c.setFillColor(ink);
    kv::Font font;
    font.family = "Geneva";
    font.size = 9;
    c.setFont(font);
    for (const Element& e : elements()) {
        roiT<double> t;
        setupTrackingR(t, options_->frames[std::size_t(e.frame)]);
        const double x0 = std::min(t.o.x, t.o.x + t.s.x), y0 = std::min(t.o.y, t.o.y + t.s.y);
        const double x1 = std::max(t.o.x, t.o.x + t.s.x), y1 = std::max(t.o.y, t.o.y + t.s.y);
        if (!e.imageFrame) {
            c.strokeRect({x0, y0, x1 - x0, y1 - y0});
        } else {
            c.strokeLine(x0, y0, x1, y0);
            c.strokeLine(x0, y0, x0, y1);
            kv::CanvasStateScope dashed(c);
            c.setLineDash(0, {2, 2});
            c.strokeLine(x0, y1, x1, y1);
            c.strokeLine(x1, y0, x1, y1);
        }
        const kv::TextMetrics tm = c.measureText(e.label);
        c.drawText({x0 + 1, y0 + tm.ascent + 1}, e.label);
    }
}

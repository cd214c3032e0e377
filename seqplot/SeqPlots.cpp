// The current-frame layer of the sequence plots and the plots a sequence owns.
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotSearchEvents.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SparseImagePlot.h"

#include "bridges/igor.h"
#include "numeric/digitalFilter.h"
#include "numeric/digitalFilterChain.h"
#include "seqplot/CopySpecialMenu.h"
#include "seqplot/SeqFilePlot.h"
#include "seqplot/SeqImageDispRangeDialog.h"
#include "seqplot/SeqPlotHistogram.h"
#include "seqplot/SeqPlotsToIgor.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/document/ImageCommands.h"
#include "image/document/BioImageUtilDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/alert.h"
#include "foundation/log.h"
#include "platform/dialogHost.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "platform/status.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"

// Draws the current-frame layer over a sequence's plots and turns mouse, key and menu input into
// frame changes, ROI selection, hidden frames and derived plots. A mouse press chooses one drag
// mode, drag events act on that mode, and the release commits the result and sets the mode back to
// none. This state is one static object shared by the plots of the class. Menu items carry numeric
// tags that come back through message(), where a derived class takes its own codes first and
// passes the rest to its base. Changes to shared settings then travel on as broadcast messages.
// installSeqPlots() fills the hooks through which sequences create these plots, so it has to run
// before the first plot is made.
SeqPlotCurFrame::DragState SeqPlotCurFrame::drag;

namespace {

// Edges count as inside, and grow widens the rectangle on all four sides: with left() at 10 and
// grow 4, x = 6 is still accepted.
bool inside(const windowRect& r, vec2<double> p, double grow = 0)
{
    return p.x >= r.left() - grow && p.x <= r.right() + grow && p.y >= r.top() - grow && p.y <= r.bottom() + grow;
}

// In this mode the current-frame marker is neither drawn nor offered for dragging.
bool lineScanMode(const SeqImage& s)
{
    return s.displayMode() == 2;
}

// Digits for a span: 3 for a vanishing span, else max(0, 3 - trunc(log10 |span|)).
int digitsFor(double span)
{
    const double a = std::abs(span);
    // Keeps log10 away from zero, where it would give minus infinity and the conversion to int
    // would be undefined.
    if (a <= 1e-15)
        return 3;
    // A span of 250 has log10 of about 2.4, truncated to 2, so 1 digit is shown. A span of 0.05
    // has about -1.3, truncated to -1, so 4 digits. A span of 5000 reaches 0 digits, and the max
    // keeps larger spans from going negative.
    return std::max(0, 3 - int(std::trunc(std::log10(a))));
}

// Sets a frame's 'No Show' flag in the current record; true when it changed.
bool setNoShow(SeqImage& s, std::int64_t f, bool on)
{
    // The list is built on demand, because the record lookup below reads from it.
    if (s.segmentList().empty())
        s.rebuildSegmentList();
    ElOp::SeglistRec* rec = s.currentSeglistRec(false);
    if (!rec) {
        // An image not read from a data file has no record of its own yet.
        auto own = std::make_unique<ElOp::SeglistRec>();
        own->item = ElOpInfo(&s);
        own->item.value = s.fpos;
        s.segmentList().push_back(std::move(own));
        // Looked up again rather than taken from the pushed pointer, whose ownership has moved
        // into the list. The test below covers a lookup that still finds nothing.
        rec = s.currentSeglistRec(false);
    }
    if (!rec)
        return false;
    // A record without per-frame entries (an image not read from a file) gets them, all shown.
    const std::size_t need = std::size_t(BioImage::browserSummaryHead) + 8 * std::size_t(s.frameCount());
    // The record only grows here. Existing bytes are kept and the new ones are zero, which means
    // shown, since a set flag is stored as 1.
    if (rec->bytes.size() < need) {
        rec->bytes.resize(need, 0);
        // The frame count goes into the first eight bytes, little-endian whatever the machine, and
        // is rewritten only when the record has been enlarged.
        kv::storeLE64(rec->bytes.data(), std::uint64_t(s.frameCount()));
    }
    // Entries are eight bytes wide and follow the head, so frame 3 begins 24 bytes after it. The
    // flag is the first byte of the entry; the other seven are left alone.
    const std::size_t at = std::size_t(BioImage::browserSummaryHead) + 8 * std::size_t(f);
    if (at >= rec->bytes.size())
        return false;
    const std::uint8_t v = on ? 1 : 0;
    // An unchanged flag reports false, so that the caller does not mark the sequence as modified
    // for nothing.
    if (rec->bytes[at] == v)
        return false;
    rec->bytes[at] = v;
    return true;
}

} // namespace

// ---------------------------------------------------------------- drawing

bool ratioUsesBaselineFrames(const BioImage& image)
{
    // Modes 1 to 3 use baseline frames and mode 0 does not. Any other mode is decided by the
    // source image: it must have a single wavelength and neither firstF2 nor lastF2 set.
    const BioImage::Ratio& r = image.ratioParams;
    if (r.ratioMode == 1 || r.ratioMode == 2 || r.ratioMode == 3)
        return true;
    if (r.ratioMode == 0)
        return false;
    // The ratio may be taken from another image; without one, the image is its own source.
    const BioImage* src = r.image ? r.image : &image;
    return src->wavelengthCount == 1 && !src->firstF2 && !src->lastF2;
}

// The result is inclusive: a baseline that starts at frame 5 and averages 10 frames ends at 14.
std::int64_t lastBaselineFrame(const BioImage& image)
{
    return image.ratioParams.f0Frame() + image.ratioParams.f0AverageFrameN() - 1;
}

// Shades the F0 frames of the plot, then lets the sequence add its own background and curves. The
// second part runs from the destructor of a local object, so it happens on the early return as
// well as after the band.
void drawBaselineBand(SeqPlotBase& plot, kv::Canvas& c, const windowRect& r, bool flag)
{
    SeqImage& s = plot.sequence();
    // What the sequence itself shades goes on top of the F0 band.
    struct SequenceShading {
        SeqPlotBase& plot;
        kv::Canvas& c;
        const windowRect& r;
        bool flag;
        // Runs when the enclosing function is left, by whichever path. Moving this drawing to the
        // top of the function would put the F0 band over it.
        ~SequenceShading()
        {
            const vec2<double> t = plot.timeRange();
            SeqImage& s = plot.sequence();
            // The canvas rectangle takes a width and a height, while windowRect holds edges, hence
            // the subtractions.
            const kv::CanvasRect area{r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()};
            s.drawPlotBackground(c, area, t.x * 1000, t.y * 1000, flag);
            const SeqPlot* self = &plot;
            // Tells the sequence which raw plot is being drawn: 0 for the first, 1 for the second,
            // -1 for any other plot.
            const int channel = self == s.raw1Plot.get() ? 0 : self == s.raw2Plot.get() ? 1 : -1;
            s.drawPlotCurves(c, area, t.x * 1000, t.y * 1000, channel, plot.rangeLow, plot.rangeHigh, flag);
        }
    } shading{plot, c, r, flag};
    if (!flag || !ratioUsesBaselineFrames(s) || s.ratioParams.f0mode != 0)
        return;
    const vec2<double> t = plot.timeRange();
    // The plot's time range is multiplied by 1000 to match the unit that timeOfFrame() returns.
    const double t0 = t.x * 1000, t1 = t.y * 1000;
    const double left = r.left(), right = r.right();
    const BioImage& src = s.ratioParams.image ? *s.ratioParams.image : s;
    const std::int64_t start = src.ratioParams.f0Frame();
    // One past the last baseline frame, so the band reaches to the start of the following frame
    // and covers the last one in full.
    const std::int64_t end = start + src.ratioParams.f0AverageFrameN();
    auto x = [&](std::int64_t f) {
        // Linear mapping from time to x. With a range of 0 to 10000, left 100 and right 300, a
        // frame at 2500 falls at 150. An empty time range puts everything at the left edge instead
        // of dividing by zero.
        return t1 == t0 ? left : left + (right - left) * (src.timeOfFrame(f) - t0) / (t1 - t0);
    };
    const double xa = x(start), xb = x(end);
    const double grey = 47872.0 / 65535.0;
    c.setFillColor(kv::Color{grey, grey, grey, 1});
    // Min and abs keep the width positive when the time axis runs from high to low.
    c.fillRect(kv::CanvasRect{std::min(xa, xb), r.top(), std::abs(xb - xa), r.bottom() - r.top()});
}

// The range bands come first, so the band of a drag in progress lies over them.
void SeqPlotCurFrame::drawUnderlay(kv::Canvas& c, const windowRect& r, bool flag)
{
    drawRangeBands(c, r, flag);
    if (drag.mode != dragRange)
        return;
    // Ordered here because a drag may go leftwards. The vertical position is ignored and the band
    // takes the full height, since a range selects frames by time alone.
    const double x0 = std::min(drag.start.x, drag.current.x), x1 = std::max(drag.start.x, drag.current.x);
    const kv::CanvasRect band{x0, r.top(), x1 - x0, r.bottom() - r.top()};
    c.setFillColor(kv::Color{0.827, 0.827, 0.827, 0.4});
    c.fillRect(band);
    c.setStrokeColor(kv::Color{0.827, 0.827, 0.827, 1});
    c.strokeRect(band);
}

void SeqPlotCurFrame::drawCurrentFrameMarker(kv::Canvas& c, const windowRect& r)
{
    double x = xOfTime(currentFrameTime(), r);
    // A marker less than one unit from the right edge is moved one unit left, so that the line
    // stays within the plot.
    if (r.right() - x < 1)
        x -= 1;
    // A current frame outside the shown time range has no marker.
    if (x < r.left() || x > r.right())
        return;
    kv::CanvasStateScope state(c);
    c.setLineWidth(0.5);
    kv::CanvasPath line;
    line.moveTo(x, r.top());
    line.lineTo(x, r.bottom());
    c.setStrokeColor(kv::Color{0, 0, 0, 1});
    // Black dashes of 2 with gaps of 2 are drawn first, then white ones shifted by 2 fill those
    // gaps. The alternating line stays visible on light and dark backgrounds alike.
    c.setLineDash(0, {2, 2});
    c.strokePath(line);
    c.setStrokeColor(kv::Color{1, 1, 1, 1});
    c.setLineDash(2, {2, 2});
    c.strokePath(line);
}

// Returns the value first and the time second. The number of digits follows the span of each axis,
// so zooming in shows more decimals.
std::pair<std::string, std::string> SeqPlotCurFrame::mouseReadout(vec2<double> mouse)
{
    const windowRect r = plotRect();
    const double v = valueAtY(mouse.y, r);
    const vec2<double> tr = timeRange();
    // The factor is applied to the time and to its span alike, so the digits suit the unit being
    // displayed.
    const double f = timeUnitFactor();
    const double t = timeAtX(mouse.x, r) * f;
    return {stringf("%.*f", digitsFor(rangeHigh - rangeLow), v), stringf("%.*f", digitsFor((tr.y - tr.x) * f), t)};
}

// Later items cover earlier ones: event marks, result marks, the readout, the frame marker, the
// cross lines and, on top, the label of a mark.
void SeqPlotCurFrame::drawOverlay(kv::Canvas& c, const windowRect& r)
{
    if (ElOp::EventMarks* marks = shownEventMarks()) {
        const vec2<double> t = timeRange();
        marks->drawInRect(r, t.x, t.y, &c);
    }
    drawResultMarks(c, r);
    // The readout belongs to the live mouse, so drawing to another target leaves it out.
    if (drawingToScreen && mouseInView && inside(r, *mouseInView)) {
        const auto [value, time] = mouseReadout(*mouseInView);
        c.setFont(kv::Font{"Geneva", 9});
        c.setFillColor(kv::Color{0, 0, 0, 1});
        const double right = r.right() - 20;
        const kv::TextMetrics a = c.measureText(value), b = c.measureText(time);
        // Both texts are right-aligned 20 units inside the plot by subtracting their measured
        // widths, with the time 12 units below the value when the ascents are equal.
        c.drawText({right - a.width, r.top() + 1 + a.ascent}, value);
        c.drawText({right - b.width, r.top() + 13 + b.ascent}, time);
    }
    if (!lineScanMode(sequence()))
        drawCurrentFrameMarker(c, r);
    if (crossLinesAt) {
        const windowRect whole = plotRect();
        kv::CanvasPath lines;
        lines.moveTo(whole.left(), crossLinesAt->y);
        lines.lineTo(whole.right(), crossLinesAt->y);
        lines.moveTo(crossLinesAt->x, whole.top());
        lines.lineTo(crossLinesAt->x, whole.bottom());
        c.setStrokeColor(kv::Color{0.827, 0.827, 0.827, 1});
        // An empty pattern makes these lines solid whatever dash was set before.
        c.setLineDash(0, {});
        c.strokePath(lines);
        // The request is used up by this drawing, which is why the lines are gone after the next
        // one.
        crossLinesAt.reset();
    }
    if (drawingToScreen)
        ElOp::EventMarks::drawLabel(c, markLabel, markLabelAt);
}

void SeqPlotCurFrame::hideMarkLabel()
{
    // Without a label there is nothing to erase, so no redraw is requested.
    if (markLabel.empty())
        return;
    markLabel.clear();
    invalidate(nullptr);
}

// ---------------------------------------------------------------- mouse

bool SeqPlotCurFrame::isNearCurrentFrameMarker(vec2<double> mouse)
{
    if (lineScanMode(sequence()))
        return false;
    const windowRect b = plotRect();
    // A margin of 4 lets a marker lying on the plot's edge be picked up from just outside.
    if (!inside(b, mouse, 4))
        return false;
    const double marker = xOfTime(currentFrameTime(), b);
    const double d = std::min({std::abs(marker - mouse.x), std::abs(mouse.x), std::abs(mouse.x - b.right())});
    return d <= 6;
}

// Linear search that relies on frame times rising. With frames 0 to 3 at 0, 0.5, 1.0 and 1.5, a
// time of 0.6 gives frame 2. A time beyond the end gives the last frame, which is returned without
// being compared.
std::int64_t SeqPlotCurFrame::frameAtOrAfter(double t) const
{
    const auto [first, last] = frameIndexRange();
    // Both sides are compared as float, so a time that has already passed through float still
    // matches the frame it came from.
    for (std::int64_t f = first; f < last; ++f)
        if (float(frameTime(f)) >= float(t))
            return f;
    return last;
}

// Goes to the dependants of this sequence, with the image attached so that receivers can tell
// whose active ROI changed.
void SeqPlotCurFrame::announceActiveRoi()
{
    messageT m;
    m.code = 31263;
    m.objectRef = image;
    sequence().broadcastToDependants(m);
}

// Tests what lies under the mouse in order of precedence: a detected event, an event mark, the
// frame marker, then an ROI trace. The result is true when the mouse is over something this plot
// reacts to, or while Option is held inside the plot.
bool SeqPlotCurFrame::mouseMoved(const kv::host::Event& e)
{
    const vec2<double> p = corePoint(e);
    SeqImage& s = sequence();
    // The old highlight is kept for comparison and the field is cleared at once, so the early
    // returns below leave no ROI highlighted.
    const std::int32_t before = s.roiSet.highlightedRoi;
    s.roiSet.highlightedRoi = -1;
    const windowRect r = plotRect();
    if (!inside(r, p))
        return false;
    std::pair<int, int> event;
    // The index of a detector is also used as an ROI index, as mouseDown() shows when it makes
    // that ROI active.
    if (const int k = detectorWithEventAt(p, &event); k >= 0) {
        // The hovered event is drawn as the current one until the next redraw.
        hoveredEvent = std::array<int, 3>{k, event.first, event.second};
        invalidate(nullptr);
        return true;
    }
    // Over an event mark: its label, the mark highlighted, the open hand.
    std::string label;
    kv::CanvasPoint anchor;
    const vec2<double> t = timeRange();
    // hoverLabel() fills in label and anchor on a hit, and both are copied to the members that
    // drawOverlay() reads.
    if (ElOp::EventMarks* marks = shownEventMarks(); marks && marks->hoverLabel(r, p.x, p.y, t.x, t.y, label, anchor)) {
        markLabel = label;
        markLabelAt = anchor;
        drag.placardShown = true;
        showCursor(cursorOpenHand);
        invalidate(nullptr);
        return true;
    }
    // Records that a label was shown by an earlier move, so the arrow cursor is restored once, on
    // leaving the mark, and not on every move.
    if (drag.placardShown) {
        drag.placardShown = false;
        hideMarkLabel();
        invalidate(nullptr);
        showCursor(cursorArrow);
    }
    // With Option held a press logs a readout instead of choosing an ROI, so no ROI is
    // highlighted.
    if (e.modifiers & kv::host::ModOption)
        return true;
    if (isNearCurrentFrameMarker(p))
        return true;
    s.roiSet.highlightedRoi = roiAtMouse(p);
    // A redraw is requested only for a different ROI, which keeps movement along one trace cheap.
    if (s.roiSet.highlightedRoi != before)
        invalidate(nullptr);
    return s.roiSet.highlightedRoi >= 0;
}

// The first match decides what the press does: a detected event, an event mark, the Option
// readout, the frame marker, and last the ROI choice with the start of a range drag. A press that
// selects a detected event returns before the parameter history is pushed.
bool SeqPlotCurFrame::mouseDown(const kv::host::Event& e)
{
    // Clears a mode that an earlier press may have left in the shared state, so the paths that
    // start no drag really leave none.
    drag.mode = dragNone;
    hideMarkLabel();
    const vec2<double> p = corePoint(e);
    SeqImage& s = sequence();
    std::pair<int, int> event;
    if (const int k = detectorWithEventAt(p, &event); k >= 0) {
        EventDetectSeqPlot& d = *eventDetectors[std::size_t(k)];
        d.currentSet = event.first;
        d.currentEvent = event.second;
        if (k != activeRoi()) {
            // Clamped to the existing ROIs: with 3 of them, index 5 becomes 2. With none, the
            // upper bound is -1 and the outer max gives 0.
            s.roiSet.activeRoi = std::max<std::int32_t>(0, std::min<std::int32_t>(k, std::int32_t(roiCount()) - 1));
            messageT m;
            m.code = 31263;
            m.objectRef = image;
            broadcastMessageRecord(&m);
        }
        showActiveRoiEvents();
        invalidate(nullptr);
        return true;
    }
    s.pushParamHistory();
    // A mark's handle (or its body) reshapes every arrow while it is dragged
    // (the secondary button opens the mark's context menu instead).
    const vec2<double> t = timeRange();
    // beginDrag() is the hit test as well as the start of the drag, so its position after the
    // button check matters: a secondary press must not start one.
    if (ElOp::EventMarks* marks = shownEventMarks();
        marks && e.button == 0 && marks->beginDrag(plotRect(), p.x, p.y, t.x, t.y)) {
        drag.mode = dragEventMarks;
        showCursor(cursorClosedHand);
        invalidate(nullptr);
        return true;
    }
    // The mode stays dragNone here, which is what makes mouseDragged() hand the following motion
    // to the base window.
    if (e.modifiers & kv::host::ModOption) {
        // Logs the time and value under the mouse; a following drag moves the whole graph.
        const auto [value, time] = mouseReadout(p);
        kv::log::printCString(false, (time + ", " + value + "\n").c_str());
        if (e.modifiers & kv::host::ModShift) {
            // Two light grey lines through the point, shown until the next redraw.
            crossLinesAt = p;
            invalidate(nullptr);
        }
        return true;
    }
    if (isNearCurrentFrameMarker(p)) {
        drag.mode = dragCurrentFrame;
        return true;
    }
    // A press away from the traces gives -1, which deselects the active ROI; a hit is clamped to
    // the existing ROIs.
    const std::int32_t hit = roiAtMouse(p);
    s.roiSet.activeRoi = hit >= 0 ? std::max<std::int32_t>(0, std::min<std::int32_t>(hit, std::int32_t(roiCount()) - 1))
                                  : -1;
    announceActiveRoi();
    // The ROI choice above also works outside the plot area, but a range can start only inside it.
    if (!inside(plotRect(), p))
        return false;
    drag.mode = dragRange;
    // Both ends start at the press, so a release without any motion is recognised in mouseUp() as
    // a click.
    drag.start = drag.current = p;
    return true;
}

bool SeqPlotCurFrame::mouseDragged(const kv::host::Event& e)
{
    const vec2<double> p = corePoint(e);
    const windowRect b = plotRect();
    // Motion outside the plot is ignored without ending the drag, so the range keeps its last
    // inside position until the mouse returns or is released.
    if (!inside(b, p))
        return false;
    switch (drag.mode) {
    case dragRange:
        drag.current = p;
        invalidate(nullptr);
        break;
    case dragCurrentFrame: {
        const std::int64_t target = frameAtOrAfter(float(timeAtX(p.x, b)));
        // Many mouse positions map to one frame; changing it only when it differs avoids needless
        // updates of the sequence.
        if (target != sequence().currentFrame)
            setCurrentFrame(target);
        break;
    }
    case dragEventMarks:
        if (ElOp::EventMarks* marks = shownEventMarks())
            marks->dragTo(b, p.x, p.y);
        invalidate(nullptr);
        break;
    case dragNone: PlotWindowT::mouseDragged(e); break;
    default: break;
    }
    return true;
}

// A range drag ends as a click that changes the frame or as a change of the 'No Show' flags over
// the covered frames. The other modes are simply closed.
void SeqPlotCurFrame::mouseUp(const kv::host::Event& e)
{
    if (drag.mode == dragRange) {
        const windowRect b = plotRect();
        // Converted to float, like the frame times they are compared with, so that equality with a
        // frame time can be met.
        const float tA = float(timeAtX(drag.start.x, b)), tB = float(timeAtX(drag.current.x, b));
        const float lower = std::min(tA, tB), upper = std::max(tA, tB);
        const auto [first, last] = frameIndexRange();
        const std::int64_t from = frameAtOrAfter(lower);
        std::int64_t to = last;
        // Finds the last frame not later than the upper time. With frames at 0, 0.5, 1.0, 1.5 and
        // 2.0, a drag from 0.6 to 1.7 gives from = 2 and to = 3. A drag from 0.6 to 0.8 holds no
        // frame and gives from = 2 and to = 1, so the loop below does nothing.
        for (std::int64_t f = first; f <= last; ++f) {
            const float t = float(frameTime(f));
            if (t == upper) {
                to = f;
                break;
            }
            if (t > upper) {
                // The max keeps the end within the shown range when even the first frame is later
                // than the upper time.
                to = std::max(first, f - 1);
                break;
            }
        }
        SeqImage& s = sequence();
        if (drag.start.x == drag.current.x && drag.start.y == drag.current.y) {
            // A click without a drag takes the image to the frame under the mouse.
            drag.mode = dragNone;
            const std::int64_t f = frameAtOrAfter(lower);
            if (f != s.currentFrame)
                setCurrentFrame(f);
            return;
        }
        // Shift, read at the release and not at the press, hides the covered frames; without it
        // they are shown again.
        const bool noShow = (e.modifiers & kv::host::ModShift) != 0;
        // In the loop setNoShow() stands to the left of the ||. The other way round, the first
        // change would short-circuit the remaining calls and leave later frames untouched.
        bool changed = false;
        for (std::int64_t f = std::max<std::int64_t>(from, 0); f <= to && f < s.frameCount(); ++f)
            changed = setNoShow(s, f, noShow) || changed;
        if (changed)
            s.setModified(true);
        messageT m;
        m.code = 31260;
        s.broadcastToDependants(m);
        s.timeCoursesPending = 1;
    }
    if (drag.mode == dragEventMarks) {
        if (ElOp::EventMarks* marks = shownEventMarks())
            marks->endDrag();
        // The mouse still rests on the mark after the release, so the cursor goes back to the
        // hovering hand.
        showCursor(cursorOpenHand);
    }
    drag.mode = dragNone;
}

// ---------------------------------------------------------------- messages

int SeqPlotCurFrame::plotOptionsDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogSeqImagePlotLineThick") != 0 || !dialog.hasController())
        return kStatusError;
    // Beside its plot, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && plotWindow())
        w->openBeside(plotWindow());
    SequenceSettings& o = sequenceSettings;
    // These two settings are stored inverted: 0 means ticked. The same inversion is applied when
    // they are read back below.
    dialog.setItemInteger(7, o.plotLineTag7 ? 0 : 1);
    dialog.setItemInteger(8, o.plotLineTag8 ? 0 : 1);
    dialog.setItemInteger(6, o.plotLineWidths[0]);
    dialog.setItemInteger(4, o.plotLineWidths[1]);
    dialog.setItemInteger(10, o.plotLineValues[0]);
    dialog.setItemInteger(11, o.plotLineValues[1]);
    long tag = 0;
    // Other items also end modalLoop(), so it is entered again until the tag is 1, the accepting
    // one, or 2 or 0, which both count as cancelled.
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return kStatusCancelled;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());  // ends the editing of a field
    // Whole numbers; a width below 1 (or no number) becomes 1.
    auto number = [&](long t, double least) {
        // Fractions are cut off: 2.7 gives 2. For the widths, 0 gives 1 and a field that is not a
        // number gives the lower limit.
        const double v = dialog.itemDoubleValue(t);
        return std::int32_t(std::isfinite(v) ? std::max(std::trunc(v), least) : least);
    };
    o.plotLineTag7 = dialog.isItemChecked(7) ? 0 : 1;
    o.plotLineTag8 = dialog.isItemChecked(8) ? 0 : 1;
    o.plotLineWidths[0] = number(6, 1);
    o.plotLineWidths[1] = number(4, 1);
    // The large negative limit lets these two values be negative, unlike the widths.
    o.plotLineValues[0] = number(10, -1e9);
    o.plotLineValues[1] = number(11, -1e9);
    messageT redraw;
    redraw.code = 31260;
    broadcastMessageRecord(&redraw);  // nothing while the program quits
    return 0;
}

// When set, this replaces the detector's own openDialog() in toggleEventDetection().
std::function<int(EventDetect&)> SeqPlotCurFrame::eventDetectionDialog;

// The same command adds detection when there is none and removes it, after a confirmation, when
// there is. It returns 0 for a cancelled dialog too, so cancelling is not reported as an error.
int SeqPlotCurFrame::toggleEventDetection()
{
    SeqImage& s = sequence();
    if (!eventDetectors.empty()) {
        if (alertf(nullptr, true, "Remove the Event Detection result?") == kStatusCancelled)
            return 0;
        clearEventDetections();
        invalidate(nullptr);
        s.setModified(true);
        return 0;
    }
    EventDetectSeqPlot* d = addEventDetection();
    // Any result other than 0 drops the detection just added. Clearing the whole list is enough,
    // because it was empty when this branch was reached.
    if ((eventDetectionDialog ? eventDetectionDialog(*d) : d->openDialog(0, nullptr, 1)) != 0) {
        clearEventDetections();
        return 0;
    }
    showActiveRoiEvents();
    return 0;
}

// Edits the filters of the trace, or those of the background when back is set. The changed
// callback is handed to the dialog and is also called once more after it closes.
int SeqPlotCurFrame::digitalFilterDialog(bool back)
{
    SeqImage& s = sequence();
    auto changed = [this, &s] {
        messageT m;
        m.code = 31261;
        m.objectRef = &s;
        message(&m);
        invalidate(nullptr);
    };
    kv::host::Window* w = window();
    const std::string windowTitle = w ? w->title() : std::string();
    const std::string dialogTitle = stringf("Filter: %s (%s)", windowTitle.c_str(), back ? "(back)" : "");
    // A second dialog is refused while one is open; the plot is brought up to date all the same.
    const std::weak_ptr<const void> life = liveness();
    runDigitalFiltersDialog(units[back ? 1 : 0].filters, this, changed, &dialogTitle);
    if (life.expired())
        return 1;  // the plot closed meanwhile
    changed();
    if (w) {
        // The window title lists the filters of the trace, whichever set was edited. It is rebuilt
        // from the plain title, so names do not pile up after repeated edits.
        const std::string names = digitalFilterNames(units[0].filters);
        w->setTitle(names.empty() ? title() : title() + " " + names);
    }
    s.setModified(true);
    return 1;
}

int SeqPlotCurFrame::message(messageT* m)
{
    SeqImage& s = sequence();
    // Shared by the display switches stored in the sequence itself: flip, have the dependants
    // redraw, mark the sequence as modified. Switches in sequenceSettings are handled separately
    // and do not mark it.
    auto toggled = [&](bool& flag) {
        flag = !flag;
        messageT r;
        r.code = 31260;
        s.broadcastToDependants(r);
        s.setModified(true);
        return 0;
    };
    // "Event detection..." opens the detection dialog once one is installed (here or
    // as every detector's dialog); removing results needs none.
    if (m->code == msgMenuQuery && m->param1 == 31075)
        return eventDetectionDialog || EventDetect::dialogRunner() || !eventDetectors.empty() ? 0 : 1;
    switch (m->code) {
    case 31019: return plotOptionsDialog();
    case 31023: {
        SeqImageDispRangeDialog dialog(&s, this);
        return dialog.run();
    }
    case 31021: return SeqPlotHistogram::open(*this);
    case msgExportToIgor: {
        // The plot alone over its frames, named after the plot, every ROI.
        const auto [first, last] = frameIndexRange();
        return exportToIgor(first, last, name, name + "_lapse", std::nullopt, 0.1f, true, false, false, false,
                            true);
    }
    case 31075: return toggleEventDetection();
    case 31020:
        if (ElOp::EventMarks* marks = shownEventMarks()) {
            kv::log::printText(true, marks->logText(s.plotTimeUnit));
            return 0;
        }
        // Without event marks the code is not consumed here and goes on to
        // SeqPlotAnalyze::message().
        break;
    case 31026:
        if (ElOp::EventMarks* marks = shownEventMarks()) {
            marks->chooseColor();
            messageT r;
            r.code = 31260;
            s.broadcastToDependants(r);
            return 0;
        }
        break;
    case 31273: return digitalFilterDialog(false);
    case 31274: return digitalFilterDialog(true);
    case 31272: searchEventsForPlot(this); return 0;  // its answer is the dialog's, not the command's
    case 31256: invalidate(nullptr); return 0;
    case SeqImage::msgCurrentFrameChanged:
        // The code also says that analysis results are stale: they go.
        SeqPlotAnalyze::message(m);
        invalidate(nullptr);
        return 0;
    case 31264: return toggled(s.plotDisplay.hideEachPlot);
    case 31270: return toggled(s.plotDisplay.showMean);
    case 31271: return toggled(s.plotDisplay.showStdev);
    case 31269: return toggled(s.plotDisplay.onlyActiveRoi);
    case 31265: {
        // Every window hears that the linked sweeps come or go (the sequences redraw their plots).
        sequenceSettings.showLinkedAdSweep = !sequenceSettings.showLinkedAdSweep;
        messageT r;
        r.code = 31065;
        broadcastMessageRecord(&r);
        return 0;
    }
    case 31268: {
        // The switch holds for every sequence: the plots of all of them are drawn again,
        // so that none keeps the flashing (or its dashed phase) the menu no longer shows.
        sequenceSettings.flashActiveRoiInPlots = !sequenceSettings.flashActiveRoiInPlots;
        messageT r;
        r.code = 31260;
        broadcastMessageRecord(&r);
        return 0;
    }
    default: break;
    }
    // The unit is the distance from 31036, which stands for seconds. The menu's "msec" item sends
    // 31035, giving -1, and "min" sends 31037, giving 1.
    if (m->code >= 31032 && m->code <= 31042) {
        s.plotTimeUnit = std::int32_t(m->code - 31036);
        messageT r;
        r.code = 31260;
        s.broadcastToDependants(r);
        return 0;
    }
    return SeqPlotAnalyze::message(m);
}

bool SeqPlotCurFrame::keyDown(const kv::host::Event& e)
{
    SeqImage& s = sequence();
    switch (e.keyChar) {
    // 0xF702 and 0xF703 are the left and right arrow keys on macOS; the sequence handles them, so
    // they behave as in its own window.
    case 0xF702:
    case 0xF703: return s.keyDown(e);
    // Escape asks for a redraw, which also removes the cross lines and the hovered event, since
    // both last just until the next drawing.
    case 27: invalidate(nullptr); return true;
    case 127:
    case 8:
        if (deleteSelection())
            return true;
        kv::host::beep();
        return false;
    case 't':
    case 'T':
        if (e.modifiers & kv::host::ModCommand) {
            messageT m;
            m.code = 31214;
            s.message(&m);
            return true;
        }
        return false;
    case 'y':
    case 'Y':
    case 'l':
    case 'L':
        // The keys the context menu shows for "Analyze..." and "To Layout...": the
        // menu is not open when they are typed, so the window carries them out.
        if (e.modifiers & kv::host::ModCommand) {
            messageT m;
            m.code = (e.keyChar == 'y' || e.keyChar == 'Y') ? 31008 : msgAppendToLayout;
            const int st = message(&m);
            // Cancelling is a choice of the user and brings up no alert.
            if (st != 0 && st != kStatusCancelled)
                alertForError(st);
            return true;
        }
        return false;
    default: return false;
    }
}

// Fits the y axis to the data while keeping its direction, then adds room for a linked sweep and
// for flat traces.
void SeqPlotCurFrame::autoscaleY()
{
    const vec2<double> data = dataYRange();
    const vec2<double> shown = displayedYRange();
    // An axis shown from high to low stays that way: data from 2 to 8 on a reversed axis gives 8
    // to 2.
    vec2<double> r = shown.x > shown.y ? vec2<double>{data.y, data.x} : data;
    // Half the span is added at the first end of the axis: 0 to 10 becomes -5 to 10. On a reversed
    // axis the difference is negative, so 8 to 2 becomes 11 to 2, and the room is again at that
    // same end.
    if (sequenceSettings.showLinkedAdSweep && !sequence().linkedAdId().empty())
        r.x = r.x - 0.5 * (r.y - r.x);
    // A flat trace (a pixel count that stays the same, a constant ROI) would
    // leave an axis of no height and nothing drawn: it is shown in the middle
    // of a range one unit high.
    if (r.x == r.y && std::isfinite(r.x)) {
        r.x -= 0.5;
        r.y += 0.5;
    }
    // An unchanged range returns before the setter and the redraw.
    if (r.x == shown.x && r.y == shown.y)
        return;
    setDisplayedYRange(r.x, r.y);
    invalidate(nullptr);
}

std::function<std::unique_ptr<menuT>()> SeqPlotCurFrame::exportSubmenuMaker;

// Fills the menu for an event mark when the mouse is on one. A true result tells the caller that
// the menu is complete and that its usual items are to be left out.
bool SeqPlotCurFrame::addEventMarkMenu(menuT* menu)
{
    // Reset first, so that a failed test below does not leave the answer of the previous menu
    // standing.
    menuIsForEventMark = false;
    ElOp::EventMarks* marks = shownEventMarks();
    kv::host::Menu* m = menu ? menu->nsMenu : nullptr;
    const std::optional<vec2<double>> p = mouseInCoreView();
    const vec2<double> t = timeRange();
    if (!marks || !m || !p || !marks->hitTestForMenu(plotRect(), p->x, p->y, t.x, t.y))
        return false;
    m->addItem("arrow color...", "menuAction:", "", 31026, 0);
    m->addItem("log info", "menuAction:", "", 31020, 0);
    menuIsForEventMark = true;
    return true;
}

bool SeqPlotCurFrame::addExportMenu(bool queryOnly, menuT* menu)
{
    // A query asks just whether there is such a menu, so nothing is built for it.
    if (queryOnly)
        return true;
    if (addEventMarkMenu(menu))
        return true;
    kv::host::Menu* m = menu ? menu->nsMenu : nullptr;
    // Made on first use and then kept as a member, because the menu item added below refers to its
    // menu.
    if (m && !exportSubmenu && exportSubmenuMaker)
        exportSubmenu = exportSubmenuMaker();
    if (m && exportSubmenu && exportSubmenu->createMenu("")) {
        // Set again for each menu, so that the chosen export goes to this plot.
        exportSubmenu->target = this;
        exportSubmenu->update();
        if (kv::host::MenuItem* i = m->addItem("Export", "menuAction:", "", 0, 0))
            i->setSubmenu(exportSubmenu->nsMenu);
    }
    windowT::addExportMenu(false, menu);
    if (!m)
        return true;
    SeqImage& s = sequence();
    // Keys go with Command (Ctrl here), as the program's other menu keys do: a bare
    // letter would be taken from what the user types.
    auto add = [&](const std::string& title, long tag, const char* key = "") {
        // The tag becomes the message code handled in message(). The modifier is added just for
        // items that have a key.
        return m->addItem(title, "menuAction:", key, tag, *key ? kv::host::ModCommand : 0);
    };
    add("Disp range...", 31023);
    add("To Layout...", 31044, "l");
    add(stringf("Filter %s...", digitalFilterNames(units[0].filters).c_str()), 31273);
    if (hasBackgroundValues())
        add(stringf("Filter(back) %s...", digitalFilterNames(units[1].filters).c_str()), 31274);
    // This local name hides the member units, which holds the filters, until the end of the block.
    if (kv::host::Menu* units = timeUnitMenu.createMenu("")) {
        static const char* const names[] = {"µsec", "msec", "sec", "min", "hour", "day"};
        // Tags run from 31034 to 31039 and units from -2 to 3, so "sec" is k = 2 with unit 0. This
        // must agree with the conversion in message().
        for (int k = 0; k < 6; ++k)
            if (kv::host::MenuItem* i = units->addItem(names[k], "menuAction:", "", 31034 + k, 0))
                i->setChecked(s.plotTimeUnit == k - 2);
        if (kv::host::MenuItem* i = add("Time Unit", 0))
            i->setSubmenu(units);
    }
    add("Plot options...", 31019);
    add("Analyze...", 31008, "y");
    if (kv::host::MenuItem* i = add("Event detection...", 31075))
        i->setChecked(!eventDetectors.empty());
    if (kv::host::MenuItem* i = add("Create event detect Ensemble", 31077))
        i->setEnabled(!eventDetectors.empty() || results.count() > 0);
    add("Search events by scanning entire image over time cousse ...", 31272);
    add("Create histogram", 31021);
    auto ticked = [&](const char* title, long tag, bool on) {
        if (kv::host::MenuItem* i = add(title, tag))
            i->setChecked(on);
    };
    ticked("Flash active ROI in plots", 31268, sequenceSettings.flashActiveRoiInPlots != 0);
    ticked("Show only active ROI in plots", 31269, s.plotDisplay.onlyActiveRoi);
    ticked("Show mean", 31270, s.plotDisplay.showMean);
    if (kv::host::MenuItem* i = add("Show stdev", 31271)) {
        i->setChecked(s.plotDisplay.showStdev);
        // The deviation is offered only together with the mean.
        i->setEnabled(s.plotDisplay.showMean);
    }
    ticked("Hide each plot", 31264, s.plotDisplay.hideEachPlot);
    ticked("Show linked AD sweep", 31265, sequenceSettings.showLinkedAdSweep != 0);
    return true;
}

// ---------------------------------------------------------------- the owned plots

std::function<bool()> TriPlotTemplate::igorProInstalled;

// Adds the items for derived plots ahead of the general ones. The event-mark test is made here as
// well as in the base, because otherwise these items would already be in the menu when the base
// finds a mark.
bool TriPlotTemplate::addExportMenu(bool queryOnly, menuT* menu)
{
    if (queryOnly)
        return true;
    if (addEventMarkMenu(menu))
        return true;
    if (kv::host::Menu* m = menu ? menu->nsMenu : nullptr) {
        // The hook, when set, answers in place of the channel test.
        const bool igor = igorProInstalled ? igorProInstalled() : igor::channel().available();
        kv::host::MenuItem* smooth =
            m->addItem(igor ? "Smooth..." : "Smooth... (Igor Pro is required)", "menuAction:", "", 31275, 0);
        if (smooth && !igor) {
            smooth->setEnabled(false);
            errorf("Igor Pro is not found in this computer.");
        }
        m->addItem("Differentiate", "menuAction:", "", 31276, 0);
        m->addItem("Integrate", "menuAction:", "", 31277, 0);
        // The pixel-count item stays visible but is enabled only for plots with one of these
        // names.
        static const char* const counted[] = {"raw1", "raw2", "ratio", "ratioF2", "ratioF3"};
        const bool pixNum = std::find(std::begin(counted), std::end(counted), name) != std::end(counted);
        if (kv::host::MenuItem* i = m->addItem("plot pix num above lower range", "menuAction:", "", 31278, 0))
            i->setEnabled(pixNum);
    }
    return SeqPlotCurFrame::addExportMenu(false, menu);
}

TriPlotTemplate::~TriPlotTemplate()
{
    while (!children.empty())
        children.pop_back();  // the last first
}

// The pointers are not owning; they stay valid while this plot keeps the children.
std::vector<SeqPlot*> TriPlotTemplate::childPlots() const
{
    std::vector<SeqPlot*> out;
    for (const auto& c : children)
        out.push_back(c.get());
    return out;
}

void TriPlotTemplate::releaseValues()
{
    SeqPlotCurFrame::releaseValues();
    for (const auto& c : children)
        c->releaseValues();
}

// Without this hook the export command answers kStatusNotSupported.
std::function<int(TriPlotTemplate&)> TriPlotTemplate::excelExport;

int TriPlotTemplate::message(messageT* m)
{
    switch (m->code) {
    case msgMenuQuery:
        // The exports of a plot are always offered.
        if (m->param1 == msgExportToIgor || m->param1 == msgExportToExcel)
            return 0;
        break;
    case msgExportToExcel: return excelExport ? excelExport(*this) : int(kStatusNotSupported);
    case 30061:
    case 30062:
    case 31048: return image ? sequence().handleMessage(m) : 0;
    case 30066:
        if (controller() && !windowVisible())
            openWindow(true);
        return 0;
    case 30067:
        // The window is only hidden here, while 31259 below closes the plot.
        if (controller())
            setVisible(false);
        return 0;
    case 31029:
    case 31051:
    case 31256:
    case 31260:
        // The child plots follow their parent's broadcasts.
        for (const auto& c : children)
            c->message(m);
        // After the children have heard the message, the plot handles it as well through the base
        // call at the end.
        break;
    case 31259: close(); return 0;
    case 30069:
        // The time courses were recalculated: the plot fits its y range to them.
        releaseFilteredValues();
        if (valuesReady)
            autoscaleY();
        return 0;
    default: break;
    }
    // The message code serves as the kind of the child, so one branch covers the whole run of
    // derived plots.
    if (m->code >= SeqChildPlot::smooth && m->code <= SeqChildPlot::pixelCount) {
        // One child of each kind: asked again, the existing one is set up anew.
        SeqChildPlot* child = nullptr;
        for (const auto& c : children)
            if (c->derivedKind == m->code)
                child = c.get();
        if (!child) {
            children.push_back(std::make_unique<SeqChildPlot>(image ? &sequence() : nullptr, this, m->code));
            child = children.back().get();
        }
        // Called for a new child and for an existing one, so choosing the command again lets its
        // settings be changed.
        const int st = child->setUpChild();
        if (st == 0 && child->controller()) {
            if (!child->windowVisible())
                child->openWindow(true);
            if (kv::host::Window* w = child->window()) {
                child->keepOnScreen(false);
                w->show();  // in front, the key window
            }
        }
        // Cancelling the set-up counts as success, so the caller does not treat it as an error.
        return st == kStatusCancelled ? 0 : st;
    }
    return SeqPlotCurFrame::message(m);
}

// A block for a child starts with the mark 2002 and the kind, four bytes each, followed by the
// child's own data. Any other block belongs to this plot.
int TriPlotTemplate::readParamBlock(const std::uint8_t* data, std::size_t length)
{
    // The length is tested first, so a short block is passed on without its header being read.
    if (length < 8 || kv::load32(data, true) != 2002)
        return SeqPlotCurFrame::readParamBlock(data, length);
    // Passing through a signed 32-bit type keeps the sign when the kind is widened to 64 bits.
    const std::int64_t kind = std::int32_t(kv::load32(data + 4, true));
    SeqChildPlot* child = nullptr;
    for (const auto& c : children)
        if (c->derivedKind == kind)
            child = c.get();
    if (!child) {
        children.push_back(std::make_unique<SeqChildPlot>(&sequence(), this, kind));
        child = children.back().get();
        static const char* const suffixes[] = {"_smooth", "_diff", "_integ", "_pix"};
        // The range test guards the table index. A smoothing child of "raw1" is named
        // "raw1_smooth"; a kind outside the range keeps the name it was built with.
        if (kind >= SeqChildPlot::smooth && kind <= SeqChildPlot::pixelCount)
            child->name = name + suffixes[kind - SeqChildPlot::smooth];
        child->allocateValues(false);
        // The child is marked for recomputation here instead of being computed while the
        // parameters are still being read.
        child->recomputePending = true;
    }
    return child->readParamBlock(data + 8, length - 8);
}

void TriPlotTemplate::setCurrentFrame(std::int64_t f)
{
    SeqImage& s = sequence();
    // Set before the call, so that the sequence can already see during the change that it came
    // from a plot.
    s.frameChangedFlag = 1;  // moved from a plot
    s.setCurrentFrame(f, true);
}

std::pair<std::int64_t, std::int64_t> RatioPlot::frameIndexRange() const
{
    const SeqImage& s = sequence();
    std::int64_t first = 0, last = frameCount() - 1;
    // Leading auxiliary and trailing frames are left out unless f0mode is 2. With 100 frames, 5
    // auxiliary and 3 trailing, the range is 5 to 96, both ends included.
    if (s.ratioParams.f0mode != 2) {
        first = s.auxFrameCount();
        last = s.frameCount() - 1 - s.trailingFrameCount();
    }
    return {first, std::min(last, sequenceFrameCount())};
}

namespace {

// The Igor Pro and Excel exports of a raw or ratio plot are the sequence's: the
// commands and their menu queries go to it; none for every other record.
std::optional<int> sequenceExport(TriPlotTemplate& plot, messageT* m)
{
    const bool exportCode = m->code == msgExportToIgor || m->code == msgExportToExcel;
    const bool exportQuery =
        m->code == msgMenuQuery && (m->param1 == msgExportToIgor || m->param1 == msgExportToExcel);
    // An empty result means that the message is not an export, or that there is no image to
    // export, and the plot goes on with its normal handling.
    if (!plot.image || !(exportCode || exportQuery))
        return std::nullopt;
    return plot.sequence().handleMessage(m);
}

} // namespace

// The sequence is asked before TriPlotTemplate, which would otherwise answer the export queries
// itself with a fixed yes.
int RawPlotCommon::message(messageT* m)
{
    if (const std::optional<int> st = m ? sequenceExport(*this, m) : std::nullopt)
        return *st;
    return TriPlotTemplate::message(m);
}

// Routed as in RawPlotCommon, so raw and ratio plots give the same answer to the export commands.
int RatioPlot::message(messageT* m)
{
    if (const std::optional<int> st = m ? sequenceExport(*this, m) : std::nullopt)
        return *st;
    return TriPlotTemplate::message(m);
}

void installSeqPlots()
{
    installLinkedAdSweeps();
    CopySpecialMenuT::shared();  // in the list of menus before any window asks for it
    // The sequence window's "Export to Igor": every plot of the sequence with its image and page layout.
    setImageCommandAction(msgExportToIgor, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        // An image that is not a sequence has no plots, and the command returns 270.
        return seq ? exportPlotsToIgor(*seq) : 270;
    });
    // The kernel filters in place: the same buffer is passed as input and output. The settings are
    // copied into a FilterSetting, so the filter itself is not altered.
    DigitalFilter::kernel = [](const DigitalFilter& f, float* samples, std::int64_t n, double rate) {
        FilterSetting s;
        s.type = f.type;
        s.option = f.option;
        std::copy(std::begin(f.params), std::end(f.params), s.params);
        return applyFilterSetting(s, samples, samples, n, rate);
    };
    // The sequence's picture-mode export to Igor Pro sends the picture of its window.
    igorWaveTransfer.picture = [](SeqImage& seq) {
        // Without a picture hook an empty vector is returned.
        return igorWindowPicture() ? igorWindowPicture()(seq) : std::vector<std::uint8_t>{};
    };
    // The utility panel's file-plot control (event 17) collects the file plot over the data file's elements.
    SeqImage::filePlotCommand = [](SeqImage& seq) {
        // The cast gives null both for a missing file plot and for a plot of another type, so one
        // test covers the two cases.
        auto* plot = dynamic_cast<SeqFilePlot*>(seq.filePlot.get());
        return plot ? plot->collect() : int(kStatusError);
    };
    // While it collects, the panel's element field counts the elements of the image it shows.
    SeqFilePlot::showElementNumber = [](SeqImage& seq, std::int64_t number) {
        BioImageUtilDlg& panel = BioImageUtilDlg::shared();
        // The panel is shared, so a sequence that it is not showing must not write its count into
        // the field.
        if (panel.subject() == &seq)
            if (BioImageUtilDlg::Host* h = panel.host())
                h->setFieldText(19, stringf("%ld", long(number)));
    };
    // Chooses the class for each kind of plot and hands its ownership to the caller. A kind not
    // listed yields null, which the caller has to expect.
    SeqPlot::maker = [](SeqImage& image, SeqPlot::Kind kind, std::int32_t plotId, const char* name, double x,
                        double y) -> std::unique_ptr<SeqPlot> {
        switch (kind) {
        case SeqPlot::Kind::raw: return std::make_unique<RawPlotCommon>(&image, kind, plotId, name, x, y);
        case SeqPlot::Kind::ratio: return std::make_unique<RatioPlot>(&image, kind, plotId, name, x, y);
        case SeqPlot::Kind::file: return std::make_unique<SeqFilePlot>(&image, name, x, y);
        case SeqPlot::Kind::sparse: return std::make_unique<SparseImagePlot>(&image, kind, plotId, name, x, y);
        default: return nullptr;
        }
    };
}

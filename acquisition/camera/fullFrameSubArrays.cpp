// The full-frame image as the place where the user lays out the sub-arrays the
// dialog's sequence reads: the mouse draws, moves and resizes them (or edits
// the sequence's ROIs), and the panel shows their dashed outlines.
#include <algorithm>
#include <cmath>

#include "acquisition/camera/BioImageDialog.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageView.h"
#include "platform/canvas.h"
#include "platform/host.h"

namespace {

using FullImageT = BioImageDialog::FullImageT;

// Margin in view points for hit tests, and also the smallest width and height a finished rectangle
// needs to be applied.
constexpr double kGrab = 3.0;  // points around a rectangle that still grab it
constexpr long kCursorPrecise = 18006, kCursorOpenHand = 8003;

// Accepts rectangles with negative sizes by ordering the edges first, and counts points on the
// edge as inside. With x 10, width -4 and margin 3, the accepted x range is 3 to 13.
bool insideRect(const rectT<double>& r, vec2<double> p, double margin)
{
    const double l = std::min(r.o.x, r.o.x + r.s.x) - margin, rr = std::max(r.o.x, r.o.x + r.s.x) + margin;
    const double t = std::min(r.o.y, r.o.y + r.s.y) - margin, b = std::max(r.o.y, r.o.y + r.s.y) + margin;
    return p.x >= l && p.x <= rr && p.y >= t && p.y <= b;
}

// Falls back to the origin while no view is attached.
vec2<double> viewPoint(const FullImageT& f)
{
    return f.imageViewCore ? f.imageViewCore->mouseLocation() : vec2<double>{0, 0};
}

} // namespace

// In seqMode 0 a plain mouse action edits ROIs and Shift switches to sub-arrays; in the other
// modes it is the reverse. Without a dialog the answer is false.
bool FullImageT::mouseEditsRois(unsigned modifiers) const
{
    const bool shift = (modifiers & kv::host::ModShift) != 0;
    return dialog && ((dialog->seqMode == 0) != shift);
}

vec2<double> FullImageT::displayFactors() const
{
    // The vertical factor also carries the aspect percentage: zoom 200 with aspect 50 gives {2.0,
    // 1.0}.
    return {zoomPercent / 100.0, zoomPercent * double(aspectPercent) / 10000.0};
}

// The result is in the sequence's binned pixels, not sensor pixels. Binning below 1 counts as 1,
// which keeps the divisions valid.
rectT<int> BioImageDialog::SeqImageT::subArrayRect(std::int64_t i) const
{
    const int bx = std::max(binning.x, 1), by = std::max(binning.y, 1);
    // An index out of range yields the whole binned frame rather than an error: a sensor 2048 wide
    // at binning 2 gives a width of 1024.
    if (i < 0 || i >= subArrayCount())
        return rectT<int>(0, 0, sensorRect.s.x / bx, sensorRect.s.y / by);
    if (!isTiled())
        return *subRects.at(i);
    // The image lays its tiles out from (0, 0); the camera reads them from the first cell's place.
    rectT<int> cell = subRect(i);
    if (subRects.count() > 0)
        cell.o = {cell.o.x + subRects.at(0)->o.x, cell.o.y + subRects.at(0)->o.y};
    return cell;
}

std::int64_t FullImageT::subArrayCount() const
{
    return dialog ? dialog->liveSequence.subArrayCount() : 0;
}

// Multiplies the binned rectangle back to sensor pixels, the common unit between the sequence and
// this image, whose binnings may differ. It dereferences dialog unchecked, so callers first need a
// dialog or a nonzero subArrayCount().
rectT<int> FullImageT::subArraySensorRect(std::int64_t i) const
{
    const SeqImageT& s = dialog->liveSequence;
    const int bx = std::max(s.binning.x, 1), by = std::max(s.binning.y, 1);
    const rectT<int> r = s.subArrayRect(i);
    return rectT<int>(r.o.x * bx, r.o.y * by, r.s.x * bx, r.s.y * by);
}

// Channel panels are stacked vertically, so a point in a lower panel lies some panel heights below
// the frame's own coordinates. In panel 2 of 3 with a visible height of 300, the offset is {0,
// 200}. The first panel, a single panel and displayMode_ 5 need no shift.
vec2<double> FullImageT::tileOffsetAt(vec2<double> p)
{
    std::int32_t panel = 0;
    tileIndexAtPoint(&panel, currentFrame, p.x, p.y);
    const int panels = displayChannelCount(currentFrame, -1);
    if (panel < 1 || panels <= 1 || displayMode_ == 5)
        return {0, 0};
    const rectT<double> v = visibleRect();
    return {0, panel * std::abs(v.s.y) / panels};
}

// Goes from sensor pixels to view points through this image's own binning and zoom, then adds
// edit.offset. The result therefore depends on the panel last stored there. At zoom 200 and image
// binning 2, sensor x 100 lands at 100 plus the offset.
rectT<double> FullImageT::subArrayViewRect(std::int64_t i) const
{
    const rectT<int> r = subArraySensorRect(i);
    const vec2<double> k = displayFactors();
    const double fx = std::max(binning.x, 1), fy = std::max(binning.y, 1);
    return rectT<double>(r.o.x * k.x / fx + edit.offset.x, r.o.y * k.y / fy + edit.offset.y, r.s.x * k.x / fx,
                         r.s.y * k.y / fy);
}

// A single sub-array equal to the full frame counts as no layout yet: a press then starts a new
// rectangle instead of grabbing the one that covers everything.
bool FullImageT::oneSubArrayCoversFrame() const
{
    if (!dialog || subArrayCount() != 1)
        return false;
    const SeqImageT& s = dialog->liveSequence;
    const int bx = std::max(s.binning.x, 1), by = std::max(s.binning.y, 1);
    const rectT<int> frame(0, 0, s.sensorRect.s.x / bx, s.sensorRect.s.y / by);
    const rectT<int> r = s.subArrayRect(0);
    return r.o == frame.o && r.s == frame.s;
}

// Inverse of subArrayViewRect for the rectangle being edited: the panel offset comes off before
// scaling. Negative sizes are normalised, and the casts drop fractions, so view x 101 at zoom 200
// and binning 1 becomes sensor x 50.
rectT<int> FullImageT::editedSensorRect() const
{
    const vec2<double> k = displayFactors();
    const double fx = std::max(binning.x, 1), fy = std::max(binning.y, 1);
    const rectT<double> r = edit.rect.rect();
    const double x = std::min(r.o.x, r.o.x + r.s.x), y = std::min(r.o.y, r.o.y + r.s.y);
    return rectT<int>(int((x - edit.offset.x) * fx / k.x), int((y - edit.offset.y) * fy / k.y),
                      int(std::abs(r.s.x) * fx / k.x), int(std::abs(r.s.y) * fy / k.y));
}

// Starts a press at p, either grabbing an existing sub-array or opening a new rectangle. During a
// recording it beeps and leaves edit.tracking false, so later drag and release calls do not touch
// the layout.
bool FullImageT::beginSubArrayEdit(vec2<double> p)
{
    edit = SubArrayEdit{};
    if (!dialog)
        return false;
    if (dialog->state & camState::recording) {
        kv::host::beep();
        return false;
    }
    edit.tracking = true;
    edit.startPoint = edit.currentPoint = p;
    // Must be set before the hit test below, because subArrayViewRect adds this offset to each
    // candidate.
    edit.offset = tileOffsetAt(p);
    const SeqImageT& s = dialog->liveSequence;
    const vec2<double> k = displayFactors();
    const double fx = std::max(binning.x, 1), fy = std::max(binning.y, 1);
    // Kept without the panel offset; dragSubArrayEdit adds it when clamping.
    edit.bounds = rectT<double>(0, 0, s.sensorRect.s.x * k.x / fx, s.sensorRect.s.y * k.y / fy);
    bool fresh = oneSubArrayCoversFrame();
    if (!fresh) {
        fresh = true;
        // Searches from the last sub-array down, so the one with the highest index wins where
        // several overlap. subArrayCursorAt uses the same order, so the cursor matches what a
        // press would grab.
        for (std::int64_t i = subArrayCount() - 1; i >= 0; --i) {
            const rectT<double> v = subArrayViewRect(i);
            if (insideRect(v, p, kGrab)) {
                edit.editIndex = int(i);
                edit.rect = v;
                fresh = false;
                break;
            }
        }
    }
    if (fresh) {
        // An index of -1 marks a rectangle that belongs to no existing sub-array; it is handed on
        // to applySubArrayEdit as it is.
        edit.editIndex = -1;
        edit.rect = rectT<double>(p.x, p.y, 1, 1);
        edit.rect.beginTracking(true, p.x, p.y, kGrab);
    } else {
        // A result of 1 means the press is in the interior and moves the rectangle; the other
        // results resize it through trackTo.
        edit.moving = edit.rect.beginTracking(false, p.x, p.y, kGrab) == 1;
    }
    // Drags work from this copy and the start point, so rounding or clamping in one step does not
    // build up over the next.
    edit.savedRect = edit.rect.rect();
    return true;
}

void FullImageT::dragSubArrayEdit(vec2<double> p)
{
    if (!edit.tracking)
        return;
    edit.currentPoint = p;
    if (edit.moving) {
        // Origin at press plus total mouse travel: saved x 40, pressed at 50 and now at 65 gives
        // 55.
        edit.rect.o = {edit.savedRect.o.x + p.x - edit.startPoint.x, edit.savedRect.o.y + p.y - edit.startPoint.y};
        edit.rect.s = edit.savedRect.s;
    } else {
        edit.rect.trackTo(p.x, p.y, edit.savedRect.s.x, edit.savedRect.s.y);
    }
    // The rectangle stays within the sequence's frame.
    rectT<double>& r = edit.rect;
    const rectT<double>& b = edit.bounds;
    // Sizes are limited before the origins. That keeps the upper limit of each clamp below from
    // dropping under its lower one, which std::clamp requires. With a frame 500 wide and a
    // rectangle 200 wide, x may run from the offset to the offset plus 300.
    r.s.x = std::min(std::abs(r.s.x), b.s.x);
    r.s.y = std::min(std::abs(r.s.y), b.s.y);
    r.o.x = std::clamp(std::min(r.o.x, r.o.x + r.s.x), b.o.x + edit.offset.x, b.o.x + edit.offset.x + b.s.x - r.s.x);
    r.o.y = std::clamp(std::min(r.o.y, r.o.y + r.s.y), b.o.y + edit.offset.y, b.o.y + edit.offset.y + b.s.y - r.s.y);
    setNeedsDisplayInRect(nullptr);
}

// Returns -1 if nothing was applied, otherwise the status of applySubArrayEdit. Status 0 refits
// the ROIs and prepares the sequence again; 256 beeps and only refreshes the display and controls.
int FullImageT::endSubArrayEdit()
{
    if (!edit.tracking)
        return -1;
    int st = -1;
    const rectT<double> r = edit.rect.rect();
    // A rectangle under 3 points in either direction is dropped, so a mere click creates no
    // sub-array.
    if (std::abs(r.s.x) >= kGrab && std::abs(r.s.y) >= kGrab) {
        // (applySubArrayEdit asks about an unsaved recording first)
        st = dialog->applySubArrayEdit(editedSensorRect(), edit.editIndex);
        if (st == 256)
            kv::host::beep();
    }
    // Cleared only after editedSensorRect() has read the rectangle and offset, and before the
    // redraw, so the outlines come from the sequence again.
    edit = SubArrayEdit{};
    if (st == 0 || st == 256) {
        setNeedsDisplayInRect(nullptr);
        if (st == 0) {
            dialog->liveSequence.fitRoisToSubArrays();
            dialog->rePrepareSequence();
        }
        dialog->updateControls();
    }
    return st;
}

// Predicts what a press at p would do: precise for drawing, open hand for moving, resize cursors
// on edges and corners. Without a dialog it returns 0.
long FullImageT::subArrayCursorAt(vec2<double> p)
{
    if (!dialog)
        return 0;
    const SeqImageT& s = dialog->liveSequence;
    // In scanMode 2 a line of zero length, or one with an end outside the binned frame, leaves
    // nothing to grab. At a width of 512, x 511 is inside and 512 is outside.
    if (s.scanMode == 2) {
        const std::int32_t* l = s.scanLine;
        const int bx = std::max(s.binning.x, 1), by = std::max(s.binning.y, 1);
        const int w = s.sensorRect.s.x / bx, h = s.sensorRect.s.y / by;
        auto outside = [w, h](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h; };
        if ((l[0] == l[2] && l[1] == l[3]) || outside(l[0], l[1]) || outside(l[2], l[3]))
            return kCursorPrecise;
    } else if (oneSubArrayCoversFrame()) {
        return kCursorPrecise;
    }
    // While hovering, the offset follows the panel under the mouse; during a drag it must stay
    // that of the panel where the press began.
    if (!edit.tracking)
        edit.offset = tileOffsetAt(p);
    for (std::int64_t i = subArrayCount() - 1; i >= 0; --i) {
        // A local tracker does the hit test, so hovering leaves edit.rect alone.
        trackingRectT<double> t;
        t = subArrayViewRect(i);
        switch (t.beginTracking(false, p.x, p.y, kGrab)) {
        case 0: continue;
        case 1: return kCursorOpenHand;
        case 2: return t.trackLeft || t.trackRight ? 30002 : 30006;
        case 3: {
            // The view runs top down: top-left and bottom-right share one diagonal.
            const bool mainDiagonal = (t.trackLeft && t.trackTop) || (t.trackRight && t.trackBottom);
            return mainDiagonal ? 30008 : 30005;
        }
        default: return 0;
        }
    }
    return kCursorPrecise;
}

// The base class runs first, but its result is returned only when there is no dialog or view. ROI
// editing takes the move over entirely; otherwise the cursor changes only over the visible part of
// the view.
bool FullImageT::mouseMoved(bool setCursor)
{
    const bool handled = BioImage::mouseMoved(setCursor);
    if (!dialog || !imageViewCore)
        return handled;
    if (mouseEditsRois(kv::host::modifierFlags())) {
        dialog->liveSequence.roiDrag.mouseMoved(this);
        return true;
    }
    const vec2<double> p = viewPoint(*this);
    if (setCursor && insideRect(imageViewCore->visiblePart(), p, 0))
        imageViewCore->showCursor(subArrayCursorAt(p));
    return true;
}

vec2<vec2<double>> FullImageT::scanLineUnbinned() const
{
    const SeqImageT& s = dialog->liveSequence;
    const double bx = std::max(s.binning.x, 1), by = std::max(s.binning.y, 1);
    const std::int32_t* l = s.scanLine;
    return {{l[0] * bx, l[1] * by}, {l[2] * bx, l[3] * by}};
}

// Takes the line's ends in sensor pixels, clamps them to this image's sensorRect and stores them
// in the sequence's binned pixels. The layout is rebuilt once, after both ends are stored.
void FullImageT::setScanLineUnbinned(const vec2<vec2<double>>& line)
{
    SeqImageT& s = dialog->liveSequence;
    const int bx = std::max(s.binning.x, 1), by = std::max(s.binning.y, 1);
    const rectT<int>& f = sensorRect;
    const double l = std::min(f.o.x, f.o.x + f.s.x), r = std::max(f.o.x, f.o.x + f.s.x);
    const double t = std::min(f.o.y, f.o.y + f.s.y), b = std::max(f.o.y, f.o.y + f.s.y);
    const vec2<double> ends[2] = {line.x, line.y};
    for (int k = 0; k < 2; ++k) {
        // The cast drops fractions: 205 at binning 2 is stored as 102, and scanLineUnbinned reads
        // it back as 204.
        s.scanLine[2 * k] = std::int32_t(std::clamp(ends[k].x, l, r) / bx);
        s.scanLine[2 * k + 1] = std::int32_t(std::clamp(ends[k].y, t, b) / by);
    }
    dialog->layoutLineScan(s);
}

bool FullImageT::scanLineEditable() const
{
    return dialog && dialog->liveSequence.scanMode == 2 && !(dialog->state & camState::recording);
}

bool FullImageT::keyDown(const kv::host::Event& e)
{
    return dialog ? dialog->liveSequence.keyDown(e) : BioImage::keyDown(e);
}

// Union of the sub-arrays in view points; without any, the base class decides.
windowRect FullImageT::documentRect()
{
    const std::int64_t n = subArrayCount();
    if (n < 1)
        return BioImage::documentRect();
    const vec2<double> saved = edit.offset;
    // subArrayViewRect would add the panel offset, which has no place in the document's extent. It
    // is zeroed for the loop and restored afterwards, since a drag may still be using it.
    edit.offset = {0, 0};
    rectT<double> u = subArrayViewRect(0);
    for (std::int64_t i = n - 1; i >= 1; --i) {
        const rectT<double> r = subArrayViewRect(i);
        const double l = std::min(u.o.x, r.o.x), t = std::min(u.o.y, r.o.y);
        const double rr = std::max(u.o.x + u.s.x, r.o.x + r.s.x), b = std::max(u.o.y + u.s.y, r.o.y + r.s.y);
        u = rectT<double>(l, t, rr - l, b - t);
    }
    edit.offset = saved;
    return u;
}

// Order matters: a leftover edit is cleared, a click in a window that is not the key window is
// refused, and the base class gets the next chance. Only then does the press go to ROI or
// sub-array editing.
bool FullImageT::mouseDown(const kv::host::Event& e)
{
    edit = SubArrayEdit{};
    if (kv::host::Window* w = window())
        if (kv::host::Host* h = kv::host::host(); h && h->keyWindow() != w)
            return false;
    if (BioImage::mouseDown(e))
        return true;
    if (!dialog || !imageViewCore)
        return false;
    SeqImageT& s = dialog->liveSequence;
    if (mouseEditsRois(e.modifiers)) {
        s.roiDrag.mouseDown(this);
        s.setNeedsDisplayInRect(nullptr);
        setNeedsDisplayInRect(nullptr);
        dialog->updateControls();
        return true;
    }
    // The press counts as handled even when the edit is refused, for instance during a recording.
    beginSubArrayEdit(viewPoint(*this));
    return true;
}

bool FullImageT::mouseDragged(const kv::host::Event&)
{
    // edit.tracking decides the route: without a sub-array edit, the drag belongs to the
    // sequence's ROIs.
    if (!edit.tracking) {
        if (dialog)
            return dialog->liveSequence.roiDrag.mouseDragged();
        return false;
    }
    dragSubArrayEdit(viewPoint(*this));
    return true;
}

void FullImageT::mouseUp(const kv::host::Event& e)
{
    if (!edit.tracking) {
        BioImage::mouseUp(e);
        if (dialog)
            dialog->liveSequence.roiDrag.mouseUp();
        return;
    }
    // The window is brought up only after a change that was applied with status 0.
    if (endSubArrayEdit() == 0)
        if (kv::host::Window* w = window())
            w->show();
}

// Accepts a null dialog; the knob then has no image, and the methods below check for that.
LinescanKnobForCCDFullImage::LinescanKnobForCCDFullImage(BioImageDialog* d)
    : BioImageMouseHandlingLineKnob(d ? &d->fullImage : nullptr, kv::Color::rgb(1, 0.5, 0)), bioimageDialog(d)
{
    delegate = this;
    if (d)
        setNonbinPos(d->fullImage.scanLineUnbinned());
}

bool LinescanKnobForCCDFullImage::mouseHandlingAvail(BioImageMouseHandling&)
{
    return bioimageDialog && bioimageDialog->fullImage.scanLineEditable();
}

// Writes the knob's position into the sequence on each drag step. The stored line may differ
// slightly through clamping and truncation, and drawInImage loads it back into the knob.
void LinescanKnobForCCDFullImage::mouseHandlingDragged(BioImageMouseHandling&)
{
    if (bioimageDialog)
        bioimageDialog->fullImage.setScanLineUnbinned(nonbinPos());
}

void LinescanKnobForCCDFullImage::drawInImage(kv::Canvas& c, vec2<double> offset)
{
    if (bioimageDialog)
        setNonbinPos(bioimageDialog->fullImage.scanLineUnbinned());
    BioImageMouseHandlingLineKnob::drawInImage(c, offset);
}

int LinescanKnobForCCDFullImage::testMouse(vec2<double> pixel)
{
    // Refreshes from the sequence only while mouseStatus is 0, so a hit test during an interaction
    // does not overwrite the knob's position.
    if (bioimageDialog && mouseStatus == 0)
        setNonbinPos(bioimageDialog->fullImage.scanLineUnbinned());
    return BioImageMouseHandlingLineKnob::testMouse(pixel);
}

// Maps the sub-arrays from sensor pixels into dest. The list is empty in scanMode 2, and also in a
// live loop that is busy or focusing with fewer than 10 sub-arrays.
std::vector<rectT<double>> FullImageT::subArrayOutlines(const rectT<int>& source, const rectT<double>& dest) const
{
    std::vector<rectT<double>> out;
    if (!dialog || dialog->liveSequence.scanMode == 2)
        return out;
    const std::int64_t n = subArrayCount();
    const std::uint16_t st = dialog->state;
    const bool focusRun = (st & camState::liveLoop) && (st & (camState::busy | camState::focusing));
    if (n < 1 || (focusRun && n < 10))
        return out;
    // An empty source falls back to a scale of 1 instead of dividing by zero. With source 1024
    // wide and dest 512, the scale is 0.5, so a sub-array 100 wide is drawn 50 wide before the
    // outset.
    const double sx = source.s.x != 0 ? dest.s.x / source.s.x : 1.0, sy = source.s.y != 0 ? dest.s.y / source.s.y : 1.0;
    for (std::int64_t i = n - 1; i >= 0; --i) {
        rectT<double> v;
        // The sub-array being dragged shows its live rectangle, since the sequence keeps the old
        // one until release. Taking the offset off makes it relative to the frame instead of to
        // the pressed panel.
        if (edit.tracking && i == edit.editIndex) {
            const rectT<double> r = edit.rect.rect();
            v = rectT<double>(r.o.x - edit.offset.x, r.o.y - edit.offset.y, r.s.x, r.s.y);
        } else {
            const rectT<int> r = subArraySensorRect(i);
            v = rectT<double>(dest.o.x + (r.o.x - source.o.x) * sx, dest.o.y + (r.o.y - source.o.y) * sy, r.s.x * sx,
                              r.s.y * sy);
        }
        // One point of outset on each side puts the line around the sub-array's pixels rather than
        // on them.
        out.push_back(rectT<double>(v.o.x - 1, v.o.y - 1, v.s.x + 2, v.s.y + 2));
    }
    return out;
}

int FullImageT::drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                      const rectT<double>* dirty, std::int64_t drawingMode, bool drawOverlays,
                                      const ImageDeformParam* transform, bool lastFlag)
{
    // The image is drawn first so that the outlines and then the ROIs lie on top of it.
    const int st = BioImage::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, drawOverlays, transform,
                                                   lastFlag);
    if (!dialog)
        return st;
    if (kv::Canvas* c = kv::currentCGContext()) {
        const std::vector<rectT<double>> outlines = subArrayOutlines(source, dest);
        if (!outlines.empty()) {
            // Saving and restoring the state keeps the dash and colour from leaking into later
            // drawing on this canvas.
            c->saveState();
            c->setStrokeColor(kv::Color::rgb(0.6, 0.8, 1.0, 1.0));
            c->setLineWidth(1.0);
            c->setLineDash(0, {2, 2});
            for (const rectT<double>& r : outlines)
                c->strokeRect(kv::CanvasRect{r.o.x, r.o.y, r.s.x, r.s.y});
            c->restoreState();
        }
    }
    dialog->liveSequence.drawRois(panel, source, dest, dirty, 2, false);
    return 0;
}

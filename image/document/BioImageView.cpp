// The image view's model: mapping, drawing order and mouse routing; the
// image window's scroll, gesture and zoom-box arithmetic, the segment animation
// step and positioning by time.
#include "image/document/BioImageView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageMouseHandling.h"
#include "platform/canvas.h"
#include "platform/status.h"
#include "platform/host.h"

// A waiter is counted before it blocks and uncounted once it runs again, so the count can lag
// behind the signals. The loop may therefore signal more often than there are waiters; yielding
// gives the woken threads time to lower the count.
void semaphoreT::releaseWaiters()
{
    while (waiters_.load() > 0) {
        s_.signal();
        std::this_thread::yield();
    }
}

BioImageView::~BioImageView()
{
    // Tools outlive the view in their owners' hands: they must not reach back into it.
    if (image_ && image_->imageViewCore == this)
        image_->imageViewCore = nullptr;
}

rectT<double> BioImageView::visiblePart() const
{
    const rectT<double> b = bounds(), v = visibleRect();
    const double l = std::max(b.left(), v.left()), r = std::min(b.right(), v.right());
    const double t = std::max(b.top(), v.top()), bt = std::min(b.bottom(), v.bottom());
    // Rectangles that only touch at an edge count as not meeting.
    if (r <= l || bt <= t)
        return rectT<double>(0, 0, 0, 0);
    return rectT<double>(l, t, r - l, bt - t);
}

// Gives 0 without an image, so callers that divide by the count raise it to 1 or test it first.
int BioImageView::panelCount() const
{
    BioImage* im = img();
    if (!im)
        return 0;
    if (im->displayMode() == 5)
        return 1;
    return im->displayChannelCount();
}

vec2<double> BioImageView::scale() const
{
    BioImage* im = img();
    if (!im)
        return {1, 1};
    // Zoom and aspect are both percentages: zoom 200 with aspect 50 gives 2 horizontally and
    // 0.0001 * 200 * 50 = 1 vertically.
    return {0.01 * im->zoomPercent, 0.0001 * im->zoomPercent * im->aspectPercent};
}

// With a visible part starting at y 0, 300 high and split into three panels, y 250 falls in panel
// 2 and 50 below its top; at a vertical scale of 2 that is pixel row 25. Passing a valid panel
// skips the search and measures y from that panel even when the point lies outside it. The
// divisions truncate toward zero.
std::pair<vec2<std::int32_t>, int> BioImageView::viewpos2pixpos(vec2<double> p, int panel) const
{
    const rectT<double> V = visiblePart();
    const int n = std::max(1, panelCount());
    const double h = std::abs(V.s.y) / n;
    if (panel < 0 || panel >= n) {
        const double top = V.s.y >= 0 ? V.o.y : V.o.y + V.s.y;
        panel = h > 0 ? int((p.y - top) / h) : 0;
    }
    p.y -= h * panel;
    const vec2<double> s = scale();
    const auto px = s.x != 0 ? std::int32_t(p.x / s.x) : 0;
    const auto py = s.y != 0 ? std::int32_t(p.y / s.y) : 0;
    return {{px, py}, panel};
}

// The panels lie one below the other, so a change at y 10 with two panels 100 high is marked at 10
// and at 110.
void BioImageView::invalRectInEachPanel(const rectT<double>& r)
{
    const int n = std::max(1, panelCount());
    const double h = std::abs(visiblePart().s.y) / n;
    rectT<double> q = r;
    for (int i = 0; i < n; ++i) {
        setNeedsDisplay(&q);
        q.o.y += h;
    }
}

void BioImageView::showCursor(long id)
{
    cursorId_ = id;
    if (BioImageMouseHandling::setViewCursor)
        BioImageMouseHandling::setViewCursor(*this, id);
}

void BioImageView::setNeedsDisplay(const rectT<double>* r)
{
    // A suppressed request is dropped, not stored: whoever lifts the suppression has to ask for
    // the redraw again.
    if (!suppressNeedsDisplay_)
        displayRect(r);
}

semaphoreT* BioImageView::fastAnimationSema()
{
    // Until somebody asks for the semaphore, drawRect has nothing to signal and no count builds
    // up.
    if (!fastAnimationSema_)
        fastAnimationSema_ = std::make_unique<semaphoreT>();
    return fastAnimationSema_.get();
}

void BioImageView::drawRect(kv::Canvas& c, const rectT<double>& dirty)
{
    BioImage* im = img();
    if (!im)
        return;
    duringDrawRect_ = true;
    c.setShouldAntialias(false);
    const bool hiRes = hiResBox ? hiResBox(im->hasHiResData()) : false;
    rectT<double> d = dirty;
    {
        // The image's drawing calls take no canvas argument, so c is put in scope for them; the
        // tools below receive it directly.
        kv::CurrentCanvasScope scope(c);
        if (hiRes)
            im->drawHiResRect(&d);
        else
            im->drawViewRect(&d);
    }
    drawTools(c, visibleRect());
    // Signalled last, so that a thread waiting for a drawing wakes after both the image and the
    // tools are painted. Without an image the function has returned earlier and gives no signal.
    if (fastAnimationSema_)
        fastAnimationSema_->signal();
    duringDrawRect_ = false;
}

void BioImageView::drawTools(kv::Canvas& c, const rectT<double>& area)
{
    const int n = panelCount();
    const double h = n > 0 ? std::abs(area.s.y) / n : 0;
    for (int i = 0; i < n; ++i) {
        // The state is scoped to one pass of the loop; otherwise the clip of one panel would still
        // apply to the next.
        kv::CanvasStateScope state(c);
        c.clipToRect(kv::CanvasRect{area.o.x, area.o.y + i * h, area.s.x, h});
        for (BioImageMouseHandling* tool : mouseHandlingObjects_)
            tool->drawInImage(c, {0, i * h});
    }
}

// The first tool that answers true ends the walk, and the tools after it do not hear of the move.
bool BioImageView::mouseMoved()
{
    const vec2<std::int32_t> p = mousePixpos();
    // A tool may detach itself while handling the event: walk a copy.
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    for (BioImageMouseHandling* t : tools)
        if (t->mouseMovedInImage({double(p.x), double(p.y)}))
            return true;
    return false;
}

void BioImageView::mouseExited()
{
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    for (BioImageMouseHandling* t : tools)
        t->mouseExitedImage();
}

// Records the pressed pixel, panel and frame before any tool is asked, so a tool can read them
// from the view while it handles the press.
bool BioImageView::mouseDown()
{
    BioImage* im = img();
    const auto [pix, panel] = viewpos2pixpos(mouseLocation(), -1);
    mouseDownPixPos_ = {double(pix.x), double(pix.y)};
    mouseDownPanelID_ = panel;
    rectT<double> f = visiblePart();
    const int n = panelCount();
    if (n > 1) {
        // Narrows the frame to the pressed panel: a visible part 300 high from y 0 with three
        // panels gives y 100 and height 100 for panel 1.
        f.s.y = std::abs(f.s.y) / n;
        f.o.y += f.s.y * mouseDownPanelID_;
    }
    if (im) {
        const vec2<double> s = scale();
        // Binning enters this frame but not mouseDownPixPos_. At scale 2, a width of 300 view
        // points becomes 150 without binning and stays 300 with binning 2. A binning of 0 counts
        // as 1, and a zero scale leaves the frame in view points.
        const double sx = s.x / std::max(1, im->binning.x), sy = s.y / std::max(1, im->binning.y);
        if (sx != 0 && sy != 0)
            f = rectT<double>(f.o.x / sx, f.o.y / sy, f.s.x / sx, f.s.y / sy);
    }
    mouseDownPixFrame_ = f;
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    const vec2<std::int32_t> p = mousePixpos();
    for (BioImageMouseHandling* t : tools)
        if (t->mouseDownInImage({double(p.x), double(p.y)}))
            return true;
    becomeFirstResponder();
    return false;
}

bool BioImageView::mouseDragged()
{
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    for (BioImageMouseHandling* t : tools)
        if (t->mouseDraggedInImage())
            return true;
    return false;
}

void BioImageView::mouseUp()
{
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    for (BioImageMouseHandling* t : tools)
        t->mouseUpInImage();
}

void BioImageView::flagsChanged(unsigned modifiers)
{
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    for (BioImageMouseHandling* t : tools)
        t->flagsChanged(modifiers);
    // Tested at each modifier change, so pressing another key while Shift is up also ends the
    // ruler, after the tools have been told.
    if (!(modifiers & 0x20000u))
        if (BioImage* im = img())
            im->endDistanceRuler();
}

void BioImageView::adjustContextualMenu(void* menu)
{
    const vec2<std::int32_t> p = mousePixpos();
    const std::vector<BioImageMouseHandling*> tools = mouseHandlingObjects_;
    // There is no stop at the first match: tools that overlap under the mouse each get to change
    // the menu.
    for (BioImageMouseHandling* t : tools)
        if (t->testMouse({double(p.x), double(p.y)}) != 0)
            t->adjustContextualMenu(menu);
}

// ---- window-level computations

int zoomForScrollWheel(int zoom, double deltaY)
{
    return int(double(zoom) - 4 * deltaY);
}

// With a frame 500 high, a delta of 2 on either axis moves the origin by 10.
vec2<double> scrolledViewOrigin(vec2<double> origin, double frameHeight, double deltaX, double deltaY)
{
    return {origin.x + deltaX * frameHeight / 100, origin.y + deltaY * frameHeight / 100};
}

namespace {
std::atomic<int> gestureState{0};
}

// The first gesture to begin claims the state and the other kind is refused until it ends. If a
// pinch (1) begins, a rotation (2) beginning meanwhile gets false; when the pinch ends, the state
// returns to 0 and a rotation must begin afresh.
bool imageGestureEvent(int kind, int phase)
{
    int state = gestureState.load();
    if (state == 0 && phase == 1) {
        // Succeeds only while the state is still 0, so of two claims at once one wins; reading the
        // state again shows which.
        gestureState.compare_exchange_strong(state, kind);
        state = gestureState.load();
    }
    if (state != kind)
        return false;
    if (phase == 8 || phase == 16) {
        gestureState.store(0);
        return false;
    }
    return phase == 1 || phase == 4;
}

int imageGestureState()
{
    return gestureState.load();
}

// After a reset, further change events of a running gesture are refused until a new one begins.
void resetImageGestureState()
{
    gestureState.store(0);
}

// At zoom 100, a magnification of 0.25 gives 125 and -0.5 gives 50; fractions are cut off.
int zoomForMagnification(int zoom, double magnification)
{
    return int((magnification + 1) * zoom);
}

void rotateImageBy(BioImage& image, double degrees)
{
    // The current angle in (-180, 180] degrees, turned by degrees about the visible centre.
    double current = image.bufferSet.currentEntry()->angle;
    // The stored angle is in radians: 3π/2 becomes -π/2, that is -90 degrees, and turning by 10
    // then passes -80 degrees, converted back to radians. The buffer set must have a current
    // entry.
    if (current > M_PI)
        current -= 2 * M_PI;
    image.bufferSet.setRotation(true, (degrees + current * 180 / M_PI) * M_PI / 180);
}

// The difference between frame and visible size is kept around the document. For a frame 400 high
// at y 100, a document of 600 and a visible height of 350, the height becomes 650 and y -150, so
// the top edge stays at 500. A document smaller than the visible part shrinks the frame.
rectT<double> zoomBoxFrame(const rectT<double>& F, const rectT<double>& D, const rectT<double>& V)
{
    const double w = std::abs(F.s.x) + std::abs(D.s.x) - std::abs(V.s.x);
    const double h = std::abs(F.s.y) + std::abs(D.s.y) - std::abs(V.s.y);
    return rectT<double>(F.o.x, F.o.y + std::abs(F.s.y) - h, w, h);
}

double segAnimationStep(BioImage& image, double rate, bool stepPlane, const std::function<double()>& now)
{
    const double start = now();
    // A non-zero answer is taken as the end of the list, and the animation wraps to element 0.
    if (image.stepElement(1) != 0)
        image.gotoElement(0);
    image.bringToFront();
    if (stepPlane)
        image.doUtilDialogEvent(44);
    const double period = rate > 0 ? 1 / rate : 0;
    // The time the step itself took is deducted: at 10 frames per second a step of 0.03 s leaves
    // 0.07 s. A slower step, or a rate of 0 or less, gives no delay.
    return std::max(0.0, period - (now() - start));
}

double imageTopUnixSec(const BioImage& image)
{
    // The fraction is stored in units of 1/65535 second, so 32767 adds about half a second.
    return double(image.exp_time) + double(image.exp_time_subsec) / 65535.0;
}

double imageCurRelSec(const BioImage& image)
{
    return image.timeOfFrame(image.currentFrame) / 1000.0;
}

namespace {

// The element of the data file that holds an absolute time: the one before the
// first element that starts after it, refused when the target lies past that
// element's recorded duration or when no element starts after it.
int placeAbsoluteTarget(BioImage& image, double target)
{
    auto& list = image.segmentList();
    if (list.empty() || target < double(list.front()->recordTime))
        return kStatusError;
    std::size_t next = 0;
    // Relies on the list being in ascending order of time. With starts at 100, 200 and 300, target
    // 250 stops at next = 2 and picks element 1; target 350 runs off the end and is refused.
    while (next < list.size() && double(list[next]->recordTime) <= target)
        ++next;
    if (next == list.size() || next == 0)
        return kStatusError;
    const ElOp::SeglistRec& e = *list[next - 1];
    double duration = 0;
    // The length test keeps the eight bytes copied from offset 32 inside the record. A shorter
    // record counts as having no duration, so it matches only a target equal to its start.
    if (e.bytes.size() >= 40)
        std::memcpy(&duration, e.bytes.data() + 32, 8);
    if (double(e.recordTime) + duration < target)
        return kStatusError;
    // An image already stamped with this element's time is not moved again.
    if (e.recordTime != image.exp_time)
        if (image.gotoElement(std::int64_t(next - 1)) != 0)
            return kStatusError;
    return 0;
}

} // namespace

int seekImageToSec(BioImage& image, double sec, double unixSec, const std::function<void()>& redraw)
{
    messageT q{};
    q.code = 31096;
    // Asked before anything is changed, so a refusing image keeps its element and frame.
    if (image.message(&q) != 0)
        return kStatusNotSupported;
    double target = sec;
    if (unixSec > 0) {
        target = unixSec + sec;
        if (const int st = placeAbsoluteTarget(image, target); st != kStatusOK)
            return st;
        // Read after placing, which may have switched the image to another element; from here on
        // the target is relative to the time stamp.
        target -= imageTopUnixSec(image);
    }
    const std::int64_t n = image.frameCount();
    auto t = [&](std::int64_t k) { return image.timeOfFrame(k) / 1000.0; };
    std::int64_t f = n;
    // Walks back to the first frame at or after the target, which assumes that frame times ascend;
    // f stays n when every frame is earlier.
    for (std::int64_t k = n - 1; k >= 0 && t(k) >= target; --k)
        f = k;
    std::int64_t g = f - 1;
    // Between frames at 1.0 s and 2.0 s, target 1.6 takes the later one, while 1.5 is a tie and
    // keeps the earlier.
    if (f < n && (g < 0 || t(f) - target < target - t(g)))
        g = f;
    // Without frames g is -1 here and becomes 0.
    g = std::clamp<std::int64_t>(g, 0, std::max<std::int64_t>(n - 1, 0));
    if (g == image.currentFrame)
        return 0;
    image.setCurrentFrame(g, true);
    image.setModified(true);
    if (redraw)
        redraw();
    return 0;
}

std::function<bool(const BioImage&)> BioImage::isUtilPanelImage;

void BioImage::bringToFront()
{
    if (kv::host::Window* w = window())
        w->show();
}

// Empty until a maker is installed; dropped counter files are ignored until then.
std::function<bool(BioImage&, const std::string&)> attachEventCounterFile;

bool linkOverlayByDrop(BioImage& self, BioImage* dragged)
{
    if (!dragged || dragged == &self)
        return false;
    if (self.linkOverlay(dragged) != 0)
        return false;
    self.setNeedsDisplayInRect(nullptr);
    return true;
}

void dropFilePaths(BioImage& self, const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) {
        const std::size_t dot = p.rfind('.');
        // The text after the last dot must match exactly, including case: "a.counter" passes,
        // "a.Counter" and "a.counter.txt" do not.
        if (dot == std::string::npos || p.substr(dot + 1) != "counter")
            continue;
        if (attachEventCounterFile && attachEventCounterFile(self, p)) {
            // Sent once for each accepted file, so three accepted files in one drop give three
            // messages.
            messageT m{};
            m.code = 31260;
            self.message(&m);
        }
    }
}

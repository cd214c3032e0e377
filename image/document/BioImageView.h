#pragma once
// The image view's model: how view points map to image pixels (zoom, aspect,
// binning, channel panels stacked vertically), the order a redraw paints the
// image and the mouse tools in, and the order mouse events reach the tools and
// then the image. The window side (BioImageNS) supplies the view's geometry and
// passes on what no tool takes. Also the window-level computations that need
// no toolkit: scroll-wheel and gesture zoom, the zoom-box frame, one step of the
// segment animation and positioning an image by time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "containers/vecT.h"
#include "platform/dispatch.h"

class BioImage;
class BioImageMouseHandling;
namespace kv {
class Canvas;
}

// A counting semaphore that knows how many threads wait on it, so that its
// owner can release every waiter before it goes away.
class semaphoreT {
public:
    semaphoreT() = default;
    ~semaphoreT() { releaseWaiters(); }
    semaphoreT(const semaphoreT&) = delete;
    semaphoreT& operator=(const semaphoreT&) = delete;
    void signal() { s_.signal(); }
    void wait()
    {
        ++waiters_;
        s_.wait();
        --waiters_;
    }
    // False when the time ran out first.
    bool waitFor(std::chrono::milliseconds t)
    {
        ++waiters_;
        const bool ok = s_.waitFor(t);
        --waiters_;
        return ok;
    }
    int waiters() const { return waiters_.load(); }
    // Signals until no thread waits any more.
    void releaseWaiters();

private:
    kv::dispatch::Semaphore s_;
    std::atomic<int> waiters_{0};
};

class BioImageView {
public:
    BioImageView() = default;
    virtual ~BioImageView();
    BioImageView(const BioImageView&) = delete;
    BioImageView& operator=(const BioImageView&) = delete;

    virtual BioImage* img() const { return image_; }
    void setImage(BioImage* image) { image_ = image; }

    // ---- geometry the window side supplies (flipped view: origin top left, y down)
    virtual rectT<double> bounds() const { return bounds_; }
    virtual rectT<double> visibleRect() const { return visible_; }
    // The mouse location in view coordinates.
    virtual vec2<double> mouseLocation() const { return mouse_; }
    // For tests and headless drawing: fixed geometry.
    void setGeometry(const rectT<double>& bounds, const rectT<double>& visible)
    {
        bounds_ = bounds;
        visible_ = visible;
    }
    void setMouseLocation(vec2<double> p) { mouse_ = p; }

    // Scrolls the view so that its visible part starts at a view point (its top
    // left). Without a window the fixed geometry's visible rectangle moves there.
    virtual void scrollVisibleOriginTo(vec2<double> p) { visible_.o = p; }
    // Draws the whole view now rather than at the next turn of the event loop.
    virtual void displayNow() { displayRect(nullptr); }

    // The intersection of the bounds and the visible rectangle (all zero when they do not meet).
    rectT<double> visiblePart() const;
    // Panels shown: 1 in display mode 5, else the image's display channel count.
    int panelCount() const;
    // Image pixel and panel of a view point; a panel outside 0 .. n-1 is found from y.
    std::pair<vec2<std::int32_t>, int> viewpos2pixpos(vec2<double> p, int panel) const;
    vec2<std::int32_t> mousePixpos() const { return viewpos2pixpos(mouseLocation(), -1).first; }
    // The view's horizontal and vertical scale (view points per image pixel).
    vec2<double> scale() const;

    // ---- redraw
    // Marks r for redraw in every panel: first unchanged, then one panel height lower per panel.
    void invalRectInEachPanel(const rectT<double>& r);
    // Ignored while suppressNeedsDisplay is set; none: the whole view.
    void setNeedsDisplay(const rectT<double>* r);
    // The redraw: the image's drawing of the dirty rectangle, then every tool in
    // every panel (clipped to it), then one signal of the fast-animation semaphore.
    void drawRect(kv::Canvas& c, const rectT<double>& dirty);
    // Every tool in every panel of area (the view's part they are drawn over,
    // split into the panels), clipped to its panel.
    void drawTools(kv::Canvas& c, const rectT<double>& area);

    // ---- mouse routing: tools first (array order), then the image
    bool mouseMoved();
    // The pointer left the view: every tool hears of it.
    void mouseExited();
    bool mouseDown();
    bool mouseDragged();
    void mouseUp();
    // Shift off ends the image's distance ruler.
    void flagsChanged(unsigned modifiers);
    // Tools under the mouse adjust the context menu (opaque to the model).
    void adjustContextualMenu(void* menu);

    // Shows a cursor over the view (ids of platform/cursors.h) and remembers its id.
    void showCursor(long id);
    long cursorId() const { return cursorId_; }

    std::vector<BioImageMouseHandling*>& mouseHandlingObjects() { return mouseHandlingObjects_; }
    bool duringDrawRect() const { return duringDrawRect_; }
    // The semaphore signalled after each drawing; made on first use.
    semaphoreT* fastAnimationSema();
    bool suppressNeedsDisplay() const { return suppressNeedsDisplay_; }
    void setSuppressNeedsDisplay(bool on) { suppressNeedsDisplay_ = on; }
    vec2<double> mouseDownPixPos() const { return mouseDownPixPos_; }
    void setMouseDownPixPos(vec2<double> p) { mouseDownPixPos_ = p; }
    std::int32_t mouseDownPanelID() const { return mouseDownPanelID_; }
    void setMouseDownPanelID(std::int32_t p) { mouseDownPanelID_ = p; }
    rectT<double> mouseDownPixFrame() const { return mouseDownPixFrame_; }
    void setMouseDownPixFrame(const rectT<double>& r) { mouseDownPixFrame_ = r; }

    // Whether the image shows full-resolution data and the "highRes" box is on;
    // the window side answers, showing or hiding the box first.
    std::function<bool(bool hasHiResData)> hiResBox;

    // The view takes the key focus: after the tools declined a mouse-down, and when
    // its window becomes main.
    virtual void becomeFirstResponder() {}

protected:
    // The host's redraw of a view rectangle (none: all of it).
    virtual void displayRect(const rectT<double>*) {}

private:
    BioImage* image_ = nullptr;
    rectT<double> bounds_, visible_;
    vec2<double> mouse_{0, 0};
    std::vector<BioImageMouseHandling*> mouseHandlingObjects_;
    std::int32_t gestureMode = 0;  // the gesture state is process-wide (imageGestureState)
    std::unique_ptr<semaphoreT> fastAnimationSema_;
    bool duringDrawRect_ = false;
    vec2<double> mouseDownPixPos_{0, 0};
    std::int32_t mouseDownPanelID_ = 0;
    rectT<double> mouseDownPixFrame_;
    bool suppressNeedsDisplay_ = false;
    long cursorId_ = 0;
};

// ---- window-level computations of the image window

// The zoom after a Control + scroll-wheel step.
int zoomForScrollWheel(int zoom, double deltaY);
// The image view's new frame origin after a plain scroll-wheel step (both axes scale with the height).
vec2<double> scrolledViewOrigin(vec2<double> origin, double frameHeight, double deltaX, double deltaY);

// The process-wide pinch/rotate state: 0 none, 1 magnifying, 2 rotating.
// Phases: 1 began, 4 changed, 8 ended, 16 cancelled. Answers whether the
// gesture of the given kind (1 or 2) acts on this event.
bool imageGestureEvent(int kind, int phase);
int imageGestureState();
void resetImageGestureState();
// The zoom after a pinch of the given magnification.
int zoomForMagnification(int zoom, double magnification);
// Rotates the image's manual rotation by degrees (the rotate gesture).
void rotateImageBy(BioImage& image, double degrees);

// The zoom-box frame: keeps x and the top edge, grows by document minus visible size.
// frame in screen coordinates with y up; document and visible in view coordinates.
rectT<double> zoomBoxFrame(const rectT<double>& frame, const rectT<double>& document, const rectT<double>& visible);

// One step of the segment animation: the next element (or the first after the
// last), the next plane when asked; answers the delay before the next step.
// rate: frames per second; now: the monotonic clock in seconds.
double segAnimationStep(BioImage& image, double rate, bool stepPlane, const std::function<double()>& now);

// The image's time stamp in seconds since 1970, and the current frame's time in seconds.
double imageTopUnixSec(const BioImage& image);
double imageCurRelSec(const BioImage& image);
// Positions the image at a time: absolute (unixSec > 0: unixSec + sec) or relative
// to its time stamp. 270 when the image cannot be positioned by time, 256 when the
// target is outside its recordings; otherwise 0, the nearest frame shown (a tie
// keeps the earlier frame). redraw is called when the frame changed.
int seekImageToSec(BioImage& image, double sec, double unixSec, const std::function<void()>& redraw);

// Drops on an image view. Another image's window: this image's overlay link
// targets the dragged image and the view is redrawn; false for the image itself
// or no image. Files: each path ending in ".counter" is handed to the event
// counter's maker (installed by the event counters); when it makes one, the
// image's window gets message 31260.
bool linkOverlayByDrop(BioImage& self, BioImage* dragged);
void dropFilePaths(BioImage& self, const std::vector<std::string>& paths);
extern std::function<bool(BioImage&, const std::string& path)> attachEventCounterFile;

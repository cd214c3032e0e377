// The image window: opening (document size from the zoom, placement, tool
// panel controls and their hints, the utility panel) and zooming about the
// mouse or the centre of the visible part; the union of the sub-images.
#include <algorithm>
#include <cmath>

#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageToolPanel.h"
#include "platform/dialogHost.h"
#include "platform/status.h"
#include "platform/windowPlacement.h"

std::function<windowControllerT*()> BioImage::makeImageWindowController;
std::function<void(BioImage&, bool)> BioImage::utilityPanelLink;
std::function<void(BioImage&, long, const std::string&)> BioImage::setControlToolTip;
std::function<std::optional<vec2<double>>(BioImage&)> BioImage::mouseLocationIfOverView;
std::function<std::optional<double>()> BioImage::documentWindowsLeftEdge;
std::function<double(BioImage&)> BioImage::toolPanelControlsWidth;

const std::int32_t BioImage::zoomPresets[20] = {1,   5,   10,  20,  50,  100,  200,  300,  400,  500,
                                                600, 700, 800, 900, 1000, 1200, 1500, 2000, 2500, 3000};

std::string BioImage::toolIconHint(bool rotate) const
{
    const char* verb = rotate ? "rotated" : "shifted";
    std::string text = stringf("By holding down this icon and drag, image is %s.", verb);
    if (rotate)
        text += " W/ option key for high precision.";
    if (frameCount_ > 1)
        text += stringf(" W/ ⌘ key only following frames are %s together. W/ ⌘+⌥ keys, only the current frame is %s.",
                        verb, verb);
    if (planeCount > 1)
        text += stringf(" W/Control key, only following zslices are %s together. W/Control+Shift keys, all the "
                        "current zslice is %s.",
                        verb, verb);
    return text;
}

namespace {

void setFieldText(kv::host::View* content, long tag, const std::string& text)
{
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    if (v && kv::host::dialogHost())
        kv::host::dialogHost()->setStringValue(v, text);
}

void setShown(kv::host::View* content, long tag, bool shown)
{
    if (kv::host::View* v = content ? content->viewWithTag(tag) : nullptr)
        v->setHidden(!shown);
}

// The top-left corner of the last image window opened without a placement of
// its own; the next one opens a title bar's height right of and below it.
std::optional<kv::host::Point>& lastCascadedTopLeft()
{
    static std::optional<kv::host::Point> p;
    return p;
}

constexpr double kCascadeStep = 22;

// Where a new image window without a placement goes: cascaded from the last
// one, starting again at the top left of the free screen area when the next
// step would take too much of the window off the screen.
// The window last cascaded, while it is open: the next one follows where the
// placement (beside the tool panel, say) finally put it, not where it was asked to go.
kv::host::Window*& lastCascadedWindow()
{
    static kv::host::Window* w = nullptr;
    return w;
}

// The windows the cascade placed that may still be on the screen.
std::vector<kv::host::Window*>& cascadedWindows()
{
    static std::vector<kv::host::Window*> w;
    return w;
}

// A new run of the cascade starts at the top again, but a few steps right
// of the earlier run, so that it does not lie exactly over its windows.
int& cascadeRestarts()
{
    static int restarts = 0;
    return restarts;
}

kv::host::Point cascadedTopLeft(const kv::host::Rect& visible, double width, double height)
{
    const std::vector<kv::host::Window*> open = kv::host::appWindows();
    const auto shown = [&open](kv::host::Window* w) {
        return std::find(open.begin(), open.end(), w) != open.end() && w->isVisible();
    };
    if (kv::host::Window* last = lastCascadedWindow()) {
        if (shown(last)) {
            const kv::host::Rect f = last->frame();
            lastCascadedTopLeft() = kv::host::Point{std::min(f.x, f.x + f.w), std::max(f.y, f.y + f.h)};
        }
        lastCascadedWindow() = nullptr;
    }
    // With every window of the cascade closed the next one starts it anew, at
    // the top (known where a host lists the program's windows).
    std::erase_if(cascadedWindows(), [&shown](kv::host::Window* w) { return !shown(w); });
    if (kv::host::host() && cascadedWindows().empty()) {
        lastCascadedTopLeft().reset();
        cascadeRestarts() = 0;
    }
    double left = visible.minX() + 4;
    if (BioImage::documentWindowsLeftEdge)
        if (std::optional<double> edge = BioImage::documentWindowsLeftEdge())
            left = std::max(left, *edge + 4);
    const kv::host::Point start{left, visible.maxY()};
    kv::host::Point p = start;
    // A cascade left of the free area (the panel beside it appeared or grew) starts again.
    if (std::optional<kv::host::Point>& last = lastCascadedTopLeft(); last && last->x >= left - 0.5)
        p = {last->x + kCascadeStep, last->y - kCascadeStep};
    // At least this much of the window (all of a smaller one) stays on the screen.
    constexpr double kKeptOnScreen = 200;
    if (p.x + std::min(width, kKeptOnScreen) > visible.maxX() + 0.5 ||
        p.y - std::min(height, kKeptOnScreen) < visible.minY() - 0.5) {
        int& restarts = cascadeRestarts();
        restarts = (restarts + 1) % 4;
        p = {start.x + 3 * kCascadeStep * restarts, start.y};
        if (p.x + std::min(width, kKeptOnScreen) > visible.maxX() + 0.5)
            p = start;
    }
    lastCascadedTopLeft() = p;
    return p;
}


} // namespace

void BioImage::saveFrameAndCloseWindow()
{
    if (hasController() && window())
        windowFrame = placementOfWindow();
    ImageBase::close();
    // An image kept after its window closed (a result image, which its
    // keeper holds until the program ends) is no longer what the utility
    // panel shows, as an image that goes with its window.
    BioImageUtilDlg::shared().dropImage(this);
}

// The stored placement of an open window: its content rectangle measured from
// the top of the screen, as the image's header keeps it.
rectT<double> BioImage::placementOfWindow()
{
    const windowRect c = contentRectTopLeft();
    return rectT<double>(c.o.x, c.o.y, std::abs(c.s.x), std::abs(c.s.y));
}

vec2<double> BioImage::windowSizeShowingPicture(double width, double height)
{
    // The window shows its whole tool panel, and as wide a picture as the screen takes.
    const double controls = toolPanelControlsWidth ? toolPanelControlsWidth(*this) : 0.0;
    double w = std::max({width, toolPanelsWidth(), controls});
    if (kv::host::Window* win = window())
        if (const kv::host::Rect visible = win->screenVisibleFrame(); visible.w != 0)
            w = std::min(w, std::max(controls, std::abs(visible.w) - 8));
    return {w, height + toolPanelsHeight()};
}

int BioImage::openImageWindow(bool show, const std::string* windowTitle, const rectT<double>* placement,
                              bool keepPosition, std::int32_t newAspect, bool keepOnScreenFlag)
{
    const bool existed = hasController();
    // A new window put at a stored placement: placed again once shown, when the
    // platform has given it all it adds (its menu bar).
    std::optional<rectT<double>> restored;
    bool cascaded = false;  // placed by the cascade, not at a place of its own
    // A new window that neither the caller nor a stored record places.
    const bool defaultPlacement = !existed && !placement && windowFrame.o == defaultWindowFrame().o &&
                                  windowFrame.s == defaultWindowFrame().s;
    if (newAspect > 0) {
        aspectPercent = newAspect;
        ImageBase::setZoomPercent(zoomPercent, true);
    }
    if (keepPosition && existed) {
        if (window())
            windowFrame = placementOfWindow();
        const windowRect v = visibleRect();
        scrollOrigin[0] = std::int16_t(std::int32_t(v.o.x));
        scrollOrigin[1] = std::int16_t(std::int32_t(v.o.y));
    } else if (placement) {
        windowFrame = *placement;
    } else if (existed) {
        if (window())
            windowFrame = placementOfWindow();
    }
    renderFrame(-1);
    totalR = windowRect(0, 0, double(std::int64_t(imageRect.s.x * zoomPercent * 0.01)),
                        double(std::int64_t(imageRect.s.y * zoomPercent * 0.0001 * aspectPercent)));
    frameChanged();
    if (existed) {
        if (window()) {
            const rectT<double> now = placementOfWindow();
            if (now.o.x != windowFrame.o.x || now.o.y != windowFrame.o.y) {
                moveTo(windowFrame.o.x, windowFrame.o.y);
                // The stored place, on the screen.
                if (kv::host::Window* win = window())
                    kv::host::setStoredFrame(*win, win->frame());
                keepOnScreen(false);
            }
        }
    } else {
        windowControllerT* controller = makeImageWindowController ? makeImageWindowController() : nullptr;
        if (!controller || loadNibWindow("BioImageWindow", controller, nullptr, nullptr, 0) != 0)
            return kStatusError;
        // Stacked channel panels share the window's height and cannot scroll
        // apart: a new window whose panels would reach past the screen opens
        // zoomed out (halved, down to 25 %) until they fit.
        if (kv::host::Window* w = window(); w && defaultPlacement && displayMode_ != 5 && displayChannelCount() > 1) {
            const double room = std::abs(w->screenVisibleFrame().h) - toolPanelsHeight() - 40;
            while (room > 0 && zoomPercent > 25 && displayRect().s.y > room)
                zoomPercent = std::max<std::int32_t>(25, zoomPercent / 2);
        }
        totalR = windowRect(0, 0, double(std::int64_t(imageRect.s.x * zoomPercent * 0.01)),
                            double(std::int64_t(imageRect.s.y * zoomPercent * 0.0001 * aspectPercent)));
        frameChanged();
        if (kv::host::Window* w = window()) {
            const double controls = toolPanelControlsWidth ? toolPanelControlsWidth(*this) : 0.0;
            const vec2<double> showing = windowSizeShowingPicture(totalR.s.x, totalR.s.y);
            double width = showing.x, height = showing.y;
            if (placement || !defaultPlacement) {
                // The stored placement (a caller's, or the one the image's parameters
                // kept): its size, as far as the tool panel and the image need, and
                // its content's top-left corner.
                const double storedWidth = std::abs(windowFrame.s.x), storedHeight = std::abs(windowFrame.s.y);
                if (storedWidth >= 20 && storedHeight >= 20) {
                    width = std::max(storedWidth, controls);
                    height = std::max(storedHeight, toolPanelsHeight() + 20);
                }
                setContentSize(width, height);
                moveTo(windowFrame.o.x, windowFrame.o.y);
                restored = rectT<double>(windowFrame.o.x, windowFrame.o.y, width, height);
                windowFrame = placementOfWindow();
            } else {
                // No place of its own: the panel opens first so that the window starts beside it.
                if (utilityPanelLink)
                    utilityPanelLink(*this, false);
                setContentSize(width, height);
                const kv::host::Rect f = w->frame();
                const kv::host::Point p = cascadedTopLeft(w->screenVisibleFrame(), std::abs(f.w), std::abs(f.h));
                w->setFrameTopLeftPoint(p.x, p.y);
                cascaded = true;
                lastCascadedWindow() = w;
                cascadedWindows().push_back(w);
                windowFrame = placementOfWindow();
            }
        }
        helpAnchor = "imaging.html#imageWindow";
        attachContextMenu();
    }
    kv::host::View* content = contentView();
    for (long tag : {10L, 11L, 13L})
        if (kv::host::View* v = content ? content->viewWithTag(tag) : nullptr)
            v->setEnabled(true);
    if (windowTitle) {
        title = *windowTitle;
        shownTitle = *windowTitle;
        if (kv::host::Window* w = window())
            w->setTitle(fileLockSymbol() + *windowTitle);
    }
    setShown(content, 40, usesSensorPixels());
    setFieldText(content, 2, stringf("%d", zoomPercent));
    setFieldText(content, 14, stringf("%.2f", double(aspectPercent)));
    const bool navigation = frameCount_ > 1 || planeCount >= 2;
    for (long tag : {3L, 4L, 5L})
        setShown(content, tag, navigation);
    showIndexOnSlider(*this, 113, currentFrame, frameCount_);
    showIndexOnSlider(*this, 112, currentZ, planeCount);
    if (!keepPosition)
        setMainViewOrigin(-scrollOrigin[0], -scrollOrigin[1]);
    setShown(content, 14, isLineScan());
    keepOnScreen(keepOnScreenFlag);
    if (utilityPanelLink)
        utilityPanelLink(*this, false);
    // Only where the cascade (kept on the screen) would put it: over another
    // window, it goes to the free room the screen has.
    if (kv::host::Window* w = cascaded ? window() : nullptr)
        w->openWhereFree();
    setVisible(show);
    if (show && restored) {
        // The size again, now that the platform has added what it adds; the
        // place stays the one the window took when shown (the stored one,
        // fitted to the screen and moved off the tool panel).
        const rectT<double> placed = placementOfWindow();
        setContentSize(restored->s.x, restored->s.y);
        moveTo(placed.o.x, placed.o.y);
        keepOnScreen(keepOnScreenFlag);
        windowFrame = placementOfWindow();
    }
    if (show && !existed && utilityPanelLink)
        utilityPanelLink(*this, true);
    if (setControlToolTip) {
        setControlToolTip(*this, 10, toolIconHint(true));
        setControlToolTip(*this, 11, toolIconHint(false));
    }
    return 0;
}

int BioImage::setZoomPercent(int zoom, bool anchorAtMouse)
{
    const int old = zoomPercent;
    const windowRect visible = visibleRect();
    const double l = std::max(totalR.left(), visible.left()), r = std::min(totalR.right(), visible.right());
    const double t = std::max(totalR.top(), visible.top()), b = std::min(totalR.bottom(), visible.bottom());
    const bool seen = r > l && b > t;
    const int now = ImageBase::setZoomPercent(zoom, true);
    if (anchorAtMouse && now != old && seen && hasController()) {
        // The view scrolls only for a zoom with the mouse over it (the wheel, a
        // gesture): the point under the mouse stays there. A zoom typed into the
        // zoom field keeps the view's origin, so a picture smaller than the window
        // opens on its top-left part rather than its lower right.
        const std::optional<vec2<double>> m =
            mouseLocationIfOverView ? mouseLocationIfOverView(*this) : std::optional<vec2<double>>();
        if (m) {
            vec2<double> anchor{(l + r) / 2, (t + b) / 2};
            if (m->x >= l + 40 && m->x <= r - 40 && m->y >= t + 40 && m->y <= b - 40)
                anchor = *m;
            const double k = double(now) / double(old) - 1;
            const windowRect v = visibleRect();
            // The anchor stays in place as far as the picture reaches: no scrolling past
            // its edges, and none at all while it fits the window.
            auto scrolled = [](double o, double shown, double total) {
                return std::clamp(o, 0.0, std::max(0.0, std::abs(total) - std::abs(shown)));
            };
            setMainViewOrigin(-scrolled(anchor.x * k + v.o.x, v.s.x, totalR.s.x),
                              -scrolled(anchor.y * k + v.o.y, v.s.y, totalR.s.y));
        }
        setNeedsDisplayInRect(nullptr);
        if (utilityPanelLink)
            utilityPanelLink(*this, false);
    }
    kv::host::View* content = contentView();
    setFieldText(content, 2, stringf("%d", now));
    if (kv::host::View* aspect = content ? content->viewWithTag(14) : nullptr)
        if (!aspect->isHidden())
            setFieldText(content, 14, stringf("%d%%", aspectPercent));
    needsRender.redraw();
    return now;
}

std::optional<rectT<int>> BioImage::roiBounds(std::int64_t, std::int64_t)
{
    return std::nullopt;
}

int BioImage::panelIndexForRect(std::int64_t roi, std::int64_t frame, rectT<int>* out)
{
    if (roi < 0)
        return -1;
    const std::optional<rectT<int>> bounds = roiBounds(roi, frame < 0 ? currentFrame : frame);
    if (!bounds)
        return -1;
    for (std::int64_t i = 0; i < subImageCount(); ++i) {
        const rectT<int> s = subRect(i);
        const int l = std::max(s.left(), bounds->left()), r = std::min(s.right(), bounds->right());
        const int t = std::max(s.top(), bounds->top()), b = std::min(s.bottom(), bounds->bottom());
        if (r > l && b > t) {
            if (out)
                *out = rectT<int>(l, t, r - l, b - t);
            return int(i);
        }
    }
    return -1;
}

rectT<int> PixelFormat::subImageUnion() const
{
    const std::int64_t n = std::max<std::int64_t>(1, subImageCount());
    rectT<int> u = subRect(0);
    int l = u.left(), t = u.top(), r = u.right(), b = u.bottom();
    for (std::int64_t i = 1; i < n; ++i) {
        const rectT<int> s = subRect(i);
        l = std::min(l, s.left());
        t = std::min(t, s.top());
        r = std::max(r, s.right());
        b = std::max(b, s.bottom());
    }
    return rectT<int>(l, t, r - l, b - t);
}

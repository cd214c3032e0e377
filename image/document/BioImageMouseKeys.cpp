// The image's own mouse and key operations: what happens when no mouse tool
// took an event of the image view. The status line under the cursor, the
// channel under the mouse, the FLIM histogram of the pixel, the scale-bar
// hover and drag, the distance ruler, dragging the image out of its window,
// frame logging, and the keys: manual rotation, stepping, logging, deletion.
#include <algorithm>
#include <cmath>
#include <limits>

#include "image/document/BioImageUtilDlg.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilMenus.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionFlags.h"
#include "platform/host.h"
#include "platform/keyState.h"

// Default hit test: it asks the scale bar itself and passes only the horizontal scale. A result of
// 0 is a miss, 2 shows the open hand in mouseMoved, and other hits show the rotation cursor.
std::function<int(BioImage&, const rectT<double>&, double, double, vec2<double>)> BioImage::scaleBarHitTest =
    [](BioImage& im, const rectT<double>& r, double kx, double, vec2<double> p) { return im.scaleBar.hitTest(r, kx, p); };
// These hooks start empty, so callers in this file test them before each call.
std::function<void(BioImage&, const std::string&)> BioImage::utilityPanelStatus;
std::function<bool()> BioImage::utilityPanelIsMain;
// A null pointer means there is no histogram to show. Otherwise the vector is a local of
// mouseMoved and dies after the call, so a receiver must copy what it wants to keep.
std::function<void(BioImage&, const std::vector<std::uint32_t>*)> BioImage::utilityPanelFlimHistogram;
std::function<void(BioImage&, bool)> BioImage::beginImageDrag;
std::function<void(BioImage&)> BioImage::PositionLengthMeasure::updateLabel;

namespace {

using kv::host::ModCommand;
using kv::host::ModControl;
using kv::host::ModOption;
using kv::host::ModShift;

enum : long { cursorArrow = 0, cursorOpenHand = 8003, cursorClosedHand = 8006, cursorRotate = 8040, cursorPlus = 18006 };
// Arrow keys arrive as characters of Unicode's private use area, so the switch in keyDown can hold
// them beside ordinary typed characters.
enum : unsigned { arrowUp = 0xF700, arrowDown = 0xF701, arrowLeft = 0xF702, arrowRight = 0xF703 };

// One mouse for all image windows.
struct MouseState {
    // NaN compares unequal to everything, so the first move over an image always refreshes the
    // status line.
    vec2<double> lastStatusPixel{std::numeric_limits<double>::quiet_NaN(), 0};
    bool outside = false;
    bool scaleBarHover = false;
    bool scaleBarDrag = false;
    // Press position in view points; mouseDragged measures from it.
    vec2<double> mouseDownPoint{0, 0};
    vec2<double> scaleOffsetAtDown{0, 0};
    // Where the ruler's free end was last drawn; that area must be repainted when the end moves
    // on.
    vec2<double> rulerPreviousMouse{0, 0};
};
MouseState mouse;

rectT<double> normalised(const rectT<double>& r)
{
    return rectT<double>(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
}

// All four edges count as inside.
bool inside(const rectT<double>& r, vec2<double> p)
{
    return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
}

// View points per image pixel. The vertical scale also carries the aspect: zoom 200 and aspect 50
// give x = 2.0 and y = 0.0001 * 200 * 50 = 1.0.
vec2<double> zoomScale(const BioImage& im)
{
    return {0.01 * im.zoomPercent, 0.0001 * im.zoomPercent * im.aspectPercent};
}

// Mode 5 shows a single panel whatever the channel count; other modes have at least one, even with
// no display channels.
int shownPanels(const BioImage& im)
{
    return im.displayMode() == 5 ? 1 : std::max(1, im.displayChannelCount());
}

// "%.*f" with 4 decimals below 10 and 2 from there on.
std::string valueText(double v)
{
    // The precision is picked from the unrounded magnitude, so 9.99996 still gets four decimals
    // and prints as 10.0000. The leading space separates the value from the text before it.
    return stringf(" %.*f", std::abs(v) < 10 ? 4 : 2, v);
}

// A preference that is unset or not a number reads as 0, so a first scale-bar drag starts from no
// offset.
double preferenceNumber(const char* key)
{
    const kv::Value v = Pref(kv::Value(key)).value();
    return v.isNumber() ? v.doubleValue() : 0.0;
}

// The rectangle the image occupies in the view, cut to the visible part.
rectT<double> displayedImageRect(BioImage& im)
{
    const rectT<int> f = im.frameRect();
    const vec2<double> k = zoomScale(im);
    // A binning of 0 counts as 1, which keeps the divisions below defined.
    const double bx = std::max(1, im.binning.x), by = std::max(1, im.binning.y);
    // The frame is in sensor pixels: a width of 1000 with binning 2 at 50 % zoom becomes 1000 / 2
    // * 0.5 = 250 view points.
    const rectT<double> shown(std::trunc(f.o.x / bx * k.x), std::trunc(f.o.y / by * k.y),
                              std::trunc(f.s.x / bx * k.x), std::trunc(f.s.y / by * k.y));
    // Without a view the rectangle is cut against itself and stays whole.
    const rectT<double> v = normalised(im.imageViewCore ? im.imageViewCore->visibleRect() : shown);
    const double l = std::max(shown.left(), v.left()), r = std::min(shown.right(), v.right());
    const double t = std::max(shown.top(), v.top()), b = std::min(shown.bottom(), v.bottom());
    // When the picture is scrolled out of sight the edges cross; an empty rectangle is returned
    // then instead of one with a negative size.
    return r > l && b > t ? rectT<double>(l, t, r - l, b - t) : rectT<double>(0, 0, 0, 0);
}

int scaleBarHit(BioImage& im, vec2<double> p)
{
    if (!BioImage::scaleBarHitTest)
        return 0;
    const vec2<double> k = zoomScale(im);
    return BioImage::scaleBarHitTest(im, displayedImageRect(im), k.x, k.y, p);
}

void showCursor(BioImage& im, long id)
{
    if (im.imageViewCore)
        im.imageViewCore->showCursor(id);
}

// Sums the photon arrival times of the FLIM pixels in the b x b block holding
// the pixel (cut at the sub-region's edge) over the frames of the current time point.
std::vector<std::uint32_t> flimHistogramAt(BioImage& im, const BioImage::PixelPosition& at)
{
    // The store receives only a bare pointer to these bins, without their count. An image without
    // FLIM data gets them back all zero.
    std::vector<std::uint32_t> bins(4096, 0);
    const FlimImage* store = im.flimStore.get();
    if (!store)
        return bins;
    const rectT<int> sub = im.subRect(at.subRegion);
    const int b = std::max(1, im.flimBinningSize());
    // Integer division snaps the pixel to the start of its block: with b = 4, x = 10 gives x0 = 8
    // and the block covers 8 to 11.
    const int x0 = at.inSubRegion.x / b * b, y0 = at.inSubRegion.y / b * b;
    const int w = std::abs(sub.s.x), h = std::abs(sub.s.y);
    const std::int64_t frames = std::max<std::int64_t>(1, im.flimFrameCount());
    // The frame range starts at the current frame and stops at the last one, so a time point cut
    // short by the end of the data is summed as far as it goes.
    for (std::int64_t f = im.currentFrame; f < std::min(im.frameCount(), im.currentFrame + frames); ++f)
        for (int y = y0; y < std::min(h, y0 + b); ++y)
            for (int x = x0; x < std::min(w, x0 + b); ++x) {
                double count = 0;
                const std::int64_t index = std::int64_t(y) * w + x;
                // The pixel's value is its photon count; unreadable pixels and those without
                // photons add nothing.
                if (im.pixelValueAt(count, index, at.subRegion, f, at.channel, -1) != 0 || count <= 0)
                    continue;
                store->addPixelPhotons(im.frameOffset(f, at.channel, at.subRegion, 0) + index, std::int64_t(count),
                                       bins.data());
            }
    return bins;
}

} // namespace

// Use the result only when this returns true: on a point outside every sub-region, the pixel,
// panel and channel are already written while the sub-region fields are not.
bool BioImage::viewPointToPixel(vec2<double> p, PixelPosition& out)
{
    if (!imageViewCore)
        return false;
    const auto [pixel, panel] = imageViewCore->viewpos2pixpos(p, -1);
    const int n = shownPanels(*this);
    if (panel < 0 || panel >= n || pixel.x < 0 || pixel.y < 0)
        return false;
    out.pixel = pixel;
    out.panel = panel;
    // The single panel of mode 5 stands for the selected channel; elsewhere the panel number is
    // the channel number.
    out.channel = displayMode() == 5 ? selectedDisplayChannel : panel;
    for (std::int64_t i = 0; i < subImageCount(); ++i) {
        const rectT<int> s = subRect(i);
        // A sub-region may have a negative size, so its corner is the smaller end: origin 100 with
        // size -40 covers 60 to 99. The far edge is exclusive, which keeps adjoining sub-regions
        // from sharing a pixel.
        const int l = std::min(s.o.x, s.o.x + s.s.x), t = std::min(s.o.y, s.o.y + s.s.y);
        if (pixel.x >= l && pixel.x < l + std::abs(s.s.x) && pixel.y >= t && pixel.y < t + std::abs(s.s.y)) {
            out.subRegion = i;
            out.inSubRegion = {pixel.x - l, pixel.y - t};
            return true;
        }
    }
    return false;
}

std::string statusChannelName(const BioImage& image, int c)
{
    const std::int32_t mode = image.displayMode();
    if (mode == 8) {
        static const char* const rgb[3] = {"R", "G", "B"};
        return rgb[std::clamp(c, 0, 2)];
    }
    // Computed channels are named after their one-based source channels: the pair 0 and 1 gives
    // "r12", and a negative second channel gives "r1".
    if (mode != 5 && BioImage::isComputedDisplayMode(mode, true)) {
        const auto [first, second] = image.displayModeChannels(mode, c);
        std::string name = stringf("r%d", first + 1);
        if (second >= 0)
            name += stringf("%d", second + 1);
        return name;
    }
    return stringf("f%d", c + 1);
}

// Besides building the text, this updates cursorRowTime and sends a message when the image is a
// line scan, so a call has effects beyond its result.
std::string BioImage::statusLineText(const PixelPosition& at)
{
    std::string text;
    if (isLineScan()) {
        // Each row of a line scan is a moment in time, so the row number is passed as the frame:
        // 2500 ms shows as "(2.500s)". The time is stored before the message goes out, so a
        // handler reading it gets the new row.
        cursorRowTime = timeOfFrame(at.pixel.y) / 1000.0;
        text = stringf("(%.3fs)", cursorRowTime);
        messageT m;
        m.code = 31260;
        message(&m);
    } else {
        text = stringf("(%d,%d)", at.pixel.x, at.pixel.y);
        // With binning the sensor position follows the image position: pixel (10,20) binned 2 x 2
        // gives "(10,20)/(20,40) ".
        if (binning.x * binning.y >= 2)
            text += stringf("/(%d,%d) ", at.pixel.x * binning.x, at.pixel.y * binning.y);
    }
    // The position is still known without valid pixel data; a dash takes the place of the value
    // and no pixel is read.
    if (!databuf_valid)
        return text + "-";
    const std::int32_t mode = displayMode();
    const int panels = shownPanels(*this);
    const bool computed = isComputedDisplayMode(mode, true);
    const int channel = mode == 5 || mode == 8 ? selectedDisplayChannel : at.channel;
    if (panels >= 2 || mode == 8)
        text += " " + statusChannelName(*this, channel);
    // Row-major index within the sub-region, not the whole image. The row is widened to 64 bits
    // before multiplying so that large images do not overflow.
    const std::int64_t index =
        std::int64_t(at.inSubRegion.y) * std::abs(subRect(at.subRegion).s.x) + at.inSubRegion.x;
    if (computed) {
        heapT<float> values;
        const void* pixels = nullptr;
        int type = 0;
        if (valueInDisplayMode(mode, -1, at.subRegion, channel, &pixels, values, &type, true) == 0 && pixels &&
            index < values.count()) {
            const double v = static_cast<const float*>(pixels)[index];
            text += valueText(v);
        }
    } else {
        double v = 0;
        // A negative stored channel means the mode has no mapping for this one, and the display
        // channel is read directly.
        const int stored = displayModeChannels(mode, channel).first;
        if (pixelValueAt(v, index, at.subRegion, -1, stored >= 0 ? stored : channel, -1) == 0)
            text += pixelType_() == kPixelFloat ? valueText(v) : stringf(" %ld", long(v));
    }
    return text;
}

std::string BioImage::rulerLabelText(vec2<double> m) const
{
    const std::int64_t n = lengthMeasure.markPoints.count();
    if (n == 0)
        return std::string();
    const vec2<double> last = *lengthMeasure.markPoints.at(n - 1);
    const vec2<double> k{0.01 * zoomPercent, 0.0001 * zoomPercent * aspectPercent};
    const double bx = std::max(1, binning.x), by = std::max(1, binning.y);
    // View points back to whole sensor pixels: at 200 % zoom with binning 2 the divisor is 2 / 2 =
    // 1, so 300 points are 300 pixels. A zero scale yields 0 instead of a division by zero.
    auto sensor = [&](double v, double scale, double bin) { return scale != 0 ? std::trunc(v / (scale / bin)) : 0.0; };
    const double dx = sensor(m.x, k.x, bx) - sensor(last.x, k.x, bx);
    const double dy = sensor(m.y, k.y, by) - sensor(last.y, k.y, by);
    // Both ends and the length are cut to whole pixels: dx = 3 and dy = 4 give 5, while dx = 1 and
    // dy = 1 give 1. With a pixel size of 0.5 the first reads "2.5 µm", and without a size "5.0
    // pix".
    const double d = std::trunc(std::sqrt(dx * dx + dy * dy));
    const double size = scaleBar.pixelSizeUm;
    return size > 0 ? stringf("%.1f µm", d * size) : stringf("%.1f pix", d);
}

// Returns true only while the pointer is over the scale bar; the status line, channel selection
// and ruler are updated without claiming the event.
bool BioImage::mouseMoved(bool setCursor)
{
    if (!databuf_valid || !imageViewCore)
        return false;
    if (utilityPanelFlimHistogram)
        utilityPanelFlimHistogram(*this, nullptr);
    // Only the image the utility panel belongs to may write to that panel's status.
    const bool panelImage = isUtilPanelImage && isUtilPanelImage(*this);
    const vec2<double> p = imageViewCore->mouseLocation();
    if (!inside(normalised(imageViewCore->visibleRect()), p)) {
        if (!mouse.outside && flimStore && utilityPanelFlimHistogram)
            utilityPanelFlimHistogram(*this, nullptr);
        mouse.outside = true;
        if (imageViewCore->cursorId() != cursorArrow && setCursor)
            showCursor(*this, cursorArrow);
        if (panelImage && utilityPanelStatus)
            utilityPanelStatus(*this, std::string());
        return false;
    }
    mouse.outside = false;
    PixelPosition at;
    if (!viewPointToPixel(p, at))
        return false;
    if (setCursor && !ImageOptionFlags::isOn(ImageOptionFlags::MouseCursorShapeFixed))
        showCursor(*this, cursorPlus);
    const std::int32_t mode = displayMode();
    // In these modes the channel under the pointer becomes the selected one, except while the
    // utility panel is the main window, so that crossing the image does not change the selection
    // being worked on there.
    if ((mode == 0 || mode == 3) && at.channel != selectedDisplayChannel &&
        !(utilityPanelIsMain && utilityPanelIsMain())) {
        selectDisplayChannel(at.channel);
        if (panelImage && utilityPanelRefresh)
            utilityPanelRefresh(*this);
    }
    const vec2<double> pixel{double(at.pixel.x), double(at.pixel.y)};
    // Written as a negated equality so that the initial NaN counts as a change. Text and histogram
    // are rebuilt only when the pointer reaches another pixel.
    if (!(pixel.x == mouse.lastStatusPixel.x && pixel.y == mouse.lastStatusPixel.y)) {
        statusLine = statusLineText(at);
        if (panelImage && utilityPanelStatus)
            utilityPanelStatus(*this, statusLine);
        // The histogram of a single pixel gives way to an active ROI.
        if (flimStore && activeRoiIndex() < 0 && utilityPanelFlimHistogram) {
            const std::vector<std::uint32_t> bins = flimHistogramAt(*this, at);
            utilityPanelFlimHistogram(*this, &bins);
        }
        mouse.lastStatusPixel = pixel;
    }
    bool handled = false;
    if (const int hit = scaleBarHit(*this, p); hit != 0) {
        if (!mouse.scaleBarHover)
            showCursor(*this, hit == 2 ? cursorOpenHand : cursorRotate);
        mouse.scaleBarHover = true;
        handled = true;
    } else if (mouse.scaleBarHover) {
        showCursor(*this, cursorArrow);
        mouse.scaleBarHover = false;
    }
    // The distance ruler follows the mouse.
    const std::int64_t n = lengthMeasure.markPoints.count();
    if (n > 0) {
        const vec2<double> last = *lengthMeasure.markPoints.at(n - 1);
        // Two areas are repainted, the line's former place and its new one; without the first, the
        // old line would stay on screen.
        for (const vec2<double>& q : {mouse.rulerPreviousMouse, p}) {
            // One point of margin on each side: a mark at x = 50 and the pointer at 20 give 19 to
            // 51.
            const rectT<double> r(std::min(last.x, q.x) - 1, std::min(last.y, q.y) - 1, std::abs(q.x - last.x) + 2,
                                  std::abs(q.y - last.y) + 2);
            imageViewCore->setNeedsDisplay(&r);
        }
        mouse.rulerPreviousMouse = p;
        lengthMeasure.labelText = rulerLabelText(p);
        lengthMeasure.labelOrigin = {p.x + 10, p.y - 20};
        if (PositionLengthMeasure::updateLabel)
            PositionLengthMeasure::updateLabel(*this);
    }
    return handled;
}

bool BioImage::mouseDown(const kv::host::Event& e)
{
    // Cleared before the early returns, so a press that does nothing cannot continue an earlier
    // scale-bar drag.
    mouse.scaleBarDrag = false;
    if (!imageViewCore || (contentView() && mainView() && mainView()->isHidden()))
        return false;
    const vec2<double> p = imageViewCore->mouseLocation();
    if (!inside(normalised(imageViewCore->bounds()), p))
        return false;
    mouse.mouseDownPoint = p;
    pushParamHistory();
    PixelPosition at;
    if (!viewPointToPixel(p, at))
        return false;
    const unsigned m = e.modifiers;
    const bool shiftAlone = (m & ModShift) && !(m & (ModCommand | ModOption | ModControl));
    // True for every combination except Option held alone, which falls through to dragging the
    // image out.
    if ((m & ModCommand) || !(m & ModOption) || (m & ModControl) || (m & ModShift)) {
        // A click with F1 held logs the one-based frame, its time and the pixel, then steps to the
        // next frame, so that an object can be followed click by click. On the last frame it logs
        // and beeps.
        if (kv::keys::isDown(kv::keys::keyF1)) {
            kv::log::printText(true, stringf("%ld\t%ld\t%ld\t%ld\n", long(currentFrame + 1),
                                             long(timeOfFrame(currentFrame)), long(at.pixel.x), long(at.pixel.y)));
            if (currentFrame < frameCount() - 1) {
                if (utilityPanelLink)
                    utilityPanelLink(*this, true);
                doUtilDialogEvent(4);
                setNeedsDisplayInRect(nullptr);
            } else {
                kv::host::beep();
            }
            return true;
        }
        if (!shiftAlone) {
            // A press without Shift alone matters here only on the scale bar; false tells the
            // caller that nothing was taken.
            if (scaleBarHit(*this, p) == 0)
                return false;
            showCursor(*this, cursorClosedHand);
            // The offset at the press is kept, because mouseDragged adds the whole distance from
            // the press to it.
            mouse.scaleOffsetAtDown = {preferenceNumber("BioImageScaleOfsX"), preferenceNumber("BioImageScaleOfsY")};
            mouse.scaleBarDrag = true;
            return true;
        }
        lengthMeasure.owner = this;
        // Shift alone adds a ruler mark, stored both in view points and as an image pixel.
        lengthMeasure.addPoint(p.x, p.y, at.pixel.x, at.pixel.y);
        mouse.rulerPreviousMouse = p;
        return true;
    }
    // Option alone: the image is dragged out of its window; a very large
    // rendering goes as its snapshot alone.
    const rectT<int> f = frameRect();
    const vec2<double> k = zoomScale(*this);
    // The limit applies to the displayed size: 20000 unbinned pixels at 50 % zoom are 10000 points
    // and count as large.
    const bool large = std::abs(f.s.x) / std::max(1, binning.x) * k.x >= 8000 ||
                       std::abs(f.s.y) / std::max(1, binning.y) * k.y >= 8000;
    if (beginImageDrag)
        beginImageDrag(*this, large);
    return true;
}

bool BioImage::mouseDragged()
{
    // Without a view a running drag still reports true, so the event stays claimed.
    if (!mouse.scaleBarDrag || !imageViewCore)
        return mouse.scaleBarDrag;
    const vec2<double> p = imageViewCore->mouseLocation();
    // Worked out from the press each time, so rounding does not build up: pressed at 100 with
    // offset 20, the pointer at 130 gives 50.
    const double x = p.x - mouse.mouseDownPoint.x + mouse.scaleOffsetAtDown.x;
    const double y = p.y - mouse.mouseDownPoint.y + mouse.scaleOffsetAtDown.y;
    Pref(kv::Value("BioImageScaleOfsX")).setValue(kv::Value(x));
    Pref(kv::Value("BioImageScaleOfsY")).setValue(kv::Value(y));
    setNeedsDisplayInRect(nullptr);
    return true;
}

void BioImage::mouseUp(const kv::host::Event&)
{
    if (mouse.scaleBarDrag)
        showCursor(*this, cursorOpenHand);
}

void BioImage::endDistanceRuler()
{
    if (lengthMeasure.markPoints.count() == 0)
        return;
    // The owner is set before finish, as it is before addPoint in mouseDown.
    lengthMeasure.owner = this;
    lengthMeasure.finish();
    lengthMeasure.labelText.clear();
}

bool BioImage::keyDown(const kv::host::Event& e)
{
    pushParamHistory();
    const unsigned c = e.keyChar;
    if (e.modifiers & ModCommand) {
        if (c == 'K' || c == 'k') {
            messageT m;
            m.code = 31125;
            message(&m);
            return true;
        }
        if (c == arrowRight) {
            messageT m;
            m.code = 31048;
            message(&m);
            return true;
        }
        // Other Command combinations go to the base class, so they never reach the plain keys
        // below.
        return windowToolPanelT::keyDown(e);
    }
    switch (c) {
    case '[': rotateImageBy(*this, 0.1); return true;
    case ']': rotateImageBy(*this, -0.1); return true;
    case '{': rotateImageBy(*this, 1); return true;
    case '}': rotateImageBy(*this, -1); return true;
    // Space logs the pixel under the pointer: one-based frame, time in seconds, position, then the
    // value if it can be read. The key counts as handled even when the pointer is over no pixel.
    case ' ': {
        PixelPosition at;
        if (databuf_valid && imageViewCore && viewPointToPixel(imageViewCore->mouseLocation(), at)) {
            std::string line = stringf("%ld\t%.3f\t%ld\t%ld", long(currentFrame + 1), timeOfFrame(currentFrame) / 1000,
                                       long(at.pixel.x), long(at.pixel.y));
            const std::int32_t mode = displayMode();
            const std::int64_t index =
                std::int64_t(at.inSubRegion.y) * std::abs(subRect(at.subRegion).s.x) + at.inSubRegion.x;
            // These modes log a stored value as a whole number; modes 3 and 13 below log a
            // calculated one with two decimals, and the rest log no value.
            if (mode == 0 || mode == 1 || mode == 2 || mode == 7 || mode == 12 || mode == 18) {
                double v = 0;
                if (pixelValueAt(v, index, at.subRegion, -1, displayModeChannels(mode, at.channel).first, -1) == 0)
                    line += stringf("\t%ld", long(v));
            } else if (mode == 3 || mode == 13) {
                heapT<float> values;
                const void* pixels = nullptr;
                int type = 0;
                if (valueInDisplayMode(mode, -1, at.subRegion, at.channel, &pixels, values, &type, true) == 0 &&
                    pixels && index < values.count())
                    line += stringf("\t%.2f", double(static_cast<const float*>(pixels)[index]));
            }
            if (mode != 5)
                line += stringf("\t(F%d)", at.channel + 1);
            kv::log::printText(false, line + "\n");
        }
        return true;
    }
    case 27:
        // Esc stops the element animation the panel started.
        if (elementAnimationOn) {
            // The flag is cleared first, so the panel refresh below already sees the animation as
            // off.
            elementAnimationOn = 0;
            if (BioImageUtilDlg::turnSegAnimation)
                BioImageUtilDlg::turnSegAnimation(*this, false);
            updateUtilPanel(*this);
            return true;
        }
        return windowToolPanelT::keyDown(e);
    case arrowUp: doUtilDialogEvent(44); return true;
    case arrowDown: doUtilDialogEvent(43); return true;
    case arrowLeft:
    case arrowRight: {
        const bool right = c == arrowRight;
        // With two or more frames the arrows step through frames, and never reach the element
        // stepping below.
        if (frameCount() >= 2) {
            doUtilDialogEvent(right ? 4 : 10);
            return true;
        }
        // A single frame steps through the data file's elements, as the
        // panel's element buttons do; where the panel shows no such button
        // there is no element to go to, and the key only beeps.
        if (elementNavigation(*this) & (right ? 256 : 1))
            doUtilDialogEvent(right ? 21 : 22);
        else
            kv::host::beep();
        return true;
    }
    default: return windowToolPanelT::keyDown(e);
    }
}

void BioImage::fitWindowToImage(double width, double height)
{
    const bool panels = displayMode() != 5 && shownPanels(*this) > 1;
    auto lowerHalf = [this] {
        if (!imageViewCore)
            return;
        // The lower half is taken from what is visible at the moment of the call: a part 400 high
        // starting at 100 becomes 300 to 500.
        rectT<double> v = normalised(imageViewCore->visibleRect());
        v.o.y += v.s.y / 2;
        v.s.y /= 2;
        imageViewCore->setNeedsDisplay(&v);
    };
    // Stacked panels are laid out on the visible height, so a resize moves them. The lower half is
    // marked before and after it because the visible part differs between the two.
    if (panels)
        lowerHalf();
    // The content never becomes smaller than 20 x 20, even for a tiny or empty image.
    windowToolPanelT::setContentSize(std::max(width, 20.0), std::max(height, 20.0));
    if (panels)
        lowerHalf();
    setModified(true);
}

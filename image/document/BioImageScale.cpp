// The scale bar: a bar of a set length in micrometres over each image panel,
// with an optional length label and, in line-scan images, a vertical time bar.
#include "image/document/BioImageScale.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/windowT.h"
#include "image/document/headerBytes.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/format.h"
#include "platform/status.h"

// Keeps the scale bar's settings, stores them in the image header, draws the bar and lets the user
// edit it in a dialog. barGeometry is the one place where the bar's position is worked out, and
// both drawing and hit testing go through it, so a click meets the bar where it is seen. Drawing
// also remembers the area it covered, which the next drawing uses to have leftovers redrawn. The
// dialog works on the live settings and restores a copy unless it is confirmed.
std::function<std::optional<std::array<std::uint16_t, 3>>(const std::array<std::uint16_t, 3>&)> pickOverlayColor;

namespace {

// Byte offsets into the header, shared by reading and writing so that the two agree. The first six
// name single bytes, the last two the start of a 32-bit float.
enum : int { hScaleFlags = 774, hScaleRed = 775, hScaleGreen = 776, hScaleBlue = 777, hScaleLine = 778,
             hScaleLabel = 779, hPixelSize = 846, hBarSize = 850 };

// Offsets are whole units, cut towards zero: -3.7 becomes -3. An unset preference gives 0.
double offsetPref(const char* key)
{
    return std::trunc(Pref(kv::Value(key)).doubleForKey(0));
}

// Time per scan line of a line-scan image in milliseconds: the frame interval
// spread over the lines of a frame; 1000 when the image gives none.
double msPerScanLine(const BioImage& im)
{
    // A frame interval of 1000 ms over 500 lines gives 2 ms per line. Zero lines are caught before
    // the division.
    const double lines = im.lineScanLines > 0 ? double(im.lineScanLines) : 0;
    const double p = lines > 0 ? im.timeUnitMs() * double(im.frameIntervalTicks) / lines : 0;
    return p > 0 && std::isfinite(p) ? p : 1000.0;
}

bool lineScan(const BioImage* im) { return im && im->isLineScan(); }

rectT<double> unite(const rectT<double>& a, const rectT<double>& b)
{
    // An area without width and height counts as empty; joining it as a point would stretch the
    // result to its origin.
    if (a.s.x == 0 && a.s.y == 0)
        return b;
    const double l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

void invalidateRect(BioImage* im, double l, double t, double r, double b)
{
    // Strips without width or height are dropped, so callers can pass the edges of a cut without
    // testing them.
    if (!im || r <= l || b <= t)
        return;
    const windowRect area(l, t, r - l, b - t);
    im->setNeedsDisplayInRect(&area);
}

} // namespace

std::string scaleBarLabelText(double barMicrons, long ms)
{
    // Short bars get more decimals so that they do not read as zero: 10 gives "10 µm", 0.5 gives
    // "0.5 µm" and 0.05 gives "0.05 µm". A negative time leaves the time part out.
    const char* f = barMicrons >= 1 ? "%.0f µm" : barMicrons >= 0.1 ? "%.1f µm" : "%.2f µm";
    std::string s = stringf(f, barMicrons);
    if (ms >= 0)
        s += stringf(", %ld ms", ms);
    return s;
}

double scaleBarTimeMs(double panelHeight, double zoom, double msPerLine)
{
    // The time bar is the largest power of ten that fits into a fifth of the panel. A height of
    // 500 at zoom 1 with 2 ms per line spans 200 ms, which gives 100 ms. A span that is zero,
    // negative or not finite gives 0.
    const double span = 0.2 * panelHeight / (zoom != 0 ? zoom : 1) * msPerLine;
    if (!(span > 0) || !std::isfinite(span))
        return 0;
    return std::pow(10.0, std::floor(std::log10(span)));
}

void BioImage::ScaleBar::fromImageParam(const std::uint8_t* header, bool native)
{
    const headerBytes::Reader r{header, native};
    pixelSizeUm = r.f32(hPixelSize);
    const float bar = r.f32(hBarSize);
    // A bar length that is zero, negative or not a number is replaced by 100 µm.
    scaleSizeUm = bar > 0 ? bar : 100.0f;
    // Four zero bytes are taken as a header without bar settings. The style members then keep
    // their present values, while the two sizes above have already been read.
    if (header[hScaleFlags] == 0 && header[hScaleRed] == 0 && header[hScaleGreen] == 0 && header[hScaleBlue] == 0)
        return;
    // The top bit is the show flag and the lower seven hold the font size: 0x8C means shown with
    // size 12.
    show = header[hScaleFlags] >> 7;
    fontSize = header[hScaleFlags] & 0x7F;
    for (int c = 0; c < 3; ++c)
        color[c] = std::uint16_t(header[hScaleRed + c] << 8);
    // The low five bits are the line width, bit 6 is left and bit 7 is top: 0x45 means width 5 at
    // the left.
    lineWidth = header[hScaleLine] & 0x1F;
    left = (header[hScaleLine] >> 6) & 1;
    top = header[hScaleLine] >> 7;
    showLabel = (header[hScaleLabel] >> 4) & 1;
}

void BioImage::ScaleBar::toImageParam(std::uint8_t* header, bool native) const
{
    headerBytes::Writer w{header, native};
    // Font size and line width are clamped to their seven and five bits, so that a large value
    // cannot spill into the flag bits beside it.
    w.u8(hScaleFlags, std::uint8_t((show ? 0x80 : 0) | (std::clamp(fontSize, 0, 127) & 0x7F)));
    for (int c = 0; c < 3; ++c)
        w.u8(hScaleRed + c, std::uint8_t(color[c] >> 8));
    w.u8(hScaleLine, std::uint8_t((std::clamp(lineWidth, 0, 31) & 0x1F) | (left ? 0x40 : 0) | (top ? 0x80 : 0)));
    w.u8(hScaleLabel, std::uint8_t(showLabel ? 0x10 : 0));
    w.f32(hPixelSize, pixelSizeUm);
    w.f32(hBarSize, scaleSizeUm);
}

int BioImage::ScaleBar::barGeometry(const rectT<double>& panel, double zoom, vec2<double>& start,
                                    vec2<double>& end) const
{
    // Written as negated comparisons so that a size that is not a number is refused along with
    // zero and negative ones.
    if (!show || !(scaleSizeUm > 0) || !(pixelSizeUm > 0))
        return kStatusError;
    // 10 µm at 0.5 µm per pixel and zoom 2 gives a length of 40.
    double L = zoom * scaleSizeUm / pixelSizeUm;
    if (lineScan(owner)) {
        const rectT<int> first = owner->subImageCount() > 0 ? owner->subRect(0) : owner->frameRect();
        const double W = owner->subRects.count() > 0 ? first.s.x
                                                      : double(owner->frameRect().s.x) / std::max(1, owner->binning.x);
        const double S = std::hypot(double(owner->lineScanEnd.x - owner->lineScanStart.x),
                                    double(owner->lineScanEnd.y - owner->lineScanStart.y));
        L = S > 0 ? scaleSizeUm / pixelSizeUm * std::abs(W) / S : 0;
    }
    double x = left ? panel.left() + 10 : panel.right() - std::max(fontSize / 4, 10) - L;
    x += offsetPref("BioImageScaleOfsX");
    // Room for the label below a bar at the bottom: font size 12 gives 12 + 3 = 15, and small
    // fonts still keep a margin of 10.
    const int m = fontSize + fontSize / 4;
    double y = top ? panel.top() + 10 : panel.bottom() - (m < 11 ? 10 : m) - lineWidth;
    y += offsetPref("BioImageScaleOfsY");
    start = {x, y};
    end = {x + L, y};
    return kStatusOK;
}

int BioImage::ScaleBar::hitTest(const rectT<double>& panel, double zoom, vec2<double> p) const
{
    vec2<double> a, b;
    if (barGeometry(panel, zoom, a, b) != 0)
        return 0;
    // A hit is within 6 units of the horizontal bar. A bar that cannot be drawn cannot be hit
    // either.
    return distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) < 6 ? 2 : 0;
}

void BioImage::ScaleBar::draw(kv::Canvas& c, const rectT<double>& panel, double zoom, double vzoom)
{
    vec2<double> a, b;
    // Taken before the geometry is computed, because lastArea is overwritten further down while
    // the old area is still needed for the comparison.
    const rectT<double> old = lastArea;
    if (barGeometry(panel, zoom, a, b) != 0) {
        lastArea = {};
        return;
    }
    kv::CanvasStateScope scope(c);
    const kv::Color colour{color[0] / 65535.0, color[1] / 65535.0, color[2] / 65535.0, 1.0};
    c.setStrokeColor(colour);
    c.setFillColor(colour);
    c.setLineWidth(lineWidth);
    c.setBlendMode(kv::BlendMode::Normal);
    kv::CanvasPath path;
    path.moveTo(a.x, a.y);
    path.lineTo(b.x, b.y);
    // The area is two units larger than the line on each side and grows below with the time bar
    // and the label.
    rectT<double> area(a.x - 2, a.y - lineWidth / 2.0 - 2, b.x - a.x + 4, lineWidth + 4.0);

    const bool scan = lineScan(owner);
    long ms = -1;
    if (scan) {
        const double p = msPerScanLine(*owner);
        const double T = scaleBarTimeMs(std::abs(panel.s.y), zoom, p);
        ms = long(T);
        // T / p is the number of scan lines, so 100 ms at 2 ms per line and a vertical zoom of 2
        // gives a height of 100. The bar runs down from a top bar and up from a bottom one, which
        // keeps it inside the panel.
        const double h = T / p * vzoom * (top ? 1 : -1);
        const vec2<double> outer = left ? a : b;
        path.moveTo(outer.x, outer.y);
        path.lineTo(outer.x, outer.y + h);
        area = unite(area, rectT<double>(outer.x - 2, std::min(outer.y, outer.y + h) - 2, 4, std::abs(h) + 4));
    }

    if (showLabel && fontSize > 0) {
        const std::string text = scaleBarLabelText(scaleSizeUm, ms);
        c.setFont(kv::Font{"Helvetica", double(fontSize), false, false});
        const kv::TextMetrics m = c.measureText(text);
        double x;
        if (scan) {
            // With a time bar the label starts 5 units inside the outer end, clear of the vertical
            // line; otherwise it is centred under the bar. In both cases it is held 2 units away
            // from the panel edge on its own side.
            x = left ? std::max(a.x + 5, panel.left() + 2) : std::min(b.x - 5, panel.right() - 2) - m.width;
        } else {
            x = (a.x + b.x - m.width) / 2;
            x = left ? std::max(x, panel.left() + 2) : std::min(x, panel.right() - 2 - m.width);
        }
        const double textTop = a.y + lineWidth / 2.0 + fontSize / 4.0;
        // Text is placed by its baseline, hence the ascent added to the top of the label.
        c.drawText({x, textTop + m.ascent}, text);
        area = unite(area, rectT<double>(x - 2, textTop - 2, m.width + 4, m.ascent + m.descent + 4));
    }

    // Whatever of the previous area the new one does not cover is redrawn, so
    // that a moved bar leaves no trace.
    if (old.s.x != 0 || old.s.y != 0) {
        const double l = std::max(old.left(), area.left()), r = std::min(old.right(), area.right());
        const double t = std::max(old.top(), area.top()), bo = std::min(old.bottom(), area.bottom());
        // Without an overlap the whole old area is redrawn. Otherwise the part outside the new one
        // is split into strips above, below, left and right of the overlap, and unchanged sides
        // yield empty strips.
        if (r <= l || bo <= t) {
            invalidateRect(owner, old.left(), old.top(), old.right(), old.bottom());
        } else {
            invalidateRect(owner, old.left(), old.top(), old.right(), t);
            invalidateRect(owner, old.left(), bo, old.right(), old.bottom());
            invalidateRect(owner, old.left(), t, l, bo);
            invalidateRect(owner, r, t, old.right(), bo);
        }
    }
    lastArea = area;
    c.strokePath(path);
}

namespace {

// A missing content view or item is passed over silently, here and in showItem.
void enableItem(windowT& w, long tag, bool on)
{
    if (kv::host::View* content = w.contentView())
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setEnabled(on);
}

void showItem(windowT& w, long tag, bool on)
{
    if (kv::host::View* content = w.contentView())
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setHidden(!on);
}

// The corner matrices are pairs of radio buttons: the first cell's tag and the second's.
void selectCell(windowT& w, long first, long second, bool firstCell)
{
    w.setItemInteger(first, firstCell ? 1 : 0);
    w.setItemInteger(second, firstCell ? 0 : 1);
}

} // namespace

int BioImage::ScaleBar::runDialog(BioImage& image)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageSetScale") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::DialogHost* host = kv::host::dialogHost();
    const bool sheet = host && image.window() && dialog.window();
    if (sheet)
        host->beginSheet(dialog.window(), image.window());
    // A chosen colour goes straight into the members while the dialog is open, so leaving without
    // OK has to put this copy back.
    const ScaleBar kept = *this;
    const bool planes = image.planeCount >= 2;
    dialog.setItemInteger(9, show);
    dialog.setItemText(6, "%.3f", double(pixelSizeUm));
    dialog.setItemText(21, "%.3f", image.zStepUm > 0 ? double(image.zStepUm) : 1.0);
    // The values are read back from the fields, and so carry the same rounding as a field that is
    // left untouched.
    const double shownSize = dialog.itemDoubleValue(6), shownStep = dialog.itemDoubleValue(21);
    enableItem(dialog, 20, planes);
    enableItem(dialog, 21, planes);
    dialog.setItemInteger(26, showLabel);
    dialog.setItemText(7, "%.1f", double(scaleSizeUm));
    dialog.setItemInteger(12, fontSize);
    dialog.setItemInteger(13, lineWidth);
    selectCell(dialog, 15, 16, left != 0);
    selectCell(dialog, 17, 18, top != 0);
    long tag = 0;
    for (;;) {
        // Repeated on each pass, since every event may change the pixel size or the label box. The
        // bar can only be switched on with a positive pixel size.
        enableItem(dialog, 9, dialog.itemDoubleValue(6) > 0);
        showItem(dialog, 11, dialog.isItemChecked(26));
        showItem(dialog, 12, dialog.isItemChecked(26));
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        if (tag == 15 || tag == 16)
            selectCell(dialog, 15, 16, tag == 15);
        else if (tag == 17 || tag == 18)
            selectCell(dialog, 17, 18, tag == 17);
        else if (tag == 10 && pickOverlayColor)
            if (auto chosen = pickOverlayColor({color[0], color[1], color[2]}))
                for (int c = 0; c < 3; ++c)
                    color[c] = (*chosen)[std::size_t(c)];
    }
    if (tag == 1 && host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    // Input that is not a finite number falls back to the value held before.
    auto number = [&](long t, double fallback) {
        const double v = dialog.itemDoubleValue(t);
        return std::isfinite(v) ? v : fallback;
    };
    // The calibration fields show three decimals: a field left as it was shown
    // keeps the value it stands for, so that OK does not round a pixel size of
    // 0.1687 µm to 0.169 or one of 0.0004 µm to nothing.
    auto calibration = [&](long t, double shown, float stored) {
        const double v = number(t, stored);
        return v == shown ? stored : float(v);
    };
    if (tag == 1) {
        show = dialog.isItemChecked(9) ? 1 : 0;
        const float size = calibration(6, shownSize, pixelSizeUm);
        // The image is marked as modified here only when the pixel size really changes.
        if (size != pixelSizeUm) {
            pixelSizeUm = size;
            image.setModified(true);
        }
        if (planes)
            image.zStepUm = calibration(21, shownStep, image.zStepUm > 0 ? image.zStepUm : 1.0f);
        scaleSizeUm = float(number(7, scaleSizeUm));
        // The limits match what the header can store: 127 for the font size and 31 for the line
        // width.
        fontSize = std::int32_t(std::clamp(number(12, fontSize), 0.0, 127.0));
        showLabel = dialog.isItemChecked(26) ? 1 : 0;
        lineWidth = std::int32_t(std::clamp(number(13, lineWidth), 1.0, 31.0));
        left = dialog.isItemChecked(15) ? 1 : 0;
        top = dialog.isItemChecked(17) ? 1 : 0;
    } else {
        *this = kept;
    }
    // The sheet was begun only under this same condition, and it is ended after OK as well as
    // after a cancel.
    if (sheet)
        host->endSheet(dialog.window());
    return tag == 1 ? kStatusOK : kStatusCancelled;
}

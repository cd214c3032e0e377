// Drawing of an image's panels into its view: the part of the display buffer
// behind a source rectangle of the stacked frame is drawn through the panel's
// colour table (Merge: the switched-on channels added in a bitmap of our own),
// followed by the overlay image, the pixel masks (through the registration of
// the current frame), the scale bar, the time label and the line segments.
// Also the view's drawing pass and the mapping of view points to pixels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "containers/standardizedRect.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/pixelBuffer.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "platform/status.h"

// Turns rectangles of the frame, whose channels are stacked one below another, into canvas
// drawing, and turns view points back into pixels. drawViewRect cuts the view into one band per
// channel and asks for the bands in turn through drawPixelsInRect; drawBioImagePanelCore finds the
// buffer part and its destination, then puts masks, label and lines on top. While a channel is
// drawn, displayRange and the LUT index are switched to its record and put back afterwards. The
// point functions undo the same band layout through panelOfPoint, so a change to the layout on one
// side must be made on the other too.
std::function<void(BioImage&, const rectT<double>&, double, double)> BioImage::drawImageScaleBar =
    [](BioImage& im, const rectT<double>& dest, double kx, double ky) {
        if (kv::Canvas* c = kv::currentCGContext())
            im.scaleBar.draw(*c, dest, kx, ky);
    };
// Empty until it is set; drawLengthRubberBand tests it before the call and otherwise draws just
// the marked points.
std::function<vec2<double>(BioImage&)> BioImage::mouseLocationInView;
// Shared by all images. The label code reads flags[6] as on, flags[7] as left instead of right and
// flags[8] as top instead of bottom.
BioImage::LabelStyle BioImage::imageLabelStyle;
// 16-bit components, divided by 65535 before use: 32768 gives about 0.5, so the masks are half red
// and half blue.
std::uint16_t BioImage::maskColor[3] = {32768, 0, 32768};

namespace {

// Edge mapping of a rectangle from space U to space V, in integers.
rectT<int> mapRectInt(const rectT<int>& r, const rectT<int>& u, const rectT<int>& v)
{
    // The arithmetic is 64-bit because the product of an offset and a width can exceed an int.
    // Division truncates: with u 512 wide and v 256 wide, both starting at 0, x = 101 gives 50. A
    // zero-width u would divide by zero, so everything then lands on v's left edge.
    auto mapX = [&](std::int64_t x) -> std::int64_t {
        const std::int64_t uw = std::abs(u.s.x);
        return uw == 0 ? v.left() : v.left() + (x - u.left()) * std::abs(v.s.x) / uw;
    };
    auto mapY = [&](std::int64_t y) -> std::int64_t {
        const std::int64_t uh = std::abs(u.s.y);
        return uh == 0 ? v.top() : v.top() + (y - u.top()) * std::abs(v.s.y) / uh;
    };
    // Both edges are mapped and the size is taken from their difference, so two rectangles that
    // share an edge still share it after rounding.
    const std::int64_t x0 = mapX(r.left()), x1 = mapX(r.right()), y0 = mapY(r.top()), y1 = mapY(r.bottom());
    return rectT<int>(int(std::min(x0, x1)), int(std::min(y0, y1)), int(std::abs(x1 - x0)), int(std::abs(y1 - y0)));
}

template <class R>
rectT<double> mapRectDouble(const R& r, const rectT<double>& u, const rectT<double>& v)
{
    auto mapX = [&](double x) { return u.s.x == 0 ? v.left() : v.left() + (x - u.left()) * std::abs(v.s.x) / std::abs(u.s.x); };
    auto mapY = [&](double y) { return u.s.y == 0 ? v.top() : v.top() + (y - u.top()) * std::abs(v.s.y) / std::abs(u.s.y); };
    const double x0 = mapX(r.left()), x1 = mapX(r.right()), y0 = mapY(r.top()), y1 = mapY(r.bottom());
    return rectT<double>(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
}

rectT<double> toDouble(const rectT<int>& r)
{
    return rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
}

// The destination as integers: origin and size truncated.
rectT<int> truncated(const rectT<double>& d)
{
    return rectT<int>(int(d.left()), int(d.top()), int(std::abs(d.s.x)), int(std::abs(d.s.y)));
}

// The source widened to whole bins.
rectT<int> widen(const rectT<int>& r, int bx, int by)
{
    // The origin goes down to a bin boundary, and the size gains a bin plus one for each pixel the
    // origin was off. With bx = 4, x = 5 and width 10 the result starts at 4 and is 4 * (2 + 1 +
    // 1) = 16 wide, which covers 5 to 15. Even with a bin of 1 the result is one pixel larger, so
    // callers have to cut it to the buffer.
    return rectT<int>(r.o.x - r.o.x % bx, r.o.y - r.o.y % by, bx * (r.s.x / bx + r.o.x % bx + 1),
                      by * (r.s.y / by + r.o.y % by + 1));
}

// r cut to the part of it inside bounds (both non-negative); empty when they do not meet.
rectT<int> within(const rectT<int>& r, const rectT<int>& bounds)
{
    const int x0 = std::max(r.left(), bounds.left()), x1 = std::min(r.right(), bounds.right());
    const int y0 = std::max(r.top(), bounds.top()), y1 = std::min(r.bottom(), bounds.bottom());
    return rectT<int>(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

kv::CanvasRect canvasRect(const rectT<double>& r)
{
    return {r.o.x, r.o.y, r.s.x, r.s.y};
}

// A 1-bit mask of w x h pixels, most significant bit first, from a stream of w
// bits a row (rows running on, least significant bit first).
struct MaskRecord {
    // The mask in rec is given the address of bits, so bits must stay unchanged and alive for as
    // long as rec is drawn.
    CGrec rec;
    std::vector<unsigned char> bits;
};

} // namespace

int BioImage::drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                    const rectT<double>* dirty, std::int64_t drawingMode, bool drawOverlays,
                                    const ImageDeformParam* transform, bool)
{
    // A pending render comes first because the buffer read below would otherwise still hold the
    // old picture. Its error ends the drawing before anything reaches the canvas.
    if (needsRender.load() != 0)
        if (int st = renderFrame(-1))
            return st;
    kv::Canvas* canvas = kv::currentCGContext();
    if (!canvas)
        return kStatusError;
    const rectT<int> F = frameRect();
    const int P = std::max(1, displayChannelCount());
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    const int fh = std::abs(F.s.y);
    const rectT<int> S = standardizedRect(rectT<int>(F.o.x, F.o.y, F.s.x, P * fh));
    // The stacked frame cut to whole bins, the area that the display buffer's imageRect stands
    // for. A width of 1023 at a bin of 2 becomes 1022, as the odd sensor column has no buffer
    // pixel.
    const rectT<int> A(S.o.x - S.o.x % bx, S.o.y - S.o.y % by, S.s.x - S.s.x % bx, S.s.y - S.s.y % by);
    int status = 0;

    // ---- masks of the sub-images
    std::vector<MaskRecord> masks;
    bool masksReady = false;
    if (showPixelMasks == 1 && validateFrameMasks(*this)) {
        masksReady = true;
        for (std::int64_t i = 0; i < subImageCount() && masksReady; ++i) {
            // Tiled images take the size of sub-image 0 for all their masks.
            const rectT<int> r = subRect(isTiled() ? 0 : i);
            const int w = std::abs(r.s.x), h = std::abs(r.s.y);
            MaskRecord m;
            const std::int64_t rowBytes = (w + 7) / 8;
            m.bits.assign(std::size_t(rowBytes * h), 0);
            // Without a mask, or with one shorter than w * h bits, the bits not covered stay 0 and
            // nothing is painted there.
            const heapT<unsigned char>* src = pixelMasks.at(i);
            const unsigned char* s = src ? src->data() : nullptr;
            const std::int64_t available = src ? src->count() * 8 : 0;
            for (std::int64_t y = 0; s && y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) {
                    // Source rows run on without padding, while target rows start on a byte. With
                    // w = 10, pixel (1, 1) is source bit 11, that is byte 1, bit 3; in the target,
                    // at 2 bytes a row, it is byte 2 with mask 0x40.
                    const std::int64_t b = y * w + x;
                    if (b < available && (s[b / 8] >> (b % 8)) & 1)
                        m.bits[std::size_t(y * rowBytes + x / 8)] |= std::uint8_t(0x80u >> (x % 8));
                }
            // An empty sub-image makes the whole call fail below, before any pixels are drawn.
            if (w <= 0 || h <= 0) {
                status = kStatusError;
                masksReady = false;
                break;
            }
            masks.push_back(std::move(m));
        }
        // The addresses of the bits are taken in a second pass, once masks has stopped growing,
        // since growth could move the records. Nothing may be added to masks after this.
        for (MaskRecord& m : masks) {
            const std::size_t i = std::size_t(&m - masks.data());
            const rectT<int> r = subRect(isTiled() ? 0 : std::int64_t(i));
            const int w = std::abs(r.s.x), h = std::abs(r.s.y);
            m.rec.image = kv::CanvasMask{m.bits.data(), w, h, (w + 7) / 8, true};
        }
        if (status != 0)
            return status;
    }
    const DeformCorrectT::ShiftRotate* registration = frameRegistration();
    // Places each mask by the same source-to-destination mapping as the picture. shiftPanels moves
    // it down by whole frame heights, so the masks made once serve each channel's panel.
    auto drawMasks = [&](int shiftPanels) {
        if (!masksReady)
            return;
        const kv::Color colour{maskColor[0] / 65535.0, maskColor[1] / 65535.0, maskColor[2] / 65535.0, 1.0};
        for (std::size_t i = 0; i < masks.size(); ++i) {
            rectT<int> r = subRectInSensorPixels(std::int64_t(i));
            r.o.y += shiftPanels * fh;
            const rectT<double> R = mapRectDouble(r, toDouble(source), dest);
            // One scope per mask: without it the shift, rotation and flip of one mask would add to
            // those of the next.
            kv::CanvasStateScope state(*canvas);
            if (registration) {
                // View points per registration unit: a bin of 2 at 50 percent zoom gives 1. The
                // vertical factor also holds the aspect percentage, hence 0.0001.
                const double sx = bx * zoomPercent * 0.01, sy = by * zoomPercent * aspectPercent * 0.0001;
                const double ox = R.left() - double(std::int64_t(F.left() / bx * sx));
                const double oy = R.top() - double(std::int64_t(F.top() / by * sy));
                canvas->translate(-registration->x * sx, -registration->y * sy);
                // This translate, the rotation and the reverse translate together turn the mask
                // about (ox, oy) instead of the canvas origin. Changing their order would move the
                // centre of rotation.
                canvas->translate(ox, oy);
                canvas->rotate(-registration->angle);
                canvas->translate(-ox, -oy);
            }
            canvas->setFillColor(colour);
            canvas->setBlendMode(kv::BlendMode::Normal);
            // Mirrors the mask top to bottom inside R without moving R: y becomes 2 * R.o.y +
            // R.s.y - y. For R from 10 to 30, 10 goes to 30 and 30 to 10.
            canvas->translate(0, 2 * R.o.y + R.s.y);
            canvas->scale(1, -1);
            canvas->drawMask(canvasRect(R), *masks[i].rec.image);
        }
    };
    // Returns the buffer part for src and where it goes in the view. The scale comes from the pair
    // from and to, not from src, so a src cut to one panel keeps its place and size. The widened
    // part may reach past the destination: a source of 100 drawn 200 points wide gives 101 pixels
    // on 202 points.
    auto drawBuffer = [&](const rectT<int>& src, const rectT<int>& from, const rectT<double>& to) {
        // The widened source stops at the edges of the buffer: past them there are
        // no pixels, and a destination mapped from the part beyond would stretch
        // the picture that is there across it.
        const rectT<int> wide = within(widen(src, bx, by), A);
        const rectT<int> bufferRect = mapRectInt(wide, A, imageRect);
        const rectT<double> destRect = toDouble(mapRectInt(wide, from, truncated(to)));
        return std::pair{bufferRect, destRect};
    };
    // Draws the linked image over the same source area with its own placement. It is skipped after
    // a failed panel, and a link to the image itself is ignored because it would call back into
    // this drawing without end. Its status becomes the result of the call.
    auto overlay = [&](int p, const rectT<int>& src, const rectT<double>& to) {
        BioImage* other = overlayLink.linked;
        if (status != 0 || !other || other == this)
            return;
        ImageDeformParam placement;
        placement.offsetX = overlayLink.offset[0];
        placement.offsetY = overlayLink.offset[1];
        placement.scaleX = overlayLink.scale[0];
        placement.scaleY = overlayLink.scale[1];
        placement.rotation = overlayLink.rotation;
        status = other->drawPixelsInRect(p, src, to, dirty, overlayLink.mode, drawOverlays, &placement, true);
    };

    if (P == 1) {
        auto [bufferRect, destRect] = drawBuffer(source, source, dest);
        status = drawDisplayRect(bufferRect, destRect, int(drawingMode), transform, nullptr);
        overlay(panel, source, dest);
        drawMasks(0);
    } else {
        // Drawing a channel redirects displayRange to that channel's record; the pointer kept here
        // is put back after the branches, together with its LUT index.
        DisplayRangeRecord* saved = displayRange;
        if (panel >= 1) {
            DisplayRangeRecord* record = displayRangeRecord(panel);
            const int top = F.o.y + panel * fh, bottom = top + fh;
            // A panel that lies wholly outside the source is no error: nothing is drawn and the
            // status stays 0. With fh = 512, panel 1 covers rows 512 to 1024 of a frame that
            // starts at 0.
            if (record && !(source.bottom() < top || source.top() > bottom)) {
                displayRange = record;
                ImageBase::setLutIndex(record->lutIndex, 0);
                rectT<int> src = source;
                if (src.top() < top)
                    src.setTop(top);
                auto [bufferRect, destRect] = drawBuffer(src, source, dest);
                status = drawDisplayRect(bufferRect, destRect, int(drawingMode), transform, nullptr);
                drawMasks(panel);
            }
        } else if (source.top() < F.o.y + fh) {
            rectT<int> src = source;
            rectT<double> remembered = dest;
            // A source that runs into the next panel is cut, and the overlay gets the matching
            // share of the destination. For rows 0 to 768 on 384 points with fh = 512, remembered
            // is 256 points high.
            if (src.bottom() > F.o.y + fh) {
                src.setBottom(F.o.y + fh);
                remembered = mapRectDouble(src, toDouble(source), dest);
            }
            // Display mode 3 has its own range record; other modes start from channel 0. For Merge
            // this is only a starting value, as drawMergeComposite switches records itself.
            DisplayRangeRecord* record = displayMode_ == 3 ? &displayRanges[ratioRecordBase] : &displayRanges[0];
            displayRange = record;
            ImageBase::setLutIndex(record->lutIndex, 0);
            auto [bufferRect, destRect] = drawBuffer(src, source, dest);
            if (displayMode_ == 5)
                status = drawMergeComposite(bufferRect, destRect, P);
            else
                status = drawDisplayRect(bufferRect, destRect, int(drawingMode), transform, nullptr);
            overlay(0, src, remembered);
            drawMasks(0);
        }
        // Also undoes the record that the Merge drawing leaves set to the last channel it added.
        if (saved) {
            displayRange = saved;
            ImageBase::setLutIndex(saved->lutIndex, 0);
        }
    }

    // ---- scale bar, time label, line segments
    if (drawImageScaleBar && source.s.x != 0 && source.s.y != 0)
        drawImageScaleBar(*this, dest, dest.s.x / source.s.x, dest.s.y / source.s.y);
    const LabelStyle& style = imageLabelStyle;
    std::optional<std::string> text;
    // A label needs at least two frames and valid data, as well as its switch.
    if (style.flags[6] && frameCount_ >= 2 && databuf_valid)
        text = currentTimeText();
    if (text && !text->empty()) {
        const kv::Color colour{style.color[0] / 65535.0, style.color[1] / 65535.0, style.color[2] / 65535.0, 1.0};
        std::optional<kv::Font> font;
        if (style.fontSize > 0)
            font = kv::Font{"Helvetica", double(style.fontSize), true, false};
        const kv::AttributedString label = attributedStringWith(*text, textAttributes(font, colour));
        // The width is measured because right-aligned text has to start at its left end: with a
        // right edge of 300 and a width of 40, x is 255. The height is not measured; the font size
        // stands for it at the bottom edge.
        const double width = canvas->measureAttributedString(label).width;
        const double x = style.flags[7] ? dest.left() + 5 : dest.right() - 5 - width;
        const double y = style.flags[8] ? dest.top() + 5 : dest.bottom() - 5 - style.fontSize;
        canvas->drawAttributedString(label, {x, y, 0, 0});
    }
    if (lineSegments.count() > 0) {
        kv::CanvasStateScope state(*canvas);
        canvas->setStrokeColor(kv::Color{1, 0, 0, 1});
        kv::CanvasPath path;
        const rectT<double> from = toDouble(source);
        for (std::int64_t i = 0; i < lineSegments.count(); ++i) {
            const vec2<vec2<double>>& seg = *lineSegments.at(i);
            auto map = [&](const vec2<double>& p) {
                // Segment points are in binned pixels and are multiplied up to the units of
                // source. A rectangle of size zero carries the point through the mapping, and its
                // origin is the result.
                const rectT<double> r = mapRectDouble(rectT<double>(p.x * bx, p.y * by, 0, 0), from, dest);
                return r.o;
            };
            const auto a = map(seg.x), b = map(seg.y);
            path.moveTo(a.x, a.y);
            path.lineTo(b.x, b.y);
        }
        if (!path.isEmpty())
            canvas->strokePath(path);
    }
    // A failed panel or overlay does not stop the scale bar, label and segments; its status is
    // reported only here.
    return status;
}

// bufferRect is the area in the first channel's panel; the same area is read from the panels below
// it for the other channels. displayRange and the LUT index are left on the last channel used, so
// the caller must restore them.
int BioImage::drawMergeComposite(const rectT<int>& bufferRect, const rectT<double>& destRect, int panels)
{
    // The channels' colours are added with saturation (the plus-lighter blend)
    // into a premultiplied RGBA bitmap, then the bitmap is drawn upright.
    const int w = std::abs(bufferRect.s.x), h = std::abs(bufferRect.s.y);
    if (w <= 0 || h <= 0)
        return 0;
    const int iw = std::abs(imageRect.s.x), ih = std::abs(imageRect.s.y);
    // The step from one channel to the next in the buffer: with 1024 rows and 2 panels it is 512,
    // so row 10 of channel 1 is read from row 522. The loop header adds it, so channels that are
    // switched off still advance the position.
    const int panelRows = panels > 0 ? ih / panels : 0;
    const unsigned char* pixels = displayPixels.data();
    // The buffer holds one byte per pixel, a colour table index, and must be complete before it is
    // indexed.
    if (!pixels || displayPixels.count() < std::int64_t(iw) * ih)
        return kStatusError;
    // Starts fully transparent; pixels outside the buffer, or with no channel switched on, stay
    // that way.
    std::vector<unsigned char> bitmap(std::size_t(w) * std::size_t(h) * 4, 0);
    bool firstDrawn = false;
    int status = 0;
    rectT<int> src = bufferRect;
    for (int j = 0; j < panels && status == 0; ++j, src.o.y += panelRows) {
        if (j >= maxChannels || channelSwitches[j] != 1)
            continue;
        displayRange = &displayRanges[j];
        ImageBase::setLutIndex(displayRanges[j].lutIndex, 0);
        const LutFound lut = findLut(activeLutIndex);
        if (!lut.found) {
            // Ends the adding, but what the earlier channels gave is still drawn, and the error is
            // returned.
            status = kStatusError;
            break;
        }
        for (int y = 0; y < h; ++y) {
            const int by = src.o.y + y - imageRect.top();
            if (by < 0 || by >= ih)
                continue;
            for (int x = 0; x < w; ++x) {
                const int bx = src.o.x + x - imageRect.left();
                if (bx < 0 || bx >= iw)
                    continue;
                const unsigned index = pixels[std::size_t(by) * iw + bx];
                // Table entries hold red, green and blue from bit 16 downwards. Without a table
                // the index becomes a grey: 128 gives 0xFF808080.
                const std::uint32_t c = lut.colorSpace ? lut.colorSpace[index] : (0xFF000000u | index * 0x010101u);
                unsigned char* o = &bitmap[(std::size_t(y) * w + x) * 4];
                const unsigned rgba[4] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255};
                // The first channel is stored and later ones are added up to 255, so 200 + 100
                // gives 255. Alpha is 255 wherever a colour is written, which keeps the bitmap
                // valid as premultiplied.
                for (int k = 0; k < 4; ++k)
                    o[k] = firstDrawn ? (unsigned char)std::min(255u, o[k] + rgba[k]) : (unsigned char)rgba[k];
            }
        }
        firstDrawn = true;
    }
    const kv::CanvasImage image{bitmap.data(), w, h, std::ptrdiff_t(w) * 4, kv::PixelFormat::RGBA8888Premultiplied};
    const bool interpolate = Pref(kv::Value("BioImageInterpolatePixels")).boolForKey(true);
    drawCGImageInRect(&image, destRect, 0, true, {}, std::nullopt, !interpolate);
    return status;
}

// ---------------------------------------------------------------- the view's drawing pass

void BioImage::drawViewRect(rectT<double>* dirty, const rectT<double>* area)
{
    // Enlarges the caller's own rectangle by 2 points on each side; the caller sees the change.
    if (dirty) {
        dirty->o.x -= 2;
        dirty->o.y -= 2;
        dirty->s.x += 4;
        dirty->s.y += 4;
    }
    const int P = std::max(1, displayChannelCount());
    const bool merge = displayMode_ == 5;
    rectT<double> panelView = totalR;
    if (P >= 2)
        panelView.s.y = std::abs(panelView.s.y) / P;
    // Side by side, P channels share the visible height, and each band shows the same part of its
    // panel. With 3 channels, a totalR height of 600 and 300 visible, a panel is 200 high and its
    // band 100. In Merge the one panel drawn has the whole visible height.
    rectT<double> visible = area ? *area : visibleRect();
    if (!merge && P >= 2)
        visible.s.y = std::abs(visible.s.y) / P;
    visible = standardizedRect(visible);
    panelView = standardizedRect(panelView);
    rectT<double> D;
    {
        const double l = std::max(panelView.left(), visible.left()), r = std::min(panelView.right(), visible.right());
        const double t = std::max(panelView.top(), visible.top()), b = std::min(panelView.bottom(), visible.bottom());
        // The part of a panel to draw; all zero when the picture is scrolled out of sight, and
        // drawPanels then does nothing.
        D = r > l && b > t ? rectT<double>(l, t, r - l, b - t) : rectT<double>(0, 0, 0, 0);
    }
    auto drawPanels = [&](std::int64_t mode) {
        if (D.s.x == 0 && D.s.y == 0)
            return;
        const rectT<int> F = frameRect();
        const rectT<double> f = mapRectDouble(D, panelView, toDouble(F));
        // Converting a double outside the int range is undefined in C++, and NaN fails both
        // comparisons, so such values become INT_MIN.
        auto toInt = [](double v) -> int {
            return v >= double(INT_MIN) && v <= double(INT_MAX) ? int(v) : INT_MIN;
        };
        rectT<int> source(toInt(f.o.x), toInt(f.o.y), toInt(f.s.x), toInt(f.s.y));
        rectT<double> d = D;
        // Each turn moves the source down by one frame height and the destination by one band.
        // Merge needs a single turn because its channels are combined within panel 0.
        for (int i = 0; i < (merge ? 1 : P); ++i) {
            drawPixelsInRect(i, source, d, dirty, mode, false, nullptr, true);
            source.o.y += std::abs(frameRect().s.y);
            d.o.y += visible.s.y;
        }
    };
    drawPanels(0);
    // The previous frame is drawn over the current one, by making it current for a moment. Frame 0
    // has no predecessor and is left out.
    if (overlayPreviousFrame && currentFrame > 0) {
        const std::int64_t shown = currentFrame;
        setCurrentFrame(shown - 1, false);
        std::int16_t luts[displayRangeRecordCount];
        // All records are changed, not just the current one, since each panel selects its own
        // record while drawing.
        for (int k = 0; k < displayRangeRecordCount; ++k) {
            luts[k] = displayRanges[k].lutIndex;
            displayRanges[k].lutIndex = 8007;
        }
        renderFrame(-1);
        drawPanels(34);
        // Frame and LUT indices go back first and the render comes last, so that the display
        // buffer again holds the frame shown.
        setCurrentFrame(shown, false);
        for (int k = 0; k < displayRangeRecordCount; ++k)
            displayRanges[k].lutIndex = luts[k];
        renderFrame(-1);
    }
    drawLengthRubberBand();
    kv::Canvas* canvas = kv::currentCGContext();
    if (canvas && maskEditState == 2) {
        kv::CanvasStateScope state(*canvas);
        canvas->setStrokeColor(kv::Color{maskColor[0] / 65535.0, maskColor[1] / 65535.0, maskColor[2] / 65535.0, 1.0});
        kv::CanvasPath path;
        // trackRect is used without mapping, so it must be in view coordinates.
        path.addRect({trackRect.o.x, trackRect.o.y, trackRect.s.x, trackRect.s.y});
        canvas->strokePath(path);
    }
}

// Joins the marked points, which are taken as view coordinates, and runs on to the mouse so that
// the open end follows it. With a single mark the band is one line from the mark to the mouse.
void BioImage::drawLengthRubberBand()
{
    kv::Canvas* canvas = kv::currentCGContext();
    const listT<vec2<double>>& points = lengthMeasure.markPoints;
    if (!canvas || points.count() == 0)
        return;
    kv::CanvasStateScope state(*canvas);
    canvas->setStrokeColor(kv::Color{0, 1, 0, 1});
    kv::CanvasPath path;
    path.moveTo(points.at(0)->x, points.at(0)->y);
    for (std::int64_t i = 1; i < points.count(); ++i)
        path.lineTo(points.at(i)->x, points.at(i)->y);
    if (mouseLocationInView) {
        const vec2<double> m = mouseLocationInView(*this);
        path.lineTo(m.x, m.y);
    }
    if (!path.isEmpty())
        canvas->strokePath(path);
}

// ---------------------------------------------------------------- view points

namespace {

// The panel of a view point and y moved into panel 0; the quotient test of the
// frame mapping (asQuotient) or the truncated panel of the buffer mapping.
int panelOfPoint(BioImage& im, std::int64_t frame, double& y, bool asQuotient)
{
    // In Merge or with a single channel the view is one panel, so y stays as it is.
    const int P = im.displayChannelCount(frame, -1);
    if (im.displayMode_ == 5 || P <= 1)
        return 0;
    const rectT<double> v = im.visibleRect();
    const double H = std::abs(v.s.y) / P;
    const double top = std::min(v.o.y, v.o.y + v.s.y);
    if (H == 0)
        return 0;
    // With 300 points visible and 3 channels H is 100, so y = 250 from the top gives 2.5: panel 2,
    // and y becomes 50. Points above the view count as panel 0 with y unchanged. There is no upper
    // limit, so callers must check for a panel past the last.
    const double q = (y - top) / H;
    if (asQuotient) {
        if (q < 1.0)
            return 0;
        const int p = int(q);
        y -= p * H;
        return p;
    }
    const int t = int(q);
    if (t >= 1)
        y -= t * H;
    return std::max(t, 0);
}

} // namespace

// Maps a view point to the display buffer, with y already moved into panel 0 and frame used only
// for the channel count. The result is not limited to the buffer.
vec2<double> BioImage::tileIndexAtPoint(std::int32_t* panel, std::int64_t frame, double x, double y)
{
    const int p = panelOfPoint(*this, frame, y, false);
    if (panel)
        *panel = p;
    const rectT<double> t = totalR;
    const double il = std::min(imageRect.o.x, imageRect.o.x + imageRect.s.x);
    const double it = std::min(imageRect.o.y, imageRect.o.y + imageRect.s.y);
    const double tl = std::min(t.o.x, t.o.x + t.s.x), tt = std::min(t.o.y, t.o.y + t.s.y);
    // Half a pixel is taken off so that whole numbers fall on pixel centres: at 200 percent a
    // pixel is 2 points wide, so x = 1 gives 0 and the left edge gives -0.5.
    const double xs = x - 0.01 * zoomPercent * 0.5, ys = y - 0.0001 * zoomPercent * aspectPercent * 0.5;
    const double X = t.s.x == 0 ? il : il + (xs - tl) * std::abs(imageRect.s.x) / std::abs(t.s.x);
    const double Y = t.s.y == 0 ? it : it + (ys - tt) * std::abs(imageRect.s.y) / std::abs(t.s.y);
    return {X, Y};
}

// Output pointers may be null, and all checks come before the first write, so a failed call leaves
// the caller's values alone.
int BioImage::viewPointToPixel(vec2<double> q, std::int32_t* subRectIndex, vec2<double>* pixel,
                               vec2<double>* inSubRect, std::int32_t* panel)
{
    if (!imageViewCore)
        return kStatusError;
    const rectT<double> v = imageViewCore->visibleRect();
    if (q.x < v.left() || q.x > v.right() || q.y < v.top() || q.y > v.bottom())
        return kStatusError;
    std::int32_t p = 0;
    const vec2<double> at = tileIndexAtPoint(&p, currentFrame, q.x, q.y);
    const rectT<int> F = frameRect();
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    // Buffer positions count from the frame's corner; adding the frame origin in binned pixels
    // makes them sensor positions. A left edge of 100 at a bin of 2 adds 50.
    const vec2<double> px{at.x + double(F.left()) / bx, at.y + double(F.top()) / by};
    const int k = subRectIndexAt(px.x, px.y);
    // Rejects points between sub-images, and the exact bottom edge of the view, which passes the
    // visibility test but can yield a panel one past the last. A wavelength count of 0 still
    // allows panel 0.
    if (k < 0 || p < 0 || p >= std::max(1, int(wavelengthCount)))
        return kStatusError;
    const rectT<int> r = subRect(k);
    if (subRectIndex)
        *subRectIndex = k;
    if (pixel)
        *pixel = px;
    if (inSubRect)
        *inSubRect = {px.x - r.left(), px.y - r.top()};
    if (panel)
        *panel = p;
    return kStatusOK;
}

// Unlike tileIndexAtPoint it answers in unbinned frame units, takes off no half pixel and accepts
// points outside the view.
vec2<double> BioImage::viewPointToFramePoint(std::int32_t* panel, std::int64_t frame, double x, double y)
{
    const int p = panelOfPoint(*this, frame, y, true);
    if (panel)
        *panel = p;
    const int P = displayChannelCount(frame, -1);
    rectT<int> F = frameRect();
    // The frame is extended to the whole stack because totalR spans all panels; with y moved into
    // panel 0, the result still falls in the first panel's rows.
    if (P >= 2)
        F.s.y = std::abs(F.s.y) * P;
    F = standardizedRect(F);
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    // The same cut to whole bins as in drawBioImagePanelCore; the two must agree, or points would
    // drift from the pixels drawn.
    F = rectT<int>(F.o.x - F.o.x % bx, F.o.y - F.o.y % by, F.s.x - F.s.x % bx, F.s.y - F.s.y % by);
    const rectT<double> t = totalR;
    const double tl = std::min(t.o.x, t.o.x + t.s.x), tt = std::min(t.o.y, t.o.y + t.s.y);
    const double X = t.s.x == 0 ? F.left() : F.left() + (x - tl) * std::abs(F.s.x) / std::abs(t.s.x);
    const double Y = t.s.y == 0 ? F.top() : F.top() + (y - tt) * std::abs(F.s.y) / std::abs(t.s.y);
    return {X, Y};
}

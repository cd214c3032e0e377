// What a sequence draws over the pixels of each panel: comment markers, marked
// pixels or the sub-rectangle outlines, overlays, the analysis mask, the ROI
// outlines with their handles and numbers, the highlight and regression lines.
// Every pixel coordinate goes through one panel mapping (PanelMap).
#include <algorithm>
#include <optional>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/canvas.h"
#include "platform/status.h"

bool SeqImage::pictureOmitsRois()
{
    const PictureOptions& o = sequenceSettings.picture;
    return !o.includeRois || o.activeRoiOnly;
}

namespace {

const kv::Color overlayBlue{0.6, 0.8, 1.0, 1};
const kv::Color systemRed{1, 0.231, 0.188, 1};
const kv::Color systemYellow{1, 0.8, 0, 1};

// Whether the regression lines of an analysis channel (0 F1, 1 F2, 2 F3, 3 F4,
// 4 ratio) are drawn: the channels chosen in the ROI analysis.
bool regressionChannelShown(int channel)
{
    const RoiAnalysisOptions& o = sequenceSettings.roiAnalysis;
    const std::uint8_t on[5] = {o.channelF1, o.channelF2, o.channelF3, o.channelF4, o.channelRatio};
    return channel >= 0 && channel < 5 && on[channel] != 0;
}

// The regression line of a record clipped to the frame's box in binned pixels:
// the line y = A + B x through the record's point, with the slope of its
// direction (a run of exactly 1 gives the rise; one of at most 1e-37 the
// slope 1e37); none when the line meets the box in fewer than two points.
std::optional<std::pair<vec2<double>, vec2<double>>> regressionSegment(const SeqImage::LineBound& lb,
                                                                      const rectT<int>& frame, vec2<double> bin)
{
    const double rise = lb.direction.y, run = lb.direction.x;
    const double B = run == 1 ? rise : std::abs(run) <= 1e-37 ? 1e37 : rise / run;
    const double A = lb.point.y - B * lb.point.x;
    const double x0 = std::min(frame.o.x, frame.o.x + frame.s.x) / bin.x;
    const double x1 = std::max(frame.o.x, frame.o.x + frame.s.x) / bin.x;
    const double y0 = std::min(frame.o.y, frame.o.y + frame.s.y) / bin.y;
    const double y1 = std::max(frame.o.y, frame.o.y + frame.s.y) / bin.y;
    std::vector<vec2<double>> on;
    auto add = [&](double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y) || x < x0 || x > x1 || y < y0 || y > y1)
            return;
        for (const vec2<double>& p : on)
            if (p.x == x && p.y == y)
                return;  // a corner met by two edges
        on.push_back({x, y});
    };
    add(x0, A + B * x0);
    add(x1, A + B * x1);
    if (B != 0) {
        add((y0 - A) / B, y0);
        add((y1 - A) / B, y1);
    }
    if (on.size() < 2)
        return std::nullopt;
    return std::make_pair(on[0], on[1]);
}

// Pixel coordinates of a panel (full-resolution pixels, panels stacked) to view points.
struct PanelMap {
    double sx0, sy0, sw, sh, dx0, dy0, dw, dh;
    PanelMap(const rectT<int>& src, const rectT<double>& dst)
    {
        sx0 = std::min(src.o.x, src.o.x + src.s.x);
        sy0 = std::min(src.o.y, src.o.y + src.s.y);
        sw = std::abs(double(src.s.x));
        sh = std::abs(double(src.s.y));
        dx0 = std::min(dst.o.x, dst.o.x + dst.s.x);
        dy0 = std::min(dst.o.y, dst.o.y + dst.s.y);
        dw = std::abs(dst.s.x);
        dh = std::abs(dst.s.y);
    }
    double x(double px) const { return (sw != 0 ? (truncateToInt32(px) - sx0) * dw / sw : 0) + dx0; }
    double y(double py, double offset) const
    {
        return (sh != 0 ? (truncateToInt32(py + offset) - sy0) * dh / sh : 0) + dy0;
    }
    double w(double pw) const { return sw != 0 ? truncateToInt32(pw) * dw / sw : 0; }
    double h(double ph) const { return sh != 0 ? truncateToInt32(ph) * dh / sh : 0; }
    kv::CanvasRect rect(const rectT<double>& r, double offset) const
    {
        return {x(r.o.x), y(r.o.y, offset), w(r.s.x), h(r.s.y)};
    }
    kv::CanvasPoint point(double px, double py, double offset) const { return {x(px), y(py, offset)}; }
};

bool meets(const kv::CanvasRect& a, const rectT<double>& b)
{
    const double l = std::max(a.minX(), b.left()), r = std::min(a.maxX(), b.right());
    const double t = std::max(a.minY(), b.top()), bt = std::min(a.maxY(), b.bottom());
    return r > l && bt > t;
}

// The intersection of a and b has zero width and zero height.
bool missesEntirely(const kv::CanvasRect& a, const rectT<double>& b)
{
    const double l = std::max(a.minX(), b.left()), r = std::min(a.maxX(), b.right());
    const double t = std::max(a.minY(), b.top()), bt = std::min(a.maxY(), b.bottom());
    return !(r > l) && !(bt > t);
}

kv::Color colorOf(const RGBColor& c)
{
    return {c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1};
}

// Text with its top-left corner at p, as text drawing in a flipped view places it.
void drawTextAt(kv::Canvas& c, const std::string& text, kv::CanvasPoint p, const kv::Font& f, const kv::Color& color)
{
    c.setFont(f);
    c.setFillColor(color);
    const kv::TextMetrics m = c.measureText(text);
    c.drawText({p.x, p.y + m.ascent}, text);
}

// The corners of the highlight between the left and right edges x0, x1 and
// the top and bottom edges y0, y1: the rectangle (shape 0), or for shapes 1 to
// 4 the triangle that is one half of it.
std::vector<vec2<double>> highlightCorners(double x0, double y0, double x1, double y1, std::int32_t shape)
{
    switch (shape) {
    case 1: return {{x0, y1}, {x1, y1}, {x1, y0}};
    case 2: return {{x0, y0}, {x0, y1}, {x1, y1}};
    case 3: return {{x0, y0}, {x0, y1}, {x1, y0}};
    case 4: return {{x0, y0}, {x1, y1}, {x1, y0}};
    default: return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }
}

} // namespace

kv::Color SeqImage::roiColor(std::int64_t i) const
{
    const std::int64_t n = roiColors.count();
    if (n <= 0)
        return colorOf(builtInRoiColors[std::size_t(((i % 20) + 20) % 20)]);
    return colorOf(roiColors[((i % n) + n) % n]);
}

bool SeqImage::highlightsCurrentRoi(bool toScreen) const
{
    const std::int64_t n = rois().count();
    const bool current = roiSet.highlightedRoi >= 0 || (roiSet.activeRoi >= 0 && roiSet.activeRoi < n);
    return toScreen && current && !highlightOff && SeqImageBlinkingProc::blinkPhase.load();
}

int SeqImage::drawBioImagePanelCore(int panel, const rectT<int>& src, const rectT<double>& dst,
                                    const rectT<double>* clip, std::int64_t drawingMode, bool forPicture,
                                    const ImageDeformParam* transform, bool lastFlag)
{
    kv::Canvas* c = kv::currentCGContext();
    if (const std::optional<std::string> reason = externalF0Problem()) {
        if (c) {
            const PanelMap m(src, dst);
            char text[128];
            std::snprintf(text, sizeof text, "External F0 image %s", reason->c_str());
            drawTextAt(*c, text, {m.dx0 + 10, m.dy0 + 31}, kv::Font{"Helvetica", 16, true, false},
                       kv::Color::black());
        }
        return kStatusError;
    }
    const int status = BioImage::drawBioImagePanelCore(panel, src, dst, clip, drawingMode, forPicture, transform,
                                                       lastFlag);
    const bool roisOff = forPicture && pictureOmitsRois();
    drawRois(panel, src, dst, clip, 2, roisOff);
    return status;
}

namespace {

void drawPlusMarker(kv::Canvas& c, const PanelMap& m, const kv::Color& color, long number, double x, double y,
                    double panelOffset, double size, double lineWidth, double fontSize)
{
    c.setStrokeColor(color);
    const kv::CanvasPoint p = m.point(x, y, panelOffset);
    kv::CanvasPath path;
    path.moveTo(p.x - size / 2, p.y);
    path.lineTo(p.x + size / 2, p.y);
    path.moveTo(p.x, p.y - size / 2);
    path.lineTo(p.x, p.y + size / 2);
    c.setLineWidth(lineWidth);
    if (!path.isEmpty())
        c.strokePath(path);
    if (fontSize > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", number);
        drawTextAt(c, text, {p.x + size, p.y + size}, kv::Font{"Helvetica", fontSize, false, true}, color);
    }
}

} // namespace

void SeqImage::drawRois(int panel, const rectT<int>& src, const rectT<double>& dst, const rectT<double>* clip,
                        std::int32_t minSubRects, bool roisOff)
{
    kv::Canvas* cp = kv::currentCGContext();
    if (!cp)
        return;
    kv::Canvas& c = *cp;
    if (clip) {
        const double l = std::max(clip->left(), dst.left()), r = std::min(clip->right(), dst.right());
        const double t = std::max(clip->top(), dst.top()), b = std::min(clip->bottom(), dst.bottom());
        if (!(r > l && b > t))
            return;
    }
    const PanelMap m(src, dst);
    const rectT<int> frame = frameRect();
    const double panelOffset = double(panel) * std::abs(double(frame.s.y));
    const vec2<double> bin{double(std::max(1, binning.x)), double(std::max(1, binning.y))};
    c.setStrokeColor(overlayBlue);
    c.setFillColor(overlayBlue);

    // Markers written into the comment as "pix(x,y)".
    {
        const std::string text(comment, strnlen(comment, commentLength));
        for (std::size_t at = text.find("pix("); at != std::string::npos; at = text.find("pix(", at + 4)) {
            int x = 0, y = 0;
            if (std::sscanf(text.c_str() + at + 4, "%d,%d", &x, &y) == 2)
                drawPlusMarker(c, m, systemRed, 0, x, y, panelOffset, 5, 1, -1);
        }
    }
    // The binned frame size, of the first sub-rectangle when there are several.
    const vec2<std::int64_t> binnedSize = subRects.count() > 0
                                              ? vec2<std::int64_t>{std::abs(subRect(0).s.x), std::abs(subRect(0).s.y)}
                                              : vec2<std::int64_t>{std::int64_t(std::abs(frame.s.x) / bin.x),
                                                                   std::int64_t(std::abs(frame.s.y) / bin.y)};
    if (pointList.count() > 0) {
        if (sparseMarksOn) {
            for (std::int64_t i = pointList.count() - 1; i >= 0; --i) {
                const vec3<unsigned short>& p = pointList[i];
                drawPlusMarker(c, m, roiColor(i), long(i + 1), p.x, p.y, panelOffset, sparseMarkSize,
                               sparseMarkLineWidth, sequenceSettings.showRoiNumbers ? sequenceSettings.roiNumberFontSize : -1);
            }
        } else if (binnedSize.x > 0 && binnedSize.y > 0) {
            // One byte a pixel, 255 everywhere but at the marked pixels, drawn as a mask.
            const std::int64_t w = binnedSize.x, h = binnedSize.y, stride = (w + 7) / 8;
            std::vector<std::uint8_t> bits(std::size_t(stride * h), 0);
            for (std::int64_t i = 0; i < pointList.count(); ++i) {
                const vec3<unsigned short>& p = pointList[i];
                if (p.x < w && p.y < h)
                    bits[std::size_t(p.y * stride + p.x / 8)] |= std::uint8_t(0x80 >> (p.x % 8));
            }
            kv::CanvasStateScope s(c);
            c.setFillColor({0, 0.5, 0.5, 1});
            c.setBlendMode(kv::BlendMode::Normal);
            const kv::CanvasRect d{m.dx0, m.dy0, m.dw, m.dh};
            // A flipped placement keeps the first row at the top of a y-down view.
            c.translate(0, 2 * d.y + d.height);
            c.scale(1, -1);
            c.drawMask(d, kv::CanvasMask{bits.data(), int(w), int(h), stride, true});
        }
    } else if (!isLineScan() && hasSubRegisters()) {
        const std::int64_t n = subImageCount();
        const bool boundaries = Pref(kv::Value("BioImage_showSubrectBoundary")).boolForKey(true);
        if (n >= minSubRects && boundaries) {
            c.setStrokeColor(overlayBlue);
            c.setLineWidth(1);
            for (std::int64_t i = n - 1; i >= 0; --i) {
                const rectT<int> s = subRect(i);
                const rectT<double> r(s.o.x * bin.x, s.o.y * bin.y, s.s.x * bin.x, s.s.y * bin.y);
                const kv::CanvasRect v = m.rect(r, panelOffset);
                kv::CanvasStateScope st(c);
                c.setLineDash(0, {2, 2});
                if (rotationDegrees != 0) {
                    const double cx = v.x + v.width / 2, cy = v.y + v.height / 2;
                    c.translate(cx, cy);
                    c.rotate(rotationDegrees * M_PI / 180);
                    c.translate(-cx, -cy);
                }
                kv::CanvasPath path;
                path.addRect(v);
                if (!path.isEmpty())
                    c.strokePath(path);
            }
        }
    }
    if (rotationDegrees != 0)
        return;
    if (analysisOverlayShown == 1)
        if (auto* overlay = dynamic_cast<PanelOverlay*>(maskOverlay.get()))
            overlay->drawWithOffset(c, {0, panelOffset}, src, dst);
    if (AnalyzeParticle::overlayDrawer()) {
        kv::CanvasStateScope state(c);
        AnalyzeParticle::overlayDrawer()(*this, c, panel, src, dst, 0, panelOffset);
    }
    // The analysis mask, one binned pixel a cell.
    if (roiMaskGrid.data() && roiMaskGrid.w_ == binnedSize.x && roiMaskGrid.h_ == binnedSize.y) {
        kv::Color red = systemRed;
        if (isDarkAppearance())
            red = {red.red * 0.6, red.green * 0.6, red.blue * 0.6, red.alpha};
        c.setFillColor(red);
        for (std::int64_t i = 0; i < roiMaskGrid.h_; ++i)
            for (std::int64_t j = 0; j < roiMaskGrid.w_; ++j) {
                if (!roiMaskGrid.data()[i * roiMaskGrid.strideX_ + j])
                    continue;
                const kv::CanvasRect cell = m.rect(rectT<double>(j * bin.x, i * bin.y, bin.x, bin.y), panelOffset);
                if (clip && !meets(cell, *clip))
                    continue;
                c.fillRect(cell);
            }
    }
    if (roisOff)
        return;

    // ROI outlines.
    kv::CanvasStateScope outlines(c);
    c.setLineWidth(std::max(1, sequenceSettings.roiLineWidth));
    const kv::Color textColor = kv::Color::black(), backColor = kv::Color::white();
    const std::int64_t n = rois().count();
    const bool editing = roiDrag.editing;
    const std::int32_t d = editing ? roiDrag.targetRoi : -1;
    const bool toScreen = true;
    const bool highlightOn = highlightsCurrentRoi(toScreen);
    const std::int64_t current = roiSet.highlightedRoi >= 0 ? roiSet.highlightedRoi
                                 : roiSet.activeRoi < n     ? roiSet.activeRoi
                                                            : -1;
    for (std::int64_t u = 0; u < n + (editing ? 1 : 0); ++u) {
        if (editing && u == d)
            continue;
        std::int64_t index = u;
        rectT<double> r;
        bool newRoi = false;
        if (editing && u == n) {
            if (d < 0) {
                newRoi = true;
                if (roiDrag.polygonPoints.count() < 2) {
                    r = roiDrag.rubberBand;
                } else {
                    double l = roiDrag.polygonPoints[0].x, t = roiDrag.polygonPoints[0].y, rt = l, b = t;
                    for (std::int64_t k = 1; k < roiDrag.polygonPoints.count(); ++k) {
                        l = std::min(l, roiDrag.polygonPoints[k].x);
                        rt = std::max(rt, roiDrag.polygonPoints[k].x);
                        t = std::min(t, roiDrag.polygonPoints[k].y);
                        b = std::max(b, roiDrag.polygonPoints[k].y);
                    }
                    r = rectT<double>(l, t, rt - l, b - t);
                }
                index = n;
            } else {
                index = d;
                const rectT<int> q = roiBoundsAtFrame(roiSet, d, currentFrame);
                r = rectT<double>(q.o.x, q.o.y, q.s.x, q.s.y);
            }
        } else {
            const rectT<int> q = roiBoundsAtFrame(roiSet, std::int32_t(u), currentFrame);
            r = rectT<double>(q.o.x, q.o.y, q.s.x, q.s.y);
        }
        const bool highlighted = highlightOn && (editing ? u == n : u == current);
        const bool background =
            lastRoiIsBackground() && (editing ? (u == n && (d == n - 1 || n == 0)) : index == n - 1);
        const kv::CanvasRect v = m.rect(r, panelOffset);
        if (missesEntirely(v, dst))
            continue;
        const kv::Color color = roiColor(index);
        Roi* roi = index < n ? &rois()[index] : nullptr;
        Roi::Element* element = roi ? keyedRecordAt(*roi, currentFrame) : nullptr;
        auto mapped = [&](const vec2<double>& p) -> kv::CanvasPoint {
            const double bw = r.s.x, bh = r.s.y;
            const double x = bw != 0 ? v.x + (p.x - r.o.x) * v.width / bw : v.x;
            const double y = bh != 0 ? v.y + (p.y - r.o.y) * v.height / bh : v.y;
            return {x, y};
        };
        const int passes = background ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            if (clip && !meets(v, *clip))
                continue;
            bool dashed = false;
            kv::Color stroke = color;
            if (background) {
                dashed = true;
                if (pass == 0) {
                    stroke = textColor;
                    c.setLineDash(3, {3, 3});
                } else {
                    stroke = backColor;
                    c.setLineDash(highlighted ? 0 : 3, {3, 3});
                }
            } else if (highlighted) {
                dashed = true;
                c.setLineDash(0, {3, 3});
            }
            c.setStrokeColor(stroke);
            kv::CanvasPath path;
            if (newRoi) {
                if (roiDrag.polygonPoints.count() < 2) {
                    if (roiIsOval == 1)
                        path.addEllipse(v);
                    else
                        path.addRect(v);
                } else {
                    for (std::int64_t k = 0; k < roiDrag.polygonPoints.count(); ++k) {
                        const kv::CanvasPoint p =
                            m.point(roiDrag.polygonPoints[k].x, roiDrag.polygonPoints[k].y, panelOffset);
                        k == 0 ? path.moveTo(p.x, p.y) : path.lineTo(p.x, p.y);
                    }
                    path.closeSubpath();
                }
            } else if (roi && roi->isPolygon()) {
                if (element) {
                    if (element->points.count() >= 2)
                        for (std::int64_t k = 0; k < element->points.count(); ++k) {
                            const kv::CanvasPoint p = mapped(element->points[k]);
                            k == 0 ? path.moveTo(p.x, p.y) : path.lineTo(p.x, p.y);
                        }
                    if (!path.isEmpty())
                        path.closeSubpath();
                }
            } else if (roiIsOval == 1) {
                path.addEllipse(v);
            } else {
                path.addRect(v);
            }
            if (!path.isEmpty())
                c.strokePath(path);
            // Handles of the ROI being edited.
            if (roi && element && (roi->isPolygon() || roiDrag.polygonMode) && index == roiDrag.targetRoi) {
                const std::vector<vec2<double>> h = roiHandlePoints(*roi, *element, roiDrag.polygonMode, roiIsOval == 1);
                kv::CanvasPath handles;
                for (std::size_t k = 0; k < h.size(); ++k) {
                    const kv::CanvasPoint p = mapped(h[k]);
                    handles.addEllipse({p.x - 2, p.y - 2, 4, 4});
                    if (std::int32_t(k) == roiDrag.vertexIndex)
                        handles.addEllipse({p.x - 4, p.y - 4, 8, 8});
                }
                if (!handles.isEmpty())
                    c.strokePath(handles);
            }
            if (dashed)
                c.setLineDash(0, {});
        }
        if (sequenceSettings.showRoiNumbers) {
            const double size = sequenceSettings.roiNumberFontSize;
            const kv::CanvasPoint at{std::min(v.x, v.x + v.width) + 3, std::min(v.y, v.y + v.height) + 3};
            if (!clip || meets(kv::CanvasRect{at.x, at.y, 3 * size, size + 1}, *clip)) {
                char text[24];
                std::snprintf(text, sizeof text, "%d", int(index + 1));
                drawTextAt(c, text, at, kv::Font{"Geneva", size, false, false}, color);
            }
        }
        if (highlightShown == 1) {
            c.setStrokeColor(systemYellow);
            c.setLineWidth(1);
            const rectT<double> hr(highlightRect.o.x * bin.x, highlightRect.o.y * bin.y, highlightRect.s.x * bin.x,
                                   highlightRect.s.y * bin.y);
            const kv::CanvasRect hv = m.rect(hr, 0);
            kv::CanvasPath hp;
            const std::vector<vec2<double>> corners =
                highlightCorners(hv.minX(), hv.minY(), hv.maxX(), hv.maxY(), sequenceSettings.highlightShape);
            hp.moveTo(corners[0].x, corners[0].y);
            for (std::size_t k = 1; k < corners.size(); ++k)
                hp.lineTo(corners[k].x, corners[k].y);
            hp.closeSubpath();
            c.strokePath(hp);
            const double a = highlightPlane[0], b = highlightPlane[1], cc = highlightPlane[2];
            kv::CanvasPath plane;
            const double xs0 = std::min(src.o.x, src.o.x + src.s.x), xs1 = std::max(src.o.x, src.o.x + src.s.x);
            const double ys0 = std::min(src.o.y, src.o.y + src.s.y), ys1 = std::max(src.o.y, src.o.y + src.s.y);
            if (cc != 0) {
                auto yAt = [&](double x) { return -(a + b * x) / cc; };
                const kv::CanvasPoint p0 = m.point(xs0 * bin.x, yAt(xs0) * bin.y, 0);
                const kv::CanvasPoint p1 = m.point(xs1 * bin.x, yAt(xs1) * bin.y, 0);
                plane.moveTo(p0.x, p0.y);
                plane.lineTo(p1.x, p1.y);
            } else if (b != 0) {
                const double x = -a / b * bin.x;
                const kv::CanvasPoint p0 = m.point(x, ys0 * bin.y, 0), p1 = m.point(x, ys1 * bin.y, 0);
                plane.moveTo(p0.x, p0.y);
                plane.lineTo(p1.x, p1.y);
            }
            if (!plane.isEmpty())
                c.strokePath(plane);
        }
        // Regression lines of the last ROI statistics.
        if (lineBoundsShown == 1 && analysisOverlayShown == 1) {
            int channel = -1;
            if (panel == 0) {
                switch (displayMode()) {
                case 0:  // Raw
                case 1: channel = 0; break;  // F1
                case 2: channel = 1; break;  // F2
                case 7: channel = 2; break;  // F3
                case 12: channel = 3; break; // F4
                case 3: channel = 4; break;  // Ratio
                default: break;
                }
            } else if (displayMode() == 0) {
                channel = panel;
            }
            if (channel >= 0 && channel < 5 && regressionChannelShown(channel) &&
                channel < lineBounds.count() && index < lineBounds[channel].count()) {
                const LineBound* lb = &lineBounds[channel][index];
                if (lb) {
                    kv::CanvasStateScope st(c);
                    c.clipToRect(v);
                    c.setLineWidth(1);
                    kv::CanvasPath lines;
                    if (sequenceSettings.roiAnalysis.lineFit) {
                        const auto ends = regressionSegment(*lb, frame, bin);
                        if (ends) {
                            const kv::CanvasPoint p0 = m.point(ends->first.x * bin.x, ends->first.y * bin.y, panelOffset);
                            const kv::CanvasPoint p1 =
                                m.point(ends->second.x * bin.x, ends->second.y * bin.y, panelOffset);
                            lines.moveTo(p0.x, p0.y);
                            lines.lineTo(p1.x, p1.y);
                        }
                    }
                    if (sequenceSettings.roiAnalysis.lineSegments) {
                        const kv::CanvasPoint p0 = m.point(lb->from.x * bin.x, lb->from.y * bin.y, panelOffset);
                        const kv::CanvasPoint p1 = m.point(lb->to.x * bin.x, lb->to.y * bin.y, panelOffset);
                        lines.moveTo(p0.x, p0.y);
                        lines.lineTo(p1.x, p1.y);
                    }
                    if (!lines.isEmpty())
                        c.strokePath(lines);
                }
            }
        }
    }
}

int SeqImage::drawOverlayGL(const SceneAxis& ax, const SceneAxis& ay, const SceneAxis& az, ScenePolygons& into)
{
    if (highlightShown != 1)
        return 0;
    const int hb = std::max(1, binning.x), vb = std::max(1, binning.y);
    // A point of binned pixels on the highlight plane, or at height 0.
    auto at = [&](double x, double y, bool onPlane) {
        const double z = onPlane ? highlightPlane[0] + highlightPlane[1] * x + highlightPlane[2] * y : 0;
        return std::array<float, 3>{float(ax.map(x * hb)), float(ay.map(y * vb)), float(az.map(z))};
    };
    auto add = [&](const std::vector<vec2<double>>& corners, bool onPlane, std::array<std::uint16_t, 4> colour) {
        ScenePolygons::Polygon p;
        for (const vec2<double>& k : corners)
            p.corners.push_back(at(k.x, k.y, onPlane));
        p.colour = colour;
        into.polygons.push_back(std::move(p));
    };
    auto edges = [](const rectT<int>& r) {
        return std::array<double, 4>{double(std::min(r.o.x, r.o.x + r.s.x)), double(std::min(r.o.y, r.o.y + r.s.y)),
                                     double(std::max(r.o.x, r.o.x + r.s.x)), double(std::max(r.o.y, r.o.y + r.s.y))};
    };
    const auto h = edges(highlightRect);
    add(highlightCorners(h[0], h[1], h[2], h[3], sequenceSettings.highlightShape), true, {0x9900, 0x9900, 0, 0x7FFF});
    rectT<int> frame = subRect(0);
    if (subRects.count() == 0) {
        const rectT<int> f = frameRect();
        frame = rectT<int>(f.o.x / hb, f.o.y / vb, f.s.x / hb, f.s.y / vb);
    }
    const auto f = edges(frame);
    add(highlightCorners(f[0], f[1], f[2], f[3], 0), true, {0x9900, 0x9900, 0, 0x3FFF});
    add(highlightCorners(f[0], f[1], f[2], f[3], 0), false, {2048, 2048, 0xFFFF, 0x3FFF});
    return 0;
}

// The watershed segmentation window's model side (see WatershedWindow.h).
#include "analysis/WatershedWindow.h"

#include <algorithm>
#include <vector>
#include <atomic>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageCommands.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

constexpr const char* kGroupKey = "SeqImageWatershedSegmentation";

// A string is on only when it is exactly "YES"; a number follows its boolValue, and anything else,
// a missing entry included, is off.
bool flag(const kv::Value& d, const char* key)
{
    const kv::Value& v = d.get(key);
    if (const std::string* s = v.asString())
        return *s == "YES";
    return v.isNumber() && v.boolValue();
}

// A missing or non-numeric entry reads as 0, not as its default, so the defaults have to be merged
// into param beforehand.
double number(const kv::Value& d, const char* key)
{
    const kv::Value& v = d.get(key);
    return v.isNumber() ? v.doubleValue() : 0.0;
}

// Copies the ROI's w by h pixels out of the larger image and segments the copy. With offset 205
// and stride 100, pixel (2, 1) comes from px[307]; the copy's rows are strideX_ apart instead. If
// the matrix has no memory, the segmentation is not run.
template <class T>
void segment(WatershedParam& p, const T* px, std::int64_t offset, std::int64_t stride, int w, int h)
{
    matTb<T> image(w, h, false);
    if (!image.data())
        return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.data()[y * image.strideX_ + x] = px[offset + y * stride + x];
    runWatershedSegmentation<T>(&p, image);
}

} // namespace

// There is no maskColor entry here: maskColor() and wellColor() take its absence to mean red.
// Switches are the strings that flag() reads.
kv::Value watershedWindowDefaults()
{
    kv::Value d = kv::Value::dictionary();
    d.set("inensityThres", kv::Value(200.0));
    d.set("minPixN", kv::Value(std::int64_t(20)));
    d.set("showBoundary", kv::Value(std::string("YES")));
    d.set("cutAboveDisplayRange", kv::Value(std::string("NO")));
    d.set("transparency", kv::Value(0.5));
    d.set("mergeNeighbor", kv::Value(std::string("YES")));
    d.set("mergeMinProminence", kv::Value(0.0));
    d.set("mergeSaddleRatioThres", kv::Value(0.95));
    d.set("mergeRegionArea", kv::Value(std::int64_t(4)));
    d.set("intensityVsPixN_lineThick", kv::Value(2.0));
    return d;
}

// Sets one bit per particle pixel, most significant bit first: x = 10 in row 0 is byte 1, bit
// 0x20. Bits are only added, so the caller clears the buffer first and can paint several ROIs into
// it.
void paintParticleMask(const WatershedSegmentationResultRoi& r, vec2<int> offset, vec2<int> size,
                       std::int64_t rowBytes, std::uint8_t* mask)
{
    const std::int64_t n = r.particles.count();
    if (n == 0 || !mask)
        return;
    static const int processors = std::max(1, kv::dispatch::concurrency());
    // At most one chunk per particle, otherwise about 1.5 per processor. With 4 processors and 10
    // particles that is 6 chunks of 2, rounded up; the sixth starts at 10 and does nothing.
    const std::int64_t chunks = std::min<std::int64_t>(n, std::max<std::int64_t>(1, std::int64_t(1.5 * processors)));
    const std::int64_t per = (n + chunks - 1) / chunks;
    kv::dispatch::parallelFor(std::size_t(chunks), [&](std::size_t c) {
        const std::int64_t end = std::min<std::int64_t>(n, (std::int64_t(c) + 1) * per);
        for (std::int64_t k = std::int64_t(c) * per; k < end; ++k) {
            const WatershedSegmentationResultRoi::Particle& p = r.particles[k];
            // Bits of one byte are gathered and set at once; a byte may hold
            // pixels of particles in other chunks, so it is set atomically.
            std::int64_t at = -1;
            std::uint8_t bits = 0;
            // Relaxed order is enough, because OR gives the same byte in any sequence. While at is
            // -1, nothing has been gathered yet.
            auto flush = [&] {
                if (at >= 0)
                    std::atomic_ref<std::uint8_t>(mask[at]).fetch_or(bits, std::memory_order_relaxed);
            };
            for (std::int64_t i = 0; i < p.pixels.count(); ++i) {
                const WatershedSegmentationResultRoi::Pixel& q = *p.pixels.at(i);
                const std::int64_t x = std::int64_t(q.x) + offset.x, y = std::int64_t(q.y) + offset.y;
                // A pixel outside the mask would otherwise set a bit in a neighbouring row or
                // beyond the buffer.
                if (x < 0 || y < 0 || x >= size.x || y >= size.y)
                    continue;
                const std::int64_t byte = y * rowBytes + x / 8;
                if (byte != at) {
                    flush();
                    at = byte;
                    bits = 0;
                }
                bits = std::uint8_t(bits | (0x80u >> (x % 8)));
            }
            // The last gathered byte has no following pixel to trigger its write.
            flush();
        }
    });
}

// Finds where r lands when src is stretched over dst; the result may reach past dst. For r = (0,
// 0, 100, 50), src = (20, 0, 40, 50) and dst = (0, 0, 80, 100), the left edge is -20 * 80 / 40 =
// -40 and the right 80 * 80 / 40 = 160, giving (-40, 0, 200, 100).
rectT<int> mapRectToDestRect(const rectT<int>& r, const rectT<int>& src, const rectT<double>& dst)
{
    const int dw = std::abs(int(dst.s.x)), dh = std::abs(int(dst.s.y));
    const int sx = r.o.x - (src.o.x + std::min(src.s.x, 0)), sy = r.o.y - (src.o.y + std::min(src.s.y, 0));
    // Each edge is scaled by itself and the size taken from the difference, so rectangles sharing
    // an edge still share it after truncation. A src without width or height gives 0 here instead
    // of a division by zero.
    const int a = src.s.x ? sx * dw / std::abs(src.s.x) : 0;
    const int b = src.s.x ? (sx + std::max(r.s.x, 0)) * dw / std::abs(src.s.x) : 0;
    const int c = src.s.y ? sy * dh / std::abs(src.s.y) : 0;
    const int d = src.s.y ? (sy + std::max(r.s.y, 0)) * dh / std::abs(src.s.y) : 0;
    return rectT<int>(int(dst.o.x) + std::min(int(dst.s.x), 0) + std::min(a, b),
                      int(dst.o.y) + std::min(int(dst.s.y), 0) + std::min(c, d), std::abs(b - a), std::abs(d - c));
}

namespace {

// Hands the pointer's moves over the image view to the window; never takes them.
class WatershedHover : public BioImageMouseHandling {
public:
    WatershedHover(WatershedWindow& w, SeqImage& seq) : BioImageMouseHandling(&seq), window_(w) {}
    int testMouse(vec2<double>) override { return 0; }
    void drawInImage(kv::Canvas&, vec2<double>) override {}
    bool mouseMovedInImage(vec2<double>) override
    {
        if (BioImageView* v = view()) {
            // mouseMoved also returns true for an unchanged particle, so the earlier indices are
            // compared to call hovered only on a change, including a change to none.
            const std::int32_t roi = window_.roiOfMouse, particle = window_.particleOfMouse;
            window_.mouseMoved(v->mouseLocation());
            if ((roi != window_.roiOfMouse || particle != window_.particleOfMouse) && window_.hovered)
                window_.hovered();
        }
        return false;
    }

private:
    WatershedWindow& window_;
};

} // namespace

WatershedWindow::WatershedWindow(SeqImage& s) : seq(s), hoverTool(std::make_unique<WatershedHover>(*this, s))
{
    // A stored value that is not a dictionary is replaced by an empty one. The deep copy keeps
    // edits of param out of the stored value until putToPref() is called.
    const kv::Value stored = Pref(kv::Value(kGroupKey)).value();
    param = PrefBase::mergeDefaults(stored.isDictionary() ? stored.deepCopy() : kv::Value::dictionary(),
                                    watershedWindowDefaults());
}

void WatershedWindow::putToPref()
{
    Pref(kv::Value(kGroupKey)).setValue(param.deepCopy());
}

// Brings the results in line with the ROIs, then segments each ROI in the current frame. Results
// match ROIs by position: result i belongs to ROI i, which drawing and hovering rely on.
void WatershedWindow::analyze()
{
    // With no ROI there would be nothing to segment, so one is made from rectangle 0. This adds a
    // ROI to the sequence itself.
    if (seq.rois().count() == 0) {
        const rectT<int> r = seq.subRectInSensorPixels(0);
        seq.insertRoi(rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y), -1);
    }
    const std::int64_t n = seq.rois().count();
    while (result.count() > n)
        result.removeLast();
    // If addNew fails, fewer results than ROIs remain; the loop below covers those that exist, and
    // drawWithOffset draws nothing while the counts differ.
    while (result.count() < n)
        if (!result.addNew())
            break;
    WatershedParam p;
    p.minPixN = std::int64_t(number(param, "minPixN"));
    p.mergeRegionArea = std::int64_t(number(param, "mergeRegionArea"));
    p.inensityThres = number(param, "inensityThres");
    p.mergeMinProminence = number(param, "mergeMinProminence");
    p.mergeSaddleRatioThres = number(param, "mergeSaddleRatioThres");
    p.cutAboveDisplayRange = flag(param, "cutAboveDisplayRange");
    p.mergeNeighbor = flag(param, "mergeNeighbor");
    const std::int64_t frame = seq.currentFrame;
    for (std::int64_t i = 0; i < result.count(); ++i) {
        int panel = 0, stride = 0;
        std::int64_t offset = 0;
        rectT<int> rect;
        if (seq.roiPixelRegion(int(i), frame, panel, offset, rect, stride) != 0)
            continue;  // keeps its previous results
        const void* pixels = nullptr;
        heapT<float> floatBuffer;
        int type = 0;
        if (seq.valueInDisplayMode(seq.displayMode(), frame, panel, seq.selectedDisplayChannel, &pixels, floatBuffer,
                                   &type, true) != 0 ||
            !pixels)
            continue;
        // The one field of p that differs between ROIs, so it must be set before segment runs.
        p.resultRoi = result.at(i);
        const int w = std::abs(rect.s.x), h = std::abs(rect.s.y);
        visitPixels(type, pixels, [&](auto* px) { segment(p, px, offset, stride, w, h); });
    }
    seq.setNeedsDisplayInRect(nullptr);
    // Called once after the loop, even when some ROIs were skipped.
    if (analyzed)
        analyzed();
}

// Gives one list per ROI with a value per particle: the mean for k = 0, the pixel count for any
// other k. A ROI without particles keeps an empty list, so list i still belongs to ROI i.
std::vector<std::vector<double>> WatershedWindow::histogramValues(int k) const
{
    std::vector<std::vector<double>> out;
    for (std::int64_t i = 0; i < result.count(); ++i) {
        std::vector<double>& v = out.emplace_back();
        const WatershedSegmentationResultRoi& r = result[i];
        for (std::int64_t j = 0; j < r.particles.count(); ++j)
            v.push_back(k == 0 ? r.particles[j].mean : double(r.particles[j].pixels.count()));
    }
    return out;
}

std::vector<std::vector<vec2<double>>> WatershedWindow::intensityVsSize() const
{
    std::vector<std::vector<vec2<double>>> out;
    for (std::int64_t i = 0; i < result.count(); ++i) {
        std::vector<vec2<double>>& v = out.emplace_back();
        const WatershedSegmentationResultRoi& r = result[i];
        for (std::int64_t j = 0; j < r.particles.count(); ++j)
            v.push_back({r.particles[j].mean, double(r.particles[j].pixels.count())});
    }
    return out;
}

// Turns 16-bit channels into 0 to 1. An index without a stored colour gets red 0xF000, which is
// 61440 / 65535 or about 0.94.
kv::Color WatershedWindow::roiColor(std::int64_t i) const
{
    RGBColor c{0xF000, 0, 0};
    if (i >= 0 && i < seq.roiColors.count())
        c = *seq.roiColors.at(i);
    return kv::Color{c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0};
}

// The transparency setting is used directly as alpha, so a larger value makes the mask more
// opaque.
kv::Color WatershedWindow::maskColor() const
{
    const double alpha = number(param, "transparency");
    const kv::Value& c = param.get("maskColor");
    if (c.isArray() && c.size() >= 3)
        return kv::Color{c.at(0).doubleValue(), c.at(1).doubleValue(), c.at(2).doubleValue(), alpha};
    return kv::Color{alpha > 0 && !param.contains("maskColor") ? 1.0 : 0.0, 0, 0, alpha};  // red by default
}

// The mask colour at full opacity. Red is set again here because maskColor() returns 0 for it when
// alpha is 0 and no colour is stored.
kv::Color WatershedWindow::wellColor() const
{
    kv::Color c = maskColor();
    if (!param.contains("maskColor"))
        c.red = 1;
    c.alpha = 1;
    return c;
}

// Stores the three components but not c.alpha, as opacity comes from the transparency setting.
// Once maskColor is stored, the red fallback no longer applies.
void WatershedWindow::setWellColor(const kv::Color& c)
{
    kv::Value rgb = kv::Value::array();
    for (double v : {c.red, c.green, c.blue})
        rgb.append(kv::Value(v));
    param.set("maskColor", rgb);
    putToPref();
    seq.setNeedsDisplayInRect(nullptr);
}

// One hook shared by all windows, returned by reference so that it can be assigned. It starts
// empty, and calling an empty std::function throws, so test it first.
std::function<std::optional<kv::Color>(const kv::Color&)>& WatershedWindow::colorPicker()
{
    static std::function<std::optional<kv::Color>(const kv::Color&)> picker;
    return picker;
}

// Draws up to three layers from bottom to top: the particles in the mask colour, the hovered
// particle at full opacity, and the green outlines. The first and last go through a one-bit mask
// covering the whole frame in binned pixels, stretched so that src fills dst.
void WatershedWindow::drawWithOffset(kv::Canvas& c, vec2<double> offset, const rectT<int>& src,
                                     const rectT<double>& dst)
{
    // Differing counts mean that results can't be matched to ROIs by index, so nothing is drawn
    // until analyze() brings them in line.
    if (!visible || result.count() != seq.rois().count())
        return;
    const int bx = std::max(1, int(seq.binning.x)), by = std::max(1, int(seq.binning.y));
    const rectT<int> F = seq.frameRect();
    const rectT<int> M(F.left() / bx, F.top() / by, std::abs(F.s.x) / bx, std::abs(F.s.y) / by);
    if (M.s.x <= 0 || M.s.y <= 0)
        return;
    // Rows are rounded up to whole bytes: 10 pixels take 2 bytes.
    const std::int64_t rowBytes = (M.s.x + 7) / 8;
    std::vector<std::uint8_t> mask(std::size_t(rowBytes * M.s.y), 0);
    std::vector<vec2<int>> roiEdge(std::size_t(result.count()));
    for (std::int64_t i = 0; i < result.count(); ++i) {
        const std::optional<rectT<int>> b = seq.roiBounds(i, seq.currentFrame);
        if (!b)
            continue;
        // Kept in unbinned pixels; it is divided by the binning wherever mask pixels are needed.
        roiEdge[std::size_t(i)] = {std::min(b->o.x, b->o.x + b->s.x), std::min(b->o.y, b->o.y + b->s.y)};
        paintParticleMask(result[i], {roiEdge[std::size_t(i)].x / bx - M.o.x, roiEdge[std::size_t(i)].y / by - M.o.y},
                          M.s, rowBytes, mask.data());
    }
    // src is brought into binned pixels, the unit of M, before the two are compared.
    const rectT<int> S(int((src.o.x - offset.x) / bx), int((src.o.y - offset.y) / by), src.s.x / bx, src.s.y / by);
    const rectT<int> D = mapRectToDestRect(M, S, dst);
    auto drawLayer = [&](kv::Color colour) {
        kv::CanvasStateScope state(c);
        c.setFillColor(colour);
        c.setBlendMode(kv::BlendMode::Normal);
        // Mirrors vertically about D's own middle. With D.o.y = 10 and a height of 100, y = 10 and
        // y = 110 change places, so D stays put and only its rows are reversed.
        c.translate(0, 2.0 * D.o.y + D.s.y);
        c.scale(1, -1);
        c.drawMask(kv::CanvasRect{double(D.o.x), double(D.o.y), double(D.s.x), double(D.s.y)},
                   kv::CanvasMask{mask.data(), M.s.x, M.s.y, std::ptrdiff_t(rowBytes), true});
    };
    drawLayer(maskColor());
    // The hovered particle, pixel by pixel.
    if (roiOfMouse >= 0 && roiOfMouse < result.count() && particleOfMouse >= 0 &&
        particleOfMouse < result[roiOfMouse].particles.count()) {
        // The indices date from the last pointer move, and analyze() may have shortened the lists
        // since, hence the range checks above.
        kv::CanvasStateScope state(c);
        c.setFillColor(wellColor());
        const vec2<int> L = roiEdge[std::size_t(roiOfMouse)];
        const double sx = src.s.x ? dst.s.x / src.s.x : 0, sy = src.s.y ? dst.s.y / src.s.y : 0;
        const auto& pixels = result[roiOfMouse].particles[particleOfMouse].pixels;
        for (std::int64_t k = 0; k < pixels.count(); ++k) {
            // With bx = 2, L = 10 and no offset, pixel x = 3 gives 16; at src.o.x = 0 and sx = 2
            // it is drawn 32 from dst's origin and 4 wide.
            const double x = pixels.at(k)->x * bx + L.x + offset.x, y = pixels.at(k)->y * by + L.y + offset.y;
            c.fillRect(kv::CanvasRect{dst.o.x + (x - src.o.x) * sx, dst.o.y + (y - src.o.y) * sy,
                                      std::abs(bx * sx), std::abs(by * sy)});
        }
    }
    if (flag(param, "showBoundary")) {
        // The buffer is reused for the outlines, so the particle layer has to be drawn before
        // this.
        std::fill(mask.begin(), mask.end(), 0);
        for (std::int64_t i = 0; i < result.count(); ++i) {
            const matTb<unsigned char>& b = result[i].boundary;
            if (!b.data())
                continue;
            const int ox = roiEdge[std::size_t(i)].x / bx - M.o.x, oy = roiEdge[std::size_t(i)].y / by - M.o.y;
            // Only the boundaries of particles are drawn (their edges, and the
            // segmentation's lines beside them): basins below the intensity
            // threshold (the background) keep theirs out of sight.
            std::vector<std::uint8_t> kept(std::size_t(b.w_ * b.h_), 0);
            // kept has rows of exactly w_, while b's rows are strideX_ apart, so the two index
            // formulas must not be mixed. It joins the ROI's particles into one map: where two
            // touch, onParticleEdge sees no edge and only the boundary image can part them.
            for (std::int64_t k = 0; k < result[i].particles.count(); ++k) {
                const auto& pixels = result[i].particles[k].pixels;
                for (std::int64_t q = 0; q < pixels.count(); ++q) {
                    const auto* px = pixels.at(q);
                    if (px->x >= 0 && px->y >= 0 && px->x < b.w_ && px->y < b.h_)
                        kept[std::size_t(std::int64_t(px->y) * b.w_ + px->x)] = 1;
                }
            }
            auto besideParticle = [&](std::int64_t x, std::int64_t y) {
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t u = x + dx, v = y + dy;
                        if (u >= 0 && v >= 0 && u < b.w_ && v < b.h_ && kept[std::size_t(v * b.w_ + u)])
                            return true;
                    }
                return false;
            };
            // A particle's edge: its pixels with a side on a pixel outside it.
            auto onParticleEdge = [&](std::int64_t x, std::int64_t y) {
                if (!kept[std::size_t(y * b.w_ + x)])
                    return false;
                const std::int64_t n[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                // A neighbour beyond the boundary image counts as outside, which closes the
                // outline of a particle cut off by the ROI's edge.
                for (const auto& q : n)
                    if (q[0] < 0 || q[1] < 0 || q[0] >= b.w_ || q[1] >= b.h_ || !kept[std::size_t(q[1] * b.w_ + q[0])])
                        return true;
                return false;
            };
            for (std::int64_t y = 0; y < b.h_; ++y)
                for (std::int64_t x = 0; x < b.w_; ++x) {
                    const std::int64_t X = x + ox, Y = y + oy;
                    const bool line = (b.data()[y * b.strideX_ + x] && besideParticle(x, y)) || onParticleEdge(x, y);
                    if (line && X >= 0 && Y >= 0 && X < M.s.x && Y < M.s.y)
                        mask[std::size_t(Y * rowBytes + X / 8)] |= std::uint8_t(0x80u >> (X % 8));
                }
        }
        drawLayer(kv::Color{0, 1, 0, 1});
    }
}

// Finds the particle under p, a position in the zoomed view, and returns whether there is one. The
// first match in ROI order wins where ROIs overlap. It searches the pixel lists one by one, so
// large particles make each move slower.
bool WatershedWindow::mouseMoved(vec2<double> p)
{
    auto off = [&] {
        roiOfMouse = particleOfMouse = -1;
        return false;
    };
    if (seq.rois().count() == 0)
        return off();
    // Both are percentages, and the aspect affects only the vertical: zoom 200 with aspect 50
    // gives zx = 2 and zy = 1.
    const double zx = seq.zoomPercent / 100.0, zy = seq.zoomPercent * seq.aspectPercent / 10000.0;
    const int bx = std::max(1, int(seq.binning.x)), by = std::max(1, int(seq.binning.y));
    for (std::int64_t i = 0; i < std::min<std::int64_t>(seq.rois().count(), result.count()); ++i) {
        const std::optional<rectT<int>> b = seq.roiBounds(i, seq.currentFrame);
        if (!b || zx <= 0 || zy <= 0)
            continue;
        const int L = std::min(b->o.x, b->o.x + b->s.x), T = std::min(b->o.y, b->o.y + b->s.y);
        // Image positions count unbinned pixels from the ROI's edge (L, T); the
        // particles' pixels are binned pixels of the ROI's rectangle, drawn at x * bx + L.
        const int ix = int(std::trunc(p.x / zx - L)), iy = int(std::trunc(p.y / zy - T));
        if (ix < 0 || iy < 0 || ix >= std::abs(b->s.x) || iy >= std::abs(b->s.y))
            continue;
        // For p.x = 50, zx = 2, L = 10 and bx = 2, ix is 50 / 2 - 10 = 15 and px is 7.
        const int px = ix / bx, py = iy / by;
        const auto& particles = result[i].particles;
        for (std::int64_t j = 0; j < particles.count(); ++j) {
            const auto& q = particles[j];
            for (std::int64_t k = 0; k < q.pixels.count(); ++k)
                if (q.pixels.at(k)->x == px && q.pixels.at(k)->y == py) {
                    if (i == roiOfMouse && j == particleOfMouse)
                        return true;
                    roiOfMouse = std::int32_t(i);
                    particleOfMouse = std::int32_t(j);
                    // The old rectangle must be redrawn before it is overwritten below, or the
                    // previous particle would stay highlighted. One without area has nothing to
                    // redraw.
                    if (prevInvalidatedRect.s.x * prevInvalidatedRect.s.y != 0)
                        seq.setNeedsDisplayInRect(&prevInvalidatedRect);
                    // The margin also makes up for xMax - xMin leaving out the last pixel's own
                    // width. With xMin = 3, xMax = 5, L = 10, zx = 2 and no binning, the rectangle
                    // runs from 24 to 32.
                    const double m = std::max(seq.binning.x, seq.binning.y);
                    prevInvalidatedRect =
                        rectT<double>((q.xMin * bx + L - m) * zx, (q.yMin * by + T - m) * zy,
                                      ((q.xMax - q.xMin) * bx + 2 * m) * zx, ((q.yMax - q.yMin) * by + 2 * m) * zy);
                    seq.setNeedsDisplayInRect(&prevInvalidatedRect);
                    return true;
                }
        }
    }
    return off();
}

// Counts the hovered particle's pixel values in bins of equal width starting at its minimum; fewer
// than 1 bin is taken as 1. Without a hovered particle the counts are zeros and start and width
// are left untouched, so callers should initialise them.
std::vector<double> WatershedWindow::hoveredHistogram(int bins, double* start, double* width) const
{
    std::vector<double> counts(std::size_t(std::max(bins, 1)), 0.0);
    if (roiOfMouse < 0 || roiOfMouse >= result.count() || particleOfMouse < 0 ||
        particleOfMouse >= result[roiOfMouse].particles.count())
        return counts;
    const auto& q = result[roiOfMouse].particles[particleOfMouse];
    const double w = (q.max - q.min) / double(counts.size());
    if (start)
        *start = q.min;
    if (width)
        *width = w;
    for (std::int64_t k = 0; k < q.pixels.count(); ++k) {
        // With min 100, max 200 and 4 bins, w is 25 and a value of 160 goes to bin 2. When min
        // equals max, w is 0 and bin 0 is used.
        const double b = w > 0 ? std::trunc((q.pixels.at(k)->value - q.min) / w) : 0;
        if (b >= 0 && b < double(counts.size()))
            counts[std::size_t(b)] += 1;
    }
    return counts;
}

// The sequence holds the window as its maskOverlay, so a new one replaces an overlay of another
// kind. Later calls reuse the same object and its parameters, and each call runs the analysis
// again.
WatershedWindow& showWatershedSegmentation(SeqImage& seq)
{
    auto* w = dynamic_cast<WatershedWindow*>(seq.maskOverlay.get());
    if (!w) {
        auto made = std::make_unique<WatershedWindow>(seq);
        w = made.get();
        seq.maskOverlay = std::move(made);
    }
    w->visible = true;
    w->analyze();
    seq.analysisOverlayShown = 1;
    seq.showAnalysisOverlayButton(true);
    return *w;
}

namespace {

bool installWatershedCommand()
{
    // The overlay can be shown without a windowPart, and that does not count as a visible window.
    SeqImage::watershedWindowVisible() = [](SeqImage& seq) {
        auto* w = dynamic_cast<WatershedWindow*>(seq.maskOverlay.get());
        return w && w->visible && w->windowPart;
    };
    setImageCommandAction(31151, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        WatershedWindow& w = showWatershedSegmentation(*seq);
        // The hook may be unset; the analysis and its overlay are already in place by then.
        if (WatershedWindow::show())
            WatershedWindow::show()(w);
        return 0;
    });
    return true;
}

} // namespace

std::function<void(WatershedWindow&)>& WatershedWindow::show()
{
    static std::function<void(WatershedWindow&)> shower;
    return shower;
}

// Its initialiser registers the command during the program's static initialisation, so no explicit
// call is needed.
bool kdWatershedCommandInstalled = installWatershedCommand();

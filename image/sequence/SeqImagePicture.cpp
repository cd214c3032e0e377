/*
 * Works out which part of a sequence a picture shows, cuts it into drawable pieces and draws them,
 * and also builds Igor commands and the sequence's information text. pictureImageRect is the
 * common base: pictureBounds takes it in view coordinates to size the picture, while picturePieces
 * takes it in binned pixels and applies the zoom itself. Both must choose the same area and
 * panels, or the drawing will not fill the saved frame. SeqImage::frameToSave and drawPicture feed
 * in the stored options, unless the preference asks for the picture as in the window.
 */
#include "image/sequence/SeqImagePicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Pref.h"
#include "image/document/BioImageView.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "plot/graph/igorExport.h"

namespace {

constexpr double maxFullFramePixels = 16000000.0;

// k must be 0 to 3; it is not checked.
std::uint8_t* channelFlag(PictureOptions& o, int k)
{
    std::uint8_t* flags[4] = {&o.channel1, &o.channel2, &o.channel3, &o.channel4};
    return flags[k];
}

rectT<double> normalisedD(double x0, double y0, double x1, double y1)
{
    return rectT<double>(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
}

} // namespace

PictureOptions defaultPictureOptions()
{
    PictureOptions o;
    o.fullFrame = o.includeRois = 1;
    o.channel1 = o.channel2 = o.channel3 = o.channel4 = 1;
    return o;
}

int pictureChannelPanels(const SeqImage& seq)
{
    return seq.displayMode() == 5 ? 1 : seq.displayChannelCount();
}

void fixPictureOptions(PictureOptions& o, int n)
{
    // The order decides which option survives. With actual size, visible area and active ROI all
    // set, the visible area goes first, so the active ROI remains and only the whole frame is
    // cleared after it.
    if (o.actualPixelSize)
        o.visibleAreaOnly = 0;
    if (o.visibleAreaOnly)
        o.fullFrame = o.activeRoiOnly = 0;
    else if (o.activeRoiOnly)
        o.fullFrame = 0;
    // Only the flags of panels the display has count.
    const auto on = [&](int k) { return n > k && *channelFlag(o, k) != 0; };
    // The picture takes a contiguous run of panels from the first included one. Channels 1 and 3
    // alone would count as two panels and show 1 and 2, so channel 2 is included as well.
    if (on(0) && on(2))
        o.channel2 = 1;
    if (on(1) && on(3))
        o.channel3 = 1;
}

void togglePictureChannel(PictureOptions& o, int k)
{
    std::uint8_t* f = channelFlag(o, k);
    if (!*f) {
        *f = 1;
        return;
    }
    // The flag goes off only if another one is on; otherwise the click leaves it as it was.
    for (int i = 0; i < 4; ++i)
        if (i != k && *channelFlag(o, i)) {
            *f = 0;
            return;
        }
}

rectT<double> pictureImageRect(SeqImage& seq, bool inPixels, const PictureOptions& o, const rectT<double>& visible)
{
    const int n = pictureChannelPanels(seq);
    const bool noScale = o.actualPixelSize || inPixels;
    const double bx = seq.binning.x > 0 ? seq.binning.x : 1, by = seq.binning.y > 0 ? seq.binning.y : 1;
    const double zx = noScale ? 1.0 : seq.zoomPercent / 100.0;
    // The aspect stretches the vertical only: zoom 50 with aspect 200 gives zx = 0.5 and zy = 1.
    const double zy = noScale ? 1.0 : seq.zoomPercent / 100.0 * seq.aspectPercent / 100.0;
    const rectT<int> fr = seq.frameRect();
    const auto scaled = [&](const rectT<double>& r) {
        return rectT<double>(r.o.x * zx, r.o.y * zy, r.s.x * zx, r.s.y * zy);
    };

    // Returned untouched, without scaling or panel selection, so the caller must supply it in the
    // units it asked for with inPixels.
    if (o.visibleAreaOnly)
        return visible;

    rectT<double> r;
    const std::int64_t active = seq.roiSet.activeRoi;
    std::optional<rectT<int>> box;
    // An ROI without bounds in the current frame leaves box empty, and the choice falls through to
    // the whole frame or the sub-images.
    if (o.activeRoiOnly && active >= 0)
        box = seq.roiBounds(active, seq.currentFrame);
    if (box) {
        // The bounding box with one added to each of its numbers, then binned.
        const double x0 = box->o.x + 1, y0 = box->o.y + 1, x1 = x0 + box->s.x + 1, y1 = y0 + box->s.y + 1;
        // At binning 1, a box at (10, 20) of size 30 x 40 has corners (11, 21) and (42, 62),
        // giving a size of 31 x 41.
        r = scaled(normalisedD(x0 / bx, y0 / by, x1 / bx, y1 / by));
    } else if (o.fullFrame && std::abs(fr.s.x / bx) * std::abs(fr.s.y / by) <= maxFullFramePixels) {
        r = scaled(rectT<double>(fr.o.x / bx, fr.o.y / by, fr.s.x / bx, fr.s.y / by));
    } else {
        // Reached when the whole frame is not wanted or exceeds the limit. Unlike the two cases
        // above, these numbers are not divided by the binning.
        const rectT<int> u = seq.subImageUnion();
        r = scaled(normalisedD(u.o.x, u.o.y, double(u.o.x) + u.s.x, double(u.o.y) + u.s.y));
    }

    // Channel panels are stacked vertically: keep the included ones.
    int k = int(o.channel1 != 0) + int(o.channel2 != 0) + int(o.channel3 != 0) + int(o.channel4 != 0);
    // Flags of panels the display lacks may still be set: four flags on a two-panel display give
    // 2. With no flag set one panel is still counted.
    k = std::clamp(k, std::min(n, 1), std::max(n, 1));
    int first;
    if (n < 1 || o.channel1)
        first = 0;
    else if (n == 1 || o.channel2)
        first = 1;
    else if (n == 2 || o.channel3)
        first = 2;
    else if (n == 3 || o.channel4)
        first = 3;
    else
        first = n;
    // Up to here r covers one panel. With three panels of height 100 and channels 2 and 3 on,
    // first is 1 and k is 2, so the origin moves down by 100 and the height becomes 200.
    const double panelHeight = std::abs(r.s.y);
    r.o.y += first * panelHeight;
    r.s.y = k * panelHeight;
    return r;
}

rectT<int> scaleSubRectToPanel(const rectT<int>& sub, const rectT<int>& from, const rectT<int>& to)
{
    // Multiplying in 64 bits before dividing avoids overflow and keeps the precision. A source of
    // size zero maps to the target's origin.
    const auto map = [](int e, int fromOrigin, int fromSize, int toSize) {
        return fromSize == 0 ? 0 : int(std::int64_t(e - fromOrigin) * toSize / fromSize);
    };
    // Edges are mapped rather than sizes, so neighbours share an edge in spite of the truncation:
    // widths 0-1, 1-2 and 2-3 of 3 mapped onto 10 give 0-3, 3-6 and 6-10.
    const int x0 = map(sub.o.x, from.o.x, from.s.x, to.s.x), x1 = map(sub.o.x + sub.s.x, from.o.x, from.s.x, to.s.x);
    const int y0 = map(sub.o.y, from.o.y, from.s.y, to.s.y), y1 = map(sub.o.y + sub.s.y, from.o.y, from.s.y, to.s.y);
    return rectT<int>(std::min(x0, x1) + to.o.x, std::min(y0, y1) + to.o.y, std::abs(x1 - x0), std::abs(y1 - y0));
}

namespace {

rectT<double> unite(const rectT<double>& a, const rectT<double>& b)
{
    // Both edges of each rectangle are compared, so negative sizes are accepted and the result has
    // none.
    const double l = std::min({a.left(), a.right(), b.left(), b.right()});
    const double t = std::min({a.top(), a.bottom(), b.top(), b.bottom()});
    const double r = std::max({a.left(), a.right(), b.left(), b.right()});
    const double btm = std::max({a.top(), a.bottom(), b.top(), b.bottom()});
    return rectT<double>(l, t, r - l, btm - t);
}

} // namespace

rectT<double> pictureBounds(SeqImage& seq, const PictureOptions& o, const rectT<double>& visible,
                            const PictureWindows& windows, bool simplyAsInWindow)
{
    if (simplyAsInWindow)
        return visible;
    rectT<double> bounds = pictureImageRect(seq, false, o, visible);
    // False means bounds holds nothing to unite with yet, so the first window replaces it. With
    // the image omitted and no windows, the image rectangle is still returned.
    bool taken = !o.omitImage;
    for (const rectT<double>& r : windows.rects) {
        bounds = taken ? unite(bounds, r) : r;
        taken = true;
    }
    return bounds;
}

namespace {

int truncInt(double v) { return int(std::trunc(v)); }

} // namespace

std::vector<PicturePiece> picturePieces(SeqImage& seq, const PictureOptions& o, double dx, double dy,
                                        const rectT<double>& visible)
{
    std::vector<PicturePiece> out;
    const int u = pictureChannelPanels(seq);
    int v = int(o.channel1 != 0) + int(o.channel2 != 0) + int(o.channel3 != 0) + int(o.channel4 != 0);
    v = std::clamp(v, std::min(u, 1), std::max(u, 1));
    // Both factors are percentages, hence 10000: zoom 200 with aspect 50 gives fx = 2 and fy = 1.
    const double fx = seq.zoomPercent / 100.0, fy = seq.zoomPercent * double(seq.aspectPercent) / 10000.0;
    const int bx = seq.binning.x > 0 ? seq.binning.x : 1, by = seq.binning.y > 0 ? seq.binning.y : 1;
    const rectT<int> frame = seq.frameRect();

    const rectT<double> p = pictureImageRect(seq, true, o, visible);
    rectT<int> P(truncInt(p.o.x), truncInt(p.o.y), truncInt(p.s.x), truncInt(p.s.y));
    if (o.visibleAreaOnly) {
        // The visible area may reach beyond the image sideways.
        const int lo = std::min(frame.o.x, frame.o.x + frame.s.x) / bx;
        const int hi = std::max(frame.o.x, frame.o.x + frame.s.x) / bx;
        // For a frame of 0 to 512 at binning 1, a visible part starting at -20 and 100 wide
        // becomes 0 to 80.
        const int left = std::clamp(P.o.x, lo, hi), right = std::clamp(P.o.x + P.s.x, lo, hi);
        P.o.x = left;
        P.s.x = right - left;
    }
    // From here P is a single panel, the first included one; the loop steps it downwards.
    if (v > 1)
        P.s.y = std::abs(P.s.y) / v;
    rectT<int> D(truncInt(dx + truncInt(P.o.x * fx)), truncInt(dy + truncInt(P.o.y * fy)), truncInt(P.s.x * fx),
                 truncInt(P.s.y * fy));

    // The elements of the frame are stacked like the panels: the display's binned
    // rectangle maps onto the stacked frame.
    const int n = seq.displayMode() == 5 ? 1 : seq.displayChannelCount();
    rectT<int> F = frame;
    if (n > 1)
        F.s.y = std::abs(F.s.y) * n;
    // Three 512 x 512 elements at binning 2 make F 512 x 1536 and display 256 x 768, so binned row
    // 256 maps to frame row 512, the top of the second element.
    const rectT<int> display(F.o.x / bx, F.o.y / by, F.s.x / bx, F.s.y / by);
    for (int panel = 0; panel < v; ++panel) {
        const rectT<int> S = scaleSubRectToPanel(P, display, F);
        // Each piece may name one element only, so a source that crosses an element border is
        // split there, and elements it does not touch are skipped.
        for (int j = 0; j < n; ++j) {
            const int h = std::abs(frame.s.y);
            const int top = std::min(frame.o.y, frame.o.y + frame.s.y) + j * h;
            const int left = std::min(frame.o.x, frame.o.x + frame.s.x), w = std::abs(frame.s.x);
            const int x0 = std::max(S.o.x, left), x1 = std::min(S.o.x + S.s.x, left + w);
            const int y0 = std::max(S.o.y, top), y1 = std::min(S.o.y + S.s.y, top + h);
            if (x1 <= x0 || y1 <= y0)
                continue;
            const rectT<int> part(x0, y0, x1 - x0, y1 - y0);
            // The part takes the same share of D as it has of S, so the pieces of a split panel
            // join up in the picture.
            const rectT<int> t = scaleSubRectToPanel(part, S, D);
            out.push_back({j, part, rectT<double>(t.o.x, t.o.y, t.s.x, t.s.y)});
        }
        if (v > 1) {
            // The source advances by a full binned panel but the target by the height drawn, which
            // keeps the panels adjacent in the picture.
            P.o.y += std::abs(frame.s.y) / by;
            D.o.y += std::abs(D.s.y);
        }
    }
    return out;
}

int drawSequencePicture(SeqImage& seq, const PictureOptions& o, double dx, double dy,
                        const std::function<void(double, double)>& drawWindows, const rectT<double>& visible)
{
    const int zoom = seq.zoomPercent, aspect = seq.aspectPercent;
    const bool rescale = !o.omitImage && o.actualPixelSize;
    // picturePieces reads the zoom and aspect from seq, so they must be changed before it is
    // called. The zoom is set again after aspectPercent is written directly, so that call runs
    // with the new aspect.
    if (rescale) {
        seq.setZoomPercent(100, false);
        seq.aspectPercent = 100;
        seq.setZoomPercent(seq.zoomPercent, false);
    }
    int st = 0;
    if (!o.omitImage)
        for (const PicturePiece& piece : picturePieces(seq, o, dx, dy, visible))
            if ((st = seq.drawPixelsInRect(piece.element, piece.source, piece.target)) != 0)
                break;
    if (st == 0 && drawWindows)
        drawWindows(dx, dy);
    // A drawing error only breaks the loop above, so the window's zoom and aspect are put back in
    // that case too.
    if (rescale) {
        seq.setZoomPercent(zoom, false);
        seq.aspectPercent = aspect;
        seq.setZoomPercent(seq.zoomPercent, false);
    }
    return st;
}

namespace {

bool picturesAsInWindow()
{
    return Pref(kv::Value("SeqImage_PictOption_simplyAsInWindow")).boolForKey(false);
}

} // namespace

windowRect SeqImage::frameToSave()
{
    // No windows are passed, which matches drawPicture: it draws none either.
    return pictureBounds(*this, sequenceSettings.picture, visibleRect(), {}, picturesAsInWindow());
}

int SeqImage::drawPicture(double dx, double dy)
{
    const rectT<double> visible = visibleRect();
    if (picturesAsInWindow())
        return drawViewPart(visible, dx, dy);
    const PictureOptions& o = sequenceSettings.picture;
    // The visible area in binned pixels, for a picture of it alone.
    const double fx = zoomPercent / 100.0, fy = zoomPercent * double(aspectPercent) / 10000.0;
    // picturePieces wants binned pixels, so the zoom is divided out: at 200 %, x = 100 and width
    // 400 become 50 and 200. A zero factor gives an empty rectangle instead of a division by zero.
    const rectT<double> shown = fx != 0 && fy != 0
                                    ? rectT<double>(visible.o.x / fx, visible.o.y / fy, visible.s.x / fx, visible.s.y / fy)
                                    : rectT<double>();
    const int st = drawSequencePicture(*this, o, dx, dy, {}, shown);
    // The mouse tools lie over the view at the window zoom, where the image part is.
    kv::Canvas* c = kv::currentCGContext();
    // At actual pixel size the image part is drawn at 100 % while the tools keep the window zoom,
    // so the two would not line up.
    if (st == 0 && c && imageViewCore && !o.omitImage && !o.actualPixelSize) {
        kv::CanvasStateScope state(*c);
        c->translate(dx, dy);
        imageViewCore->drawTools(*c, totalR);
    }
    return st;
}

double plotTimeUnitFactor(int unit)
{
    // For instance 0.5 s in unit -1 is 500, and 90 s in unit 1 is 1.5. Seconds take the default.
    switch (unit) {
    case -4: return 1e12;
    case -3: return 1e9;
    case -2: return 1e6;
    case -1: return 1000;
    case 1: return 1.0 / 60;
    case 2: return 1.0 / 3600;
    case 3: return 1.0 / 86400;
    default: return 1;
    }
}

std::string igorCurrentTimeLineCommand(const std::string& w, double t)
{
    char at[32];
    // Three significant digits are kept: 12.345 is written as 12.3.
    std::snprintf(at, sizeof at, "%.3g", t);
    // /K empties the ProgBack layer first, so a new time line replaces the previous one. Under
    // prel the line runs from 1 to 0, the full height of the plot area, and UserFront is made
    // current again at the end.
    return "SetDrawLayer /K/W=" + w + " ProgBack; SetDrawEnv /W=" + w +
           " xcoord=bottom,ycoord=prel,dash=2; DrawLine /W=" + w + " " + at + ",1," + at + ",0; SetDrawLayer /W=" + w +
           " UserFront; DoUpdate";
}

std::string igorSavePictureCommand(const std::string& w, const std::string& colonPath)
{
    return "SavePICT /E=-8/b=288/WIN=" + w + " as \"" + igor::quoted(colonPath) + "\"";
}

// ---------------------------------------------------------------- utility panel

bool SeqImage::hasFrameDependentRois() const
{
    for (std::int64_t i = 0; i < rois().count(); ++i)
        if (rois()[i].elements.count() > 1)
            return true;
    return false;
}

std::function<int(SeqImage&)> SeqImage::filePlotCommand;

int SeqImage::doUtilDialogEvent(int event)
{
    if (event == 17) {
        // The command's failure only means the plot is not redrawn.
        if (filePlotCommand && filePlotCommand(*this) == 0 && filePlot)
            filePlot->update(true, 0, 0);
        return 1;
    }
    if (event != 31)
        return BioImage::doUtilDialogEvent(event);
    // Without such ROIs nothing changes and no refresh is made, yet the event still counts as
    // handled.
    if (hasFrameDependentRois()) {
        // From the last element down, so the first shape stays for every frame.
        for (std::int64_t i = 0; i < rois().count(); ++i) {
            refsT<Roi::Element>& e = rois()[i].elements;
            while (e.count() > 1)
                e.removeAt(e.count() - 1);
        }
        refreshAfterDataChange();
    }
    return 1;
}

// ---------------------------------------------------------------- information text

RGBColor SeqImage::infoTextRoiNumberColor(std::int64_t i) const
{
    if (i >= 0 && i < roiColors.count())
        return *roiColors.at(i);
    return RGBColor{0xF000, 0, 0};
}

std::string SeqImage::infoText(const MemoOutOptions* o)
{
    std::string text = BioImage::infoText(o);
    const int kind = o ? o->memoSeparator : 0;
    // Any kind outside 0 to 3 separates with a full stop; without options it is a comma.
    const std::string sep = kind == 0 ? ", " : kind == 1 ? " " : kind == 2 ? "\t" : kind == 3 ? "\n" : ".";
    // Leaves the separator out while the text is empty, so these entries never begin it with one.
    const auto lead = [&] { return text.empty() ? std::string() : sep; };
    const bool numbers = !o || o->sequence26, positions = !o || o->sequence16, values = !o || o->sequence17,
               second = !o || o->sequence27;

    if (BioImage* f0 = externalF0Image(); f0 && ratioTakesExternalF0() && f0->imageViewCore)
        text += lead() + "Fbase is external file (" + f0->dataId() + ")";

    if ((positions || values) && rois().count() > 0) {
        text += lead() + "ROI";
        if (hasFrameDependentRois())
            text += "(uniqueRoi/Frame)";
        if (positions && (ignoreMaskedPixels || ignoreUnderThreshold || ignoreUnderThresholdF1)) {
            text += "(ignored pixels";
            bool written = false;
            // The first reason follows a space and later ones a slash, as in "(ignored pixels
            // under thres/masked)".
            const auto item = [&](const char* what) {
                text += (written ? "/" : " ") + std::string(what);
                written = true;
            };
            if (ignoreUnderThreshold)
                item("under thres");
            if (ignoreUnderThresholdF1)
                item("under thres(f1)");
            if (ignoreMaskedPixels)
                item("masked");
            text += ")";
        }
    }
    if (roiMeasureOff)
        return text;
    // With everything included and two wavelengths, one ROI adds for example ", 1:(10 20 40 60),
    // 123.4, 98.7".
    for (std::int64_t i = 0; i < rois().count(); ++i) {
        if (numbers)
            text += sep + std::to_string(i + 1) + ":";
        if (positions) {
            if (const auto b = roiBounds(i, currentFrame)) {
                // A rectangle's size may be negative, so the edges are sorted to print left, top,
                // right, bottom.
                const int l = std::min(b->o.x, b->o.x + b->s.x), t = std::min(b->o.y, b->o.y + b->s.y);
                const int r = std::max(b->o.x, b->o.x + b->s.x), btm = std::max(b->o.y, b->o.y + b->s.y);
                text += (numbers ? std::string() : sep) + "(" + std::to_string(l) + " " + std::to_string(t) + " " +
                        std::to_string(r) + " " + std::to_string(btm) + ")";
            }
        }
        // The means are computed from the current frame's data, so they are left out while the
        // buffer is not valid.
        if (values && databuf_valid) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", double(calcRoiMean(currentFrame, int(i), 0, ignoreUnderThresholdF1 != 0, ignoreMaskedPixels)));
            text += sep + buf;
            if (second && wavelengthCount >= 2) {
                std::snprintf(buf, sizeof buf, "%.1f",
                              double(calcRoiMean(currentFrame, int(i), 1, ignoreUnderThresholdF1 != 0, ignoreMaskedPixels)));
                text += sep + buf;
            }
        }
    }
    return text;
}

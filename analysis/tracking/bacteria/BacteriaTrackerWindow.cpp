/*
 * Runs the panel that turns ROIs into an averaged template, matches it against the current frame
 * and tracks the hits through the sequence. Commands arrive in doCommand, read their settings from
 * the controls through numberOf and methodTag, call the tracker and store the settings with
 * setupPref. Drawing is driven by the image's messages: message passes its rectangles to
 * drawOverlay, which circles the tracks or, when there are none, the particles of the last search,
 * searching again when the frame has changed. The image pointer is borrowed, and the image holds
 * this window, so closing is deferred through the dispatch queue and guarded by liveness tokens.
 */
#include "analysis/tracking/bacteria/BacteriaTrackerWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "containers/standardizedRect.h"
#include "foundation/Pref.h"
#include "foundation/cstring.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

// Optional hook shared by every window of this class. open() calls it once the nib is loaded and
// before the controls are filled; left empty, it is skipped.
std::function<void(BacteriaTrackerWindow&)> BacteriaTrackerWindow::attachViews;

namespace {

Pref pref(const char* key, const kv::Value& fallback) { return Pref(kv::Value(key), fallback); }

rectT<double> normalisedRect(const kv::Value& info, const char* key)
{
    return standardizedRect(rectFromDictionary(info, key, rectT<double>(0, 0, 1, 1)));
}

} // namespace

// The smallest and largest scores of the map, as a guide for choosing a threshold. Zeros and NaN
// are passed over as no score: a map of 0, NaN, 0.42 and 0.8 gives 0.420 to 0.800, and a map
// without data or with nothing else in it gives "none".
std::string recommendedRangeText(const matT<double>& map)
{
    bool any = false;
    double lo = 0, hi = 0;
    for (std::int64_t y = 0; y < map.h_ && map.data(); ++y)
        for (std::int64_t x = 0; x < map.w_; ++x) {
            // Rows are strideX_ apart, which may exceed w_, so the index must not be built from
            // the width.
            const double v = map.data()[y * map.strideX_ + x];
            if (v == 0 || std::isnan(v))
                continue;
            if (!any) {
                lo = hi = v;
                any = true;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!any)
        return "recommended range: none";
    return stringf("recommended range: %.3f\xE2\x80\x93%.3f", lo, hi);
}

BacteriaTrackerWindow::BacteriaTrackerWindow(SeqImageTracker& image) : img(&image) {}

BacteriaTrackerWindow::~BacteriaTrackerWindow() = default;

// Fills the controls from the stored preferences and shows the window last, when everything is
// set. Returns 0, or kStatusError when the nib did not load or has no controller; nothing is read
// or shown then.
int BacteriaTrackerWindow::open()
{
    if (loadNibWindow("bacteriaTracker") != 0 || !hasController())
        return kStatusError;
    if (attachViews)
        attachViews(*this);
    kv::host::DialogHost* host = kv::host::dialogHost();
    auto item = [this](long tag) { return contentView() ? contentView()->viewWithTag(tag) : nullptr; };
    const int method = pref("BacteriaTracker_temporalMatchingTag", kv::Value(1)).intValue(1);
    if (host && item(tagMethod))
        host->setIntegerValue(item(tagMethod), method == 2 ? 2 : 1);
    setItemInteger(tagTemplateSize, pref("BacteriaTracker_templateSize", kv::Value(20)).intValue(20));
    const double thres = pref("BacteriaTracker_thres", kv::Value(0.0)).doubleForKey(0);
    setItemText(tagThreshold, "%.*f", method == 1 ? 5 : 3, thres);
    setItemText(tagRotationInterval, "%g",
                pref("BacteriaTracker_templateRotationInterval", kv::Value(2.0)).doubleForKey(2));
    setItemText(tagShiftLimit, "%g", pref("BacteriaTracker_trackShiftLimit", kv::Value(5.0)).doubleForKey(5));
    setItemInteger(tagChunkLimit, pref("BacteriaTracker_trackChunkLimit", kv::Value(5)).intValue(5));
    trackAllFrames = pref("BacteriaTracker_trackAllFrames", kv::Value(true)).boolForKey(true);
    setItemInteger(tagTrackAllFrames, trackAllFrames ? 1 : 0);
    // Linking needs at least two frames, so the button stays disabled for a single image.
    setControlEnabled(img->frameCount() >= 2, item(tagTrack));
    setItemText(tagParticleN, "%ld particles", 0L);
    setItemString(tagTemplatesNote, "");
    // The title takes the first 10 characters of the data id, or the image's own title when the id
    // is empty.
    if (kv::host::Window* w = window())
        w->setTitle("bacteria tracker: " + (img->dataId().empty() ? img->title : img->dataId().substr(0, 10)));
    setVisible(true);
    return 0;
}

// Hides the window and nothing more: templates, tracks and settings stay for the next showing.
void BacteriaTrackerWindow::orderOut()
{
    setVisible(false);
}

// Answers 2 when the control says 2 and otherwise 1, also without a host or control, so callers
// always get one of the two methods.
int BacteriaTrackerWindow::methodTag()
{
    kv::host::DialogHost* host = kv::host::dialogHost();
    kv::host::View* v = contentView() ? contentView()->viewWithTag(tagMethod) : nullptr;
    return host && v && host->integerValue(v) == 2 ? 2 : 1;
}

// The fallback replaces NaN and infinities alone. Zero and negative numbers pass through, so a
// caller that cannot take them must clamp or check, as the template size and the rotation interval
// do.
double BacteriaTrackerWindow::numberOf(long tag, double fallback)
{
    const double v = itemDoubleValue(tag);
    return std::isfinite(v) ? v : fallback;
}

// The keys must match those read in open(), or a setting is lost between sessions. The null
// fallback does not matter here, since these entries are written and not read.
void BacteriaTrackerWindow::setupPref()
{
    pref("BacteriaTracker_templateSize", kv::Value()).setValue(kv::Value(int(numberOf(tagTemplateSize, 20))));
    pref("BacteriaTracker_templateRotationInterval", kv::Value())
        .setValue(kv::Value(numberOf(tagRotationInterval, 2)));
    pref("BacteriaTracker_trackShiftLimit", kv::Value()).setValue(kv::Value(numberOf(tagShiftLimit, 5)));
    pref("BacteriaTracker_trackChunkLimit", kv::Value()).setValue(kv::Value(int(numberOf(tagChunkLimit, 5))));
    pref("BacteriaTracker_temporalMatchingTag", kv::Value()).setValue(kv::Value(methodTag()));
    pref("BacteriaTracker_thres", kv::Value()).setValue(kv::Value(numberOf(tagThreshold, 0)));
    pref("BacteriaTracker_trackAllFrames", kv::Value()).setValue(kv::Value(trackAllFrames));
}

void BacteriaTrackerWindow::useRoiAsTemplates()
{
    // Fractions are cut and the result held within 2 to 1000: 12.7 gives 12, 1 gives 2 and 5000
    // gives 1000.
    const std::int64_t size = std::clamp<std::int64_t>(std::int64_t(numberOf(tagTemplateSize, 20)), 2, 1000);
    const std::int64_t tooSmall = tracker.takeTemplatesFromRois(*img, size);
    if (redrawView) {
        redrawView(tagTemplatesView);
        redrawView(tagAveragedView);
    }
    if (img->rois().count() == 0)
        setItemString(tagTemplatesNote, "No ROI is specified.");  // the templates come from the ROIs
    else if (tooSmall != 0)
        setItemText(tagTemplatesNote, "%ld ROIs were too small.", long(tooSmall));
    else
        setItemString(tagTemplatesNote, "");
    // Marks the last search as belonging to no frame, so the next overlay drawn without tracks
    // searches again with the new template.
    templateMatchFrame = -1;
    setupPref();
}

void BacteriaTrackerWindow::searchParticles()
{
    // Set before the interval is checked, because drawOverlay searches whenever this differs from
    // the current frame. A refused interval is thus not tried again at every redraw of the same
    // frame.
    templateMatchFrame = img->currentFrame;
    if (tracker.templ.buildRotations(numberOf(tagRotationInterval, 2)) != 0) {
        setItemString(tagRecommendedRange, "the rotation interval must be above 0");
        return;
    }
    // The match map is kept in templateMatchResult so that a later threshold change can regroup it
    // without matching again.
    particleLocs = tracker.templ.matchAndFindParticles(*img, methodTag(), img->currentFrame, 0,
                                                       numberOf(tagThreshold, 0), &templateMatchResult);
    img->setNeedsDisplayInRect(nullptr);
    setItemString(tagRecommendedRange, recommendedRangeText(templateMatchResult));
    setupPref();
}

// Regroups the stored match map at the new threshold. This is much cheaper than a search, as no
// rotation or matching is repeated.
void BacteriaTrackerWindow::particleAnalysisThresChanged()
{
    particleLocs = BacteriaTracker::Template::findParticles(templateMatchResult, numberOf(tagThreshold, 0));
    img->setNeedsDisplayInRect(nullptr);
}

// Rewrites the threshold with the decimals of the chosen method, 0.5 becoming 0.50000 for method 1
// and 0.500 for method 2. The match itself is not redone here.
void BacteriaTrackerWindow::templateMatchMethodChanged()
{
    setItemText(tagThreshold, "%.*f", methodTag() == 1 ? 5 : 3, numberOf(tagThreshold, 0));
}

void BacteriaTrackerWindow::trackThroughFrames()
{
    // The run turns the event loop, so a second command can arrive while the first is still inside
    // this method; the flag turns it away.
    if (tracking || img->trackingHold)
        return;
    tracking = true;
    auto* track = contentView() ? contentView()->viewWithTag(tagTrack) : nullptr;
    setControlEnabled(false, track);
    // Taken before the run, because the window may be destroyed while events are handled. After
    // the call, no member may be touched until this token has been checked; the image pointer is
    // copied to a local for the same reason.
    const std::weak_ptr<const void> alive = liveness();
    SeqImageTracker* image = img;
    const std::int64_t start = trackAllFrames ? 0 : img->currentFrame;
    const int st = tracker.trackThroughFrames(*img, numberOf(tagRotationInterval, 2), methodTag(), start,
                                              numberOf(tagThreshold, 0), numberOf(tagShiftLimit, 5),
                                              std::int64_t(numberOf(tagChunkLimit, 5)));
    if (st == 1) {
        // The image was closed during the run: it closes now, and this window with it.
        const std::weak_ptr<const void> imageAlive = image->liveness();
        // Queued so that the close happens after this method has returned, not beneath it. The
        // block captures no window, and checks that the image still exists.
        kv::dispatch::async([image, imageAlive] {
            if (!imageAlive.expired())
                image->requestClose();
        });
        return;
    }
    if (alive.expired())
        return;
    if (st != 0)
        setItemString(tagRecommendedRange, "the rotation interval must be above 0");
    img->setNeedsDisplayInRect(nullptr);
    // Counts the tracks present in each frame, gaps excluded since a track is continuous. With 8
    // frames, tracks over frames 0 to 4 and 3 to 6 give 1, 1, 1, 2, 2, 1, 1, 0. The bounds on f
    // keep every index inside counts.
    counts.assign(std::size_t(std::max<std::int64_t>(img->frameCount(), 0)), 0.0);
    for (std::int64_t i = 0; i < tracker.particles.count(); ++i) {
        const BacteriaTracker::Particle& p = *tracker.particles.at(i);
        for (std::int64_t f = std::max<std::int64_t>(p.firstFrame, 0);
             f <= p.lastFrame && f < std::int64_t(counts.size()); ++f)
            counts[std::size_t(f)] += 1;
    }
    if (redrawView)
        redrawView(tagCountPlot);
    setupPref();
    tracking = false;
    setControlEnabled(img->frameCount() >= 2, track);
}

bool BacteriaTrackerWindow::doCommand(long tag)
{
    switch (tag) {
    case tagTemplateSize:
    case tagUseRois: useRoiAsTemplates(); return true;
    case tagSearch: searchParticles(); return true;
    case tagThreshold: particleAnalysisThresChanged(); return true;
    case tagMethod: templateMatchMethodChanged(); return true;
    case tagTrack: trackThroughFrames(); return true;
    case tagTrackAllFrames: trackAllFrames = isItemChecked(tagTrackAllFrames); return true;
    // A new rotation interval just asks for a redraw here; its value is read at the next search or
    // run.
    case tagRotationInterval:
    case tagClear: img->setNeedsDisplayInRect(nullptr); return true;
    default: return windowT::doCommand(tag);
    }
}

void BacteriaTrackerWindow::requestClose()
{
    if (tracking)
        return;  // the run holds the window
    // The sequence lets the tracker go after this call has returned.
    SeqImageTracker* image = img;
    const std::weak_ptr<const void> imageAlive = image->liveness();
    setVisible(false);
    // The block captures the image and not the window, which the reset may destroy, and tolerates
    // an image or tracker that has already gone.
    kv::dispatch::async([image, imageAlive] {
        if (!imageAlive.expired() && image->bacteriaTracker)
            image->bacteriaTracker.reset();
    });
}

int BacteriaTrackerWindow::message(messageT* m)
{
    if (!m)
        return windowT::message(m);
    // The sender is identified by its address as a BioImage. The cast to that base must come
    // before the conversion to an integer, since a base subobject may lie at another address than
    // the whole object.
    const bool ours = m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(img)));
    // Template grey levels follow the image's display range, so a newly rendered frame calls for
    // redrawing them.
    if (ours && m->code == BioImage::msgFrameRendered && redrawView) {
        redrawView(tagTemplatesView);
        redrawView(tagAveragedView);
    } else if (ours && m->code == BioImage::msgChannelDrawn) {
        if (kv::Canvas* c = kv::currentCGContext())
            drawOverlay(*c, normalisedRect(m->object, "sorcRectNobin"), normalisedRect(m->object, "destRect"));
    }
    return windowT::message(m);
}

// Draws circles of the template's size over the image and reports how many. Finished tracks take
// precedence, even where none covers this frame; they are left alone while a run is in progress.
void BacteriaTrackerWindow::drawOverlay(kv::Canvas& c, const rectT<double>& source, const rectT<double>& dest)
{
    const double size = double(tracker.templ.size);
    auto circle = [&](vec2<double> p) {
        auto axis = [&](double pos, double so, double ss, double dOrigin, double ds, double& o, double& e) {
            if (ss == 0) {
                o = dOrigin;
                e = 0;
                return;
            }
            // Maps the circle's leading edge from image to canvas units; positions are centres,
            // hence the half size. For size 20, position 50, a source of 0 to 100 and a
            // destination of 0 to 200, the origin is 80 and the extent 40. An empty source gives
            // extent 0 instead of a division by zero.
            o = (pos - size / 2 - so) * ds / ss + dOrigin;
            e = size * ds / ss;
        };
        double x, w, y, h;
        axis(p.x, source.o.x, source.s.x, dest.o.x, dest.s.x, x, w);
        axis(p.y, source.o.y, source.s.y, dest.o.y, dest.s.y, y, h);
        kv::CanvasPath path;
        path.addEllipse({x, y, w, h});
        c.strokePath(path);
    };
    long count = 0;
    const std::int64_t J = img->currentFrame;
    kv::CanvasStateScope state(c);
    c.setLineWidth(1);
    if (!tracker.duringTracking.load() && tracker.particles.count() > 0) {
        c.setStrokeColor(trackColor);
        for (std::int64_t i = 0; i < tracker.particles.count(); ++i) {
            const BacteriaTracker::Particle& p = *tracker.particles.at(i);
            if (p.firstFrame <= J && J <= p.lastFrame) {
                // Positions are counted from the track's first frame: a track starting at frame 3
                // has its place in frame 5 at index 2.
                circle(*p.positions.at(J - p.firstFrame));
                ++count;
            }
        }
    } else if (tracker.templ.averagedTemplate.data()) {
        // Searching from within drawing keeps the circles in step with the frame. searchParticles
        // records the frame, so the redraw it requests does not search again.
        if (templateMatchFrame != J && !tracker.duringTracking.load())
            searchParticles();
        c.setStrokeColor(particleColor);
        for (std::int64_t i = 0; i < particleLocs.count(); ++i)
            circle(*particleLocs.at(i));
        count = long(particleLocs.count());
    }
    setItemText(tagParticleN, "%ld particles", count);
}

namespace {

// One template matrix as grey levels over the image's display range.
void drawTemplate(kv::Canvas& c, const rectT<double>& r, const matT<double>& m, double low, double high, bool oval)
{
    const std::int64_t w = m.w_, h = m.h_;
    if (w <= 0 || h <= 0 || !m.data())
        return;
    // Starts black, which is what stays outside the oval and everywhere when the display range is
    // empty.
    std::vector<std::uint8_t> bytes(std::size_t(w * h), 0);
    const float range = float(high) - float(low);
    for (std::int64_t j = 0; j < h; ++j) {
        std::int64_t c0 = 0, c1 = w;
        if (oval) {
            const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
            // Half the width of the inscribed ellipse in this row, with c0 inclusive and c1
            // exclusive. In a 5 x 5 template, row 0 keeps just pixel 2 and row 2 keeps all five.
            // The test on h avoids dividing by zero for a single row.
            const double q = double(h - 1) * (h - 1) - 4 * (j - cy) * (j - cy);
            const double half = q > 0 && h > 1 ? double(w - 1) / double(h - 1) * 0.5 * std::sqrt(q) : 0;
            c0 = std::int64_t(cx - half);
            c1 = std::int64_t(cx + half + 1);
        }
        for (std::int64_t x = std::max<std::int64_t>(c0, 0); x < std::min(c1, w); ++x)
            if (range != 0)
                bytes[std::size_t(j * w + x)] =
                    std::uint8_t(std::clamp((m.data()[j * m.strideX_ + x] - low) * 255 / range, 0.0, 255.0));
    }
    kv::CanvasImage image;
    // The image points into bytes, which must therefore live until drawImage has returned.
    image.data = bytes.data();
    image.width = int(w);
    image.height = int(h);
    image.bytesPerRow = w;
    image.format = kv::PixelFormat::Grey8;
    c.drawImage({r.o.x, r.o.y, r.s.x, r.s.y}, image);
}

} // namespace

void BacteriaTrackerWindow::drawTemplates(kv::Canvas& c, double width, double height, bool averaged)
{
    // Without a display range, the grey levels span 0 to 255.
    const double low = img->displayRange ? img->displayRange->dispMin : 0;
    const double high = img->displayRange ? img->displayRange->dispMax : 255;
    const bool oval = img->roiIsOval == 1;
    if (averaged) {
        drawTemplate(c, rectT<double>(0, 0, width, height), tracker.templ.averagedTemplate, low, high, oval);
        return;
    }
    const double size = double(tracker.templ.size);
    // Each template gets at least 4 units per pixel plus a gap of 2. Width 330 and size 20 give
    // 330 / 82, so 4 per row, each 80.5 wide. A view too narrow for one draws nothing, which also
    // avoids a division by zero below.
    const std::int64_t perRow = std::int64_t(width / (4 * size + 2));
    if (perRow < 1)
        return;
    const double side = width / double(perRow) - 2;
    double x = 0, y = 0;
    // Counting from 1 makes g % perRow zero at the last template of a row, where the next row
    // begins.
    for (std::int64_t g = 1; g <= tracker.templ.adjustedTemplates.count(); ++g) {
        drawTemplate(c, rectT<double>(x, y, side, side), *tracker.templ.adjustedTemplates.at(g - 1), low, high, oval);
        if (g % perRow == 0) {
            x = 0;
            y += side + 2;
        } else {
            x += side + 2;
        }
    }
    (void)height;
}

void BacteriaTrackerWindow::drawCountPlot(kv::Canvas& c, double width, double height)
{
    c.setFillColor(kv::Color{1, 1, 1, 1});
    c.fillRect({0, 0, width, height});
    c.setStrokeColor(kv::Color{0, 0, 0, 1});
    c.strokeRect({0.5, 0.5, width - 1, height - 1});
    if (counts.empty())
        return;
    // At least 1, so that a run without tracks draws a flat line at the bottom instead of dividing
    // by zero.
    const double most = std::max(1.0, *std::max_element(counts.begin(), counts.end()));
    const double left = 4, right = width - 4, top = 16, bottom = height - 4;
    kv::CanvasPath line;
    for (std::size_t f = 0; f < counts.size(); ++f) {
        const double x = counts.size() > 1 ? left + (right - left) * double(f) / double(counts.size() - 1) : left;
        // Canvas y grows downwards, so counts are subtracted from the bottom. At height 100 with a
        // maximum of 4, a count of 2 lies at 96 - 80 * 2 / 4 = 56.
        const double y = bottom - (bottom - top) * counts[f] / most;
        if (f == 0)
            line.moveTo(x, y);
        else
            line.lineTo(x, y);
    }
    c.setStrokeColor(trackColor);
    c.setLineWidth(1.5);
    c.strokePath(line);
    c.setFillColor(kv::Color{0, 0, 0, 1});
    kv::Font font;
    font.family = "DejaVu Sans";
    font.size = 10;
    c.setFont(font);
    c.drawText({left, 12}, stringf("tracked cells per frame (max %.0f)", most));
}

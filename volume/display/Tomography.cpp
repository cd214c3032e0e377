/*
 * Computes a section through a stack along a line drawn on the parent image, with one layer per z
 * plane or per time frame, and shows it as an image of its own. The knob and the parent's messages
 * lead to recalculate, which prepares everything on the main thread, lets worker threads sample
 * the rows, and has finish run on the main queue. At most one computation runs at a time:
 * abortCalc stops it early, busy_ marks it until finish, and generation_ tells a late end from the
 * current one. The parent's planes must stay alive while rows are sampled.
 */
#include "volume/display/Tomography.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImageView.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"

// ---------------------------------------------------------------- the knob

TomographyKnob::TomographyKnob(SeqImage* parentImage, Tomography* owner)
    : BioImageMouseHandlingLineKnob(parentImage, kv::Color::rgb(32768 / 65535.0, 1, 32768 / 65535.0)), tomography(owner)
{
    delegate = this;
    const rectT<double> R = binnedPosRange();
    // The rectangle's width may be negative, so its true left edge is worked out first. An origin
    // of 100 with width -100 gives left 0 and w 100, and the line starts from 20 to 80 at mid
    // height.
    const double w = std::abs(R.s.x), left = R.s.x >= 0 ? R.o.x : R.o.x + R.s.x;
    const double y = R.o.y + 0.5 * R.s.y;
    setBinnedPos({{left + 0.2 * w, y}, {left + 0.8 * w, y}});
}

bool TomographyKnob::mouseHandlingAvail(BioImageMouseHandling&)
{
    return tomography && !tomography->closing;
}

void TomographyKnob::mouseHandlingDragged(BioImageMouseHandling&)
{
    if (tomography)
        tomography->recalculate();
}

void TomographyKnob::drawInImage(kv::Canvas& c, vec2<double> offset)
{
    BioImage* im = img();
    if (!im || !im->databuf_valid || !tomography)
        return;
    if (tomography->geometry.tilted) {
        const double zoom = im->zoomPercent / 100.0, aspect = im->aspectPercent > 0 ? im->aspectPercent / 100.0 : 1;
        // Traces are in image coordinates: at 200 % zoom and 150 % aspect, a y of 10 is drawn 30
        // below the offset.
        auto line = [&](const vec2<double>* t) {
            c.strokeLine(offset.x + t[0].x * zoom, offset.y + t[0].y * zoom * aspect, offset.x + t[1].x * zoom,
                         offset.y + t[1].y * zoom * aspect);
        };
        c.setLineWidth(1);
        c.setStrokeColor(kv::Color::rgb(0.5, 0.5, 0.5));
        line(tomography->geometry.topTrace);
        c.setStrokeColor(kv::Color::rgb(0.75, 0.75, 0.75));
        line(tomography->geometry.bottomTrace);
    }
    BioImageMouseHandlingLineKnob::drawInImage(c, offset);
}

// ---------------------------------------------------------------- the section

Tomography*& Tomography::open()
{
    static Tomography* t = nullptr;
    return t;
}

Tomography::Tomography(SeqImage* p) : BioImage(1), parent(p)
{
    // With fewer than two planes and fewer than two frames there is nothing to stack, so the
    // object stays without knob or window and is not registered in open().
    if (!parent || (parent->planeCount < 2 && parent->dataFrameCount() < 2))
        return;
    open() = this;
    helpPartialURL = "imaging.html#tomography";
    knob = std::make_unique<TomographyKnob>(parent, this);
    recalculate();
}

Tomography::~Tomography()
{
    // The flag comes first because waiting below serves the main queue: a finish that runs there
    // must neither render nor start another section.
    closing = true;
    abortCalc = true;
    waitForCalculation();
    // A newer section may have taken the slot, and its entry must stay.
    if (open() == this)
        open() = nullptr;
    if (knob) {
        // The back pointer is cleared before the knob is detached, so callbacks during the
        // detaching no longer reach this object.
        knob->tomography = nullptr;
        knob->setImg(nullptr);
        knob.reset();
    }
    if (parent)
        parent->setNeedsDisplayInRect(nullptr);
}

bool Tomography::calculating() const
{
    std::lock_guard lk(busyLock_);
    return busy_;
}

void Tomography::waitForCalculation()
{
    // The running computation's end goes through the main queue: serve it while waiting.
    for (;;) {
        {
            std::unique_lock lk(busyLock_);
            // The wait is cut into 5 ms slices because finish, which clears busy_, runs on the
            // main queue: a main thread that blocked here for good would never get to it.
            if (busyChanged_.wait_for(lk, std::chrono::milliseconds(5), [this] { return !busy_; }))
                return;
        }
        if (kv::dispatch::isMainThread())
            kv::dispatch::drainMainQueue();
    }
}

int Tomography::recalculate()
{
    // preparing_ also stops re-entry through waitForCalculation, which drains the main queue and
    // can run a finish that asks for a new section.
    if (!parent || closing || preparing_)
        return 256;
    // Reading the parent's planes may render its frame: that message does not start another section.
    preparing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{preparing_};
    // A running computation stops early; the new one waits for its end.
    abortCalc = true;
    waitForCalculation();
    // Cleared only after the old rows have ended, otherwise they would carry on; left set, it
    // would stop the new ones at once.
    abortCalc = false;
    const std::int64_t frames = parent->dataFrameCount();
    using Segment = BioImageMouseHandling::Segment;
    Segment line = knob ? knob->binnedPos() : Segment{{0, 0}, {0, 0}};
    if (knob) {
        vec2<double> clipped[2];
        // The clipped line is written back to the knob, so the line on screen is the one that is
        // sampled. If clipping fails, the line is used as it stands.
        if (clipLineToRect(knob->binnedPosRange(), line.x, line.y, clipped)) {
            line = {clipped[0], clipped[1]};
            knob->setBinnedPos(line);
        }
    }
    const TomographyGeometry g =
        tomographyGeometry(line.x, line.y, parent->planeCount, frames, parent->currentZ, tiltAngle, layerRows);
    // A section needs two layers and one column; otherwise the previous geometry and pixel buffer
    // are kept.
    if (g.layers < 2 || g.width < 1)
        return 256;
    geometry = g;
    const std::int32_t type = parent->pixelType_();
    // The first run takes the parent's channel count; later runs keep the section's own.
    const int channels = firstComputation_ ? std::max(1, parent->wavelengthCount) : std::max(1, wavelengthCount);
    // Stored rows: g.rows; the frame is W x (layers x layerRows) sensor pixels.
    if (int st = setupFormat(g.binning, std::uint32_t(type), g.width / g.binning.x, g.layers * layerRows / g.binning.y,
                             channels, 1, 1))
        return st;
    setLoaded(false);
    if (firstComputation_)
        displayMode_ = parent->displayMode();
    BioImage::copyDisplayRanges(*parent, *this);
    const double len = std::hypot(line.y.x - line.x.x, line.y.y - line.x.y);
    const rectT<int> src = parent->subRect(0);
    const double Wsrc = std::abs(double(src.s.x));
    // One sensor pixel of the section is half a binned parent pixel: 0.1 um with binning 2 gives
    // 0.1 um. An unknown parent size counts as 1.
    scaleBar.pixelSizeUm = float((parent->scaleBar.pixelSizeUm > 0 ? parent->scaleBar.pixelSizeUm : 1) *
                                 std::max(1, parent->binning.x) / 2.0);
    // A value of -1 means no aspect was worked out, and a later run then leaves the current one
    // alone.
    std::int32_t aspect = -1;
    if (g.zStack && parent->zStepUm > 0 && len > 0 && Wsrc > 0) {
        double rowHeight = parent->zStepUm * g.binning.y / layerRows;
        if (g.tilted)
            rowHeight /= std::abs(std::cos(tiltAngle * 0.017453292519943295));
        // The row height over the column width in percent, divided by the line's share of the
        // source width. With a z step of 1 um, y binning 2 and 4 rows per layer a row is 0.5 um,
        // or 1 um at a 60 degree tilt; over 0.1 um columns that is 1000 %, and 2000 % for a line
        // half as long as the source is wide.
        const double a = rowHeight / (scaleBar.pixelSizeUm * g.binning.x) * 100 / (len / Wsrc);
        aspect = std::int32_t(std::clamp(a, 1.0, 10000.0));
    }
    const vec2<std::int32_t> pb{std::max(1, parent->binning.x), std::max(1, parent->binning.y)};
    const std::string id = parent->dataId();
    const std::string title = stringf("%@ (%ld %ld)-(%ld %ld)", id, long(line.x.x * pb.x), long(line.x.y * pb.y),
                                      long(line.y.x * pb.x), long(line.y.y * pb.y));
    // What the rows read, taken here on the main thread: every source plane of every channel.
    const bool z = g.zStack;
    const int layers = g.layers;
    std::vector<std::vector<const void*>> sources(static_cast<std::size_t>(channels),
                                                 std::vector<const void*>(static_cast<std::size_t>(layers)));
    // In a z section layer l is plane l of the current frame; in a time section it is frame l at
    // the current plane, limited to the last plane.
    for (int c = 0; c < channels; ++c)
        for (int l = 0; l < layers; ++l)
            sources[std::size_t(c)][std::size_t(l)] =
                z ? parent->correctedFramePixels(parent->currentFrame, c, 0, l)
                  : parent->correctedFramePixels(l, c, 0, std::min<std::int64_t>(parent->currentZ, parent->planeCount - 1));
    std::vector<void*> destinations(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        destinations[std::size_t(c)] = frameData(0, c, 0, 0);
    const std::vector<vec2<float>> positions =
        tomographyPositions(line.x, line.y, {double(src.left()), double(src.top())}, g.width);
    if (firstComputation_) {
        openImageWindow(true, &title, nullptr, false, aspect, true);
        firstComputation_ = false;
    } else {
        this->title = title;
        if (kv::host::Window* w = window())
            w->setTitle(titlePrefix() + title);
        if (aspect > 0)
            aspectPercent = aspect;
    }
    {
        // Set before the work is queued, so a wait that starts right after this call already sees
        // it running.
        std::lock_guard lk(busyLock_);
        busy_ = true;
    }
    const std::uint64_t generation = ++generation_;
    // A tilted layer has layerRows stored rows of its own and a flat one a single row. With 4 rows
    // per layer, row 9 reads layer 2.
    const int W = g.width, H = g.rows, rowsPerLayer = g.tilted ? layerRows : 1;
    const std::int64_t rowLen = std::int64_t(Wsrc), count = std::int64_t(Wsrc) * std::abs(src.s.y);
    const int bpp = bytesPerPixelOfType(type);
    const TomographyGeometry geo = g;
    std::weak_ptr<int> alive = alive_;
    kv::dispatch::globalAsync([this, alive, generation, sources, destinations, positions, W, H, rowsPerLayer, rowLen,
                               count, bpp, type, geo] {
        // Rows write to separate stretches of the destination, so they need no lock. The parallel
        // loop returns after its last row, and only then is the end reported.
        kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t yy) {
            const int y = int(yy);
            for (std::size_t c = 0; c < sources.size(); ++c) {
                // Checked for each row and channel, so an abort takes effect after at most the
                // rows already being sampled.
                if (abortCalc)
                    return;
                const void* s = sources[c][std::size_t(y / rowsPerLayer)];
                auto* d = static_cast<std::uint8_t*>(destinations[c]);
                // A plane that could not be had leaves its rows in the buffer unwritten; the other
                // layers are still sampled.
                if (!s || !d)
                    continue;
                const float sx = geo.tilted ? geo.shiftX.at(y) : 0, sy = geo.tilted ? geo.shiftY.at(y) : 0;
                sampleTomographyRow(s, type, rowLen, count, positions.data(), W, sx, sy,
                                    d + std::size_t(y) * std::size_t(W) * std::size_t(bpp));
            }
        });
        const bool aborted = abortCalc.load();
        // finish touches the window and may start a new section, so it is sent to the main queue;
        // the weak token turns it into nothing if the section has been deleted by then.
        kv::dispatch::async([this, alive, generation, aborted] {
            if (alive.lock())
                finish(generation, aborted);
        });
    });
    return 0;
}

void Tomography::finish(std::uint64_t generation, bool aborted)
{
    // An end that arrives after a newer computation began counts as aborted.
    const bool current = generation == generation_ && !aborted;
    {
        std::lock_guard lk(busyLock_);
        // A late end of an older computation must not mark the newer one as finished.
        if (generation == generation_)
            busy_ = false;
    }
    busyChanged_.notify_all();
    if (current && !closing) {
        setLoaded(true);
        renderFrame(currentFrame);
        setNeedsDisplayInRect(nullptr);
    }
    // Requests that came in during the run are collapsed into one flag, so ten changes cause one
    // new section. It is taken and cleared in one step, and this happens after an aborted run too.
    if (recalcPending.exchange(false) && !closing)
        recalculate();
}

int Tomography::handleMessage(messageT* m)
{
    if (m && parent) {
        const std::int64_t p = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(parent)));
        if (m->code == 31053 && m->param1 == p) {
            // The rows read the parent's planes and the knob lives in its view:
            // both let go before the parent is gone.
            abortCalc = true;
            waitForCalculation();
            if (knob) {
                knob->tomography = nullptr;
                knob->setImg(nullptr);
                knob.reset();
            }
            parent = nullptr;
            Tomography* self = this;
            // The deletion is queued because this handler is still running on the object; parent
            // is null by now, so the destructor does not touch it.
            kv::dispatch::async([self] { delete self; });
            return 0;
        }
        const std::int64_t self = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(this)));
        if (m->code == msgChannelDrawn && m->param1 == self && geometry.zStack) {
            // The rows of the parent's current slice, shaded grey over the section as drawn.
            auto rectOf = [&](const char* key) {
                const kv::Value* v = m->object.isDictionary() ? m->object.find(key) : nullptr;
                // A missing or non-text rectangle falls back to the unit square.
                return v && v->isString() ? rectFromString(*v->asString()) : rectT<double>(0, 0, 1, 1);
            };
            const rectT<double> band =
                tomographyLayerBand(geometry, parent->currentZ, layerRows, rectOf("sorcRectNobin"), rectOf("destRect"));
            if (kv::Canvas* c = kv::currentCGContext(); c && band.s.x != 0 && band.s.y != 0) {
                kv::CanvasStateScope state(*c);
                const double grey = 32768.0 / 65535;
                c->setFillColor(kv::Color{grey, grey, grey, 0.5});
                c->fillRect({band.o.x, band.o.y, band.s.x, band.s.y});
            }
            if (geometry.tilted)
                parent->setNeedsDisplayInRect(nullptr);
        }
        if (m->code == 31159 && m->param1 == p && !preparing_) {
            // A change during a run is only noted and picked up by finish, so the current section
            // is completed first. This differs from dragging the knob, which aborts the run.
            if (calculating())
                recalcPending = true;
            else
                recalculate();
        }
        if (m->code == 30065) {
            if (window() && !closing) {
                kv::Value d = kv::Value::dictionary();
                d.set("window", windowNumber(this));
                d.set("parent", windowNumber(parent));
                d.set("title", kv::Value("tomography"));
                m->object = d;
            }
            return 0;
        }
    }
    return SeqImage::handleMessage(m);
}

bool Tomography::doToolPanelEvent(long tag)
{
    // Item 13 is the same field showAngle writes, with one decimal and a degree sign.
    if (tag == 13) {
        tiltAngle = itemDoubleValue(13);
        recalculate();
        return true;
    }
    return SeqImage::doToolPanelEvent(tag);
}

void Tomography::showAngle()
{
    setItemText(13, "%.1f\xC2\xB0", tiltAngle);
}

void Tomography::requestClose()
{
    // The object must have been made with new, and the caller must not use it after this call.
    delete this;  // the window closes with the section
}

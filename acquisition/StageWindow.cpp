/*
 * Takes camera images at a series of stage positions, either as a mosaic of grid tiles or as timed
 * passes over saved locations. Both jobs run on a worker that moves focus and stage, starts a snap
 * through snapAndWait and hands camera and image work to the main thread with a synchronous
 * dispatch, so a main thread that waits for a worker must keep serving its queue. Atomic flags
 * carry the stop requests, and separate running flags tell when a worker has really finished.
 * Stage positions and saved z values are in mm, while margins, pixel sizes and the focus drive's
 * user values are in um. The map part drops images that newer ones cover.
 */
#include "acquisition/StageWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/DeviceClock.h"
#include "devices/FocusDrive.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/format.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tools/ResultImage.h"
#include "platform/host.h"
#include <optional>
#include <thread>

double stage::locationNumber(const kv::Value& loc, const char* key)
{
    const kv::Value* v = loc.find(key);
    return v ? v->doubleValue() : 0.0;
}

FocusDrive* stage::connectedFocus()
{
    FocusDrive* f = focusDrive();
    return f && f->isConnected() ? f : nullptr;
}

namespace {

// The fallback applies just to a preference that was never stored; a stored 0 is returned as 0, so
// a loop count of 0 gives no pass.
double prefNumber(const char* key, double fallback)
{
    const kv::Value v = Pref(kv::Value(key)).value();
    return v.isNull() ? fallback : v.doubleValue();
}

using stage::connectedFocus;
using stage::locationNumber;

// A missing dialog counts as free, so the loop can ask about the second camera without knowing
// whether there is one. A state with the waiting bit set also passes, whatever other bits are set
// beside it.
bool cameraFree(const BioImageDialog* d)
{
    if (!d)
        return true;
    const std::uint16_t s = d->state;
    return s == 0 || (s & camState::waiting);
}

// One snap of the camera's full-frame image for a worker: 0 when it was taken;
// the refusal's status, or 268 when it does not end within the time-out. The
// wait is shared with the completion, so a late completion finds it alive.
int snapAndWait(BioImageDialog::FullImageT& camera, double timeoutSeconds, const std::atomic<bool>* abort)
{
    struct Wait {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        int status = 0;
    };
    auto w = std::make_shared<Wait>();
    int started = 0;
    kv::dispatch::sync([&] {
        // The completion holds its own reference to the wait record, because it may run after this
        // function has timed out and returned. Capturing the locals by reference would leave it
        // writing into a dead stack frame.
        started = camera.startRun(false, [w](int s) {
            std::lock_guard<std::mutex> g(w->lock);
            w->status = s;
            w->done = true;
            w->cv.notify_all();
        });
    });
    // A refused start is returned at once, since the wait below relies on a completion that
    // follows an accepted start.
    if (started != 0)
        return started;
    std::unique_lock<std::mutex> l(w->lock);
    // The deadline is one fixed point in time, so a spurious wake-up re-enters the wait without
    // extending it.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(timeoutSeconds));
    while (!w->done && !(abort && *abort))
        if (w->cv.wait_until(l, end) == std::cv_status::timeout)
            break;
    // The done flag is looked at again under the lock: a completion that arrived together with the
    // time-out or an abort still delivers its own status.
    if (!w->done)
        return abort && *abort ? 257 : 268;
    return w->status;
}

} // namespace

// ---------------------------------------------------------------- tiling

int StageTiling::setDim(vec2<long> d)
{
    // Zero or negative input becomes 1, so a grid set here has at least one tile.
    d.x = std::clamp<long>(d.x, 1, 524287);
    d.y = std::clamp<long>(d.y, 1, 524287);
    // For example, 2000 x 1000 is 2,000,000 tiles, above the limit of 1,048,576, and is refused
    // before any member changes.
    if (d.x * d.y > maxTiles)
        return 256;  // a grid this large cannot be shown or acquired
    // An unchanged size must keep the selection, because paramChanged calls this for an edit of
    // any field.
    if (d.x == dim_.x && d.y == dim_.y)
        return 0;
    dim_ = d;
    // The flags are row-major, so they lose their meaning when the shape changes: going from 4 x 6
    // to 6 x 4 clears them too, although the count stays 24.
    tiles_.assign(std::size_t(d.x * d.y), 0);
    return 0;
}

bool StageTiling::tile(long c, long r) const
{
    // Positions off the grid read as unselected, so callers may pass any column and row. With 4
    // columns, tile (1, 2) is flag 2 * 4 + 1 = 9.
    if (c < 0 || r < 0 || c >= dim_.x || r >= dim_.y)
        return false;
    return tiles_[std::size_t(r * dim_.x + c)] != 0;
}

void StageTiling::setTile(long c, long r, bool on)
{
    if (c >= 0 && r >= 0 && c < dim_.x && r < dim_.y)
        tiles_[std::size_t(r * dim_.x + c)] = on ? 1 : 0;
}

// Changing the position goes through here to keep the user defaults, the tab's fields and the map
// views in step with the member; assigning leftTopPosMM directly would update none of them.
void StageTiling::setLeftTopPosMM(vec2<double> p)
{
    leftTopPosMM = p;
    Pref(kv::Value("StageController_tiling_leftTopTilePosMMx")).setValue(kv::Value(p.x));
    Pref(kv::Value("StageController_tiling_leftTopTilePosMMy")).setValue(kv::Value(p.y));
    showParams();
    stageController->updateStageViews();
}

vec2<double> StageTiling::fieldOfViewMM()
{
    BioImageDialog* d = cameraDialog(0);
    if (!d)
        return {0, 0};
    const BioImage& im = d->fullImage;
    const rectT<int> f = im.frameRect();
    double um = im.scaleBar.pixelSizeUm;
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes; an
    // uncalibrated image then counts as 1 um per pixel.
    if (!(um > 0))
        um = 1;
    // The rectangle's extents may be negative, hence the absolute values. A frame 2048 pixels wide
    // at 0.65 um gives 2048 * 0.65 * 0.001 = 1.3312 mm.
    return {std::fabs(double(f.s.x)) * um * 0.001, std::fabs(double(f.s.y)) * um * 0.001};
}

vec2<double> StageTiling::stepMM() const
{
    const vec2<double> fov = fieldOfViewMM();
    // A positive margin is the overlap of neighbouring tiles and a negative one leaves a gap. A
    // 1.33 mm field with a 100 um margin advances 1.23 mm per tile.
    return {fov.x - marginUm * 0.001, fov.y - marginUm * 0.001};
}

vec2<double> StageTiling::tilePositionMM(long c, long r) const
{
    const vec2<double> s = stepMM();
    return {leftTopPosMM.x + double(c) * s.x, leftTopPosMM.y + double(r) * s.y};
}

vec2<double> StageTiling::totalTileSizeMM() const
{
    const vec2<double> fov = fieldOfViewMM();
    const double m = marginUm * 0.001;
    // Tiles overlap just between neighbours, so n columns lose n - 1 margins: 3 columns of 2 mm
    // with a 100 um margin span 6 - 0.2 = 5.8 mm. The test keeps an unset grid of 0 columns from
    // adding a margin.
    const double w = double(dim_.x) * fov.x - (dim_.x > 1 ? double(dim_.x - 1) * m : 0);
    const double h = double(dim_.y) * fov.y - (dim_.y > 1 ? double(dim_.y - 1) * m : 0);
    return {w, h};
}

std::string StageTiling::totalTileSizeText() const
{
    const vec2<double> t = totalTileSizeMM();
    char b[64];
    std::snprintf(b, sizeof b, "%.1f x %.1f mm", t.x, t.y);
    return b;
}

std::vector<vec2<long>> StageTiling::visitingOrder() const
{
    std::vector<vec2<long>> order;
    for (long r = 0; r < dim_.y; ++r)
        for (long i = 0; i < dim_.x; ++i) {
            // Odd rows run backwards, which saves the long return travel at each row's end. With 3
            // columns, row 1 visits 2, 1, 0.
            const long c = r % 2 == 0 ? i : dim_.x - 1 - i;
            if (tile(c, r))
                order.push_back({c, r});
        }
    return order;
}

double StageTiling::interpolatedZ(vec2<double> p, const std::vector<kv::Value>& locations)
{
    // NaN means there is no focus to suggest; runTiling then leaves the focus where it is.
    if (locations.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double num = 0, den = 0;
    for (const kv::Value& l : locations) {
        const double dx = locationNumber(l, "x") - p.x, dy = locationNumber(l, "y") - p.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        // A location practically at p answers by itself, which also keeps the division by d below
        // away from zero.
        if (d < 0.001)
            return locationNumber(l, "z");
        num += locationNumber(l, "z") / d;
        den += 1.0 / d;
    }
    // Weights are 1/d, and the result keeps the unit of the saved z, which addToList stores in mm.
    // With z = 1 at distance 1 and z = 4 at distance 3: (1 + 4/3) / (1 + 1/3) = 1.75.
    return num / den;
}

int StageTiling::runTiling(BioImage& tiling, std::weak_ptr<const void> alive)
{
    StageController& sc = *stageController;
    BioImageDialog* d = cameraDialog(0);
    if (!d)
        return 256;
    BioImageDialog::FullImageT& camera = d->fullImage;
    // Working from a copy means that locations added or removed later do not change this run's
    // focus surface.
    const std::vector<kv::Value> locations = sc.locations;
    // A default weak_ptr reads as expired, so a caller that passes none gets a run without the
    // check; testing expired() alone in the loop would end such a run at its first tile.
    const bool watched = !alive.expired();
    const long columns = dim_.x;
    isTiling = true;
    int st = 0;
    for (const vec2<long>& t : visitingOrder()) {
        if (abortFlag) {
            st = 257;
            break;
        }
        const vec2<double> p = tilePositionMM(t.x, t.y);
        if (FocusDrive* f = connectedFocus()) {
            const double z = interpolatedZ(p, locations);
            // The interpolated z is in mm and the drive's user scale in um, hence the factor 1000.
            if (std::isfinite(z))
                f->moveTo(f->deviceFromUser(z * 1000.0), 0, true);
        }
        sc.stageDevice->moveToMM(p, true);
        // The abort also ends the wait for an idle camera (the camera may be
        // running live for as long as the user likes).
        d->waitStateClear(0xFFFF, nullptr, &abortFlag);
        if (abortFlag) {
            st = 257;
            break;
        }
        // The snap on the main thread; a refused or lost snap never holds the
        // run: the tile is logged and skipped.
        const int snapStatus = snapAndWait(camera, snapTimeoutSeconds, &abortFlag);
        d->waitStateClear(camState::busy);
        if (snapStatus != 0 && !abortFlag)
            kv::log::printf(true, "\ntiling: no image for tile %ld, %ld at %.2f, %.2f mm (status %d); the tile is skipped.",
                            t.x + 1, t.y + 1, p.x, p.y, snapStatus);
        // A snap cut short by the abort also lands here, without a log line; the test at the top
        // of the next round then ends the run. A snap that reports success but leaves no valid
        // frame is skipped as well.
        if (snapStatus != 0 || !camera.frameValid)
            continue;
        // The frame goes into its tile on the main thread, where the mosaic's
        // window may have been closed meanwhile: then the run has nowhere to put it.
        const long k = t.y * columns + t.x;
        bool gone = false;
        kv::dispatch::sync([&] {
            if (watched && alive.expired()) {
                gone = true;
                return;
            }
            const std::int64_t bytes = camera.pixelsPerFrame() * camera.bytesPerPixel();
            // A count of 0 is treated as 1, so a plain image still has its single plane copied.
            for (int n = 0; n < std::max(camera.wavelengthCount, 1); ++n)
                for (int z = 0; z < std::max(camera.planeCount, 1); ++z) {
                    const void* src = camera.frameData(0, n, 0, z);
                    void* dst = tiling.frameData(0, n, k, z);
                    // The mosaic took its format from the camera before the run, and the camera's
                    // settings may have changed since. Pixel size and tile area are compared again
                    // for each plane, because a larger frame would be written past the end of its
                    // tile.
                    if (src && dst && tiling.bytesPerPixel() == camera.bytesPerPixel() &&
                        tiling.subRect(k).s.x * tiling.subRect(k).s.y >= camera.pixelsPerFrame())
                        std::memcpy(dst, src, std::size_t(bytes));
                }
            tiling.needsRender = 1;
            tiling.setNeedsDisplayInRect(nullptr);
        });
        if (gone) {
            st = 257;
            break;
        }
        ++tilesTaken;
    }
    isTiling = false;
    return st;
}

void StageTiling::paramChanged()
{
    StageController& sc = *stageController;
    // The status is not needed: a refused grid leaves the old one in place, and showParams puts
    // its numbers back into the fields.
    setDim({long(sc.itemDoubleValue(tagColumns)), long(sc.itemDoubleValue(tagRows))});
    const vec2<double> p{sc.itemDoubleValue(tagLeftTopX), sc.itemDoubleValue(tagLeftTopY)};
    // A coordinate that is not finite leaves both the position and its stored preferences as they
    // were.
    if (std::isfinite(p.x) && std::isfinite(p.y))
        setLeftTopPosMM({std::clamp(p.x, -1e10, 1e10), std::clamp(p.y, -1e10, 1e10)});
    const double m = sc.itemDoubleValue(tagMargin);
    if (std::isfinite(m))
        marginUm = std::clamp(m, -134217727.0, 134217727.0);
    showParams();
    sc.updateStageViews();
}

void StageTiling::showParams()
{
    StageController& sc = *stageController;
    sc.setItemText(tagColumns, "%ld", dim_.x);
    sc.setItemText(tagRows, "%ld", dim_.y);
    sc.setItemText(tagLeftTopX, "%.2f", leftTopPosMM.x);
    sc.setItemText(tagLeftTopY, "%.2f", leftTopPosMM.y);
    sc.setItemText(tagMargin, "%g", marginUm);
}

void StageTiling::setToCurrentPos()
{
    setLeftTopPosMM(stageController->stageDevice->positionMM());
    showParams();
    stageController->updateStageViews();
}

int StageTiling::doTiling()
{
    // Both flags matter: runTiling clears isTiling on the worker, while workerRunning stays set
    // until the main thread has handled the run's last block.
    if (isTiling || workerRunning)
        return 256;
    BioImageDialog* d = cameraDialog(0);
    if (!d)
        return 256;
    BioImageDialog::FullImageT& camera = d->fullImage;
    double um = camera.scaleBar.pixelSizeUm;
    if (!(um > 0))
        um = 1;
    // The mosaic: the camera image's format, one tile per grid cell.
    auto image = std::make_unique<SeqImageOffline>(true);
    if (int st = image->copyParamsFrom(camera))
        return st;
    image->tilesX = std::int32_t(dim_.x);
    image->tilesY = std::int32_t(dim_.y);
    // The mosaic wants its overlap in whole pixels, cut toward zero: 100 um at 0.65 um per pixel
    // is 153.8, stored as 153.
    image->overlapX = image->overlapY = std::int32_t(marginUm / um);
    if (int st = image->allocateData())
        return st;
    image->setLoaded(true);
    image->zoomPercent = std::max<std::int32_t>(1, std::int32_t(camera.zoomPercent / dim_.x));
    // The mosaic opens at its first tile, wherever the camera's view was scrolled.
    image->scrollOrigin[0] = image->scrollOrigin[1] = 0;
    // The camera window's content rectangle (measured from the top of the
    // screen) 200 points right and down.
    std::optional<rectT<double>> placement;
    if (camera.window()) {
        const rectT<double> c = camera.placementOfWindow();
        placement = rectT<double>(c.o.x + 200, c.o.y + 200, c.s.x, c.s.y);
    }
    if (!BioImage::adoptNewImage)
        return 256;  // nothing would keep the image while the run fills it
    // The plain pointer and the liveness handle are taken before ownership moves to the window
    // below; afterwards the unique_ptr is empty. The worker may use the pointer just as long as
    // the handle has not expired.
    BioImage* shown = image.get();
    std::weak_ptr<const void> alive = shown->liveness();
    if (int st = showResultImage(std::move(image), "tiling", placement ? &*placement : nullptr))
        return st;
    lastTilingImage = shown;
    // Without a selected tile the run ends at once and its mosaic stays empty:
    // the log says why, so that an empty mosaic is not taken for a failed camera.
    if (visitingOrder().empty())
        kv::log::printf(true, "\ntiling: no tile is selected; click the tiles to take on the stage map.");
    // The flags are set before the worker is queued, so a second call is refused even if the
    // worker has not begun. Clearing abortFlag here drops an abort left from an earlier run.
    isTiling = true;
    abortFlag = false;
    workerRunning = true;
    stageController->updateStageViews();
    kv::dispatch::globalAsync([this, shown, alive] {
        runTiling(*shown, alive);
        // workerRunning is cleared on the main thread, as the last thing that touches this object
        // for the run, so an owner that waits for it may then be destroyed.
        kv::dispatch::async([this] {
            workerRunning = false;
            stageController->updateStageViews();
        });
    });
    return 0;
}

void StageTiling::waitTilingEnd()
{
    while (workerRunning) {
        // The block that clears workerRunning sits in the main queue, as do the worker's
        // synchronous calls; sleeping without draining the queue would wait forever.
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------- the map

void StageView::pruneHiddenImages()
{
    // Each footprint in this view's points, whole points, clipped to the view:
    // the mask never grows beyond the view, however far the images lie.
    const int bx0 = int(std::floor(std::min(bounds.o.x, bounds.o.x + bounds.s.x)));
    const int by0 = int(std::floor(std::min(bounds.o.y, bounds.o.y + bounds.s.y)));
    // The bounds may have a negative extent, so the origin is the smaller edge and the size an
    // absolute value. The cap bounds the mask, which needs one byte per point.
    const int bw = std::min(int(std::ceil(std::fabs(bounds.s.x))), 16384);
    const int bh = std::min(int(std::ceil(std::fabs(bounds.s.y))), 16384);
    if (bw <= 0 || bh <= 0)
        return;
    struct R {
        int x0, y0, x1, y1;
    };
    std::vector<R> rects;
    for (const Placed& p : images) {
        // An axis of the map may run opposite to the stage, so either mapped edge can be the
        // smaller; min and max below put them in order.
        const double ax = mapMM.x.toOther(p.locMM.o.x), bx = mapMM.x.toOther(p.locMM.o.x + p.locMM.s.x);
        const double ay = mapMM.y.toOther(p.locMM.o.y), by = mapMM.y.toOther(p.locMM.o.y + p.locMM.s.y);
        // The clamp happens in double, before the conversion: a footprint very far away would not
        // fit an int, and that conversion is undefined.
        auto clip = [](double v, int lo, int hi) { return int(std::clamp(std::trunc(v), double(lo), double(hi))); };
        rects.push_back({clip(std::min(ax, bx), bx0, bx0 + bw) - bx0, clip(std::min(ay, by), by0, by0 + bh) - by0,
                         clip(std::max(ax, bx), bx0, bx0 + bw) - bx0, clip(std::max(ay, by), by0, by0 + bh) - by0});
    }
    std::vector<unsigned char> mask(std::size_t(bw) * std::size_t(bh), 0);
    std::vector<bool> hidden(images.size(), false);
    // Images are visited newest first, and each claims the points no newer one has taken; one that
    // claims nothing is hidden. Along one row, with images at 0-6, 4-6 and 5-8, the second gains
    // nothing and goes, the third gains 6 and 7 and stays. Several newer images can hide an older
    // one together, and an image outside the view has an empty rectangle and goes too.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool newPoint = false;
        const R& r = rects[i];
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                unsigned char& m = mask[std::size_t(y) * std::size_t(bw) + std::size_t(x)];
                if (!m) {
                    m = 1;
                    newPoint = true;
                }
            }
        hidden[i] = !newPoint;
    }
    // Erasing from the back keeps the remaining indices in step with the hidden flags.
    for (std::size_t i = images.size(); i-- > 0;)
        if (hidden[i])
            images.erase(images.begin() + std::ptrdiff_t(i));
}

// ---------------------------------------------------------------- the controller

StageController::StageController(StageDevice* device) : stageDevice(device)
{
    // Links the three views into a chain by plain pointers to members, the top view having no
    // zoom-out view and the deepest no zoom-in view. The controller must therefore stay at one
    // address.
    StageView* chain[3] = {&stageView, &zoomView1, &zoomView2};
    const long sizeTags[3] = {tagSizeText, tagZoomSizeText1, tagZoomSizeText2};
    for (int i = 0; i < 3; ++i) {
        chain[i]->controller = this;
        chain[i]->depth = i;
        chain[i]->sizeTextTag = sizeTags[i];
        chain[i]->zoomoutView = i > 0 ? chain[i - 1] : nullptr;
        chain[i]->zoominView = i < 2 ? chain[i + 1] : nullptr;
    }
}

StageController::~StageController()
{
    if (arduino_)
        arduino_->removeReceiver(this);
    // The workers use this object, so each is asked to stop and then waited for before the members
    // go. The stop request must precede its wait; the loop still finishes the pass it is in, so
    // this can take a while.
    duringLoop = false;
    waitLoopEnd();
    tiling.abortTiling();
    tiling.waitTilingEnd();
    calibrationStop = true;
    while (calibrationWorker)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string StageController::descriptionForCurrentStatus() const
{
    const vec2<double> p = stageDevice->positionMM();
    return kv::format("xy-stage (%@) (%@, %@)[mm]", stageDevice->name(), p.x, p.y);
}

void StageController::addToList()
{
    const vec2<double> p = stageDevice->positionMM();
    char title[96];
    std::snprintf(title, sizeof title, "%.1f, %.1f mm", p.x, p.y);
    kv::Value loc = kv::Value::dictionary();
    double z = 0;
    std::string t = title;
    if (FocusDrive* f = connectedFocus()) {
        const double um = f->userFromDevice(f->currentValue);
        // The location keeps z in mm like x and y, and the loop and the tiling multiply by 1000
        // again. At 250 um the title reads "(12.3, 4.5 mm), 250 µm" and z is 0.25; without a
        // connected drive z is 0.
        z = um * 0.001;
        char withZ[160];
        std::snprintf(withZ, sizeof withZ, "(%s), %.0f \xC2\xB5m", title, um);
        t = withZ;
    }
    loc.set("title", kv::Value(t));
    loc.set("x", kv::Value(p.x));
    loc.set("y", kv::Value(p.y));
    loc.set("z", kv::Value(z));
    locations.push_back(loc);
}

std::string StageController::locationFilePath(double x, double y, bool withFocus, double zUm) const
{
    char b[96];
    std::snprintf(b, sizeof b, "%.2f_%.2f", x, y);
    std::string name = urlBase + b;
    if (withFocus) {
        // The focus is cut toward zero: x = 12.3, y = -3 and 250.7 um end in
        // "12.30_-3.00_250.dtf". Passes that read the same whole um get the same name and so
        // append to one file, as do two locations that round alike.
        std::snprintf(b, sizeof b, "_%d", int(zUm));
        name += b;
    }
    return name + ".dtf";
}

double StageController::keyNfactor(int level)
{
    const kv::Value v = Pref(kv::Value("StageControllerStepSettingUm")).value();
    std::vector<double> steps;
    // A stored array replaces the defaults entirely, even when it is shorter; levels past its end
    // then give a step of 0. With the defaults, level 2 is 6 um, returned as 0.006 mm.
    if (v.isArray())
        for (const kv::Value& e : v.items())
            steps.push_back(e.doubleValue());
    else
        steps = defaultKeyNfactors();
    if (level < 0 || std::size_t(level) >= steps.size())
        return 0;
    return steps[std::size_t(level)] * 0.001;
}

void StageController::arrowKey(int key, int held)
{
    const double s = keyNfactor(held);
    switch (key) {
    case 0xF700: stageDevice->moveByMM({0, +s}, false); break;
    case 0xF701: stageDevice->moveByMM({0, -s}, false); break;
    case 0xF702: stageDevice->moveByMM({-s, 0}, false); break;
    case 0xF703: stageDevice->moveByMM({+s, 0}, false); break;
    default: break;
    }
}

int StageController::startLoop()
{
    {
        std::lock_guard<std::mutex> g(loopLock_);
        // duringLoop cannot serve for this test: a stop clears it at once, while the worker may
        // still be in the middle of a pass.
        if (loopRunning_)
            return 256;  // the previous loop has not ended yet
        loopRunning_ = true;
    }
    // Set before the worker is queued, because a worker that found it false would quit after its
    // first pass.
    duringLoop = true;
    passesDone = 0;
    kv::dispatch::globalAsync([this] { loopWorker(); });
    return 0;
}

void StageController::waitLoopEnd()
{
    // The worker hands its saves to the main thread: on it, keep running the
    // window system's events (which carry them) until the worker has ended.
    if (kv::dispatch::isMainThread())
        if (kv::host::DialogHost* h = kv::host::dialogHost()) {
            h->runModalEvents([](const kv::host::ModalEvent&) { return true; }, nullptr, [this] {
                std::lock_guard<std::mutex> g(loopLock_);
                return !loopRunning_;
            });
            kv::dispatch::drainMainQueue();
            return;
        }
    std::unique_lock<std::mutex> l(loopLock_);
    while (loopRunning_) {
        if (kv::dispatch::isMainThread()) {
            // The lock is released while queued blocks run, since such a block may take it itself,
            // and the worker needs it to report its end.
            l.unlock();
            kv::dispatch::drainMainQueue();
            l.lock();
        }
        // The wait is short and repeated because the worker may be blocked in a synchronous call
        // to the main thread; an unlimited wait here would leave the two waiting for each other.
        loopEnded_.wait_for(l, std::chrono::milliseconds(5));
    }
}

void StageController::loopWorker()
{
    DeviceClock& clock = deviceClock();
    // The count is read again before each pass, so a changed preference takes effect while the
    // loop runs.
    for (int pass = 0; pass < int(prefNumber("StageController_loopN", 10)); ++pass) {
        showLoopState(pass + 1);
        const double t0 = clock.now();
        // Each pass works from its own copy: a location added during a pass is visited from the
        // next one on.
        const std::vector<kv::Value> copy = locations;
        for (std::size_t k = 0; k < copy.size(); ++k) {
            const double x = locationNumber(copy[k], "x"), y = locationNumber(copy[k], "y");
            const double z = locationNumber(copy[k], "z");
            FocusDrive* f = connectedFocus();
            if (f)
                f->moveTo(f->deviceFromUser(z * 1000.0), 0, false);
            stageDevice->moveToMM({x, y}, true);
            BioImageDialog* d0 = cameraDialog(0);
            if (!d0 || !cameraFree(d0) || !cameraFree(cameraDialog(1)))
                continue;  // a camera dialog is acquiring: no image here this pass
            BioImageDialog::FullImageT& camera = d0->fullImage;
            const int snapStatus = snapAndWait(camera, snapTimeoutSeconds, nullptr);
            if (snapStatus != 0) {
                // A refused or lost snap never holds the loop: the location is skipped.
                kv::log::printf(true, "\nstage loop: no image at %.2f, %.2f mm (status %d); the location is skipped.", x,
                                y, snapStatus);
                continue;
            }
            d0->waitStateClear(camState::busy);
            const std::string path = locationFilePath(x, y, f != nullptr, f ? f->userFromDevice(f->currentValue) : 0);
            int saved = 0;
            kv::dispatch::sync([&] {
                // The camera's own data file is borrowed for this save and put back below,
                // whatever the status. Nothing between may return early, or the user's later
                // images would go to the location's file.
                const ElOpFile old = camera.datafile;
                camera.datafile = ElOpFile(path);
                saved = camera.datafile.exists() ? 0 : camera.datafile.create(kv::fourCharCode("????"), kv::fourCharCode("????"));
                if (saved == 0) {
                    const std::string id = camera.fileDataID();
                    // A file that already yields an ID has it made the camera's current one, and
                    // the next ID is derived from it, so a repeated pass adds a new entry.
                    // Otherwise an ID is set just when the camera has none.
                    if (!id.empty()) {
                        camera.dataIdString(id.c_str(), false);
                        saved = camera.makeNextDataId();
                    } else if (camera.dataId().empty()) {
                        camera.dataIdString(nullptr, true);
                    }
                }
                if (saved == 0)
                    saved = camera.appendToDataFile();
                camera.datafile = old;
            });
            if (saved == 0) {
                // One entry per successful save, so a path appears again for each pass that
                // appended to it.
                filesWritten.push_back(path);
                if (openLocationFile)
                    kv::dispatch::async([path, k] { openLocationFile(path, int(k)); });
            }
        }
        // A pass counts even when some or all of its locations were skipped.
        ++passesDone;
        if (!duringLoop)
            break;
        // The interval runs from the start of one pass to the start of the next: with 5 s and a
        // pass of 3.2 s the wait is 1.8 s. A pass longer than the interval is followed by the next
        // at once.
        const double wait = prefNumber("StageController_loopIntervalSec", 5) - (clock.now() - t0);
        if (wait > 0 && pass + 1 < int(prefNumber("StageController_loopN", 10))) {
            // The stop ends the wait between passes.
            const double end = clock.now() + wait;
            while (duringLoop && clock.now() < end)
                clock.sleepFor(std::min(0.05, end - clock.now()));
        }
        if (!duringLoop)
            break;
    }
    // Cleared here for a loop that ran out of passes without a stop, since busy() reads this flag.
    duringLoop = false;
    showLoopState(0);
    {
        std::lock_guard<std::mutex> g(loopLock_);
        loopRunning_ = false;
    }
    loopEnded_.notify_all();
    kv::dispatch::async([] {});  // wakes a main thread that waits in its event loop
}

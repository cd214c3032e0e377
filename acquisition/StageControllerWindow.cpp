// The stage window: the map's drawing and mouse, the typed and listed moves,
// the position read every 0.1 s, the loop's controls and file name, the option
// menu's entries and the step settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "devices/FocusDrive.h"
#include "devices/toolWindows.h"
#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "foundation/alert.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/url.h"

namespace {

kv::Color rgb(double r, double g, double b) { return kv::Color{r, g, b, 1}; }

// The rectangle with its smaller edges as origin.
rectT<double> normalized(rectT<double> r)
{
    if (r.s.x < 0)
        r = {r.o.x + r.s.x, r.o.y, -r.s.x, r.s.y};
    if (r.s.y < 0)
        r = {r.o.x, r.o.y + r.s.y, r.s.x, -r.s.y};
    return r;
}

kv::CanvasRect canvasRect(const rectT<double>& r) { return {r.o.x, r.o.y, r.s.x, r.s.y}; }

// A rectangle of the size centred at c, each side at least minSide.
rectT<double> centredAt(vec2<double> c, vec2<double> size, double minSide = 0)
{
    const double w = std::max(std::fabs(size.x), minSide), h = std::max(std::fabs(size.y), minSide);
    return {c.x - w / 2, c.y - h / 2, w, h};
}

using stage::connectedFocus;
using stage::locationNumber;

} // namespace

// ---------------------------------------------------------------- the map

namespace {

kv::Color orderColour(int order)
{
    switch (order) {
    case 0: return rgb(0, 0, 0);
    case 1: return rgb(0.6, 0.8, 1.0);
    default: return rgb(0, 27520.0 / 65535, 27520.0 / 65535);
    }
}

bool insideRect(vec2<double> p, const rectT<double>& r0)
{
    const rectT<double> r = normalized(r0);
    return p.x >= r.o.x && p.y >= r.o.y && p.x <= r.o.x + r.s.x && p.y <= r.o.y + r.s.y;
}

std::string zoomFrameKey(int depth)
{
    char b[64];
    std::snprintf(b, sizeof b, "StageController_StageView_%d", depth);
    return b;
}

double distance(vec2<double> a, vec2<double> b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

int StageView::order() const { return !zoomoutView ? 0 : !zoominView ? 2 : 1; }

void StageView::initZoominViewFrame(int d)
{
    depth = d;
    const rectT<double> b = normalized(bounds);
    const vec2<double> size{b.s.x / 6, b.s.y / 6};
    const rectT<double> standard{b.o.x + b.s.x / 2 - size.x / 2, b.o.y + b.s.y / 2 - size.y / 2, size.x, size.y};
    const std::string key = zoomFrameKey(depth);
    Pref stored{kv::Value(key)};
    if (stored.value().isNull())
        stored.setValue(kv::Value(stringFromRect(standard)));
    kv::Value holder = kv::Value::dictionary();
    holder.set(key, stored.value());
    zoominViewFrame.setFrame(rectFromDictionary(holder, key, standard));
    if (zoominView)
        zoominView->initZoominViewFrame(depth + 1);
}

void StageView::storeZoominViewFrame() const
{
    Pref(kv::Value(zoomFrameKey(depth))).setValue(kv::Value(stringFromRect(zoominViewFrame.rect())));
}

rectT<double> StageView::frameMM() const
{
    if (zoomoutView) {
        const axisMap2 m = zoomoutView->currentMapMM();
        const rectT<double> f = zoomoutView->zoominViewFrame.rect();
        return {m.x.toMM(f.o.x), m.y.toMM(f.o.y), m.x.distanceToMM(f.s.x), m.y.distanceToMM(f.s.y)};
    }
    if (!controller || !controller->stageDevice)
        return {};
    const StageDevice& d = *controller->stageDevice;
    const axisMap2 m = d.coordinateMap();
    const rectT<double> r = d.travelRange();
    return {m.x.toMM(r.o.x), m.y.toMM(r.o.y), m.x.distanceToMM(r.s.x), m.y.distanceToMM(r.s.y)};
}

axisMap2 StageView::currentMapMM() const
{
    const rectT<double> mm = normalized(frameMM()), b = normalized(bounds);
    axisMap2 m;
    m.x = {mm.o.x, mm.s.x, b.o.x + 1, std::fabs(b.s.x - 2)};
    m.y = {mm.o.y, mm.s.y, b.o.y + 1, std::fabs(b.s.y - 2)};
    return m;
}

rectT<double> StageView::fovBox() const
{
    if (!controller || !controller->stageDevice)
        return {};
    const vec2<double> size = StageTiling::fieldOfViewMM();
    const vec2<double> c = controller->stageDevice->positionMM();
    return {mapMM.x.toOther(c.x - size.x / 2), mapMM.y.toOther(c.y - size.y / 2), mapMM.x.distanceToOther(size.x),
            mapMM.y.distanceToOther(size.y)};
}

namespace {

// The tile margin in this view's points.
vec2<double> marginPoints(const StageView& v)
{
    if (!v.controller)
        return {0, 0};
    const double mm = v.controller->tiling.marginUm * 0.001;
    return {v.mapMM.x.distanceToOther(mm), v.mapMM.y.distanceToOther(mm)};
}

} // namespace

rectT<double> StageView::cellBox() const
{
    rectT<double> box = normalized(dragging == 1 ? fovBox0 : fovBox());
    if (controller && controller->isTilingMode()) {
        const vec2<double> m = marginPoints(*this);
        box = {box.o.x + m.x / 2, box.o.y + m.y / 2, box.s.x - m.x, box.s.y - m.y};
    }
    return box;
}

rectT<double> StageView::tileRect(long c, long r) const
{
    const rectT<double> fov = fovBox();
    const vec2<double> m = marginPoints(*this);
    const vec2<double> step{fov.s.x - m.x, fov.s.y - m.y};
    const vec2<double> first = controller ? controller->tiling.leftTopPosMM : vec2<double>{0, 0};
    const vec2<double> L{mapMM.x.toOther(first.x), mapMM.y.toOther(first.y)};
    return {L.x + double(c) * step.x - step.x / 2, L.y + double(r) * step.y - step.y / 2, step.x, step.y};
}

int StageView::testMouse(vec2<double> p)
{
    updateMapMM();
    if (!insideRect(p, bounds))
        return 0;
    const rectT<double> f = normalized(fovBox());
    if (p.x >= f.o.x - 5 && p.x <= f.o.x + f.s.x + 5 && p.y >= f.o.y - 5 && p.y <= f.o.y + f.s.y + 5)
        return 1;
    if (controller && controller->isTilingMode()) {
        const vec2<long> dim = controller->tiling.dim();
        for (long c = 0; c < dim.x; ++c)
            for (long r = 0; r < dim.y; ++r) {
                const rectT<double> t = tileRect(c, r);
                trackingRectT<double> hit(t.o.x, t.o.y, t.s.x, t.s.y);
                const int grip = hit.beginTracking(false, p.x, p.y, 4);
                if (grip == 2 || grip == 3)
                    return 2;
                if (grip == 1) {
                    controller->mapHitTile = {c, r};
                    return 3;
                }
            }
    }
    return 0;
}

bool StageView::mouseMovedInView(vec2<double> p, Cursor& cursor)
{
    if (!insideRect(p, bounds))
        return false;
    switch (testMouse(p)) {
    case 1:
    case 2: cursor = Cursor::move; return true;
    case 3: cursor = Cursor::plus; return true;
    default: break;
    }
    cursor = Cursor::arrow;
    if (zoominView) {
        StageViewTrackingRect probe;
        probe = zoominViewFrame.rect();
        switch (probe.beginTracking(false, p.x, p.y, 5)) {
        case 1: cursor = Cursor::openHand; break;
        case 2: cursor = (probe.trackLeft || probe.trackRight) ? Cursor::resizeEastWest : Cursor::resizeNorthSouth; break;
        case 3:
            // The top-right and bottom-left corners, and the other two.
            cursor = (probe.trackRight && probe.trackTop) || (probe.trackLeft && probe.trackBottom)
                         ? Cursor::resizeNorthEastSouthWest
                         : Cursor::resizeNorthWestSouthEast;
            break;
        default: break;
        }
    }
    return true;
}

void StageView::addImage(std::shared_ptr<BioImage> image, const rectT<double>& locMM)
{
    if (controller)
        updateMapMM();
    images.insert(images.begin(), Placed{image, locMM});
    if (images.size() >= 2)
        pruneHiddenImages();
    if (zoominView)
        zoominView->addImage(std::move(image), locMM);
}

void StageView::clearImages()
{
    images.clear();
    if (zoominView)
        zoominView->clearImages();
}

void StageView::setNeedsDisplayRecurs()
{
    updateMapMM();
    if (controller && sizeTextTag) {
        const rectT<double> f = frameMM();
        controller->setItemText(sizeTextTag, "%.1f x %.1f%s", std::fabs(f.s.x), std::fabs(f.s.y),
                                zoomoutView ? "" : " [mm]");
    }
    if (zoominView)
        zoominView->setNeedsDisplayRecurs();
}

void StageView::centerZoominView()
{
    updateMapMM();
    if (zoominView) {
        const rectT<double> f = fovBox();
        const rectT<double> z = zoominViewFrame.rect();
        zoominViewFrame = rectT<double>(f.o.x + f.s.x / 2 - z.s.x / 2, f.o.y + f.s.y / 2 - z.s.y / 2, z.s.x, z.s.y);
        storeZoominViewFrame();
        zoominView->centerZoominView();
    }
}

void StageView::draw(kv::Canvas& c)
{
    updateMapMM();
    kv::CanvasStateScope keep(c);
    const rectT<double> b = normalized(bounds);
    c.clipToRect(canvasRect(b));
    // The placed images, oldest first: newer ones lie on top.
    {
        kv::CurrentCanvasScope current(c);
        for (std::size_t i = images.size(); i-- > 0;) {
            const Placed& p = images[i];
            if (!p.image)
                continue;
            const rectT<double> r = normalized({mapMM.x.toOther(p.locMM.o.x), mapMM.y.toOther(p.locMM.o.y),
                                                mapMM.x.distanceToOther(p.locMM.s.x),
                                                mapMM.y.distanceToOther(p.locMM.s.y)});
            p.image->drawDisplayRect(p.image->imageRect, r, 0);
        }
    }
    // The border in this view's colour; the zoom frame in the next one's.
    c.setStrokeColor(orderColour(order()));
    c.setLineWidth(1);
    c.strokeRect({b.o.x + 1, b.o.y + 1, b.s.x - 2, b.s.y - 2});
    if (zoominView) {
        c.setStrokeColor(orderColour(order() + 1));
        c.strokeRect(canvasRect(zoominViewFrame.rect()));
    }
    // The tile grid: selected tiles filled, the others outlined.
    if (controller && controller->isTilingMode()) {
        const kv::Color brown{0.6, 0.4, 0.2, 0.2};
        c.setFillColor(brown);
        c.setStrokeColor(brown);
        const vec2<long> dim = controller->tiling.dim();
        for (long col = 0; col < dim.x; ++col)
            for (long row = 0; row < dim.y; ++row) {
                const rectT<double> t = tileRect(col, row);
                if (controller->tiling.tile(col, row))
                    c.fillRect({t.o.x + 0.5, t.o.y + 0.5, t.s.x - 1, t.s.y - 1});
                else
                    c.strokeRect(canvasRect(t));
            }
    }
    // The field-of-view cells in the deepest view, while they are at least 10 points wide.
    const rectT<double> box = cellBox();
    if (!zoominView && box.s.x >= 10 && box.s.y > 0) {
        c.setStrokeColor(rgb(0.2, 0.2, 0.2));
        c.setLineWidth(0.5);
        const double x0 = box.o.x - std::ceil((box.o.x - b.o.x) / box.s.x) * box.s.x;
        for (double x = x0; x <= b.o.x + b.s.x; x += box.s.x)
            c.strokeLine(x, b.o.y, x, b.o.y + b.s.y);
        const double y0 = box.o.y - std::ceil((box.o.y - b.o.y) / box.s.y) * box.s.y;
        for (double y = y0; y <= b.o.y + b.s.y; y += box.s.y)
            c.strokeLine(b.o.x, y, b.o.x + b.s.x, y);
    }
    // The saved locations.
    const rectT<double> fov = fovBox();
    c.setStrokeColor(rgb(0, 27520.0 / 65535, 27520.0 / 65535));
    c.setLineWidth(1);
    if (controller)
        for (const kv::Value& loc : controller->locations) {
            const vec2<double> at{mapMM.x.toOther(locationNumber(loc, "x")), mapMM.y.toOther(locationNumber(loc, "y"))};
            c.strokeRect(canvasRect(centredAt(at, fov.s)));
        }
    // The field of view at the stage position, at least 2 points a side.
    const vec2<double> centre{fov.o.x + fov.s.x / 2, fov.o.y + fov.s.y / 2};
    c.setStrokeColor(rgb(40960.0 / 65535, 0, 40960.0 / 65535));
    c.setLineWidth(2);
    c.strokeRect(canvasRect(centredAt(centre, fov.s, 2)));
    if (dragging == 1) {
        // Where it was at the press, and where the drag takes it.
        const vec2<double> c0{fovBox0.o.x + fovBox0.s.x / 2, fovBox0.o.y + fovBox0.s.y / 2};
        c.setStrokeColor(rgb(0.8, 0.8, 0.8));
        c.strokeRect(canvasRect(centredAt(c0, fovBox0.s, 2)));
        c.setStrokeColor(rgb(1, 0, 0));
        c.strokeRect(canvasRect(centredAt({c0.x + mouseNow.x - mouse0.x, c0.y + mouseNow.y - mouse0.y}, fovBox0.s, 2)));
    }
}

void StageView::mouseDown(vec2<double> p)
{
    updateMapMM();
    if (!insideRect(p, bounds))
        return;
    mouse0 = mouseNow = p;
    fovBox0 = fovBox();
    pressCursor = Cursor::arrow;
    if (dragging == 0)
        dragging = testMouse(p);
    if (!controller)
        return;
    if (dragging == 2)
        controller->mapDragStartMM = controller->tiling.leftTopPosMM;
    else if (dragging == 1)
        controller->mapDragStartMM = controller->stageDevice->positionMM();
    if (dragging == 0 && zoominView) {
        const rectT<double> f = normalized(zoominViewFrame.rect()), b = normalized(bounds);
        const double x0 = std::max(f.o.x, b.o.x), y0 = std::max(f.o.y, b.o.y);
        const double x1 = std::min(f.o.x + f.s.x, b.o.x + b.s.x), y1 = std::min(f.o.y + f.s.y, b.o.y + b.s.y);
        zoominViewFrame0 = f;
        if (x1 > x0 && y1 > y0) {
            zoominViewFrame0 = {x0, y0, x1 - x0, y1 - y0};
            zoominViewFrame = zoominViewFrame0;
        }
        const int hit = zoominViewFrame.beginTracking(false, p.x, p.y, 5);
        dragging = -hit;
        if (hit == 1) {
            if (zoominViewFrame.s.x < 5 || zoominViewFrame.s.y < 5)
                dragging = -3;  // too small to hold: it grows about its centre
            else
                pressCursor = Cursor::closedHand;
        }
        if (hit != 0)
            mouseDragged(p);
    }
}

void StageView::mouseDragged(vec2<double> p)
{
    updateMapMM();
    mouseNow = p;
    const vec2<double> moved{mapMM.x.distanceToMM(p.x - mouse0.x), mapMM.y.distanceToMM(p.y - mouse0.y)};
    switch (dragging) {
    case 1:
        if (controller)
            controller->stageDevice->moveToMM(
                {controller->mapDragStartMM.x + moved.x, controller->mapDragStartMM.y + moved.y}, false);
        break;
    case 2:
        if (controller)
            controller->tiling.setLeftTopPosMM(
                {controller->mapDragStartMM.x + moved.x, controller->mapDragStartMM.y + moved.y});
        break;
    case -1:
        zoominViewFrame = rectT<double>(zoominViewFrame0.o.x + p.x - mouse0.x, zoominViewFrame0.o.y + p.y - mouse0.y,
                                        zoominViewFrame0.s.x, zoominViewFrame0.s.y);
        break;
    case -3: {
        const vec2<double> c{zoominViewFrame0.o.x + zoominViewFrame0.s.x / 2,
                             zoominViewFrame0.o.y + zoominViewFrame0.s.y / 2};
        const double u = distance(c, mouse0), w = distance(c, p);
        zoominViewFrame = rectT<double>(zoominViewFrame0.o.x + (u - w), zoominViewFrame0.o.y + (u - w),
                                        zoominViewFrame0.s.x + 2 * (w - u), zoominViewFrame0.s.y + 2 * (w - u));
        break;
    }
    case -2: zoominViewFrame.trackTo(p.x, p.y, 1, 1); break;
    default: break;
    }
    if (controller)
        controller->updateStageViews();
}

void StageView::mouseUp(vec2<double> p)
{
    updateMapMM();
    if (dragging == 0 && !zoominView && controller) {
        // A click inside the travel range picks the field-of-view cell under
        // it: the stage goes to its centre.
        const StageView* top = this;
        while (top->zoomoutView)
            top = top->zoomoutView;
        const rectT<double> mm = top->frameMM();
        const rectT<double> travel{mapMM.x.toOther(mm.o.x), mapMM.y.toOther(mm.o.y), mapMM.x.distanceToOther(mm.s.x),
                                   mapMM.y.distanceToOther(mm.s.y)};
        const rectT<double> box = cellBox();
        if (insideRect(p, travel) && box.s.x > 0 && box.s.y > 0) {
            auto cell = [](double q) { return std::trunc(q < 0 ? q - 1 : q); };
            const double nx = cell((p.x - box.o.x) / box.s.x), ny = cell((p.y - box.o.y) / box.s.y);
            const vec2<double> target{box.o.x + std::trunc(nx) * box.s.x + box.s.x / 2,
                                      box.o.y + std::trunc(ny) * box.s.y + box.s.y / 2};
            controller->stageDevice->moveToMM({mapMM.x.toMM(target.x), mapMM.y.toMM(target.y)}, false);
        }
    } else if (dragging == 3 && controller) {
        const vec2<long> t = controller->mapHitTile;
        controller->tiling.setTile(t.x, t.y, !controller->tiling.tile(t.x, t.y));
    } else if (dragging != 0) {
        mouseDragged(p);
    }
    dragging = 0;
    pressCursor = Cursor::arrow;
    storeZoominViewFrame();
    if (controller)
        controller->updateStageViews();
}

// ---------------------------------------------------------------- the window

std::function<windowControllerT*()>& StageController::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

int StageController::openStageWindow()
{
    if (!hasController()) {
        if (int st = stageDevice ? stageDevice->open() : 256)
            return st;
    }
    if (int st = openToolWindow(*this, "stage controller", makeController(), "stage controller"))
        return st;
    Pref loopN(kv::Value("StageController_loopN")), interval(kv::Value("StageController_loopIntervalSec"));
    if (loopN.value().isNull())
        loopN.setValue(kv::Value(10));
    if (interval.value().isNull())
        interval.setValue(kv::Value(5));
    Pref steps(kv::Value("StageControllerStepSettingUm"));
    if (steps.value().isNull()) {
        kv::Value a = kv::Value::array();
        for (double v : defaultKeyNfactors())
            a.append(kv::Value(v));
        steps.setValue(a);
    }
    setItemText(tagLoopN, "%d", int(loopN.value().doubleValue()));
    setItemText(tagInterval, "%g", interval.value().doubleValue());
    if (kv::host::View* start = contentView() ? contentView()->viewWithTag(tagStartStop) : nullptr)
        start->setEnabled(!locations.empty());
    keyNmonitor(0);
    if (stageDevice)
        showPositionFields(stageDevice->positionMM());
    updateFovSize();
    if (!arduino_)
        if ((arduino_ = ArduinoMouse::watcher()))
            arduino_->addReceiver(this);
    if (showLocations)
        showLocations(*this);
    // The map's zoom frames as they were left, and the tiling tab's fields.
    stageView.initZoominViewFrame(0);
    const kv::Value x = Pref(kv::Value("StageController_tiling_leftTopTilePosMMx")).value();
    const kv::Value y = Pref(kv::Value("StageController_tiling_leftTopTilePosMMy")).value();
    tiling.leftTopPosMM = {x.isNull() ? 0.0 : x.doubleValue(), y.isNull() ? 0.0 : y.doubleValue()};
    if (tiling.dim().x == 0)
        tiling.setDim({3, 3});
    tiling.showParams();
    tiling.paramChanged();
    return 0;
}

int StageController::message(messageT* m)
{
    if (answerWindowMenuEntry(*this, m, true)) {
        m->object.set("title", kv::Value("stage controller"));
        return 0;
    }
    if (m && m->code == 31297)
        updateFovSize();
    return windowT::message(m);
}

bool StageController::doCommand(long tag)
{
    switch (tag) {
    case tagX:
    case tagY: moveTo(tag); return true;
    case tagAdd:
        addToList();
        if (showLocations)
            showLocations(*this);
        if (kv::host::View* start = contentView() ? contentView()->viewWithTag(tagStartStop) : nullptr)
            start->setEnabled(!duringLoop || start->isEnabled());
        updateStageViews();
        return true;
    case tagGoto: gotoLoc(selectedLocation ? selectedLocation(*this) : -1); return true;
    case tagRemove: removeLocation(selectedLocation ? selectedLocation(*this) : -1); return true;
    case tagClearAll:
        locations.clear();
        if (showLocations)
            showLocations(*this);
        updateStageViews();
        return true;
    case tagStartStop: startStopLoop(); return true;
    case tagCenterZoom: centerZoominView(); return true;
    case tagClearImages: clearImages(); return true;
    case StageTiling::tagColumns:
    case StageTiling::tagRows:
    case StageTiling::tagLeftTopX:
    case StageTiling::tagLeftTopY:
    case StageTiling::tagMargin: tiling.paramChanged(); return true;
    case StageTiling::tagSetToCurrent: tiling.setToCurrentPos(); return true;
    case StageTiling::tagStart: tiling.doTiling(); return true;
    case StageTiling::tagAbort: tiling.abortTiling(); return true;
    case tagSelectFile: selectFile(); return true;
    case tagOptions:
        if (popOptionMenu)
            popOptionMenu(*this);
        return true;
    case tagLoopN:
        Pref(kv::Value("StageController_loopN")).setValue(kv::Value(std::int64_t(std::max(0.0, itemDoubleValue(tagLoopN)))));
        return true;
    case tagInterval:
        Pref(kv::Value("StageController_loopIntervalSec")).setValue(kv::Value(std::max(0.0, itemDoubleValue(tagInterval))));
        return true;
    default: return windowT::doCommand(tag);
    }
}

void StageController::updateFovSize()
{
    const vec2<double> fov = StageTiling::fieldOfViewMM();
    setItemText(tagFovSize, "field of view size %.2f x %.2f mm", fov.x, fov.y);
    updateStageViews();
}

void StageController::updateStageViews()
{
    if (!hasController())
        return;
    setItemString(tagTotalTileSize, tiling.totalTileSizeText());
    const vec2<double> p = stageDevice->positionMM();
    setItemText(tagPosition, "%.3f, %.3f mm", p.x, p.y);
    stageView.setNeedsDisplayRecurs();
    // The tiling's buttons follow its run.
    if (kv::host::View* content = contentView()) {
        if (kv::host::View* start = content->viewWithTag(StageTiling::tagStart))
            start->setEnabled(!tiling.isTiling && !tiling.workerRunning);
        if (kv::host::View* abort = content->viewWithTag(StageTiling::tagAbort))
            abort->setEnabled(tiling.isTiling);
    }
    if (redrawMap)
        redrawMap(*this);
}

void StageController::addImage(std::shared_ptr<BioImage> image, const rectT<double>& locMM)
{
    // Rendered once here: the views draw its display buffer.
    if (image)
        image->renderFrame(image->currentFrame);
    stageView.addImage(std::move(image), locMM);
    updateStageViews();
}

void StageController::clearImages()
{
    stageView.clearImages();
    updateStageViews();
}

void StageController::centerZoominView()
{
    stageView.centerZoominView();
    updateStageViews();
}

void StageController::positionWatch()
{
    if (reading_.exchange(true))
        return;  // the last read has not come back yet
    StageDevice* device = stageDevice;
    std::weak_ptr<const void> alive = liveness();
    kv::dispatch::globalAsync([this, device, alive] {
        const vec2<double> p = device->positionMM();
        const int limits = device->limitSwitches();
        kv::dispatch::async([this, p, limits, alive] {
            if (alive.expired())
                return;
            reading_ = false;
            if (p.x == published_.x && p.y == published_.y)
                return;
            xlimit1 = limits & 0xFF;
            xlimit2 = (limits >> 8) & 0xFF;
            ylimit1 = (limits >> 16) & 0xFF;
            ylimit2 = (limits >> 24) & 0xFF;
            UserDefault(kv::Value("StageController_X_mm")).setValue(kv::Value(p.x));
            UserDefault(kv::Value("StageController_Y_mm")).setValue(kv::Value(p.y));
            published_ = p;
            showPositionFields(p);
            updateStageViews();
        });
    });
}

void StageController::showPositionFields(vec2<double> p)
{
    setItemText(tagX, "%.2f", p.x);
    setItemText(tagY, "%.2f", p.y);
}

void StageController::moveTo(long tag)
{
    const vec2<double> p = stageDevice->positionMM();
    const double typed = itemDoubleValue(tag);
    stageDevice->moveToMM(tag == tagX ? vec2<double>{typed, p.y} : vec2<double>{p.x, typed}, false);
}

void StageController::keyNmonitor(int held)
{
    kv::host::View* content = contentView();
    for (long tag = 101; content && tag <= 105; ++tag)
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setHidden(held < int(tag - 100));
}

int StageController::countKeyN() const
{
    const unsigned m = kv::host::modifierFlags();
    int n = 0;
    for (unsigned k : {unsigned(kv::host::ModShift), unsigned(kv::host::ModControl), unsigned(kv::host::ModOption),
                       unsigned(kv::host::ModCommand)})
        n += (m & k) ? 1 : 0;
    const vec4<int>& b = prevArduinoMouseEvent.buttonsPressed;
    return n + b.x + b.y + b.z + b.w;
}

void StageController::arduinoMouseEvent(const ArduinoMouseEvent* e)
{
    if (!e)
        return;
    auto pressed = [](const ArduinoMouseEvent& a) {
        return a.buttonsPressed.x + a.buttonsPressed.y + a.buttonsPressed.z + a.buttonsPressed.w;
    };
    const bool moves = e->motion.x != 0 || e->motion.y != 0;
    vec2<int> motion{0, 0};
    {
        std::lock_guard<std::mutex> g(arduinoLock_);
        if (!moves && pressed(*e) == pressed(prevArduinoMouseEvent))
            return;
        arduinoMotionBuf_.x += e->motion.x;
        arduinoMotionBuf_.y += e->motion.y;
        if (arduinoBufBusy_)
            return;  // the motion goes with the next event
        arduinoBufBusy_ = true;
        motion = arduinoMotionBuf_;
        arduinoMotionBuf_ = {0, 0};
    }
    // On the main thread, queued: the board's thread never waits for it.
    const ArduinoMouseEvent event = *e;
    std::weak_ptr<const void> alive = liveness();
    auto apply = [this, event, moves, motion, alive] {
        if (alive.expired())
            return;
        prevArduinoMouseEvent = event;
        const int held = countKeyN();
        keyNmonitor(held);
        if (moves) {
            const double s = keyNfactor(held);
            stageDevice->moveByMM({motion.x * s, -motion.y * s}, false);
        }
        std::lock_guard<std::mutex> g(arduinoLock_);
        arduinoBufBusy_ = false;
    };
    if (kv::dispatch::isMainThread())
        apply();
    else
        kv::dispatch::async(apply);
}

void StageController::gotoLoc(int index)
{
    if (index < 0 || std::size_t(index) >= locations.size())
        return;
    const kv::Value& loc = locations[std::size_t(index)];
    stageDevice->moveToMM({locationNumber(loc, "x"), locationNumber(loc, "y")}, false);
    if (FocusDrive* f = connectedFocus())
        f->moveTo(f->deviceFromUser(locationNumber(loc, "z") * 1000.0), 0, true);
}

void StageController::removeLocation(int index)
{
    if (index >= 0 && std::size_t(index) < locations.size())
        locations.erase(locations.begin() + index);
    if (kv::host::View* start = contentView() ? contentView()->viewWithTag(tagStartStop) : nullptr)
        start->setEnabled(!locations.empty());
    if (showLocations)
        showLocations(*this);
    updateStageViews();
}

bool StageController::selectFile()
{
    if (urlBase.empty())
        if (BioImageDialog* d = cameraDialog(0); d && d->fullImage.datafile.hasLocation())
            urlBase = kv::deletingLastPathComponent(d->fullImage.datafile.path()) + "/" +
                      kv::deletingPathExtensionOf(kv::lastPathComponent(d->fullImage.datafile.path()));
    kv::PanelOptions o;
    o.message = "file name for each location is set as \"filenamexxx-yyy\"?";
    if (!urlBase.empty()) {
        o.directory = kv::deletingLastPathComponent(urlBase);
        o.defaultName = kv::lastPathComponent(urlBase);
    }
    const auto chosen = kv::PanelHost::current().runPanel(o);
    if (!chosen || chosen->empty())
        return false;
    urlBase = chosen->front();
    setItemString(tagFilename, kv::lastPathComponent(urlBase));
    return true;
}

void StageController::startStopLoop()
{
    kv::host::View* start = contentView() ? contentView()->viewWithTag(tagStartStop) : nullptr;
    if (duringLoop) {
        duringLoop = false;  // the pass under way finishes first
        if (start)
            start->setEnabled(false);
        return;
    }
    if (kv::lastPathComponent(urlBase).empty() && !selectFile())
        return;
    if (startLoop() != 0)
        return;
    if (start)
        setItemString(tagStartStop, "stop");
}

void StageController::showLoopState(int pass)
{
    std::weak_ptr<const void> alive = liveness();
    kv::dispatch::async([this, pass, alive] {
        if (alive.expired() || !hasController())
            return;
        if (pass > 0) {
            setItemText(tagLoopCurrent, "%d", pass);
            return;
        }
        setItemString(tagStartStop, "start");
        if (kv::host::View* start = contentView() ? contentView()->viewWithTag(tagStartStop) : nullptr)
            start->setEnabled(true);
        setItemString(tagLoopCurrent, "");
    });
}

void StageController::setAsOrigin()
{
    if (stageDevice->canSetOrigin())
        stageDevice->setOrigin();
    updateStageViews();
}

int StageController::doCalibration()
{
    if (!stageDevice->canCalibrate() || calibrating || busy())
        return 270;
    if (showAlert(kAlertStyleInformational, "Be sure that the device can move all the capable ranges.", "Cancel") == 257)
        return 257;
    // A calibration runs over the whole travel: off the main thread, which keeps
    // drawing the map; the loop field shows how far it is, and the option menu's
    // "stop calibration" or the cancel key ends it.
    calibrating = true;
    calibrationWorker = true;
    calibrationStop = false;
    calibrationStatus = 0;
    setItemString(tagLoopCurrent, "calibration 0 %");
    StageDevice* device = stageDevice;
    std::weak_ptr<const void> alive = liveness();
    kv::dispatch::globalAsync([this, device, alive] {
        int shownPercent = 0;
        const int st = device->calibrate([this, alive, &shownPercent](double fraction) {
            const int percent = int(fraction * 100.0);
            if (percent != shownPercent) {
                shownPercent = percent;
                kv::dispatch::async([this, alive, percent] {
                    if (!alive.expired() && calibrating)
                        setItemText(tagLoopCurrent, "calibration %d %%", percent);
                });
            }
            return !calibrationStop && !kv::cancelRequested();
        });
        calibrationWorker = false;  // past here the worker touches nothing of the window
        kv::dispatch::async([this, alive, st] {
            if (alive.expired())
                return;
            calibrationStatus = st;
            calibrating = false;
            setItemString(tagLoopCurrent, "");
            updateStageViews();
        });
    });
    return 0;
}

int StageController::stepSettingDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("stage step setting") != 0 || !dialog.hasController())
        return 256;
    std::vector<double> steps = defaultKeyNfactors();
    const kv::Value stored = Pref(kv::Value("StageControllerStepSettingUm")).value();
    if (stored.isArray())
        for (std::size_t i = 0; i < steps.size() && i < stored.items().size(); ++i)
            steps[i] = stored.items()[i].doubleValue();
    auto show = [&](const std::vector<double>& v) {
        for (std::size_t i = 0; i < 6; ++i)
            dialog.setItemText(long(10 + i), "%.1f", v[i]);
    };
    show(steps);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 3) {
            show(defaultKeyNfactors());
            continue;
        }
        if (tag == 1) {
            kv::Value a = kv::Value::array();
            for (long t = 10; t <= 15; ++t)
                a.append(kv::Value(std::clamp(dialog.itemDoubleValue(t), 0.5, 10000.0)));
            Pref(kv::Value("StageControllerStepSettingUm")).setValue(a);
            dialog.close();
            return 0;
        }
        if (tag == 0 || tag == 2) {
            dialog.close();
            return 257;
        }
    }
}

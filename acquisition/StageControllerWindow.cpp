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
#include "foundation/alert.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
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

rectT<double> StageView::frameMM() const
{
    if (!controller || !controller->stageDevice)
        return {};
    const StageDevice& d = *controller->stageDevice;
    const axisMap2 m = d.coordinateMap();
    const rectT<double> r = d.travelRange();
    return {m.x.toMM(r.o.x), m.y.toMM(r.o.y), m.x.distanceToMM(r.s.x), m.y.distanceToMM(r.s.y)};
}

void StageView::updateMapMM()
{
    const rectT<double> mm = normalized(frameMM()), b = normalized(bounds);
    mapMM.x = {mm.o.x, mm.s.x, b.o.x + 1, std::fabs(b.s.x - 2)};
    mapMM.y = {mm.o.y, mm.s.y, b.o.y + 1, std::fabs(b.s.y - 2)};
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

int StageView::testMouse(vec2<double> p) const
{
    const rectT<double> b = normalized(bounds);
    if (p.x < b.o.x || p.y < b.o.y || p.x > b.o.x + b.s.x || p.y > b.o.y + b.s.y)
        return 0;
    const rectT<double> f = normalized(fovBox());
    if (p.x >= f.o.x - 5 && p.x <= f.o.x + f.s.x + 5 && p.y >= f.o.y - 5 && p.y <= f.o.y + f.s.y + 5)
        return 1;
    return 0;
}

void StageView::draw(kv::Canvas& c)
{
    updateMapMM();
    kv::CanvasStateScope keep(c);
    const rectT<double> b = normalized(bounds);
    c.clipToRect(canvasRect(b));
    // The border.
    c.setStrokeColor(rgb(0, 0, 0));
    c.setLineWidth(1);
    c.strokeRect({b.o.x + 1, b.o.y + 1, b.s.x - 2, b.s.y - 2});
    // The field-of-view cells, while they are at least 10 points wide.
    const rectT<double> box = normalized(dragging == 1 ? fovBox0 : fovBox());
    if (box.s.x >= 10 && box.s.y > 0) {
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
        const vec2<double> c0{fovBox0.o.x + fovBox0.s.x / 2, fovBox0.o.y + fovBox0.s.y / 2};
        c.setStrokeColor(rgb(0.8, 0.8, 0.8));
        c.strokeRect(canvasRect(centredAt(c0, fovBox0.s, 2)));
    }
}

void StageView::mouseDown(vec2<double> p)
{
    if (testMouse(p) == 0 && dragging == 0) {
        const rectT<double> b = normalized(bounds);
        if (p.x < b.o.x || p.y < b.o.y || p.x > b.o.x + b.s.x || p.y > b.o.y + b.s.y)
            return;
    }
    mouse0 = p;
    fovBox0 = fovBox();
    if (dragging == 0)
        dragging = testMouse(p);
    if (dragging == 1 && controller)
        dragStartMM = controller->stageDevice->positionMM();
}

void StageView::mouseDragged(vec2<double> p)
{
    if (dragging == 1 && controller) {
        const vec2<double> d{mapMM.x.distanceToMM(p.x - mouse0.x), mapMM.y.distanceToMM(p.y - mouse0.y)};
        controller->stageDevice->moveToMM({dragStartMM.x + d.x, dragStartMM.y + d.y}, false);
    }
    if (controller)
        controller->updateStageViews();
}

void StageView::mouseUp(vec2<double> p)
{
    if (dragging == 0 && controller) {
        // A click picks the field-of-view cell under it: the stage goes to its centre.
        const rectT<double> travel = normalized(
            {mapMM.x.toOther(frameMM().o.x), mapMM.y.toOther(frameMM().o.y), mapMM.x.distanceToOther(frameMM().s.x),
             mapMM.y.distanceToOther(frameMM().s.y)});
        const rectT<double> box = normalized(fovBox());
        const bool inside = p.x >= travel.o.x && p.x <= travel.o.x + travel.s.x && p.y >= travel.o.y &&
                            p.y <= travel.o.y + travel.s.y;
        if (inside && box.s.x > 0 && box.s.y > 0) {
            const double nx = std::floor((p.x - box.o.x) / box.s.x), ny = std::floor((p.y - box.o.y) / box.s.y);
            const vec2<double> target{box.o.x + nx * box.s.x + box.s.x / 2, box.o.y + ny * box.s.y + box.s.y / 2};
            controller->stageDevice->moveToMM({mapMM.x.toMM(target.x), mapMM.y.toMM(target.y)}, false);
        }
    } else {
        mouseDragged(p);
    }
    dragging = 0;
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
    updateFovSize();
    if (!arduino_)
        if ((arduino_ = ArduinoMouse::watcher()))
            arduino_->addReceiver(this);
    if (showLocations)
        showLocations(*this);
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
    const rectT<double> frame = stageView.frameMM();
    setItemText(tagSizeText, "%.1f x %.1f [mm]", std::fabs(frame.s.x), std::fabs(frame.s.y));
    if (redrawMap)
        redrawMap(*this);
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
            updateStageViews();
        });
    });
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
    if (!stageDevice->canCalibrate() || calibrating)
        return 270;
    if (showAlert(kAlertStyleInformational, "Be sure that the device can move all the capable ranges.", "Cancel") == 257)
        return 257;
    // A calibration runs over the whole travel: off the main thread, which keeps drawing the map.
    calibrating = true;
    StageDevice* device = stageDevice;
    std::weak_ptr<const void> alive = liveness();
    kv::dispatch::globalAsync([this, device, alive] {
        device->calibrate();
        kv::dispatch::async([this, alive] {
            if (alive.expired())
                return;
            calibrating = false;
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

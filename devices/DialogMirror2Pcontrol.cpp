#include "devices/DialogMirror2Pcontrol.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "devices/InterfaceSpeedy.h"
#include "devices/MaitaiLink.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/alert.h"
#include "devices/toolWindows.h"
#include "foundation/SlideTextEdit.h"
#include "foundation/deviceRecords.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

namespace {
kv::host::DialogHost* dh() { return kv::host::dialogHost(); }
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

namespace {
std::vector<DialogMirror2Pcontrol*>& controlWindows()
{
    static std::vector<DialogMirror2Pcontrol*> windows;
    return windows;
}
}  // namespace

DialogMirror2Pcontrol::DialogMirror2Pcontrol(MaitaiLink* link, SpeedyDevice* scanner, std::string title)
    : link_(link), scanner_(scanner), title_(std::move(title))
{
    controlWindows().push_back(this);
}

DialogMirror2Pcontrol::~DialogMirror2Pcontrol()
{
    auto& windows = controlWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

const std::vector<DialogMirror2Pcontrol*>& DialogMirror2Pcontrol::all() { return controlWindows(); }

bool DialogMirror2Pcontrol::pollLaser(double now)
{
    if (!link_ || !link_->pollDue(now))
        return false;
    // The worker reaches only the link (which outlives its polls); the windows
    // are reached on the main queue, where they come and go, through the list
    // of those still there.
    MaitaiLink* link = link_;
    link->pollInBackground([link](int st) {
        if (st != 0)
            return;
        const double lo = link->motorMin, hi = link->motorMax;
        kv::dispatch::async([lo, hi] {
            for (DialogMirror2Pcontrol* w : controlWindows())
                w->setMotorRange(lo, hi);
        });
    });
    return true;
}

void DialogMirror2Pcontrol::setMotorRange(double lo, double hi)
{
    motorFieldMin = lo;
    motorFieldMax = hi;
    motorFieldFormat = "%.2f";
    kv::host::View* content = contentView();
    if (SlideTextEdit* te = slideTextEditOf(content ? content->viewWithTag(tagMotor) : nullptr)) {
        te->minValue = lo;
        te->maxValue = hi;
        te->format = motorFieldFormat;
    }
}

std::function<bool()>& DialogMirror2Pcontrol::camerasIdle()
{
    static std::function<bool()> f;
    return f;
}

void DialogMirror2Pcontrol::bindDeviceField(long tag, std::function<void(double)> take)
{
    for (int i = 0; i < 3; ++i)
        if (deviceFieldTags[i] == tag)
            deviceFields_[i] = std::move(take);
    showDeviceFields();
}

void DialogMirror2Pcontrol::showDeviceFields()
{
    kv::host::View* content = contentView();
    for (int i = 0; i < 3; ++i)
        if (kv::host::View* v = content ? content->viewWithTag(deviceFieldTags[i]) : nullptr)
            v->setHidden(!deviceFields_[i]);
}

void DialogMirror2Pcontrol::idle()
{
    pollLaser(monotonicSeconds());
    if (!scanner_)
        return;
    std::int32_t level = 0;
    daqAbsent = speedyStatus(scanner_->device, level) == kSpeedyNoDevice;
    if (daqAbsent)
        return;
    const int st = speedyReadLine(scanner_->device, 1, level);
    lineOneHigh = st == 0 && level != 0;
    kv::host::View* content = contentView();
    if (kv::host::View* v = content ? content->viewWithTag(tagLineOne) : nullptr) {
        v->setEnabled(lineOneHigh);
        if (dh())
            dh()->setState(v, 0);
    }
}

void DialogMirror2Pcontrol::lightPath(int cell)
{
    setEpiShutter(scanner_ ? scanner_->device : nullptr, cell == 2 ? 1 : cell == 3 ? 2 : 0, false);
}

void DialogMirror2Pcontrol::laserPower(double percent)
{
    laserPowerAom().moveTo(float(percent / 100), 0, false);
    // The depth-dependent exposure of the camera the window serves follows the new power.
    if (linkedCamera && !linkedCamera->isAcquiring())
        linkedCamera->reanchorExposure(percent);
}

void DialogMirror2Pcontrol::mirrorOffsets(double x, double y)
{
    offsetX = std::clamp(x, -double(kMirrorLimit), double(kMirrorLimit));
    offsetY = std::clamp(y, -double(kMirrorLimit), double(kMirrorLimit));
    moveMirrorsTo(scanner_, float(offsetX), float(offsetY));
}

void DialogMirror2Pcontrol::moveMirrorsToOffsets()
{
    // The offsets are those of the first window, whichever window asks.
    DialogMirror2Pcontrol& first = controlWindows().empty() ? *this : *controlWindows().front();
    kv::host::View* content = first.contentView();
    kv::host::DialogHost* host = dh();
    kv::host::View* x = content && host ? content->viewWithTag(tagOffsetX) : nullptr;
    kv::host::View* y = content && host ? content->viewWithTag(tagOffsetY) : nullptr;
    mirrorOffsets(x ? host->doubleValue(x) : first.offsetX, y ? host->doubleValue(y) : first.offsetY);
    first.offsetX = offsetX;
    first.offsetY = offsetY;
}

void DialogMirror2Pcontrol::shutter(bool on) { twoPhotonShutter().moveToPosition(on ? 1 : 0, true, 0, 0); }

void DialogMirror2Pcontrol::centre(bool on)
{
    if (on)
        moveMirrorsTo(scanner_, 0, 0);
    else
        moveMirrorsToOffsets();
}

void DialogMirror2Pcontrol::transmittedLight(int state) { setTransmittedLight(state); }

void DialogMirror2Pcontrol::panelSize(bool large) { setContentSize(widths[large ? 1 : 0], height); }

void DialogMirror2Pcontrol::optionChanged()
{
    if (!linkedCamera)
        return;
    kv::host::View* content = contentView();
    if (kv::host::View* v = content ? content->viewWithTag(tagCameraIdle) : nullptr)
        v->setEnabled(!linkedCamera->isBusy());
}

bool DialogMirror2Pcontrol::wavelength(const std::string& text) { return link_ && link_->postWavelength(text); }

bool DialogMirror2Pcontrol::motorPosition(const std::string& text) { return link_ && link_->postMotorPosition(text); }

bool DialogMirror2Pcontrol::doCommand(long tag)
{
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    kv::host::DialogHost* host = dh();
    const bool on = v && host && host->state(v) != 0;
    switch (tag) {
    case tagLightPath: lightPath(v && host ? int(host->integerValue(v)) : 0); return true;
    case tagPower: laserPower(v && host ? host->doubleValue(v) : 0); return true;
    case tagOffsetX:
    case tagOffsetY: {
        // The mirrors are not moved under a running camera.
        if (camerasIdle() && !camerasIdle()())
            return true;
        moveMirrorsToOffsets();
        return true;
    }
    case tagShutter: shutter(on); return true;
    case tagCentre: centre(on); return true;
    case tagPanelSize: panelSize(on); return true;
    case tagTransmitted: transmittedLight(on ? 1 : 0); return true;
    case tagWavelength: wavelength(v && host ? host->stringValue(v) : std::string()); return true;
    case tagMotor: motorPosition(v && host ? host->stringValue(v) : std::string()); return true;
    case tagConfig: runConfiguration(); return true;
    default:
        if (tag >= tagOptionFirst && tag <= tagOptionLast) {
            optionChanged();
            return true;
        }
        for (int i = 0; i < 3; ++i)
            if (tag == deviceFieldTags[i]) {
                if (deviceFields_[i])
                    deviceFields_[i](v && host ? host->doubleValue(v) : 0);
                return true;
            }
        return windowT::doCommand(tag);
    }
}

// ---------------------------------------------------------------- the window

std::function<windowControllerT*()>& DialogMirror2Pcontrol::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

int DialogMirror2Pcontrol::openControlWindow()
{
    if (int st = openToolWindow(*this, "DialogMirror2Pcontrol", makeController(), title_.c_str()))
        return st;
    showDeviceFields();
    setMotorRange(motorFieldMin, motorFieldMax);
    // The full width is the window file's; the compact one ends beside the panel-size box.
    if (kv::host::View* content = contentView()) {
        const kv::host::Rect f = content->frame();
        widths[1] = f.w;
        height = f.h;
        kv::host::View* box = content->viewWithTag(tagPanelSize);
        widths[0] = box ? box->frame().x + box->frame().w + 4 : f.w;
        if (dh())
            if (kv::host::View* b = box)
                dh()->setState(b, 1);
    }
    return 0;
}

int DialogMirror2Pcontrol::message(messageT* m)
{
    return answerWindowMenuEntry(*this, m) ? 0 : windowT::message(m);
}

// ---------------------------------------------------------------- the configuration dialog

std::function<windowControllerT*()>& DialogMirror2Pconfig::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

std::function<void(DialogMirror2Pconfig&)>& DialogMirror2Pconfig::redrawGraph()
{
    static std::function<void(DialogMirror2Pconfig&)> f;
    return f;
}

double& DialogMirror2Pcontrol::configX()
{
    static double x = 0;
    return x;
}

double& DialogMirror2Pcontrol::configY()
{
    static double y = 0;
    return y;
}

namespace {

void setEnabled(windowT& w, long tag, bool on)
{
    if (kv::host::View* content = w.contentView())
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setEnabled(on);
}

// The shutter as box 8 asks, without waiting: after every item of the dialog.
void shutterAsBoxEight(DialogMirror2Pconfig& dialog)
{
    twoPhotonShutter().moveToPosition(dialog.isItemChecked(DialogMirror2Pconfig::tagShutter) ? 1 : 0, false, 0, 0);
}

// The items that cannot act while the calibration owns the shutter and the DAQ:
// closing, the mirror hold and position, the shutter box and the calibration.
constexpr long kHeldDuringCalibration[] = {1, 2, DialogMirror2Pconfig::tagHold, DialogMirror2Pconfig::tagX,
                                           DialogMirror2Pconfig::tagY, DialogMirror2Pconfig::tagShutter,
                                           DialogMirror2Pconfig::tagCalibrate};

// Runs the calibration into a table of its own on a worker, so the graph never
// reads a table being written; the result replaces the shown table when done.
// The shutter follows box 8 once the calibration has closed it.
void startCalibration(DialogMirror2Pconfig& dialog, SpeedyDevice* scanner)
{
    dialog.calibrating = true;
    for (long tag : kHeldDuringCalibration)
        setEnabled(dialog, tag, false);
    auto run = std::make_shared<AOMcalibrationT>();
    run->settleMs = dialog.calibration->settleMs;
    run->runInBackground(
        scanner,
        [&dialog](int step, int steps) { dialog.setItemText(DialogMirror2Pconfig::tagRange, "%d/%d", step, steps); },
        [&dialog, run](kvStatus st) {
            AOMcalibrationT& shown = *dialog.calibration;
            shown.commandValues = run->commandValues;
            shown.measuredValues = run->measuredValues;
            dialog.calibrating = false;
            for (long tag : kHeldDuringCalibration)
                setEnabled(dialog, tag, true);
            shutterAsBoxEight(dialog);
            if (DialogMirror2Pconfig::redrawGraph())
                DialogMirror2Pconfig::redrawGraph()(dialog);
            const std::int64_t n = shown.measuredValues.count();
            if (n > 0) {
                const float* m = &shown.measuredValues[0];
                const auto [lo, hi] = std::minmax_element(m, m + n);
                dialog.setItemText(DialogMirror2Pconfig::tagRange, "%.2f - %.2f", double(*lo), double(*hi));
            } else {
                dialog.setItemString(DialogMirror2Pconfig::tagRange, "");
            }
            if (st != 0 && st != kStatusCancelled)
                alertForError(st);
        });
}

}  // namespace

int DialogMirror2Pcontrol::runConfiguration()
{
    AOMcalibrationT table;
    table.settleMs = configSettleMs;
    DialogMirror2Pconfig dialog(&table);
    windowControllerT* c = DialogMirror2Pconfig::makeController() ? DialogMirror2Pconfig::makeController()() : nullptr;
    if (dialog.loadNibWindow("DialogMirror2Pconfig", c) != 0 || !dialog.hasController())
        return kStatusError;
    dialog.setItemText(DialogMirror2Pconfig::tagX, "%.1f", configX());
    dialog.setItemText(DialogMirror2Pconfig::tagY, "%.1f", configY());
    dialog.onItem = [this, &dialog](long tag) {
        if (tag == DialogMirror2Pconfig::tagHold || tag == DialogMirror2Pconfig::tagX ||
            tag == DialogMirror2Pconfig::tagY) {
            configX() = dialog.itemDoubleValue(DialogMirror2Pconfig::tagX);
            configY() = dialog.itemDoubleValue(DialogMirror2Pconfig::tagY);
            if (dialog.isItemChecked(DialogMirror2Pconfig::tagHold) && !(scanner_ && scanner_->flag)) {
                float held[2];
                held[0] = std::clamp(float(configX()), -kMirrorLimit, kMirrorLimit);
                held[1] = std::clamp(float(configY()), -kMirrorLimit, kMirrorLimit);
                setMirrorDC(scanner_, held, 2);
            }
        } else if (tag == DialogMirror2Pconfig::tagCalibrate) {
            if (!dialog.calibrating)
                startCalibration(dialog, scanner_);
            return;  // the shutter follows box 8 when the calibration ends
        }
        if (!dialog.calibrating)
            shutterAsBoxEight(dialog);
    };
    dialog.setVisible(true);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 0)
            break;  // no window to run
        if (tag == 1 || tag == 2) {
            if (!dialog.calibrating)
                break;
            continue;
        }
        dialog.onItem(tag);
    }
    dialog.onItem = nullptr;
    // A calibration still running (the loop ended without the window) finishes first.
    if (dialog.calibrating && dh())
        dh()->runModalEvents([](const kv::host::ModalEvent&) { return false; }, {},
                             [&dialog] { return !dialog.calibrating; });
    moveMirrorsToOffsets();
    twoPhotonShutter().moveToPosition(0, true, 0, 0);
    dialog.close();
    return 0;
}

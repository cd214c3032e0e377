#include "devices/DialogMirror2Pcontrol.h"

#include <algorithm>
#include <chrono>

#include "devices/InterfaceSpeedy.h"
#include "devices/MaitaiLink.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/deviceRecords.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

namespace {
kv::host::DialogHost* dh() { return kv::host::dialogHost(); }
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool DialogMirror2Pcontrol::pollLaser(double now)
{
    if (!link_ || !link_->pollDue(now))
        return false;
    kv::dispatch::globalAsync([this] {
        if (link_->poll() == 0)
            kv::dispatch::async([this] {
                motorFieldMin = link_->motorMin;
                motorFieldMax = link_->motorMax;
                motorFieldFormat = "%.2f";
            });
        ++pollsFinished;
    });
    return true;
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

void DialogMirror2Pcontrol::laserPower(double percent) { laserPowerAom().moveTo(float(percent / 100), 0, false); }

void DialogMirror2Pcontrol::mirrorOffsets(double x, double y)
{
    offsetX = std::clamp(x, -double(kMirrorLimit), double(kMirrorLimit));
    offsetY = std::clamp(y, -double(kMirrorLimit), double(kMirrorLimit));
    moveMirrorsTo(scanner_, float(offsetX), float(offsetY));
}

void DialogMirror2Pcontrol::shutter(bool on) { twoPhotonShutter().moveToPosition(on ? 1 : 0, true, 0, 0); }

void DialogMirror2Pcontrol::centre(bool on)
{
    if (on)
        moveMirrorsTo(scanner_, 0, 0);
    else
        moveMirrorsTo(scanner_, float(offsetX), float(offsetY));
}

void DialogMirror2Pcontrol::transmittedLight(int state) { setTransmittedLight(state); }

void DialogMirror2Pcontrol::panelSize(bool large) { setContentSize(widths[large ? 1 : 0], height); }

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
        kv::host::View* x = content ? content->viewWithTag(tagOffsetX) : nullptr;
        kv::host::View* y = content ? content->viewWithTag(tagOffsetY) : nullptr;
        mirrorOffsets(x && host ? host->doubleValue(x) : offsetX, y && host ? host->doubleValue(y) : offsetY);
        return true;
    }
    case tagShutter: shutter(on); return true;
    case tagCentre: centre(on); return true;
    case tagPanelSize: panelSize(on); return true;
    case tagTransmitted: transmittedLight(on ? 1 : 0); return true;
    case tagWavelength: wavelength(v && host ? host->stringValue(v) : std::string()); return true;
    case tagMotor: motorPosition(v && host ? host->stringValue(v) : std::string()); return true;
    default: return windowT::doCommand(tag);
    }
}

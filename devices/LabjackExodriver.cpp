/*
 * Writes the analog and digital outputs of a LabJack record through its driver, one write at a
 * time under the record's lock. The calibration is read before the first analog write and then
 * kept. Each record also remembers how a channel was last used, so the driver is asked to
 * configure it only when that changes.
 */
#include "devices/LabjackExodriver.h"

refsT<LabjackExodriver> labjackList{0, 100};

LabjackExodriver::~LabjackExodriver()
{
    std::lock_guard<std::mutex> g(lock);
    if (handle) {
        handle->labjackClose();
        handle.reset();
    }
    calibration.reset();
}

kvStatus LabjackExodriver::setDac(LabjackExodriver* r, int channel, double volts)
{
    if (!r || !r->handle)
        return 256;
    std::lock_guard<std::mutex> g(r->lock);
    if (!r->calibration) {
        auto c = std::make_unique<LabjackCalibration>();
        if (r->handle->getCalibrationInfo(*c) != 0) {
            r->lastStatus = 256;
            return r->lastStatus; // the next call reads it again
        }
        r->calibration = std::move(c);
    }
    // The flag is 0 only if the channel's last successful write was analog. After setDigital on
    // channel 1 its mark is 1, so the next setDac passes 1 and, on success, marks it 3. Channels
    // outside 0 to 31 are not remembered and pass 1 each time.
    const bool known = channel >= 0 && channel < 32 && r->channelConfigured[channel] == 3;
    r->lastStatus = r->handle->eDAC(*r->calibration, known ? 0 : 1, channel, volts, 0, 0, 0);
    if (r->lastStatus == 0 && channel >= 0 && channel < 32)
        r->channelConfigured[channel] = 3;
    return r->lastStatus;
}

kvStatus LabjackExodriver::setDigital(LabjackExodriver* r, int channel, bool high)
{
    if (!r || !r->handle)
        return 256;
    std::lock_guard<std::mutex> g(r->lock);
    const bool known = channel >= 0 && channel < 32 && r->channelConfigured[channel] == 1;
    r->lastStatus = r->handle->eD0(known ? 0 : 1, channel, high ? 1 : 0);
    if (r->lastStatus == 0 && channel >= 0 && channel < 32)
        r->channelConfigured[channel] = 1;
    return r->lastStatus;
}

long SimulatedLabjackU3::getCalibrationInfo(LabjackCalibration& c)
{
    if (failCalibration)
        return -1;
    c.valid = true;
    return 0;
}

long SimulatedLabjackU3::eDAC(const LabjackCalibration& c, long configure, long channel, double volts, long, long,
                              long)
{
    if (!c.valid || channel < 0 || channel > 1)
        return -1;
    configureFlags.push_back(configure);
    dac[channel] = volts;
    return 0;
}

long SimulatedLabjackU3::eD0(long configure, long channel, long state)
{
    if (channel < 0 || channel >= 20)
        return -1;
    configureFlags.push_back(configure);
    digital[channel] = state != 0;
    return 0;
}

#pragma once
// How the on-line acquisition window and its stimulator reach each other. The
// stimulator is built with the program's waveform language above this folder,
// so the on-line window knows it only through AdOnlineStimulus and implements
// AdOnlineStimulusOwner for it.
#include <array>
#include <cstdint>
#include <string>

#include "containers/geometry.h"

class AdConv;
struct AdOnlineSettings;

// What the stimulator asks of the on-line window.
class AdOnlineStimulusOwner {
public:
    virtual ~AdOnlineStimulusOwner() = default;
    // Whether the window has its live controller (its nib is loaded).
    virtual bool hasLiveController() const = 0;
    // The on-line record: its samples, divider and duration.
    virtual AdConv* onlineRecord() = 0;
    virtual std::int32_t sweepCount() const = 0;
    virtual bool isAcquiring() const = 0;
    virtual void stopAcquisition() = 0;
    // The start control: acquisition starts with the sweep count at 0.
    virtual void startAcquisition() = 0;
    // Whether the stimulus settings are written into the record's comment.
    virtual bool stimparamToComment() const = 0;
    virtual void setStimparamToComment(bool on) = 0;
};

// What the on-line window asks of its stimulator.
class AdOnlineStimulus {
public:
    virtual ~AdOnlineStimulus() = default;
    // Rebuilds every channel for a sweep (-1: the current sweep count).
    virtual int generate(std::int32_t sweep) = 0;
    virtual bool isStimOn() const = 0;
    // Whether a sweep must rebuild the output first: the stimulus is on and
    // varies per sweep, was built at this divider and has a channel on.
    virtual bool regeneratesEachSweep(std::int32_t onlineDivider) const = 0;
    // The stimulator's blocks, switch and texts into and out of the settings.
    virtual void toSettings(AdOnlineSettings& settings) const = 0;
    virtual void fromSettings(const AdOnlineSettings& settings) = 0;
    // The whole x, y and z texts (the settings record keeps only their first numbers).
    virtual std::array<std::string, 3> parameterTexts() const = 0;
    // Whether an output (analog 0..3, or digital 0..3) is switched on, and its waveform text.
    virtual bool outputOn(bool /*digital*/, int /*index*/, std::string* /*text*/) const { return false; }
    virtual void setParameterTexts(const std::array<std::string, 3>& texts) = 0;
    // The stimulator window's frame (top left, as the on-line window keeps its
    // own) and whether it is shown; false (nothing changed) without a window.
    virtual bool windowFrame(rectT<double>& frame, bool& shown) const
    {
        (void)frame, (void)shown;
        return false;
    }
    // Places the window (now when it has one, else when it opens).
    virtual void placeWindow(const rectT<double>& frame) { (void)frame; }
};

#pragma once
// The event counter: counts the pulses of a two-state input polled every
// 10 ms while a run goes on, keeps the time of every level change (rising
// and falling edges alternately, from a rising one), and turns the pulses
// into a rate curve over a sliding window. A run is saved as a ".counter"
// file and opened again off-line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "platform/attributedText.h"

namespace kv {
class Canvas;
}

// A live counter input: its level, true while it is high.
class TinyEventCounterDevice {
public:
    virtual ~TinyEventCounterDevice() = default;
    virtual bool level() = 0;
};

// A counter input that plays a scripted list of edge times (seconds, on the
// clock it is given; the first edge rises) and is low before the first.
class SimulatedEventCounterDevice : public TinyEventCounterDevice {
public:
    SimulatedEventCounterDevice(std::vector<double> edgesSec, std::function<double()> clock)
        : edges(std::move(edgesSec)), clock(std::move(clock))
    {
    }
    bool level() override;
    std::vector<double> edges;
    std::function<double()> clock;
};

class TinyEventCounter {
public:
    static constexpr std::size_t kHeaderSize = 30;

    // An off-line counter (for a recording).
    TinyEventCounter();
    // A live counter on a device, timed by clock (seconds of a monotonic
    // clock); its rate window comes from the preference
    // "TinyEventCounterSpeedWindowSec" (3 s, stored when missing).
    TinyEventCounter(std::unique_ptr<TinyEventCounterDevice> device, std::function<double()> clock);

    bool isOnline() const { return dev != nullptr; }
    // Starts a run (the old recording goes) or stops the running one.
    void startStop();
    // One poll of the input: a change of level is recorded at its time;
    // whether the shown curve needs bringing up to date (then catchup ran).
    bool timerProc();
    // Brings the rate curve up to date with the recorded pulses; the rate of
    // the last pulse counted now, or -1 when none was.
    double catchup();
    void resetSpeedCounter();
    // A new window length: stored as the preference, the curve recomputed.
    void speedWindowChanged(double sec);
    // The start of the run in seconds since 1970.
    double expTimeSec() const;

    // Reads a recording: 0; 260 when a field (or the count's times) is not
    // whole in the file; otherwise the status of opening it.
    int read(const std::string& path);
    // Writes the recording with the shown x range, whole to a temporary file
    // renamed over the old one: 0, or 256 with "save failed".
    int save(const std::string& path) const;

    // What the plots show: the rate curve (on-line reaching the end of the x
    // axis) and the level steps (1 after a rising edge, 0 after a falling).
    void rateCurve(std::vector<double>& sec, std::vector<double>& hz) const;
    void levelSteps(std::vector<double>& sec, std::vector<std::uint8_t>& level) const;
    // Draws the rate curve from (0 s, 0 Hz) through its points into the
    // rectangle for the times t0..t1 (0 Hz at its larger-y edge, the highest
    // rate at its smaller-y edge), clipped to it, in the colour given; nothing
    // with fewer than 2 points.
    void drawSpeedSecRange(kv::Canvas& c, const rectT<double>& r, double t0, double t1,
                           const kv::Color& colour) const;

    std::unique_ptr<TinyEventCounterDevice> dev;
    std::function<double()> clock;
    std::vector<double> eventsSec, speedsSec, speedsHz;
    double speedWindowSec = 3;
    vec2<long> speedIdx{0, 0};
    double speedHzMax = 0;
    std::int64_t speedN = 0;
    double sec0 = 0;
    std::int32_t startSec1970 = 0;
    std::uint16_t startFraction = 0;
    bool eventFlag = false, running = false;
    vec2<double> disprangeSec{0, 3};
    // The plot's x axis (start, end) in seconds.
    vec2<double> xAxis{0, 3};
    double shownRate = -1;
    // The wall clock (seconds since 1970) a run takes its start time from.
    static std::function<double()>& wallClock();
};

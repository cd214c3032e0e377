#pragma once
// The output lines of the acousto-optic deflector controller: its 9-bit control
// word goes out on digital lines of the interface device named by
// aodInterfaceHandle, framed by line 1 (raised first) and line 4 (raised last).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/InterfaceSpeedy.h"

// The deflector controller's interface device; 0 (none) until one is opened.
extern DaqHandle aodInterfaceHandle;

// Puts bits 0-8 of word on the data lines (higher bits are ignored). The
// device's answers are not examined: without a device nothing changes.
void aodOutputControlWord(unsigned int word);
// Sets every line aodOutputControlWord writes to 0, line 4 last.
void aodClearControlLines();

// The deflectors' frequency setting from the window's slider value v: the
// centre 96 - (v - 850) x 10 / 100 MHz and the widest range symmetric about
// it inside 70 .. 117 MHz.
double aodCentreFrequency(double sliderValue);
double aodRangeLow(double sliderValue);
double aodRangeHigh(double sliderValue);
// A frequency in MHz as a deflector tuning word: the frequency limited to the
// range, times 32768, truncated, divided by 500.
int aodTuningWord(double mhz, double sliderValue);

// The deflector window's point test: the beam held at one point with chosen
// digital outputs. It runs on a worker thread, so the window stays live; a
// timed test ends after its duration, an untimed one holds until stop(), and
// new settings restart it with them. The cancel token ends it too.
struct AodPointSettings {
    int column = 0;              // 0 or 1: which pair of settings
    unsigned int word = 0;       // bits 0-8 on the deflector lines
    double durationMs[2] = {0, 0};
    double xMHz[2] = {96, 96}, yMHz[2] = {96, 96};
    double slider = 850;         // the frequency setting
};
class SpeedyDevice;

class AodPointTest {
public:
    ~AodPointTest();
    // 256 while a test runs.
    int start(SpeedyDevice* scanner, const AodPointSettings& settings);
    void change(const AodPointSettings& settings);
    void stop();
    bool isRunning() const { return running_; }
    // Called on the worker each time the output is set up (for the window's progress).
    std::function<void(const AodPointSettings&)> onOutput;
    // Called on the worker once the test has ended and the lines are cleared.
    std::function<void()> onEnd;
    std::vector<std::uint32_t> lastWords;  // the digital-word channel last sent

private:
    void work(SpeedyDevice* scanner);
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable wake_;
    AodPointSettings settings_;
    bool changed_ = false, stopRequested_ = false;
    std::atomic<bool> running_{false};
};

/*
 * Sets the control lines of a digital interface, turns frequencies into tuning words and runs a
 * point test on a worker thread. A test plays one constant word, through the scanner if there is
 * one, then holds it for a set time or until it is changed, stopped or cancelled. start(),
 * change() and stop() talk to the worker through the settings and two flags guarded by lock_, and
 * wake it through wake_. When the worker ends it clears the control lines.
 */
#include "devices/AODcontrollerLines.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/deviceRecords.h"
#include "platform/cancel.h"

DaqHandle aodInterfaceHandle = 0;

namespace {

// Output line of word bits 0 to 8.
constexpr int kDataLines[9] = {15, 14, 13, 12, 11, 10, 9, 5, 7};
constexpr int kStartLine = 1;
constexpr int kEndLine = 4;

} // namespace

void aodOutputControlWord(unsigned int word)
{
    daqSetDigitalLine(aodInterfaceHandle, kStartLine, 1);
    for (int bit = 0; bit < 9; ++bit)
        daqSetDigitalLine(aodInterfaceHandle, kDataLines[bit], (word >> bit) & 1u);
    daqSetDigitalLine(aodInterfaceHandle, kEndLine, 1);
}

void aodClearControlLines()
{
    for (int line : {1, 5, 9, 10, 11, 12, 13, 14, 15, 7, 4})
        daqSetDigitalLine(aodInterfaceHandle, line, 0);
}

double aodCentreFrequency(double v) { return 96.0 - (v - 850.0) * 10.0 / 100.0; }

namespace {
double aodHalfWidth(double v)
{
    const double c = aodCentreFrequency(v);
    // Distance to the nearer limit, so the range stays symmetric: v = 850 gives centre 96 and half
    // width 21, thus 75 to 117. With the centre outside the limits this is negative, and both ends
    // clamp to the nearer limit.
    return std::min(c - 70.0, 117.0 - c);
}
}  // namespace

double aodRangeLow(double v) { return std::clamp(aodCentreFrequency(v) - aodHalfWidth(v), 70.0, 117.0); }
double aodRangeHigh(double v) { return std::clamp(aodCentreFrequency(v) + aodHalfWidth(v), 70.0, 117.0); }

int aodTuningWord(double mhz, double v)
{
    const double lo = aodRangeLow(v), hi = aodRangeHigh(v);
    // A NaN would pass through std::clamp, and converting it to int is undefined, so it becomes
    // the low end.
    const double f = std::isnan(mhz) ? lo : std::clamp(mhz, std::min(lo, hi), std::max(lo, hi));
    // Both steps round down: 96 gives 3145728 / 500 = 6291. The top, 117, gives 7667, so a word
    // fits in 16 bits.
    return int(f * 32768.0) / 500;
}

// ---------------------------------------------------------------- point test

AodPointTest::~AodPointTest()
{
    stop();
    if (worker_.joinable())
        worker_.join();
}

int AodPointTest::start(SpeedyDevice* scanner, const AodPointSettings& settings)
{
    if (running_)
        return 256;
    // A finished run leaves worker_ joinable, and assigning a new thread to it in that state would
    // terminate the program.
    if (worker_.joinable())
        worker_.join();
    {
        std::lock_guard<std::mutex> g(lock_);
        settings_ = settings;
        changed_ = stopRequested_ = false;
    }
    // Set before the thread exists, so it cannot overwrite the false that a quickly ending worker
    // stores.
    running_ = true;
    worker_ = std::thread([this, scanner] { work(scanner); });
    return 0;
}

void AodPointTest::change(const AodPointSettings& settings)
{
    std::lock_guard<std::mutex> g(lock_);
    settings_ = settings;
    changed_ = true;
    wake_.notify_all();
}

void AodPointTest::stop()
{
    std::lock_guard<std::mutex> g(lock_);
    stopRequested_ = true;
    wake_.notify_all();
}

void AodPointTest::work(SpeedyDevice* scanner)
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        const AodPointSettings s = settings_;
        // Cleared under the same lock as the copy of the settings, so a change that arrives during
        // the transfer is still noticed afterwards.
        changed_ = false;
        const int c = s.column == 1 ? 1 : 0;
        const double duration = s.durationMs[c];
        // x goes in the low 16 bits and y in the high 16.
        const std::uint32_t word = std::uint32_t(aodTuningWord(s.xMHz[c], s.slider)) +
                                   65536u * std::uint32_t(aodTuningWord(s.yMHz[c], s.slider));
        g.unlock();
        std::vector<std::uint32_t> words(100, word);
        std::vector<float> analog(200, 5.0f);
        SpeedyRequest r;
        r.points = 100;
        r.rate = 1000.0;
        r.mode = 1;
        r.digitalUsed = 1;
        r.digitalMinusOne = -1;
        r.digitalCount = 100;
        r.digitalWords = words.data();
        r.analogUsed = 1;
        r.analogChannels = 2;
        r.analogPoints = 100;
        r.analogValues = analog.data();
        // The test's time counts from just before the transfer runs.
        std::chrono::steady_clock::time_point noted;
        if (scanner) {
            speedyConfigureRetry(scanner, r);
            aodOutputControlWord(s.word);
            noted = std::chrono::steady_clock::now();
            speedyRun(scanner->device);
            speedyRelease(scanner->device);
        } else {
            aodOutputControlWord(s.word);
            noted = std::chrono::steady_clock::now();
        }
        g.lock();
        lastWords = words;
        // Called with lock_ held, so the callback must not call change() or stop(), which lock it
        // too.
        if (onOutput)
            onOutput(s);
        if (duration > 0) {
            const auto until = noted + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double, std::milli>(duration));
            // Waits in slices of at most 10 ms, because a cancel request does not signal wake_.
            while (!stopRequested_ && !kv::cancelRequested() && std::chrono::steady_clock::now() < until)
                wake_.wait_until(g, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
            break;
        }
        while (!stopRequested_ && !changed_ && !kv::cancelRequested())
            wake_.wait_for(g, std::chrono::milliseconds(10));
        if (!changed_)
            break;
    }
    g.unlock();
    // The lines are cleared before running_ drops, so a new start() cannot have its word wiped by
    // this run.
    aodClearControlLines();
    running_ = false;
    if (onEnd)
        onEnd();
}

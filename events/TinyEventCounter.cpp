#include "events/TinyEventCounter.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "platform/canvas.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/url.h"
#include "platform/status.h"

namespace {

const char* const kSpeedWindowKey = "TinyEventCounterSpeedWindowSec";

}  // namespace

bool SimulatedEventCounterDevice::level()
{
    const double t = clock ? clock() : 0;
    const auto passed = std::upper_bound(edges.begin(), edges.end(), t) - edges.begin();
    return passed % 2 == 1;
}

std::function<double()>& TinyEventCounter::wallClock()
{
    static std::function<double()> f = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    return f;
}

TinyEventCounter::TinyEventCounter() = default;

TinyEventCounter::TinyEventCounter(std::unique_ptr<TinyEventCounterDevice> device, std::function<double()> clk)
    : dev(std::move(device)), clock(std::move(clk))
{
    speedWindowSec = Pref(kv::Value(std::string(kSpeedWindowKey)), kv::Value(3.0)).doubleForKey(3);
    disprangeSec = {0, speedWindowSec};
    xAxis = disprangeSec;
}

void TinyEventCounter::resetSpeedCounter()
{
    speedHzMax = 0;
    speedIdx = {0, 0};
    speedN = 0;
    speedsSec.clear();
    speedsHz.clear();
}

void TinyEventCounter::speedWindowChanged(double sec)
{
    speedWindowSec = sec;
    Pref(kv::Value(std::string(kSpeedWindowKey))).setValue(kv::Value(sec));
    resetSpeedCounter();
    catchup();
}

double TinyEventCounter::expTimeSec() const
{
    return double(startSec1970) + double(startFraction) / 65535.0;
}

void TinyEventCounter::startStop()
{
    if (!running) {
        resetSpeedCounter();
        eventsSec.clear();
        eventsSec.reserve(400000);
        sec0 = clock ? clock() : 0;
        const double wall = wallClock()();
        startSec1970 = std::int32_t(wall);
        startFraction = std::uint16_t((wall - std::floor(wall)) * 65535);
        eventFlag = dev && dev->level();
        if (eventFlag)
            eventsSec.push_back(0.0);
        speedWindowChanged(speedWindowSec);
        xAxis = {0, 0};
    }
    running = !running;
}

bool TinyEventCounter::timerProc()
{
    if (!running || !dev)
        return false;
    const double t = (clock ? clock() : 0) - sec0;
    const bool level = dev->level();
    const bool changed = level != eventFlag;
    if (changed) {
        eventsSec.push_back(t);
        eventFlag = level;
    }
    if (!changed && !(xAxis.x == 0 && xAxis.y == 0) && !(t > xAxis.y + 0.01 * speedWindowSec))
        return false;
    const double end = std::max(t, speedWindowSec);
    xAxis = {end - speedWindowSec, end};
    catchup();
    return true;
}

double TinyEventCounter::catchup()
{
    const double W = speedWindowSec;
    if (!(W > 0) || eventsSec.size() < 2)
        return -1;
    const long n = long(eventsSec.size() / 2);
    double rate = -1;
    for (long k = speedIdx.x; k < n; ++k) {
        const double sk = eventsSec[std::size_t(2 * k)];
        while (speedIdx.y < k && eventsSec[std::size_t(2 * speedIdx.y)] < sk - W) {
            speedsSec.push_back(eventsSec[std::size_t(2 * speedIdx.y)] + W);
            speedsHz.push_back(double(speedN - 1) / W);
            --speedN;
            ++speedIdx.y;
        }
        ++speedN;
        // A pulse at time 0 counts over the whole window.
        const double span = std::min(W, sk) > 0 ? std::min(W, sk) : W;
        rate = double(speedN) / span;
        speedsSec.push_back(sk);
        speedsHz.push_back(rate);
        speedHzMax = std::max(speedHzMax, rate);
        speedIdx.x = k + 1;
    }
    if (isOnline())
        shownRate = rate;
    return rate;
}

void TinyEventCounter::rateCurve(std::vector<double>& sec, std::vector<double>& hz) const
{
    sec = speedsSec;
    hz = speedsHz;
    if (!isOnline() || !(speedWindowSec > 0))
        return;
    std::int64_t inWindow = speedN;
    for (long j = speedIdx.y; j < speedIdx.x; ++j) {
        const double leaves = eventsSec[std::size_t(2 * j)] + speedWindowSec;
        if (!(leaves < xAxis.y))
            break;
        --inWindow;
        sec.push_back(leaves);
        hz.push_back(double(inWindow) / speedWindowSec);
    }
    sec.push_back(xAxis.y);
    hz.push_back(double(inWindow) / speedWindowSec);
}

void TinyEventCounter::levelSteps(std::vector<double>& sec, std::vector<std::uint8_t>& level) const
{
    sec = eventsSec;
    level.clear();
    for (std::size_t k = 0; k < eventsSec.size(); ++k)
        level.push_back(k % 2 == 0 ? 1 : 0);
    if (isOnline()) {
        sec.push_back(xAxis.y);
        level.push_back(eventsSec.size() % 2 == 1 ? 1 : 0);
    }
}

int TinyEventCounter::read(const std::string& path)
{
    std::vector<std::uint8_t> b;
    if (const int e = kv::readWholeFile(path, b, std::int64_t(1) << 36))
        return e;
    if (b.size() < kHeaderSize)
        return kStatusFileIO;
    auto f32 = [&](std::size_t at) { return std::bit_cast<float>(kv::load32(b.data() + at, true)); };
    const std::int64_t n = std::int64_t(kv::load64(b.data() + 22, true));
    // The count is held to the times the file really has.
    if (n < 0 || std::uint64_t(n) > (b.size() - kHeaderSize) / 8)
        return kStatusFileIO;
    startSec1970 = std::int32_t(kv::load32(b.data() + 4, true));
    startFraction = kv::load16(b.data() + 8, true);
    speedWindowSec = f32(10);
    disprangeSec = {f32(14), f32(18)};
    xAxis = disprangeSec;
    eventsSec.resize(std::size_t(n));
    for (std::int64_t k = 0; k < n; ++k)
        eventsSec[std::size_t(k)] = std::bit_cast<double>(kv::load64(b.data() + kHeaderSize + 8 * k, true));
    resetSpeedCounter();
    catchup();
    return 0;
}

int TinyEventCounter::save(const std::string& path) const
{
    std::vector<std::uint8_t> b;
    b.reserve(kHeaderSize + 8 * eventsSec.size());
    kv::append32(b, std::bit_cast<std::uint32_t>(1.0f), true);
    kv::append32(b, std::uint32_t(startSec1970), true);
    kv::append16(b, startFraction, true);
    kv::append32(b, std::bit_cast<std::uint32_t>(float(speedWindowSec)), true);
    kv::append32(b, std::bit_cast<std::uint32_t>(float(xAxis.x)), true);
    kv::append32(b, std::bit_cast<std::uint32_t>(float(xAxis.y)), true);
    kv::append64(b, std::uint64_t(eventsSec.size()), true);
    for (double t : eventsSec)
        kv::append64(b, std::bit_cast<std::uint64_t>(t), true);
    // Written whole beside the old file, then renamed over it: an old, longer
    // recording leaves no tail behind, and a failure leaves it as it was.
    if (const int e = kv::writeFileAtomically(path, b.data(), b.size()); e != 0) {
        if (e == kv::kErrnoMessageStored)
            return kStatusMessageStored;  // refused, with the sentence that says why
        errorf("save failed");
        return kStatusError;
    }
    // The recording's type and creator codes: four question marks each.
    const std::uint32_t unknown = kv::fourCharCode("????");
    fileT named(kv::fileUrl(path));
    named.create(unknown, unknown);
    return 0;
}

void TinyEventCounter::drawSpeedSecRange(kv::Canvas& c, const rectT<double>& r, double t0, double t1,
                                         const kv::Color& colour) const
{
    if (speedsSec.size() < 2)
        return;
    const double left = std::min(r.o.x, r.o.x + r.s.x), right = std::max(r.o.x, r.o.x + r.s.x);
    const double low = std::min(r.o.y, r.o.y + r.s.y), high = std::max(r.o.y, r.o.y + r.s.y);
    auto x = [&](double t) { return t1 == t0 ? left : left + (t - t0) * (right - left) / (t1 - t0); };
    auto y = [&](double hz) { return speedHzMax == 0 ? high : high - hz * (high - low) / speedHzMax; };
    kv::CanvasPath path;
    path.moveTo(x(0), y(0));
    for (std::size_t k = 0; k < speedsSec.size() && k < speedsHz.size(); ++k)
        path.lineTo(x(speedsSec[k]), y(speedsHz[k]));
    kv::CanvasStateScope keep(c);
    c.clipToRect({left, low, right - left, high - low});
    c.setStrokeColor(colour);
    c.strokePath(path);
}

/*
 * Simulates a camera along two separate paths. A single exposure is just an end time on the device
 * clock, which polling compares with the present. A stream is a thread that raises the counter
 * streamed once a period and wakes the waiters, who block on the same condition variable. Pixels
 * are computed on demand from the frame number and channel, so neither path stores an image.
 */
#include "acquisition/camera/CameraSensor.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "devices/DeviceClock.h"

SimulatedCameraSensor::~SimulatedCameraSensor()
{
    // The thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the program.
    stopStreaming();
}

int SimulatedCameraSensor::expose(double ms)
{
    ++exposures;
    // Nothing waits here: with ms 50 and readoutSeconds 0.02 the end lies 0.07 s ahead, and a
    // second call replaces it.
    exposureEnd_ = deviceClock().now() + ms * 0.001 + readoutSeconds;
    return 0;
}

int SimulatedCameraSensor::poll(bool& busy)
{
    busy = exposureStillRunning(deviceClock(), exposureEnd_, neverFinishes);
    return 0;
}

namespace {

template <class T>
void fillFrame(T* p, int width, int height, std::int64_t frame, int channel, std::int32_t dark, bool flat)
{
    if (flat) {
        for (std::int64_t i = 0; i < std::int64_t(width) * height; ++i)
            p[i] = T(dark);
        return;
    }
    // A spot that walks around the middle of the frame, one turn in 200 frames.
    const double a = double(frame % 200) * (2.0 * M_PI / 200.0);
    const double cx = width * (0.5 + 0.25 * std::cos(a)), cy = height * (0.5 + 0.25 * std::sin(a));
    const double r = std::max(2.0, std::min(width, height) / 10.0);
    const double amplitude = 1000.0 * (channel + 1);
    // At 200 x 100 and frame 0 the centre is (150, 50) and r is 10, so the spot fills columns 120
    // to 180 and rows 20 to 80.
    const int x0 = std::max(0, int(cx - 3 * r)), x1 = std::min(width, int(cx + 3 * r) + 1);
    const int y0 = std::max(0, int(cy - 3 * r)), y1 = std::min(height, int(cy + 3 * r) + 1);
    for (int y = 0; y < height; ++y) {
        T* row = p + std::int64_t(y) * width;
        const T base = T(dark + (y * 7 + frame) % 13);
        for (int x = 0; x < width; ++x)
            row[x] = base;
    }
    // The spot's profile is separable: exp(-(dx² + dy²) / 2r²) = exp(-dx²/2r²) exp(-dy²/2r²).
    const double k = -1.0 / (2 * r * r);
    std::vector<double> gx(std::size_t(std::max(x1 - x0, 0))), gy(std::size_t(std::max(y1 - y0, 0)));
    for (int x = x0; x < x1; ++x)
        gx[std::size_t(x - x0)] = amplitude * std::exp((x - cx) * (x - cx) * k);
    for (int y = y0; y < y1; ++y)
        gy[std::size_t(y - y0)] = std::exp((y - cy) * (y - cy) * k);
    for (int y = y0; y < y1; ++y) {
        T* row = p + std::int64_t(y) * width;
        const double fy = gy[std::size_t(y - y0)];
        for (int x = x0; x < x1; ++x)
            row[x] = T(double(row[x]) + gx[std::size_t(x - x0)] * fy);
    }
}

} // namespace

int SimulatedCameraSensor::read(void* pixels, int pixelType, int width, int height, std::int64_t frame, int channel)
{
    ++reads;
    if (!pixels || width <= 0 || height <= 0)
        return 256;
    switch (pixelType) {
    case 1: fillFrame(static_cast<std::uint8_t*>(pixels), width, height, frame, channel, std::min(darkLevel, 20), flat); break;
    case 7: fillFrame(static_cast<std::int8_t*>(pixels), width, height, frame, channel, std::min(darkLevel, 10), flat); break;
    case 2:
    case 4:
    case 5: fillFrame(static_cast<std::uint16_t*>(pixels), width, height, frame, channel, darkLevel, flat); break;
    case 3: fillFrame(static_cast<std::int16_t*>(pixels), width, height, frame, channel, darkLevel, flat); break;
    case 8: fillFrame(static_cast<std::int32_t*>(pixels), width, height, frame, channel, darkLevel, flat); break;
    case 6: fillFrame(static_cast<float*>(pixels), width, height, frame, channel, darkLevel, flat); break;
    default: return 256;
    }
    return 0;
}

int SimulatedCameraSensor::startStreaming(double ms)
{
    // Assigning to a std::thread that is still joinable would end the program. The count in
    // streamed runs on across restarts.
    stopStreaming();
    {
        std::lock_guard<std::mutex> g(lock_);
        streaming_ = true;
    }
    // Streaming is on but has no thread, so waiters run into their time-out until the stream is
    // stopped.
    if (neverFinishes)
        return 0;
    const auto period = std::chrono::duration<double, std::milli>(std::max(ms, 0.1) + readoutSeconds * 1000.0);
    thread_ = std::thread([this, period] {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> l(lock_);
        while (streaming_) {
            // Counted from the previous deadline, not from now, so small delays do not add up. The
            // wait below gives up the lock, and true from it means stopped, false that a frame is
            // due.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            if (delivered_.wait_until(l, next, [this] { return !streaming_; }))
                break;
            ++streamed;
            delivered_.notify_all();
        }
    });
    return 0;
}

int SimulatedCameraSensor::waitFrame(std::int64_t after, double timeoutSeconds, std::int64_t& got)
{
    std::unique_lock<std::mutex> l(lock_);
    const bool arrived = delivered_.wait_for(l, std::chrono::duration<double>(timeoutSeconds),
                                             [&] { return !streaming_ || streamed.load() > after; });
    if (!streaming_)
        return 257;
    if (!arrived)
        return 268;
    // The newest number, not the next one: with after 4 and streamed at 7 the caller gets 7.
    got = streamed.load();
    return 0;
}

void SimulatedCameraSensor::stopStreaming()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        streaming_ = false;
    }
    // The lock is already released here, because the thread needs it to see streaming_ false and
    // leave before the join.
    delivered_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

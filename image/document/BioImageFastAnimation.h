#pragma once
// The fast animation: a worker thread paces the frames of an image window,
// each frame stepped on the main thread and drawn before the next is timed,
// while a small panel shows the frame, the measured rate and the frame time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class BioImage;
class windowT;

namespace fastAnimation {

// The rate rules of the panel's buttons; shown: the display rate the panel shows.
float faster(float rate, double shown);
float slower(float rate, double shown);
// The rate field: "--" for as fast as possible or real time, else the rate.
std::string rateText(float rate);
// The time between frames: 1000 / rate, 0 at full speed, the acquisition
// interval in real time (frames only; z planes go at full speed).
double targetIntervalMs(float rate, bool zMode, double frameIntervalMs);
// The frame after f0 within [first, end), wrapping, skipping flagged frames;
// f0 when every other frame is flagged.
std::int64_t nextFrame(std::int64_t f0, std::int64_t first, std::int64_t end,
                       const std::function<bool(std::int64_t)>& flagged);
std::int64_t nextPlane(std::int64_t z, std::int64_t planes);
// Waits until the deadline or until stop or control is set: sleeps to within
// half a millisecond of it, then spins the rest so the frame time is met.
void paceUntil(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop,
               const std::atomic<bool>& control);

} // namespace fastAnimation

// One run of the animation: the state shared by the main thread and the worker.
class FastAnimationRun {
public:
    FastAnimationRun(BioImage& image, windowT* panel);

    std::atomic<bool> running{true};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> controlEvent{false};
    std::atomic<bool> rateDisplayPending{true};
    std::atomic<double> targetInterval{0};  // milliseconds
    std::atomic<double> elapsed{0};         // milliseconds of the previous frame
    std::atomic<double> frameStart{0};      // seconds
    const bool zMode;
    double shownRate = 0;  // the display rate the panel shows

    // One frame, on the main thread.
    void step();
    // The worker's loop until the stop request; clears running at the end.
    // runOnMain runs a job on the main thread and waits for it; waitDrawn waits
    // until the view has drawn the frame.
    void work(const std::function<void(const std::function<void()>&)>& runOnMain,
              const std::function<void()>& waitDrawn);
    // A control result of the panel (8 slower, 9 faster, 10 typed rate, 17 full
    // speed, 19 real time, 1 stop, 1000 a click elsewhere); false once the worker ended.
    bool control(long tag);
    void showRate();

    static double now();

private:
    BioImage& im_;
    windowT* panel_;
    void setRate(float r, bool display);
};

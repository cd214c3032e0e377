#pragma once
// The device behind a camera dialog's live image: single exposures (timed on
// the instruments' clock, so tests can step time) and a stream of frames
// delivered by a thread of its own, which waiters block on without polling.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CameraSensor {
public:
    virtual ~CameraSensor() = default;
    // One exposure of ms milliseconds (plus the readout).
    virtual int expose(double ms) = 0;
    // busy while the exposure runs.
    virtual int poll(bool& busy) = 0;
    // Writes frame `frame`, channel `channel` of the sensor into pixels
    // (width x height of a pixel type code).
    virtual int read(void* pixels, int pixelType, int width, int height, std::int64_t frame, int channel) = 0;
    // Streaming: a frame every ms milliseconds from start until stop.
    virtual int startStreaming(double ms) = 0;
    // Blocks until a frame later than `after` exists or the time-out passes:
    // 0 with the frame's number in got, 268 at the time-out, 257 when stopped.
    virtual int waitFrame(std::int64_t after, double timeoutSeconds, std::int64_t& got) = 0;
    virtual void stopStreaming() = 0;
    // Whether a recording first takes one uncounted time point (and again after
    // a pause), so that the sensor is in its steady state when the frames count.
    virtual bool wantsPreExposure() const { return false; }
    // Whether the device counts photons with their arrival times (FLIM), so
    // that a recording keeps them beside the pixels.
    virtual bool flimCapable() const { return false; }
};

// A camera without hardware: a dark level of 100 with a slowly moving bright
// spot (so a live picture is seen to live) and a readout time.
class SimulatedCameraSensor : public CameraSensor {
public:
    ~SimulatedCameraSensor() override;
    int expose(double ms) override;
    int poll(bool& busy) override;
    int read(void* pixels, int pixelType, int width, int height, std::int64_t frame, int channel) override;
    int startStreaming(double ms) override;
    int waitFrame(std::int64_t after, double timeoutSeconds, std::int64_t& got) override;
    void stopStreaming() override;
    bool wantsPreExposure() const override { return preExposure; }
    bool flimCapable() const override { return flim; }

    double readoutSeconds = 0;
    bool preExposure = false;     // asks recordings for a pre-exposure
    bool flim = false;            // reports itself FLIM capable
    bool neverFinishes = false;   // exposures and streams that never deliver
    bool flat = false;            // every pixel at the dark level (for exact tests)
    std::int32_t darkLevel = 100;
    std::atomic<int> exposures{0}, reads{0};
    std::atomic<std::int64_t> streamed{0};

private:
    double exposureEnd_ = 0;
    std::mutex lock_;
    std::condition_variable delivered_;
    std::thread thread_;
    bool streaming_ = false;
};

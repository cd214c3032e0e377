#pragma once
// The sample source behind on-line A/D acquisition, and the simulated board
// ("Dummy A/D", board type 7) that stands in for one. The window allocates
// the sweep's sample rows and hands them over with the shared counters; the
// source writes each channel's row in time order, advances readDataPoints
// (all channels together) and adintcount (blocks) and raises overflow when its
// own buffer overran. The counters are written with release and read with
// acquire, so every sample the window counts as read is in its row. stop()
// blocks until the source writes nothing more: call it before the rows are
// released or reallocated.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class DeviceClock;

struct AdSweepBuffer {
    std::vector<std::int16_t*> rows;  // one per channel, pointsPerChannel samples each
    std::int32_t pointsPerChannel = 0;
    double samplingIntervalSec = 1e-4;

    std::atomic<std::int32_t> readDataPoints{0};
    std::atomic<std::int32_t> adintcount{0};
    std::atomic<bool> overflow{false};

    int channels() const { return int(rows.size()); }
    std::int32_t totalDataPoints() const { return std::int32_t(rows.size()) * pointsPerChannel; }
    // Every point has arrived, or the source gave up with an overflow.
    bool finished() const {
        return overflow.load(std::memory_order_acquire) ||
               readDataPoints.load(std::memory_order_acquire) >= totalDataPoints();
    }
};

class AdSampleSource {
public:
    virtual ~AdSampleSource() = default;
    // Prepares a sweep into `sweep` (which must stay until stop()); 0, or 256
    // when the board refuses.
    virtual int begin(AdSweepBuffer& sweep) = 0;
    // The start signal: sampling begins now.
    virtual void startNow() = 0;
    // Ends the sweep, blocking until nothing more is written into it.
    virtual void stop() = 0;
    // The current value of each of `channels` inputs; nonzero when no values
    // are available.
    virtual int monitor(std::int32_t* values, int channels, int a = 1, int b = 10, int c = 0) = 0;
};

// One input's signal, in counts. Every kind is deterministic for its seed.
struct AdSignalGenerator {
    enum Kind { constant, ramp, sine, noise, square, events };
    Kind kind = constant;
    double offset = 0;        // counts
    double amplitude = 1000;  // counts (the ramp's slope per sample; the event's peak)
    double periodSec = 0.01;  // sine and square period; spacing of the events
    double riseSec = 0.0005;  // event rise and decay time constants
    double decaySec = 0.003;
    double driftPerSweep = 0;  // counts added per sweep begun
    std::uint64_t seed = 1;

    // The count at sample `index` of sweep `sweep` for the sampling interval.
    std::int16_t value(std::int64_t index, double intervalSec, std::int32_t sweep) const;
};

class SimulatedAdBoard final : public AdSampleSource {
public:
    enum Delivery {
        instant,  // the whole sweep is written at the start signal
        paced     // written in blocks on a worker thread as the clock passes
    };
    // `clock` (the device clock when null) paces the delivery.
    explicit SimulatedAdBoard(Delivery delivery = instant, DeviceClock* clock = nullptr);
    ~SimulatedAdBoard() override;

    int begin(AdSweepBuffer& sweep) override;
    void startNow() override;
    void stop() override;
    int monitor(std::int32_t* values, int channels, int a = 1, int b = 10, int c = 0) override;

    std::vector<AdSignalGenerator> inputs;  // input i feeds channel i; missing inputs give 0
    double blockSec = 0.01;                 // paced delivery writes blocks of this length

    // Faults to inject.
    int overflowAfterBlocks = -1;  // >= 0: overflow once that many blocks are written
    int stallAfterBlocks = -1;     // >= 0: delivery stops silently after that many blocks
    bool withholdStart = false;    // the start signal is ignored
    bool refuseBegin = false;      // begin answers 256
    bool monitorUnavailable = false;

    // Counters for tests.
    std::atomic<int> beginCount{0};
    std::atomic<int> abortCount{0};  // sweeps stopped before they were complete
    std::atomic<std::int64_t> blocksWritten{0};
    std::atomic<std::int32_t> sweepsBegun{0};

private:
    std::int32_t writeBlock(std::int32_t from, std::int32_t count);
    void run(double startSec);

    Delivery delivery_;
    DeviceClock* clock_;
    AdSweepBuffer* sweep_ = nullptr;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    int blocksThisSweep_ = 0;
};

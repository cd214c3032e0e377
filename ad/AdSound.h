#pragma once
// Sound playback of traces: the shown part of one or two channels played at
// the record's sampling rate, each channel's displayed vertical range mapped
// onto the full 16-bit range (-32767 .. 32767). The player copies the samples
// it plays, so a record released while it plays leaves it untouched.
//
// The sound goes to an audio output (AudioOut) made by the installed factory:
// the program installs the system's default output device (AdSoundNS); without
// a factory the null output takes the buffers and plays nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One audio output: signed 16-bit interleaved frames at a rate.
class AudioOut {
public:
    struct Format {
        double sampleRate = 0;
        int channels = 1;
        int bytesPerFrame() const { return 2 * channels; }
    };
    virtual ~AudioOut() = default;
    // 0, or the status of an output that cannot be opened.
    virtual int open(const Format& format) = 0;
    // Plays the bytes after those queued before.
    virtual int enqueue(const std::int16_t* frames, std::int64_t bytes) = 0;
    // Starts playing; the output asks for the next buffer through refill (on
    // its own thread or at once) each time one has played.
    virtual void start(std::function<void()> refill) = 0;
    // Stops now, or after the queued buffers (not immediately).
    virtual void stop(bool immediately) = 0;
    virtual void setVolume(double) {}
    // The output that takes buffers and plays nothing: each start drains every buffer at once.
    static std::unique_ptr<AudioOut> null();
    // Makes the program's audio output; the null output when none is installed.
    static std::function<std::unique_ptr<AudioOut>()>& factory();
};

class TraceSoundPlayer {
public:
    // The mapping of one audio channel: counts low .. low + span onto base .. base + outSpan.
    struct Mapping {
        std::int32_t low = 0, span = 1, base = -32767, outSpan = 65534;
    };

    TraceSoundPlayer() = default;
    ~TraceSoundPlayer() { close(); }

    // Stops when playing and takes over copies of the frames of each source
    // (frameCount samples from each pointer), the mappings and the rate.
    void prepare(const std::vector<const std::int16_t*>& sources, std::int64_t frameCount, int channelCount,
                 const std::vector<Mapping>& mappings, double sampleRate);
    // Opens the output and queues the first three buffers; the completion runs
    // when the last frame has been queued.
    void start(std::function<void()> completion);
    // Fills and queues the next buffer (the output's refill).
    void fillBuffer();
    void stop();
    void close();

    // The value a sample plays as.
    static std::int16_t mapped(std::int16_t s, const Mapping& m);
    // The bytes of one buffer for a total of bytes: 327680 above it, 16384 below that, else the total.
    static std::int64_t bufferBytes(std::int64_t total);

    bool playing = false;
    bool priming = false;
    std::int64_t bufferSize = 0;
    std::int64_t currentFrame = 0;
    std::int64_t frameCount = 0;
    int channelCount = 0;
    double sampleRate = 0;
    std::int64_t framesPerBuffer = 0;
    int lastStatus = 0;

private:
    std::vector<std::vector<std::int16_t>> sources_;
    std::vector<Mapping> mappings_;
    std::vector<std::int16_t> buffer_;
    std::unique_ptr<AudioOut> out_;
    std::function<void()> completion_;
};

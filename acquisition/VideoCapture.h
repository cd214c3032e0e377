#pragma once
// Frames from a video device of the computer (a built-in or USB camera),
// kept as the latest frame in three planes of 8-bit red, green and blue that a
// camera path copies from under the buffer lock. The devices come from the
// installed video sources; a simulated camera stands in where the computer
// offers none.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"

// One video device: it delivers 32-bit BGRA frames (blue in byte 0) with a
// row length of its own while it runs.
class VideoFrameSource {
public:
    using FrameHandler = std::function<void(const std::uint8_t* bgra, int width, int height, int bytesPerRow)>;
    virtual ~VideoFrameSource() = default;
    virtual std::string uniqueID() const = 0;
    virtual std::string localizedName() const = 0;
    virtual int start(FrameHandler handler) = 0;  // 0 or 256
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The video devices of the computer, the default first.
using VideoSourceList = std::function<std::vector<std::shared_ptr<VideoFrameSource>>()>;
void setVideoSources(VideoSourceList list);
std::vector<std::shared_ptr<VideoFrameSource>> videoSources();

class VideoCapture {
public:
    explicit VideoCapture(const std::string& deviceID);
    ~VideoCapture();

    // Stores the id and builds the session: the device of that id, else the
    // default device; 256 without a video device.
    int setupWithVideoDeviceID(const std::string& deviceID);
    // Waits at most 2 s for the first frame (running the main queue's jobs on
    // the main thread meanwhile); 0 when the frame size is known, else 268.
    int waitSetup(int timeoutMs = 2000);
    bool ready() const { return dim.x != 0; }
    // One frame from the device: its first frame gives the size and stops the
    // session; every frame is converted into the planes unless one is being
    // converted (then it is dropped).
    void captureOutput(const std::uint8_t* bgra, int width, int height, int bytesPerRow);

    VideoFrameSource* session() const { return source_.get(); }
    std::string videoName() const { return source_ ? source_->localizedName() : std::string(); }
    heapT<unsigned char>* imageBuf() { return &imageBuf_; }
    std::mutex& lockBuf() { return lockBuf_; }

    bool authorized = false;
    std::string videoDeviceID;
    vec2<int> dim{0, 0};
    std::atomic<std::int64_t> frameN{0};
    int setupStatus = 0;

private:
    std::shared_ptr<VideoFrameSource> source_;
    heapT<unsigned char> imageBuf_;
    std::mutex lockBuf_;
    std::atomic<bool> bufBusy_{false};
    std::mutex initLock_;
    std::condition_variable initSignal_;
    bool firstFrame_ = false;
    int setup_();
    void imageFromFrame(const std::uint8_t* bgra, int width, int height, int bytesPerRow);
};

// A video device without hardware: frames of a moving colour pattern, sent
// by deliver() or by a worker at a frame interval.
class SimulatedVideoSource : public VideoFrameSource {
public:
    SimulatedVideoSource(std::string id, std::string name, int width, int height, int bytesPerRow = 0);
    ~SimulatedVideoSource() override;
    std::string uniqueID() const override { return id_; }
    std::string localizedName() const override { return name_; }
    int start(FrameHandler handler) override;
    void stop() override;
    bool isRunning() const override { return running_; }
    // Sends one frame now (while running); the pattern moves with each frame.
    void deliver();
    double intervalSeconds = 0;  // > 0: a worker sends frames at this interval
    int width, height, bytesPerRow;

private:
    std::string id_, name_;
    FrameHandler handler_;
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::mutex lock_;
    int frames_ = 0;
};

/*
 * Takes frames from a chosen video source and keeps the latest one as separate red, green and blue
 * planes. Setup starts the source with a handler bound to the VideoCapture object; each frame then
 * passes captureOutput, which drops it if another is being converted, and imageFromFrame, which
 * fills the planes under lockBuf_. The first frame after a setup also fixes the size, stops the
 * source and releases waitSetup through initLock_ and initSignal_. The simulated source at the end
 * feeds the same path with generated frames.
 */
#include "acquisition/VideoCapture.h"

#include <chrono>

#include "platform/dispatch.h"
#include "platform/status.h"

namespace {
std::mutex sourcesLock;
VideoSourceList& sourceList()
{
    // Built on first use, so a static initializer in another source file can install its list
    // before this file's own statics are set up.
    static VideoSourceList list;
    return list;
}
}  // namespace

void setVideoSources(VideoSourceList list)
{
    std::lock_guard<std::mutex> g(sourcesLock);
    sourceList() = std::move(list);
}

std::vector<std::shared_ptr<VideoFrameSource>> videoSources()
{
    VideoSourceList list;
    {
        // Only the copy is made under the lock. The list function may wait for the main thread,
        // which could itself be waiting for sourcesLock.
        std::lock_guard<std::mutex> g(sourcesLock);
        list = sourceList();
    }
    return list ? list() : std::vector<std::shared_ptr<VideoFrameSource>>{};
}

// Runs in the body, not the initializer list, because setup uses members declared after
// setupStatus.
VideoCapture::VideoCapture(const std::string& deviceID) { setupStatus = setupWithVideoDeviceID(deviceID); }

VideoCapture::~VideoCapture()
{
    // The handler given to the source holds this, so the source is stopped before the members are
    // destroyed.
    if (source_ && source_->isRunning())
        source_->stop();
    std::lock_guard<std::mutex> g(initLock_);
    firstFrame_ = true;
    initSignal_.notify_all();
}

int VideoCapture::setupWithVideoDeviceID(const std::string& deviceID)
{
    videoDeviceID = deviceID;
    {
        std::lock_guard<std::mutex> g(initLock_);
        // Cleared before setup_ starts the source, since a frame may arrive before start()
        // returns.
        firstFrame_ = false;
    }
    initSignal_.notify_all();
    // The desktop grants camera access to the program itself; there is no
    // per-program question to wait for.
    authorized = true;
    return setup_();
}

// An unknown or empty id falls back to the first source, and videoDeviceID is then overwritten
// with the id really in use.
int VideoCapture::setup_()
{
    const auto sources = videoSources();
    std::shared_ptr<VideoFrameSource> chosen;
    if (!videoDeviceID.empty())
        for (const auto& s : sources)
            if (s && s->uniqueID() == videoDeviceID)
                chosen = s;
    if (!chosen && !sources.empty())
        chosen = sources.front();
    if (!chosen)
        return kStatusError;
    if (source_ && source_ != chosen && source_->isRunning())
        source_->stop();
    source_ = chosen;
    videoDeviceID = chosen->uniqueID();
    // A zero width is what marks the next frame as the first, so it is reset before start().
    dim = {0, 0};
    return source_->start([this](const std::uint8_t* p, int w, int h, int bpr) { captureOutput(p, w, h, bpr); });
}

void VideoCapture::captureOutput(const std::uint8_t* bgra, int width, int height, int bytesPerRow)
{
    bool expected = false;
    if (!bufBusy_.compare_exchange_strong(expected, true))
        return;  // a frame is being converted: this one is dropped
    imageFromFrame(bgra, width, height, bytesPerRow);
    bufBusy_ = false;
}

void VideoCapture::imageFromFrame(const std::uint8_t* bgra, int width, int height, int bytesPerRow)
{
    const bool first = dim.x == 0;
    if (first) {
        dim = {width, height};
        // This runs inside the source's own delivery, so stop() must cope with being called from
        // the thread that sends the frames.
        if (source_)
            source_->stop();
    }
    // A frame without usable pixels skips the conversion but is still counted, and as a first
    // frame it still sets the size and ends the wait.
    if (bgra && width > 0 && height > 0 && bytesPerRow >= 4 * width) {
        // Width pixels a row, each row read at its own bytes-per-row offset:
        // the padding at the end of longer rows stays out of the planes.
        const std::int64_t n = std::int64_t(width) * height;
        std::lock_guard<std::mutex> g(lockBuf_);
        // The planes lie one after another: for 640 x 480, red starts at 0, green at 307200 and
        // blue at 614400.
        if (imageBuf_.allocate(3 * n, true) == 0) {
            unsigned char* r = imageBuf_.data();
            unsigned char* gp = r + n;
            unsigned char* b = r + 2 * n;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* row = bgra + std::int64_t(y) * bytesPerRow;
                const std::int64_t at = std::int64_t(y) * width;
                for (int x = 0; x < width; ++x) {
                    r[at + x] = row[4 * x + 2];
                    gp[at + x] = row[4 * x + 1];
                    b[at + x] = row[4 * x];
                }
            }
        }
    }
    ++frameN;
    // The wait for the first frame ends only once its pixels are in the planes,
    // so whoever was waiting finds the picture and not an empty buffer.
    if (first) {
        std::lock_guard<std::mutex> g(initLock_);
        firstFrame_ = true;
        initSignal_.notify_all();
    }
}

int VideoCapture::waitSetup(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(initLock_);
    while (!firstFrame_) {
        if (std::chrono::steady_clock::now() >= deadline)
            return kStatusTimeOut;
        if (kv::dispatch::isMainThread()) {
            // A job in the main queue may deliver the first frame, which takes initLock_ on this
            // same thread; holding it here would deadlock.
            g.unlock();
            kv::dispatch::drainMainQueue();
            g.lock();
            // Short waits, so that the queue is drained again every few milliseconds.
            initSignal_.wait_for(g, std::chrono::milliseconds(5));
        } else {
            initSignal_.wait_until(g, deadline);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- simulator

SimulatedVideoSource::SimulatedVideoSource(std::string id, std::string name, int w, int h, int bpr)
    : width(w), height(h), bytesPerRow(bpr > 0 ? bpr : 4 * w), id_(std::move(id)), name_(std::move(name))
{
}

SimulatedVideoSource::~SimulatedVideoSource() { stop(); }

int SimulatedVideoSource::start(FrameHandler handler)
{
    // Ends an earlier worker first: assigning to a std::thread that is still joinable terminates
    // the program.
    stop();
    {
        std::lock_guard<std::mutex> g(lock_);
        handler_ = std::move(handler);
    }
    // Set before the worker starts, or its loop could end at once.
    running_ = true;
    if (intervalSeconds > 0)
        worker_ = std::thread([this] {
            while (running_) {
                deliver();
                std::this_thread::sleep_for(std::chrono::duration<double>(intervalSeconds));
            }
        });
    return 0;
}

void SimulatedVideoSource::stop()
{
    running_ = false;
    // A worker that stops itself from the frame handler cannot join itself. It leaves its loop
    // after the current frame and is joined by a later stop() from another thread.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void SimulatedVideoSource::deliver()
{
    FrameHandler h;
    int k;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_ || !handler_)
            return;
        // The handler is copied so that it runs without lock_ held.
        h = handler_;
        k = frames_++;
    }
    std::vector<std::uint8_t> frame(std::size_t(bytesPerRow) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[std::size_t(y) * bytesPerRow + 4 * std::size_t(x)];
            // The sums wrap at 256, so x = 250 in frame 10 gives blue 4.
            p[0] = std::uint8_t(x + k);      // blue
            p[1] = std::uint8_t(y + k);      // green
            p[2] = std::uint8_t(x + y + k);  // red
            p[3] = 255;
        }
    h(frame.data(), width, height, bytesPerRow);
}

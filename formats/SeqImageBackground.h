#pragma once
// The ROI time courses of a movie, computed on one worker thread in
// coarse-to-fine passes: one frame in every 1024 first, then the gaps halved
// pass by pass, each frame decoded and measured once. After every sub-pass the
// values so far are held over the frames not yet computed and handed, as a
// copy, to the movie on the main thread, so a rough time course over the whole
// recording shows at once and sharpens while the user works.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"

class BioImage;
class SeqImageMovie;

// The progress bar along the bottom of an image's window, as the movie's ROI
// calculator and the CZI plane loader drive it.
struct MovieProgressBar {
    virtual ~MovieProgressBar() = default;
    virtual void setRange(double minimum, double maximum) = 0;
    virtual void setValue(double value) = 0;
    virtual void setShown(bool shown) = 0;
};

class SeqImageBackground : public SeqImage {
public:
    explicit SeqImageBackground(SeqImageMovie* owner);
    ~SeqImageBackground() override;

    // Starts a run: 0, or 256 while the movie is not ready (nothing starts then).
    // A run in progress is stopped and waited for first. Main thread.
    int calcRoiTimeCourses() override;
    // The movie's frames.
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override;
    // Asks a running worker to stop after its frame and waits for it.
    void stopAndWait();

    // The frames of one sub-pass of pass d (1, 2, 4 … 1024) and odd i.
    static std::vector<std::int64_t> subPassFrames(std::int64_t n, std::int64_t d, std::int64_t i);
    // Holds each visited frame's value over the unvisited frames after it:
    // calls fill(a, b) to copy row a into rows a + 1 … b.
    static void fillGaps(const std::vector<std::uint8_t>& visited,
                         const std::function<void(std::int64_t, std::int64_t)>& fill);

    // The progress bar of an image's window; installed by the window side
    // (none: the run shows no progress).
    using ProgressBarMaker = std::function<std::shared_ptr<MovieProgressBar>(BioImage&)>;
    static ProgressBarMaker& progressIndicatorBar();

    SeqImageMovie* owner;
    std::shared_ptr<kv::dispatch::Semaphore> doneSignal;
    std::atomic<std::uint8_t> stopRequested{0};
    std::atomic<std::int64_t> computedCount{0}, publicationCount{0};

private:
    struct Snapshot;
    // The run queued last: a run that no worker has started yet is cancelled by
    // stopAndWait instead of waited for, since every worker may be busy waiting
    // for the main thread (the event search's trials do).
    struct Ticket {
        std::atomic<int> state{0};  // 0 queued, 1 started, 2 cancelled
        std::shared_ptr<MovieProgressBar> bar;
    };
    std::shared_ptr<Ticket> ticket_;
    void run(std::shared_ptr<MovieProgressBar> bar);
    void publish(const Snapshot& s, const std::shared_ptr<MovieProgressBar>& bar);
    // Publications still queued for the main thread; the worker waits while too
    // many are, so the copies cannot pile up.
    std::atomic<int> queuedPublications_{0};
    std::shared_ptr<kv::dispatch::Semaphore> publicationDone_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

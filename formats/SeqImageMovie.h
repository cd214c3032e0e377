#pragma once
// A movie file (mp4, mov) opened as an image sequence: 33 frames a second
// whatever the movie's own rate (at least 100), each frame's pixels decoded
// from the file only when something asks for them and kept as three 8-bit
// planes, one frame at a time for each thread that reads them. The window
// shows the decoded frame at the current frame's time with the ROIs over it;
// ROI time courses are computed on a worker by the calculator the movie owns.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "containers/heapT.h"
#include "formats/MovieDecoder.h"
#include "formats/SeqImageBackground.h"
#include "image/sequence/SeqImageOffline.h"

class SeqImageMovie : public SeqImageOffline {
public:
    static constexpr std::int32_t formatMovie = 17;
    static constexpr int samplesPerSecond = 33;
    // The software name a movie written by this program carries.
    static constexpr const char* ownSoftwareName = "Kelv Desk";

    SeqImageMovie();
    ~SeqImageMovie() override;

    // Takes the file and opens the window titled with its name; nothing is
    // read from the file here. 0.
    int open(const std::string& path);
    // The window has loaded: opens the movie for decoding, takes its time
    // stamp when this program wrote it, and starts the ready step on a worker.
    void awakeFromNib() override;
    // Opens the decoder and reads the metadata (the first half of awakeFromNib).
    bool openPlayer();
    // Frame count, interval, time table, geometry; 0, or 256 when the movie
    // cannot be decoded (it then stays not loaded, the reason in playerError()).
    int readyStep();

    // The plane of a channel of a frame, extracted from the movie on demand;
    // none when the planes have no storage. Any thread: each thread has planes
    // of its own, which hold the frame it last asked for until it asks for
    // another (the time courses' worker reads frames while the window draws).
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override;
    std::int32_t* frameTimeEntry(std::int64_t f) const override;
    bool hasNoData() const override { return false; }
    // Moves the shown picture to the current frame, then the base redraw.
    void setNeedsDisplayInRect(const windowRect* r) override;
    // The picture's size follows the zoom.
    int setZoomPercent(int zoom, bool anchorAtMouse) override;
    // Announces new values (31014) and starts the calculator; 0.
    int calcRoiTimeCourses() override;
    int calcRoiTimeCoursesNow() override;
    bool isLoaded() const { return databuf_valid; }

    // The time of frame i in milliseconds.
    double frameTimeMs(std::int64_t i) const;
    // The movie time (seconds) frame i is decoded and shown at, plus the
    // image's time offset: in a movie sampled frame by frame, the time of the
    // movie's frame i where its index gives it, else i x the interval from the
    // start; not the time the table holds for it, which is rounded to whole
    // time units (at more frames a second than units, several frames share a
    // unit). Frames past those the ready step sampled: their table time half
    // a unit up.
    double decodeSeconds(std::int64_t i) const;
    // The time the shown picture was last moved to (seconds; -1 before).
    double playerSeconds() const { return playerSeconds_; }
    // The size the picture is shown at.
    vec2<int> playerViewSize() const { return playerViewSize_; }
    // How many times a frame's pixels were converted into the planes.
    std::int64_t extractionCount() const { return extractions_; }
    const MovieFileInfo& movieInfo() const { return info_; }
    const std::string& playerError() const { return playerError_; }

    heapT<int> frameTimes;
    std::unique_ptr<MovieDecoder> imageGenerator;
    std::mutex lock;
    SeqImageBackground backgroundCalculator{this};
    // Set at construction: the first publication of time courses sends 30069 once.
    bool firstResultsPending = true;

private:
    // A movie whose window opened but that cannot be played: the reason to
    // the Log, the window closed, "The movie cannot be played." alerted.
    void closeUnplayable(const std::string& reason);
    // The window opened before the movie's size was known, sized for an empty
    // picture: it grows by what the picture lacks to show whole, as far as the
    // screen takes.
    void fitWindowToPicture();

    // The frame one thread last asked for, as three planes.
    struct DecodedFrame {
        heapT<unsigned char> planes;
        std::int64_t index = -1;
        double seconds = -1.0;
    };
    // Under the lock.
    std::map<std::thread::id, std::unique_ptr<DecodedFrame>> decoded_;

    MovieFileInfo info_;
    std::string playerError_;
    // What the ready step sampled: this many frames over this many seconds
    // (frame i at i x sampledSeconds_ / sampledFrames_).
    std::int64_t sampledFrames_ = 0;
    double sampledSeconds_ = 0;
    // The movie's own frame times, when it is sampled frame by frame (else empty).
    std::vector<double> frameStarts_;
    std::shared_ptr<kv::dispatch::Semaphore> readyDone_;
    double playerSeconds_ = -1;
    vec2<int> playerViewSize_{0, 0};
    std::int64_t extractions_ = 0;
};

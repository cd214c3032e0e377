#pragma once
// The camera movie recorder: runs a live camera at a fixed frame interval,
// shows the frames (monitoring) and records them as an H.264 QuickTime movie
// through the program's movie writer, either into a temporary file of its own
// that can be saved afterwards or straight into a chosen folder under a
// time-stamped name "YYMMDD_HHMMSS_<camera type>.mov". Movies carry the
// metadata "software" = "Kelv Desk" and their creation time, with a video
// track time scale of 1000 (milliseconds); frame times follow the wall clock,
// so a pause leaves a gap.
//
// The recorder owns its camera. Runs take frames on a worker thread; the
// stop, pause and running flags are shared with it. Another running copy of
// the program can ask whether it is there and start and finish recordings in
// step through device-link messages.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/ObjectDetection.h"
#include "platform/value.h"

class BioImageOnline;

class MovieRecorder {
public:
    explicit MovieRecorder(std::unique_ptr<BioImageOnline> camera);
    ~MovieRecorder();  // waits for a run to end and removes the temporary movie
    MovieRecorder(const MovieRecorder&) = delete;
    MovieRecorder& operator=(const MovieRecorder&) = delete;

    // The settings dictionary ("bin", "intervalMs", "exposeMs", "autoGain",
    // "windowLocation", "folderPath"), stored under "BioImageMovie_" and the
    // camera's type name. A run reads it on its worker: change it through
    // setParam, which takes the settings lock.
    kv::Value params;
    std::string prefKey() const;
    int bin() const;
    double intervalMs() const;
    double exposeMs() const;
    void setParam(const std::string& key, const kv::Value& value);
    void putPref();

    // "%02d%02d%02d_%02d%02d%02d_<type>.mov" of the local time.
    static std::string fileName(double startSec, const std::string& cameraType);
    // "YYYY-MM-DD HH:MM:SS.mmm" of the local time: the recorded frame's time stamp.
    static std::string frameTimeStamp(double wallSeconds);
    // The window title: the camera type name and " movie recorder".
    std::string title() const;

    // The camera back in its start state, its binning and frame buffer; an
    // interval below the exposure is raised to it.
    void setupCamera();
    // Starts a run (monitoring, recording to the temporary movie, or into the
    // folder); 0, the camera's failure, 256 while a run is going on, or 257
    // (nothing to show) when the camera does not start and reports a status
    // of its own.
    int run(bool record, bool saving);
    void stop() { stopFlag = true; }
    void pause(bool on) { pausing = on; }
    // Makes the camera the image utility panel's subject, opening the panel
    // when it is not open yet.
    void showInUtilPanel();
    // Waits for the run's worker to end; on the main thread it serves the
    // worker's main-thread jobs meanwhile.
    void waitForRun();
    // Runs on the main thread after each frame of a run, while the worker
    // waits for it: the window shows the frame and the time recorded. Set
    // and cleared on the main thread.
    std::function<void()> frameShown;
    // Runs on the main thread when a run has ended, the worker waiting for it:
    // the window's buttons and, after a recording, its player. Set and
    // cleared on the main thread.
    std::function<void()> runEnded;
    bool isRunning() const { return running; }

    // Window messages: 31000 monitor, 31004 stop, 31005 record into the
    // folder, 31006 pause, 31007 record; 0, or 270 when not handled.
    int message(std::int64_t code);
    // A device-link message ("quiryAvailability", "startRecord",
    // "finishRecord"); the answer to send back (null for none).
    kv::Value linkMessage(const kv::Value& info);

    // Moves the temporary movie to path; 256 when there is none or it fails.
    int saveAs(const std::string& path);

    BioImageOnline& camera() { return *cam_; }
    // False only while the recorder ends.
    bool hasCamera() const { return cam_ != nullptr; }

    std::atomic<bool> stopFlag{false};
    std::atomic<bool> pausing{false};
    std::atomic<bool> running{false};
    std::string tempPath;        // the temporary movie, unique to this recorder
    std::string lastMoviePath;   // the movie of the last recording
    std::atomic<double> startSec{0};     // wall-clock start of the current or last recording
    std::atomic<double> recordedSec{0};  // the last recorded frame's time after the start
    // What the last run started was: recording, into the folder.
    bool runRecords = false, runSaves = false;
    double lastDuration = 0;     // seconds, of the last recording
    std::vector<std::int64_t> lastFrameMs;  // the last recording's frame times (ms), set when it ends
    std::atomic<std::int64_t> framesTaken{0}, framesWritten{0}, framesDropped{0};
    // Set when the camera's image was invalidated; the window redraws the frame.
    std::atomic<bool> imageChanged{false};
    bool saveEnabled = false;
    int lastStatus = 0;          // of the last run's writer
    // The detection overlay over the live frame, and what the recorder says
    // when no detection model is installed.
    YoloView overlay;
    std::string detectionNotice;
    // Frames of the run handed to the detector and analysed by it. The
    // detector has a worker of its own: a frame that arrives while it is busy
    // replaces the one waiting, so the live picture never waits for it.
    std::atomic<std::int64_t> framesOffered{0}, framesAnalysed{0};

private:
    std::unique_ptr<BioImageOnline> cam_;
    mutable std::mutex paramsLock_;
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    kv::Value param(const char* key) const;
    void work(bool record, bool saving);
    // The detection worker: started with a run's worker, ended with it.
    void startDetecting();
    void offerToDetector(const std::vector<std::uint8_t>& rgb, int width, int height);
    void stopDetecting();
    void detectLoop();
    std::thread detector_;
    std::mutex detectLock_;
    std::condition_variable detectWake_;
    std::vector<std::uint8_t> detectFrame_;
    int detectWidth_ = 0, detectHeight_ = 0;
    bool detectPending_ = false, detectEnd_ = false;
};

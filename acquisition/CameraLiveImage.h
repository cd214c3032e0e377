#pragma once
// The camera side of a camera dialog's live images: the acquisition cycle all
// camera work rests on (start, expose, poll, read, stop), the timed run of
// frames, the timing text and the camera's share of message handling. A
// camera driver overrides the device operations of BioImageOnline; the
// simulated camera below produces frames with exposure and readout timing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "image/live/BioImageOnline.h"
#include "platform/value.h"

class DeviceElement;
class StageController;

// Channel names by channel code: 0 "dark", 1 "F1", 2 "F2", 4 "extra 1 (F3)",
// 5 "extra 2", 6 "extra 3", 50 "F1+F2", 51 "F1+F2+F3", any other "???".
const char* channelName(int code);
class windowT;

// The process-wide stop request (message 31004): the next stop check of
// whichever acquisition polls answers 257 and clears it.
extern std::atomic<bool> cameraStopRequest;
// 257 when a stop was requested or the user's cancel is pending; else 0.
int cameraStopCheck();

class CameraLiveImage : public virtual BioImageOnline {
public:
    // The image part is built by the most derived class.
    CameraLiveImage() : BioImage(2) {}

    // The acquisition cycle's device steps, on the driver's operations.
    virtual int deviceExpose(std::int64_t frame, int component) { (void)frame, (void)component; return deviceArm(); }
    virtual int devicePoll(bool& busy) { return pollFrame(busy); }
    virtual int deviceReadFrame(std::int64_t frame, int component) { (void)frame, (void)component; return readFrame(); }
    virtual int deviceAbort() { return abort(); }
    virtual int burstHook(int phase, bool burst) { (void)phase, (void)burst; return 0; }
    virtual int finishAcquisition() { return 0; }
    virtual bool multiChannelExposure() const { return false; }

    // 256 for an image without pixels; the device's failing start passes back.
    int startAcquisition(bool continueRun, float exposureFactor);
    int resumeAcquisition() { return startAcquisition(true, 1.0f); }
    int stopAcquisition();
    // A run of count frames from first, exposed back to back while the
    // continuous-run flag is set: every z plane exposed and polled, every
    // channel read; frame times in exposure units since the start (plus the
    // whole milliseconds since reference); completed frames handed to the
    // backup writer. 0 or the first failing status (257 stopped, 268 when an
    // exposure does not finish in time).
    int acquireFrames(std::int64_t first, std::int64_t count, std::int32_t* frameTimes, const double* reference,
                      bool toBackup, bool filterHome);
    // "actual duration: %d ms" (red), "too short (< 20 msec)", "minimum: %.1f [msec]" or "overhead: ...".
    std::string timingText(bool& red) const;
    // 30003 about Save As or 31028: 256; 30009: 270; 31004 sets the stop request
    // and passes on; 31294 handled; 270 for everything else (the image's handler then).
    int handleCameraMessage(std::int64_t code, std::int64_t item) override;

    // The acquisition conditions recorded with a sequence: "objective" (the
    // preference "currentObjective" when a non-empty text) and "filter device"
    // (the filter drive's name when it is connected).
    void collectConditions();
    // Stores value under key; nothing for a null value.
    void setCondition(const std::string& key, const kv::Value& value);
    kv::Value conditions = kv::Value::dictionary();
    // The filter drive of the workstation, when there is one.
    static inline DeviceElement* filterDriveInUse = nullptr;
    // Stores under "obj" the name of the microscope's current objective, when
    // the workstation has a microscope controller with an objective turret.
    void describeObjective();

    // Brings the image back to the camera's start state: the image's camera
    // type becomes this camera's, the sparse-pixel count and the scan mode are
    // cleared (unless the device keeps them), then the frame buffers, the
    // running-average buffers, the counters and the conditions are released.
    void resetDeviceState() override;
    virtual bool keepsScanMode() const { return false; }
    virtual bool keepsSparsePixels() const { return false; }
    // The image's scan mode back to frames (a line-scan image overrides it).
    virtual void clearScanMode() {}

    // Places a copy of the current frame on the stage map at the stage's
    // position, its footprint the frame's size in mm (pixel size, 1 um when
    // unknown), on the main queue: 0 when queued, 256 when no stage window is
    // shown. The copy shows its channels overlaid (display mode 5) when it has two or more.
    int addToStageMap();
    // The stage window whose map takes the camera's pictures (the program sets it).
    static inline StageController* stageMap = nullptr;

    // The W-view settings of the shared device parameters (dialog
    // "DialogBioImageOnlineWviewOption": check box 10 the horizontal division,
    // fields 6 and 8 the x and y offsets): 0 when stored, 257 when cancelled
    // (nothing changes), 256 when the dialog cannot be loaded.
    static int wviewOptionDialog(BioImageOnline::DeviceCommonParams& params);
    // Runs a loaded dialog modally until its OK (1) or Cancel (2) button or its
    // closing: true for OK. Other controls keep the dialog open.
    static bool runUntilOkOrCancel(windowT& dialog);

    // ---- exposure search and channel acquisition (exposureSearch.cpp)
    // Finds an exposure whose mean lies above 15 % of the pixel type's range,
    // trying from one exposure unit (at least 1 ms) up to 30000 ms (or the
    // camera's maximum) four times longer each time, then fits the last two
    // trials linearly. update runs after each new exposure count. 0 or the
    // device's status.
    int autoExposure(const std::function<void()>& update);
    // One exposure through the filter position of a channel code; midpointMs,
    // when given, gets the middle of the exposure in ms from the call.
    int snapWithFilter(std::int64_t frame, int component, int code, double* midpointMs);
    // Every channel of one time point with the filter changes between them.
    int acquireChannelSet(bool single, bool noCount);
    // Asks the user to set the filter of a channel code by hand: 0 when
    // confirmed, 257 when cancelled. The panel runs on the main thread and
    // waits for it: the installed one, else the window "DialogWaitManualFilterChange"
    // (the channel's name in item 3, OK 1, Cancel 2); without windows the
    // change counts as confirmed.
    static inline std::function<int(int code)> manualFilterPanel;
    static int manualFilterChangeDialog(int code);
    int waitManualFilterChange(int code);
    // The mean pixel value of frame 0 (0 without pixels).
    double firstFrameMean();
    bool returnDark = false;  // the filter goes back to dark after the last channel
    std::int32_t frameIntervalCounts = 0;

    bool idle = true;
    bool running = false;
    std::int64_t frameCounter = 0;
    std::int64_t evaluatedFrames = 0;
    std::int64_t resumeMark = 0;
    std::int64_t planeCounter = 0;
    std::int64_t lineCounter = 0;
    double startTime = 0;
    std::int32_t actualDurationMs = 0;
    double overheadUs = -1;
    bool continuousRunOption = false;
    std::function<void(std::int64_t frame)> backupWriter;
};

// A camera without hardware: each exposure lasts the image's exposure time on
// the device clock plus a readout time, and each read writes a frame of
// pattern pixels (frame * 1000 + pixel index, in the pixel type) into the image.
class SimulatedCamera : public CameraLiveImage {
public:
    explicit SimulatedCamera(std::int32_t pixelType = 2) : BioImage(pixelType) {}
    std::int32_t cameraTypeCode() const override { return 100; }
    int deviceStart(int mode, double speed) override;
    int deviceExpose(std::int64_t frame, int component) override;
    int devicePoll(bool& busy) override;
    int deviceReadFrame(std::int64_t frame, int component) override;
    int deviceStop() override;
    // The same camera for the single-frame grab of the live image.
    int deviceArm() override { return deviceExpose(acquiredFrames.load(), 0); }
    int pollFrame(bool& busy) override { return devicePoll(busy); }
    int readFrame() override;
    double readoutLimitSeconds() const override { return readoutLimit; }
    double readoutLimit = 10.0;

    double exposureSeconds = 0;  // on top of the image's exposure time
    double readoutSeconds = 0;
    bool neverFinishes = false;  // an exposure that never ends
    int starts = 0, exposures = 0, reads = 0, stops = 0, polls = 0;

private:
    double exposureEnd_ = 0;
    std::vector<unsigned char> frame_; // the sensor's next frame
};

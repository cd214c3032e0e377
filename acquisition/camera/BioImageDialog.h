#pragma once
// The camera acquisition dialog: two exist for the whole run, units 0 and 1.
// A dialog owns a full-frame live image, a time-lapse live sequence and eight
// sub-cameras, keeps the acquisition state word, stores its settings in one
// fixed 2766-byte panel record, dispatches its controls by tag and runs the
// full-frame takes and the live focus picture on background threads.
//
// Threads: everything here runs on the main thread except the run bodies of
// fullFrameRuns.cpp (take, snapOnce, liveLoop and the frame worker), which
// reach the display only through the main queue.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/CameraLiveImage.h"
#include "acquisition/camera/CameraSensor.h"
#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "devices/SerialPort.h"
#include "foundation/cstring.h"
#include "foundation/windowT.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/ImageBackupWriter.h"
#include "image/sequence/SeqImage.h"
#include "platform/value.h"

// The camera state word, one table for every part of the camera code. Bits 0-4
// are the full-frame (live) bits, bits 8-12 the recording bits of the
// time-lapse sequence; the recording code keeps its own meanings of 8-12.
namespace camState {
enum : std::uint16_t {
    busy = 0x0001,         // a camera of this dialog acquires
    taking = 0x0002,       // a full-frame take runs
    focusing = 0x0004,     // the live focus picture runs
    liveLoop = 0x0008,     // focus streams through the full-frame live loop
    suspending = 0x0010,   // focus is being suspended
    recording = 0x0100,    // a recording into the sequence runs
    continuousRun = 0x0200,
    lineScanRun = 0x0400,
    softwareTimed = 0x0800,
    waiting = 0x1000,      // the recording waits (paused, or leaves the camera to a snapshot)
    liveBits = 0x001F,
    recordingBits = 0x1F00,
    runningRecording = 0x0900,  // what the status fields and the refresh test for
};
}

// Exposure precision: the display format of unit x count ms.
const char* exposureFormat(double unitMs, std::int64_t count);
// "%ld %s free in disk" of a volume's free bytes (KB below 10^6, GB above
// 999999999, MB otherwise; bytes < 0 for a volume that cannot be read).
std::string freeSpaceText(std::int64_t bytes);
// "%.1fMB" above 10^6, "%.1fKB" below 1000, else "%ldKB".
std::string byteSizeText(std::int64_t bytes);

class AdOnline;
class LinescanKnobForCCDFullImage;

class FocusDrive;
class BioImageDialog : public windowT {
public:
    static constexpr std::size_t panelRecordSize = 2766;
    static constexpr int deviceBlockSize = 868;
    static constexpr int subCameraCount = 8;

    // A live camera image of a dialog: the full-frame image, the sequence's
    // camera and the sub-cameras. The device behind it is a CameraSensor (the
    // simulated one unless another is installed).
    class BioImageDialogCamera : public virtual CameraLiveImage {
    public:
        explicit BioImageDialogCamera(BioImageDialog* owner);
        BioImageDialog* dialog;
        std::int32_t unit;
        std::unique_ptr<BioImage> auxiliary; // an owned helper object; none at first
        std::shared_ptr<CameraSensor> sensor = std::make_shared<SimulatedCameraSensor>();

        BioImageDialog* owner() const { return dialog; }
        // Gives the camera the simulated sensor's frame (512 x 512 16-bit
        // pixels, one channel, one frame) and 100 ms exposures, until a
        // camera or a stored panel record sets its own.
        void takeSensorFrame();
        // Device steps on the sensor.
        int deviceStart(int mode, double factor) override;
        int deviceExpose(std::int64_t frame, int component) override;
        int devicePoll(bool& busy) override;
        int deviceReadFrame(std::int64_t frame, int component) override;
        int deviceStop() override;
        int deviceArm() override { return deviceExpose(0, 0); }
        int pollFrame(bool& busy) override { return devicePoll(busy); }
        int readFrame() override { return deviceReadFrame(0, 0); }
        // What the runs ask of a camera.
        virtual double readoutAllowanceMs() const { return readoutAllowance; }
        double readoutAllowance = 4000;
        virtual double readoutTimeMs() const { return 0; }
        virtual bool isTwoChannelCamera() const { return false; }
        virtual std::int32_t exposuresPerTake() const;
        virtual int startStreaming();
        // Blocks until the sensor delivers the next frame: 0, 268 at the
        // time-out, or the sensor's error.
        virtual int waitStreamedFrame(double timeoutSeconds);
        // Copies the latest streamed frame into frame 0 of the image.
        virtual int handOverFrame();
        // The pixels a frame of listed pixels reads ((y << 16) | x in unbinned
        // sensor pixels); none for a camera that reads whole regions.
        virtual const listT<std::uint32_t>* readPixelList() const { return nullptr; }
        // Whether the camera reads lists of single pixels (sparse-pixel mode).
        virtual bool supportsSparsePixels() const { return true; }
        // The binning values the camera offers (none: any from 1 to 50).
        virtual std::vector<std::int32_t> binningChoices() const { return {}; }
        // The shortest and the longest exposure the camera takes (ms).
        virtual double minExposureMs() const { return timeUnitMs() > 0 ? timeUnitMs() : 1.0; }
        virtual double maxExposureMs() const { return 100000.0; }
        // What dragging a numeric field of the camera steps through (binning 9,
        // 11, 12, frames 17, duration 19, exposures 22, 41, 55, 81, 127):
        // false for a tag the camera gives no range for.
        bool slideEditRange(long tag, BioImageUtilDlg::SlideEditSettings& e);
        std::vector<std::int32_t> slideBinnings_;  // the values a binning range points at
        virtual void stopStreaming();
        // Whether a camera of the sub-camera kind holds a valid frame.
        bool frameValid = false;
        // The camera may write frames into its buffers. Frames are written
        // while the grab semaphore is held and only while this flag is set,
        // so that once releaseBuffers has cleared it and passed the semaphore
        // no write is in progress and none can begin. Allocating the frame
        // buffer sets it again.
        std::atomic<bool> acquisitionFlag{true};
        int allocateFrameBuffer() override;
        // Clears the acquisition flag, waits on the grab semaphore, clears the
        // frame pointers and releases the pixel data, the camera buffers and
        // the caches (running average, F0 images).
        virtual void releaseBuffers();
        // A plane-mode take: each exposure fills z slice 0 only (the run moves the slices into place).
        bool planeModeRun = false;
        std::int32_t averaging = 1;      // frames averaged, 1 when it does not average
        std::int32_t measuredFrameMs = -1;
        bool autoGain = false, autoExposureOn = false;
        // The camera's own bytes of its header block: byte 4 the auto-gain flag.
        void cameraParamsToHeader(std::uint8_t* block) override { block[4] = autoGain ? 1 : 0; }
        int cameraParamsFromHeader(const std::uint8_t* block) override
        {
            autoGain = block[4] != 0;
            return 0;
        }
        listT<int> channels{0, 8};       // channel codes of the current run
        double exposureFactor_ = 1.0;
        std::int64_t sensorFrame_ = 0;   // sensor frame number last handed over
        // Writes the current date into the start date (whole seconds, fraction x 65535).
        void stampStartDate();
        // After this camera's pixel size changed: the full frame and the
        // sequence share it (the other one is redrawn), the objective list's
        // entry of the current objective and zoom device keeps it (the list is
        // written back when it differs), and every window hears 31297.
        void objectiveZoomList();
        // Before a run: the objective is described again and the camera hears
        // the current zoom device's name ("zoom device"), when one is set.
        void zoomDevice();
    };

    // The full-frame live image.
    class FullImageT : public BioImageDialogCamera {
    public:
        struct History {
            float exposure0 = 0, exposure1 = 0;
            std::int32_t channelMode = 0;
            std::int32_t binningX = 1;
            std::uint8_t autoGain = 0;
            std::int32_t cutoffLow = 0, cutoffHigh = 100;
            bool operator==(const History&) const = default;
        };
        // The dark reference of takes.
        struct DarkReference {
            bool enabled = false, measureDue = false, measured = false;
            std::int32_t pixelType = 0;
            std::vector<rectT<int>> rects;
            std::vector<double> exposures;                 // per channel
            std::vector<std::vector<std::int64_t>> frames; // per channel, one value a pixel
            std::vector<std::int64_t> means;               // per channel
        };
        explicit FullImageT(BioImageDialog* owner);
        ~FullImageT() override;

        std::int32_t cutoffLowPercent = 0, cutoffHighPercent = 100;
        float exposureMs[2] = {100.0f, 100.0f};
        std::int32_t liveFilterCode = 1;
        bool useSubArrays = false;
        bool subtractSubCamera = false;
        bool averagingOn = false;
        bool savePanelOption = true;
        // Channels a take acquires, codes 0, 1, 2, 4, 5, 6.
        std::array<bool, 6> takeChannels{};
        listT<History> history{0, 1000};
        // Run state: written by the run threads, read by the main thread.
        std::atomic<bool> running{false}, stopRequest{false}, restartPending{false};
        double frameIntervalMs = 0;
        std::atomic<int> runStatus{0};
        // A frame transfer of the camera is still outstanding: a periodic
        // snapshot due meanwhile is neither saved nor counted.
        bool transferPending = false;
        DarkReference dark;
        // The previous unadjusted auto-gain pair of each channel.
        std::int32_t previousLow[BioImage::maxChannels] = {}, previousHigh[BioImage::maxChannels] = {};
        // Frames shown by the live loop and frames the sensor delivered in that time.
        std::atomic<std::int64_t> framesShown{0}, framesDelivered{0}, framesHandedOver{0};
        // CPU seconds of the live loop's own thread during its last run, and the run's wall seconds.
        double loopCpuSeconds = 0, loopWallSeconds = 0;

        const char* fileExtension() const override { return "dtf"; }
        // The image record's header; with a measured frame interval the header's
        // duration field (byte 358) holds that interval in exposure units.
        using CameraLiveImage::packHeader;
        void packHeader(std::uint8_t* buffer) override;
        std::int32_t averagingCount() const { return averagingOn ? std::max(averaging, 1) : 1; }
        std::int32_t averageNumber() const override { return averagingCount(); }
        int message(messageT* m) override;

        // The panel record's full-frame fields.
        void applySettings(const std::uint8_t* record);
        void storeSettings(std::uint8_t* record);
        // The display range after a frame (auto gain, minimum and maximum).
        void updateDisplayRange();
        // Minimum and maximum of channel k over every z slice and sub-image of frame 0.
        std::pair<double, double> channelRange(int k);
        // Puts the current settings at the front of the history (at most 15).
        void rememberSettings();
        History currentSettings() const;
        // Saves the frame into its data file (the save panel first); 256 without data.
        int saveFrame();
        // The sequence's ROI colours go into the header's colour table for a
        // save (the first colour of the list, else red F000; the others only
        // from a list of two or more that has them, else that red too).
        void storeSequenceColors();
        // Applies a history entry (binning, exposures, gain, cut-off, channel).
        void applyHistory(const History& h);
        // A copy of the frame in a new image window (display mode 1, all
        // channels), 20 points right of and below this image's window: 0, or
        // the copy's or the window's failure (the copy is dropped then).
        int snapshotToNewWindow();

        // ---- runs (fullFrameRuns.cpp)
        // 0 when started, 256 when this or the other dialog is busy.
        int startRun(bool focus, std::function<void(int)> completion = nullptr);
        int take();
        int snapOnce();
        // timeLimit: start and duration in seconds of the device clock, or none.
        int liveLoop(const std::pair<double, double>* timeLimit);
        void setChannelMode(int code);
        void publishFilterTable();
        void prepareReadRegion(bool fromSubArrays);
        int measureDarkReference();
        void subtractDarkReference();
        void darkReferenceStale();
        int exposeChannel(int index, int code, float factor, bool planeMode);
        // Plane mode: the image has several z slices, the focus drive is
        // connected and does not step the slices itself, so a take exposes
        // every slice with the drive moved to it.
        bool planeModeActive() const;
        // Moves the focus drive to z slice z of the stack (waiting): 0 or the drive's status.
        int selectZSlice(std::int64_t z);
        // The display step after each slice but the last of a plane-mode take (main thread).
        void showSlice(std::int64_t z);
        // Asks the live loop to end and waits (running the main queue) until it has.
        int stopAndWait();
        // Runs started (focus or take) whose end has not yet run on the main thread.
        std::atomic<int> runsActive{0};
        // Ends a live loop, lets a take in progress end (its frame writes are
        // refused), then releases the buffers and the averaging sums.
        void releaseBuffers() override;
        // Sets restartPending: the live loop streams again with the same settings.
        void restartRequest() { restartPending = true; }
        // The run body on the background thread and its end on the main thread.
        void runBody(bool focus, std::function<void(int)> completion);
        void finishRun(int status);
        void showLiveFrame();
        bool firstLiveFrame_ = false;
        // Nothing while the live picture runs (its frames refresh the panel), else the image's own.
        int updateToolWindow() override;
        // Opens the image window the first time (only when the dialog has its window).
        void showImageWindow();
        // The display step after a take or a snap (main thread).
        void showTakenFrame();
        // The image's time stamp becomes now.
        void stampTime();
        // Waits for a frame until the waiting flag clears: 0, 257 on a stop, 268 past limitMs.
        int waitForFrame(double limitMs);
        // The average frame buffer for the averaging count: 0, or 256 after the alert.
        int prepareAveraging();
        // Adds the new frame into the average and shows the mean so far.
        void averageStep();
        std::int32_t averagedCount = 0;
        std::vector<double> averageSums;
        bool quietAlerts = false;  // a run's failure is not shown (tests, scripted runs)

        // ---- the sequence's sub-arrays edited with the mouse (fullFrameSubArrays.cpp)
        // The edit from a mouse-down to its mouse-up, in view coordinates of the image view.
        struct SubArrayEdit {
            bool tracking = false, moving = false;
            int editIndex = -1;  // -1: a new rectangle is drawn
            vec2<double> startPoint{0, 0}, currentPoint{0, 0}, offset{0, 0};
            trackingRectT<double> rect;
            rectT<double> bounds, savedRect;
        };
        SubArrayEdit edit;
        // With sequence mode 0 the mouse edits the sequence's ROIs and Shift
        // edits sub-arrays; with the other modes the reverse.
        bool mouseEditsRois(unsigned modifiers) const;
        // The view scale of the full frame: zoom / 100 across, zoom x aspect / 10000 down.
        vec2<double> displayFactors() const;
        // The sequence's sub-arrays: their count, sub-array i in unbinned
        // sensor pixels and its view rectangle (the edit's offset added).
        std::int64_t subArrayCount() const;
        rectT<int> subArraySensorRect(std::int64_t i) const;
        rectT<double> subArrayViewRect(std::int64_t i) const;
        // The sequence has one sub-array, and it is its whole frame.
        bool oneSubArrayCoversFrame() const;
        // The view position of the display tile under a view point: (0, tile x
        // the visible height / the channel panels) when the channels are shown
        // as panels one below the other, else (0, 0).
        vec2<double> tileOffsetAt(vec2<double> p);
        // The edit's rectangle in unbinned sensor pixels of the sequence.
        rectT<int> editedSensorRect() const;
        // The edit's steps at a view point: the press (false when the mouse
        // edits no sub-array), the drag and the release (the changed
        // sub-arrays: 0, 256 refused with a beep, 257 kept, -1 dropped).
        bool beginSubArrayEdit(vec2<double> p);
        void dragSubArrayEdit(vec2<double> p);
        int endSubArrayEdit();
        // The cursor over a view point: 18006 (precise selection), 8003 (open
        // hand) inside a sub-array, 30005 / 30008 on corners, 30002 / 30006 on edges, 0 otherwise.
        long subArrayCursorAt(vec2<double> p);
        bool mouseMoved(bool setCursor) override;
        // Keys go to the sequence, whose ROIs the image shows.
        bool keyDown(const kv::host::Event& e) override;
        // The area the sequence's sub-arrays cover, in view units (the image's own without sub-arrays).
        windowRect documentRect() override;
        bool mouseDown(const kv::host::Event& e) override;
        bool mouseDragged(const kv::host::Event& e) override;
        void mouseUp(const kv::host::Event& e) override;
        // The image's panel, the sequence's sub-array outlines (dashed) over it, then the sequence's ROIs.
        int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                  const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                                  bool drawOverlays = false, const ImageDeformParam* transform = nullptr,
                                  bool lastFlag = true) override;
        // The sequence's scan line in unbinned sensor pixels (the stored line x
        // the sequence's binning), and setting it: each end clamped into the
        // full frame's frame, divided by the binning (truncated), stored, and
        // the line scan laid out again.
        vec2<vec2<double>> scanLineUnbinned() const;
        void setScanLineUnbinned(const vec2<vec2<double>>& line);
        // The scan line knob may be used: the sequence scans lines and no recording runs.
        bool scanLineEditable() const;
        // The knob over the full frame's window (made when the window first opens).
        std::unique_ptr<LinescanKnobForCCDFullImage> lineScanKnob;
        // The outlines drawPanel strokes, in view coordinates (none in line-scan mode, and
        // during a full-frame focus run none below 10 sub-arrays).
        std::vector<rectT<double>> subArrayOutlines(const rectT<int>& source, const rectT<double>& dest) const;

    private:
        std::mutex runLock_;
        std::condition_variable runEnded_;
    };

    // The time-lapse live sequence: a sequence document that is also the
    // camera of the dialog's recordings. startSequence (main thread) takes the
    // special frames and hands the time points to the recording worker (a
    // global queue); finishSequence (main thread again) saves and logs.
    //
    // Threads: the flags the worker and the main thread share are atomics; the
    // status word belongs to the dialog (setStateBits / clearStateBits are its
    // only writers). The worker sleeps between frames and while paused on
    // pauseCondition, which the pause and stop buttons signal.
    class SeqImageT : public SeqImage, public BioImageDialogCamera {
    public:
        explicit SeqImageT(BioImageDialog* owner);
        ~SeqImageT() override;
        // Opens the sequence's image window, or refreshes it where it stands,
        // titled "sequence" ("sequence 2" for the second camera) after the
        // camera window's part that drives it; the title stays through later
        // reopenings and zooms. 0, or the window's failure.
        int openSequenceWindow();

        // ---- settings and state, in the order the recording reads them
        std::int32_t fixedIntervalMs = 0;
        std::atomic<bool> livePlotUpdate{true};
        std::atomic<bool> pauseRequested{false};
        bool restoreViewPending = false;
        std::atomic<bool> useFixedInterval{false};
        std::atomic<bool> liveBetweenFrames{false};
        std::atomic<bool> periodicAutofocus{false};
        double lastAutofocusTime = 0;        // seconds of the instruments' clock
        std::int32_t autofocusIntervalSec = 0;
        std::atomic<bool> workerRunning{false};
        bool skipSaveConfirmation = false;
        // The dialog's check box 1102: a recording with a FLIM-capable camera keeps photon arrival times.
        bool flimControlOn = false;
        double startFocusPosition = 0;  // in the units the user sees
        std::int32_t optionFlagValue = 1;
        bool continueAfterFullImage = false;
        bool segmentedRecording = false;
        bool segmentLimited = false;
        std::int32_t segmentLimit = 10;
        std::int32_t segmentCount = 0;
        bool saveEachSegment = false;
        bool waiting = false;
        std::int32_t segmentsSinceSave = 0;
        double segmentInterval = 0;          // ms
        double segmentTimerStart = 0;        // seconds of the instruments' clock
        bool lapsePlotOn = false;
        bool lapsePlotAutoscale = true;
        std::atomic<bool> unsavedData{false};
        std::atomic<std::int64_t> framesShown{0}, subFrameShown{0};
        // The reference time of a continuous run (the camera's start time), or none.
        const double* frameTimeTarget = nullptr;
        std::atomic<std::int64_t> workerStatus{0};
        double cameraTurnMs = 0;
        // The frame count the dialog asked for (time points plus special frames); may be 0.
        std::int64_t requestedFrameCount = 1;

        // The image is flagged for continuous runs (the camera runs every frame back to back).
        bool continuousRunFlag = false;
        // A recording finished with frames that are not saved yet (the image holds recorded data).
        bool hasRecordedData = false;
        bool quietAlerts = false;  // failures are not shown (tests, scripted runs)
        // Counters the tests and the dialog read: A/D-only segments, pauses taken.
        std::atomic<int> adOnlySegments{0}, pauses{0};
        bool linkedSweepStarted = false;  // the last start started a linked A/D sweep
        std::atomic<bool> adSweepPending{false};  // an A/D-only segment's sweep is about to start
        std::atomic<bool> adSweepStop{false};     // the recording stopped: that sweep does not start
        std::atomic<int> displayRefreshes{0};
        // The worker's last run: the start of every time point (seconds of the
        // instruments' clock), its own CPU time and its wall time.
        std::vector<double> frameStartTimes;
        double workerCpuSeconds = 0, workerWallSeconds = 0;
        // The refresh loops running; the destructor waits for them and the worker.
        std::atomic<int> loopsRunning{0};
        std::atomic<bool> closing{false};
        std::atomic<int> recordingGeneration{0};
        // The sequence window's settings ("isSegmentsLog", "segmentsAutoSaveInterleave",
        // "segmentsIntervalSecString"): its window's dictionary, else this one.
        kv::Value ownWindowSettings = kv::Value::dictionary();
        kv::Value& seqWindowSettings();
        bool seqWindowFlag(const char* key);
        double seqWindowNumber(const char* key);
        // The ROI values of every recorded frame (of every line of a line
        // scan); clears roiValuesStale; 30069 to the plots when a full refresh
        // is pending, then 31051.
        void recomputeRoiValues();
        // Marks the sequence as holding new (unsaved) data or not, and redraws
        // its window on the main thread.
        void setHoldsNewData(bool flag);
        // Set by the finish: the ROI values are stale, and (with livePlotUpdate)
        // the plots wait for a full refresh at the next recomputation.
        bool roiValuesStale = false, plotsFullRefreshPending = false;
        // The sequence's messages: a display change of the linked on-line A/D
        // window redraws the plots (31260); 31109 refreshes the dialog and 31154
        // redraws the full-frame image before the sequence's own handling; what
        // the sequence leaves goes to the camera.
        int handleMessage(messageT* m) override;

        // Hooks the window side installs: whether the on-line A/D window is shown
        // (its controller exists and its window is visible); the link panel's
        // refresh after the interleave counter moved; the notice to linked running
        // copies ("startRecord", "finishRecord"); the auto-save question of the
        // segmented recording switch (2 cancel, 3 save each segment).
        static std::function<bool(AdOnline&)>& onlineWindowShown();
        static inline std::function<void(BioImageDialog&)> interleaveRefresh;
        static inline std::function<void(BioImageDialog&, const char*)> linkedCopiesNotice;
        static inline std::function<long(BioImageDialog&)> confirmAutoSavePanel;

        // The sequence's fields of the dialog's 2766-byte panel record.
        void settingsToPanelRecord(std::uint8_t* record) const;
        void settingsFromPanelRecord(const std::uint8_t* record);

        // ---- own operations
        // Starts a recording on the main thread: 0 when the worker was started
        // (or a segment was skipped), 256 when a camera is busy, 266 with the
        // message stored, or the failing status of the start.
        int startSequence(bool keepWindow, bool saveWhenDone);
        int allocateSequenceBuffers();
        int saveDataBuffer();
        std::int64_t setTimePointCount(std::int64_t n);
        std::int64_t setDataFrameCount(std::int64_t n) override { return setTimePointCount(n); }
        std::int32_t optionFlag() const { return optionFlagValue; }
        void setOptionFlag(std::int32_t v) { optionFlagValue = v; }
        bool isSparsePixelMode() const;
        // The on-line correlation of a sparse-pixel recording: the sequence's
        // correlation window (installed by the program) says whether it shows
        // its fit tab, takes blocks of new frames (frames x stride values of
        // the pixel type, pixels values a frame) and redraws.
        struct OnlineCorrelation {
            std::function<bool(SeqImageT&)> fitTabShown;
            std::function<void(SeqImageT&, const void* data, int pixelType, std::int64_t frames, std::int64_t stride,
                               std::int64_t pixels)>
                feed;
            std::function<void(SeqImageT&)> refresh;
            // Gets the window ready for a new recording's data (a fresh run).
            std::function<void(SeqImageT&)> prepare;
        };
        static OnlineCorrelation& onlineCorrelation();
        // At most this many sparse pixels are correlated while recording.
        static constexpr std::int64_t onlineCorrelationMaxPixels = 30;
        // Runs beside the recording (a global queue): every 0.2 s the new frames
        // go to the correlation window; at the end the count rates are logged.
        void onlineCorrelationLoop();
        std::int64_t framesCorrelated = 0;
        // The count rate of each sparse pixel (and channel) over the time points, in kHz.
        std::string sparsePixelRatesText();
        void logSparsePixelRates();
        std::string preferenceKeyPrefix() const;
        bool segmentDue() const;
        // The link to the on-line A/D window holds (link panel shown, "isLinkAD",
        // the on-line window has its controller and is shown).
        bool isLinkedToOnlineAD() const;
        // The dialog's link settings (its "devlink" dictionary).
        kv::Value& linkSettings();
        double linkNumber(const char* key) const;
        // Appends the recorded sequence to its data file: 0, 256 without recorded
        // data, 263 disk full, or the file's error.
        int saveSequence();
        // 2 nothing to ask, 1 saved or discarded, 0 cancelled (also when the
        // save failed: the recording is kept). While its question waits, a
        // further ask (another "record" press) beeps and answers 0: one
        // question at a time.
        int confirmSave();
        bool confirmSaveWaits = false;
        // Save As of the sequence (any format): a recording saved so counts as saved.
        int saveAs(ElOpFile& file, bool selectPrompt, bool* compress = nullptr, int* jpegQuality = nullptr) override;
        // The dialog's panel that confirms the discard: the tag pressed (1 do not
        // save, 2 save, 5 choose file, 6 cancel). Installed by the window side;
        // without it nothing is asked.
        static inline std::function<long(SeqImageT&)> confirmSavePanel;
        // The controls that act on the sequence (tags 21, 40, 45, ...); false for others.
        bool doControl(long tag, double value);
        // Signals pauseCondition (the pause and stop buttons).
        void signalPauseCondition();
        // Frame kinds of the special frames and the time points.
        static int frameKindAt(const BioImage& image, std::int64_t n);
        std::int64_t specialFrameCount() const;
        // The end F2 frame is reserved (one channel, F2 at the end).
        bool endF2Reserved() const { return lastF2 && wavelengthCount == 1; }
        std::int64_t timePointLimit() const;

        // ---- the recording worker and the finish (main thread)
        void recordingWorker(bool linked, bool saveWhenDone);
        void finishSequence(bool saveWhenDone);
        // The saving steps at the finish of a recording (workerStatus 0).
        void saveAtFinish(bool saveWhenDone);
        // The running status of the last finish (for tests and the dialog).
        std::atomic<int> finishCount{0};
        // Sleeps on pauseCondition for at most seconds (at once on a signal,
        // a pause, a stop or the cancel key).
        void sleepOnPauseCondition(double seconds);
        // The pre-exposure, only when the sensor asks for one: the camera
        // started, one time point taken as an uncounted single snapshot, the
        // rest of the frame interval (ms) slept, the camera stopped (aborted
        // after a failure other than 257). 0 or the failing status.
        int preExpose(double intervalMs);
        std::atomic<int> preExposures{0};
        // The worker is in its sleep between two frames.
        std::atomic<bool> sleepingBetweenFrames{false};
        // Rescales the display ranges of the current frame (auto range on) and
        // shows them in the utility panel; on the main thread.
        void autoScaleDisplayRanges();
        // The ROI values of a frame copied into another frame's row, in both
        // tables of every time-course plot.
        void copyRoiValuesOfFrame(std::int64_t from, std::int64_t to);
        bool autoRange = true;
        // A line scan's minimum and maximum of a channel over the lines taken so
        // far (the line counter): false when no pixel could be read.
        bool lineScanMinMax(int channel, double& lo, double& hi);
        // The display step of a line scan (main thread): display ranges over
        // the lines taken, the image rendered, the view scrolled so that line
        // framesShown - 1 lies at its bottom edge (never above the top) and drawn at once.
        void showNewLines();
        // The refresh loops beside the worker (global queue).
        void displayRefreshLoop();
        void plotRefreshLoop();
        // The plot refresh of frames g to h - 1 (main thread): their ROI values,
        // the evaluated-frame count, and the plots' new strip or, when the
        // frames pass the time axis's end, a longer axis.
        void plotNewFrames(std::int64_t g, std::int64_t h);
        // Installed by the time-course plots: adds this segment's point to the lapse plot.
        static inline std::function<int(SeqImageT&)> addLapsePointHook;
        int addLapsePoint();

        // The sequence options of check boxes 4 (kept in the panel record) and 72.
        bool sequenceOption = false, extraOption = false;
        // One exposure of every channel into frame 0, timed: the duration goes to
        // the timing text (status field 38). 0, 257 on the cancel key, 268 when an
        // exposure does not end in time, or the camera's failure.
        int exposureLoop();

        // ---- sparse pixels (sequence mode 2)
        // The pixels a sparse-pixel recording reads, (y << 16) | x in unbinned
        // sensor pixels; the frames hold one value a listed pixel.
        listT<std::uint32_t> sparsePixels{0, 1000};
        const listT<std::uint32_t>* readPixelList() const override { return &sparsePixels; }
        // The read time of each listed pixel within a frame (ms) once the
        // camera has worked it out for the list; emptied whenever the list,
        // the mode or the camera's settings change.
        std::vector<double> sparseTiming;
        // The switch of the sparse-pixel pop-up (item 1 sets it, item 2 clears it).
        bool sparsePixelOption = false;
        // The list becomes the pixels (x, y) (16 bits each) and, in sparse-pixel
        // mode, the frames' pixel count follows it; the timing is emptied.
        void setSparsePixels(const std::vector<std::pair<int, int>>& pixels);
        // The listed pixels as (x, y).
        std::vector<std::pair<int, int>> sparsePixelPoints() const;
        // The refresh after a change of the sequence's data: 31258 to the
        // plots, 31263 with the sequence to every window (main thread, not while
        // the program ends), 31259 to the plots, then the image's own refresh.
        void refreshAfterSequenceDataChange();
        // After the sub-arrays changed, from the last ROI to the first: a ROI
        // whose shape meets no sub-array is deleted, one that reaches out of
        // the first sub-array it meets is cut to it. True when a ROI changed.
        bool fitRoisToSubArrays();

        // The sub-arrays the camera reads: a grid (the image's tiles, columns x
        // rows, cell i at column i mod columns and row i / columns from the
        // first cell's origin, each the first cell's size) or the list of
        // sub-rectangles; binned pixels. An index outside gives the whole frame.
        std::int64_t subArrayCount() const { return subImageCount(); }
        rectT<int> subArrayRect(std::int64_t i) const;

        // What the dialog asks of the sequence.
        std::int32_t scanMode = 0;  // 2: line scan
        void clearScanMode() override { scanMode = 0; }
        std::int32_t scanLine[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in binned pixels
        double scanTimeS = 1.0, linePeriodMs = 2.0;
        std::int64_t lineCount = 0;
        bool subArrayMode = false, subArrayFlag = false, subArraysChanged = false;
        // 0 when the user cancels; 1 proceed after stopping, 2 proceed.
        std::function<int()> confirmDiscardHook;
        std::mutex bufferLock;
        std::condition_variable bufferAttached;
        // Without a hook of its own, the unsaved recording question (confirmSave).
        int confirmDiscard() override { return confirmDiscardHook ? confirmDiscardHook() : confirmSave(); }
        // At Quit the camera window asks about the recording (and honours its
        // Cancel): the sequence's own window does not ask a second time.
        bool refuseQuitApplication() override { return false; }
        // The pixel buffer: a merge waiting for it is woken when it is attached
        // (or when the stop flag is set), and gives up after its time-out.
        std::atomic<bool> stopRequestFlag{false};
        int allocateFrameBuffer() override;
        // Recordings started whose finish has not yet run on the main thread.
        std::atomic<int> recordingsActive{0};
        // Ends a running recording (as cancelled: its frames are kept and count
        // as unsaved) and a segmented recording's series, and waits, serving
        // the main queue, until the worker, its finish and the refresh loops
        // are done.
        void stopRecording();
        // Stops the recording as above, then releases the buffers; the
        // recorded frames are given up.
        void releaseBuffers() override;
        void* waitForFrameData(std::int64_t frame, std::int64_t sub, double timeoutSeconds);
        void wakeBufferWaiters();
        // The background backup of the recorded frames: the constructor makes
        // it the camera's backup writer, so each finished frame is queued to it.
        ImageBackupWriter backup{*this};
        // Waits until the backup has written every queued frame, serving the
        // main queue meanwhile (a new backup file's header is packed there).
        void waitForBackup();
        // The pixel step of a scan line (pixels per sample); 1 here.
        virtual std::int32_t pixelStep(std::int32_t) const { return 1; }

    private:
        // Steps of the start; each answers 0 or the status that ends the start.
        int takeSpecialFrames();
        int abortStart(int status);
        int interleaveTurn(bool linked, bool& adOnly);
        int startLinkedSweep();
        std::mutex pauseLock_;
        std::condition_variable pauseCondition_;
        std::uint64_t pauseSignals_ = 0;
        // The cancel key was pressed during the recording: kept until the
        // worker looks, so that a press released at once is not lost.
        std::atomic<bool> cancelPressed_{false};
        bool cameraTurnTiming_ = false;
        double cameraTurnStart_ = 0;
    };

    // The focus control window: the focus drive's target, the z stack that
    // snaps and recordings take, the depth-dependent exposure adjustment and
    // the autofocus panel (tags 100-199). Its fields are the window's controls
    // (read by tag when the window is loaded, else these values).
    class FocusControl : public windowT {
    public:
        explicit FocusControl(BioImageDialog* owner);
        // Waits for a position read still under way.
        ~FocusControl() override;
        BioImageDialog* owner;
        std::uint8_t flag = 0;
        BioImageDialog* owner2;
        FocusControl* self;
        FullImageT* fullImage;
        SeqImageT* liveSequence;
        // The z-stack fields (displayed units) and switches.
        double target = 0, zStart = 0, zEnd = 0, zStep = 1;
        std::int32_t planeCountField = 1;
        bool snapTakesStack = false, recordingTakesStack = false, driveRunsStack = false;
        std::string driveCommand;
        // The values of controls 34 and 40, for the focus drive's two settings.
        double driveSettingValue = 0, indexedSettingValue = 0;
        bool loaded = false;  // the window's panel was loaded (the stack fields count)

        // Makes the window's controller (installed by the toolkit side).
        static std::function<windowControllerT*()>& makeController();
        // Redraws the exposure-adjust plot, discarding its data (installed by the toolkit side).
        static std::function<void(FocusControl&)>& redrawExposurePlot();
        // The window's title: "focus control", with the unit's number after the first.
        std::string focusControlTitle() const;
        // Loads the window from "FocusControlDialog" (hidden) when it has none: 0 or 256.
        int openFocusControlWindow();
        int message(messageT* m) override;
        void requestClose() override { setVisible(false); }
        bool canClose() override { return true; }
        // The fields and switches from the window's controls, and back.
        void readFields();
        void showFields();
        // n points of the exposure-adjust curve from the stack's start to its end.
        std::vector<double> exposureCurve(int n) const;

        // Sets the image's z-plane count and step for the next snap or recording.
        void prepareZStack(BioImage& image);
        // |end - start| / step + 1, whole part.
        std::int32_t planeCountFromFields() const;
        bool doCommand(long tag) override;
        // A command on the fields as they stand.
        bool applyCommand(long tag);
        // The Arduino board's wheel: the target steps by delta from the drive's
        // position (from the last target while a move is being handed over).
        void arduinoWheel(int delta);
        // Moves a connected drive to a displayed position through its mailbox
        // (else stores it as the position) and tells the full-frame image.
        void sendTarget(FocusDrive& drive, double user);
        double lastWheelTarget = 0;
        // A connected drive refreshes its state; while the camera is idle (or
        // streams its live view, for a drive that may be read meanwhile) its
        // position is read on a global queue, one read at a time (a drive whose
        // lock is taken, or that is moving, is not read), and published as
        // "microscopeControl_focusPos".
        void idle() override;
        std::atomic<bool> readingPosition{false};
        void updateFocusControls();
        // The exposure adjustment E(z) = beta exp(z / lambda) + alpha.
        static double exposureAt(double z);
        // lambda from From and To (51, 52): 0, or 256 (the old values stay) when
        // F = T, F = alpha or start = end.
        int fitLambda();
        // beta after a change of start or end: 0, or 256 (old value kept) likewise.
        int recomputeBeta();
        void recomputeFromTo();
        // The curve through a laser power (percent) at the target depth: beta
        // from it, then From and To. Nothing changes without a lambda.
        void reanchorExposure(double power);
    };
    // The autofocus of a dialog: hardware (the microscope's ZDC unit) or a
    // software search that steps the focus drive and measures the contrast of
    // one full-frame image per step, with a focus offset on top.
    class AutofocusT {
    public:
        explicit AutofocusT(BioImageDialog* owner);
        BioImageDialog* owner;
        FocusControl* window;
        FullImageT* camera;
        SeqImageT* timeLapseImage;
        bool setupDone = false;
        bool needsOffset = true;
        bool zdcAvailable = false;
        double minRangeUm = 0.4;
        double startRangeUm = 10.0;
        int region = 1;
        bool snapAutofocus = false;
        long method = -1;
        double offsetUm = 0;
        // The panel's status text (tag 101) and whether it shows in red.
        std::string statusText;
        bool statusRed = false;
        std::atomic<bool> runningNow{false};
        std::atomic<int> lastStatus{0};
        std::atomic<int> framesMeasured{0};  // frames measured by the last software search

        int prepare();
        // One autofocus: set-offset mode when measureOffset or needsOffset.
        // With wait it returns the run's status when done; else 0 at once.
        int run(bool measureOffset, bool wait);
        int measureFrame(double* measure);
        template <class T>
        double focusMeasure(const T* pixels, int width, int height) const;
        double frameMeasure();
        int queryZdcPosition();
        void updatePanel();
        bool doControl(long tag);
        int configure();
        // The worker's body (a global queue): the run's status.
        int runBody(bool setOffset);
        // What a failed run lacked (a connected focus drive); empty when nothing.
        std::string missingDevice() const;
        int softwareSearch();
        int zdcChain();
        static const std::vector<std::pair<const char*, int>>& zdcObjectives();
        // The focus position in user units (NaN without a valid one), stored
        // as "microscopeControl_focusPos" ("---" when invalid).
        static double readFocusPosition();
        // Moves the focus drive to a user-unit position, waiting: 0, 270 without a drive.
        static int moveFocus(double userPosition);
        // What the panel's window adds on the toolkit side: the method pop-up
        // (its items, the shown method and the configuration button's tool
        // tip), the chosen method's code, and the configuration dialogs
        // ("DialogAutofocusConfig zdc" when zdc, else "DialogAutofocusConfig"): 0 or 257.
        struct PanelHooks {
            std::function<void(AutofocusT&)> showMethods;
            std::function<long(AutofocusT&)> chosenMethod;
            std::function<int(AutofocusT&, bool zdc)> configDialog;
        };
        static PanelHooks& hooks();
        // The controls of the autofocus box (102-111) enabled or not.
        void enableBox(bool on);
        void showStatus(const std::string& text, bool red);
    };
    struct FocusSettings {
        std::int16_t level = 256;
        std::uint8_t flag = 0;
        double step = 0.4;     // at least 0.1 when loaded
        double range = 10.0;   // at least 1.0 when loaded
        std::int32_t count = 1;
        std::uint8_t flag2 = 0;
        std::int64_t selection = -1;
        std::int64_t word = 0;
    };
    // The easy time-lapse record.
    struct EasyTimelapse {
        FocusControl* focus = nullptr;
        BioImageDialog* owner = nullptr;
        FullImageT* fullImage = nullptr;
        bool enabled = false;
        std::int32_t interval = 10;
        bool ticked = false;
        std::int32_t count = 5;
        std::int32_t framesDone = 0;
        bool option = false;
        double startTime = 0;
        double second = 0;
        bool mode = true;
    };

    explicit BioImageDialog(std::int32_t unit);
    ~BioImageDialog() override;

    std::int32_t unit;
    bool visible = false;
    std::unique_ptr<BioImageOnline::DeviceCommonParams> deviceSettings; // unit 0 only
    rectT<double> frame{50, 50, 412, 312};
    // Options kept in the panel record.
    bool mergeSubCamera = false, binningLock = false, repeatedRunsFullFrame = false, saveFullAfterRun = false,
         screenOffDuringExposure = false, storedFlag = false;
    std::int32_t selectedFrameCount = 1;
    SerialPort serialLink;
    cstring externalCommand;
    bool sendExternalCommand = false;
    std::int64_t selectedExpset = -1;
    std::uint32_t lastExpsetMask = 0;
    std::atomic<std::uint16_t> state{0};
    std::int32_t seqMode = 0;
    // The device parameter values the panel record keeps (W-View mode and the rest).
    std::int32_t wviewMode = 0, deviceValue2 = 0;
    std::int16_t deviceValue3 = 0, deviceOption = 0;
    bool deviceFlag = false;
    bool repeatedRuns = false;
    kv::Value devlink = kv::Value::dictionary();  // the A/D link settings
    FullImageT fullImage;
    SeqImageT liveSequence;
    std::array<bool, subCameraCount> subCameraUsed{};
    refsT<BioImageDialogCamera> cameras{0, 100};
    FocusControl focusControl;
    AutofocusT autofocus{this};
    FocusSettings focusSettings;
    EasyTimelapse easyTimelapse;

    // ---- the other dialog and the state
    BioImageDialog* otherDialog() const;
    bool isBusy() const;  // this dialog's busy bit, else the other's
    // The only writers of the state word: each change wakes its waiters and is published.
    void setStateBits(std::uint16_t bits);
    void clearStateBits(std::uint16_t bits);
    void setStateWord(std::uint16_t word);
    // Blocks until none of bits is set in the state word: 0; 257 when the stop
    // request (which is cleared) or the cancel key comes first. The wait sleeps
    // on a condition and looks at the stop request and the cancel key every 50 ms.
    // Also ends with 257 when going is given and cleared, or abort given and set.
    int waitStateClear(std::uint16_t bits, const std::atomic<bool>* going = nullptr,
                       const std::atomic<bool>* abort = nullptr);
    std::mutex stateLock;
    std::condition_variable stateChanged;
    // The dialog's link panel is shown (the link to the on-line A/D needs it);
    // the window's settings keep it as "showLinkOtherDeviceWindow".
    bool linkPanelVisible = false;
    // Shows or hides the link window beside the camera window (check box 111,
    // and with the camera window); installed by the window side.
    static inline std::function<void(BioImageDialog&, bool)> showLinkWindow;
    // Check box 111: the link window shown or hidden, kept in the window's settings.
    void setLinkPanelVisible(bool show);
    // Runs once the camera window is loaded (the window side makes its link
    // window then); what it makes is kept in windowSide, released first when
    // the dialog goes.
    static inline std::function<void(BioImageDialog&)> windowLoaded;
    std::shared_ptr<void> windowSide;
    // A recording started from outside (a linked running copy): the unsaved
    // recording question first; 0, 257 kept, or the start's failure (shown).
    int startRecordWithAutosave(bool autosave);
    // The segmented recording takes full-frame images (full-image mode) and saves them.
    bool fullImageMode = false, saveFullImages = false;
    // The dialog's eight stored reference images (an empty slot holds none)
    // and the option to take a recording's dark frame from one of them.
    std::array<std::shared_ptr<BioImage>, 8> storedReferenceImages;
    bool useStoredDark = false;
    // The first loaded stored reference image of the sequence's pixel type,
    // binning and frame size copies its first frame into the sequence's frame
    // (channel 0): its index, or -1 when none fits.
    int storedDarkFrame(SeqImageT& sequence, std::int64_t frame);
    // The periodic full-frame snapshot.
    struct PeriodicSnapshot {
        bool enabled = false;
        std::int32_t interval = 10;  // s
        bool pendingSave = false;
        std::int32_t maximumCount = 5, count = 0;
        bool saveToFile = false;
        double lastTime = 0, currentWait = 0;  // s
        bool unlimited = true;
    };
    PeriodicSnapshot snapshot;
    // The idle tick: segmented recording and the periodic snapshot.
    void idle() override;
    bool idleWithoutWindow = false;  // the tick runs without a window (tests, scripted runs)
    bool refuseQuitApplication() override;
    // Appends "\n[date time] error text" to the log for a status that alerts.
    void logAcquisitionError(int status);
    // The stop request or the cancel key; the stop request is cleared.
    bool stopRequested();
    // The segment interval (ms) from "segmentsIntervalSecString" of the sequence's settings.
    double segmentIntervalMs(bool refresh);
    int runPeriodicSnapshot();
    bool finishPendingSnapshot();
    // Appends the full image to the ".dtf" file named after the sequence's data file.
    int saveFullImageDuringRecording();
    // Takes one full image (its run on a global queue); the full-image-due flag follows.
    static inline std::atomic<bool> fullImageDue{false};
    static inline long lastCountdownShown = -1;
    // Stores the state word under "BioImageDialog_%d_ccdStat" on the main queue.
    void publishState();

    // ---- panel record
    // Fills record (2766 bytes, zeroed first) from the current state; with store,
    // writes it under "BioImageDialog_panel%d" key "100".
    void storePanelPrefs(std::uint8_t* record, bool store);
    // Reads the stored record and applies it; a missing or short one keeps the defaults.
    void loadPanelPrefs();
    void applyPanelRecord(const std::uint8_t* record);

    // ---- window
    void setVisible(bool show) override;
    void setIdleInterval(double ms);
    int message(messageT* m) override;
    // The objective or zoom device changed (message 31298): unit 0's full-frame
    // image takes the pixel size of the matching objective list entry.
    void objectiveChanged();
    // The first entry of this camera (type 100) for an objective and zoom device
    // (two empty names are equal); null when none matches.
    static const kv::Value* objectiveEntry(const kv::Value& list, const std::string& objective,
                                           const std::string& zoomDevice);
    // The entries of the full-frame image, then of the sequence, for a
    // control panel's submenu in the Window menu.
    kv::Value cameraOutlineEntries();
    // The Window menu's entry (message 30065): unit 0 answers for the camera
    // windows, one control panel or both ("control panel 1", "control panel 2").
    int windowMenuEntry(messageT* m);
    bool doCommand(long tag) override;
    void prepareSlideEdit(kv::host::View* control) override;
    bool requestCloseHandled = false;
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }
    // Opens the window from its nib (0; 256 without a toolkit).
    int openWindow();
    // The window's title: "camera", "camera 2" for the second unit.
    std::string panelTitle() const { return unit == 0 ? "camera" : "camera 2"; }

    // ---- controls and status texts (dialogControls.cpp)
    void updateControls(bool refreshOther = true);
    void updateStatusField(long tag);
    bool isControlEnabled(long tag) const;
    void setRecordingLock(bool locked);
    // The full-frame live view's two controls (take 28, focus 34): usable while a recording is paused.
    void enableLiveViewControls(bool on);
    std::string statusText(long tag);
    std::int64_t remainingFrames() const;
    double expectedDuration() const;

    // ---- commands
    // Field 9: the full-frame binning, 1..64.
    int setFullBinning(long value);
    // Fields 41 and 81: an exposure in ms.
    int setFullExposure(int entry, double ms);
    bool suspendFocus();
    // The sequence's fields 11, 12 (binning), 17 (frames or lines), 19
    // (duration or scan time), 22 (exposure or line period) and 55 (interval),
    // each after the unsaved-recording confirmation where it changes the recording.
    int sequenceField(long tag, double value);
    // The sequence camera allocates its frame buffer again and its window reopens.
    int rePrepareSequence();
    void setSeqMode(std::int32_t mode);
    int refreshCameraComponents(bool prepare);

    // ---- sub-cameras and line scans (subCameras.cpp)
    int findSubCamera(BioImage& image);
    bool subtractSubCameraFromFull();
    void mergeSubCameraIntoSequence(std::int64_t frame);
    void layoutLineScan(BioImageDialogCamera& camera);
    static void setReadRegion(BioImage& image, const rectT<int>& frame);

    // ---- pop-ups, the cut-off button, the sparse-pixel editor, sub-array edits (dialogPopups.cpp)
    // "%d/%d ms bin%dx%d " then "auto gain [%d/%d] " or "fix gain ", and the
    // channel name while the filter drive is connected.
    static std::string historyItemTitle(const FullImageT::History& h, bool driveConnected);
    // Disabled for the entry of the current settings and channel.
    bool historyItemEnabled(const FullImageT::History& h) const;
    // The full-frame image's channel by its stored-component flags (else 1 or 2).
    int currentChannel() const;
    // Item itemTag (from 1) of the settings history becomes the current settings.
    int chooseHistory(long itemTag);
    // The cut-off pair after a drag of (dx, dy) points from the pair at mouse-down.
    // The cut-off sheet "DialogFullframeAutogainCutoff" (field 6 the lower, 7
    // the upper cut-off in percent; Reset 8 puts 0 and 100 in at once): OK
    // stores the pair, the lower first; Cancel puts the pair of before back.
    // 0, 257 cancelled, 256 without the sheet.
    int autoGainCutoffSheet();
    static std::pair<int, int> draggedCutoff(int startLow, int startHigh, int currentLow, int currentHigh, double dx,
                                             double dy);
    // Lines " %d , %d" of pasted text as (x, y); other lines are skipped.
    static std::vector<std::pair<int, int>> parseSparsePixels(const std::string& text);
    // The distinct non-empty zoom device names of this camera's objective list entries.
    static std::vector<std::string> zoomDeviceNames(const kv::Value& list);
    // A sub-array drawn or moved on the full-frame image (sequence pixels):
    // 0; 256 when it meets another sub-array or the index cannot be replaced
    // (the sub-arrays stay); 257 when the user keeps an unsaved recording.
    int applySubArrayEdit(const rectT<int>& rect, int editIndex);

    // ---- sparse pixels (dialogPopups.cpp)
    // The sparse-pixel list from the full-frame image's mask (command 3006):
    // every pixel whose mask bit is clear, scaled by the full-frame binning, in
    // rows from the top; no mask gives no pixels. 0, or 257 when the user kept
    // an unsaved recording (the list stays).
    int sparsePixelsFromMask();
    // The sparse-pixel editor (command 3010): the list as (x, y) pairs, the
    // edited list, or none when cancelled. Installed by the window side.
    static inline std::function<std::optional<std::vector<std::pair<int, int>>>(
        BioImageDialog&, const std::vector<std::pair<int, int>>&)>
        sparsePixelEditor;
    int editSparsePixels();
    // "%ld pix", "%ld,%03ld pix" or "%ld,%03ld,%03ld pix".
    static std::string sparsePixelCountText(std::int64_t n);


    // ---- the easy time-lapse controls (4002-4011) and the sequence commands (dialogControls.cpp)
    // false for a tag that is not one of them.
    bool easyTimelapseAction(long tag);
    // The controls from the record: 4003 enabled, 4005 / 4006 the mode, 4002
    // the interval, 4007 the count, 4004 the option; the status 4010 emptied.
    void updateEasyTimelapseControls();
    // Sub-array mode of the sequence on or off (after the confirmation): a
    // sequence of several channels becomes one channel when the camera cannot
    // read several channels from sub-arrays. 0 or 257 when the user kept the recording.
    int setSubArrayMode(bool on);
    // The sequence reads its whole frame again (and the full-frame image too
    // when it read the sub-arrays): 0, 256 while a camera acquires, 257 kept.
    int resetReadRegion();

    // ---- the options pop-up (tag 95) and the external command (dialogPopups.cpp)
    struct OptionsItem {
        long tag;
        std::string title;
        bool checked = false, enabled = true, separatorBefore = false;
    };
    // The items as the menu shows them now.
    std::vector<OptionsItem> optionsMenuItems() const;
    // Performs a chosen item: 0, 257 when its dialog was cancelled, or the
    // failing status; 256 for a tag that is not an item.
    int optionsMenuAction(long tag);
    // Pops the menu up under the mouse (with a toolkit).
    void popOptionsMenu();
    // Pops a menu of items up under the mouse; a chosen item's tag goes to
    // action, whose failure is shown (a cancel is not).
    void popMenu(const std::string& title, const std::vector<OptionsItem>& items, const std::function<int(long)>& action);
    // Whether the filter drive is connected and offers the channel code (0
    // dark, 1 F1, 2 F2, 4 to 6 the extra positions, 50 F1+F2, 51 F1+F2+F3).
    static bool filterDriveOffers(int code);
    // The channel pop-up (tag 67), only while the filter drive is connected:
    // "dark" when it has a dark position, then each offered channel, each
    // enabled by the drive's use switch, the full-frame image's channel checked.
    std::vector<OptionsItem> channelMenuItems() const;
    // A chosen channel code (0 or more) becomes the full-frame image's channel.
    int channelMenuAction(long tag);
    // The exp.set pop-up (tag 5): "update" (-1) and "remove" (-3) while a set
    // is chosen, "new" (-2), then one item per stored set (tags from 1, the
    // chosen one checked).
    std::vector<OptionsItem> expsetMenuItems() const;
    // The exp.set items with the title prompt and the groups dialog.
    int expsetMenuChosen(long tag);
    // The text prompt (prompt, default text): the text entered, none when
    // cancelled. Installed by the window side; without it nothing is asked.
    static inline std::function<std::optional<std::string>(const std::string&, const std::string&)> askText;
    // The groups dialog "DialogBioImageDialogExpset": the check boxes 4 to 14
    // of the mask's bits; false when cancelled (the mask unchanged).
    bool expsetGroupsDialog(std::uint32_t& mask);
    // The sparse-pixel pop-up (tag 3008): item 1 sets, item 2 clears the
    // sequence's sparse-pixel switch; both images are redrawn.
    std::vector<OptionsItem> sparsePixelMenuItems() const;
    int sparsePixelMenuAction(long item);
    // Whether the sequence camera takes two views on one exposure (W-View).
    virtual bool wviewSupported() const { return false; }
    // Sends one message to the sequence, the full-frame image and every sub-camera, then refreshes the controls.
    void broadcastToCameras(std::int64_t code);
    // The external command sent with the mark button (dialog
    // "DialogExternalCmdWithMark": check box 3 sends it, field 5 the text, at
    // most 99 characters of one line). On OK the command is stored and, when
    // it is to be sent, the second USB-serial adaptor port is opened on the
    // serial link (a failed lookup or open clears the switch; the lookup's
    // message is shown); otherwise an open port closes. 0, 257 cancelled, 256
    // without the dialog. The text is only ever written to the serial port.
    int externalCommandDialog();

    // ---- the zoom device pop-up and the objective list (dialogPopups.cpp)
    // The current objective ("currentObjective") and zoom device
    // ("BioImageDialog_zoomDeviceName", one for both dialogs).
    static std::string currentObjectiveName();
    static std::string zoomDeviceName();
    static void setZoomDeviceName(const std::string& name);
    // The pop-up's items: the list's zoom device names (tags from 1, the
    // current one checked), or the single disabled item "---" without any; the
    // pop-up is enabled with two names or more.
    std::vector<OptionsItem> zoomDeviceMenuItems() const;
    // A chosen zoom device: kept as the current one, and the full frame takes
    // the pixel size of the current objective's entry with it (none: unchanged).
    int zoomDeviceChosen(long tag);
    // The objective sheet's rows: copies of the list's camera entries in list
    // order, then {"objectiveName": name} for each position name of the
    // objective changer that no row carries; the selection is the last row of
    // the current objective and zoom device, else the first.
    struct ObjectiveSheet {
        std::vector<kv::Value> rows;
        std::int64_t selection = 0;
    };
    ObjectiveSheet objectiveSheetRows() const;
    // The sheet's OK: the rows with a zoom device name or a pixel size become
    // the list's camera entries (type 100), followed by the other cameras'
    // entries; a selected row (0 or more) gives the current objective, zoom
    // device and the full frame's pixel size.
    void applyObjectiveSheet(const std::vector<kv::Value>& rows, std::int64_t selected);
    // The sheet itself (installed by the window side): the edited rows and the
    // selected row, or none when cancelled.
    static inline std::function<std::optional<std::pair<std::vector<kv::Value>, std::int64_t>>(BioImageDialog&,
                                                                                             const ObjectiveSheet&)>
        objectiveSheetHost;
    // The objective button: the sheet, then its rows applied. 0, 257 cancelled, 270 without the sheet.
    int runObjectiveSheet();
    // The tags the window gives the objective button and the zoom device pop-up.
    static constexpr long objectiveButtonTag = 9500, zoomDevicePopupTag = 9501;

    // Where the mark command writes and how long it waits for the reply.
    static constexpr std::size_t markReplyLimit = 4096;
    static constexpr double markReplySeconds = 2.0;
    // Writes the external command (when it is to be sent) and its line feed,
    // then reads and drops the reply: 0 or the port's failure.
    int sendMarkCommand();
    // The mark button while recording: the external command with the Control
    // key held, then "mark<seconds>sec" in the sequence's comment, the log line
    // and the notice to the sequence's plots. 0 or the command's failure.
    int markRecording();
};

// The line knob over the full frame that edits the sequence's scan line: its
// line is the sequence's, read before each use and written back while dragged;
// it is there only while the sequence scans lines and nothing records.
class LinescanKnobForCCDFullImage : public BioImageMouseHandlingLineKnob, public BioImageMouseHandlingDelegate {
public:
    explicit LinescanKnobForCCDFullImage(BioImageDialog* dialog);
    BioImageDialog* bioimageDialog;  // not owned
    bool implementsAvail() const override { return true; }
    bool mouseHandlingAvail(BioImageMouseHandling&) override;
    void mouseHandlingDragged(BioImageMouseHandling&) override;
    void drawInImage(kv::Canvas& c, vec2<double> offset) override;
    int testMouse(vec2<double> pixel) override;
};

// The dialogs of the run, made by makeCameraDialogs and deleted by
// deleteCameraDialogs; none before and after.
BioImageDialog* cameraDialog(int unit);
// The live sequence of a unit, set while its dialog exists.
BioImageDialog::SeqImageT* liveSequence(int unit);
void makeCameraDialogs();
void deleteCameraDialogs();
// Adds the dialogs' panel records to the preference file's table: 2201 of
// unit 0, 2215 of unit 1 and its copy 2216. Each is the panel record the
// dialog also keeps under its preference key; read at launch, a record only
// stands in for a dialog whose key holds none.
void addCameraPreferenceRecords();
// After the preference file is read: every dialog applies its panel record,
// makes its window (with windows) and shows it when it was shown last time.
void restoreCameraDialogs(bool withWindows);
// The windows part of that alone: each dialog makes its window and shows it
// when it was shown last time.
void openCameraDialogWindows();
// Whether the dialog of the unit exists and its window is shown.
bool cameraDialogWindowVisible(int unit);

// Active channels of an image for the subtraction and the display range.
int activeChannelCount(const BioImage& image);
// Subtracts sub from full over count pixels of a pixel type; the minimum and
// maximum of the results go to lo and hi. Signed types wrap in their own width
// (computed in a wider type), unsigned ones stop at 0.
void subtractPixels(int pixelType, void* full, const void* sub, std::int64_t count, double& lo, double& hi);

#pragma once
// BioImageOnline: the camera side of a live image, the interface through which
// the acquisition dialog drives a camera and through which the image learns of
// it. Every operation has the default behaviour of an image without a camera
// driver; drivers (and tests, with a simulated camera) override the device
// operations deviceStart, deviceArm, pollFrame, readFrame and deviceStop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/document/BioImage.h"
#include "platform/dispatch.h"

class BioImageOnline : public virtual BioImage {
public:
    // The device parameters shared by the cameras of a dialog.
    struct DeviceCommonParams {
        virtual ~DeviceCommonParams() = default;
        std::int32_t flags = 0;       // low byte: the camera flag
        std::int32_t splitView = 0;   // 1: two channels side by side on one exposure
        std::int32_t secondViewX = 0, secondViewY = 0;  // sensor pixels
        std::uint8_t secondViewRight = 0;
        double gain = 0, offset = 0;
    };
    // The z drive's range: start, end and step, the axis direction and the offset.
    struct ZDrive {
        double start = 0, end = 0, step = 1;
        bool inverted = false;
        double offset = 0;
        std::function<int(float)> moveTo;
    };

    BioImageOnline();
    ~BioImageOnline() override = default;

    // ---- identity and parameters
    virtual std::int32_t cameraTypeCode() const { return 100; }
    virtual std::string cameraName() const { return cameraTypeName(cameraTypeCode()); }
    std::string cameraTypeName(std::int32_t code) const override
    {
        return BioImage::cameraTypeName(code == 0 ? cameraTypeCode() : code);
    }
    virtual DeviceCommonParams& deviceParams() { return *deviceParams_; }
    virtual std::unique_ptr<DeviceCommonParams> newDeviceParams() const
    {
        return std::make_unique<DeviceCommonParams>();
    }
    int deviceFlag() { return deviceParams().flags & 0xFF; }
    // Gain and offset switches in the header's acquisition block (word at 88, floats at 92 and 96).
    virtual int restoreGainOffset();
    virtual int storeGainOffset();
    virtual bool hasGain() const { return false; }
    virtual double gain() const { return 0; }
    virtual bool gainAutomatic() const { return gainAuto; }
    virtual void setGainAutomatic(bool on) { gainAuto = on; }
    virtual bool hasOffset() const { return false; }
    virtual double offset() const { return 0; }
    virtual bool offsetAutomatic() const { return offsetAuto; }
    virtual int setOffsetAutomatic(bool) { return 0; }
    virtual bool capturesTwoChannelsPerExposure() const { return false; }
    virtual bool splitView() const { return false; }
    // Whether n channels are taken in one exposure: the filter drive's answer.
    virtual bool channelsInOneExposure(int n) const { return filterDrive ? filterDrive(n) : false; }
    std::function<bool(int)> filterDrive;
    // The z drive, when there is one.
    std::optional<ZDrive> zDrive;

    // ---- the camera block of the 868-byte image header record: bytes 644-755,
    // the camera type code (int32) and 108 bytes of the driver's parameters
    static constexpr int cameraBlockAt = 644, cameraBlockSize = 112;
    // Apply and fill the driver's part of a camera block (the block starts at its type code).
    virtual int cameraParamsFromHeader(const std::uint8_t* block) { (void)block; return 0; }
    virtual void cameraParamsToHeader(std::uint8_t* block) { (void)block; }
    // Fills a camera block: this camera's type code (big-endian unless
    // hostOrder), the parameter bytes cleared, then the driver's.
    void packCameraBlock(std::uint8_t* block, bool hostOrder);
    // Unpacks an image header record written by this kind of camera: 256 and
    // the image unchanged when its camera type code (at 644, big-endian unless
    // hostOrder) is another camera's. A record in host order, unpacked into the
    // image itself (no target), also gives the driver its parameter bytes.
    using BioImage::unpackHeader;
    virtual int unpackHeader(const std::uint8_t* header, bool paramsOnly, bool hostOrder, const void* target);
    // Packs the image header record with this camera's block.
    using BioImage::packHeader;
    virtual void packHeader(std::uint8_t* header, bool hostOrder);

    // ---- buffers
    virtual int allocateFrameBuffer();
    virtual void releaseFrameBuffers();
    std::int64_t acquiredFrameCount() const { return acquiredFrames.load(); }
    std::int64_t loadedFrameCount() const override { return acquiredFrames.load(); }
    std::int32_t setChannelCount(std::int32_t n) override;
    int sizeFrameBuffer(heapT<unsigned char>& buffer) const;

    // ---- geometry
    vec2<std::int32_t> setBinning(vec2<std::int32_t> b) override;
    virtual std::int32_t setBinningX(std::int32_t n) { return setBinning({n, binning.y}).x; }
    virtual std::int32_t setBinningY(std::int32_t n) { return setBinning({binning.x, n}).y; }
    virtual std::int32_t setSquareBinning(std::int32_t n) { return setBinningY(setBinningX(n)); }
    rectT<int> intersectRect(const rectT<int>& r) const override;
    virtual rectT<int> clipToSensor(const rectT<int>& r) const;
    virtual rectT<int> readoutRect(std::int64_t subImage) const { return subRect(subImage); }
    int maxSubRects() const override { return 1; }

    // ---- timing
    virtual std::int32_t exposuresPerFrame() const { return wavelengthCount; }
    virtual std::int64_t frameIntervalTicks() const;
    void setExposureTicks(std::int64_t n) override;
    void setFrameIntervalTicks(std::int64_t n) override;
    std::int64_t frameIntervalOrExposure() const override { return frameIntervalTicks(); }
    int averageCountAt(std::int64_t frame) const override;
    double maximumExposureMs() const { return timeUnitMs() * 134217727.0; }
    bool isExposureResolvable(double ms) const { return timeUnitMs() <= ms; }
    int setFrameTime(double a, double b)
    {
        frameTimeUs = a + b;
        return 0;
    }
    virtual int measureFrameTime();
    int constantSeven() const override { return 1; }
    std::int64_t elementCount() const override { return 1; }
    int reloadFromFile(int, std::int64_t, int, int) override { return 270; }

    // ---- device operations (a driver overrides them)
    virtual int deviceStart(int mode, double speed) { (void)mode, (void)speed; return 0; }
    virtual int deviceArm() { return 0; }
    virtual int pollFrame(bool& busy) { busy = false; return 0; }
    virtual int readFrame() { return 0; }
    virtual int deviceStop() { return 0; }
    virtual int abort() { return deviceStop(); }
    virtual int snapInto(heapT<unsigned char>&) { return 270; }
    int startSnap();
    // Arms, polls until the frame is ready (268 when it is not within the
    // exposure time and readoutLimitSeconds) and reads it under the transfer lock.
    int grabFrame();
    virtual double readoutLimitSeconds() const { return 10.0; }
    virtual int moveToPlane(std::int64_t plane);
    void setParameter(const std::string& key, const kv::Value& value);
    virtual std::string cameraSettingsText() const { return std::string(); }
    // The driver's own status word: not 0 while the camera is held by
    // something else (no driver: 0).
    virtual std::int32_t cameraStatusWord() const { return 0; }
    // The driver's configuration dialog for a parent window: 0, or 257 when
    // cancelled or when the camera has none.
    virtual bool hasConfigDialog() const { return false; }
    virtual int configDialog(kv::host::Window* parent) { (void)parent; return 257; }
    // The camera's share of a message (code and its first argument) that its
    // window left: 0 or 256 when taken, 270 to pass it on (no driver: 270).
    virtual int handleCameraMessage(std::int64_t code, std::int64_t item) { (void)code, (void)item; return 270; }
    // The camera image's handler of a message that a window showing it (the
    // movie recorder) left: the camera's share first, then the image's
    // commands (handleMessage) for what the share passes on. Save As stays
    // 270: the live image never saves itself.
    int handleLiveImageMessage(messageT* m);
    // Brings the image back to the camera's start state before it is set up
    // anew (a camera dialog's live image overrides it; no driver: nothing).
    virtual void resetDeviceState() {}

    // ---- the running average of the last N frames (the live picture)
    // N: 1 or less averages nothing (a live image gives its averaging number).
    virtual std::int32_t averageNumber() const { return 1; }
    // Empties the ring and the sums for the current frame format and N: 0, or
    // 266 ("Memory shortage for average frame buffer. Reduce average number.")
    // with both buffers released.
    int prepareAverage();
    // Replaces frame 0 by the mean of the last N frames (of all frames so far
    // while the ring fills): 0; 256 and the frame untouched when the buffers do
    // not fit the frame (prepareAverage must follow every change of size, type or N).
    int averageFrame();
    void releaseAverageSums();
    std::vector<unsigned char> averageRing;      // N frames, slot k at k x frame bytes
    std::vector<std::int64_t> averageSumsInt;    // 32-bit integer pixels: exact 64-bit sums
    // Pixels of up to 16 bits: sums of at most 32768 frames cannot leave 32 bits (exact too).
    std::vector<std::int32_t> averageSumsSmall;
    std::vector<double> averageSumsFloat;        // float pixels: sums kept as floating point
    std::int32_t averageRingIndex = 0;           // the slot of the oldest frame
    std::int32_t averageFill = 0;                // frames in the ring, 0 to N
    std::int32_t averagePreparedN = 0, averagePreparedType = 0;
    std::int64_t averageFrameBytes = 0;

    // The movie recorder showing this camera, told whenever the image is
    // invalidated (any thread; none: no recorder).
    std::function<void()> invalImageView;
    void setNeedsDisplayInRect(const windowRect* r) override;

    // The local date and time of the frame a movie recorder is recording, set
    // by its worker for each recorded frame and cleared after the recording
    // (empty: none).
    void setFrameTimeStampText(std::string text)
    {
        std::lock_guard<std::mutex> g(timeStampLock_);
        timeStampText_ = std::move(text);
    }
    std::string frameTimeStampText() const
    {
        std::lock_guard<std::mutex> g(timeStampLock_);
        return timeStampText_;
    }

    // ---- members
    std::uint8_t stateBytes[2] = {0, 0};
    std::mutex transferLock;
    std::unique_ptr<DeviceCommonParams> deviceParams_;
    std::atomic<std::int64_t> acquiredFrames{0};
    std::int64_t afterAcquired[3] = {0, 0, 0};
    bool gainAuto = false, offsetAuto = false, thirdSwitch = false;
    bool headerSwitch4 = false, headerSwitch5 = false;
    std::int32_t cameraChoice = 1;
    std::int32_t actualFrameMs = -1;
    double frameTimeUs = -1;
    kv::Value parameters;
    kv::dispatch::Semaphore grabSemaphore{1};
    heapT<unsigned char> cameraBuffers[2];
    bool started = false;
    std::int32_t stateWord = 0;

private:
    mutable std::mutex timeStampLock_;
    std::string timeStampText_;
};

// Timing helpers of the acquisition code.
struct MachTimer {
    double seconds = 0, second = 0;
};
// Stores the monotonic clock in seconds into the timer's first value and 0 into the second.
void machTimeNow(MachTimer& timer);
// Wakes every waiter of the holder's semaphore, then drops it.
void releaseSemaphore(std::unique_ptr<kv::dispatch::Semaphore>& holder);

#pragma once
// The instruments' common base: every part of the microscope that the program
// moves or switches. An element has discrete named positions, a continuous
// value with a range, or both; the base clamps, skips moves to where the
// element already is, locks every device access, keeps the last position and
// value in the user defaults, keeps a time-based busy state with a wait for
// it, names positions, connects with its parent and children, and lives in
// one global list that the application empties at quit.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "containers/listT.h"
#include "foundation/LastValueCue.h"
#include "platform/status.h"
#include "platform/value.h"

class windowT;

// The user-given position names: entry i names position i.
class DeviceElementPosNameController {
public:
    std::vector<std::string> posNames;
    // The names as stored in the user defaults: a keyed archive of
    // {"posName": [{"name": ...}, ...]}.
    kv::Bytes archive() const;
    // False when the bytes are not such an archive (the names stay as they are).
    bool unarchive(const kv::Bytes& bytes);
};

class DeviceElement {
public:
    // registerInList: the element joins the global device list.
    explicit DeviceElement(bool registerInList);
    virtual ~DeviceElement();
    DeviceElement(const DeviceElement&) = delete;
    DeviceElement& operator=(const DeviceElement&) = delete;

    virtual std::string name() const { return ""; }
    // The user's name of the position, else its 1-based number; "" without positions.
    virtual std::string positionName(long position) const;
    // A description of the position: its name (null without positions).
    virtual kv::Value positionInfo(long position) const;
    virtual std::recursive_mutex& lockObject() { return lock; }
    virtual kvStatus openDevice() { return 0; }
    virtual bool isConnected() const { return connected; }
    // Disconnects the parent.
    virtual void closeDevice();
    // Drives every child whose move was deferred to its pending position. 0.
    virtual kvStatus applyPendingMoves();
    virtual std::int32_t firstPosition() const { return 0; }
    virtual std::int32_t lastPosition() const { return -1; }
    virtual kvStatus driveToPosition(std::int32_t position, std::int32_t option, float durationMs);
    virtual kvStatus moveToPosition(std::int32_t position, bool wait, std::int32_t option, float durationMs);
    virtual long reservedQueryA() const { return 0; }
    virtual std::string unit() const { return ""; }
    virtual float minValue() const { return 0; }
    virtual float maxValue() const { return 0; }
    // 270: the element has no continuous value.
    virtual kvStatus driveToValue(float value, float durationMs);
    virtual kvStatus moveBy(float delta, float durationMs, bool wait);
    // Busy while fewer than moveDuration seconds have passed since lastMoveTime.
    virtual kvStatus isBusy(bool& busy);
    virtual bool hasPositions() const { return lastPosition() - firstPosition() + 1 > 0; }
    // The position-name dialog: 0 confirmed, 257 cancelled, 270 without a user interface.
    virtual kvStatus configure(windowT* parentWindow);
    virtual long reservedQueryB() const { return 0; }
    virtual void reservedHook() {}

    // The continuous move: clamped into the range, skipped when already there.
    kvStatus moveTo(float value, float durationMs, bool wait);
    // Waits until the element is no longer busy: 0, or 268 when timeoutSeconds pass first.
    // Sleeps between looks; a lock held by another thread counts as busy.
    kvStatus waitUntilIdle(double timeoutSeconds);

    // Connecting: the parent first, then the device, then the children; the
    // position names come from the user defaults. 0 when already connected.
    kvStatus connect();
    // Disconnecting (only when connected): the parent, the names stored, the
    // children, then the device closes under the element's lock.
    void disconnect();
    // Reads the names stored under positionNamesKey; 256 when none can be read.
    kvStatus loadPositionNames();
    std::string positionNamesKey() const { return "DeviceElement_" + name() + "_posname"; }

    // Settings changed since the last save, and their saving (at quit).
    virtual bool settingsChanged() const { return false; }
    virtual void saveSettings() {}
    static void savePrefsIfChanged(DeviceElement* element);

    // Every registered element in the order made.
    static listT<DeviceElement*>& deviceList();

    // The dialog that names positions, run by configure when a user interface
    // installed one: answers the tag that ended it (1 OK, 2 Cancel).
    using ConfigureHost = std::function<long(DeviceElement& element, windowT* parent)>;
    static inline ConfigureHost configureHost;

    bool connected = false;
    std::int32_t currentPosition = -1;
    float currentValue = 0;
    listT<DeviceElement*> children{0, 1000};
    std::recursive_mutex lock;
    std::string positionDefaultsKey; // empty: the position is not stored
    std::string valueDefaultsKey;    // empty: the value is not stored
    DeviceElementPosNameController posNameController;
    DeviceElement* parent = nullptr;
    double lastMoveTime;       // seconds of the device clock
    double moveDuration = 0;   // seconds
    bool movePending = false;
    bool holdMoves = false;
    std::int32_t pendingPosition = 0;
    std::int32_t pendingOption = 0;
    float pendingDurationMs = 0;
    LastValueCue<int> positionCue;
    LastValueCue<float> valueCue;

private:
    bool registered_ = false;
};

// The table behind the position-name dialog.
class DialogDeviceElementPosNameConfig {
public:
    explicit DialogDeviceElementPosNameConfig(DeviceElement* e = nullptr) : element(e) {}
    void setDeviceElement(DeviceElement* e) { element = e; }
    long numberOfRows() const;
    // Column 1 shows the row's number, any other the position's name.
    std::string objectValue(long column, long row) const;
    // Only column 2 edits: missing entries up to the row are added, each named
    // with its own 1-based number, then the row takes the text.
    void setObjectValue(const std::string& text, long column, long row);
    DeviceElement* element;
};

class MicroscopeController;

// The excitation filter in front of the camera: dark, F1, F2 and further
// positions. Moves reach the device only when the drive has a motor.
class FilterDrive : public DeviceElement {
public:
    FilterDrive() : DeviceElement(true) {}

    std::string name() const override { return "filter drive"; }
    // "dark", "F1", "F2", "extra 1 (F3)", "extra 2" for 0 to 4, "extra 3" for any other.
    std::string positionName(long position) const override;
    kv::Value positionInfo(long position) const override;
    kvStatus moveToPosition(std::int32_t position, bool wait, std::int32_t option, float durationMs) override;

    virtual long filterReservedA() const { return 0; }
    virtual void filterReservedHookA() {}
    virtual long filterReservedValue() const { return 5000; }
    virtual bool hasDurationFactors() const { return false; }
    virtual void filterReservedHookB() {}
    virtual kvStatus filterReservedStatusA() { return 270; }
    virtual kvStatus selectFilter(void* requester, std::int32_t position, bool wait);
    virtual long controllerQuery() const;
    virtual long filterReservedB() const { return 0; }
    // The motor reaches dark, F1 and F2 only.
    virtual bool motorServesPosition(std::int32_t position) const { return position >= 0 && position <= 2; }
    virtual long filterReservedC() const { return 0; }
    virtual kvStatus filterReservedStatusB() { return 270; }
    virtual kvStatus filterReservedStatusC() { return 270; }
    virtual kvStatus filterReservedStatusD() { return 270; }
    virtual void filterReservedHookC() {}
    virtual long filterReservedD() const { return 0; }
    virtual MicroscopeController* microscopeController() const;

    // The exposure factor of a position: 1 for F1, else its durationFactors entry.
    float durationFactor(long position) const;

    // The drive's two parameter records (40 and 200 bytes); the first 16-bit
    // word of the first is the drive's identifier. This drive keeps nothing
    // else in them: applying accepts them, filling writes the identifier.
    static constexpr std::size_t kParamRecordSize = 40;
    static constexpr std::size_t kParamRecord2Size = 200;
    virtual std::int16_t identifier() const { return 0; }
    virtual kvStatus applyParamRecords(const std::uint8_t* record, const std::uint8_t* record2);
    virtual void fillParamRecords(std::uint8_t* record, std::uint8_t* record2) const;
    // Brings the drive to its start state once it is open; 0 on success.
    virtual kvStatus initialise(int a, int b, bool wait, int c);

    bool motorized = false;
    bool inUse = false; // the settings' use switch
    // Factors of position 0 (dark), 2 (F2), 3, 4 and of every other position.
    float durationFactors[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

// The program's instrument pointers, cleared at quit.
struct deviceGlobals {
    static FilterDrive* filterDrive;
    static DeviceElement* focusDevice;
    static DeviceElement* instrument1;
    static DeviceElement* instrument2;
    static MicroscopeController* microscope; // none unless a frame is attached
};

// The filter drive's settings in the preferences ("FilterDrive_%d" with the
// identifier): both parameter records, the five durations ("kDur", 20 bytes,
// little-endian floats) and the use switch ("useSw").
kvStatus loadFilterDrivePrefs(FilterDrive& drive);
void storeFilterDrivePrefs(const FilterDrive& drive);
// The filter-drive part of a camera dialog's 2766-byte panel record: the
// device-parameter flag from byte 2218; with the drive's identifier at byte
// 2234 the records at 2234 and 2320, the use switch at 2216 and the durations
// at 2546 (four) and 2562 (the fifth, each 0 or less taken as 1); otherwise,
// or when the records are refused, the drive's own stored settings.
static constexpr std::size_t kCameraPanelRecordSize = 2766;
kvStatus applyPanelFilterDrive(FilterDrive& drive, const std::uint8_t* record, bool& deviceParamFlag);
// Opens the drive and initialises it (closing it again when that fails); with
// report, a failure other than a cancel is shown as "Filter drive does not
// respond! (%@)". The status.
kvStatus connectFilterDrive(FilterDrive& drive, bool report);

// Quit: every registered element disconnects, then the list is emptied from the front.
void closeAllDeviceElements();

// Hooks of camera acquisition around the launch and the quit.
namespace cameraLaunchHooks {
int afterFilterDrive();
void afterCameraDialogs();
int onlineMode();
void quit();
} // namespace cameraLaunchHooks

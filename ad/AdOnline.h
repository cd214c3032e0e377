#pragma once
// AdOnline: the live A/D window ("on-line Vavedez"). A record window whose
// record is filled by a board instead of a data file: a sweep is requested
// (the record's rows go to the board), started, drawn while its points arrive
// and finished by the window's 0.05 s timer tick; single sweeps, repeated
// sweeps (auto trigger, with an interval formula and a count) and externally
// triggered sweeps. Each finished sweep can be saved as a record of an A/D
// data file. The program keeps one such window for its whole run.
//
// The board is a sample source (devices/SimulatedAdBoard.h); without one given
// the window drives its own simulated board ("Dummy A/D", board type 7) with a
// paced delivery. The window's clock (the device clock unless one is given)
// times the sweeps, the repeat interval and the read-outs, so tests run on a
// virtual clock.
//
// Messages it sends: 31063 when its window was shown, 31064 when it was hidden.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ad/AdDialog.h"
#include "ad/AdOnlineSettings.h"
#include "ad/AdOnlineStimulus.h"
#include "ad/AdOnlineSweep.h"
#include "ad/StimParam.h"
#include "containers/geometry.h"

class DeviceClock;
class SimulatedAdBoard;

class AdOnline : public AdDialog, public AdOnlineStimulusOwner, public StimParamSettingsHost {
public:
    static constexpr std::int64_t msgShown = 31063;
    static constexpr std::int64_t msgHidden = 31064;
    static constexpr std::int64_t msgPressStop = 31004;
    static constexpr int slotCount = 10;

    // One board input: its channel settings and whether it is recorded and offered.
    struct InputSlot {
        AdUnitRecord unit;
        bool selected = false;
        bool available = true;
    };
    // A level read-out beside the sweep view (tags 67 and 68).
    struct LevelLabel {
        bool changed = false;
        std::string text;
        std::string shown;
    };

    // source: the board (the window's own paced simulated board when null);
    // clock: the device clock when null.
    explicit AdOnline(AdSampleSource* source = nullptr, DeviceClock* clock = nullptr);
    ~AdOnline() override;

    // The program's on-line window (made at launch), none before.
    static AdOnline*& shared();
    // Makes the on-line window's controller (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeOnlineController();
    // Evaluates the repeat interval formula (installed by the program); without
    // it only a plain number is understood. None when the text does not evaluate.
    static std::function<std::optional<double>(const std::string&)>& formulaEvaluator();

    // ---- the stimulator
    // Makes the window's stimulator (installed by the program); none without one.
    static std::function<std::unique_ptr<AdOnlineStimulus>(AdOnlineStimulusOwner&)>& makeStimulator();
    AdOnlineStimulus* stimulator() { return stimulator_.get(); }
    bool hasLiveController() const override { return const_cast<AdOnline*>(this)->hasController(); }
    AdConv* onlineRecord() override { return this; }
    std::int32_t sweepCount() const override { return sweepCounter; }
    bool isAcquiring() const override { return sweep_.acquiring; }
    void stopAcquisition() override { handleControl(2028); }
    void startAcquisition() override { handleControl(2007); }
    bool stimparamToComment() const override { return stimulusComment; }
    void setStimparamToComment(bool on) override { stimulusComment = on; }

    // ---- the stimulus parameter sets (ad/AdOnlineStimParam.cpp)
    // The library of the outline beside the controls.
    StimParam stimparam;
    // A unit takes the window's settings: the header, the settings record, the
    // whole x, y, z texts and the input slots.
    void fillUnit(StimParamUnit& unit) override;
    // Applies a unit with the window places kept (settingsFromRecord).
    int applyUnit(const StimParamUnit& unit) override { return applyUnit(unit, true); }
    // Applies a unit: its input slots, then its two records, then (when texts
    // is set) the stimulator's parameter texts. The preference file gives the
    // window its settings this way, with keepWindows false.
    int applyUnit(const StimParamUnit& unit, bool keepWindows, bool texts = true);
    // Selecting a unit: the unit's settings with the trace places (and, when
    // kept, the hardware gains) of the window as they were; 0 or the error of
    // the copy or of the allocation.
    int applyStimulusSet(const StimParamUnit& unit);
    int applySelection(const StimParamUnit& unit) override { return applyStimulusSet(unit); }
    // The library stored with the preferences: under "AdOnlinePref", the
    // board name's entry, "stimulator"; else from the resource bytes. 256 when
    // neither holds one.
    int readStimulusLibrary(const std::vector<std::uint8_t>* resource);
    // The library's bytes, also placed under "stimulator" in the board's entry
    // of "AdOnlinePref"; none while the window is not open.
    bool writeStimulusLibrary(std::vector<std::uint8_t>& out);
    bool stimulusLibraryRead = false;

    // ---- settings
    // The window's and its stimulator's settings as the record's 692-byte
    // header and the 3200-byte settings record.
    void settingsToRecord(std::uint8_t* header, std::uint8_t* settings);
    // Applies them; the window keeps its board type and data id, both repeat
    // modes end, and with keepWindows the window places and the switches of
    // windows, gains and comments stay. 0, or the error of the header.
    int settingsFromRecord(const std::uint8_t* header, const std::uint8_t* settings, bool keepWindows);

    // ---- inputs
    // Packs the selected, available slots into the record's channels (at most
    // eight; slot 0 becomes selected when none is).
    void slotsToRecord();
    // The record's channel settings back into the selected, available slots.
    void slotsFromRecord();
    int selectedInputCount() const;
    // "%d input%s": the input menu's first item.
    std::string inputMenuTitle() const;
    // An item of the input menu (tags 1 to 8 the inputs 1 to 8, 100 and 101
    // the two extra inputs): toggles the input, unless it is the only one.
    void chooseInput(long itemTag);

    // ---- the sweep cycle
    // 0; 256 busy, without samples or refused by the board; -108 no memory.
    // elapsedUs (optional) receives the microseconds the request took.
    int startSweep(bool fullRedraw, std::int64_t* elapsedUs, bool startNow);
    int startNow();
    // 0, or 256 after an overflow (with the alert "Buffer overflow!").
    int finishSweep(bool refreshControls);
    // Starts a sweep now, draws it while it arrives and finishes it.
    void runSweep();
    // Draws the points that arrived since the last call into the sweep bitmap:
    // 256 without samples or bitmap, else 0.
    int drawNewPoints();
    void enableSweepControls(bool acquiringNow);
    void idle() override;
    // The tick's correlation refresh: while the correlation window shows its fit
    // tab, the points that arrived since the last refresh are correlated (every
    // tick while acquiring; while waiting for the start, past 100 new points and 200 ms).
    void refreshCorrelation();
    std::int32_t pointsAcquired() const { return sweep_.pointsAcquired(); }
    std::int64_t samplesAvailable() const override { return sweep_.acquiring ? pointsAcquired() : points; }
    std::int64_t bytesAcquired() const { return std::int64_t(pointsAcquired()) * channelCount * 2; }
    bool waitingForStart() const { return sweep_.waitingForStart; }
    bool acquiring() const { return sweep_.acquiring; }
    // While acquiring, finishes the sweep; 0 (never locked).
    int stopIfAcquiring();
    AdOnlineSweep& sweep() { return sweep_; }
    AdSampleSource& source() { return *source_; }
    // The window's own simulated board; none when a source was given.
    SimulatedAdBoard* simulatedBoard() { return ownBoard_.get(); }

    // ---- controls and status
    // The on-line window's own controls; false for another tag.
    bool handleControl(long tag);
    bool doCommand(long tag) override;
    // The repeated-sweep commands: 16 multi-sweep, 44 mean, 53 mean into
    // multi-sweep; each runs its count of sweeps. 0 or the failing status.
    int repeatSweepCommand(long tag);
    // A sweep started by the camera acquisition (its start signal follows when
    // startNowFlag is off); sweepIndex >= 0 sets the sweep counter first.
    // 0, 256 without samples, or the error of the start.
    int startSweepWithCamera(std::int64_t* elapsedUs, bool startNowFlag, std::int32_t sweepIndex);
    // The hardware gain dialog: gain (per board count), unit and offset of the
    // eight inputs, and whether a stimulus set keeps them. 0, 257 cancelled,
    // 256 without the dialog.
    int hardwareGainDialog();
    void refreshControls(bool withStimulator);
    void refreshControl(long tag);
    void afterSweep();
    void showLevelLabels();

    // ---- the record
    int allocateRecord();
    int allocateData() override;
    void releaseData() override;
    // Mode 2 saves the live sweep as a new record of its data file.
    int saveToDataFile(int mode) override;
    int saveBackHeader(bool) override { return 0; }
    // Applying a channel's display position stores its trace position.
    void channelDisplayChanged(int channel, double x) override;

    // ---- window
    // Loads the on-line window (hidden) when it has none: 0 or 256.
    int openOnlineWindow();
    void setVisible(bool show) override;
    void hide();
    void close() override { hide(); }
    void requestClose() override { hide(); }
    bool canClose() override { return true; }
    int message(messageT* m) override;
    void updateWindowControls(bool markDirty) override;
    void windowImage(bool skipDrawing) override;

    // ---- fields
    InputSlot slots[slotCount];
    double scrollWidth = 1.0;
    bool externalTrigger = false;
    bool autoTrigger = false;
    rectT<double> onlineFrame{50, 50, 627, 328};
    rectT<double> stimulatorFrame{100, 100, 466, 464};
    bool scrollDisplay = false;
    bool scrollWindowOn = false;
    bool windowShown = true;
    bool stimulatorShown = true;
    std::string intervalFormula;
    double repeatStartSec = 0;  // the repeat timer, on the window's clock
    double repeatDelaySec = 0;
    bool repeatUnlimited = true;
    std::int32_t repeatCount = 1;
    bool autoSave = false;
    bool stimulusComment = false;
    bool onlineEventDetect = false;
    std::int32_t detectionProgress = 0;
    bool keepHardwareGains = true;
    bool keepTracePosition = false;
    float tracePositions[maxChannelCount] = {};
    std::int32_t drawnPoints = 0;
    bool singleSweepPending = false;
    std::int32_t sweepCounter = 0;
    bool inIdle = false;
    LevelLabel levelLabels[2];
    bool saveAfterSweep = false;

private:
    double now() const;
    // The repeat interval in seconds (0 when the formula does not evaluate).
    double repeatInterval() const;
    void stopRepeatRun();
    void readLevels();
    // The display position moves so that the mean of samples 10..19 keeps the
    // stored trace position; true when a channel moved.
    bool followTracePositions();
    void setLevelText(int label, int channel, double counts);
    // Detects events over the points that arrived since the last scan; false
    // when there were none (or no detector).
    bool detectNewPoints(bool finalize);

    std::unique_ptr<AdOnlineStimulus> stimulator_;
    std::unique_ptr<SimulatedAdBoard> ownBoard_;
    AdSampleSource* source_;
    DeviceClock* clock_;
    AdOnlineSweep sweep_;
    double lastLevelSec_ = -1e9;
    double lastFftRefreshSec_ = -1e9;
    double lastCorrelationRefreshSec_ = -1e9;
    struct Snapshot {
        double sec = -1e9;
        std::int32_t values[maxChannelCount] = {};
    };
    std::array<Snapshot, 5> snapshots_{};
    int monitorVisits_ = 0;
};

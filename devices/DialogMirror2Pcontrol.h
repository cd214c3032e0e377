#pragma once
// The small control window of the two-photon path: it tunes the laser and
// moves its motor (through the laser link's mailboxes), sets the power,
// parks and moves the scan mirrors, switches the shutter, the epi shutter and
// the transmitted light, and polls the laser every 2 s on a worker.
#include <functional>
#include <string>
#include <vector>

#include "foundation/windowT.h"

class AOMcalibrationT;
class MaitaiLink;
class SpeedyDevice;

// The two-photon configuration dialog ("DialogMirror2Pconfig"): the mirrors'
// steady position (items 4 and 5, held while box 3 is on), the shutter (box
// 8), and the modulator's calibration (button 10) with its graph and range
// (item 11). Items 1 and 2 close it.
class DialogMirror2Pconfig : public windowT {
public:
    static constexpr long tagHold = 3, tagX = 4, tagY = 5, tagShutter = 8, tagCalibrate = 10, tagRange = 11;
    explicit DialogMirror2Pconfig(AOMcalibrationT* table) : calibration(table) {}
    // The table its graph shows.
    AOMcalibrationT* calibration;
    // Makes the dialog's controller with its graph (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeController();
    // Redraws the graph (installed by the toolkit side).
    static std::function<void(DialogMirror2Pconfig&)>& redrawGraph();
    // A calibration runs on a worker; meanwhile the dialog cannot be closed.
    bool calibrating = false;
    // What an item does while the dialog runs (the slide fields report here,
    // the other controls end a pass of the modal loop).
    std::function<void(long tag)> onItem;
    bool doCommand(long tag) override
    {
        if ((tag == tagX || tag == tagY) && onItem) {
            onItem(tag);
            return true;
        }
        return windowT::doCommand(tag);
    }
};

class DialogMirror2Pcontrol : public windowT {
public:
    static constexpr long tagLightPath = 17, tagPower = 18, tagOffsetX = 22, tagOffsetY = 23, tagShutter = 24,
                          tagCentre = 25, tagPanelSize = 30, tagTransmitted = 40, tagWavelength = 1001,
                          tagMotor = 1002, tagLineOne = 13, tagConfig = 41;
    // The option controls, and the control enabled while the camera served is idle.
    static constexpr long tagOptionFirst = 901, tagOptionLast = 905, tagCameraIdle = 16;

    // The three device fields: each hands its value to the object bound to it.
    static constexpr long deviceFieldTags[3] = {11, 12, 63};

    DialogMirror2Pcontrol(MaitaiLink* link, SpeedyDevice* scanner, std::string title = "two-photon control");
    ~DialogMirror2Pcontrol() override;
    // Every control window of the run, in the order they were made; each takes
    // the motor range the laser reports.
    static const std::vector<DialogMirror2Pcontrol*>& all();

    // ---- what the window serves (the program binds it)
    // The camera image the window serves: whether it acquires, and its
    // exposure adjustment re-anchored to a laser power (percent).
    struct LinkedCamera {
        virtual ~LinkedCamera() = default;
        virtual bool isAcquiring() const = 0;
        // Whether the image or the camera dialog it uses has its busy bit set.
        virtual bool isBusy() const = 0;
        virtual void reanchorExposure(double powerPercent) = 0;
    };
    LinkedCamera* linkedCamera = nullptr;
    // Whether the camera dialogs leave the mirrors alone: the offset fields
    // move the mirrors only then (installed by the program; none: no camera
    // dialog, the mirrors are free).
    static std::function<bool()>& camerasIdle();
    // Binds a device field (11, 12 or 63) to what takes its values; none
    // unbinds it. A field with nothing bound is hidden.
    void bindDeviceField(long tag, std::function<void(double)> take);
    // The motor field's slide range, with "%.2f" as its format.
    void setMotorRange(double lo, double hi);

    // The idle tick: the laser poll when due, then DAQ line 1 (control 13
    // enabled while it reads high).
    void idle() override;
    bool doCommand(long tag) override;

    // ---- the window
    // Makes the window's controller (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeController();
    // Loads the window from "DialogMirror2Pcontrol" (hidden) when it has none,
    // keeping its compact and full widths for the panel-size box: 0 or 256.
    int openControlWindow();
    // The window's title.
    const std::string& controlTitle() const { return title_; }
    // Listed in the Window menu (30065).
    int message(messageT* m) override;
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }

    // ---- the controls' actions
    void lightPath(int cell);                 // cell 2: state 1, cell 3: state 2, else 0
    void laserPower(double percent);
    void mirrorOffsets(double x, double y);   // limited to the mirror range
    // The mirrors to the offsets in fields 22 and 23 of the first control
    // window (its last offsets while it has no fields), limited to the range.
    void moveMirrorsToOffsets();
    void shutter(bool on);
    void centre(bool on);
    void transmittedLight(int state);
    void panelSize(bool large);
    // An option control acted: control 16 is enabled while the camera served
    // is not busy (nothing while none is served).
    void optionChanged();
    bool wavelength(const std::string& text);
    bool motorPosition(const std::string& text);
    // Starts the laser poll on a worker when it is due; true when it did.
    bool pollLaser(double now);
    // Runs the configuration dialog until item 1 or 2 closes it; then the
    // mirrors go back to the offsets and the shutter closes. 0, or 256 when
    // the dialog cannot be opened.
    int runConfiguration();
    // The dialog's mirror position, kept for the run.
    static double& configX();
    static double& configY();
    // Milliseconds the power settles before each calibration reading.
    int configSettleMs = 3000;

    double offsetX = 0, offsetY = 0;
    double widths[2] = {0, 0}, height = 0;
    bool lineOneHigh = false;
    bool daqAbsent = false;  // the DAQ reported no device at the last tick
    // The motor field's slide range and format, from the laser's limits.
    double motorFieldMin = 0.02, motorFieldMax = 96.98;
    std::string motorFieldFormat = "%.2f";

private:
    MaitaiLink* link_;
    SpeedyDevice* scanner_;
    std::string title_;
    std::function<void(double)> deviceFields_[3];
    void showDeviceFields();
};

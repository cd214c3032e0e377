#pragma once
// The small control window of the two-photon path: it tunes the laser and
// moves its motor (through the laser link's mailboxes), sets the power,
// parks and moves the scan mirrors, switches the shutter, the epi shutter and
// the transmitted light, and polls the laser every 2 s on a worker.
#include <atomic>
#include <functional>
#include <string>

#include "foundation/windowT.h"

class MaitaiLink;
class SpeedyDevice;

class DialogMirror2Pcontrol : public windowT {
public:
    static constexpr long tagLightPath = 17, tagPower = 18, tagOffsetX = 22, tagOffsetY = 23, tagShutter = 24,
                          tagCentre = 25, tagPanelSize = 30, tagTransmitted = 40, tagWavelength = 1001,
                          tagMotor = 1002, tagLineOne = 13;

    DialogMirror2Pcontrol(MaitaiLink* link, SpeedyDevice* scanner) : link_(link), scanner_(scanner) {}

    // The idle tick: the laser poll when due, then DAQ line 1 (control 13
    // enabled while it reads high).
    void idle() override;
    bool doCommand(long tag) override;

    // ---- the controls' actions
    void lightPath(int cell);                 // cell 2: state 1, cell 3: state 2, else 0
    void laserPower(double percent);
    void mirrorOffsets(double x, double y);   // limited to the mirror range
    void shutter(bool on);
    void centre(bool on);
    void transmittedLight(int state);
    void panelSize(bool large);
    bool wavelength(const std::string& text);
    bool motorPosition(const std::string& text);
    // Starts the laser poll on a worker when it is due; true when it did.
    bool pollLaser(double now);

    double offsetX = 0, offsetY = 0;
    double widths[2] = {0, 0}, height = 0;
    bool lineOneHigh = false;
    bool daqAbsent = false;  // the DAQ reported no device at the last tick
    // The motor field's slide range and format, from the laser's limits.
    double motorFieldMin = 0.02, motorFieldMax = 96.98;
    std::string motorFieldFormat = "%.2f";
    std::atomic<int> pollsFinished{0};

private:
    MaitaiLink* link_;
    SpeedyDevice* scanner_;
};

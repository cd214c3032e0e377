#pragma once
// The acousto-optic deflector scanner's tool window: it connects and sets up
// the photon-counting hardware (SPC modules and DCC detector cards through
// the photon-counting link), shows the cards' overload state, drives the
// modulator's RF driver and the stepping-motor z stage, switches DAQ lines 2
// and 3, and runs the beam-parking point test on a worker.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/AODcontrollerLines.h"
#include "devices/SerialDrivers.h"
#include "devices/SpcLink.h"
#include "foundation/windowT.h"

class SpeedyDevice;

class AODcontrollerT : public windowT {
public:
    static constexpr long tagFullHeight = 1100, tagPointTest = 1105, tagColumn = 1113, tagModulator = 1200,
                          tagFrequency = 1201, tagFrequencyShown = 1202, tagPower = 1203, tagPowerShown = 1204,
                          tagHome = 1401, tagZMode = 1402, tagZ = 1403, tagZMode0 = 1404, tagZMode1 = 1405,
                          tagLine3 = 1500, tagCentre = 1600, tagStopCamera = 1320, tagScannerOption = 1325,
                          tagZoom = 1332, tagScanSetting = 1800, tagShutdown = 2003, tagConnect = 2004,
                          tagSpcPanel = 2100, tagSecondCard = 20000;
    // The SPC field tags and the parameter numbers they set.
    static constexpr std::array<std::pair<long, int>, 12> spcFields{{{2101, 2}, {2102, 8}, {2103, 9}, {2104, 10},
                                                                    {2105, 11}, {2106, 12}, {2107, 4}, {2108, 5},
                                                                    {2109, 6}, {2110, 7}, {2111, 0}, {2112, 14}}};

    AODcontrollerT(SpcLink* link, SpeedyDevice* scanner);
    ~AODcontrollerT() override;

    // Makes the window's controller (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeController();
    // Loads the window from "AODcontroller" (hidden) when it has none: 0 or 256.
    int openControllerWindow();
    int message(messageT* m) override;
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }

    // What the window asks of the camera dialogs (installed by the program;
    // without them there is no camera dialog to ask).
    struct CameraDialogs {
        std::function<std::uint16_t()> firstStatus;   // the first dialog's status word
        std::function<void()> requestStop;            // sets the first dialog's stop request
        std::function<void()> refreshSettings;        // the first dialog's image settings from its controls
        std::function<bool()> idle;                   // both dialogs idle
        std::function<int()> confirmSave;             // the first dialog's unsaved data: 0 cancelled
    };
    CameraDialogs cameras;
    // Stops the first camera dialog's acquisition when one that can be stopped runs.
    void stopCameraAcquisition();
    // Whether the scanner option may change now (cameras idle, unsaved data
    // given up or kept); false puts the switch back.
    bool scannerOptionMayChange();

    bool doCommand(long tag) override;
    // While connected: the overload state of each active card, at most every 500 ms.
    void idle() override;

    // ---- the photon-counting hardware
    // Connects the link and sets the hardware up. Finding the slave runs on a
    // worker: meanwhile the connect button reads "cancel (N s)", N the seconds
    // the current wait has run, and pressing it (or the cancel key) ends the
    // search with the link unconnected. 0 when done or started.
    int connect();
    // The outcome of the last connection (0 connected and set up, 256 none,
    // 257 cancelled), set when it has ended.
    int connectStatus = 0;
    void disconnect();
    int setSpcField(long tag, double value);
    int dccControl(long tag);
    // The active card a panel tag addresses (none: not connected or no such card).
    DccCard* cardOf(long tag);
    // ---- the modulator driver
    int connectModulator(bool on);
    void applyModulator();
    // ---- the z stage
    int homeStage();
    int moveStageTo(int target);
    void zMode(int mode);
    // ---- the point test
    AodPointSettings pointSettings();
    int togglePointTest();
    // Whether a control sets a running test up again with the new settings:
    // the places, the column and the lines do; the durations wait for the next start.
    static bool restartsPointTest(long tag);

    SpcLink* link;
    SpeedyDevice* scanner;
    SpcState spc;
    SpcParams spcSettings{};
    std::vector<DccParams> dccSettings = std::vector<DccParams>(2);
    AOMdriver modulator;
    SigmaStageController stage;
    std::int32_t stagePosition = 0;
    AodPointTest pointTest;
    std::int32_t fullHeight = 0;
    // The scan-parameter records the scanner's helpers fill from this window.
    std::int32_t scanParams[2][6] = {{0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
    // When each card's overload state was last read (monotonic seconds).
    double lastOverloadRead[2] = {-1e9, -1e9};
    // The time source of the overload reads (monotonic seconds unless set).
    std::function<double()> now;

private:
    // Reaches the window from blocks queued by the point test's worker while it is there.
    std::shared_ptr<AODcontrollerT*> self_ = std::make_shared<AODcontrollerT*>(this);
    void showSpcParameters();
    void showCardPanel(int which);
    void enablePanels();
    // Sets the hardware up once the link is connected.
    int setUpConnected();
    // The server shuts down once the connection it waits for is made.
    bool shutdownWhenConnected_ = false;
    void connectionEnded(int status);
    int shutDownSlave();
};

#pragma once
// The process-wide options of the stack surface analysis: the particle report
// and its method, the standard-deviation masking and a few switches. Analysis
// tasks read the fields from worker threads while the dialog may write them on
// the main thread, so each field is an atomic value read and written whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "volume/display/DialogControls.h"

struct StackSurfaceAnalysisSettings {
    std::atomic<bool> report{true};
    std::atomic<bool> simpleMethod{true};
    std::atomic<std::int32_t> sdMode{0};  // 0 none, 1 along time, 2 in each frame
    std::atomic<bool> lineRegression{false};
    std::atomic<std::int32_t> timeWindow{0};
    std::atomic<float> sdFactor{3.0f};
    std::atomic<bool> extraFlag{false};
    std::atomic<bool> keepValueCube{false};
    std::atomic<bool> showSdStack{false};

    // The one record of the process.
    static StackSurfaceAnalysisSettings& shared();

    // The 22 bytes the 3-D view record keeps of it (u16 report, u16 simple
    // method, u16 sd mode, f32 sd factor, u16 option, u16 keep-value-cube,
    // u16 line regression, s32 time window, u16 show-sd-stack) in the byte
    // order given (native: little-endian).
    static constexpr int recordBytes = 22;
    void store(std::uint8_t* b, bool native) const;
    void restore(const std::uint8_t* b, bool native);
};

// The dialog "Dialog3DStackSurfaceAnalysis": check boxes and radio buttons by
// tag, the two fields (8 the k factor, 13 the time window).
using StackSurfaceSettingsDialogHost = DialogControls;

// Runs the settings dialog on the record: 0 after OK (the record updated),
// 257 after Cancel (unchanged).
int runStackSurfaceSettingsDialog(StackSurfaceAnalysisSettings& s, StackSurfaceSettingsDialogHost& host);

// The dialog on the process-wide record in the window the maker gives: 0 after
// OK, 257 after Cancel, 270 when there is no dialog window.
int runStackSurfaceSettingsDialog();

// Makes the host of the dialog window; installed by the window side. Without
// one the dialog answers 270.
std::function<std::unique_ptr<StackSurfaceSettingsDialogHost>()>& stackSurfaceSettingsDialogMaker();

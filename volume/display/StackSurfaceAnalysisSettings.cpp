/*
 * Keeps the one settings record of the process, converts it to and from its fixed 22-byte form,
 * and runs the dialog that edits it. The dialog loop works on the controls and two local choices
 * and writes the record only on OK, so Cancel needs no undo. Each field is stored on its own, so a
 * reader on another thread may see some new and some old values during an update.
 */
#include "volume/display/StackSurfaceAnalysisSettings.h"

#include <cstdio>
#include <cstdlib>

#include "image/document/headerBytes.h"

StackSurfaceAnalysisSettings& StackSurfaceAnalysisSettings::shared()
{
    static StackSurfaceAnalysisSettings s;
    return s;
}

void StackSurfaceAnalysisSettings::store(std::uint8_t* b, bool native) const
{
    headerBytes::Writer w{b, native};
    // The offsets are a file layout and must match restore: the float fills bytes 6 to 9, the time
    // window 16 to 19, and the last field ends at byte 22. The buffer must hold recordBytes bytes.
    w.u16(0, report ? 1 : 0);
    w.u16(2, simpleMethod ? 1 : 0);
    w.u16(4, std::uint16_t(sdMode.load()));
    w.f32(6, sdFactor);
    w.u16(10, extraFlag ? 1 : 0);
    w.u16(12, keepValueCube ? 1 : 0);
    w.u16(14, lineRegression ? 1 : 0);
    w.i32(16, timeWindow);
    w.u16(20, showSdStack ? 1 : 0);
}

void StackSurfaceAnalysisSettings::restore(const std::uint8_t* b, bool native)
{
    const headerBytes::Reader r{b, native};
    report = r.u16(0) != 0;
    simpleMethod = r.u16(2) != 0;
    // The 16 stored bits are read as signed, so 0xFFFF comes back as -1 and not 65535.
    sdMode = std::int16_t(r.u16(4));
    sdFactor = r.f32(6);
    extraFlag = r.u16(10) != 0;
    keepValueCube = r.u16(12) != 0;
    lineRegression = r.u16(14) != 0;
    timeWindow = r.i32(16);
    showSdStack = r.u16(20) != 0;
}


std::function<std::unique_ptr<StackSurfaceSettingsDialogHost>()>& stackSurfaceSettingsDialogMaker()
{
    // The program's dialog window; tests put a table of controls in its place.
    static std::function<std::unique_ptr<StackSurfaceSettingsDialogHost>()> maker =
        []() -> std::unique_ptr<StackSurfaceSettingsDialogHost> {
        return loadDialogControls("Dialog3DStackSurfaceAnalysis");
    };
    return maker;
}

int runStackSurfaceSettingsDialog()
{
    auto& maker = stackSurfaceSettingsDialogMaker();
    // An empty maker and a maker that returns no host both give 270, and the record is untouched.
    if (!maker)
        return 270;
    auto host = maker();
    return host ? runStackSurfaceSettingsDialog(StackSurfaceAnalysisSettings::shared(), *host) : 270;
}

int runStackSurfaceSettingsDialog(StackSurfaceAnalysisSettings& s, StackSurfaceSettingsDialogHost& h)
{
    h.setChecked(11, s.lineRegression);
    h.setText(13, std::to_string(s.timeWindow.load()));
    h.setChecked(14, s.showSdStack);
    h.setChecked(10, s.extraFlag);
    h.setChecked(9, s.keepValueCube);
    h.setChecked(3, s.report);
    char k[64];
    std::snprintf(k, sizeof k, "%.3f", double(s.sdFactor.load()));
    h.setText(8, k);
    // The radio choices live in locals until OK, and the top of the loop redraws both groups from
    // them after every action.
    bool simple = s.simpleMethod;
    int mode = s.sdMode;
    for (;;) {
        h.setChecked(4, simple);
        h.setChecked(5, !simple);
        h.setChecked(16, mode == 0);
        h.setChecked(6, mode == 1);
        h.setChecked(17, mode == 2);
        h.setEnabled(11, mode == 1);
        h.setHidden(12, mode != 1);
        h.setHidden(13, mode != 1);
        // This switch depends on mode 1 and on box 11, whose state is read anew on each round; an
        // action without a case of its own just brings the loop back here.
        h.setEnabled(14, mode == 1 && h.checked(11));
        h.setHidden(7, mode == 0);
        h.setHidden(8, mode == 0);
        switch (h.nextAction()) {
        case 1:
            // Text still being edited is committed first, so the two fields read below hold what
            // the user typed. Unreadable text becomes 0 in both.
            h.commitEditing();
            s.report = h.checked(3);
            s.simpleMethod = simple;
            s.sdMode = mode;
            s.sdFactor = std::strtof(h.text(8).c_str(), nullptr);
            s.lineRegression = h.checked(11);
            s.timeWindow = std::atoi(h.text(13).c_str());
            s.showSdStack = h.checked(14);
            s.extraFlag = h.checked(10);
            s.keepValueCube = h.checked(9);
            return 0;
        case 2: return 257;
        case 4: simple = true; break;
        case 5: simple = false; break;
        case 6: mode = 1; break;
        case 16: mode = 0; break;
        case 17: mode = 2; break;
        default: break;
        }
    }
}

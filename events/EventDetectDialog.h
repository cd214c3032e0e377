#pragma once
// The event detection dialog ("DialogEventDetect"): every parameter of an
// event detector, edited in place while the dialog runs modally, the
// detection run on the current trace and the event count of each of the four
// sets. Cancel restores the parameters and the result flag of the opening.
//
// Items by tag: per set b (k = 26 + 9 b) the enabled box k, the threshold,
// minimum width, slope window, end level and the two peak-averaging fields
// k+1..k+6, the event count k+7 and the colour well k+8; the spare time
// 101 + b, the hysteresis box 301 + b and the relative box 310 + b. Detector
// wide: 1 detect, 2 Cancel, 7 the unit, 10/11 the channel, 15/16 the range,
// 17 the shown range, 18/20/67 the display flags, 21 OK, 25 reset, 69 store as
// default, 71/72 redraw, 200/201 the trace, 202/9999 apply to all, 402 two
// passes, 405 the baseline method, 410/411 the automatic exclusion, the three
// rows (406, 64, 65), (407, 12, 408), (403, 404, 409) of the method's
// parameters, and 2000 copy.
#include <cstdint>
#include <functional>

#include "foundation/windowT.h"
#include "numeric/eventDetect.h"

class EventDetectDialog : public windowT {
public:
    EventDetectDialog(EventDetect* detector, int mode, int showApplyAll);

    EventDetect* detector;
    int mode, showApplyAll;
    const long rows[9] = {406, 64, 65, 407, 12, 408, 403, 404, 409};

    // What openDialog keeps for Cancel.
    EventDetect::ParamRecord backup{};
    bool backupHasResult = false;
    // The top-left point of the last dialog (from the top of the screen); -10000 before the first closes.
    static double savedX, savedY;

    // The periodic message of the main window goes to the trace's window.
    int message(messageT* m) override;
    double toolPanelsHeight() override { return 0; }
    double toolPanelsWidth() override { return 0; }
    void prepareSlideEdit(kv::host::View* control) override;

    // The opening: placement, title, the fields filled (before the modal run).
    void open();
    // Fills every field from the detector.
    void fillFields();
    // The items that follow the parameters (counts, colours, flags, buttons).
    void refreshDependents();
    // The baseline-method panel of the current method.
    void updateMethodPanel();
    // One item: 0 goes on, otherwise the item that ends the dialog (2, 21, 9999).
    long handleItem(long item);
    // Reads every field into the detector and stores the dialog's position.
    void readAllFields();
    // Runs the detection as item 1 does; 0 or its status.
    int detect();
    // The rate histogram switch and its settings (item 67): the sub-dialog
    // "DialogEventDetectPulseCount" with the bin width in seconds (6) and the
    // divisor (8); OK (1) takes them.
    void rateSettings();
    // Runs the dialog modally; the events of passThrough go on meanwhile.
    // 257 after Cancel, 9999 after "apply to all", else 0.
    int run(kv::host::Window* passThrough);

    // The controller of the dialog's window (the plain one when none is installed).
    static std::function<windowControllerT*()>& makeController();
    // The colour picker over a 16-bit colour: true when one was chosen.
    static std::function<bool(std::uint16_t rgb[3])>& colourPicker();
    // Shows a colour in a colour well.
    static std::function<void(kv::host::View*, const std::uint16_t rgb[3])>& showWellColour();
    // Puts the detector's tables of all sets on the general pasteboard (item 2000).
    void copyTables();

private:
    void show(long tag, bool shown);
    void enable(long tag, bool enabled);
    void setField(long tag, const char* format, double v);
    void detectorChanged();
};

// The dialog on a detector: EventDetect::openDialog's answer.
int runEventDetectDialog(EventDetect& d, int mode, kv::host::Window* passThrough, int showApplyAll);
// Makes the dialog the one every detector opens.
void installEventDetectDialog();

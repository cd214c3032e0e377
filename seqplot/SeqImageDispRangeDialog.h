#pragma once
// The display range dialog of a sequence plot ("Disp range...",
// "DlgSeqImagePlotDispRange"): the shown time range in the display unit, the
// value range, the frame interval; every change reaches the plot at once and
// Cancel puts everything back.
#include "foundation/windowT.h"

class SeqImage;
class SeqPlotCurFrame;

class SeqImageDispRangeDialog : public windowT {
public:
    SeqImageDispRangeDialog(SeqImage* image, SeqPlotCurFrame* plot);

    SeqImage* image;
    SeqPlotCurFrame* plot;

    // Runs the dialog: 0 after OK, 257 after Cancel (256 without its window).
    int run();
    // The fields that apply as they change (8, 9, 10, 11 and 19): true for them.
    bool doCommand(long tag) override;
    // Applies a new start or end given in the display unit; whether the range changed.
    bool startEdit(double value);
    bool endEdit(double value);
    // The opening (before the modal passes) and what the buttons do; the answer
    // ends the dialog (0 OK, 257 Cancel) or is 1 to go on.
    void open();
    int act(long tag);
    // The slide limits: the start up to the shown end, the end from the shown
    // start, both within the plot's full time range; the others +-1e10.
    void prepareSlideEdit(kv::host::View* control) override;

private:
    void showTimes();
    // The frame interval read-out in the display unit.
    std::string intervalText() const;
    void showValues();
    double factor() const;
    std::string timeFormat_, valueFormat_;
    double savedStart_ = 0, savedEnd_ = 0, savedLow_ = 0, savedHigh_ = 0;
    std::int32_t savedUnit_ = 0;
    float savedInterval_ = 0;
};

#pragma once
// The peak dialog: one floating window, shared by every A/D record window, in
// which the user sets up the four peaks of the record window it serves (the
// selected peak's channel, type, windows, averaging widths, fit kind, manual
// or automatic levels) and its peak plot, and reads the peak's value.
//
// AdPeakControls is the record window's peak part that the dialog serves:
// its current peak, its peak switch, its peak plot and what the dialog asks
// of the window (redraws, the changed mark, the event detector, the log).
// AdPeakDialog holds the dialog's controls, addressed by their tags.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ad/AdPeak.h"

namespace kv::host {
class Window;
}

class AdPeakPlot;
class AdPeakPlotIgor;

// The tagged controls of the dialog as its code sees them; the toolkit side
// implements them over the window's views.
class PeakDialogControls {
public:
    virtual ~PeakDialogControls() = default;
    virtual void show(long tag, bool shown) = 0;
    virtual void enable(long tag, bool enabled) = 0;
    virtual void setText(long tag, const std::string& text) = 0;
    // A number field, shown with "%g".
    virtual void setValue(long tag, double value) = 0;
    virtual double value(long tag) = 0;
    // Check boxes and radio buttons.
    virtual void setState(long tag, bool on) = 0;
    virtual bool state(long tag) = 0;
    // Pop-up menus: by item index, or by the item's own tag.
    virtual void selectIndex(long tag, int index) = 0;
    virtual int selectedIndex(long tag) = 0;
    virtual void selectItemTag(long tag, int itemTag) = 0;
    virtual int selectedItemTag(long tag) = 0;
    virtual void enableItem(long tag, int index, bool enabled) = 0;
    // A slide-edit field's limits and step (none: unlimited).
    virtual void setLimits(long tag, double low, double high, double step) = 0;
    virtual void clearLimits(long tag) = 0;
    virtual void setTextColour(long tag, const PeakColour& colour) = 0;
    // The box that holds the type selector and its neighbours.
    virtual void enableTypeBox(bool enabled) = 0;
};

class AdPeakControls;

class AdPeakDialog {
public:
    // The one dialog of the program.
    static AdPeakDialog& shared();

    // The window served, none until the first refresh.
    AdPeakControls* record = nullptr;
    // The window's controls; none until its window is loaded.
    PeakDialogControls* controls = nullptr;
    // The window itself: shown, hidden, titled, whether visible.
    std::function<void(bool)> setVisible;
    std::function<bool()> isVisible;
    std::function<void(const std::string&)> setTitle;
    std::function<void(bool)> showPlotPart;
    // The peak table of a multi-sweep window: a row per shown sweep, columns by
    // identifier (1000 the data id; 1001 + 2k and 1002 + 2k the two values of
    // peak setting k) with their titles; the copied text of the whole table.
    struct PeakTable {
        std::vector<std::pair<int, std::string>> columns;
        std::function<int()> rowCount;
        std::function<std::string(int row, int column)> cell;
        std::function<std::string()> text;
    };
    // Moves the window's top-left corner (screen coordinates from the top).
    std::function<void(double x, double y)> moveTo;
    // Places the window beside the record's window, over no other window
    // where the screen has room.
    std::function<void(kv::host::Window* record)> openBeside;
    // Shows the table beside the dialog's controls, or hides it (none).
    std::function<void(const PeakTable*)> showTable;
    // Makes the window and sets the members above; installed by the toolkit side.
    static std::function<bool(AdPeakDialog&)>& windowLoader();
    // Loads the window the first time it is needed: whether it has one.
    bool loadWindow();

    // The ranges of peak k of a peak plot changed: the range fields follow
    // when the plot is the served record's and k its current peak.
    void plotRangesChanged(const AdPeakPlot* plot, int k);
    // Closing the dialog switches the record's peak switch off.
    void requestClose();
    // The command of a control: the record's doPeakControl; false without a record.
    bool doCommand(long tag, int* status = nullptr);
};

class AdPeakControls {
public:
    // The record, its peak plot and the record window's current peak (0..3).
    AdPeakControls(AdPeak& record, AdPeakPlotIgor& plot, std::int32_t& current)
        : rec(record), peakPlot(plot), currentPeak(current)
    {
    }

    AdPeak& rec;
    AdPeakPlotIgor& peakPlot;
    std::int32_t& currentPeak;
    bool peakDialogOn = false;

    // What the dialog asks of the record window.
    std::function<bool()> windowVisible;
    std::function<std::string()> windowTitle;
    std::function<void()> redrawSweep;
    // The record's header is marked as changed (for the save-back).
    std::function<void()> markHeaderChanged;
    // Whether the process-wide independent peak parameters are in use.
    std::function<bool()> independentPeakParams;
    // The kinetics heading and the current peak's kinetics line.
    std::function<std::string(bool heading)> kineticsText;
    std::function<void(const std::string&)> appendToLog;
    // Event detection over samples first..last of a channel with the threshold:
    // the events' sample indices, or a status.
    std::function<int(int channel, std::int64_t first, std::int64_t last, double threshold,
                      std::vector<int>& events)>
        detectEvents;
    // The system colour picker: true when a colour was chosen; without it the
    // program's picker (colourPicker) opens.
    std::function<bool(PeakColour&)> pickColour;
    static std::function<bool(PeakColour&)>& colourPicker();
    // The replot of the peak plot over the data file's sweeps (control 18);
    // without it the control answers 270.
    std::function<int()> replot;
    // Dragging the current peak's level or window on the record's sweep view
    // from the dialog's row labels (which 0 the peak, 1 the baseline), with
    // the mouse where it is now: true when a drag started.
    std::function<bool(int which)> beginPeakDrag;
    std::function<void()> dragPeak;
    std::function<void()> endPeakDrag;

    AdPeak::Peak& peak() { return rec.peak(std::clamp(currentPeak, 0, 3)); }

    // Fills and shows or hides the dialog.
    void refreshPeakDialog(bool redraw);
    // The value panel of the current peak.
    void updatePeakPanel();
    // The range fields 38..41 from the peak plot's ranges of the current peak.
    void showPlotRanges();
    // The action of a dialog control: 0, or the failing step's status.
    int doPeakControl(long tag);
    // The event count of a type-10 peak (AdPeak::countEvents of the window).
    int countEvents(AdPeak::Peak& p);
    // The fitted curve's text of a fit peak.
    static std::string fitText(const AdPeak::Peak& p);
    // The warning of averaging widths too large for the measure window.
    static bool widthsTooLarge(const AdPeak::Peak& p);

private:
    AdPeakDialog& dialog() { return AdPeakDialog::shared(); }
    PeakDialogControls* controls() { return dialog().controls; }
    void commonEnding(bool measure, bool mark);
};

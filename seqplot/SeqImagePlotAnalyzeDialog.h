#pragma once
// The dialog of the plot analysis ("DlgSeqImagePlotAnalyze"): the measures,
// their windows, levels and parameters. While it runs the plot window stays
// live: every enabled window is a band on the plot that the mouse moves
// (dragging sideways) and widens or narrows (dragging down or up), and the
// dialog's fields follow.
#include <functional>
#include <optional>

#include "foundation/windowT.h"
#include "platform/dialogHost.h"

class SeqImage;
class SeqPlotAnalyze;

class SeqImagePlotAnalyzeDialog : public windowT {
public:
    SeqImagePlotAnalyzeDialog(SeqImage* image, SeqPlotAnalyze* plot);

    SeqImage* image;
    SeqPlotAnalyze* plot;
    bool modified = false;

    // The opening: fields and labels from the settings, the window shown to
    // the right of the plot's, the plot told that the dialog is open.
    void open();
    // The modal run after open(); answers the code that ended it (1 OK, 2 Cancel, 90 copy).
    long runModal();
    // The closing: on 1 and 90 the fields not applied as they change are read into the settings.
    void finish(long code);

    // The window bound fields apply their number at once (true for them).
    bool doCommand(long tag) override;
    // Brings the controls in line with the settings and redraws the plot.
    void updateAnalyzeDialog();
    // The handler of the modal run: a control's tag (0 for a plain event);
    // answers the code that ends the run, or 0.
    long analyzeDialogEvent(long tag, const kv::host::ModalEvent& event);
    // The mouse over the plot's core view (its coordinates, y downward);
    // true when the dialog took the event, false to pass it on to the plot.
    bool plotMouse(kv::host::Event::Type type, vec2<double> p);
    // What a slide field steps through: the window bounds between the data's
    // time range and the other bound of their pair, the other fields their ranges.
    void prepareSlideEdit(kv::host::View* control) override;
    // Shows a time field's setting again.
    void showSetting(long tag);

    // The decimals of a time field: from the number as shown (in the display
    // unit) and d significant digits.
    static int fieldDecimals(double shown, int digits);

    // Colours the measure boxes; installed with the dialog's window.
    static std::function<void(SeqImagePlotAnalyzeDialog&)> colorBoxes;

private:
    struct Selection {
        double* from;
        double* to;
        long fromTag, toTag;
    };
    double* timeSetting(long tag, int* digits, float** asFloat);
    std::optional<Selection> bandAt(double x);
    double xOfTime(double t) const;
    double timeOfX(double x) const;
    std::optional<Selection> selection_;
    vec2<double> last_{0, 0};
    bool moved_ = false;
    windowRect core_{0, 0, 0, 0};
};

// The analysis through the dialog: installs SeqPlotAnalyze::runDialog.
void installPlotAnalyzeDialog();

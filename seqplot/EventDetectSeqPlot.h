#pragma once
// The event detector of one ROI's trace in a sequence plot: its samples are
// the plot's values of that ROI (through the plot's filters), one per frame,
// at the frames' times; frames marked 'No Show' or beyond the image's frames
// are skipped.
#include "numeric/eventDetect.h"

class SeqPlot;
class SeqPlotBase;

class EventDetectSeqPlot : public EventDetect {
public:
    EventDetectSeqPlot() = default;
    // Binds the detector to its plot and ROI (unit 0).
    void bind(SeqPlotBase* owner, std::int32_t roiIndex)
    {
        plot = owner;
        roi = roiIndex;
        unit = 0;
    }

    // The image's time unit.
    std::int64_t timeUnitCode() const override;
    // "%" for values in percent of the baseline (dF/F0), else empty.
    std::string unitText() const override;
    // The time of the last frame; without one the frames at the nominal interval.
    double durationSec() const override;
    // The plot's frames and its shown time range.
    std::int64_t firstVisibleSample() const override;
    std::int64_t lastVisibleSample() const override;
    int setTimeRange(double start, double end) override;
    // Unsaved, and the image's parameters written back; the plot redrawn.
    void markChanged() override;
    // The dialog on the plot's first detector, which every ROI's follows; the
    // image's parameters count as changed unless it was cancelled.
    int openDialog(int mode, kv::host::Window* passThrough, int showApplyAll, void* unused = nullptr) override;
    // The image's pasteboard item with the current event's text for a layout:
    // the plot's title, then "roi:<n>, event# <n>, peak time:<t> <unit>".
    std::optional<kv::host::PasteboardWriter> ownerPasteboardItem() const override;
    // The other visible plots of the image, "<name> plot" each, in the image's order.
    std::vector<std::string> overlayChannelNames() const override;
    // The plot chosen by "DialogEventDetectInfoPeakDispOverlayChan" (1 the
    // first other visible plot) becomes the overlay, its axis covering its
    // values in the window and, around the first, half its own value span
    // rescaled to the graph: the span its plot area would show over the
    // graph's plot height at the plot's own value per pixel.
    bool setupGraphOverlay(std::int64_t timeUnitCode, double t, double from, double to, double graphPlotHeight,
                           vec2<double>& axisRange) override;
    // The overlay plot's values of this ROI over the window, skipped frames left out.
    void loadGraphOverlay(std::int64_t timeUnitCode, bool raw, double t, double from, double to,
                          std::vector<double>& x, std::vector<double>& y) override;
    std::int64_t samplesForTime(double ms) const override;
    double timeForSample(std::int64_t i) const override;
    bool isSampleExcluded(std::int64_t i) const override;
    float sampleValue(std::int64_t i) const override;
    // A correlation-coefficient plot detects on its coefficients but shows and
    // exports the trace they were computed from: its source plot's values.
    bool hasDisplayTrace() const override;
    float displayValue(std::int64_t i) const override;
    float displayValueForExport(std::int64_t i) const override;
    // The shown values (through the plot's filters) differ from the unfiltered
    // ones, so the event graph may show either.
    bool hasOwnDisplayValues() const override { return true; }
    float displayMaxValue() const override;
    float displayMinValue() const override;
    std::int64_t pointCount() const override;
    bool isLoaded() const override { return plot != nullptr; }
    vec2<double> visibleTimeRange() const override;
    // Asks the plot to repeat the detection on every ROI with these
    // parameters and marks the image's parameters for writing back.
    int detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize) override;
    // The shared defaults, keeping each set's enabled flag, the channel and the trace.
    void resetParameters() override;
    // "<plot title with filters>-<ROI number>".
    std::string sourceName() const override;
    // The folder of the plot's image.
    std::string sourceFolder() const override;
    // An ensemble window of the plot's sequence (its ROIs, or the spikes of
    // its correlation plots); 0.
    bool canMakeEnsemble() const override { return true; }
    int openEnsemble() override;
    // The plot's window, redrawn for the detector's views and controls.
    windowT* ownerWindow() const override;
    void refreshWindowControls() override { setNeedsDisplay(); }
    void setNeedsDisplay() override;
    // Every ROI's detector takes the sets of the first.
    bool setsFixed() const override { return true; }
    // Past the last event of the current set the next ROI with events in its
    // current set becomes the image's current ROI (every window is told) at
    // its first event; back before the first, the previous one at its last.
    // A plot of one ROI wraps within it; with no events anywhere nothing moves.
    void nextEvent() override;
    void previousEvent() override;
    // " / <count> (<current ROI>/<ROIs>)".
    std::string eventCountText() const override;
    // The ROI table of a set over every detector of the plot: a line per ROI
    // (its number, bounds in pixels and micrometres) followed by a line per
    // event of that ROI (its number and measures); empty without events.
    std::string eventsText(int set) const override;
    // The four sets' tables, each followed by an empty line; no headings.
    std::string allSetsText() const override;

    SeqPlotBase* plot = nullptr;
    std::int32_t roi = 0, unit = 0, reserved = 0;
    // The other plot laid over the event graph; none until chosen.
    SeqPlot* overlayPlot = nullptr;
};

#pragma once
// The spike-correlation plot: a sequence plot that runs a spike detection on
// every ROI trace of each plot unit, draws the detected spikes over the traces,
// owns a correlation window over the sequence's traces and a spike-timing
// browser that compares the spike trains, and stores all of it with the plot's
// settings. A companion plot shows each trace minus its detection's baseline.
// The correlation window and the spike-timing browser are the plot's own: they
// read its traces and detections, and it drives them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "numeric/spikeTimingBrowser.h"
#include "plot/correlation/CorrelationUI.h"
#include "seqplot/SeqChildPlot.h"
#include "seqplot/SeqPlots.h"

class SeqPlotWithCorrelation;

// The correlation window of a spike-correlation plot: its data source is the
// plot's sequence, whose sparse points are the units (one trace per point and
// channel). It also exports the all-poles (Burg) coefficients of a point's
// trace to Igor Pro.
class CorrelationSeqPlot : public kv::CorrelationUIonline {
public:
    // At most this many sparse points are correlated at once.
    static constexpr std::int64_t kMaxPixels = 30;

    explicit CorrelationSeqPlot(SeqPlotWithCorrelation* plot) : owner(plot) {}

    // "(x,y)" of the point, "_x_y" in file-name form; "" without a point list.
    std::string unitName(std::int64_t unit, bool fileNameForm) const override;
    std::string positionName(std::int64_t position) const override { return unitName(position, false); }
    // The first 10 characters of the sequence's data identifier.
    std::string sourceName() const override;
    // The sum of the plot's values of a point in a channel over all frames;
    // -1 for a point or channel the plot does not have.
    double channelTotal(std::int64_t unit, std::int64_t channel) const override;
    std::int64_t sourcePointCount() const override;
    // The results were computed over the sequence's time points per point,
    // its points and its channels.
    bool isUpToDate() const override;
    bool sourceHasData() const override { return true; }
    // The sampling interval in ms: the sequence's line time (its time unit)
    // times its line count; for frames that carry times, their mean period.
    double minimumLag() const override;
    // A tenth of the recording in ms: the time of the last frame, or (without
    // one) line count x line time x time points per point.
    double maximumLag() const override;
    // 256 with 31 or more points (the results cleared); else the correlations
    // of every point and channel, 0.
    int computeCorrelations() override;
    // When the sequence's scanning data are loaded: its sparse samples (each
    // point's time points, in the sequence's pixel type) are fed to the scanning
    // computation as a new run with the last run's set-up, then the plot is
    // redrawn. Time points the block does not hold for every point and channel
    // are not read.
    void computeScanningFCS() override;
    using kv::CorrelationUI::computeScanningFCS;
    void lockSource() override;
    void unlockSource() override;
    void redrawRequest() override;
    void selectionChanged() override;
    void setSpikeMode(bool on) override;
    std::vector<std::pair<std::int32_t, std::int32_t>> spikeItems() const override;
    void closeWindow() override;
    // "Which data element do you show?" (31043) is the plot's to answer (its
    // sequence); every other message is the correlation window's own.
    int message(messageT* m) override;
    SpikeTimingBrowser* spikeTimingDataSet() override;
    // Copy (30027) and its menu query go to the view of the plot's spike-timing
    // browser; 270 while none shows it.
    int spikeTimingBrowserMessage(messageT* m) override;

    // The number of events of a ROI's detection in a list (0 for none).
    std::int64_t spikeCount(int list, std::int64_t roi) const override;
    // The fullest bin and the event list of a ROI's detection in a list
    // (channel); nothing for a detection the plot does not have.
    int maxEventsPerBin(int list, std::int64_t roi, double binWidth) const override;
    void exportSpikeEvents(int list, std::int64_t roi, std::string* text, std::vector<std::int32_t>* counts,
                           std::vector<double>* times, double binWidth) const override;
    // Shows the detection of the one selected spike item in the event
    // information window, or empties that window.
    void showSelectedSpikeDetection();
    // The Burg coefficients of order m of point k's time points (channel 0 of
    // the sequence's sparse samples) go to Igor Pro as
    // "<prefix>_<k+1>" against "<prefix>_freq_<k+1>" (0 .. m-1) and are shown
    // in a graph; the first failing step's status.
    int exportAllPolesToIgor(const std::string& prefix, std::int64_t k, int m);

    // After a stored set was read: its curves count as computed from the
    // sequence when they cover its frames, points and channels.
    void takeStoredResults();

    SeqPlotWithCorrelation* owner;
    std::int64_t computedFrames = 0, computedUnits = 0, computedChannels = 0;
};

// The spike-timing browser of a spike-correlation plot: one unit per ROI trace
// of each plot unit (its spike train, or in trace-statistics mode its trace)
// and one pair unit per pair of ROIs, named after the sequence's time code.
class SpikeTimingBrowserSparse : public SpikeTimingBrowser {
public:
    struct Pair {
        std::int32_t list = 0, roiA = 0, roiB = -1;
        SpikeTimingSum* unit = nullptr;
    };

    explicit SpikeTimingBrowserSparse(SeqPlotWithCorrelation* plot) : owner(plot) {}

    // Rebuilds every unit from the plot's detections (or traces in trace
    // mode): 0; 256 without detections outside trace mode (nothing changes).
    int buildSpikeTimingUnits(bool traceMode);
    // Drops every unit and pair record.
    void clear();
    // The unit of sum i.
    SpikeTimingSum& unit(std::size_t i) const { return *sums[i].sum; }
    // The browser's selection (rows naming units) selects the spike items of
    // those units' ROIs in the correlation window.
    void selectionChanged(const std::vector<std::int64_t>& selectedUnits);
    // The view's selection: each row names its sum (a pooled child row its sum too).
    void rowsSelected(const std::vector<std::int64_t>& ids) override;
    // Control 1611 runs the plot's spike detection dialog; whether handled.
    bool doControl(std::int64_t tag);
    bool controlChanged(int tag) override { return doControl(tag) || SpikeTimingBrowser::controlChanged(tag); }

    SeqPlotWithCorrelation* owner;
    std::vector<Pair> pairs;
    std::string fileName;
};

// The spike detection of one ROI trace in one plot unit (the list index):
// only the detection set of that index is enabled and it is the current one.
// It shares the plot detector's trace, naming, reset and ensemble answers;
// everything that concerns the plot's own per-ROI detectors (their dialog,
// ROI table, stepping from ROI to ROI, the overlay of another plot, the
// event's text on the image's pasteboard item) stays that of a detector of
// its own.
class EventDetectSeqSpike : public EventDetectSeqPlot {
public:
    void bindSpike(SeqPlotWithCorrelation* owner, std::int32_t roiIndex, std::int32_t listIndex);
    // Detects over the trace itself, without asking the plot to detect again.
    int detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize) override;
    // The image's pasteboard item as it is, without the event's text.
    std::optional<kv::host::PasteboardWriter> ownerPasteboardItem() const override;
    int openDialog(int mode, kv::host::Window* passThrough, int showApplyAll, void* unused = nullptr) override
    {
        return EventDetect::openDialog(mode, passThrough, showApplyAll, unused);
    }
    std::string eventsText(int set) const override { return EventDetect::eventsText(set); }
    std::string allSetsText() const override { return EventDetect::allSetsText(); }
    void nextEvent() override { EventDetect::nextEvent(); }
    void previousEvent() override { EventDetect::previousEvent(); }
    std::string eventCountText() const override { return EventDetect::eventCountText(); }
    std::vector<std::string> overlayChannelNames() const override { return {}; }
    bool setupGraphOverlay(std::int64_t, double, double, double, double, vec2<double>&) override { return false; }
    void loadGraphOverlay(std::int64_t, bool, double, double, double, std::vector<double>& x,
                          std::vector<double>& y) override
    {
        x.clear();
        y.clear();
    }
    // The peaks of the set's events in seconds (the frame interval given).
    std::vector<double> spikeTimes(double frameIntervalSec) const;
    SeqPlotWithCorrelation* spikeOwner = nullptr;
    std::int32_t list = 0;
};


class SeqPlotWithCorrelation : public TriPlotTemplate {
public:
    // The plot of kind 9999 that shows every ROI trace of unit 0 minus the
    // baseline of its spike detection.
    class BaselineSubtractedPlot : public TriPlotTemplate {
    public:
        BaselineSubtractedPlot(SeqImage* image, SeqPlotWithCorrelation* owner, double x, double y);
        float rawValue(std::int64_t roi, std::int64_t frame, int unit) override;
        std::int64_t roiCount() const override { return owner->roiCount(); }
        std::int32_t activeRoi() const override { return owner->activeRoi(); }
        bool isRoiShown(std::int64_t roi, int unit) const override { return unit == 0 && roi >= 0 && roi < roiCount(); }
        bool valuesAllocated() const override { return owner->valuesAllocated() && !owner->spikeLists[0].empty(); }
        std::int64_t frameCount() const override { return owner->frameCount(); }
        // The owner drops the plot, so closing its window ends it.
        void requestClose() override;
        SeqPlotWithCorrelation* owner;
    };

    SeqPlotWithCorrelation(SeqImage* image, SeqPlot::Kind kind, std::int32_t plotKind, const std::string& name,
                           double x, double y);
    ~SeqPlotWithCorrelation() override;

    // ---- spike detection
    bool hasSpikeDetections() const { return !spikeLists[0].empty() || !spikeLists[1].empty(); }
    // Deletes every detection of both lists and the baseline plot.
    void clearSpikeDetections();
    // min(channel count, 2).
    int spikeListCount() const;
    // Detects spikes on every ROI of each list with the parameter record, the
    // ROIs of a list in parallel; the detections are kept and reused.
    void detectSpikesAllRois(const EventDetect::ParamRecord& params);
    // The spike detection dialog of the spike-timing browser: 0 detects with the
    // dialog's parameters, 9999 builds the units from the traces themselves;
    // the units are built (their status answered); other answers end it.
    int runSpikeDetectionDialog();
    // The detection of a ROI in a list; none.
    EventDetectSeqSpike* spikeDetection(int list, std::int64_t roi) const;
    bool isSpikeTimingTabShown() const { return correlation->isSpikeTimingTabShown(); }
    // Sends each detection's spike times to Igor Pro as a float64 wave named
    // after the sequence's time code; the first failing transfer ends it and is answered.
    int exportSpikeTimesToIgor();
    // The plot's traces, then each spike detection of a shown unit (every
    // detection with allRois) by the detection itself, named
    // "<base>_<list 1 or 2>_<detection from 1>"; the first error ends it.
    int exportToIgor(std::int64_t firstFrame, std::int64_t lastFrame, const std::string& baseName,
                     const std::optional<std::string>& timeWaveName, const std::optional<std::string>& windowName,
                     float lineSize, bool includeLastRoi, bool noTimeWave, bool markCurrentFrame, bool overwrite,
                     bool allRois) override;
    // Makes or drops the baseline-subtracted plot (31279).
    void toggleBaselinePlot();

    // ---- window and plot
    // Left and right arrows page the displayed time window by its width, space
    // by half of it, kept within 0 .. the time of the last frame.
    bool keyDown(const kv::host::Event& e) override;
    bool isRoiShown(std::int64_t roi, int unit) const override;
    // The sequence's event marks, the current-frame layer, the bleach fits of
    // the correlation, then the spikes of the shown units.
    void drawOverlay(kv::Canvas& c, const windowRect& r) override;
    // The offset-plus-two-exponentials decay that the correlation's bleach
    // correction fitted to a shown trace, over the visible frames, in light magenta.
    void drawBleachFits(kv::Canvas& c, const windowRect& r);
    bool mouseMoved(const kv::host::Event& e) override;
    bool mouseDown(const kv::host::Event& e) override;
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // Enables or disables the items of a tag.
    static void enableMenuItem(kv::host::Menu* m, long tag, bool on);
    int message(messageT* m) override;
    using TriPlotTemplate::message;
    int openWindow(bool visible) override;
    // The plot's drawing, then the correlation browser reloads when its window asked for it.
    int drawPlot(const windowRect& rect) override;
    void close() override;
    int update(bool redraw, std::uint8_t a, std::uint8_t b) override;

    // ---- the correlation window's items (answered by the plots that give them titles and menus)
    // The title of the item of a unit and point; empty here.
    virtual std::string correlationItemTitle(int unit, std::int64_t point) const;
    // Adds the item menu of the selected items; whether anything was added (nothing here).
    virtual bool correlationItemMenu(bool queryOnly, kv::host::Menu* menu);
    // An item menu command; 270 (not supported) here.
    virtual int correlationItemAction(long tag);

    // ---- plots made from this one
    // Drops a correlation-coefficient plot made from this plot once the
    // current event is handled (a plot may ask from inside its own handler);
    // nothing here.
    virtual void dropCorrelationCoefficientPlotLater(SeqPlotWithCorrelation* /*p*/) {}

    // ---- stored settings
    bool hasStoredParameters() const override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    // The base's blocks followed by block 2004 (2001 with the detections and
    // 2005 with the correlation settings inside it).
    void writeParamBlock(std::vector<std::uint8_t>& out) const override;
    // The base's blocks, then block 2004 or the older bare block 2001. A block
    // whose counts or lengths run past its end answers 256 and leaves the
    // detections and the correlation settings as they were.
    int readParamBlock(const std::uint8_t* data, std::size_t length) override;
    // Reads only what follows the base's blocks; correlationBlocksEnd receives
    // where they ended (0 without them).
    int readCorrelationBlocks(const std::uint8_t* data, std::size_t length);
    std::size_t correlationBlocksEnd = 0;

    std::unique_ptr<CorrelationSeqPlot> correlation;
    std::array<std::vector<std::unique_ptr<EventDetectSeqSpike>>, 2> spikeLists;
    std::unique_ptr<SpikeTimingBrowserSparse> spikeBrowser;
    std::unique_ptr<BaselineSubtractedPlot> baselinePlot;
    bool detected = false, spikeTabRestored = false;
};

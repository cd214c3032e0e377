#pragma once
// The correlation window's model: a segmented correlation set fed with the
// traces of a data source (the units of a sequence, the channels of an A/D
// record), its fit settings, its result browser with a selection, its
// scanning settings and its busy state. A data source derives from
// CorrelationUIonline and answers the source operations (names, timing,
// totals, whether its results still match the data). The window on screen is
// made by the toolkit side through CorrelationWindowHost.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/messageT.h"
#include "plot/correlation/correlation.h"
#include "plot/correlation/correlationFeed.h"
#include "plot/correlation/correlationMean.h"
#include "plot/correlation/scanImage.h"

class SpikeTimingBrowser;

namespace kv::host {
class Window;
}

namespace kv {

class CorrelationUI;
class ExtractedCorrelation;
struct IgorLayoutRect;

// The toolkit side of the correlation windows, installed at start.
class CorrelationWindowHost {
public:
    virtual ~CorrelationWindowHost() = default;
    // Shows the window of c (made on first use) or brings it to the front.
    virtual void show(CorrelationUI& c) = 0;
    // Redraws the plot and rebuilds the browser.
    virtual void refresh(CorrelationUI& c) = 0;
    // The rows of c were listed again: the browser, the plot and the title follow them.
    virtual void reloadRows(CorrelationUI& c) { refresh(c); }
    virtual void close(CorrelationUI& c) = 0;
    // c is going away: its window is deleted.
    virtual void forget(CorrelationUI& c) = 0;
    virtual bool hasWindow(const CorrelationUI& c) const = 0;
    // Shows the scan image of c in the program's one scanning-FCS image
    // window ("scanning FCS"), made on first use; hides that window.
    virtual void showScanImage(CorrelationUI&, const corr::ScanLineImage&) {}
    virtual void hideScanImage() {}
    // Whether the scanning-FCS image window is on screen.
    virtual bool scanImageShown() const { return false; }
    // Draws the plot of c at once (a live control's drag).
    virtual void displayPlotNow(CorrelationUI&) {}
    // The toolkit window of c; null without one.
    virtual host::Window* hostWindow(const CorrelationUI&) const { return nullptr; }
    // Attaches the window of c under its source's window, its top-left at the
    // source's bottom-left corner, or detaches it (moved 5 points right and down).
    virtual void attach(CorrelationUI&, bool) {}
};

class CorrelationUI : public CorrelationScanningFCS {
public:
    // One row of the result browser. Spike items (the spike train of a ROI in a
    // unit) have first -1, second and third 0, fourth -1 and no sub-index (-1).
    // A curve of a multi-set names the multi-set (group), its mean and the
    // mean's member (-1: the mean curves of the group or of the mean); first
    // is then the point and second the channel (-1 the cross curve).
    //
    // A row of the window's own set (group -1) names its position (first) and
    // channel (second, -1 its FCCS curve); a cross-correlation row names the
    // pair curve (cross, counted as the set lists them: for every pair of
    // positions j < k and every channel, j to k then k to j). A group row
    // (mean -1, member 0) and a mean row (member -1) are containers; their
    // children are listed while their expanded flag is set. kind 1 marks a
    // channel row of a group's or a mean's mean curves. parent is the row
    // that holds the row (-1 at the top level).
    struct Item {
        std::int32_t first = 0, second = 0, third = 0, fourth = 0;
        std::int32_t roi = 0, unit = 0, sub = -1;
        bool selected = false;
        std::int32_t group = -1, mean = -1, member = -1;
        std::int32_t cross = -1;
        std::uint8_t kind = 0;
        std::int32_t parent = -1;
        bool isSpike() const { return first == -1 && second == 0 && third == 0 && fourth == -1 && sub == -1; }
        static Item spike(std::int32_t roi, std::int32_t unit) { return {-1, 0, 0, -1, roi, unit, -1, false}; }
        bool isGroupRow() const { return group >= 0 && mean == -1 && member == 0; }
        bool isMeanRow() const { return group >= 0 && mean >= 0 && member == -1; }
    };
    // What a row stands for: the group, mean and set it leads to (each null
    // when it leads to none) and whether it stands for more than one curve.
    struct ResolvedItem {
        Item item;
        CorrelationMulti* multi = nullptr;
        CorrelationMean* meanSet = nullptr;
        Correlation* correlation = nullptr;
        bool severalCurves = false;
    };
    // One computed correlation curve of a unit (point) and channel (-1 the
    // cross-correlation of channels 1 and 2): G at the lag times tau (ms) of
    // the quasi-logarithmic grid; mean is the trace's mean value.
    struct Curve {
        std::int32_t unit = 0, channel = 0;
        double intervalMs = 0, mean = 0;
        std::vector<double> g, tau;
    };
    CorrelationUI();
    ~CorrelationUI() override;

    static void setWindowHost(CorrelationWindowHost* h);
    static CorrelationWindowHost* windowHost();

    // Channel pairs (two channel curves and their cross curve) only while the fit tab shows.
    bool usesChannelPairs() const override { return isFitTabShown(); }
    std::string name() const override { return sourceName().empty() ? storedName : sourceName(); }

    // The window's messages.
    static constexpr std::int64_t msgRefreshForTab = 31050, msgCreateViewer = 31287, msgExportEventPeakTime = 31288,
                                  msgExportRawSpikeTiming = 31289, msgSpikeTimingToIgor = 31267;

    // ---- the window's tagged controls as the window shows them; the
    // toolkit side shows them and writes back what the user changes, then
    // runs doCommand with the tag.
    enum class Callback { none, live, scanning, scale };
    struct Control {
        double value = 0;     // a check box's state, a pop-up's index, a field's number
        std::string text;     // what a field or label shows
        std::string title;    // a check box's title
        bool enabled = true, hidden = false;
        // A slide-text field: its range, stepping and format.
        bool slider = false, logarithmic = false, integer = false;
        double low = 0, high = 0, step = 0;
        std::string format;
        Callback callback = Callback::none;
    };
    std::map<long, Control> controls;
    // The model choices the window keeps by key ("isFitS", "diffusionModel",
    // "isEtaCmode", "diffusionModelDendrite_Y", "diffusionModelDendrite_Dz",
    // "isDiffusionModelDendrite_fitY"); an absent key reads 0.
    std::map<std::string, double> windic;
    double tagDoubleValue(long tag) const;
    long tagInteger(long tag) const { return long(tagDoubleValue(tag)); }
    bool tagOn(long tag) const { return tagInteger(tag) != 0; }
    // A value shown by the control's format ("%g" without one); a text, whose number is the value.
    void setTagValue(long tag, double v);
    void setTagText(long tag, const std::string& text);
    void setTagEnabled(long tag, bool on) { controls[tag].enabled = on; }
    void setTagHidden(long tag, bool hidden) { controls[tag].hidden = hidden; }
    double dictionaryValue(const std::string& key) const;
    // Gives every control its range, stepping, format and first value.
    void initialiseControls();

    using Correlation::applyFitSettings;
    // ---- the fit settings the controls edit
    // The first curve's settings of the window's set, or the program's default record.
    corr::FitSettings currentFitSettings();
    // Controls -> record, then the same into the default record (unless it is
    // that record); also takes the scanning settings.
    void readFitSettings(corr::FitSettings& s);
    // Record -> the controls of every field, the model choices and the start values.
    void showFitSettings(const corr::FitSettings& s);
    // The grids and the triplet time of a record -> their controls.
    void showInitialValues(const corr::FitSettings& s);
    // readFitSettings of the current record; with the fit tab shown, refreshDisplay.
    void applyFitSettings();
    // The panel for the selected tab: the window's height, what shows and what
    // is enabled, the fit results of the first row in question.
    void updatePanels();
    // Runs the command of a control; false for a tag the window does not know.
    virtual bool doCommand(long tag);
    // The fit-result text (1023) and the window's content and tab view heights.
    double contentWidth = 900, contentHeight = 640, tabViewHeight = 330, expandedHeight = 0;
    // The window's title.
    std::string titleText = "autocorrelation";
    // Whether the window's set or a group holds FCCS curves (the FCCS box shows).
    bool fccsShown = false;
    // Whether the controls have shown a record (reads of them then count).
    bool controlsShown = false;
    // A row's source operations (the A/D window's bin factor comes from a live record).
    virtual bool hasLiveSource() const { return isRecomputable(); }
    // The plot's lag range and amplitude bottom, and the ranges of the curves in question.
    double lagMinimum = 1.0, lagMaximum = 0, amplitudeBottom = 0;
    void updateRanges();
    // The duration of the last immediate redraw of a live control (ms).
    double lastRedrawMs = 0;
    // A fit control is dragged: refresh, and redraw at once while that stays under a second.
    void liveRedraw();
    // The amplitude scale (1030) is dragged: the plot is drawn again at once, nothing recomputed.
    void scaleDragged();
    // A scanning setting (1048, 1049, 1061, 1062) is dragged to value: the
    // setting takes it and, with scanning FCS off, a shown scanning image is
    // rebuilt (with it on, the command at the end of the edit recomputes).
    void scanningSettingDragged(long tag, double value);
    // Runs the callback of a dragged control with its value shown so far.
    void controlDragged(long tag, double value);

    // A row's command (1010) with the value of 1011; 270 when not handled.
    virtual int rowCommand(std::int64_t /*row*/, long /*value*/) { return 270; }
    // The spike tab's command (1505); nothing here.
    virtual void spikeTabCommand(long /*tag*/) {}
    // Shows, rebuilds (force: also when not on screen) or hides the
    // scanning-FCS image; adjust searches the line phase and stores it.
    void updateScanningImage(bool force, bool adjust);

    // ---- the window
    // Opens (or brings forward) the window on a tab (1 the fit, 2 the spike
    // timing, else the collapsed tab 0) and refreshes it.
    void openWindow(bool showFit, bool showSpikes);
    // Opens on the tab shown.
    void openWindow();
    // The window of the source the window hangs under (an A/D record's); none by default.
    host::Window* sourceWindow = nullptr;
    // Attaches the window under the source's window or detaches it; nothing without a source.
    void attachToSourceWindow(bool attach);
    // 31050: the window is refreshed for its selected tab, its browser
    // reloaded (nothing while it opens); 31287 creates a correlation viewer;
    // copy and its menu query go to the spike-timing browser; 270 for the rest.
    virtual int message(messageT* m);
    // The spike-timing browser's answer to a message; 270 without one.
    virtual int spikeTimingBrowserMessage(messageT*) { return 270; }
    // The source's spike-timing browser, shown in the spike-timing tab; none here.
    virtual SpikeTimingBrowser* spikeTimingDataSet() { return nullptr; }
    // Applies the window's fit settings to every curve (each refits when next
    // shown) and redraws the window.
    void refreshDisplay();
    // Rebuilds the browser and redraws after new samples.
    void refreshMeanAndBrowser();
    // The window's title: "spike correlation" or "autocorrelation".
    virtual std::string windowTitle() const { return titleText; }
    // Whether the window shows the controls of the computation and the fit
    // reports name its bin factor and bleach correction (not for stored sets).
    virtual bool showsAcquisitionSettings() const { return true; }
    // The curves the browser lists, in row order; a row's curve or null.
    corr::FcsUnit* unitOfItem(std::int64_t row);
    // The set a row's curve belongs to (the window itself for its own curves); null for none.
    Correlation* correlationOfItem(const Item& it);
    // The colour of a channel's curves (the source's colours; the palette by default).
    virtual corr::Rgb16 channelColor(std::int64_t channel) const { return corr::paletteColour(std::size_t(channel) % 20); }
    // Recomputes from the source: locks it, computes the correlations, feeds
    // the source's samples and refreshes the display. A computation already
    // running is not waited for: the request is skipped (0).
    int recompute();
    // The source feeds its samples (the A/D record's channels); nothing by default.
    virtual void computeScanningFCS() {}
    // Builds the scan image of the line-scan samples of channel 0
    // (samples[k * stride], k < count) with the window's scanning settings
    // (the phase search may rewrite the line offset and the second window
    // offset) and shows it; 0 or 256 for settings that give no image.
    template <class T>
    int showScanImageOf(const T* samples, std::int64_t count, std::int64_t stride, double intervalMs, bool autoPhase);
    // The window's close box: the window is hidden.
    virtual void requestClose() { visible = false; }
    // The question before the window closes or the program quits: 0 go on,
    // 257 keep it. A window recomputed from its source loses nothing.
    virtual int askSaveBeforeClose() { return 0; }
    // A browser row's name: "<n><position name>-<channel>" (the channel only
    // with several channels, "fccs" for the FCCS curve) for the own set,
    // "cc(j-k)[l]" for its pair curves, the set's name and position in a
    // group, "multi" or "mean" for group and mean rows without one set,
    // "ch<n>" or "fccs" for the channel rows of mean curves.
    std::string itemLabel(std::int64_t row) const;
    // A curve's count rate: its summed intensity over its duration (s); -1 without one.
    double countRate(const corr::FcsUnit& u);

    // ---- runs and samples
    // Starts a run (see CorrelationScanningFCS); the trace means are cleared.
    void setUpRun(std::int64_t P, std::int64_t K, const std::vector<double>* tauList, std::int32_t mode,
                  const std::vector<corr::Rgb16>* colours, double dt, double tmax, bool pairs) override;
    // Feeds a block of samples (element k of channel c of point p at
    // k * ss + c * cs + p * ps); bleach corrected when the window's switch is
    // on and noBleach is false. Then the browser and the plot are refreshed.
    template <class T>
    void computeScanningFCS(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs, std::int64_t ps,
                            bool noBleach);
    // Refreshes the curves list from the set.
    void collectCurves();
    // ---- the data source
    virtual std::string sourceName() const { return std::string(); }
    virtual std::string unitName(std::int64_t unit, bool fileNameForm) const;
    // The name of a position of the window's own set in its browser rows.
    virtual std::string positionName(std::int64_t position) const { return pointLabel(position, false); }
    // The sum of a unit's samples in a channel; -1 for none.
    virtual double channelTotal(std::int64_t unit, std::int64_t channel) const;
    // Whether the results were computed from the data the source holds now.
    virtual bool isUpToDate() const { return !curves.empty(); }
    virtual bool sourceHasData() const { return true; }
    virtual double minimumLag() const { return 0.001; }
    virtual double maximumLag() const { return 100000; }
    // Computes the correlations from the source; the default only marks the window busy.
    virtual int computeCorrelations()
    {
        computing = true;
        return 0;
    }
    virtual void lockSource() {}
    virtual void unlockSource() {}
    // The window asks its source to draw again.
    virtual void redrawRequest() {}
    // The browser's selection changed (by the user or by setSelection).
    virtual void selectionChanged() {}
    // Switches between spike correlation and autocorrelation: the title and
    // the headers of columns 2002 ("" or "fit result") and 2003 ("spike#" or "count/s").
    virtual void setSpikeMode(bool on);

    // ---- the results
    // Correlates the traces of the (unit, channel) pairs of the list (each read
    // through trace, as one block from its first sample) on the lag grid of
    // intervalMs up to maxLagMs with the window's estimator mode and pair
    // switch; replaces the results and reloads the browser.
    using TraceReader = std::function<std::vector<double>(std::int64_t unit, std::int64_t channel)>;
    void correlate(const std::vector<std::pair<std::int64_t, std::int64_t>>& unitChannels, const TraceReader& trace,
                   double intervalMs, double maxLagMs);
    void clearResults();
    // Rebuilds the browser: one item per curve (first = unit, second =
    // channel), then in spike mode the spike items the source names.
    void reload();
    // Exports the curves of the selected rows (every row when none is
    // selected) to Igor Pro, one batch: graphs named after name (or the row's
    // set), windows titled text, on the layout when asked, several curves also
    // in "overlay_<name>"; the option of control 1033 normalises them. 0 or the
    // first failing export's status.
    int exportSelectionToIgor(const std::string* name, const std::string* text, bool layout,
                              IgorLayoutRect* rect);
    // Whether the window holds an autocorrelation: curve rows outside spike mode.
    virtual bool holdsAutocorrelation() const;
    // Deletes what the selected rows stand for: a position of the window's own
    // set or of a member set (a set left without positions goes, a mean left
    // without sets, a multi-set left without means), a mean row's mean, a
    // multi-set row's multi-set; then the browser is reloaded and the window
    // refreshed. Whether anything was selected.
    bool deleteSelection();
    // 31287: a new window of stored correlations, open, holding copies of the
    // rows in question: the position of a row's set as a set of its own
    // (named "<set>-<n>" when the set has several positions) in one new
    // multi-set, a mean row's mean into that multi-set, a multi-set row's
    // multi-set whole. This window is not changed. Null without rows.
    ExtractedCorrelation* createViewer();
    // Clears the selection of every point, set, mean and multi-set the window holds.
    void clearAllSelections();
    // Selects what the rows stand for: a position of the row's set, a mean
    // row's mean, a multi-set row's multi-set. Whether any was selected.
    bool selectItemObjects(const std::vector<std::int64_t>& rows);
    // The spike items listed in spike mode, as (ROI, unit); none by default.
    virtual std::vector<std::pair<std::int32_t, std::int32_t>> spikeItems() const { return {}; }

    // ---- the browser's rows and what they stand for
    // Fills out with what a row stands for: 0, also for a row past the table
    // (nothing then); 256 when an index of the row lies outside its list.
    int resolveItem(std::int64_t row, ResolvedItem& out);
    // The curve a set holds at a position and channel (-1 its FCCS curve), or
    // its pair curve number cross (cross >= 0); null for none.
    static corr::FcsUnit* unitAt(Correlation& set, std::int32_t position, std::int32_t channel, std::int32_t cross);
    // The set a group row and a mean row show: a single member; a mean's
    // mean curves while no point of them holds several curves; else none.
    static Correlation* correlationOfGroup(CorrelationMulti& g);
    static Correlation* correlationOfMean(CorrelationMean& m);
    // The row's curve (null for none); with a list, every curve the row
    // stands for is appended (a whole point for a group or mean row).
    corr::FcsUnit* unitsOfItem(std::int64_t row, std::vector<corr::FcsUnit*>* list);
    // A column's text of a row (2001 name, 2002 fit result or spike text,
    // 2003 count rate or spike count, 2004 naive count rate); none for no value.
    std::optional<std::string> cellText(std::int64_t row, int column);
    // The naive count of a position's channel from the source's count table; -1 for none.
    virtual double naiveCount(std::int64_t /*position*/, std::int64_t /*channel*/) const { return -1; }
    // The spike count and text of a channel (spike list) of a position.
    virtual std::int64_t spikeCount(int /*list*/, std::int64_t /*position*/) const { return 0; }
    virtual std::string spikeText(int /*list*/, std::int64_t /*position*/) const { return std::string(); }
    // The largest number of events of a channel's spike train at a position
    // whose peak times fall in one bin of binWidth ms; 0 here.
    virtual int maxEventsPerBin(int /*channel*/, std::int64_t /*position*/, double /*binWidth*/) const { return 0; }
    // The events of a channel's spike train at a position: with binWidth > 0
    // their counts per bin (into counts, and as "n,n,..." into text), else
    // their peak times in ms (into times, and each as "%g," onto text). Any
    // output may be null; nothing here.
    virtual void exportSpikeEvents(int /*channel*/, std::int64_t /*position*/, std::string* /*text*/,
                                   std::vector<std::int32_t>* /*counts*/, std::vector<double>* /*times*/,
                                   double /*binWidth*/) const
    {
    }
    // The settings of the event list dialog, kept for the run of the program:
    // counting in bins, the bin width (ms) and the output (1 the clipboard, 2 a
    // CSV file, 3 R).
    struct SpikeEventListSettings {
        bool useBins = true;
        double binWidth = 1.0;
        int output = 1;
    };
    static SpikeEventListSettings& spikeEventListSettings();
    // "export event peak time...": for the one row in question, the dialog
    // "kv_correlationExportSpikeEventListNS" on the window, then the row's
    // spike events to the clipboard, a CSV file (written whole or not at all)
    // or R. 0, also for Cancel and for no row; else the failing step's status.
    int exportEventPeakTime();
    // The position and channel a row's spike train is addressed by: a spike
    // row's ROI and list, another row's position and channel.
    std::pair<std::int64_t, int> spikeTrainOfRow(std::int64_t row) const;
    // "export raw spike timing data set to Igor": the window's spike-timing
    // data set goes with message 31267 to every open window (on the main
    // thread); its owner exports it. Nothing without a data set or while the
    // program quits.
    void exportRawSpikeTimingToIgor();
    // A container row opened or closed: the group's or mean's expanded flag, then the rows again.
    void setExpanded(std::int64_t row, bool expanded);
    // A double click on a row of a group (its row or its mean curves): the
    // group switches between "multi" and "mean"; the rows and display follow.
    void toggleGroupMean(std::int64_t row);
    // The tab-separated fit results of the rows in question (style 1); empty
    // when control 1032 is off; none without rows.
    std::optional<std::string> fitTextOfRows();
    // "copy G values as text": the first row in question that has a curve, as
    // "<row name>\n" and the curve's table; empty when none has.
    std::string gValuesText();
    // "export G values to Excel": a new workbook for every row in question
    // that has a curve, holding its name and G table, with an xy chart of G:
    // 0, or the status of the first workbook that could not be made (270
    // where there is no Excel).
    int exportGValuesToExcel();
    // Copies what the marked (selected) objects of source stand for under
    // the target row of this window: into its mean, into a new mean of its
    // group, or into a new group with a new mean (target null). Within one
    // window the originals go: the items move.
    void copyMarkedItems(CorrelationUI& source, const Item* target);
    // Dragging rows: the private pasteboard type and the data of the rows
    // (the process, the window, its row generation and the rows' addresses).
    static std::string dragType();
    std::vector<std::uint8_t> dragData(const std::vector<std::int64_t>& rows) const;
    // A drop on a row: taken only from a live window of this process whose
    // rows did not change since the drag; the dropped rows are copied (or,
    // from this window, moved) under the target, then both windows are
    // reloaded. Whether it was taken.
    bool acceptDrop(const std::vector<std::uint8_t>& data, std::int64_t targetRow);
    // Counts the reloads of the rows; a drag is valid while it is unchanged.
    std::uint64_t rowGeneration = 0;
    // The window's number in this process (never reused).
    const std::uint64_t windowSerial;

    // ---- the browser's columns: 2000 colour, 2001 name, 2002 fit result,
    // 2003 count rate, 2004 naive count rate (while 1021 is on); titles follow the mode.
    std::vector<int> columns{2000, 2001, 2002, 2003};
    std::vector<std::string> columnTitles{"", "", "fit result", "count/s"};
    static constexpr double kHeaderHeight = 17;

    // ---- the browser
    // The last item equal to the given spike item; -1 for none.
    std::int64_t findSpikeItem(std::int32_t roi, std::int32_t unit) const;
    bool anySelected() const;
    // Deselects every row, then selects the given rows; tells selectionChanged.
    void setSelection(const std::vector<std::int64_t>& rows);
    // The selected rows (at any depth), or every top-level row when none is selected.
    std::vector<std::int64_t> selectedOrAllItems() const;
    bool isSpikeTimingTabShown() const { return visible && tabIndex == 2; }
    bool isFitTabShown() const { return visible && tabIndex == 1; }

    std::vector<Curve> curves;
    std::vector<Item> items;
    // The multi-sets the window holds besides its own set, in browser order.
    std::vector<std::unique_ptr<CorrelationMulti>> groups;
    // Each row's curve: (point, channel; -1 the cross curve).
    std::vector<std::pair<std::int32_t, std::int32_t>> itemCurves;
    // The window's fit settings (its fit tab) and controls: 1034 estimator
    // mode, 1028 correlations between points, 1021 bleach correction, 1033
    // the Igor export option, 1060 the scan image.
    corr::FitSettings fitSettings;
    std::int32_t estimatorMode = 0;
    bool pairMode = false, bleachOn = false, igorOption = false, scanImageOn = false;
    std::int32_t tabIndex = 0;
    bool visible = false, spikeMode = false, computing = false, reloadPending = false, opening = false;
    // The mean of each correlated trace: [point][channel].
    std::vector<std::vector<double>> traceMeans;
};

// The autocorrelation of a window in Igor Pro, as exportSelectionToIgor sends
// it: graphs named name in windows named windowName (several curves also in
// "overlay_<name>"), with layout placed on the layout from rect (points or
// percent, as the layout takes them) downwards. 0 or the first failing status.
int exportAutocorrelationToIgor(CorrelationUI& c, const std::string& name, const std::string& windowName,
                                bool layout, IgorLayoutRect rect);

// A correlation window fed by a data source that keeps running (a sequence, an A/D record).
class CorrelationUIonline : public CorrelationUI {
public:
    // Closes the window on behalf of its source.
    virtual void closeWindow();
    void requestClose() override { closeWindow(); }
};

} // namespace kv

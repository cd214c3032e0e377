#pragma once
// The correlation window of a spike-correlation plot: its data source is the
// plot's sequence, whose sparse points are the units (one trace per point and
// channel). It also exports the all-poles (Burg) coefficients of a point's
// trace to Igor Pro.
#include <cstdint>
#include <string>
#include <vector>

#include "plot/correlation/CorrelationUI.h"

class SeqPlotWithCorrelation;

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

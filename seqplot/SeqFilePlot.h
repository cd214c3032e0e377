#pragma once
// The file plot of a sequence: one value record per recording (element) of the
// sequence's data file, plotted against the recordings' time stamps, so that a
// series of recordings reads as one time course.
#include <cstdint>
#include <vector>

#include "seqplot/SeqPlots.h"

class SeqFilePlot : public SeqPlotCurFrame {
public:
    // The record of one recording: its time and the background-subtracted means
    // of ROIs 1 to 20 in channels 1 and 2 (0 for a single-channel sequence).
    struct PlotUnit {
        double timeMs = 0;  // since the first recording's time stamp
        float value[20] = {};
        float value2[20] = {};
    };
    static constexpr int kMaxRois = 20;

    SeqFilePlot(SeqImage* image, const std::string& name, double x, double y);

    // Adds a recording's record; the first sets the time origin (its whole
    // seconds) and every one widens the value range.
    void addUnit(const PlotUnit& u, std::int64_t timeStampSec);

    // The recordings take the place of frames.
    std::int64_t frameCount() const override { return std::int64_t(recordings.size()); }
    double frameTime(std::int64_t f) const override;
    std::pair<std::int64_t, std::int64_t> frameIndexRange() const override;
    // The unit's value of a ROI, as a ratio through the image's ratio
    // parameters for a ratio sequence; set 1 (and anything outside) gives 0.
    float rawValue(std::int64_t roi, std::int64_t frame, int set) override;
    bool isRoiShown(std::int64_t roi, int set) const override;
    vec2<double> timeRange() const override { return {xDisplayRange[0], xDisplayRange[1]}; }
    void setTimeRangeStart(double t) override { xDisplayRange[0] = t; }
    void setTimeRangeEnd(double t) override { xDisplayRange[1] = t; }
    vec2<double> dataYRange() override { return {yDataRange[0], yDataRange[1]}; }
    std::string title() const override;
    void releaseValues() override;
    // Closing the window drops the recordings' records; the window may close.
    void requestClose() override;
    bool canClose() override { return true; }
    bool isTiledPlot() const override { return sequence().plotsAsChildWindows == 1; }

    std::vector<PlotUnit> recordings;  // the plot units of the base hold the filter chains
    double xDisplayRange[2] = {0, 0};
    std::int64_t timeOrigin = 0;
};

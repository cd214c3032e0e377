#pragma once
// The file plot of a sequence: one value record per recording (element) of the
// sequence's data file, plotted against the recordings' time stamps, so that a
// series of recordings reads as one time course.
#include <cstdint>
#include <functional>
#include <vector>

#include "seqplot/SeqPlots.h"

class SeqFilePlot : public SeqPlotCurFrame {
public:
    // The record of one recording: its time and the background-subtracted means
    // of its ROIs in channels 1 and 2 (0 for a single-channel sequence). A
    // collected record holds the first 20 ROIs; a segment's point of a live
    // recording holds every ROI of the sequence.
    struct PlotUnit {
        double timeMs = 0;  // since the first recording's time stamp
        std::vector<float> value = std::vector<float>(20, 0.0f);
        std::vector<float> value2 = std::vector<float>(20, 0.0f);
    };
    static constexpr int kMaxRois = 20;

    SeqFilePlot(SeqImage* image, const std::string& name, double x, double y);

    // What a collection steps through: the recordings (elements) of the data file.
    class Elements {
    public:
        virtual ~Elements() = default;
        // Goes to the first element; 0 or the error.
        virtual int first() = 0;
        // Goes to the next element; non-zero at the end or on an error.
        virtual int next() = 0;
        // The current element's ROI count, its index and its time stamp (seconds).
        virtual std::int64_t roiCount() = 0;
        virtual std::int64_t index() = 0;
        virtual double timeStamp() = 0;
        // The background-subtracted means of a ROI in channels 1 and 2 at the element's first data frame.
        virtual int roiValues(std::int64_t roi, float& channel1, float& channel2) = 0;
        // The pass is over (on every way out once first() succeeded).
        virtual void finish() {}
    };

    // Fills the plot with one record per element of the sequence's data file:
    // its own format (0) through a second reading of the file, a format that
    // steps through its own elements (2) through the sequence. 0, or 266 with
    // "File plot is not supported for this file format." for another format,
    // "ROI is not set" without ROIs, or the first element's error.
    int collect();
    // The pass over the elements. ownFormat: the ROI count of the first element
    // is the reference (none: "ROI is not set"; another count: the alert "Number
    // of ROIs differ!" once, and the smaller count); else the element's index is
    // added to its time stamp. Records hold the first 20 ROIs; more are logged.
    int collectFrom(Elements& elements, bool ownFormat, bool twoChannel);
    // Shows the element number in the image utility panel; installed by it.
    static std::function<void(SeqImage&, std::int64_t)> showElementNumber;

    // Adds a recording's record; the first sets the time origin (its whole
    // seconds) and every one widens the value range.
    void addUnit(const PlotUnit& u, std::int64_t timeStampSec);
    // The point of a finished segment of a live recording: per ROI the first-
    // and second-channel means (background subtracted) at frame, at the
    // segment's start (whole seconds since 1970). 0, or the measuring failure
    // (no point is added).
    int addSegmentPoint(std::int64_t frame, double startSec, bool autoscale);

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
    // Export to Igor (30018) sends the recordings' graphs with their layout (exportFilePlotToIgor).
    int message(messageT* m) override;
    using SeqPlotCurFrame::message;

    std::vector<PlotUnit> recordings;  // the plot units of the base hold the filter chains
    double xDisplayRange[2] = {0, 0};
    std::int64_t timeOrigin = 0;
};

// The file plot in Igor Pro, by the layout dialog's options: the recordings'
// times as one wave ("<data id>_filePlot_lapse", unless the dialog asks for
// none), and for raw F1 (and for a two-channel sequence raw F2 and the ratio)
// one wave per ROI in a graph of its own with the ROIs' colours, placed on the
// page layout with its title and comment when the layout is on. 0, 256 for an
// empty plot, 257 when the dialog is cancelled, or the first failing status.
int exportFilePlotToIgor(SeqFilePlot& plot);

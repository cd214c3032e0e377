#pragma once
// The time-course plots of a sequence as the sequence sees them: a plot id and
// name, a stored window frame and value range that the ROI header exchanges,
// and the numbered messages the sequence sends. The plot windows and their
// drawing belong to the time-course plots, which derive from this class and
// install their maker in SeqPlot::maker.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "containers/matT.h"
#include "platform/status.h"

struct messageT;
class SeqImage;
namespace kv::host {
class Window;
}

class SeqPlot {
public:
    // The kinds of plot a sequence owns.
    enum class Kind { raw, ratio, file, sparse };
    // Messages of the sequence to its plots.
    enum : std::int64_t {
        msgHasExtraParams = 31029,   // the third word points at a flag byte to set
        msgSaveParamFile = 31030,    // the first word carries the parameter file (ElOpFile*)
        msgApplyParamBlock = 31031,  // the first word the block, the third a handled word
    };

    SeqPlot(SeqImage* image, Kind kind, std::int32_t plotId, std::string name, double x, double y)
        : image(image), kind(kind), plotId(plotId), name(std::move(name)), position{x, y}
    {
        storedFrame = rectT<double>(x, y, 0, 0);
    }
    virtual ~SeqPlot() = default;
    SeqPlot(const SeqPlot&) = delete;
    SeqPlot& operator=(const SeqPlot&) = delete;

    // A numbered message; 270 when the plot does not handle it.
    virtual int message(messageT&) { return kStatusNotSupported; }
    virtual bool windowExists() const { return false; }
    virtual bool windowVisible() const { return false; }
    // The frame of the plot's window while it exists.
    virtual rectT<double> windowFrame() const { return storedFrame; }
    // The plot's toolkit window while it exists, for the sequence to place it beside the image window.
    virtual kv::host::Window* plotWindow() const { return nullptr; }
    // Shows on the plot window whether the sequence keeps its plot windows tiled beside the image window.
    virtual void showTiledState(bool) {}
    // The sparse plot's correlation window shows its fit-parameter tab.
    virtual bool fitTabShown() const { return false; }
    // Title of a parameter block the plot writes; empty for another id.
    virtual std::string paramBlockTitle(std::uint32_t) const { return std::string(); }
    virtual std::vector<SeqPlot*> childPlots() const { return {}; }
    // (Re)allocates the value tables for the sequence's ROIs and frames, zero
    // filled, with the background table when asked; 0 or 256 when the storage
    // cannot be had (then no half-made background table is left).
    virtual int allocateValues(bool secondSet);
    // The same for n columns (a plot whose traces are not the sequence's ROIs).
    int allocateTables(std::int64_t n, bool secondSet);
    // Drops both value tables.
    virtual void releaseValues();
    virtual bool valuesAllocated() const { return valuesReady; }
    // The number of time points the tables hold.
    virtual std::int64_t frameCount() const;
    bool hasValues() const { return values.data() != nullptr; }
    bool hasBackgroundValues() const { return backgroundValues.data() != nullptr; }
    // The stored value of a ROI at a frame, set 0 the values and any other the
    // background table; 0 outside the table or without it.
    float storedValue(std::int64_t roi, std::int64_t frame, int set) const;
    // Stores a value; nothing outside the table.
    void setStoredValue(std::int64_t roi, std::int64_t frame, int set, float v);
    // Redraws from the values; the two display bytes are the plot's to interpret.
    virtual int update(bool flag, std::uint8_t a, std::uint8_t b)
    {
        (void)flag;
        displayA = a;
        displayB = b;
        return 0;
    }
    virtual void close() { valuesReady = false; }
    // The first and last frame index of the time axis that carry values: 0
    // and the smaller of frameCount() - 1 and the sequence's frame count.
    virtual std::pair<std::int64_t, std::int64_t> frameIndexRange() const;
    // The time of a frame of the time axis in seconds.
    virtual double frameTime(std::int64_t f) const;
    // Redraws the strip of the plot between two times (seconds) on its time
    // axis, when its window and plot view are on screen; nothing otherwise.
    virtual void redrawTimeStrip(double /*t0*/, double /*t1*/) {}
    // The plot's names for the plots of another sequence to find it by.
    virtual bool hasName(const std::string& s) const { return s == name; }

    // The frame the header writes: the window's while it exists, else the stored one.
    rectT<double> frameToSave() const { return windowExists() ? windowFrame() : storedFrame; }

    SeqImage* image;
    Kind kind;
    std::int32_t plotId;
    std::string name;
    vec2<double> position;          // the default window position
    rectT<double> storedFrame;      // the window frame kept for the next opening
    double rangeLow = 0, rangeHigh = 0;  // the value axis
    std::uint8_t* inPicture = nullptr;   // the plot's picture-inclusion flag
    std::uint8_t sparseState = 0;        // cleared after a header is read (sparse plot)
    std::uint8_t displayA = 0, displayB = 0;
    bool valuesReady = false;
    // One row per frame, one column per ROI; empty until allocated.
    matTb<float> values;
    matTb<float> backgroundValues;
    // The minimum and maximum of the plotted values, valid while yDataRangeValid is set.
    double yDataRange[2] = {0, 0};
    bool yDataRangeValid = false;
    // The value axis takes the range of the values when they are next computed
    // (set when the values change their kind, as ratios of another kind do).
    bool fitRangeToNextValues = false;

    using Maker = std::function<std::unique_ptr<SeqPlot>(SeqImage&, Kind, std::int32_t plotId, const char* name,
                                                         double x, double y)>;
    // Makes the plots of a new sequence; without one, plain records are made.
    static Maker maker;
    static std::unique_ptr<SeqPlot> make(SeqImage& image, Kind kind, std::int32_t plotId, const char* name, double x,
                                         double y);
};

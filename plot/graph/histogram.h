#pragma once
// The histogram plot: values binned into equal-width bins over the displayed range
// of the graph's x axis, one array of counts per series, shown as filled bars or,
// accumulated, as a line; optionally normalised to the series total.
// Users feed it in three steps: configure, addValue for every value, rebuild.
#include <cstdint>
#include <functional>
#include <memory>

#include "plot/graph/plotXY.h"

namespace graph {

class Histogram : public PlotXY<double, double> {
public:
    // The plot's own bin-count field in the graph view. The model keeps its value;
    // the toolkit side shows it (show is called whenever the value is set here).
    struct BinCountField {
        std::int64_t value = 10;
        std::function<void(std::int64_t)> show;
        void setValue(std::int64_t v)
        {
            value = v;
            if (show)
                show(v);
        }
    };
    // Sum, count and sum of squares of the values added to one series.
    struct Stat2 {
        double sum = 0;
        std::int64_t n = 0;
        double sumSquares = 0;
    };

    static constexpr long kNormalizeTag = 200;
    static constexpr long kCumulativeTag = 201;

    explicit Histogram(Graph* graph);
    ~Histogram() override;

    kv::Value archive() const override;
    void restore(const kv::Value& dictionary) override;
    void resetAxisRange(Axis* axis) override;
    void buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu) override;
    void contextMenuAction(kv::host::MenuItem* sender) override;
    // Population standard deviation of the values added to the series; 0 below one value.
    double seriesStatistic(std::int64_t series) const override;

    // The element that changed: only the bin-count field is answered.
    void update(const void* changedElement);

    // Sets s series, clears the bins and derives bin width and count from the x
    // axis's displayed range and the requested width.
    void configure(std::int64_t seriesCount, bool integerWidth);
    void addValue(std::int64_t series, double value);
    // Turns the counts into the plotted series.
    void rebuild();
    // The view reloads its data, the plot is rebuilt, the view redrawn and the y
    // axis shows its data limits.
    void refresh();
    // Sets the bin count as a bin-count field does: 2 ... 10000, the width following
    // the count as given.
    void setBinCount(std::int64_t k);

    refsT<heapT<long>> counts{0, 100};
    bool integerBins = false;
    refsT<Stat2> stats{0, 100};
    double dataMin = 0, dataMax = 0;
    double origin = 0;
    double binWidth = 1;
    std::int64_t binOffset = 0;
    std::int64_t binScale = 1;
    std::int64_t winN = 10;
    double winW = 1;
    bool firstValue = true;
    bool normalize = false;
    bool cumulative = false;
    std::unique_ptr<BinCountField> winNField;
};

} // namespace graph

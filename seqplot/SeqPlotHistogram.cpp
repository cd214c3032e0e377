/*
 * Takes a sequence plot's values once, one list per ROI, and turns them into bin counts that a
 * graph draws as one series per ROI. The constructor gathers the values, their common range, the
 * colours and the remembered settings; update() then bins the lists, hands them to the graph and
 * stores the settings. optimize() derives width and start from the range and ends in update().
 * Until a window sets the graph, update() only stores the settings.
 */
#include "seqplot/SeqPlotHistogram.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "image/sequence/SeqImage.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"
#include "seqplot/SeqPlotBase.h"

std::function<void(std::unique_ptr<SeqPlotHistogram>)> SeqPlotHistogram::windowMaker;

SeqPlotHistogram::SeqPlotHistogram(SeqPlotBase& plot)
{
    SeqImage& seq = plot.sequence();
    const std::int64_t m = plot.frameCount();
    const std::vector<std::uint8_t> excluded = plot.excludedFrames();
    bool first = true;
    for (std::int64_t r = 0; r < plot.roiCount(); ++r) {
        std::vector<float>& v = dat.emplace_back();
        v.reserve(std::size_t(std::max<std::int64_t>(m, 0)));
        for (std::int64_t j = 0; j < m; ++j) {
            if (std::size_t(j) < excluded.size() && excluded[std::size_t(j)])
                continue;
            const float x = plot.calcPlotValues(r, j, 0);
            v.push_back(x);
            // The first value of all ROIs seeds both ends, so a range such as 5 to 9 is not
            // stretched down to the initial 0. Without values the range stays 0 to 0.
            if (first) {
                minmax = {x, x};
                first = false;
            }
            minmax.x = std::min(minmax.x, x);
            minmax.y = std::max(minmax.y, x);
        }
        const std::int64_t n = seq.roiColors.count();
        // With two or more colours each ROI takes its own; a single colour serves the first ROI
        // alone. ROIs left over get this red.
        RGBColor c{61440, 0, 0};
        if (n >= 2 && r < n)
            c = seq.roiColors.data()[r];
        else if (n == 1 && r == 0)
            c = seq.roiColors.data()[0];
        colors.push_back(kv::Color::rgb(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0));
    }
    // A bin count from the preferences stays within what the field allows.
    binN = std::clamp(Pref("SeqPlotHistogramBinN", 50).intValue(50), 1, 65535);
    binW = float(Pref("SeqPlotHistogramBinW", 1.0).doubleForKey(1));
    binStart = float(Pref("SeqPlotHistogramBinStart", 0.0).doubleForKey(0));
    isHistoNormalize = Pref("SeqPlotHistogramNormalize", 0).intValue(0) != 0;
    isHistoCumulative = Pref("SeqPlotHistogramCumulative", 0).intValue(0) != 0;
    plotWindow = plot.window();
    // Bins kept from another plot that hold none of this one's values would
    // open an empty graph: the bins then span the values.
    if (!binsHoldAnyValue())
        optimize();
}

bool SeqPlotHistogram::binsHoldAnyValue() const
{
    if (!(binW > 0) || binN < 1)
        return false;
    for (const std::vector<float>& v : dat)
        for (float x : v)
            if (const float q = (x - binStart) / binW; q >= 0 && q < float(binN))
                return true;
    return false;
}

std::vector<float> SeqPlotHistogram::binValues(const std::vector<float>& v, int k, float w, float s, bool normalize,
                                               bool cumulative)
{
    if (!(w > 0) || k < 1)
        return {};
    // The start is added and taken off again in float, so the span carries its rounding. For k =
    // 3, w = 1 and s = 16777216 the sum rounds to 16777220, the span is 4 and there are four bins.
    const float span = (float(k) * w + s) - s;
    const float bf = std::ceil(span / w);
    // rounding of a wide start can add a bin, never more
    const std::int64_t b = std::clamp<std::int64_t>(std::isfinite(bf) ? std::int64_t(bf) : 0, 0, std::int64_t(k) + 1);
    const float wp = (w + s) - s;
    std::vector<std::int64_t> counts(std::size_t(b), 0);
    std::int64_t below = 0;
    for (float x : v) {
        // A width lost in the start's rounding (1 beside 16777216) makes wp 0; the values then go
        // to the first bin instead of being divided by 0.
        const float q = wp == 0 ? 0.0f : (x - s) / wp;
        if (!std::isfinite(q))
            continue;
        // Truncation is towards zero: with start 0 and width 1, -0.5 still counts in bin 0, while
        // -1 counts as below.
        if (q <= -1) {
            ++below;
            continue;
        }
        const std::int64_t i = std::int64_t(std::trunc(q));
        if (i < b)
            ++counts[std::size_t(i)];
    }
    // The divisor is the whole list, values outside the bins included, so normalised shares can
    // add up to less than 1.
    const float n = float(v.size());
    std::vector<float> bins(counts.begin(), counts.end());
    float under = float(below);
    if (normalize && n > 0) {
        for (float& x : bins)
            x /= n;
        under /= n;
    }
    if (cumulative && !bins.empty()) {
        bins[0] += under;
        for (std::size_t i = 1; i < bins.size(); ++i)
            bins[i] += bins[i - 1];
    }
    return bins;
}

void SeqPlotHistogram::update()
{
    if (graph) {
        auto* plot = dynamic_cast<graph::PlotY<double>*>(graph->plots.at(0));
        if (plot) {
            plot->clear();
            graph::Axis* x = plot->xAxis;
            x->indexOrigin = 0;
            x->divisor = 1;
            x->valueOrigin = binStart;
            // Rounded in float just as the width in binValues(), so the axis agrees with the
            // counted bins.
            x->step = double((binStart + binW) - binStart);
            for (const std::vector<float>& v : dat) {
                const std::vector<float> bins = binValues(v, binN, binW, binStart, isHistoNormalize, isHistoCumulative);
                heapT<double> h;
                if (h.allocate(std::int64_t(bins.size()), false) != 0)
                    continue;
                std::copy(bins.begin(), bins.end(), h.data());
                plot->appendSeries(&h);
            }
            plot->updateDataRange(true);
            plot->drawMode = isHistoCumulative ? 0 : 2;
            plot->seriesColors.assign(colors.begin(), colors.end());
            graph->setFontSize(7);
            graph::Axis* y = plot->yAxis;
            y->label.text = !isHistoNormalize ? "" : (isHistoCumulative ? "Proportions" : "Frequency");
            graph::Axis::setDispRange(y, y->dataMin, y->dataMax);
            graph::Axis::setDispRange(x, x->dataMin, x->dataMax);
            plot->recalcFlag = true;
        }
        if (redraw)
            redraw();
    }
    Pref("SeqPlotHistogramBinN").setValue(binN);
    Pref("SeqPlotHistogramBinW").setValue(double(binW));
    Pref("SeqPlotHistogramBinStart").setValue(double(binStart));
    Pref("SeqPlotHistogramNormalize").setValue(isHistoNormalize ? 1 : 0);
    Pref("SeqPlotHistogramCumulative").setValue(isHistoCumulative ? 1 : 0);
}

void SeqPlotHistogram::optimize()
{
    // For values from 3 to 13 and 5 bins the width is 2 and the start floor(3 / 2) * 2 = 2, which
    // puts the bin edges on multiples of the width.
    const int k = std::max(1, binN);
    const float w = std::fabs(minmax.y - minmax.x) / float(k);
    binN = k;
    binW = w;
    // equal values give the width 0 (nothing is drawn); the start then stays a number
    binStart = w > 0 ? std::floor(minmax.x / w) * w : minmax.x;
    update();
}

int SeqPlotHistogram::open(SeqPlotBase& plot)
{
    auto h = std::make_unique<SeqPlotHistogram>(plot);
    // The maker takes ownership; without one the histogram ends with this function, once update()
    // has stored its settings.
    if (windowMaker)
        windowMaker(std::move(h));
    else
        h->update();
    return 0;
}

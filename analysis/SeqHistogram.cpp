// The sequence histogram window's model: panels per channel panel, the gathering
// of the values into each panel's histogram, series colours and the colour strip.
#include "analysis/SeqHistogram.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"

namespace seqhisto {

std::int64_t histWinN(std::int64_t fieldValue)
{
    if (fieldValue != 0)
        return fieldValue;
    // The stored count comes from a preference file that may hold anything: it is
    // read within 1 ... 65535 before it sizes the bins.
    const long long stored = Pref("SeqImageHistogram_winN").value(100).longLongValue();
    const std::int64_t v = std::clamp<long long>(stored, 1, 65535);
    return std::max<std::int64_t>(v, 5);
}

std::int64_t seriesCount(const HistogramSequence& seq, bool entireImage)
{
    if (seq.scanPointCount() > 0 && seq.roiCount() == 0)
        return seq.scanPointCount();
    if (entireImage)
        return 1;
    return std::max<std::int64_t>(1, seq.roiCount());
}

bool integerBins(const HistogramSequence& seq)
{
    return !seq.computedDisplayMode() && seq.displayPixelType() != 6;
}

std::vector<std::optional<kv::Color>> seriesColors(const HistogramSequence& seq, bool entireImage)
{
    if (entireImage || seq.roiCount() == 0)
        return {std::nullopt};
    std::vector<std::optional<kv::Color>> colors;
    for (std::int64_t i = 0; i < seq.roiCount(); ++i) {
        const auto c = seq.roiColor(i);
        colors.push_back(c ? kv::Color::rgb((*c)[0] / 65535.0, (*c)[1] / 65535.0, (*c)[2] / 65535.0, 1)
                           : kv::Color::rgb(61440 / 65535.0, 0, 0, 1));
    }
    return colors;
}

std::vector<StripBand> stripBands(double L, double R, double lo, double hi, double s, double w, bool inverted)
{
    std::vector<StripBand> bands;
    if (L >= R)
        return bands;
    const double xlo = w == 0 ? L : L + (R - L) * (lo - s) / w;
    const double xhi = w == 0 ? L : L + (R - L) * (hi - s) / w;
    const double span = xhi - xlo;
    // Band edges lie on whole view points, so a display range narrower than 255
    // points puts several levels on one x, of which only the first is drawn.
    auto x = [&](int k) { return std::floor(xlo + double(k) * span / 255); };
    auto entry = [&](int k) { return inverted ? 255 - k : k; };
    double previous = std::nan("");
    if (!(xlo < L)) {
        bands.push_back({L, x(1) + 1, entry(0)});
        previous = L;
    }
    for (int k = 1; k <= 255; ++k) {
        const double start = x(k);
        if (start >= R)
            break;
        if (start < L || start == previous)
            continue;
        double end = x(k + 1) + 1;
        if (k == 255)
            end = std::max(end, R);
        bands.push_back({start, end, entry(k)});
        previous = start;
    }
    return bands;
}

Panel::Panel(int index, graph::Graph* shown)
    : panelIdx(index), ownGraph(shown ? nullptr : std::make_unique<graph::Graph>(nullptr)),
      graph(shown ? *shown : *ownGraph)
{
    // The histogram replaces the graph's first plot; its own bin-count field gives
    // way to the window's.
    histo = new graph::Histogram(&graph);
    histo->winNField.reset();
    graph.plots.truncate(0);
    graph.addPlot(histo);
}

void SeqHistogram::setupPanels()
{
    const int n = seq_ ? seq_->panelCount() : 0;
    while (std::int64_t(panels.size()) < n) {
        const int index = int(panels.size());
        panels.push_back(std::make_unique<Panel>(index, panelGraph ? panelGraph(index) : nullptr));
        initPanel(*panels.back());
    }
    for (auto& p : panels)
        p->hidden = p->panelIdx >= n;
}

void SeqHistogram::initPanel(Panel& panel)
{
    if (!seq_)
        return;
    const auto [lo, hi] = seq_->displayRange(panel.panelIdx);
    const std::int64_t k = histWinN(fieldValue);
    panel.histo->winN = k;
    panel.histo->winW = std::fabs(lo - hi) / double(k);
    graph::Axis::setDispRange(panel.histo->xAxis, lo, hi);
    loadData(panel);
    panel.histo->rebuild();
    panel.dirty = true;
}

bool SeqHistogram::loadData(Panel& panel)
{
    if (!seq_ || panel.panelIdx >= seq_->panelCount())
        return false;
    const std::int64_t s = seriesCount(*seq_, entireImage);
    graph::Histogram& h = *panel.histo;
    h.configure(s, integerBins(*seq_));
    const bool haveRois = seq_->roiCount() > 0;
    for (std::int64_t i = 0; i < s; ++i) {
        const std::int64_t roi = entireImage ? -1 : (haveRois ? i : -1);
        seq_->forEachRoiPixelValue(roi, panel.panelIdx, [&](std::int64_t, double v) { h.addValue(i, v); });
    }
    h.seriesColors = seriesColors(*seq_, entireImage);
    h.rebuild();
    panel.dirty = false;
    Pref("SeqImageHistogram_winN").setValue(h.winN);
    return true;
}

void SeqHistogram::binCountEntered(std::int64_t k)
{
    fieldValue = k;
    const std::size_t n = std::min<std::size_t>(std::size_t(seq_ ? seq_->panelCount() : 0), panels.size());
    for (std::size_t i = 0; i < n; ++i) {
        Panel& p = *panels[i];
        p.histo->setBinCount(k);
        loadData(p);
        p.histo->refresh();
    }
}

void SeqHistogram::markDirty()
{
    for (auto& p : panels)
        p->dirty = true;
}

std::string SeqHistogram::igorExportName(const std::string& title, const Panel& panel) const
{
    if (seq_ && seq_->panelCount() > 1)
        return title + "-" + std::to_string(panel.panelIdx + 1);
    return title;
}

std::int64_t SeqHistogram::exportToIgor(const std::string& title, const GraphExporter& exporter)
{
    const int n = seq_ ? seq_->panelCount() : 0;
    for (auto& p : panels)
        if (p->panelIdx < n && exporter)
            exporter(p->graph, igorExportName(title, *p));
    return 0;
}

} // namespace seqhisto

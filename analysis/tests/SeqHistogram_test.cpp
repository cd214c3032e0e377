// The sequence histogram window's model: panels following the display mode, one
// series per ROI or for the entire image, the stored bin count, and the colour strip.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/SeqHistogram.h"
#include "foundation/Pref.h"

namespace {

// A sequence of 4 x 4 pixels, value = 10 panel + pixel index; ROI r holds the
// pixels of row r.
struct FakeSequence : seqhisto::HistogramSequence {
    int panels = 3;
    std::int64_t rois = 2;
    std::int64_t scanPoints = 0;
    bool computed = false;
    int pixelType = 2;
    int panelCount() const override { return panels; }
    std::int64_t roiCount() const override { return rois; }
    std::int64_t scanPointCount() const override { return scanPoints; }
    bool computedDisplayMode() const override { return computed; }
    int displayPixelType() const override { return pixelType; }
    std::pair<double, double> displayRange(int) const override { return {0, 100}; }
    void forEachRoiPixelValue(std::int64_t roi, int panel,
                              const std::function<void(std::int64_t, double)>& block) const override
    {
        const bool valid = roi >= 0 && roi < rois;
        for (std::int64_t i = 0; i < 16; ++i)
            if (!valid || i / 4 == roi)
                block(i, 10.0 * panel + double(i));
    }
    std::optional<std::array<std::uint16_t, 3>> roiColor(std::int64_t i) const override
    {
        if (i == 0)
            return std::array<std::uint16_t, 3>{65535, 0, 32768};
        return std::nullopt;
    }
};

class SeqHistogramTest : public ::testing::Test {
protected:
    void SetUp() override { PrefStore::setCurrent(&store); }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
    PrefStore store;
};

double total(const graph::Histogram& h, std::int64_t series)
{
    double t = 0;
    for (std::int64_t k = 0; k < h.counts.at(series)->count(); ++k)
        t += double(h.counts.at(series)->data()[k]);
    return t;
}

TEST_F(SeqHistogramTest, PanelsFollowTheDisplayModeWithASeriesPerRoi)
{
    FakeSequence seq;
    seqhisto::SeqHistogram w(&seq);
    w.setupPanels();
    ASSERT_EQ(w.panels.size(), 3u);
    const graph::Histogram& h = *w.panels[1]->histo;
    EXPECT_EQ(w.panels[1]->graph.plots.count(), 1);
    EXPECT_EQ(h.winN, 100); // the preference's default
    ASSERT_EQ(h.counts.count(), 2);
    EXPECT_EQ(total(h, 0), 4);
    EXPECT_EQ(h.counts.at(1)->data()[10 + 5], 1); // panel 1, pixel 5 lies in ROI 1
    EXPECT_EQ(h.counts.at(0)->data()[10 + 5], 0);
    ASSERT_EQ(h.seriesColors.size(), 2u);
    EXPECT_EQ(h.seriesColors[0]->red, 1.0);
    EXPECT_NEAR(h.seriesColors[1]->red, 61440 / 65535.0, 1e-12); // an ROI without a colour entry

    w.entireImage = true;
    w.loadData(*w.panels[1]);
    ASSERT_EQ(h.counts.count(), 1);
    EXPECT_EQ(total(h, 0), 16);
    EXPECT_FALSE(h.seriesColors[0]); // the default foreground colour

    seq.panels = 1; // a merged mode: panels stay, the surplus is hidden
    w.setupPanels();
    ASSERT_EQ(w.panels.size(), 3u);
    EXPECT_FALSE(w.panels[0]->hidden);
    EXPECT_TRUE(w.panels[1]->hidden && w.panels[2]->hidden);
    EXPECT_FALSE(w.loadData(*w.panels[2]));

    seq.rois = 0; // no ROIs: one series whatever the box says
    w.entireImage = false;
    w.loadData(*w.panels[0]);
    EXPECT_EQ(w.panels[0]->histo->counts.count(), 1);
    seq.scanPoints = 7; // a sparse image without ROIs: one series per scan point
    EXPECT_EQ(seqhisto::seriesCount(seq, true), 7);
}

TEST_F(SeqHistogramTest, BinCountFromTheFieldOrThePreference)
{
    EXPECT_EQ(seqhisto::histWinN(37), 37);
    EXPECT_EQ(seqhisto::histWinN(0), 100);
    EXPECT_EQ(Pref("SeqImageHistogram_winN").value().intValue(), 100); // stored when missing
    for (auto [stored, expected] : std::vector<std::pair<long long, std::int64_t>>{
             {3, 5}, {-40, 5}, {250, 250}, {1000000, 65535}, {-9000000000LL, 5}}) {
        Pref("SeqImageHistogram_winN").setValue(stored);
        EXPECT_EQ(seqhisto::histWinN(0), expected) << stored;
    }

    FakeSequence seq;
    seq.panels = 2;
    seqhisto::SeqHistogram w(&seq);
    w.setupPanels();
    w.binCountEntered(1); // the whole width, limited to half by the reload: 2 bins
    for (auto& p : w.panels) {
        EXPECT_EQ(p->histo->winN, 2);
        EXPECT_EQ(p->histo->binWidth, 50);
    }
    EXPECT_EQ(Pref("SeqImageHistogram_winN").value().intValue(), 2);

    seq.pixelType = 6; // float pixels: bins of any width
    EXPECT_FALSE(seqhisto::integerBins(seq));
    seq.pixelType = 2;
    EXPECT_TRUE(seqhisto::integerBins(seq));
    seq.computed = true;
    EXPECT_FALSE(seqhisto::integerBins(seq));
}

TEST_F(SeqHistogramTest, IgorExportNamesOfTheVisiblePanels)
{
    FakeSequence seq;
    seqhisto::SeqHistogram w(&seq);
    w.setupPanels();
    seq.panels = 2; // the third panel is hidden now and not exported
    w.setupPanels();
    std::vector<std::string> names;
    auto record = [&](graph::Graph& g, const std::string& name) {
        EXPECT_EQ(g.plots.count(), 1);
        names.push_back(name);
        return std::int64_t(266); // Igor Pro is not found
    };
    EXPECT_EQ(w.exportToIgor("histogram (cell 3)", record), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"histogram (cell 3)-1", "histogram (cell 3)-2"}));
    seq.panels = 1;
    names.clear();
    w.exportToIgor("histogram", record);
    EXPECT_EQ(names, (std::vector<std::string>{"histogram"}));
}

TEST(SeqHistogramStrip, BandsOfTheDisplayRangeOverTheAxis)
{
    // Display range 0 ... 255 over an axis of 0 ... 260 drawn 0 ... 520 wide: a band
    // per level, 2 points apart, the last reaching the right edge.
    auto bands = seqhisto::stripBands(0, 520, 0, 255, 0, 260, false);
    ASSERT_EQ(bands.size(), 256u);
    EXPECT_EQ(bands[0].level, 0);
    EXPECT_EQ(bands[0].x1, 3);
    EXPECT_EQ(bands[100].x0, 200);
    EXPECT_EQ(bands[255].level, 255);
    EXPECT_EQ(bands[255].x1, 520);
    // The range reaching the right edge: the band starting there is not drawn.
    EXPECT_EQ(seqhisto::stripBands(0, 510, 0, 255, 0, 255, false).size(), 255u);

    auto inverted = seqhisto::stripBands(0, 520, 0, 255, 0, 260, true);
    EXPECT_EQ(inverted.front().level, 255);
    EXPECT_EQ(inverted.back().level, 0);

    // A display range 10 points wide: many levels share one x and only the first is drawn.
    auto narrow = seqhisto::stripBands(0, 200, 0, 0.05, 0, 1, false);
    for (std::size_t i = 1; i < narrow.size(); ++i)
        EXPECT_NE(narrow[i].x0, narrow[i - 1].x0);
    EXPECT_LT(narrow.size(), 30u);

    // The range starting left of the axis: no level-0 band, nothing left of L.
    auto shifted = seqhisto::stripBands(100, 300, -50, 50, 0, 100, false);
    for (const auto& b : shifted)
        EXPECT_GE(b.x0, 100);
    EXPECT_NE(shifted.front().level, 0);
    EXPECT_TRUE(seqhisto::stripBands(5, 5, 0, 1, 0, 1, false).empty());
}

} // namespace

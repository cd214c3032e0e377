// The correlation window's model: autocorrelation curves of its source's
// traces and the result browser's spike items and selection.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/correlation/CorrelationUI.h"

TEST(CorrelationUI, AutocorrelationOfTracesByLag)
{
    kv::CorrelationUI c;
    const std::vector<std::vector<double>> traces = {{1, 3, 1, 3, 1}, {0, 0, 0, 0, 0}, {2, 4, 6, 8, 10}};
    c.correlate({{0, 0}, {1, 0}, {2, 1}}, [&](std::int64_t u, std::int64_t) { return traces[std::size_t(u)]; }, 2,
                4.5);
    // Three points of two channels; lags 1 and 2 intervals (2 and 4 ms).
    ASSERT_EQ(c.curves.size(), 6u);
    EXPECT_EQ(c.curves[0].tau, (std::vector<double>{2, 4}));
    // Lag 1: products 4 x 3 over the delayed and current sums 8 and 8, four terms;
    // lag 2: 1 + 9 + 1 over 5 and 5, three terms.
    EXPECT_DOUBLE_EQ(c.curves[0].g[0], 4.0 * 12 / 64 - 1);
    EXPECT_DOUBLE_EQ(c.curves[0].g[1], 3.0 * 11 / 25 - 1);
    EXPECT_DOUBLE_EQ(c.curves[0].mean, 1.8);
    EXPECT_EQ(c.curves[2].g[0], 0);  // a trace of mean 0
    // 2, 4, 6, 8, 10: lag 1 160 over 20 x 28, lag 2 104 over 12 x 24.
    EXPECT_DOUBLE_EQ(c.curves[5].g[0], 4.0 * 160 / 560 - 1);
    EXPECT_DOUBLE_EQ(c.curves[5].g[1], 3.0 * 104 / 288 - 1);
    EXPECT_EQ(c.curves[5].channel, 1);
    ASSERT_EQ(c.items.size(), 6u);
    EXPECT_EQ(c.items[5].first, 2);
    EXPECT_EQ(c.items[5].second, 1);
    EXPECT_EQ(c.unitOfItem(5), c.ownPoints[2]->units[1].get());
    // Lags beyond the trace never complete a term.
    c.correlate({{0, 0}}, [&](std::int64_t, std::int64_t) { return traces[0]; }, 1, 100);
    EXPECT_EQ(c.curves[0].g.back(), 0);
    // With the fit tab shown two channels get their cross curve, listed as channel -1.
    c.visible = true;
    c.tabIndex = 1;
    c.correlate({{0, 0}, {0, 1}}, [&](std::int64_t, std::int64_t ch) { return traces[ch == 0 ? 0 : 2]; }, 2, 4.5);
    ASSERT_EQ(c.curves.size(), 3u);
    EXPECT_EQ(c.curves[2].channel, -1);
    // Cross: x = 1, 3, 1, 3 delayed against y = 4, 6, 8, 10: 4 + 18 + 8 + 30 over 8 x 28.
    EXPECT_DOUBLE_EQ(c.curves[2].g[0], 4.0 * 60 / 224 - 1);
}

TEST(CorrelationUI, SpikeItemsAndSelection)
{
    struct Spikes : kv::CorrelationUI {
        int changes = 0;
        std::vector<std::pair<std::int32_t, std::int32_t>> spikeItems() const override { return {{0, 0}, {1, 0}, {1, 1}}; }
        void selectionChanged() override { ++changes; }
    } c;
    c.spikeMode = true;
    c.reload();
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_TRUE(c.items[0].isSpike());
    EXPECT_EQ(c.findSpikeItem(1, 1), 2);
    EXPECT_EQ(c.findSpikeItem(2, 0), -1);
    EXPECT_EQ(c.selectedOrAllItems(), (std::vector<std::int64_t>{0, 1, 2}));
    c.setSelection({1});
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.selectedOrAllItems(), (std::vector<std::int64_t>{1}));
    c.reload();  // a row listed again keeps its selection
    EXPECT_TRUE(c.items[1].selected);
    EXPECT_FALSE(c.items[0].selected);
}

// The correlation window's model: autocorrelation curves of its source's
// traces and the result browser's spike items and selection.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/correlation/CorrelationUI.h"

TEST(CorrelationUI, AutocorrelationOfTracesByLag)
{
    kv::CorrelationUI c;
    const std::vector<std::vector<double>> traces = {{1, 3, 1, 3}, {0, 0, 0, 0}, {2, 4, 6, 8, 10}};
    c.correlate({{0, 0}, {1, 0}, {2, 1}}, [&](std::int64_t u, std::int64_t) { return traces[std::size_t(u)]; }, 2,
                4.5);
    ASSERT_EQ(c.curves.size(), 3u);
    // dx = -1, 1, -1, 1 around the mean 2: lag 1 averages -1, lag 2 +1, over mean^2 = 4.
    EXPECT_EQ(c.curves[0].g, (std::vector<double>{-0.25, 0.25}));
    EXPECT_DOUBLE_EQ(c.curves[0].mean, 2);
    EXPECT_TRUE(std::isnan(c.curves[1].g[0]));  // a trace of mean 0
    // dx = -4, -2, 0, 2, 4 around 6: lag 1 (8 + 0 + 0 + 8) / 4 = 4, lag 2 (0 - 4 + 0) / 3, over 36.
    EXPECT_DOUBLE_EQ(c.curves[2].g[0], 4.0 / 36);
    EXPECT_DOUBLE_EQ(c.curves[2].g[1], -4.0 / 3 / 36);
    EXPECT_EQ(c.curves[2].channel, 1);
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[2].first, 2);
    EXPECT_EQ(c.items[2].second, 1);
    // No more lags than samples allow.
    c.correlate({{0, 0}}, [&](std::int64_t, std::int64_t) { return traces[0]; }, 1, 100);
    EXPECT_EQ(c.curves[0].g.size(), 3u);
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

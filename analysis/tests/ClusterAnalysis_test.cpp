// The cluster analysis of a sequence: data points from pixel blocks and ROIs,
// the mixture fit sorted into clusters, histograms, their text, the logs and
// the scatter plots' hit test and drawing order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ClusterAnalysis.h"
#include "image/sequence/SeqImage.h"

TEST(ClusterAnalysis, HistogramBins)
{
    const float v[] = {-15, -5, 0, 9.9f, 10, 79.9f, 80, 95};
    const std::vector<std::int64_t> bins = clusterHistogram(v, 8, 10, 0, 80);
    std::vector<std::int64_t> expected(10, 0);
    for (int b : {0, 1, 1, 1, 2, 8, 9, 9})
        ++expected[std::size_t(b)];
    EXPECT_EQ(bins, expected);
    // two bins: everything in bin 1; one bin (or fewer): everything in bin 0; an empty range: bin 1
    EXPECT_EQ(clusterHistogram(v, 8, 2, 0, 80), (std::vector<std::int64_t>{0, 8}));
    EXPECT_EQ(clusterHistogram(v, 8, 1, 0, 80), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(clusterHistogram(v, 8, 0, 0, 80), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(clusterHistogram(v, 8, 3, 5, 5), (std::vector<std::int64_t>{0, 8, 0}));
}

TEST(ClusterAnalysis, HistogramText)
{
    std::vector<ClusterHistogramChannel> ch(2);
    ch[0] = {{1, 2, 3, 4}, 0, 100, 12.7};
    ch[1] = {{5, 6, 7, 8}, 10, 20, 0};
    EXPECT_EQ(clusterHistogramText("cells.tif", ch, 4, "\t"),
              "cells.tif\n"
              "ch0\tback: 12\t< 0.0\t0.0\t50.0\t>100.0\n\t\t1\t2\t3\t4\n"
              "ch1\tback: 0\t< 10.0\t10.0\t15.0\t>20.0\n\t\t5\t6\t7\t8\n");
    ch.resize(1);
    ch[0].counts = {0, 9};
    EXPECT_EQ(clusterHistogramText("", ch, 2, ","), "\nch0,back: 12,< 0.0,>100.0\n,,0,9\n");
    ch[0].counts = {9};
    EXPECT_EQ(clusterHistogramText("", ch, 1, ","), "\nch0,back: 12,< 0.0,>100.0\n,,9\n");
}

TEST(ClusterAnalysis, PixelBlocksAndMasks)
{
    std::vector<std::uint16_t> px(100);
    for (int i = 0; i < 100; ++i)
        px[std::size_t(i)] = std::uint16_t(i);
    heapT<float> out;
    gatherPixelValues(px.data(), 10, 10, nullptr, 3, out);
    ASSERT_EQ(out.count(), 9);  // the last row and column are left out
    EXPECT_FLOAT_EQ(out.data()[0], 11);  // mean of rows 0-2, columns 0-2
    EXPECT_FLOAT_EQ(out.data()[8], 77);
    // one masked pixel leaves its whole block out
    std::vector<unsigned char> mask(13, 0);
    mask[1] |= 1 << 3;  // pixel 11: row 1, column 1
    gatherPixelValues(px.data(), 10, 10, mask.data(), 3, out);
    ASSERT_EQ(out.count(), 8);
    EXPECT_FLOAT_EQ(out.data()[0], 14);
    // block size 1 keeps every unmasked pixel; a block size below 1 is taken as 1
    for (std::int64_t b : {1, 0, -4}) {
        gatherPixelValues(px.data(), 10, 10, mask.data(), b, out);
        ASSERT_EQ(out.count(), 99) << b;
        EXPECT_FLOAT_EQ(out.data()[11], 12);
    }
}

namespace {

// A two-channel 10 x 2 sequence: 14 dim pixels (10, 20) and 6 bright ones (200, 300).
struct TwoGroups {
    SeqImage seq;
    TwoGroups()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 10, 2, 2, 1, 1), 0);
        auto* a = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
        auto* b = static_cast<std::uint16_t*>(seq.frameData(0, 1, 0, 0));
        for (int i = 0; i < 20; ++i) {
            const bool bright = i % 10 >= 7;
            a[i] = std::uint16_t(bright ? 200 + i % 3 : 10 + i % 2);
            b[i] = std::uint16_t(bright ? 300 + i % 2 : 20 + i % 3);
        }
    }
};

} // namespace

TEST(ClusterAnalysis, FitSortsThePointsIntoClustersAndLogsThem)
{
    TwoGroups g;
    SeqImageClusterAnalysis ca;
    ca.calc_base(g.seq);
    ASSERT_EQ(ca.actualChanN, 2);
    ASSERT_EQ(ca.pointCount(), 20);
    EXPECT_FLOAT_EQ(ca.mean[1][9], 301);

    // Off, or no target channel: no model, and the logs say so.
    ca.calcGmm();
    EXPECT_FALSE(ca.gmm);
    EXPECT_EQ(ca.log(), ca.logHeader());
    ca.gmmOn = true;
    ca.calcGmm();
    EXPECT_FALSE(ca.gmm);

    ca.gmmTarget[0] = ca.gmmTarget[1] = true;
    ca.gmmClusterN = 2;
    ca.gmmIsDiag = true;
    ca.gmmSeedMode = gmmStaticSpread;
    ca.gmmVarFloor = 1e-6;
    ca.fixedBackground[0] = 1.5;
    ca.calcGmm();
    ASSERT_TRUE(ca.gmmAvail());
    ASSERT_EQ(ca.classified.size(), 2u);
    ASSERT_EQ(ca.classified[0][0].size(), 14u);  // cluster 0: the 14 dim points
    ASSERT_EQ(ca.classified[1][1].size(), 6u);
    EXPECT_FLOAT_EQ(ca.classified[1][1][0], 301);
    EXPECT_EQ(ca.logHeader(), "cluster analysis (diag)\nchan#\tcluster#\tn\tmean\tstdev\ttotal amount(-back)\n");
    // channel 1, cluster 2: six values 200, 201, 202 twice: mean 201, stdev sqrt(2/3); total 1206 - 6 x 1.5
    EXPECT_EQ(ca.logOfChan(0, 1), "1\t2\t6\t201\t0.816497\t1197\n");
    const std::string log = ca.log();
    EXPECT_EQ(log.rfind(ca.logHeader(), 0), 0u);
    EXPECT_NE(log.find("2\t1\t14\t"), std::string::npos) << log;

    // The hit test finds the cluster of a point within r; none elsewhere.
    EXPECT_EQ(ca.testCluster(0, 1, 201, 300.5, 1), 1);
    EXPECT_EQ(ca.testCluster(0, 1, 10, 21, 1), 0);
    EXPECT_EQ(ca.testCluster(0, 1, 100, 100, 1), -1);
    EXPECT_EQ(ca.testCluster(0, 5, 10, 21, 1), -1);

    // A refused fit: the model is invalid, the logs say "error" for every channel.
    ca.gmmVarFloor = -1;
    ca.calcGmm();
    EXPECT_FALSE(ca.gmmAvail());
    EXPECT_EQ(ca.log(), ca.logHeader() + "error" + "error");
    EXPECT_EQ(ca.testCluster(0, 1, 201, 300.5, 1), -1);
}

TEST(ClusterAnalysis, RoiPointsAndTheDrawingOrder)
{
    TwoGroups g;
    g.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 7, 2)));
    g.seq.rois().plist.appendCopy(new Roi(rectT<double>(7, 0, 3, 2)));
    SeqImageClusterAnalysis ca;
    ca.targetRoi = true;
    ca.calc_base(g.seq);
    ASSERT_EQ(ca.pointCount(), 2);
    EXPECT_NEAR(ca.mean[0][1], 201, 0.5);
    EXPECT_NEAR(ca.mean[1][0], 21, 1);
    SeqImageClusterAnalysis none;
    none.targetRoi = true;
    g.seq.rois().plist.clear();
    none.calc_base(g.seq);
    EXPECT_EQ(none.pointCount(), 0);

    // A click puts the bottom series on top in the colour after the last series'.
    std::vector<int> series = {0, 1, 2};
    std::vector<char> colors = {'a', 'b', 'c', 'd', 'e'};
    rotateGmmOrder(series, colors);
    EXPECT_EQ(series, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(colors, (std::vector<char>{'b', 'c', 'd', 'e', 'a'}));
    std::vector<int> one = {7};
    rotateGmmOrder(one, colors);
    EXPECT_EQ(colors.front(), 'b');
}

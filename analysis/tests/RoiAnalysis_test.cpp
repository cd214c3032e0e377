// ROI statistics, the analysis report and dialog, channel correlation and particle patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/RoiAnalysisDialogsController.h"
#include "analysis/RoiCorrelation.h"
#include "analysis/RoiStatistics.h"
#include "analysis/tests/LogCapture.h"
#include "foundation/log.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

namespace {

// A one-row u16 sequence of two channels with a ROI over the whole row.
struct Row {
    SeqImage seq;
    Row(const std::vector<int>& a, const std::vector<int>& b)
    {
        const int w = int(a.size());
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, w, 1, 2, 1, 1), 0);
        auto* p0 = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
        auto* p1 = static_cast<std::uint16_t*>(seq.frameData(0, 1, 0, 0));
        for (int i = 0; i < w; ++i) {
            p0[i] = std::uint16_t(a[std::size_t(i)]);
            p1[i] = std::uint16_t(b[std::size_t(i)]);
        }
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, w, 1)));
    }
};

} // namespace

// References: Pearson's r in closed form; the p values of Student's t with
// n - 2 degrees of freedom are scipy.stats.pearsonr's two-sided ones.
TEST(ChannelCorrelation, PearsonAndSpearmanOfARoiGoToTheLog)
{
    Row row({1, 2, 3, 4, 5}, {2, 4, 5, 4, 5});
    row.seq.dataIdString("cellsA0123xyz", false);
    LogCapture log;
    // Igor Pro is not on this system: the waves cannot be sent, after the log lines.
    EXPECT_EQ(channelCorrelation(row.seq, 0, 0, 1, 0, 0), kStatusMessageStored);
    // Named by the first 10 characters of the data id itself.
    const std::string name = "cellsA0123_1_2_roi1";
    EXPECT_NE(log.text.find(name + ": Pearson's correlation coefficient 0.774597 (n=5), p = 0.124027\n"),
              std::string::npos)
        << log.text;
    // Ranks of y with the ties averaged: 1, 2.5, 4.5, 2.5, 4.5.
    EXPECT_NE(log.text.find(name + ": Spearman's correlation coefficient (by ranks) 0.737865 (n=5), "),
              std::string::npos)
        << log.text;

    // Saturated pixels (255 in unsigned 8-bit) and pixels under the thresholds are left out.
    SeqImage u8;
    ASSERT_EQ(u8.setupFormat({1, 1}, 1, 4, 1, 2, 1, 1), 0);
    const std::uint8_t a[4] = {10, 255, 30, 40}, b[4] = {1, 2, 3, 4};
    std::copy(a, a + 4, static_cast<std::uint8_t*>(u8.frameData(0, 0, 0, 0)));
    std::copy(b, b + 4, static_cast<std::uint8_t*>(u8.frameData(0, 1, 0, 0)));
    LogCapture log2;
    channelCorrelation(u8, 0, 0, 1, 15, 0);
    EXPECT_NE(log2.text.find("(n=2), p = nan\n"), std::string::npos) << log2.text;  // two pairs: no p value
    EXPECT_EQ(u8.rois().count(), 0);  // the whole-image ROI was only for the measurement
    EXPECT_NE(log2.text.find(u8.dataId().substr(0, 10) + "_1_2: "), std::string::npos);
    EXPECT_EQ(log2.text.find("data id: "), std::string::npos) << log2.text;

    // Oval ROIs are refused.
    row.seq.roiIsOval = 1;
    EXPECT_EQ(channelCorrelation(row.seq, 0, 0, 1, 0, 0), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "Oval ROI is not supported by this function.");
}

TEST(ChannelCorrelation, PValuesAndTheRankRule)
{
    const double pi = std::acos(-1.0);
    // n = 3 (one degree of freedom): 1 - 2 theta / pi.
    const double r = 0.6, t = r * std::sqrt(1 / (1 - r * r));
    EXPECT_NEAR(correlationPValue(r, 3), 1 - 2 * std::atan(t) / pi, 1e-12);
    EXPECT_NEAR(correlationPValue(0.5, 6), 0.3125, 1e-12);  // four degrees of freedom: 1 - sin(30 deg) (1 + 3/8)
    EXPECT_DOUBLE_EQ(correlationPValue(-0.9, 12), correlationPValue(0.9, 12));
    EXPECT_LT(correlationPValue(0.9, 12), 1e-4);
    EXPECT_TRUE(std::isnan(correlationPValue(0.5, 2)));
    EXPECT_TRUE(std::isnan(correlationPValue(0.5, 1)));

    // Identical distinct values: 1.
    const double x[5] = {3, 1, 4, 5, 9};
    EXPECT_DOUBLE_EQ(spearman_correlation_coefficient(5, x, x), 1.0);
    // Equal values share the mean of their ranks (x = 1, 1, 2 ranks 1.5, 1.5, 3),
    // whatever order the pairs come in; references from the tie-averaged ranks'
    // Pearson coefficient.
    struct Case {
        std::vector<double> x, y;
        double rho;
    };
    const Case cases[] = {
        {{1, 1, 2}, {1, 2, 3}, 0.8660254037844387},
        {{1, 1, 2}, {2, 1, 3}, 0.8660254037844387},
        {{0, 0, 0, 0, 5, 5, 7, 9}, {1, 2, 0, 0, 3, 3, 8, 6}, 0.9176773073877805},
        {{9, 7, 5, 5, 0, 0, 0, 0}, {6, 8, 3, 3, 0, 0, 2, 1}, 0.9176773073877805},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(spearman_correlation_coefficient(std::int64_t(c.x.size()), c.x.data(), c.y.data()), c.rho, 1e-12)
            << c.x.size() << " pairs, first x " << c.x[0];
}

TEST(ParticlePatterns, CountsPerRoiAndOverlap)
{
    Row row({1, 2, 3, 4}, {1, 2, 3, 4});
    auto& masks = row.seq.particleAnalysis.roiMasks;
    for (int c = 0; c < 2; ++c) {
        refsT<matTb<unsigned char>>* list = masks.addNew();
        ASSERT_TRUE(list);
        matTb<unsigned char>* m = list->addNew();
        // Masks as the particle engine writes them: 1 = particle pixel, 0 = background.
        *m = matTb<unsigned char>(4, 1, true);
        for (int k = 1; k < 4; ++k)
            m->data()[k] = 1;  // pixel 0 is no particle pixel in either channel
        if (c == 1)
            m->data()[3] = 0;
    }
    ASSERT_TRUE(particlePatternsShown(row.seq));
    LogCapture log;
    ASSERT_EQ(particlePatternCorrelation(row.seq), 0);
    EXPECT_EQ(log.text, row.seq.dataId().substr(0, 11) +
                            " Correlation of particle patterns between ch1 and ch2\n"
                            "pixel N (ch1)\t3\npixel N (ch2)\t2\npixel N (overlap)\t2\n");
    *masks[1].at(0) = matTb<unsigned char>();
    EXPECT_EQ(particlePatternCorrelation(row.seq), kStatusError);
}

TEST(RoiStatistics, MeanStdevMedianAndTheFit)
{
    Row row({2, 4, 4, 4, 5, 5, 7, 9}, {0, 0, 0, 0, 0, 0, 0, 0});
    row.seq.displayRanges[0].dispMin = 0;
    row.seq.displayRanges[0].dispMax = 4;
    RoiAnalysisOptions o;
    o.stdev = o.median = o.maxIntensity = o.lineFit = 1;
    const std::string text = roiStatisticsReportText(row.seq, o);
    EXPECT_NE(text.find("F1 pixel N\t8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("F1 mean:\t5\n"), std::string::npos);
    EXPECT_NE(text.find("F1 stdev:\t2\n"), std::string::npos);
    EXPECT_NE(text.find("F1 median\t5\n"), std::string::npos);  // the upper of the two middle values
    EXPECT_NE(text.find("F1 max intensity\t9\nF1 max pos x\t7\nF1 max pos y\t0\n"), std::string::npos);
    // One ROI: no header row. Only the value 2 lies strictly inside 0 .. 4, all
    // in one row: a vertical fit is no fit.
    EXPECT_EQ(text.rfind("ROI#", 0), std::string::npos);
    EXPECT_NE(text.find("F1 line regress pixel N:\t1\n"), std::string::npos);
    EXPECT_NE(text.find("F1 line regress y = A + bx:\t0\nF1 line regress y = a + Bx:\t1e+37\n"
                        "F1 line regress x = C + dy:\t-0\nF1 line regress x = c + Dy:\t1e-37\n"),
              std::string::npos)
        << text;

    // Medians and clamped percentile ranks.
    const struct {
        std::vector<int> values;
        double percent;
        int expected;
    } cases[] = {{{1, 2, 3, 4}, 50, 3}, {{5, 1, 3, 2, 4}, 50, 3}, {{7}, 50, 7}, {{7}, 100, 7},
                 {{4, 3, 2, 1}, 100, 4}, {{4, 3, 2, 1}, 0, 1}, {{4, 3, 2, 1}, 10, 1}};
    for (const auto& c : cases) {
        std::vector<int> v = c.values;
        EXPECT_EQ(percentileOfValues(v, c.percent), c.expected) << c.percent;
    }
    std::vector<int> none;
    EXPECT_EQ(percentileOfValues(none, 50), 0);
}

TEST(RoiAnalysisDialog, NoRoiIsReported)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 4, 4, 1, 1, 1), 0);
    RoiAnalysisOptions o;
    EXPECT_EQ(analyzeDialog(seq, o), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No ROI is defined. Analyze function works with ROIs.");
}

// Gaussian-mixture clustering: numbering by size, the clamped counts, refused
// fits and the kept models. The points are three well-apart groups whose
// membership no mixture fit can get wrong, so the reference is the groups themselves.
#include "numeric/GmmClusters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Groups of 10 (around 0), 50 (around 100) and 20 (around 200), two dimensions,
// column per point; group[i] is the group of point i.
struct Points {
    std::vector<double> xy;
    std::vector<int> group;
    Points()
    {
        const int sizes[3] = {10, 50, 20};
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < sizes[g]; ++i) {
                xy.push_back(100.0 * g + (i % 5) * 0.5);
                xy.push_back(-50.0 * g + (i % 3) * 0.5);
                group.push_back(g);
            }
    }
    std::int64_t n() const { return std::int64_t(group.size()); }
};

} // namespace

TEST(GmmClusters, RenumbersClustersByDecreasingSize)
{
    const std::uint64_t sizes[3] = {10, 50, 20};
    const std::uint64_t labels[6] = {0, 1, 2, 2, 1, 0};
    heapT<unsigned char> out;
    heapT<unsigned int> counts;
    renumberClustersBySize(sizes, 3, labels, 6, out, counts);
    ASSERT_EQ(counts.count(), 3);
    EXPECT_EQ(counts.data()[0], 50u);
    EXPECT_EQ(counts.data()[1], 20u);
    EXPECT_EQ(counts.data()[2], 10u);
    const unsigned char expected[6] = {2, 0, 1, 1, 0, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out.data()[i], expected[i]) << i;
}

TEST(GmmClusters, FitsThreeGroupsInBothCovarianceKinds)
{
    const Points p;
    for (bool diagonal : {true, false}) {
        GmmClusters g;
        std::string printed = "not cleared";
        calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, diagonal, true, true, 1e-6, gmmStaticSpread, 10, 5, &printed);
        ASSERT_TRUE(g.valid) << diagonal;
        EXPECT_TRUE(printed.empty());
        EXPECT_EQ(g.clusterN, 3);
        ASSERT_EQ(g.counts.count(), 3);
        EXPECT_EQ(g.counts.data()[0], 50u);
        EXPECT_EQ(g.counts.data()[1], 20u);
        EXPECT_EQ(g.counts.data()[2], 10u);
        // group 1 is the largest cluster, group 2 the next, group 0 the smallest
        const unsigned char number[3] = {2, 0, 1};
        ASSERT_EQ(g.labels.count(), p.n());
        for (std::int64_t i = 0; i < p.n(); ++i)
            ASSERT_EQ(g.labels.data()[i], number[p.group[std::size_t(i)]]) << i;
        EXPECT_TRUE(g.hasModel(diagonal));
        EXPECT_FALSE(g.hasModel(!diagonal));  // the other kind is left alone
    }
    // With probabilistic assignment and Mahalanobis learning the groups are the same.
    GmmClusters g;
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, true, false, false, 1e-6, gmmStaticSpread, 10, 5);
    ASSERT_TRUE(g.valid);
    EXPECT_EQ(g.counts.data()[0], 50u);
}

TEST(GmmClusters, CountsIterationsAndRefusedFits)
{
    const Points p;
    GmmClusters g;
    // A count of 0 or less fits one cluster; iterations below 1 run once.
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 0, true, true, true, 0, gmmStaticSpread, 0, -3);
    ASSERT_TRUE(g.valid);
    EXPECT_EQ(g.clusterN, 1);
    EXPECT_EQ(g.counts.data()[0], 80u);
    // Keep-existing seeding continues from the kept model.
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, true, true, true, 1e-6, gmmStaticSpread, 10, 5);
    ASSERT_TRUE(g.valid);
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, true, true, true, 1e-6, gmmKeepExisting, 1, 1);
    ASSERT_TRUE(g.valid);
    EXPECT_EQ(g.counts.data()[0], 50u);

    // A negative variance floor is refused by the library: no exception, valid
    // false, the last labels and counts kept.
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, true, true, true, -1, gmmStaticSpread, 10, 5);
    EXPECT_FALSE(g.valid);
    ASSERT_EQ(g.counts.count(), 3);
    EXPECT_EQ(g.counts.data()[0], 50u);
    // A kept model of other dimensions cannot be continued.
    calcGmmClusters(g, p.xy.data(), 1, 2 * p.n(), 3, true, true, true, 1e-6, gmmKeepExisting, 1, 1);
    EXPECT_FALSE(g.valid);
    // Keep-existing without a model (the full one was never fitted).
    calcGmmClusters(g, p.xy.data(), 2, p.n(), 3, false, true, true, 1e-6, gmmKeepExisting, 1, 1);
    EXPECT_FALSE(g.valid);
    // No points.
    calcGmmClusters(g, p.xy.data(), 2, 0, 3, true, true, true, 1e-6, gmmStaticSpread, 1, 1);
    EXPECT_FALSE(g.valid);

    // Labels are 8-bit: a count above 256 is clamped.
    std::vector<double> many(600);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = double(i);
    calcGmmClusters(g, many.data(), 1, 600, 1000, true, true, true, 1e-6, gmmStaticSpread, 1, 1);
    EXPECT_EQ(g.clusterN, 256);
    if (g.valid) {
        EXPECT_EQ(g.counts.count(), 256);
    }
    // Nothing goes through a shared temporary file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "gmmtemp"));
}

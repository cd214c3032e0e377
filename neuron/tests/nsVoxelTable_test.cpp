// Voxel tables, the two-class threshold and numbered image series.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "neuron/ns/src/image/nsimagedir.h"
#include "neuron/ns/src/std/nsthreshold.h"
#include "neuron/ns/src/std/nsvoxeltable.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// Exercises a voxel hash table, a two-class threshold and the search for numbered image files. The
// table keeps its nodes in buckets and grows with them; beside the buckets it may hold a spatial
// index, which it drops when a voxel falls outside the volume or repeats a position, and the tests
// compare both ways of looking up. Recycled nodes come from a pool that outlives a single table,
// so its block counts are compared as differences. The finalizer counter is a global that is
// zeroed right before the clear it measures.
int finalizedCount = 0;
void countFinalized(nspointer) { ++finalizedCount; }

NsPoint3s at(int x, int y, int z)
{
    NsPoint3s p;
    return *ns_point3s(&p, std::int16_t(x), std::int16_t(y), std::int16_t(z));
}

// The address of a position made for one call.
const NsPoint3s* ptr(const NsPoint3s& p)
{
    // The pointer is good only until the end of the full expression that made the position; a
    // position needed in several calls gets a named variable instead.
    return &p;
}

TEST(NsVoxelTable, GrowsToTheNearestPrimeAndFindsEveryVoxel)
{
    NsVoxelTable t;
    ASSERT_EQ(ns_voxel_table_construct(&t, countFinalized), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 100, 100, 50);
    // The limit is three nodes a bucket: 53 * 3 = 159 here, and 193 * 3 = 579 after the growth.
    EXPECT_EQ(t.num_buckets, 53u);
    EXPECT_EQ(t.grow_limit, 159u);
    // Stops at 158 of the 160 positions, one short of the limit, so that the next voxel is the one
    // that makes the table grow.
    int n = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = -2; x < 2 && n < 158; ++x, ++n)
                ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(x, y, z)), nullptr, nullptr, float(n)), NS_NO_ERROR);
    EXPECT_EQ(t.num_buckets, 53u);
    NsVoxel* node = nullptr;
    const NsPoint3s last = at(7, 7, 7);
    ASSERT_EQ(ns_voxel_table_add(&t, &last, &t, &node, 2.5f), NS_NO_ERROR);
    EXPECT_EQ(t.num_buckets, 193u);
    EXPECT_EQ(t.grow_limit, 579u);
    EXPECT_EQ(node->data, &t);
    EXPECT_EQ(node->flags, 0);
    EXPECT_EQ(ns_voxel_table_find(&t, &last), node);
    n = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = -2; x < 2 && n < 158; ++x, ++n) {
                const NsVoxel* v = ns_voxel_table_find(&t, ptr(at(x, y, z)));
                ASSERT_NE(v, nullptr) << x << " " << y << " " << z;
                EXPECT_EQ(v->value, float(n));
            }
    EXPECT_EQ(ns_voxel_table_find(&t, ptr(at(50, 50, 3))), nullptr);

    // Adding does not look for an existing position: 158 voxels, the one at (7, 7, 7) and its
    // double make the 160 finalizer calls expected below.
    ns_voxel_table_add(&t, &last, nullptr, nullptr, 0); // twice: two nodes
    finalizedCount = 0;
    ns_voxel_table_clear(&t);
    EXPECT_EQ(finalizedCount, 160);
    EXPECT_EQ(ns_voxel_table_size(&t), 0u);
    EXPECT_EQ(ns_voxel_table_find(&t, &last), nullptr);
    ns_voxel_table_destruct(&t);
}

TEST(NsVoxelTable, RecyclingTakesNodesFromBlocksOf1024)
{
    NsVoxelTable t;
    ASSERT_EQ(ns_voxel_table_construct(&t, nullptr), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 64, 64, 64);
    ns_voxel_table_set_recycle(&t, NS_TRUE);
    // Whatever the pool held before, 2048 voxels need at most two new blocks
    // and the nodes of a new block come in address order, last first.
    const nssize before = _ns_voxel_table_pool_blocks();
    std::vector<NsVoxel*> nodes;
    for (int i = 0; i < 2048; ++i) {
        NsVoxel* v;
        ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(i % 64, i / 64, 0)), nullptr, &v, 0), NS_NO_ERROR);
        nodes.push_back(v);
    }
    const nssize used = _ns_voxel_table_pool_blocks() - before;
    EXPECT_LE(used, 2u);
    ns_voxel_table_clear(&t);
    // The cleared nodes serve the next fill: no block is taken.
    const nssize afterClear = _ns_voxel_table_pool_blocks();
    for (int i = 0; i < 2048; ++i)
        ns_voxel_table_add(&t, ptr(at(i % 64, i / 64, 1)), nullptr, nullptr, 0);
    EXPECT_EQ(_ns_voxel_table_pool_blocks(), afterClear);
    ns_voxel_table_destruct(&t);

    // A fresh block: one for the first voxel, none for the next 1023.
    ASSERT_EQ(ns_voxel_table_construct(&t, nullptr), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 64, 64, 64);
    ns_voxel_table_set_recycle(&t, NS_TRUE);
    std::vector<NsVoxel*> drained;
    // Each add takes one node, and a repeated position is accepted, so the free nodes run out in
    // the end. The add that raises the block count returns the first node of a fresh block, which
    // is where the address check below starts.
    while (true) { // empty the pool
        const nssize blocks = _ns_voxel_table_pool_blocks();
        NsVoxel* v;
        ns_voxel_table_add(&t, ptr(at(0, 0, 0)), nullptr, &v, 0);
        if (_ns_voxel_table_pool_blocks() != blocks) {
            drained.push_back(v);
            break;
        }
    }
    const nssize blocks = _ns_voxel_table_pool_blocks();
    NsVoxel* previous = drained.back();
    // Starts at 1 because the loop above took one node: 1023 more use up the block of 1024, each
    // lying one node below the one before, and the block count must not move.
    for (int i = 1; i < 1024; ++i) {
        NsVoxel* v;
        ns_voxel_table_add(&t, ptr(at(1, 1, 1)), nullptr, &v, 0);
        EXPECT_EQ(v, previous - 1) << i;
        previous = v;
    }
    EXPECT_EQ(_ns_voxel_table_pool_blocks(), blocks);
    ns_voxel_table_destruct(&t);
}

TEST(NsVoxelTable, AClearWithoutFinalizerIsEmptyAtOnceAndRefills)
{
    NsVoxelTable t;
    ASSERT_EQ(ns_voxel_table_construct(&t, nullptr), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 32, 32, 32);
    for (int round = 0; round < 3; ++round) {
        // The 5000 voxels fill z from 0 to 4 (4999 / 1024 = 4) without repeating a position; three
        // rounds show that a cleared table takes a full load again.
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(i % 32, (i / 32) % 32, i / 1024)), nullptr, nullptr, 0), NS_NO_ERROR);
        EXPECT_EQ(ns_voxel_table_size(&t), 5000u);
        ns_voxel_table_clear(&t);
        EXPECT_EQ(ns_voxel_table_size(&t), 0u);
        EXPECT_EQ(ns_voxel_table_find(&t, ptr(at(1, 0, 0))), nullptr);
    }
    ns_voxel_table_destruct(&t);
}

TEST(NsVoxelTable, NegativeCoordinatesHashWithinTheTable)
{
    NsVoxelTable t;
    ASSERT_EQ(ns_voxel_table_construct(&t, nullptr), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 10, 10, 10);
    // The sum is -5 - 30 - 100 = -135. A signed remainder by 53 would be -29, which is no bucket;
    // taken as unsigned 64 bits it gives 39.
    const NsPoint3s p = at(-5, -3, -1);
    EXPECT_LT(ns_voxel_table_hash(&t, &p), t.num_buckets);
    // (x + y * width + z * plane) as unsigned 64 bits, modulo the buckets
    EXPECT_EQ(ns_voxel_table_hash(&t, &p), nssize(std::uint64_t(-5 - 30 - 100) % 53));
    ns_voxel_table_destruct(&t);
}

// Every look-up of the table, within its volume and one voxel around it,
// against the buckets', and every voxel's 26 neighbours against one look-up
// each.
void expectIndexAgreesWithBuckets(const NsVoxelTable& t)
{
    for (int z = -1; z <= t.length; ++z)
        for (int y = -1; y <= t.height; ++y)
            for (int x = -1; x <= t.width; ++x) {
                const NsPoint3s p = at(x, y, z);
                // Compares node addresses, so with two nodes at one position both look-ups must
                // pick the same one. A failed ASSERT leaves this helper only, and the calling test
                // goes on.
                ASSERT_EQ(ns_voxel_table_find(&t, &p), _ns_voxel_table_find_hashed(&t, &p)) << x << " " << y << " " << z;
            }
    for (nssize b = 0; b < t.num_buckets; ++b)
        for (const NsVoxel* v = t.buckets[b]; v; v = v->next) {
            NsVoxel* near[26];
            ns_voxel_table_neighbours(&t, v, ns_voxel_offsets26, 26, near);
            for (int k = 0; k < 26; ++k) {
                const NsVoxelOffset& o = ns_voxel_offsets26[k];
                const NsPoint3s q = at(v->position.x + o.dx, v->position.y + o.dy, v->position.z + o.dz);
                ASSERT_EQ(near[k], _ns_voxel_table_find_hashed(&t, &q)) << k;
            }
        }
}

TEST(NsVoxelTable, TheSpatialIndexAnswersAsTheBuckets)
{
    // A volume no side of which is a multiple of the index blocks, filled
    // in a pattern that leaves holes inside and at the block borders.
    NsVoxelTable t;
    ASSERT_EQ(ns_voxel_table_construct(&t, nullptr), NS_NO_ERROR);
    ns_voxel_table_set_dimensions(&t, 21, 18, 11);
    // x * 7 runs through all remainders of 4, so in each row every fourth x stays empty. (0, 0, 0)
    // is a hole, while (20, 17, 10) gives 241 % 4 = 1 and is filled, which the look-up of its
    // value relies on.
    for (int z = 0; z < 11; ++z)
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 21; ++x)
                if ((x * 7 + y * 3 + z * 5) % 4 != 0)
                    ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(x, y, z)), nullptr, nullptr, float(x)), NS_NO_ERROR);
    ASSERT_NE(t.index, nullptr);
    expectIndexAgreesWithBuckets(t);
    EXPECT_EQ(ns_voxel_table_find(&t, ptr(at(20, 17, 10)))->value, 20.0f);

    // A voxel outside the volume, and a second node at one position: the
    // buckets answer until the table is cleared.
    ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(21, 0, 0)), nullptr, nullptr, 0), NS_NO_ERROR);
    // Valid x ends at 20, so one voxel at 21 is enough to drop the index for the whole table.
    EXPECT_EQ(t.index, nullptr);
    EXPECT_NE(ns_voxel_table_find(&t, ptr(at(21, 0, 0))), nullptr);
    expectIndexAgreesWithBuckets(t);
    ns_voxel_table_clear(&t);
    ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(3, 4, 5)), nullptr, nullptr, 1), NS_NO_ERROR);
    ASSERT_NE(t.index, nullptr);
    ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(3, 4, 5)), nullptr, nullptr, 2), NS_NO_ERROR);
    EXPECT_EQ(t.index, nullptr);
    expectIndexAgreesWithBuckets(t);

    // Without dimensions, and with dimensions given once it holds voxels
    // (hashed with the former ones), the buckets answer.
    ns_voxel_table_clear(&t);
    ns_voxel_table_set_dimensions(&t, 0, 0, 0);
    // These 40 positions are distinct and lie within 9 by 5 by 3, as does (8, 4, 2) added later,
    // so neither a repeat nor an outside voxel explains the missing index.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(i % 9, i / 9, i % 3)), nullptr, nullptr, 0), NS_NO_ERROR);
    EXPECT_EQ(t.index, nullptr);
    ns_voxel_table_set_dimensions(&t, 9, 5, 3);
    ASSERT_EQ(ns_voxel_table_add(&t, ptr(at(8, 4, 2)), nullptr, nullptr, 0), NS_NO_ERROR);
    EXPECT_EQ(t.index, nullptr);
    expectIndexAgreesWithBuckets(t);
    ns_voxel_table_destruct(&t);
}

struct ThresholdCase {
    const char* what;
    std::vector<float> values;
    bool clamp;
    double scale;
    // Threshold, mean of the values, half the distance between the class means, share of values in
    // the upper class, and a figure that shrinks as the scale grows. For the three levels the
    // classes average 0 and 80 / 5 = 16, hence threshold 8, half distance 8 and share 5 / 8.
    float result[5];
};

TEST(NsTwoClassThreshold, WorkedExamples)
{
    const ThresholdCase cases[] = {
        {"two classes", {0, 0, 10, 10}, false, 1, {5, 5, 5, 0.5f, 20}},
        {"two classes, clamped: unchanged", {0, 0, 10, 10}, true, 4, {5, 5, 5, 0.5f, 5}},
        {"one value", {7}, true, 2, {7, 7, 0, 1, 0}},
        {"all equal", {3, 3, 3}, false, 1, {3, 3, 0, 1, 0}},
        {"three levels", {0, 0, 0, 10, 10, 10, 10, 40}, false, 2, {8, 10, 8, 0.625f, 12.8f}},
    };
    for (const auto& c : cases) {
        // A copy, because clamping writes into the array it is given.
        std::vector<float> v = c.values;
        float r[5] = {-1, -1, -1, -1, -1};
        ASSERT_EQ(twoClassThreshold(v.data(), v.size(), r, c.clamp, c.scale), NS_NO_ERROR) << c.what;
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(r[i], c.result[i], 1e-5) << c.what << " #" << i;
    }
    float r[5];
    EXPECT_TRUE(ns_is_error(twoClassThreshold(nullptr, 0, r, NS_TRUE, 1)));
}

TEST(NsTwoClassThreshold, ClampingPullsOutliersToTheUpperMean)
{
    // Background 10, foreground 100, and a few very bright voxels.
    std::vector<float> v(1000, 10.0f);
    // With the split between 10 and 100, and two of these values raised to 5000, the upper class
    // averages (198 * 100 + 2 * 5000) / 200 = 149. Clamping lowers the two to that mean and leaves
    // the 100s alone, as they lie below it.
    for (int i = 0; i < 200; ++i)
        v[i] = 100;
    v[0] = v[1] = 5000;
    std::vector<float> plain = v;
    float before[5], after[5];
    ASSERT_EQ(twoClassThreshold(plain.data(), plain.size(), before, NS_FALSE, 1), NS_NO_ERROR);
    ASSERT_EQ(twoClassThreshold(v.data(), v.size(), after, NS_TRUE, 1), NS_NO_ERROR);
    const float hi = before[0] + before[2];
    EXPECT_EQ(v[0], hi); // pulled down to threshold + half difference
    EXPECT_EQ(v[500], 10.0f);
    EXPECT_LE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]); // the mean stays that of the values given
    EXPECT_NEAR(after[3], 0.2, 1e-6);
}

TEST(NsTwoClassThreshold, SplitsLargeSetsAcrossTheProcessors)
{
    // The count is prime, so no number of threads above one divides it evenly. The multiples of 3
    // from 0 to 1000002 number 333335, the share expected below.
    std::vector<float> v(1000003);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = i % 3 == 0 ? 200.0f : 20.0f;
    float r[5];
    ASSERT_EQ(twoClassThreshold(v.data(), v.size(), r, NS_FALSE, 2), NS_NO_ERROR);
    EXPECT_NEAR(r[0], 110, 1e-3);
    EXPECT_NEAR(r[2], 90, 1e-3);
    EXPECT_NEAR(r[3], 333335.0 / 1000003.0, 1e-6);
}

// Gives each test an empty series and a temporary folder. Nothing here clears the series between
// two matches of one test; a new match replaces the entries of the former.
class NsImageDirTest : public kdtest::TempFolderTest {
protected:
    NsImageDir series;
    void SetUp() override { ns_image_dir_construct(&series); }
    void TearDown() override { ns_image_dir_destruct(&series); }
    void files(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            std::ofstream(path(n)) << "";
    }
    std::vector<std::pair<std::string, nsint64>> entries()
    {
        std::vector<std::pair<std::string, nsint64>> out;
        for (nslistiter i = ns_image_dir_begin(&series); i != ns_image_dir_end(&series); i = ns_image_dir_next(i))
            out.emplace_back(ns_image_dir_entry_name(i), ns_image_dir_entry_number(i));
        return out;
    }
    nserror match(const char* tmpl, bool caseSensitive, bool* ambiguous, bool scan = true)
    {
        // Starts true, so a match that leaves the flag alone shows up as ambiguous.
        nsboolean a = NS_TRUE;
        const nserror e =
            _ns_image_dir_match_template(&series, temp.dir().c_str(), tmpl, caseSensitive, scan, &a);
        *ambiguous = a;
        return e;
    }
};

TEST_F(NsImageDirTest, TheSeriesOfATemplateSortedByNumber)
{
    // Only names that equal the template outside its digits take part: the other extension, the
    // other stem and the name without a number stay out. Sorting is by value, so 010 counts as 10
    // and comes last. The position, 5, is where the digits start.
    files({"cell_010.tif", "cell_002.tif", "other.tif", "cell_001.tif", "cell_001.jpg", "cell.tif"});
    bool ambiguous = true;
    ASSERT_EQ(match("cell_002.tif", true, &ambiguous), NS_NO_ERROR);
    EXPECT_FALSE(ambiguous);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{
                             {"cell_001.tif", 1}, {"cell_002.tif", 2}, {"cell_010.tif", 10}}));
    EXPECT_EQ(ns_image_dir_position(&series), 5u);
    EXPECT_EQ(ns_image_dir_size(&series), 3u);
    EXPECT_STREQ(ns_image_dir_first_name(&series), "cell_001.tif");
    EXPECT_STREQ(ns_image_dir_last_name(&series), "cell_010.tif");
}

TEST_F(NsImageDirTest, DigitRunsMayDifferInLengthAndCaseMayBeIgnored)
{
    files({"img5.tif", "img15.tif", "img05.TIF"});
    bool ambiguous;
    ASSERT_EQ(match("img5.tif", false, &ambiguous), NS_NO_ERROR);
    // Equal numbers keep the order the sort gives them, which follows the listing.
    const auto found = entries();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(std::set<std::string>({found[0].first, found[1].first}), (std::set<std::string>{"img5.tif", "img05.TIF"}));
    EXPECT_EQ(found[0].second, 5);
    EXPECT_EQ(found[1].second, 5);
    EXPECT_EQ(found[2], (std::pair<std::string, nsint64>{"img15.tif", 15}));
    EXPECT_EQ(ns_image_dir_position(&series), 3u);
    ASSERT_EQ(match("img5.tif", true, &ambiguous), NS_NO_ERROR);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{{"img5.tif", 5}, {"img15.tif", 15}}));
}

TEST_F(NsImageDirTest, TwoEquallySharedPositionsAreAmbiguous)
{
    // Varying the first number gives a1b1 and a2b1, varying the second a1b1 and a1b2: two files
    // each. The earlier position wins and the flag reports the tie.
    files({"a1b1.tif", "a1b2.tif", "a2b1.tif"});
    bool ambiguous = false;
    ASSERT_EQ(match("a1b1.tif", true, &ambiguous), NS_NO_ERROR);
    EXPECT_TRUE(ambiguous);
    EXPECT_EQ(ns_image_dir_position(&series), 1u);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{{"a1b1.tif", 1}, {"a2b1.tif", 2}}));
}

TEST_F(NsImageDirTest, WithoutScanningOrADotOnlyTheTemplate)
{
    // Without a scan the template stands alone with number 0, and so does a template without a
    // dot, though stack8 lies beside it.
    files({"stack7", "stack8", "stack7.tif"});
    bool ambiguous;
    ASSERT_EQ(match("stack7.tif", true, &ambiguous, false), NS_NO_ERROR);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{{"stack7.tif", 0}}));
    nstest::PrintedText printed;
    ASSERT_EQ(match("stack7", true, &ambiguous), NS_NO_ERROR);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{{"stack7", 0}}));
    EXPECT_EQ(printed.take(), "");
}

TEST_F(NsImageDirTest, AFolderThatCannotBeListedAndATemplateNotInIt)
{
    bool ambiguous;
    nsboolean a;
    EXPECT_EQ(_ns_image_dir_match_template(&series, path("missing").c_str(), "x1.tif", true, true, &a), 256u);
    EXPECT_EQ(ns_image_dir_size(&series), 0u);
    files({"x1.tif", "x2.tif"});
    nstest::PrintedText printed;
    // x9.tif itself is not in the folder, yet its pattern still collects x1 and x2; the call
    // succeeds and the miss is only printed.
    ASSERT_EQ(match("x9.tif", true, &ambiguous), NS_NO_ERROR);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, nsint64>>{{"x1.tif", 1}, {"x2.tif", 2}}));
    EXPECT_EQ(printed.take(),
              "image/nsimagedir::_ns_image_dir_match_template() Failed to match template file entry. A parsing error "
              "must have occurred.\n");
}

TEST_F(NsImageDirTest, TheWorkingFolderIsNeitherReadNorChanged)
{
    files({"s1.tif", "s2.tif"});
    const auto before = std::filesystem::current_path();
    std::vector<std::thread> threads;
    std::vector<size_t> sizes(4);
    // Each thread has its own series and writes its own element of sizes, so no lock is needed; k
    // is captured by value because the loop goes on changing it.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            NsImageDir own;
            ns_image_dir_construct(&own);
            nsboolean a;
            _ns_image_dir_match_template(&own, temp.dir().c_str(), "s1.tif", true, true, &a);
            sizes[k] = ns_image_dir_size(&own);
            ns_image_dir_destruct(&own);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 2, 2}));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

} // namespace

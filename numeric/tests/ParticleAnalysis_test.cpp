/*
 * Checks 3-D particle labelling, the flood fill and the voxel list sorts on small drawn volumes
 * and on a stored reference. A labelling test fills a volume with 0 and 1, calls labelParticles
 * with match 1 and mark 2, then reads the voxel lists from particles and finds their voxels
 * rewritten in the volume. Since a run changes the volume, a second one needs a refill or must
 * find nothing. Results are 0 for success, 256 for refused arguments and 280 for an abort.
 */
#include "numeric/ParticleAnalysis.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Goes through the volume's strides: row 2, column 3 of a dense 4 x 3 plane is element 2 * 4 + 3 =
// 11. The rows must fit the volume, as no index is checked, and voxels outside them keep their
// value.
void setVoxels(ParticleAnalysis& pa, const std::vector<std::string>& rows, int z = 0)
{
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            pa.volume.data()[(pa.volume.strideY_ * z + std::int64_t(y)) * pa.volume.strideX_ + std::int64_t(x)] =
                rows[y][x] == '#' ? 1 : 0;
}

// Every particle in raster order without duplicates, the particles ordered by
// their first voxel, every listed voxel marked and no voxel left matching.
void expectInvariants(ParticleAnalysis& pa, unsigned char match, unsigned char mark)
{
    std::uint64_t lastFirst = 0;
    std::int64_t listed = 0;
    for (std::int64_t p = 0; p < pa.particles.count(); ++p) {
        const heapT<vec3<short>>& list = *pa.particles.at(p);
        ASSERT_GT(list.count(), 0);
        if (p > 0) {
            EXPECT_GT(voxelRasterKey(list.data()[0]), lastFirst);
        }
        lastFirst = voxelRasterKey(list.data()[0]);
        for (std::int64_t i = 0; i < list.count(); ++i) {
            const vec3<short>& v = list.data()[i];
            if (i > 0) {
                EXPECT_LT(voxelRasterKey(list.data()[i - 1]), voxelRasterKey(v));
            }
            EXPECT_EQ(pa.volume.data()[(pa.volume.strideY_ * v.z + v.y) * pa.volume.strideX_ + v.x], mark);
        }
        listed += list.count();
    }
    std::int64_t marked = 0;
    for (std::int64_t i = 0; i < pa.volume.count(); ++i) {
        EXPECT_NE(pa.volume.data()[i], match);
        marked += pa.volume.data()[i] == mark;
    }
    // A marked voxel missing from the lists would raise marked, and a voxel in two lists would
    // raise listed. The volume must not have held the mark before labelling.
    EXPECT_EQ(marked, listed);
}

// Row y of plane z is planes[z * h + y]. p3 holds the size and first voxel of the particles of the
// whole volume, p2 those of plane 0 labelled alone.
struct Reference {
    int w = 0, h = 0, d = 0;
    std::vector<std::string> planes;  // d * h rows
    struct P {
        std::int64_t size;
        int x, y, z;
    };
    std::vector<P> p3, p2;
};

Reference readReference()
{
    Reference r;
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/label_reference.txt");
    in >> r.w >> r.h >> r.d;
    for (int i = 0; i < r.h * r.d; ++i) {
        std::string row;
        in >> row;
        r.planes.push_back(row);
    }
    for (auto* list : {&r.p3, &r.p2}) {
        // The tag is read just to step past it, so the 3-D list must come before the 2-D one in
        // the file.
        std::string tag;
        std::size_t n = 0;
        in >> tag >> n;
        for (std::size_t i = 0; i < n && in; ++i) {
            Reference::P p{};
            in >> p.size >> p.x >> p.y >> p.z;
            list->push_back(p);
        }
    }
    return r;
}

void fillFromReference(ParticleAnalysis& pa, const Reference& r, int depth)
{
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                pa.volume.data()[(std::int64_t(z) * r.h + y) * r.w + x] =
                    r.planes[std::size_t(z * r.h + y)][std::size_t(x)] == '1' ? 1 : 0;
}

// scipy.ndimage.label numbers its features in scan order, as the labeller
// lists its particles: sizes and first voxels must agree one by one.
TEST(LabelParticles, AgreesWithScipyIn3DAnd2D)
{
    const Reference r = readReference();
    ASSERT_EQ(r.planes.size(), std::size_t(r.h * r.d)) << "tests/data/label_reference.txt missing or short";
    for (int depth : {r.d, 1}) {
        const std::vector<Reference::P>& want = depth == 1 ? r.p2 : r.p3;
        ParticleAnalysis pa(r.w, r.h, depth);
        fillFromReference(pa, r, depth);
        ASSERT_EQ(pa.labelParticles(1, 2), 0);
        ASSERT_EQ(pa.particles.count(), std::int64_t(want.size())) << "depth " << depth;
        for (std::size_t k = 0; k < want.size(); ++k) {
            const heapT<vec3<short>>& list = *pa.particles.at(std::int64_t(k));
            EXPECT_EQ(list.count(), want[k].size) << "particle " << k;
            EXPECT_EQ(list.data()[0], (vec3<short>{short(want[k].x), short(want[k].y), short(want[k].z)}));
        }
        expectInvariants(pa, 1, 2);
        // nothing matches any more
        ASSERT_EQ(pa.labelParticles(1, 2), 0);
        // An empty list also shows that a run replaces the particles of the run before.
        EXPECT_EQ(pa.particles.count(), 0);
    }
}

TEST(LabelParticles, ShapesTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::int64_t> sizes;  // in scan order
    };
    // The large U has 6 rows of 2 and 5 rows of 12 voxels, so 12 + 60 = 72. In the small U a fill
    // from (0, 0) gets to (3, 0) round the bottom, after (0, 1) and (0, 2), yet raster order puts
    // it second, so the list needs sorting.
    const std::vector<Case> cases = {
        {"diagonal neighbours stay apart", {"#.", ".#"}, {1, 1}},
        {"single voxel", {"...", ".#.", "..."}, {1}},
        {"everything set", {"####", "####"}, {8}},
        {"U shape, quick sort", {"#..#", "#..#", "####"}, {8}},
        {"U shape, radix sort",
         {"#..........#", "#..........#", "#..........#", "#..........#", "#..........#", "#..........#",
          "############", "############", "############", "############", "############"},
         {72}},
        {"nothing set", {"...."}, {}},
    };
    for (const Case& c : cases) {
        ParticleAnalysis pa(std::int64_t(c.rows[0].size()), std::int64_t(c.rows.size()), 1);
        setVoxels(pa, c.rows);
        ASSERT_EQ(pa.labelParticles(1, 2), 0) << c.name;
        ASSERT_EQ(pa.particles.count(), std::int64_t(c.sizes.size())) << c.name;
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
            EXPECT_EQ(pa.particles.at(std::int64_t(k))->count(), c.sizes[k]) << c.name;
        expectInvariants(pa, 1, 2);
    }
    // a volume with a side of 0
    ParticleAnalysis empty(0, 4, 4);
    EXPECT_EQ(empty.labelParticles(1, 2), 0);
    EXPECT_EQ(empty.particles.count(), 0);
}

// Sides beyond 16-bit coordinates and a mark that still matches are refused at
// once instead of wrapping coordinates or filling forever.
TEST(LabelParticles, BrokenLimitsEndIn256)
{
    struct Case {
        std::int64_t w, h, d;
        unsigned char match;
        int mark;
    };
    // A side of 32768 does not fit a short, although its last coordinate, 32767, still would. Mark
    // 257 becomes 1 as an unsigned char and so equals the match.
    for (const Case& c : {Case{32768, 1, 1, 1, 2}, Case{1, 32768, 1, 1, 2}, Case{4, 4, 1, 1, 1},
                          Case{4, 4, 1, 1, 257}}) {
        ParticleAnalysis pa(c.w, c.h, c.d);
        pa.volume.fill(1);
        EXPECT_EQ(pa.labelParticles(c.match, c.mark), 256) << c.w << "x" << c.h << " mark " << c.mark;
        EXPECT_EQ(pa.particles.count(), 0);
        std::int64_t count = -1;
        vec3<short> buf[16];
        EXPECT_EQ(floodFill3D(pa.volume, {0, 0}, 0, count, c.match, static_cast<unsigned char>(c.mark), buf, 16,
                              nullptr, nullptr),
                  256);
    }
}

TEST(LabelParticles, AbortLeavesVolumeAndListAsBefore)
{
    AbortFlag stop{1};
    ParticleAnalysis none(3, 3, 1);
    // With no voxel to label, the raised flag makes no difference and the result is 0.
    EXPECT_EQ(none.labelParticles(1, 2, &stop), 0);

    ParticleAnalysis pa(4, 3, 1);
    setVoxels(pa, {"#..#", "....", "##.#"});
    const std::vector<unsigned char> before(pa.volume.data(), pa.volume.data() + 12);
    EXPECT_EQ(pa.labelParticles(1, 2, &stop), 280);
    EXPECT_EQ(pa.particles.count(), 0);
    EXPECT_EQ(std::vector<unsigned char>(pa.volume.data(), pa.volume.data() + 12), before);
}

TEST(FloodFill3D, ZLimitsAndClamping)
{
    ParticleAnalysis pa(2, 2, 5);
    pa.volume.fill(1);
    std::vector<vec3<short>> buf(20);
    std::int64_t count = 0;
    // Both z limits are inclusive: {2, 2} admits one plane of 2 * 2 = 4 voxels.
    const int plane2[2] = {2, 2};
    ASSERT_EQ(floodFill3D(pa.volume, {1, 1}, 2, count, 1, 2, buf.data(), 20, plane2, nullptr), 0);
    EXPECT_EQ(count, 4);
    for (std::int64_t i = 0; i < count; ++i)
        EXPECT_EQ(buf[std::size_t(i)].z, 2);
    // Plane 2 now holds mark 2 and would keep the next fill, seeded in plane 0, from crossing it.
    pa.volume.fill(1);
    const int wide[2] = {-5, 99};
    ASSERT_EQ(floodFill3D(pa.volume, {0, 0}, 0, count, 1, 3, buf.data(), 20, wide, nullptr), 0);
    EXPECT_EQ(count, 20);  // limits beyond the volume are clamped to it
    for (std::int64_t i = 1; i < count; ++i)
        EXPECT_LT(voxelRasterKey(buf[std::size_t(i - 1)]), voxelRasterKey(buf[std::size_t(i)]));
    // a seed that does not match
    ASSERT_EQ(floodFill3D(pa.volume, {0, 0}, 2, count, 1, 3, buf.data(), 20, nullptr, nullptr), 0);
    // The second fill turned the whole volume to 3. The count must be rewritten from 20 to 0, not
    // left alone.
    EXPECT_EQ(count, 0);
}

TEST(SortVoxelList, RadixAndQuickSortAgree)
{
    std::vector<vec3<short>> items;
    std::uint32_t s = 12345;
    for (int i = 0; i < 5000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence repeats in each run. The same
        // voxel may come up twice, which is why the order check below allows equal keys.
        s = s * 1664525u + 1013904223u;
        items.push_back({short(s % 700), short((s >> 10) % 300), short((s >> 20) % 40)});
    }
    std::vector<vec3<short>> a = items, b = items, temp(items.size());
    ASSERT_EQ(sortVoxelList(a.data(), std::int64_t(a.size()), temp.data(), nullptr), 0);
    // Takes the last index, inclusive, where sortVoxelList takes a count.
    ASSERT_EQ(quickSortVoxelList(b.data(), 0, std::int64_t(b.size()) - 1, nullptr), 0);
    EXPECT_EQ(a, b);
    for (std::size_t i = 1; i < a.size(); ++i)
        ASSERT_LE(voxelRasterKey(a[i - 1]), voxelRasterKey(a[i]));
}

TEST(LabelParticles, SortBySizeLargestFirst)
{
    ParticleAnalysis pa(7, 1, 1);
    setVoxels(pa, {"#.###.#"});
    pa.volume.data()[6] = 1;
    ASSERT_EQ(pa.labelParticles(1, 2), 0);
    pa.sortParticlesBySize();
    ASSERT_EQ(pa.particles.count(), 3);
    // Raster order gives sizes 1, 3, 1, so the middle particle has to move to the front. The order
    // of the two equal ones is left open.
    EXPECT_EQ(pa.particles.at(0)->count(), 3);
}

} // namespace

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "containers/cubeT.h"
#include "numeric/boxMeanFilter.h"
#include "numeric/gaussianFilter2D.h"
#include "numeric/otsuThreshold.h"
#include "volume/surface/StackSurfaceMesh.h"
#include "volume/surface/dilateErode3D.h"

namespace {

SSCubeCellRec cellOf(int ox, int oy, int oz, std::uint8_t index)
{
    SSCubeCellRec c;
    c.setCell(ox, oy, oz, [](int, int, int) { return false; });
    c.cubeIndex = index;
    marchingCubesCell(c);
    return c;
}

// Every cell of a grid with a block of structure, triangulated as the surface
// builder takes them (lowest corners 1 .. n - 2): triangles, and those of
// non-zero area.
std::pair<int, int> blockTriangles(int n, int lo, int hi, int* cells = nullptr)
{
    auto in = [&](int x, int y, int z) {
        return x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi;
    };
    int all = 0, area = 0, used = 0;
    for (int z = 1; z <= n - 2; ++z)
        for (int y = 1; y <= n - 2; ++y)
            for (int x = 1; x <= n - 2; ++x) {
                SSCubeCellRec c;
                c.setCell(x, y, z, in);
                marchingCubesCell(c);
                if (c.cubeIndex != 0)
                    ++used;  // a cell the builder takes: it touches the block
                for (int t = 0; t < c.triangleCount; ++t) {
                    ++all;
                    const auto f = cellFaceNormal(c, t);
                    area += (f[0] != 0 || f[1] != 0 || f[2] != 0) ? 1 : 0;
                }
            }
    if (cells)
        *cells = used;
    return {all, area};
}

} // namespace

TEST(MarchingCubes, TableRowsAndLowerEndCorners)
{
    EXPECT_EQ(cellOf(0, 0, 0, 0).triangleCount, 0);
    EXPECT_EQ(cellOf(0, 0, 0, 255).triangleCount, 0);
    // Corner 0 alone: edges 0, 3, 8, all on corner 0: a point.
    SSCubeCellRec one = cellOf(3, 4, 5, 1);
    ASSERT_EQ(one.triangleCount, 1);
    EXPECT_EQ(std::vector<int>({one.edges[0][0], one.edges[0][1], one.edges[0][2]}), std::vector<int>({0, 3, 8}));
    SSCompactMesh m;
    m.appendTriangle(one.triangles[0], nullptr);
    EXPECT_EQ(m.triangles[0].offsets, 0);
    EXPECT_EQ(cellFaceNormal(one, 0), (std::array<float, 3>{0, 0, 0}));
    // The four lower corners: the square of the lower face, facing +z.
    SSCubeCellRec low = cellOf(2, 3, 4, 15);
    ASSERT_EQ(low.triangleCount, 2);
    SSCompactMesh sq;
    sq.appendTriangle(low.triangles[0], nullptr);
    EXPECT_EQ(sq.triangles[0].x0, 3);
    EXPECT_EQ(sq.triangles[0].y0, 3);
    EXPECT_EQ(sq.triangles[0].z0, 4);
    EXPECT_EQ(sq.triangles[0].offsets, 0x00C4);
    EXPECT_EQ(sq.triangles[0].corner(2), (std::array<int, 3>{2, 3, 4}));
    EXPECT_GT(cellFaceNormal(low, 0)[2], 0);
    // The table: 820 triangles over the 256 rows, each row on exactly the
    // edges whose corners differ.
    int total = 0;
    for (int i = 0; i < 256; ++i) {
        const auto& row = marchingCubesEdges(std::uint8_t(i));
        total += int(row.size() / 3);
        std::set<int> used(row.begin(), row.end()), differ;
        for (int e = 0; e < 12; ++e)
            if (((i >> cellEdgeCorners[e][0]) & 1) != ((i >> cellEdgeCorners[e][1]) & 1))
                differ.insert(e);
        EXPECT_EQ(used, differ) << i;
    }
    EXPECT_EQ(total, 820);
}

TEST(MarchingCubes, BlocksGiveTheirTriangleCounts)
{
    EXPECT_EQ(blockTriangles(7, 2, 4), std::make_pair(104, 88));
    int cells = 0;
    EXPECT_EQ(blockTriangles(6, 2, 3, &cells), std::make_pair(44, 34));
    EXPECT_EQ(cells, 27);
}

TEST(MarchingCubes, NormalsPackAsSixBitComponents)
{
    const float n[3][4] = {{0, 0, 5, 0}, {0, -2, 0, 0}, {0, 0, 0, 0}};
    SSCompactNorm r;
    r.bits = std::uint64_t(0x3FF) << 54;
    r.setNormals(n);
    EXPECT_GE(r.component(0, 2), 30);
    EXPECT_LE(r.component(1, 1), -30);
    EXPECT_EQ(r.component(0, 0), 0);
    EXPECT_EQ(r.component(2, 0), 0);
    EXPECT_EQ(r.bits >> 54, 0x3FFu);  // the top bits are kept
    // An offset of -1 packs as 11 and reads back as -1.
    const float c[3][4] = {{5, 5, 5, 0}, {4, 5, 5, 0}, {5, 4, 6, 0}};
    SSCompactMesh m;
    m.appendTriangle(c, nullptr);
    EXPECT_EQ(m.triangles[0].offsets & 3, 3);
    EXPECT_EQ(m.triangles[0].corner(1), (std::array<int, 3>{4, 5, 5}));
    EXPECT_EQ(m.triangles[0].corner(2), (std::array<int, 3>{5, 4, 6}));
}

TEST(MarchingCubes, FlatFaceCornersPointIntoTheBackground)
{
    // A slab z <= 3 in a 9-cube: the cell at z = 3 has its lower corners in structure.
    auto in = [](int, int, int z) { return z <= 3; };
    struct Ctx {
        bool (*in)(int, int, int);
    };
    static bool (*slab)(int, int, int) = [](int, int, int z) { return z <= 3; };
    auto neighbour = [](const void*, int ox, int oy, int oz, SSCubeCellRec& c) {
        if (ox < 1 || oy < 1 || oz < 1 || ox > 7 || oy > 7 || oz > 7)
            return false;
        c.setCell(ox, oy, oz, slab);
        marchingCubesCell(c);
        return c.triangleCount > 0;
    };
    SSCubeCellRec c;
    c.setCell(4, 4, 3, in);
    marchingCubesCell(c);
    ASSERT_EQ(c.triangleCount, 2);
    for (NeighbourCell nb : {NeighbourCell(nullptr), NeighbourCell(+neighbour)}) {
        float n[3][4];
        cornerNormals(c, 0, nb, nullptr, n);
        SSCompactNorm r;
        r.setNormals(n);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(r.component(j, 0), 0);
            EXPECT_EQ(r.component(j, 1), 0);
            EXPECT_GE(r.component(j, 2), 30);
        }
    }
}

TEST(DilateErode3D, ClosingOpeningAndFaces)
{
    auto cube = [](int n) { return cubeTb<unsigned char>(n, n, n, true); };
    auto at = [](cubeTb<unsigned char>& c, int x, int y, int z) -> unsigned char& {
        return c.data()[(z * c.h_ + y) * c.w_ + x];
    };
    auto count = [](cubeTb<unsigned char>& c) {
        return std::count_if(c.data(), c.data() + c.count(), [](unsigned char v) { return v != 0; });
    };
    const DilateErodePass dil{true, true, true, true}, ero{true, false, true, true};
    cubeTb<unsigned char> a = cube(5), b = cube(5);
    at(a, 2, 2, 2) = 1;
    dilateErode3D(dil, a, b);
    EXPECT_EQ(count(b), 27);
    dilateErode3D(ero, b, a);
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(at(a, 2, 2, 2), 1);
    dilateErode3D(ero, a, b);
    EXPECT_EQ(count(b), 0);
    // A face voxel is copied by both passes.
    cubeTb<unsigned char> f = cube(5), g = cube(5);
    at(f, 0, 2, 2) = 1;
    dilateErode3D(ero, f, g);
    EXPECT_EQ(at(g, 0, 2, 2), 1);
    EXPECT_EQ(count(g), 1);
    // Grey dilation of 0 .. 26: the centre gets 26; interior only keeps the faces.
    cubeTb<unsigned char> grey = cube(3), out = cube(3);
    for (int i = 0; i < 27; ++i)
        grey.data()[i] = std::uint8_t(i);
    dilateErode3D({true, true, true, false}, grey, out);
    EXPECT_EQ(at(out, 1, 1, 1), 26);
    for (int i = 0; i < 27; ++i)
        if (i != 13)
            EXPECT_EQ(out.data()[i], i);
    dilateErode3D({true, true, false, false}, grey, out);
    EXPECT_EQ(at(out, 0, 0, 0), 13);  // (1, 1, 1) is its largest neighbour
}

TEST(BoxSums, MirroredWindowsAndBins)
{
    std::vector<float> x(12);
    for (int i = 0; i < 12; ++i)
        x[std::size_t(i)] = float(1 << i);
    std::vector<float> out(12);
    float acc = 0;
    boxSumRowBinned(x.data(), out.data(), 12, 3, acc, 1);
    const std::vector<float> w3 = {5, 7, 14, 28, 56, 112, 224, 448, 896, 1792, 3584, 4096};
    EXPECT_EQ(out, w3);
    acc = 0;
    boxSumRowBinned(x.data(), out.data(), 12, 5, acc, 1);
    EXPECT_EQ(out[10], 4864);
    EXPECT_EQ(out[11], 5120);
    // w 4 acts as 3; 0 copies; a row of one gives that element.
    acc = 0;
    boxSumRowBinned(x.data(), out.data(), 12, 4, acc, 1);
    EXPECT_EQ(out, w3);
    acc = 0;
    boxSumRowBinned(x.data(), out.data(), 12, 0, acc, 1);
    EXPECT_EQ(out, x);
    float single = 7, o1 = 0;
    acc = 0;
    boxSumRowBinned(&single, &o1, 1, 9, acc, 1);
    EXPECT_EQ(o1, 7);
    acc = 0;
    std::vector<float> binned(6);
    boxSumRowBinned(x.data(), binned.data(), 12, 3, acc, 2);
    for (int m = 0; m < 6; ++m)
        EXPECT_EQ(binned[std::size_t(m)], w3[std::size_t(2 * m)] + w3[std::size_t(2 * m + 1)]) << m;
    // A plane: each output the sum over its 2 x 2 block of 3 x 3 window sums.
    matTb<float> plane(4, 4, false), sums(2, 2, true);
    for (int i = 0; i < 16; ++i)
        plane.data()[i] = 1;
    boxSumPlaneBinned(plane, sums, 3, 3, 2, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sums.data()[i], 36);
}

TEST(GaussianAndOtsu, KernelSigmaAndThresholds)
{
    const heapT<float> k5 = gaussianKernel(5, 1);
    const double e2 = std::exp(-2.0), e05 = std::exp(-0.5), s = 2 * e2 + 2 * e05 + 1;
    EXPECT_NEAR(k5.data()[0], e2 / s, 1e-7);
    EXPECT_NEAR(k5.data()[2], 1 / s, 1e-7);
    const heapT<float> k4 = gaussianKernel(4, 1);
    EXPECT_NEAR(k4.data()[0] / k4.data()[2], e2, 1e-6);  // offset -2 has no partner
    EXPECT_NEAR(k4.data()[1], k4.data()[3], 1e-7);
    // Automatic sigma of 5 taps.
    const heapT<float> autoK = gaussianKernel(5, 5 * 0.3535533905932738);
    const heapT<float> given = gaussianKernel(5, double(float(1.7677669529663689)));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(autoK.data()[i], given.data()[i]);
    // A constant plane stays constant in both border modes, also one smaller than the kernel.
    for (int mode : {0, 1})
        for (int w : {2, 9}) {
            std::vector<float> src(std::size_t(w * 3), 4.5f), dst(src.size(), 0);
            matT<float> a(src.data(), w, 3, w), b(dst.data(), w, 3, w);
            gaussianFilter2D(a, b, 7, mode, -1);
            for (float v : dst)
                EXPECT_NEAR(v, 4.5f, 1e-5) << mode << " " << w;
        }
    const std::vector<float> two = {0, 0, 10, 10};
    EXPECT_EQ(otsuThresholdFloat(two.data(), 4), 0);
    EXPECT_EQ(otsuThresholdFloat(nullptr, 0), 0);
    const std::vector<float> same = {3.5f, 3.5f, 3.5f};
    EXPECT_EQ(otsuThresholdFloat(same.data(), 3), 3.5f);
    const std::vector<float> wide = {0, 0, 3.0e38f, 3.0e38f, NAN};
    const float t = otsuThresholdFloat(wide.data(), 5);
    EXPECT_EQ(t, 0);  // NaN counts in no bin; the wide range stays inside 256 bins
    const std::vector<float> split = {1, 1, 1, 9, 9, 9, NAN};
    EXPECT_GE(otsuThresholdFloat(split.data(), 7), 1);
    EXPECT_LT(otsuThresholdFloat(split.data(), 7), 9);
}

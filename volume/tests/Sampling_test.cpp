#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "volume/display/Image3DMesh.h"
#include "volume/display/ObliqueSlice.h"
#include "volume/display/TomographySection.h"

namespace {

std::array<vec3<float>, 256> greyLut()
{
    std::array<vec3<float>, 256> lut{};
    for (int i = 0; i < 256; ++i)
        lut[std::size_t(i)] = {i / 255.0f, i / 255.0f, i / 255.0f};
    return lut;
}

TEST(HeightField, TwoByTwoIsOneStripInColumnOrder)
{
    const std::uint8_t px[4] = {10, 20, 30, 40};
    HeightFieldMesh m;
    ASSERT_TRUE(buildHeightFieldMesh(px, 1, rectT<int>(0, 0, 2, 2), rectT<int>(0, 0, 2, 2), 0, 255, greyLut(), m));
    ASSERT_EQ(m.strips(), 1);
    ASSERT_EQ(m.vertices.size(), 4u);
    const float want[4][3] = {{0, 0, 10}, {0, 1, 30}, {1, 0, 20}, {1, 1, 40}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.vertices[std::size_t(i)][std::size_t(c)], want[i][c]) << i << c;
    EXPECT_EQ(m.materials[3].shininess, 100);
    EXPECT_EQ(m.materials[3].specular[0], 1);
    EXPECT_FLOAT_EQ(m.materials[3].diffuse[0], 40 / 255.0f);
    // One row, or none, gives no strip.
    ASSERT_TRUE(buildHeightFieldMesh(px, 1, rectT<int>(0, 0, 2, 2), rectT<int>(0, 0, 2, 1), 0, 255, greyLut(), m));
    EXPECT_EQ(m.strips(), 0);
    EXPECT_TRUE(m.vertices.empty());
    // A region outside the data, or an unknown type, is refused.
    EXPECT_FALSE(buildHeightFieldMesh(px, 1, rectT<int>(0, 0, 2, 2), rectT<int>(1, 0, 2, 2), 0, 255, greyLut(), m));
    EXPECT_FALSE(buildHeightFieldMesh(px, 9, rectT<int>(0, 0, 2, 2), rectT<int>(0, 0, 2, 2), 0, 255, greyLut(), m));
}

TEST(HeightField, HeightRangeColoursAndNormals)
{
    const auto [zmin, zmax] = heightFieldRange(0, 100, 0.5);
    EXPECT_EQ(zmin, 0);
    EXPECT_EQ(zmax, 200);
    EXPECT_EQ(heightFieldColourIndex(100, zmin, zmax), 127);
    EXPECT_EQ(heightFieldColourIndex(500, zmin, zmax), 255);
    EXPECT_EQ(heightFieldColourIndex(-5, zmin, zmax), 0);
    EXPECT_EQ(heightFieldColourIndex(7, 3, 3), 0);
    // A field rising with x by one per pixel (a 5 x 4 part of a 6 x 4
    // buffer, read from the second column): every normal is (1, 0, -1) / sqrt 2.
    std::vector<float> px(24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            px[std::size_t(y * 6 + x)] = float(x);
    HeightFieldMesh m;
    ASSERT_TRUE(buildHeightFieldMesh(px.data(), 6, rectT<int>(0, 0, 6, 4), rectT<int>(1, 0, 5, 4), 0, 10, greyLut(), m));
    ASSERT_EQ(m.strips(), 3);
    ASSERT_EQ(m.vertices.size(), 30u);
    EXPECT_EQ(m.vertices[0][2], 1);  // the region's first column
    const float r = float(1 / std::sqrt(2.0));
    for (std::size_t i = 0; i < m.normals.size(); ++i) {
        EXPECT_NEAR(m.normals[i][0], r, 1e-6) << i;
        EXPECT_NEAR(m.normals[i][1], 0, 1e-6) << i;
        EXPECT_NEAR(m.normals[i][2], -r, 1e-6) << i;
    }
}

TEST(TomographySection, TimeSectionAndTiltedCutGeometry)
{
    // 50 frames along a 100-pixel line: 200 samples, 50 rows of binning (1, 4).
    TomographyGeometry t = tomographyGeometry({10, 10}, {110, 10}, 1, 50, 0, 0);
    EXPECT_EQ(t.width, 200);
    EXPECT_EQ(t.rows, 50);
    EXPECT_EQ(t.binning, (vec2<std::int32_t>{1, 4}));
    EXPECT_FALSE(t.zStack);
    // One slice and one frame: no section.
    EXPECT_EQ(tomographyGeometry({0, 0}, {10, 0}, 1, 1, 0, 0).layers, 0);
    EXPECT_EQ(tomographyGeometry({0, 0}, {0.2, 0}, 5, 1, 0, 0).width, 0);
    // A tilt of 30 degrees on 10 slices with the current slice 0.
    TomographyGeometry g = tomographyGeometry({10, 20}, {60, 20}, 10, 1, 0, 30);
    EXPECT_TRUE(g.tilted);
    EXPECT_EQ(g.rows, 40);
    EXPECT_EQ(g.binning, (vec2<std::int32_t>{1, 1}));
    EXPECT_EQ(g.topTrace[0], (vec2<double>{10, 20}));
    EXPECT_EQ(g.topTrace[1], (vec2<double>{60, 20}));
    const double shift = 39 * std::tan(30 * 0.017453292519943295);
    EXPECT_NEAR(g.bottomTrace[0].y, 20 - shift, 1e-9);
    EXPECT_NEAR(g.shiftY.at(40), -shift, 1e-4);
    EXPECT_NEAR(g.shiftY.at(0), 0, 1e-6);
    const RowRamp flat{3, 0, 2.5f, 9};
    EXPECT_EQ(flat.at(100), 2.5f);
}

TEST(TomographySection, TheCurrentLayerBandCoversTheRowsOfTheShownSlice)
{
    // A z-stack of 10 slices along a 50-pixel line: 100 samples, rows of 4 (binned) or 4 a slice (tilted).
    const TomographyGeometry flat = tomographyGeometry({10, 20}, {60, 20}, 10, 1, 0, 0);
    const TomographyGeometry tilted = tomographyGeometry({10, 20}, {60, 20}, 10, 1, 0, 30);
    const TomographyGeometry time = tomographyGeometry({10, 20}, {60, 20}, 1, 50, 0, 0);
    const struct {
        const TomographyGeometry* g;
        std::int64_t z;
        rectT<double> source, dest, band;
    } cases[] = {
        {&flat, 3, {0, 0, 100, 40}, {0, 0, 100, 40}, {0, 12, 100, 4}},           // rows c x 4 .. (c + 1) x 4
        {&flat, 3, {0, 0, 100, 40}, {10, 20, 200, 80}, {10, 44, 200, 8}},       // mapped into the drawn rectangle
        {&flat, 3, {100, 40, -100, -40}, {0, 0, 100, 40}, {0, 12, 100, 4}},     // normalised source
        {&flat, 25, {0, 0, 100, 40}, {0, 0, 100, 40}, {0, 36, 100, 4}},         // beyond the stack: the last slice
        {&tilted, 2, {0, 0, 100, 40}, {0, 0, 100, 40}, {0, 8, 100, 4}},         // 4 stored rows a slice
        {&flat, 3, {0, 0, 0, 40}, {5, 0, 100, 40}, {5, 12, 0, 4}},              // a zero width maps to the offset
        {&time, 3, {0, 0, 100, 50}, {0, 0, 100, 50}, {0, 0, 0, 0}},             // no band for a time section
    };
    for (const auto& c : cases) {
        const rectT<double> b = tomographyLayerBand(*c.g, c.z, 4, c.source, c.dest);
        EXPECT_DOUBLE_EQ(b.o.x, c.band.o.x);
        EXPECT_DOUBLE_EQ(b.o.y, c.band.o.y);
        EXPECT_DOUBLE_EQ(b.s.x, c.band.s.x);
        EXPECT_DOUBLE_EQ(b.s.y, c.band.s.y);
    }
}

TEST(TomographySection, PositionsRunFromTheLeftEnd)
{
    const auto p = tomographyPositions({90, 20}, {10, 50}, {0, 0}, 4);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (vec2<float>{10, 50}));
    EXPECT_EQ(p[2], (vec2<float>{50, 35}));
    const auto v = tomographyPositions({5, 9}, {5, 1}, {1, 1}, 2);
    EXPECT_EQ(v[0], (vec2<float>{4, 0}));
}

TEST(TomographySection, BilinearSamplesStayInsideTheRow)
{
    // 4 x 3 plane, value 10 x + 100 y.
    std::uint16_t plane[12];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            plane[y * 4 + x] = std::uint16_t(10 * x + 100 * y);
    const std::vector<vec2<float>> pos = {{0.5f, 0.25f}, {2.75f, 1.0f}, {3.0f, 0.5f}, {-0.1f, 0}, {1, 2}, {2.9f, 1.5f}};
    std::uint16_t out[6];
    ASSERT_TRUE(sampleTomographyRow(plane, 2, 4, 12, pos.data(), 6, 0, 0, out));
    EXPECT_EQ(out[0], 30);   // 5 + 25
    EXPECT_EQ(out[1], 127);  // 27.5 + 100, truncated
    EXPECT_EQ(out[2], 0);    // the right neighbour would be the next row's first pixel
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);    // the row below is missing
    EXPECT_EQ(out[5], 179);  // 29 + 150
    // Float pixels keep the fraction; a shift moves every sample.
    std::vector<float> fp(plane, plane + 12);
    float f[1];
    const vec2<float> one{0.25f, 0};
    ASSERT_TRUE(sampleTomographyRow(fp.data(), 6, 4, 12, &one, 1, 0.5f, 0.5f, f));
    EXPECT_FLOAT_EQ(f[0], 57.5f);
    EXPECT_FALSE(sampleTomographyRow(fp.data(), 11, 4, 12, &one, 1, 0, 0, f));
}

TEST(ObliqueSlice, DefaultPlanePassesThroughTheCentre)
{
    EXPECT_DOUBLE_EQ(obliqueShiftLimit(1), 0.96);
    const Mat4d m = obliqueViewToCube(20, 20, 1, 0, 0, 5);
    const vec4<double> c = mat4Apply(m, {0.5, 0.5, 0, 1});
    EXPECT_NEAR(c.x, 0.5, 1e-12);
    EXPECT_NEAR(c.y, 0.5, 1e-12);
    EXPECT_NEAR(c.z, 0.5, 1e-12);
    // backForth 0 and 10: half the cube's size along the view direction.
    const vec4<double> n = mat4Apply(obliqueViewToCube(0, 0, 1, 0, 0, 0), {0.5, 0.5, 0, 1});
    const vec4<double> f = mat4Apply(obliqueViewToCube(0, 0, 1, 0, 0, 10), {0.5, 0.5, 0, 1});
    EXPECT_NEAR(n.z, 0, 1e-12);
    EXPECT_NEAR(f.z, 1, 1e-12);
    // The view square covers the cube: its corners go to the cube's corners.
    const vec4<double> corner = mat4Apply(obliqueViewToCube(0, 0, 1, 0, 0, 5), {1, 1, 0, 1});
    EXPECT_NEAR(corner.x, 1, 1e-12);
    EXPECT_NEAR(corner.y, 1, 1e-12);
}

// A stack whose value is linear in x, y and z: trilinear samples are exact.
struct LinearStack {
    int w = 12, h = 10, slices = 6;
    std::vector<std::vector<float>> planes;
    LinearStack()
    {
        for (int z = 0; z < slices; ++z) {
            planes.emplace_back(std::size_t(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    planes.back()[std::size_t(y * w + x)] = float(x + 10 * y + 100 * z);
        }
    }
    ObliqueSource source()
    {
        ObliqueSource s;
        s.pixelType = 6;
        s.w = w;
        s.h = h;
        s.slices = slices;
        s.plane = [this](int z) { return z >= 0 && z < slices ? static_cast<const void*>(planes[std::size_t(z)].data()) : nullptr; };
        return s;
    }
};

TEST(ObliqueSlice, RowAndSortedPathsGiveTheTrilinearValues)
{
    LinearStack st;
    const ObliqueVolume vol{1, 1, 1, st.w, st.h, st.slices};
    const int Wv = 20, Hv = 20;
    const Mat4d Mc = obliqueCalcMatrix(obliqueViewToCube(25, 10, 1, 0, 0, 5), vol, 20);
    std::vector<double> rows, sorted;
    ASSERT_TRUE(sampleObliqueSlice(Mc, Wv, Hv, 4, st.source(), false, rows, nullptr));
    ASSERT_TRUE(sampleObliqueSlice(Mc, Wv, Hv, 4, st.source(), true, sorted, nullptr));
    ASSERT_EQ(rows.size(), sorted.size());
    int inside = 0;
    for (int y = 0; y < Hv; ++y)
        for (int x = 0; x < Wv; ++x) {
            const std::size_t i = std::size_t(y * Wv + x);
            EXPECT_NEAR(rows[i], sorted[i], 1e-9) << x << "," << y;
            // Where all four layers lie inside, the value is the mean of the linear field.
            double sum = 0;
            bool all = true;
            for (int l = 0; l < 4; ++l) {
                const vec4<double> p = mat4Apply(Mc, {double(x), double(y), double(l), 1});
                all = all && p.x >= 0 && p.x < st.w - 1 && p.y >= 0 && p.y < st.h - 1 && p.z >= 0 && p.z < st.slices - 1;
                sum += p.x + 10 * p.y + 100 * p.z;
            }
            if (all) {
                ++inside;
                EXPECT_NEAR(rows[i], sum / 4, 1e-6) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 50);
    // Layers outside count as 0 in the mean; an aborted slice answers false.
    std::atomic<bool> stop{true};
    std::vector<double> none;
    EXPECT_FALSE(sampleObliqueSlice(Mc, Wv, Hv, 1, st.source(), true, none, &stop));
}

TEST(ObliqueSlice, TwoSlicesTakeOnlyTheFirstPairAndNothingBeforeIt)
{
    LinearStack st;
    st.slices = 2;
    st.planes.resize(2);
    const ObliqueVolume vol{1, 1, 1, st.w, st.h, st.slices};
    // Depth 4.6: the plane lies at z 0.52 between the two slices.
    const Mat4d Mc = obliqueCalcMatrix(obliqueViewToCube(0, 0, 1, 0, 0, 4.6), vol, 12);
    std::vector<double> p;
    ASSERT_TRUE(sampleObliqueSlice(Mc, 12, 12, 1, st.source(), false, p, nullptr));
    const vec4<double> at = mat4Apply(Mc, {3, 4, 0, 1});
    EXPECT_NEAR(at.z, 0.52, 1e-9);
    EXPECT_NEAR(p[4 * 12 + 3], at.x + 10 * at.y + 100 * at.z, 1e-9);
    // Depth 4: z -0.2, before the first slice; nothing is taken (not extrapolated).
    const Mat4d before = obliqueCalcMatrix(obliqueViewToCube(0, 0, 1, 0, 0, 4), vol, 12);
    ASSERT_TRUE(sampleObliqueSlice(before, 12, 12, 1, st.source(), false, p, nullptr));
    for (double v : p)
        EXPECT_EQ(v, 0);
}

} // namespace

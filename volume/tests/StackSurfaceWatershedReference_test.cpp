// The watersheds of integer stacks against scikit-image and scipy on the same
// data: the h-maxima maps against morphology.reconstruction, the strict maxima
// against maximum_filter without the centre, separated blobs against
// ndimage.label, two touching spheres against segmentation.watershed (counts
// and volumes: ties differ), and surface areas against marching_cubes; run by
// the Debian python3 (skipped when it lacks them).
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "platform/testing/kdtest.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/surface/watershed3D.h"
#include "volume/tests/stackSurfaceSource.h"

namespace {

// Reads the raw arrays from the folder in argv[1], with the z, y, x shapes and pixel types the
// test wrote them in (x runs fastest). It writes one h-maxima map per h as a file and prints four
// lines: the strict maximum count, the blob sizes, the touching spheres' sizes, and the block's
// area. The test reads these lines by position, so their order must match there. For h 2 a
// distance of 5 seeds the reconstruction with 3, a distance of 2 with 0.
const char* script = R"(
import sys, numpy as np
from scipy import ndimage
from skimage import morphology, segmentation, measure
d = sys.argv[1]
six = ndimage.generate_binary_structure(3, 1)
n = 34
dist = np.fromfile(d + '/distance.raw', dtype=np.uint16).reshape(n, n, n).astype(np.int64)
for h in (1, 2, 5):
    seed = np.where(dist > h, dist - h, 0)
    rec = morphology.reconstruction(seed, dist, method='dilation', footprint=six)
    rec.astype(np.uint16).tofile(d + '/hmax%d.raw' % h)
v = np.fromfile(d + '/intensity.raw', dtype=np.int16).reshape(n, n, n)
fp = np.ones((3, 3, 3), bool); fp[1, 1, 1] = False
m = ndimage.maximum_filter(v, footprint=fp, mode='constant', cval=-32768)
strict = (v > m) & (v != -32768)
strict[:2] = strict[-2:] = False; strict[:, :2] = strict[:, -2:] = False; strict[:, :, :2] = strict[:, :, -2:] = False
print(int(strict.sum()))
blobs = np.fromfile(d + '/blobs.raw', dtype=np.uint8).reshape(24, 40, 48)
lab, k = ndimage.label(blobs, structure=six)
print(' '.join(map(str, sorted(np.bincount(lab.ravel())[1:].tolist(), reverse=True))))
two = np.fromfile(d + '/two.raw', dtype=np.uint8).reshape(24, 28, 40)
dt = ndimage.distance_transform_edt(two)
peaks = morphology.h_maxima(dt, 1)
markers, _ = ndimage.label(peaks, structure=np.ones((3, 3, 3)))
ws = segmentation.watershed(-dt, markers, mask=two.astype(bool), connectivity=1)
print(' '.join(map(str, sorted(np.bincount(ws.ravel())[1:].tolist(), reverse=True))))
block = np.fromfile(d + '/block.raw', dtype=np.uint8).reshape(30, 36, 44)
verts, faces, _, _ = measure.marching_cubes(np.pad(block, 1).astype(float), 0.5)
print(repr(float(measure.mesh_surface_area(verts, faces))))
)";

// Writes the bare elements with no header, so shape and type live only in the script and must be
// changed on both sides together. The temporary stream closes at the end of the statement, which
// leaves the file complete before python opens it.
template <class T>
void writeRaw(const std::string& path, const std::vector<T>& v)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

// A 16-bit z-stack of voxels 0 or 200 from a mask, analysed by the distance watershed (h 2).
std::vector<std::int64_t> watershedSizes(const std::vector<std::uint8_t>& mask, int w, int h, int d,
                                         std::shared_ptr<const std::vector<SSCompactTriangle>>* surface = nullptr)
{
    // Particle sizes are returned in the order the analysis lists them. The callers compare them
    // with lists sorted from largest to smallest, so they rely on that order.
    SeqImage seq;
    EXPECT_EQ(seq.setupFormat({1, 1}, 2, w, h, 1, 1, d), 0);
    seq.setLoaded(true);
    for (int z = 0; z < d; ++z) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
        for (int i = 0; i < w * h; ++i)
            p[i] = mask[std::size_t(z) * std::size_t(w * h) + std::size_t(i)] ? 200 : 0;
    }
    // The threshold of 100 lies midway between the two voxel values 0 and 200, so the particles
    // consist of exactly the mask's voxels.
    kv::Value ch = kv::Value::dictionary();
    ch.set("thres", kv::Value(100));
    ch.set("watershed", kv::Value(1));
    ch.set("watershed_h_maxima", kv::Value(2));
    ch.set("particlePixelNthres", kv::Value(1));
    StackSurfaceSource src = sourceOf(seq, ch);
    src.param.set("illuminate", kv::Value(false));
    StackSurfaceT<std::uint16_t> a(src, rectT<int>(0, 0, w, h), 0, 0, d, false, true, nullptr, {});
    std::vector<std::int64_t> out;
    for (const auto& p : a.resultDic->particles)
        out.push_back(p->totalPix);
    // The shared pointer keeps the triangles alive after the local analysis object is destroyed on
    // return.
    if (surface)
        *surface = a.resultDic->vertexBuffer;
    return out;
}

// Single spaces and no trailing one, to equal python's ' '.join character for character; an empty
// list gives an empty string.
std::string joined(const std::vector<std::int64_t>& v)
{
    std::string s;
    for (std::int64_t x : v)
        s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
}

} // namespace

TEST(StackSurfaceWatershedReferences, AgreeWithScikitImageAndScipy)
{
    // A failed import ends python before print(1), and its error text is discarded, so empty
    // output means a package is missing.
    if (kdtest::commandOutput("/usr/bin/python3 -c 'import scipy, skimage; print(1)' 2>/dev/null").empty())
        GTEST_SKIP() << "python3-scipy or python3-skimage is not installed";
    kdtest::TempFolder dir;
    // A fixed seed, with plain remainders instead of standard distributions, gives the same data
    // with every standard library.
    std::mt19937 rng(11);
    constexpr int n = 34;
    // Overlapping balls in a padded cube: distances and their h-maxima maps.
    std::vector<std::uint8_t> mask(std::size_t(n * n * n), 0);
    // Radii run from 3 to 7 and centres from 6 to 27, so a ball may reach index 34. The loops stop
    // at 32 to keep the outermost layer empty.
    for (int b = 0; b < 12; ++b) {
        const int r = 3 + int(rng() % 5), cx = 6 + int(rng() % 22), cy = 6 + int(rng() % 22), cz = 6 + int(rng() % 22);
        for (int z = 1; z < n - 1; ++z)
            for (int y = 1; y < n - 1; ++y)
                for (int x = 1; x < n - 1; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                        mask[std::size_t((z * n + y) * n + x)] = 1;
    }
    std::vector<std::uint16_t> distance(mask.size());
    // The script receives these distances as its input, so the comparison covers the h-maxima step
    // and not the distances themselves.
    distanceTransform3D(mask.data(), n, n, n, distance.data());
    writeRaw(dir.path("distance.raw"), distance);
    // A smoothed random intensity with a two-voxel margin of 0, the background at the lowest value.
    std::vector<std::int16_t> intensity(mask.size(), 0);
    // The script clears the same two-voxel margin from its result. The margin's zeros still count
    // as neighbours: a voxel at index 2 with value -5 cannot be a maximum.
    for (int z = 2; z < n - 2; ++z)
        for (int y = 2; y < n - 2; ++y)
            for (int x = 2; x < n - 2; ++x)
                intensity[std::size_t((z * n + y) * n + x)] =
                    rng() % 9 == 0 ? std::int16_t(-32768) : std::int16_t(int(rng() % 400) - 200);
    writeRaw(dir.path("intensity.raw"), intensity);
    // Separated blobs; two touching spheres; a large block.
    std::vector<std::uint8_t> blobs(std::size_t(24 * 40 * 48), 0), two(std::size_t(24 * 28 * 40), 0),
        block(std::size_t(30 * 36 * 44), 0);
    // The balls lie clear of each other, so plain labelling is a valid reference for the
    // watershed. Their four different radii give different sizes and leave no doubt about the
    // order.
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                for (const auto& [cx, cy, cz, r] : std::vector<std::array<int, 4>>{{10, 10, 11, 5}, {30, 12, 10, 6}, {14, 29, 12, 4}, {36, 30, 13, 7}})
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                        blobs[std::size_t((z * 40 + y) * 48 + x)] = 1;
    // With radius 8 and centres 14 apart, the spheres overlap in x from 19 to 21.
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 40; ++x)
                for (const int cx : {13, 27})
                    if ((x - cx) * (x - cx) + (y - 14) * (y - 14) + (z - 12) * (z - 12) <= 64)
                        two[std::size_t((z * 28 + y) * 40 + x)] = 1;
    // A box of 32 x 26 x 22 voxels, whose flat faces measure 4216 in total.
    for (int z = 4; z < 26; ++z)
        for (int y = 5; y < 31; ++y)
            for (int x = 6; x < 38; ++x)
                block[std::size_t((z * 36 + y) * 44 + x)] = 1;
    writeRaw(dir.path("blobs.raw"), blobs);
    writeRaw(dir.path("two.raw"), two);
    writeRaw(dir.path("block.raw"), block);
    std::ofstream(dir.path("ref.py")) << script;
    const std::string out =
        kdtest::commandOutput("/usr/bin/python3 '" + dir.path("ref.py") + "' '" + dir.dir().string() + "'");
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);

    for (const int h : {1, 2, 5}) {
        std::vector<std::uint16_t> marker(mask.size(), 0);
        hMaximaTransform3D(distance.data(), marker.data(), n, n, n, std::uint16_t(h), nullptr);
        const std::vector<std::uint8_t> b = kdtest::readFileBytes(dir.path("hmax" + std::to_string(h) + ".raw"));
        // The sizes must agree before memcmp reads both buffers over the same length.
        ASSERT_EQ(b.size(), marker.size() * 2);
        EXPECT_EQ(std::memcmp(b.data(), marker.data(), b.size()), 0) << "h-maxima map, h " << h;
    }
    std::string line;
    std::getline(lines, line);
    std::vector<std::int32_t> seeds(mask.size(), 0);
    const int seedCount = intensityMaxima3D<std::int16_t>(intensity.data(), seeds.data(), n, n, n, -32768);
    EXPECT_EQ(std::to_string(seedCount), line) << "strict maxima";
    // Equal counts would prove little if the data held hardly any maxima.
    EXPECT_GT(seedCount, 10);

    std::getline(lines, line);
    EXPECT_EQ(joined(watershedSizes(blobs, 48, 40, 24)), line) << "separated blobs";
    std::getline(lines, line);
    const std::vector<std::int64_t> ours = watershedSizes(two, 40, 28, 24);
    std::istringstream theirs(line);
    std::vector<std::int64_t> ref{std::istream_iterator<std::int64_t>(theirs), std::istream_iterator<std::int64_t>()};
    ASSERT_EQ(ours.size(), ref.size()) << "touching spheres";
    // The 45 voxels in the plane x = 20 are equally far from both centres and may fall to either
    // side. Each half holds about 2086 voxels, so 5 percent allows a difference of about 104.
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_NEAR(double(ours[i]), double(ref[i]), 0.05 * double(ref[i])) << "touching spheres, particle " << i;

    std::getline(lines, line);
    const double area = std::stod(line);
    std::shared_ptr<const std::vector<SSCompactTriangle>> mesh;
    ASSERT_EQ(watershedSizes(block, 44, 36, 30, &mesh).size(), 1u);
    ASSERT_TRUE(mesh);
    double ourArea = 0;
    // Half the length of the cross product of two edges is a triangle's area: edges (1, 0, 0) and
    // (0, 1, 0) give 0.5. Triangles collapsed onto an edge add nothing.
    for (const SSCompactTriangle& t : *mesh) {
        const auto a = t.corner(0), b = t.corner(1), c = t.corner(2);
        const double u[3] = {double(b[0] - a[0]), double(b[1] - a[1]), double(b[2] - a[2])};
        const double v[3] = {double(c[0] - a[0]), double(c[1] - a[1]), double(c[2] - a[2])};
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
        ourArea += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    // The tolerance is wide because the corners here are whole numbers, while marching_cubes at
    // level 0.5 puts its vertices halfway between voxels of 0 and 1.
    EXPECT_NEAR(ourArea, area, 0.1 * area) << "surface area of a block";
}

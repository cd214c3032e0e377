// The labelling, the 3 x 3 x 3 morphology, the Otsu threshold and the
// marching-cube triangle counts against scipy and scikit-image, run on the
// same data by the Debian python3 (skipped when it lacks them).
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/ParticleAnalysis.h"
#include "numeric/otsuThreshold.h"
#include "platform/testing/kdtest.h"
#include "volume/surface/StackSurfaceMesh.h"
#include "volume/surface/dilateErode3D.h"

namespace {

constexpr int W = 20, H = 18, D = 12;

const char* script = R"(
import sys, numpy as np
from scipy import ndimage
from skimage import filters, measure
d = sys.argv[1]
v = np.fromfile(d + '/cube.raw', dtype=np.uint8).reshape(12, 18, 20)
lab, n = ndimage.label(v, structure=ndimage.generate_binary_structure(3, 1))
sizes = sorted(np.bincount(lab.ravel())[1:].tolist(), reverse=True)
print(' '.join(map(str, sizes)))
box = np.ones((3, 3, 3), bool)
print(int(ndimage.binary_dilation(v, box)[1:-1, 1:-1, 1:-1].sum()))
print(int(ndimage.binary_erosion(v, box)[1:-1, 1:-1, 1:-1].sum()))
f = np.fromfile(d + '/values.raw', dtype=np.float32)
print(repr(float(filters.threshold_otsu(f, nbins=256))), repr(float(f.min())), repr(float(f.max())))
c = [(0,0,0),(1,0,0),(1,1,0),(0,1,0),(0,0,1),(1,0,1),(1,1,1),(0,1,1)]
counts = []
for i in range(1, 255):
    cell = np.ones((2, 2, 2))
    for k in range(8):
        if i >> k & 1:
            cell[c[k]] = 0  # structure lies below the level here
    counts.append(len(measure.marching_cubes(cell, 0.5, method='lorensen')[1]))
print(' '.join(map(str, counts)))
)";

} // namespace

TEST(StackSurfaceReferences, LabelsMorphologyOtsuAndCellsAgreeWithScipyAndSkimage)
{
    if (kdtest::commandOutput("/usr/bin/python3 -c 'import scipy, skimage; print(1)' 2>/dev/null").empty())
        GTEST_SKIP() << "python3-scipy or python3-skimage is not installed";
    kdtest::TempFolder dir;
    std::mt19937 rng(7);
    std::vector<unsigned char> cube(std::size_t(W * H * D));
    for (auto& c : cube)
        c = std::uint8_t(rng() % 100 < 35 ? 1 : 0);
    std::normal_distribution<float> a(10, 2), b(30, 4);
    std::vector<float> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(i % 3 ? a(rng) : b(rng));
    {
        std::ofstream(dir.path("cube.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(cube.data()), std::streamsize(cube.size()));
        std::ofstream(dir.path("values.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
        std::ofstream(dir.path("ref.py")) << script;
    }
    const std::string out = kdtest::commandOutput("/usr/bin/python3 '" + dir.path("ref.py") + "' '" + dir.dir().string() + "'");
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);
    std::string sizesLine, dil, ero, otsuLine, cellsLine;
    std::getline(lines, sizesLine);
    std::getline(lines, dil);
    std::getline(lines, ero);
    std::getline(lines, otsuLine);
    std::getline(lines, cellsLine);

    // 6-connected particles: the same sizes.
    ParticleAnalysis labels(W, H, D);
    std::copy(cube.begin(), cube.end(), labels.volume.data());
    ASSERT_EQ(labels.labelParticles(1, 2, nullptr), 0);
    labels.sortParticlesBySize();
    std::ostringstream ours;
    for (std::int64_t i = 0; i < labels.particles.count(); ++i)
        ours << (i ? " " : "") << labels.particles.at(i)->count();
    EXPECT_EQ(ours.str(), sizesLine);

    // The 3 x 3 x 3 binary passes agree inside the faces.
    cubeTb<unsigned char> src(W, H, D, false), dst(W, H, D, true);
    std::copy(cube.begin(), cube.end(), src.data());
    auto interior = [&](const cubeTb<unsigned char>& c) {
        long n = 0;
        for (int z = 1; z < D - 1; ++z)
            for (int y = 1; y < H - 1; ++y)
                for (int x = 1; x < W - 1; ++x)
                    n += c.data()[(z * H + y) * W + x] != 0;
        return n;
    };
    dilateErode3D({true, true, true, true}, src, dst);
    EXPECT_EQ(std::to_string(interior(dst)), dil);
    dilateErode3D({true, false, true, true}, src, dst);
    EXPECT_EQ(std::to_string(interior(dst)), ero);

    // Otsu with 256 bins: the same bin or the next. scikit-image answers the
    // centre of its bin, this program the lower edge on a scale of 255 steps.
    std::istringstream o(otsuLine);
    double ref = 0, lo = 0, hi = 0;
    o >> ref >> lo >> hi;
    EXPECT_NEAR(otsuThresholdFloat(values.data(), std::int64_t(values.size())), ref, (hi - lo) / 255 * 1.5);

    // Triangles of every cell pattern.
    std::istringstream cells(cellsLine);
    for (int i = 1; i < 255; ++i) {
        int n = -1;
        cells >> n;
        EXPECT_EQ(int(marchingCubesEdges(std::uint8_t(i)).size() / 3), n) << "cube index " << i;
    }
}

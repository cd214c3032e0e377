// The volume reshape: area resampling, geometry, the operation's files and
// new images, checked against numpy, nibabel and teem's unu.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>

#include "containers/cubeResample.h"
#include "formats/nifti/NrrdVolume.h"
#include "formats/reshape/reshapeGeometry.h"
#include "formats/reshape/reshapeOperation.h"
#include "formats/reshape/reshapeResample.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "foundation/log.h"
#include "image/tools/ResultImage.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// A stack whose voxel (x, y, z) of frame f and channel c is value(x, y, z, f, c).
template <class F>
std::unique_ptr<SeqImageOffline> makeStack(std::uint32_t type, int w, int h, int channels, std::int64_t frames,
                                           int planes, F value)
{
    auto im = std::make_unique<SeqImageOffline>(false);
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, channels, frames, planes), 0);
    // Fills the stack plane by plane. frameData gives the start of one plane, whose rows follow
    // each other without padding, so voxel (x, y) is element y * w + x.
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            for (int z = 0; z < planes; ++z) {
                void* p = im->frameData(f, c, 0, z);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const double v = value(x, y, z, f, c);
                        const std::int64_t i = std::int64_t(y) * w + x;
                        // The cast of p must match the width of the pixel type. The default branch
                        // writes two bytes per voxel and serves kPixelU16; a type of another width
                        // needs a case of its own.
                        switch (type) {
                        case kPixelU8: static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v); break;
                        case kPixelS32: static_cast<std::int32_t*>(p)[i] = std::int32_t(v); break;
                        case kPixelFloat: static_cast<float*>(p)[i] = float(v); break;
                        default: static_cast<std::uint16_t*>(p)[i] = std::uint16_t(v); break;
                        }
                    }
            }
    im->title = "cell.tif";
    return im;
}

// Each coordinate has its own weight, so an exchange of axes, frames or channels shows as a wrong
// value: one step in x gives 2, one step in y gives 4, and one channel further gives 51.
double plain(int x, int y, int z, std::int64_t f, int c) { return 1 + x + 3 * y + 7 * z + 11 * double(f) + 50 * c; }

// A complete set of neutral settings, with the given changes laid over it. Bin factor 1 leaves the
// size alone, destination 0 makes new images, and zto 1000 lies beyond the stacks used here, so it
// is cut back to the last plane. Merging, mirroring and turning are absent unless a test adds
// them.
kv::Value settings(std::initializer_list<kv::Entry> changes)
{
    kv::Value d = kv::Value::dictionaryOf({{"zfrom", kv::Value(1)},
                                           {"zto", kv::Value(1000)},
                                           {"ch1", kv::Value(true)},
                                           {"ch2", kv::Value(true)},
                                           {"ch3", kv::Value(true)},
                                           {"ch4", kv::Value(true)},
                                           {"entireFrame", kv::Value(true)},
                                           {"downSampleIsBin", kv::Value(true)},
                                           {"downSampleBin", kv::Value(1)},
                                           {"downSamplePixelSizeUm", kv::Value(1.0)},
                                           {"destination", kv::Value(0)}});
    for (const auto& e : changes)
        d.set(e.first, e.second);
    return d;
}

// Unpacks the gzip stream that starts skipPlain bytes into a file: 0 for .nii.gz, the header's
// length for a NRRD. An empty result stands for a file that is too short, damaged or cut off, so
// callers check the size before they index.
std::vector<std::uint8_t> inflated(const std::string& path, std::size_t skipPlain = 0)
{
    std::vector<std::uint8_t> raw = kdtest::readFileBytes(path);
    // Without this test the subtraction below would wrap around to a huge input length.
    if (raw.size() < skipPlain)
        return {};
    std::vector<std::uint8_t> out(1 << 20);
    z_stream s{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    inflateInit2(&s, 16 + MAX_WBITS);
    s.next_in = raw.data() + skipPlain;
    s.avail_in = uInt(raw.size() - skipPlain);
    std::size_t have = 0;
    int st = Z_OK;
    // The output pointer is set anew on each round because resize may move the buffer. When the
    // input runs out before the stream's end, inflate stops returning Z_OK, so a truncated file
    // ends the loop too.
    while (st == Z_OK) {
        if (have == out.size())
            out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = uInt(out.size() - have);
        st = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    }
    inflateEnd(&s);
    // Z_STREAM_END means that the whole stream was unpacked and its checksum matched; with another
    // status the partial output is dropped.
    out.resize(st == Z_STREAM_END ? have : 0);
    return out;
}

// The NRRD header's length: through the blank line.
std::size_t nrrdHeaderLength(const std::string& path)
{
    // The file is searched as text although compressed voxels follow, which works because the
    // first blank line ends the header. Without one the result is 0, and inflated() then meets
    // plain text instead of gzip and returns nothing.
    const std::vector<std::uint8_t> raw = kdtest::readFileBytes(path);
    const std::string text(raw.begin(), raw.end());
    const std::size_t at = text.find("\n\n");
    return at == std::string::npos ? 0 : at + 2;
}

// Tries the import in the same interpreter that the tests start later, so a true result holds for
// them as well.
bool havePython(const char* module)
{
    return kdtest::runChild({"/usr/bin/python3", "-c", std::string("import ") + module}).exitCode == 0;
}

// ---- the area resampler

TEST(ReshapeResample, AreaWeightsGiveVolumeWeightedMeans)
{
    // Three cells to two: each new cell covers 1.5 old ones. The first is (1 + 0.5 * 2) / 1.5 =
    // 4/3, the second (0.5 * 2 + 3) / 1.5 = 8/3. The other cases cover a constant cube, one cell
    // spread over four, and equal sizes, which must give back the source.
    struct Case {
        std::vector<float> source;
        int sw, sh, sd, dw, dh, dd;
        std::vector<float> expected;
    } cases[] = {
        {{1, 2, 3}, 3, 1, 1, 2, 1, 1, {4.0f / 3, 8.0f / 3}},
        {std::vector<float>(64, 10), 4, 4, 4, 2, 2, 2, std::vector<float>(8, 10)},
        {{8}, 1, 1, 1, 2, 2, 1, {8, 8, 8, 8}},
        {{1, 2, 3, 4, 5, 6}, 2, 3, 1, 2, 3, 1, {1, 2, 3, 4, 5, 6}},
        // Along the planes: 1, 2, 3 to two planes, as along a row.
        {{1, 2, 3}, 1, 1, 3, 1, 1, 2, {4.0f / 3, 8.0f / 3}},
    };
    for (const Case& c : cases) {
        // The case is const and cubeT takes a writable pointer, hence the copy.
        std::vector<float> src = c.source;
        const cubeT<float> in(src.data(), c.sw, c.sh, c.sd);
        // The destination starts at zero because downsampleCube adds to what is already there.
        std::vector<float> out(std::size_t(c.dw * c.dh * c.dd), 0.0f);
        downsampleCube(in, cubeT<float>(out.data(), c.dw, c.dh, c.dd));
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i], 1e-5) << c.sw << "x" << c.sh << "x" << c.sd << " voxel " << i;
    }
    // Integer pixels: 4 x 4 x 4 bytes of 10 become 10.0.
    std::vector<std::uint8_t> bytes(64, 10);
    // The same constant cube from bytes; the means come out as floats, and 10 is exact in binary,
    // so plain equality will do.
    std::vector<float> out(8, 0.0f);
    downsampleCube(cubeT<std::uint8_t>(bytes.data(), 4, 4, 4), cubeT<float>(out.data(), 2, 2, 2));
    EXPECT_EQ(out, std::vector<float>(8, 10.0f));
}

// The down-sampling plane by plane, in parallel, without an intermediate
// cube gives, bit for bit, the passes over whole cubes (each plane across and
// down, scaled, then the cube along its planes), for uneven ratios; rows
// resampled eight at a time equal a row resampled alone.
TEST(ReshapeResample, DownsamplingEqualsTheWholeCubePasses)
{
    auto fill = [](auto& values) {
        using T = std::decay_t<decltype(values[0])>;
        // A small congruential generator with a fixed start, so each fill repeats the same
        // sequence. Its low bits are weak and are shifted away. Signed integers get -100 to 99 and
        // unsigned ones 0 to 199, which both fit in a byte; floats get fractions that need
        // rounding.
        std::uint32_t x = 3;
        for (T& v : values) {
            x = x * 1103515245u + 12345u;
            if constexpr (std::is_floating_point_v<T>)
                v = T(double(x >> 9) / 97.0);
            else
                v = T(std::int64_t(x >> 9) % 200 - (std::is_signed_v<T> ? 100 : 0));
        }
    };
    // The first argument is there for its type. The lambda runs downsampleCube once, then builds
    // the expected cube from the plane pass, the scaling and the depth pass.
    auto check = [&](auto zero, int sw, int sh, int sd, int dw, int dh, int dd) {
        using T = decltype(zero);
        std::vector<T> src(std::size_t(sw) * sh * sd);
        fill(src);
        std::vector<float> out(std::size_t(dw) * dh * dd, 0.0f);
        downsampleCube(cubeT<T>(src.data(), sw, sh, sd), cubeT<float>(out.data(), dw, dh, dd));
        // The plane and depth passes give weighted sums, and this factor turns them into means:
        // halving three axes gives 0.5 * 0.5 * 0.5 = 0.125, one over the 8 cells of a block. The
        // grouping of the products matters, since float multiplication rounds at each step and the
        // results are compared exactly.
        const float f = (float(dd) / float(sd)) * ((float(dh) / float(sh)) * (float(dw) / float(sw)));
        // middle holds planes already shrunk to dw x dh but still as many as the source has; the
        // depth pass then reduces sd to dd.
        std::vector<float> middle(std::size_t(dw) * dh * sd, 0.0f), expected(out.size(), 0.0f);
        for (int z = 0; z < sd; ++z) {
            float* p = middle.data() + std::size_t(z) * dw * dh;
            resamplePlaneArea(matT<T>(src.data() + std::size_t(z) * sw * sh, sw, sh), matT<float>(p, dw, dh));
            for (int i = 0; i < dw * dh; ++i)
                p[i] *= f;
        }
        resampleDepthArea(cubeT<float>(middle.data(), dw, dh, sd), sd, cubeT<float>(expected.data(), dw, dh, dd),
                          dd);
        // Exact equality, not a tolerance: a change in the order of the additions is meant to fail
        // here.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expected[i]) << sizeof(T) << " " << sw << "x" << sh << "x" << sd << " voxel " << i;
    };
    // Uneven ratios such as 37 to 10 make cells straddle block borders, while 64 x 32 x 16 halves
    // cleanly; the types differ in width, sign and kind.
    check(std::uint16_t{}, 37, 19, 11, 10, 6, 4);
    check(std::uint16_t{}, 64, 32, 16, 32, 16, 8);
    check(float{}, 29, 23, 13, 9, 7, 4);
    check(std::int8_t{}, 17, 9, 7, 5, 3, 2);
    // Nine equal rows kept at their height: the ninth, resampled alone, as the eight.
    std::vector<float> row(31), plane(31 * 9);
    fill(row);
    for (int y = 0; y < 9; ++y)
        std::copy(row.begin(), row.end(), plane.begin() + y * 31);
    // The height stays at 9 and the width goes from 31 to 12, so a difference between rows can
    // come just from how a row was processed.
    std::vector<float> across(std::size_t(12 * 9), 0.0f);
    resamplePlaneArea(matT<float>(plane.data(), 31, 9), matT<float>(across.data(), 12, 9));
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(across[std::size_t(y * 12 + i)], across[std::size_t(8 * 12 + i)]) << y << " " << i;
}

// Whole factors on every axis (blocks of 1 to 512 cells; odd block
// counts and sides) down-sample, bit for bit, as the whole-cube passes do, for
// every pixel type over its whole range and into a destination that already
// holds values (the down-sampling adds into it). Factors whose weights are not
// exact in binary (3, and uneven ratios) are among them.
TEST(ReshapeResample, WholeFactorBlocksEqualTheAreaPasses)
{
    struct Size {
        int sw, sh, sd, dw, dh, dd;
    };
    // Factors per axis, in order: 2; 2 down to a single voxel; 4; 8, 1 and 8; 1, 2 and 4; 3; the
    // uneven 75 to 37, 39 to 19 and 23 to 11; 16, 4 and 2; and 512, 32 and 1. Sizes such as 37 x
    // 19 x 11 leave a remainder for code that handles several blocks at once.
    const Size sizes[] = {
        {74, 38, 22, 37, 19, 11}, {2, 2, 2, 1, 1, 1},   {36, 20, 12, 9, 5, 3},   {40, 9, 16, 5, 9, 2},
        {7, 30, 4, 7, 15, 1},     {69, 27, 15, 23, 9, 5}, {75, 39, 23, 37, 19, 11}, {256, 4, 2, 16, 1, 1},   {1024, 64, 1, 2, 2, 1},
    };
    // A fixed seed, so a failing voxel comes back on the next run. The generator is shared by the
    // types, so their order below affects the values drawn.
    std::mt19937 rng(11);
    auto check = [&](auto zero) {
        using T = decltype(zero);
        for (const Size& c : sizes) {
            std::vector<T> src(std::size_t(c.sw) * c.sh * c.sd);
            if constexpr (std::is_floating_point_v<T>) {
                std::uniform_real_distribution<double> u(-1e6, 1e6);
                for (T& v : src)
                    v = T(u(rng));
            } else {
                // Drawn as 64-bit integers because the standard does not define this distribution
                // for 8-bit types. The limits are those of T, so the cast back loses nothing.
                std::uniform_int_distribution<std::int64_t> u(std::numeric_limits<T>::min(),
                                                              std::numeric_limits<T>::max());
                for (T& v : src)
                    v = T(u(rng));
            }
            std::vector<float> out(std::size_t(c.dw) * c.dh * c.dd);
            std::uniform_real_distribution<float> held(-50, 50);
            for (float& v : out)
                v = held(rng);
            // Copied before the call: both ways must start from the same held values, since both
            // add to them.
            std::vector<float> expected = out;
            downsampleCube(cubeT<T>(src.data(), c.sw, c.sh, c.sd), cubeT<float>(out.data(), c.dw, c.dh, c.dd));
            const float f = (float(c.dd) / float(c.sd)) * ((float(c.dh) / float(c.sh)) * (float(c.dw) / float(c.sw)));
            std::vector<float> middle(std::size_t(c.dw) * c.dh * c.sd, 0.0f);
            for (int z = 0; z < c.sd; ++z) {
                float* p = middle.data() + std::size_t(z) * c.dw * c.dh;
                resamplePlaneArea(matT<T>(src.data() + std::size_t(z) * c.sw * c.sh, c.sw, c.sh),
                                  matT<float>(p, c.dw, c.dh));
                for (int i = 0; i < c.dw * c.dh; ++i)
                    p[i] *= f;
            }
            resampleDepthArea(cubeT<float>(middle.data(), c.dw, c.dh, c.sd), c.sd,
                              cubeT<float>(expected.data(), c.dw, c.dh, c.dd), c.dd);
            // Compares the bits rather than the values, which also tells -0 from +0.
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected[i]))
                    << sizeof(T) << (std::is_signed_v<T> ? " signed " : " ") << c.sw << "x" << c.sh << "x" << c.sd
                    << " to " << c.dw << "x" << c.dh << "x" << c.dd << " voxel " << i << ": " << out[i] << " "
                    << expected[i];
        }
    };
    check(std::uint8_t{});
    check(std::int8_t{});
    check(std::uint16_t{});
    check(std::int16_t{});
    // 32-bit integers above 2^24 do not fit a float exactly, so this type also checks that both
    // ways round alike.
    check(std::int32_t{});
    check(float{});
}

TEST(ReshapeResample, ViewOfImageCutsRectanglePlanesAndChannel)
{
    auto im = makeStack(kPixelU16, 10, 8, 2, 2, 5, plain);
    cubeT<std::uint16_t> v;
    // The rectangle starts at (2, 3) and is 4 wide and 20 high; the image is 8 high, so 8 - 3 = 5
    // rows remain.
    const rectT<int> r(2, 3, 4, 20);  // clipped to the image: 4 x 5
    // First and last plane, counted from 0 and both included: 1 to 3 gives three planes.
    const std::int64_t planes[2] = {1, 3};
    cubeViewOfImage(v, *im, 1, 1, &r, planes);
    ASSERT_NE(v.data(), nullptr);
    EXPECT_EQ(v.w_, 4);
    EXPECT_EQ(v.h_, 5);
    EXPECT_EQ(v.d_, 3);
    // The row stride stays at the image's width of 10 although the view is 4 wide. Code that walks
    // the view must step by the strides, as the loop below does, and not by w_ and h_.
    EXPECT_EQ(v.strideX_, 10);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(v.data()[x + (y + z * v.strideY_) * v.strideX_], plain(x + 2, y + 3, z + 1, 1, 1));
    // A pair of -1 selects the whole range of planes, and a null rectangle the whole image.
    const std::int64_t all[2] = {-1, -1};
    cubeViewOfImage(v, *im, 0, 0, nullptr, all);
    EXPECT_EQ(v.d_, 5);
    EXPECT_EQ(v.w_, 10);
}

// numpy computes the area down-sampling and the trilinear turn on its own
// from the same random cubes of every element type.
TEST(ReshapeResample, AgreesWithNumpy)
{
    if (!havePython("numpy"))
        GTEST_SKIP() << "numpy (python3-numpy) is not installed";
    std::mt19937 rng(7);
    const std::string dir = kdtest::testPath("numpy");
    fs::create_directories(dir);
    // Runs one element type through both operations, writes source and results as raw bytes, and
    // leaves the comparison to the script. The type name serves as file name and as the numpy
    // type.
    auto run = [&](auto zero, const char* type) {
        using T = decltype(zero);
        // None of the three ratios (13 to 5, 9 to 4, 7 to 3) is whole, so the area weights are
        // fractions on each axis.
        const int sw = 13, sh = 9, sd = 7, dw = 5, dh = 4, dd = 3;
        std::vector<T> src(std::size_t(sw * sh * sd));
        // The range stays within -100 to 100, or 0 to 100 for unsigned types, so the values fit
        // even in 8 bits.
        std::uniform_real_distribution<double> u(std::is_signed_v<T> ? -100 : 0, 100);
        for (T& v : src)
            v = T(u(rng));
        std::vector<float> area(std::size_t(dw * dh * dd), 0.0f);
        downsampleCube(cubeT<T>(src.data(), sw, sh, sd), cubeT<float>(area.data(), dw, dh, dd));
        // A turn of 30 degrees about z and 20 about x of the float source, sampled trilinearly into T.
        std::vector<float> fsrc(src.begin(), src.end());
        ReshapeTransform t;
        makeReshapeTransform(t, sw, sh, sd, 0, 20, 0, 30);
        // The turned volume's size comes from the transform, so makeReshapeTransform has to run
        // before the buffer is allocated.
        std::vector<T> turned(std::size_t(t.width) * t.height * t.depth);
        rotateCubeSet(t, cubeT<float>(fsrc.data(), sw, sh, sd), cubeT<T>(turned.data(), t.width, t.height, t.depth));
        const std::string base = dir + "/" + type;
        kdtest::writeFileBytes(base + ".src", {reinterpret_cast<std::uint8_t*>(src.data()),
                                               reinterpret_cast<std::uint8_t*>(src.data() + src.size())});
        kdtest::writeFileBytes(base + ".area", {reinterpret_cast<std::uint8_t*>(area.data()),
                                                reinterpret_cast<std::uint8_t*>(area.data() + area.size())});
        kdtest::writeFileBytes(base + ".turn", {reinterpret_cast<std::uint8_t*>(turned.data()),
                                                reinterpret_cast<std::uint8_t*>(turned.data() + turned.size())});
        // The 16 matrix elements as comma-separated text. std::to_string writes six decimals, so
        // the script works with a slightly rounded matrix.
        std::string m;
        for (int i = 0; i < 16; ++i)
            m += (i ? "," : "") + std::to_string(t.m[i]);
        const kdtest::ChildRun r = kdtest::runChild(
            {"/usr/bin/python3", KD_SOURCE_DIR "/formats/tests/data/reshape_reference.py", base, type,
             std::to_string(sw) + "," + std::to_string(sh) + "," + std::to_string(sd),
             std::to_string(dw) + "," + std::to_string(dh) + "," + std::to_string(dd),
             std::to_string(t.width) + "," + std::to_string(t.height) + "," + std::to_string(t.depth), m});
        // The script's exit code carries the verdict, and its output goes into the failure
        // message.
        EXPECT_EQ(r.exitCode, 0) << type << ": " << r.out;
    };
    run(float{}, "float32");
    run(std::uint16_t{}, "uint16");
    run(std::uint8_t{}, "uint8");
    run(std::int8_t{}, "int8");
    run(std::int16_t{}, "int16");
    run(std::int32_t{}, "int32");
}

// ---- geometry

TEST(ReshapeGeometry, TransformsSizesAndVoxelSizes)
{
    // W, H and D are the expected final sizes. Quarter turns exchange two sides and need no
    // interpolation, and 450 degrees must act like 90. At 45 degrees a 100 x 100 plane has a
    // diagonal of 141.4, so its box is 142 wide and high.
    struct Case {
        const char* what;
        int w, h, d;
        std::int32_t mirror;
        double rx, ry, rz;
        int W, H, D;
        bool interpolate;
    } cases[] = {
        {"identity", 30, 20, 10, 0, 0, 0, 0, 30, 20, 10, false},
        {"mirror x", 64, 8, 2, 1, 0, 0, 0, 64, 8, 2, false},
        {"rz 90", 300, 200, 10, 0, 0, 0, 90, 200, 300, 10, false},
        {"rz 450", 300, 200, 10, 0, 0, 0, 450, 200, 300, 10, false},
        {"rz -90", 300, 200, 10, 0, 0, 0, -90, 200, 300, 10, false},
        {"rx 90", 30, 20, 10, 0, 90, 0, 0, 30, 10, 20, false},
        {"rz 45", 100, 100, 1, 0, 0, 0, 45, 142, 142, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReshapeTransform t;
        makeReshapeTransform(t, c.w, c.h, c.d, c.mirror, c.rx, c.ry, c.rz);
        EXPECT_EQ(t.width, c.W);
        EXPECT_EQ(t.height, c.H);
        EXPECT_EQ(t.depth, c.D);
        EXPECT_EQ(t.interpolate != 0, c.interpolate);
        // Testing the eight corners is enough: the transform is affine, so the other voxels land
        // between them.
        if (!c.interpolate) {
            // Every source voxel lands inside the final volume.
            for (int z : {0, c.d - 1})
                for (int y : {0, c.h - 1})
                    for (int x : {0, c.w - 1}) {
                        // The matrix is stored by columns, with the shift in elements 12 to 14.
                        const float X = t.m[0] * x + t.m[4] * y + t.m[8] * z + t.m[12];
                        const float Y = t.m[1] * x + t.m[5] * y + t.m[9] * z + t.m[13];
                        const float Z = t.m[2] * x + t.m[6] * y + t.m[10] * z + t.m[14];
                        EXPECT_TRUE(X >= 0 && X < c.W && Y >= 0 && Y < c.H && Z >= 0 && Z < c.D);
                    }
        }
    }
    ReshapeTransform mirror;
    makeReshapeTransform(mirror, 64, 8, 2, 1, 0, 0, 0);
    // The mirrored position is 63 - x, so column 0 goes to 63 and column 63 to 0, and the result
    // stays inside the width of 64.
    EXPECT_EQ(mirror.m[0], -1.0f);
    EXPECT_EQ(mirror.m[12], 63.0f);

    // rz 90: (0, 0, z) lands at (199, 0, z); the voxel sizes of x and y exchange.
    ReshapeTransform quarter;
    makeReshapeTransform(quarter, 300, 200, 10, 0, 0, 0, 90);
    std::vector<float> src(300 * 200 * 10, 0.0f);
    // Marks the voxel at x = 0, y = 0 of each plane with its plane number plus one; the rest stays
    // zero.
    for (int z = 0; z < 10; ++z)
        src[std::size_t(z) * 300 * 200] = float(z + 1);
    std::vector<float> dst(std::size_t(200) * 300 * 10, 0.0f);
    rotateCubeSet(quarter, cubeT<float>(src.data(), 300, 200, 10), cubeT<float>(dst.data(), 200, 300, 10));
    for (int z = 0; z < 10; ++z)
        EXPECT_EQ(dst[std::size_t(z) * 200 * 300 + 199], float(z + 1));
    // The final x axis runs along the source's y, so it takes over the 0.75, and y takes the 0.5;
    // z keeps its 2.
    const auto v = reshapeFinalVoxelSize(quarter, {0.5, 0.75, 2});
    EXPECT_DOUBLE_EQ(v[0], 0.75);
    EXPECT_DOUBLE_EQ(v[1], 0.5);
    EXPECT_DOUBLE_EQ(v[2], 2);

    // A turn off the quarters keeps the voxel size positive: a final step is
    // a source step of the same length when x and y are equal.
    ReshapeTransform diagonal;
    makeReshapeTransform(diagonal, 100, 100, 1, 0, 0, 0, 45);
    const auto dv = reshapeFinalVoxelSize(diagonal, {0.5, 0.5, 2});
    EXPECT_NEAR(dv[0], 0.5, 1e-6);
    EXPECT_NEAR(dv[1], 0.5, 1e-6);
    EXPECT_NEAR(dv[2], 2, 1e-6);
}

TEST(ReshapeGeometry, SampledSizesAndPlaneRanges)
{
    auto im = makeStack(kPixelU8, 101, 100, 1, 1, 9, plain);
    // Binning drops the incomplete block at the end: 101 / 2 gives 50 and 9 / 2 gives 4.
    const std::int32_t bin[3] = {2, 2, 2};
    EXPECT_EQ(reshapeSampledSize(*im, nullptr, bin, nullptr, 0, 8), (std::array<std::int32_t, 3>{50, 50, 4}));
    im->scaleBar.pixelSizeUm = 0.5f;
    im->zStepUm = 2;
    // Target voxels of 1 um on each axis: 101 * 0.5 = 50.5 gives 50, 100 * 0.5 gives 50, and 9
    // planes of 2 um give 18, so one call can shrink two axes and refine the third.
    const double target[3] = {1, 1, 1};
    EXPECT_EQ(reshapeSampledSize(*im, target, nullptr, nullptr, 0, 8), (std::array<std::int32_t, 3>{50, 50, 18}));

    // The user's range counts from 1 and includes both ends; the result counts from 0. Values
    // outside the stack are pulled to its ends, so -4 to 99 of 6 planes gives 0 to 5. A reversed
    // range keeps its start: 20 to 5 gives plane 19 alone.
    struct Range {
        double from, to;
        std::int64_t planes, first, last;
    } ranges[] = {{1, 30, 30, 0, 29}, {5, 20, 30, 4, 19}, {0, 0, 30, 0, 0}, {20, 5, 30, 19, 19},
                  {3, 9, 1, 0, 0},    {-4, 99, 6, 0, 5}};
    for (const Range& r : ranges)
        EXPECT_EQ(reshapePlaneRange(r.from, r.to, r.planes), (std::array<std::int64_t, 2>{r.first, r.last}))
            << r.from << ".." << r.to << " of " << r.planes;

    // The first key sets bit 0 and the third bit 16; the missing invertY counts as false.
    kv::Value d = kv::Value::dictionaryOf({{"invertX", kv::Value(true)}, {"invertZ", kv::Value(true)}});
    EXPECT_EQ(boolFlagsFromDictionaryKeys(d, "invertX", "invertY", "invertZ"), 1 | (1 << 16));
}

// ---- the operation

// A new empty folder of the test's own.
struct Folder {
    std::string path;
    Folder()
    {
        // The counter is shared by the folders of the whole process, so two of them never get the
        // same path and names() lists one export alone.
        static int n = 0;
        path = kdtest::testPath("out" + std::to_string(++n));
        fs::create_directories(path);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(path))
            n.push_back(e.path().filename().string());
        // The order in which a directory is listed is unspecified; sorting makes the comparison
        // with a fixed list possible.
        std::sort(n.begin(), n.end());
        return n;
    }
};

// Position and size are in image pixels. The order of the calls matters, since the ROI numbers in
// file names and titles follow it.
void addRoi(SeqImage& seq, double x, double y, double w, double h)
{
    seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h)));
}

TEST(ReshapeOperation, FileNamesFollowChannelsRoisAndMerging)
{
    auto two = makeStack(kPixelU16, 12, 10, 2, 1, 4, plain);
    {
        Folder f;
        // The path gives the folder and the stem: cell.tif becomes cell, followed by a part for
        // each channel.
        ASSERT_EQ(reshapeOperation(*two, settings({{"destination", kv::Value(1)}}), f.path + "/cell.tif"), 0);
        EXPECT_EQ(f.names(), (std::vector<std::string>{"cell_ch1.nii.gz", "cell_ch2.nii.gz"}));
    }
    auto three = makeStack(kPixelU16, 12, 10, 3, 1, 4, plain);
    addRoi(*three, 1, 1, 4, 4);
    addRoi(*three, 5, 2, 6, 6);
    {
        Folder f;
        ASSERT_EQ(reshapeOperation(*three,
                                   settings({{"destination", kv::Value(2)},
                                             {"ch2", kv::Value(false)},
                                             {"merge", kv::Value(true)},
                                             {"entireFrame", kv::Value(false)}}),
                                   f.path + "/cell.tif"),
                  0);
        // With entireFrame off there is one file per ROI. The channel list names what was summed,
        // 1 and 3, because ch2 is switched off.
        EXPECT_EQ(f.names(), (std::vector<std::string>{"cell_roi1_merge_ch1_3.nrrd", "cell_roi2_merge_ch1_3.nrrd"}));
        // ROI 2 (5, 2, 6 x 6): every voxel the sum of channels 1 and 3.
        const std::string p = f.path + "/cell_roi2_merge_ch1_3.nrrd";
        const std::vector<std::uint8_t> v = inflated(p, nrrdHeaderLength(p));
        // 6 x 6 x 4 voxels of two bytes make 288. The check guards the indexing below, as a failed
        // unpacking gives an empty vector.
        ASSERT_EQ(v.size(), std::size_t(6 * 6 * 4 * 2));
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    ASSERT_EQ(kv::loadLE16(&v[std::size_t(2 * (x + 6 * (y + 6 * z)))]),
                              plain(x + 5, y + 2, z, 0, 0) + plain(x + 5, y + 2, z, 0, 2));
    }
    auto one = makeStack(kPixelU8, 12, 10, 1, 1, 4, plain);
    {
        Folder f;
        ASSERT_EQ(reshapeOperation(*one, settings({{"destination", kv::Value(1)}, {"ch1", kv::Value(true)}}),
                                   f.path + "/cell.tif"),
                  0);
        // An image with a single channel gets no channel part in its file name.
        EXPECT_EQ(f.names(), (std::vector<std::string>{"cell.nii.gz"}));
    }
}

TEST(ReshapeOperation, TheImagesOwnFileIsNeverReplaced)
{
    Folder f;
    const std::string own = f.path + "/vol.nrrd";
    auto im = makeStack(kPixelU8, 6, 5, 1, 1, 3, plain);
    const std::int32_t sizes[4] = {6, 5, 3, 1};
    const double spacing[3] = {1, 1, 1};
    // 6 x 5 x 3 = 90 voxels of the value 9, unlike the stack's own values, so an overwritten file
    // would show in the comparison of bytes.
    std::vector<std::uint8_t> voxels(90, 9);
    ASSERT_EQ(writeNrrdFile(own, nrrdHeader<std::uint8_t>(sizes, "raw", 1, spacing), voxels.data(), 90, false), 0);
    const std::vector<std::uint8_t> before = kdtest::readFileBytes(own);
    // Makes vol.nrrd the image's own file. The export would come to the same name, and the suffix
    // _reshaped keeps the two apart.
    im->datafile = ElOpFile(own);
    ASSERT_EQ(reshapeOperation(*im, settings({{"destination", kv::Value(2)}}), own), 0);
    EXPECT_EQ(kdtest::readFileBytes(own), before);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"vol.nrrd", "vol_reshaped.nrrd"}));
}

// A second export with other settings to the same names asks first: Cancel
// (the default) keeps the earlier files as they were and writes nothing,
// Replace writes the new ones; the log names every file written.
TEST(ReshapeOperation, AnEarlierExportIsReplacedOnlyWhenTheUserSaysSo)
{
    // Collects the log while it exists: the constructor installs it and the destructor puts the
    // former sink back. text is declared before previous, so it is already built when the sink
    // goes live.
    struct Log : kv::log::Sink {
        std::string text;
        kv::log::Sink* previous = kv::log::setSink(this);
        ~Log() override { kv::log::setSink(previous); }
        void write(std::string_view t) override { text += t; }
    };
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    // The shared host may still hold records and answers from other tests, and the counts below
    // start from none.
    alerts.clear();
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    Folder f;
    auto im = makeStack(kPixelU16, 12, 10, 2, 1, 4, plain);
    const std::string ch1 = f.path + "/cell_ch1.nii.gz", ch2 = f.path + "/cell_ch2.nii.gz";
    {
        Log log;
        ASSERT_EQ(reshapeOperation(*im, settings({{"destination", kv::Value(1)}}), f.path + "/cell.tif"), 0);
        EXPECT_EQ(log.text, "Reshape wrote " + ch1 + "\nReshape wrote " + ch2 + "\n");
    }
    EXPECT_TRUE(alerts.records().empty()) << "nothing to replace: no question";
    const std::vector<std::uint8_t> first1 = kdtest::readFileBytes(ch1), first2 = kdtest::readFileBytes(ch2);
    // Mirroring x changes the voxel order, so a replaced file differs from the first export in its
    // bytes.
    const kv::Value mirrored = settings({{"destination", kv::Value(1)}, {"invertX", kv::Value(true)}});
    // The cases share one folder and compare with the first export, so the one that replaces a
    // file has to stay last. Of question just null or not null is used: not null means that both
    // files are named in the message.
    const struct {
        const char* name;
        kv::Value settings;
        std::vector<long> answers;
        kvStatus status;
        const char* question;
        bool replaced1, replaced2;
    } cases[] = {
        {"both, no answer given", mirrored, {}, kStatusCancelled, " and\n", false, false},
        {"both, Cancel", mirrored, {kv::kAlertFirstButtonReturn}, kStatusCancelled, " and\n", false, false},
        {"channel 1 alone, Replace", settings({{"destination", kv::Value(1)}, {"invertX", kv::Value(true)},
                                               {"ch2", kv::Value(false)}}),
         {kv::kAlertFirstButtonReturn + 1}, 0, nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // Answers are queued before the operation runs. The first button is Cancel, so the value
        // one above it is Replace.
        for (long a : c.answers)
            alerts.pushResponse(a);
        Log log;
        EXPECT_EQ(reshapeOperation(*im, c.settings, f.path + "/cell.tif"), c.status);
        const auto asked = alerts.records();
        // One question covers the whole export, even when two files would be replaced.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].request.buttons, (std::vector<std::string>{"Cancel", "Replace"}));
        EXPECT_EQ(asked[0].request.message,
                  c.question ? ch1 + " and\n" + ch2 + " already exist.\nDo you want to replace them?"
                             : ch1 + " already exists.\nDo you want to replace it?");
        EXPECT_EQ(kdtest::readFileBytes(ch1) != first1, c.replaced1);
        EXPECT_EQ(kdtest::readFileBytes(ch2) != first2, c.replaced2);
        EXPECT_EQ(log.text, c.status == 0 ? "Reshape wrote " + ch1 + "\n" : "");
        // The same two names in each case: neither a refusal nor a replacement leaves an extra
        // file behind.
        EXPECT_EQ(f.names(), (std::vector<std::string>{"cell_ch1.nii.gz", "cell_ch2.nii.gz"}));
    }
    kv::AlertHost::setCurrent(kept);
}

TEST(ReshapeOperation, RefusalsAndFailuresAreReportedAndLeaveNoFile)
{
    auto im = makeStack(kPixelU8, 6, 5, 1, 1, 3, plain);
    // A bin factor of zero, a negative voxel size and a voxel size of zero. The last asks for new
    // images, so its refusal shows in the count of adopted images rather than in the folder.
    const kv::Value refused[] = {
        settings({{"destination", kv::Value(1)}, {"downSampleBin", kv::Value(0)}}),
        settings({{"destination", kv::Value(1)}, {"downSampleIsBin", kv::Value(false)},
                  {"downSamplePixelSizeUm", kv::Value(-1.0)}}),
        settings({{"destination", kv::Value(0)}, {"downSampleIsBin", kv::Value(false)},
                  {"downSamplePixelSizeUm", kv::Value(0.0)}}),
    };
    const std::size_t adopted = adoptedResultImages().size();
    for (const kv::Value& s : refused) {
        Folder f;
        EXPECT_EQ(reshapeOperation(*im, s, f.path + "/cell.tif"), kStatusMessageStored) << s.describe();
        EXPECT_TRUE(f.names().empty());
    }
    EXPECT_EQ(adoptedResultImages().size(), adopted);
    // A folder that cannot take the file: the reason, and nothing left behind.
    Folder f;
    const std::string locked = f.path + "/locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    // Runs while the folder is read-only. The permissions are restored straight afterwards, before
    // the checks, so that a failing check cannot leave a locked folder.
    const kvStatus st = reshapeOperation(*im, settings({{"destination", kv::Value(2)}}), locked + "/cell.tif");
    ::chmod(locked.c_str(), 0700);
    // Root may write in spite of the permission bits, so the refusal can be expected just for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_NE(lastErrorMessage().find("could not be written"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(locked));
    }
}

TEST(ReshapeOperation, AVoxelSizeFarBelowTheSourcesIsRefusedBeforeAnyBufferIsAsked)
{
    // A 10 x 8 x 6 stack of 1 mm voxels.
    auto im = makeStack(kPixelU8, 10, 8, 1, 1, 6, plain);
    im->scaleBar.pixelSizeUm = 1000;
    im->zStepUm = 1000;
    const std::size_t adopted = adoptedResultImages().size();
    // At 0.5 um the 10 voxels of 1000 um become 20000, and likewise 16000 and 12000. That is
    // 3.84e12 voxels, and the 18310546 Mbytes come to five bytes for each. At 1e-9 um the sides
    // exceed 32 bits and are held at 2147483647, which gives the other message.
    const struct {
        double voxelUm;
        int destination;
        const char* cause;
    } cases[] = {
        {0.5, 2, "The reshaped volume of 20000 x 16000 x 12000 voxels needs 18310546 Mbytes, more than the memory"},
        {0.5, 0, "The reshaped volume of 20000 x 16000 x 12000 voxels needs 18310546 Mbytes, more than the memory"},
        {1e-9, 1, "The reshaped volume of 2147483647 x 2147483647 x 2147483647 voxels is larger than any volume"},
        {1e-9, 0, "The reshaped volume of 2147483647 x 2147483647 x 2147483647 voxels is larger than any volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voxelUm);
        Folder f;
        storePendingText("");
        EXPECT_EQ(reshapeOperation(*im,
                                   settings({{"destination", kv::Value(c.destination)},
                                             {"downSampleIsBin", kv::Value(false)},
                                             {"downSamplePixelSizeUm", kv::Value(c.voxelUm)}}),
                                   f.path + "/cell.tif"),
                  kStatusMessageStored);
        // rfind from position 0 tests that the message begins with the cause; what follows it is
        // left open.
        EXPECT_EQ(lastErrorMessage().rfind(c.cause, 0), 0u) << lastErrorMessage();
        EXPECT_TRUE(f.names().empty());
    }
    EXPECT_EQ(adoptedResultImages().size(), adopted);
    // A finer grid that fits is made as asked: 100 um gives 100 x 80 x 60.
    Folder f;
    ASSERT_EQ(reshapeOperation(*im,
                               settings({{"destination", kv::Value(2)},
                                         {"downSampleIsBin", kv::Value(false)},
                                         {"downSamplePixelSizeUm", kv::Value(100.0)}}),
                               f.path + "/cell.tif"),
              0)
        << lastErrorMessage();
    kvStatus st = -1;
    // Reads the file back through openNrrdImage, so the size is checked as stored and not as
    // computed by the operation.
    const auto back = openNrrdImage(f.path + "/cell.nrrd", false, &st);
    ASSERT_TRUE(back) << lastErrorMessage();
    EXPECT_EQ(back->subRect(0).s.x, 100);
    EXPECT_EQ(back->planeCount, 60);
}

// A voxel size (or bin factor) larger than the whole image leaves no voxel:
// the refusal names it as the cause.
TEST(ReshapeOperation, AVoxelSizeLargerThanTheImageIsNamedAsTheCause)
{
    // A 10 x 8 x 6 stack of 1 nm voxels: 0.01 um wide.
    auto im = makeStack(kPixelU8, 10, 8, 1, 1, 6, plain);
    im->scaleBar.pixelSizeUm = 0.001f;
    im->zStepUm = 0.001f;
    // 10 voxels of 0.001 um span 0.01 um, which holds no whole voxel of 1 um. In the second case
    // 10, 8 and 6 divided by 20 all give 0. The message must name the setting that was in force,
    // voxel size or bin factor.
    const struct {
        kv::Value settings;
        const char* said;
    } cases[] = {
        {settings({{"destination", kv::Value(0)}, {"downSampleIsBin", kv::Value(false)},
                   {"downSamplePixelSizeUm", kv::Value(1.0)}}),
         "The reshaped volume holds no voxels (0 x 0 x 0): the voxel size of 1 µm is larger than the image; choose a "
         "smaller voxel size."},
        {settings({{"destination", kv::Value(0)}, {"downSampleIsBin", kv::Value(true)},
                   {"downSampleBin", kv::Value(20)}}),
         "The reshaped volume holds no voxels (0 x 0 x 0): the bin factor of 20 is larger than the image; choose a "
         "smaller bin factor."},
    };
    const std::size_t adopted = adoptedResultImages().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.describe());
        storePendingText("");
        EXPECT_EQ(reshapeOperation(*im, c.settings, ""), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), c.said);
    }
    EXPECT_EQ(adoptedResultImages().size(), adopted);
}

TEST(ReshapeOperation, SignedIntegersGoToNrrdAsInt)
{
    Folder f;
    // The values reach below -70000, outside the range of 16 bits, so a narrower or unsigned type
    // on the way would change them.
    auto im = makeStack(kPixelS32, 4, 3, 1, 1, 2, [](int x, int y, int z, auto, int) {
        return -70000.0 * (x + 1) + 1000 * y + z;
    });
    ASSERT_EQ(reshapeOperation(*im, settings({{"destination", kv::Value(2)}}), f.path + "/cell.tif"), 0);
    const std::string p = f.path + "/cell.nrrd";
    const std::vector<std::uint8_t> raw = kdtest::readFileBytes(p);
    // The NRRD header is plain text even when the voxels are compressed, so the type can be found
    // in the raw bytes.
    EXPECT_NE(std::string(raw.begin(), raw.end()).find("type: int\n"), std::string::npos);
    kvStatus st = 0;
    auto back = openNrrdImage(p, false, &st);
    ASSERT_NE(back, nullptr) << st;
    EXPECT_EQ(back->pixelType_(), kPixelS32);
    const auto* v = static_cast<const std::int32_t*>(back->frameData(0, 0, 0, 1));
    // Voxel (3, 2) of plane 1: -280000 + 2000 + 1 = -277999.
    EXPECT_EQ(v[3 + 4 * 2], std::int32_t(-70000.0 * 4 + 2000 + 1));
}

// One reshape written both ways: the same voxels, spacings in millimetres
// (NIfTI) and micrometres (NRRD), as nibabel and unu read them.
TEST(ReshapeOperation, NiftiAndNrrdAgreeForNibabelAndUnu)
{
    Folder f;
    auto im = makeStack(kPixelU16, 20, 16, 2, 3, 6, plain);
    im->scaleBar.pixelSizeUm = 0.5f;
    im->zStepUm = 2;
    // Binning, a mirror and a turn together, so a wrong order of the steps shows in the voxel that
    // is picked out below.
    const kv::Value s = settings({{"downSampleBin", kv::Value(2)}, {"rotateZ", kv::Value(90.0)},
                                  {"invertY", kv::Value(true)}});
    kv::Value nii = s, nrrd = s;
    nii.set("destination", kv::Value(1));
    nrrd.set("destination", kv::Value(2));
    ASSERT_EQ(reshapeOperation(*im, nii, f.path + "/cell.tif"), 0);
    ASSERT_EQ(reshapeOperation(*im, nrrd, f.path + "/cell.tif"), 0);
    const std::string a = f.path + "/cell_ch2.nii.gz", b = f.path + "/cell_ch2.nrrd";
    const std::vector<std::uint8_t> niiBytes = inflated(a), nrrdBytes = inflated(b, nrrdHeaderLength(b));
    // In a single-file NIfTI-1 the voxels start at byte 352: a header of 348 bytes and 4 more for
    // the extension flag. The check also keeps the subtraction below from wrapping.
    ASSERT_GT(niiBytes.size(), 352u);
    EXPECT_EQ(kdtest::sha256Hex(niiBytes.data() + 352, niiBytes.size() - 352), kdtest::sha256Hex(nrrdBytes));
    // Binned 10 x 8 x 3, turned: 8 x 10 x 3 voxels of (1 x 1 x 4 um) after the exchange of x and y.
    EXPECT_EQ(nrrdBytes.size(), std::size_t(8 * 10 * 3 * 3 * 2));
    if (havePython("nibabel")) {
        // Prints the shape, the first three voxel sizes and one voxel, (3, 2, 1) of the third
        // frame. A missing nibabel leaves this part out without failing the test.
        const kdtest::ChildRun r = kdtest::runChild(
            {"/usr/bin/python3", "-c",
             "import sys, nibabel; i = nibabel.load(sys.argv[1]); print(i.shape, tuple(round(float(z), 6) for z in "
             "i.header.get_zooms()[:3]), int(i.get_fdata()[3, 2, 1, 2]))",
             a});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // The mirror of y and the quarter turn exchange x and y: final (3, 2, 1) is binned source (2, 3, 1).
        const int sx = 2, sy = 3;
        // The mean of the 2 x 2 x 2 source block behind that voxel, in frame 2 and channel 1. The
        // eight values add up to 916, so the mean is 114.5 and the text expects 114.
        double sum = 0;
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    sum += plain(2 * sx + dx, 2 * sy + dy, 2 + dz, 2, 1);
        EXPECT_EQ(r.out, "(8, 10, 3, 3) (0.001, 0.001, 0.004) " + std::to_string(int(sum / 8)) + "\n");
    }
    if (fs::exists("/usr/bin/teem-unu")) {
        const kdtest::ChildRun r = kdtest::runChild({"/usr/bin/teem-unu", "head", b});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("sizes: 8 10 3 3"), std::string::npos) << r.out;
        // The NRRD holds the sizes in micrometres, 1 and 4, where the NIfTI file above has 0.001
        // and 0.004 millimetres.
        EXPECT_NE(r.out.find("spacings: 1.000000 1.000000 4.000000"), std::string::npos) << r.out;
        // unu rewrites the file without compression. Equal hashes then show that another reader
        // unpacks the same voxels as inflated() does.
        const kdtest::ChildRun data = kdtest::runChild({"/usr/bin/teem-unu", "save", "-f", "nrrd", "-e", "raw",
                                                        "-i", b, "-o", f.path + "/plain.nrrd"});
        ASSERT_EQ(data.exitCode, 0) << data.out;
        const std::string plainFile = f.path + "/plain.nrrd";
        const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(plainFile);
        const std::size_t at = nrrdHeaderLength(plainFile);
        EXPECT_EQ(kdtest::sha256Hex(bytes.data() + at, bytes.size() - at), kdtest::sha256Hex(nrrdBytes));
    }
}

TEST(ReshapeOperation, NewImagesHoldTheSelectedChannelsAndTheirTitle)
{
    auto im = makeStack(kPixelU16, 12, 10, 4, 2, 4, plain);
    addRoi(*im, 1, 1, 4, 4);
    addRoi(*im, 6, 2, 5, 6);
    auto& adopted = adoptedResultImages();
    const std::size_t before = adopted.size();
    // Channels 1, 3 and 4 of two ROIs: one new image for each ROI, with three channels in each.
    ASSERT_EQ(reshapeOperation(*im, settings({{"ch2", kv::Value(false)}, {"entireFrame", kv::Value(false)}}), ""), 0);
    ASSERT_EQ(adopted.size(), before + 2);
    BioImage& second = *adopted.back();
    // With more than one result the title ends in the ROI's number.
    EXPECT_EQ(second.title, "cell.tif reshaped 2");
    EXPECT_EQ(second.wavelengthCount, 3);
    EXPECT_EQ(second.frameCount(), 2);
    EXPECT_EQ(second.firstSubRect().s.x, 5);
    EXPECT_EQ(second.planeCount, 4);
    // Output channel 1 is source channel 3 (the selection's order).
    const auto* p = static_cast<const std::uint16_t*>(second.frameData(1, 1, 0, 2));
    // Element (1, 3) of a 5-wide ROI at (6, 2) is source pixel (7, 5); in plane 2, frame 1 and
    // channel 2 it is 1 + 7 + 15 + 14 + 11 + 100 = 148.
    EXPECT_EQ(p[1 + 5 * 3], plain(7, 5, 2, 1, 2));
}

TEST(ReshapeOperation, AMergedNewImageIsTheExactSumOfItsChannels)
{
    // Float voxels: the order of the additions would show in the low bits.
    auto im = makeStack(kPixelFloat, 24, 20, 4, 6, 5, [](int x, int y, int z, std::int64_t f, int c) {
        // The channels differ by factors of ten, up to 1000, so adding them in another order
        // rounds differently.
        return std::sin(x * 0.37 + y * 1.3 + z + double(f)) * std::pow(10.0, c);
    });
    const kv::Value s = settings({{"merge", kv::Value(true)}, {"downSampleIsBin", kv::Value(false)},
                                  {"downSamplePixelSizeUm", kv::Value(0.7)}, {"rotateZ", kv::Value(30.0)}});
    auto& adopted = adoptedResultImages();
    // The same reshape twice: if the sum depended on the order in which parallel work finishes,
    // the two images could differ.
    ASSERT_EQ(reshapeOperation(*im, s, ""), 0);
    ASSERT_EQ(reshapeOperation(*im, s, ""), 0);
    // New images are appended to the list, so the last two are the results of the two runs, in
    // that order.
    BioImage& a = *adopted[adopted.size() - 2];
    BioImage& b = *adopted.back();
    EXPECT_EQ(a.wavelengthCount, 1);
    // The same reshape to a NRRD file: channels added in order on this thread.
    Folder f;
    kv::Value toFile = s;
    toFile.set("destination", kv::Value(2));
    ASSERT_EQ(reshapeOperation(*im, toFile, f.path + "/cell.tif"), 0);
    const std::string p = f.path + "/cell_merge_ch1_2_3_4.nrrd";
    const std::vector<std::uint8_t> serial = inflated(p, nrrdHeaderLength(p));
    const rectT<int> r = a.firstSubRect();
    // Bytes of one frame: width x height x planes x 4 for a float. The comparison below reads that
    // many from plane 0 on, so it relies on the planes of a frame lying one after another.
    const std::size_t volume = std::size_t(r.s.x) * r.s.y * a.planeCount * 4;
    ASSERT_EQ(serial.size(), volume * 6);
    for (std::int64_t t = 0; t < 6; ++t) {
        const void* pa = a.frameData(t, 0, 0, 0);
        // Compares bytes, as == on floats would let -0 pass for +0. The frames of the file follow
        // each other, so frame t starts at volume * t.
        ASSERT_EQ(std::memcmp(pa, b.frameData(t, 0, 0, 0), volume), 0) << t;
        ASSERT_EQ(std::memcmp(pa, serial.data() + volume * std::size_t(t), volume), 0) << t;
    }
}

} // namespace

// NRRD volumes: the header text the program writes, its files read back, the
// outside files against their teem references, and headers that lie.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "formats/nifti/NrrdVolume.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

std::string voxelSha(BioImage& im)
{
    const std::int64_t plane = std::int64_t(im.subRect(0).s.x) * im.subRect(0).s.y * im.bytesPerPixel();
    std::vector<std::uint8_t> all;
    for (std::int64_t z = 0; z < im.planeCount; ++z) {
        const auto* p = static_cast<const std::uint8_t*>(im.frameData(0, 0, 0, z));
        if (!p)
            return {};
        all.insert(all.end(), p, p + plane);
    }
    return kdtest::sha256Hex(all);
}

} // namespace

TEST(NrrdVolume, TheHeaderTextIsExactlyTheProgramsForm)
{
    const std::int32_t stack[4] = {512, 512, 30, 1};
    const double spacing[3] = {0.5, 0.5, 2};
    EXPECT_EQ(nrrdHeader<float>(stack, "gzip", 0.001, spacing),
              "NRRD0004\ntype: float\ndimension: 3\nsizes: 512 512 30\nspacings: 0.500000 0.500000 2.000000\n"
              "endian: little\nencoding: gzip\n\n");
    const std::int32_t plane[4] = {4, 3, 1, 1}, series[4] = {4, 3, 1, 10};
    EXPECT_EQ(nrrdHeader<std::uint8_t>(plane, "raw", 1, spacing),
              "NRRD0004\ntype: unsigned char\ndimension: 2\nsizes: 4 3\nspacings: 0.500000 0.500000\n"
              "endian: little\nencoding: raw\n\n");
    EXPECT_EQ(nrrdHeader<std::int8_t>(series, "gzip", 0.25, spacing),
              "NRRD0004\ntype: signed char\ndimension: 4\nsizes: 4 3 1 10\n"
              "spacings: 0.500000 0.500000 2.000000 0.250000\nendian: little\nencoding: gzip\n\n");
}

TEST(NrrdVolume, TheWritersFilesReadBackWithTheirPixelsAndSpacing)
{
    kdtest::TempFolder temp;
    const std::int32_t sizes[4] = {5, 4, 3, 1};
    const double spacing[3] = {0.25, 0.25, 1.5};
    std::vector<std::int8_t> voxels(60);
    for (int i = 0; i < 60; ++i)
        voxels[std::size_t(i)] = std::int8_t(i * 5 - 128);
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip);
        const std::string path = temp.path(gzip ? "s8.nrrd" : "s8raw.nrrd");
        const std::string header = nrrdHeader<std::int8_t>(sizes, gzip ? "gzip" : "raw", 0, spacing);
        ASSERT_EQ(writeNrrdFile(path, header, voxels.data(), 60, gzip), 0);
        // The header stays plain text ahead of the voxels.
        const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
        ASSERT_GT(bytes.size(), header.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(header.size())), header);
        if (gzip) {
            EXPECT_EQ(bytes[header.size()], 0x1F);
        }
        kvStatus st = -1;
        const auto im = openNrrdImage(path, false, &st);
        ASSERT_TRUE(im) << st;
        EXPECT_EQ(im->pixelType_(), kPixelS8);
        EXPECT_EQ(im->planeCount, 3);
        EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, 0.25f);
        EXPECT_FLOAT_EQ(im->zStepUm, 1.5f);
        // A volume has no frame time: one time unit, not its 4 lines' worth.
        EXPECT_EQ(im->lineCount(), 1);
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(std::memcmp(im->frameData(0, 0, 0, z), voxels.data() + z * 20, 20), 0);
        // teem reads the file as written: its sizes, spacings and voxels
        if (!std::filesystem::exists("/usr/bin/teem-unu"))
            continue;
        const std::string raw = temp.path("teem.nrrd");
        ASSERT_EQ(kdtest::runChild({"/usr/bin/teem-unu", "save", "-i", path, "-f", "nrrd", "-e", "raw", "-o", raw})
                      .exitCode,
                  0);
        // teem writes the fields again as it parsed them
        const std::string head = kdtest::runChild({"/usr/bin/teem-unu", "head", raw}).out;
        EXPECT_NE(head.find("type: signed char"), std::string::npos) << head;
        EXPECT_NE(head.find("sizes: 5 4 3"), std::string::npos) << head;
        EXPECT_NE(head.find("spacings: 0.25 0.25 1.5"), std::string::npos) << head;
        const std::vector<std::uint8_t> out = kdtest::readFileBytes(raw);
        ASSERT_GE(out.size(), 60u);
        EXPECT_EQ(std::memcmp(out.data() + out.size() - 60, voxels.data(), 60), 0);
    }
}

TEST(NrrdVolume, BigEndianLiesAndCutFilesEndInTheirStatus)
{
    kdtest::TempFolder temp;
    auto write = [&](const std::string& name, const std::string& header, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> b(header.begin(), header.end());
        b.insert(b.end(), data.begin(), data.end());
        EXPECT_TRUE(kdtest::writeFileBytes(temp.path(name), b));
        return temp.path(name);
    };
    // "endian: big" is honoured.
    const std::string big = write("big.nrrd",
                                  "NRRD0004\r\ntype: ushort\r\ndimension: 2\r\nsizes: 2 1\r\nendian: big\r\n"
                                  "encoding: raw\r\n\r\n",
                                  {0x01, 0x02, 0x03, 0x04});
    kvStatus st = -1;
    auto im = openNrrdImage(big, false, &st);
    ASSERT_TRUE(im) << st;
    const auto* v = static_cast<const std::uint16_t*>(im->frameData(0, 0, 0, 0));
    EXPECT_EQ(v[0], 0x0102);
    EXPECT_EQ(v[1], 0x0304);
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::uint8_t> data;
        kvStatus status;
    } cases[] = {
        {"lying.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 100000 100000 100000\nencoding: raw\n\n", {1, 2},
         kStatusError},
        {"lyinggz.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 40000 40000 400\nencoding: gzip\n\n", {1, 2},
         kStatusError},
        {"overflow.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 4294967296 4294967296 8\nencoding: raw\n\n",
         {1}, kStatusError},
        {"short.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 4 4\nencoding: raw\n\n", {1, 2, 3}, kStatusError},
        {"noblank.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n", {}, kStatusError},
        {"ascii.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: ascii\n\n", {'1', ' ', '2'},
         kStatusError},
        {"double.nrrd", "NRRD0004\ntype: double\ndimension: 2\nsizes: 1 1\nencoding: raw\n\n", {0, 0, 0, 0, 0, 0, 0, 0},
         kStatusNotSupported},
        {"notnrrd.nrrd", "P5\n1 1\n255\n", {0}, kStatusNotSupported},
        {"dim5.nrrd", "NRRD0004\ntype: uchar\ndimension: 5\nsizes: 1 1 1 1 1\nencoding: raw\n\n", {0},
         kStatusNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = -1;
        EXPECT_FALSE(openNrrdImage(write(c.name, c.header, c.data), false, &st));
        EXPECT_EQ(st, c.status);
    }
    // A cut gzip stream.
    const std::int32_t sizes[4] = {64, 64, 4, 1};
    const double spacing[3] = {1, 1, 1};
    std::vector<std::uint8_t> voxels(64 * 64 * 4, 9);
    const std::string whole = temp.path("whole.nrrd");
    ASSERT_EQ(writeNrrdFile(whole, nrrdHeader<std::uint8_t>(sizes, "gzip", 0, spacing), voxels.data(), 64 * 64 * 4,
                            true),
              0);
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(whole);
    bytes.resize(bytes.size() - 20);
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("cut.nrrd"), bytes));
    st = -1;
    EXPECT_FALSE(openNrrdImage(temp.path("cut.nrrd"), false, &st));
    EXPECT_EQ(st, kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "failed in gzip data");
}

TEST(NrrdVolume, TheOutsideFilesOpenWithTheirReferenceVoxels)
{
    KD_REQUIRE_TESTDATA(root);
    std::map<std::string, std::string> sha;
    std::ifstream in(root + "/REF_nrrd.tsv");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*\t([0-9a-f]{64})\s*$)")))
            sha[m[1]] = m[2];
    struct Case {
        const char* name;
        kvStatus status;
        int type;
        float pixel, zStep;
    } cases[] = {
        {"brain3_uchar_raw.nrrd", 0, kPixelU8, 0, 0},
        {"brain3_ushort_gzip_spacings.nrrd", 0, kPixelU16, 0.5f, 2.0f},
        {"brain3_float_gzip.nrrd", 0, kPixelFloat, 0, 0},
        {"example1.nrrd", 0, kPixelU8, 0, 0},
        {"BrainProtonDensitySliceBorder20.nhdr", 0, kPixelU8, 0, 0},
        {"example2.nrrd", kStatusError, 0, 0, 0},
        {"example4.nrrd", kStatusError, 0, 0, 0},
        {"fmob-c4h.nrrd", kStatusNotSupported, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvStatus st = -1;
        const auto im = openNrrdImage(root + "/nrrd/" + c.name, false, &st);
        EXPECT_EQ(st, c.status);
        if (c.status != 0 || !im)
            continue;
        EXPECT_EQ(im->pixelType_(), c.type);
        EXPECT_EQ(voxelSha(*im), sha.at(c.name));
        if (c.pixel > 0) {
            EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, c.pixel);
            EXPECT_FLOAT_EQ(im->zStepUm, c.zStep);
        }
    }
}

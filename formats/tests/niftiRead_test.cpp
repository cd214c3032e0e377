// NIfTI volumes opened as images over their mapped files: the outside files
// against their nibabel references, the program's own exports read back, and
// headers that lie or files that are cut.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NiftiHeader.h"
#include "image/document/BioImage.h"
#include "platform/byteOrder.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// The reference's voxel digest and shape of a file of REF_nifti.tsv.
struct Reference {
    std::string sha;
    std::vector<long> shape;
};

std::map<std::string, Reference> references(const std::string& root)
{
    std::map<std::string, Reference> out;
    std::ifstream in(root + "/REF_nifti.tsv");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*shape=\(([\d, ]+)\).*sha256=([0-9a-f]{64}))"))) {
            Reference r;
            r.sha = m[3];
            std::stringstream s(m[2].str());
            std::string n;
            while (std::getline(s, n, ','))
                r.shape.push_back(std::stol(n));
            out[m[1]] = r;
        }
    return out;
}

std::vector<std::uint8_t> niftiFixture(std::int16_t datatype, std::int16_t bitpix, std::uint8_t units,
                                       std::int64_t dims[4], float pixdim4, std::size_t voxelBytes)
{
    NiftiHeaderValues v;
    v.dim[0] = 4;
    for (int i = 0; i < 4; ++i)
        v.dim[i + 1] = dims[i];
    v.datatype = datatype, v.bitpix = bitpix;
    v.pixdim[1] = v.pixdim[2] = 0.025, v.pixdim[3] = 0.5, v.pixdim[4] = pixdim4;
    const auto h = nifti1HeaderBytes(v);
    std::vector<std::uint8_t> b(h.begin(), h.end());
    b[123] = units;
    b.resize(b.size() + voxelBytes, 7);
    return b;
}

} // namespace

TEST(NiftiRead, TheOutsideFilesOpenWithTheirReferenceVoxels)
{
    KD_REQUIRE_TESTDATA(root);
    const std::map<std::string, Reference> refs = references(root);
    ASSERT_GE(refs.size(), 8u);
    struct Case {
        const char* name;
        int status, type;
        float pixel, zStep;
        std::int64_t frames;
    } cases[] = {
        {"KmeansTest_T1RawSkullStrip.nii.gz", 0, kPixelU8, 2000, 3000, 1},
        {"example_nifti2.nii.gz", 0, kPixelS16, 2000, 2200, 2},
        {"functional.nii", 0, kPixelS16, 4000, 8000, 20},
        {"nibabel_nifti2_uint8.nii", 0, kPixelU8, 0, 0, 1},
        {"standard.nii.gz", 0, kPixelU8, 0, 0, 1},
        {"anatomical.nii", 270, 0, 0, 0, 0},  // big-endian
        {"nibabel_bigendian_float32_4d.nii", 270, 0, 0, 0, 0},
        {"reoriented_anat_moved.nii", 270, 0, 0, 0, 0},
        {"niftitool_pair_int16.hdr", 270, 0, 0, 0, 0},  // a header without its voxels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BioImageNii image;
        const std::string path = root + "/nifti/" + c.name;
        ASSERT_EQ(image.openFile(path, nullptr), c.status);
        if (c.status != 0)
            continue;
        const Reference& ref = refs.at(c.name);
        EXPECT_EQ(image.pixelType_(), c.type);
        EXPECT_EQ(image.subRect(0).s.x, ref.shape[0]);
        EXPECT_EQ(image.subRect(0).s.y, ref.shape[1]);
        EXPECT_EQ(image.planeCount, ref.shape.size() > 2 ? ref.shape[2] : 1);
        EXPECT_EQ(image.frameCount(), c.frames);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, c.pixel);
        EXPECT_NEAR(image.zStepUm, c.zStep, 0.01);
        // The pixels are the file's voxels in place, in file order.
        EXPECT_EQ(kdtest::sha256Hex(image.pixelBase(), std::size_t(std::int64_t(image.volume.voxelBytes()))), ref.sha);
        const std::int64_t planeBytes = std::int64_t(ref.shape[0]) * ref.shape[1] * image.bytesPerPixel();
        EXPECT_EQ(static_cast<const std::uint8_t*>(image.frameData(c.frames - 1, 0, 0, image.planeCount - 1)),
                  image.pixelBase() + std::int64_t(image.volume.voxelBytes()) - planeBytes);
        EXPECT_EQ(image.frameData(c.frames, 0, 0, 0), nullptr);
        // A compressed file is read from an inflated copy, which goes with the image.
        const std::string copy = image.volume.tempPath;
        EXPECT_EQ(copy.empty(), std::string(c.name).find(".gz") == std::string::npos);
        if (!copy.empty()) {
            EXPECT_TRUE(fs::exists(copy));
            EXPECT_EQ(fs::path(copy).parent_path().string(), kv::userTemporaryFolder());
            image.volume.close();
            EXPECT_FALSE(fs::exists(copy));
        }
    }
}

TEST(NiftiRead, HeadersGiveTypesUnitsAndTimeAndLiesAreRefused)
{
    kdtest::TempFolder temp;
    // The inflated copies are counted below: give this test a temporary folder of its own, so
    // that other tests running beside it cannot change the count.
    kdtest::TempFolder cache;
    kdtest::ScopedEnv privateCache("XDG_CACHE_HOME", cache.path("cache").c_str());
    struct Case {
        const char* name;
        std::int16_t datatype, bitpix;
        std::uint8_t units;
        std::int64_t dims[4];
        float pixdim4;
        std::size_t voxels;  // bytes after the header
        int status;
        int type;
        float pixel;
        double timeStepMs;
        std::int64_t frames;
    } cases[] = {
        {"12bit", 512, 12, 2 | 8, {4, 3, 2, 1}, 10, 48, 0, kPixel12Bit, 25, 10000, 1},
        {"hertz", 512, 16, 2 | 32, {4, 3, 2, 1}, 10, 48, 0, kPixelU16, 25, 100, 1},
        {"no units", 2, 8, 0, {4, 3, 2, 0}, 1, 24, 0, kPixelU8, 0, 0, 1},  // dim[4] 0: one frame
        {"double", 64, 64, 2, {4, 3, 2, 1}, 1, 192, 270, 0, 0, 0, 0},
        {"lying", 2, 8, 2, {4, 3, 2, 5}, 1, 24, 270, 0, 0, 0, 0},  // 5 frames announced, 1 there
        {"huge", 2, 8, 2, {30000, 30000, 30000, 30000}, 1, 24, 270, 0, 0, 0, 0},
        {"empty plane", 2, 8, 2, {0, 3, 2, 30000}, 1, 24, 270, 0, 0, 0, 0},  // no voxels, many frames
        {"bits", 1, 1, 2, {4, 3, 2, 30000}, 1, 24, 270, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t dims[4] = {c.dims[0], c.dims[1], c.dims[2], c.dims[3]};
        const std::string path = temp.path(std::string(c.name) + ".nii");
        ASSERT_TRUE(kdtest::writeFileBytes(path, niftiFixture(c.datatype, c.bitpix, c.units, dims, c.pixdim4, c.voxels)));
        NiftiVolumeFile file;
        const kvStatus st = file.open(path);
        BioImageNii image;
        EXPECT_EQ(image.openFile(path, nullptr), c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(st, 0);
        EXPECT_EQ(file.timeStepMs, c.timeStepMs);
        EXPECT_EQ(image.pixelType_(), c.type);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, c.pixel);
        EXPECT_EQ(image.frameCount(), c.frames);
    }
    // NIfTI-2 sizes beyond 32 bits are refused, not cut to their low bits.
    NiftiHeaderValues v;
    v.dim[0] = 3, v.dim[1] = (std::int64_t(1) << 32) + 2, v.dim[2] = 1, v.dim[3] = 1;
    v.datatype = 2, v.bitpix = 8;
    const auto h = nifti2HeaderBytes(v);
    std::vector<std::uint8_t> two(h.begin(), h.end());
    two.resize(two.size() + 2, 1);
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("wide2.nii"), two));
    NiftiVolumeFile wide;
    EXPECT_EQ(wide.open(temp.path("wide2.nii")), kStatusNotSupported);
    // A cut or damaged ".nii.gz" is refused and leaves no inflated copy behind.
    auto count = [] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(kv::userTemporaryFolder()))
            n += e.path().filename().string().find("nifti") != std::string::npos;
        return n;
    };
    const std::size_t before = count();
    std::int64_t dims[4] = {64, 64, 8, 1};
    const std::vector<std::uint8_t> plain = niftiFixture(2, 8, 2, dims, 1, 64 * 64 * 8);
    std::vector<std::uint8_t> packed(compressBound(uLong(plain.size())) + 32);
    {
        const std::string gz = temp.path("whole.nii.gz");
        gzFile f = gzopen(gz.c_str(), "wb");
        gzwrite(f, plain.data(), unsigned(plain.size()));
        gzclose(f);
        std::vector<std::uint8_t> bytes = kdtest::readFileBytes(gz);
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("cut.nii.gz"), cut));
        bytes[bytes.size() / 2] ^= 0xFF;
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("damaged.nii.gz"), bytes));
        NiftiVolumeFile whole;
        EXPECT_EQ(whole.open(gz), 0);
        EXPECT_EQ(count(), before + 1);
        // A second open replaces the copy of the first.
        EXPECT_EQ(whole.open(gz), 0);
        EXPECT_EQ(count(), before + 1);
    }
    for (const char* name : {"cut.nii.gz", "damaged.nii.gz"}) {
        NiftiVolumeFile f;
        EXPECT_EQ(f.open(temp.path(name)), kStatusNotSupported) << name;
    }
    EXPECT_EQ(count(), before);
    // ".GZ" is not inflated: the compressed bytes are no NIfTI header.
    fs::copy_file(temp.path("whole.nii.gz"), temp.path("upper.nii.GZ"));
    NiftiVolumeFile upper;
    EXPECT_EQ(upper.open(temp.path("upper.nii.GZ")), kStatusNotSupported);
}

TEST(NiftiRead, AnExportOpensAgainWithItsPixelsAndVoxelSize)
{
    kdtest::TempFolder temp;
    BioImage im(kPixelS16);
    ASSERT_EQ(im.setupFormat({1, 1}, kPixelS16, 9, 7, 1, 3, 4), 0);
    for (int f = 0; f < 3; ++f)
        for (int z = 0; z < 4; ++z) {
            auto* p = static_cast<std::int16_t*>(im.frameData(f, 0, 0, z));
            for (int i = 0; i < 63; ++i)
                p[i] = std::int16_t(i * 13 - f * 1000 + z * 7);
        }
    im.scaleBar.pixelSizeUm = 0.5f;
    im.zStepUm = 2.0f;
    for (bool one : {true, false})
        for (const char* ext : {".nii", ".nii.gz"}) {
            const std::string path = temp.path(std::string(one ? "one" : "two") + ext);
            SCOPED_TRACE(path);
            ASSERT_EQ(BioImage::exportNiftiForImage(im, &path, nullptr, 1, one, nullptr, false, false, false), 0);
            BioImageNii back;
            ASSERT_EQ(back.openFile(path, nullptr), 0);
            EXPECT_EQ(back.pixelType_(), kPixelS16);
            EXPECT_EQ(back.frameCount(), 3);
            EXPECT_EQ(back.planeCount, 4);
            EXPECT_FLOAT_EQ(back.scaleBar.pixelSizeUm, 0.5f);
            EXPECT_FLOAT_EQ(back.zStepUm, 2.0f);
            EXPECT_EQ(back.lineCount(), 1);  // no time unit bits
            for (int f = 0; f < 3; ++f)
                for (int z = 0; z < 4; ++z)
                    EXPECT_EQ(std::memcmp(back.frameData(f, 0, 0, z), im.frameData(f, 0, 0, z), 63 * 2), 0);
        }
}

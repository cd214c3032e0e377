// The TIFF reader against files written by other programs (ImageJ, tifffile,
// libtiff's tools, Pillow and Go test images), and against damaged copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/fileT.h"
#include "platform/url.h"

using kv_tiff::Tiff;

namespace {

// Every page decoded, laid out as the reference digests take them: pages one
// after another, chunky samples interleaved, planar samples plane after plane.
kvStatus decodeAll(Tiff& t, std::vector<unsigned char>& out, std::int64_t pagesWanted)
{
    out.clear();
    for (std::int64_t p = 0; p < pagesWanted; ++p) {
        kvStatus s = t.makeCurrent(p);
        if (s != 0)
            return s;
        const std::int64_t w = t.pages[p].width, h = t.pages[p].height;
        const std::int64_t b = t.bytesPerSample(), spp = std::min<std::int64_t>(t.samplesPerPixel, 3);
        const std::int64_t n = w * h * b;
        std::vector<std::vector<unsigned char>> planes(3, std::vector<unsigned char>(std::size_t(n), 0));
        s = t.readStrips(p, planes[0].data(), spp > 1 ? planes[1].data() : nullptr,
                         spp > 2 ? planes[2].data() : nullptr);
        if (s != 0)
            return s;
        if (spp == 1 || t.planarConfiguration == 2) {
            for (std::int64_t k = 0; k < spp; ++k)
                out.insert(out.end(), planes[k].begin(), planes[k].end());
        } else {
            for (std::int64_t i = 0; i < w * h; ++i)
                for (std::int64_t k = 0; k < spp; ++k)
                    out.insert(out.end(), planes[k].begin() + i * b, planes[k].begin() + (i + 1) * b);
        }
    }
    return 0;
}

struct OutsideFile {
    const char* path;
    int bigTiff, littleEndian, pages, width, height, spp, bits;
    const char* sha256;  // of the whole series as tifffile reads it; empty: not compared
    int pagesInDigest;   // pages the digest covers
};

const OutsideFile kFiles[] = {
    {"tiff/10ct_32bit_128.tiff", 0, 1, 1, 128, 128, 1, 32, "404b0cc5f8819ab96fd152ca61d22687170a4d8acae75b11bdb1ab1ba9b8e725", 1},
    {"tiff/f32_lzw_pred3.tif", 0, 1, 1, 128, 128, 1, 32, "404b0cc5f8819ab96fd152ca61d22687170a4d8acae75b11bdb1ab1ba9b8e725", 1},
    {"tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif", 1, 1, 24, 64, 48, 1, 16, "080619ff3cf7cb4d7a71960560cbdf528d0bffe3deffb205c3acc9bba67ae785", 24},
    {"tiff/bigtiff_g8_deflate_strips.tif", 1, 1, 1, 157, 151, 1, 8, "6f2d6e8e78698950bfced4d1049ff79e13b54d751db08364c43de4a721b72d16", 1},
    {"tiff/deflate-last-strip-extra-data.tiff", 0, 1, 1, 500, 500, 1, 8, "6b4a4efbcbbb242fd172773ed16b77e032747f6eee21b8e71b6da19793c18f80", 1},
    {"tiff/g16_lzw_pred2_le.tif", 0, 1, 1, 157, 151, 1, 16, "a7ee6cd5cd637b0e3935aae5625ad195aaf316acda61b9443c1070abc8e8ad0f", 1},
    {"tiff/g16_packbits_be.tif", 0, 0, 1, 157, 151, 1, 16, "a7ee6cd5cd637b0e3935aae5625ad195aaf316acda61b9443c1070abc8e8ad0f", 1},
    {"tiff/g8_packbits_tiled16.tif", 0, 1, 1, 157, 151, 1, 8, "6f2d6e8e78698950bfced4d1049ff79e13b54d751db08364c43de4a721b72d16", 1},
    {"tiff/hopper.tif", 0, 1, 1, 128, 128, 3, 8, "87ce2dc3eea0549d83beb8013872498a3ce5267acaa22fbd26335ccb680700d5", 1},
    {"tiff/minisblack-1c-16b.tiff", 0, 0, 1, 157, 151, 1, 16, "a7ee6cd5cd637b0e3935aae5625ad195aaf316acda61b9443c1070abc8e8ad0f", 1},
    {"tiff/minisblack-1c-8b.tiff", 0, 0, 1, 157, 151, 1, 8, "6f2d6e8e78698950bfced4d1049ff79e13b54d751db08364c43de4a721b72d16", 1},
    {"tiff/multipage-mmap.tiff", 0, 1, 3, 10, 10, 1, 8, "6d9c54dee5660c46886f32d80e57e9dd0ffa57ee0cd2a762b036d9c8e0c3a33a", 2},
    {"tiff/palette-1c-8b.tiff", 0, 0, 1, 157, 151, 1, 8, "f9975457c122ed6a4b9257980391a1052631ab766d1547e67369df3cbf24f76a", 1},
    {"tiff/quad-lzw-compat.tiff", 0, 0, 1, 512, 384, 3, 8, "cd515a3f3a51ac88da3df62a657d892e97942992b091cd7f16900721ae41cb9b", 1},
    {"tiff/test_float64_predictor2_be_lzw.tif", 0, 0, 1, 20, 20, 1, 64, "0c584ffb2f50f568c2f97313e38a16c7b9274300b3b846d9faf2d0a09ba1881f", 1},
    {"tiff/test_float64_predictor2_le_lzw.tif", 0, 1, 1, 20, 20, 1, 64, "0c584ffb2f50f568c2f97313e38a16c7b9274300b3b846d9faf2d0a09ba1881f", 1},
    {"tiff/test_two_ifds.tif", 0, 1, 2, 1, 1, 1, 8, "ad370ed99b189921e7fe26057c40aab9f4fee8385e47606f50f348b9a5530af0", 2},
    {"tiff/tiff_16bit_RGBa.tiff", 0, 0, 1, 100, 40, 4, 16, "", 0},
    {"tiff/tiff_adobe_deflate.tif", 0, 1, 1, 278, 374, 3, 8, "1d4460fa59aa117b8266e2e050bdf5e9ba1319f159f791926b97d91ae5631187", 1},
    {"tiff/tiff_tiled_planar_lzw.tiff", 0, 1, 1, 278, 374, 3, 8, "6f798208d4080ab319cc88c620d01cccc3d22ce09194133564d9b4074893e9ef", 1},
    {"tiff/tiff_tiled_raw.tif", 0, 1, 1, 278, 374, 3, 8, "1d4460fa59aa117b8266e2e050bdf5e9ba1319f159f791926b97d91ae5631187", 1},
    {"tiff/tiff_wrong_bits_per_sample_3.tiff", 0, 1, 1, 512, 256, 4, 8, "", 0},
    {"tiff/uint16_1_4660.tif", 0, 1, 1, 10, 10, 1, 16, "1ddf98a7bef1403525636f44e8336b54673f7f13b879aad23ce1372785de7ef0", 1},
    {"tiff/video-001-gray-16bit.tiff", 0, 1, 1, 150, 103, 1, 16, "c8984209225786ef3af9e6cd2783861198c7d2160d9cefdfc0a53176a13068a0", 1},
    {"tiff/video-001-gray.tiff", 0, 1, 1, 150, 103, 1, 8, "79944b15c4f0d578db7d8e352af98796d351064b6049610b5a5ffb1b4da5ac90", 1},
    {"tiff/video-001-strip-64.tiff", 0, 1, 1, 150, 103, 3, 8, "6b981fba7b86dbcdeff21716239466cb7fc65276c241c7672be702ec07c0901a", 1},
    {"tiff/video-001-tile-64x64.tiff", 0, 1, 1, 150, 103, 3, 8, "6b981fba7b86dbcdeff21716239466cb7fc65276c241c7672be702ec07c0901a", 1},
    {"imagej-tiff/_blobs_3d_fiji_skeleton.tif", 0, 0, 30, 32, 32, 1, 8, "23696fb7f71d65fda8854cbc414ce3f8114ad87a1792f51f5fd4558173c9ba2d", 30},
    {"imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif", 0, 0, 30, 40, 30, 1, 8, "b72af6c08bd6d1cd4cfb8944123a4e22b4f112460cbe5585afbf8566df54ad9c", 30},
    {"imagej-tiff/imagej_zstack4_float32.tif", 0, 0, 4, 33, 17, 1, 32, "7909463fb4bd97966273ce37777343eb1fdb19cdd99d1dddd97b02ae9ab76678", 4},
    {"imagej-tiff/test_loading_image_saved_with_imageJ_stack.tif", 0, 0, 2, 68, 68, 1, 32, "e8fc707861e8418ac94518130c66632cd78b85da1eb20a15bbb0de12dbf65934", 2},
    {"ome-tiff/ome_tczyx_3x2x4_u16.ome.tif", 0, 1, 24, 32, 24, 1, 16, "34fd9e75e6a96a01deefc49e6e852f7b59434429b973ef7ef002d6b65323186e", 24},
    {"tiff-vendor/optical_Zeiss_AxioVision_BW.tif", 0, 1, 1, 13, 10, 1, 8, "abf30c970d2081dea49c4cac5866bdeb6d2354dea9bc2196f28548609834e865", 1},
};

} // namespace

TEST(TiffReader, OutsideFilesDecodeToTheReferencePixels)
{
    KD_REQUIRE_TESTDATA(root);
    for (const OutsideFile& f : kFiles) {
        SCOPED_TRACE(f.path);
        Tiff t;
        ASSERT_EQ(t.open(root + "/" + f.path), 0) << lastErrorMessage();
        EXPECT_EQ(t.bigTiff, f.bigTiff);
        EXPECT_EQ(t.nativeByteOrder, f.littleEndian);
        EXPECT_EQ(t.pages[0].width, f.width);
        EXPECT_EQ(t.pages[0].height, f.height);
        EXPECT_EQ(t.samplesPerPixel, f.spp);
        EXPECT_EQ(t.bitsPerSample[0], f.bits);
        EXPECT_EQ(t.countPages(), f.pages);
        if (!*f.sha256) {
            // not comparable to a digest: decodes without fault, into non-zero pixels
            std::vector<unsigned char> out;
            ASSERT_EQ(decodeAll(t, out, 1), 0) << lastErrorMessage();
            bool any = false;
            for (unsigned char c : out)
                any |= c != 0;
            EXPECT_TRUE(any);
            continue;
        }
        std::vector<unsigned char> out;
        ASSERT_EQ(decodeAll(t, out, f.pagesInDigest), 0) << lastErrorMessage();
        EXPECT_EQ(kdtest::sha256Hex(out.data(), out.size()), f.sha256);
    }
}

// Three interleaved samples a pixel become three planes at the samples' own
// width: bytes, 16-bit and 32-bit integers, floats (as tifffile writes them).
TEST(TiffReader, ChunkySamplesOfEveryWidthSplitIntoTheirPlanes)
{
    const int w = 7, h = 3;
    const struct {
        unsigned bits, format;  // SampleFormat: 1 unsigned, 2 signed, 3 float
    } kinds[] = {{8, 1}, {16, 1}, {32, 2}, {32, 3}};
    kdtest::TempFolder temp;
    for (const auto& k : kinds) {
        SCOPED_TRACE(std::to_string(k.bits) + "-bit samples of format " + std::to_string(k.format));
        const std::size_t b = k.bits / 8;
        // Channel c of pixel i holds the bytes of value 1000 c + i (or its float).
        const auto sample = [&](int c, int i) {
            std::vector<unsigned char> v(b);
            if (k.format == 3) {
                const float f = 1000.5f * float(c) + float(i);
                std::memcpy(v.data(), &f, 4);
            } else {
                const std::uint32_t n = std::uint32_t(b == 1 ? 80 * c + i : 1000 * c + i);
                std::memcpy(v.data(), &n, b);  // little-endian, as the file
            }
            return v;
        };
        std::vector<unsigned char> pixels;
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) {
                const std::vector<unsigned char> v = sample(c, i);
                pixels.insert(pixels.end(), v.begin(), v.end());
            }
        TiffBuilder tb;
        const std::uint32_t at = tb.addData(pixels);
        tb.addDirectory({TiffBuilder::shortTag(256, w), TiffBuilder::shortTag(257, h),
                         {258, 3, 3, TiffBuilder::u16({k.bits, k.bits, k.bits})}, TiffBuilder::shortTag(259, 1),
                         TiffBuilder::shortTag(262, 2), TiffBuilder::longTag(273, at), TiffBuilder::shortTag(277, 3),
                         TiffBuilder::shortTag(278, h), TiffBuilder::longTag(279, std::uint32_t(pixels.size())),
                         TiffBuilder::shortTag(284, 1), {339, 3, 3, TiffBuilder::u16({k.format, k.format, k.format})}},
                        4);
        const std::string path = temp.path("chunky" + std::to_string(k.bits) + "_" + std::to_string(k.format) + ".tif");
        ASSERT_TRUE(kdtest::writeFileBytes(path, tb.bytes));
        Tiff t;
        ASSERT_EQ(t.open(path), 0) << lastErrorMessage();
        ASSERT_EQ(t.makeCurrent(0), 0);
        std::vector<std::vector<unsigned char>> planes(3, std::vector<unsigned char>(std::size_t(w * h) * b, 0));
        ASSERT_EQ(t.readStrips(0, planes[0].data(), planes[1].data(), planes[2].data()), 0) << lastErrorMessage();
        for (int c = 0; c < 3; ++c) {
            std::vector<unsigned char> want;
            for (int i = 0; i < w * h; ++i) {
                const std::vector<unsigned char> v = sample(c, i);
                want.insert(want.end(), v.begin(), v.end());
            }
            EXPECT_EQ(planes[std::size_t(c)], want) << "channel " << c;
        }
    }
}

TEST(TiffReader, OpensThroughAFileLocation)
{
    KD_REQUIRE_TESTDATA(root);
    fileT location(kv::fileUrl(root + "/tiff/uint16_1_4660.tif"));
    Tiff t;
    ASSERT_EQ(t.open(location), 0) << lastErrorMessage();
    std::vector<std::uint16_t> px(100);
    ASSERT_EQ(t.readStrips(0, px.data(), nullptr, nullptr), 0);
    EXPECT_EQ(px[99], 4660);
    fileT nowhere;
    EXPECT_EQ(t.open(nowhere), kStatusError);
    EXPECT_EQ(t.isOpen, 0);
}

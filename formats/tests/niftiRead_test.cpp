// NIfTI volumes opened as images over their mapped files: the outside files
// against their nibabel references, the program's own exports read back, and
// headers that lie or files that are cut.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NiftiHeader.h"
#include "formats/openFileDispatcher.h"
#include "formats/vendor/vendorReaders.h"
#include "image/document/BioImage.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// The reference's voxel digest and shape of a file of REF_nifti.tsv.
struct Reference {
    // SHA-256 of the voxels alone, as 64 lower-case hex digits. It is compared with a digest taken
    // over the pixels in memory, so it only matches once they are in this machine's byte order.
    std::string sha;
    // Sizes in the file's axis order, x first. The list may have only two entries, so a reader of
    // shape[2] has to check the size first.
    std::vector<long> shape;
};

// Reads the table line by line and keeps the rows that carry a name, a shape and a digest. Other
// rows are skipped without a word and a missing file gives an empty map, which is why the caller
// checks the number of entries before it uses them.
std::map<std::string, Reference> references(const std::string& root)
{
    std::map<std::string, Reference> out;
    std::ifstream in(root + "/REF_nifti.tsv");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*shape=\(([\d, ]+)\).*sha256=([0-9a-f]{64}))"))) {
            // The matches in m point into line, so everything needed from them is copied out here,
            // before the next getline overwrites that string.
            Reference r;
            r.sha = m[3];
            std::stringstream s(m[2].str());
            std::string n;
            // Splitting "64, 64, 8" at the commas leaves " 64" with its leading blank, which
            // std::stol skips; the result is 64, 64, 8.
            while (std::getline(s, n, ','))
                r.shape.push_back(std::stol(n));
            out[m[1]] = r;
        }
    return out;
}

// Builds a NIfTI-1 file in memory: a header from the program's own writer, then voxelBytes bytes
// of the value 7. The voxel count is not derived from dims, so a caller can make the header
// announce more than the file holds.
std::vector<std::uint8_t> niftiFixture(std::int16_t datatype, std::int16_t bitpix, std::uint8_t units,
                                       std::int64_t dims[4], float pixdim4, std::size_t voxelBytes)
{
    NiftiHeaderValues v;
    v.dim[0] = 4;
    for (int i = 0; i < 4; ++i)
        v.dim[i + 1] = dims[i];
    v.datatype = datatype, v.bitpix = bitpix;
    // With the unit code for millimetres, 0.025 is read back as a pixel size of 25 micrometres;
    // with unit code 0 the tests expect a size of 0.
    v.pixdim[1] = v.pixdim[2] = 0.025, v.pixdim[3] = 0.5, v.pixdim[4] = pixdim4;
    const auto h = nifti1HeaderBytes(v);
    std::vector<std::uint8_t> b(h.begin(), h.end());
    // Byte 123 is the header's xyzt_units field: the space unit sits in the low three bits and the
    // time unit in the bits above. It is patched after the header is built, so that each case can
    // choose its own units.
    b[123] = units;
    b.resize(b.size() + voxelBytes, 7);
    return b;
}

} // namespace

// Opens each sample file and compares size, type, scale and frame count with the table, then the
// voxels by digest. The digest covers the whole volume at once, so it also shows that planes and
// frames lie one behind the other without gaps.
TEST(NiftiRead, TheOutsideFilesOpenWithTheirReferenceVoxels)
{
    KD_REQUIRE_TESTDATA(root);
    const std::map<std::string, Reference> refs = references(root);
    // Eight of the cases below are expected to open, and each of them needs its row in the table.
    ASSERT_GE(refs.size(), 8u);
    struct Case {
        const char* name;
        int status, type;
        // Both in micrometres: 2000 stands for a voxel of 2 mm, and 0 expects an image without a
        // known size.
        float pixel, zStep;
        std::int64_t frames;
    } cases[] = {
        {"KmeansTest_T1RawSkullStrip.nii.gz", 0, kPixelU8, 2000, 3000, 1},
        {"example_nifti2.nii.gz", 0, kPixelS16, 2000, 2200, 2},
        {"functional.nii", 0, kPixelS16, 4000, 8000, 20},
        {"nibabel_nifti2_uint8.nii", 0, kPixelU8, 0, 0, 1},
        {"standard.nii.gz", 0, kPixelU8, 0, 0, 1},
        // big-endian files, their voxels turned into this machine's order
        {"anatomical.nii", 0, kPixelS16, 2000, 2000, 1},
        {"nibabel_bigendian_float32_4d.nii", 0, kPixelFloat, 1500, 3000, 3},
        {"reoriented_anat_moved.nii", 0, kPixelFloat, 4000, 4000, 1},
        {"niftitool_pair_int16.hdr", 270, 0, 0, 0, 0},  // a header without its voxels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BioImageNii image;
        const std::string path = root + "/nifti/" + c.name;
        ASSERT_EQ(image.openFile(path, nullptr), c.status);
        if (c.status != 0)
            continue;
        // at() throws for a name the table lacks, where operator[] would not compile on a const
        // map; a missing row therefore fails the test instead of comparing with an empty digest.
        const Reference& ref = refs.at(c.name);
        EXPECT_EQ(image.pixelType_(), c.type);
        EXPECT_EQ(image.subRect(0).s.x, ref.shape[0]);
        EXPECT_EQ(image.subRect(0).s.y, ref.shape[1]);
        // A two-dimensional file has no third size and counts as a single plane.
        EXPECT_EQ(image.planeCount, ref.shape.size() > 2 ? ref.shape[2] : 1);
        EXPECT_EQ(image.frameCount(), c.frames);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, c.pixel);
        EXPECT_NEAR(image.zStepUm, c.zStep, 0.01);
        // The pixels are the file's voxels in file order (in place unless big-endian).
        EXPECT_EQ(kdtest::sha256Hex(image.pixelBase(), std::size_t(std::int64_t(image.volume.voxelBytes()))), ref.sha);
        // The last plane of the last frame has to start exactly one plane before the end of the
        // voxels. This checks the offset arithmetic of frameData at its far end, where a wrong
        // plane or frame stride shows most.
        const std::int64_t planeBytes = std::int64_t(ref.shape[0]) * ref.shape[1] * image.bytesPerPixel();
        EXPECT_EQ(static_cast<const std::uint8_t*>(image.frameData(c.frames - 1, 0, 0, image.planeCount - 1)),
                  image.pixelBase() + std::int64_t(image.volume.voxelBytes()) - planeBytes);
        // Frame numbers count from 0, so c.frames is the first one past the end, and the answer is
        // a null pointer rather than an address behind the voxels.
        EXPECT_EQ(image.frameData(c.frames, 0, 0, 0), nullptr);
        // A compressed file is read from an inflated copy, which goes with the image.
        const std::string copy = image.volume.tempPath;
        EXPECT_EQ(copy.empty(), std::string(c.name).find(".gz") == std::string::npos);
        if (!copy.empty()) {
            EXPECT_TRUE(fs::exists(copy));
            EXPECT_EQ(fs::path(copy).parent_path().string(), kv::userTemporaryFolder());
            // Closing the volume ends the life of the inflated copy while the image object still
            // exists. The pixels must not be read after this line, so it comes last in the round.
            image.volume.close();
            EXPECT_FALSE(fs::exists(copy));
        }
    }
}

// Feeds small made-up headers to both the bare volume file and the image. The first three must
// open with the stated type, scale and time step; the rest must be refused, either for their voxel
// type or because the announced sizes do not fit the bytes that follow. The second half covers
// sizes beyond 32 bits and the life of inflated copies.
TEST(NiftiRead, HeadersGiveTypesUnitsAndTimeAndLiesAreRefused)
{
    kdtest::TempFolder temp;
    // The inflated copies are counted below: give this test a temporary folder of its own, so
    // that other tests running beside it cannot change the count.
    kdtest::TempFolder cache;
    kdtest::ScopedEnv privateCache("XDG_CACHE_HOME", cache.path("cache").c_str());
    struct Case {
        const char* name;
        // bitpix matters beside datatype: the first two cases share datatype 512, and 12 bits give
        // kPixel12Bit where 16 bits give kPixelU16. Both store two bytes per voxel, hence 4 x 3 x
        // 2 x 2 = 48 bytes.
        std::int16_t datatype, bitpix;
        std::uint8_t units;
        std::int64_t dims[4];
        // Read through the time unit: 10 in seconds is a step of 10000 ms, while 10 in hertz is a
        // rate and gives 1000 / 10 = 100 ms.
        float pixdim4;
        std::size_t voxels;  // bytes after the header
        // For a refused case the columns after this one are not looked at.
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
        {"lying", 2, 8, 2, {4, 3, 2, 5}, 1, 24, 266, 0, 0, 0, 0},  // 5 frames announced, 1 there
        {"huge", 2, 8, 2, {30000, 30000, 30000, 30000}, 1, 24, 266, 0, 0, 0, 0},
        {"empty plane", 2, 8, 2, {0, 3, 2, 30000}, 1, 24, 266, 0, 0, 0, 0},  // no voxels, many frames
        {"bits", 1, 1, 2, {4, 3, 2, 30000}, 1, 24, 266, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // niftiFixture takes a pointer to non-const sizes, and c is const, so the sizes are copied
        // first.
        std::int64_t dims[4] = {c.dims[0], c.dims[1], c.dims[2], c.dims[3]};
        const std::string path = temp.path(std::string(c.name) + ".nii");
        ASSERT_TRUE(kdtest::writeFileBytes(path, niftiFixture(c.datatype, c.bitpix, c.units, dims, c.pixdim4, c.voxels)));
        NiftiVolumeFile file;
        // The bare file is opened beside the image because only it is asked for the time step. Its
        // status is checked further down for the cases that open, since a volume file may accept
        // what an image refuses.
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
    // 2^32 + 2 is 4294967298, whose low 32 bits are just 2. The file gets exactly two voxel bytes
    // below, so a reader that cut the size to 32 bits would find everything in order and open it.
    v.dim[0] = 3, v.dim[1] = (std::int64_t(1) << 32) + 2, v.dim[2] = 1, v.dim[3] = 1;
    v.datatype = 2, v.bitpix = 8;
    const auto h = nifti2HeaderBytes(v);
    std::vector<std::uint8_t> two(h.begin(), h.end());
    two.resize(two.size() + 2, 1);
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("wide2.nii"), two));
    NiftiVolumeFile wide;
    EXPECT_EQ(wide.open(temp.path("wide2.nii")), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The NIfTI header is damaged: dimension 1 has the size 4294967298.");
    // A cut or damaged ".nii.gz" is refused and leaves no inflated copy behind.
    auto count = [] {
        std::size_t n = 0;
        // The comparison is a bool, so each name that contains "nifti" adds 1 and the others add
        // 0.
        for (const auto& e : fs::directory_iterator(kv::userTemporaryFolder()))
            n += e.path().filename().string().find("nifti") != std::string::npos;
        return n;
    };
    // The checks below compare with this number and not with zero, so copies already in the folder
    // do not matter.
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
        // The cut file is taken from the intact bytes, before one of them is inverted for the
        // damaged file; each of the two then has a single defect.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("cut.nii.gz"), cut));
        // A changed byte in the middle of the stream either breaks the decoding or yields other
        // data, which the checksum in the gzip trailer gives away.
        bytes[bytes.size() / 2] ^= 0xFF;
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("damaged.nii.gz"), bytes));
        // This object lives until the end of the block and its copy goes with it, so the count
        // after the block is back at its starting value.
        NiftiVolumeFile whole;
        EXPECT_EQ(whole.open(gz), 0);
        EXPECT_EQ(count(), before + 1);
        // A second open replaces the copy of the first.
        EXPECT_EQ(whole.open(gz), 0);
        EXPECT_EQ(count(), before + 1);
    }
    for (const char* name : {"cut.nii.gz", "damaged.nii.gz"}) {
        NiftiVolumeFile f;
        EXPECT_EQ(f.open(temp.path(name)), kStatusMessageStored) << name;
    }
    EXPECT_EQ(count(), before);
    // ".GZ" is not inflated: the compressed bytes are no NIfTI header.
    fs::copy_file(temp.path("whole.nii.gz"), temp.path("upper.nii.GZ"));
    NiftiVolumeFile upper;
    EXPECT_EQ(upper.open(temp.path("upper.nii.GZ")), kStatusNotSupported);
}

// Writes a volume of 9 x 7 pixels, 4 planes and 3 frames, plain and compressed and with both
// values of the export flag, and reads it back plane by plane.
TEST(NiftiRead, AnExportOpensAgainWithItsPixelsAndVoxelSize)
{
    kdtest::TempFolder temp;
    BioImage im(kPixelS16);
    ASSERT_EQ(im.setupFormat({1, 1}, kPixelS16, 9, 7, 1, 3, 4), 0);
    for (int f = 0; f < 3; ++f)
        for (int z = 0; z < 4; ++z) {
            // The values run from -2000 (i = 0, f = 2, z = 0) to 827 (i = 62, f = 0, z = 3), so a
            // lost sign shows. No two planes begin with the same value, so swapped planes or
            // frames show as well.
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
            // The size passes through millimetres on its way: 0.5 micrometres is 0.0005 in the
            // file and must come back as 0.5.
            EXPECT_FLOAT_EQ(back.scaleBar.pixelSizeUm, 0.5f);
            EXPECT_FLOAT_EQ(back.zStepUm, 2.0f);
            EXPECT_EQ(back.lineCount(), 1);  // no time unit bits
            for (int f = 0; f < 3; ++f)
                for (int z = 0; z < 4; ++z)
                    EXPECT_EQ(std::memcmp(back.frameData(f, 0, 0, z), im.frameData(f, 0, 0, z), 63 * 2), 0);
        }
}

namespace {

// A NIfTI-1 header of a u8 volume as the reproducers write it, dims given
// from dim[0] on, voxels from vox_offset.
std::vector<std::uint8_t> rawHeader(const std::vector<std::int16_t>& dims, std::int16_t datatype, float voxOffset,
                                    bool little = true)
{
    // The header is built byte by byte at the fixed NIfTI-1 offsets, without the program's own
    // header writer, so a mistake shared by writer and reader cannot hide here.
    std::vector<std::uint8_t> h(348, 0);
    // The first field holds the header's own length. Readers also learn the byte order from it,
    // because 348 only comes out when the four bytes are taken the right way round.
    kv::store32(h.data(), 348, little);
    int i = 0;
    // The first entry is dim[0], the number of dimensions, and the list may hold at most eight.
    // {3, 5, 4, 3} fills dim[0] to dim[3], and the loop below sets the remaining four to 1.
    for (std::int16_t d : dims)
        kv::store16(h.data() + 40 + 2 * i++, std::uint16_t(d), little);
    for (; i < 8; ++i)
        kv::store16(h.data() + 40 + 2 * i, 1, little);
    // Datatypes 2, 4 and 64 get 8, 16 and 64 bits; any other value gets 32, which suits the 32-bit
    // floats (16) used below.
    const int bits = datatype == 2 ? 8 : datatype == 4 ? 16 : datatype == 64 ? 64 : 32;
    kv::store16(h.data() + 70, std::uint16_t(datatype), little);
    kv::store16(h.data() + 72, std::uint16_t(bits), little);
    // All eight pixdim entries are 1. With the millimetre unit set below, that is a pixel size of
    // 1000 micrometres.
    for (int k = 0; k < 8; ++k)
        kv::store32(h.data() + 76 + 4 * k, std::bit_cast<std::uint32_t>(1.0f), little);
    kv::store32(h.data() + 108, std::bit_cast<std::uint32_t>(voxOffset), little);
    h[123] = 2;
    // Four bytes are copied, so the literal's closing zero becomes the last byte of the magic.
    std::memcpy(h.data() + 344, "n+1", 4);
    // Fills the gap between the 348 header bytes and the first voxel with zeros: 4 bytes for an
    // offset of 352, 5 for 353. An offset below 348 would cut the header itself.
    h.resize(std::size_t(voxOffset), 0);
    return h;
}

// Compresses head followed by the given number of zero bytes. The zeros are written from one
// reused block of 1 MiB, so 64 MiB of them need no buffer of that size.
void gzipInto(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t zeros)
{
    gzFile f = gzopen(path.c_str(), "wb9");
    gzwrite(f, head.data(), unsigned(head.size()));
    const std::vector<std::uint8_t> chunk(1 << 20, 0);
    for (std::uint64_t left = zeros; left > 0;) {
        // The minimum is taken in 64 bits and only then narrowed to the unsigned length that
        // gzwrite expects, so a large remainder is not cut. With no zeros wanted the loop does not
        // run.
        const unsigned n = unsigned(std::min<std::uint64_t>(left, chunk.size()));
        gzwrite(f, chunk.data(), n);
        left -= n;
    }
    gzclose(f);
}

// Only the file name is searched, not its folder, so a "nifti" in the path does not count.
std::size_t inflatedCopies()
{
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(kv::userTemporaryFolder()))
        n += e.path().filename().string().find("nifti") != std::string::npos;
    return n;
}

} // namespace

TEST(NiftiRead, BigEndianFilesOpenWithTheirValues)
{
    kdtest::TempFolder temp;
    // 5 x 4 x 3 signed 16-bit voxels written big-endian, plain and compressed
    std::vector<std::uint8_t> bytes = rawHeader({3, 5, 4, 3}, 4, 352, false);
    for (int i = 0; i < 60; ++i) {
        // High byte first, then the low one. For i = 0 the value is -9000, or 0xDCD8 in 16 bits,
        // and the file gets DC followed by D8. A reader that kept this order on a little-endian
        // machine would see 0xD8DC.
        bytes.push_back(std::uint8_t(std::uint16_t(i * 300 - 9000) >> 8));
        bytes.push_back(std::uint8_t(i * 300 - 9000));
    }
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("big.nii"), bytes));
    gzipInto(temp.path("big.nii.gz"), bytes, 0);
    for (const char* name : {"big.nii", "big.nii.gz"}) {
        SCOPED_TRACE(name);
        BioImageNii image;
        ASSERT_EQ(image.openFile(temp.path(name), nullptr), 0) << lastErrorMessage();
        EXPECT_EQ(image.pixelType_(), kPixelS16);
        EXPECT_EQ(image.subRect(0).s.x, 5);
        EXPECT_EQ(image.planeCount, 3);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 1000);
        for (int z = 0; z < 3; ++z)
            for (int k = 0; k < 20; ++k)
                ASSERT_EQ(static_cast<const std::int16_t*>(image.frameData(0, 0, 0, z))[k], (z * 20 + k) * 300 - 9000);
        // the file itself stays as it was
        EXPECT_EQ(kdtest::readFileBytes(temp.path("big.nii")), bytes);
    }
}

// Checks the reasons a user is given. The image alone answers with a bare status; the dispatcher
// turns that into a stored message that begins with the file's name.
TEST(NiftiRead, VolumesThatCannotBeShownAreToldWhy)
{
    kdtest::TempFolder temp;
    installVendorFormatReaders();
    // numpy's default: 64-bit floats, in either byte order
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        std::vector<std::uint8_t> bytes = rawHeader({3, 2, 2, 1}, 64, 352, little);
        // 2 x 2 x 1 voxels of 8 bytes: all announced data is there, so only the voxel type can be
        // the cause of the refusal.
        bytes.resize(bytes.size() + 4 * 8, 0);
        const std::string path = temp.path(little ? "double.nii" : "doubleBig.nii");
        ASSERT_TRUE(kdtest::writeFileBytes(path, bytes));
        BioImageNii image;
        EXPECT_EQ(image.openFile(path, nullptr), kStatusNotSupported);
        PacketLocation at(path);
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(at, &opened, true, nullptr, true), kStatusMessageStored);
        EXPECT_FALSE(opened);
        // The text names datatype 64 for both files, so the field was read in the file's byte
        // order; the wrong order would make it 16384.
        EXPECT_EQ(lastErrorMessage(), "\"" + fs::path(path).filename().string() +
                                          "\": The NIfTI volume holds voxels of 64-bit floats (datatype 64), which "
                                          "cannot be shown as an image: 8- and 16-bit, signed 32-bit and 32-bit float "
                                          "voxels can.");
    }
    // a file named like a volume that begins as a TIFF file does
    std::vector<std::uint8_t> tiffLike = rawHeader({3, 2, 2, 1}, 2, 352);
    // Overwrites the header's length field with the four bytes that open a little-endian TIFF
    // file, the closing zero of the literal being the fourth. The rest of the header stays valid,
    // so the refusal rests on these bytes.
    std::memcpy(tiffLike.data(), "II*", 4);
    tiffLike.resize(tiffLike.size() + 4, 0);
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("tiff.nii"), tiffLike));
    PacketLocation at(temp.path("tiff.nii"));
    std::unique_ptr<BioImage> opened;
    EXPECT_EQ(openFileDispatcher(at, &opened, true, nullptr, true), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"tiff.nii\": The file is no NIfTI volume: it does not begin with a NIfTI-1 or "
                                  "NIfTI-2 header of a known voxel type.");
}

TEST(NiftiRead, ACompressedFileIsInflatedOnlyAsFarAsItsHeaderAnnounces)
{
    kdtest::TempFolder temp, cache;
    kdtest::ScopedEnv privateCache("XDG_CACHE_HOME", cache.path("cache").c_str());
    // A 10 x 8 x 6 volume followed by 64 MiB of zeros: the copy holds the volume alone.
    std::vector<std::uint8_t> head = rawHeader({3, 10, 8, 6}, 2, 352);
    for (int i = 0; i < 480; ++i)
        head.push_back(std::uint8_t(i * 7));
    gzipInto(temp.path("bomb.nii.gz"), head, 64u << 20);
    // Makes sure the file really is tiny beside what it inflates to; otherwise the check on the
    // size of the copy would prove little.
    ASSERT_LT(fs::file_size(temp.path("bomb.nii.gz")), 1u << 20);
    {
        BioImageNii image;
        ASSERT_EQ(image.openFile(temp.path("bomb.nii.gz"), nullptr), 0) << lastErrorMessage();
        EXPECT_EQ(image.subRect(0).s.x, 10);
        EXPECT_EQ(image.planeCount, 6);
        // 352 bytes up to the first voxel plus 10 x 8 x 6 = 480 voxels make 832; none of the 64
        // MiB of zeros is written out.
        EXPECT_EQ(fs::file_size(image.volume.tempPath), 832u);
        // Pixel 79 of plane 5 is voxel 5 x 80 + 79 = 479, the last one. Its value is 3353 modulo
        // 256, which is 25, so it cannot be mistaken for one of the zeros that follow.
        EXPECT_EQ(static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 5))[79], std::uint8_t(479 * 7));
    }
    EXPECT_EQ(inflatedCopies(), 0u);
    // Refused before anything is written: more than the compressed bytes can
    // hold, or a stream that ends before its voxels; neither leaves a copy.
    gzipInto(temp.path("liar.nii.gz"), rawHeader({3, 30000, 30000, 30000}, 2, 352), 1000);
    // 100000 bytes are announced and 50000 are there. That is still within what deflate could pack
    // into so few bytes, so this file passes the first limit and is caught by the early end of its
    // stream.
    gzipInto(temp.path("short.nii.gz"), rawHeader({3, 100, 100, 10}, 2, 352), 50000);
    const struct {
        const char* name;
        const char* cause;
    } refused[] = {
        {"liar.nii.gz", "more than its"},
        {"short.nii.gz", "is cut short"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        NiftiVolumeFile f;
        EXPECT_EQ(f.open(temp.path(c.name)), kStatusMessageStored);
        EXPECT_NE(lastErrorMessage().find(c.cause), std::string::npos) << lastErrorMessage();
        // The count is taken while f still exists, so a refused open has to leave no copy by
        // itself and cannot rely on the destructor.
        EXPECT_EQ(inflatedCopies(), 0u);
    }
}

// A ".nii.gz" cut short says so, wherever it was cut; one that lacks only the
// gzip trailer (its checksum and length) holds every voxel and opens.
TEST(NiftiRead, ACutCompressedVolumeSaysItIsCutShort)
{
    kdtest::TempFolder temp;
    std::vector<std::uint8_t> head = rawHeader({3, 10, 8, 6}, 2, 352);
    for (int i = 0; i < 480; ++i)
        head.push_back(std::uint8_t(i * 7));
    gzipInto(temp.path("whole.nii.gz"), head, 0);
    const std::vector<std::uint8_t> whole = kdtest::readFileBytes(temp.path("whole.nii.gz"));
    // The cases below keep 30 and 100 bytes, so the whole file has to be clearly longer for these
    // to be real cuts.
    ASSERT_GT(whole.size(), 120u);
    const struct {
        // The number of compressed bytes kept. 30 ends inside the header and 100 inside the
        // voxels; the last two take away all 8 bytes of the gzip trailer or only 3 of them.
        std::size_t keep;
        const char* message;  // none: opens
    } cases[] = {
        {30, "The compressed NIfTI file is cut short: it ends inside its header, which inflates to "},
        {100, "The NIfTI file is cut short: its header announces 480 bytes of voxels from byte 352 on, but the file "
              "inflates to "},
        {whole.size() - 8, nullptr},
        {whole.size() - 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        const std::string path = temp.path("cut.nii.gz");
        kdtest::writeFileBytes(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(c.keep)));
        BioImageNii image;
        const int st = image.openFile(path, nullptr);
        if (c.message) {
            EXPECT_EQ(st, kStatusMessageStored);
            // rfind with position 0 only looks at the start, so this asks whether the message
            // begins with the text. The number that follows depends on how much the cut stream
            // still yields and is left open.
            EXPECT_EQ(lastErrorMessage().rfind(c.message, 0), 0u) << lastErrorMessage();
            EXPECT_EQ(inflatedCopies(), 0u);
            continue;
        }
        ASSERT_EQ(st, 0) << lastErrorMessage();
        EXPECT_EQ(image.planeCount, 6);
        EXPECT_EQ(static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 5))[79], std::uint8_t(479 * 7));
    }
}

TEST(NiftiRead, DimensionsFollowDim0AndVectorVoxelsAreRefused)
{
    kdtest::TempFolder temp;
    // Writes a volume of 8-bit voxels whose byte count is chosen apart from its sizes, and returns
    // the path so that the call can stand inside an open.
    auto write = [&](const char* name, const std::vector<std::int16_t>& dims, std::size_t voxels) {
        std::vector<std::uint8_t> b = rawHeader(dims, 2, 352);
        for (std::size_t i = 0; i < voxels; ++i)
            b.push_back(std::uint8_t(i));
        kdtest::writeFileBytes(temp.path(name), b);
        return temp.path(name);
    };
    // Sizes beyond dim[0] are whatever a writer left there: 10 x 8 x 6 either way.
    for (const auto& [name, dims, voxels] :
         {std::tuple{"junk-dim4.nii", std::vector<std::int16_t>{3, 10, 8, 6, 7}, std::size_t(480)},
          std::tuple{"two-frames.nii", std::vector<std::int16_t>{3, 10, 8, 6, 2}, std::size_t(960)}}) {
        SCOPED_TRACE(name);
        BioImageNii image;
        ASSERT_EQ(image.openFile(write(name, dims, voxels), nullptr), 0) << lastErrorMessage();
        EXPECT_EQ(image.planeCount, 6);
        // dim[0] is 3, so dim[4] must not be read. Taken at its word, the first file would
        // announce 7 frames with data for one, and the second would show 2 frames, as its 960
        // bytes would allow.
        EXPECT_EQ(image.frameCount(), 1);
    }
    // Three components per voxel: no image shows them, but the bare volume
    // file (the displacement field of a registration) keeps them.
    const std::string vec = write("dim5-3.nii", {5, 10, 8, 6, 1, 3}, 1440);
    BioImageNii image;
    EXPECT_EQ(image.openFile(vec, nullptr), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The NIfTI volume holds 3 values per voxel (dimensions 5 to 7), which cannot be "
                                  "shown as an image.");
    NiftiVolumeFile field;
    ASSERT_EQ(field.open(vec), 0);
    EXPECT_EQ(field.dim5, 3);
    // ... and they must be in the file.
    NiftiVolumeFile cut;
    // 10 x 8 x 6 x 3 = 1440 bytes are announced, but 480 are written, which is one component of
    // the three. The size check has to count dim[5] too.
    EXPECT_EQ(cut.open(write("dim5-cut.nii", {5, 10, 8, 6, 1, 3}, 480)), kStatusMessageStored);
    // dim[0] may be 1 to 7; these are the values just outside. The 480 voxels are present both
    // times, so missing data cannot be the cause.
    for (std::int16_t rank : {0, 8}) {
        NiftiVolumeFile f;
        EXPECT_EQ(f.open(write("rank.nii", {rank, 10, 8, 6}, 480)), kStatusMessageStored) << rank;
    }
}

TEST(NiftiRead, VoxelsAtAnOddOffsetAreCopiedToWhereTheirTypeCanBeRead)
{
    kdtest::TempFolder temp;
    for (const std::int16_t datatype : {std::int16_t(4), std::int16_t(16)}) {
        SCOPED_TRACE(datatype);
        // 353 is a multiple of neither 2 nor 4. A mapping begins at a page boundary, so voxels
        // read in place would lie at an address unfit for 16-bit integers and floats.
        std::vector<std::uint8_t> b = rawHeader({3, 10, 8, 6}, datatype, 353);
        const std::size_t first = b.size();
        const int bytes = datatype == 4 ? 2 : 4;
        b.resize(first + 480 * std::size_t(bytes));
        for (int i = 0; i < 480; ++i) {
            if (datatype == 4)
                kv::storeLE16(b.data() + first + 2 * i, std::uint16_t(i - 240));
            else
                kv::storeLE32(b.data() + first + 4 * i, std::bit_cast<std::uint32_t>(float(i) * 0.5f));
        }
        const std::string path = temp.path("odd.nii");
        kdtest::writeFileBytes(path, b);
        BioImageNii image;
        ASSERT_EQ(image.openFile(path, nullptr), 0) << lastErrorMessage();
        const void* last = image.frameData(0, 0, 0, 5);
        // The address has to be a multiple of the voxel size, which the place in the mapped file
        // is not.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.pixelBase()) % std::uintptr_t(bytes), 0u);
        if (datatype == 4)
            EXPECT_EQ(static_cast<const std::int16_t*>(last)[79], 479 - 240);
        else
            EXPECT_EQ(static_cast<const float*>(last)[79], 479 * 0.5f);
        // the first plane read through the image's own accessors
        double lo = 0, hi = 0;
        image.minMaxOfFrame(0, 0, 0, lo, hi);
        EXPECT_EQ(lo, datatype == 4 ? -240 : 0);
        // Only plane 0 is measured, voxels 0 to 79: 79 - 240 = -161 as integers and 79 x 0.5 =
        // 39.5 as floats. The whole volume would reach 239 or 239.5.
        EXPECT_EQ(hi, datatype == 4 ? -161 : 39.5);
    }
}

// Shortens a file under an open image, once the plain file itself and once the inflated copy of a
// compressed one. Touching a mapped page that lies wholly behind the end of its file normally
// raises SIGBUS; here the read must give zeros and the program must go on.
TEST(NiftiRead, AFileCutWhileOpenReadsZerosAndTheUserIsTold)
{
    kdtest::TempFolder temp;
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    // The alerts go to a host that records them, so they can be counted. The former host is kept
    // and put back at the end for the tests that follow.
    kv::AlertHost* previous = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // planes of a page or more each, every plane its own value
    const int w = int(page), h = 2, planes = 16;
    std::vector<std::uint8_t> b = rawHeader({3, std::int16_t(w), h, planes}, 2, 352);
    for (int z = 0; z < planes; ++z)
        b.insert(b.end(), std::size_t(w * h), std::uint8_t(z + 1));
    const std::string path = temp.path("shrink.nii");
    kdtest::writeFileBytes(path, b);
    for (const char* name : {"shrink.nii", "shrink.nii.gz"}) {
        SCOPED_TRACE(name);
        std::string opened = path;
        if (std::string(name).ends_with(".gz")) {
            gzipInto(temp.path(name), b, 0);
            opened = temp.path(name);
        }
        // The round before has cut this file to 1000 bytes, so it is written anew before the next
        // one.
        kdtest::writeFileBytes(path, b);
        BioImageNii image;
        ASSERT_EQ(image.openFile(opened, nullptr), 0);
        EXPECT_EQ(static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 1))[0], 2);
        // another program cuts the mapped file (the inflated copy of a .gz)
        const std::string mapped = image.volume.tempPath.empty() ? path : image.volume.tempPath;
        // What remains is the header and the start of plane 0. With pages of 4096 bytes, plane 12
        // begins at 352 + 12 x 8192 = 98656, far behind the new end, and it has not been read
        // before.
        ASSERT_EQ(::truncate(mapped.c_str(), 1000), 0);
        const auto* cut = static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 12));
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut[0], 0);
        EXPECT_EQ(cut[w * h - 1], 0);
        EXPECT_TRUE(image.volume.changed());
        // Another lost plane is read on purpose: the second failure must not raise a second alert.
        image.frameData(0, 0, 0, 13);
        // The alert is handed to the main queue and not shown at once, so the queue has to run
        // before the records are read.
        kv::dispatch::drainMainQueue();
        const auto alerts = kv::HeadlessAlertHost::shared().records();
        ASSERT_EQ(alerts.size(), 1u) << "told once";
        // The alert must name the file the user opened, even when it was the temporary copy that
        // was cut.
        EXPECT_NE(alerts[0].request.message.find("\"" + std::string(name) + "\" was cut or changed"),
                  std::string::npos)
            << alerts[0].request.message;
        // Without this the next round would find two records and fail its check for one.
        kv::HeadlessAlertHost::shared().clear();
    }
    kv::AlertHost::setCurrent(previous);
}

// Opening a pipe for reading normally blocks until some program opens it for writing, which would
// hang the caller. The kind of file therefore has to be found out without such a wait, and for the
// compressed name before any inflating starts.
TEST(NiftiRead, APipeNamedLikeAVolumeIsRefusedWithoutWaiting)
{
    kdtest::TempFolder temp;
    for (const char* name : {"f.nii", "f.nii.gz"}) {
        SCOPED_TRACE(name);
        // A reader that waited for a writer would be let go after a while, and read nothing.
        kdtest::NamedPipe pipe(temp.path(name));
        ASSERT_TRUE(pipe.made());
        NiftiVolumeFile f;
        EXPECT_EQ(f.open(temp.path(name)), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::string(name) + "\" cannot be opened: it is a pipe, not a file.");
    }
}

// Fluoview TIFF files built from the MM header and description layouts:
// dimensions, planes read on first use from their directory, frames left on
// disk, metadata, colour tables and additional channel files.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/tests/tiffTestSupport.h"
#include "formats/vendor/OlympusFluoviewTiff.h"
#include "image/document/ImageOptions.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/keyed_archive.h"
#include "platform/memoryInfo.h"

namespace {

struct Dimension {
    char name;
    std::int32_t size;
    double resolution;
};

// directories planes of w x h 16-bit pixels; every pixel of directory d is base + d.
std::string fluoviewFile(const std::string& path, const std::vector<Dimension>& dims, int directories,
                         const std::string& description = "", int w = 4, int h = 3, int base = 0)
{
    std::vector<unsigned char> mm(284 + 1000, 0);
    for (std::size_t k = 0; k < dims.size(); ++k) {
        unsigned char* r = mm.data() + 284 + 100 * k;
        r[0] = static_cast<unsigned char>(dims[k].name);
        kv::storeLE32(r + 16, std::uint32_t(dims[k].size));
        std::uint64_t bits;
        std::memcpy(&bits, &dims[k].resolution, 8);
        kv::storeLE64(r + 28, bits);
    }
    TiffBuilder tb;
    std::uint32_t next = 4;
    for (int d = 0; d < directories; ++d) {
        std::vector<unsigned char> px;
        for (int i = 0; i < w * h; ++i)
            kv::appendLE16(px, std::uint16_t(base + d));
        const std::uint32_t at = tb.addData(px);
        std::vector<TiffBuilder::Tag> tags = {
            TiffBuilder::shortTag(256, std::uint32_t(w)), TiffBuilder::shortTag(257, std::uint32_t(h)),
            TiffBuilder::shortTag(258, 16), TiffBuilder::shortTag(259, 1), TiffBuilder::longTag(273, at),
            TiffBuilder::shortTag(277, 1), TiffBuilder::shortTag(278, std::uint32_t(h)),
            TiffBuilder::longTag(279, std::uint32_t(px.size()))};
        if (d == 0) {
            tags.push_back({34361, 1, std::uint32_t(mm.size()), mm});
            if (!description.empty())
                tags.push_back(TiffBuilder::asciiTag(270, description));
        }
        next = tb.addDirectory(tags, next);
    }
    kdtest::writeFileBytes(path, tb.bytes);
    return path;
}

int pixel(BioImage& image, std::int64_t t, int c, std::int64_t z)
{
    return kv::loadLE16(image.frameData(t, c, 0, z));
}

struct OptionKey {
    explicit OptionKey(std::vector<std::string> files)
    {
        OlympusFluoviewTiff::optionKeyDown = [] { return true; };
        OlympusFluoviewTiff::chooseAdditionalFiles = [files](const std::string&) { return files; };
    }
    ~OptionKey() { OlympusFluoviewTiff::optionKeyDown = [] { return false; }; }
};

} // namespace

TEST(OlympusFluoviewTiff, DimensionsComeFromTheMmHeaderAndPlanesFromTheirDirectory)
{
    const std::string path =
        fluoviewFile(kdtest::testPath("cz.tif"), {{'c', 2, 0}, {'Z', 5, 1.5}, {'X', 40, 3.7}, {'Y', 3, 3.7}}, 40,
                     "", 40, 3);
    EXPECT_TRUE(isFluoviewTiff(path));
    OlympusFluoviewTiff image;
    ASSERT_EQ(image.open(path), 0) << lastErrorMessage();
    EXPECT_EQ(image.wavelengthCount, 2);
    EXPECT_EQ(image.planeCount, 5);
    EXPECT_EQ(image.frameCount(), 4);
    EXPECT_EQ(image.pixelType_(), 4);
    EXPECT_EQ(image.formatName(), "Olympus Fluoview");
    EXPECT_FALSE(image.hasSubRegisters());

    // (c=1, t=2, z=3) lies in directory 3 + 5 x (2 + 4 x 1) = 33; it is read when first asked for.
    EXPECT_EQ(image.loadedPlanes[3 * 4 + 2], 0);
    EXPECT_EQ(pixel(image, 2, 1, 3), 33);
    EXPECT_EQ(image.loadedPlanes[3 * 4 + 2], 1);
    EXPECT_EQ(pixel(image, 2, 0, 3), 13);
    EXPECT_EQ(pixel(image, 0, 0, 0), 0);
    std::vector<std::uint16_t> plane(40 * 3);
    EXPECT_EQ(image.readPlane(plane.data(), 1, 3, 4), 0);
    EXPECT_EQ(plane.back(), 39);
    EXPECT_EQ(image.readPlane(plane.data(), 1, 4, 0), 261);  // directory 40 is beyond the file
    EXPECT_EQ(image.readPlane(plane.data(), 2, 0, 0), 256);  // no such channel

    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 3.7f);
    EXPECT_FLOAT_EQ(image.scaleBar.scaleSizeUm, 10.0f);  // 40 x 3.7 / 10 = 14.8, to one digit
    EXPECT_FLOAT_EQ(image.zStepUm, 1.5f);
    EXPECT_NE(image.acquisitionSettingsText().find("Z slice=1.500000 um\n"), std::string::npos);
}

TEST(OlympusFluoviewTiff, ResolutionsAndFrameInterval)
{
    OlympusFluoviewTiff unequal;
    ASSERT_EQ(unequal.open(fluoviewFile(kdtest::testPath("xy.tif"), {{'X', 4, 0.2}, {'Y', 3, 0.25}}, 1)), 0);
    EXPECT_FLOAT_EQ(unequal.scaleBar.pixelSizeUm, 0.0f);

    OlympusFluoviewTiff timed;
    ASSERT_EQ(timed.open(fluoviewFile(kdtest::testPath("t.tif"),
                                      {{'X', 4, 0.2}, {'Y', 3, 0.2}, {'T', 4, 0.5}}, 4)),
              0);
    EXPECT_FLOAT_EQ(timed.scaleBar.pixelSizeUm, 0.2f);
    EXPECT_EQ(timed.frameIntervalTicks, 500);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(*timed.frameTimeEntry(t), 500 * t);
}

TEST(OlympusFluoviewTiff, DescriptionGivesRangesTimeTextCommentAndColourTables)
{
    const std::string text =
        "[Intensity Mapping]\r\nMap Ch0: Range=10 to 4000\r\nMap Ch3: Range=1 to 2\r\n[Intensity Mapping End]\r\n"
        "[Acquisition Parameters]\r\nDate=05-14-2024\r\nTime=10:20:30\r\nObjective=60x\r\n"
        "[Acquisition Parameters End]\r\n"
        "[Version Info]\r\nFLUOVIEW 4.3\r\n[Version Info End]\r\n"
        "[Description]\r\nslice one\r\nfixed\r\n[Description End]\r\n"
        "[LUT Ch0]\r\nRGB 0=0\t0\t0\r\nRGB 1=255\t128\t0\r\nRGB 300=1\t1\t1\r\n[LUT Ch0 End]\r\n"
        "[LUT Ch2]\r\nRGB 1=9\t9\t9\r\n[LUT Ch2 End]\r\n";
    OlympusFluoviewTiff image;
    ASSERT_EQ(image.open(fluoviewFile(kdtest::testPath("d.tif"), {}, 1, text, 4, 3, 100)), 0);
    EXPECT_EQ(image.displayRanges[0].rangeMin, 10);
    EXPECT_EQ(image.displayRanges[0].rangeMax, 4000);
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    t.tm_isdst = 0;
    EXPECT_EQ(image.exp_time, std::int32_t(std::mktime(&t)));
    EXPECT_EQ(image.acquisitionSettingsText(), "Objective=60x\rFLUOVIEW 4.3\r");
    EXPECT_EQ(std::string(image.comment), "slice one\rfixed\r");
    ASSERT_EQ(image.ownLuts.size(), 1u);  // channel number 2 has no table
    EXPECT_EQ(image.ownLuts[0]->name, "olympus_1");
    EXPECT_EQ(image.ownLuts[0]->index, -1);
    const ColorLut::Entry e = image.ownLuts[0]->rgbU16(1);
    EXPECT_EQ(e.x, 255 * 256);
    EXPECT_EQ(e.y, 128 * 256);
    EXPECT_EQ(image.displayRanges[0].lutIndex, -1);
}

TEST(OlympusFluoviewTiff, AdditionalChannelsComeFromTheSameFolderAndAreRestored)
{
    const std::string lut = "[LUT Ch0]\r\nRGB 5=0\t255\t0\r\n[LUT Ch0 End]\r\n";
    const std::string main = fluoviewFile(kdtest::testPath("main.tif"), {{'Z', 2, 1}}, 6, lut);
    const std::string extra = fluoviewFile(kdtest::testPath("extra.tif"), {{'Z', 2, 1}}, 6, lut, 4, 3, 100);
    const std::filesystem::path elsewhere = std::filesystem::path(kdtest::testPath("sub")) / "far.tif";
    std::filesystem::create_directories(elsewhere.parent_path());
    fluoviewFile(elsewhere.string(), {{'Z', 2, 1}}, 6);
    {
        OptionKey option({elsewhere.string()});
        OlympusFluoviewTiff refused;
        EXPECT_EQ(refused.open(main), 256);
        EXPECT_FALSE(refused.isLoaded());
    }
    {
        OptionKey option({extra});
        OlympusFluoviewTiff image;
        ASSERT_EQ(image.open(main), 0);
        EXPECT_EQ(image.wavelengthCount, 2);
        EXPECT_EQ(image.frameCount(), 3);
        EXPECT_EQ(pixel(image, 2, 1, 1), 105);  // directory 1 + 2 x 2 of the added file
        ASSERT_EQ(image.ownLuts.size(), 2u);
        EXPECT_EQ(image.ownLuts[1]->name, "olympus_(2)");
        EXPECT_EQ(image.ownLuts[1]->index, -2);
        EXPECT_EQ(image.displayRanges[1].lutIndex, -2);
        ElOpFile params;
        ASSERT_EQ(image.paramFileLocation(params, true), 0);
        ASSERT_EQ(params.createForWriting(), 0);
        ASSERT_EQ(image.saveParamFile(params), 0);
        params.close();
    }
    OlympusFluoviewTiff reopened;  // no Option key: the stored block brings the channel back
    ASSERT_EQ(reopened.open(main), 0);
    ASSERT_EQ(reopened.additionalFiles.size(), 1u);
    EXPECT_EQ(reopened.wavelengthCount, 2);
    EXPECT_EQ(pixel(reopened, 1, 1, 0), 102);
}

TEST(OlympusFluoviewTiff, StoredNamesLeadingOutOfTheFolderAreNotOpened)
{
    const std::string main = fluoviewFile(kdtest::testPath("m.tif"), {}, 2);
    OlympusFluoviewTiff image;
    ASSERT_EQ(image.open(main), 0);
    kv::Value names = kv::Value::array();
    names.append("../m.tif");
    names.append("/etc/passwd");
    kv::Bytes archive;
    ASSERT_EQ(kv::archive::encode(names, archive), 0);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(archive.begin(), archive.end());
    ElOp::ExtraParams::Param block;
    block.source = bytes;
    block.tag = OlympusFluoviewTiff::blockAdditionalChannels;
    block.length = bytes->size();
    image.restoring = 1;
    EXPECT_EQ(image.applyParamBlock(block, false), 0);
    EXPECT_TRUE(image.additionalFiles.empty());
}

TEST(OlympusFluoviewTiff, OtherTiffsAreNotFluoviewAndCountsTooSmallAreRefused)
{
    TiffBuilder tb;
    const std::uint32_t at = tb.addData(std::vector<unsigned char>(24, 1));
    tb.addDirectory({TiffBuilder::shortTag(256, 4), TiffBuilder::shortTag(257, 3), TiffBuilder::shortTag(258, 16),
                     TiffBuilder::longTag(273, at), TiffBuilder::longTag(279, 24)},
                    4);
    const std::string plain = kdtest::testPath("plain.tif");
    kdtest::writeFileBytes(plain, tb.bytes);
    EXPECT_FALSE(isFluoviewTiff(plain));
    EXPECT_FALSE(isFluoviewTiff(kdtest::testPath("none.tif")));

    OlympusFluoviewTiff few;  // C=2 x Z=5 needs 10 directories a frame
    EXPECT_EQ(few.open(fluoviewFile(kdtest::testPath("few.tif"), {{'C', 2, 0}, {'Z', 5, 1}}, 9)), 256);
}

TEST(OlympusFluoviewTiff, CutCopiesNeverReadPastTheFile)
{
    const std::vector<std::uint8_t> full =
        kdtest::readFileBytes(fluoviewFile(kdtest::testPath("whole.tif"), {{'C', 2, 0}, {'Z', 2, 1}}, 8));
    const std::string path = kdtest::testPath("cut.tif");
    int opened = 0, refused = 0;
    for (std::size_t n = 0; n <= full.size(); n += n + 11 > full.size() && n < full.size() ? full.size() - n : 11) {
        SCOPED_TRACE(n);
        kdtest::writeFileBytes(path, std::vector<std::uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(n)));
        OlympusFluoviewTiff image;
        if (image.open(path) != 0) {
            ++refused;
            continue;
        }
        ++opened;
        // A copy claims no more than the whole file holds.
        EXPECT_LE(image.wavelengthCount, 2);
        EXPECT_LE(image.planeCount, 2);
        EXPECT_LE(image.frameCount(), 2);
        // What opened answers every plane with the pixels of one of the file's
        // eight directories, or with no pixels where a plane is missing.
        for (std::int64_t t = 0; t < image.frameCount(); ++t)
            for (std::int64_t z = 0; z < image.planeCount; ++z)
                for (int c = 0; c < image.wavelengthCount; ++c)
                    if (const void* px = image.frameData(t, c, 0, z))
                        for (int i = 0; i < 4 * 3; ++i) {
                            const int v = kv::loadLE16(static_cast<const std::uint8_t*>(px) + 2 * i);
                            EXPECT_TRUE(v >= 0 && v < 8) << "t " << t << " z " << z << " c " << c << ": " << v;
                        }
        if (n == full.size()) {
            // The whole file: every plane, each of its own directory.
            EXPECT_EQ(image.wavelengthCount, 2);
            EXPECT_EQ(image.planeCount, 2);
            ASSERT_EQ(image.frameCount(), 2);
            EXPECT_EQ(pixel(image, 1, 1, 1), 7);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

TEST(OlympusFluoviewTiff, FramesStayOnDiskWhenTheyWouldNotFitTheMemory)
{
    const std::string path = fluoviewFile(kdtest::testPath("big.tif"), {{'C', 2, 0}, {'Z', 5, 1}}, 40, "", 40, 3);
    // 4 frames of 2 x 5 planes of 240 bytes: 9616 bytes in all, 4816 with frames on disk.
    const kv::FixedMemoryInfo small(8000, 8000);
    kv::MemoryInfo::setCurrent(&small);
    ImageOptions::framesMayStayOnDisk = true;
    OlympusFluoviewTiff image;
    const int status = image.open(path);
    ImageOptions::framesMayStayOnDisk = false;
    kv::MemoryInfo::setCurrent(nullptr);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(image.framesOnDisk);
    EXPECT_EQ(image.elopDatabuf.count(), 4816);
    EXPECT_EQ(pixel(image, 2, 1, 3), 33);
    EXPECT_EQ(pixel(image, 0, 1, 4), 24);  // frame 0 stays in memory
    EXPECT_EQ(pixel(image, 3, 0, 0), 15);
    EXPECT_EQ(pixel(image, 2, 0, 4), 14);
    EXPECT_EQ(image.frameData(4, 0, 0, 0), nullptr);

    OlympusFluoviewTiff whole;  // the option off: every frame in memory
    const kv::FixedMemoryInfo same(8000, 8000);
    kv::MemoryInfo::setCurrent(&same);
    const int wholeStatus = whole.open(path);
    kv::MemoryInfo::setCurrent(nullptr);
    ASSERT_EQ(wholeStatus, 0);
    EXPECT_FALSE(whole.framesOnDisk);
    EXPECT_EQ(pixel(whole, 3, 1, 4), 39);
}

namespace {

// The same layout in a big-endian ("MM") file: header numbers and pixels stored big-endian.
std::string bigEndianFluoviewFile(const std::string& path, const std::vector<Dimension>& dims, int directories, int w,
                                  int h)
{
    std::vector<std::uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 0};
    std::vector<std::uint8_t> mm(284 + 1000, 0);
    for (std::size_t k = 0; k < dims.size(); ++k) {
        std::uint8_t* r = mm.data() + 284 + 100 * k;
        r[0] = static_cast<std::uint8_t>(dims[k].name);
        kv::storeBE32(r + 16, std::uint32_t(dims[k].size));
        std::uint64_t bits;
        std::memcpy(&bits, &dims[k].resolution, 8);
        kv::storeBE64(r + 28, bits);
    }
    const std::uint32_t mmAt = std::uint32_t(b.size());
    b.insert(b.end(), mm.begin(), mm.end());
    std::uint32_t nextField = 4;
    for (int d = 0; d < directories; ++d) {
        const std::uint32_t pixelsAt = std::uint32_t(b.size());
        for (int i = 0; i < w * h; ++i)
            kv::appendBE16(b, std::uint16_t(300 + d));
        const std::uint32_t ifd = std::uint32_t(b.size());
        kv::storeBE32(b.data() + nextField, ifd);
        struct E {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        std::vector<E> entries = {{256, 3, 1, std::uint32_t(w)}, {257, 3, 1, std::uint32_t(h)}, {258, 3, 1, 16},
                                  {259, 3, 1, 1},    {273, 4, 1, pixelsAt},          {277, 3, 1, 1},
                                  {278, 3, 1, std::uint32_t(h)}, {279, 4, 1, std::uint32_t(2 * w * h)}};
        if (d == 0)
            entries.push_back({34361, 1, std::uint32_t(mm.size()), mmAt});
        kv::appendBE16(b, std::uint16_t(entries.size()));
        for (const E& e : entries) {
            kv::appendBE16(b, e.tag);
            kv::appendBE16(b, e.type);
            kv::appendBE32(b, e.count);
            if (e.type == 3) {
                kv::appendBE16(b, std::uint16_t(e.value));
                kv::appendBE16(b, 0);
            } else {
                kv::appendBE32(b, e.value);
            }
        }
        nextField = std::uint32_t(b.size());
        kv::appendBE32(b, 0);
    }
    kdtest::writeFileBytes(path, b);
    return path;
}

} // namespace

TEST(OlympusFluoviewTiff, BigEndianFilesGiveTheSameDimensionsAndPixels)
{
    const std::string path =
        bigEndianFluoviewFile(kdtest::testPath("mm.tif"), {{'C', 2, 0}, {'Z', 3, 0.5}, {'T', 2, 0.25}}, 12, 5, 2);
    ASSERT_TRUE(isFluoviewTiff(path));
    OlympusFluoviewTiff image;
    ASSERT_EQ(image.open(path), 0) << lastErrorMessage();
    EXPECT_EQ(image.wavelengthCount, 2);
    EXPECT_EQ(image.planeCount, 3);
    EXPECT_EQ(image.frameCount(), 2);
    EXPECT_EQ(image.frameIntervalTicks, 250);
    EXPECT_FLOAT_EQ(image.zStepUm, 0.5f);
    EXPECT_EQ(pixel(image, 1, 1, 2), 300 + 2 + 3 * (1 + 2 * 1));
}

TEST(OlympusFluoviewTiff, AnyByteOfTheFirstDirectoryChangedEndsCleanly)
{
    const std::vector<std::uint8_t> full =
        kdtest::readFileBytes(fluoviewFile(kdtest::testPath("whole2.tif"), {{'C', 2, 0}, {'Z', 2, 1}}, 4));
    const std::string path = kdtest::testPath("changed.tif");
    int opened = 0, refused = 0;
    for (std::size_t at = 0; at < full.size(); ++at) {
        SCOPED_TRACE(at);
        std::vector<std::uint8_t> b = full;
        b[at] ^= 0xA5;
        kdtest::writeFileBytes(path, b);
        OlympusFluoviewTiff image;
        if (image.open(path) != 0) {
            ++refused;
            continue;
        }
        ++opened;
        // A changed byte never makes the four directories hold more planes than four.
        EXPECT_LE(std::int64_t(image.wavelengthCount) * image.planeCount * image.frameCount(), 4);
        EXPECT_GE(image.frameCount(), 1);
        for (std::int64_t t = 0; t < image.frameCount(); ++t)
            for (std::int64_t z = 0; z < image.planeCount; ++z)
                for (int c = 0; c < image.wavelengthCount; ++c)
                    image.frameData(t, c, 0, z);  // answers, with pixels or without
    }
    // Most single changes (pixel bytes, unused tags) still open; changes to the
    // header or the directory structure are refused.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

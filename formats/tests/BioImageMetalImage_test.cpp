// MetaImage volumes: outside files against an independent reader's values,
// the raw file opening through its header, and headers that lie.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/vendor/BioImageMetalImage.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every plane of every frame, frame after frame, in the file's order; the
// channels of a pixel one after another, as the file interleaves them.
Bytes allPlanes(BioImage& image)
{
    Bytes out;
    const std::size_t b = std::size_t(image.bytesPerPixel());
    const std::size_t n = std::size_t(image.subRect(0).s.x) * std::size_t(image.subRect(0).s.y);
    const int channels = image.wavelengthCount;
    for (std::int64_t t = 0; t < image.frameCount(); ++t)
        for (std::int64_t z = 0; z < image.planeCount; ++z)
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) {
                    const auto* p = static_cast<const std::uint8_t*>(image.frameData(t, c, 0, z)) + i * b;
                    out.insert(out.end(), p, p + b);
                }
    return out;
}

std::string volume(const std::string& name, const std::string& header, const Bytes& raw)
{
    std::ofstream(kdtest::testPath(name + ".mhd")) << header;
    kdtest::writeFileBytes(kdtest::testPath(name + ".raw"), raw);
    return kdtest::testPath(name + ".raw");
}

} // namespace

TEST(BioImageMetalImage, OutsideFilesMatchTheReference)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* name;
        int width, height, slices, pixelType;
        float pixelSize;
        const char* sha256;  // empty: refused
        int refusal = 256;   // the status of a refused file
        const char* said = "compressed MetaImage files are not read";  // in the sentence of a refused file
    };
    const Case cases[] = {
        {"BrainProtonDensity3Slices.mha", 181, 217, 3, 1, 1.0f,
         "0d4b4675aaa5820b446f621ff2094eca590d7a6a37c60ea8ba44a5178ee98925"},
        {"ResampleImageFilterInput2x3.mha", 90, 72, 1, 1, 2.0f,
         "fd3c4cf0fbb67a5d5f7711373f660ce86e9c1f5a59fb3685907c95fa82b245b4"},
        // four components a pixel, one channel each
        {"BayesianClassifierInitializerMemberships.mhd", 181, 217, 1, 6, 1.0f,
         "c8d20133fc906ec4dc297e0b740282c4f076721db8cd7face1acc9bae90abb40"},
        // compressed data (said to be what is not read); data inside the header
        {"BrainProtonDensitySliceBorder20DirectionPlus30.mhd", 0, 0, 0, 0, 0, "", 266},
        {"itkBrainSliceComplexMagnitude.mha", 0, 0, 0, 0, 0, "", 266, "MetaImage files in one file are not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BioImageMetalImage image;
        const int status = image.readFile(root + "/metaimage/" + c.name);
        if (!*c.sha256) {
            EXPECT_EQ(status, c.refusal);
            if (c.refusal == 266)
                EXPECT_NE(lastErrorMessage().find(c.said), std::string::npos)
                    << lastErrorMessage();
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(image.sensorRect.s.x, c.width);
        EXPECT_EQ(image.sensorRect.s.y, c.height);
        EXPECT_EQ(image.planeCount, c.slices);
        EXPECT_EQ(image.pixelType_(), c.pixelType);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, c.pixelSize);
        EXPECT_EQ(kdtest::sha256Hex(allPlanes(image)), c.sha256);
    }
}

TEST(BioImageMetalImage, RawFileOpensThroughItsHeaderWithSlicesFramesAndSpacing)
{
    Bytes raw;
    for (int i = 0; i < 3 * 2 * 2 * 2; ++i)
        kv::appendLE16(raw, std::uint16_t(i - 5));
    const std::string path = volume("vol",
                                    "ObjectType = Image\nNDims = 4\nDimSize = 3 2 2 2\nElementType = MET_SHORT\n"
                                    "ElementSpacing = 0.5 0.75 2 100\nElementDataFile = vol.raw\n",
                                    raw);
    BioImageMetalImage image;
    ASSERT_EQ(image.readFile(path), 0);
    EXPECT_EQ(image.datafile.name(), "vol.mhd");
    EXPECT_EQ(image.title, "vol.mhd");
    EXPECT_EQ(image.pixelType_(), 3);
    EXPECT_EQ(image.frameCount(), 2);
    EXPECT_EQ(image.planeCount, 2);
    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 0.5f);
    EXPECT_FLOAT_EQ(image.zStepUm, 2.0f);
    EXPECT_EQ(image.frameIntervalTicks, 100);
    EXPECT_EQ(allPlanes(image), raw);
    EXPECT_EQ(std::int16_t(kv::loadLE16(image.frameData(0, 0, 0, 0))), -5);

    Bytes big;
    for (int i = 0; i < 4; ++i)
        kv::appendBE32(big, std::uint32_t(70000 + i));
    BioImageMetalImage msb;
    ASSERT_EQ(msb.readFile(volume("msb",
                                  "DimSize = 2 2\nElementType = MET_INT\nBinaryDataByteOrderMSB = True\n"
                                  "ElementDataFile = msb.raw\n",
                                  big)),
              0);
    EXPECT_EQ(std::int32_t(kv::loadLE32(static_cast<const std::uint8_t*>(msb.frameData(0, 0, 0, 0)) + 12)), 70003);
}

TEST(BioImageMetalImage, HeadersThatLieOrNameNoUsableDataAreRefused)
{
    const std::pair<const char*, std::string> cases[] = {
        {"huge", "DimSize = 2147483647 2147483647 2147483647 2147483647\nElementType = MET_FLOAT\n"
                 "ElementDataFile = huge.raw\n"},
        {"nodata", "DimSize = 4 4\nElementType = MET_UCHAR\n"},
        {"double", "DimSize = 2 2\nElementType = MET_DOUBLE\nElementDataFile = double.raw\n"},
        {"uint", "DimSize = 2 2\nElementType = MET_UINT\nElementDataFile = uint.raw\n"},
        {"zero", "DimSize = 0 4\nElementType = MET_UCHAR\nElementDataFile = zero.raw\n"},
    };
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        BioImageMetalImage image;
        EXPECT_EQ(image.readFile(volume(name, header, Bytes(16, 1))), 256);
        EXPECT_FALSE(image.isLoaded());
    }
    // A data file shorter than its header announces is told, not just refused.
    BioImageMetalImage cut;
    EXPECT_EQ(cut.readFile(volume("short", "DimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = short.raw\n",
                                  Bytes(16, 1))),
              266);
    EXPECT_FALSE(cut.isLoaded());
    EXPECT_EQ(lastErrorMessage(), "The MetaImage data file \"short.raw\" is cut short: its header \"short.mhd\" "
                                  "announces 64 bytes, but the file holds 16 bytes.");
    BioImageMetalImage gone;
    EXPECT_EQ(gone.readFile(volume("gone", "DimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = elsewhere.raw\n",
                                   Bytes(16, 1))),
              266);
    EXPECT_EQ(lastErrorMessage(), "The file \"elsewhere.raw\" that \"gone.mhd\" names cannot be read: it does not exist.");
    BioImageMetalImage missing;
    EXPECT_EQ(missing.readFile(kdtest::testPath("none.mhd")), 256);
    // A data file opened by itself names no header: the header of its name is missing.
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("lone.raw"), Bytes(4, 1)));
    BioImageMetalImage lone;
    EXPECT_EQ(lone.readFile(kdtest::testPath("lone.raw")), 266);
    EXPECT_EQ(lastErrorMessage(), "The data file \"lone.raw\" opens with the MetaImage header of its name, "
                                  "\"lone.mhd\", which cannot be read: it does not exist.");
    // The data file of a detached NRRD header pair is sent to its header.
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("pair.raw"), Bytes(4, 1)));
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("pair.nhdr"),
                                       Bytes{'N', 'R', 'R', 'D', '0', '0', '0', '4', '\n'}));
    BioImageMetalImage pair;
    EXPECT_EQ(pair.readFile(kdtest::testPath("pair.raw")), 266);
    EXPECT_EQ(lastErrorMessage(), "The data file \"pair.raw\" is the data of the NRRD header \"pair.nhdr\" beside "
                                  "it: open \"pair.nhdr\".");
    // Compressed data are said to be what is not read, from the header or its data file.
    const std::string zipped =
        volume("zipped", "DimSize = 2 2\nElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = zipped.raw\n",
               Bytes(4, 1));
    for (const std::string& opened : {zipped, kdtest::testPath("zipped.mhd")}) {
        SCOPED_TRACE(opened);
        BioImageMetalImage image;
        EXPECT_EQ(image.readFile(opened), 266);
        EXPECT_FALSE(image.isLoaded());
        EXPECT_EQ(lastErrorMessage(), "The MetaImage's data are compressed (\"CompressedData = True\" in \"zipped.mhd\"): "
                                      "compressed MetaImage files are not read.");
    }    // So is a MetaImage in one file, its pixels after its header.
    std::string single = "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
    single += std::string("\x01\x02\n\x0a", 4);
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("single.mha"), Bytes(single.begin(), single.end())));
    BioImageMetalImage one;
    EXPECT_EQ(one.readFile(kdtest::testPath("single.mha")), 266);
    EXPECT_EQ(lastErrorMessage(), "The MetaImage's data are in its header file (\"ElementDataFile = LOCAL\" in "
                                  "\"single.mha\"): MetaImage files in one file are not read.");
}

TEST(BioImageMetalImage, DataAndHeaderFilesAreRegularFilesOfTheirFolder)
{
    const std::string header = "DimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = ";
    // a data file in the folder above, or reached through a link to another folder
    kdtest::TempFolder elsewhere;
    ASSERT_TRUE(kdtest::writeFileBytes(elsewhere.path("data.raw"), Bytes(4, 9)));
    const std::string folder = std::filesystem::path(kdtest::testPath("up.mhd")).parent_path().string();
    std::ofstream(kdtest::testPath("up.mhd"))
        << header << std::filesystem::relative(elsewhere.path("data.raw"), folder).string() << "\n";
    BioImageMetalImage up;
    EXPECT_EQ(up.readFile(kdtest::testPath("up.mhd")), 266);
    EXPECT_NE(lastErrorMessage().find("that \"up.mhd\" names cannot be read: it lies outside the folder"),
              std::string::npos)
        << lastErrorMessage();
    std::ofstream(kdtest::testPath("linked.mhd")) << header << "linked.raw\n";
    std::filesystem::create_symlink(elsewhere.path("data.raw"), kdtest::testPath("linked.raw"));
    BioImageMetalImage linked;
    EXPECT_EQ(linked.readFile(kdtest::testPath("linked.mhd")), 266);
    EXPECT_EQ(lastErrorMessage(), "The file \"linked.raw\" that \"linked.mhd\" names cannot be read: it lies outside "
                                  "the folder of the file that names it.");

    // A data file, or the header of a data file opened by itself, that is a
    // named pipe is refused at once instead of waited on.
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(kdtest::testPath("piped.mhd")) << header << "piped.raw\n";
    {
        kdtest::NamedPipe pipe(kdtest::testPath("piped.raw"));
        ASSERT_TRUE(pipe.made());
        BioImageMetalImage piped;
        EXPECT_EQ(piped.readFile(kdtest::testPath("piped.mhd")), 266);
        EXPECT_EQ(lastErrorMessage(), "The file \"piped.raw\" that \"piped.mhd\" names cannot be read: it is a pipe, not "
                                      "a file.");
    }
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("bare.raw"), Bytes(4, 1)));
    {
        kdtest::NamedPipe pipe(kdtest::testPath("bare.mhd"));
        ASSERT_TRUE(pipe.made());
        BioImageMetalImage bare;
        EXPECT_EQ(bare.readFile(kdtest::testPath("bare.raw")), 266);
        EXPECT_EQ(lastErrorMessage(), "The data file \"bare.raw\" opens with the MetaImage header of its name, "
                                      "\"bare.mhd\", which cannot be read: it is a pipe, not a file.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

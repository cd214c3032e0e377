// The ImageJ hyperstack writer: page order, the description, and the file as
// tifffile, libtiff and the program's own reader see it.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/BioImageTiffMultiFrame.h"
#include "formats/tests/writerTestSupport.h"
#include "formats/tiffWriter.h"
#include "foundation/fileT.h"
#include "platform/url.h"

namespace {

// Pixel 0 of each page tells its frame, slice and channel.
double stackValue(int f, int z, int c, int k) { return 100 * f + 10 * z + c + (k ? 1000 : 0); }

std::string descriptionOf(const std::vector<unsigned char>& b, const WrittenPage& p)
{
    const WrittenEntry* e = p.find(270);
    return e ? std::string(reinterpret_cast<const char*>(b.data()) + e->value, e->count - 1) : std::string();
}

} // namespace

TEST(TiffStackWriter, PagesRunChannelFastestThenSliceThenFrame)
{
    const std::string dir = outputFolder("stack");
    BioImage im(2);
    fillImage(im, 2, 4, 3, 2, 3, 2, stackValue);
    im.zStepUm = 0.5f;
    im.scaleBar.pixelSizeUm = 0.2f;
    im.setCurrentZ(1, false);
    const std::string path = dir + "/h.tif";
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, false), 0);
    EXPECT_EQ(im.currentZ, 1);

    const std::vector<unsigned char> b = kdtest::readFileBytes(path);
    const std::vector<WrittenPage> pages = writtenPages(b);
    ASSERT_EQ(pages.size(), 12u);
    const std::string d = descriptionOf(b, pages[0]);
    EXPECT_EQ(d.rfind("ImageJ=1.11a\nhyperstack=true\nimages=12\nchannels=2\nslices=2\nframes=3\n", 0), 0u) << d;
    // no interval is set, but the frames lie 100 ms apart
    // the micro sign as ImageJ writes it: ImageJ reads the description as Latin-1
    EXPECT_NE(d.find("\nfinterval=0.100000\nspacing=0.500000\nunit=\\u00B5m\n"), std::string::npos) << d;
    int k = 0;
    for (int f = 0; f < 3; ++f)
        for (int z = 0; z < 2; ++z)
            for (int c = 0; c < 2; ++c, ++k) {
                const WrittenPage& p = pages[std::size_t(k)];
                EXPECT_EQ(descriptionOf(b, p), d);
                EXPECT_EQ(le16(b, p.find(273)->value), stackValue(f, z, c, 0)) << "page " << k;
                EXPECT_EQ(p.find(258)->value, 16u);
                EXPECT_EQ(p.find(320), nullptr);  // no 8-bit colour map on a 16-bit page
                // pixels per micrometre, the description's unit, as ImageJ reads them
                EXPECT_EQ(p.find(282)->type, 5);
                EXPECT_EQ(le32(b, p.find(282)->value), 5u);
                EXPECT_EQ(le32(b, p.find(282)->value + 4), 1u);
                EXPECT_EQ(p.find(296)->value, 1u);
            }

    if (!haveTifffile()) {
        GTEST_SKIP() << "python3-tifffile is not installed: the hyperstack is not read back by it";
    }
    const std::string script =
        "import tifffile,sys\n"
        "t=tifffile.TiffFile(sys.argv[1]); s=t.series[0]; a=s.asarray()\n"
        "print(t.is_imagej, s.axes, a.shape, a.dtype, int(a[2,1,1,0,0]), int(a[0,1,0,0,0]), t.imagej_metadata['spacing'])\n";
    std::string out;
    ASSERT_EQ(runCommand(kPython + " -c \"" + script + "\" '" + path + "'", out), 0) << out;
    EXPECT_EQ(out, "True TZCYX (3, 2, 2, 3, 4) uint16 211 10 0.5\n");
    if (haveTool("tiffinfo -h")) {
        EXPECT_EQ(runCommand("tiffinfo '" + path + "'", out), 0);
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
}

TEST(TiffStackWriter, SingleSliceFloatStackWithoutTimesHasNoSpacingNoIntervalAndFloatSamples)
{
    const std::string dir = outputFolder("stackfloat");
    BioImage im(6);
    fillImage(im, 6, 3, 2, 1, 2, 1, [](int f, int, int, int k) { return f + 0.25 * k; });
    im.exp_time = 0;
    *im.frameTimeEntry(1) = 0;
    const std::string path = dir + "/f.tif";
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, false), 0);
    const std::vector<unsigned char> b = kdtest::readFileBytes(path);
    const std::vector<WrittenPage> pages = writtenPages(b);
    ASSERT_EQ(pages.size(), 2u);
    // Neither a z spacing nor a frame interval is known: neither is written
    // (ImageJ took -1 µm and 0 s), and the pages carry the time of writing, not 1970.
    const std::string d = descriptionOf(b, pages[0]);
    EXPECT_EQ(d, "ImageJ=1.11a\nhyperstack=true\nimages=2\nchannels=1\nslices=1\nframes=2\nunit=\\u00B5m\naxes=TZCYX\n");
    const std::string year = std::string(reinterpret_cast<const char*>(b.data()) + pages[0].find(306)->value, 4);
    EXPECT_GE(std::stoi(year), 2024) << year;
    EXPECT_EQ(pages[1].find(339)->value, 3u);
    EXPECT_EQ(pages[1].find(258)->value, 32u);
    if (haveTifffile()) {
        std::string out;
        const std::string script = "import tifffile,sys\na=tifffile.imread(sys.argv[1]); print(a.dtype, a.shape, a[1,0,2])\n";
        ASSERT_EQ(runCommand(kPython + " -c \"" + script + "\" '" + path + "'", out), 0) << out;
        EXPECT_EQ(out, "float32 (2, 2, 3) 1.5\n");
    }
}

TEST(TiffStackWriter, TheProgramReopensItsOwnExportWithItsCountsRangesAndTimes)
{
    // An 8-bit stack of 3 frames, 2 slices and 2 channels, written and opened
    // again: the same counts, drawn at once, each channel at the range of its
    // first frame (not 65535/65535), the z step and the frame interval kept.
    const std::string dir = outputFolder("reopen");
    BioImage im(1);
    fillImage(im, 1, 5, 4, 2, 3, 2, [](int f, int z, int c, int k) { return 10 * f + 3 * z + 40 * c + k; });
    im.zStepUm = 0.5f;
    im.scaleBar.pixelSizeUm = 0.65f;
    const std::string path = dir + "/own.tif";
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, false), 0);

    BioImageTiffMultiFrame back;
    ASSERT_EQ(back.readImageJFile(path, nullptr, nullptr, false), 0) << lastErrorMessage();
    EXPECT_EQ(back.frameCount(), 3);
    EXPECT_EQ(back.planeCount, 2);
    EXPECT_EQ(back.wavelengthCount, 2);
    EXPECT_EQ(back.pixelType_(), 1);
    EXPECT_TRUE(back.databuf_valid);
    EXPECT_EQ(back.displayRanges[0].dispMin, 0);
    EXPECT_EQ(back.displayRanges[0].dispMax, 19);
    EXPECT_EQ(back.displayRanges[1].dispMin, 40);
    EXPECT_EQ(back.displayRanges[1].dispMax, 59);
    EXPECT_FLOAT_EQ(back.zStepUm, 0.5f);
    EXPECT_FLOAT_EQ(back.scaleBar.pixelSizeUm, 0.65f);
    EXPECT_DOUBLE_EQ(back.timeOfFrame(2), 200);  // the frames were 100 ms apart
    const auto* p = static_cast<const std::uint8_t*>(back.frameData(2, 1, 0, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 20 + 3 + 40 + 3);
}

// A signed 16-bit volume (as NIfTI files hold) reopens signed, its negative
// values kept.
TEST(TiffStackWriter, ASignedStackReopensWithItsNegativeValues)
{
    const std::string dir = outputFolder("signed");
    BioImage im(3);
    fillImage(im, 3, 3, 2, 1, 1, 4, [](int, int z, int, int k) { return -610 + 1000 * z + k; });
    const std::string path = dir + "/signed.tif";
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, false), 0);
    BioImageTiffMultiFrame back;
    ASSERT_EQ(back.readImageJFile(path, nullptr, nullptr, false), 0) << lastErrorMessage();
    EXPECT_EQ(back.pixelType_(), 3);
    EXPECT_EQ(back.planeCount, 4);
    for (int z = 0; z < 4; ++z) {
        const auto* p = static_cast<const std::int16_t*>(back.frameData(0, 0, 0, z));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[5], -610 + 1000 * z + 5) << "slice " << z;
    }
}

TEST(TiffStackWriter, BothDescriptionFormsAreHyperstacks)
{
    EXPECT_TRUE(isImageJHyperstackDescription("ImageJ=\nhyperstack=true\nimages=2\n"));
    EXPECT_TRUE(isImageJHyperstackDescription("[ImageJ=\nhyperstack=true\nimages=2\naxes=TZCYX]\n"));
    EXPECT_FALSE(isImageJHyperstackDescription("ImageJ=1.53\nimages=2\n"));
    EXPECT_FALSE(isImageJHyperstackDescription("hyperstack=true"));
}

TEST(TiffStackWriter, AveragedFramesWithModificationAreFloatOnEveryPage)
{
    const std::string dir = outputFolder("stackaveraged");
    BioImage im(2);
    fillImage(im, 2, 3, 2, 1, 4, 1, [](int f, int, int, int) { return 10 * f; });
    im.averageCount = 2;
    const std::string path = dir + "/a.tif";
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(writeTiffStack(im, target, -1, 2147483647, 10000, true), 0);
    const std::vector<unsigned char> b = kdtest::readFileBytes(path);
    const std::vector<WrittenPage> pages = writtenPages(b);
    ASSERT_EQ(pages.size(), 4u);
    for (const WrittenPage& p : pages) {
        EXPECT_EQ(p.find(258)->value, 32u);
        EXPECT_EQ(p.find(339)->value, 3u);
        EXPECT_EQ(p.find(279)->value, 24u);
    }
    // frame 0 is the mean of frames 0 and 1; the last frame has no partner
    float first = 0, last = 0;
    std::memcpy(&first, b.data() + pages[0].find(273)->value, 4);
    std::memcpy(&last, b.data() + pages[3].find(273)->value, 4);
    EXPECT_FLOAT_EQ(first, 5.0f);
    EXPECT_FLOAT_EQ(last, 30.0f);
}

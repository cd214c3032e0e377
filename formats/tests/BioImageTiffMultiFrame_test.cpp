// Multi-page TIFF files as time lapses or z stacks, companion files, numbered
// files, "split 2" and the "-condition.txt" settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/BioImageTiffMultiFrame.h"
#include "formats/tests/omeTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string folderOf(const std::string& name) { return fs::path(kdtest::testPath(name)).parent_path().string(); }

void write(const std::string& name, const std::string& body)
{
    std::string log;
    ASSERT_TRUE(writeWithTifffile(folderOf(name), body, log)) << log;
}

std::uint16_t at(BioImage& image, std::int64_t t, int c, std::int64_t z, std::int64_t k)
{
    const auto* p = static_cast<const std::uint16_t*>(image.frameData(t, c, 0, z));
    return p ? p[k] : 0xFFFF;
}

// Ten files img001.tif ... img010.tif of 5 x 4 pixels, file n filled with n;
// file `odd` (when not 0) is 5 x 6.
void numberedFiles(const std::string& folder, int odd = 0)
{
    std::string log;
    ASSERT_TRUE(writeWithTifffile(folder,
                                  "for n in range(1, 11):\n"
                                  "    h = 6 if n == " +
                                      std::to_string(odd) +
                                      " else 4\n"
                                      "    tifffile.imwrite(os.path.join(out, 'img%03d.tif' % n), "
                                      "np.full((h, 5), n, np.uint16), photometric='minisblack')\n",
                                  log))
        << log;
}

} // namespace

TEST(BioImageTiffMultiFrame, HundredPagesAsTimeLapseOrZStack)
{
    KD_REQUIRE_TIFFFILE();
    write("plain.tif",
          "a = (np.arange(100)[:, None, None] * 100 + np.arange(12).reshape(3, 4)).astype(np.uint16)\n"
          "tifffile.imwrite(os.path.join(out, 'plain.tif'), a, photometric='minisblack', metadata=None)\n"
          // the same pages with their dates: 3 s apart, every fifth 1 s later
          "with tifffile.TiffWriter(os.path.join(out, 'dated.tif')) as tif:\n"
          "    for k in range(100):\n"
          "        s = 3 * k + (1 if k % 5 == 0 else 0)\n"
          "        tif.write(a[k], datetime='2024:01:01 %02d:%02d:%02d' % (10 + s // 3600, s // 60 % 60, s % 60),"
          " photometric='minisblack', metadata=None)\n");
    const std::string plain = kdtest::testPath("plain.tif");
    {
        BioImageTiffMultiFrame lapse;
        ASSERT_EQ(lapse.open(plain, nullptr, false, 0.5, std::nullopt), 0) << lastErrorMessage();
        EXPECT_EQ(lapse.sourceFormat, 14);
        ASSERT_EQ(lapse.frameCount(), 100);
        EXPECT_EQ(lapse.planeCount, 1);
        for (int f : {0, 1, 2, 99}) {
            EXPECT_EQ(*lapse.frameTimeEntry(f), 500 * f);
            EXPECT_EQ(at(lapse, f, 0, 0, 7), 100 * f + 7);
        }
        EXPECT_EQ(lapse.dataId(), "plain");
        EXPECT_EQ(lapse.displayRanges[0].dispMin, 0);
        EXPECT_EQ(lapse.displayRanges[0].dispMax, 11);  // the current frame's range
    }
    {
        BioImageTiffMultiFrame stack;
        ASSERT_EQ(stack.open(plain, nullptr, false, std::nullopt, 2.0), 0);
        EXPECT_EQ(stack.frameCount(), 1);
        ASSERT_EQ(stack.planeCount, 100);
        EXPECT_FLOAT_EQ(stack.zStepUm, 2.0f);
        EXPECT_EQ(at(stack, 0, 0, 63, 11), 6311);
    }
    {
        // the pages' dates decide the frame times over the interval
        BioImageTiffMultiFrame dated;
        ASSERT_EQ(dated.open(kdtest::testPath("dated.tif"), nullptr, false, 0.5, std::nullopt), 0);
        ASSERT_EQ(dated.frameCount(), 100);
        for (int f : {1, 4, 5, 99})
            EXPECT_EQ(*dated.frameTimeEntry(f), 1000 * (3 * f + (f % 5 == 0 ? 1 : 0)) - 1000) << f;
    }
}

TEST(BioImageTiffMultiFrame, CompanionPagesAddChannels)
{
    KD_REQUIRE_TIFFFILE();
    write("main.tif",
          "tifffile.imwrite(os.path.join(out, 'main.tif'), np.full((3, 4, 6), 5, np.uint16), photometric='minisblack', metadata=None)\n"
          "c = (np.arange(3)[:, None, None] * 10 + np.ones((4, 6))).astype(np.uint16)\n"
          "tifffile.imwrite(os.path.join(out, 'comp.tif'), c, photometric='minisblack', metadata=None)\n");
    const std::string companion = kdtest::testPath("comp.tif");
    BioImageTiffMultiFrame image;
    ASSERT_EQ(image.open(kdtest::testPath("main.tif"), nullptr, false, 1.0, std::nullopt, &companion), 0);
    ASSERT_EQ(image.wavelengthCount, 2);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(at(image, f, 0, 0, 23), 5);
        EXPECT_EQ(at(image, f, 1, 0, 23), 10 * f + 1);
    }
}

TEST(BioImageTiffMultifile, NumberedFilesAreReadInNumberOrderFromAnyOfThem)
{
    KD_REQUIRE_TIFFFILE();
    const std::string folder = folderOf("img001.tif");
    numberedFiles(folder);
    {
        BioImageTiffMultifile lapse;
        ASSERT_EQ(lapse.openNumbered(folder + "/img005.tif", true, false, nullptr, false, 2.0, 0, 0), 0)
            << lastErrorMessage();
        EXPECT_EQ(lapse.sourceFormat, 10);
        ASSERT_EQ(lapse.frameCount(), 10);
        EXPECT_EQ(lapse.planeCount, 1);
        for (int f = 0; f < 10; ++f) {
            EXPECT_EQ(at(lapse, f, 0, 0, 19), f + 1);
            EXPECT_EQ(*lapse.frameTimeEntry(f), 2000 * f);
        }
        EXPECT_EQ(lapse.dataId(), "img");
        EXPECT_EQ(lapse.datafile.name(), "img001.tif");
    }
    {
        BioImageTiffMultifile stack;
        ASSERT_EQ(stack.openNumbered(folder + "/img010.tif", false, false, nullptr, false, 0, 0.25, 1.5), 0);
        EXPECT_EQ(stack.frameCount(), 1);
        ASSERT_EQ(stack.planeCount, 10);
        EXPECT_EQ(at(stack, 0, 0, 9, 0), 10);
        EXPECT_FLOAT_EQ(stack.scaleBar.pixelSizeUm, 0.25f);
        EXPECT_FLOAT_EQ(stack.zStepUm, 1.5f);
    }
    {
        // Files named by their number alone take the name of their folder.
        const std::string bare = kdtest::testPath("session4");
        fs::create_directories(bare);
        std::string log;
        ASSERT_TRUE(writeWithTifffile(bare,
                                      "for n in (1, 2):\n"
                                      "    tifffile.imwrite(os.path.join(out, '%d.tif' % n), np.full((4, 5), n, np.uint16), "
                                      "photometric='minisblack')\n",
                                      log))
            << log;
        BioImageTiffMultifile named;
        ASSERT_EQ(named.openNumbered(bare + "/2.tif", true, false, nullptr, false, 1, 0, 0), 0) << lastErrorMessage();
        EXPECT_EQ(named.frameCount(), 2);
        EXPECT_EQ(named.dataId(), "session4");
    }
}

TEST(BioImageTiffMultifile, SplitAndMismatchedFilesAreTold)
{
    KD_REQUIRE_TIFFFILE();
    // odd height: nothing is allocated
    const std::string oddFolder = folderOf("odd/x.tif") + "/odd";
    fs::create_directories(oddFolder);
    std::string log;
    ASSERT_TRUE(writeWithTifffile(oddFolder,
                                  "for n in (1, 2):\n"
                                  "    tifffile.imwrite(os.path.join(out, 'o%d.tif' % n), np.zeros((5, 4), np.uint16), photometric='minisblack')\n",
                                  log));
    BioImageTiffMultifile odd;
    EXPECT_EQ(odd.openNumbered(oddFolder + "/o1.tif", true, true, nullptr, false, 1, 0, 0), 266);
    EXPECT_EQ(lastErrorMessage(), "Though 'split 2' option is checked, vertical pixel number is not even.");
    EXPECT_EQ(odd.elopDatabuf.data(), nullptr);

    // even height: the top half is channel 0, the bottom half channel 1
    const std::string folder = folderOf("img001.tif");
    numberedFiles(folder, 4);
    ASSERT_TRUE(writeWithTifffile(folder,
                                  "a = np.vstack([np.full((2, 5), 1), np.full((2, 5), 2)]).astype(np.uint16)\n"
                                  "for n in (1, 2):\n"
                                  "    tifffile.imwrite(os.path.join(out, 's%d.tif' % n), a * n, photometric='minisblack')\n",
                                  log));
    BioImageTiffMultifile split;
    ASSERT_EQ(split.openNumbered(folder + "/s2.tif", true, true, nullptr, false, 1, 0, 0), 0);
    ASSERT_EQ(split.wavelengthCount, 2);
    EXPECT_EQ(split.subRect(0).s.y, 2);
    EXPECT_EQ(at(split, 1, 0, 0, 9), 2);
    EXPECT_EQ(at(split, 1, 1, 0, 9), 4);

    // file 4 is taller than file 1
    BioImageTiffMultifile mismatch;
    EXPECT_EQ(mismatch.openNumbered(folder + "/img002.tif", true, false, nullptr, false, 1, 0, 0), 266);
    EXPECT_EQ(lastErrorMessage(), "Image format does not match among image files.");
}

TEST(BioImageTiffMultifile, ConditionFileGivesPixelSizeStepAndText)
{
    KD_REQUIRE_TIFFFILE();
    const std::string folder = folderOf("img001.tif");
    numberedFiles(folder);
    // the words compare without letter case; others may come between "Step" and "Size"
    std::ofstream(folder + "/Scan-Condition.TXT") << "Objective 60x\npixel SIZE 107.5 nm\tZ Step (motor) size 0.5 um\n";
    BioImageTiffMultifile image;
    ASSERT_EQ(image.openWithCondition(folder, nullptr, false), 0) << lastErrorMessage();
    EXPECT_EQ(image.planeCount, 10);
    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 0.1075f);
    EXPECT_FLOAT_EQ(image.zStepUm, 0.5f);
    EXPECT_EQ(image.acquisitionSettingsText(),
              "Objective 60x pixel SIZE 107.5 nm Z Step (motor) size 0.5 um ");

    const std::string empty = folder + "/empty";
    fs::create_directories(empty);
    BioImageTiffMultifile none;
    EXPECT_EQ(none.openWithCondition(empty, nullptr, false), 256);
    EXPECT_EQ(none.openWithCondition(folder + "/missing", nullptr, false), 256);
    std::ofstream(empty + "/a.txt") << "Pixel Size 3";
    EXPECT_EQ(none.openWithCondition(empty, nullptr, false), 256);
}

TEST(BioImageTiffMultiFrame, ImageJFilesShowEachChannelAtTheRangeOfTheirFirstFrame)
{
    // Files tifffile writes with imagej=True: their frames are loaded in the
    // background, the image is ready to draw at once, and each channel starts
    // at the minimum and maximum of its first frame (not the 16-bit range an
    // 8-bit stack was left at, nor 1..65535 on float data of 0 to 0.97).
    // ImageJ writes micrometres as "micron".
    KD_REQUIRE_TIFFFILE();
    write("ij8.tif",
          "a = np.zeros((3, 2, 2, 4, 5), np.uint8)\n"  // t z c y x
          "a[0, 0, 0] = np.arange(20).reshape(4, 5) + 10\n"
          "a[0, 0, 1] = 200\n"
          "a[0, 0, 1, 0, 0] = 50\n"
          "a[1:] = 255\n"
          "tifffile.imwrite(os.path.join(out, 'ij8.tif'), a, imagej=True,\n"
          "                 metadata={'axes': 'TZCYX', 'spacing': 0.5, 'unit': 'micron'})\n"
          "f = (np.arange(4 * 17 * 33, dtype=np.float32) / (4 * 17 * 33 - 1) * 0.97).reshape(4, 17, 33)\n"
          "tifffile.imwrite(os.path.join(out, 'ijf.tif'), f, imagej=True, metadata={'axes': 'ZYX'})\n");
    BioImageTiffMultiFrame bytes;
    ASSERT_EQ(bytes.readImageJFile(kdtest::testPath("ij8.tif"), nullptr, nullptr, false), 0);
    EXPECT_EQ(bytes.frameCount(), 3);
    EXPECT_EQ(bytes.planeCount, 2);
    EXPECT_EQ(bytes.wavelengthCount, 2);
    EXPECT_TRUE(bytes.databuf_valid);
    EXPECT_EQ(bytes.displayRanges[0].dispMin, 10);
    EXPECT_EQ(bytes.displayRanges[0].dispMax, 29);
    EXPECT_EQ(bytes.displayRanges[1].dispMin, 50);
    EXPECT_EQ(bytes.displayRanges[1].dispMax, 200);
    EXPECT_FLOAT_EQ(bytes.zStepUm, 0.5f);
    // no finterval: the frames lie 1 s apart, not all at 0
    EXPECT_DOUBLE_EQ(bytes.timeOfFrame(2), 2000);

    BioImageTiffMultiFrame floats;
    ASSERT_EQ(floats.readImageJFile(kdtest::testPath("ijf.tif"), nullptr, nullptr, false), 0);
    EXPECT_EQ(floats.planeCount, 4);
    EXPECT_TRUE(floats.databuf_valid);
    EXPECT_EQ(floats.displayRanges[0].dispMin, 0);
    EXPECT_NEAR(floats.displayRanges[0].dispMax, 0.97 * (17 * 33 - 1) / (4 * 17 * 33 - 1), 1e-6);
}

TEST(BioImageTiffMultiFrame, AnImageJSpacingWithoutALengthUnitIsInTheImagesOwnUnit)
{
    // A z stack whose description gives a spacing but no length unit: its z
    // step is the spacing in the image's unit, pixels (scaled by the file's
    // pixels per unit), and the image stays uncalibrated; a micrometre unit
    // gives micrometres as before.
    KD_REQUIRE_TIFFFILE();
    write("ijz.tif",
          "a = np.zeros((20, 6, 8), np.uint8)\n"
          "tifffile.imwrite(os.path.join(out, 'ijz.tif'), a, imagej=True, metadata={'axes': 'ZYX', 'spacing': 2.0})\n"
          "tifffile.imwrite(os.path.join(out, 'ijz2.tif'), a, imagej=True, resolution=(2, 2),\n"
          "                 metadata={'axes': 'ZYX', 'spacing': 2.0})\n"
          "tifffile.imwrite(os.path.join(out, 'ijzum.tif'), a, imagej=True, resolution=(4, 4),\n"
          "                 metadata={'axes': 'ZYX', 'spacing': 0.5, 'unit': 'micron'})\n");
    struct Case {
        std::string path;
        float zStep, pixelSize;
    };
    std::vector<Case> cases = {
        {kdtest::testPath("ijz.tif"), 2, 0},
        {kdtest::testPath("ijz2.tif"), 4, 0},  // 0.5 units a pixel, 2 units a plane
        {kdtest::testPath("ijzum.tif"), 0.5f, 0.25f},
    };
    // ImageJ's own: "unit=pixel", spacing 2 units, 2 pixels a unit.
    if (const std::string root = kdtest::testdataDir(); !root.empty())
        cases.push_back({root + "/imagej-tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif", 4, 0});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        BioImageTiffMultiFrame image;
        ASSERT_EQ(image.readImageJFile(k.path, nullptr, nullptr, false), 0);
        EXPECT_GE(image.planeCount, 3);
        EXPECT_FLOAT_EQ(image.zStepUm, k.zStep);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, k.pixelSize);
    }
}

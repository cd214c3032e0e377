// OME-TIFF images: the outside files and multi-file sets, image selection,
// RGB directories, plane times, lying descriptions, and the background load
// (its loaded-frame count, a selection and a close while it runs), and the
// sequential load of ImageJ hyperstacks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "formats/BioImageTiffMultiFrame.h"
#include "formats/BioImageTiffOME.h"
#include "formats/openTiffFile.h"
#include "formats/tests/omeTestSupport.h"
#include "platform/dispatch.h"

namespace fs = std::filesystem;

namespace {

// Opens the file and waits for its load to end.
int openAndWait(BioImageTiffOME& image, const std::string& path)
{
    // The wait happens after an accepted open, so callers may read frames, times and counts as
    // soon as 0 comes back. A refused open returns its status at once, without waiting for a
    // completion.
    LoadDone done;
    const int st = image.open(path, false, done.completion());
    if (st == 0) {
        EXPECT_TRUE(done.wait());
    }
    return st;
}

// Collects the time of each frame in milliseconds, as the expected values in the tests show. Each
// entry is dereferenced unchecked, so frameTimeEntry has to give a valid pointer for every index
// below frameCount().
std::vector<std::int32_t> frameTimes(BioImage& image)
{
    std::vector<std::int32_t> times;
    for (std::int64_t t = 0; t < image.frameCount(); ++t)
        times.push_back(*image.frameTimeEntry(t));
    return times;
}

// Value number k of a plane, counted row by row from its first pixel. T must match the stored
// pixel type, since the frame data is simply cast, and k is not checked against the plane size. A
// plane without data reads as T(-1): 65535 for uint16, 255 for uint8, which differs from the
// values the tests expect.
template <class T>
T pixel(BioImage& image, std::int64_t t, int c, std::int64_t z, std::int64_t k)
{
    const auto* p = static_cast<const T*>(image.frameData(t, c, 0, z));
    return p ? p[k] : T(-1);
}

// A TIFF file whose pages are written by tifffile and whose description is the
// given OME-XML (the pages: T x 4 x 4 uint16, page p pixel k = 100 p + k).
std::string handcrafted(const std::string& name, int pages, const std::string& xml)
{
    const std::string folder = fs::path(kdtest::testPath(name)).parent_path().string();
    std::string log;
    // The XML lands inside a Python ''' literal, so it must hold neither ''' nor a backslash that
    // Python would interpret. metadata=None keeps tifffile from adding a description of its own.
    // As an example, page 3 holds 300 to 315.
    const std::string body = "a = (np.arange(" + std::to_string(pages) +
                             ")[:, None, None] * 100 + np.arange(16).reshape(4, 4)).astype(np.uint16)\n"
                             "tifffile.imwrite(os.path.join(out, '" +
                             name + "'), a, description='''" + xml + "''', photometric='minisblack', metadata=None)\n";
    // A failed write is recorded without ending the helper: the path is still returned, and the
    // caller then meets the failure when it opens the file.
    EXPECT_TRUE(writeWithTifffile(folder, body, log)) << log;
    return kdtest::testPath(name);
}

// Builds a document with one image of 4 x 4 uint16 pixels. The first argument goes into the Pixels
// start tag as further attributes (SizeC, SizeZ, SizeT, TimeIncrement), the second between its
// tags. The size 4 is fixed here, so a caller that brings its own SizeX and SizeY must take these
// out: XML forbids an attribute given twice.
std::string omeXml(const std::string& pixels, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
           "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" SizeX=\"4\" "
           "SizeY=\"4\" " +
           pixels + ">" + children + "</Pixels></Image></OME>";
}

} // namespace

TEST(BioImageTiffOME, OutsideFilesOpenWithTheirPlanesCountsAndCalibration)
{
    // The macro also introduces root, the folder that the relative paths of the cases are appended
    // to.
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* path;
        int channels, zPlanes, frames, width, height;
        // A z step of -1 is expected for the sets below, which have a single z plane.
        float pixelUm, zStepUm;
        std::vector<std::int32_t> times;
        const char* sha256;  // of the planes in the order time, channel, z
    };
    // Both parts of the set carry the same digest and times: whichever file is opened, the three
    // frames must be assembled from both files in the same order.
    const Case cases[] = {
        {"ome-tiff/ome_tczyx_3x2x4_u16.ome.tif", 2, 4, 3, 32, 24, 0.5f, 1.2f, {0, 2500, 5000},
         "34fd9e75e6a96a01deefc49e6e852f7b59434429b973ef7ef002d6b65323186e"},
        // a multi-file set, opened from either file
        {"ome-tiff/multifile_set_part1.ome.tif", 2, 1, 3, 30, 20, 0.65f, -1, {0, 500, 1000},
         "12e31fee6a1199d69e9916e102fc4ecea417efa9761b621c08ef06a6f69703ee"},
        {"ome-tiff/multifile_set_part2.ome.tif", 2, 1, 3, 30, 20, 0.65f, -1, {0, 500, 1000},
         "12e31fee6a1199d69e9916e102fc4ecea417efa9761b621c08ef06a6f69703ee"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        BioImageTiffOME image;
        // Must come first: the counts, the times and the digest below describe a finished load. As
        // an ASSERT it ends the whole test, so later cases do not run after a failed open.
        ASSERT_EQ(openAndWait(image, root + "/" + k.path), 0) << lastErrorMessage();
        EXPECT_TRUE(image.tiff.isOmeXml());
        EXPECT_EQ(image.sourceFormat, 14);
        EXPECT_EQ(image.elementCount(), 1);
        EXPECT_EQ(image.wavelengthCount, k.channels);
        EXPECT_EQ(image.planeCount, k.zPlanes);
        EXPECT_EQ(image.frameCount(), k.frames);
        EXPECT_EQ(image.subRect(0).s.x, k.width);
        EXPECT_EQ(image.subRect(0).s.y, k.height);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, k.pixelUm);
        EXPECT_FLOAT_EQ(image.zStepUm, k.zStepUm);
        EXPECT_EQ(frameTimes(image), k.times);
        EXPECT_EQ(image.loadedFrameCount(), k.frames);
        EXPECT_FALSE(image.loadFailed.load());
        // The digest covers the pixels themselves, so planes put at a wrong time, channel or z
        // fail here even when all the counts above are right.
        EXPECT_EQ(tczDigest(image), k.sha256);
    }
}

TEST(BioImageTiffOME, SiblingFilesAreReadOnlyFromTheOpenedFilesFolder)
{
    KD_REQUIRE_TESTDATA(root);
    const std::string part1 = root + "/ome-tiff/multifile_set_part1.ome.tif";
    const std::string part2 = root + "/ome-tiff/multifile_set_part2.ome.tif";
    // 1: part 2 missing; 2: part 2 a link to a file outside the folder. Either
    // way frame 2 is read from the opened file's directories 0 and 1.
    for (int variant : {1, 2}) {
        SCOPED_TRACE(variant);
        const fs::path folder = fs::path(kdtest::testPath("set" + std::to_string(variant)));
        // Each variant gets its own folder, because copy_file without options throws when the
        // target already exists, and a second part left by one variant would change the other.
        fs::create_directories(folder);
        fs::copy_file(part1, folder / "multifile_set_part1.ome.tif");
        if (variant == 2)
            fs::create_symlink(part2, folder / "multifile_set_part2.ome.tif");
        BioImageTiffOME image;
        ASSERT_EQ(openAndWait(image, (folder / "multifile_set_part1.ome.tif").string()), 0);
        EXPECT_EQ(image.loadedFrameCount(), 3);
        // Directories 0 and 1 hold the two channels of frame 0, so a frame 2 read from them equals
        // frame 0 channel by channel. Index 599 is the last pixel of a 30 x 20 plane.
        for (int c = 0; c < 2; ++c)
            for (int k : {0, 17, 599})
                EXPECT_EQ(pixel<std::uint16_t>(image, 2, c, 0, k), pixel<std::uint16_t>(image, 0, c, 0, k));
    }
}

TEST(BioImageTiffOME, ImagesOfTheFileAreSteppedThrough)
{
    KD_REQUIRE_TIFFFILE();
    // Two images of different shape go into one file: 2 times x 3 channels of 4 x 5 pixels, then 2
    // channels of 6 x 7 pixels starting at 1000. A value or size left over from the other image
    // therefore shows up at once.
    const std::string folder = fs::path(kdtest::testPath("two.ome.tif")).parent_path().string();
    std::string log;
    ASSERT_TRUE(writeWithTifffile(folder,
                                  "with tifffile.TiffWriter(os.path.join(out, 'two.ome.tif'), ome=True) as tif:\n"
                                  "    tif.write(np.arange(2*3*4*5, dtype=np.uint16).reshape(2, 3, 4, 5), "
                                  "metadata={'axes': 'TCYX'})\n"
                                  "    tif.write(np.arange(2*6*7, dtype=np.uint16).reshape(2, 6, 7) + 1000, "
                                  "metadata={'axes': 'CYX'})\n",
                                  log))
        << log;
    BioImageTiffOME image;
    ASSERT_EQ(openAndWait(image, folder + "/two.ome.tif"), 0);
    ASSERT_EQ(image.elementCount(), 2);
    EXPECT_EQ(image.currentElementIndex(), 0);
    // three channels: RGB with a colour table each
    EXPECT_EQ(image.wavelengthCount, 3);
    EXPECT_EQ(image.displayMode(), 8);
    EXPECT_EQ(image.displayRanges[0].lutIndex, 8007);
    EXPECT_EQ(image.displayRanges[1].lutIndex, 8005);
    EXPECT_EQ(image.displayRanges[2].lutIndex, 8008);
    // The last value of the first image: 2 frames of 3 x 20 = 60 values each count from 0 to 119,
    // and time 1, channel 2, pixel 19 is number 119.
    EXPECT_EQ(pixel<std::uint16_t>(image, 1, 2, 0, 19), 2 * 60 - 1);

    // The argument is a direction, not an offset: 1 goes to the next image and 0, further down, to
    // the previous one. The return value is a status, with 0 for success.
    ASSERT_EQ(image.stepElement(1), 0);
    EXPECT_EQ(image.currentElementIndex(), 1);
    // The step returns while the new image may still be loading, so the pixels may be read after
    // this wait and not before.
    waitForFrames(image);
    EXPECT_EQ(image.wavelengthCount, 2);
    EXPECT_EQ(image.frameCount(), 1);
    EXPECT_EQ(image.subRect(0).s.x, 7);
    // Display mode and colour tables are chosen anew for the selected image: with two channels the
    // mode is 0 and the first table 8000, not the 8 and 8007 of the three-channel image.
    EXPECT_EQ(image.displayMode(), 0);
    EXPECT_EQ(image.displayRanges[0].lutIndex, 8000);
    // A plane has 6 x 7 = 42 values, so channel 1 starts at 1042 and its pixel 5 is 1047.
    EXPECT_EQ(pixel<std::uint16_t>(image, 0, 1, 0, 5), 1000 + 42 + 5);
    // past the last image: refused, image 1 stays
    EXPECT_EQ(image.stepElement(1), 256);
    EXPECT_EQ(image.currentElementIndex(), 1);
    // gotoElement takes the index itself. With two images 7 is out of range and gets the same
    // status as a step past the end, and the step back below still starts from image 1.
    EXPECT_EQ(image.gotoElement(7), 256);
    EXPECT_EQ(image.stepElement(0), 0);
    EXPECT_EQ(image.currentElementIndex(), 0);
    waitForFrames(image);
    EXPECT_EQ(image.wavelengthCount, 3);
}

TEST(BioImageTiffOME, AnRgbDirectoryFillsThreeChannels)
{
    KD_REQUIRE_TIFFFILE();
    const std::string folder = fs::path(kdtest::testPath("rgb.ome.tif")).parent_path().string();
    std::string log;
    // one TiffData for both time points; the channel of three samples is one plane
    ASSERT_TRUE(writeWithTifffile(folder,
                                  "a = (np.arange(2*8*9*3) % 251).astype(np.uint8).reshape(2, 8, 9, 3)\n"
                                  "tifffile.imwrite(os.path.join(out, 'rgb.ome.tif'), a, photometric='rgb', "
                                  "ome=True, metadata={'axes': 'TYXS'})\n",
                                  log))
        << log;
    BioImageTiffOME image;
    ASSERT_EQ(openAndWait(image, folder + "/rgb.ome.tif"), 0);
    // Fatal checks, because the loops below index three channels and two frames.
    ASSERT_EQ(image.wavelengthCount, 3);
    ASSERT_EQ(image.frameCount(), 2);
    // The file stores the samples interleaved, so the value number is (t * 72 + k) * 3 + s, with 8
    // x 9 = 72 pixels in a frame. For t 1, k 71, s 2 that is 431, stored as 431 - 251 = 180.
    // Samples not separated into planes, or separated in another order, give other values.
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 3; ++s)
            for (int k : {0, 40, 71})
                EXPECT_EQ(pixel<std::uint8_t>(image, t, s, 0, k), ((t * 72 + k) * 3 + s) % 251) << t << s << k;
}

TEST(BioImageTiffOME, PlaneTimesFollowTheirUnits)
{
    KD_REQUIRE_TIFFFILE();
    // The four planes take the ways a time can be given: a DeltaT of 0, one in minutes, no Plane
    // element at all for frame 2, and again a 0 at a later frame. TimeIncrement has no unit and
    // counts as seconds.
    const std::string path = handcrafted(
        "times.ome.tif", 4,
        omeXml("SizeC=\"1\" SizeZ=\"1\" SizeT=\"4\" TimeIncrement=\"2\"",
               "<TiffData/><Plane TheT=\"0\" DeltaT=\"0\"/><Plane TheT=\"1\" DeltaT=\"0.5\" DeltaTUnit=\"min\"/>"
               "<Plane TheT=\"3\" DeltaT=\"0\"/>"));
    BioImageTiffOME image;
    ASSERT_EQ(openAndWait(image, path), 0);
    // DeltaT 0 (or none) keeps frame x interval
    EXPECT_EQ(frameTimes(image), (std::vector<std::int32_t>{0, 30000, 4000, 6000}));
    // A TiffData without attributes assigns the directories in order, so frame 3 is page 3 and its
    // pixel 5 is 305.
    EXPECT_EQ(pixel<std::uint16_t>(image, 3, 0, 0, 5), 305);
}

TEST(BioImageTiffOME, FramesWithoutATimeIncrementLieOneSecondApart)
{
    // Not 1 ms apart, which made a 1000 frames-a-second movie of them; the
    // frame interval itself stays unknown.
    KD_REQUIRE_TIFFFILE();
    const std::string path =
        handcrafted("untimed.ome.tif", 3, omeXml("SizeC=\"1\" SizeZ=\"1\" SizeT=\"3\"", "<TiffData/>"));
    BioImageTiffOME image;
    ASSERT_EQ(openAndWait(image, path), 0);
    EXPECT_EQ(frameTimes(image), (std::vector<std::int32_t>{0, 1000, 2000}));
    EXPECT_EQ(image.frameIntervalOrExposure(), 0);
}

// A description can fail at two points. What open can tell from the counts is refused there with a
// status; what shows only when a directory is read lets open return 0 and ends the background load
// with loadFailed set.
TEST(BioImageTiffOME, LyingDescriptionsStopTheLoadOrAreRefused)
{
    KD_REQUIRE_TIFFFILE();
    struct Case {
        const char* name;
        std::string pixels, children;
        int openStatus;
        // The frame in which the load fails is counted too: a failure in frame 2 leaves 3, one in
        // frame 0 leaves 1. For refused files the value is not looked at.
        std::int64_t loadedFrames;  // where the load ends
    };
    const Case cases[] = {
        // directory 99 of a four-page file: the load stops in frame 2
        {"beyond.ome.tif", "SizeC=\"1\" SizeZ=\"1\" SizeT=\"4\"",
         "<TiffData IFD=\"0\" PlaneCount=\"2\"/><TiffData FirstT=\"2\" IFD=\"99\"/>", 0, 3},
        // pages larger than the image says: never decoded into its smaller planes
        {"small.ome.tif", "SizeC=\"1\" SizeZ=\"1\" SizeT=\"2\" SizeX=\"2\" SizeY=\"2\"", "<TiffData/>", 0, 1},
        // far more planes than the file has directories
        {"counts.ome.tif", "SizeC=\"1000\" SizeZ=\"1000\" SizeT=\"1000\"", "<TiffData/>", 256, 0},
        {"nopixels.ome.tif", "", "", 256, 0},
        // counts that are no whole numbers above 0 are refused at once, with a message
        {"nochannels.ome.tif", "SizeC=\"0\" SizeZ=\"1\" SizeT=\"4\"", "<TiffData/>", 266, 0},
        {"hexchannels.ome.tif", "SizeC=\"0x10\" SizeZ=\"1\" SizeT=\"4\"", "<TiffData/>", 266, 0},
        {"notimes.ome.tif", "SizeC=\"1\" SizeZ=\"1\" SizeT=\"-1\"", "<TiffData/>", 266, 0},
        {"halfplanes.ome.tif", "SizeC=\"1\" SizeZ=\"2.5\" SizeT=\"1\"", "<TiffData/>", 266, 0},
        {"notimecount.ome.tif", "SizeC=\"1\" SizeZ=\"1\"", "<TiffData/>", 266, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string xml = omeXml(k.pixels, k.children);
        // No pixel attributes stands for a document without an image: just the root element.
        if (k.pixels.empty())
            xml = "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"/>";
        // Takes out the fixed SizeX="4" SizeY="4" with its trailing blank, 9 + 1 + 9 + 1 = 20
        // characters, so that the sizes of the case are the only ones. The text must match omeXml
        // exactly: if it is not found, replace throws.
        if (k.pixels.find("SizeX") != std::string::npos)
            xml.replace(xml.find("SizeX=\"4\" SizeY=\"4\" "), 20, "");
        const std::string path = handcrafted(k.name, 4, xml);
        BioImageTiffOME image;
        ASSERT_EQ(openAndWait(image, path), k.openStatus);
        // Status 266 comes with a message that has to name the file; for 256 no message is
        // checked.
        if (k.openStatus == 266) {
            EXPECT_NE(lastErrorMessage().find(k.name), std::string::npos) << lastErrorMessage();
        }
        if (k.openStatus != 0)
            continue;
        // A load that fails still calls its completion, otherwise the wait in openAndWait would
        // not have succeeded. The failure is visible in loadFailed, not in the status of open.
        EXPECT_TRUE(image.loadFailed.load());
        EXPECT_EQ(image.loadedFrames.load(), k.loadedFrames);
        // True for the first case alone. Frame 1 was read before the failure and must keep its
        // pixels: page 1, pixel 3 is 103.
        if (k.loadedFrames > 2) {
            EXPECT_EQ(pixel<std::uint16_t>(image, 1, 0, 0, 3), 103);
        }
    }
}

TEST(BioImageTiffOME, DescriptionsAreOmeXmlByTheirTextOrTheirRootElement)
{
    KD_REQUIRE_TIFFFILE();
    // The accepted texts all begin with an XML declaration, in either letter case. After it, the
    // words OME-XML anywhere or a root element named OME, with or without a prefix, are enough.
    // OMEGA shows that the whole name must match, and the last two cases that neither sign counts
    // without the declaration.
    const std::pair<const char*, bool> cases[] = {
        {"<?xml version=\"1.0\"?><!-- Warning: this comment is an OME-XML metadata block --><OME/>", true},
        {"<?XML version=\"1.0\"?><x>ome-xml</x>", true},
        // the OME writers leave the words out: the root element decides
        {"<?xml version=\"1.0\"?>\n<!-- a --><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"/>", true},
        {"<?xml version=\"1.0\"?><ome:OME xmlns:ome=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"/>", true},
        {"<?xml version=\"1.0\"?><OMEGA/>", false},
        {"<?xml version=\"1.0\"?><Image/>", false},
        {"ImageJ=1.53t\nimages=4\n<OME/>", false},
        {"<OME>OME-XML</OME>", false},
    };
    int i = 0;
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // The files are named d0.tif, d1.tif and so on, without .ome, so the answer has to come
        // from the description. The reader is asked directly and no image is loaded.
        const std::string path = handcrafted("d" + std::to_string(i++) + ".tif", 1, text);
        kv_tiff::Tiff reader;
        ASSERT_EQ(reader.open(path), 0);
        EXPECT_EQ(reader.isOmeXml(), expected);
    }
}

TEST(BioImageTiffOME, BackgroundLoadRaisesTheLoadedCountAndEndsForSelectionAndClose)
{
    KD_REQUIRE_TIFFFILE();
    const std::string folder = fs::path(kdtest::testPath("big.ome.tif")).parent_path().string();
    std::string log;
    // 160 compressed frames of random values keep the loader busy long enough to be watched,
    // reselected and closed. The second image, 5 x 3 pixels of value 77, cannot be mistaken for a
    // part of the first.
    ASSERT_TRUE(writeWithTifffile(folder,
                                  "rng = np.random.default_rng(5)\n"
                                  "a = rng.integers(0, 4000, (160, 256, 256), dtype=np.uint16)\n"
                                  "with tifffile.TiffWriter(os.path.join(out, 'big.ome.tif'), ome=True) as tif:\n"
                                  "    tif.write(a, compression='zlib', metadata={'axes': 'TYX'})\n"
                                  "    tif.write(np.full((3, 5), 77, np.uint16), metadata={'axes': 'YX'})\n",
                                  log))
        << log;
    const std::string path = folder + "/big.ome.tif";

    {
        // Whether a look falls within the load depends on the scheduler: a load
        // that a busy machine runs while this thread waits is looked at again.
        bool between = false;
        for (int attempt = 0; attempt < 20 && !between; ++attempt) {
            BioImageTiffOME image;
            LoadDone done;
            ASSERT_EQ(image.open(path, false, done.completion()), 0);
            // Starts with one entry, so that seen.back() is valid in the loop below.
            std::vector<std::int64_t> seen{image.loadedFrames.load()};
            // Polls without sleeping, since a pause could miss the whole load.
            while (!done.done())
                if (const std::int64_t n = image.loadedFrames.load(); n != seen.back())
                    seen.push_back(n);  // the counts seen, each once
            ASSERT_TRUE(done.wait());
            // One more look after the end: the loop may leave before it has seen the last count,
            // and the check for 160 needs it.
            seen.push_back(image.loadedFrames.load());
            // The count may stand still or rise between two looks, but must not fall.
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            EXPECT_EQ(seen.back(), 160);
            between = std::any_of(seen.begin(), seen.end(), [](std::int64_t n) { return n > 0 && n < 160; });
        }
        EXPECT_TRUE(between) << "no look saw the count between 0 and 160";
    }
    {
        // another image while the load runs: the load ends first, the geometry is the new image's
        BioImageTiffOME image;
        // No completion and no wait here, so the selection below normally arrives while the 160
        // frames are still being read.
        ASSERT_EQ(image.open(path, false), 0);
        LoadDone done;
        ASSERT_EQ(image.selectImage(1, false, done.completion()), 0);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(image.frameCount(), 1);
        EXPECT_EQ(image.subRect(0).s.x, 5);
        // Index 14 is the last of the 3 x 5 = 15 pixels.
        EXPECT_EQ(pixel<std::uint16_t>(image, 0, 0, 0, 14), 77);
    }
    {
        // closed while loading: the destructor waits, the completion is not
        // called. A load that ended before the close (a busy machine can hold
        // this thread that long) calls it rightly; that close is tried again.
        bool closedWhileLoading = false;
        for (int attempt = 0; attempt < 20 && !closedWhileLoading; ++attempt) {
            // Declared before the image, so they outlive it: the completion refers to them and may
            // run until the destructor has ended the load.
            std::atomic<bool> closeBegun{false};
            std::atomic<int> calls{0}, callsAfterClose{0};
            auto image = std::make_unique<BioImageTiffOME>();
            ASSERT_EQ(image->open(path, false,
                                  [&] {
                                      ++calls;
                                      if (closeBegun.load())
                                          ++callsAfterClose;
                                  }),
                      0);
            // Has to be set before the reset. A completion called from within the destructor then
            // counts as one after the close, which is the call that must not happen.
            closeBegun = true;
            image.reset();
            EXPECT_EQ(callsAfterClose.load(), 0);
            // Read after the destructor has waited, so the number is final. No call at all means
            // that the load was still running when the close began.
            closedWhileLoading = calls.load() == 0;
        }
        EXPECT_TRUE(closedWhileLoading) << "every load ended before its close";
    }
}

TEST(BioImageTiffOME, HyperstacksLoadSequentially)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* path;
        // 1 goes with the 8-bit file and 2 with the 16-bit one.
        std::uint32_t type;
        int width, height, channels, zPlanes, frames;
        const char* sha256;  // time, z, channel order (tifffile's TZCYX)
    };
    const Case cases[] = {
        {"imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif", 1, 40, 30, 3, 2, 5,
         "b72af6c08bd6d1cd4cfb8944123a4e22b4f112460cbe5585afbf8566df54ad9c"},
        {"imagej-tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif", 2, 64, 48, 2, 3, 4,
         "080619ff3cf7cb4d7a71960560cbdf528d0bffe3deffb205c3acc9bba67ae785"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        BioImageTiffMultiFrame image;
        ASSERT_EQ(image.tiff.open(root + "/" + k.path), 0);
        // The format must be set before the load, which fills the buffer laid out here. Mind the
        // order of the last arguments: frames come before z planes, the other way round than in
        // Case.
        ASSERT_EQ(image.setupFormat({1, 1}, k.type, k.width, k.height, k.channels, k.frames, k.zPlanes), 0);
        // The status is shared with the loader: it goes in as 0 and comes back as 0 when all pages
        // were read, otherwise as the first error.
        auto status = std::make_shared<std::atomic<int>>(0);
        LoadDone done;
        loadSequentialFrames(image, status, done.completion());
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(status->load(), 0);
        EXPECT_EQ(image.loadedFrameCount(), k.frames);
        // The hash runs over the buffer as one block, so the frames must lie in it without gaps.
        // The first file gives 40 x 30 x 3 x 2 x 5 = 36000 bytes of one byte per pixel.
        const std::int64_t bytes = image.pixelsForFrames(k.frames) * image.bytesPerPixel();
        EXPECT_EQ(kdtest::sha256Hex(image.pixelBase(), std::size_t(bytes)), k.sha256);
    }

    // More frames than the file has pages: the first failed read is the status.
    // A status already set: nothing is read, the completion still comes.
    const std::string composite = root + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif";
    // Loads the composite file with a chosen frame count and starting status and returns the
    // status at the end. Both uses must finish with loadFailed set, whether a read failed or none
    // was tried.
    const auto load = [&](BioImageTiffMultiFrame& image, int frames, int initialStatus) {
        EXPECT_EQ(image.tiff.open(composite), 0);
        EXPECT_EQ(image.setupFormat({1, 1}, 1, 40, 30, 3, frames, 2), 0);
        auto status = std::make_shared<std::atomic<int>>(initialStatus);
        LoadDone done;
        loadSequentialFrames(image, status, done.completion());
        EXPECT_TRUE(done.wait());
        EXPECT_TRUE(image.loadFailed.load());
        return status->load();
    };
    BioImageTiffMultiFrame longer;
    // Six frames need 6 x 2 x 3 = 36 pages and the file has 30, so the first page of frame 5
    // cannot be read. That frame is counted as well, hence 6 below.
    EXPECT_NE(load(longer, 6, 0), 0);
    EXPECT_EQ(longer.loadedFrames.load(), 6);
    BioImageTiffMultiFrame untouched;
    // The status given comes back unchanged, not replaced by a result of the load.
    EXPECT_EQ(load(untouched, 5, 256), 256);
    EXPECT_EQ(untouched.loadedFrames.load(), 0);
    // The 36000 bytes are still zero, which shows that no page was written into the buffer.
    const auto* p = static_cast<const std::uint8_t*>(untouched.pixelBase());
    EXPECT_TRUE(std::all_of(p, p + 40 * 30 * 3 * 2 * 5, [](std::uint8_t v) { return v == 0; }));
}

TEST(BioImageTiffOME, AnImageClosedBeforeItsCompletionRunsIsLeftAlone)
{
    KD_REQUIRE_TIFFFILE();
    const std::string path = handcrafted("gone.ome.tif", 2, omeXml("SizeC=\"1\" SizeZ=\"1\" SizeT=\"2\"", "<TiffData/>"));
    // The main queue is held here, so the completion waits until the image is gone.
    std::mutex m;
    std::condition_variable queued;
    std::vector<kv::dispatch::Job> jobs;
    // From here on, jobs for the main queue are collected instead of run. The host refers to the
    // locals above, so it must be taken away before they go out of scope.
    kv::dispatch::setMainQueueHost([&](kv::dispatch::Job job) {
        std::lock_guard<std::mutex> lock(m);
        jobs.push_back(std::move(job));
        queued.notify_all();
    });
    ImageSlot slot;
    const kvStatus st = defaultTiffFamilyReaders().openOme(path, nullptr, false, slot);
    bool completed = false;
    // A refused open would queue nothing, and the wait would last its full 60 seconds.
    if (st == 0) {
        std::unique_lock<std::mutex> lock(m);
        completed = queued.wait_for(lock, std::chrono::seconds(60), [&] { return !jobs.empty(); });
    }
    // Closes the image while its completion sits in the list and has not run, the order this test
    // is about.
    slot.reset();
    // Comes before the ASSERTs, since a failing one returns from the test and would leave a host
    // that refers to destroyed locals.
    kv::dispatch::setMainQueueHost({});
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(completed);
    for (kv::dispatch::Job& job : jobs)
        job();  // runs the completion of the closed image: nothing happens
}

TEST(BioImageTiffOME, CompletionOfTheLoadFitsRangesAndShowsTheImageInThePanel)
{
    KD_REQUIRE_TIFFFILE();
    const std::string path = handcrafted("done.ome.tif", 2, omeXml("SizeC=\"1\" SizeZ=\"1\" SizeT=\"2\"", "<TiffData/>"));
    BioImageTiffOME image;
    ASSERT_EQ(openAndWait(image, path), 0);
    // A range the image does not have, so that the 0 and 15 at the end can come only from a new
    // fit. The loaded flag is cleared for the same reason.
    image.displayRanges[0].setDisplayRange(100, 200);
    image.setLoaded(false);
    BioImage* shown = nullptr;
    // The link is shared by all images and refers to the local shown, so it is cleared again right
    // after the call.
    BioImage::utilityPanelLink = [&](BioImage& im, bool subject) {
        if (subject)
            shown = &im;
    };
    // without stored parameters the range comes from the current frame
    completeBackgroundLoad(image);
    BioImage::utilityPanelLink = nullptr;
    EXPECT_EQ(shown, &image);
    EXPECT_TRUE(image.isLoaded());
    EXPECT_EQ(image.needsRender.load(), 1);
    // The current frame is 0, with the values 0 to 15. A fit over both frames would end at 115,
    // and one of frame 1 would start at 100.
    EXPECT_EQ(image.displayRanges[0].dispMin, 0);
    EXPECT_EQ(image.displayRanges[0].dispMax, 15);
}

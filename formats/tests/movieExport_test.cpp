// Movie export: presentation times at a speed, checked with ffprobe, and the
// image left on its frame.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/movieExport.h"
#include "formats/tests/writerTestSupport.h"
#include "foundation/fileT.h"
#include "foundation/MovieWriter.h"
#include "platform/url.h"

TEST(MovieExport, FramesGetTheirTimesDividedBySpeed)
{
    if (!haveTool("ffprobe -version"))
        GTEST_SKIP() << "ffprobe is not installed: the movie is not read back";
    const std::string dir = outputFolder("movie");
    struct Case {
        int width, height, frames;
        float speed;
        const char* times;
    };
    const Case cases[] = {
        {8, 6, 3, 10.0f, "0.000000\n0.010000\n0.020000\n"},
        {7, 5, 4, 1.0f, "0.000000\n0.100000\n0.200000\n0.300000\n"},  // odd sizes are padded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " speed " << c.speed);
        BioImage im(1);
        fillImage(im, 1, c.width, c.height, 1, c.frames, 1, [](int f, int, int, int k) { return 40 * f + k; });
        im.fixedInterval = 100;  // ms between frames
        im.setCurrentFrame(1, false);
        const std::string path = dir + "/m.mov";
        fileT target(kv::fileUrl(path));
        ASSERT_EQ(exportMovie(im, target, 0, c.frames - 1, 0, false, c.speed), 0);
        EXPECT_EQ(im.currentFrame, 1);
        std::string out;
        ASSERT_EQ(runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -show_entries "
                             "format=format_name -of default=nw=1:nk=1 '" + path + "'",
                             out),
                  0)
            << out;
        EXPECT_EQ(out, "h264\nmov,mp4,m4a,3gp,3g2,mj2\n");
        ASSERT_EQ(runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of "
                             "default=nw=1:nk=1 '" + path + "'",
                             out),
                  0)
            << out;
        EXPECT_EQ(out, c.times);
    }
}

TEST(MovieExport, ThreeDRecordsItsViewAndWithoutOneWritesNothing)
{
    const std::string dir = outputFolder("movie3d");
    const std::string path = dir + "/old.mov";
    kdtest::writeFileBytes(path, {'o', 'l', 'd'});
    BioImage im(1);
    fillImage(im, 1, 4, 4, 1, 2, 1, [](int, int, int, int k) { return k; });
    fileT target(kv::fileUrl(path));
    EXPECT_EQ(exportMovie(im, target, 0, 1, 0, true, 10.0f), 256);
    EXPECT_EQ(kdtest::readFileBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));

    // with a 3-D view its pictures are recorded, at the view's size
    im.openGL = std::make_unique<BioImage::OwnedPart>();
    movieFrameOf3DView = [](BioImage&) {
        auto pic = std::make_shared<kv::host::Image>();
        pic->width = 10;
        pic->height = 8;
        pic->rgba.assign(10 * 8 * 4, 200);
        return kv::host::ImageRef(pic);
    };
    EXPECT_EQ(exportMovie(im, target, 0, 1, 0, true, 10.0f), 0);
    movieFrameOf3DView = nullptr;
    if (haveTool("ffprobe -version")) {
        std::string out;
        ASSERT_EQ(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=width,height,nb_read_frames -of default=nw=1:nk=1 '" + path + "'",
                             out),
                  0)
            << out;
        EXPECT_EQ(out, "10\n8\n2\n");
    }
}

// Frames larger than H.264 holds (level 6.2: 8192 x 4320 pixels, 139264
// macroblocks, 1055 macroblocks a side), as a high zoom gives, and a speed
// whose frame times no movie holds, are refused before a file is made, with
// a sentence; the file that stood at the target stays, and no temporary.
TEST(MovieExport, FramesLargerThanH264HoldsAndSpeedsNoMovieHoldsAreRefused)
{
    const std::string dir = outputFolder("movie-refused");
    const std::string path = dir + "/old.mov";
    ASSERT_TRUE(kdtest::writeFileBytes(path, {'o', 'l', 'd'}));
    fileT target(kv::fileUrl(path));
    const struct {
        int width, height;
    } large[] = {{13106, 9830}, {8192, 4368}, {16896, 16}};
    for (const auto& c : large) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        MovieWriter writer;
        EXPECT_EQ(writer.start(target, c.width, c.height), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "The movie cannot be written: its frames would be " + std::to_string(c.width) +
                                          " x " + std::to_string(c.height) +
                                          " pixels, more than an H.264 movie holds (at most 8192 x 4320 pixels, or "
                                          "16880 pixels a side). Export it at a lower zoom.");
    }
    // A frame lasts at most 2^31 - 1 units of the track's time scale, 1/16000 s.
    const struct {
        int frames;
        double intervalMs;
        float speed;
        const char* said;
    } slow[] = {
        {3, 100, 1e-44f, "at the speed 1e-44: a frame of 100 ms would last 1.02e+46 ms"},
        {3, 1e8, 0.5f, "at the speed 0.5: a frame of 100000000 ms would last 200000000 ms"},
        {1, 100, 1e-30f, "at the speed 1e-30: a frame of 100 ms would last 1e+32 ms"},  // one frame interval
    };
    for (const auto& c : slow) {
        SCOPED_TRACE(c.said);
        BioImage im(1);
        fillImage(im, 1, 4, 3, 1, c.frames, 1, [](int f, int, int, int k) { return 40 * f + k; });
        im.fixedInterval = c.intervalMs;
        im.frameIntervalTicks = std::int64_t(std::lround(c.intervalMs / im.timeUnitMs()));
        EXPECT_EQ(exportMovie(im, target, 0, c.frames - 1, 0, false, c.speed), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), std::string("The movie cannot be written ") + c.said +
                                          ", longer than the 134217727 ms a frame of a movie may last.");
        EXPECT_EQ(im.currentFrame, 0);
    }
    EXPECT_EQ(kdtest::readFileBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(dataFilesIn(dir), std::vector<std::string>{"old.mov"});
}

TEST(MovieExport, LaterSegmentsContinueTheTimeLine)
{
    struct Case {
        double segmentStart, firstStart, frameMs, firstFrameMs;
        std::int64_t ms;
    };
    const Case cases[] = {
        {100, 100, 200, 0, 200},
        {160, 100, 0, 0, 60000},
        {160, 100, 250.9, 50, 60200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moviePresentationMs(c.segmentStart, c.firstStart, c.frameMs, c.firstFrameMs), c.ms);
}

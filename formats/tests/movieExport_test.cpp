// Movie export: presentation times at a speed, checked with ffprobe, and the
// image left on its frame.
#include <gtest/gtest.h>

#include "formats/movieExport.h"
#include "formats/tests/writerTestSupport.h"
#include "foundation/fileT.h"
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

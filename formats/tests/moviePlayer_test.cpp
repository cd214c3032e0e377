// The movie player window: its size and title, the seek rules of the time
// link, saving a copy and dragging the window out.
#include <gtest/gtest.h>

#include <chrono>

#include "formats/AVMovieWindowController.h"
#include "formats/tests/movieTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

double nowUnix()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct MoviePlayer : ::testing::Test {
    kdtest::TempFolder temp;
    std::string plain = temp.path("other.mp4"), own = temp.path("own.mov");
    void SetUp() override
    {
        if (!movietest::haveFfmpeg())
            GTEST_SKIP() << "the ffmpeg command is needed to make the movies";
        ASSERT_TRUE(movietest::greyStepMovie(plain, 20, "10"));  // 2 s
        ASSERT_TRUE(movietest::greyStepMovie(own, 20, "10", 6,
                                             {"-movflags", "use_metadata_tags", "-metadata",
                                              "com.apple.quicktime.software=Kelv Desk", "-metadata",
                                              "creation_time=2026-01-01T03:04:05.5Z"}));
    }
};

int shownStep(const AVMovieWindowController& w)
{
    const QImage& p = w.playerView()->picture();
    return p.isNull() ? -1 : movietest::greyStepIndex(qRed(p.pixel(p.width() / 2, p.height() / 2)));
}

} // namespace

TEST_F(MoviePlayer, WindowShowsTheMovieUnderItsName)
{
    AVMovieWindowController w(plain);
    EXPECT_EQ(w.windowTitle().toStdString(), "other.mp4");
    EXPECT_EQ(w.playerView()->picture().size(), QSize(64, 48));
    EXPECT_EQ(shownStep(w), 0);
    EXPECT_FALSE(w.creationDate());

    // A copy under a new name renames the window; a failed copy changes nothing.
    const std::string copy = temp.path("copy.mp4");
    EXPECT_TRUE(w.saveCopyTo(copy));
    EXPECT_EQ(w.windowTitle().toStdString(), "copy.mp4");
    EXPECT_EQ(kdtest::readFileBytes(copy), kdtest::readFileBytes(plain));
    EXPECT_FALSE(w.saveCopyTo(temp.path("no/such/folder/x.mp4")));
    EXPECT_EQ(w.windowTitle().toStdString(), "copy.mp4");

    // Dragged out: the item it came from and the movie's file.
    kv::host::PasteboardWriter item;
    item.data.emplace_back("application/x-kelvdesk.movie", std::vector<std::uint8_t>{1, 2, 3});
    AVMovieWindowController dragged(plain, item);
    const kv::host::PasteboardWriters out = dragged.pasteboardWriters();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].data.size(), 2u);
    EXPECT_EQ(out[0].data[0], item.data[0]);
    EXPECT_EQ(out[0].data[1].first, "text/uri-list");
}

TEST_F(MoviePlayer, SeeksFollowTheMoviesStartAndStayInsideIt)
{
    AVMovieWindowController w(own);
    ASSERT_TRUE(w.creationDate());
    const double top = 1767236645.5;
    EXPECT_DOUBLE_EQ(w.topUnixSec(), top);

    struct Case {
        double sec, unixSec;
        int status;
        double shownAt;  // -1: the player stays where it was
    } cases[] = {
        {1.25, 0, 0, 1.25},        // relative time
        {0.5, top, 0, 0.5},        // from the movie's own start
        {0.0, top + 2.0, 0, 2.0},  // exactly the end is accepted
        {0.0, top + 3.0, 256, -1}, // one second later is not
        {1.0, top - 5.0, 256, -1}, // nor before the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec + c.unixSec);
        const double before = w.curRelSec();
        EXPECT_EQ(w.seekToSec(c.sec, c.unixSec), c.status);
        EXPECT_DOUBLE_EQ(w.curRelSec(), c.shownAt < 0 ? before : c.shownAt);
    }
    ASSERT_EQ(w.seekToSec(1.25, 0), 0);
    EXPECT_EQ(shownStep(w), 12);

    // A movie of another program starts now: a sequence's earlier start lands outside.
    AVMovieWindowController other(plain);
    EXPECT_NEAR(other.topUnixSec(), nowUnix(), 5);
    EXPECT_EQ(other.seekToSec(0.5, nowUnix() - 3600), 256);
}

// The movie player window: its size and title, the seek rules of the time
// link, saving a copy and dragging the window out, and the time links it
// shares with image sequences.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QEvent>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "formats/AVMovieWindowController.h"
#include "formats/tests/movieTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtMoviePlayer.h"
#include "platform/qt/testing/qtTesting.h"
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

// The start of the movie this program wrote (its creation_time above).
constexpr double ownMovieTop = 1767236645.5;

// An image sequence of 20 frames 100 ms apart that can be positioned by time,
// starting half a second before the movie.
struct TimedImage : BioImage {
    TimedImage() : BioImage(1)
    {
        setupFormat({1, 1}, 1, 4, 4, 1, 20, 1);
        fixedInterval = 100;
        exp_time = std::int64_t(ownMovieTop - 0.5);
    }
    int handleMessage(messageT* m) override { return m->code == 31096 ? 0 : 270; }
};

// Another time-based window that counts how often it is moved.
struct CountingWindow : TimeBasedWindow {
    std::vector<std::pair<double, double>> seeks;
    ImageLink link;
    CountingWindow() { link.ownerController = this; }
    double curRelSec() override { return 0; }
    double topUnixSec() override { return 0; }
    int seekToSec(double sec, double fromUnixSec) override
    {
        seeks.push_back({sec, fromUnixSec});
        return 0;
    }
    ImageLink* seqLink() override { return &link; }
};

// The user drags the player's position slider to a thousandth of the movie.
void dragPlayerTo(AVMovieWindowController& w, int permille)
{
    auto* slider = w.findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    slider->setSliderDown(true);
    slider->setSliderPosition(permille);
    slider->setSliderDown(false);
}

bool listed(const void* window)
{
    if (!timeBasedWindows)
        return false;
    const std::vector<TimeBasedWindow*> all = timeBasedWindows();
    return std::any_of(all.begin(), all.end(), [&](TimeBasedWindow* t) { return (const void*)t == window; });
}

void openWindow(BioImage& im)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    BioImageNS::install();
    const std::string title = "cells";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
}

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

TEST_F(MoviePlayer, TheSavePanelCopiesUnderTheChosenNameAndADragNeedsAMove)
{
    AVMovieWindowController w(plain);
    w.saveAs();
    auto* panel = w.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("*.mp4")});
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    const std::string chosen = temp.path("chosen.mp4");
    panel->selectFile(QString::fromStdString(chosen));
    static_cast<QDialog*>(panel)->accept();  // OK
    EXPECT_EQ(kdtest::readFileBytes(chosen), kdtest::readFileBytes(plain));
    EXPECT_EQ(w.windowTitle().toStdString(), "chosen.mp4");

    // The window is dragged out once the mouse moved with the button down; a click is no drag.
    int drags = 0;
    MoviePlayerViewNS& view = *w.playerView();
    view.dragOut = [&] { ++drags; };
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    };
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {11, 10}, Qt::LeftButton);
    EXPECT_EQ(drags, 0);
    mouse(QEvent::MouseMove, {40, 30}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {60, 40}, Qt::LeftButton);
    EXPECT_EQ(drags, 1);
    mouse(QEvent::MouseButtonRelease, {60, 40}, Qt::NoButton);
    mouse(QEvent::MouseMove, {90, 40}, Qt::NoButton);
    EXPECT_EQ(drags, 1);
}

TEST_F(MoviePlayer, SeeksFollowTheMoviesStartAndStayInsideIt)
{
    AVMovieWindowController w(own);
    ASSERT_TRUE(w.creationDate());
    const double top = ownMovieTop;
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

TEST_F(MoviePlayer, AnImageAndThePlayerFollowEachOtherThroughTheirLinks)
{
    OwnPrefs prefs;
    Pref(kv::Value("autoSeqLink")).setValue(kv::Value(false));
    TimedImage im;
    openWindow(im);
    auto* player = new AVMovieWindowController(own);  // deletes itself when closed
    QPointer<AVMovieWindowController> alive(player);
    const void* playerWindow = static_cast<TimeBasedWindow*>(player);
    EXPECT_TRUE(listed(playerWindow));
    EXPECT_TRUE(listed(im.overlayLink2.controller()));
    EXPECT_EQ(player->timeWindowTitle(), "own.mov");
    ImageLink* movie = player->seqLink();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->owner, nullptr);
    EXPECT_EQ(movie->ownerController, playerWindow);
    EXPECT_EQ(movie->absoluteTime, 1);

    // The image drives the movie by absolute time, with the movie's offset:
    // frame 10 is 1 s into the image, 0.5 s into the movie, plus 0.25 s.
    ASSERT_EQ(linkImages(im.overlayLink2, movie), 0);
    movie->timeOffset = 0.25;
    im.setCurrentFrame(10, true);
    EXPECT_NEAR(player->curRelSec(), 0.75, 1e-6);
    movie->absoluteTime = 0;
    im.setCurrentFrame(4, true);
    EXPECT_NEAR(player->curRelSec(), 0.65, 1e-6);
    dragPlayerTo(*player, 100);  // the movie follows; it does not drive the image back
    EXPECT_EQ(im.currentFrame, 4);
    EXPECT_EQ(linkImages(*movie, &im.overlayLink2), 256);  // no cycle

    // The other way round the movie drives the image by the image's own settings.
    ASSERT_EQ(unlinkImages(im.overlayLink2, movie), 0);
    ASSERT_EQ(linkImages(*movie, &im.overlayLink2), 0);
    im.overlayLink2.timeOffset = 0.2;
    dragPlayerTo(*player, 500);  // 1 s
    EXPECT_EQ(im.currentFrame, 12);
    ASSERT_EQ(player->seekToSec(0.5, 0), 0);
    EXPECT_EQ(im.currentFrame, 7);

    // A second sequence follows the movie and goes first: the movie forgets it.
    auto second = std::make_unique<TimedImage>();
    ASSERT_EQ(linkImages(second->overlayLink2, movie), 0);
    EXPECT_EQ(movie->source, &second->overlayLink2);
    second.reset();
    EXPECT_EQ(movie->source, nullptr);
    EXPECT_EQ(movie->followers, 0);

    // Closing the player takes it off the list and ends its links.
    ASSERT_EQ(im.overlayLink2.source, movie);
    player->close();
    EXPECT_FALSE(listed(playerWindow));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(im.overlayLink2.source, nullptr);
    EXPECT_EQ(im.overlayLink2.followers, 0);
    im.setCurrentFrame(3, true);  // nothing left to move
    im.close();
}

TEST_F(MoviePlayer, AutoLinkMovesThePlayerAndThePlayerMovesTheOthersWithoutEcho)
{
    OwnPrefs prefs;  // "autoSeqLink" is on by default
    TimedImage im;
    openWindow(im);
    AVMovieWindowController player(own);
    CountingWindow other;
    addTimeBasedWindow(other);
    im.setCurrentFrame(10, true);
    EXPECT_NEAR(player.curRelSec(), 0.5, 1e-6);
    ASSERT_EQ(other.seeks.size(), 1u);  // from the image alone, not again from the player
    EXPECT_EQ(other.seeks[0].first, 1.0);

    dragPlayerTo(player, 750);  // 1.5 s
    ASSERT_EQ(other.seeks.size(), 2u);
    EXPECT_DOUBLE_EQ(other.seeks[1].first, 1.5);
    EXPECT_DOUBLE_EQ(other.seeks[1].second, ownMovieTop);
    removeTimeBasedWindow(other);
    im.close();
}

TEST_F(MoviePlayer, PlaysByTheClockStopsOnTheExactFrameAndStepsFrameByFrame)
{
    AVMovieWindowController w(plain);  // 20 frames at 10 a second
    ASSERT_NE(w.playback(), nullptr);
    // Sound only where the computer lists an output.
    EXPECT_EQ(w.playback()->hasSound(), kv::qt::hasSoundOutput());

    // Played for about half a second, it is about half a second in.
    w.play();
    QElapsedTimer clock;
    clock.start();
    while (w.curRelSec() < 0.5 && clock.elapsed() < 5000)
        QTest::qWait(10);
    const double elapsed = clock.elapsed() / 1000.0;
    EXPECT_TRUE(w.isPlaying());
    EXPECT_GE(w.curRelSec(), 0.5);
    EXPECT_NEAR(elapsed, 0.5, 0.35);  // the movie's own speed, not as fast as frames decode

    // Stopped, the window shows the exact frame of its time.
    w.pause();
    EXPECT_FALSE(w.isPlaying());
    const double at = w.curRelSec();
    EXPECT_EQ(shownStep(w), int(std::floor(at * 10 + 1e-9)));

    // One frame on and back, exact to the frame; the first and last frames stop there.
    ASSERT_EQ(w.seekToSec(0.5, 0), 0);
    w.stepFrame(1);
    EXPECT_NEAR(w.curRelSec(), 0.6, 1e-6);
    EXPECT_EQ(shownStep(w), 6);
    w.stepFrame(-1);
    w.stepFrame(-1);
    EXPECT_NEAR(w.curRelSec(), 0.4, 1e-6);
    EXPECT_EQ(shownStep(w), 4);
    ASSERT_EQ(w.seekToSec(0, 0), 0);
    w.stepFrame(-1);
    EXPECT_EQ(shownStep(w), 0);
    ASSERT_EQ(w.seekToSec(1.9, 0), 0);
    w.stepFrame(1);
    EXPECT_EQ(shownStep(w), 19);
}

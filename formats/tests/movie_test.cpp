// Movie files as image sequences: the sampling at 33 frames a second, the
// exact frame at each time against ffprobe's frame times, frames extracted
// once, the time stamp of movies this program wrote, and the zoom.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <QCoreApplication>
#include <QProgressBar>

#include "formats/MovieDecoder.h"
#include "formats/SeqImageMovie.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "formats/tests/movieTestSupport.h"
#include "foundation/log.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/pixels/pixelType.h"
#include "platform/dispatch.h"
#include "platform/alertHost.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

#define REQUIRE_FFMPEG() \
    if (!movietest::haveFfmpeg()) \
    GTEST_SKIP() << "the ffmpeg and ffprobe commands are needed to make the movies"

// A movie made ready as the window's loading would.
bool readyMovie(SeqImageMovie& m, const std::string& path)
{
    m.setFilePath(path);
    return m.openPlayer() && m.readyStep() == 0;
}

// Whether FFmpeg's codec library is mapped into this process.
bool codecLibraryMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libavcodec.so") != std::string::npos)
            return true;
    return false;
}

std::string fixture(const std::string& name)
{
    return KD_SOURCE_DIR "/formats/tests/data/" + name;
}

// The Log's text while it lives.
class LogText : public kv::log::Sink {
public:
    LogText() : before_(kv::log::setSink(this)) {}
    ~LogText() override { kv::log::setSink(before_); }
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    kv::log::Sink* before_;
    std::string text_;
};

// The largest difference between the three planes of a movie's frame and
// RGBA bytes of the same picture.
int planesDifference(SeqImageMovie& m, std::int64_t frame, const std::vector<std::uint8_t>& rgba)
{
    const std::int64_t P = m.pixelsPerFrame();
    if (P <= 0 || rgba.size() != std::size_t(4 * P))
        return 256;
    int most = 0;
    for (int k = 0; k < 3; ++k) {
        const auto* p = static_cast<const std::uint8_t*>(m.frameData(frame, k, 0, 0));
        if (!p)
            return 256;
        for (std::int64_t i = 0; i < P; ++i)
            most = std::max(most, std::abs(int(p[i]) - int(rgba[std::size_t(4 * i + k)])));
    }
    return most;
}

int redAt(SeqImageMovie& m, std::int64_t frame)
{
    const auto* p = static_cast<const std::uint8_t*>(m.frameData(frame, 0, 0, 0));
    return p ? p[m.pixelsPerFrame() / 2] : -1;
}

// The ready step runs on a worker and hands the window's part to the main
// thread: both are waited for (until the deadline).
void waitUntilShown(SeqImageMovie& m, std::chrono::steady_clock::time_point deadline)
{
    while ((!m.isLoaded() || m.playerViewSize().x == 0) && std::chrono::steady_clock::now() < deadline) {
        kv::dispatch::drainMainQueue();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(Movie, FfmpegIsLoadedWhenTheFirstMovieOpens)
{
    REQUIRE_FFMPEG();
    // This needs a process in which no movie has opened yet. When an earlier
    // test of this process opened one (a run of several tests in one process),
    // the test runs again, alone, in a process of its own.
    if (codecLibraryMapped()) {
        const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
        const kdtest::ChildRun run =
            kdtest::runChild({std::filesystem::read_symlink("/proc/self/exe").string(), filter, "--gtest_repeat=1"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        return;
    }
    kdtest::TempFolder temp;
    const std::string path = temp.path("first.mp4");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x24:r=10:d=1", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", path}));
    EXPECT_FALSE(codecLibraryMapped());
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    EXPECT_TRUE(codecLibraryMapped());
    EXPECT_GT(redAt(m, 0), 200);
}

TEST(Movie, FrameCountAndIntervalFollowTheDuration)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    // 33 samples a second, at least 100, but never more than the movie's own frames.
    struct Case {
        double seconds;
        int rate;
        std::int64_t frames;
        std::int64_t intervalMs;
    } cases[] = {{2, 10, 20, 100}, {2, 100, 100, 20}, {10, 50, 330, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rate);
        const std::string path = temp.path("plain.mp4");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i",
                                       "color=c=gray:s=32x24:r=" + std::to_string(c.rate) +
                                           ":d=" + std::to_string(c.seconds),
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", path}));
        SeqImageMovie m;
        ASSERT_TRUE(readyMovie(m, path));
        EXPECT_EQ(m.frameCount(), c.frames);
        EXPECT_EQ(m.frameIntervalTicks, c.intervalMs);
        // the last sample lies at its share of the duration, rounded to whole milliseconds
        EXPECT_DOUBLE_EQ(m.frameTimeMs(c.frames - 1),
                         double(std::llround(double(c.frames - 1) * c.seconds * 1000 / double(c.frames))));
        EXPECT_EQ(m.wavelengthCount, 3);
        EXPECT_EQ(m.displayMode(), 8);
        EXPECT_EQ(m.subRect(0).s.x, 32);
        EXPECT_EQ(m.subRect(0).s.y, 24);
        EXPECT_TRUE(m.isLoaded());
        EXPECT_EQ(m.sourceFormat, 17);
    }
}

TEST(Movie, EveryTimeShowsTheFrameFfprobeGivesForIt)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("steps.mp4");
    // An odd rate, B-frames and short groups: times fall between frames and
    // decoding order is not presentation order.
    ASSERT_TRUE(movietest::greyStepMovie(path, 30, "30000/1001*0.25", 5));
    const std::vector<double> times = movietest::ffprobeFrameTimes(path);
    ASSERT_EQ(times.size(), 30u);

    MovieDecoder d;
    ASSERT_TRUE(d.open(path));
    // Forward, backward, exactly on and just beside frame starts, past the end.
    std::vector<double> asks = {0, times[3], times[3] - 0.001, times[3] + 0.001, times[20], times[1], times[29] + 5,
                                times[12] - 1e-4, times[13], times[14] + 0.0005, 0.0005};
    for (int k = 0; k < 29; ++k)
        asks.push_back((times[std::size_t(k)] + times[std::size_t(k) + 1]) / 2);
    std::vector<std::uint8_t> rgba;
    for (double t : asks) {
        SCOPED_TRACE(t);
        double actual = -1;
        ASSERT_TRUE(d.frameAt(t, rgba, actual));
        const int expected = movietest::frameShownAt(times, t);
        EXPECT_EQ(movietest::greyStepIndex(rgba[4 * (32 * 64 + 32)]), expected);
        EXPECT_NEAR(actual, times[std::size_t(expected)] - times[0], 1e-6);
    }

    // Through the image: frame i at i x the interval; a movie sampled frame by
    // frame shows each of its frames once, in order, though the frame times
    // are rounded to whole milliseconds (down as often as up).
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    for (std::int64_t f : {std::int64_t(0), std::int64_t(5), std::int64_t(99), std::int64_t(40), std::int64_t(41),
                           std::int64_t(7), m.frameCount() - 1}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(movietest::greyStepIndex(redAt(m, f)), movietest::frameShownAt(times, m.decodeSeconds(f)));
    }
    ASSERT_EQ(m.frameCount(), 30);
    for (std::int64_t f = 0; f < m.frameCount(); ++f)
        EXPECT_EQ(movietest::greyStepIndex(redAt(m, f)), f) << "frame " << f << " at " << m.frameTimeMs(f) << " ms";
}

// A sound track longer than the video (the file's duration) does not spread
// the samples of a movie sampled frame by frame past its frames.
TEST(Movie, AMovieWithALongerSoundTrackShowsEachFrameOnce)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("sound.mp4");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30", "-f", "lavfi", "-i",
                                   "anullsrc=r=8000:cl=mono", "-frames:v", "30", "-t", "1.6", "-vf",
                                   "geq=lum='20+7*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-pix_fmt",
                                   "yuv420p", "-c:a", "aac", path}));
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    ASSERT_EQ(m.frameCount(), 30);
    for (std::int64_t f = 0; f < m.frameCount(); ++f)
        EXPECT_EQ(movietest::greyStepIndex(redAt(m, f)), f) << "frame " << f << " at " << m.frameTimeMs(f) << " ms";
}

TEST(Movie, DamagedFirstFramesAreLookedForOnce)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("damaged.avi");
    // Motion JPEG at 10 frames a second: every frame is a keyframe of its own.
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=4", "-c:v", "mjpeg", path}));
    // The pictures of the first 16 frames are wiped: the first frame that
    // decodes is the one at 1.6 s.
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
    int wiped = 0;
    for (std::size_t i = 0; i + 10 < bytes.size() && wiped < 16; ++i)
        if (std::equal(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i) + 4, "00dc") &&
            bytes[i + 8] == 0xFF && bytes[i + 9] == 0xD8) {
            const std::uint32_t n = bytes[i + 4] | bytes[i + 5] << 8 | bytes[i + 6] << 16 | std::uint32_t(bytes[i + 7]) << 24;
            std::fill_n(bytes.begin() + std::ptrdiff_t(i) + 8, std::min<std::size_t>(n, bytes.size() - i - 8), 0);
            ++wiped;
        }
    ASSERT_EQ(wiped, 16);
    ASSERT_TRUE(kdtest::writeFileBytes(path, bytes));

    MovieDecoder d;
    ASSERT_TRUE(d.open(path));
    std::vector<std::uint8_t> rgba;
    double actual = -1;
    // Every time before the first good frame shows it; finding it seeks back
    // once, not again for each frame asked for.
    for (int k = 0; k <= 16; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(d.frameAt(k * 0.1, rgba, actual));
        EXPECT_NEAR(actual, 1.6, 1e-6);
    }
    EXPECT_LE(d.seekCount(), 2);
    for (int k : {15, 3, 0, 12}) {
        ASSERT_TRUE(d.frameTimeAt(k * 0.1, actual));
        EXPECT_NEAR(actual, 1.6, 1e-6);
    }
    EXPECT_LE(d.seekCount(), 2);
    ASSERT_TRUE(d.frameAt(2.55, rgba, actual));
    EXPECT_NEAR(actual, 2.5, 1e-6);

    // Asked first for a time late in the damaged frames, the search ends at
    // the start after a few seeks, and then no more.
    MovieDecoder late;
    ASSERT_TRUE(late.open(path));
    ASSERT_TRUE(late.frameTimeAt(1.5, actual));
    EXPECT_NEAR(actual, 1.6, 1e-6);
    EXPECT_LE(late.seekCount(), 4);
    const std::int64_t found = late.seekCount();
    for (int k = 0; k < 16; ++k)
        ASSERT_TRUE(late.frameTimeAt(k * 0.1, actual));
    EXPECT_EQ(late.seekCount(), found);
}

TEST(Movie, FramesAreExtractedOnceAndChannelsShareTheExtraction)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("slow.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(path, 12, "4"));  // 3 s at 4 frames a second
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    // Sampled frame by frame: sample k shows video frame k, the last one included.
    ASSERT_EQ(m.frameCount(), 12);
    const std::int64_t P = m.pixelsPerFrame();
    auto* c0 = static_cast<std::uint8_t*>(m.frameData(3, 0, 0, 0));
    ASSERT_NE(c0, nullptr);
    EXPECT_EQ(m.extractionCount(), 1);
    EXPECT_EQ(movietest::greyStepIndex(c0[0]), 3);
    EXPECT_EQ(m.frameData(3, 0, 0, 0), c0);
    EXPECT_EQ(m.frameData(3, 2, 0, 0), c0 + 2 * P);
    EXPECT_EQ(m.extractionCount(), 1);
    m.frameData(11, 1, 0, 0);
    EXPECT_EQ(m.frameData(11, 0, 0, 0), c0);
    EXPECT_EQ(m.extractionCount(), 2);
    EXPECT_EQ(movietest::greyStepIndex(c0[0]), 11);
}

TEST(Movie, AFrameReadOnOneThreadKeepsItsPixelsWhileAnotherThreadReadsAnother)
{
    // The time courses' worker reads a frame's pixels while the window draws
    // another frame: the worker's pixels stay those of its frame until it asks
    // for another.
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("two.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(path, 12, "4"));
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    kv::dispatch::Semaphore read(0), drawn(0);
    int workerFrame = -1, workerFrameLater = -1;
    std::thread worker([&] {
        const auto* p = static_cast<const std::uint8_t*>(m.frameData(3, 0, 0, 0));
        workerFrame = p ? movietest::greyStepIndex(p[0]) : -1;
        read.signal();
        drawn.wait();
        workerFrameLater = p ? movietest::greyStepIndex(p[0]) : -1;
    });
    read.wait();
    const auto* shown = static_cast<const std::uint8_t*>(m.frameData(11, 0, 0, 0));
    drawn.signal();
    worker.join();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(movietest::greyStepIndex(shown[0]), 11);
    EXPECT_EQ(workerFrame, 3);
    EXPECT_EQ(workerFrameLater, 3);
}

TEST(Movie, OnlyMoviesThisProgramWroteGiveTheirTimeStamp)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    struct Case {
        const char* encoder;
        std::int32_t stamp;
    } cases[] = {{"Kelv Desk", 1767236645}, {"Other Recorder", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        const std::string path = temp.path("stamped.mov");
        ASSERT_TRUE(movietest::greyStepMovie(path, 4, "10", 6,
                                             {"-movflags", "use_metadata_tags", "-metadata",
                                              std::string("com.apple.quicktime.software=") + c.encoder, "-metadata",
                                              "creation_time=2026-01-01T03:04:05.5Z"}));
        SeqImageMovie m;
        ASSERT_TRUE(readyMovie(m, path));
        ASSERT_TRUE(m.movieInfo().software);
        EXPECT_EQ(*m.movieInfo().software, c.encoder);
        EXPECT_EQ(m.exp_time, c.stamp);
        EXPECT_EQ(m.exp_time_subsec, c.stamp ? 32768 : 0);
    }
    EXPECT_FALSE(parseIsoTime("yesterday"));
    EXPECT_DOUBLE_EQ(*parseIsoTime("1970-01-02T00:00:01+01:00"), 86401 - 3600);
}

TEST(Movie, SmallAndOddPicturesConvertWithinTheirBuffer)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    struct Case {
        int w, h;
        const char* pixelFormat;
    };
    // The sizes the export writes and odd ones: the converter's vector code
    // works in blocks wider than such rows.
    for (const Case c : {Case{10, 8, "yuv420p"}, Case{8, 6, "yuv420p"}, Case{7, 5, "yuv444p"}, Case{3, 3, "yuv444p"},
                         Case{33, 17, "yuv444p"}}) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(size);
        const std::string path = temp.path("small" + size + ".mp4");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i",
                                       std::string("color=c=white:s=64x48:r=5:d=0.6,format=") + c.pixelFormat +
                                           ",scale=" + std::to_string(c.w) + ":" + std::to_string(c.h),
                                       "-c:v", "libx264", "-pix_fmt", c.pixelFormat, path}));
        MovieDecoder d;
        ASSERT_TRUE(d.open(path));
        const std::size_t n = std::size_t(c.w) * std::size_t(c.h) * 4;
        // Room behind the picture, marked: the conversion keeps to the picture.
        std::vector<std::uint8_t> rgba(n + 4096, 0x5A);
        rgba.resize(n);
        for (double t : {0.0, 0.25, 0.5}) {
            double actual = -1;
            ASSERT_TRUE(d.frameAt(t, rgba, actual));
            ASSERT_EQ(rgba.size(), n);
            EXPECT_GE(rgba[n - 4], 250);  // the last pixel is white
            EXPECT_EQ(rgba[n - 1], 255);
            const std::uint8_t* spare = rgba.data() + n;
            EXPECT_EQ(std::count(spare, spare + 4096, std::uint8_t(0x5A)), 4096);
        }
    }
}

TEST(Movie, ZoomSizesThePictureAndBadFilesAreRefused)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("vga.mp4");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=640x480:r=5:d=0.4", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", path}));
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    m.setZoomPercent(50, false);
    EXPECT_EQ(m.playerViewSize().x, 320);
    EXPECT_EQ(m.playerViewSize().y, 240);

    // The shown picture follows the current frame.
    m.setCurrentFrame(1, false);
    m.setNeedsDisplayInRect(nullptr);
    EXPECT_DOUBLE_EQ(m.playerSeconds(), m.decodeSeconds(1));
    EXPECT_GT(m.playerSeconds(), 0);

    const std::string text = temp.path("not.mp4");
    std::ofstream(text) << "not a movie";
    SeqImageMovie bad;
    bad.setFilePath(text);
    EXPECT_FALSE(bad.openPlayer());
    EXPECT_EQ(bad.readyStep(), 256);
    EXPECT_FALSE(bad.isLoaded());
    EXPECT_EQ(bad.frameData(0, 0, 0, 0), nullptr);

    // A Matroska file that gives no frame count and claims 1e12 s would ask for
    // a time table of 132 TB: its two frames are counted, and it opens with
    // them over their own 0.4 s.
    const std::string longer = temp.path("long.mkv");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x24:r=5:d=0.4", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", longer}));
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(longer);
    const std::uint8_t durationId[] = {0x44, 0x89, 0x88};  // the segment's duration, an 8-byte float in ms
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(durationId), std::end(durationId));
    ASSERT_NE(at, bytes.end());
    const double ms = 1e15;
    std::uint64_t raw = 0;
    std::memcpy(&raw, &ms, 8);
    for (int k = 0; k < 8; ++k)
        at[3 + k] = std::uint8_t(raw >> (56 - 8 * k));
    kdtest::writeFileBytes(longer, bytes);
    SeqImageMovie huge;
    ASSERT_TRUE(readyMovie(huge, longer));
    EXPECT_EQ(huge.frameCount(), 2);
    EXPECT_NEAR(huge.frameTimeMs(1), 200, 34);

    installMediaFormatReaders();
    std::unique_ptr<BioImage> opened;
    PacketLocation l(path);
    ASSERT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frameCount(), 2);  // 0.4 s at 5 frames a second
    PacketLocation b(text);
    EXPECT_EQ(openFileDispatcher(b, &opened, true, nullptr, true), kStatusMessageStored);
}

// Movies of a few kilobytes whose sample tables are damaged while their
// headers state 1194 to 11930 hours (the .mov with its movie header's
// timescale 999, 250, 100; an .mp4 of 1408 hours): refused within what their
// bytes hold, without the gigabytes of frame times their durations would
// take; the window road shows the refusal as the road without one answers it.
TEST(MovieFiles, AMovieStatingMoreThanItsBytesHoldIsRefusedWithinThem)
{
    kdtest::TempFolder temp;
    struct Case {
        const char* fixture;
        std::uint32_t timescale;  // 0: as it is
    };
    std::vector<std::string> paths;
    for (const Case c : {Case{"movie-2974B.mov", 0}, Case{"movie-2974B.mov", 250}, Case{"movie-2974B.mov", 100},
                         Case{"movie-1814B.mp4", 0}}) {
        std::vector<std::uint8_t> bytes = kdtest::readFileBytes(KD_SOURCE_DIR "/formats/tests/data/" + std::string(c.fixture));
        ASSERT_FALSE(bytes.empty());
        if (c.timescale) {
            const std::uint8_t mvhd[] = {'m', 'v', 'h', 'd'};
            auto at = std::search(bytes.begin(), bytes.end(), std::begin(mvhd), std::end(mvhd));
            ASSERT_NE(at, bytes.end());
            for (int k = 0; k < 4; ++k)  // after version, flags, creation and modification times
                at[16 + k] = std::uint8_t(c.timescale >> (24 - 8 * k));
        }
        paths.push_back(temp.path(std::to_string(paths.size()) + "-" + c.fixture));
        kdtest::writeFileBytes(paths.back(), bytes);
    }
    installMediaFormatReaders();
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        kdtest::ResidentPeak peak;
        {
            SeqImageMovie m;
            EXPECT_FALSE(readyMovie(m, path));
            EXPECT_FALSE(m.isLoaded());
            EXPECT_EQ(m.frameTimeEntry(0), nullptr);
        }
        PacketLocation l(path);
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::filesystem::path(path).filename().string() + "\": The movie cannot be played.");
        if (peak.available())
            EXPECT_LT(peak.bytesAbove(), 64 << 20);
    }

    // In a window: the alert, and the window goes (no empty movie window).
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* before = kv::AlertHost::setCurrent(&alerts);
    BioImageNS::install();
    auto* movie = new SeqImageMovie;  // its window owns it once open
    const std::weak_ptr<const void> alive = movie->liveness();
    EXPECT_EQ(movie->open(paths[1]), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!alive.expired() || alerts.records().empty()) && std::chrono::steady_clock::now() < deadline) {
        kv::dispatch::drainMainQueue();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(alive.expired());
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "\"1-movie-2974B.mov\": The movie cannot be played.");
    kv::AlertHost::setCurrent(before);
    BioImage::makeImageWindowController = nullptr;
}

TEST(MovieFiles, FilesOfOtherProgramsGetTheirSampledFrames)
{
    KD_REQUIRE_TESTDATA(data);
    // Durations from ffprobe (the longest track): frames = max(100, trunc(33 x duration)),
    // but no more than the video's own frames (ffprobe's nb_frames): anim-1.mov
    // has 91 frames in 3.03 s, not 100.
    struct Case {
        const char* file;
        std::int64_t frames;
        int width, height;
    } cases[] = {{"cockatoo.mp4", 280, 1280, 720},
                 {"realshort.mp4", 36, 320, 240},
                 {"mov.mov", 166, 560, 320},
                 {"anim-1.mov", 91, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SeqImageMovie m;
        ASSERT_TRUE(readyMovie(m, data + "/movies/" + c.file));
        EXPECT_EQ(m.frameCount(), c.frames);
        EXPECT_EQ(m.subRect(0).s.x, c.width);
        EXPECT_EQ(m.subRect(0).s.y, c.height);
        EXPECT_EQ(m.exp_time, 0);
        EXPECT_NE(m.frameData(c.frames - 1, 2, 0, 0), nullptr);
    }
}

// The event search measures each square it tries and reads the values at once:
// a movie measured "now" has every frame's value in its plot when the call
// returns, even with a background run queued that no worker has started,
// as when every worker waits for the main thread.
TEST(MovieTimeCourses, MeasuredNowTheyAreInThePlotWhenTheCallReturns)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("steps.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(path, 12, "10"));
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    ASSERT_NE(m.raw1Plot, nullptr);
    m.rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 8, 8)));
    ASSERT_EQ(m.raw1Plot->allocateValues(false), 0);

    // Hold every worker of the pool, so a background run stays queued.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency()) * 2;
    std::atomic<bool> release{false};
    std::atomic<unsigned> held{0};
    std::vector<std::thread> holders;
    holders.emplace_back([&] {
        kv::dispatch::parallelFor(workers, [&](std::size_t, std::size_t) {
            ++held;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (held.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(m.calcRoiTimeCourses(), 0);  // a background run, queued
    EXPECT_EQ(m.calcRoiTimeCoursesNow(), 0);
    for (std::int64_t f = 0; f < 12; ++f)
        EXPECT_EQ(m.raw1Plot->storedValue(0, f, 0), float(redAt(m, f))) << f;
    release = true;
    for (std::thread& t : holders)
        t.join();
    kv::dispatch::drainMainQueue();
}

TEST(MovieWindow, TheOpenedWindowMakesTheMovieReady)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("shown.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(path, 20, "10"));
    BioImageNS::install();
    auto* movie = new SeqImageMovie;  // its window owns it once open
    EXPECT_EQ(movie->open(path), 0);
    ASSERT_TRUE(movie->hasController());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    waitUntilShown(*movie, deadline);
    ASSERT_TRUE(movie->isLoaded());
    EXPECT_EQ(movie->frameCount(), 20);
    EXPECT_EQ(movie->playerViewSize().x, 64);
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), movie);

    // Time courses show their progress along the window's bottom edge until done.
    movie->rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 8, 8)));
    ASSERT_EQ(movie->calcRoiTimeCourses(), 0);
    auto* controller = dynamic_cast<wincNS*>(movie->nsWindowController);
    ASSERT_NE(controller, nullptr);
    auto* bar = controller->widget()->findChild<QProgressBar*>(QStringLiteral("progressIndicatorBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 19);
    while (!bar->isHidden() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
        kv::dispatch::drainMainQueue();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->value(), bar->maximum());
    movie->close();
    QCoreApplication::processEvents();
    BioImage::makeImageWindowController = nullptr;
}

TEST(MovieWindow, TheReadyWindowShowsTheWholePictureAsFarAsTheScreenTakes)
{
    // The window opens before the movie's size is known, sized for an empty
    // picture; once the movie is ready it grows to show the whole picture, or
    // as much of it as the screen takes.
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    BioImageNS::install();
    const struct Case {
        const char* size;
        int width, height;
    } cases[] = {{"200x320", 200, 320}, {"2400x1800", 2400, 1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = temp.path(std::string("picture-") + c.size + ".mp4");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", std::string("color=c=gray:s=") + c.size + ":r=10:d=0.3",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", path}));
        auto* movie = new SeqImageMovie;  // its window owns it once open
        ASSERT_EQ(movie->open(path), 0);
        waitUntilShown(*movie, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        ASSERT_TRUE(movie->isLoaded());
        QCoreApplication::processEvents();
        kv::host::Window* window = movie->window();
        ASSERT_NE(window, nullptr);
        const kv::host::Rect screen = window->screenVisibleFrame(), frame = window->frame();
        const windowRect shown = movie->visibleRect();
        if (c.width + 100 < std::abs(screen.w) && c.height + 100 < std::abs(screen.h)) {
            EXPECT_EQ(std::abs(shown.s.x), c.width);
            EXPECT_EQ(std::abs(shown.s.y), c.height);
        } else {
            // The window fills the screen's height and stays on it.
            EXPECT_LE(std::abs(frame.w), std::abs(screen.w));
            EXPECT_LE(std::abs(frame.h), std::abs(screen.h));
            EXPECT_GE(std::abs(frame.h), std::abs(screen.h) - 16);
            EXPECT_GE(frame.x, screen.minX());
            EXPECT_LE(frame.y + std::abs(frame.h), screen.maxY());
        }
        movie->close();
        QCoreApplication::processEvents();
    }
    BioImage::makeImageWindowController = nullptr;
}

// A movie that notes whether its geometry or timing was set off the main thread.
struct WatchedMovie : SeqImageMovie {
    WatchedMovie() : BioImage(kPixelU8) {}
    std::atomic<bool> changedOffMain{false};
    int setSubRect(const rectT<int>& r) override
    {
        note();
        return SeqImageMovie::setSubRect(r);
    }
    void setFrameIntervalTicks(std::int64_t n) override
    {
        note();
        SeqImageMovie::setFrameIntervalTicks(n);
    }
    void note()
    {
        if (!kv::dispatch::isMainThread())
            changedOffMain = true;
    }
};

TEST(MovieWindow, TheReadyStepOnAWorkerLeavesTheMovieToTheMainThread)
{
    // The window draws the movie on the main thread while the ready step runs
    // on a worker: the step decodes there, and the movie changes only on the
    // main thread.
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("worker.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(path, 20, "10"));
    WatchedMovie m;
    m.setFilePath(path);
    ASSERT_TRUE(m.openPlayer());
    std::atomic<bool> done{false};
    int status = -1;
    std::thread worker([&] {
        status = m.readyStep();
        done = true;
    });
    while (!done.load())
        kv::dispatch::drainMainQueue();
    worker.join();
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(m.changedOffMain.load());
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(m.frameCount(), 20);
    EXPECT_EQ(m.subRect(0).s.x, 64);
}

TEST(Movie, ConversionOnManyThreadsGivesThePixelsOfOne)
{
    // The RGBA conversion runs in row slices on many threads; every picture
    // format gives the same bytes as one thread converting the whole picture.
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const char* const formats[] = {"yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuv420p10le", "rgb24", "gray"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const std::string path = temp.path(std::string(format) + ".mkv");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=1", "-c:v", "ffv1",
                                       "-pix_fmt", format, path}));
        std::vector<std::vector<std::uint8_t>> frames[2];
        for (int run = 0; run < 2; ++run) {
            const kdtest::KeptValue keep(MovieDecoder::conversionThreads);
            MovieDecoder::conversionThreads = run == 0 ? 1 : 8;
            MovieDecoder d;
            ASSERT_TRUE(d.open(path)) << d.error();
            for (double t : {0.0, 0.35, 0.8}) {
                std::vector<std::uint8_t> rgba;
                double actual = 0;
                ASSERT_TRUE(d.frameAt(t, rgba, actual));
                frames[run].push_back(std::move(rgba));
            }
        }
        EXPECT_TRUE(frames[0] == frames[1]);
    }
}

TEST(Movie, PlanesHoldTheRedGreenAndBlueOfTheConvertedPicture)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    struct Case {
        int w, h;
        std::int64_t spare;  // plane bytes behind the picture
    };
    // Rows of whole and cut vector steps, a picture of fewer pixels than one
    // step, and planes longer or shorter than the picture.
    for (const Case c : {Case{320, 240, 0}, Case{34, 18, 40}, Case{6, 4, 0}, Case{40, 30, -45}}) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(size);
        const std::string path = temp.path("planes" + size + ".mkv");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10:d=0.5", "-c:v", "ffv1",
                                       "-pix_fmt", "yuv444p", path}));
        MovieDecoder d;
        ASSERT_TRUE(d.open(path)) << d.error();
        ASSERT_EQ(d.info().width, c.w);
        ASSERT_EQ(d.info().height, c.h);
        const std::int64_t pixels = std::int64_t(c.w) * c.h, P = pixels + c.spare;
        std::vector<std::uint8_t> planes(std::size_t(3 * P), 0x5A);
        std::uint8_t* const p[3] = {planes.data(), planes.data() + P, planes.data() + 2 * P};
        for (double t : {0.0, 0.3}) {
            std::vector<std::uint8_t> rgba;
            double actual = -1, planeActual = -1;
            ASSERT_TRUE(d.frameAt(t, rgba, actual));
            ASSERT_TRUE(d.framePlanesAt(t, p, P, planeActual));
            EXPECT_EQ(planeActual, actual);
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                std::vector<std::uint8_t> expected(std::size_t(P), 0x5A);
                for (std::int64_t i = 0; i < std::min(pixels, P); ++i)
                    expected[std::size_t(i)] = rgba[std::size_t(4 * i + k)];
                EXPECT_EQ(std::mismatch(expected.begin(), expected.end(), p[k]).first - expected.begin(), P);
            }
        }
    }
}

TEST(Movie, RedrawsOfAFrameKeepItsPanelCounts)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("counts.mkv");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-c:v", "ffv1", "-pix_fmt",
                                   "yuv444p", path}));
    const kdtest::KeptValue keepShown(BioImage::histogramsShown);
    BioImage::histogramsShown = [](const BioImage&) { return true; };
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    ASSERT_EQ(m.renderFrame(-1), 0);
    ASSERT_FALSE(m.channelHists.stale);
    ASSERT_GE(m.channelHists.list.count(), 1);
    const std::vector<int> counted(m.channelHists.list.at(0)->counts.data(),
                                   m.channelHists.list.at(0)->counts.data() + m.channelHists.list.at(0)->counts.count());
    const int sentinel = 1000000;
    m.channelHists.list.at(0)->counts.data()[7] = sentinel;
    // A redraw of the frame shown (a drawn ROI, the zoom) renders without counting.
    m.setNeedsDisplayInRect(nullptr);
    ASSERT_EQ(m.renderFrame(-1), 0);
    EXPECT_EQ(m.channelHists.list.at(0)->counts.data()[7], sentinel);
    // Another frame, and the first again, are counted.
    m.setCurrentFrame(5, false);
    m.setNeedsDisplayInRect(nullptr);
    ASSERT_EQ(m.renderFrame(-1), 0);
    EXPECT_NE(m.channelHists.list.at(0)->counts.data()[7], sentinel);
    m.setCurrentFrame(0, false);
    m.setNeedsDisplayInRect(nullptr);
    ASSERT_EQ(m.renderFrame(-1), 0);
    EXPECT_TRUE(std::equal(counted.begin(), counted.end(), m.channelHists.list.at(0)->counts.data()));
}

// QuickTime movies of 624 to 648 bytes whose sample description states 16000
// x 16000 pixels ("Animation" samples of 8 bytes, which its decoder answers
// with a whole frame of 1 GB): refused at once, with the reason, in a few MB.
// A 16000 x 16000 MJPEG movie of 1 MB (the bytes can hold such a frame) whose
// JPEG scan is broken: its decoder reports the picture damaged, and the movie
// is refused as the picture road refuses that JPEG.
TEST(MovieFiles, APictureItsBytesCannotHoldOrADamagedOneIsRefused)
{
    installMediaFormatReaders();
    struct Case {
        std::string path;
        const char* error;  // the decoder's, or null when it opens
    };
    std::vector<Case> cases = {
        {fixture("movie-rle-16000.mov"), "The movie's pictures are 16000 x 16000 pixels, more than its 624 bytes can hold."},
        {fixture("movie-rle-16000-2f.mov"), "The movie's pictures are 16000 x 16000 pixels, more than its 632 bytes can hold."},
        {fixture("movie-rle-16000-4f.mov"), "The movie's pictures are 16000 x 16000 pixels, more than its 648 bytes can hold."}};
    kdtest::TempFolder temp;
    if (movietest::haveFfmpeg()) {
        // A 16 x 16 MJPEG movie whose JPEG and sample description are made to
        // state 16000 x 16000, with 1 MB of free space behind its atoms.
        const std::string path = temp.path("jpeg16000.mov");
        ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=16x16:r=10:d=0.1", "-c:v", "mjpeg",
                                       "-pix_fmt", "yuvj444p", path}));
        std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
        const std::uint8_t sof[] = {0xFF, 0xC0}, entry[] = {'j', 'p', 'e', 'g'};
        auto frame = std::search(bytes.begin(), bytes.end(), std::begin(sof), std::end(sof));
        auto description = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
        ASSERT_NE(frame, bytes.end());
        ASSERT_NE(description, bytes.end());
        for (auto at : {frame + 5, frame + 7, description + 28, description + 30}) {
            at[0] = 16000 >> 8;
            at[1] = 16000 & 0xFF;
        }
        const std::uint32_t pad = 1 << 20;
        const std::uint8_t head[] = {std::uint8_t(pad >> 24), std::uint8_t(pad >> 16), std::uint8_t(pad >> 8),
                                     std::uint8_t(pad), 'f', 'r', 'e', 'e'};
        bytes.insert(bytes.end(), std::begin(head), std::end(head));
        bytes.resize(bytes.size() + pad - 8, 0);
        ASSERT_TRUE(kdtest::writeFileBytes(path, bytes));
        cases.push_back({path, nullptr});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        kdtest::ResidentPeak peak;
        {
            MovieDecoder d;
            EXPECT_EQ(d.open(c.path), c.error == nullptr) << d.error();
            if (c.error) {
                EXPECT_EQ(d.error(), c.error);
            } else {
                EXPECT_EQ(d.info().width, 16000);
            }
            SeqImageMovie m;
            EXPECT_FALSE(readyMovie(m, c.path));
            EXPECT_EQ(m.playerError(), c.error ? c.error : "The movie's first picture cannot be decoded.");
            EXPECT_FALSE(m.isLoaded());
        }
        PacketLocation l(c.path);
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::filesystem::path(c.path).filename().string() + "\": The movie cannot be played.");
        if (peak.available()) {
            EXPECT_LT(peak.bytesAbove(), 64 << 20);
        }
    }
}

// A QuickTime movie of 3 frames whose sample tables state 2000 (the 1997
// missing samples point into its own headers and past its end), and an AVI
// of 10 frames whose headers state 2000: each opens with the frames its file
// holds, each frame ffmpeg's own decoding of it, and the Log says what the
// tables state.
TEST(MovieFiles, AMovieStatingFramesItsFileDoesNotHoldOpensWithThoseItHolds)
{
    REQUIRE_FFMPEG();
    struct Case {
        const char* file;
        std::int64_t frames;
        double seconds;  // the video's length
    };
    for (const Case c : {Case{"movie-n3-states-2000.mov", 3, 0.3}, Case{"movie-avi-states-2000.mov", 10, 1.0}}) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        MovieDecoder d;
        ASSERT_TRUE(d.open(path)) << d.error();
        EXPECT_EQ(d.info().frameCount, c.frames);
        EXPECT_EQ(d.info().statedFrameCount, 2000);
        EXPECT_NEAR(d.info().videoSeconds, c.seconds, 1e-9);

        LogText log;
        SeqImageMovie m;
        ASSERT_TRUE(readyMovie(m, path));
        ASSERT_EQ(m.frameCount(), c.frames);
        EXPECT_NE(log.text().find(std::string(c.file) + ": the movie states 2000 frames; its file holds " +
                                  std::to_string(c.frames) + "\n"),
                  std::string::npos)
            << log.text();
        const std::vector<std::vector<std::uint8_t>> expected =
            movietest::ffmpegRgbaFrames(path, d.info().width, d.info().height);
        ASSERT_EQ(std::int64_t(expected.size()), c.frames);
        for (std::int64_t f = 0; f < c.frames; ++f)
            EXPECT_LE(planesDifference(m, f, expected[std::size_t(f)]), 2) << "frame " << f;
    }
}

// Ten MJPEG frames at a track timescale of 1000 to 10000 and one tick each
// (1000 to 10000 frames a second), three of 2^31 - 1 s each at timescale 1,
// and 30 H.264 frames with B-frames at 3000 frames a second: frame i of the
// image is the movie's frame i, as ffmpeg decodes it, while the frame times
// the window shows keep to whole milliseconds as before.
TEST(Movie, AtThousandsOfFramesASecondEachFrameIsItsOwn)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    struct Case {
        std::string path;
        std::int64_t frames;
    };
    std::vector<Case> cases = {{fixture("movie-fps1000.mov"), 10}, {fixture("movie-fps1500.mov"), 10},
                               {fixture("movie-fps2000.mov"), 10}, {fixture("movie-fps10000.mov"), 10},
                               {fixture("movie-t-1-maxdelta.mov"), 3}};
    const std::string fast = temp.path("fast3000.mp4");
    ASSERT_TRUE(movietest::greyStepMovie(fast, 30, "3000", 6));
    cases.push_back({fast, 30});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SeqImageMovie m;
        ASSERT_TRUE(readyMovie(m, c.path));
        ASSERT_EQ(m.frameCount(), c.frames);
        const std::vector<std::vector<std::uint8_t>> expected =
            movietest::ffmpegRgbaFrames(c.path, m.movieInfo().width, m.movieInfo().height);
        ASSERT_EQ(std::int64_t(expected.size()), c.frames);
        for (std::int64_t f : {std::int64_t(0), c.frames - 1, std::int64_t(1)})  // out of order too
            EXPECT_LE(planesDifference(m, f, expected[std::size_t(f)]), 2) << "frame " << f;
        for (std::int64_t f = 0; f < c.frames; ++f)
            EXPECT_LE(planesDifference(m, f, expected[std::size_t(f)]), 2) << "frame " << f;
    }
    // The table of the window's frame times: i x 0.5 ms rounded.
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, fixture("movie-fps2000.mov")));
    for (std::int64_t f = 0; f < 10; ++f)
        EXPECT_EQ(m.frameTimeMs(f), std::round(0.5 * double(f))) << f;
}

// The RGBA conversion of a picture in bands of rows gives the bytes of the
// whole picture's conversion, in the pixel formats decoders give (subsampled
// chroma, planar and packed, 10-bit, a palette), with the last band shorter.
TEST(Movie, ConversionInBandsGivesThePixelsOfTheWholePicture)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    };
    const Case cases[] = {{"yuv420p.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}},
                          {"yuvj422p.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}},
                          {"yuv420p10le.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}},
                          {"nv12.avi", {"-c:v", "rawvideo", "-pix_fmt", "nv12"}},
                          {"pal8.mkv", {"-c:v", "png", "-pix_fmt", "pal8"}},
                          {"rgb24.mkv", {"-c:v", "ffv1", "-pix_fmt", "rgb24"}},
                          {"gray.mkv", {"-c:v", "ffv1", "-pix_fmt", "gray"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.path(c.name);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x250:r=10:d=0.3"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path);
        ASSERT_TRUE(movietest::ffmpeg(args));
        std::vector<std::uint8_t> whole[2], banded[2];
        for (const std::int64_t band : {std::int64_t(1) << 22, std::int64_t(320 * 16), std::int64_t(320 * 40)}) {
            SCOPED_TRACE(band);
            const kdtest::KeptValue keep(MovieDecoder::conversionBandPixels);
            MovieDecoder::conversionBandPixels = band;
            MovieDecoder d;
            ASSERT_TRUE(d.open(path)) << d.error();
            std::vector<std::uint8_t>* into = whole[0].empty() ? whole : banded;
            for (int k = 0; k < 2; ++k) {
                double actual = 0;
                ASSERT_TRUE(d.frameAt(0.1 * k, into[k], actual));
                if (into == banded) {
                    EXPECT_TRUE(banded[k] == whole[k]) << "frame " << k;
                }
            }
            std::vector<std::uint8_t> planes(3 * 320 * 250);
            std::uint8_t* const p[3] = {planes.data(), planes.data() + 320 * 250, planes.data() + 2 * 320 * 250};
            double actual = 0;
            ASSERT_TRUE(d.framePlanesAt(0.1, p, 320 * 250, actual));
            bool same = true;
            for (std::size_t i = 0; i < std::size_t(320 * 250); ++i)
                for (int k = 0; k < 3; ++k)
                    same = same && p[k][i] == whole[1][4 * i + std::size_t(k)];
            EXPECT_TRUE(same);
        }
    }
}

// A picture of 8000 x 6000 (192 MB as RGBA): its ready step, a frame's RGBA
// and its planes take no more than twice that beside what the process held,
// the decoder's own frames included: the picture is converted band by band,
// not copied whole beside the decoded frame and the caller's copy.
TEST(Movie, ALargePictureTakesAtMostTwiceItsDecodedSize)
{
    REQUIRE_FFMPEG();
    kdtest::TempFolder temp;
    const std::string path = temp.path("large.mov");
    ASSERT_TRUE(movietest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=8000x6000:r=10:d=0.1", "-frames:v", "1",
                                   "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", path}));
    const std::int64_t decoded = std::int64_t(8000) * 6000 * 4;
    {
        kdtest::ResidentPeak peak;
        if (!peak.available())
            GTEST_SKIP() << "the process's peak memory cannot be read here";
        MovieDecoder d;
        ASSERT_TRUE(d.open(path)) << d.error();
        std::vector<std::uint8_t> rgba;
        double actual = 0;
        ASSERT_TRUE(d.frameAt(0, rgba, actual));
        EXPECT_EQ(rgba.size(), std::size_t(decoded));
        EXPECT_LT(peak.bytesAbove(), 2 * decoded);
    }
    kdtest::ResidentPeak peak;
    SeqImageMovie m;
    ASSERT_TRUE(readyMovie(m, path));
    ASSERT_NE(m.frameData(0, 1, 0, 0), nullptr);
    EXPECT_LT(peak.bytesAbove(), 2 * decoded);
}

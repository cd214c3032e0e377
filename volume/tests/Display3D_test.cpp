/*
 * Checks the parameters, calculation scheduling, camera matrices and movie recording of the 3D
 * windows. A Window double replaces the calculation, the picture capture and the opening of a
 * finished movie; a gate holds its background task until a test releases it. Results come back
 * through the main dispatch queue, which a test has to drain itself, mostly by pumpUntil. The
 * movie fixture also replaces the shared clock and local time, so that snapshot times and file
 * names are exact, and puts the former ones back after each test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "containers/matrix4x4.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/keyed_archive.h"
#include "platform/tempFolder.h"
#include "platform/testing/childProcess.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DstructSkelton.h"

namespace {

// Runs what waits for the main thread until the condition holds (at most 5 s).
template <class F>
bool pumpUntil(F done)
{
    // The condition is asked again right after draining, so success costs no sleep, and once more
    // for the result, so a wait that ran out returns false. It can be called several times per
    // turn and must have no side effects.
    for (int i = 0; i < 5000 && !done(); ++i) {
        kv::dispatch::drainMainQueue();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A window whose calculation is a task that can be held at its start.
struct Window : Display3DstructSkelton {
    Window(SeqImage* im, const kv::Value* archived = nullptr) : Display3DstructSkelton(im, archived, "test3D", "test3DPref")
    {
        // Fixes the centre of the view at (200, 150), which the zoom test relies on.
        setViewBounds(rectT<double>(0, 0, 400, 300));
    }
    ~Window() override
    {
        // The task uses the gate members of this class, which are destroyed before the base
        // destructor runs, so it has to be finished here. Opening the gate comes first: the task
        // looks at the abort flag only when its wait is woken, and a held task would keep
        // abortCalcSync waiting.
        release();
        setDisposing(true);
        abortCalcSync();
    }
    std::string className() const override { return "TestWindow3D"; }
    void calc_mainbody() override
    {
        // Both records are written before the task is handed over, so they show the order of the
        // starts and not of the finishes.
        ++started;
        rough.push_back(calcRough);
        kv::dispatch::globalAsync([this] {
            // calcLock is held for the whole calculation, the gate lock only for the wait. It is
            // given back before finishCalc so that release() is not blocked by a calculation that
            // is finishing.
            std::lock_guard lk(calcLock);
            std::unique_lock g(gateLock);
            gateChanged.wait(g, [this] { return open || abortBackgroundCalcFlag; });
            g.unlock();
            finishCalc();
        });
    }
    void release()
    {
        {
            // Setting open under the lock keeps the change from falling between the waiter's test
            // and its sleep, where the notification would be lost. open stays true, so later
            // calculations pass without stopping.
            std::lock_guard g(gateLock);
            open = true;
        }
        gateChanged.notify_all();
    }
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h) override
    {
        w = 64;
        h = 48;
        // The grey level runs from 40 to 130 in steps of 10 and then starts again, so consecutive
        // frames differ.
        rgb.assign(std::size_t(w * h * 3), std::uint8_t(40 + 10 * (frames++ % 10)));
        return true;
    }
    void openMovieWindow(const std::string& path) override { opened = path; }
    int started = 0;
    int frames = 0;
    std::vector<bool> rough;
    std::string opened;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
};

struct Fixture : ::testing::Test {
    SeqImage seq;
    void SetUp() override { ASSERT_EQ(seq.setupFormat({1, 1}, 1, 32, 16, 1, 1, 10), 0); }
};

using Display3D = Fixture;

TEST_F(Display3D, MissingKeysGetDefaultsAndAnglesWrap)
{
    kv::Value given = kv::Value::dictionary();
    given.set("rotate1", kv::Value(45));
    kv::Bytes bytes;
    ASSERT_EQ(kv::archive::encode(given, bytes), 0);
    // The parameters go through the archive encoding, so the window gets bytes to decode, not a
    // dictionary.
    const kv::Value archived(std::move(bytes));
    // A window made from archived parameters keeps them.
    Window w(&seq, &archived);
    // The archived 45 survives, while rotate2, missing from the archive, is filled with the
    // default 20.
    EXPECT_EQ(w.param.get("rotate1").doubleValue(), 45);
    EXPECT_EQ(w.param.get("rotate2").doubleValue(), 20);
    Window fresh(&seq);
    EXPECT_EQ(fresh.param.get("rotate1").doubleValue(), 20);
    EXPECT_EQ(fresh.param.get("eyeZ").doubleValue(), 5000);
    EXPECT_EQ(fresh.param.get("zstackTo").intValue(), 10);
    EXPECT_FALSE(fresh.param.get("preferHiRes").boolValue());
    // Angles are kept in -180 .. 180 with the upper end left out: 190 - 360 = -170, -190 + 360 =
    // 170, and both 180 and 540 become -180.
    const struct {
        double typed, kept;
    } angles[] = {{190, -170}, {180, -180}, {-180, -180}, {-190, 170}, {540, -180}, {20, 20}};
    for (const auto& a : angles) {
        EXPECT_DOUBLE_EQ(fresh.action("rotate2", a.typed), a.kept) << a.typed;
        EXPECT_DOUBLE_EQ(fresh.param.get("rotate2").doubleValue(), a.kept) << a.typed;
    }
}

TEST_F(Display3D, CalculationsWhileOneRunsStartExactlyOneMore)
{
    seq.setLoaded(true);
    Window w(&seq);
    w.awakeFromNib();  // the first calculation: the rough pass
    ASSERT_EQ(w.started, 1);
    EXPECT_TRUE(w.calcRunning());
    // The gate is still closed, so the first calculation is certain to be running. Both requests
    // must merge into one later start.
    w.calc();
    w.calc();
    EXPECT_EQ(w.started, 1);  // the running flag belongs to the first
    w.release();
    // Both conditions are needed: the running flag alone could be seen clear between the end of
    // the first calculation and the start of the second.
    ASSERT_TRUE(pumpUntil([&] { return w.started >= 2 && !w.calcRunning(); }));
    for (int i = 0; i < 50; ++i) {  // let a wrong third start show itself
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(w.started, 2);
    ASSERT_EQ(w.rough.size(), 2u);
    EXPECT_TRUE(w.rough[0]);   // rough first
    EXPECT_FALSE(w.rough[1]);  // then the fine pass
}

TEST_F(Display3D, RenderedFramesRecalculateOnlyOutsideInteractiveChanges)
{
    seq.setLoaded(true);
    Window w(&seq);
    w.release();
    w.awakeFromNib();
    // The rough pass is followed by a fine one; both must be over before the count is taken, or a
    // late start would be mistaken for an answer to the message.
    ASSERT_TRUE(pumpUntil([&] { return !w.calcRunning() && w.started >= 2; }));
    const int before = w.started;
    messageT m;
    m.code = 31159;
    // The address travels as an integer, so it is converted to BioImage* first: a base class
    // pointer may differ from the SeqImage pointer, and the integer carries no type to correct it.
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(&seq)));
    seq.updateInProgress = 1;
    w.message(&m);
    EXPECT_EQ(w.started, before);
    seq.updateInProgress = 0;
    w.message(&m);
    // The start is counted right after the call, without draining the queue: the message itself
    // begins the calculation.
    EXPECT_EQ(w.started, before + 1);
}

TEST_F(Display3D, TrackballTurnsOnlyBeyondTheLeastAngle)
{
    Window w(&seq);
    w.setViewBounds(rectT<double>(0, 0, 1000, 1000));
    w.mouseDown({500, 500}, 0);
    ASSERT_TRUE(w.draggingView);
    w.firstMouseDragged = false;
    // A move of 0.0004 points stays below the least angle and must leave the parameter at exactly
    // 20; the move of 20 points that follows must change it.
    w.mouseDragged({500.0004, 500}, 0);
    EXPECT_EQ(w.param.get("rotate2").doubleValue(), 20);
    w.mouseDragged({520, 500}, 0);
    EXPECT_NE(w.param.get("rotate2").doubleValue(), 20);
    // The angles read back give the matrix they came from.
    float m[16];
    // setupRotate rebuilds mRotate from the angle parameters, so the matrix made by the drag is
    // copied first. The tolerance covers the rounding on the way through the angles.
    std::copy(w.mRotate, w.mRotate + 16, m);
    w.setupRotate();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(w.mRotate[i], m[i], 1e-4f) << i;
}

TEST_F(Display3D, CameraEyeCentreAndMatrices)
{
    Window w(&seq);
    // The eye parameters are 100 times the world coordinates: the default eyeZ of 5000 is 50 here.
    // The second eye is set 0.1 to the side.
    const auto e0 = w.worldEye(0), e1 = w.worldEye(1);
    EXPECT_FLOAT_EQ(e0[2], 50);
    EXPECT_FLOAT_EQ(e1[0], 0.1f);
    EXPECT_FLOAT_EQ(e1[2], 50);
    w.setUIeye({0, 3000, 4000});
    // (0, 3000, 4000) is 5000 long, so a distance of 2500 halves it to (0, 1500, 2000) and keeps
    // its direction.
    w.action("eyeD", 2500);
    const auto e = w.UIeye();
    EXPECT_NEAR(e[0], 0, 1e-3);
    EXPECT_NEAR(e[1], 1500, 1e-3);
    EXPECT_NEAR(e[2], 2000, 1e-3);
    // The look-at matrix takes the eye to the origin and the centre onto -z.
    float cam[16];
    w.mCamera(0, cam);
    const float* c = cam;
    // The matrix is stored column by column, with the translation in elements 12 to 14.
    auto applyTo = [c](float x, float y, float z) {
        return std::array<float, 3>{c[0] * x + c[4] * y + c[8] * z + c[12], c[1] * x + c[5] * y + c[9] * z + c[13],
                                    c[2] * x + c[6] * y + c[10] * z + c[14]};
    };
    // In world units the eye is at (0, 15, 20), a distance of 25 from the centre, which therefore
    // lands at z = -25.
    const auto eyeSeen = applyTo(0, 15, 20), centreSeen = applyTo(0, 0, 0);
    for (float v : eyeSeen)
        EXPECT_NEAR(v, 0, 1e-5);
    EXPECT_NEAR(centreSeen[0], 0, 1e-5);
    EXPECT_NEAR(centreSeen[1], 0, 1e-5);
    EXPECT_NEAR(centreSeen[2], -25, 1e-4);
    // Degenerate cameras and projections are the identity.
    float m[16];
    const float at[3] = {1, 2, 3}, up[3] = {0, 1, 0}, above[3] = {1, 7, 3};
    // With the eye on the centre there is no viewing direction to normalise.
    lookAtMatrix(at, at, up, m);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[12], 0);
    // Here the eye is straight above the centre, so the up vector is parallel to the view and
    // their cross product is zero.
    lookAtMatrix(above, at, up, m);
    EXPECT_EQ(m[5], 1);
    // Equal near and far planes would divide by zero. A usual perspective matrix has -1 in element
    // 11 and 0 in element 15, so these two tell it from the identity.
    perspectiveMatrix(45, 1, 3, 3, m);
    EXPECT_EQ(m[11], 0);
    EXPECT_EQ(m[15], 1);
}

TEST_F(Display3D, ZRangeClampsAndPanelsShareTheClipSpace)
{
    Window w(&seq);
    // The parameters count planes from 1, the results from 0. A start of 0 or a missing one means
    // the first plane, 99 is cut to the last of ten (index 9), and the reversed range 6 .. 2
    // shrinks to its start, index 5.
    const struct {
        kv::Value from, to;
        int z0, z1;
    } ranges[] = {{kv::Value(0), kv::Value(4), 0, 3}, {kv::Value(), kv::Value(99), 0, 9},
                  {kv::Value(6), kv::Value(2), 5, 5}, {kv::Value(3), kv::Value(7), 2, 6}};
    for (const auto& r : ranges) {
        if (r.from.isNull())
            w.param.remove("zstackFrom");
        else
            w.param.set("zstackFrom", r.from);
        w.param.set("zstackTo", r.to);
        w.prepareCalc();
        EXPECT_EQ(w.imgZfrom, r.z0);
        EXPECT_EQ(w.imgZto, r.z1);
        EXPECT_EQ(w.zN, r.z1 - r.z0 + 1);
    }
    SeqImage three;
    ASSERT_EQ(three.setupFormat({1, 1}, 1, 8, 8, 3, 1, 1), 0);
    three.setDisplayMode(0, false);
    Window p(&three);
    p.prepareCalc();
    p.param.set("binocularSw", kv::Value(true));
    p.setupMatrices();
    ASSERT_EQ(p.panelN, 3);
    // Clip space is 2 high, so three panels are 2/3 high each, with centres at -2/3, 0 and 2/3.
    // The binocular view halves the width, which puts the two eyes at x = -0.5 and 0.5.
    const float y[3] = {-2.0f / 3, 0, 2.0f / 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p.scaleShiftMatrixes[0][i][13], y[i], 1e-6) << i;
        EXPECT_FLOAT_EQ(p.scaleShiftMatrixes[0][i][12], -0.5f);
        EXPECT_FLOAT_EQ(p.scaleShiftMatrixes[1][i][12], 0.5f);
    }
}

TEST_F(Display3D, ZoomMovesTheEyeAlongTheMouseRay)
{
    Window w(&seq);
    // Scrolling down by 10 at the view's centre: the eye moves back by half
    // the eye-centre distance; a magnification of 0.5 brings it forward again.
    w.scrollWheel({200, 150}, 10);
    // The eye starts at 50 and moves back by 25; the magnification then gives 75 x 0.5 = 37.5.
    auto e = w.worldEye();
    EXPECT_NEAR(e[2], 75, 1e-3);
    EXPECT_NEAR(e[0], 0, 1e-4);
    const auto c = w.worldCenter();
    EXPECT_NEAR(c[2], 0, 1e-3);
    w.magnifyAtMouse({200, 150}, 0.5);
    e = w.worldEye();
    EXPECT_NEAR(e[2], 37.5, 1e-3);
    // Off centre the point under the mouse stays there: the eye moves sideways too.
    w.magnifyAtMouse({300, 150}, 0.5);
    // The mouse is 100 points right of the centre, so the eye has to move towards positive x.
    EXPECT_GT(w.worldEye()[0], 0);
}

TEST_F(Display3D, AtlasMaskAttenuatesPixelsOutsideTheRegions)
{
    Window w(&seq);
    w.regionCodeAt = [](int x, int, int) { return x < 2 ? 7 : 3; };
    std::uint8_t p8[4] = {250, 250, 250, 250};
    w.regionMask(p8, 1, rectT<int>(0, 0, 4, 1), 0, {7});
    // Pixels of region 7 stay as they are, others are divided by 100 and truncated: 250 gives 2.
    EXPECT_EQ(p8[0], 250);
    EXPECT_EQ(p8[2], 2);
    std::int16_t p16[2] = {-999, 500};
    w.regionMask(p16, 3, rectT<int>(2, 5, 2, 1), 0, {7});
    // The rectangle starts at x = 2, so both pixels lie outside region 7. Truncation is towards
    // zero: -999 gives -9, not -10.
    EXPECT_EQ(p16[0], -9);
    EXPECT_EQ(p16[1], 5);
}

// ---------------------------------------------------------------- movies

// A sink that records what reaches it, optionally taking its time.
struct RecordingSink : MovieFrameSink {
    struct Log {
        std::vector<std::int64_t> times;
        // Stays -1 unless finish is called, which is how a cancelled movie is recognised.
        std::int64_t end = -1;
        bool started = false;
    };
    // The recorder owns the sink and may destroy it before the test looks, so the log is shared
    // and outlives it.
    std::shared_ptr<Log> log;
    int delayMs;
    RecordingSink(std::shared_ptr<Log> l, int delay) : log(std::move(l)), delayMs(delay) {}
    kvStatus start(const std::string&, int, int) override
    {
        log->started = true;
        return 0;
    }
    kvStatus append(const std::uint8_t*, int, int, std::int64_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        log->times.push_back(ms);
        return 0;
    }
    kvStatus finish(std::int64_t endMs) override
    {
        log->end = endMs;
        return 0;
    }
};

struct MovieFixture : Fixture {
    double now = 100;
    std::function<double()> keptClock;
    std::function<std::unique_ptr<MovieFrameSink>()> keptSink;
    std::function<std::tm()> keptTime;
    void SetUp() override
    {
        Fixture::SetUp();
        keptClock = Display3DSkelton::clock();
        keptSink = Display3DSkelton::movieSinkMaker();
        keptTime = Display3DSkelton::localTime();
        // The lambda refers to this fixture, so TearDown must replace it before the fixture is
        // gone.
        Display3DSkelton::clock() = [this] { return now; };
        Display3DSkelton::localTime() = [] {
            std::tm t{};
            // std::tm counts years from 1900 and months from 0, so 124 and 4 appear as 24 and 05
            // in the file names.
            t.tm_year = 124;
            t.tm_mon = 4;
            t.tm_mday = 17;
            t.tm_hour = 13;
            t.tm_min = 45;
            t.tm_sec = 1;
            return t;
        };
    }
    void TearDown() override
    {
        Display3DSkelton::clock() = keptClock;
        Display3DSkelton::movieSinkMaker() = keptSink;
        Display3DSkelton::localTime() = keptTime;
    }
    // Holds Control, makes a view change at each time (seconds after the
    // start), releases Control at the end and waits for the movie.
    void record(Window& w, const std::vector<double>& changes, double end)
    {
        // Time moves only when now is set, so snapshot times do not depend on the speed of the
        // machine. The changes must be in ascending order.
        const double start = now;
        w.flagsChanged(kv::host::ModControl);
        for (double t : changes) {
            now = start + t;
            w.updateWithoutRecalc();
        }
        now = start + end;
        w.flagsChanged(0);
        ASSERT_TRUE(pumpUntil([&] { return !w.underMovieCreation; }));
    }
};

using Display3DMovies = MovieFixture;

TEST_F(Display3DMovies, NameFollowsTheIdentifierAndTheLocalTime)
{
    std::tm t = Display3DSkelton::localTime()();
    EXPECT_EQ(Display3DSkelton::movieFileName("A0001", t), "A0001_24_05_17_134501.mov");
    // The identifier is cut to 11 characters; in the next case a slash becomes an underscore, so
    // that a name cannot lead into another folder.
    EXPECT_EQ(Display3DSkelton::movieFileName("ABCDEFGHIJKLMN", t), "ABCDEFGHIJK_24_05_17_134501.mov");
    EXPECT_EQ(Display3DSkelton::movieFileName("A/B", t), "A_B_24_05_17_134501.mov");
}

TEST_F(Display3DMovies, SnapshotsCloserThan30msAreDroppedAndEveryOtherReachesASlowWriter)
{
    auto log = std::make_shared<RecordingSink::Log>();
    // Each frame takes 40 ms of real time while the test clock jumps ahead at once, so frames have
    // to queue up and none of the kept ones may be lost.
    Display3DSkelton::movieSinkMaker() = [log] { return std::make_unique<RecordingSink>(log, 40); };
    seq.setLoaded(true);
    Window w(&seq);
    w.release();
    w.awakeFromNib();
    ASSERT_TRUE(pumpUntil([&] { return !w.calcRunning(); }));
    record(w, {0.010, 0.035, 0.050, 0.070, 0.200}, 4.2);
    // 0 (the first), 35, 70 and 200 ms; 10 and 50 came too soon after the last kept one.
    EXPECT_EQ(log->times, (std::vector<std::int64_t>{0, 35, 70, 200}));
    EXPECT_EQ(log->end, 4200);
    EXPECT_FALSE(w.opened.empty());
    EXPECT_EQ(w.opened, w.moviePath());
    EXPECT_EQ(w.movieTextState, 1);
    ::unlink(w.opened.c_str());
}

TEST_F(Display3DMovies, ControlWithoutChangesWritesNoMovie)
{
    auto log = std::make_shared<RecordingSink::Log>();
    Display3DSkelton::movieSinkMaker() = [log] { return std::make_unique<RecordingSink>(log, 0); };
    Window w(&seq);
    w.flagsChanged(kv::host::ModControl);
    EXPECT_EQ(w.movieTextState, 2);
    w.flagsChanged(0);
    // With no snapshot taken there is nothing to write, so the state is back at once, without
    // draining the queue.
    EXPECT_FALSE(w.underMovieCreation);
    EXPECT_FALSE(log->started);
    EXPECT_EQ(w.movieTextState, 1);
}

TEST_F(Display3DMovies, MoviesGoExclusivelyIntoThePrivateFolderAndCancelledOnesLeaveNothing)
{
    const std::string folder = kv::userTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Files left by an earlier run would move the numbering on, so both expected names are removed
    // first.
    const std::string name = "Z0009_24_05_17_134501.mov";
    ::unlink((folder + "/" + name).c_str());
    ::unlink((folder + "/Z0009_24_05_17_134501_2.mov").c_str());
    const std::string first = createMovieFile(name);
    // The first file still exists, so the same name must give a new file with _2 rather than
    // overwrite it.
    const std::string second = createMovieFile(name);
    EXPECT_EQ(first, folder + "/" + name);
    EXPECT_EQ(second, folder + "/Z0009_24_05_17_134501_2.mov");
    ::unlink(first.c_str());
    ::unlink(second.c_str());
    EXPECT_EQ(createMovieFile("../escape.mov"), "");

    // Cancelling while the movie is written removes its file.
    auto log = std::make_shared<RecordingSink::Log>();
    // The sink maker is installed before the window exists, so the sink gets the address of this
    // pointer and follows it only when a frame arrives.
    Window* self = nullptr;
    Display3DSkelton::movieSinkMaker() = [log, &self] {
        struct CancellingSink : RecordingSink {
            Window** w;
            CancellingSink(std::shared_ptr<Log> l, Window** win) : RecordingSink(std::move(l), 0), w(win) {}
            kvStatus append(const std::uint8_t* p, int a, int b, std::int64_t ms) override
            {
                (*w)->movieCreationAbortFlag = true;
                return RecordingSink::append(p, a, b, ms);
            }
        };
        return std::make_unique<CancellingSink>(log, &self);
    };
    Window w(&seq);
    self = &w;
    const kv::Value before = w.param;
    record(w, {0.1, 0.2, 0.3}, 1);
    EXPECT_TRUE(w.opened.empty());
    // The abort came during a frame, and finish must not follow it.
    EXPECT_EQ(log->end, -1);
    EXPECT_EQ(w.param.get("rotate1"), before.get("rotate1"));
    ASSERT_FALSE(w.moviePath().empty());
    EXPECT_EQ(w.moviePath().rfind(folder + "/", 0), 0u);
    // moviePath still names the movie after the cancellation, but the file itself must be gone.
    EXPECT_NE(::access(w.moviePath().c_str(), F_OK), 0);
}

TEST_F(Display3DMovies, ARecordingOf4Point2SecondsEndsThere)
{
    if (kdtest::runChild({"/usr/bin/ffprobe", "-version"}).exitCode != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    // No sink maker is set here, so the recording goes through the fixture's unchanged one and
    // yields a real file for ffprobe to read.
    Window w(&seq);
    record(w, {0.5, 1.0, 2.0}, 4.2);
    ASSERT_FALSE(w.opened.empty());
    const kdtest::ChildRun probe =
        kdtest::runChild({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "default=nw=1",
                          w.opened});
    EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("width=64"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("height=48"), std::string::npos) << probe.out;
    // One frame for the start and one for each of the three changes.
    EXPECT_NE(probe.out.find("nb_read_frames=4"), std::string::npos) << probe.out;
    const auto at = probe.out.find("duration=");
    ASSERT_NE(at, std::string::npos);
    // The last frame comes at 2.0 s and must be held until Control is released at 4.2 s. The
    // offset 9 skips the text "duration=".
    EXPECT_NEAR(std::atof(probe.out.c_str() + at + 9), 4.2, 0.001) << probe.out;
    ::unlink(w.opened.c_str());
}

} // namespace

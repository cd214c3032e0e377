// The camera movie recorder against a camera without a driver, checked with ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "formats/BioImageMovieController.h"
#include "formats/MovieDecoder.h"
#include "formats/MovieRecorder.h"
#include "formats/MovieRecorderWindow.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "formats/tests/movieTestSupport.h"
#include "foundation/Pref.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/live/BioImageOnline.h"
#include "platform/alertHost.h"
#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingBus.h"
#include "platform/testing/unwritableTargets.h"

namespace {

// A camera whose frames are a gradient moving by one level per frame.
class GradientCamera : public BioImageOnline {
public:
    GradientCamera() : BioImage(2) { setupFormat({1, 1}, 2, 64, 48, 1, 1, 1); }
    int deviceStart(int, double) override
    {
        ++starts;
        return 0;
    }
    int deviceStop() override
    {
        ++stops;
        return 0;
    }
    int readFrame() override
    {
        auto* p = static_cast<std::uint16_t*>(frameData(0, 0, 0, 0));
        if (!p)
            return 256;
        for (int i = 0; i < 64 * 48; ++i)
            p[i] = std::uint16_t((i % 64) * 100 + 50 * reads);
        ++reads;
        return 0;
    }
    void resetDeviceState() override { ++resets; }
    std::atomic<int> starts{0}, stops{0}, reads{0}, resets{0};
};

std::string ffprobe(const std::string& args, const std::string& path)
{
    return kdtest::commandOutput("ffprobe -v error " + args + " -of default=noprint_wrappers=1 '" + path + "'");
}

// Waits on the main thread, serving the recorder's per-frame jobs meanwhile.
void waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 4000 && !done(); ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Fixture {
    kdtest::TempFolder temp;
    kdtest::ScopedEnv cache{"XDG_CACHE_HOME", nullptr};
    PrefStore store;
    Fixture() : cache("XDG_CACHE_HOME", temp.path("cache").c_str()) { PrefStore::setCurrent(&store); }
    ~Fixture() { PrefStore::setCurrent(nullptr); }
};

// The recorder window's toolkit and its layouts, with preferences of its own.
struct WindowFixture : Fixture {
    WindowFixture()
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    }
};

}  // namespace

TEST(MovieRecorder, FilesAreNamedAfterTheirStartAndCamera)
{
    kdtest::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(MovieRecorder::fileName(1767225600.0 + 3723.9, "Andor"), "260101_010203_Andor.mov");
    EXPECT_EQ(MovieRecorder::fileName(1798761599.0, "cam"), "261231_235959_cam.mov");
    EXPECT_EQ(MovieRecorder::frameTimeStamp(1767225600.0 + 3723.0895), "2026-01-01 01:02:03.089");
    EXPECT_EQ(MovieRecorder::frameTimeStamp(1798761599.9999), "2026-12-31 23:59:59.999");
}

TEST(MovieRecorder, TheTemporaryMovieIsAUniqueFileInThePrivateFolder)
{
    Fixture f;
    std::string first;
    {
        MovieRecorder a(std::make_unique<GradientCamera>());
        MovieRecorder b(std::make_unique<GradientCamera>());
        EXPECT_EQ(a.title(), b.title());
        ASSERT_FALSE(a.tempPath.empty());
        EXPECT_NE(a.tempPath, b.tempPath);  // both windows have the same title
        const std::filesystem::path folder = std::filesystem::path(a.tempPath).parent_path();
        EXPECT_EQ(folder.string().rfind(f.temp.path("cache"), 0), 0u) << folder;
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        first = a.tempPath;
        EXPECT_TRUE(std::filesystem::exists(first));
        // A written movie carries its codes in a sidecar beside it.
        ASSERT_EQ(kv::forks::writeFinderInfo(first, kv::forks::FinderInfo{}), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(first));  // removed with its recorder
    EXPECT_FALSE(std::filesystem::exists(kv::forks::sidecarPath(first)));  // and its sidecar with it
}

TEST(MovieRecorder, SettingsAndLinkMessages)
{
    Fixture f;
    MovieRecorder r(std::make_unique<GradientCamera>());
    EXPECT_EQ(r.bin(), 1);
    EXPECT_EQ(r.intervalMs(), 33);
    EXPECT_TRUE(r.params.get("autoGain").boolValue());
    r.setParam("intervalMs", 10);
    r.setParam("exposeMs", 20);
    r.setParam("bin", 2);
    auto& cam = static_cast<GradientCamera&>(r.camera());
    r.setupCamera();
    EXPECT_EQ(r.intervalMs(), 20);  // raised to the exposure
    EXPECT_EQ(cam.resets, 1) << "the camera is brought back to its start state first";
    EXPECT_EQ(cam.binning.x, 2);
    EXPECT_EQ(cam.binning.y, 2);
    r.setParam("bin", 1);
    r.setupCamera();

    kv::Value ask = kv::Value::dictionary();
    ask.set("message", std::string("quiryAvailability"));
    ask.set("from", std::string("copy-2"));
    const kv::Value answer = r.linkMessage(ask);
    EXPECT_EQ(*answer.get("message").asString(), "availability");
    EXPECT_EQ(*answer.get("to").asString(), "copy-2");
    EXPECT_EQ(*answer.get("title").asString(), r.camera().cameraName());

    r.setParam("intervalMs", 5);
    r.setParam("exposeMs", 1);
    kv::Value start = kv::Value::dictionary();
    start.set("message", std::string("startRecord"));
    ASSERT_EQ(r.linkMessage(start).isNull(), true);
    EXPECT_TRUE(r.isRunning());
    waitFor([&] { return r.framesWritten >= 2; });
    EXPECT_EQ(r.camera().frameTimeStampText().size(), 23u) << "the recorded frame's time stamp";
    EXPECT_EQ(r.run(false, false), 256);  // a run is going on
    kv::Value finish = kv::Value::dictionary();
    finish.set("message", std::string("finishRecord"));
    r.linkMessage(finish);
    r.waitForRun();
    EXPECT_FALSE(r.isRunning());
    EXPECT_TRUE(r.saveEnabled);  // a recording to the temporary movie
    EXPECT_EQ(r.camera().frameTimeStampText(), "") << "cleared after the recording";
}

namespace {
// A camera whose driver keeps two bytes of its own in the camera block.
class BlockCamera : public GradientCamera {
public:
    BlockCamera() : BioImage(2) {}
    int cameraParamsFromHeader(const std::uint8_t* block) override
    {
        applied.push_back({block[4], block[111]});
        return 0;
    }
    void cameraParamsToHeader(std::uint8_t* block) override
    {
        block[4] = setting;
        block[111] = std::uint8_t(setting + 1);
    }
    std::uint8_t setting = 0;
    std::vector<std::pair<int, int>> applied;
};
}  // namespace

// The stored settings carry the camera's 868-byte image header and its 112-byte
// hardware block (host byte order); a new recorder gives both back to its
// camera, and blocks that are too short are ignored.
TEST(MovieRecorder, TheCameraComesBackFromItsHeaderAndHardwareBlocks)
{
    Fixture f;
    std::string key;
    {
        auto camera = std::make_unique<BlockCamera>();
        camera->exposureTicks = 77;
        camera->setting = 9;
        MovieRecorder r(std::move(camera));
        r.putPref();
        key = r.prefKey();
    }
    const kv::Value stored = Pref(key).value();
    const kv::Bytes* header = stored.get("BioImageParam").asData();
    const kv::Bytes* hardware = stored.get("BioImageHardwareParam").asData();
    ASSERT_TRUE(header && hardware);
    ASSERT_EQ(header->size(), 868u);
    ASSERT_EQ(hardware->size(), 112u);
    std::int32_t type = 0;
    std::memcpy(&type, header->data() + 644, 4);
    EXPECT_EQ(type, 100) << "the camera type code in host order";
    EXPECT_EQ((*header)[648], 9);
    EXPECT_EQ((*header)[755], 10);
    for (int i = 649; i < 755; ++i)
        ASSERT_EQ((*header)[std::size_t(i)], 0) << i;
    EXPECT_TRUE(std::equal(hardware->begin(), hardware->end(), header->begin() + 644))
        << "the hardware block is the header's camera block";

    {
        auto camera = std::make_unique<BlockCamera>();
        BlockCamera* cam = camera.get();
        MovieRecorder again(std::move(camera));
        EXPECT_EQ(cam->exposureTicks, 77) << "the image header restored";
        EXPECT_EQ(cam->applied, (std::vector<std::pair<int, int>>{{9, 10}, {9, 10}}))
            << "the driver's bytes come from the header, then from the hardware block";
    }

    kv::Value shortened = stored;
    shortened.set("BioImageParam", kv::Value::data(header->data(), 867));
    shortened.set("BioImageHardwareParam", kv::Value::data(hardware->data(), 111));
    Pref(key).setValue(shortened);
    auto camera = std::make_unique<BlockCamera>();
    BlockCamera* cam = camera.get();
    const std::int64_t before = cam->exposureTicks;
    MovieRecorder ignored(std::move(camera));
    EXPECT_EQ(cam->exposureTicks, before);
    EXPECT_TRUE(cam->applied.empty());
}

TEST(MovieRecorder, RecordingsAreH264MoviesWithTheProgramsMetadata)
{
    if (!movietest::haveFfmpeg())
        GTEST_SKIP() << "ffprobe is needed to read the movies";
    Fixture f;
    auto camera = std::make_unique<GradientCamera>();
    GradientCamera* cam = camera.get();
    MovieRecorder r(std::move(camera));
    const std::string folder = f.temp.path("movies");
    std::filesystem::create_directories(folder);
    r.setParam("folderPath", folder);
    r.setParam("intervalMs", 10);
    r.setParam("exposeMs", 1);

    // Monitoring writes nothing.
    ASSERT_EQ(r.run(false, false), 0);
    waitFor([&] { return r.framesTaken >= 3; });
    r.stop();
    r.waitForRun();
    EXPECT_FALSE(r.saveEnabled);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(r.framesWritten, 0);

    ASSERT_EQ(r.run(true, true), 0);
    waitFor([&] { return r.framesWritten >= 12; });
    r.stop();
    r.waitForRun();
    EXPECT_EQ(cam->starts, cam->stops);
    EXPECT_FALSE(r.saveEnabled);  // saved straight into the folder
    ASSERT_EQ(r.lastStatus, 0);
    const std::string name = MovieRecorder::fileName(r.startSec, cam->cameraName());
    const std::string path = folder + "/" + name;
    ASSERT_EQ(r.lastMoviePath, path);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(r.framesDropped, 0);
    EXPECT_TRUE(r.detectionNotice.empty()) << "the program's face detector analyses the frames";

    const std::string stream = ffprobe("-count_frames -show_entries stream=codec_name,time_base,nb_read_frames", path);
    EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << stream;
    EXPECT_NE(stream.find("time_base=1/1000"), std::string::npos) << stream;
    EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(r.framesWritten)), std::string::npos) << stream;
    const std::string format = ffprobe("-show_entries format=format_name:format_tags", path);
    EXPECT_NE(format.find("format_name=mov"), std::string::npos) << format;
    EXPECT_NE(format.find("TAG:software=Kelv Desk"), std::string::npos) << format;
    EXPECT_NE(format.find("TAG:creation_time="), std::string::npos) << format;

    // A recording to the temporary movie can be saved afterwards.
    ASSERT_EQ(r.run(true, false), 0);
    waitFor([&] { return r.framesWritten >= 3; });
    r.stop();
    r.waitForRun();
    ASSERT_TRUE(r.saveEnabled) << r.lastStatus << " " << lastErrorMessage();
    const std::string saved = folder + "/saved.mov";
    ASSERT_TRUE(std::filesystem::exists(kv::forks::sidecarPath(r.tempPath)));
    EXPECT_EQ(r.saveAs(saved), 0);
    EXPECT_NE(ffprobe("-show_entries stream=codec_name", saved).find("h264"), std::string::npos);
    // The movie moves with its sidecar: nothing of it stays in the private folder.
    EXPECT_FALSE(std::filesystem::exists(kv::forks::sidecarPath(r.tempPath)));
    EXPECT_TRUE(std::filesystem::exists(kv::forks::sidecarPath(saved)));
}

namespace {
// A camera that refuses its first starts and may report a status of its own.
class StubbornCamera : public GradientCamera {
public:
    StubbornCamera() : BioImage(2) {}
    int deviceStart(int m, double s) override
    {
        GradientCamera::deviceStart(m, s);
        return refusals-- > 0 ? 256 : 0;
    }
    std::int32_t cameraStatusWord() const override { return status; }
    int refusals = 0;
    std::int32_t status = 0;
};
}  // namespace

// A camera that does not start is set up once more; a second refusal is
// shown with its alert, and a camera that reports a status of its own is left
// alone without a message.
TEST(MovieRecorder, ACameraThatDoesNotStartIsTriedOnceMore)
{
    Fixture f;
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* before = kv::AlertHost::setCurrent(&alerts);
    struct Case {
        int refusals;
        std::int32_t status;
        int result, starts;
        std::size_t alerts;
    };
    for (const Case& c : {Case{1, 0, 0, 2, 0}, Case{2, 0, 256, 2, 1}, Case{1, 5, 257, 1, 0}}) {
        alerts.clear();
        auto camera = std::make_unique<StubbornCamera>();
        StubbornCamera* cam = camera.get();
        cam->refusals = c.refusals;
        cam->status = c.status;
        MovieRecorder r(std::move(camera));
        r.setParam("exposeMs", 50);
        r.setParam("intervalMs", 10);
        EXPECT_EQ(r.run(false, false), c.result) << c.refusals << " " << c.status;
        EXPECT_EQ(cam->starts, c.starts);
        EXPECT_EQ(alerts.records().size(), c.alerts);
        EXPECT_EQ(r.isRunning(), c.result == 0);
        // Set up afresh (the interval raised to the exposure) only when tried again.
        EXPECT_EQ(r.intervalMs(), c.starts == 2 ? 50 : 10);
        r.stop();
        r.waitForRun();
    }
    kv::AlertHost::setCurrent(before);
}

TEST(MovieRecorder, AnInstalledDetectorMarksEveryLiveFrame)
{
    struct Person : DetectionModel {
        std::atomic<int> runs{0};
        int width = 0;
        int detect(const std::uint8_t*, int w, int, std::vector<DetectionObservation>& out) override
        {
            ++runs;
            width = w;
            out = {{"person", 0.8, rectT<double>({0.1, 0.2}, {0.3, 0.4})}};
            return 0;
        }
    };
    Fixture f;
    auto model = std::make_unique<Person>();
    Person* p = model.get();
    ObjectDetector::shared().setModel(std::move(model));
    {
        MovieRecorder r(std::make_unique<GradientCamera>());
        EXPECT_TRUE(r.detectionNotice.empty());
        r.setParam("intervalMs", 5);
        r.setParam("exposeMs", 1);
        ASSERT_EQ(r.run(false, false), 0);  // monitoring too
        waitFor([&] { return p->runs.load() >= 3; });
        r.stop();
        r.waitForRun();
        EXPECT_GE(p->runs.load(), 3);
        EXPECT_EQ(p->width, 640) << "the 64 x 48 frame stretched to the model's input";
        EXPECT_DOUBLE_EQ(r.overlay.box().s.y, 0.4);
        EXPECT_EQ(r.framesAnalysed.load(), p->runs.load());
        EXPECT_LE(r.framesAnalysed.load(), r.framesOffered.load());
    }
    ObjectDetector::shared().setModel(loadDefaultDetectionModel());
}

namespace {
// A simulated camera showing one still grey picture of scikit-image's data.
class PictureCamera : public GradientCamera {
public:
    PictureCamera(std::vector<std::uint16_t> pixels, int width, int height)
        : BioImage(2), pixels_(std::move(pixels)), width_(width), height_(height)
    {
        setupFormat({1, 1}, 2, width, height, 1, 1, 1);
    }
    int readFrame() override
    {
        auto* p = static_cast<std::uint16_t*>(frameData(0, 0, 0, 0));
        if (!p)
            return 256;
        std::copy(pixels_.begin(), pixels_.end(), p);
        ++reads;
        return 0;
    }

private:
    std::vector<std::uint16_t> pixels_;
    int width_, height_;
};

// The picture as 12-bit camera levels; empty when it is missing.
std::vector<std::uint16_t> cameraPicture(const char* name, int& width, int& height)
{
    QImage image(QString("/usr/lib/python3/dist-packages/skimage/data/") + name);
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_Grayscale8);
    width = image.width();
    height = image.height();
    std::vector<std::uint16_t> levels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            levels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::uint16_t(image.constScanLine(y)[x] * 16);
    return levels;
}
}  // namespace

// The program's detector on a simulated camera showing a face, then a picture
// without a person: its worker marks the face on the live frames (a box over
// it), and marks nothing where there is no one.
TEST(MovieRecorder, TheProgramsDetectorMarksAFaceInFrontOfTheCamera)
{
    if (!ObjectDetector::shared().hasModel())
        GTEST_SKIP() << "no detection model here (opencv-data's face cascade is missing)";
    struct Case {
        const char* picture;
        bool person;
    } cases[] = {{"astronaut.png", true}, {"coins.png", false}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        std::vector<std::uint16_t> levels = cameraPicture(c.picture, w, h);
        if (levels.empty())
            GTEST_SKIP() << "scikit-image's pictures are missing (python3-skimage)";
        Fixture f;
        MovieRecorder r(std::make_unique<PictureCamera>(std::move(levels), w, h));
        EXPECT_TRUE(r.detectionNotice.empty());
        r.setParam("intervalMs", 10);
        r.setParam("exposeMs", 1);
        ASSERT_EQ(r.run(false, false), 0);
        waitFor([&] { return r.framesAnalysed >= 2; });
        r.stop();
        r.waitForRun();
        ASSERT_GE(r.framesAnalysed.load(), 2) << c.picture;
        const rectT<double> box = r.overlay.box();
        if (!c.person) {
            EXPECT_FALSE(box.s.x > 0 && box.s.y > 0) << c.picture << ": " << stringFromRect(box);
            continue;
        }
        // Her face's centre, in unit coordinates from the lower left, lies in the box.
        const double fx = 0.43, fy = 0.79;
        EXPECT_TRUE(box.o.x < fx && fx < box.o.x + box.s.x && box.o.y < fy && fy < box.o.y + box.s.y)
            << c.picture << ": " << stringFromRect(box);
    }
}

// The detector works on a worker of its own: while it is busy with one frame,
// the live frames go on, and it takes the latest one when it is free again.
TEST(MovieRecorder, TheLiveFramesDoNotWaitForTheDetector)
{
    struct Slow : DetectionModel {
        std::atomic<bool> release{false};
        std::atomic<int> runs{0};
        int detect(const std::uint8_t*, int, int, std::vector<DetectionObservation>& out) override
        {
            ++runs;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out = {{"person", 0.9, rectT<double>({0.5, 0.5}, {0.25, 0.25})}};
            return 0;
        }
    };
    Fixture f;
    auto model = std::make_unique<Slow>();
    Slow* slow = model.get();
    ObjectDetector::shared().setModel(std::move(model));
    {
        MovieRecorder r(std::make_unique<GradientCamera>());
        r.setParam("intervalMs", 5);
        r.setParam("exposeMs", 1);
        ASSERT_EQ(r.run(false, false), 0);
        waitFor([&] { return slow->runs.load() >= 1 && r.framesTaken >= 10; });
        EXPECT_GE(r.framesTaken.load(), 10) << "frames taken while the detector is held up";
        EXPECT_EQ(slow->runs.load(), 1);
        EXPECT_EQ(r.framesAnalysed.load(), 0);
        slow->release = true;
        waitFor([&] { return r.framesAnalysed >= 2; });
        r.stop();
        r.waitForRun();
        EXPECT_GE(r.framesAnalysed.load(), 2);
        EXPECT_LT(r.framesAnalysed.load(), r.framesTaken.load()) << "the frames that came while it was busy were skipped";
        EXPECT_DOUBLE_EQ(r.overlay.box().s.x, 0.25);
    }
    ObjectDetector::shared().setModel(loadDefaultDetectionModel());
}

// The live view paints on the main thread under the camera's lock, and the
// picture of an image drawn off the main thread waits for it (the program's
// picture maker does): a recording must not make the worker wait there while
// it holds that lock, or the window stops. The paint here gives up after a
// second instead of hanging.
TEST(MovieRecorder, APictureThatWaitsForTheMainThreadLeavesTheLiveViewItsLock)
{
    Fixture f;
    struct KeptMaker {
        std::function<kv::host::ImageRef(BioImage&)> kept = BioImage::pictureMaker;
        ~KeptMaker() { BioImage::pictureMaker = kept; }
    } keptMaker;
    MovieRecorder r(std::make_unique<GradientCamera>());
    BioImageOnline& cam = r.camera();
    r.setParam("intervalMs", 5);
    r.setParam("exposeMs", 1);
    std::atomic<int> pictures{0}, paints{0}, stuckPaints{0};
    BioImage::pictureMaker = [&](BioImage&) -> kv::host::ImageRef {
        ++pictures;
        if (!kv::dispatch::isMainThread())
            kv::dispatch::sync([&] {
                ++paints;
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (!cam.transferLock.try_lock()) {
                    if (std::chrono::steady_clock::now() > giveUp) {
                        ++stuckPaints;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                cam.transferLock.unlock();
            });
        return nullptr;
    };
    ASSERT_EQ(r.run(true, false), 0);
    waitFor([&] { return r.framesWritten >= 3; });
    r.stop();
    r.waitForRun();
    EXPECT_GE(r.framesWritten.load(), 3);
    EXPECT_GE(pictures.load(), 3) << "every recorded frame is pictured";
    EXPECT_EQ(stuckPaints.load(), 0) << "of " << paints.load() << " paints, some waited for the lock the worker held";
}

namespace {
// A still picture of four quadrants at four levels, which the display range
// of every frame spreads over black, two greys and white.
class QuadrantCamera : public GradientCamera {
public:
    QuadrantCamera() : BioImage(2) {}
    int readFrame() override
    {
        auto* p = static_cast<std::uint16_t*>(frameData(0, 0, 0, 0));
        if (!p)
            return 256;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                p[y * 64 + x] = std::uint16_t((x >= 32 ? 1000 : 0) + (y >= 24 ? 2000 : 0));
        ++reads;
        return 0;
    }
};
}  // namespace

// A recorded frame is the picture of the image as displayed, at its zoom and
// vertical aspect, brought back to the movie's size: whatever the zoom and
// aspect, the movie shows the whole frame the right way up.
TEST(MovieRecorder, FramesAreRecordedAsDisplayedAndBroughtBackToTheMoviesSize)
{
    if (!movietest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is needed to make and read the movies";
    Fixture f;
    const struct {
        int zoom, aspect;
        double width, height;  // of the image's document rectangle
    } cases[] = {{100, 100, 64, 48}, {200, 100, 128, 96}, {50, 100, 32, 24}, {150, 50, 96, 36}, {33, 300, 21, 47}};
    for (const auto& c : cases) {
        auto camera = std::make_unique<QuadrantCamera>();
        QuadrantCamera* cam = camera.get();
        cam->zoomPercent = c.zoom;
        cam->aspectPercent = c.aspect;
        MovieRecorder r(std::move(camera));
        r.setParam("intervalMs", 5);
        r.setParam("exposeMs", 1);
        ASSERT_EQ(r.run(true, false), 0);
        waitFor([&] { return r.framesWritten >= 2; });
        r.stop();
        r.waitForRun();
        ASSERT_EQ(r.lastStatus, 0) << c.zoom;
        EXPECT_EQ(r.framesDropped, 0);
        const windowRect doc = cam->totalR;
        EXPECT_EQ(doc.o.x, 0);
        EXPECT_EQ(doc.o.y, 0);
        EXPECT_EQ(doc.s.x, c.width) << c.zoom << " " << c.aspect;
        EXPECT_EQ(doc.s.y, c.height) << c.zoom << " " << c.aspect;

        MovieDecoder movie;
        ASSERT_TRUE(movie.open(r.lastMoviePath)) << movie.error();
        std::vector<std::uint8_t> rgba;
        double at = 0;
        ASSERT_TRUE(movie.frameAt(0, rgba, at));
        ASSERT_EQ(rgba.size(), 64u * 48 * 4) << "the movie keeps the frame's size";
        auto level = [&](int x, int y) { return int(rgba[std::size_t(4 * (y * 64 + x))]); };
        const struct {
            int x, y, grey;
        } quadrants[] = {{12, 10, 0}, {52, 10, 85}, {12, 38, 170}, {52, 38, 255}};
        for (const auto& q : quadrants)
            EXPECT_NEAR(level(q.x, q.y), q.grey, 16) << "zoom " << c.zoom << " aspect " << c.aspect << " at " << q.x
                                                     << ", " << q.y;
    }
}

// Each frame, and the run's end, are shown on the main thread while the
// worker waits for them; a stop there, and the wait for the run's end, still
// end the run although the waiting worker holds a frame for the main thread.
TEST(MovieRecorder, EachFrameIsShownOnTheMainThreadAndAStopThereEndsTheRun)
{
    Fixture f;
    MovieRecorder r(std::make_unique<GradientCamera>());
    r.setParam("intervalMs", 1);
    r.setParam("exposeMs", 1);
    std::atomic<int> shown{0};
    std::atomic<bool> elsewhere{false};
    r.frameShown = [&] {
        ++shown;
        if (!kv::dispatch::isMainThread())
            elsewhere = true;
    };
    int ends = 0;
    std::string stampAtEnd = "?";
    r.runEnded = [&] {
        ++ends;
        stampAtEnd = r.camera().frameTimeStampText();
        if (!kv::dispatch::isMainThread())
            elsewhere = true;
    };
    ASSERT_EQ(r.run(true, false), 0);
    while (r.framesTaken < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r.framesTaken, 1) << "the next frame waits for this one to be shown";
    EXPECT_EQ(shown, 0);
    r.stop();
    r.waitForRun();
    EXPECT_FALSE(r.isRunning());
    EXPECT_EQ(shown, r.framesTaken);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(stampAtEnd, "") << "the recorded frame's time stamp is gone when the end is shown";
    EXPECT_FALSE(elsewhere);
}

// The recorder's window: monitoring shows the live frames and writes nothing;
// a recording to the temporary movie ends with the player at its last frame,
// the slider over its duration and the save button, which moves the movie;
// a recording into the chosen folder is named after its start and leaves the
// save button off.
TEST(MovieRecorderWindowTest, RunsFromItsButtonsAndPlaysTheRecordingBack)
{
    WindowFixture f;
    kdtest::TempFolder temp;
    MovieRecorderWindow w(std::make_unique<GradientCamera>());
    w.recorder.setParam("intervalMs", 10);
    w.recorder.setParam("exposeMs", 10);
    ASSERT_EQ(w.openRecorderWindow(), 0);
    auto* c = dynamic_cast<BioImageMovieController*>(w.controller());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(w.window()->title(), w.recorder.camera().cameraName() + " movie recorder");
    messageT entry;
    entry.code = 30065;
    EXPECT_EQ(w.message(&entry), 0);
    EXPECT_TRUE(entry.object.get("isBold").boolValue());
    w.setVisible(true);
    ASSERT_TRUE(c->monitorBn && c->recordBn && c->savingRecordBn && c->saveBn && c->timeSlider && c->folderBn);
    EXPECT_FALSE(c->saveBn->isEnabled());
    auto* notice = c->widget()->findChild<QLabel*>("detectionNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(), "") << "the program's face detector analyses the frames";
    auto finished = [&] { return kv::qt::testing::pumpUntil([&] { return !w.recorder.isRunning() && c->monitorBn->isEnabled() && c->recordBn->isEnabled(); }); };

    // Monitoring: the frames are shown, nothing is written.
    c->monitorBn->click();
    EXPECT_TRUE(w.recorder.isRunning());
    EXPECT_FALSE(c->recordBn->isEnabled());
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesTaken > 3; }));
    kv::qt::testing::pumpEvents(60);
    const QImage live = c->imageView->grab().toImage();
    bool lit = false;
    for (int y = 0; y < live.height() && !lit; y += 4)
        for (int x = 0; x < live.width() && !lit; x += 4)
            lit = qGray(live.pixel(x, y)) > 40;
    EXPECT_TRUE(lit) << "the live frame is drawn";
    c->monitorBn->click();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(c->saveBn->isEnabled());
    EXPECT_TRUE(c->playerView->isHidden());

    // A recording to the temporary movie, then saved.
    c->recordBn->click();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesWritten > 5; }));
    c->recordBn->click();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(c->saveBn->isEnabled());
    EXPECT_FALSE(c->playerView->isHidden());
    EXPECT_TRUE(c->imageView->isHidden());
    const double duration = w.recorder.lastDuration;
    EXPECT_GT(duration, 0);
    EXPECT_EQ(c->timeSlider->maximum(), int(std::lround(duration * 1000)));
    EXPECT_EQ(c->timeSlider->value(), c->timeSlider->maximum()) << "the player stands at the end";
    EXPECT_EQ(c->totalSecTE->text().toStdString(), MovieRecorderWindow::totalTimeText(duration));
    EXPECT_EQ(c->playerWidth, 64);
    EXPECT_FALSE(c->playerFrame.empty());
    EXPECT_FALSE(c->startTimeTE->text().isEmpty());
    c->seek(0);
    EXPECT_EQ(c->timeSlider->value(), 0);
    EXPECT_EQ(c->totalSecTE->text().toStdString(), "00:00:00.000");
    {
        // A save that fails says why, and the recording stays to be saved again.
        kv::HeadlessAlertHost alerts;
        alerts.setEcho(false);
        kdtest::UseAsCurrent<kv::AlertHost> current(alerts);
        c->choosePath = [&](bool folder) { return folder ? temp.path("") : temp.path("no folder/kept.mov"); };
        c->saveBn->click();
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_NE(alerts.records()[0].request.message.find("no folder/kept.mov"), std::string::npos)
            << alerts.records()[0].request.message;
        EXPECT_TRUE(c->saveBn->isEnabled());
    }
    const std::string saved = temp.path("kept.mov");
    c->choosePath = [&](bool folder) { return folder ? temp.path("") : saved; };
    c->saveBn->click();
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(c->saveBn->isEnabled());

    // Into the folder: named after the start, and no saving afterwards.
    c->folderBn->click();
    EXPECT_EQ(c->folderText->text().toStdString(), temp.path(""));
    c->savingRecordBn->click();
    EXPECT_FALSE(c->monitorBn->isEnabled());
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesWritten > 3; }));
    c->savingRecordBn->click();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(c->saveBn->isEnabled());
    const std::string named = MovieRecorder::fileName(w.recorder.startSec, w.recorder.camera().cameraName());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(temp.path("")) / named)) << named;

    // A run asked for by message 31007 shows in the buttons; 31004 stops it.
    messageT start;
    start.code = 31007;
    w.message(&start);
    EXPECT_TRUE(w.recorder.isRunning());
    c->tick();
    EXPECT_FALSE(c->monitorBn->isEnabled());
    EXPECT_TRUE(c->recordBn->isEnabled());
    // A run stopped before its first frame has no movie to save, so the stop
    // waits for one written frame (on a loaded machine it can take a while).
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesWritten > 0; }));
    messageT stop;
    stop.code = 31004;
    w.message(&stop);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(c->saveBn->isEnabled());

    EXPECT_EQ(MovieRecorderWindow::totalTimeText(3723.0456), "01:02:03.045");
    const kv::host::Rect laidOut = w.window()->frame();
    w.window()->setFrame({130, 170, laidOut.w + 40, laidOut.h + 30});
    const kv::host::Rect moved = w.window()->frame();
    w.requestClose();
    EXPECT_FALSE(w.window()->isVisible()) << "closing hides the window";

    // The next recorder of this camera opens where this one was closed.
    const kv::Value stored = Pref(w.recorder.prefKey()).value();
    ASSERT_NE(stored.get("windowLocation").asString(), nullptr);
    EXPECT_EQ(*stored.get("windowLocation").asString(),
              stringFromRect(rectT<double>(moved.x, moved.y, moved.w, moved.h)));
    MovieRecorderWindow again(std::make_unique<GradientCamera>());
    ASSERT_EQ(again.openRecorderWindow(), 0);
    const kv::host::Rect reopened = again.window()->frame();
    EXPECT_EQ(reopened.x, moved.x);
    EXPECT_EQ(reopened.y, moved.y);
    EXPECT_EQ(reopened.w, moved.w);
    EXPECT_EQ(reopened.h, moved.h);
}

namespace {
class ConfigurableCamera : public GradientCamera {
public:
    ConfigurableCamera() : BioImage(2) {}
    bool hasConfigDialog() const override { return true; }
    int configDialog(kv::host::Window* parent) override
    {
        parents.push_back(parent);
        return 0;
    }
    std::vector<kv::host::Window*> parents;
};
}  // namespace

// A recording started by another copy shows its own buttons; the total-time
// field counts the recorded time while it runs; the slider seeks however it
// is moved; the configuration button is there only for a camera with a
// dialog, and the camera is set up again after it.
TEST(MovieRecorderWindowTest, ALinkedRecordingShowsItsButtonsAndItsTime)
{
    WindowFixture f;
    kdtest::TempFolder temp;
    auto camera = std::make_unique<ConfigurableCamera>();
    ConfigurableCamera* cam = camera.get();
    MovieRecorderWindow w(std::move(camera));
    w.recorder.setParam("intervalMs", 10);
    w.recorder.setParam("exposeMs", 10);
    w.recorder.setParam("folderPath", temp.path(""));
    ASSERT_EQ(w.openRecorderWindow(), 0);
    auto* c = dynamic_cast<BioImageMovieController*>(w.controller());
    ASSERT_NE(c, nullptr);
    w.setVisible(true);
    EXPECT_FALSE(c->configBn->isHidden());
    w.recorder.setParam("intervalMs", 1);
    c->configBn->click();
    ASSERT_EQ(cam->parents.size(), 1u);
    EXPECT_EQ(cam->parents[0], w.window());
    EXPECT_EQ(w.recorder.intervalMs(), 10) << "set up again: the interval raised to the exposure";

    // A first monitoring run from the button, then another copy's "startRecord".
    c->monitorBn->click();
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), static_cast<BioImage*>(cam)) << "the utility panel shows the camera";
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesTaken > 2; }));
    c->monitorBn->click();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !w.recorder.isRunning() && c->recordBn->isEnabled(); }));
    messageT m;
    m.code = 30068;
    m.object = kv::Value::dictionaryOf({{"message", "startRecord"}, {"autosave", true}});
    w.message(&m);
    ASSERT_TRUE(w.recorder.isRunning());
    c->tick();
    EXPECT_FALSE(c->monitorBn->isEnabled());
    EXPECT_FALSE(c->recordBn->isEnabled());
    EXPECT_TRUE(c->savingRecordBn->isEnabled());
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesWritten >= 3 && w.recorder.recordedSec > 0; }));
    c->tick();
    const std::string shown = c->totalSecTE->text().toStdString();
    EXPECT_NE(shown, "") << "the recorded time is shown while recording";
    EXPECT_GT(shown, "00:00:00.000");
    m.object = kv::Value::dictionaryOf({{"message", "finishRecord"}});
    w.message(&m);
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !w.recorder.isRunning() && c->monitorBn->isEnabled(); }));
    EXPECT_FALSE(c->saveBn->isEnabled()) << "saved straight into the folder";
    ASSERT_TRUE(c->timeSlider->isEnabled());
    c->timeSlider->setValue(0);
    EXPECT_EQ(c->totalSecTE->text().toStdString(), "00:00:00.000");
    // The player steps from recorded frame to recorded frame.
    const std::vector<std::int64_t> times = w.recorder.lastFrameMs;
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(std::int64_t(times.size()), w.recorder.framesWritten.load());
    EXPECT_EQ(times[0], 0);
    c->stepForwardBn->click();
    c->stepForwardBn->click();
    EXPECT_EQ(c->timeSlider->value(), times[2]);
    c->stepBackBn->click();
    EXPECT_EQ(c->timeSlider->value(), times[1]);
    EXPECT_EQ(c->totalSecTE->text().toStdString(), MovieRecorderWindow::totalTimeText(double(times[1]) / 1000));
    cam->setNeedsDisplayInRect(nullptr);
    EXPECT_TRUE(w.recorder.imageChanged) << "the camera tells its recorder";
    c->tick();
    EXPECT_FALSE(w.recorder.imageChanged);

    // A linked recording over before the window's timer saw it still ends in
    // the player (the last run by the buttons only monitored).
    c->monitorBn->click();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesTaken > 1; }));
    c->monitorBn->click();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !w.recorder.isRunning() && c->recordBn->isEnabled(); }));
    ASSERT_TRUE(c->playerView->isHidden());
    m.object = kv::Value::dictionaryOf({{"message", "startRecord"}});
    w.message(&m);
    waitFor([&] { return w.recorder.framesWritten >= 2; });
    m.object = kv::Value::dictionaryOf({{"message", "finishRecord"}});
    w.message(&m);
    w.recorder.waitForRun();
    EXPECT_FALSE(c->playerView->isHidden());
    EXPECT_TRUE(c->saveBn->isEnabled());

    MovieRecorderWindow plain(std::make_unique<GradientCamera>());
    ASSERT_EQ(plain.openRecorderWindow(), 0);
    EXPECT_TRUE(dynamic_cast<BioImageMovieController*>(plain.controller())->configBn->isHidden());
    messageT quit;
    quit.code = 30005;
    EXPECT_EQ(plain.message(&quit), 0);
    EXPECT_EQ(plain.window(), nullptr) << "closed when the program ends";
    EXPECT_NE(Pref(plain.recorder.prefKey()).value().get("windowLocation").asString(), nullptr);
}

TEST(MovieRecorderWindowTest, TheDefaultPlaceKeepsTheWholeLayout)
{
    WindowFixture f;
    MovieRecorderWindow w(std::make_unique<GradientCamera>());
    ASSERT_EQ(w.openRecorderWindow(), 0);
    const kv::host::Rect frame = w.window()->frame();
    EXPECT_EQ(frame.x, 100);
    EXPECT_EQ(frame.y, 100);
    EXPECT_GE(frame.w, 420) << "the stored 269 x 226 would cut the buttons off";
    EXPECT_GE(frame.h, 414);
}

TEST(MovieRecorderWindowTest, AnswersAnotherCopysQueryThroughItsLink)
{
    WindowFixture f;
    kdtest::RecordingBus bus;
    kv::setInstanceBus(&bus);
    {
        MovieRecorderWindow w(std::make_unique<GradientCamera>());
        ASSERT_EQ(w.openRecorderWindow(), 0);
        ASSERT_NE(w.link, nullptr);
        EXPECT_EQ(w.link->name(), applicationIdentifier() + ".distributedNotification");
        messageT m;
        m.code = 30068;
        m.object = kv::Value::dictionaryOf({{"message", "quiryAvailability"}, {"from", "copy-2"}});
        EXPECT_EQ(w.message(&m), 0);
        ASSERT_EQ(bus.posts.size(), 1u);
        const kv::Value& reply = bus.posts[0];
        EXPECT_EQ(reply.get("message"), kv::Value("availability"));
        EXPECT_EQ(reply.get("to"), kv::Value("copy-2"));
        EXPECT_EQ(reply.get("from"), kv::Value("SELF"));
        EXPECT_EQ(reply.get("title"), kv::Value(w.recorder.camera().cameraName()));
    }
    kv::setInstanceBus(nullptr);
}

// A recording saved onto another disk is copied beside the file of the chosen
// name (where a link of that name leads) and replaces it only once whole: a
// disk that fills keeps the older movie, leaves nothing beside it and says
// why, and the recording can still be saved; a link stays a link.
TEST(MovieRecorder, ASaveOntoAnotherDiskReplacesTheFileOnlyWhenWhole)
{
    namespace fs = std::filesystem;
    Fixture f;
    struct stat here {}, there {};
    const fs::path other = fs::path("/dev/shm") / ("kd-movie-" + std::to_string(::getpid()));
    fs::create_directories(other / "real");
    if (::stat(f.temp.path("").c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "no second disk to save onto";
    }
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kdtest::UseAsCurrent<kv::AlertHost> current(alerts);
    MovieRecorder r(std::make_unique<GradientCamera>());
    r.setParam("intervalMs", 10);
    r.setParam("exposeMs", 1);
    ASSERT_EQ(r.run(true, false), 0);
    waitFor([&] { return r.framesWritten >= 3; });
    r.stop();
    r.waitForRun();
    ASSERT_TRUE(r.saveEnabled) << r.lastStatus;
    const std::string old = "an older movie";
    std::ofstream(other / "real" / "cells.mov", std::ios::binary) << old;
    fs::permissions(other / "real" / "cells.mov", fs::perms(0644));
    fs::create_symlink("real/cells.mov", other / "link.mov");
    const auto before = kdtest::folderContents(other);
    {
        kdtest::FileSizeLimit full(1000);
        // -34, "Disk space full!", as every writer says a full disk.
        EXPECT_EQ(r.saveAs((other / "link.mov").string()), kMacDiskFullErr);
    }
    EXPECT_EQ(kdtest::folderContents(other), before);
    EXPECT_TRUE(fs::exists(r.tempPath)) << "the recording is kept for another try";

    ASSERT_EQ(r.saveAs((other / "link.mov").string()), 0) << lastErrorMessage();
    EXPECT_TRUE(fs::is_symlink(other / "link.mov"));
    EXPECT_EQ(fs::status(other / "real" / "cells.mov").permissions() & fs::perms::all, fs::perms(0644))
        << "the saved movie keeps the mode of the file it replaced";
    if (movietest::haveFfmpeg())
        EXPECT_NE(ffprobe("-show_entries stream=codec_name", (other / "real" / "cells.mov").string()).find("h264"),
                  std::string::npos);
    else
        EXPECT_NE(kdtest::folderContents(other)["real/cells.mov"], old);
    fs::remove_all(other);
}

// The box lies over the frame as the window draws it (the frame's aspect
// kept, bars beside it), not over the whole view.
TEST(MovieRecorderWindowTest, TheOverlayLiesOverTheDrawnFrame)
{
    struct Corner : DetectionModel {
        int detect(const std::uint8_t*, int, int, std::vector<DetectionObservation>& out) override
        {
            out = {{"person", 0.9, rectT<double>({0, 0}, {0.5, 0.5})}};  // the frame's lower-left quarter
            return 0;
        }
    };
    WindowFixture f;
    ObjectDetector::shared().setModel(std::make_unique<Corner>());
    {
        MovieRecorderWindow w(std::make_unique<GradientCamera>());
        w.recorder.setParam("intervalMs", 10);
        w.recorder.setParam("exposeMs", 10);
        ASSERT_EQ(w.openRecorderWindow(), 0);
        auto* c = dynamic_cast<BioImageMovieController*>(w.controller());
        ASSERT_NE(c, nullptr);
        w.setVisible(true);
        c->monitorBn->click();
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return w.recorder.framesAnalysed > 2; }));
        kv::qt::testing::pumpEvents(60);
        const QImage live = c->imageView->grab().toImage();
        c->monitorBn->click();
        kv::qt::testing::pumpUntil([&] { return !w.recorder.isRunning(); });
        // The 64 x 48 frame fitted into the view, centred.
        const double vw = live.width(), vh = live.height(), a = 64.0 / 48;
        const double fw = vw < vh * a ? vw : vh * a, fh = fw / a, fx = (vw - fw) / 2, fy = (vh - fh) / 2;
        auto red = [&](double x, double y) {
            const QRgb p = live.pixel(int(x), int(y));
            return qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60;
        };
        EXPECT_TRUE(red(fx + fw * 0.25, fy + fh * 0.75)) << "inside the frame's lower-left quarter";
        EXPECT_FALSE(red(fx + fw * 0.75, fy + fh * 0.75)) << "right of it";
        EXPECT_FALSE(red(fx + fw * 0.25, fy + fh * 0.25)) << "above it";
        if (fx >= 4)
            EXPECT_FALSE(red(fx / 2, fy + fh * 0.75)) << "the bar left of the frame";
        if (fy >= 4)
            EXPECT_FALSE(red(fx + fw * 0.25, vh - fy / 2)) << "the bar below the frame";
    }
    ObjectDetector::shared().setModel(loadDefaultDetectionModel());
}

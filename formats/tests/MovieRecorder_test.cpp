// The camera movie recorder against a camera without a driver, checked with ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "formats/MovieRecorder.h"
#include "formats/tests/movieTestSupport.h"
#include "foundation/Pref.h"
#include "image/live/BioImageOnline.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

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
    std::atomic<int> starts{0}, stops{0}, reads{0};
};

std::string ffprobe(const std::string& args, const std::string& path)
{
    std::string out;
    const std::string command = "ffprobe -v error " + args + " -of default=noprint_wrappers=1 '" + path + "'";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

void waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 4000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct Fixture {
    kdtest::TempFolder temp;
    kdtest::ScopedEnv cache{"XDG_CACHE_HOME", nullptr};
    PrefStore store;
    Fixture() : cache("XDG_CACHE_HOME", temp.path("cache").c_str()) { PrefStore::setCurrent(&store); }
    ~Fixture() { PrefStore::setCurrent(nullptr); }
};

}  // namespace

TEST(MovieRecorder, FilesAreNamedAfterTheirStartAndCamera)
{
    kdtest::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(MovieRecorder::fileName(1767225600.0 + 3723.9, "Andor"), "260101_010203_Andor.mov");
    EXPECT_EQ(MovieRecorder::fileName(1798761599.0, "cam"), "261231_235959_cam.mov");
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
    }
    EXPECT_FALSE(std::filesystem::exists(first));  // removed with its recorder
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
    r.setupCamera();
    EXPECT_EQ(r.intervalMs(), 20);  // raised to the exposure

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
    EXPECT_EQ(r.run(false, false), 256);  // a run is going on
    kv::Value finish = kv::Value::dictionary();
    finish.set("message", std::string("finishRecord"));
    r.linkMessage(finish);
    r.waitForRun();
    EXPECT_FALSE(r.isRunning());
    EXPECT_TRUE(r.saveEnabled);  // a recording to the temporary movie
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
    EXPECT_FALSE(r.detectionNotice.empty());  // no detection model is installed, and it says so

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
    EXPECT_EQ(r.saveAs(saved), 0);
    EXPECT_NE(ffprobe("-show_entries stream=codec_name", saved).find("h264"), std::string::npos);
}

TEST(MovieRecorder, AnInstalledDetectorMarksEveryLiveFrame)
{
    struct Person : DetectionModel {
        std::atomic<int> runs{0};
        int width = 0;
        std::vector<DetectionObservation> detect(const std::uint8_t*, int w, int) override
        {
            ++runs;
            width = w;
            return {{"person", 0.8, rectT<double>({0.1, 0.2}, {0.3, 0.4})}};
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
        EXPECT_EQ(p->width, 64);
        EXPECT_DOUBLE_EQ(r.overlay.box().s.y, 0.4);
    }
    ObjectDetector::shared().setModel(nullptr);
}

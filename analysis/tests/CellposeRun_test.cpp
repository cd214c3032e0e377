// The Cellpose dialog and run against a stand-in "python3" on PATH that writes
// outline files, fails or hangs.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

#include "analysis/CellposeRun.h"
#include "foundation/Pref.h"
#include "analysis/tests/LogCapture.h"
#include "foundation/log.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "platform/tempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Cellpose : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        bin = fs::temp_directory_path() / ("kd-cellpose-" + kv::newUUIDString());
        fs::create_directories(bin);
        fs::create_symlink(fs::path(KD_SOURCE_DIR) / "analysis/tests/data/fake-cellpose-python3", bin / "python3");
        // Copied into a string because the later setenv may invalidate the pointer getenv
        // returned; TearDown puts this value back.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        ::setenv("FAKE_CELLPOSE_LOG", (bin / "log").c_str(), 1);
        // Frames go out as small files; the stand-in does not read them.
        SeqImage::exportFrameTiff() = [](BioImage&, const std::string& path, std::int64_t) {
            std::ofstream(path) << "frame";
            return std::vector<std::string>{path};
        };
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 64, 64, 1, 2, 1), 0);
    }
    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("FAKE_CELLPOSE_MODE");
        SeqImage::exportFrameTiff() = nullptr;
        fs::remove_all(bin);
        // Handles pending events, such as the timers' deleteLater, while the store is still the
        // current one.
        kv::qt::testing::pumpEvents(10);
        PrefStore::setCurrent(nullptr);
    }
    // Clicks the named button of the dialog once ready() holds.
    void clickWhen(const char* button, std::function<bool()> ready)
    {
        // dialogCellpose blocks until its dialog closes, so clicks are queued before the call and
        // this timer polls from within the event loop. Until the button exists and ready() holds
        // it just tries again. The callable is copied, but whatever it captures by reference must
        // outlive the dialog.
        auto* timer = new QTimer(kv::qt::testing::testScope());
        QObject::connect(timer, &QTimer::timeout, timer, [=] {
            QPushButton* b = dialogtesting::child<QPushButton>("cellpose", button);
            if (!b || !ready())
                return;
            timer->deleteLater();
            QTest::mouseClick(b, Qt::LeftButton);
        });
        timer->start(15);
    }
    std::string log() { return readAll(bin / "log"); }
    PrefStore store;
    fs::path bin;
    std::string oldPath;
    SeqImageOffline seq;
};

// The run folders of the images the stand-in was given.
std::vector<fs::path> runFolders(const std::string& log)
{
    std::vector<fs::path> folders;
    const std::string key = "--image_path\n";
    // The log holds one argument a line, so the path runs from the key to the next newline:
    // "--image_path\n/tmp/run/a.tif\n" gives "/tmp/run". A folder is listed once for each image in
    // it, so duplicates are normal.
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        folders.push_back(fs::path(log.substr(start, log.find('\n', start) - start)).parent_path());
    }
    return folders;
}

bool leftoverRunFolders(const std::string& log)
{
    const std::vector<fs::path> folders = runFolders(log);
    return folders.empty() || std::any_of(folders.begin(), folders.end(), [](const fs::path& f) {
               return fs::exists(f) || f.parent_path() != fs::path(kv::userTemporaryFolder());
           });
}

} // namespace

TEST_F(Cellpose, TwoFramesGiveLinkedRoisFromOneChildEach)
{
    // The quote, semicolon and spaces would break the name apart if the command went through a
    // shell.
    Pref(kv::Value("cellposePretrainedModel")).setValue(kv::Value(std::string("my model'; touch x")));
    clickWhen("run", [] { return true; });
    EXPECT_EQ(dialogCellpose(seq), 0);
    // Two outlines a frame, linked: two ROIs, each with a shape at frames 0 and 1.
    ASSERT_EQ(seq.rois().count(), 2);
    for (std::int64_t i = 0; i < 2; ++i) {
        ASSERT_EQ(seq.rois()[i].elements.count(), 2) << i;
        EXPECT_EQ(seq.rois()[i].elements[1].keyFrame, 1);
    }
    EXPECT_EQ(seq.rois()[0].elements[0].points.count(), 4);
    EXPECT_EQ(seq.currentFrame, 0);  // the frame shown before the dialog
    // The command line: one word an argument, the model name whole; a private folder.
    const std::string words = log();
    EXPECT_NE(words.find("-m\ncellpose\n--image_path\n"), std::string::npos) << words;
    EXPECT_NE(words.find("--save_txt\n--no_npy\n--diameter\n30\n--pretrained_model\nmy model'; touch x\n"),
              std::string::npos)
        << words;
    EXPECT_NE(words.find("mode 700\n"), std::string::npos) << words;
    EXPECT_FALSE(leftoverRunFolders(log()));
}

TEST_F(Cellpose, StopEndsTheChildrenAndKeepsTheDialog)
{
    ::setenv("FAKE_CELLPOSE_MODE", "hang", 1);
    clickWhen("run", [] { return true; });
    bool stopped = false;
    // The same button stops a run in progress. Each child logs one "mode " line, so a second match
    // means both have started.
    clickWhen("run", [&] {
        // Stop once both frames are with Cellpose.
        const std::string l = log();
        const std::size_t firstMode = l.find("mode ");
        stopped = firstMode != std::string::npos && l.find("mode ", firstMode + 1) != std::string::npos;
        return stopped;
    });
    // Waits for the button to read "Run" again, which shows that the dialog outlived the stop.
    clickWhen("close", [&] {
        QPushButton* b = dialogtesting::child<QPushButton>("cellpose", "run");
        return stopped && b && b->text() == "Run";
    });
    EXPECT_EQ(dialogCellpose(seq), 0);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seq.rois().count(), 0);
    EXPECT_FALSE(leftoverRunFolders(log()));
}

TEST_F(Cellpose, AFailingCellposeIsReported)
{
    ::setenv("FAKE_CELLPOSE_MODE", "fail", 1);
    LogCapture capture;
    clickWhen("run", [] { return true; });
    // 256 is 1 << 8, the form in which a POSIX wait status carries exit status 1; the message
    // shows the decoded 1.
    EXPECT_EQ(dialogCellpose(seq), 256);
    EXPECT_NE(capture.text.find("cellpose ended with exit status 1 at frame 1."), std::string::npos) << capture.text;
    EXPECT_EQ(seq.rois().count(), 0);
}

TEST_F(Cellpose, ARunKeepsItsChildIdsAndEndsThemOnFinish)
{
    ::setenv("FAKE_CELLPOSE_MODE", "hang", 1);
    CellposeSettings s;
    std::unique_ptr<CellposeRun> run = CellposeRun::start(seq, 0, 2, s, nullptr, nullptr);
    std::vector<long> ids;
    // Children start while events are pumped; the bound makes a run that never starts them fail
    // instead of hanging.
    for (int i = 0; i < 500 && ids.size() < 2; ++i) {
        kv::qt::testing::pumpEvents(10);
        ids = run->childIds();
    }
    ASSERT_EQ(ids.size(), 2u);  // two frames with Cellpose at a time
    // Taken before finish(), since the path is needed afterwards to check that the folder is gone.
    const std::string folder = run->folder();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    run->finish();
    // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but
    // was not waited for would still be found.
    for (long pid : ids)
        EXPECT_NE(::kill(pid_t(pid), 0), 0) << pid;  // ended and reaped
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(cellposeInstalled("python3"));
    EXPECT_FALSE(cellposeInstalled("no-such-interpreter"));
}

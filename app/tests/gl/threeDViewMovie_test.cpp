// The program's real start-up on a display (xvfb): an image's own 3-D view
// opens, follows the image, is offered to the picture dialog, and the image's
// Export > "3D Movie file..." writes a movie of it frame by frame (and says
// what it needs while no 3-D view is open); closing the image's window closes
// its 3-D view, and the view's "3D param" file reopens the image with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kelvMain.h"
#include "app/tests/openedWindows.h"
#include "app/kelv_cocoa.h"
#include "app/textImport.h"
#include "element/ElOpFile.h"
#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "layout/LayoutElement.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"
#include "volume/display/BioImageOpenGL.h"

namespace {

// Runs the event loop and the main queue until done() holds, at most n turns.
template <class F>
bool pumpUntil(F done, int n = 400)
{
    for (int i = 0; i < n && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        kv::dispatch::drainMainQueue();
    }
    return done();
}

}  // namespace

TEST(ThreeDView, TheImagesExportRecordsAMovieOfItsOpenThreeDView)
{
    kdtest::TempFolder temp;
    // Five frames of 32 x 24 float pixels, a ramp that moves with the frame.
    const std::string text = temp.path("stack.txt");
    {
        std::ofstream out(text);
        out << "32,24,5 0.5,0,100,\num,um,ms\n";
        for (int f = 0; f < 5; ++f)
            for (int i = 0; i < 32 * 24; ++i)
                out << (i % 32 + 4 * f) * 10 << ",";
        out << "\n";
    }
    const std::string movie = temp.path("stack3D.mov");
    kv::ScriptedPanelHost panels;
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa& d) {
        launched = true;
        QTimer::singleShot(0, [] { requestQuit(); });
        kv::PanelHost::setCurrent(&panels);
        std::unique_ptr<SeqImage> kept;
        ASSERT_EQ(kv::textimport::readImageFile(text, [&](std::unique_ptr<SeqImage> s) { kept = std::move(s); }), 0);
        ASSERT_TRUE(kept);
        SeqImage& im = *kept;
        ASSERT_EQ(im.openImageWindow(true, nullptr, nullptr, false, 0, true), 0);
        ASSERT_TRUE(im.hasController());
        kept.release();  // the image window owns it from here
        auto* gl = dynamic_cast<BioImageOpenGL*>(im.openGL.get());
        ASSERT_NE(gl, nullptr) << "every image owns its 3-D view";
        ASSERT_TRUE(BioImage::threeDViewFollowsFrames);
        EXPECT_FALSE(BioImage::threeDViewFollowsFrames(im)) << "no 3-D window yet";
        EXPECT_FALSE(pictureView3DShown()(im));

        // A "3D param" file of the image, saved in its own format, written
        // before its 3-D view was ever shown (so without view settings):
        // opening it later opens the image with its 3-D view all the same.
        const std::string data = temp.path("stack.dtf");
        ASSERT_EQ(ElOpFile(data).create(), 0);
        im.setFilePath(data);
        ASSERT_EQ(im.saveToDataFile(2), 0);
        const std::string param = temp.path("stack 3D param");
        ASSERT_EQ(gl->exportViewParams(param), 0);

        // Without the 3-D view, "3D Movie file..." is disabled, and sent all
        // the same it says what it needs and asks for no file.
        {
            messageT query;
            query.code = msgMenuQuery;
            query.param1 = 31087;
            EXPECT_EQ(im.message(&query), 1);
            messageT m;
            m.code = 31087;
            EXPECT_EQ(im.message(&m), kStatusMessageStored);
            EXPECT_NE(lastErrorMessage().find("3D view"), std::string::npos) << lastErrorMessage();
            EXPECT_FALSE(std::filesystem::exists(movie));
        }

        gl->showWindow(nullptr);
        ASSERT_TRUE(pumpUntil([&] { return gl->windowIsOpen() && (gl->viewFlags & 2); }))
            << "the 3-D window opens and draws";
        EXPECT_TRUE(BioImage::threeDViewFollowsFrames(im));
        EXPECT_TRUE(pictureView3DShown()(im)) << "the picture dialog offers the 3-D view";
        BioImage::updateThreeDView(im);
        EXPECT_TRUE(pumpUntil([&] { return (gl->viewFlags & 2) != 0; }));

        // Export > "3D Movie file...": enabled while the view shows the image, then the save panel.
        messageT query;
        query.code = msgMenuQuery;
        query.param1 = 31087;
        EXPECT_EQ(im.message(&query), 0);
        panels.choose(movie);
        messageT m;
        m.code = 31087;
        EXPECT_EQ(im.message(&m), 0);
        EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(movie) && std::filesystem::file_size(movie) > 0; }));
        pumpUntil([] { return false; }, 20);
        const kdtest::ChildRun probe =
            kdtest::runChild({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=nb_read_frames,width,height", "-of", "csv=p=0", movie});
        ASSERT_EQ(probe.exitCode, 0) << probe.out;
        int width = 0, height = 0, frames = 0;
        ASSERT_EQ(std::sscanf(probe.out.c_str(), "%d,%d,%d", &width, &height, &frames), 3) << probe.out;
        EXPECT_EQ(frames, 5) << "one video frame per image frame";
        const kv::host::ImageRef view = gl->viewPicture();
        ASSERT_TRUE(view);
        EXPECT_NEAR(width, view->width, 1) << "the movie has the 3-D view's size (even for the codec)";
        EXPECT_NEAR(height, view->height, 1);
        // The frames show the image's planes (not a black view), and follow its frames.
        const kdtest::ChildRun gray = kdtest::runChild(
            {"/usr/bin/ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        ASSERT_EQ(gray.exitCode, 0);
        const std::size_t frameBytes = std::size_t(width) * std::size_t(height);
        ASSERT_GT(frameBytes, 0u);
        ASSERT_EQ(gray.out.size(), frameBytes * std::size_t(frames));
        std::vector<std::size_t> lit;
        for (int f = 0; f < frames; ++f)
            lit.push_back(std::size_t(std::count_if(gray.out.begin() + std::ptrdiff_t(f * frameBytes),
                                                     gray.out.begin() + std::ptrdiff_t((f + 1) * frameBytes),
                                                     [](char c) { return std::uint8_t(c) > 24; })));
        EXPECT_GT(*std::min_element(lit.begin(), lit.end()), frameBytes / 100) << "every frame shows the plane";
        EXPECT_NE(gray.out.compare(0, frameBytes, gray.out, frameBytes * std::size_t(frames - 1), frameBytes), 0)
            << "the last frame shows another frame of the image than the first";

        // The image's window closing closes its 3-D view.
        BioImage::threeDViewImageClosing(im);
        EXPECT_TRUE(pumpUntil([&] { return !gl->windowIsOpen(); }));
        EXPECT_FALSE(pictureView3DShown()(im));

        PacketLocation at(param);
        std::unique_ptr<BioImage> reopened;
        ASSERT_EQ(openFileDispatcher(at, &reopened), 0) << lastErrorMessage();
        ASSERT_TRUE(reopened);
        EXPECT_TRUE(reopened->hasController());
        auto* again = dynamic_cast<BioImageOpenGL*>(reopened->openGL.get());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return again->windowIsOpen() && (again->viewFlags & 2); }))
            << "the 3-D view opens with the image";
        EXPECT_TRUE(BioImage::threeDViewFollowsFrames(*reopened));
        BioImage::threeDViewImageClosing(*reopened);
        pumpUntil([&] { return !again->windowIsOpen(); });
        reopened.reset();
        pumpUntil([] { return false; }, 10);

        // A layout's picture of the 3-D view carries its record: opening the
        // picture's data file opens the image with its 3-D view so turned.
        {
            BioImageOpenGL turned(nullptr);
            turned.angleY = 75;
            BioImage3D::Record r = BioImage3D::freshDefaultRecord();
            turned.storeViewParams(r.data());
            kv::Value states = kv::Value::dictionary();
            states.set(BioImage3D::infoPasteboardType(), kv::Value(kv::Bytes(r.begin(), r.end())));
            const std::set<windowT*> before = windowsNow();
            ASSERT_TRUE(layoutFileOpener());
            EXPECT_EQ(layoutFileOpener()(data, 0, &states), 0) << lastErrorMessage();
            BioImage* fromLayout = newImage(before);
            ASSERT_NE(fromLayout, nullptr);
            auto* view = dynamic_cast<BioImageOpenGL*>(fromLayout->openGL.get());
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(pumpUntil([&] { return view->windowIsOpen() && (view->viewFlags & 2); }))
                << "the 3-D view opens with the image";
            EXPECT_DOUBLE_EQ(view->angleY, 75);
            BioImage::threeDViewImageClosing(*fromLayout);
            pumpUntil([&] { return !view->windowIsOpen(); });
            fromLayout->close();
            pumpUntil([] { return false; }, 10);
        }
        kv::PanelHost::setCurrent(nullptr);
        (void)d;
    };
    static int argc = 1;
    static char name[] = "kelvdesk";
    static char* argv[] = {name, nullptr};
    EXPECT_EQ(kelvMain(argc, argv, o), 0);
    EXPECT_TRUE(launched);
}

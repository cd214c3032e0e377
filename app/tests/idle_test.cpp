// A program with pictures, a ROI time-course plot and a movie open, and nobody
// touching it, does no work: nothing repaints or polls without end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <ctime>

#include "app/PacketLocation.h"
#include "foundation/windowT.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Lets the event loop wait for events, as the running program's loop does.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::vector<BioImage*> openImages()
{
    std::vector<BioImage*> images;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (auto* im = c ? dynamic_cast<BioImage*>(c->windowt()) : nullptr)
            images.push_back(im);
    }
    return images;
}

} // namespace

TEST(IdleProgram, FilesPlotAndMovieOpenTakeNoCpuWhileNothingHappens)
{
    KD_REQUIRE_TESTDATA(data);
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installSeqPlotWindows();
    installMediaFormatReaders();
    kv::qt::testing::NewWindowsClosed openedHere;
    kv::HeadlessAlertHost::shared().clear();

    const char* files[] = {"imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif", "tiff/hopper.tif",
                           "ome-tiff/ome_tczyx_3x2x4_u16.ome.tif", "movies/anim-1.mov"};
    for (const char* f : files) {
        PacketLocation l(data + "/" + f);
        ASSERT_EQ(openFileDispatcher(l), 0) << f;
    }
    kv::qt::testing::pumpEvents(200);

    // A ROI on the hyperstack opens its time-course plots.
    SeqImage* stack = nullptr;
    for (BioImage* im : openImages())
        if (auto* s = dynamic_cast<SeqImage*>(im); s && s->frameCount() > 1 && !stack)
            stack = s;
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    stack->refreshAfterDataChange();
    ASSERT_TRUE(stack->raw1Plot && stack->raw1Plot->windowVisible());

    // Let the windows settle (first drawings, deferred layout), then watch.
    runEventLoop(1500);
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    runEventLoop(3000);
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_LT(cpu / wall, 0.05) << "CPU while idle: " << 100 * cpu / wall << "% of a core";
}

// Stepping through the frames of an 8192 x 8192 16-bit stack in an image
// window on Qt's offscreen platform: from the frame change to the finished
// paint of the view, next to the render kernel alone on the same frames in the
// same run (the display buffer rendered from the 16-bit pixels).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

constexpr int kSide = 8192;
constexpr int kFrames = 2;

QApplication* app()
{
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_image_view";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        kv::qt::installQtHost();
        kv::qt::installDialogHost();
        return made;
    }();
    return a;
}

// One stack for every benchmark: a ramp that differs from frame to frame. It
// is held here, not in a function-local static, so that main can destroy it
// (and its window) while the window list it tells of its end still exists.
std::unique_ptr<BioImage> theStack;

BioImage& stack()
{
    if (!theStack) theStack = [] {
        app();
        ColorLut::setResourceFolder(KD_BENCH_SOURCE_DIR "/resources");
        ColorLut::reloadAppProper();
        BioImageNS::install();
        auto made = std::make_unique<BioImage>(2);
        if (made->setupFormat({1, 1}, 2, kSide, kSide, 1, kFrames, 1) != 0)
            std::abort();
        for (int f = 0; f < kFrames; ++f) {
            auto* p = static_cast<std::uint16_t*>(made->frameData(f, 0, 0, 0));
            for (std::size_t i = 0; i < std::size_t(kSide) * kSide; ++i)
                p[i] = std::uint16_t((i * 2654435761u + f * 977u) >> 16);
        }
        made->displayRanges[0].setDisplayRange(0, 65535);
        made->zoomPercent = 10;  // the whole frame in an 819-point view
        return made;
    }();
    return *theStack;
}

void BM_renderKernelOnly(benchmark::State& state)
{
    BioImage& im = stack();
    std::int64_t f = 0;
    for (auto _ : state) {
        f = (f + 1) % kFrames;
        im.setCurrentFrame(f, false);
        benchmark::DoNotOptimize(im.renderFrame(f));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_frameChangeToFinishedPaint(benchmark::State& state)
{
    BioImage& im = stack();
    const std::string title = "bench";
    if (!im.hasController() && im.openImageWindow(true, &title, nullptr, false, -1, false) != 0) {
        state.SkipWithError("no image window");
        return;
    }
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    QWidget* view = controller ? controller->imageView() : nullptr;
    if (!view) {
        state.SkipWithError("no image view");
        return;
    }
    view->resize(kSide / 10, kSide / 10);
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    std::int64_t f = 0;
    for (auto _ : state) {
        f = (f + 1) % kFrames;
        im.setCurrentFrame(f, true);
        im.needsRender = 1;
        view->render(&target);  // the view's paint event, finished when it returns
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_renderKernelOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_frameChangeToFinishedPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    const int status = runBenchmarks(argc, argv, "the render kernel alone on the same frames, all cores, "
                                                 "into the image's own display buffer (reused)");
    // The image and its window go before the program's statics do.
    theStack.reset();
    QApplication::processEvents();
    return status;
}

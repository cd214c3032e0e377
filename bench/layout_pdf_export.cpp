// The PDF export of a figure layout: ten pages holding forty pictures (twenty
// microscope images and twenty plots, as "append to Layout" places them)
// printed into a PDF file, against the canvas drawing the same ten pages into
// an offscreen picture of a page.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutViewNS.h"
#include "platform/qt/qtCanvas.h"

namespace fs = std::filesystem;

namespace {

// A microscope-like picture: a smooth field with noise, grey.
LayoutImage micrograph(unsigned seed)
{
    constexpr int side = 512;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 6);
    QImage q(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        auto* row = q.scanLine(y);
        for (int x = 0; x < side; ++x) {
            const double v = 90 + 60 * std::sin(x * 0.02 + seed) * std::cos(y * 0.017) + noise(rng);
            const auto g = std::uint8_t(std::clamp(v, 0.0, 255.0));
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
            row[4 * x + 3] = 255;
        }
    }
    return layoutImageFromQImage(q, side, side);
}

// A plot window's picture: axes and a trace on white.
LayoutImage plot(unsigned seed)
{
    QImage q(600, 400, QImage::Format_RGBA8888);
    q.fill(Qt::white);
    QPainter p(&q);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawLine(40, 360, 580, 360);
    p.drawLine(40, 20, 40, 360);
    QPainterPath trace;
    for (int x = 0; x <= 540; ++x) {
        const double y = 190 - 120 * std::sin(x * 0.03 + seed) * std::exp(-x / 400.0);
        x == 0 ? trace.moveTo(40 + x, y) : trace.lineTo(40 + x, y);
    }
    p.setPen(QPen(Qt::blue, 2));
    p.drawPath(trace);
    p.end();
    return layoutImageFromQImage(q, 600, 400);
}

struct Figure {
    LayoutController d;
    std::unique_ptr<LayoutViewNS> view;
    std::string dir;
    Figure()
    {
        dir = (fs::temp_directory_path() / ("kd_bench_layout_pdf_" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        for (int page = 0; page < 10; ++page)
            for (int k = 0; k < 4; ++k) {
                const unsigned seed = unsigned(page * 4 + k);
                const bool image = k < 2;
                const LayoutPoint at{page * LayoutController::kPageWidth + 40 + (k % 2) * 250, 60.0 + (k / 2) * 380};
                LayoutElementRef e = d.addImage(image ? micrograph(seed) : plot(seed), &at, image);
                e->destRect.width = 230;
                e->destRect.height = image ? 230 : 153;
            }
        view = std::make_unique<LayoutViewNS>(&d);
    }
    ~Figure() { fs::remove_all(dir); }
};

Figure& figure()
{
    static Figure f;
    return f;
}

void BM_ExportPdf10Pages(benchmark::State& state)
{
    Figure& f = figure();
    const std::string pdf = f.dir + "/figure.pdf";
    for (auto _ : state)
        if (f.view->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
    state.counters["pages"] = f.d.usedPageCount();
    state.counters["bytes"] = double(fs::file_size(pdf));
}
BENCHMARK(BM_ExportPdf10Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same pages drawn by the canvas into a picture of a page.
void BM_DrawPagesOffscreen(benchmark::State& state)
{
    Figure& f = figure();
    QImage page(int(LayoutController::kPageWidth), int(LayoutController::kPageHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.fill(Qt::white);
        kv::QtImageCanvas c(page);
        f.view->drawPages(c, LayoutController::kPageWidth, LayoutController::kPageHeight);
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_DrawPagesOffscreen)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    return runBenchmarks(argc, argv, "BM_ExportPdf10Pages vs BM_DrawPagesOffscreen (target <= 2x)");
}

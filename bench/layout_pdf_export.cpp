// The PDF export of a figure layout: ten pages holding forty pictures (twenty
// microscope images and twenty plots, as "append to Layout" places them)
// printed into a PDF file, the plots placed from their own PDF as vector
// drawing and the images without loss, against a bare QPdfWriter drawing the
// same pictures on the same ten pages (and against the canvas drawing the
// pages into an offscreen picture of a page).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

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
QImage micrographPixels(unsigned seed)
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
    return q;
}

// A plot window's drawing on 600 x 400 points: axes with tick labels and a trace.
void drawPlot(QPainter& p, unsigned seed)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, 600, 400), Qt::white);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(40, 360, 580, 360);
    p.drawLine(40, 20, 40, 360);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    for (int k = 0; k <= 5; ++k) {
        p.drawLine(QPointF(40 + k * 108, 360), QPointF(40 + k * 108, 365));
        p.drawText(QPointF(34 + k * 108, 378), QString::number(k * 10));
    }
    QPainterPath trace;
    for (int x = 0; x <= 540; ++x) {
        const double y = 190 - 120 * std::sin(x * 0.03 + seed) * std::exp(-x / 400.0);
        x == 0 ? trace.moveTo(40 + x, y) : trace.lineTo(40 + x, y);
    }
    p.setPen(QPen(Qt::blue, 2));
    p.drawPath(trace);
}

LayoutImage micrograph(unsigned seed)
{
    return layoutImageFromQImage(micrographPixels(seed), 512, 512);
}

// The plot's picture as plot views give it: its pixels and its PDF.
LayoutImage plot(unsigned seed)
{
    QImage q(600, 400, QImage::Format_RGBA8888);
    {
        QPainter p(&q);
        drawPlot(p, seed);
    }
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter w(&buffer);
        w.setResolution(72);
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        w.setPageSize(QPageSize(QSizeF(600, 400), QPageSize::Point));
        QPainter p(&w);
        drawPlot(p, seed);
    }
    auto picture = std::make_shared<kv::host::Image>(*layoutImageFromQImage(q, 600, 400));
    picture->pdf = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    return picture;
}

// Where picture k of a page goes (and whether it is an image).
QRectF placeOf(int k)
{
    const bool image = k < 2;
    return QRectF(40 + (k % 2) * 250, 60.0 + (k / 2) * 380, 230, image ? 230 : 153);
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
                const QRectF r = placeOf(k);
                const LayoutPoint at{page * LayoutController::kPageWidth + r.x(), r.y()};
                LayoutElementRef e = d.addImage(image ? micrograph(seed) : plot(seed), &at, false);
                e->destRect.width = r.width();
                e->destRect.height = r.height();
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

// The baseline: a bare QPdfWriter drawing the same pictures on ten pages
// (the images without loss, the plots as their drawing).
void BM_BareQPdfWriter10Pages(benchmark::State& state)
{
    Figure& f = figure();
    std::vector<QImage> images;
    for (int page = 0; page < 10; ++page)
        for (int k = 0; k < 2; ++k)
            images.push_back(micrographPixels(unsigned(page * 4 + k)));
    const QString pdf = QString::fromStdString(f.dir + "/bare.pdf");
    for (auto _ : state) {
        QPdfWriter w(pdf);
        w.setResolution(72);
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        w.setPageSize(QPageSize(QSizeF(LayoutController::kPageWidth, LayoutController::kPageHeight), QPageSize::Point));
        QPainter p(&w);
        p.setRenderHint(QPainter::LosslessImageRendering);
        for (int page = 0; page < 10; ++page) {
            if (page > 0)
                w.newPage();
            for (int k = 0; k < 4; ++k) {
                const QRectF r = placeOf(k);
                if (k < 2) {
                    p.drawImage(r, images[std::size_t(page * 2 + k)]);
                    continue;
                }
                p.save();
                p.translate(r.topLeft());
                p.scale(r.width() / 600, r.height() / 400);
                p.setClipRect(QRectF(0, 0, 600, 400));
                drawPlot(p, unsigned(page * 4 + k));
                p.restore();
            }
        }
        p.end();
    }
    state.counters["bytes"] = double(fs::file_size(pdf.toStdString()));
}
BENCHMARK(BM_BareQPdfWriter10Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pages drawn by the canvas into a picture of a page.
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
    return runBenchmarks(argc, argv, "BM_ExportPdf10Pages vs BM_BareQPdfWriter10Pages (target <= 2x)");
}

// The PDF export of a figure layout: ten pages holding forty pictures (twenty
// microscope images and twenty plots, as "append to Layout" places them)
// printed into a PDF file, the plots placed from their own PDF as vector
// drawing and the images without loss, against a bare QPdfWriter drawing the
// same pictures on the same ten pages (and against the canvas drawing the
// pages into an offscreen picture of a page). A saved layout of 240 stored
// pictures ("image N.pdf" in its package) over six pages, opened afresh:
// its first PDF export against a later one of the same opened layout, and
// its first showing on a screen against the earlier road of that showing.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <cmath>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <unistd.h>

#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutHost.h"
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

// The plot's picture as plot views give it: its pixels and its PDF (at
// scale times its 600 x 400 points).
LayoutImage plot(unsigned seed, double scale = 1)
{
    const int w = int(600 * scale), h = int(400 * scale);
    QImage q(w, h, QImage::Format_RGBA8888);
    {
        QPainter p(&q);
        p.scale(scale, scale);
        drawPlot(p, seed);
    }
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
        QPainter p(&writer);
        p.scale(scale, scale);
        drawPlot(p, seed);
    }
    auto picture = std::make_shared<kv::host::Image>(*layoutImageFromQImage(q, w, h));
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

// 240 plots of 480 x 320 points, forty a page over six pages, stored in a
// saved package as the PDF pages they are.
struct StoredPictures {
    std::string dir, pkg;
    StoredPictures()
    {
        dir = (fs::temp_directory_path() / ("kd_bench_layout_stored_" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        pkg = dir + "/stored.layout";
        LayoutController d;
        for (int i = 0; i < 240; ++i) {
            const int page = i / 40, k = i % 40;
            const LayoutPoint at{page * LayoutController::kPageWidth + 20 + (k % 5) * 110, 20.0 + (k / 5) * 90};
            LayoutElementRef e = d.addImage(plot(unsigned(i), 0.8), &at, false);
            e->destRect.width = 100;
            e->destRect.height = 66;
        }
        d.save(pkg, false, true);
    }
    ~StoredPictures() { fs::remove_all(dir); }
};

StoredPictures& storedPictures()
{
    static StoredPictures s;
    return s;
}

// One export of the opened package, after `before` exports; counters: the
// peak of resident memory above what the process held before it.
void exportStored(benchmark::State& state, int before)
{
    StoredPictures& s = storedPictures();
    const std::string pdf = s.dir + "/export.pdf";
    double overStart = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<LayoutController>();
        if (d->load(s.pkg, true) != 0 || d->elements.size() != 240)
            state.SkipWithError("load failed");
        auto view = std::make_unique<LayoutViewNS>(d.get());
        for (int k = 0; k < before; ++k)
            view->printToPdf(pdf);
        ::malloc_trim(0);
        const double start = benchResidentBytes("VmRSS:");
        benchResetPeak();
        state.ResumeTiming();
        if (view->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
        state.PauseTiming();
        overStart = std::max(overStart, benchResidentBytes("VmHWM:") - start);
        view.reset();
        d.reset();
        state.ResumeTiming();
    }
    state.counters["peak_over_start_MB"] = overStart / 1e6;
    state.counters["bytes"] = double(fs::file_size(pdf));
}

void BM_StoredPicturesFirstExport(benchmark::State& state) { exportStored(state, 0); }
BENCHMARK(BM_StoredPicturesFirstExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_StoredPicturesLaterExport(benchmark::State& state) { exportStored(state, 1); }
BENCHMARK(BM_StoredPicturesLaterExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The 240 stored pictures first shown on a screen: the six pages at zoom 1,
// or the first page at zoom 3, drawn as the layout's canvas draws them
// (stored pages drawn at the size shown), against the earlier road of the same
// screen, each stored page drawn at twice its point size and shown scaled.
// Counters: the peak of resident memory above what the opened layout held.
void showStored(benchmark::State& state, bool atSize)
{
    StoredPictures& s = storedPictures();
    const double zoom = double(state.range(0));
    const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
    const LayoutRect shown{0, 0, zoom > 1 ? pageW : 6 * pageW, pageH};
    double overStart = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<LayoutController>();
        if (d->load(s.pkg, true) != 0 || d->elements.size() != 240)
            state.SkipWithError("load failed");
        auto view = std::make_unique<LayoutViewNS>(d.get());
        QImage screen(int(shown.width * zoom), int(shown.height * zoom), QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::white);
        ::malloc_trim(0);
        const double start = benchResidentBytes("VmRSS:");
        benchResetPeak();
        state.ResumeTiming();
        std::vector<LayoutImage> held;
        {
            kv::QtImageCanvas c(screen);
            c.scale(zoom, zoom);
            if (atSize) {
                view->drawLayout(c, shown, true);
            } else {
                for (const LayoutElementRef& e : d->elements) {
                    auto* f = dynamic_cast<LayoutElementFile*>(e.get());
                    const LayoutRect r = e->effectiveDestRect();
                    if (!f || r.minX() >= shown.maxX() || r.minY() >= shown.maxY())
                        continue;
                    held.push_back(layoutHost()->readPicture(f->urlInFilePackage()));
                    if (held.back())
                        LayoutElement::drawImage(c, held.back(), e->destRect);
                }
            }
        }
        state.PauseTiming();
        overStart = std::max(overStart, benchResidentBytes("VmHWM:") - start);
        held.clear();
        view.reset();
        d.reset();
        state.ResumeTiming();
    }
    state.counters["peak_over_start_MB"] = overStart / 1e6;
}

void BM_StoredPicturesFirstShown(benchmark::State& state) { showStored(state, true); }
BENCHMARK(BM_StoredPicturesFirstShown)->Arg(1)->Arg(3)->ArgName("zoom")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_StoredPicturesShownAtTwiceTheirSize(benchmark::State& state) { showStored(state, false); }
BENCHMARK(BM_StoredPicturesShownAtTwiceTheirSize)->Arg(1)->Arg(3)->ArgName("zoom")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    return runBenchmarks(argc, argv, "BM_ExportPdf10Pages vs BM_BareQPdfWriter10Pages (target <= 2x); BM_StoredPicturesFirstExport vs BM_StoredPicturesLaterExport (target <= 1.5x, within 50 MB); BM_StoredPicturesFirstShown vs BM_StoredPicturesShownAtTwiceTheirSize at the same zoom (the earlier road: no target)");
}

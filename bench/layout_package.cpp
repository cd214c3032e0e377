// Layout packages and the layout canvas: loading a package of 500 elements with
// 50 Huffman-coded 1024 x 1024 pictures against reading the same file plus a
// direct Huffman16 decode of the same blocks; packages of 2,000 and 20,000
// line elements (the read grows with the elements: ten times the lines, about
// ten times the time), beside a plain read of as many lines of text of the
// same bytes; a second save of an unchanged package against the first; a redraw of a 100 x 100 dirty rectangle among
// 1,000 elements against a redraw of the whole layout; the PDF export of small
// elements across page edges against the same elements inside their pages.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "bench/benchMain.h"
#include "foundation/Huffman16.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutViewNS.h"
#include "platform/qt/qtCanvas.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 1024;

// A microscope-like picture: a smooth field with noise, grey.
LayoutImage picture(unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 6);
    auto img = std::make_shared<kv::host::Image>();
    img->width = img->height = kSide;
    img->pointWidth = img->pointHeight = kSide;
    img->rgba.resize(std::size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double v = 90 + 60 * std::sin(x * 0.01 + seed) * std::cos(y * 0.013) + noise(rng);
            const std::uint8_t g = std::uint8_t(std::clamp(v, 0.0, 255.0));
            std::uint8_t* p = &img->rgba[(std::size_t(y) * kSide + x) * 4];
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        }
    return img;
}

// 450 texts and drawings and 50 pictures.
void fill(LayoutController& d)
{
    for (int i = 0; i < 500; ++i) {
        const double x = 30 + (i % 10) * 50, y = 30 + (i / 10) * 60;
        if (i % 10 == 0) {
            auto e = std::make_shared<LayoutElementImage>(&d);
            e->image = picture(unsigned(i));
            e->destRect = {x, y, 40, 40};
            d.addElement(e);
        } else if (i % 2) {
            const std::string s = "label " + std::to_string(i);
            const kv::CanvasSize size{45, 14};
            d.addText(&s, nullptr, {x, y}, &size);
        } else {
            d.addBoxAt({x + 50, y + 50});
        }
    }
}

struct Fixture {
    std::string dir, pkg;
    std::vector<std::vector<std::uint8_t>> blocks; // the coded blocks as the file holds them
    Fixture()
    {
        dir = (fs::temp_directory_path() / ("kd_bench_layout_" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        pkg = dir + "/bench.layout";
        LayoutController d;
        fill(d);
        d.save(pkg, false, true);
        for (const LayoutElementRef& e : d.elements)
            if (auto* i = dynamic_cast<LayoutElementImage*>(e.get()); i && i->imageArchive)
                blocks.push_back(*i->imageArchive);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_LoadPackage(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        LayoutController d;
        if (d.load(f.pkg, true) != 0 || d.elements.size() != 500)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(d.elements.data());
    }
}
BENCHMARK(BM_LoadPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packages of line elements only, 2,000 and 20,000 of them: the read costs in
// proportion to the elements (each record is read once).
std::string linePackage(int n)
{
    static std::map<int, std::string> made;
    if (auto it = made.find(n); it != made.end())
        return it->second;
    const std::string pkg = fixture().dir + "/lines-" + std::to_string(n) + ".layout";
    LayoutController d;
    for (int i = 0; i < n; ++i)
        d.addLineAt({30 + double(i % 40) * 12, 30 + double(i / 40 % 50) * 12});
    d.save(pkg, false, true);
    return made[n] = pkg;
}

void BM_LoadLines(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string pkg = linePackage(n);
    for (auto _ : state) {
        LayoutController d;
        if (d.load(pkg, true) != 0 || d.elements.size() != std::size_t(n))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(d.elements.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadLines)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: a text file of as many lines as the package has elements,
// together as long as the package's files, read line by line.
std::string linesOfText(int n)
{
    static std::map<int, std::string> made;
    if (auto it = made.find(n); it != made.end())
        return it->second;
    std::uintmax_t bytes = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(linePackage(n)))
        if (e.is_regular_file())
            bytes += e.file_size();
    const std::size_t lineBytes = std::max<std::size_t>(2, std::size_t(bytes / std::uintmax_t(n)));
    const std::string path = fixture().dir + "/lines-" + std::to_string(n) + ".txt";
    std::ofstream out(path, std::ios::binary);
    const std::string line = std::string(lineBytes - 1, 'x') + "\n";
    for (int i = 0; i < n; ++i)
        out << line;
    return made[n] = path;
}

void BM_ReadAsManyLinesOfText(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = linesOfText(n);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        int lines = 0;
        while (std::getline(in, line))
            ++lines;
        if (lines != n)
            state.SkipWithError("the lines were not read");
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadAsManyLinesOfText)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the file's bytes read whole, and the same coded blocks decoded
// straight into their archives.
void BM_ReadFileAndDecodeBlocks(benchmark::State& state)
{
    Fixture& f = fixture();
    Huffman16::State coder;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        std::ifstream in(f.pkg + "/parameters", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
        for (const std::vector<std::uint8_t>& b : f.blocks) {
            std::int64_t length;
            std::memcpy(&length, b.data() + 8, 8);
            out.resize(std::size_t((length + 1) & ~1LL));
            std::vector<std::uint16_t> words((b.size() - 16) / 2);
            std::memcpy(words.data(), b.data() + 16, words.size() * 2);
            Huffman16::decode(coder, words.data(), std::int64_t(words.size() * 2), std::int64_t(out.size()),
                              out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_ReadFileAndDecodeBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstSave(benchmark::State& state)
{
    Fixture& f = fixture();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LayoutController d;
        fill(d);
        const std::string p = f.dir + "/first" + std::to_string(n++) + ".layout";
        state.ResumeTiming();
        d.save(p, false, true);
        state.PauseTiming();
        fs::remove_all(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SecondSaveUnchanged(benchmark::State& state)
{
    Fixture& f = fixture();
    LayoutController d;
    fill(d);
    const std::string p = f.dir + "/second.layout";
    d.save(p, false, true);
    for (auto _ : state)
        d.save(p, false, true);
    fs::remove_all(p);
}
BENCHMARK(BM_SecondSaveUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 1,000 elements over ten pages, drawn as the canvas draws them.
struct Canvas1000 {
    LayoutController d;
    std::unique_ptr<LayoutViewNS> view;
    Canvas1000()
    {
        for (int i = 0; i < 1000; ++i) {
            const double x = 30 + (i % 20) * 26 + (i / 100) * 566, y = 40 + ((i / 20) % 5) * 150;
            if (i % 3 == 0) {
                const std::string s = "cell " + std::to_string(i);
                const kv::CanvasSize size{24, 12};
                d.addText(&s, nullptr, {x, y}, &size);
            } else if (i % 3 == 1) {
                d.addCircleAt({x + 60, y + 60});
            } else {
                d.addLineAt({x, y});
            }
        }
        view = std::make_unique<LayoutViewNS>(&d);
    }
    void draw(const LayoutRect& r)
    {
        QImage img(int(std::ceil(r.width)), int(std::ceil(r.height)), QImage::Format_ARGB32_Premultiplied);
        kv::QtImageCanvas c(img);
        c.translate(-r.x, -r.y);
        view->drawLayout(c, r, true);
        benchmark::DoNotOptimize(img.constBits());
    }
};

Canvas1000& canvas()
{
    static Canvas1000 c;
    return c;
}

void BM_RedrawDirty100(benchmark::State& state)
{
    Canvas1000& c = canvas();
    for (auto _ : state)
        c.draw({300, 300, 100, 100});
}
BENCHMARK(BM_RedrawDirty100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedrawWhole(benchmark::State& state)
{
    Canvas1000& c = canvas();
    const LayoutRect all = c.d.printedRect();
    for (auto _ : state)
        c.draw(all);
}
BENCHMARK(BM_RedrawWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Small elements exported as PDF, 2,000 and 20,000 of them over the same 100
// pages (ten rows of ten): inside their pages, or each across the edge
// between two pages, which draws it on both. Counters: peak_MB, the peak of
// the process's resident memory during the export (the layout, the program's
// libraries and all); peak_over_start_MB, that peak above what it held before.
struct SmallElements {
    LayoutController d;
    std::unique_ptr<LayoutViewNS> view;
    SmallElements(int n, bool onEdges)
    {
        const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
        auto add = [&](const LayoutRect& r) {
            auto e = std::make_shared<LayoutElementDraw>(&d);
            e->path.addRect({0, 0, 8, 8});
            e->destRect = r;
            d.addElement(e);
        };
        for (int i = 0; i < n; ++i) {
            // Page column 1..9 and row 0..9, 97 heights in the row, three
            // layers a few points apart: across the column's left edge, or
            // 100 points inside the column's page.
            const int column = 1 + i % 9, row = i / 9 % 10, layer = i / 8730;
            const double y = row * pageH + 20 + double(i / 90 % 97) * 8;
            add({column * pageW + (onEdges ? -1 - 3.0 * layer : 100 + 3.0 * layer), y, 8, 6});
        }
        // The pages of column 0 in both.
        for (int row = 0; row < 10; ++row)
            add({10, row * pageH + 10, 8, 6});
        view = std::make_unique<LayoutViewNS>(&d);
    }
};

void BM_ExportSmallElementsPdf(benchmark::State& state)
{
    const int n = int(state.range(0));
    const bool onEdges = state.range(1) != 0;
    SmallElements s(n, onEdges);
    const std::string pdf = benchTempFile("small.pdf");
    double peak = 0, overStart = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // What earlier benchmarks freed goes back to the system first.
        ::malloc_trim(0);
        const double before = benchResidentBytes("VmRSS:");
        benchResetPeak();
        state.ResumeTiming();
        if (s.view->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
        state.PauseTiming();
        peak = std::max(peak, benchResidentBytes("VmHWM:"));
        overStart = std::max(overStart, benchResidentBytes("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.SetLabel(onEdges ? "across page edges" : "inside their pages");
    state.counters["pages"] = s.d.usedPageCount();
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_over_start_MB"] = overStart / 1e6;
    state.counters["bytes"] = double(fs::file_size(pdf));
    fs::remove(pdf);
}
BENCHMARK(BM_ExportSmallElementsPdf)
    ->ArgsProduct({{2000, 20000}, {0, 1}})
    ->ArgNames({"elements", "onEdges"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    return runBenchmarks(argc, argv,
                         "BM_LoadPackage vs BM_ReadFileAndDecodeBlocks (target <= 1.5x); BM_LoadLines/20000 vs "
                         "BM_LoadLines/2000 (target <= 15x), each beside BM_ReadAsManyLinesOfText of as many lines (a "
                         "reference of scale: no target); BM_SecondSaveUnchanged vs "
                         "BM_FirstSave (target <= 0.2x); BM_RedrawDirty100 vs BM_RedrawWhole (target <= 0.1x); "
                         "BM_ExportSmallElementsPdf onEdges:1 vs onEdges:0 at the same elements (time and "
                         "peak_MB, target <= 2x)");
}

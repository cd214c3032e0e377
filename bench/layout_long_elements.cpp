// The PDF export of a layout of many long elements (paths of a few to
// thousands of points and pictures, drawn down four or six pages each, spread
// over four columns of pages) against the same elements drawn straight onto
// every page they reach, by the same canvas into a PDF file. Each figure gives the time, the peak resident memory above what
// the layout itself holds, and the longest wait of the program's event loop
// (the longest time between two steps of the export's progress, with the
// fraction of the export where it ended, and the time from the last step to
// the export's end).
#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <malloc.h>

#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutViewNS.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtPrintDialog.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A progress host that keeps the longest time between two steps.
struct Steps : kv::JobProgressHost {
    struct Progress : kv::JobProgress {
        Steps& host;
        Progress(Steps& h, const std::string& m) : kv::JobProgress(m), host(h) { host.last = Clock::now(); }
        void pass() override
        {
            const Clock::time_point now = Clock::now();
            const double wait = std::chrono::duration<double, std::milli>(now - host.last).count();
            if (wait > host.longest) {
                host.longest = wait;
                host.longestEndedAt = fraction();
            }
            host.last = now;
        }
    };
    Clock::time_point last = Clock::now();
    double longest = 0;
    // The fraction of the export told at the end of the longest wait: where it lies.
    double longestEndedAt = 0;
    std::shared_ptr<kv::JobProgress> beginStepped(const std::string& message) override
    {
        return std::make_shared<Progress>(*this, message);
    }
};

// n elements down `pages` pages each, spread over four columns of pages:
// paths of `points` points (a zigzag down the element), or for points = 0
// pictures of 200 x 600 pixels, each its own.
struct LongElements {
    LayoutController d;
    std::unique_ptr<LayoutViewNS> view;
    std::string dir;
    LongElements(int n, int points, int pages)
    {
        dir = benchTempFile(("long_elements_" + std::to_string(n) + "_" + std::to_string(points) + "_" +
                             std::to_string(pages))
                                .c_str());
        fs::create_directories(dir);
        const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
        for (int k = 0; k < n; ++k) {
            // Four columns of pages; each element starts on its column's first
            // page and reaches down into the last of its pages.
            const int column = k % 4;
            const double x = column * pageW + 20 + (k / 4) % int(pageW - 80);
            const double y = 10 + (k % 7) * 3;
            const LayoutRect r{x, y, points ? 2.0 : 40.0, (pages - 0.5) * pageH};
            if (points == 0) {
                QImage stripes(200, 600, QImage::Format_RGB32);
                for (int row = 0; row < stripes.height(); ++row)
                    for (int col = 0; col < stripes.width(); ++col)
                        stripes.setPixel(col, row, qRgb((row + k) % 256, (col * 3 + k) % 256, (row / 20) % 2 ? 40 : 200));
                const LayoutPoint at{x, y};
                LayoutElementRef e = d.addImage(layoutImageFromQImage(stripes, 200, 600), &at, false);
                e->destRect = r;
                continue;
            }
            auto e = std::make_shared<LayoutElementDraw>(&d);
            for (int i = 0; i < points; ++i)
                i == 0 ? e->path.moveTo(0, 0) : e->path.lineTo(i % 2, i);
            d.addElement(e);
            e->destRect = r;
        }
        view = std::make_unique<LayoutViewNS>(&d);
    }
    ~LongElements() { fs::remove_all(dir); }
};

LongElements& elements(const benchmark::State& state)
{
    static std::map<std::array<std::int64_t, 3>, std::unique_ptr<LongElements>> made;
    auto& f = made[{state.range(0), state.range(1), state.range(2)}];
    if (!f)
        f = std::make_unique<LongElements>(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    return *f;
}

void BM_ExportLongElements(benchmark::State& state)
{
    LongElements& f = elements(state);
    const std::string pdf = f.dir + "/export.pdf";
    Steps steps;
    kv::JobProgressHost* kept = kv::JobProgressHost::setCurrent(&steps);
    // What earlier cases freed is given back first, so that the peak counts
    // what this case takes, not what it found free.
    ::malloc_trim(0);
    const double before = benchResidentBytes("VmRSS:");
    benchResetPeak();
    double end = 0;
    for (auto _ : state) {
        if (f.view->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
        end = std::max(end, std::chrono::duration<double, std::milli>(Clock::now() - steps.last).count());
    }
    kv::JobProgressHost::setCurrent(kept);
    LayoutViewNS::PageForms forms;
    f.view->formsOfElementsAcrossPages(f.dir + "/forms.pdf", forms);
    state.counters["pages"] = f.d.usedPageCount();
    state.counters["forms"] = double(forms.size());
    state.counters["peak_MB"] = (benchResidentBytes("VmHWM:") - before) / 1e6;
    state.counters["longest_wait_ms"] = steps.longest;
    state.counters["longest_wait_at"] = steps.longestEndedAt;
    // From the last step to the end of the export, which the program waits too.
    state.counters["end_wait_ms"] = end;
    state.counters["bytes"] = double(fs::file_size(pdf));
}

// The reference: every element drawn on each page it reaches, no forms.
void BM_DrawnOnEachPage(benchmark::State& state)
{
    LongElements& f = elements(state);
    const std::string pdf = f.dir + "/drawn.pdf";
    // What earlier cases freed is given back first, so that the peak counts
    // what this case takes, not what it found free.
    ::malloc_trim(0);
    const double before = benchResidentBytes("VmRSS:");
    benchResetPeak();
    for (auto _ : state) {
        kv::QtPdfCanvas c(QString::fromStdString(pdf), {LayoutController::kPageWidth, LayoutController::kPageHeight});
        f.view->drawPages(c, LayoutController::kPageWidth, LayoutController::kPageHeight);
        if (!c.finish())
            state.SkipWithError("drawing failed");
    }
    state.counters["pages"] = f.d.usedPageCount();
    state.counters["peak_MB"] = (benchResidentBytes("VmHWM:") - before) / 1e6;
    state.counters["bytes"] = double(fs::file_size(pdf));
}

// {elements, points of each path (0: a picture), pages each reaches}: thin
// lines, paths on either side of where a form starts to pay, long paths, many
// lines, and pictures; and four times as many paths on either side, and
// ten times as many short paths that are forms.
void cases(benchmark::internal::Benchmark* b)
{
    for (int points : {12, 900, 1100, 3000})
        for (int pages : {4, 6})
            b->Args({500, points, pages});
    b->Args({2000, 900, 6});
    b->Args({2000, 1100, 6});
    b->Args({20000, 2, 6});
    b->Args({20000, 200, 6});
    b->Args({240, 0, 6});
}
BENCHMARK(BM_ExportLongElements)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DrawnOnEachPage)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    // The paper of the page setup, which the program reads from the printing
    // support once, when it is first asked: the figures are of the export.
    kv::qt::sharedPageLayout();
    return runBenchmarks(argc, argv,
                         "BM_ExportLongElements vs BM_DrawnOnEachPage of the same case (target: time and bytes within "
                         "1.5x the cheaper road, peak within 2x the drawn road, longest wait under 100 ms)");
}

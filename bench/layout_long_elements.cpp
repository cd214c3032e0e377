// The PDF export of a layout of many long thin elements (lines drawn down five
// to six pages each, spread over four columns of pages) against the same
// elements drawn straight onto every page they reach, by the same canvas into
// a PDF file. Each figure gives the time, the peak resident memory above what
// the layout itself holds, and the longest wait of the program's event loop
// (the longest time between two steps of the export's progress).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutViewNS.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtCanvas.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A progress host that keeps the longest time between two steps.
struct Steps : kv::JobProgressHost {
    struct Progress : kv::JobProgress {
        Steps& host;
        Clock::time_point last = Clock::now();
        Progress(Steps& h, const std::string& m) : kv::JobProgress(m), host(h) {}
        void pass() override
        {
            const Clock::time_point now = Clock::now();
            host.longest = std::max(host.longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
    };
    double longest = 0;
    std::shared_ptr<kv::JobProgress> beginStepped(const std::string& message) override
    {
        return std::make_shared<Progress>(*this, message);
    }
};

struct LongLines {
    LayoutController d;
    std::unique_ptr<LayoutViewNS> view;
    std::string dir;
    explicit LongLines(int n)
    {
        dir = benchTempFile(("long_elements_" + std::to_string(n)).c_str());
        fs::create_directories(dir);
        const double pageW = LayoutController::kPageWidth, pageH = LayoutController::kPageHeight;
        for (int k = 0; k < n; ++k) {
            auto e = std::make_shared<LayoutElementDraw>(&d);
            e->path.moveTo(0, 0);
            e->path.lineTo(1, 100);
            d.addElement(e);
            // Four columns of pages; each line starts on its column's first
            // page and reaches down into the fifth or sixth.
            const int column = k % 4;
            const double x = column * pageW + 20 + (k / 4) % int(pageW - 40);
            const double y = 10 + (k % 7) * 3;
            e->destRect = {x, y, 2, (k % 2 ? 5.5 : 4.5) * pageH};
        }
        view = std::make_unique<LayoutViewNS>(&d);
    }
    ~LongLines() { fs::remove_all(dir); }
};

LongLines& lines(int n)
{
    static std::map<int, std::unique_ptr<LongLines>> made;
    auto& f = made[n];
    if (!f)
        f = std::make_unique<LongLines>(n);
    return *f;
}

void BM_ExportLongElements(benchmark::State& state)
{
    LongLines& f = lines(int(state.range(0)));
    const std::string pdf = f.dir + "/export.pdf";
    Steps steps;
    kv::JobProgressHost* kept = kv::JobProgressHost::setCurrent(&steps);
    const double before = benchResidentBytes("VmRSS:");
    benchResetPeak();
    for (auto _ : state)
        if (f.view->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
    kv::JobProgressHost::setCurrent(kept);
    state.counters["pages"] = f.d.usedPageCount();
    state.counters["peak_MB"] = (benchResidentBytes("VmHWM:") - before) / 1e6;
    state.counters["longest_wait_ms"] = steps.longest;
    state.counters["bytes"] = double(fs::file_size(pdf));
}
BENCHMARK(BM_ExportLongElements)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: every element drawn on each page it reaches, no forms.
void BM_DrawnOnEachPage(benchmark::State& state)
{
    LongLines& f = lines(int(state.range(0)));
    const std::string pdf = f.dir + "/drawn.pdf";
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
BENCHMARK(BM_DrawnOnEachPage)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    return runBenchmarks(argc, argv,
                         "BM_ExportLongElements vs BM_DrawnOnEachPage at the same n (target <= 2x time and memory, "
                         "linear in n, longest wait <= 100 ms)");
}

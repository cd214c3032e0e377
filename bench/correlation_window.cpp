// The correlation window on Qt's offscreen platform:
// - the browser's reload of 200 groups of 5 means of 3 sets (4,200 rows: a
//   group row, its mean rows and their sets' rows), shown in the window,
//   against building the row table alone (goal: 3 times its time or less),
//   with the same rows listed again and with rows that change each time;
// - the plot of 100 curves of 379 lags into a QImage against QPainter drawing
//   the same 100 polylines (goal: twice its time or less).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include "bench/benchMain.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "plot/correlation/correlationDraw.h"

namespace {

QApplication* app()
{
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_correlation_window";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        kv::qt::installQtHost();
        return made;
    }();
    return a;
}

std::vector<double> lags(double tmax)
{
    std::vector<double> t;
    for (std::int32_t k : kv::Correlation::lagGrid(0.01, tmax))
        t.push_back(0.01 * k);
    return t;
}

std::unique_ptr<kv::CorrelationDivMean> curveSet(const std::vector<double>& tau, double tauD)
{
    auto s = std::make_unique<kv::CorrelationDivMean>();
    s->compute(1, 1, &tau, 0, nullptr, 0, 0, false);
    kv::corr::FcsUnit& u = *s->ownPoints[0]->units[0];
    for (std::size_t j = 0; j < tau.size(); ++j)
        u.G[j] = 0.002 + 0.05 / (1 + tau[j] / tauD);
    u.maxG = u.G[0];
    return s;
}

// A window of 200 open groups of 5 open means of 3 sets, on the collapsed tab (no fits).
struct Browser {
    kv::CorrelationUI w;
    Browser()
    {
        const std::vector<double> tau = lags(10);
        for (int g = 0; g < 200; ++g) {
            auto& group = *w.groups.emplace_back(std::make_unique<kv::CorrelationMulti>());
            for (int m = 0; m < 5; ++m) {
                auto& mean = group.append(std::make_unique<kv::CorrelationMean>());
                for (int s = 0; s < 3; ++s)
                    mean.append(curveSet(tau, 0.1 + 0.01 * s)).storedName = "set";
            }
        }
    }
};

void BM_BrowserReloadShown(benchmark::State& state)
{
    app();
    Browser b;
    b.w.openWindow(false, false);
    for (auto _ : state)
        b.w.reload();
    state.counters["rows"] = double(b.w.items.size());
    b.w.visible = false;
}

void BM_RowTableAlone(benchmark::State& state)
{
    Browser b;
    for (auto _ : state)
        b.w.reload();
    state.counters["rows"] = double(b.w.items.size());
}

// The same with rows that change at every reload: a mean is opened and closed in turn.
void BM_BrowserReloadShownNewRows(benchmark::State& state)
{
    app();
    Browser b;
    b.w.openWindow(false, false);
    kv::CorrelationMean& m = *b.w.groups.back()->means.front();
    for (auto _ : state) {
        m.display = !m.display;
        b.w.reload();
    }
    state.counters["rows"] = double(b.w.items.size());
    b.w.visible = false;
}

void BM_RowTableAloneNewRows(benchmark::State& state)
{
    Browser b;
    kv::CorrelationMean& m = *b.w.groups.back()->means.front();
    for (auto _ : state) {
        m.display = !m.display;
        b.w.reload();
    }
    state.counters["rows"] = double(b.w.items.size());
}

// 100 curves of 379 lags on the fit tab, drawn into a 900 x 500 picture.
struct Curves {
    kv::CorrelationUI w;
    std::vector<std::vector<double>> g;
    std::vector<double> tau = lags(1000);
    Curves()
    {
        app();  // the labels need the application's fonts
        w.setUpRun(100, 1, &tau, 0, nullptr, 0, 0, false);
        for (std::size_t p = 0; p < w.ownPoints.size(); ++p) {
            kv::corr::FcsUnit& u = *w.ownPoints[p]->units[0];
            for (std::size_t j = 0; j < tau.size(); ++j)
                u.G[j] = 0.002 + 0.05 / (1 + tau[j] / (0.1 + 0.01 * double(p)));
            g.push_back(u.G);
        }
        w.visible = true;
        w.tabIndex = 1;
        w.controls[1032].value = 0;
        // Curves alone: no fit is drawn.
        for (auto& p : w.ownPoints)
            p->units[0]->isRefitRequested = false, p->units[0]->isFitted = false;
        w.updateRanges();
    }
};

void BM_PlotOf100Curves(benchmark::State& state)
{
    Curves c;
    QImage img(900, 500, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        kv::QtCanvas canvas(p);
        kv::corr::drawCorrelationPlot(c.w, canvas, {0, 0, 900, 500});
    }
    state.counters["curves"] = double(c.w.ownPoints.size());
}

void BM_QPainterPolylines(benchmark::State& state)
{
    Curves c;
    QImage img(900, 500, QImage::Format_ARGB32_Premultiplied);
    const double l0 = std::log10(c.tau.front()), l1 = std::log10(c.tau.back());
    std::vector<QPolygonF> lines;
    for (const auto& g : c.g) {
        QPolygonF line;
        for (std::size_t j = 0; j < g.size(); ++j)
            line << QPointF(1 + 899 * (std::log10(c.tau[j]) - l0) / (l1 - l0), 485 - 480 * g[j] / 0.052);
        lines.push_back(line);
    }
    for (auto _ : state) {
        QPainter p(&img);
        p.fillRect(img.rect(), Qt::white);
        p.setPen(QPen(Qt::red, 1));
        for (const QPolygonF& l : lines)
            p.drawPolyline(l);
    }
}

} // namespace

BENCHMARK(BM_BrowserReloadShown)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_RowTableAlone)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_BrowserReloadShownNewRows)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_RowTableAloneNewRows)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_PlotOf100Curves)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_QPainterPolylines)->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the row table built alone for the browser's reload; QPainter drawing the same 100 "
                         "polylines for the plot");
}

// One timer tick of the on-line window while a sweep arrives: 8 channels at
// 10 kHz (0.1 ms) from the simulated board's paced delivery, a 10 s sweep, the
// new points drawn incrementally into the window's sweep bitmap. Each
// iteration moves the board's clock on by one tick period (50 ms), waits until
// the board has delivered the points due, and times the tick alone. The tick's
// time distribution is reported next to its 50 ms period (not asserted).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "ad/AdOnline.h"
#include "bench/benchMain.h"
#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

constexpr double kPeriod = 0.05;

QApplication* app()
{
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_ad_online_tick";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        kv::qt::installQtHost();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_BENCH_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        return made;
    }();
    return a;
}

void BM_OnlineTick(benchmark::State& state)
{
    app();
    HandDeviceClock clock(1000.0);
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    for (int c = 0; c < 8; ++c) {
        AdSignalGenerator g;
        g.kind = c % 2 ? AdSignalGenerator::noise : AdSignalGenerator::events;
        g.amplitude = 2000;
        g.seed = std::uint64_t(c + 1);
        board.inputs.push_back(g);
    }
    AdOnline w(&board, &clock);
    if (w.openOnlineWindow() != 0)
        std::abort();
    for (int s = 1; s < 8; ++s)
        w.slots[s].selected = true;
    w.slotsToRecord();
    setSamplingIntervalTicks(w, 10000);  // 0.1 ms
    w.setDuration(10.0);
    w.AdConv::setTimeRange(0, w.duration);
    w.setVisible(true);
    QApplication::processEvents();
    if (w.channelCount != 8 || w.pointsPerChannel() != 100000)
        std::abort();
    std::vector<double> ms;
    std::int64_t points = 0;
    for (auto _ : state) {
        if (!w.acquiring())
            w.doCommand(2007);
        clock.advance(kPeriod);
        // The board writes whole 10 ms blocks once their last point is due.
        const double elapsed = (clock.now() - w.sweep().adStartSec) / w.samplingInterval();
        const std::int32_t due =
            std::min<std::int32_t>(w.pointsPerChannel(), std::int32_t((elapsed - 1e-6) / 100) * 100);
        const std::int64_t before = w.pointsAcquired();
        while (w.pointsAcquired() < due && !w.sweep().sweepArrived())
            std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        w.idle();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        points += std::max<std::int64_t>(0, w.pointsAcquired() - before);
    }
    w.setVisible(false);
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["period_ms"] = kPeriod * 1000;
    state.counters["p50_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
    state.counters["max_of_period"] = (ms.empty() ? 0 : ms.back()) / (kPeriod * 1000);
    state.counters["points_per_tick"] = ms.empty() ? 0 : double(points) / double(ms.size());
}
BENCHMARK(BM_OnlineTick)->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the tick's period: the on-line window's timer fires every 50 ms; each tick draws the "
                         "500 new points per channel of 8 channels at 10 kHz");
}

// Importing a generated SWC file of 100,000 nodes into a tracing model as the
// tracing window's "Import SWC..." does (read, manual marks, the duplicate,
// self-loop and duplicate-edge report, file numbers, translation, shrinkage,
// depth-first sections, merge), next to numpy.loadtxt reading the same file,
// timed in Python in the same run (the context line "numpy").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/modelFiles.h"

namespace {

constexpr int kNodes = 100000;

// A soma and random walks of 20 to 200 nodes, each starting at a node already
// made: a cell of many branches with no two nodes at one place.
const std::string& swcFile()
{
    static const std::string path = [] {
        const char* t = std::getenv("TMPDIR");
        const std::string p =
            std::string(t && *t ? t : "/tmp") + "/bench_swc_import_" + std::to_string(::getpid()) + ".swc";
        std::ofstream out(p);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> step(-1.0, 1.0);
        std::vector<std::array<double, 3>> at{{0, 0, 0}};
        out << "# generated cell\n1 1 0.0 0.0 0.0 8.0 -1\n";
        int n = 1;
        while (n < kNodes) {
            int parent = 1 + int(random() % unsigned(n));
            const int length = 20 + int(random() % 181);
            for (int i = 0; i < length && n < kNodes; ++i) {
                std::array<double, 3> p = at[std::size_t(parent - 1)];
                for (double& c : p)
                    c += step(random) + 1e-3 * n;
                at.push_back(p);
                ++n;
                char line[128];
                std::snprintf(line, sizeof line, "%d 3 %.4f %.4f %.4f %.4f %d\n", n, p[0], p[1], p[2],
                              0.2 + 0.5 * (step(random) + 1), parent);
                out << line;
                parent = n;
            }
        }
        return p;
    }();
    return path;
}

// The models made stay until the end, as an imported cell stays in its
// window: releasing each inside the loop would time the allocator's tidying
// of its freed blocks in the next import.
void BM_importSwc(benchmark::State& state)
{
    const SwcImportAdjust adjust;
    std::vector<std::unique_ptr<NsModel>> models;
    std::int64_t nodes = 0;
    for (auto _ : state) {
        auto m = std::make_unique<NsModel>();
        ns_model_construct(m.get());
        const nserror error = import_swc_model(m.get(), swcFile().c_str(), adjust, 1, nullptr);
        nodes = std::int64_t(ns_model_num_vertices(m.get()));
        models.push_back(std::move(m));
        if (ns_is_error(error)) {
            state.SkipWithError("the generated file did not import");
            break;
        }
    }
    for (auto& m : models)
        ns_model_destruct(m.get());
    state.counters["nodes"] = double(nodes);
}

// numpy.loadtxt of the same file, the best of three rounds.
std::string numpyFigure()
{
    const std::string probe = commandOutput("/usr/bin/python3 -c 'import numpy' 2>&1 && echo yes");
    if (probe.find("yes") == std::string::npos)
        return "not timed: python3-numpy is not installed";
    const std::string out = commandOutput(
        "/usr/bin/python3 -c \"import time, numpy\n"
        "best = None\n"
        "for r in range(3):\n"
        "    t = time.perf_counter(); a = numpy.loadtxt('" + swcFile() + "', comments='#')\n"
        "    ms = (time.perf_counter() - t) * 1e3\n"
        "    best = ms if best is None else min(best, ms)\n"
        "print('%.1f ms for %d rows' % (best, a.shape[0]))\"");
    return out.empty() ? std::string("failed") : out.substr(0, out.find('\n'));
}

} // namespace

BENCHMARK(BM_importSwc)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("numpy", numpyFigure());
    const int status = runBenchmarks(argc, argv,
                                     "numpy.loadtxt of the same generated 100,000-node SWC file (context line "
                                     "\"numpy\"), the best of three rounds in the same run");
    std::remove(swcFile().c_str());
    return status;
}

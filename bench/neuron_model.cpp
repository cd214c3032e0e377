// The neuron model's SWC reader and writer over the four reconstructions of
// the test data, 100 times each (875,200 nodes), next to an fgets and sscanf
// loop over the same text; grafting from a seed in a 512 x 512 x 200 branched
// tube volume next to a flood fill of the same thresholded voxels; and the
// Sholl record's analysis of the same cells, 100 times each (its segments and
// intersection tables under the three order schemes, the cells read and
// checked once outside the timing), next to numpy counting the intersections
// of the same cells' edges with the same 89 circles, timed in Python in the
// same run (the context line "numpy").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"

namespace {

const char* const kCells[] = {"Nr5a1_471087815_m.swc", "Pvalb_469628681_m.swc", "Rorb_325404214_m.swc",
                              "Scnn1a_473845048_m.swc"};

std::string cellPath(const char* cell)
{
    return benchTestdata() + "/swc/" + cell;
}

std::string tempName(const char* what)
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/bench_" + what + "_" + std::to_string(::getpid()) + ".swc";
}

void BM_fgetsSscanf(benchmark::State& state)
{
    std::int64_t nodes = 0;
    for (auto _ : state) {
        for (int copy = 0; copy < 100; ++copy)
            for (const char* cell : kCells) {
                std::FILE* f = std::fopen(cellPath(cell).c_str(), "r");
                if (!f) {
                    state.SkipWithError("no SWC files in KD_TESTDATA");
                    return;
                }
                char line[1024];
                long long n, type, parent;
                float x, y, z, r;
                while (std::fgets(line, sizeof line, f))
                    if (line[0] != '#' &&
                        std::sscanf(line, "%lld%lld%f%f%f%f%lld", &n, &type, &x, &y, &z, &r, &parent) == 7)
                        ++nodes;
                std::fclose(f);
            }
    }
    state.counters["nodes"] = double(nodes) / double(state.iterations());
}

// Each copy is written as a new file, as a scientist saves cells: the files
// of an iteration are removed outside the timing (writing over the same file
// again and again would time the file system's flush of a replaced file).
void BM_nsReadWriteSwc(benchmark::State& state)
{
    const bool write = state.range(0) != 0;
    std::int64_t nodes = 0;
    std::vector<std::string> written;
    for (auto _ : state) {
        for (int copy = 0; copy < 100; ++copy)
            for (const char* cell : kCells) {
                const std::string out = tempName(("swc" + std::to_string(written.size())).c_str());
                NsModel m;
                ns_model_construct(&m);
                if (ns_is_error(ns_model_read_swc(&m, nullptr, cellPath(cell).c_str(), 0, nullptr))) {
                    ns_model_destruct(&m);
                    state.SkipWithError("no SWC files in KD_TESTDATA");
                    return;
                }
                nodes += std::int64_t(ns_model_num_vertices(&m));
                if (write) {
                    ns_model_write_swc(&m, nullptr, out.c_str(), 0);
                    written.push_back(out);
                }
                ns_model_destruct(&m);
            }
        state.PauseTiming();
        for (const std::string& f : written)
            std::remove(f.c_str());
        written.clear();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(nodes) / double(state.iterations());
}

// A trunk along x with two branches, tubes of radius 3 voxels, in the plane z = 100.
struct Volume {
    NsImage image;
    NsSettings settings;
    NsPoint3s roi[2] = {{0, 0, 0}, {511, 511, 199}};
    Volume()
    {
        ns_image_construct(&image);
        ns_image_create(&image, NS_PIXEL_LUM_U8, 512, 512, 200, 1);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        auto tube = [&](int x0, int y0, int x1, int y1) {
            const int steps = 4 * std::max(std::abs(x1 - x0), std::abs(y1 - y0));
            for (int s = 0; s <= steps; ++s) {
                const double cx = x0 + (x1 - x0) * double(s) / steps, cy = y0 + (y1 - y0) * double(s) / steps;
                for (int dz = -3; dz <= 3; ++dz)
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            if (dx * dx + dy * dy + dz * dz <= 9)
                                va.set(&va, int(cx) + dx, int(cy) + dy, 100 + dz, 200);
            }
        };
        tube(10, 256, 250, 256);
        tube(250, 256, 500, 20);
        tube(250, 256, 500, 490);
        ns_settings_init(&settings);
        ns_voxel_info(&settings.voxel_info, 1, 1, 1);
        settings.neurite.seed = {12, 256, 100};
    }
    ~Volume() { ns_image_destruct(&image); }
};

Volume& volume()
{
    static Volume v;
    return v;
}

void BM_floodFill(benchmark::State& state)
{
    Volume& v = volume();
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &v.image);
    std::int64_t filled = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> seen(std::size_t(512) * 512 * 200, 0);
        std::vector<std::uint32_t> stack{std::uint32_t((100 * 512 + 256) * 512 + 12)};
        filled = 0;
        while (!stack.empty()) {
            const std::uint32_t i = stack.back();
            stack.pop_back();
            if (seen[i])
                continue;
            seen[i] = 1;
            const int x = int(i % 512), y = int(i / 512 % 512), z = int(i / (512 * 512));
            if (va.get(&va, x, y, z) < 100)
                continue;
            ++filled;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int X = x + dx, Y = y + dy, Z = z + dz;
                        if (X >= 0 && Y >= 0 && Z >= 0 && X < 512 && Y < 512 && Z < 200)
                            stack.push_back(std::uint32_t((Z * 512 + Y) * 512 + X));
                    }
        }
    }
    state.counters["voxels"] = double(filled);
}

void BM_graft(benchmark::State& state)
{
    Volume& v = volume();
    std::int64_t vertices = 0;
    for (auto _ : state) {
        NsModel raw, filtered;
        ns_model_construct(&raw);
        ns_model_construct(&filtered);
        nsboolean did = NS_FALSE;
        ns_model_graft(&raw, &filtered, &v.settings, &v.image, v.roi, NS_FALSE, nullptr, nullptr, nullptr, 100, 50, 0, 0,
                       0.2f, 0.5f, NS_FALSE, NS_FALSE, 3, 7, nullptr, nullptr, 0, 0, &did);
        vertices = std::int64_t(ns_model_num_vertices(&raw));
        ns_model_destruct(&raw);
        ns_model_destruct(&filtered);
    }
    state.counters["vertices"] = double(vertices);
}

// The cells that pass the node check (Scnn1a has a node of three children).
std::vector<ShollBonfireResult>& records()
{
    static std::vector<ShollBonfireResult> r = [] {
        std::vector<ShollBonfireResult> out;
        for (const char* cell : kCells) {
            std::ifstream in(cellPath(cell), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ShollBonfireResult rec;
            if (readSwcFile(rec, text.data(), std::int64_t(text.size())) == 0 && checkShollNodes(rec) == 0)
                out.push_back(std::move(rec));
        }
        return out;
    }();
    return r;
}

void BM_shollRecord(benchmark::State& state)
{
    std::vector<ShollBonfireResult>& cells = records();
    if (cells.empty()) {
        state.SkipWithError("no SWC files in KD_TESTDATA");
        return;
    }
    long long crossings = 0;
    for (auto _ : state) {
        crossings = 0;
        for (int copy = 0; copy < 100; ++copy)
            for (ShollBonfireResult& r : cells) {
                computeSholl(r);
                for (int c : r.intersections[0][0])
                    crossings += c;
            }
    }
    state.counters["cells"] = double(cells.size() * 100);
    state.counters["crossings"] = double(crossings);
}

// numpy's count: per cell the distances of every edge's two ends from the
// soma against the 89 radii, one broadcast comparison; the best of three rounds.
std::string numpyFigure()
{
    const std::string probe = commandOutput("/usr/bin/python3 -c 'import numpy' 2>&1 && echo yes");
    if (probe.find("yes") == std::string::npos)
        return "not timed: python3-numpy is not installed";
    std::string files;
    for (const char* cell : kCells)
        if (cell != std::string("Scnn1a_473845048_m.swc"))
            files += "'" + cellPath(cell) + "',";
    const std::string script =
        "import time, numpy as np\n"
        "cells = []\n"
        "for f in [" + files + "]:\n"
        "    a = np.array([l.split()[:7] for l in open(f) if l.strip() and not l.startswith('#')], dtype=float)\n"
        "    cells.append((a[:, 2:5], a[0, 5], a[:, 6].astype(int)))\n"
        "r0 = np.arange(89) * 13.5\n"
        "best = None\n"
        "for rnd in range(3):\n"
        "    t = time.perf_counter(); total = 0\n"
        "    for copy in range(100):\n"
        "        for xyz, soma, parent in cells:\n"
        "            e = np.nonzero((parent[1:] >= 1) & (parent[1:] <= len(parent)))[0] + 1\n"
        "            s = np.linalg.norm(xyz[e] - xyz[0], axis=1)[:, None]\n"
        "            d = np.linalg.norm(xyz[parent[e] - 1] - xyz[0], axis=1)[:, None]\n"
        "            r = (r0 + soma)[None, :]\n"
        "            total += int((((d < r) & (r <= s)) | ((s <= r) & (r < d))).sum())\n"
        "    ms = (time.perf_counter() - t) * 1e3\n"
        "    best = ms if best is None else min(best, ms)\n"
        "print('%.1f ms for 100 x %d cells, %d crossings' % (best, len(cells), total))\n";
    const std::string path = "/tmp/bench_sholl_numpy_" + std::to_string(::getpid()) + ".py";
    {
        std::ofstream out(path);
        out << script;
    }
    const std::string out = commandOutput("/usr/bin/python3 '" + path + "'");
    std::remove(path.c_str());
    return out.empty() ? std::string("failed") : out.substr(0, out.find('\n'));
}

} // namespace

BENCHMARK(BM_fgetsSscanf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_nsReadWriteSwc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_floodFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_graft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_shollRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("numpy", numpyFigure());
    return runBenchmarks(argc, argv,
                         "an fgets and sscanf loop over the same SWC text (reading: Arg 0, reading and writing: Arg 1); "
                         "a 26-neighbour flood fill of the voxels at or above the grafting threshold; numpy counting "
                         "the Sholl record's intersections (context line \"numpy\"), the text parsed before the "
                         "timing on both sides");
}

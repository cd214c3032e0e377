// The tracing library's containers and settings file next to their standard
// counterparts in the same run: string-keyed hash table inserts and lookups
// against std::unordered_map, list sorting against std::list::sort, reading a
// 20,000-key settings file against an fgets loop over the same file, and
// colouring a million-vertex chain against a walk of a std::vector.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsgraph.h"
#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsstring.h"

namespace {

// Shared by the hash table, list and chain benchmarks, so each pair handles the same number of
// elements.
constexpr int kKeys = 1000000;

// Built once on first use and kept until exit, so the pointers taken from these strings stay valid
// in all passes.
const std::vector<std::string>& keys()
{
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        v.reserve(kKeys);
        // The 64-bit product is needed: 999999 * 7919 is about 7.9 billion. 7919 and 10000019
        // share no factor, so all keys differ, while their order is scattered: i = 1262 gives
        // 9993778 and i = 1263 wraps round to 1678.
        for (int i = 0; i < kKeys; ++i)
            v.push_back("vertex/" + std::to_string(std::int64_t(i) * 7919 % 10000019));
        return v;
    }();
    return k;
}

void BM_unorderedMapInsertLookup(benchmark::State& state)
{
    const auto& k = keys();
    for (auto _ : state) {
        // Neither reserved nor reused, so growing the table and freeing it at the end of the pass
        // are both timed.
        std::unordered_map<std::string, int> map;
        for (int i = 0; i < kKeys; ++i)
            map.emplace(k[i], i);
        // The sum uses each value found, so the lookups cannot be dropped. Each key was inserted
        // above, so find does not return end here.
        long sum = 0;
        for (int i = 0; i < kKeys; ++i)
            sum += map.find(k[i])->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_nsHashTableInsertLookup(benchmark::State& state)
{
    const auto& k = keys();
    for (auto _ : state) {
        NsHashTable table;
        // The keys are plain C strings, so the table is given a hash and an equality function that
        // work on the text.
        ns_hash_table_construct(&table, ns_ascii_hash, ns_ascii_streq_keys, nullptr, nullptr);
        for (int i = 0; i < kKeys; ++i)
            ns_hash_table_insert(&table, const_cast<char*>(k[i].c_str()), reinterpret_cast<nspointer>(intptr_t(i)));
        long sum = 0;
        for (int i = 0; i < kKeys; ++i) {
            nspointer v;
            ns_hash_table_lookup(&table, k[i].c_str(), &v);
            sum += reinterpret_cast<intptr_t>(v);
        }
        benchmark::DoNotOptimize(sum);
        // Inside the timed loop, to match the destruction of the standard map at the end of its
        // pass.
        ns_hash_table_destruct(&table);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The fixed seed gives the same numbers in the same order on each run, and both sorts start from
// that order.
const std::vector<int>& numbers()
{
    static const std::vector<int> n = [] {
        std::mt19937 random(3);
        std::vector<int> v(kKeys);
        for (int& x : v)
            x = int(random());
        return v;
    }();
    return n;
}

void BM_stdListSort(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Holds pointers rather than the integers, so a comparison follows a pointer just as
        // intLess does.
        std::list<const int*> list;
        for (const int& x : numbers())
            list.push_back(&x);
        state.ResumeTiming();
        list.sort([](const int* a, const int* b) { return *a < *b; });
        benchmark::DoNotOptimize(list.front());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Answers whether a comes strictly before b, so equal numbers give false both ways. It is not a
// three-way comparison.
nsboolean intLess(nsconstpointer a, nsconstpointer b)
{
    return *static_cast<const int*>(a) < *static_cast<const int*>(b);
}

void BM_nsListSort(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        NsList list;
        ns_list_construct(&list, nullptr);
        for (const int& x : numbers())
            ns_list_push_back(&list, const_cast<int*>(&x));
        state.ResumeTiming();
        ns_list_sort(&list, intLess);
        benchmark::DoNotOptimize(ns_list_begin(&list)->data);
        state.PauseTiming();
        ns_list_destruct(&list);
        // The timer has to run again before the pass ends, because the next pass begins by pausing
        // it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Writes the file on the first call and returns the same path afterwards. 100 groups of 200 keys
// make the 20,000 items that both readers report. main deletes the file.
const std::string& settingsFile()
{
    static const std::string path = [] {
        std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_settings_" +
                        std::to_string(::getpid()) + ".cfg";
        std::FILE* f = std::fopen(p.c_str(), "w");
        for (int g = 0; g < 100; ++g) {
            std::fprintf(f, "\n[group %d]\n# the settings of group %d\n", g, g);
            for (int k = 0; k < 200; ++k) {
                // Four kinds of value take turns. In group 2, k = 5 writes double_5=3.850000,
                // since 5 * 0.37 + 2 = 3.85, and k = 7 writes a path with a space in it.
                switch (k % 4) {
                case 0: std::fprintf(f, "int_%d=%d\n", k, k * g); break;
                case 1: std::fprintf(f, "double_%d=%f\n", k, k * 0.37 + g); break;
                // Only k = 2, 6, 10 and so on arrive here, so k % 8 is 2 or 6 and the flags
                // alternate between true and false.
                case 2: std::fprintf(f, "flag_%d=%s\n", k, k % 8 == 2 ? "true" : "false"); break;
                default: std::fprintf(f, "text_%d=/data/cell %d/stack %d.tif\n", k, g, k); break;
                }
            }
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_fgetsLoop(benchmark::State& state)
{
    const std::string& path = settingsFile();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "r");
        char line[1024];
        long n = 0;
        // The buffer is longer than any line written above, so each call takes one whole line.
        // Adding the first character makes the loop use what it read. Blank, group and comment
        // lines pass through too but are not counted as items.
        while (std::fgets(line, sizeof line, f))
            n += line[0];
        std::fclose(f);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_nsConfigDbRead(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles the number of
    // passes, so a static runs the setup once per process. The mutex is created before the value
    // registry is initialised, and the types are registered last.
    static bool registry = [] {
        ns_mutex_create(ns_value_db_mutex());
        ns_value_db_init();
        ns_value_db_register_std_types();
        return true;
    }();
    benchmark::DoNotOptimize(registry);
    const std::string& path = settingsFile();
    // One database serves all passes, so constructing and destructing it stay outside the measured
    // time.
    NsConfigDb db;
    ns_config_db_construct(&db);
    for (auto _ : state) {
        if (ns_config_db_read(&db, path.c_str(), nullptr) != NS_NO_ERROR)
            state.SkipWithError("read failed");
    }
    ns_config_db_destruct(&db);
    state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_vectorWalk(benchmark::State& state)
{
    // A chain kept as a vector of next indices, visited and marked in order.
    std::vector<std::pair<std::size_t, std::uint64_t>> chain(kKeys);
    // Each element names the next one. The last holds kKeys, which equals the size and so ends the
    // walk below.
    for (int i = 0; i < kKeys; ++i)
        chain[i] = {std::size_t(i + 1), 0};
    std::uint64_t color = 0;
    for (auto _ : state) {
        // Starts from 1, as the marks begin at 0, and rises with each pass, so a pass never writes
        // the colour already there.
        ++color;
        for (std::size_t i = 0; i < chain.size(); i = chain[i].first)
            chain[i].second = color;
        benchmark::DoNotOptimize(chain.back().second);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_nsGraphColorChain(benchmark::State& state)
{
    NsGraph graph;
    ns_graph_construct(&graph, NS_FALSE, nullptr, nullptr);
    std::vector<nsgraphvertex> v(kKeys);
    for (int i = 0; i < kKeys; ++i)
        ns_graph_add_vertex(&graph, nullptr, &v[i]);
    // Stops one short of the end: 999,999 edge pairs join the million vertices into a single
    // chain, so all of them can be reached from v[0].
    for (int i = 0; i + 1 < kKeys; ++i)
        ns_graph_add_edge_pair(v[i], v[i + 1], nullptr, nullptr, nullptr, nullptr);
    std::uint64_t color = 0;
    for (auto _ : state) {
        ++color;
        ns_graph_color_reachable(v[0], color);
        // Reads the vertex farthest from the start of the chain.
        benchmark::DoNotOptimize(ns_graph_vertex_get_color(v[kKeys - 1]));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    ns_graph_destruct(&graph);
}

} // namespace

BENCHMARK(BM_unorderedMapInsertLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nsHashTableInsertLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stdListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nsListSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fgetsLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nsConfigDbRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vectorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nsGraphColorChain)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const int status = runBenchmarks(argc, argv,
                                     "std::unordered_map, std::list::sort, an fgets loop over the same settings file "
                                     "and a walk of a std::vector of the same length, on one thread");
    // Runs after the last benchmark has read the file. If none of them needed it, this call writes
    // the file first and then deletes it. The status is kept from before, so the removal cannot
    // change the exit code.
    std::remove(settingsFile().c_str());
    return status;
}

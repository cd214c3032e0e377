// The height field of a 1024 x 1024 panel (vertices, normals and materials of
// its 1023 triangle strips) next to a memcpy of the same vertex, normal and
// material bytes, in the same run. The target: at most 10 times the copy.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cstring>
#include <vector>

#include "volume/display/Image3DMesh.h"

namespace {

// A synthetic panel and a 256-entry colour table go through buildHeightFieldMesh, and a memcpy
// between two buffers of the mesh's size gives the yardstick. Both report bytes per second, so the
// rates compare directly as long as the size computed for the copy matches the arrays the builder
// fills.
constexpr int kSide = 1024;

const std::vector<std::uint16_t>& panel()
{
    static const std::vector<std::uint16_t> p = [] {
        std::vector<std::uint16_t> v(std::size_t(kSide) * kSide);
        // The mask keeps samples within 0 to 4095, the range handed to the mesh builder: x = 100,
        // y = 50 gives 3700 + 4550 + 231 = 8481, stored as 289.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                v[std::size_t(y) * kSide + std::size_t(x)] = std::uint16_t((x * 37 + y * 91 + (x * y) % 251) & 4095);
        return v;
    }();
    return p;
}

std::array<vec3<float>, 256> lut()
{
    std::array<vec3<float>, 256> l{};
    for (int i = 0; i < 256; ++i)
        l[std::size_t(i)] = {i / 255.0f, 0.5f, 1 - i / 255.0f};
    return l;
}

void BM_heightFieldMesh(benchmark::State& state)
{
    const auto colours = lut();
    HeightFieldMesh m;
    for (auto _ : state) {
        buildHeightFieldMesh(panel().data(), 2, rectT<int>(0, 0, kSide, kSide), rectT<int>(0, 0, kSide, kSide), 0, 4095,
                             colours, m);
        benchmark::DoNotOptimize(m.vertices.data());
    }
    // Read from the mesh left by the last iteration, so the count follows what was really built.
    const std::size_t bytes = m.vertices.size() * 16 + m.normals.size() * 16 + m.materials.size() * sizeof(I3DMaterial);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_memcpyMeshBytes(benchmark::State& state)
{
    // Each of the 1023 strips joins two neighbouring rows, two vertices per column: 1023 * 2 *
    // 1024 = 2,095,104 vertices.
    const std::size_t n = std::size_t(kSide - 1) * 2 * kSide;
    const std::size_t bytes = n * (16 + 16 + sizeof(I3DMaterial));
    // Both vectors are filled here, so their pages are already touched when the timed copy starts.
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

} // namespace

BENCHMARK(BM_heightFieldMesh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpyMeshBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "BM_memcpyMeshBytes: a memcpy of the mesh's vertex, normal and material bytes");
}

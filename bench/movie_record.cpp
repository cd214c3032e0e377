// Recording 300 frames of 640 x 480 to an H.264 QuickTime movie through the
// program's movie writer, as the movie recorder writes them, next to the
// ffmpeg command encoding the same raw RGB frames (read from a pipe) with the
// same encoder settings in the same run. Both counters frames_in_movie are
// read back with ffprobe: no frame may be dropped.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/MovieWriter.h"
#include "foundation/fileT.h"
#include "platform/url.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 300;

std::filesystem::path folder()
{
    static const std::filesystem::path dir = [] {
        const char* t = std::getenv("TMPDIR");
        auto d = std::filesystem::path(t && *t ? t : "/tmp") / ("kd_bench_record_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Frame k: a gradient that moves with k, as a live camera's frames change.
void makeFrame(std::vector<std::uint8_t>& rgb, int k)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[std::size_t(3 * (y * kWidth + x))];
            p[0] = std::uint8_t(x + k);
            p[1] = std::uint8_t(y + 2 * k);
            p[2] = std::uint8_t((x ^ y) + k);
        }
}

double framesIn(const std::filesystem::path& movie)
{
    const std::string out = commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 '" + movie.string() + "'");
    return std::atof(out.c_str());
}

void BM_RecorderWriter(benchmark::State& state)
{
    const auto movie = folder() / "writer.mov";
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        MovieWriter writer;
        writer.setMetadata("software", "Kelv Desk");
        writer.setTrackTimeScale(1000);
        fileT target(kv::fileUrl(movie.string()));
        if (writer.start(target, kWidth, kHeight) != 0) {
            state.SkipWithError("the movie writer could not start");
            return;
        }
        for (int k = 0; k < kFrames; ++k) {
            makeFrame(rgb, k);
            writer.append(rgb.data(), std::int64_t(k) * 33);
        }
        writer.finish(std::int64_t(kFrames) * 33);
    }
    state.counters["frames_in_movie"] = framesIn(movie);
}
BENCHMARK(BM_RecorderWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: ffmpeg with the writer's settings on the same frames.
void BM_FfmpegCommand(benchmark::State& state)
{
    const auto movie = folder() / "ffmpeg.mov";
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    const std::string command = "ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt rgb24 -s 640x480 -r 1000/33 -i - "
                                "-c:v libx264 -preset medium -crf 18 -g 12 -bf 0 -pix_fmt yuv420p '" +
                                movie.string() + "'";
    for (auto _ : state) {
        FILE* p = ::popen(command.c_str(), "w");
        if (!p) {
            state.SkipWithError("ffmpeg could not be started");
            return;
        }
        for (int k = 0; k < kFrames; ++k) {
            makeFrame(rgb, k);
            std::fwrite(rgb.data(), 1, rgb.size(), p);
        }
        if (::pclose(p) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["frames_in_movie"] = framesIn(movie);
}
BENCHMARK(BM_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const int status = runBenchmarks(argc, argv,
                                     "BM_RecorderWriter vs BM_FfmpegCommand, wall time (target <= 1.5x), "
                                     "both 300 frames of 640x480 in the movie (frames_in_movie)");
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    return status;
}

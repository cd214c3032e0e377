// Decoding every sampled frame (33 a second) of a 10-second 1080p H.264 movie
// into the movie image's three planes, next to the ffmpeg command decoding the
// same frames (sampled at 33 a second, converted to RGBA) to /dev/null in the
// same run. The movie is made by ffmpeg in a temporary folder and removed at
// the end.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "formats/SeqImageMovie.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace {

// Starts args[0] without a shell and waits for it to end. Returns the exit code, or -1 when the
// start or the wait fails or a signal ended the child. posix_spawn does not search PATH, so
// callers give a full path.
int run(std::vector<std::string> args)
{
    // The pointers lead into the strings of args, which is taken by value and so outlives the
    // child's start. The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Movie {
    std::filesystem::path dir, file;
    bool ok = false;
    Movie()
    {
        const char* t = std::getenv("TMPDIR");
        // The process id keeps runs at the same time apart. An unset or empty TMPDIR falls back to
        // /tmp.
        dir = std::filesystem::path(t && *t ? t : "/tmp") / ("kd_bench_movie_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        file = dir / "hd.mp4";
        // 30 frames a second for 10 seconds make 300 coded frames, fewer than are sampled at 33 a
        // second. Any exit code but 0 leaves ok false, which both benchmarks test first.
        ok = run({"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                  "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "2",
                  "-pix_fmt", "yuv420p", file.string()}) == 0;
    }
    ~Movie()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Movie& movie()
{
    // Made on the first call, which both benchmarks place before their timed loop, so encoding is
    // not measured. Destroyed at normal program exit, which removes the folder.
    static Movie m;
    return m;
}

void BM_MovieImageEverySampledFrame(benchmark::State& state)
{
    if (!movie().ok) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        // A new object for each pass, so opening the movie is timed, just as the command's start
        // is in the other benchmark.
        SeqImageMovie m;
        m.setFilePath(movie().file.string());
        if (!m.openPlayer() || m.readyStep() != 0) {
            state.SkipWithError("the movie did not open");
            return;
        }
        for (std::int64_t f = 0; f < m.frameCount(); ++f)
            benchmark::DoNotOptimize(m.frameData(f, 0, 0, 0));
        frames = m.frameCount();
    }
    state.counters["frames"] = double(frames);
}

void BM_FfmpegCommandSameFrames(benchmark::State& state)
{
    if (!movie().ok) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    for (auto _ : state)
        if (run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", movie().file.string(), "-vf", "fps=33",
                 "-pix_fmt", "rgba", "-f", "null", "/dev/null"}) != 0)
            state.SkipWithError("ffmpeg failed");
}

} // namespace

BENCHMARK(BM_MovieImageEverySampledFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Wall time is needed here because the decoding runs in a child process, whose work does not show
// in this process's own CPU time.
BENCHMARK(BM_FfmpegCommandSameFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the ffmpeg command (its own threads) decoding the same frames to RGBA into "
                         "/dev/null; wall time of each");
}

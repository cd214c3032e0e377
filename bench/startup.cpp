// The program's start to its first window, next to a minimal Qt 6 program
// that shows a window with the same menus, in the same run: each is started
// on a private X server (Xvfb) and timed from its start until the server
// maps its first top-level window; then it is ended. Both start with a
// settings and data folder of their own, made for the run and removed at the
// end, so the program finds no preferences and no session of the user.
// Second, the peak resident memory (VmHWM: pixels, heap, stacks, the pages of
// its libraries and the window's shared image) of the program opening a 1 GiB
// TIFF (512 pages of 1024 x 1024 16-bit, uncompressed, in the page cache),
// next to the file's size and to the program started without a file, in the
// same run.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/benchMain.h"
#include "bench/benchTiffFile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string& e : extraEnv)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A private X server, its connection, and the folders the programs start with.
struct Display {
    pid_t server = -1;
    std::string name;
    xcb_connection_t* connection = nullptr;
    std::filesystem::path home;
    bool ok = false;

    Display()
    {
        const char* t = std::getenv("TMPDIR");
        home = std::filesystem::path(t && *t ? t : "/tmp") / ("kd_bench_startup_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / "data");
        std::filesystem::create_directories(home / "runtime");
        ::chmod((home / "runtime").c_str(), 0700);
        // Xvfb writes the number of the display it took to the descriptor given.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        server = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                        "-nolisten", "tcp"},
                       {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        name = ":" + number;
        connection = xcb_connect(name.c_str(), nullptr);
        if (!connection || xcb_connection_has_error(connection))
            return;
        // every window mapped on the root window is told here
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        ok = true;
    }
    ~Display()
    {
        if (connection)
            xcb_disconnect(connection);
        end(server);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection))
            std::free(e);
    }

    // Waits until a top-level window is mapped; false after 60 seconds.
    bool waitForMap()
    {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(connection)) {
                const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
                std::free(e);
                if (mapped)
                    return true;
            }
            if (xcb_connection_has_error(connection))
                return false;
            pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        return false;
    }
};

Display& display()
{
    static Display d;
    return d;
}

// The environment a program starts with on the display.
std::vector<std::string> programEnvironment(const Display& d)
{
    return {
        "DISPLAY=" + d.name,
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + d.home.string(),
        "XDG_CONFIG_HOME=" + (d.home / "config").string(),
        "XDG_DATA_HOME=" + (d.home / "data").string(),
        "XDG_RUNTIME_DIR=" + (d.home / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
}

// Seconds from the start of program to its first window; negative when it shows none.
double firstWindowSeconds(Display& d, const char* program)
{
    const std::vector<std::string> env = programEnvironment(d);
    d.drain();
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn({program}, env);
    const bool mapped = pid > 0 && d.waitForMap();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    end(pid);
    return mapped ? seconds : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each round starts the minimal window, then the program; the time of a round
// is the program's, and the counters give the medians of both and their ratio.
void BM_KelvDeskFirstWindowNextToMinimalQtWindow(benchmark::State& state)
{
    Display& d = display();
    if (!d.ok) {
        state.SkipWithError("no private X server (Xvfb)");
        return;
    }
    std::vector<double> minimal, program;
    for (auto _ : state) {
        const double m = firstWindowSeconds(d, KD_MINIMAL_WINDOW);
        const double p = firstWindowSeconds(d, KD_KELVDESK);
        if (m < 0 || p < 0) {
            state.SkipWithError("no window was shown");
            return;
        }
        minimal.push_back(m);
        program.push_back(p);
        state.SetIterationTime(p);
    }
    state.counters["minimal_median_ms"] = median(minimal) * 1000;
    state.counters["kelvdesk_median_ms"] = median(program) * 1000;
    state.counters["ratio_of_medians"] = median(program) / median(minimal);
}

BENCHMARK(BM_KelvDeskFirstWindowNextToMinimalQtWindow)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

// A field of /proc/PID/status in kB; negative when the process is gone.
std::int64_t statusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    return -1;
}

// The program's peak resident memory in bytes once it has settled: started
// with the files given, after its first window, when its resident memory has
// reached atLeast bytes and its peak has not grown for two seconds (at most
// 120 seconds); negative when it shows no window or ends.
double settledPeakBytes(Display& d, const std::vector<std::string>& files, double atLeast)
{
    std::vector<std::string> args = {KD_KELVDESK};
    args.insert(args.end(), files.begin(), files.end());
    d.drain();
    const pid_t pid = spawn(args, programEnvironment(d));
    if (pid <= 0 || !d.waitForMap()) {
        end(pid);
        return -1;
    }
    const Clock::time_point until = Clock::now() + std::chrono::seconds(120);
    std::int64_t peak = -1;
    Clock::time_point grown = Clock::now();
    while (Clock::now() < until) {
        const std::int64_t now = statusKb(pid, "VmHWM"), rss = statusKb(pid, "VmRSS");
        if (now < 0)
            break;
        if (now != peak) {
            peak = now;
            grown = Clock::now();
        }
        if (double(rss) * 1024 >= atLeast && Clock::now() - grown > std::chrono::seconds(2))
            break;
        ::usleep(100000);
    }
    end(pid);
    return peak < 0 ? -1 : double(peak) * 1024;
}

// Each round starts the program without a file, then with the TIFF; the
// counters give the medians in MB (10^6 bytes) and the peak over the file:
// peak_over_file is the program's own peak resident memory (VmHWM of the
// kelvdesk process itself, started directly, read from /proc/PID/status until
// it has settled) over the TIFF's size in bytes (its pixels, directories and
// header as the file system gives it); the program is to stay within 1.05.
void BM_KelvDeskPeakMemoryOpeningA1GiBTiff(benchmark::State& state)
{
    Display& d = display();
    if (!d.ok) {
        state.SkipWithError("no private X server (Xvfb)");
        return;
    }
    const std::filesystem::path file = d.home / "stack.tif";
    if (!writeBenchTiff(file)) {
        state.SkipWithError("the TIFF could not be written");
        return;
    }
    const double fileBytes = double(std::filesystem::file_size(file));
    std::vector<double> empty, open;
    for (auto _ : state) {
        const double e = settledPeakBytes(d, {}, 0);
        const double o = settledPeakBytes(d, {file.string()}, double(kBenchTiffPageBytes) * kBenchTiffPages);
        if (e < 0 || o < 0) {
            state.SkipWithError("the program showed no window or ended");
            break;
        }
        empty.push_back(e);
        open.push_back(o);
        state.SetIterationTime(1);
    }
    std::filesystem::remove(file);
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["empty_peak_MB"] = median(empty) / 1e6;
    state.counters["open_peak_MB"] = median(open) / 1e6;
    state.counters["peak_over_file"] = median(open) / fileBytes;
    state.counters["added_over_file"] = (median(open) - median(empty)) / fileBytes;
}

BENCHMARK(BM_KelvDeskPeakMemoryOpeningA1GiBTiff)->Iterations(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a minimal Qt 6 program showing a window with the same menu titles, started the same way "
                         "on the same private X server; times from start to the first window mapped. Peak memory: "
                         "the file's size and the program's own peak without a file, in alternating rounds");
}

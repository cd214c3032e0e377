// The EEG viewer's Export EDF on long recordings, beside a plain writer of the
// same bytes.
//
// The inputs: EDF files of 1-s records at 512 Hz, 32 channels x 1 hour and 64
// channels x 1 hour (about 118 and 236 MB), and with KD_BENCH_EDF_LONG=1 in the
// environment also 64 channels x 8 hours (about 1.9 GB), written once per run
// in the temporary folder (TMPDIR) and removed at the end. Figures, each
// /channels/hours:
//   EdfExport           writeEDFRecording of the opened recording into a new file (written
//                       beside its name, flushed to the disk and renamed over it, as the
//                       viewer writes it). Counters: peak_over_start_MB, the peak of the
//                       process's resident memory during the export above what it held
//                       before, its mapping of the input (input_MB, read whole) included
//                       as far as the system keeps its pages; same_bytes, 1 when the
//                       plain writer's file is the export's byte for byte
//   PlainWriter         the same bytes written by a plain writer: the input's records read
//                       with pread 16 MB at a time, each record's samples copied as they
//                       stand with its time stamp after them, written with write() into a
//                       new file, fsync, renamed over the name
//   EdfExportAnswering  the export as the viewer runs it: on the workers while the main
//                       thread waits in its event loop, with the progress window of the
//                       program; counter longest_wait_ms, the longest the main thread's
//                       event loop went without turning (a timer of 5 ms on it)
// The CPU column is the process's processor time over all its threads, the
// Time column the wall time.
// Goals: EdfExport <= 1.5x PlainWriter at 64 channels (1 and 8 hours), its
// CPU time <= 2x PlainWriter's, peak_over_start_MB <= input_MB + 100,
// longest_wait_ms <= 500.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/jobProgressWindows.h"
#include "bench/benchEdf.h"
#include "bench/benchMain.h"
#include "eeg/EDFReader.h"
#include "eeg/edfExport.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtHost.h"

namespace {

constexpr int kRate = 512;

std::string folder()
{
    static const std::string f = [] {
        const std::string p = benchTempFile("edf_export");
        std::filesystem::create_directories(p);
        return p;
    }();
    return f;
}

// The input of channels x hours, written at its first use.
const std::string& input(int channels, int hours)
{
    static std::map<std::pair<int, int>, std::string> made;
    std::string& p = made[{channels, hours}];
    if (!p.empty())
        return p;
    p = folder() + "/in_" + std::to_string(channels) + "x" + std::to_string(hours) + "h.edf";
    writeBenchEdf(p, channels, kRate, hours * 3600);
    return p;
}

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
    }
};

std::string fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A plain writer of the export's bytes: the header as the export writes it,
// then each input record's samples as they stand and its time stamp, in 16 MB
// writes, flushed and renamed over target. False on a failure.
bool plainWrite(const std::string& in, int channels, const std::string& header, std::int64_t annotationBytes,
                const std::string& target)
{
    const int fd = ::open(in.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const std::int64_t inHeader = 256 * (channels + 1);
    const std::int64_t dataBytes = std::int64_t(channels) * kRate * 2, outRecord = dataBytes + annotationBytes;
    const std::int64_t records = (std::int64_t(std::filesystem::file_size(in)) - inHeader) / dataBytes;
    const std::int64_t perBlock = (std::int64_t(16) << 20) / outRecord;
    std::vector<char> read(std::size_t(perBlock * dataBytes)), block(std::size_t(perBlock * outRecord));
    const std::string temp = target + ".part";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto writeAll = [out](const char* p, std::int64_t n) {
        for (std::int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out, p + done, std::size_t(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    };
    bool ok = out >= 0 && writeAll(header.data(), std::int64_t(header.size()));
    for (std::int64_t r0 = 0; ok && r0 < records; r0 += perBlock) {
        const std::int64_t n = std::min(perBlock, records - r0);
        ok = ::pread(fd, read.data(), std::size_t(n * dataBytes), off_t(inHeader + r0 * dataBytes)) ==
             ssize_t(n * dataBytes);
        for (std::int64_t r = 0; ok && r < n; ++r) {
            char* to = block.data() + r * outRecord;
            std::memcpy(to, read.data() + r * dataBytes, std::size_t(dataBytes));
            std::memset(to + dataBytes, 0, std::size_t(annotationBytes));
            const int len = std::snprintf(to + dataBytes, std::size_t(annotationBytes), "+%lld\x14\x14",
                                          static_cast<long long>(r0 + r));
            ok = len > 0 && len < annotationBytes;
        }
        ok = ok && writeAll(block.data(), n * outRecord);
    }
    ok = out >= 0 && ::fsync(out) == 0 && ok;
    if (out >= 0)
        ::close(out);
    ::close(fd);
    return ok && std::rename(temp.c_str(), target.c_str()) == 0;
}

// The export's header and its annotation bytes a record, from one export.
struct Layout {
    std::string header;
    std::int64_t annotationBytes = 0;
};

const Layout& layout(int channels, int hours)
{
    static std::map<std::pair<int, int>, Layout> made;
    Layout& l = made[{channels, hours}];
    if (!l.header.empty())
        return l;
    EDFReader reader;
    const std::string out = folder() + "/layout.edf";
    if (reader.openFile(input(channels, hours)) != 0 || writeEDFRecording(reader, out) != 0)
        return l;
    std::ifstream f(out, std::ios::binary);
    l.header.resize(std::size_t(256 * (channels + 2)));
    f.read(l.header.data(), std::streamsize(l.header.size()));
    // The annotation signal's samples a record: the last field of that column.
    const std::size_t at = 256 + std::size_t(channels + 1) * (16 + 80 + 8 + 8 + 8 + 8 + 8 + 80) + 8 * channels;
    l.annotationBytes = 2 * std::atoll(l.header.substr(at, 8).c_str());
    std::filesystem::remove(out);
    return l;
}

void EdfExport(benchmark::State& state)
{
    const int channels = int(state.range(0)), hours = int(state.range(1));
    const std::string in = input(channels, hours), out = folder() + "/export.edf";
    const double inBytes = double(std::filesystem::file_size(in));
    double peakOver = 0;
    for (auto _ : state) {
        const double before = benchResidentBytes("VmRSS:");
        benchResetPeak();
        EDFReader reader;
        if (reader.openFile(in) != 0 || writeEDFRecording(reader, out) != 0) {
            state.SkipWithError("the export failed");
            return;
        }
        peakOver = std::max(peakOver, benchResidentBytes("VmHWM:") - before);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(out)));
    state.counters["input_MB"] = inBytes / 1e6;
    state.counters["peak_over_start_MB"] = peakOver / 1e6;
    const Layout& l = layout(channels, hours);
    const std::string plain = folder() + "/plain.edf";
    state.counters["same_bytes"] = plainWrite(in, channels, l.header, l.annotationBytes, plain) &&
                                   fileBytes(plain) == fileBytes(out);
    std::filesystem::remove(plain);
    std::filesystem::remove(out);
}

void PlainWriter(benchmark::State& state)
{
    const int channels = int(state.range(0)), hours = int(state.range(1));
    const std::string in = input(channels, hours), out = folder() + "/plain.edf";
    const Layout& l = layout(channels, hours);
    if (l.header.empty()) {
        state.SkipWithError("the export for the layout failed");
        return;
    }
    for (auto _ : state)
        if (!plainWrite(in, channels, l.header, l.annotationBytes, out)) {
            state.SkipWithError("the plain writer failed");
            return;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(out)));
    std::filesystem::remove(out);
}

void EdfExportAnswering(benchmark::State& state)
{
    const int channels = int(state.range(0)), hours = int(state.range(1));
    const std::string in = input(channels, hours), out = folder() + "/export.edf";
    EDFReader reader;
    if (reader.openFile(in) != 0) {
        state.SkipWithError("the recording did not open");
        return;
    }
    installJobProgressWindows();
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, double(now - last));
            last = now;
        });
        tick.start(5);
        const int st = kv::JobProgressHost::current().runWaiting("Exporting to export.edf...", [&](kv::JobProgress& p) {
            return int(writeEDFRecording(reader, out, nullptr, [&p](double f) {
                p.setFraction(f);
                return !p.aborted();
            }));
        });
        tick.stop();
        longest = std::max(longest, double(clock.elapsed() - last));
        if (st != 0) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.counters["longest_wait_ms"] = longest;
    std::filesystem::remove(out);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({32, 1})->Args({64, 1});
    if (const char* e = std::getenv("KD_BENCH_EDF_LONG"); e && std::string(e) == "1")
        b->Args({64, 8});
    b->ArgNames({"channels", "hours"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
}

} // namespace

BENCHMARK(EdfExport)->Apply(sizes);
BENCHMARK(PlainWriter)->Apply(sizes);
BENCHMARK(EdfExportAnswering)->Apply(sizes);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The program's host: the main thread's queue is its event loop.
    kv::qt::installQtHost();
    Cleanup cleanup;
    return runBenchmarks(argc, argv,
                         "PlainWriter: the export's bytes written by a plain C++ writer (records copied as they "
                         "stand, time stamps after them, write(), fsync, rename) in the same run; goals: EdfExport "
                         "<= 1.5x PlainWriter at 64 channels, peak_over_start_MB <= input_MB + 100, longest_wait_ms <= 500");
}

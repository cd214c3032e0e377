// A frame change of an image with four channels traced in four tracing
// windows, each holding the Scnn1a cell of the test data (3783 nodes): the
// image's frame-rendered message stores every window's settings, model,
// spines and view into its session record (each through a temporary file of
// its own). Next to it, in the same run, the SWC writer alone writing the
// same four models into four new temporary files.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/neuronTracerWindows.h"
#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/sequence/SeqImageOffline.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/tempFolder.h"

namespace {

constexpr int kChannels = 4;

std::string cellPath()
{
    return benchTestdata() + "/swc/Scnn1a_473845048_m.swc";
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::vector<std::uint8_t> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

struct Session {
    PrefStore store;
    SeqImageOffline seq{false};
    bool ready = false;
};
// Held here so that main destroys the image and its windows before the program's statics.
std::unique_ptr<Session> theSession;

Session* session()
{
    if (theSession)
        return theSession->ready ? theSession.get() : nullptr;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_neuron_frame_change";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    kv::qt::installQtHost();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_BENCH_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    BioImageNS::install();
    theSession = std::make_unique<Session>();
    Session& s = *theSession;
    PrefStore::setCurrent(&s.store);
    const std::vector<std::uint8_t> cell = fileBytes(cellPath());
    if (cell.empty() || startTracingLibrary() != 0)
        return nullptr;
    installNeuronTracerWindows();
    // Four channels, two frames of four 64 x 64 slices.
    if (s.seq.setupFormat({1, 1}, kChannels, 64, 64, 4, 2, 4) != 0)
        return nullptr;
    const std::string title = "four channels";
    if (s.seq.openImageWindow(true, &title, nullptr, false, -1, false) != 0)
        return nullptr;
    for (std::int32_t c = 0; c < kChannels; ++c) {
        SeqImageNeuronTracer::NeuronTracerT* r = s.seq.neuronTracerList.addNew();
        r->channel = c;
        if (r->swcText.allocate(std::int64_t(cell.size()), false) != 0)
            return nullptr;
        std::memcpy(r->swcText.data(), cell.data(), cell.size());
    }
    messageT show;
    show.code = SeqImageNeuronTracer::msgNeuronTracerShow;
    if (s.seq.handleMessage(&show) != 0 || s.seq.neuronTracerWindows.count() != kChannels)
        return nullptr;
    while (workspace_projections_running())
        QApplication::processEvents();
    s.ready = true;
    return &s;
}

NsModel* modelOf(Session& s, int c)
{
    auto* w = dynamic_cast<NeuronTracerDisplayWindow*>((*s.seq.neuronTracerWindows.at(c))->nsWindowController);
    return w && w->workspace() ? w->workspace()->filtered_model : nullptr;
}

void BM_swcWriterOnFourModels(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no four tracing windows (KD_TESTDATA, tracing resources)");
        return;
    }
    std::int64_t nodes = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            NsModel* m = modelOf(*s, c);
            std::string path;
            const int fd = kv::createUniqueTemporaryFile("bench", ".swc", &path);
            if (fd < 0 || !m) {
                state.SkipWithError("no temporary file");
                return;
            }
            ::close(fd);
            NsSwcHeader header{};
            ns_model_write_swc(m, &header, path.c_str(), 0);
            ::unlink(path.c_str());
            nodes += std::int64_t(ns_model_num_vertices(m));
        }
    }
    state.counters["nodes"] = double(nodes) / double(state.iterations());
}

void BM_frameChangeSyncsFourSessions(benchmark::State& state)
{
    Session* s = session();
    if (!s) {
        state.SkipWithError("no four tracing windows (KD_TESTDATA, tracing resources)");
        return;
    }
    // The windows stay with frame 0; frame 1 has no records, so every
    // rendering of it stores the four windows and binds nothing anew.
    s->seq.currentFrame = 1;
    messageT rendered;
    rendered.code = BioImage::msgFrameRendered;
    rendered.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(&s->seq)));
    std::int64_t stored = 0;
    for (auto _ : state) {
        s->seq.followedFrame = -1;  // a frame the windows have not followed yet
        s->seq.handleMessage(&rendered);
        for (int c = 0; c < kChannels; ++c)
            stored += s->seq.findNeuronTracer(0, c)->swcText.count();
    }
    s->seq.currentFrame = 0;
    state.counters["swc bytes"] = double(stored) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_swcWriterOnFourModels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_frameChangeSyncsFourSessions)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The tracing's support files and temporary files go to a folder of the run's own.
    const std::string home = std::filesystem::temp_directory_path() / ("bench_frame_change_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home + "/data");
    std::filesystem::create_directories(home + "/cache");
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    const int status = runBenchmarks(argc, argv, "the SWC writer alone on the same four models, each into a new "
                                                 "temporary file");
    if (theSession) {
        theSession->seq.close();
        theSession.reset();
    }
    QApplication::processEvents();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}

// Spoken commands: the recognizer decoding ten seconds of flite recordings
// (command words and sentences) on one core, against copying the same samples;
// and listening to a word played in real time: how long after the word's end
// its command reaches the main thread, and the longest step the main thread
// spends on listening (the words it is handed).
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/speech/commandRecognizer.h"
#include "bench/benchMain.h"
#include "platform/dispatch.h"

using namespace kv::speech;

namespace {

std::vector<std::int16_t> flite(const std::string& voice, const std::string& text)
{
    const std::string path = std::filesystem::temp_directory_path().string() + "/kd-bench-speech-" +
                             std::to_string(getpid()) + ".wav";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/flite", "flite", "-voice", voice.c_str(), "-t", text.c_str(), "-o", path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::int16_t> s;
    readWavFile(path, s);
    std::filesystem::remove(path);
    return s;
}

// Ten seconds: words and sentences of four voices with half a second between them.
const std::vector<std::int16_t>& tenSeconds()
{
    static std::vector<std::int16_t> all;
    if (all.empty()) {
        const char* voices[] = {"slt", "awb", "rms", "kal16"};
        const char* texts[] = {"save", "the weather is fine today", "stop", "next segment", "animate",
                               "please bring me a cup of coffee", "cancel", "igor"};
        for (int i = 0; all.size() < std::size_t(10 * kSampleRate); ++i) {
            const std::vector<std::int16_t> s = flite(voices[i % 4], texts[i % 8]);
            if (s.empty())
                break;
            all.insert(all.end(), s.begin(), s.end());
            all.insert(all.end(), kSampleRate / 2, 0);
        }
        all.resize(std::min(all.size(), std::size_t(10 * kSampleRate)));
    }
    return all;
}

void pinToOneCore()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}

void BM_DecodeTenSeconds(benchmark::State& state)
{
    pinToOneCore();
    const std::vector<std::int16_t>& audio = tenSeconds();
    std::unique_ptr<CommandDecoder> d = CommandDecoder::open(commandVocabulary());
    if (!d || audio.empty()) {
        state.SkipWithError("no recognizer model or no flite");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(recognizeSamples(*d, audio));
    state.counters["audio_s"] = double(audio.size()) / kSampleRate;
}
BENCHMARK(BM_DecodeTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyTenSecondsBaseline(benchmark::State& state)
{
    const std::vector<std::int16_t>& audio = tenSeconds();
    std::vector<std::int16_t> copy(audio.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), audio.data(), audio.size() * 2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyTenSecondsBaseline)->Unit(benchmark::kMillisecond);

// Plays samples in real time, a tenth of a second at a time; notes when the last
// sample of the word went out.
class RealTimeInput : public AudioInput {
public:
    RealTimeInput(std::vector<std::int16_t> s, std::size_t wordEnd, std::chrono::steady_clock::time_point* ended)
        : s_(std::move(s)), wordEnd_(wordEnd), ended_(ended)
    {
    }
    ~RealTimeInput() override { stop(); }
    bool start(std::function<void(const std::int16_t*, std::size_t)> samples,
               std::function<void(const std::string&)>) override
    {
        going_ = true;
        t_ = std::thread([this, samples] {
            const std::size_t step = kSampleRate / 10;
            auto next = std::chrono::steady_clock::now();
            for (std::size_t at = 0; going_ && at < s_.size(); at += step) {
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);  // the input hands over what it recorded
                samples(s_.data() + at, std::min(step, s_.size() - at));
                if (at < wordEnd_ && at + step >= wordEnd_)
                    *ended_ = std::chrono::steady_clock::now() -
                              std::chrono::microseconds((at + step - wordEnd_) * 1000000 / kSampleRate);
            }
        });
        return true;
    }
    void stop() override
    {
        going_ = false;
        if (t_.joinable())
            t_.join();
    }

private:
    std::vector<std::int16_t> s_;
    std::size_t wordEnd_;
    std::chrono::steady_clock::time_point* ended_;
    std::atomic<bool> going_{false};
    std::thread t_;
};

void BM_WordToCommand(benchmark::State& state)
{
    std::vector<std::int16_t> word = flite("awb", "save");
    if (word.empty()) {
        state.SkipWithError("no flite");
        return;
    }
    double latency = 0, longestStep = 0;
    for (auto _ : state) {
        std::vector<std::int16_t> audio(kSampleRate / 2, 0);
        audio.insert(audio.end(), word.begin(), word.end());
        const std::size_t wordEnd = audio.size();
        audio.insert(audio.end(), 2 * kSampleRate, 0);
        std::chrono::steady_clock::time_point ended{}, heard{};
        Listener l(CommandDecoder::open(commandVocabulary()),
                   std::make_unique<RealTimeInput>(audio, wordEnd, &ended));
        l.onWord = [&](const HeardWord&) { heard = std::chrono::steady_clock::now(); };
        l.start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (heard == std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < until) {
            const auto t0 = std::chrono::steady_clock::now();
            kv::dispatch::drainMainQueue();
            longestStep = std::max(longestStep,
                                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (heard == std::chrono::steady_clock::time_point{}) {
            state.SkipWithError("the word was not heard");
            return;
        }
        latency = std::chrono::duration<double>(heard - ended).count();
    }
    state.counters["word_to_command_s"] = latency;
    state.counters["longest_main_step_ms"] = longestStep;
}
BENCHMARK(BM_WordToCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_DecodeTenSeconds: 10 s of flite recordings on one core (target <= 3000 ms, 0.3 of real "
                         "time), beside BM_CopyTenSecondsBaseline; BM_WordToCommand: word_to_command_s (target <= "
                         "0.5) and longest_main_step_ms (target <= 20)");
}

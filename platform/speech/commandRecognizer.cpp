#include "platform/speech/commandRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace kv::speech {

namespace {

constexpr const char* kDebianModel = "/usr/share/pocketsphinx/model/en-us";

// The decoder's voice-activity detector decides where an utterance ends: after
// this many 10 ms frames without speech (the library waits 50). A command's
// word runs that long after it was said.
constexpr const char* kPostSpeechFrames = "25";
// Frames of silence the detector keeps around the speech of an utterance: 20
// before it (the library's figure) and those after it.
constexpr int kPaddingFrames = 20 + 25;
// The part of an utterance's speech that a spotted word must fill.
constexpr double kFilledPart = 0.5;
// Frames of speech that open an utterance: the library's own figure.
constexpr double kStartSpeechSeconds = 0.10;

// How sure keyword spotting must be of a word before it counts: the
// threshold of each word's keyphrase, by the number of its phones. Short words
// are easily found in any speech and need a stricter threshold.
const char* spottingThreshold(int phones)
{
    if (phones <= 2)
        return "1e-15";
    if (phones == 3)
        return "1e-25";
    if (phones <= 5)
        return "1e-35";
    return "1e-45";
}

std::vector<std::string> tokensOf(const std::string& phrase)
{
    std::vector<std::string> t;
    std::istringstream in(phrase);
    for (std::string w; in >> w;)
        t.push_back(w);
    return t;
}

int phoneCount(const std::string& phones)
{
    return int(tokensOf(phones).size());
}

// A dictionary file's lines for the tokens: each entry "word PH ON ES" or
// "word(2) PH ON ES".
std::map<std::string, std::vector<std::string>> dictionaryEntries(const std::string& path,
                                                                   const std::set<std::string>& tokens)
{
    std::map<std::string, std::vector<std::string>> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string head = line.substr(0, sp);
        if (const std::size_t paren = head.find('('); paren != std::string::npos)
            head.resize(paren);
        if (tokens.count(head))
            found[head].push_back(line.substr(sp + 1));
    }
    return found;
}

// A file of the user's private temporary folder, removed when it goes.
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const std::string& suffix)
    {
        static std::atomic<int> counter{0};
        path = kv::userTemporaryFolder() + "/kd-speech-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++) + suffix;
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
    bool write(const std::string& text) const
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        out.close();
        return bool(out);
    }
};

bool isFile(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

const char* const generalWords[14] = {"ok",   "cancel", "stop", "send", "do it", "open", "choose",
                                       "new",  "save",   "close", "next", "back", "up",   "down"};
const char* const applicationWords[17] = {"ccd",  "full",    "seq",     "igor",       "animate",      "focus",
                                          "take", "run",     "hold",    "browser",    "vavedez",      "stimulator",
                                          "next segment", "analyze", "record", "pause", "monitor"};

Vocabulary commandVocabulary()
{
    Vocabulary v;
    for (const char* w : generalWords)
        v.words.emplace_back(w);
    for (const char* w : applicationWords)
        v.words.emplace_back(w);
    // "seq" is said as "seek" or as it is written; "vavedez" as it is written,
    // with either vowel in its middle syllable.
    v.pronunciations = {{"seq", "S IY K"}, {"seq", "S EH K"}, {"vavedez", "V AE V AH D EH Z"},
                        {"vavedez", "V AE V EY D EH Z"}};
    return v;
}

std::string modelFolder()
{
    const char* env = std::getenv("KD_SPEECH_MODEL_DIR");
    return env && *env ? std::string(env) : std::string(kDebianModel);
}

struct CommandDecoder::Engine {
    ps_decoder_t* grammar = nullptr;
    ps_decoder_t* spotting = nullptr;
    cmd_ln_t* grammarConfig = nullptr;
    cmd_ln_t* spottingConfig = nullptr;
    bool inUtterance = false;  // speech heard since the utterance began
    std::uint64_t samples = 0;  // fed so far
    double utteranceStart = 0;
    std::set<std::string> words;  // the vocabulary, as the grammar writes them

    ~Engine()
    {
        if (grammar)
            ps_free(grammar);
        if (spotting)
            ps_free(spotting);
        if (grammarConfig)
            cmd_ln_free_r(grammarConfig);
        if (spottingConfig)
            cmd_ln_free_r(spottingConfig);
    }
};

CommandDecoder::CommandDecoder(std::unique_ptr<Engine> e) : e_(std::move(e)) {}
CommandDecoder::~CommandDecoder() = default;

std::unique_ptr<CommandDecoder> CommandDecoder::open(const Vocabulary& v)
{
    // The library reports everything it does on standard error: not here.
    err_set_logfp(nullptr);
    const std::string folder = modelFolder();
    const std::string hmm = folder + "/en-us";
    const std::string dictionary = folder + "/cmudict-en-us.dict";
    if (!isFile(hmm + "/mdef") || !isFile(dictionary)) {
        errorf("The speech model is missing (%@): speech recognition needs the package \"pocketsphinx-en-us\".",
               folder);
        return nullptr;
    }
    if (v.words.empty()) {
        errorf("Speech recognition has no words to listen for.");
        return nullptr;
    }

    // A dictionary of the vocabulary alone: the model's entries of its words and
    // the pronunciations given for the others.
    std::set<std::string> tokens;
    for (const std::string& w : v.words)
        for (const std::string& t : tokensOf(w))
            tokens.insert(t);
    std::map<std::string, std::vector<std::string>> entries = dictionaryEntries(dictionary, tokens);
    for (const auto& [word, phones] : v.pronunciations)
        if (tokens.count(word))
            entries[word].push_back(phones);
    std::string dictText;
    for (const std::string& t : tokens) {
        auto it = entries.find(t);
        if (it == entries.end() || it->second.empty()) {
            errorf("The speech model has no pronunciation of \"%@\".", t);
            return nullptr;
        }
        for (std::size_t i = 0; i < it->second.size(); ++i)
            dictText += (i == 0 ? t : t + "(" + std::to_string(i + 1) + ")") + " " + it->second[i] + "\n";
    }

    // The grammar: exactly one of the words; the keyphrases: each word, with
    // its threshold by the length of its shortest pronunciation.
    std::string grammar = "#JSGF V1.0;\ngrammar commands;\npublic <command> = ";
    std::string keyphrases;
    for (std::size_t i = 0; i < v.words.size(); ++i) {
        grammar += (i ? " | " : "") + v.words[i];
        int phones = 0;
        for (const std::string& t : tokensOf(v.words[i])) {
            int shortest = 1000;
            for (const std::string& p : entries[t])
                shortest = std::min(shortest, phoneCount(p));
            phones += shortest;
        }
        keyphrases += v.words[i] + " /" + spottingThreshold(phones) + "/\n";
    }
    grammar += ";\n";

    TemporaryFile dictFile(".dict"), keyFile(".kws");
    if (!dictFile.write(dictText) || !keyFile.write(keyphrases)) {
        errorf("Speech recognition could not write its word list into \"%@\".", kv::userTemporaryFolder());
        return nullptr;
    }
    auto e = std::make_unique<Engine>();
    for (const std::string& w : v.words)
        e->words.insert(w);
    auto config = [&] {
        return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dictFile.path.c_str(),
                           "-vad_postspeech", kPostSpeechFrames, "-logfn", "/dev/null", nullptr);
    };
    e->grammarConfig = config();
    e->spottingConfig = config();
    if (e->grammarConfig)
        e->grammar = ps_init(e->grammarConfig);
    if (e->spottingConfig)
        e->spotting = ps_init(e->spottingConfig);
    if (!e->grammar || !e->spotting || ps_set_jsgf_string(e->grammar, "commands", grammar.c_str()) != 0 ||
        ps_set_search(e->grammar, "commands") != 0 || ps_set_kws(e->spotting, "words", keyFile.path.c_str()) != 0 ||
        ps_set_search(e->spotting, "words") != 0) {
        errorf("The speech model in \"%@\" could not be loaded.", folder);
        return nullptr;
    }
    if (ps_start_utt(e->grammar) != 0 || ps_start_utt(e->spotting) != 0) {
        errorf("The speech model in \"%@\" could not be loaded.", folder);
        return nullptr;
    }
    return std::unique_ptr<CommandDecoder>(new CommandDecoder(std::move(e)));
}

void CommandDecoder::endUtterance(std::vector<HeardWord>& heard)
{
    Engine& e = *e_;
    ps_end_utt(e.grammar);
    ps_end_utt(e.spotting);
    // The frames of the utterance that hold speech: the detector keeps some
    // silence before and after it.
    const int speechFrames = std::max(1, ps_get_n_frames(e.spotting) - kPaddingFrames);
    // Spotted words that fill most of the utterance: a command said alone. A
    // word that resembles a command inside a sentence fills only a part of it.
    // Each such word with the best score spotting gave it.
    std::map<std::string, int> spotted;
    for (ps_seg_t* s = ps_seg_iter(e.spotting); s; s = ps_seg_next(s)) {
        const char* w = ps_seg_word(s);
        if (!w)
            continue;
        // Keyphrases come back with their words as the spotter wrote them, spaced.
        std::string phrase;
        for (const std::string& x : tokensOf(w))
            phrase += (phrase.empty() ? "" : " ") + x;
        int sf = 0, ef = 0;
        ps_seg_frames(s, &sf, &ef);
        if (double(ef - sf + 1) >= kFilledPart * speechFrames) {
            int32 acoustic = 0, language = 0, backoff = 0;
            const int p = ps_seg_prob(s, &acoustic, &language, &backoff);
            auto it = spotted.find(phrase);
            if (it == spotted.end() || p > it->second)
                spotted[phrase] = p;
        }
    }
    std::string said;
    if (const char* hyp = ps_get_hyp(e.grammar, nullptr))
        said = hyp;
    // The grammar's word counts when spotting found it across the utterance
    // too, and found no other word there that it is surer of.
    bool taken = !said.empty() && e.words.count(said) && spotted.count(said);
    for (const auto& [w, p] : spotted)
        if (taken && w != said && p > spotted[said])
            taken = false;
    if (taken)
        heard.push_back({said, std::max(0.0, e.utteranceStart)});
    ps_start_utt(e.grammar);
    ps_start_utt(e.spotting);
    e.inUtterance = false;
}

void CommandDecoder::process(const std::int16_t* samples, std::size_t count, std::vector<HeardWord>& heard)
{
    Engine& e = *e_;
    // In steps of 30 ms, so that the start and end of speech are placed well.
    constexpr std::size_t step = 480;
    for (std::size_t at = 0; at < count; at += step) {
        const std::size_t n = std::min(step, count - at);
        ps_process_raw(e.grammar, samples + at, n, FALSE, FALSE);
        ps_process_raw(e.spotting, samples + at, n, FALSE, FALSE);
        e.samples += n;
        const bool speech = ps_get_in_speech(e.grammar) != 0;
        if (speech && !e.inUtterance) {
            e.inUtterance = true;
            e.utteranceStart = double(e.samples) / kSampleRate - kStartSpeechSeconds;
        } else if (!speech && e.inUtterance) {
            endUtterance(heard);
        }
    }
}

void CommandDecoder::finish(std::vector<HeardWord>& heard)
{
    if (e_->inUtterance)
        endUtterance(heard);
    e_->samples = 0;  // the next audio starts at 0 s
}

std::vector<HeardWord> recognizeSamples(CommandDecoder& d, const std::vector<std::int16_t>& samples)
{
    std::vector<HeardWord> heard;
    d.process(samples.data(), samples.size(), heard);
    // Half a second of silence closes a word said at the very end of the file.
    const std::vector<std::int16_t> quiet(kSampleRate / 2, 0);
    d.process(quiet.data(), quiet.size(), heard);
    d.finish(heard);
    return heard;
}

// ---- sound formats ----

std::vector<std::int16_t> toModelRate(const std::int16_t* samples, std::size_t frames, int rate, int channels)
{
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += samples[i * std::size_t(channels) + std::size_t(c)];
        mono[i] = sum / float(channels);
    }
    std::vector<std::int16_t> out;
    if (rate == kSampleRate) {
        out.reserve(frames);
        for (float s : mono)
            out.push_back(std::int16_t(std::lround(std::clamp(s, -32768.0f, 32767.0f))));
        return out;
    }
    // Windowed-sinc interpolation, its cut-off below the lower of the two
    // Nyquist frequencies so that a higher rate does not fold into the band.
    const double ratio = double(rate) / kSampleRate;
    const double cutoff = std::min(1.0, 1.0 / ratio) * 0.95;  // of the input's Nyquist frequency
    const int half = int(std::ceil(8.0 / cutoff));
    const std::size_t n = std::size_t(double(frames) / ratio);
    out.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double t = double(j) * ratio;
        const long centre = long(std::floor(t));
        double sum = 0, weights = 0;
        for (long k = centre - half + 1; k <= centre + half; ++k) {
            if (k < 0 || k >= long(frames))
                continue;
            const double x = t - double(k);
            const double arg = M_PI * x * cutoff;
            const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
            const double window = 0.5 + 0.5 * std::cos(M_PI * x / half);
            const double w = sinc * window;
            sum += mono[std::size_t(k)] * w;
            weights += w;
        }
        const double v = weights != 0 ? sum / weights : 0;
        out.push_back(std::int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))));
    }
    return out;
}

namespace {

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

bool notWav(const std::string& path, const char* why)
{
    errorf("\"%@\" is not a WAV sound file (%@).", path, why);
    return false;
}

}  // namespace

bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errorf("\"%@\" could not be opened.", path);
        return false;
    }
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return notWav(path, "no RIFF WAVE header");
    int format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            return notWav(path, haveFormat ? "no data chunk" : "no format chunk");
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 4096)
                return notWav(path, "bad format chunk");
            std::vector<unsigned char> f(size);
            if (!in.read(reinterpret_cast<char*>(f.data()), std::streamsize(size)))
                return notWav(path, "short format chunk");
            format = le16(f.data());
            channels = le16(f.data() + 2);
            rate = le32(f.data() + 4);
            bits = le16(f.data() + 14);
            if (format == 0xFFFE && size >= 26)  // extensible: the sub-format's first two bytes
                format = le16(f.data() + 24);
            haveFormat = true;
            if (size & 1)
                in.ignore(1);
            continue;
        }
        if (std::memcmp(chunk, "data", 4) != 0) {
            in.ignore(std::streamsize(size) + (size & 1));
            continue;
        }
        if (!haveFormat)
            return notWav(path, "data before the format chunk");
        const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        const bool flt = format == 3 && bits == 32;
        if ((!pcm && !flt) || channels < 1 || channels > 64 || rate < 1000 || rate > 768000)
            return notWav(path, "a sample format other than PCM or float");
        const std::size_t frameBytes = std::size_t(channels) * std::size_t(bits / 8);
        // The chunk's size as stated, but never more than the file holds.
        std::vector<unsigned char> data;
        const std::size_t want = size == 0xFFFFFFFFu || size == 0 ? std::size_t(-1) : size;
        constexpr std::size_t block = 1 << 20;
        while (data.size() < want) {
            const std::size_t n = std::min(block, want - data.size());
            const std::size_t old = data.size();
            data.resize(old + n);
            in.read(reinterpret_cast<char*>(data.data() + old), std::streamsize(n));
            data.resize(old + std::size_t(in.gcount()));
            if (std::size_t(in.gcount()) < n)
                break;
        }
        const std::size_t frames = data.size() / frameBytes;
        std::vector<std::int16_t> pcm16(frames * std::size_t(channels));
        for (std::size_t i = 0; i < pcm16.size(); ++i) {
            const unsigned char* p = data.data() + i * std::size_t(bits / 8);
            float v = 0;
            if (flt) {
                float f;
                std::uint32_t u = le32(p);
                std::memcpy(&f, &u, 4);
                v = std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) * 32767.0f : 0.0f;
            } else if (bits == 8) {
                v = float((int(p[0]) - 128) * 256);
            } else if (bits == 16) {
                v = float(std::int16_t(le16(p)));
            } else if (bits == 24) {
                v = float(std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                       std::uint32_t(p[2]) << 24) >> 16);
            } else {
                v = float(std::int32_t(le32(p)) >> 16);
            }
            pcm16[i] = std::int16_t(v);
        }
        samples = toModelRate(pcm16.data(), frames, int(rate), channels);
        return true;
    }
}

// ---- the default input ----

AudioInputMaker& defaultAudioInputMaker()
{
    static AudioInputMaker maker;
    return maker;
}

std::unique_ptr<AudioInput> defaultAudioInput()
{
    if (!defaultAudioInputMaker()) {
        errorf("No microphone was found: speech recognition needs a sound input.");
        return nullptr;
    }
    return defaultAudioInputMaker()();
}

// ---- listening ----

struct Listener::State {
    std::unique_ptr<CommandDecoder> decoder;
    std::unique_ptr<AudioInput> input;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<std::int16_t>> queued;
    bool stopping = false;
    bool running = false;
    std::string endedWhy;  // set when the input ended by itself
    bool ended = false;
    std::thread worker;
    // The main-thread side; cleared when the listener goes, so that words
    // still queued for the main thread then reach no one.
    std::function<void(const HeardWord&)> onWord;
    std::function<void(const std::string&)> onEnded;
    bool alive = true;

    void work(std::shared_ptr<State> self)
    {
        std::vector<HeardWord> heard;
        for (;;) {
            std::vector<std::int16_t> chunk;
            bool end = false;
            {
                std::unique_lock<std::mutex> l(lock);
                wake.wait(l, [&] { return stopping || ended || !queued.empty(); });
                if (!queued.empty()) {
                    chunk = std::move(queued.front());
                    queued.pop_front();
                } else {
                    end = true;
                }
            }
            if (end) {
                // Turned off: a word still being said is dropped.
                std::lock_guard<std::mutex> l(lock);
                if (stopping)
                    break;
            }
            if (end) {
                decoder->finish(heard);
            } else {
                decoder->process(chunk.data(), chunk.size(), heard);
            }
            for (HeardWord& w : heard)
                kv::dispatch::async([self, w] {
                    // A word heard before the user turned listening off does nothing after it.
                    if (self->alive && self->running && self->onWord)
                        self->onWord(w);
                });
            heard.clear();
            if (end)
                break;
        }
        std::lock_guard<std::mutex> l(lock);
        if (ended && !stopping)
            kv::dispatch::async([self, why = endedWhy] {
                if (self->alive && self->running) {
                    self->running = false;
                    if (self->input)
                        self->input->stop();
                    if (self->onEnded)
                        self->onEnded(why);
                }
            });
    }
};

Listener::Listener(std::unique_ptr<CommandDecoder> decoder, std::unique_ptr<AudioInput> input)
    : s_(std::make_shared<State>())
{
    s_->decoder = std::move(decoder);
    s_->input = std::move(input);
}

Listener::~Listener()
{
    stop();
    s_->alive = false;
}

bool Listener::start()
{
    if (s_->running)
        return true;
    if (!s_->decoder || !s_->input) {
        errorf("No microphone was found: speech recognition needs a sound input.");
        return false;
    }
    if (s_->worker.joinable())
        s_->worker.join();
    {
        std::lock_guard<std::mutex> l(s_->lock);
        s_->stopping = false;
        s_->ended = false;
        s_->queued.clear();
    }
    s_->onWord = onWord;
    s_->onEnded = onEnded;
    std::weak_ptr<State> weak = s_;
    auto samples = [weak](const std::int16_t* p, std::size_t n) {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> l(s->lock);
            if (s->stopping || s->ended)
                return;
            s->queued.emplace_back(p, p + n);
            s->wake.notify_one();
        }
    };
    auto ended = [weak](const std::string& why) {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> l(s->lock);
            if (s->ended || s->stopping)
                return;
            s->ended = true;
            s->endedWhy = why;
            s->wake.notify_one();
        }
    };
    s_->running = true;
    s_->worker = std::thread([s = s_] { s->work(s); });
    if (!s_->input->start(samples, ended)) {
        const std::string why = lastErrorMessage();
        stop();
        storePendingText(why);
        return false;
    }
    return true;
}

void Listener::stop()
{
    {
        std::lock_guard<std::mutex> l(s_->lock);
        s_->stopping = true;
        s_->queued.clear();
        s_->wake.notify_one();
    }
    if (s_->running && s_->input)
        s_->input->stop();
    s_->running = false;
    if (s_->worker.joinable())
        s_->worker.join();
}

bool Listener::listening() const
{
    return s_->running;
}

}  // namespace kv::speech

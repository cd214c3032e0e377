#pragma once
// Recognition of a small vocabulary of spoken command words with Debian's
// offline recognizer (pocketsphinx and its US English acoustic model), and the
// listening service around it: audio from an input, decoded on a worker thread,
// each heard word handed to the main thread once.
//
// The decoder runs two searches over the same audio. A closed grammar of the
// command words always names the word closest to what was said, also for a
// sentence that holds no command at all; keyword spotting of the same words
// fires only for sounds close to one of them, and is easily fooled by a word
// that resembles a command inside a sentence. A word is taken only when both
// name it in one utterance, spotting found it across most of the utterance's
// speech (a command said alone, not a part of a sentence) and found no other
// word there with a better score: ordinary speech runs nothing, and a word
// that sounds like two commands runs neither.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::speech {

// The words to listen for, and pronunciations for those the model's dictionary
// lacks (phones of the model's set, "S IY K"); a word may have several.
struct Vocabulary {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> pronunciations;
};

// The program's spoken commands: first the general words then the program's
// own, 31 in all, with the program's pronunciations of those that the model's
// dictionary lacks ("seq", "vavedez"). What each does is the application's.
extern const char* const generalWords[14];
extern const char* const applicationWords[17];
Vocabulary commandVocabulary();

struct HeardWord {
    std::string word;
    double seconds = 0;  // where the word begins, from the start of the audio
};

// Samples of 16 kHz, one channel, 16 bits: the rate the model was trained on.
inline constexpr int kSampleRate = 16000;

// Where the acoustic model and its dictionary lie (the Debian package's folder);
// KD_SPEECH_MODEL_DIR overrides it.
std::string modelFolder();

class CommandDecoder {
public:
    // The decoder for the words: none, with a sentence stored as the pending
    // error, when the model is missing or a word has no pronunciation.
    static std::unique_ptr<CommandDecoder> open(const Vocabulary& vocabulary);
    ~CommandDecoder();
    CommandDecoder(const CommandDecoder&) = delete;
    CommandDecoder& operator=(const CommandDecoder&) = delete;

    // Decodes the samples; the words of utterances that ended in them are appended.
    void process(const std::int16_t* samples, std::size_t count, std::vector<HeardWord>& heard);
    // Ends the audio: the word of an utterance still open is appended; the
    // next audio's times count from 0.
    void finish(std::vector<HeardWord>& heard);

private:
    struct Engine;
    explicit CommandDecoder(std::unique_ptr<Engine> e);
    void endUtterance(std::vector<HeardWord>& heard);
    std::unique_ptr<Engine> e_;
};

// Samples of any rate and channel count (interleaved) as 16 kHz mono.
std::vector<std::int16_t> toModelRate(const std::int16_t* samples, std::size_t frames, int rate, int channels);

// A WAV file's sound as 16 kHz mono samples (PCM of 8, 16, 24 or 32 bits or
// 32-bit float, any rate and channel count). False, with a sentence stored as
// the pending error, for a file that is not such a WAV file.
bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples);

// Every command word the decoder hears in the samples, in order.
std::vector<HeardWord> recognizeSamples(CommandDecoder& d, const std::vector<std::int16_t>& samples);

// A source of sound: an audio input, or a file a test plays.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Starts delivering sound: samples (16 kHz mono) from whichever thread the
    // input runs on; ended once when the input goes away or fails, with a
    // sentence saying why. False, with a sentence stored as the pending error,
    // when it cannot start.
    virtual bool start(std::function<void(const std::int16_t*, std::size_t)> samples,
                       std::function<void(const std::string& why)> ended) = 0;
    virtual void stop() = 0;
};

// The desktop's default sound input; the user-interface side installs the
// maker at start. Without one (or without any input) the maker answers none,
// with a sentence stored as the pending error.
using AudioInputMaker = std::function<std::unique_ptr<AudioInput>()>;
AudioInputMaker& defaultAudioInputMaker();
std::unique_ptr<AudioInput> defaultAudioInput();

// Listens: sound from the input decoded on a worker thread; each heard word,
// and the end of listening (the input gone), reach the main thread through the
// main queue, once each.
class Listener {
public:
    Listener(std::unique_ptr<CommandDecoder> decoder, std::unique_ptr<AudioInput> input);
    ~Listener();  // stops listening and waits for the worker
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Called on the main thread with each heard word.
    std::function<void(const HeardWord&)> onWord;
    // Called on the main thread when the input ended by itself.
    std::function<void(const std::string& why)> onEnded;

    // False, with a sentence stored as the pending error, when the input cannot start.
    bool start();
    void stop();
    bool listening() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace kv::speech

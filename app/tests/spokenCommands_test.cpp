// Spoken commands heard by the program's recognizer (pocketsphinx with its US
// English model) in recordings that flite makes at test time, through to what
// each word does; the Misc Option menu's toggle and its preference.
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/appMenus.h"
#include "app/kelv_cocoa.h"
#include "app/spokenCommands.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/alertHost.h"
#include "platform/qt/qtAudioInput.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

using namespace kv::speech;

namespace {

const char* const kVoices[] = {"kal16", "awb", "rms", "slt"};
const char* const kSentences[] = {"the weather is fine today",
                                  "please bring me a cup of coffee",
                                  "my brother lives in a small village",
                                  "this sample looks very bright under the lamp",
                                  "we will meet at three in the afternoon",
                                  "the students are reading their books",
                                  "a quiet river flows through the valley",
                                  "I think the experiment worked well"};

std::string flite()
{
    for (const char* p : {"/usr/bin/flite", "/usr/local/bin/flite"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

bool haveModel()
{
    return std::filesystem::exists(modelFolder() + "/en-us/mdef");
}

#define SKIP_WITHOUT_RECOGNIZER()                                                              \
    if (flite().empty() || !haveModel())                                                       \
    GTEST_SKIP() << "needs flite and pocketsphinx-en-us (scripts/packages.txt) to make and hear " \
                    "the recordings"

// A recording of text in the voice, made by flite.
std::string say(const kdtest::TempFolder& t, const std::string& voice, const std::string& text)
{
    std::string name = voice + "_" + text + ".wav";
    for (char& c : name)
        if (c == ' ')
            c = '_';
    const std::string path = t.path(name);
    if (!std::filesystem::exists(path))
        kdtest::runChild({flite(), "-voice", voice, "-t", text, "-o", path});
    return path;
}

std::vector<std::string> heardIn(CommandDecoder& d, const std::string& wav)
{
    std::vector<std::int16_t> samples;
    EXPECT_TRUE(readWavFile(wav, samples)) << lastErrorMessage();
    std::vector<std::string> words;
    for (const HeardWord& w : recognizeSamples(d, samples))
        words.push_back(w.word);
    return words;
}

// Plays samples as an input does: from a thread of its own, in tenths of a second.
class FileInput : public AudioInput {
public:
    explicit FileInput(std::vector<std::int16_t> s, bool endAfter = false) : samples_(std::move(s)), end_(endAfter) {}
    ~FileInput() override { stop(); }
    bool start(std::function<void(const std::int16_t*, std::size_t)> samples,
               std::function<void(const std::string&)> ended) override
    {
        stop();
        going_ = true;
        thread_ = std::thread([this, samples, ended] {
            constexpr std::size_t step = kSampleRate / 10;
            for (std::size_t at = 0; going_ && at < samples_.size(); at += step)
                samples(samples_.data() + at, std::min(step, samples_.size() - at));
            const std::vector<std::int16_t> quiet(kSampleRate, 0);
            if (going_)
                samples(quiet.data(), quiet.size());
            if (going_ && end_)
                ended("The sound input \"test\" went away: speech recognition was turned off.");
        });
        return true;
    }
    void stop() override
    {
        going_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::vector<std::int16_t> samples_;
    bool end_;
    std::atomic<bool> going_{false};
    std::thread thread_;
};

// The default input for the test's life: made by maker.
struct InputForTest {
    explicit InputForTest(AudioInputMaker maker) : kept(defaultAudioInputMaker()) { defaultAudioInputMaker() = maker; }
    ~InputForTest()
    {
        stopRecognition();
        defaultAudioInputMaker() = kept;
    }
    AudioInputMaker kept;
};

// A key window that records the codes of spoken words it receives.
class KeyWindow : public windowT {
public:
    std::vector<long> codes;
    int message(messageT* m) override
    {
        for (const KeyWindowWord& k : keyWindowWords)
            if (k.code == long(m->code)) {
                codes.push_back(long(m->code));
                return 0;
            }
        return windowT::message(m);
    }
};

// The application-defined events posted anywhere.
struct EventRecorder : QObject {
    std::vector<std::pair<int, long>> events;  // subtype, first datum
    EventRecorder() { qApp->installEventFilter(this); }
    ~EventRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == kv::qt::QtDialogHost::applicationDefinedType()) {
            long subtype = 0, d1 = 0, d2 = 0;
            kv::qt::QtDialogHost::applicationDefinedData(e, subtype, d1, d2);
            (void)d2;
            events.emplace_back(int(subtype), d1);
        }
        return false;
    }
};

kv::host::MenuItem* miscItem(const std::string& title)
{
    for (int i = 0; mainMenu() && i < mainMenu()->itemCount(); ++i)
        if (mainMenu()->item(i)->title() == "Misc Option") {
            kv::host::Menu* m = mainMenu()->item(i)->submenu();
            for (int j = 0; m && j < m->itemCount(); ++j)
                if (m->item(j)->title() == title)
                    return m->item(j);
        }
    return nullptr;
}

// The Misc Option menu as it shows on opening: its menuT rebuilt.
MiscOptionMenu* miscMenu()
{
    listT<menuT*>& menus = menuList();
    for (std::int64_t i = 0; i < menus.count(); ++i)
        if (auto* m = dynamic_cast<MiscOptionMenu*>(*menus.at(i)))
            return m;
    return nullptr;
}

}  // namespace

TEST(SpokenCommands, TheRecognizerNamesFliteCommandsAndHearsNoneInSentences)
{
    SKIP_WITHOUT_RECOGNIZER();
    kdtest::TempFolder t;
    std::unique_ptr<CommandDecoder> d = CommandDecoder::open(commandVocabulary());
    ASSERT_NE(d, nullptr) << lastErrorMessage();
    int right = 0, wrong = 0;
    for (const char* voice : kVoices)
        for (const std::string& word : commandVocabulary().words) {
            const std::vector<std::string> heard = heardIn(*d, say(t, voice, word));
            EXPECT_LE(heard.size(), 1u) << voice << " " << word;
            for (const std::string& h : heard) {
                EXPECT_EQ(h, word) << voice;
                (h == word ? right : wrong)++;
            }
        }
    EXPECT_GE(right, 100) << "of 124";
    EXPECT_EQ(wrong, 0);
    for (const char* voice : kVoices)
        for (const char* s : kSentences)
            EXPECT_TRUE(heardIn(*d, say(t, voice, s)).empty()) << voice << ": " << s;
}

TEST(SpokenCommands, WavFilesOfOtherRatesAndChannelsAreHeardAndOtherFilesRefused)
{
    SKIP_WITHOUT_RECOGNIZER();
    kdtest::TempFolder t;
    const std::string mono = say(t, "slt", "stop");
    // 44.1 kHz stereo of the same recording.
    const std::string stereo = t.path("stereo.wav");
    if (kdtest::runChild({"ffmpeg", "-loglevel", "error", "-y", "-i", mono, "-ar", "44100", "-ac", "2", stereo})
            .exitCode != 0)
        GTEST_SKIP() << "ffmpeg did not convert the recording";
    const kdtest::ChildRun ok = kdtest::runChild({KDPROBE, "--speech", stereo});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out.rfind("word stop at ", 0), 0u) << ok.out;
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1) << ok.out;
    // A sentence prints nothing at all.
    EXPECT_EQ(kdtest::runChild({KDPROBE, "--speech", say(t, "awb", kSentences[0])}).out, "");

    for (const std::string& bad : {std::string("RIFF\x10\0\0\0WAVEjunk", 16), std::string("not a sound"),
                                   std::string()}) {
        std::ofstream(t.path("bad.wav"), std::ios::binary) << bad;
        const kdtest::ChildRun r = kdtest::runChild({KDPROBE, "--speech", t.path("bad.wav")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("status 266\nerror "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("is not a WAV sound file"), std::string::npos) << r.out;
    }
}

TEST(SpokenCommands, HeardWordsReachTheKeyWindowTheDelegateAndTheEventQueue)
{
    SKIP_WITHOUT_RECOGNIZER();
    kv::qt::testing::host();
    kdtest::TempFolder t;
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();

    // (word, voice): the code its key window receives and the event posted.
    struct Case {
        const char* word;
        const char* voice;
        long code;
    };
    const Case cases[] = {{"stop", "slt", 31004}, {"save", "awb", 30008},   {"next segment", "kal16", 31002},
                          {"cancel", "rms", 30056}, {"animate", "slt", 31048}, {"igor", "awb", 30018}};
    // The program's dialog host posts the event, as at start.
    kv::host::DialogHost* keptDialogs = kv::host::dialogHost();
    if (!keptDialogs)
        kv::qt::installDialogHost();
    KeyWindow key;
    ASSERT_EQ(key.loadNibWindow("DialogClockWindow", new wincNS), 0);
    key.window()->show();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([] { return kv::host::host()->keyWindow() != nullptr; }));
    for (const Case& c : cases) {
        std::vector<std::int16_t> samples;
        ASSERT_TRUE(readWavFile(say(t, c.voice, c.word), samples));
        InputForTest input([&] { return std::make_unique<FileInput>(samples); });
        EventRecorder events;
        key.codes.clear();
        ASSERT_EQ(d.toggleSpeechRecognition(), 0);
        ASSERT_NE(runningRecognizer(), nullptr);
        EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return !events.events.empty(); }, 10000)) << c.word;
        EXPECT_EQ(key.codes, std::vector<long>{c.code}) << c.word;
        ASSERT_EQ(events.events.size(), 1u) << c.word;
        EXPECT_EQ(events.events[0], (std::pair<int, long>{kelv_cocoa::kSpokenCommandEventSubtype, c.code}));
        d.toggleSpeechRecognition();
    }

    // A sentence runs nothing.
    std::vector<std::int16_t> sentence;
    ASSERT_TRUE(readWavFile(say(t, "slt", kSentences[6]), sentence));
    InputForTest input([&] { return std::make_unique<FileInput>(sentence); });
    EventRecorder events;
    key.codes.clear();
    d.toggleSpeechRecognition();
    kv::qt::testing::pumpUntil([] { return false; }, 3000);
    EXPECT_TRUE(key.codes.empty());
    EXPECT_TRUE(events.events.empty());
    d.toggleSpeechRecognition();
    key.setVisible(false);
    if (!keptDialogs)
        kv::host::setDialogHost(nullptr);
}

TEST(SpokenCommands, EveryWordReachesItsCommand)
{
    struct Recorded {
        std::vector<std::string> actions, devices;
        std::vector<long> sent;
        std::vector<std::pair<long, long>> events;
        long keyWindow = 0;
    } rec;
    Actions a;
    a.sendAction = [&](const std::string& s) { rec.actions.push_back(s); };
    a.sendToKeyWindow = [&](long c) { rec.sent.push_back(c); };
    a.postEvent = [&](long c, long w) { rec.events.emplace_back(c, w); };
    a.keyWindowNumber = [&] { return rec.keyWindow; };
    a.deviceCommand = [&](const std::string& w) { rec.devices.push_back(w); };

    rec.keyWindow = 7;
    for (const char* w : {"open", "close", "stop", "next segment", "save"})
        EXPECT_TRUE(didRecognizeCommand(w, a));
    EXPECT_EQ(rec.actions, (std::vector<std::string>{"openFile:", "closeWindow:"}));
    EXPECT_EQ(rec.sent, (std::vector<long>{31004, 31002, 30008}));
    EXPECT_EQ(rec.events, (std::vector<std::pair<long, long>>{{31004, 7}, {31002, 7}, {30008, 7}}));
    // The window and device words, "free run" among them though it is not in the vocabulary.
    const std::vector<std::string> devices = {"vavedez", "take", "free run", "stimulator", "ccd",
                                              "full",    "seq",  "browser",  "focus"};
    for (const std::string& w : devices)
        EXPECT_TRUE(didRecognizeCommand(w, a));
    EXPECT_EQ(rec.devices, devices);
    // Every word of the vocabulary does something; the 21 codes go with their events.
    rec.sent.clear();
    for (const std::string& w : commandVocabulary().words)
        EXPECT_TRUE(didRecognizeCommand(w, a)) << w;
    EXPECT_EQ(rec.sent.size(), 21u);
    EXPECT_EQ(commandVocabulary().words.size(), 31u);

    // "record" with no key window still posts its event, for window 0.
    rec.keyWindow = 0;
    didRecognizeCommand("record", a);
    EXPECT_EQ(rec.events.back(), (std::pair<long, long>{31005, 0}));

    // Words outside the vocabulary, or not exactly matching, change nothing.
    const auto before = rec.sent.size() + rec.actions.size() + rec.devices.size() + rec.events.size();
    for (const char* w : {"Stop", "stop ", "hello", ""})
        EXPECT_FALSE(didRecognizeCommand(w, a)) << w;
    EXPECT_EQ(rec.sent.size() + rec.actions.size() + rec.devices.size() + rec.events.size(), before);
}

TEST(SpokenCommands, TheMenuItemItsCheckMarkAndThePreferenceOverTwoTogglesAndARestart)
{
    SKIP_WITHOUT_RECOGNIZER();
    kv::qt::testing::host();
    InputForTest input([] { return std::make_unique<FileInput>(std::vector<std::int16_t>(kSampleRate, 0)); });
    kv::Value saved;
    {
        kelv_cocoa::Environment env;
        env.withWindows = false;
        kelv_cocoa d(env);
        buildApplicationMenus();
        MiscOptionMenu* misc = miscMenu();
        ASSERT_NE(misc, nullptr);
        misc->update();
        kv::host::MenuItem* speech = miscItem("Speech Recognition");
        ASSERT_NE(speech, nullptr);
        EXPECT_EQ(speech->tag(), 33000);
        EXPECT_TRUE(speech->isEnabled());
        EXPECT_FALSE(speech->isChecked());
        ASSERT_NE(miscItem("Sholl (bonfire) summary"), nullptr);
        EXPECT_EQ(miscItem("Sholl (bonfire) summary")->tag(), 31311);
        EXPECT_EQ(miscItem("Sholl (bonfire) export")->tag(), 31312);

        for (bool on : {true, false}) {
            d.menuAction(miscItem("Speech Recognition"));
            EXPECT_EQ(runningRecognizer() != nullptr, on);
            misc->update();
            EXPECT_EQ(miscItem("Speech Recognition")->isChecked(), on);
            EXPECT_EQ(Pref("SpeechRecognition").boolForKey(!on), on);
        }
        d.menuAction(miscItem("Speech Recognition"));
        ASSERT_TRUE(Pref("SpeechRecognition").boolForKey(false));
        stopRecognition();  // the program quits, the preference stays
        saved = d.pref();   // as the preference file keeps it
    }
    // The next start listens again, and the item shows it.
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    d.setPref(saved);
    d.startSpeechAtLaunch();
    EXPECT_NE(runningRecognizer(), nullptr);
    miscMenu()->update();
    EXPECT_TRUE(miscItem("Speech Recognition")->isChecked());
    d.toggleSpeechRecognition();
    EXPECT_FALSE(Pref("SpeechRecognition").boolForKey(true));
}

TEST(SpokenCommands, WithoutAnInputTheToggleSaysWhyAndTheLaunchLogsIt)
{
    SKIP_WITHOUT_RECOGNIZER();
    kv::qt::testing::host();
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    alerts.clear();
    InputForTest input([]() -> std::unique_ptr<AudioInput> {
        errorf("No microphone was found: speech recognition needs a sound input.");
        return nullptr;
    });
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();
    Pref("SpeechRecognition").setValue(kv::Value(true));
    const std::string logBefore = theLogWindow().text();
    d.startSpeechAtLaunch();
    EXPECT_EQ(runningRecognizer(), nullptr);
    EXPECT_TRUE(Pref("SpeechRecognition").boolForKey(false)) << "kept for a start with an input";
    EXPECT_NE(theLogWindow().text().find("Speech recognition did not start: No microphone was found"), std::string::npos);

    EXPECT_EQ(d.toggleSpeechRecognition(), 0);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "No microphone was found: speech recognition needs a sound input.");
    EXPECT_FALSE(Pref("SpeechRecognition").boolForKey(true));
    miscMenu()->update();
    EXPECT_FALSE(miscItem("Speech Recognition")->isChecked());

    // A model file missing: the same road, with its own sentence.
    {
        kdtest::TempFolder empty;
        kdtest::ScopedEnv model("KD_SPEECH_MODEL_DIR", empty.dir().c_str());
        InputForTest silence([] { return std::make_unique<FileInput>(std::vector<std::int16_t>(kSampleRate, 0)); });
        Pref("SpeechRecognition").setValue(kv::Value(true));
        EXPECT_EQ(d.toggleSpeechRecognition(), 0);
        ASSERT_EQ(alerts.records().size(), 2u);
        EXPECT_NE(alerts.records()[1].request.message.find("The speech model is missing"), std::string::npos)
            << alerts.records()[1].request.message;
        EXPECT_EQ(runningRecognizer(), nullptr);
        EXPECT_FALSE(Pref("SpeechRecognition").boolForKey(true));
    }
    kv::AlertHost::setCurrent(kept);
    (void)logBefore;
}

TEST(SpokenCommands, AnInputThatGoesAwayStopsListeningWithALogLine)
{
    SKIP_WITHOUT_RECOGNIZER();
    kv::qt::testing::host();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    InputForTest input([] { return std::make_unique<FileInput>(std::vector<std::int16_t>(kSampleRate, 0), true); });
    d.toggleSpeechRecognition();
    EXPECT_TRUE(kv::qt::testing::pumpUntil([] { return runningRecognizer() == nullptr; }, 10000));
    EXPECT_NE(theLogWindow().text().find("The sound input \"test\" went away"), std::string::npos);
    EXPECT_TRUE(Pref("SpeechRecognition").boolForKey(false));
    stopRecognition();
    Pref("SpeechRecognition").setValue(kv::Value(false));
}

// The program's own road from the desktop's sound server: PulseAudio's pipe
// source as the default input, read through Qt Multimedia, decoded, and the
// word's code at the key window. The program part runs in a child process of
// this test program, so that Qt Multimedia meets the private server first.
TEST(SpokenCommands, APulseAudioPipeSourceReachesTheCommand)
{
    SKIP_WITHOUT_RECOGNIZER();
    const char* pulseaudio = "/usr/bin/pulseaudio";
    if (!std::filesystem::exists(pulseaudio))
        GTEST_SKIP() << "no PulseAudio server can be started here (the package pulseaudio is not installed)";
    kdtest::TempFolder recordings;
    const std::string wav = say(recordings, "awb", "save");
    // The server's socket path must stay short (a socket address holds 108 bytes).
    char folder[] = "/tmp/kd-speech-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    struct Removed {
        std::string dir;
        ~Removed() { std::filesystem::remove_all(dir); }
    } removed{folder};
    struct Folder {
        std::filesystem::path d;
        std::string path(const std::string& n) const { return (d / n).string(); }
        const std::filesystem::path& dir() const { return d; }
    } t{folder};
    {
        std::ofstream script(t.path("server.pa"));
        script << "load-module module-native-protocol-unix socket=" << t.path("native") << " auth-anonymous=1\n"
               << "load-module module-pipe-source file=" << t.path("microphone")
               << " format=s16le rate=16000 channels=1 source_name=kdmicrophone\n"
               << "load-module module-null-sink\n"
               << "set-default-source kdmicrophone\n";
    }
    kdtest::ScopedEnv runtime("XDG_RUNTIME_DIR", t.dir().c_str());
    kdtest::ScopedEnv home("HOME", t.dir().c_str());
    kdtest::ChildProcess server;
    ASSERT_TRUE(server.start({pulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--disable-shm=yes", "-F", t.path("server.pa")}));
    if (!kv::qt::testing::pumpUntil([&] { return std::filesystem::exists(t.path("native")); }, 10000))
        GTEST_SKIP() << "the PulseAudio server did not start here: " << server.pending();
    kdtest::ScopedEnv serverAddress("PULSE_SERVER", ("unix:" + t.path("native")).c_str());
    kdtest::ScopedEnv child("KD_SPEECH_PIPE", t.path("microphone").c_str());
    kdtest::ScopedEnv recording("KD_SPEECH_PIPE_WAV", wav.c_str());
    const kdtest::ChildRun r = kdtest::runChild(
        {"/proc/self/exe", "--gtest_filter=SpokenCommands.PipeSourceChild", "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The child of the test above: listens to the default input while the pipe
// source plays the recording.
TEST(SpokenCommands, PipeSourceChild)
{
    const char* pipe = std::getenv("KD_SPEECH_PIPE");
    if (!pipe)
        GTEST_SKIP() << "run by APulseAudioPipeSourceReachesTheCommand";
    kv::qt::testing::host();
    kv::qt::installAudioInput();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    KeyWindow key;
    ASSERT_EQ(key.loadNibWindow("DialogClockWindow", new wincNS), 0);
    key.window()->show();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([] { return kv::host::host()->keyWindow() != nullptr; }));
    ASSERT_EQ(d.toggleSpeechRecognition(), 0);
    ASSERT_NE(runningRecognizer(), nullptr) << lastErrorMessage();
    std::vector<std::int16_t> samples;
    ASSERT_TRUE(readWavFile(std::getenv("KD_SPEECH_PIPE_WAV"), samples));
    samples.insert(samples.begin(), kSampleRate / 2, 0);
    samples.insert(samples.end(), 2 * kSampleRate, 0);
    std::thread writer([&] {
        const int fd = open(pipe, O_WRONLY);
        if (fd < 0)
            return;
        // In real time, a tenth of a second at a time, as a microphone gives it.
        const std::size_t step = kSampleRate / 10;
        for (std::size_t at = 0; at < samples.size(); at += step) {
            const std::size_t n = std::min(step, samples.size() - at);
            if (write(fd, samples.data() + at, n * 2) != ssize_t(n * 2))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    });
    EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return !key.codes.empty(); }, 15000));
    writer.join();
    EXPECT_EQ(key.codes, std::vector<long>{30008});
    d.toggleSpeechRecognition();
    key.setVisible(false);
}

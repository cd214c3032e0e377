#include "app/spokenCommands.h"

namespace kv::speech {

const KeyWindowWord keyWindowWords[21] = {
    {"stop", 31004},   {"next", 30061},    {"back", 30062},   {"next segment", 31002}, {"analyze", 31008},
    {"igor", 30018},   {"animate", 31048}, {"ok", 30055},     {"cancel", 30056},       {"send", 30057},
    {"do it", 30058},  {"choose", 30059},  {"new", 30060},    {"save", 30008},         {"up", 30063},
    {"down", 30064},   {"run", 31000},     {"hold", 31001},   {"record", 31005},       {"pause", 31006},
    {"monitor", 31007},
};

const char* const deviceWords[11] = {"vavedez", "take", "free run", "stimulator", "ccd", "full",
                                     "seq",     "browser", "focus", "open", "close"};

namespace {
std::unique_ptr<Listener>& listenerSlot()
{
    static std::unique_ptr<Listener> l;
    return l;
}
}  // namespace

Listener* runningRecognizer()
{
    Listener* l = listenerSlot().get();
    return l && l->listening() ? l : nullptr;
}

bool startRecognition(std::function<void(const std::string&)> onWord, std::function<void(const std::string&)> onEnded)
{
    stopRecognition();
    std::unique_ptr<CommandDecoder> decoder = CommandDecoder::open(commandVocabulary());
    if (!decoder)
        return false;
    std::unique_ptr<AudioInput> input = defaultAudioInput();
    if (!input)
        return false;
    auto l = std::make_unique<Listener>(std::move(decoder), std::move(input));
    l->onWord = [onWord](const HeardWord& w) {
        if (onWord)
            onWord(w.word);
    };
    l->onEnded = [onEnded](const std::string& why) {
        if (onEnded)
            onEnded(why);
    };
    if (!l->start())
        return false;
    listenerSlot() = std::move(l);
    return true;
}

void stopRecognition()
{
    // Taken out of the slot first: a word still on its way then finds none.
    std::unique_ptr<Listener> l = std::move(listenerSlot());
    l.reset();
}

bool didRecognizeCommand(const std::string& word, const Actions& a)
{
    // The key window as it was when the word came in.
    const long window = a.keyWindowNumber ? a.keyWindowNumber() : 0;
    if (word == "open" || word == "close") {
        if (a.sendAction)
            a.sendAction(word == "open" ? "openFile:" : "closeWindow:");
        return true;
    }
    for (const char* w : deviceWords)
        if (word == w) {
            if (a.deviceCommand)
                a.deviceCommand(word);
            return true;
        }
    for (const KeyWindowWord& k : keyWindowWords)
        if (word == k.word) {
            if (a.sendToKeyWindow)
                a.sendToKeyWindow(k.code);
            if (k.code >= 1 && a.postEvent)
                a.postEvent(k.code, window);
            return true;
        }
    return false;
}

}  // namespace kv::speech

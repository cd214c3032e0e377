// Spoken command words reach their commands through an injected recognizer.
#include <gtest/gtest.h>

#include <vector>

#include "app/spokenCommands.h"

using namespace kv::speech;

namespace {

struct FakeRecognizer : Recognizer {
    void startListening() override {}
    void stopListening() override {}
    void say(const std::string& w) { onCommand(w); }
};

struct Recorded {
    std::vector<std::string> actions, devices;
    std::vector<long> sent;
    std::vector<std::pair<long, long>> events;
    long keyWindow = 0;
    Actions actions_()
    {
        Actions a;
        a.sendAction = [this](const std::string& s) { actions.push_back(s); };
        a.sendToKeyWindow = [this](long c) { sent.push_back(c); };
        a.postEvent = [this](long c, long w) { events.emplace_back(c, w); };
        a.keyWindowNumber = [this] { return keyWindow; };
        a.deviceCommand = [this](const std::string& w) {
            devices.push_back(w);
            return false;
        };
        return a;
    }
};

}  // namespace

TEST(SpokenCommands, InjectedWordsReachTheirCommands)
{
    EXPECT_EQ(installedRecognizer(), nullptr);  // this desktop has none
    FakeRecognizer r;
    Recorded rec;
    const Actions actions = rec.actions_();
    r.onCommand = [&](const std::string& w) { didRecognizeCommand(w, actions); };
    setRecognizer(&r);

    rec.keyWindow = 7;
    for (const char* w : {"open", "close", "stop", "next segment", "save", "ccd", "free run"})
        r.say(w);
    EXPECT_EQ(rec.actions, (std::vector<std::string>{"openFile:", "closeWindow:"}));
    EXPECT_EQ(rec.sent, (std::vector<long>{31004, 31002, 30008}));
    EXPECT_EQ(rec.events, (std::vector<std::pair<long, long>>{{31004, 7}, {31002, 7}, {30008, 7}}));
    EXPECT_EQ(rec.devices, (std::vector<std::string>{"ccd", "free run"}));

    // "record" with no key window still posts its event, for window 0.
    rec.keyWindow = 0;
    r.say("record");
    EXPECT_EQ(rec.events.back(), (std::pair<long, long>{31005, 0}));

    // Words outside the vocabulary, or not exactly matching, change nothing.
    const auto before = rec.sent.size() + rec.actions.size() + rec.devices.size() + rec.events.size();
    for (const char* w : {"Stop", "stop ", "hello", ""})
        EXPECT_FALSE(didRecognizeCommand(w, actions)) << w;
    EXPECT_EQ(rec.sent.size() + rec.actions.size() + rec.devices.size() + rec.events.size(), before);
    setRecognizer(nullptr);
}

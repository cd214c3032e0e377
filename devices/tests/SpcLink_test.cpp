// The photon-counting link against a simulated slave server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "devices/SpcLink.h"
#include "foundation/Pref.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

float floatAt(const std::uint8_t* p, std::size_t at)
{
    std::uint32_t bits = kv::loadLE32(p + at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
void setFloat(std::uint8_t* p, std::size_t at, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    kv::storeLE32(p + at, bits);
}

struct Slave {
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config{"XDG_CONFIG_HOME", temp.path("config").c_str()};
    SimulatedSpcServer server;
    SpcLink link;
    Slave()
    {
        EXPECT_EQ(server.start(), 0);
        link.port = server.listeningPort();
        link.discoverySeconds = 0.05;
        UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string("127.0.0.1"));
    }
    ~Slave() { server.stop(); }
};

}  // namespace

TEST(SpcLink, ModulesAreInitialisedAndTheMemoryConfigurationRead)
{
    Slave s;
    s.server.moduleType[0] = 150;  // present, not initialised
    s.server.moduleType[1] = 150;
    s.server.moduleStatus[1] = 0;  // present and ready
    s.server.memoryWords = {4096, 2, 3, 4, 256};
    SpcParams settings{};
    setFloat(settings.data(), 4, 100);    // -> 0
    setFloat(settings.data(), 32, 10);    // -> 50
    kv::storeLE16(settings.data() + 36, 40);  // -> 16
    SpcState state;
    ASSERT_EQ(s.link.spcInit(state, settings, nullptr), 0);
    EXPECT_TRUE(state.initialised);
    // One module was not ready: the modules in use are chosen and asked again.
    const std::vector<int> cmds = s.server.commands();
    ASSERT_EQ(cmds.size(), 1u + 8 + 1 + 8 + 5);
    EXPECT_EQ(cmds[0], 1001);
    EXPECT_EQ(cmds[9], 1044);
    EXPECT_EQ(std::vector<int>(cmds.end() - 5, cmds.end()), (std::vector<int>{1002, 1003, 1004, 1003, 1007}));
    const auto flags = s.server.dataBlocks(1044).at(0);
    EXPECT_EQ(kv::loadLE32(flags.data()), 1u);
    EXPECT_EQ(kv::loadLE32(flags.data() + 4), 1u);
    EXPECT_EQ(kv::loadLE32(flags.data() + 8), 0u);
    EXPECT_EQ(state.inUseCount, 2);
    EXPECT_EQ(state.module, 1);
    EXPECT_EQ(floatAt(state.params.data(), 4), 0.0f);
    EXPECT_EQ(floatAt(state.params.data(), 32), 50.0f);
    EXPECT_EQ(kv::loadLE16(state.params.data() + 36), 16);
    EXPECT_EQ(kv::loadLE16(state.params.data() + 116), 7);
    EXPECT_EQ(state.blockCount, 4096);
    EXPECT_EQ(state.pages, 4);
    EXPECT_EQ(state.blocksPerPage, 1024);
    EXPECT_EQ(state.pageSize, 256 * 2 * 3);
    EXPECT_EQ(s.link.spcInit(state, settings, nullptr), 0);  // already initialised: nothing sent
    EXPECT_EQ(s.server.commands().size(), cmds.size());
}

TEST(SpcLink, AReplyOfNoPagesGivesNoBlocksPerPage)
{
    Slave s;
    s.server.moduleType[0] = 150;
    s.server.moduleStatus[0] = 0;
    s.server.memoryWords = {4096, 2, 3, 0, 256};  // w3 = 0 from the network
    SpcState state;
    ASSERT_EQ(s.link.spcInit(state, SpcParams{}, nullptr), 0);
    EXPECT_EQ(state.pages, 0);
    EXPECT_EQ(state.blocksPerPage, 0);
    EXPECT_EQ(state.blockCount, 4096);

    Slave none;
    SpcState empty;
    EXPECT_EQ(none.link.spcInit(empty, SpcParams{}, nullptr), 256);  // no module present
}

TEST(SpcLink, CardsTakeTheirSettingsAndTheLastOneForTheRest)
{
    Slave s;
    s.server.moduleType[0] = 150;
    s.server.moduleStatus[0] = 0;
    for (int c = 0; c < 5; ++c) {
        s.server.cardModel[std::size_t(c)] = 100;
        s.server.cardInit[std::size_t(c)] = 0;
        s.server.cardActive[std::size_t(c)] = 1;
    }
    std::vector<DccParams> settings(3);
    for (int k = 0; k < 3; ++k)
        setFloat(settings[std::size_t(k)].data(), 36, float(10 * (k + 1)));
    setFloat(settings[0].data(), 8, 150);   // -> 100
    setFloat(settings[1].data(), 8, -3);    // -> 0
    kv::storeLE16(settings[2].data() + 4, 7);  // a switch: 1
    SpcState state;
    ASSERT_EQ(s.link.spcInit(state, SpcParams{}, &settings), 0);
    ASSERT_EQ(state.dcc.active, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(floatAt(s.server.cardParams[0].data(), 8), 100.0f);
    EXPECT_EQ(floatAt(s.server.cardParams[1].data(), 8), 0.0f);
    for (int c : {2, 3, 4}) {
        EXPECT_EQ(floatAt(s.server.cardParams[std::size_t(c)].data(), 36), 30.0f) << c;
        EXPECT_EQ(kv::loadLE16(s.server.cardParams[std::size_t(c)].data() + 4), 1) << c;
    }

    // A parameter change switches live outputs off and on again around it.
    DccCard& card = state.dcc.cards[0];
    card.status = 0;
    card.outputsOn = true;
    const std::size_t before = s.server.commands().size();
    EXPECT_EQ(s.link.dccSetParameter(card, 12, 0x1ff, 2.5f), 0);
    const std::vector<int> after = s.server.commands();
    EXPECT_EQ(std::vector<int>(after.begin() + std::ptrdiff_t(before), after.end()),
              (std::vector<int>{1071, 1064, 1071}));
    EXPECT_TRUE(card.outputsOn);
    card.status = 1;
    EXPECT_EQ(s.link.dccSetParameter(card, 12, 0, 1), 256);
}

TEST(SpcLink, CardErrorsAndABusyLink)
{
    Slave s;
    s.server.moduleType[0] = 150;
    s.server.moduleStatus[0] = 0;
    SpcState state;
    EXPECT_EQ(s.link.spcInit(state, SpcParams{}, nullptr), 0);
    DccState dcc;
    EXPECT_EQ(s.link.dccInit(dcc, {DccParams{}}), 266);
    EXPECT_EQ(lastErrorMessage(), "No DCC card found.");
    s.server.cardModel[2] = 100;
    s.server.cardInit[2] = 0;
    EXPECT_EQ(s.link.dccInit(dcc, {DccParams{}}), 266);
    EXPECT_EQ(lastErrorMessage(), "No active DCC card.");

    // The state read during a scan does not wait for a command in progress.
    s.server.replyDelaySeconds = 0.3;
    std::thread slow([&] { s.link.spcSetParameter(-1, 2, 1.0f); });
    while (s.server.commands().back() != 1006)
        std::this_thread::yield();
    std::uint16_t word = 0;
    EXPECT_EQ(s.link.dccReadState(dcc.cards[2], word), 271);
    slow.join();
    s.server.replyDelaySeconds = 0;
    EXPECT_EQ(s.link.dccReadState(dcc.cards[2], word), 0);
    EXPECT_EQ(word, 3);
}

// A slave stored by its host name is found by the "address?" question, and the
// name, not the address it answered from, is stored back.
TEST(SpcLink, AHostNameIsFoundByDiscoveryAndStoredBack)
{
    SimulatedDiscoveryServer discovery;
    if (!discovery.start(kDiscoveryPort, "slave-pc"))
        GTEST_SKIP() << "UDP port 10001 on 127.0.0.1 is taken";
    Slave s;
    s.link.broadcast = "127.0.0.1";
    s.link.discoverySeconds = 5;
    UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string("slave-pc"));
    ASSERT_EQ(s.link.spcLinkConnect(), 0);
    EXPECT_TRUE(s.link.isConnected());
    EXPECT_EQ(UserDefault("AOD2P_SPCslave_IPADDRESS").value(), kv::Value("slave-pc"));
    EXPECT_EQ(discovery.received().size(), 1u);
}

// The connection made in the background: the stored name and 127.0.0.1 on a
// worker, the user asked on the main thread only when neither answered, and a
// cancel (the link's or the cancel key) during a discovery's wait leaves the
// link unconnected without asking. Progress and outcome arrive on the main
// thread.
TEST(SpcLink, ABackgroundConnectionReportsOnTheMainThreadAndCancels)
{
    kv::dispatch::setMainThread();
    struct Case {
        const char* name;
        const char* stored;
        bool serverListens;
        std::optional<std::string> answer;  // what the user types; none: not asked expected
        int cancelAt;                       // 0: no cancel, 1: link's cancel in the first wait, 2: cancel key, 3: link's cancel in the typed name's wait
        int status;
        int asked;
    };
    const Case cases[] = {
        {"loopback answers", "", true, std::nullopt, 0, 0, 0},
        {"nobody, nothing typed", "", false, std::string(), 0, 256, 1},
        {"cancel while looking", "nobody-here", false, std::nullopt, 1, 257, 0},
        {"cancel key while looking", "nobody-here", false, std::nullopt, 2, 257, 0},
        {"cancel while looking for the typed name", "", false, std::string("nobody-typed"), 3, 257, 1},
    };
    // A peer of its own answers every question with another name, so the
    // waits run their full time and no other test's peer is asked.
    SimulatedDiscoveryServer stranger;
    ASSERT_TRUE(stranger.start(0, "someone-else"));
    for (const Case& c : cases) {
        Slave s;
        s.link.discoveryPort = stranger.port();
        if (!c.serverListens)
            s.server.stop();
        s.link.broadcast = "127.0.0.1";
        s.link.discoverySeconds = 30;  // only the cancel ends these waits
        s.link.pauseSeconds = 30;
        UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string(c.stored));
        int asked = 0;
        bool offMain = false;
        s.link.ask = [&](const std::string&, const std::string&) -> std::optional<std::string> {
            ++asked;
            offMain = offMain || !kv::dispatch::isMainThread();
            return c.answer;
        };
        std::vector<int> progress;
        std::optional<int> outcome;
        ASSERT_EQ(s.link.connectInBackground(
                      [&](int seconds) {
                          offMain = offMain || !kv::dispatch::isMainThread();
                          progress.push_back(seconds);
                      },
                      [&](int status) {
                          offMain = offMain || !kv::dispatch::isMainThread();
                          outcome = status;
                      }),
                  0)
            << c.name;
        EXPECT_TRUE(s.link.isConnecting());
        EXPECT_FALSE(s.link.isConnected()) << "not while the worker connects";
        EXPECT_EQ(s.link.connectInBackground({}, {}), kLinkBusy) << "one at a time";
        EXPECT_EQ(s.link.spcLinkConnect(), kLinkBusy);
        bool cancelled = false;
        for (int i = 0; i < 20000 && !outcome; ++i) {
            kv::dispatch::drainMainQueue();
            // A wait has begun once its first progress arrived (after the question, for case 3).
            if (c.cancelAt && !cancelled && !progress.empty() && (c.cancelAt != 3 || asked)) {
                cancelled = true;
                if (c.cancelAt == 2)
                    kv::setCancelRequested(true);
                else
                    s.link.cancelConnecting();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kv::setCancelRequested(false);
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(*outcome, c.status) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_FALSE(offMain) << c.name;
        EXPECT_FALSE(s.link.isConnecting()) << c.name;
        EXPECT_EQ(s.link.isConnected(), c.status == 0) << c.name;
        if (c.cancelAt)
            EXPECT_EQ(progress.front(), 0) << c.name;
        const kv::Value stored = UserDefault("AOD2P_SPCslave_IPADDRESS").value();
        EXPECT_EQ(stored, kv::Value(std::string(c.status == 0 ? "127.0.0.1" : c.stored))) << c.name;
    }
}

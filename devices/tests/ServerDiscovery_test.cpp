// Finding a companion server by the "address?" broadcast, against peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/ServerDiscovery.h"
#include "foundation/socket.h"

TEST(ServerDiscovery, TheQuestionIsEightBytesToPort10001)
{
    // The port number is fixed in this test, so another program may already hold it; the test is
    // then skipped, not failed.
    SimulatedDiscoveryServer server;
    if (!server.start(kDiscoveryPort, "slave-pc"))
        GTEST_SKIP() << "UDP port 10001 on 127.0.0.1 is taken";
    std::string address;
    // The log goes to standard output, so the capture has to begin before the search and end
    // before the text is examined.
    testing::internal::CaptureStdout();
    const int found = discoverServer("slave-pc", address, "127.0.0.1", 5);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(found, 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(log.find("slave ip [127.0.0.1]"), std::string::npos) << log;
    ASSERT_EQ(server.received().size(), 1u);
    // The length is given explicitly, so a ninth byte in the datagram would make the comparison
    // fail.
    EXPECT_EQ(server.received()[0], std::string("address?", 8));  // no NUL on the wire
}

TEST(ServerDiscovery, AnswersAreTakenByNameOrSenderFromTheServerPortOnly)
{
    SimulatedDiscoveryServer server;
    // Port 0 lets the system pick a free port; port() then tells which one the search has to ask.
    ASSERT_TRUE(server.start(0, "another name"));
    std::string address;
    // Another text from the expected address is accepted.
    EXPECT_EQ(discoverServer("127.0.0.1", address, "127.0.0.1", 5, server.port()), 0);
    EXPECT_EQ(address, "127.0.0.1");
    address.clear();
    // The answer reads "another name" and comes from 127.0.0.1. Neither equals "slave-pc", so it
    // is passed over and the search ends at its 0.3 s limit. An empty name matches nothing either.
    EXPECT_EQ(discoverServer("slave-pc", address, "127.0.0.1", 0.3, server.port()), 268);
    EXPECT_EQ(discoverServer("", address, "127.0.0.1", 0.3, server.port()), 268);
    EXPECT_TRUE(address.empty());
    // The wait tells its progress from its start, and a refusal stops it.
    std::vector<double> told;
    // The callback returns true with one and two entries and false with the third, so the search
    // ends with 257 long before its 30 s are over.
    EXPECT_EQ(discoverServer("slave-pc", address, "127.0.0.1", 30, server.port(),
                             [&](double waited) {
                                 told.push_back(waited);
                                 return told.size() < 3;
                             }),
              257);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_LT(told[0], told[2]);
    EXPECT_TRUE(address.empty());

    // The right text from a port that was not asked is not an answer.
    SimulatedDiscoveryServer stranger;
    // The server gets the question on the port that was asked but replies from another one, so
    // only the sender's port can be the reason for the refusal.
    stranger.answerFromOtherPort = true;
    ASSERT_TRUE(stranger.start(0, "slave-pc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(discoverServer("slave-pc", address, "127.0.0.1", 0.3, stranger.port()), 268);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stranger.received().size(), 1u);
    EXPECT_NE(log.find("answer from 127.0.0.1:"), std::string::npos) << "the stranger is logged: " << log;
    // The answer is logged with its sender, but the line for a found server must be missing.
    EXPECT_EQ(log.find("slave ip"), std::string::npos) << log;
}

TEST(ServerDiscovery, WithoutAStoredNameTheLoopbackIsTriedAndThenTheUser)
{
    slaveT server;
    ASSERT_EQ(server.start(), 0);
    int asked = 0;
    // This stands in for a user who gives no name. The counter shows whether the question was
    // reached at all.
    auto ask = [&](const std::string& prompt, const std::string& def) -> std::optional<std::string> {
        ++asked;
        EXPECT_EQ(prompt, "Name?");
        EXPECT_EQ(def, "");
        return std::nullopt;
    };
    {
        SocketCommander client;
        // With nothing stored, the running server on the loopback is found first, so the user is
        // not asked.
        auto found = resolveServerAddress(client, "Name?", server.listeningPort(), "", nullptr, ask, 0.1, 0);
        EXPECT_EQ(found, std::optional<std::string>("127.0.0.1"));
        EXPECT_EQ(asked, 0);
    }
    {
        SocketCommander client;  // a dotted stored address connects directly
        auto found = resolveServerAddress(client, "Name?", server.listeningPort(), "127.0.0.1", nullptr, ask);
        EXPECT_EQ(found, std::optional<std::string>("127.0.0.1"));
    }
    // The port is kept before the server stops, so the last attempt goes to a port where nobody
    // listens any more.
    const int port = server.listeningPort();
    server.stop();
    SocketCommander client;
    EXPECT_FALSE(resolveServerAddress(client, "Name?", port, "", nullptr, ask, 0.1, 0).has_value());
    // The count is still 1 after all three calls: only the last one, where the loopback failed,
    // came to ask, and the missing reply left it without an address.
    EXPECT_EQ(asked, 1);
}

TEST(ServerDiscovery, CameraDescriptorNames)
{
    // The names cover only part of the numbers: 4 to 7 give "1" to "4", and the neighbours 3 and 8
    // give an empty string instead of failing.
    EXPECT_EQ(pvcamGainName(3), "");
    EXPECT_EQ(pvcamGainName(4), "1");
    EXPECT_EQ(pvcamGainName(7), "4");
    EXPECT_EQ(pvcamGainName(8), "");
    EXPECT_EQ(pvcamModelName(5), "PentaMax");
    EXPECT_EQ(pvcamChipName(26), "EEV37");
    EXPECT_EQ(pvcamSpeedName(109), "5Mhz");
    EXPECT_EQ(pvcamSpeedName(110), "");
    int n = 0;
    const IidcVideoMode* modes = iidcVideoModes(n);
    // The count is asserted first, because the checks below read up to index 31, the last of the
    // 32 entries.
    ASSERT_EQ(n, 32);
    EXPECT_STREQ(modes[1].name, "320x230 YUV422");
    EXPECT_EQ(modes[1].height, 240);
    EXPECT_EQ(modes[31].code, 95);
    EXPECT_STREQ(modes[31].name, "FORMAT7 7");
}

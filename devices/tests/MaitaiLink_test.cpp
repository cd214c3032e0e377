// The laser link against a simulated laser peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/MaitaiLink.h"
#include "foundation/Pref.h"
#include "platform/byteOrder.h"

namespace {

struct Peer {
    SimulatedMaitai laser;
    MaitaiLink link;
    Peer()
    {
        EXPECT_EQ(laser.start(), 0);
        EXPECT_EQ(link.connect("127.0.0.1", laser.listeningPort()), 0);
    }
    ~Peer() { laser.stop(); }
};

}  // namespace

TEST(MaitaiLink, NumbersAreReadLeniently)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1,050", 1050},
        {"800nm", 800},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"WAV -12.5", -12.5},
        {"1,234,567.5", 1234567.5},
        {"1,23,4", 1},      // the second comma is not four after the first: cut at the first
        {"1,2345", 1},      // a fourth digit after a comma: cut at that comma
        {"12.5.3", 12.5},
        {"0.05", 0.05},
        {"96.98\n", 96.98},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maitaiNumber(c.text), c.value) << c.text;
    }
}

TEST(MaitaiLink, ACommandIsOneFramedLineAndTheReplyItsAnswer)
{
    const std::vector<std::uint8_t> p = maitaiPayload("READ:WAV?");
    ASSERT_EQ(p.size(), 10u + 20u);  // 20 bytes more than the line with its line feed
    EXPECT_EQ(kv::loadLE32(p.data()), 10u);
    EXPECT_EQ(kv::loadLE32(p.data() + 4), 0u);
    EXPECT_EQ(kv::loadLE32(p.data() + 8), 300u);
    EXPECT_EQ(kv::loadLE32(p.data() + 12), 10u);
    EXPECT_EQ(std::string(p.begin() + 16, p.begin() + 26), "READ:WAV?\n");
    for (std::size_t i = 26; i < p.size(); ++i)
        EXPECT_EQ(p[i], 0);

    MaitaiLink unconnected;
    std::string reply = "x";
    EXPECT_EQ(unconnected.command("READ:WAV?", reply), 275);
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(unconnected.pollDue(100));

    Peer peer;
    ASSERT_EQ(peer.link.command("READ:WAV?", reply), 0);
    EXPECT_EQ(reply, "800nm");
    ASSERT_EQ(peer.laser.payloads().size(), 1u);
    EXPECT_EQ(peer.laser.payloads()[0], p);
    ASSERT_EQ(peer.link.command("CONT:SLMIN?", reply), 0);
    const auto times = peer.link.commandTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 0.0099);  // back to back, at least 10 ms apart
}

TEST(MaitaiLink, ThePollStoresTheLasersState)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    {
        Peer peer;
        peer.laser.motorMinReply = "0.05";
        peer.laser.positionReply = "no number";
        EXPECT_TRUE(peer.link.pollDue(1000));
        EXPECT_FALSE(peer.link.pollDue(1001.5));  // 2 s between polls
        ASSERT_EQ(peer.link.poll(), 0);
        EXPECT_EQ(Global("MaitaiCurWavelen").intValue(-1), 800);
        EXPECT_EQ(Global("MaitaiMotorposMin").value().doubleValue(), 0.05);
        EXPECT_TRUE(Global("MaitaiCurMotorpos").value().isNull());  // no number: unchanged
        EXPECT_EQ(peer.link.motorMin, 0.05);
        EXPECT_TRUE(peer.link.postMotorPosition("0.03"));  // below the old limit, above the new
        for (int i = 0; i < 200 && peer.laser.lines().size() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(peer.laser.lines().size(), 5u);
        EXPECT_EQ(peer.laser.lines()[4], "CONT:MTRMOV 0.05");
    }
    PrefStore::setCurrent(nullptr);
}

TEST(MaitaiLink, WavelengthRequestsSendTheFirstAndThenOnlyTheLast)
{
    Peer peer;
    EXPECT_FALSE(peer.link.postWavelength("abc"));
    peer.laser.replyDelaySeconds = 0.2;
    EXPECT_TRUE(peer.link.postWavelength("1,050"));
    for (int i = 0; i < 2000 && peer.laser.lines().empty(); ++i)  // the first is under way
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(peer.link.postWavelength("700"));
    EXPECT_TRUE(peer.link.postWavelength("750.9"));
    for (int i = 0; i < 2000 && peer.laser.lines().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // room for a wrong third
    const auto lines = peer.laser.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WAV 1020");  // thousands separator dropped, then limited
    EXPECT_EQ(lines[1], "WAV 750");
}

// The loopback server: its replies, its time-out for idle clients and who may stop it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/kelvServerT.h"

namespace {

// Talks to a running server over real loopback sockets, using requests of two 32-bit numbers, a
// length and a command. Tests built on the fixture start their own server with a short idle
// time-out and connect to the port it reports. Replies are read either until the line falls quiet
// or until a byte count is reached, depending on whether the end of the connection matters. The
// stop flag is global and outlives a server, so it is cleared before each start. A failed
// connection gives -1; otherwise the caller must close the socket.
int connectTo(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void sendCommand(int s, int32_t cmd)
{
    // The length counts the header itself, so 8 means that no data follows.
    int32_t h[2] = {8, cmd};
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program. A failed ASSERT here leaves only this helper, not the
    // calling test.
    ASSERT_EQ(::send(s, h, 8, MSG_NOSIGNAL), 8);
}

// Reads what arrives within ms; "closed" tells whether the peer ended the connection.
std::string readFor(int s, int ms, bool* closed = nullptr)
{
    std::string got;
    if (closed)
        *closed = false;
    // The wait starts anew after each piece, so ms limits the silence and not the total time. A
    // caller therefore waits ms beyond the last byte unless the peer closes.
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return got;
        char b[512];
        ssize_t r = ::recv(s, b, sizeof b, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (r <= 0) {
            if (closed)
                *closed = true;
            return got;
        }
        got.append(b, size_t(r));
    }
}

// Reads until n bytes arrived, the peer closed or ms passed without them.
std::string readBytes(int s, std::size_t n, int ms)
{
    std::string got;
    // One deadline for the whole read, unlike readFor; the steady clock keeps it unaffected by
    // changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        // The remaining time is tested first because a negative time-out would make poll wait
        // without limit.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            break;
        char b[512];
        // Asks for no more than is still missing, so the bytes of a following reply stay in the
        // socket for the next call.
        ssize_t r = ::recv(s, b, std::min(sizeof b, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(b, size_t(r));
    }
    return got;
}

struct Server : ::testing::Test {
    kelvServerT server;
    void SetUp() override
    {
        serverStopRequested = false;
        server.idleTimeoutMs = 300;
        ASSERT_EQ(server.start(), 0);
        ASSERT_GT(server.listeningPort(), 0);
    }
};

} // namespace

TEST_F(Server, AnswersTheSystemRecordAndIgnoresOtherCommands)
{
    int s = connectTo(server.listeningPort());
    ASSERT_GE(s, 0);
    sendCommand(s, 7); // no reply, still connected
    sendCommand(s, 100);
    bool closed = false;
    // The 200 ms of silence stay below the idle time-out of 300 ms, so the connection should still
    // be open. The exact size also shows that command 7 added no bytes.
    std::string r = readFor(s, 200, &closed);
    ASSERT_EQ(r.size(), 224u);
    EXPECT_FALSE(closed);
    int32_t h[2];
    std::memcpy(h, r.data(), 8);
    // The length includes the 8-byte header, which leaves 216 bytes of record with offsets 0 to
    // 215.
    EXPECT_EQ(h[0], 224);
    EXPECT_EQ(h[1], 0);
    const char* rec = r.data() + 8;
    // Six bytes are compared, so the terminating zero after the five letters is checked too.
    EXPECT_EQ(std::memcmp(rec + 88, "macos\0", 6), 0);
    float version = 0;
    std::memcpy(&version, rec + 64, 4);
    EXPECT_GT(version, 100.0f);
    // These are the first and last bytes of the record and the neighbours of the two fields: 63
    // and 68 around the number at 64 to 67, 87 and 94 around the text at 88 to 93.
    for (int i : {0, 63, 68, 87, 94, 215})
        EXPECT_EQ(rec[i], 0) << i;
    ::close(s);
}

TEST_F(Server, AnIdleClientIsDroppedSoTheNextOneIsServed)
{
    int idle = connectTo(server.listeningPort());
    ASSERT_GE(idle, 0);
    int next = connectTo(server.listeningPort());
    ASSERT_GE(next, 0);
    sendCommand(next, 100);
    bool closed = false;
    // The request of the second client is already sent by now, so it has to outlast the wait for
    // the first one to be dropped.
    readFor(idle, 3000, &closed);
    EXPECT_TRUE(closed) << "the idle client is disconnected after its time-out";
    EXPECT_EQ(readFor(next, 3000).size(), 224u);
    ::close(idle);
    ::close(next);
}

TEST_F(Server, NoClientHoldsTheServer)
{
    server.sendTimeoutMs = 300;
    struct Case {
        const char* what;
        std::function<void(int, const std::atomic<bool>&)> hold;  // runs until told to stop
    };
    const Case cases[] = {
        {"asks and never reads the replies",
         [](int s, const std::atomic<bool>& stop) {
             // A small receive buffer lets the unread replies back up sooner.
             int small = 1024;
             ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
             const int32_t h[2] = {8, 100};
             // MSG_DONTWAIT keeps the thread from blocking in send once the connection is full; it
             // would then not see stop, and join would hang.
             while (!stop)
                 if (::send(s, h, 8, MSG_NOSIGNAL | MSG_DONTWAIT) != 8)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }},
        {"sends one byte every half idle period",
         [](int s, const std::atomic<bool>& stop) {
             // 30 pauses of 5 ms make 150 ms, half the idle time-out of 300 ms. The short pauses
             // let the thread notice stop quickly.
             while (!stop && ::send(s, "x", 1, MSG_NOSIGNAL) == 1)
                 for (int i = 0; i < 30 && !stop; ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int hog = connectTo(server.listeningPort());
        ASSERT_GE(hog, 0);
        std::atomic<bool> stop{false};
        std::thread t([&] { c.hold(hog, stop); });
        int next = connectTo(server.listeningPort());
        ASSERT_GE(next, 0);
        sendCommand(next, 100);
        EXPECT_EQ(readBytes(next, 224, 20000).size(), 224u) << "the next client is served";
        // The thread uses the socket and the flag by reference, so it must be stopped and joined
        // before the socket is closed.
        stop = true;
        t.join();
        ::close(hog);
        ::close(next);
    }
}

TEST_F(Server, AClientThatLeavesItsRepliesUnreadIsDroppedAtOnce)
{
    // The connection full of replies never read is dropped without waiting
    // for room: with a send time-out far beyond the reading limit below, a
    // server that waited for room would leave the next client unserved.
    server.sendTimeoutMs = 600000;
    int hog = connectTo(server.listeningPort());
    ASSERT_GE(hog, 0);
    int small = 1024;
    ::setsockopt(hog, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        const int32_t h[2] = {8, 100};
        while (!stop)
            if (::send(hog, h, 8, MSG_NOSIGNAL | MSG_DONTWAIT) != 8)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // the hog's replies fill the connection first
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int next = connectTo(server.listeningPort());
    ASSERT_GE(next, 0);
    sendCommand(next, 100);
    EXPECT_EQ(readBytes(next, 224, 20000).size(), 224u);
    stop = true;
    t.join();
    ::close(hog);
    ::close(next);
}

TEST_F(Server, AHeaderPieceIsDroppedNotTheRequestBehindIt)
{
    server.pieceTimeoutMs = 1000;
    int s = connectTo(server.listeningPort());
    ASSERT_GE(s, 0);
    // These are the first three bytes of a little-endian 8. Joined to the next header they would
    // shift it, and the length would read 0x08000008.
    ASSERT_EQ(::send(s, "\x08\0\0", 3, MSG_NOSIGNAL), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendCommand(s, 100);
    EXPECT_EQ(readBytes(s, 224, 3000).size(), 224u);
    // a header that does come in pieces is still read
    const int32_t h[2] = {8, 100};
    ASSERT_EQ(::send(s, h, 3, MSG_NOSIGNAL), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The remaining five bytes complete the eight; the pause of 100 ms is well within the piece
    // time-out of 1000 ms.
    ASSERT_EQ(::send(s, reinterpret_cast<const char*>(h) + 3, 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(readBytes(s, 224, 3000).size(), 224u);
    ::close(s);
}

TEST_F(Server, CommandThreeEndsOneConnectionCommandTwoStopsTheServer)
{
    int s = connectTo(server.listeningPort());
    sendCommand(s, 3);
    bool closed = false;
    readFor(s, 2000, &closed);
    EXPECT_TRUE(closed);
    ::close(s);
    EXPECT_FALSE(serverStopRequested);

    s = connectTo(server.listeningPort());
    ASSERT_GE(s, 0);
    sendCommand(s, 2); // from this same user: taken
    readFor(s, 2000, &closed);
    EXPECT_TRUE(closed);
    ::close(s);
    EXPECT_TRUE(serverStopRequested);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    s = connectTo(server.listeningPort());
    // After the stop a connection may be refused or still be accepted by the system; both are
    // allowed, as long as no reply comes.
    if (s >= 0) {
        sendCommand(s, 100);
        EXPECT_TRUE(readFor(s, 800).empty()) << "nobody is served after a stop";
        ::close(s);
    }
    serverStopRequested = false;
}

TEST(ServerPeer, TheOwnerOfAConnectionIsFoundInTheKernelsTable)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B5E3 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4711 1\n"
        "   1: 0100007F:1F90 0100007F:B5E3 01 00000000:00000000 00:00000000 00000000     0        0 4712 1\n";
    EXPECT_EQ(kelvServerT::uidOfTcpEndpoint(table, INADDR_LOOPBACK, 0xB5E3), 1000);
    EXPECT_EQ(kelvServerT::uidOfTcpEndpoint(table, INADDR_LOOPBACK, 0x1F90), 0);
    // User 0 is a valid answer, so an endpoint that is not found must give -1.
    EXPECT_EQ(kelvServerT::uidOfTcpEndpoint(table, INADDR_LOOPBACK, 1234), -1);
    EXPECT_EQ(kelvServerT::uidOfTcpEndpoint("", INADDR_LOOPBACK, 0xB5E3), -1);

    // A real loopback connection is owned by this user.
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays zero, so the system picks a free one, which getsockname then reports.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // The connection completes in the listen queue before accept is called, so one thread can play
    // both ends.
    int c = connectTo(ntohs(a.sin_port));
    int accepted = ::accept(l, nullptr, nullptr);
    EXPECT_EQ(kelvServerT::peerUid(accepted), long(::getuid()));
    ::close(accepted);
    ::close(c);
    ::close(l);
}

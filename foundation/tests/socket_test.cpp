/*
 * Drives the socket client over real loopback connections and checks the bytes sent, the result
 * codes, the reconnects and the locking. A Peer accepts connections on its own thread and hands
 * each to a script, which reads requests with recvExactly and answers with sendFrame. A frame is a
 * 4-byte length that includes the 8-byte header, a 4-byte code and the payload. Clients are
 * declared after their Peer and so destroyed before it, which matters because the Peer's
 * destructor waits for a script that may still be reading. The last test talks to the program's
 * own server instead.
 */
#include "foundation/socket.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A scripted peer on 127.0.0.1: each accepted connection is handed to the script.
class Peer {
public:
    using Script = std::function<void(int fd, int connectionIndex)>;
    // The address is zeroed, so the port asked for is 0 and the system picks a free one;
    // getsockname then reads which. Listening starts before the constructor returns, so a client
    // may connect at once.
    explicit Peer(Script s, int backlog = 8) : script(std::move(s))
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, since the thread uses the socket and the script right away. It serves one
        // connection at a time: a second one waits in the backlog until the script for the first
        // returns.
        thread = std::thread([this] {
            for (int i = 0;; ++i) {
                int c = ::accept(fd, nullptr, nullptr);
                // accept fails once the destructor has shut the listening socket down, which is
                // how the loop ends.
                if (c < 0)
                    return;
                // Counted before the script runs, so a test can read the number while a connection
                // is still being served.
                connections = i + 1;
                script(c, i);
                ::close(c);
            }
        });
    }
    // The shutdown wakes the thread out of accept, the join waits for it, and only then is the
    // descriptor closed. Closing earlier could let its number be reused while the thread still
    // holds it. The join also waits for a running script, so scripts must end when their client
    // closes.
    ~Peer()
    {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
    int port = 0;
    // Written by the accepting thread and read by the test, therefore atomic.
    std::atomic<int> connections{0};

private:
    Script script;
    int fd = -1;
    std::thread thread;
};

// recv may deliver a part of what was asked for, so it is repeated until n bytes are there. If the
// other side closes or an error occurs, the result is shorter than n, and callers tell by its
// size.
std::vector<unsigned char> recvExactly(int fd, size_t n)
{
    std::vector<unsigned char> b(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
        if (r <= 0) {
            b.resize(got);
            break;
        }
        got += size_t(r);
    }
    return b;
}

// The signed fields of the command frames.
int32_t le32(const unsigned char* p) { return int32_t(kv::loadLE32(p)); }

// The length field describes the whole frame even when cut makes the call send less, which is how
// a broken reply is simulated. With four payload bytes the frame says 12, and a cut of 10 sends
// the header and two of them.
void sendFrame(int fd, int32_t code, const std::vector<unsigned char>& payload, size_t cut = SIZE_MAX)
{
    std::vector<unsigned char> f(8 + payload.size());
    int32_t len = int32_t(f.size());
    std::memcpy(f.data(), &len, 4);
    std::memcpy(f.data() + 4, &code, 4);
    std::copy(payload.begin(), payload.end(), f.begin() + 8);
    ::send(fd, f.data(), std::min(cut, f.size()), MSG_NOSIGNAL);
}

// Reads requests (bare or with a payload named by len_) and answers each with
// reply code = command + 1000 and the request's payload echoed back.
void echoUntilClosed(int fd, int)
{
    for (;;) {
        auto h = recvExactly(fd, 8);
        // Less than a header means the client has closed, the normal end of the script.
        if (h.size() < 8)
            return;
        // The length includes the header, so a bare request of length 8 leaves 0 payload bytes to
        // read. Requests must announce at least 8.
        auto payload = recvExactly(fd, size_t(le32(h.data()) - 8));
        sendFrame(fd, le32(h.data() + 4) + 1000, payload);
    }
}

} // namespace

TEST(Socket, FramesGoOutByteForByte)
{
    std::vector<std::vector<unsigned char>> received;
    // The list and its mutex are declared before the peer, so they outlive the thread that uses
    // them.
    std::mutex m;
    Peer peer([&](int fd, int) {
        // An empty request, then a request with a data block after its frame.
        auto bare = recvExactly(fd, 8);
        sendFrame(fd, 7, {});
        // 52 is the header plus 44 payload bytes. The 32 bytes of the data block follow with no
        // header of their own.
        auto frame = recvExactly(fd, 52);
        auto block = recvExactly(fd, 32);
        sendFrame(fd, 0, {9, 9});
        std::lock_guard<std::mutex> g(m);
        received = {bare, frame, block};
        // Nothing more is expected here. The read returns when the client closes, and until then
        // it keeps the connection open.
        recvExactly(fd, 1);
    });
    SocketCommander c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port), 0);
    EXPECT_EQ(c.command(42, nullptr, 0, nullptr, nullptr), 7); // the reply code is the result

    std::vector<unsigned char> payload(44), data(32);
    for (int i = 0; i < 44; ++i)
        payload[i] = (unsigned char)(i + 1);
    for (int i = 0; i < 32; ++i)
        data[i] = (unsigned char)(200 + i);
    unsigned char reply[2] = {};
    // Goes in as the number of bytes the buffer takes and comes back as the number received.
    int64_t replyLength = 2;
    EXPECT_EQ(c.commandWithData(-5, payload.data(), 44, data.data(), 32, reply, &replyLength), 0);
    EXPECT_EQ(replyLength, 2);
    EXPECT_EQ(reply[1], 9);

    c.close(); // let the peer's script finish
    // The peer stores the received bytes after sending its last reply, so the client can get here
    // first. The pause gives it time, and the lock orders the two accesses.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], (std::vector<unsigned char>{8, 0, 0, 0, 42, 0, 0, 0}));
    ASSERT_EQ(received[1].size(), 52u);
    EXPECT_EQ(le32(received[1].data()), 52); // len_ counts the header, not the data block
    EXPECT_EQ(le32(received[1].data() + 4), -5);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received[1].begin() + 8));
    EXPECT_EQ(received[2], data);
}

// A reply cut short: 268 after the read time-out with the bytes so far; the peer
// closing mid-reply: 256 and length 0. Either way the next command reconnects and
// gets its own answer, never the rest of the earlier reply.
TEST(Socket, ShortAndBrokenRepliesThenTheNextCommandGetsItsOwnAnswer)
{
    // What the peer does after ten bytes of its first reply, and the result and length that the
    // client must then report.
    struct Case {
        bool closeMidReply;
        int64_t status;
        int64_t length;
    };
    for (Case k : {Case{false, 268, 2}, Case{true, 256, 0}}) {
        Peer peer([&](int fd, int index) {
            if (index == 0) {
                recvExactly(fd, 8);
                sendFrame(fd, 0, {1, 2, 3, 4}, 10); // header and two payload bytes
                if (!k.closeMidReply) {
                    recvExactly(fd, 1); // hold the connection until the client gives up
                    sendFrame(fd, 0, {}, 2); // the late rest must not be read by anyone
                }
                return;
            }
            echoUntilClosed(fd, index);
        });
        SocketCommander c;
        // Short, because the case where the peer stays silent lasts until this time is up.
        c.timeoutMs = 300;
        c.connect("127.0.0.1", peer.port);
        unsigned char buf[4] = {};
        int64_t len = 4;
        EXPECT_EQ(c.command(1, nullptr, 0, buf, &len), k.status);
        EXPECT_EQ(len, k.length);
        if (k.length == 2) {
            EXPECT_EQ(buf[1], 2);
        }
        unsigned char one = 77;
        int64_t oneLen = 1;
        // 1005 is the echo script's 5 + 1000, so this answer belongs to the second command and
        // came over the second connection.
        EXPECT_EQ(c.command(5, &one, 1, buf, &oneLen), 1005);
        EXPECT_EQ(oneLen, 1);
        EXPECT_EQ(buf[0], 77);
        EXPECT_EQ(peer.connections, 2);
    }
}

TEST(Socket, ALongerReplyThanExpectedIsNotTakenAsTheNextAnswer)
{
    Peer peer([](int fd, int index) {
        if (index == 0) {
            recvExactly(fd, 8);
            // Twelve more bytes would have been a normal frame here; with eight payload bytes four
            // are left over in the stream, and they would be read as the start of the next header
            // if the client kept them.
            sendFrame(fd, 3, {1, 2, 3, 4, 5, 6, 7, 8}); // the client expects 4 payload bytes
        }
        echoUntilClosed(fd, index);
    });
    SocketCommander c;
    ASSERT_EQ(c.connect("localhost", peer.port), 0); // a host name, resolved
    unsigned char buf[4];
    int64_t len = 4;
    EXPECT_EQ(c.command(1, nullptr, 0, buf, &len), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the surplus arrive
    int32_t v = 99, back = 0;
    // The length is overwritten by every call, so it is set again before the next one.
    len = 4;
    EXPECT_EQ(c.command(9, &v, 4, &back, &len), 1009);
    EXPECT_EQ(back, 99);

    // A connection closed by its owner is made again to the stored host and port.
    c.close();
    len = 4;
    EXPECT_EQ(c.command(10, &v, 4, &back, &len), 1010);
    // One connection from the start and one after close(). The surplus was thus dropped on the
    // existing connection, without connecting again.
    EXPECT_EQ(peer.connections, 2);
}

TEST(Socket, KeepLockedHoldsOffOtherThreadsUntilReleased)
{
    Peer peer(echoUntilClosed);
    SocketCommander c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port), 0);
    // The last argument keeps the command lock after the reply has arrived. This thread then owns
    // it until it calls unlockCommand().
    EXPECT_EQ(c.command(1, nullptr, 0, nullptr, nullptr, false, true), 1001);
    std::atomic<bool> done{false};
    std::thread other([&] {
        c.command(2, nullptr, 0, nullptr, nullptr);
        done = true;
    });
    // Gives the other thread time to reach the lock. Without the pause, done could be false merely
    // because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    c.unlockCommand();
    other.join();
    EXPECT_TRUE(done);
}

TEST(Socket, ConnectFailuresAnswer266WithTheirTexts)
{
    // A port nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The system picks a free port, which is noted and given up again without listening, so a
    // connection to it is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t alen = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen);
    int closedPort = ntohs(a.sin_port);
    ::close(fd);

    SocketCommander c;
    // A command on a client that was given no host fails with the same code as a failed connect.
    EXPECT_EQ(c.command(1, nullptr, 0, nullptr, nullptr), 266);
    EXPECT_EQ(c.connect("127.0.0.1", closedPort), 266);
    std::string m = lastErrorMessage();
    // The refusal can come directly from connect or only after waiting for a connection in
    // progress, and each way has its own text. 111 is ECONNREFUSED on Linux.
    EXPECT_TRUE(m == "Error connecting 111 - Connection refused\n" ||
                m == "EINPROGRESS in connect() - selecting, Error in delayed connection() 111 - "
                     "Connection refused")
        << m;
    EXPECT_EQ(c.sock, -1);

    // The ending .invalid is reserved and does not resolve. The resolver's wording differs between
    // systems, so the second form checks only the end of the message.
    EXPECT_EQ(c.connect("no-such-host.invalid", 0), 266);
    m = lastErrorMessage();
    EXPECT_TRUE(m == "host not found : no-such-host.invalid" ||
                m.ends_with(" : no-such-host.invalid"))
        << m;
    EXPECT_EQ(c.sock, -1);
}

TEST(Socket, ConnectToAHostThatDoesNotAnswerTimesOut)
{
    // A listener whose queue is full drops further connection attempts unanswered.
    Peer::Script none = [](int, int) {};
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t alen = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // These fill the queue. They are non-blocking, as a blocking connect would hang the test
        // itself once the queue is full.
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SocketCommander c;
    // The result is kept and checked after the sockets are closed, so that skipping the test
    // leaves none open.
    int st = c.connect("127.0.0.1", ntohs(a.sin_port));
    for (int f : fillers)
        ::close(f);
    ::close(fd);
    if (st == 0)
        GTEST_SKIP() << "this kernel answered the connection despite the full queue";
    EXPECT_EQ(st, 266);
    EXPECT_EQ(lastErrorMessage(),
              "EINPROGRESS in connect() - selecting, Timeout in select() - Cancelling!");
    EXPECT_EQ(c.sock, -1);
}

TEST(Socket, TwoThreadsEachGetTheirOwnReply)
{
    Peer peer(echoUntilClosed);
    SocketCommander c;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port), 0);
    std::atomic<int> wrong{0};
    // Each thread uses its own range, 10000 to 10199 and 20000 to 20199. A reply that reached the
    // wrong thread would show in both the code and the echoed value.
    auto run = [&](int32_t base) {
        for (int32_t i = 0; i < 200; ++i) {
            int32_t v = base + i;
            int32_t back = 0;
            int64_t len = 4;
            if (c.command(v, &v, 4, &back, &len) != v + 1000 || back != v || len != 4)
                ++wrong;
        }
    };
    std::thread t1(run, 10000), t2(run, 20000);
    t1.join();
    t2.join();
    EXPECT_EQ(wrong, 0);
    // Both threads shared one connection, so the 400 exchanges must have taken turns on it.
    EXPECT_EQ(peer.connections, 1);
}

TEST(Socket, CompressedRepliesAndAnnouncedSizesAreChecked)
{
    // The peer first sends a frame whose payload is the announced size of the stream, then the
    // stream itself without a header.
    struct Case {
        int32_t announced;
        std::vector<unsigned char> stream;
        int64_t status;
    };
    // The stream of a single value 0x8001: words 0x4000 and 0x8000 (native order).
    std::vector<unsigned char> single = {0x00, 0x40, 0x00, 0x80};
    const Case cases[] = {
        {4, single, 0},
        {-1, {}, 256},
        {0x7fffffff, {}, 256},  // far more than any stream for 8 bytes: refused before reading
        {4, {0x00, 0x40}, 256}, // shorter than announced
        {2, {0xff, 0xff}, 270}, // the tree runs past the end of the stream
    };
    for (const Case& k : cases) {
        Peer peer([&](int fd, int) {
            recvExactly(fd, 8);
            std::vector<unsigned char> p(4);
            std::memcpy(p.data(), &k.announced, 4);
            sendFrame(fd, 0, p);
            ::send(fd, k.stream.data(), k.stream.size(), MSG_NOSIGNAL);
            // Keeps the connection open, so the client must notice a stream that is too short by
            // its time-out and not by a close.
            recvExactly(fd, 1);
        });
        SocketCommander c;
        c.timeoutMs = 2000;
        c.connect("127.0.0.1", peer.port);
        uint16_t out[4] = {};
        int64_t n = sizeof out;
        // Only the case with two of four bytes has to wait for the time-out, so it gets a shorter
        // one.
        if (k.stream.size() < 4 && k.announced == 4)
            c.timeoutMs = 200;
        EXPECT_EQ(c.command(3, nullptr, 0, out, &n, true), k.status) << k.announced;
        if (k.status == 0) {
            // The buffer holds four 16-bit values, and a stream with a single value fills them all
            // with it.
            for (uint16_t v : out)
                EXPECT_EQ(v, 0x8001);
        }
        c.close();
    }
}

// Writing to a connection closed by the other side raises SIGPIPE, which by default ends the
// process. Reaching the end of this test shows that the client prevents that.
TEST(Socket, SendingToAClosedPeerFailsWithoutEndingTheProcess)
{
    Peer peer([](int, int) {}); // accepts and closes at once
    SocketCommander c;
    c.timeoutMs = 500;
    ASSERT_EQ(c.connect("127.0.0.1", peer.port), 0);
    // One mebibyte, because a small request could fit into the send buffer and appear to succeed.
    std::vector<unsigned char> big(1 << 20, 1);
    for (int i = 0; i < 3; ++i) {
        if (c.sock == -1)
            c.connect(nullptr, 0);
        // Only failure is required, since the closed connection may be noticed while sending or
        // while waiting for the reply.
        EXPECT_NE(c.command(1, big.data(), int64_t(big.size()), nullptr, nullptr), 0);
    }
}

TEST(Socket, OwnServerAnswersItsSystemRecordOnLoopbackOnly)
{
    slaveT server;
    ASSERT_EQ(server.start(), 0);
    EXPECT_EQ(ntohl(server.hostAddr.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
    ASSERT_NE(server.listeningPort(), 0);

    SocketCommander c;
    unsigned char record[216];
    // Filled with a value other than zero, so the zeros checked in the first and last byte must
    // have come from the server.
    std::memset(record, 0xAA, sizeof record);
    int64_t len = 216;
    ASSERT_EQ(c.connect("127.0.0.1", server.listeningPort()), 0);
    EXPECT_EQ(c.command(100, nullptr, 0, record, &len), 0);
    EXPECT_EQ(len, 216);
    EXPECT_STREQ(reinterpret_cast<char*>(record + 88), "macos");
    float version;
    // Copied out because a byte array need not be aligned for a float.
    std::memcpy(&version, record + 64, 4);
    EXPECT_GT(version, 0.0f);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[215], 0);

    // The reply frame itself: len_ 224 and code 0.
    int64_t none = 0;
    // Sends and reads without command(), which would take the header off. The whole reply is 8 +
    // 216 = 224 bytes.
    c.send(100, nullptr, 0);
    unsigned char raw[224];
    EXPECT_EQ(c.SocketClient::read(raw, 224, 2000), 224);
    EXPECT_EQ(le32(raw), 224);
    EXPECT_EQ(le32(raw + 4), 0);

    // Command 3 ends the connection; command 2 stops the server.
    EXPECT_EQ(c.command(3, nullptr, 0, nullptr, &none), 256);
    EXPECT_EQ(c.command(100, nullptr, 0, record, &len), 0); // reconnects after the pause
    EXPECT_EQ(c.command(2, nullptr, 0, nullptr, &none), 256);
    // Called after command 2 has already told the server to stop, so stop() has to cope with that.
    server.stop();
}

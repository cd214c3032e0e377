#include "app/kelvServerT.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/timeBase.h"

std::atomic<bool> serverStopRequested{false};

namespace {

// Waits until the connection has bytes (or is closed) for at most ms; false on time-out.
bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Milliseconds from now until the deadline (seconds of currentSeconds); at most a day.
int msUntil(double deadline)
{
    const double ms = (deadline - currentSeconds()) * 1000.0;
    return ms <= 0 ? 0 : ms > 86400000.0 ? 86400000 : int(ms) + 1;
}

// Receives one 8-byte header: its first bytes may arrive until the deadline,
// the rest must follow within pieceMs of them. Answers 8 for a header, 0 for
// pieces that were dropped (the rest did not follow in time, or what follows
// is whole headers of its own), -1 when the peer closed, failed or stayed
// silent until the deadline.
long receiveHeader(int fd, unsigned char* header, double deadline, int pieceMs)
{
    const int idle = msUntil(deadline);
    if (idle <= 0 || !waitReadable(fd, idle))
        return -1;
    ssize_t r = ::recv(fd, header, 8, 0);
    if (r <= 0)
        return -1;
    long got = long(r);
    const double end = currentSeconds() + pieceMs / 1000.0;
    while (got < 8) {
        const int left = msUntil(end);
        if (left <= 0 || !waitReadable(fd, left))
            return 0;
        // Bytes that come as whole headers belong to requests of their own: the
        // piece before them is the one dropped, not the request behind it.
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= 8 && waiting % 8 == 0)
            return 0;
        r = ::recv(fd, header + got, size_t(8 - got), 0);
        if (r <= 0)
            return -1;
        got += long(r);
    }
    return got;
}

// Sends all bytes within limitMs (a client that does not read its replies
// must not hold the server); false when the time is up or on an error. A reply
// that finds no room while earlier bytes still wait in the connection (replies
// the client never took) is not waited for at all, so the clients behind this
// one do not wait either.
bool sendAll(int fd, const void* bytes, size_t n, int limitMs)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    const double end = currentSeconds() + limitMs / 1000.0;
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued > 0)
            return false;
        pollfd q{fd, POLLOUT, 0};
        const int left = msUntil(end);
        if (left <= 0)
            return false;
        const int w = ::poll(&q, 1, left);
        if (w < 0 && errno != EINTR)
            return false;
        if (w == 0)
            return false;
    }
    return true;
}

} // namespace

kelvServerT::~kelvServerT()
{
    stop();
}

void kelvServerT::handleCommand(int) {}

long kelvServerT::uidOfTcpEndpoint(const std::string& table, std::uint32_t address, int port)
{
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // the column titles
    // The kernel prints the address as the 32-bit word in memory (network order).
    const unsigned long want = htonl(address);
    while (std::getline(in, line)) {
        unsigned long a = 0;
        unsigned p = 0, ra = 0, rp = 0, st = 0;
        unsigned long txq = 0, rxq = 0, when = 0, retr = 0;
        unsigned tr = 0;
        long uid = -1;
        int n = std::sscanf(line.c_str(), " %*u: %lx:%x %x:%x %x %lx:%lx %x:%lx %lx %ld", &a, &p, &ra, &rp, &st,
                            &txq, &rxq, &tr, &when, &retr, &uid);
        if (n == 11 && a == want && int(p) == port)
            return uid;
    }
    return -1;
}

long kelvServerT::peerUid(int connection)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return -1;
    std::ifstream f("/proc/net/tcp");
    std::stringstream s;
    s << f.rdbuf();
    return uidOfTcpEndpoint(s.str(), ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
}

int kelvServerT::serve(int connection)
{
    debugPrintf("start slaving..");
    // The idle time counts from the last whole request: bytes that never make
    // one do not keep a client connected.
    double idleEnd = currentSeconds() + idleTimeoutMs / 1000.0;
    while (!serverStopRequested) {
        MSCmdT reply{8, -1};
        unsigned char header[8];
        long r = receiveHeader(connection, header, idleEnd, pieceTimeoutMs);
        if (r < 0)
            return 0;
        if (r < 8)
            continue; // a header in pieces too far apart is dropped
        idleEnd = currentSeconds() + idleTimeoutMs / 1000.0;
        std::memcpy(&cmd.len_, header, 4);
        std::memcpy(&cmd.cmd, header + 4, 4);
        if (cmd.cmd != 100) {
            handleCommand(connection);
            if (cmd.cmd == 2) {
                if (peerUid(connection) != long(::getuid())) {
                    debugPrintf("stop refused: the client is not of this user");
                    return 3;
                }
                serverStopRequested = true;
                return 2;
            }
            if (cmd.cmd == 3)
                return 3;
            continue;
        }
        unsigned char record[kSystemRecordSize];
        systemRecord(record);
        reply.cmd = 0;
        reply.len_ = 8 + kSystemRecordSize;
        unsigned char message[8 + kSystemRecordSize];
        std::memcpy(message, &reply.len_, 4);
        std::memcpy(message + 4, &reply.cmd, 4);
        std::memcpy(message + 8, record, sizeof record);
        // A client that does not take its reply in time is disconnected.
        if (!sendAll(connection, message, sizeof message, sendTimeoutMs))
            return 0;
    }
    debugPrintf("end slaving..");
    return 0;
}

#include "app/kelvServerT.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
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

// Receives up to count bytes: the first receive waits at most idleMs, the rest
// must follow within limitMs of the call. -1 when the peer closed, failed or idled.
long receiveExactly(int fd, unsigned char* buffer, long count, int idleMs, int limitMs)
{
    if (!waitReadable(fd, idleMs))
        return -1;
    ssize_t r = ::recv(fd, buffer, size_t(count), 0);
    if (r <= 0)
        return -1;
    long got = long(r);
    const double end = currentSeconds() + limitMs / 1000.0;
    while (got < count) {
        int left = int((end - currentSeconds()) * 1000.0);
        if (left <= 0 || !waitReadable(fd, left))
            break;
        r = ::recv(fd, buffer + got, size_t(count - got), 0);
        if (r <= 0)
            break;
        got += long(r);
    }
    return got;
}

bool sendAll(int fd, const void* bytes, size_t n)
{
    return ::send(fd, bytes, n, MSG_NOSIGNAL) == ssize_t(n);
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
    while (!serverStopRequested) {
        MSCmdT reply{8, -1};
        unsigned char header[8];
        long r = receiveExactly(connection, header, 8, idleTimeoutMs, 10);
        if (r < 0)
            return 0;
        if (r < 8)
            continue; // a header in pieces too far apart is dropped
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
        unsigned char h[8];
        std::memcpy(h, &reply.len_, 4);
        std::memcpy(h + 4, &reply.cmd, 4);
        if (sendAll(connection, h, 8))
            sendAll(connection, record, sizeof record);
    }
    debugPrintf("end slaving..");
    return 0;
}

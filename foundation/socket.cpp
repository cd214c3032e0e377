/*
 * Carries commands and replies over IPv4 sockets, on the client side and on a small loopback
 * server. A frame is an 8-byte header, the total length and then a command or result code, both
 * little-endian, followed by the payload. A client command takes the command lock, connects if the
 * socket is closed, sends its frame and reads the reply; a failure in that chain, with one
 * exception, closes the socket so that the next command reconnects. The server thread accepts one
 * connection at a time and answers its frames until told to stop. A sock of -1 means closed
 * throughout.
 */
#include "foundation/socket.h"

#include "foundation/Huffman16.h"
#include "platform/status.h"
#include "foundation/timeBase.h"
#include "platform/byteOrder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kError = 256;
constexpr int kTimeout = 268;
constexpr const char* kSelecting = "EINPROGRESS in connect() - selecting";

// Port and address are copied unchanged, as sockaddr_inT already holds them in network byte order;
// whoever fills hostAddr must apply htons and htonl.
sockaddr_in toSystem(const sockaddr_inT& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = a.sin_port;
    s.sin_addr.s_addr = a.sin_addr.s_addr;
    return s;
}

// Reads the flags first so that O_NONBLOCK alone changes and the descriptor's other flags survive.
int setBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errorf("Error fcntl(..., F_GETFL) (%s)\n", std::strerror(errno));
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0)
        return errorf("Error fcntl(..., F_SETFL) (%s)\n", std::strerror(errno));
    return 0;
}

// Sends all n bytes in one call; a closed peer gives an error, never a signal.
bool sendWhole(const socketT& s, const void* bytes, int64_t n)
{
    ssize_t sent;
    if (s.isTCP) {
        sent = ::send(s.sock, bytes, size_t(n), MSG_NOSIGNAL);
    } else {
        // open() does not connect a UDP socket, so the datagram has to name its destination.
        sockaddr_in to = toSystem(s.hostAddr);
        sent = ::sendto(s.sock, bytes, size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                        sizeof to);
    }
    // A short count is as much a failure as -1, because the rest is not sent again.
    return sent == n;
}

} // namespace

// ---------------------------------------------------------------------------

void debugPrintf(const char* format, ...)
{
    // One buffer per thread, so threads do not overwrite each other's text. Messages are cut at
    // 99999 characters.
    static thread_local std::vector<char> buffer(100000);
    // The buffer still holds the thread's last message; without this a null format would print it
    // again instead of an empty line.
    buffer[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
    }
    std::printf("%s\n", buffer.data());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------

void socketT::close()
{
    // Makes a second close() harmless, which matters because bind(), the failure paths and the
    // destructors call it without asking whether the socket is open.
    if (sock == -1)
        return;
    if (isTCP)
        ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    sock = -1;
}

// Closes an earlier socket, then makes a new one bound to localAddress (host byte order); port 0
// lets the system choose. Returns 0, or errno when no socket could be made. When the binding
// itself fails the new socket stays open, so open() and start() close it on an error.
int socketT::bind(int port, bool tcp, int protocol, bool reuseAddress, uint32_t localAddress)
{
    close();
    isTCP = tcp;
    // Gives 1 for TCP and 2 for UDP.
    type = 2 - int(tcp);
    family = 2;
    sock = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, protocol);
    if (sock < 0) {
        int e = errno;
        sock = -1;
        return e;
    }
    if (reuseAddress) {
        int one = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // hostAddr holds the local address from here on; SocketClient::open() later overwrites it with
    // the peer's.
    hostAddr = sockaddr_inT{};
    hostAddr.sin_port = htons(uint16_t(port));
    hostAddr.sin_addr.s_addr = htonl(localAddress);
    sockaddr_in a = toSystem(hostAddr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return errorfC("error in socketT::bind() for port %d.", port);
    return 0;
}

// ---------------------------------------------------------------------------

SocketClient::~SocketClient()
{
    close();
}

// With t of zero or less this is a plain blocking connect under the system's own limit. Otherwise
// the socket is made non-blocking for the attempt and the wait is done with poll(); the exits
// after that put it back to blocking.
int SocketClient::connectWithTimeout(double t)
{
    sockaddr_in a = toSystem(hostAddr);
    if (t <= 0) {
        if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return errorfC("connection failed (%d - %s)", errno, std::strerror(errno));
        return 0;
    }
    if (int st = setBlocking(sock, false))
        return st;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            // errno is saved first, since the fcntl calls in setBlocking() may change it.
            int e = errno;
            setBlocking(sock, true);
            return errorfC("Error connecting %d - %s\n", e, std::strerror(e));
        }
        // Wait for the connection to finish, for at most t seconds in all.
        double deadline = currentSeconds() + t;
        for (;;) {
            pollfd p{sock, POLLOUT, 0};
            // Rounded up so that a last fraction still waits: 0.4 ms left gives 1, not 0. It is
            // worked out anew on each pass, so signals do not lengthen the total wait.
            int ms = int(std::ceil((deadline - currentSeconds()) * 1000.0));
            int r = ms > 0 ? ::poll(&p, 1, ms) : 0;
            if (r < 0) {
                int e = errno;
                if (e == EINTR && currentSeconds() < deadline)
                    continue;
                setBlocking(sock, true);
                // A signal that arrives once the time is up is reported as the timeout it amounts
                // to.
                if (e == EINTR)
                    return errorfC("%s, Timeout in select() - Cancelling!", kSelecting);
                return errorfC("%s, Error connecting %d - %s", kSelecting, e, std::strerror(e));
            }
            if (r == 0) {
                setBlocking(sock, true);
                return errorfC("%s, Timeout in select() - Cancelling!", kSelecting);
            }
            break;
        }
        // poll() also reports a socket writable when the connection was refused; SO_ERROR tells
        // success (0) from failure.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
            int e = errno;
            setBlocking(sock, true);
            return errorfC("%s, Error in getsockopt() %d - %s\n", kSelecting, e, std::strerror(e));
        }
        if (pending != 0) {
            setBlocking(sock, true);
            return errorfC("%s, Error in delayed connection() %d - %s", kSelecting, pending,
                           std::strerror(pending));
        }
    }
    return setBlocking(sock, true);
}

// Binds a local socket, points hostAddr at the peer and, for TCP, connects. A dotted address is
// used directly and other names go through the resolver. On failure the socket is closed, so
// callers find either a usable socket or -1.
int SocketClient::open(bool tcp, const char* name, int port, int localPort, double timeoutSeconds)
{
    int st = bind(localPort, tcp, 0, false);
    if (st != 0) {
        close();
        return st;
    }
    if (!name)
        name = "";
    hostAddr = sockaddr_inT{};
    hostAddr.sin_port = htons(uint16_t(port));
    in_addr dotted{};
    if (inet_aton(name, &dotted)) {
        hostAddr.sin_addr.s_addr = dotted.s_addr;
        if (tcp)
            st = connectWithTimeout(timeoutSeconds);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
        addrinfo* list = nullptr;
        int r = getaddrinfo(name, nullptr, &hints, &list);
        if (r != 0) {
            if (r == EAI_NONAME)
                st = errorf("host not found : %s", name);
            else
                st = errorf("%s : %s", gai_strerror(r), name);
        } else if (!list) {
            st = errorf("connect failed");
        } else {
            st = errorf("connect failed");
            // Addresses are tried in the resolver's order, each with the full timeout: three dead
            // ones at 4 seconds can take 12. UDP takes the first address, as there is no
            // connection to test.
            for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                hostAddr.sin_addr.s_addr = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
                st = tcp ? connectWithTimeout(timeoutSeconds) : 0;
                if (st == 0 || !tcp)
                    break;
                // A failed attempt may leave the socket unusable for the next address.
                int again = bind(localPort, tcp, 0, false);
                if (again != 0) {
                    st = again;
                    break;
                }
                // bind() has just filled hostAddr with the local port, so the peer's port must be
                // put back; the address is set at the top of the loop.
                hostAddr.sin_port = htons(uint16_t(port));
            }
            freeaddrinfo(list);
        }
    }
    if (st != 0) {
        close();
        return st;
    }
    if (tcp) {
        timeval tv{};
        // Whole seconds only: 4.9 becomes 4. This limit concerns blocking receives; read() below
        // passes MSG_DONTWAIT and keeps its own deadline.
        tv.tv_sec = long(timeoutSeconds);
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return 0;
}

// Collects count bytes within timeout milliseconds. A timeout returns what has arrived, but a
// closed or broken connection returns 0 even after some bytes: with 5 of 12 received, the first
// gives 5 and the second 0.
int32_t SocketClient::read(void* buffer, int32_t count, double timeout)
{
    if (sock == -1)
        return 0;
    auto* out = static_cast<char*>(buffer);
    double start = currentSeconds();
    double deadline = start + timeout / 1000.0;
    int32_t got = 0;
    while (got < count) {
        // Does not block, so that the waiting is left to poll() and the deadline. Bytes already
        // waiting are still taken after the deadline, which is looked at when there are none.
        ssize_t r = ::recv(sock, out + got, size_t(count - got), MSG_DONTWAIT);
        if (r == 0)
            return 0; // the peer closed
        if (r > 0) {
            got += int32_t(r);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return 0; // the connection broke: as good as closed
        // Nothing there yet: wait for data for the rest of the time.
        double left = deadline - currentSeconds();
        if (left > 0) {
            pollfd p{sock, POLLIN, 0};
            int pr = ::poll(&p, 1, std::max(1, int(std::ceil(left * 1000.0))));
            // An error or hang-up seen by poll() also goes back to recv(), which tells what
            // happened. A wait that ended slightly early goes round again.
            if (pr != 0 || currentSeconds() < deadline)
                continue;
        }
        debugPrintf("timeout in SocketClient::read() time %f ms receivedSize %d required size %d",
                    timeout, got, count);
        break;
    }
    return got;
}

// ---------------------------------------------------------------------------

SocketCommander::~SocketCommander()
{
    if (serverTask)
        serverTask->terminate();
    // Threads still queued for the command lock use this mutex and condition variable, so they are
    // woken and must have left before the members are destroyed.
    std::unique_lock<std::mutex> g(lockMutex);
    closing = true;
    lockFree.notify_all();
    lockFree.wait(g, [this] { return lockWaiters == 0; });
}

// The lock is a flag guarded by lockMutex rather than a held mutex, so it can stay taken between
// calls and be released from another thread. Returns false once the object is closing, and the
// caller then does not hold it.
bool SocketCommander::takeCommandLock()
{
    std::unique_lock<std::mutex> g(lockMutex);
    ++lockWaiters;
    lockFree.wait(g, [this] { return !lockHeld || closing; });
    --lockWaiters;
    if (closing) {
        // The destructor waits for lockWaiters to reach 0 and has to be told that it changed.
        lockFree.notify_all();
        return false;
    }
    lockHeld = true;
    return true;
}

void SocketCommander::unlockCommand()
{
    std::lock_guard<std::mutex> g(lockMutex);
    lockHeld = false;
    // Wakes all waiters, as commands and the destructor wait on the same condition variable for
    // different things.
    lockFree.notify_all();
}

// Does nothing while the socket is open, so a new name or port has no effect until it is closed. A
// null name or port 0 keeps the last one used.
int SocketCommander::connect(const char* name, int newPort)
{
    if (sock != -1)
        return 0;
    // exchange() passes hostName's own text back in; comparing the pointers keeps the string from
    // being assigned from itself.
    if (name && name != hostName.text())
        hostName.assignCString(name);
    if (newPort != 0)
        port = newPort;
    return open(true, hostName.text(), port, 0, 4.0);
}

int SocketCommander::sendRaw(const void* bytes, int64_t n)
{
    if (sock == -1)
        return kError;
    if (n <= 0)
        return 0;
    return sendWhole(*this, bytes, n) ? 0 : kError;
}

// Builds header and payload in one buffer so that they leave in one send. The length counts the
// header: command 100 without payload goes out as 08 00 00 00 64 00 00 00. A null payload with n
// above 0 sends n zero bytes.
int SocketCommander::send(int32_t cmd, const void* payload, int64_t n)
{
    // The total of n + 8 has to fit the header's signed 32-bit length.
    if (n < 0 || n > INT32_MAX - 8)
        return kError;
    std::vector<unsigned char> frame(size_t(n) + 8, 0);
    kv::storeLE32(frame.data(), uint32_t(n + 8));
    kv::storeLE32(frame.data() + 4, uint32_t(cmd));
    if (n > 0 && payload)
        std::memcpy(frame.data() + 8, payload, size_t(n));
    return sendRaw(frame.data(), int64_t(frame.size()));
}

// On entry length is the payload size the caller expects, on return the size received. The
// header's own length field is not consulted. With length 4, 12 bytes are awaited; if 10 come
// before the timeout, code is set, 2 bytes are copied, length becomes 2 and the result is
// kTimeout.
int SocketCommander::readWithResult(int32_t& code, void* buffer, int64_t& length)
{
    if (sock == -1)
        return kError;
    if (length < 0 || length > INT32_MAX - 8) {
        length = 0;
        return kError;
    }
    int64_t expected = length + 8;
    double start = currentSeconds();
    std::vector<unsigned char> reply(size_t(expected), 0);
    int32_t got = SocketClient::read(reply.data(), int32_t(expected), timeoutMs);
    bool timedOut = currentSeconds() - start >= timeoutMs / 1000.0;
    int result;
    // Without a whole header there is no result code, so code keeps the caller's value.
    if (got < 8) {
        length = 0;
        debugPrintf("err (%ld) in readWithResult() reading size %ld/%ld", timedOut ? 268L : 0L,
                    long(got), long(expected));
        result = kError;
    } else {
        code = int32_t(kv::loadLE32(reply.data() + 4));
        length = got - 8;
        if (buffer && length > 0)
            std::memcpy(buffer, reply.data() + 8, size_t(length));
        if (!timedOut && got != expected)
            debugPrintf("err in readWithResult len %d totalsize %ld", got, long(expected));
        result = got == expected ? 0 : kError;
    }
    return timedOut ? kTimeout : result;
}

// The reply comes in two parts: an ordinary one whose 4-byte payload is the size s of the stream,
// then s bytes without a header, decoded into byteCount bytes.
int SocketCommander::readCompressed(int32_t& code, void* buffer, int64_t byteCount)
{
    unsigned char sizeBytes[4] = {};
    int64_t length = 4;
    if (int st = readWithResult(code, sizeBytes, length))
        return st;
    int64_t s = int32_t(kv::loadLE32(sizeBytes));
    // The size comes from the peer: refuse what no stream for byteCount bytes needs.
    if (s < 0 || s > kCompressedSlack + 4 * std::max<int64_t>(byteCount, 0))
        return kError;
    // Rounds an odd size up to whole 16-bit words and adds a spare one: 5 bytes give 3 + 1 = 4
    // words.
    std::vector<uint16_t> stream(size_t(s + 1) / 2 + 1, 0);
    if (SocketClient::read(stream.data(), int32_t(s), timeoutMs) < s)
        return kError;
    // One allocation serves as two tables of kNodes entries, the second starting where the first
    // ends.
    std::vector<int32_t> tree(2 * Huffman16::DecodeState::kNodes, 0);
    Huffman16::DecodeState state{tree.data(), tree.data() + Huffman16::DecodeState::kNodes};
    return Huffman16::decode(state, stream.data(), s, byteCount, buffer);
}

int64_t SocketCommander::exchange(int32_t cmd, const void* payload, int64_t n, const void* data,
                                  int64_t dataLength, void* replyBuffer, int64_t* replyLength,
                                  bool compressed)
{
    // Cleared so that a command that fails early does not leave the previous command's code
    // behind.
    replyCode = 0;
    int st = connect(hostName.text(), port);
    if (st == 0 && isTCP) {
        // Bytes waiting before a request can only be the rest of an earlier reply
        // that was longer than its reader expected; they are not this command's answer.
        char scrap[4096];
        while (::recv(sock, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
        }
    }
    if (st == 0)
        st = send(cmd, payload, n);
    if (st == 0 && data && dataLength > 0)
        st = sendRaw(data, dataLength);
    if (st == 0) {
        // A caller without replyLength expects no payload, so an uncompressed reply is read as its
        // 8-byte header alone.
        int64_t zero = 0;
        int64_t& length = replyLength ? *replyLength : zero;
        if (compressed)
            st = readCompressed(replyCode, replyBuffer, length);
        else
            st = readWithResult(replyCode, replyBuffer, length);
    }
    // kStatusNotSupported is the one failure that keeps the connection open.
    if (st != 0 && st != kStatusNotSupported && sock != -1) {
        // A partial request or an unfinished reply leaves the stream out of step: a late
        // reply must never be taken as the next command's answer. Start afresh next time.
        close();
    }
    // A failure of the exchange takes precedence over the code the peer sent.
    return st != 0 ? int64_t(st) : int64_t(replyCode);
}

// With keepLocked the lock stays taken after the exchange, even a failed one, until the caller
// runs unlockCommand(). The lock is not recursive: another command() before that waits, on the
// same thread too.
int64_t SocketCommander::command(int32_t cmd, const void* payload, int64_t n, void* replyBuffer,
                                 int64_t* replyLength, bool compressed, bool keepLocked)
{
    if (!takeCommandLock())
        return kError;
    int64_t result = exchange(cmd, payload, n, nullptr, 0, replyBuffer, replyLength, compressed);
    if (!keepLocked)
        unlockCommand();
    return result;
}

int64_t SocketCommander::commandWithData(int32_t cmd, const void* payload, int64_t n,
                                         const void* data, int64_t dataLength, void* replyBuffer,
                                         int64_t* replyLength)
{
    if (!takeCommandLock())
        return kError;
    int64_t result = exchange(cmd, payload, n, data, dataLength, replyBuffer, replyLength, false);
    unlockCommand();
    return result;
}

// ---------------------------------------------------------------------------

slaveT::~slaveT()
{
    stop();
}

int slaveT::start()
{
    // A second start() leaves the running server as it is and reports success.
    if (thread_.joinable())
        return 0;
    // Loopback only: the server answers copies of the program on this machine and
    // must not be reachable from the network.
    int st = bind(0, true, 0, false, INADDR_LOOPBACK);
    if (st != 0) {
        close();
        return st;
    }
    if (::listen(sock, 1) != 0) {
        close();
        return errorfC("error in socketT::bind() for port %d.", 0);
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The socket was bound to port 0, so the port the system chose has to be asked for;
    // listeningPort() reports it from hostAddr.
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    hostAddr.sin_port = a.sin_port;
    hostAddr.sin_addr.s_addr = a.sin_addr.s_addr;
    // Must come before the thread starts: after an earlier stop() the flag is still set, and run()
    // would return at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return 0;
}

int slaveT::listeningPort() const
{
    return sock == -1 ? 0 : ntohs(hostAddr.sin_port);
}

// The flag is set first so that the thread, once woken, sees it and does not go on to another
// client. Joining comes before close(), so the descriptor is not closed under a thread still in
// accept. Called on the server thread itself, it skips the join, as a thread cannot wait for its
// own end.
void slaveT::stop()
{
    stopping_ = true;
    if (sock != -1)
        ::shutdown(sock, SHUT_RDWR); // wakes the accept
    {
        std::lock_guard<std::mutex> g(connectionMutex_);
        if (connection_ != -1)
            ::shutdown(connection_, SHUT_RDWR); // wakes a read of the connection
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    close();
}

void slaveT::run()
{
    while (!stopping_) {
        int c = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            // A signal, or a client that gave up before being accepted, is no reason to end the
            // server; other errors, such as the one after shutdown() in stop(), are.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        {
            std::lock_guard<std::mutex> g(connectionMutex_);
            connection_ = c;
        }
        // The flag is tested after connection_ is stored. A stop() in between either finds the
        // connection and shuts it down or is noticed here, so the thread does not hang in serve().
        int r = stopping_ ? 2 : serve(c);
        {
            std::lock_guard<std::mutex> g(connectionMutex_);
            // Cleared under the mutex before the descriptor is closed, so stop() cannot shut down
            // a number the system has since given to something else.
            connection_ = -1;
        }
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
        if (r == 2)
            break;
        // Pauses up to half a second before the next client, in slices of 50 ms so that stop()
        // need not wait for the whole pause.
        for (int i = 0; i < 10 && !stopping_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void slaveT::systemRecord(unsigned char record[kSystemRecordSize])
{
    // Worked out once, on first use. Release 23.4.1 gives 23 * 100 + 4 + 0.01 = 2304.01; parts
    // that cannot be read count as 0.
    static const float version = [] {
        utsname u{};
        int major = 0, minor = 0, patch = 0;
        if (uname(&u) == 0)
            std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
        return float(major * 100 + minor + patch / 100.0);
    }();
    // Bytes not written below go out as zeros, not as leftovers of the caller's stack.
    std::memset(record, 0, kSystemRecordSize);
    std::memcpy(record + 64, &version, 4);
    std::memcpy(record + 88, "macos", 6);
}

// Reads headers from one client until it leaves or a command ends the loop. A result of 2 makes
// run() end the server, and 0 makes it wait for the next client.
int slaveT::serve(int connection)
{
    for (;;) {
        cmd = MSCmdT{8, -1};
        unsigned char header[8];
        ssize_t r = ::recv(connection, header, sizeof header, MSG_WAITALL);
        if (r <= 0 || stopping_)
            return 0;
        if (r < 8)
            continue;
        cmd.len_ = int32_t(kv::loadLE32(header));
        cmd.cmd = int32_t(kv::loadLE32(header + 4));
        if (cmd.cmd == 2)
            return 2;
        if (cmd.cmd == 3)
            return 0;
        if (cmd.cmd == 100) {
            unsigned char reply[8 + kSystemRecordSize];
            // The reply has the form readWithResult() takes apart: total length, result code 0,
            // then the record as payload.
            kv::storeLE32(reply, 8 + kSystemRecordSize);
            kv::storeLE32(reply + 4, 0);
            systemRecord(reply + 8);
            if (::send(connection, reply, sizeof reply, MSG_NOSIGNAL) != ssize_t(sizeof reply))
                return 0;
            continue;
        }
        // Only the header has been read. The handler finds it in cmd and has to take the payload
        // from the connection itself, since the loop reads the next bytes as a new header.
        handleCommand(connection);
    }
}

// Neither reads a payload nor sends a reply.
void slaveT::handleCommand(int) {}

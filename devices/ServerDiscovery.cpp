/*
 * Finds a server on the local network by UDP and connects a SocketCommander to it. The question
 * "address?" is broadcast, and an answer counts when it comes from the server's port and either
 * its text or its sender's address equals the expected name. resolveServerAddress tries the stored
 * name first, then this machine, then asks the user; the connected name is returned rather than
 * the address found, so it can be looked up again later. All of this blocks the calling thread,
 * with progress callbacks able to cancel the waits. Camera code tables and a loopback server that
 * answers the question complete the code.
 */
#include "devices/ServerDiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/status.h"

namespace {

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void pause(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Waits seconds, telling progress about every 100 ms; false when it stopped the wait.
bool watchedPause(double seconds, const DiscoveryProgress& progress)
{
    if (!progress) {
        pause(seconds);
        return true;
    }
    const double start = nowSeconds();
    for (;;) {
        const double waited = nowSeconds() - start;
        // Progress is asked before the time is checked, so it is called at least once, even for a
        // wait of zero seconds.
        if (!progress(waited))
            return false;
        if (waited >= seconds)
            return true;
        // The last slice is shortened to end on time: 0.25 s is slept as about 0.1, 0.1 and 0.05.
        pause(std::min(0.1, seconds - waited));
    }
}

bool isDottedAddress(const std::string& name)
{
    in_addr a{};
    return !name.empty() && ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}

// Port and address are already in network byte order on both sides, so they are copied without
// swapping.
sockaddr_in toSockaddr(const sockaddr_inT& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = a.sin_port;
    s.sin_addr.s_addr = a.sin_addr.s_addr;
    return s;
}

}  // namespace

ProsilicaCommander prosilicaCommander;
PVCAMsocketNamespace::PVCAMCommander pvcamCommander;
SocketClient cameraServerClient;

int openDiscoverySocket(socketT& s, int port, const char* address)
{
    // Must come before the fields are reset: closing looks at the old isTCP to decide whether to
    // shut the connection down. It also keeps a reused socketT from leaking its descriptor.
    closeDiscoverySocket(s);
    s.type = 2;
    s.isTCP = false;
    s.sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s.sock < 0) {
        const int e = errno;
        s.sock = -1;
        return errorfC("socket() failed (%ld)", long(e));
    }
    int on = 1;
    // Linux refuses to send to a broadcast address from a socket without this option.
    if (::setsockopt(s.sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        closeDiscoverySocket(s);
        return errorfC("setsockopt() failed");
    }
    // discoverServer relies on reads that return at once; that is how its loop gets to check the
    // deadline and call progress.
    const int flags = ::fcntl(s.sock, F_GETFL, 0);
    if (flags < 0)
        errorfC("Error fcntl(..., F_GETFL) (%s)\n", std::strerror(errno));
    else if (::fcntl(s.sock, F_SETFL, flags | O_NONBLOCK) < 0)
        errorfC("Error fcntl(..., F_SETFL) (%s)\n", std::strerror(errno));
    s.hostAddr = sockaddr_inT{};
    s.hostAddr.sin_port = htons(std::uint16_t(port));
    in_addr a{};
    ::inet_pton(AF_INET, address ? address : "255.255.255.255", &a);
    s.hostAddr.sin_addr.s_addr = a.s_addr;
    return 0;
}

void closeDiscoverySocket(socketT& s)
{
    if (s.sock >= 0) {
        if (s.isTCP)
            ::shutdown(s.sock, SHUT_RDWR);
        ::close(s.sock);
    }
    // Marks the socket closed, so that a repeated call does nothing.
    s.sock = -1;
}

// Gathers up to size bytes. timeoutMs limits only the collecting after the first recv, whose own
// waiting depends on the socket's mode. With size 100, 60 bytes followed by silence give 60; an
// error or a closed connection gives -1, even after part of the data has come.
int receiveWithTimeout(socketT& s, void* buffer, int size, double timeoutMs)
{
    if (size <= 0)
        return 0;
    const double start = nowSeconds();
    auto* p = static_cast<std::uint8_t*>(buffer);
    ssize_t got = ::recv(s.sock, p, std::size_t(size), 0);
    if (got <= 0)
        return -1;
    int total = int(got);
    while (total < size && (nowSeconds() - start) * 1000 < timeoutMs) {
        got = ::recv(s.sock, p + total, std::size_t(size - total), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Yields for a millisecond so that waiting for the rest does not spin.
            pause(0.001);
            continue;
        }
        if (got <= 0)
            return -1;
        total += int(got);
    }
    return total;
}

// Returns 0 with the sender's address in out, the time-out or cancel status, or the status of a
// failed socket step. out is written only on success.
int discoverServer(const std::string& expected, std::string& out, const char* broadcast, double timeoutSeconds,
                   int port, const DiscoveryProgress& progress)
{
    socketT s;
    s.isTCP = false;
    if (int st = openDiscoverySocket(s, port, broadcast ? broadcast : "255.255.255.255"))
        return st;
    const sockaddr_in to = toSockaddr(s.hostAddr);
    const ssize_t sent = ::sendto(s.sock, "address?", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != 8) {
        // errno is copied first because the reporting calls may change it.
        const int e = errno;
        errorfC("sendto() sent a different number of bytes (%ld) than expected (errno:%d)", 8L, e);
        debugPrintf("errno %d", e);
        closeDiscoverySocket(s);
        return kStatusMessageStored;
    }
    const double start = nowSeconds();
    const double deadline = start + timeoutSeconds;
    // Lies before any clock reading, so progress is told at once and then about every 0.1 s.
    double told = -1;
    // Stands unless the loop finds a match, is cancelled or hits a socket error.
    int status = kStatusTimeOut;
    while (nowSeconds() < deadline) {
        if (progress && nowSeconds() - told >= 0.1) {
            told = nowSeconds();
            if (!progress(told - start)) {
                status = kStatusCancelled;
                break;
            }
        }
        char data[1024];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(s.sock, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Nothing is waiting yet; the short sleep delays noticing an answer by about 10 ms
                // at most.
                pause(0.01);
                continue;
            }
            status = kStatusError;
            break;
        }
        char sender[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        s.hostAddr.sin_addr.s_addr = from.sin_addr.s_addr;  // every receive records its sender
        s.hostAddr.sin_port = from.sin_port;
        // The datagram need not end in a NUL, so the length is bounded by n. If it does carry one,
        // the text stops there: five bytes "cam1\0" give "cam1".
        const std::string text(data, strnlen(data, std::size_t(n)));
        // Only the server's port answers the question this socket asked.
        const bool fromServerPort = ntohs(from.sin_port) == port;
        // An empty expected name matches nobody, so such a search runs until the time-out. Answers
        // that do not match are logged and skipped, letting other servers reply without ending the
        // search.
        if (fromServerPort && !expected.empty() && (text == expected || expected == sender)) {
            out = sender;
            debugPrintf("slave ip [%s]", sender);
            status = 0;
            break;
        }
        debugPrintf("discovery: answer from %s:%d ignored", sender, int(ntohs(from.sin_port)));
    }
    closeDiscoverySocket(s);
    return status;
}

// Makes up to three rounds of direct connection, discovery and pause, then tries this machine.
// Both a cancel and a plain failure return none; cancelled tells them apart.
std::optional<std::string> connectStoredServer(SocketCommander& client, int port, const std::string& name,
                                               const char* broadcast, const DiscoveryWaits& waits,
                                               bool& cancelled)
{
    cancelled = false;
    if (!name.empty()) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Only a dotted address is tried directly, which spares the discovery wait when the
            // server is up. Any other name goes straight to discovery.
            if (isDottedAddress(name) && client.connect(name.c_str(), port) == 0)
                return name;
            std::string address;
            const int found =
                discoverServer(name, address, broadcast, waits.discoverySeconds, waits.port, waits.progress);
            if (found == kStatusCancelled) {
                cancelled = true;
                return std::nullopt;
            }
            // A time-out or socket error is not final here; it leads to the pause and the next
            // round.
            if (found == 0 && !address.empty() && client.connect(address.c_str(), port) == 0)
                return name;
            // The pause follows the third round too. With 2 s of discovery and 1 s of pause, an
            // unanswered name takes about 9 s before the local attempt.
            if (!watchedPause(waits.pauseSeconds, waits.progress)) {
                cancelled = true;
                return std::nullopt;
            }
        }
    }
    // An empty stored name gets here without any discovery.
    if (client.connect("127.0.0.1", port) == 0)
        return std::string("127.0.0.1");
    return std::nullopt;
}

// Tries the user's answer once, without the rounds given to a stored name.
std::optional<std::string> connectAnsweredServer(SocketCommander& client, int port, const std::string& answer,
                                                 const char* broadcast, const DiscoveryWaits& waits,
                                                 bool& cancelled)
{
    cancelled = false;
    if (answer.empty())
        return std::nullopt;
    std::string address;
    const int found = discoverServer(answer, address, broadcast, waits.discoverySeconds, waits.port, waits.progress);
    if (found == kStatusCancelled) {
        cancelled = true;
        return std::nullopt;
    }
    // When discovery finds nobody, the typed text itself goes to connect, so an address whose
    // server does not answer the broadcast can still be reached.
    if (found != 0 || address.empty())
        address = answer;
    if (client.connect(address.c_str(), port) == 0)
        return answer;
    return std::nullopt;
}

std::optional<std::string> resolveServerAddress(SocketCommander& client, const std::string& prompt, int port,
                                                const std::string& name, const char* broadcast,
                                                const ServerNamePrompt& ask, double discoverySeconds,
                                                double pauseSeconds, int discoveryPort)
{
    DiscoveryWaits waits;
    waits.discoverySeconds = discoverySeconds;
    waits.pauseSeconds = pauseSeconds;
    waits.port = discoveryPort;
    bool cancelled = false;
    if (std::optional<std::string> found = connectStoredServer(client, port, name, broadcast, waits, cancelled))
        return found;
    // Without a prompt function the search ends after the stored name and the local attempt.
    if (!ask)
        return std::nullopt;
    const std::optional<std::string> answer = ask(prompt, name);
    // No answer and an empty answer both mean that the user declined.
    if (!answer || answer->empty())
        return std::nullopt;
    return connectAnsweredServer(client, port, *answer, broadcast, waits, cancelled);
}

// ---------------------------------------------------------------- descriptors

std::string pvcamModelName(int code) { return code == 5 ? "PentaMax" : ""; }
std::string pvcamChipName(int code) { return code == 26 ? "EEV37" : ""; }
// Codes 4 to 7 become "1" to "4"; for instance 6 gives "3". Other codes give an empty name, as in
// the neighbouring lookups.
std::string pvcamGainName(int code) { return code >= 4 && code <= 7 ? std::to_string(code - 3) : ""; }
std::string pvcamSpeedName(int code) { return code == 109 ? "5Mhz" : ""; }

// The table is static, so the pointer stays valid and must not be freed. Codes run without gaps
// from 64, which puts code c at index c - 64: 69 is entry 5, "640x480 mono8". Keep that order when
// adding modes. A size of 0 by 0 marks entries without a fixed image size.
const IidcVideoMode* iidcVideoModes(int& count)
{
    static const IidcVideoMode modes[] = {
        {64, "160x120 YUV444", 160, 120},    {65, "320x230 YUV422", 320, 240},
        {66, "640x480 YUV411", 640, 480},    {67, "640x480 YUV422", 640, 480},
        {68, "640x480 RGB8", 640, 480},      {69, "640x480 mono8", 640, 480},
        {70, "640x480 mono16", 640, 480},    {71, "800x600 YUV422", 800, 600},
        {72, "800x600 rgb8", 800, 600},      {73, "800x600 mono8", 800, 600},
        {74, "1024x768 YUV422", 1024, 768},  {75, "1024x768 rgb8", 1024, 768},
        {76, "1024x768 mono8", 1024, 768},   {77, "800x600 mono16", 800, 600},
        {78, "1024x768 mono16", 1024, 768},  {79, "1280x960 YUV422", 1280, 960},
        {80, "1280x960 rgb8", 1280, 960},    {81, "1280x960 mono8", 1280, 960},
        {82, "1600x1200 YUV422", 1600, 1200}, {83, "1600x1200 rgb8", 1600, 1200},
        {84, "1600x1200 mono8", 1600, 1200}, {85, "1280x960 mono16", 1280, 960},
        {86, "1600x1200 mono16", 1600, 1200}, {87, "EXIF", 0, 0},
        {88, "FORMAT7 0", 0, 0},             {89, "FORMAT7 1", 0, 0},
        {90, "FORMAT7 2", 0, 0},             {91, "FORMAT7 3", 0, 0},
        {92, "FORMAT7 4", 0, 0},             {93, "FORMAT7 5", 0, 0},
        {94, "FORMAT7 6", 0, 0},             {95, "FORMAT7 7", 0, 0},
    };
    count = int(sizeof modes / sizeof modes[0]);
    return modes;
}

// ---------------------------------------------------------------- simulator

SimulatedDiscoveryServer::~SimulatedDiscoveryServer() { stop(); }

// Port 0 lets the system choose a free port. Earlier entries in received_ are kept across a
// restart.
bool SimulatedDiscoveryServer::start(int port, const std::string& name)
{
    stop();
    name_ = name;
    sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock_ < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 50 ms receive time-out lets the thread look at stopping_ regularly; a recvfrom without
    // one could hold up the join in stop().
    timeval tv{0, 50000};
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(sock_);
        sock_ = -1;
        return false;
    }
    // Reads back the port actually bound, which differs from the request when that was 0.
    socklen_t length = sizeof a;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Left unbound, so its answers carry a different source port, which discoverServer ignores.
    other_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // stop() above has set this flag, so it must be cleared before the thread starts or the loop
    // would end immediately.
    stopping_ = false;
    thread_ = std::thread([this] {
        while (!stopping_) {
            char data[1024];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = ::recvfrom(sock_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0)
                continue;
            {
                std::lock_guard<std::mutex> g(lock_);
                received_.emplace_back(data, std::size_t(got));
            }
            // Only the exact eight bytes are answered; anything else is just recorded.
            if (got == 8 && std::memcmp(data, "address?", 8) == 0)
                ::sendto(answerFromOtherPort ? other_ : sock_, name_.data(), name_.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), n);
        }
    });
    return true;
}

void SimulatedDiscoveryServer::stop()
{
    stopping_ = true;
    // The join comes before the closes, so the thread never reads from a descriptor that is
    // already closed.
    if (thread_.joinable())
        thread_.join();
    if (sock_ >= 0)
        ::close(sock_);
    if (other_ >= 0)
        ::close(other_);
    // Lets the destructor or a later start() call stop() again without closing anything twice.
    sock_ = other_ = -1;
}

std::vector<std::string> SimulatedDiscoveryServer::received() const
{
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

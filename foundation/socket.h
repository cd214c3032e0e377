#pragma once
// The TCP client layer towards companion processes (camera servers, the
// photon-counting computer, the laser controller) and the server side of the
// program's own loopback server. Every exchange is one request frame answered
// by one reply frame:
//
//   offset 0  len_  int32 little-endian, total length including this 8-byte header
//   offset 4  cmd   int32 little-endian: the command code, in a reply the result code
//   offset 8  payload (len_ - 8 bytes)
//
// Status results: 0 success, 256 error, 266 error with the message stored as the
// pending error text, 268 time-out; socketT::bind also answers the system error
// number when no socket can be created.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/cstring.h"

// IPv4 socket address in the layout of the BSD record (with its length byte).
struct sockaddr_inT {
    uint8_t sin_len = 16;
    uint8_t sin_family = 2;
    uint16_t sin_port = 0; // network byte order
    struct {
        uint32_t s_addr = 0; // network byte order
    } sin_addr;
    char sin_zero[8] = {};
};
static_assert(sizeof(sockaddr_inT) == 16);

// The frame header.
struct MSCmdT {
    int32_t len_ = 8;
    int32_t cmd = 0;
};

// One BSD socket.
struct socketT {
    int32_t sock = -1;  // -1 while no socket is open
    int32_t family = 2; // IPv4
    int32_t type = 1;   // 1 stream, 2 datagram
    sockaddr_inT hostAddr; // the local address after bind, the peer's after open
    bool isTCP = true;

    // Closes any open socket, creates one of the requested kind and binds it to
    // localAddress (host byte order; any local address unless told) at port
    // (0: the system chooses). The server side passes the loopback address.
    int bind(int port, bool isTCP, int protocol, bool reuseAddress, uint32_t localAddress = 0);

    // Shuts a stream socket down in both directions, closes it, sets sock to -1.
    void close();
};

class SocketClient : public socketT {
public:
    SocketClient() = default;
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;
    virtual ~SocketClient();

    // Time-out of every reply read, in milliseconds.
    int32_t timeoutMs = 20000;

    // Creates and binds the socket, resolves hostName (dotted address or name),
    // connects with the connect time-out and, for TCP, sets the receive time-out.
    int open(bool isTCP, const char* hostName, int port, int localPort, double timeoutSeconds);
    // Connects the open socket to hostAddr, waiting at most t seconds (t <= 0: blocking).
    int connectWithTimeout(double t);
    // Reads exactly count bytes unless the time-out passes or the peer closes;
    // answers the bytes received, 0 when the peer closed.
    int32_t read(void* buffer, int32_t count, double timeoutMs);
};

// A companion server process owned by a commander, terminated with it.
class ServerTask {
public:
    virtual ~ServerTask() = default;
    virtual void terminate() = 0;
};

class SocketCommander : public SocketClient {
public:
    SocketCommander() = default;
    ~SocketCommander() override;

    cstring hostName;     // peer host name or dotted IPv4 address
    int32_t port = 0;     // 0: not set
    std::unique_ptr<ServerTask> serverTask;
    int32_t replyCode = 0; // result code of the last reply

    // Largest compressed block a reply may announce beyond four bytes per output byte.
    static constexpr int64_t kCompressedSlack = 1 << 18;

    // Opens a TCP connection (4 s connect time-out) unless connected; adopts a given
    // name and a non-zero port first.
    int connect(const char* name, int port);
    // Sends one frame.
    int send(int32_t cmd, const void* payload, int64_t payloadLength);
    // Reads a plain reply of length payload bytes; length answers the payload bytes received.
    int readWithResult(int32_t& replyCode, void* buffer, int64_t& length);
    // Reads a compressed reply that decodes into byteCount bytes.
    int readCompressed(int32_t& replyCode, void* buffer, int64_t byteCount);

    // One exchange under the command lock: the transport status when not 0, else the
    // reply code. replyLength is in and out as for readWithResult (none: a bare header).
    int64_t command(int32_t cmd, const void* payload, int64_t payloadLength, void* replyBuffer,
                    int64_t* replyLength, bool compressed = false, bool keepLocked = false);
    // The frame, then a raw data block that len_ does not count, then a plain reply.
    int64_t commandWithData(int32_t cmd, const void* payload, int64_t payloadLength,
                            const void* data, int64_t dataLength, void* replyBuffer,
                            int64_t* replyLength);
    // Releases the command lock kept by a command with keepLocked.
    void unlockCommand();

private:
    // The command lock: held for one whole exchange; the destructor wakes waiters.
    std::mutex lockMutex;
    std::condition_variable lockFree;
    bool lockHeld = false;
    int lockWaiters = 0;
    bool closing = false;

    bool takeCommandLock();
    int sendRaw(const void* bytes, int64_t n);
    int64_t exchange(int32_t cmd, const void* payload, int64_t payloadLength, const void* data,
                     int64_t dataLength, void* replyBuffer, int64_t* replyLength, bool compressed);
};

// Commanders of the camera servers; they add nothing to the command protocol.
class ProsilicaCommander : public SocketCommander {
};
namespace PVCAMsocketNamespace {
class PVCAMCommander : public SocketCommander {
};
} // namespace PVCAMsocketNamespace

// Formats a C printf-style message (at most 100000 bytes) and writes it with a
// newline to standard output.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The server side of the frame protocol: a listening socket on the loopback
// address, one server thread that accepts one connection at a time and serves it
// until the exchange ends, then pauses 500 ms and waits for the next.
class slaveT : public socketT {
public:
    slaveT() = default;
    slaveT(const slaveT&) = delete;
    slaveT& operator=(const slaveT&) = delete;
    virtual ~slaveT();

    // The command header of the request being served.
    MSCmdT cmd;

    // Binds 127.0.0.1 at a port the system picks, listens (backlog 1), starts the thread.
    int start();
    // The port the server listens on (host byte order), 0 before start.
    int listeningPort() const;
    // Stops the server thread and closes the sockets.
    void stop();
    // Serves one connection; answers 2 when the server is to stop.
    virtual int serve(int connection);
    // Commands other than 2, 3 and 100; the base reads no payload and does nothing.
    virtual void handleCommand(int connection);

    // Size of the system record answered to command 100.
    static constexpr int kSystemRecordSize = 216;
    static void systemRecord(unsigned char record[kSystemRecordSize]);

private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex connectionMutex_;
    int connection_ = -1;
    void run();
};

#pragma once
// The program's loopback server: every running copy listens on 127.0.0.1 at a
// port the system picks and announces that port to the other copies. A client
// sends 8-byte headers {len_, cmd} (host byte order):
//   100  answered with the header {224, 0} and the 216-byte system record
//   3    ends this connection
//   2    ends this connection and stops the server
// Anything else gets no reply. One client is served at a time.
//
// A client that sends no whole request for idleTimeoutMs, or does not take a
// reply within sendTimeoutMs, is disconnected, so no client can keep the
// others out; one whose earlier replies still fill the connection is
// disconnected at once. Stopping the server (command 2) is taken
// only from a client of the same user; from anyone else it just ends the connection.
#include <atomic>
#include <cstdint>

#include "foundation/socket.h"

class kelvServerT : public slaveT {
public:
    kelvServerT() = default;
    ~kelvServerT() override;

    // How long a connected client may stay silent before it is disconnected.
    int idleTimeoutMs = 30000;
    // How long a reply may wait for a client that does not read.
    int sendTimeoutMs = 5000;
    // How far apart the pieces of one header may arrive before they are dropped.
    int pieceTimeoutMs = 10;

    int serve(int connection) override;
    // Commands other than 2, 3 and 100: nothing, no payload read.
    void handleCommand(int connection) override;

    // The user id owning the TCP connection whose local end is (address, port)
    // (host byte order) in the table text of /proc/net/tcp; -1 when not listed.
    static long uidOfTcpEndpoint(const std::string& procNetTcp, std::uint32_t address, int port);
    // The user id of the peer of a loopback connection; -1 when it cannot be told.
    static long peerUid(int connection);
};

// Set when a client ended its connection with command 2: no further client is accepted.
extern std::atomic<bool> serverStopRequested;

#pragma once
// Finding a companion server on the local network (a camera server or the
// photon-counting computer): a UDP broadcast of the 8 bytes "address?" to port
// 10001, answered by the server, and the choice of the address to connect to
// (the stored one, a discovered one, the loopback address, or one typed by the
// user). Also the descriptor names of the PVCAM cameras and the IIDC video
// modes.
#include <cstdint>
#include <functional>
#include <optional>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket.h"

inline constexpr int kDiscoveryPort = 10001;

// Opens a non-blocking IPv4 UDP socket with broadcasting on, its destination
// the dotted address at port. 0, or 266 with the pending error text.
int openDiscoverySocket(socketT& s, int port, const char* address);
void closeDiscoverySocket(socketT& s);
// Receives into buffer until size bytes have arrived or timeoutMs passed
// since the call; the bytes received, or -1 when the first receive fails or
// brings nothing (or a later one fails).
int receiveWithTimeout(socketT& s, void* buffer, int size, double timeoutMs);

// Told while a discovery or the pause after a failed attempt waits: at its
// start and about every 100 ms, the seconds that wait has run. Answering false
// stops the wait, and the resolution it belongs to, with 257. It is called on
// the thread that runs the discovery.
using DiscoveryProgress = std::function<bool(double waited)>;

// Asks "address?" and waits up to timeoutSeconds for an answer from the
// server port whose text, or whose sender's address, is the expected name;
// the sender's address goes to out. Answers from any other port, to another
// question or from a stranger, are logged and ignored. 0, 268 time-out, 256
// receive error, 266 socket or send failure, 257 when progress stopped it.
// Without an expected name no answer is accepted.
int discoverServer(const std::string& expected, std::string& out, const char* broadcast, double timeoutSeconds,
                   int port = kDiscoveryPort, const DiscoveryProgress& progress = {});

// The commanders of the two camera-server families and a stand-alone TCP
// client (replies awaited 20000 ms), made when the program loads and closed
// when it ends. No command of the program goes through them.
extern ProsilicaCommander prosilicaCommander;
extern PVCAMsocketNamespace::PVCAMCommander pvcamCommander;
extern SocketClient cameraServerClient;

// How the user is asked for a name (prompt, default); none when cancelled.
using ServerNamePrompt = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

// How a resolution waits: each discovery's time-out, the pause after a
// failed attempt (seconds), the UDP port asked, and whom it tells.
struct DiscoveryWaits {
    double discoverySeconds = 10;
    double pauseSeconds = 2;
    int port = kDiscoveryPort;
    DiscoveryProgress progress;
};

// Connects client to a server: the stored name (a dotted address directly,
// else through discovery, three attempts), then 127.0.0.1, then a name the
// user types. The text that led to the connection (the name, not the
// discovered address), or none.
std::optional<std::string> resolveServerAddress(SocketCommander& client, const std::string& prompt, int port,
                                                const std::string& name, const char* broadcast,
                                                const ServerNamePrompt& ask, double discoverySeconds = 10,
                                                double pauseSeconds = 2, int discoveryPort = kDiscoveryPort);

// The two halves of that resolution around the user's answer, for a caller
// that runs them off the main thread and asks the user there in between. The
// first tries the stored name and 127.0.0.1, the second the name the user
// typed (discovered, or taken as it is). Each gives the text that led to the
// connection or none; cancelled tells that the progress stopped it.
std::optional<std::string> connectStoredServer(SocketCommander& client, int port, const std::string& name,
                                               const char* broadcast, const DiscoveryWaits& waits,
                                               bool& cancelled);
std::optional<std::string> connectAnsweredServer(SocketCommander& client, int port, const std::string& answer,
                                                 const char* broadcast, const DiscoveryWaits& waits,
                                                 bool& cancelled);

// PVCAM descriptor names: model 5 "PentaMax", chip 26 "EEV37", gain index
// 4-7 "1"-"4", readout speed 109 "5Mhz"; "" for any other code.
std::string pvcamModelName(int code);
std::string pvcamChipName(int code);
std::string pvcamGainName(int code);
std::string pvcamSpeedName(int code);

struct IidcVideoMode {
    int code;
    const char* name;
    int width, height;  // 0 where the mode has no fixed size
};
// The 32 IIDC video modes, codes 64 to 95.
const IidcVideoMode* iidcVideoModes(int& count);

// A discovery peer on 127.0.0.1 for tests: answers each "address?" it gets
// with its name, from its own port.
class SimulatedDiscoveryServer {
public:
    ~SimulatedDiscoveryServer();
    // Binds 127.0.0.1 at port (0: one the system picks); false when the
    // port is taken.
    bool start(int port, const std::string& name);
    int port() const { return port_; }
    // Answers from a second socket, as a stranger on the network would.
    bool answerFromOtherPort = false;
    void stop();
    // The datagrams received so far.
    std::vector<std::string> received() const;

private:
    int sock_ = -1;
    int other_ = -1;
    int port_ = 0;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> received_;
};

#pragma once
// The link to the photon-counting computer: SPC counting modules and DCC
// detector-control cards in a separate computer behind a small command
// server, reached over one TCP connection (port 12345) with framed commands
// (8-byte header: length, command; little-endian payloads; replies carry the
// server's result code and a fixed number of bytes).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/ServerDiscovery.h"
#include "foundation/socket.h"

inline constexpr int kSpcServerPort = 12345;
inline constexpr int kLinkBusy = 271;
inline constexpr std::size_t kSpcParamSize = 182;
inline constexpr std::size_t kDccParamSize = 42;

using SpcParams = std::array<std::uint8_t, kSpcParamSize>;
using DccParams = std::array<std::uint8_t, kDccParamSize>;

struct DccCard {
    std::int16_t card = 0;
    std::array<std::uint8_t, 24> info{}, info2{};
    bool use = false;
    std::int16_t status = -1;  // the card's status word
    DccParams record{};
    bool outputsOn = false;
    std::int16_t model() const;
    std::int16_t initStatus() const;
};

struct DccState {
    int present = 0;
    std::array<DccCard, 8> cards;
    bool ready = false;
    std::vector<int> active;
};

struct SpcState {
    bool initialised = false;
    std::array<bool, 8> use{};
    std::array<bool, 8> present{};
    int presentCount = 0, inUseCount = 0;
    std::int16_t module = 0;
    SpcParams params{};
    std::int32_t blockCount = 0, pages = 0, blocksPerPage = 0, blockLength = 0;
    std::int64_t pageSize = 0;
    DccState dcc;
};

class SpcLink {
public:
    SpcLink();
    ~SpcLink();

    // Where the server is looked for and how the user is asked for a name.
    int port = kSpcServerPort;
    std::string broadcast;  // where "address?" is sent; empty: to every host
    ServerNamePrompt ask;
    double discoverySeconds = 10;
    double pauseSeconds = 2;  // after a failed attempt at the stored name
    int discoveryPort = kDiscoveryPort;  // where the question goes

    // Not while a connection is being made in the background.
    bool isConnected() const { return !connecting_.load() && commander_.sock >= 0; }
    // Connects through the stored address "AOD2P_SPCslave_IPADDRESS"
    // (discovery, loopback, the user), storing back the name that worked.
    // 271 while a connection is being made in the background.
    int spcLinkConnect();
    // The same connection made on a worker, so that the discovery's waits
    // keep the program running: the stored name and 127.0.0.1 are tried
    // there, the user is asked on the main thread, and a typed name is tried
    // on a worker again. progress gets the seconds the current wait has run,
    // done the outcome (0 connected, 256 no server, 257 cancelled by
    // cancelConnecting or the cancel key: no question follows then), both on
    // the main thread. 271 at once when one is under way, 0 when started.
    int connectInBackground(std::function<void(int seconds)> progress, std::function<void(int status)> done);
    void cancelConnecting() { cancelConnect_ = true; }
    bool isConnecting() const { return connecting_.load(); }
    int spcInit(SpcState& state, const SpcParams& settings, const std::vector<DccParams>* dccSettings);
    int dccInit(DccState& dcc, const std::vector<DccParams>& settings);
    int spcSetParameter(int module, int number, float value);
    int dccSetParameter(DccCard& card, int number, int flag, float value);
    int dccEnableOutputs(DccCard& card, bool on);
    int dccSendModuleCommand(DccCard& card);
    // 271 at once when another command is in progress.
    int dccReadState(DccCard& card, std::uint16_t& state);
    int dccOutputsOffAll(DccState& dcc);
    int spcLinkClose(SpcState& state);
    int slaveShutdown();

private:
    SocketCommander commander_;
    std::mutex exchange_;  // one command at a time on the link
    // While set, only the background connection's worker touches commander_.
    std::atomic<bool> connecting_{false};
    std::atomic<bool> cancelConnect_{false};
    std::thread connector_;
    // Reaches the link from blocks the worker queued on the main thread while it exists.
    std::shared_ptr<SpcLink*> self_ = std::make_shared<SpcLink*>(this);
    DiscoveryWaits backgroundWaits(std::function<void(int)> progress);
    void runConnector(std::function<void()> job);
    void finishConnecting(const std::optional<std::string>& found, bool cancelled,
                          const std::function<void(int)>& done);
    std::string lastAddress_;
    // One command: payload, an optional data block and replyBytes of reply;
    // 0, the transport failure, or the server's result as a signed 16-bit value.
    int send(int code, const std::vector<std::uint8_t>& payload, const std::vector<std::uint8_t>* data,
             std::uint8_t* reply, std::size_t replyBytes, bool tryOnly = false);
    int queryModules(SpcState& state);
    int readCardInfo(DccCard& card, int code, std::array<std::uint8_t, 24>& info);
};

// The server on 127.0.0.1 for tests: modules and cards with settable
// information replies and memory words, keeping every command code it got.
class SimulatedSpcServer : public slaveT {
public:
    SimulatedSpcServer();
    void handleCommand(int connection) override;
    std::vector<int> commands() const;
    std::vector<std::vector<std::uint8_t>> dataBlocks(int code) const;

    std::array<std::int16_t, 8> moduleType;    // -1 absent
    std::array<std::int16_t, 8> moduleStatus;  // 0 ready
    std::array<std::int16_t, 8> cardModel;     // -1 absent, 100 DCC-100
    std::array<std::int16_t, 8> cardInit;      // 0 initialised
    std::array<std::int16_t, 8> cardActive;    // result of 1057
    std::array<std::int16_t, 8> cardStatus;    // reply of 1058
    std::array<std::int32_t, 5> memoryWords{};
    std::array<SpcParams, 8> moduleParams{};
    std::array<DccParams, 8> cardParams{};
    double replyDelaySeconds = 0;

private:
    mutable std::mutex lock_;
    std::vector<int> commands_;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> data_;
};

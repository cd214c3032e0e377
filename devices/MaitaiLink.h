#pragma once
// The command link to the two-photon path's tunable laser. Each laser command
// line travels as one framed request (command code 5) to a peer that talks to
// the laser, and the reply carries the laser's answer line:
//
//   offset 0   int32 length of the line including its final line feed
//   offset 4   int32 0
//   offset 8   int32 300 (the reply's data bytes)
//   offset 12  int32 10
//   offset 16  the line, "\n", a NUL and zero bytes (length + 4 bytes)
//
// Commands are serialised by a recursive lock and kept at least 10 ms apart.
// Wavelength and motor requests go through latest-value mailboxes, so a burst
// of requests sends the first and then only the last.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LastValueCue.h"
#include "foundation/socket.h"

inline constexpr int kLaserNotConnected = 275;

// Reads a number the way the laser fields and replies are read: characters
// before it skipped, a minus sign only before the first digit, commas dropped
// as thousands separators (each further separator exactly four characters
// after the previous one, at most three digits after a separator once a comma
// was met; a breach ends the number at the previous separator), at most one
// point and 49 characters. None when the text holds no digit.
std::optional<double> maitaiNumber(const std::string& text);

// The request payload for one command line.
std::vector<std::uint8_t> maitaiPayload(const std::string& line);

class MaitaiLink : public SocketCommander {
public:
    static constexpr int kCommandCode = 5;
    static constexpr int kReplyBytes = 300;
    static constexpr double kPollInterval = 2.0;  // seconds

    MaitaiLink();
    ~MaitaiLink() override;

    bool isConnected() const { return sock >= 0; }
    // One command line; the reply's text (up to its first NUL or line end).
    int command(const std::string& line, std::string& reply);
    // Each line in order, stopping at the first failure; on success the list
    // holds the replies.
    int commandBatch(std::vector<std::string>& lines);

    // The laser poll: the wavelength, motor position and motor limits, stored
    // as "MaitaiCurWavelen", "MaitaiCurMotorpos", "MaitaiMotorposMin" and
    // "MaitaiMotorposMax" (globals of this run); a failed batch stores nothing.
    int poll();
    // Runs poll() on a background worker and then done(status) on that
    // worker. The link waits for a running poll before it goes, so the worker
    // only ever reaches the link; done must not reach a window (windows come
    // and go on the main queue).
    void pollInBackground(std::function<void(int status)> done);
    // Background polls that have ended.
    int pollsFinished() const { return pollsFinished_.load(); }
    // Whether an idle tick polls now (connected, 2 s since the last poll);
    // records the poll time when it does.
    bool pollDue(double now);

    // A field's text as a request: the wavelength limited to 690 .. 1020 and
    // truncated, the motor position limited to the motor range. False (nothing
    // sent) when the text holds no number.
    bool postWavelength(const std::string& fieldText);
    bool postMotorPosition(const std::string& fieldText);

    std::int32_t wavelengthMin = 690, wavelengthMax = 1020;
    double motorMin = 0.02, motorMax = 96.98;
    double minimumGap = 0;  // seconds between commands: 0.01 after the first

    // Times of the commands sent, for the laser's pacing (seconds).
    std::vector<double> commandTimes() const;

private:
    std::recursive_mutex lock_;
    mutable std::mutex timesLock_;
    double lastCommand_ = -1e9;
    double lastPoll_ = -1e9;
    std::mutex pollLock_;
    std::condition_variable pollEnded_;
    int pollsRunning_ = 0;
    std::atomic<int> pollsFinished_{0};
    std::vector<double> times_;
    LastValueCue<int> wavelengthCue_;
    LastValueCue<float> motorCue_;
};

// A laser peer on 127.0.0.1 for tests and for running without the laser: it
// answers "READ:WAV?", "CONT:DSMPOS?", "CONT:SLMIN?" and "CONT:SLMAX?" from its
// state, takes "WAV %d" and "CONT:MTRMOV %.2f", and keeps every line it got.
class SimulatedMaitai : public slaveT {
public:
    void handleCommand(int connection) override;
    std::vector<std::string> lines() const;
    std::vector<std::vector<std::uint8_t>> payloads() const;
    int wavelength = 800;
    std::string motorMinReply = "0.02", motorMaxReply = "96.98", positionReply = "12.50";
    double replyDelaySeconds = 0;
    // While set, every command waits before it is answered.
    std::atomic<bool> holdReplies{false};

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::vector<std::uint8_t>> payloads_;
};

#pragma once
// Simulated serial instruments. Each runs its protocol on a pseudo-terminal
// and publishes the terminal under a device name of its kind in the
// simulated-port folder, so the program (and a user without hardware) opens
// it like any port. The simulators' protocol timing (a stage's move time)
// follows the device clock, so tests with a stepped clock need no real time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SerialSimulator {
public:
    // linkName: the device name under the simulated-port folder ("" publishes nothing).
    explicit SerialSimulator(std::string linkName);
    virtual ~SerialSimulator();
    SerialSimulator(const SerialSimulator&) = delete;
    SerialSimulator& operator=(const SerialSimulator&) = delete;

    bool ok() const { return master_ >= 0; }
    // The published name when there is one, else the terminal itself.
    std::string path() const { return link_.empty() ? terminal_ : link_; }
    const std::string& terminal() const { return terminal_; }

    // Everything the program wrote so far; and a wait (real time) until n bytes came.
    std::string received();
    bool waitForBytes(std::size_t n, double seconds);
    void clearReceived();
    // Sends bytes to the program, now or after a real delay.
    void send(const std::string& bytes);
    void sendAfter(const std::string& bytes, double seconds);

protected:
    // Called on the simulator's thread with each chunk that arrives.
    virtual void onBytes(const std::string&) {}
    // Stops the thread; a subclass calls it first in its destructor.
    void stop();

private:
    void run();
    int master_ = -1;
    int slave_ = -1; // kept open, so the line stays up between the program's opens
    std::string terminal_, link_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string rx_;
    std::deque<std::pair<double, std::string>> later_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Splits the arriving bytes into lines ended by the given terminator.
class LineSimulator : public SerialSimulator {
public:
    LineSimulator(std::string linkName, std::string terminator)
        : SerialSimulator(std::move(linkName)), terminator_(std::move(terminator))
    {
    }
    std::vector<std::string> lines();

protected:
    void onBytes(const std::string& chunk) override;
    virtual void onLine(const std::string&) {}

private:
    std::string terminator_, partial_;
    std::mutex linesLock_;
    std::vector<std::string> lines_;
};

// The stepping-motor stage: "M:1±P<n>" and "G" move (for moveSeconds of the
// device clock), "H:1-" homes, "!:" answers "R" when ready and "B" while moving.
class SigmaStageSimulator : public LineSimulator {
public:
    explicit SigmaStageSimulator(std::string linkName = "tty.USA19QW11P1.1");
    ~SigmaStageSimulator() override { stop(); }
    std::atomic<double> moveSeconds{0.0};
    std::atomic<long> position{0};

protected:
    void onLine(const std::string& line) override;

private:
    long pendingSteps_ = 0;
    std::atomic<double> busyUntil_{0.0};
};

// The modulator driver: a command letter, then a value ended by CR; "s"
// answers "l1 F=<f> P=<p>".
class AOMSimulator : public SerialSimulator {
public:
    explicit AOMSimulator(std::string linkName = "tty.USA19QW12P1.1");
    ~AOMSimulator() override { stop(); }
    double frequency();
    double power();

protected:
    void onBytes(const std::string& chunk) override;

private:
    std::mutex valuesLock_;
    char command_ = 0;
    std::string value_;
    double frequency_ = 0, power_ = 0;
};

// The microscope frame: "<unit><name>?" answers "<unit><name> <value>";
// "<unit><name> <arg>" stores the value and answers "<unit><name> +", or
// "<unit><name> !,E<n>" for a name set to fail with error n.
class MicroscopeFrameSimulator : public LineSimulator {
public:
    explicit MicroscopeFrameSimulator(std::string linkName = "tty.usbserial-IX2");
    ~MicroscopeFrameSimulator() override { stop(); }
    void setValue(const std::string& unitAndName, const std::string& value);
    std::string value(const std::string& unitAndName);
    void failWith(const std::string& unitAndName, int error);
    // A hand-switch notification "1SW <hex>".
    void pressHandSwitch(unsigned status);

protected:
    void onLine(const std::string& line) override;

private:
    std::mutex valuesLock_;
    std::map<std::string, std::string> values_;
    std::map<std::string, int> errors_;
};

/*
 * Plays instruments on pseudo-terminals so that the program can talk to them as to real serial
 * devices. A thread for each simulator reads the master end, records the bytes and passes every
 * chunk to onBytes, where a subclass parses it and answers through send(). m_ guards the record,
 * the delayed queue and the writes; it is not recursive and is released before onBytes runs,
 * because handlers call send(). Subclass locks may be held while calling send(), so code holding
 * m_ must not take them.
 */
#include "devices/SerialSimulators.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "devices/DeviceClock.h"
#include "devices/SerialPort.h"

namespace fs = std::filesystem;

namespace {
double realNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

SerialSimulator::SerialSimulator(std::string linkName)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return;
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        // No thread has been started on this path, and master_ at -1 makes ok() answer false.
        return;
    }
    terminal_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ >= 0) {
        termios t{};
        // Raw mode turns off echo and CR/LF translation. Without it the simulator would read its
        // own answers back, and "\r\n" terminators could arrive altered.
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!linkName.empty()) {
        std::error_code ec;
        const fs::path folder = simulatedSerialFolder();
        fs::create_directories(folder, ec);
        fs::permissions(folder, fs::perms::owner_all, ec);
        const fs::path link = folder / linkName;
        // A link left under this name would make create_symlink fail. If publishing fails, link_
        // stays empty and path() gives the terminal's own name.
        fs::remove(link, ec);
        fs::create_symlink(terminal_, link, ec);
        if (!ec)
            link_ = link.string();
    }
    thread_ = std::thread([this] { run(); });
}

SerialSimulator::~SerialSimulator()
{
    stop();
    if (!link_.empty()) {
        std::error_code ec;
        fs::remove(link_, ec);
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

// Joining while the subclass is still whole keeps the thread from calling onBytes on destroyed
// members. A second call finds nothing to join, so the base destructor can repeat it.
void SerialSimulator::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void SerialSimulator::run()
{
    char buf[512];
    while (!stop_) {
        // The 20 ms ceiling bounds how long stop() waits for an idle thread and how late a newly
        // queued delayed send is noticed.
        int timeoutMs = 20;
        {
            std::lock_guard<std::mutex> g(m_);
            const double now = realNow();
            // Only the front is examined, so entries leave in the order they were queued, whatever
            // their delays.
            while (!later_.empty() && later_.front().first <= now) {
                const std::string bytes = later_.front().second;
                later_.pop_front();
                (void)!::write(master_, bytes.data(), bytes.size());
            }
            // Sleeps no longer than the next due entry: 7.4 ms ahead gives 8, 50 ms ahead stays at
            // 20. The added 1 rounds up, so poll does not wake just before the entry is due.
            if (!later_.empty())
                timeoutMs = std::max(1, std::min(timeoutMs, int((later_.front().first - now) * 1000.0) + 1));
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the far side is closed
            continue;
        }
        const std::string chunk(buf, std::size_t(n));
        {
            std::lock_guard<std::mutex> g(m_);
            rx_ += chunk;
        }
        cv_.notify_all();
        onBytes(chunk);
    }
}

std::string SerialSimulator::received()
{
    std::lock_guard<std::mutex> g(m_);
    return rx_;
}

// Counts the bytes since the last clearReceived(); false when the time runs out first.
bool SerialSimulator::waitForBytes(std::size_t n, double seconds)
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return rx_.size() >= n; });
}

void SerialSimulator::clearReceived()
{
    std::lock_guard<std::mutex> g(m_);
    rx_.clear();
}

void SerialSimulator::send(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(m_);
    (void)!::write(master_, bytes.data(), bytes.size());
}

void SerialSimulator::sendAfter(const std::string& bytes, double seconds)
{
    std::lock_guard<std::mutex> g(m_);
    later_.emplace_back(realNow() + seconds, bytes);
}

// ---- lines

void LineSimulator::onBytes(const std::string& chunk)
{
    // Chunks break anywhere: "M:1+P5" followed by "00\r\nG\r\n" yields the lines "M:1+P500" and
    // "G". The unfinished tail stays in partial_ for the next chunk.
    partial_ += chunk;
    for (std::size_t at; (at = partial_.find(terminator_)) != std::string::npos;) {
        const std::string line = partial_.substr(0, at);
        partial_.erase(0, at + terminator_.size());
        {
            std::lock_guard<std::mutex> g(linesLock_);
            lines_.push_back(line);
        }
        onLine(line);
    }
}

std::vector<std::string> LineSimulator::lines()
{
    std::lock_guard<std::mutex> g(linesLock_);
    return lines_;
}

// ---- stage

SigmaStageSimulator::SigmaStageSimulator(std::string linkName) : LineSimulator(std::move(linkName), "\r\n") {}

void SigmaStageSimulator::onLine(const std::string& line)
{
    const double now = deviceClock().now();
    if (line.rfind("M:1", 0) == 0 && line.size() > 5) {
        // In "M:1-P200" the sign is at index 3 and the digits start at index 5, giving -200.
        // Nothing moves until "G" arrives.
        pendingSteps_ = std::strtol(line.c_str() + 5, nullptr, 10) * (line[3] == '-' ? -1 : 1);
    } else if (line == "G") {
        // The position changes at once; only the busy answer lasts for moveSeconds. Clearing the
        // steps makes a repeated "G" add nothing.
        position += pendingSteps_;
        pendingSteps_ = 0;
        busyUntil_ = now + moveSeconds.load();
    } else if (line == "H:1-") {
        position = 0;
        busyUntil_ = now + moveSeconds.load();
    } else if (line == "!:") {
        send(now < busyUntil_.load() ? "B\r\n" : "R\r\n");
    }
}

// ---- modulator

AOMSimulator::AOMSimulator(std::string linkName) : SerialSimulator(std::move(linkName)) {}

// The state survives between chunks: "f80.5\r" sets command_ to 'f', gathers "80.5" and stores it
// at the CR. An 's' in command position answers immediately, and a CR after it merely clears empty
// state.
void AOMSimulator::onBytes(const std::string& chunk)
{
    for (char c : chunk) {
        std::lock_guard<std::mutex> g(valuesLock_);
        if (c == '\r') {
            if (command_ == 'f')
                frequency_ = std::atof(value_.c_str());
            else if (command_ == 'p')
                power_ = std::atof(value_.c_str());
            value_.clear();
            command_ = 0;
        } else if (command_ == 0) {
            command_ = c;
            if (c == 's') {
                char reply[96];
                std::snprintf(reply, sizeof reply, "l1 F=%.3f P=%.1f\r\n", frequency_, power_);
                send(reply);
                command_ = 0;
            }
        } else {
            value_.push_back(c);
        }
    }
}

double AOMSimulator::frequency()
{
    std::lock_guard<std::mutex> g(valuesLock_);
    return frequency_;
}

double AOMSimulator::power()
{
    std::lock_guard<std::mutex> g(valuesLock_);
    return power_;
}

// ---- microscope frame

MicroscopeFrameSimulator::MicroscopeFrameSimulator(std::string linkName)
    : LineSimulator(std::move(linkName), "\r\n")
{
}

void MicroscopeFrameSimulator::setValue(const std::string& key, const std::string& v)
{
    std::lock_guard<std::mutex> g(valuesLock_);
    values_[key] = v;
}

// Gives an empty string for an unknown key, whereas a query over the line answers "0".
std::string MicroscopeFrameSimulator::value(const std::string& key)
{
    std::lock_guard<std::mutex> g(valuesLock_);
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

void MicroscopeFrameSimulator::failWith(const std::string& key, int error)
{
    std::lock_guard<std::mutex> g(valuesLock_);
    errors_[key] = error;
}

void MicroscopeFrameSimulator::pressHandSwitch(unsigned status)
{
    char line[32];
    std::snprintf(line, sizeof line, "1SW %X\r\n", status);
    send(line);
}

void MicroscopeFrameSimulator::onLine(const std::string& line)
{
    if (line.empty())
        return;
    std::lock_guard<std::mutex> g(valuesLock_);
    // Queries are handled before the error table, so a key set to fail can still be read.
    if (line.back() == '?') {
        const std::string key = line.substr(0, line.size() - 1);
        auto it = values_.find(key);
        send(key + " " + (it == values_.end() ? std::string("0") : it->second) + "\r\n");
        return;
    }
    // "1FP 1200" splits into key "1FP" and value "1200". Without a blank the whole line is the key
    // and the value is empty.
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    auto e = errors_.find(key);
    // A failing key keeps its previous value.
    if (e != errors_.end()) {
        send(key + " !,E" + std::to_string(e->second) + "\r\n");
        return;
    }
    values_[key] = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    send(key + " +\r\n");
}

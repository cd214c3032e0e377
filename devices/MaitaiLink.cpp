/*
 * Talks to a laser in text lines packed into binary payloads, and simulates the laser's side of
 * that exchange. Commands pass through one routine that serializes them and keeps a minimum gap
 * between them. A poll sends four queries as a batch, parses the numbers out of the replies and
 * publishes them as globals; the motor limits it finds then bound the positions a user may post.
 * Polls can run in the background, and the destructor waits for them.
 */
#include "devices/MaitaiLink.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/Pref.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads the first number in a text, with commas as thousands separators: "800nm" gives 800, "-.5"
// gives -0.5 and "1,234.56" gives 1234.56. Text without a digit gives none.
std::optional<double> maitaiNumber(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    // Characters before the number are skipped; a minus sign directly before
    // the first digit (or its point) makes it negative.
    while (i < text.size() && !isDigit(text[i]) && !(text[i] == '.' && i + 1 < text.size() && isDigit(text[i + 1])))
        ++i;
    if (i == text.size())
        return std::nullopt;
    negative = i > 0 && text[i - 1] == '-';

    std::string collected;
    std::size_t cutAtPrevious = std::string::npos;  // collected length at the previous separator
    std::size_t previousSeparator = std::string::npos;
    bool pointSeen = false, commaSeen = false, anyDigit = false;
    int digitsSinceSeparator = 0;
    for (; i < text.size() && collected.size() < 49; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            // A fourth digit after a comma shows that the comma did not group thousands, so the
            // number ends before it: "1,2345" gives 1.
            if (commaSeen && previousSeparator != std::string::npos && digitsSinceSeparator >= 3) {
                collected.resize(cutAtPrevious);
                break;
            }
            collected += c;
            anyDigit = true;
            ++digitsSinceSeparator;
            continue;
        }
        if (c == ',' || c == '.') {
            if (c == '.' && pointSeen)
                break;
            // Separators must stand four characters apart, with three digits between them. In
            // "1,23.5" the distance is 3, so the text is cut back to "1".
            if (previousSeparator != std::string::npos && i - previousSeparator != 4) {
                collected.resize(cutAtPrevious);
                break;
            }
            cutAtPrevious = collected.size();
            previousSeparator = i;
            digitsSinceSeparator = 0;
            if (c == ',') {
                commaSeen = true;
            } else {
                pointSeen = true;
                collected += '.';
            }
            continue;
        }
        break;
    }
    // A cut can leave nothing although digits were seen: ".5,1" is cut back to the empty text
    // before its point.
    if (!anyDigit || collected.find_first_of("0123456789") == std::string::npos)
        return std::nullopt;
    const double v = std::strtod(collected.c_str(), nullptr);
    return negative ? -v : v;
}

std::vector<std::uint8_t> maitaiPayload(const std::string& line)
{
    // The length counts the newline but not the four zero bytes at the end: "WAV 800" has length 8
    // and makes a payload of 16 + 8 + 4 = 28 bytes.
    const std::uint32_t length = std::uint32_t(line.size() + 1);
    std::vector<std::uint8_t> p(16 + length + 4, 0);
    kv::storeLE32(p.data(), length);
    kv::storeLE32(p.data() + 4, 0);
    kv::storeLE32(p.data() + 8, std::uint32_t(MaitaiLink::kReplyBytes));
    kv::storeLE32(p.data() + 12, 10);
    std::memcpy(p.data() + 16, line.data(), line.size());
    p[16 + line.size()] = '\n';
    return p;
}

MaitaiLink::MaitaiLink() = default;
MaitaiLink::~MaitaiLink()
{
    // Background polls use this object, so it must outlive them. For the same reason a done
    // callback must not destroy the link: its own poll still counts as running and the wait would
    // not end.
    std::unique_lock<std::mutex> guard(pollLock_);
    pollEnded_.wait(guard, [this] { return pollsRunning_ == 0; });
}

void MaitaiLink::pollInBackground(std::function<void(int)> done)
{
    {
        std::lock_guard<std::mutex> guard(pollLock_);
        // Counted before the task is queued; otherwise the destructor could see zero while a poll
        // has yet to start.
        ++pollsRunning_;
    }
    kv::dispatch::globalAsync([this, done = std::move(done)] {
        const int st = poll();
        if (done)
            done(st);
        std::lock_guard<std::mutex> guard(pollLock_);
        ++pollsFinished_;
        --pollsRunning_;
        // Notified with the lock still held, so the destructor cannot finish and take pollEnded_
        // away during the call.
        pollEnded_.notify_all();
    });
}

std::vector<double> MaitaiLink::commandTimes() const
{
    std::lock_guard<std::mutex> g(timesLock_);
    return times_;
}

int MaitaiLink::command(const std::string& line, std::string& reply)
{
    reply.clear();
    if (!isConnected())
        return kLaserNotConnected;
    // Recursive because commandBatch already holds this lock when it calls here.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The gap runs from the end of the previous command: if that was at 10.000 s with a gap of
    // 0.01, a call at 10.004 sleeps 6 ms.
    const double wait = lastCommand_ + minimumGap - monotonicSeconds();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    const std::vector<std::uint8_t> payload = maitaiPayload(line);
    char data[kReplyBytes + 1] = {};
    std::int64_t length = kReplyBytes;
    {
        // The times have a lock of their own, so commandTimes need not wait for a command in
        // progress.
        std::lock_guard<std::mutex> g(timesLock_);
        times_.push_back(monotonicSeconds());
    }
    const std::int64_t status =
        SocketCommander::command(kCommandCode, payload.data(), std::int64_t(payload.size()), data, &length);
    // The length becomes an index, so it is held to the buffer, whose extra byte takes the
    // terminator of a full reply.
    length = std::clamp<std::int64_t>(length, 0, kReplyBytes);
    data[length] = 0;
    reply.assign(data, strnlen(data, std::size_t(length)));
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    lastCommand_ = monotonicSeconds();
    // A longer gap set beforehand therefore holds for one command only.
    minimumGap = 0.01;
    return int(status);
}

int MaitaiLink::commandBatch(std::vector<std::string>& lines)
{
    // Held across the whole batch so that no other thread's command gets in between. The first
    // failure ends it and leaves lines with the queries; replies replace them only when all
    // succeed.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<std::string> replies(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (int st = command(lines[i], replies[i]))
            return st;
    lines = std::move(replies);
    return 0;
}

bool MaitaiLink::pollDue(double now)
{
    if (!isConnected() || now - lastPoll_ < kPollInterval)
        return false;
    // Answering true also starts the next interval, whether or not the poll then succeeds.
    lastPoll_ = now;
    return true;
}

int MaitaiLink::poll()
{
    std::vector<std::string> q = {"READ:WAV?", "CONT:DSMPOS?", "CONT:SLMIN?", "CONT:SLMAX?"};
    if (int st = commandBatch(q))
        return st;
    const auto wav = maitaiNumber(q[0]);
    // An unreadable wavelength is published as 0, while the other three values keep their last
    // reading. "799.6nm" becomes 799.
    Global("MaitaiCurWavelen").setValue(kv::Value(int(wav ? std::trunc(*wav) : 0)));
    if (const auto pos = maitaiNumber(q[1]))
        Global("MaitaiCurMotorpos").setValue(kv::Value(*pos));
    if (const auto lo = maitaiNumber(q[2])) {
        Global("MaitaiMotorposMin").setValue(kv::Value(*lo));
        motorMin = *lo;
    }
    if (const auto hi = maitaiNumber(q[3])) {
        Global("MaitaiMotorposMax").setValue(kv::Value(*hi));
        motorMax = *hi;
    }
    return 0;
}

bool MaitaiLink::postWavelength(const std::string& fieldText)
{
    const auto v = maitaiNumber(fieldText);
    if (!v)
        return false;
    // Clamped before the conversion, so a huge entry cannot overflow the int.
    const int wav = int(std::trunc(std::clamp(*v, double(wavelengthMin), double(wavelengthMax))));
    wavelengthCue_.post(wav, [this](int w) {
        char line[32];
        std::snprintf(line, sizeof line, "WAV %d", w);
        std::string reply;
        command(line, reply);
    });
    // True means posted, not carried out: the command's status is dropped in the callback.
    return true;
}

bool MaitaiLink::postMotorPosition(const std::string& fieldText)
{
    const auto v = maitaiNumber(fieldText);
    if (!v)
        return false;
    // The limits are those of the last poll that could read them.
    const float pos = float(std::clamp(*v, motorMin, motorMax));
    motorCue_.post(pos, [this](float p) {
        char line[48];
        std::snprintf(line, sizeof line, "CONT:MTRMOV %.2f", double(p));
        std::string reply;
        command(line, reply);
    });
    return true;
}

// ---------------------------------------------------------------- simulator

void SimulatedMaitai::handleCommand(int connection)
{
    const std::int64_t n = std::int64_t(cmd.len_) - 8;
    if (n < 0 || n > 65536)
        return;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(n));
    // Waits for the whole payload, which may arrive in pieces; a short read drops the command
    // without an answer.
    if (n > 0 && ::recv(connection, payload.data(), std::size_t(n), MSG_WAITALL) != ssize_t(n))
        return;
    std::string line;
    if (payload.size() > 16) {
        // The sender's length is bounded by the bytes received and leaves out the trailing zeros.
        const std::size_t length = std::min<std::size_t>(kv::loadLE32(payload.data()), payload.size() - 16);
        line.assign(reinterpret_cast<const char*>(payload.data() + 16), length);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
    }
    while (holdReplies.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string answer;
    {
        // Taken only after any hold and released before the delay, so tests can read lines() while
        // a reply is pending.
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(line);
        payloads_.push_back(payload);
        if (line == "READ:WAV?")
            answer = std::to_string(wavelength) + "nm";
        else if (line == "CONT:DSMPOS?")
            answer = positionReply;
        else if (line == "CONT:SLMIN?")
            answer = motorMinReply;
        else if (line == "CONT:SLMAX?")
            answer = motorMaxReply;
        else if (line.rfind("WAV ", 0) == 0)
            wavelength = std::atoi(line.c_str() + 4);
    }
    if (replyDelaySeconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(replyDelaySeconds));
    std::vector<std::uint8_t> reply(8 + MaitaiLink::kReplyBytes, 0);
    kv::storeLE32(reply.data(), std::uint32_t(reply.size()));
    kv::storeLE32(reply.data() + 4, 0);
    answer += "\n";
    // Copies at most one byte less than the field, so the text stays zero-terminated.
    std::memcpy(reply.data() + 8, answer.data(), std::min<std::size_t>(answer.size(), MaitaiLink::kReplyBytes - 1));
    ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::vector<std::string> SimulatedMaitai::lines() const
{
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
}

std::vector<std::vector<std::uint8_t>> SimulatedMaitai::payloads() const
{
    std::lock_guard<std::mutex> g(lock_);
    return payloads_;
}

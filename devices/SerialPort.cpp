/*
 * Opens, configures, reads and writes serial lines, and finds the system's ports by index or
 * family. serialport handles a plain descriptor; SerialPort adds a USB link as a second transport,
 * the line settings, timed reads and an optional transcript window. Descriptors are opened
 * non-blocking, so a read returns at once and the waiting is done in readUntil() and
 * readUntilSilence() against the device clock. A recursive lock guards the handles, while
 * transcript work is queued to the main thread. Port lookup works on a sorted list that comes from
 * an installed lister or from a scan of the system.
 */
#include "devices/SerialPort.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "devices/DeviceClock.h"
#include "platform/dispatch.h"

namespace fs = std::filesystem;

// ---- serialport

serialport::~serialport()
{
    // The qualified name states that this class's own close() runs; a virtual call in a destructor
    // would not reach a derived class anyway.
    serialport::close();
}

void serialport::close()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (fd >= 0) {
        ::close(fd);
        // Resetting fd makes a second close do nothing, which matters because SerialPort's
        // destructor closes first and this class's destructor closes again.
        fd = -1;
    }
}

kvStatus serialport::readByte(unsigned char* byte)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (fd < 0)
        return 256;
    // An empty line, an error and a closed port all give 256, so callers need the clock to tell
    // "not yet" from "never".
    return ::read(fd, byte, 1) == 1 ? 0 : 256;
}

// length is both input and result: on return it holds the bytes that went out, so a write of 10
// that stops after 4 gives 256 with length 4.
kvStatus serialport::write(std::int64_t& length, const void* bytes)
{
    if (!serialport::isOpen()) {
        length = 0;
        return 256;
    }
    std::lock_guard<std::recursive_mutex> g(lock);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::int64_t sent = 0;
    if (charDelayMs < 1) {
        while (sent < length) {
            const ssize_t n = ::write(fd, p + sent, std::size_t(length - sent));
            if (n <= 0)
                break;
            sent += n;
        }
    } else {
        DeviceClock& clock = deviceClock();
        for (; sent < length; ++sent) {
            if (::write(fd, p + sent, 1) != 1)
                break;
            clock.sleepFor(charDelayMs * 0.001);
        }
    }
    const bool all = sent == length;
    length = sent;
    return all ? 0 : 256;
}

// ---- SerialPort

SerialPort::~SerialPort()
{
    SerialPort::close();
}

bool SerialPort::isOpen() const
{
    return fd >= 0 || (usbLink && usbLink->isOpen());
}

void SerialPort::close()
{
    // serialport::close() takes this lock again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> g(lock);
    serialport::close();
    usbLink.reset();
    if (transcript) {
        // Queued appends keep their own reference; the window goes when they are done.
        std::shared_ptr<TranscriptWindowT> t = std::move(transcript);
        kv::dispatch::async([t] { t->setVisible(false); });
    }
}

kvStatus SerialPort::readByte(unsigned char* byte)
{
    kvStatus st;
    if (fd >= 0) {
        st = serialport::readByte(byte);
    } else {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!usbLink || !usbLink->isOpen())
            return 256;
        // The USB read does its own waiting, unlike the descriptor's. A failed transfer gives 1,
        // while a link that is not open gives 256.
        int moved = 0;
        st = usbLink->bulkRead(byte, 1, 2000, moved) == 0 && moved == 1 ? 0 : 1;
    }
    if (st == 0)
        logTranscript(1, byte);
    return st;
}

kvStatus SerialPort::write(std::int64_t& length, const void* bytes)
{
    if (!isOpen()) {
        length = 0;
        return 256;
    }
    kvStatus st;
    if (fd >= 0) {
        st = serialport::write(length, bytes);
    } else {
        std::lock_guard<std::recursive_mutex> g(lock);
        int moved = 0;
        // The link takes an int count, so the length is capped before the cast. A transfer counts
        // only when it moved the whole length; otherwise length becomes 0 and the transcript gets
        // nothing.
        const int n = int(std::min<std::int64_t>(length, 1 << 30));
        if (usbLink->bulkWrite(static_cast<const unsigned char*>(bytes), n, 2000, moved) == 0 && moved == length) {
            st = 0;
        } else {
            length = 0;
            st = 256;
        }
    }
    logTranscript(length, bytes);
    return st;
}

namespace {

bool containsNoCase(const std::string& s, const char* what)
{
    std::string a = s, b = what;
    for (char& c : a)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

bool contains(const std::string& s, const char* what)
{
    return s.find(what) != std::string::npos;
}

int openNonBlocking(const std::string& path)
{
    // O_NONBLOCK lets drainInput() stop at an empty line and keeps the open from waiting for a
    // carrier. O_NOCTTY keeps the port from becoming the process's controlling terminal, and
    // O_CLOEXEC keeps it out of programs the process starts.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Rates must match exactly: 19200 gives B19200, while 19201 gives B0, which configureLine()
// refuses because setting B0 asks the line to hang up.
speed_t speedFor(int baud)
{
    static const std::pair<int, speed_t> speeds[] = {
        {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& [b, s] : speeds)
        if (b == baud)
            return s;
    return B0;
}

} // namespace

// Takes the path that really opened, since the name decides between two setups. It needs an open
// fd and reads the port's fields, so they must be set before open().
kvStatus SerialPort::configureLine(const std::string& path)
{
    termios t{};
    if (containsNoCase(path, "SIUNGBSB") || containsNoCase(path, "usbserial-")) {
        // A fast USB adaptor: 115200 with hardware flow control, whatever baudRate says.
        if (::tcgetattr(fd, &t) != 0)
            return 256;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // The flags are added to what the line already has, so dataBits, stopBits and parity have
        // no effect in this branch.
        t.c_cflag |= CREAD | CLOCAL | CRTSCTS;
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ISIG);
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_oflag &= ~tcflag_t(OPOST);
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : 256;
    }
    if (::tcgetattr(fd, &t) != 0)
        return 256;
    ::cfmakeraw(&t);
    const speed_t sp = speedFor(baudRate);
    if (sp == B0)
        return 256;
    ::cfsetispeed(&t, sp);
    ::cfsetospeed(&t, sp);
    // The control flags are built from nothing; a dataBits value other than 5, 6 or 7 means 8.
    tcflag_t c = dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    if (stopBits == 2)
        c |= CSTOPB;
    c |= CREAD | CLOCAL;
    if (parity == 2)
        c |= PARENB;
    else if (parity == 1)
        c |= PARENB | PARODD;
    if (rtsCts || ctsOutput)
        c |= CRTSCTS;
    // The speed set above lives in these same flags, so its bits must be carried over or the rate
    // would be lost.
    t.c_cflag = c | (t.c_cflag & (CBAUD | CBAUDEX));
    // This has to follow cfmakeraw(), which clears IXON.
    if (xonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : 256;
}

// Tries the requested path first. If that fails and the name contains "USA", the listed "USA"
// ports ending in the same character are tried in order, so a request ending in "1" can open
// another "USA" port ending in "1". A failed configuration closes the descriptor again, so an
// error leaves nothing open.
kvStatus SerialPort::open(const std::string& requested)
{
    close();
    std::lock_guard<std::recursive_mutex> g(lock);
    std::string path = requested;
    fd = openNonBlocking(path);
    if (fd < 0) {
        const std::vector<std::string> list = listSerialPorts();
        if (list.empty())
            return 256;
        if (!contains(requested, "USA") || requested.empty())
            return kStatusNoMatchingSerialPort;
        for (const std::string& p : list) {
            if (!contains(p, "USA") || p.empty() || p.back() != requested.back())
                continue;
            fd = openNonBlocking(p);
            if (fd >= 0) {
                path = p;
                break;
            }
        }
        if (fd < 0)
            return kStatusNoMatchingSerialPort;
    }
    if (kvStatus st = configureLine(path)) {
        serialport::close();
        return st;
    }
    return 0;
}

kvStatus SerialPort::openWithTranscript(const std::string& path, bool showTranscript)
{
    kvStatus st = open(path);
    if (st == 0 && showTranscript) {
        // The window is made after open(), because open() begins with close(), which drops the
        // transcript.
        transcript = std::make_shared<TranscriptWindowT>();
        char title[600];
        std::snprintf(title, sizeof title, "serial port %s", path.c_str());
        // The queued call holds its own reference and a string copy of the title, since the array
        // is gone when this function returns.
        std::shared_ptr<TranscriptWindowT> t = transcript;
        const std::string text = title;
        kv::dispatch::async([t, text] { t->openWindow(windowRect(100, 100, 200, 300), text, true); });
    }
    return st;
}

std::optional<std::string> SerialPort::openPortIndex(int portIndex, bool showTranscript)
{
    std::string path;
    if (findSerialPort(portIndex, path) != 0)
        return std::nullopt;
    if (openWithTranscript(path, showTranscript) != 0)
        return std::nullopt;
    return path;
}

kvStatus SerialPort::vsendf(const char* format, va_list args)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args); // longer output is cut at 511
    // The length is taken from the text, so a zero byte produced by the format ends what is sent.
    std::int64_t n = std::int64_t(std::strlen(buf));
    return write(n, buf);
}

kvStatus SerialPort::sendf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const kvStatus st = vsendf(format, args);
    va_end(args);
    return st;
}

kvStatus SerialPort::sendString(const std::string& text)
{
    // Sends up to the first zero byte, even when the string is longer.
    std::int64_t n = std::int64_t(std::strlen(text.c_str()));
    return write(n, text.data());
}

// Returns 0 with the text before the terminator, so "1SHUT1 IN\r\n" gives "1SHUT1 IN"; at the
// deadline it returns 268 with what came so far. A null or empty terminator never matches, so such
// a call collects until the deadline. Bytes beyond kReplyLimit are read but dropped, and a
// terminator among them is not seen.
kvStatus SerialPort::readUntil(cstring& reply, const char* terminator, double timeoutMs)
{
    reply.clear();
    DeviceClock& clock = deviceClock();
    const double deadline = clock.now() + timeoutMs * 0.001;
    const std::string term = terminator ? terminator : "";
    std::string got;
    for (;;) {
        // Checking the deadline on each round also ends the wait when bytes keep coming without a
        // terminator.
        if (clock.now() >= deadline) {
            reply.assignBytes(got.data(), std::int64_t(got.size()));
            return 268;
        }
        unsigned char b;
        if (readByte(&b) == 0) {
            if (got.size() < kReplyLimit)
                got.push_back(char(b));
            if (!term.empty() && got.size() >= term.size() &&
                got.compare(got.size() - term.size(), term.size(), term) == 0)
                break;
            continue;
        }
        // Nothing waiting: block on the line until a byte comes or the deadline.
        if (fd >= 0)
            clock.waitReadable(fd, deadline);
        else if (!(usbLink && usbLink->isOpen()))
            clock.sleepUntil(deadline);
    }
    got.resize(got.size() - std::min(term.size(), got.size()));
    reply.assignBytes(got.data(), std::int64_t(got.size()));
    return 0;
}

// Two limits run side by side: quiet moves on with each burst, cap stays fixed. With 100 ms of
// silence and a 2000 ms cap, bytes at 0, 80 and 150 ms end the read at about 250 ms. Bytes past
// capBytes are dropped but still count as activity. The text is appended, so the caller clears
// reply first.
void SerialPort::readUntilSilence(std::string* reply, double silenceMs, double capMs, std::size_t capBytes)
{
    DeviceClock& clock = deviceClock();
    const double cap = clock.now() + capMs * 0.001;
    double quiet = clock.now() + silenceMs * 0.001;
    for (;;) {
        unsigned char b;
        bool any = false;
        while (clock.now() < cap && readByte(&b) == 0) {
            any = true;
            if (reply && reply->size() < capBytes)
                reply->push_back(char(b));
        }
        const double now = clock.now();
        if (any)
            quiet = now + silenceMs * 0.001;
        if (now >= cap || now >= quiet)
            return;
        if (fd >= 0)
            clock.waitReadable(fd, std::min(quiet, cap));
        else if (!(usbLink && usbLink->isOpen()))
            return;
    }
}

// Takes what is already waiting without blocking; it works on a descriptor only and leaves a USB
// link alone. Without a target the bytes are dropped, though readByte() still shows them in the
// transcript.
void SerialPort::drainInput(std::string* into)
{
    unsigned char b;
    // A peer that floods the line cannot keep the reader here for ever.
    for (int i = 0; i < 65536 && fd >= 0 && readByte(&b) == 0; ++i)
        if (into && into->size() < kReplyLimit)
            into->push_back(char(b));
}

void SerialPort::logTranscript(std::int64_t length, const void* bytes)
{
    std::shared_ptr<TranscriptWindowT> t = transcript;
    if (!t || length <= 0 || !bytes)
        return;
    // The bytes are copied because the caller's buffer may be gone when the main thread runs the
    // append.
    std::string text(static_cast<const char*>(bytes), std::size_t(length));
    std::replace(text.begin(), text.end(), '\n', '\r');
    // The text view belongs to the main thread.
    kv::dispatch::async([t, text] { t->appendCText(true, true, text.c_str()); });
}

// ---- the system's ports

namespace {

// Guards lister and simulatedFolder. It is not recursive, so code holding it must not call
// simulatedSerialFolder().
std::mutex listerLock;
std::function<std::vector<std::string>()> lister;
std::string simulatedFolder;

std::vector<std::string> systemSerialPorts()
{
    std::vector<std::string> out;
    // Keeps a device from being listed twice: when a by-id name resolves to /dev/ttyUSB0, the scan
    // of /dev below leaves ttyUSB0 out and the by-id name stands for it.
    std::set<std::string> linked; // nodes a by-id name points to
    std::error_code ec;
    const fs::path byId = "/dev/serial/by-id";
    if (fs::is_directory(byId, ec))
        for (const fs::directory_entry& e : fs::directory_iterator(byId, ec)) {
            out.push_back(e.path().string());
            const fs::path target = fs::canonical(e.path(), ec);
            if (!ec)
                linked.insert(target.string());
        }
    for (const fs::directory_entry& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        if ((name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) && !linked.count(e.path().string()))
            out.push_back(e.path().string());
    }
    const std::string sim = simulatedSerialFolder();
    if (!sim.empty() && fs::is_directory(sim, ec))
        for (const fs::directory_entry& e : fs::directory_iterator(sim, ec))
            if (fs::exists(e.path(), ec)) // a simulator that went away leaves a dead link
                out.push_back(e.path().string());
    return out;
}

} // namespace

std::vector<std::string> listSerialPorts()
{
    // The lister is copied and then called with the lock released, because the system scan takes
    // the same lock through simulatedSerialFolder() and would deadlock.
    std::function<std::vector<std::string>()> l;
    {
        std::lock_guard<std::mutex> g(listerLock);
        l = lister;
    }
    std::vector<std::string> out = l ? l() : systemSerialPorts();
    // findSerialPort() counts through this order, so sorting keeps an index on the same port while
    // the set of names stays the same.
    std::sort(out.begin(), out.end());
    return out;
}

void setSerialPortLister(std::function<std::vector<std::string>()> l)
{
    std::lock_guard<std::mutex> g(listerLock);
    lister = std::move(l);
}

// A folder that was set wins, then the user's runtime directory, then a /tmp name with the user
// id, which keeps users' folders apart. Setting an empty folder brings the default back.
std::string simulatedSerialFolder()
{
    {
        std::lock_guard<std::mutex> g(listerLock);
        if (!simulatedFolder.empty())
            return simulatedFolder;
    }
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run)
        return std::string(run) + "/kelvdesk-serial";
    return "/tmp/kelvdesk-serial-" + std::to_string(::getuid());
}

void setSimulatedSerialFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(listerLock);
    simulatedFolder = folder;
}

// -1 and -2 each pick a family of adaptor names and 0 or more picks "USA" ports; other negative
// values match nothing.
bool serialPathMatchesIndexFamily(const std::string& path, int portIndex)
{
    if (portIndex == -1)
        return contains(path, "tty.usbserial") || contains(path, "tty.PL2303G-USB") || contains(path, "ttyUSB") ||
               contains(path, "FTDI") || contains(path, "Prolific");
    if (portIndex == -2)
        return contains(path, "usbmodem") || contains(path, "ttyACM") || contains(path, "Arduino");
    return portIndex >= 0 && contains(path, "USA");
}

kvStatus findSerialPort(int portIndex, std::string& path)
{
    const std::vector<std::string> list = listSerialPorts();
    if (list.empty())
        return errorf("No serial port was found.  Check if device driver for USB-serial is properly installed.");
    int seen = 0;
    for (const std::string& p : list) {
        if (!serialPathMatchesIndexFamily(p, portIndex))
            continue;
        // A negative index takes the first match without counting. For index 1 the first match
        // compares 0 and raises seen to 1, and the second match is taken. path is left as it was
        // when nothing matches.
        if (portIndex < 0 || seen++ == portIndex) {
            path = p;
            return 0;
        }
    }
    return errorf("No matching serial port was found. Check if USB-serial is properly installed.");
}

#pragma once
// The serial line of every serial instrument.
//
// serialport is a line on a POSIX descriptor (termios): line settings, a
// recursive lock around every read and write, and an optional pause after each
// written byte for slow controllers. SerialPort adds opening by path with the
// adaptor's line settings and a fallback among the system's serial devices,
// opening by port index, a transcript window of all traffic, a formatted
// command sender, a reader that collects bytes until a terminator, and an
// alternative USB bulk link used when no descriptor is open.
//
// Port paths on Linux: the system's serial devices are the names under
// /dev/serial/by-id (which carry the adaptor's maker and model, as the Mac's
// device names do), the /dev/ttyUSB* and /dev/ttyACM* nodes no such name
// points to, and the entries of the simulated-port folder, where simulated
// instruments publish their pseudo-terminals under Mac-style names. Port
// indexes pick by family: -1 a USB-serial adaptor ("tty.usbserial",
// "tty.PL2303G-USB", or on Linux "ttyUSB", "FTDI", "Prolific"), -2 a USB modem
// such as an Arduino ("usbmodem", or "ttyACM", "Arduino"), n >= 0 the (n+1)-th
// Keyspan "USA" adaptor.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/MyTextEditWindow.h"
#include "foundation/cstring.h"
#include "platform/status.h"

inline constexpr kvStatus kStatusNoMatchingSerialPort = 281;

class serialport {
public:
    serialport() = default;
    virtual ~serialport();
    serialport(const serialport&) = delete;
    serialport& operator=(const serialport&) = delete;

    virtual bool isOpen() const { return fd >= 0; }
    virtual void close();
    // 0 when a byte was read; 256 when none is waiting (the descriptor does not block) or the port is closed.
    virtual kvStatus readByte(unsigned char* byte);
    // Writes length bytes: 0 when all went out, else 256. With charDelayMs >= 1
    // one byte at a time, each followed by that pause.
    virtual kvStatus write(std::int64_t& length, const void* bytes);

    std::int32_t baudRate = 9600;
    std::int32_t stopBits = 0;   // 2: two stop bits
    std::int32_t parity = 0;     // 1 odd, 2 even
    std::int32_t dataBits = 8;   // 5, 6, 7; else 8
    bool xonXoff = false;
    bool rtsCts = false;
    bool ctsOutput = false;      // Linux has RTS/CTS only as a pair: taken as rtsCts
    bool dtrInput = false;       // no DTR flow control on Linux: ignored
    std::int32_t charDelayMs = 0;
    int fd = -1;                 // -1: closed
    std::recursive_mutex lock;
};

// A USB bulk link: the transport of an adaptor reached without a serial driver.
class SerialUsbLink {
public:
    virtual ~SerialUsbLink() = default;
    virtual bool isOpen() const = 0;
    // Moves up to length bytes; answers 0 on success with `moved` set.
    virtual int bulkRead(unsigned char* bytes, int length, int timeoutMs, int& moved) = 0;
    virtual int bulkWrite(const unsigned char* bytes, int length, int timeoutMs, int& moved) = 0;
};

class SerialPort : public serialport {
public:
    // The transcript of the traffic; it closes without asking.
    class TranscriptWindowT : public MyTextEditWindow {
    public:
        kvStatus askSaveOnClose(bool) override { return 0; }
    };

    SerialPort() = default;
    ~SerialPort() override;

    bool isOpen() const override;
    // Closes the descriptor, releases the USB link and closes the transcript window.
    void close() override;
    kvStatus readByte(unsigned char* byte) override;
    kvStatus write(std::int64_t& length, const void* bytes) override;

    // Opens the path read-write and non-blocking, or a "USA" device with the same
    // last character; configures the line. 0, 256 or 281.
    kvStatus open(const std::string& path);
    kvStatus openWithTranscript(const std::string& path, bool showTranscript);
    // Opens the device of a port index; its path, or none on failure (the
    // lookup's message is pending then).
    std::optional<std::string> openPortIndex(int portIndex, bool showTranscript);

    // printf-style; the output is cut at 511 characters. The write's status.
    kvStatus sendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    kvStatus vsendf(const char* format, va_list args);
    // Writes a C string (strlen of it).
    kvStatus sendString(const std::string& text);

    // Collects bytes into reply until it contains the terminator (which is cut
    // off) or the time-out passes: 0, or 268 with what came so far. Between
    // bytes the reader blocks on the descriptor, never spinning; at most
    // kReplyLimit bytes are kept.
    kvStatus readUntil(cstring& reply, const char* terminator, double timeoutMs);
    static constexpr std::size_t kReplyLimit = 4096;

    // Reads until silenceMs pass without a byte, at most capMs in all and
    // capBytes kept (the rest is drained and dropped). The bytes go to reply
    // when given.
    void readUntilSilence(std::string* reply, double silenceMs, double capMs = 2000, std::size_t capBytes = 4096);
    // Appends every byte already waiting (without waiting) to `into`, when given.
    void drainInput(std::string* into);

    // Appends the bytes to the transcript when it exists, line feeds turned into
    // carriage returns; on the main thread (queued from any other).
    void logTranscript(std::int64_t length, const void* bytes);

    std::shared_ptr<TranscriptWindowT> transcript; // none until opened with one
    std::unique_ptr<SerialUsbLink> usbLink;

private:
    kvStatus configureLine(const std::string& path);
};

// The system's serial device paths, sorted by plain string comparison.
std::vector<std::string> listSerialPorts();
// Replaces the listing (tests; none: back to the system's).
void setSerialPortLister(std::function<std::vector<std::string>()> lister);
// Where simulated instruments publish their ports: $XDG_RUNTIME_DIR/kelvdesk-serial
// (or the folder set here).
std::string simulatedSerialFolder();
void setSimulatedSerialFolder(const std::string& folder);

// Whether a path belongs to the family of a port index (see above).
bool serialPathMatchesIndexFamily(const std::string& path, int portIndex);
// The device path of a port index: 0, or 266 with the pending message
// "No serial port was found.  Check if device driver for USB-serial is
// properly installed." or "No matching serial port was found. Check if
// USB-serial is properly installed.".
kvStatus findSerialPort(int portIndex, std::string& path);

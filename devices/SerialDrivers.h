#pragma once
// Instruments that are serial ports with a command set of their own: the
// stepping-motor stage of the deflector scanner's z axis, the acousto-optic
// modulator's RF driver and the micromanipulator controller.
#include <string>

#include "devices/SerialPort.h"

class SigmaStageController : public SerialPort {
public:
    // "M:1+P<n>\r\nG\r\n" or "M:1-P<n>\r\nG\r\n": axis 1 by n steps, then go.
    kvStatus moveRelative(int steps);
    // Asks "!:\r\n" until the stage answers ready ("R"): 0; 268 after 20 s;
    // 256 when the port is closed.
    kvStatus waitReady();
    // Shown in the deflector window when the stage is ready (the last commanded position).
    std::function<void()> onReady;
};

class AOMdriver : public SerialPort {
public:
    AOMdriver() { baudRate = 19200; }
    // Opens the second "USA" port at 19200 baud and sends the start-up
    // commands "i" 0, "x" 1 and "o" 1. The lookup's or the open's status.
    kvStatus open();
    using SerialPort::open;
    // Writes the command; with a value, waits 100 ms, writes the value and a
    // carriage return; then reads until 100 ms pass without a byte (at most 2 s
    // and 4096 bytes), into reply when given. The status of the command's write.
    kvStatus sendCommand(const char* command, const char* value, std::string* reply);

    // The deflector window's settings: the frequency clamped to 120..167 MHz
    // ("f" with "%.3f\r"), the power level to 1..63 ("p" with "%d\r").
    kvStatus setFrequency(double mhz);
    kvStatus setPower(int level);
    // "s": the reply's "l1 F=%f P=%f"; 0 when both numbers were read, else 256.
    kvStatus readStatus(double& frequency, double& power);
};

class SutterMP285 : public SerialPort {
public:
    SutterMP285();
    std::int32_t state = 0;
    double lastTime;
    double value = 0;
    double lastTime2;
    std::int64_t position[2] = {0, 0};
    bool busy = false;
};

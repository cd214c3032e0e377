/*
 * Builds the command text of serial instruments on top of SerialPort and reads their answers. The
 * stage is asked again and again until it reports ready, while the modulator driver's commands go
 * through sendCommand(), which takes in whatever comes back until the line falls silent. Waits and
 * time limits run on the shared device clock.
 */
#include "devices/SerialDrivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/DeviceClock.h"

// ---- stage

kvStatus SigmaStageController::moveRelative(int steps)
{
    // Widening before labs() keeps the most negative int in range where long is wider than int;
    // -250 sends "M:1-P250" and 0 sends "M:1+P0".
    const long n = std::labs(long(steps));
    return sendf("M:1%cP%ld\r\nG\r\n", steps >= 0 ? '+' : '-', n);
}

kvStatus SigmaStageController::waitReady()
{
    if (!isOpen())
        return 256;
    // An "R" left over from an earlier answer would otherwise count as ready.
    drainInput(nullptr);
    DeviceClock& clock = deviceClock();
    const double start = clock.now();
    for (;;) {
        std::string reply;
        const double sent = clock.now();
        sendString("!:\r\n");
        // Collect what comes within 30 ms of the question.
        const double until = sent + 0.030;
        for (;;) {
            unsigned char b;
            while (readByte(&b) == 0)
                if (reply.size() < kReplyLimit)
                    reply.push_back(char(b));
            if (clock.now() >= until)
                break;
            if (fd >= 0)
                clock.waitReadable(fd, until);
            else
                clock.sleepUntil(until);
        }
        if (reply.find('R') != std::string::npos) {
            if (onReady)
                onReady();
            return 0;
        }
        if (clock.now() - start >= 20.0)
            return 268;
    }
}

// ---- modulator driver

kvStatus AOMdriver::open()
{
    // Closing before the lookup means a failed lookup leaves no earlier port open.
    close();
    baudRate = 19200;
    std::string path;
    if (kvStatus st = findSerialPort(1, path))
        return st;
    if (kvStatus st = openWithTranscript(path, false))
        return st;
    sendCommand("i", "0", nullptr);
    sendCommand("x", "1", nullptr);
    sendCommand("o", "1", nullptr);
    return 0;
}

kvStatus AOMdriver::sendCommand(const char* command, const char* value, std::string* reply)
{
    const kvStatus st = sendString(command ? command : "");
    if (value) {
        deviceClock().sleepFor(0.100);
        sendString(value);
        sendString("\r");
    }
    if (reply)
        reply->clear();
    readUntilSilence(reply, 100);
    return st;
}

kvStatus AOMdriver::setFrequency(double mhz)
{
    const double f = std::clamp(mhz, 120.0, 167.0);
    char value[64];
    std::snprintf(value, sizeof value, "%.3f\r", f);
    return sendCommand("f", value, nullptr);
}

kvStatus AOMdriver::setPower(int level)
{
    char value[32];
    std::snprintf(value, sizeof value, "%d\r", std::clamp(level, 1, 63));
    return sendCommand("p", value, nullptr);
}

kvStatus AOMdriver::readStatus(double& frequency, double& power)
{
    std::string reply;
    if (kvStatus st = sendCommand("s", nullptr, &reply))
        return st;
    // Text before "l1" is skipped, and the caller's two numbers keep their old values unless both
    // are read.
    const std::size_t at = reply.find("l1");
    if (at == std::string::npos)
        return 256;
    float f = 0, p = 0;
    // The reply is a bounded, terminated copy of what came.
    if (std::sscanf(reply.c_str() + at, "l1 F=%f P=%f", &f, &p) != 2)
        return 256;
    frequency = f;
    power = p;
    return 0;
}

// ---- manipulator

SutterMP285::SutterMP285() : lastTime(deviceClock().now()), lastTime2(deviceClock().now())
{
    // With a delay of 1 or more, write() sends byte by byte and sleeps after each, so 10 bytes
    // take at least 20 ms.
    charDelayMs = 2;
}

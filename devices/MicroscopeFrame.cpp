/*
 * Speaks the frame's line protocol over one serial port and turns hand-switch presses into moves
 * of the frame's parts. query() and command() both wait out the pacing interval, take the element
 * lock, save waiting bytes in rxBuffer, send one line and read lines until one repeats the unit
 * and name. Lines that answer something else land in rxBuffer too, where idle() looks for status
 * notifications. A press that arrives in the middle of a request is therefore still handled on a
 * later pass.
 */
#include "devices/MicroscopeFrame.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/DeviceClock.h"
#include "foundation/Pref.h"

MicroscopeController::MicroscopeController() : DeviceElement(false)
{
    // These settings must stand before openDevice(), since the port applies them while opening;
    // parity 2 means even.
    port.baudRate = 19200;
    port.parity = 2;
    for (DeviceElement* e : {static_cast<DeviceElement*>(&turretA), static_cast<DeviceElement*>(&turretB),
                             static_cast<DeviceElement*>(&lampElement), static_cast<DeviceElement*>(&switchElement),
                             static_cast<DeviceElement*>(&focusModeElement)}) {
        e->parent = this;
        children.appendCopy(e);
    }
}

MicroscopeController::~MicroscopeController()
{
    disconnect();
}

kvStatus MicroscopeController::openDevice()
{
    if (portPath.empty())
        return 256;
    return port.open(portPath);
}

void MicroscopeController::closeDevice()
{
    port.close();
}

void MicroscopeController::pace()
{
    DeviceClock& clock = deviceClock();
    // lastMoveTime is when the last request went out: with the default 50 ms, one sent at 10.000 s
    // holds the next until 10.050 s.
    clock.sleepUntil(lastMoveTime + commandIntervalMs() * 0.001);
}

void MicroscopeController::keepInRx(const std::string& bytes)
{
    if (bytes.empty())
        return;
    std::string all = std::string(rxBuffer.text()) + bytes;
    if (std::int64_t(all.size()) > kRxLimit)
        all.erase(0, all.size() - std::size_t(kRxLimit));
    rxBuffer.assignBytes(all.data(), std::int64_t(all.size()));
}

void MicroscopeController::drainToRx()
{
    std::string waiting;
    port.drainInput(&waiting);
    keepInRx(waiting);
}

kvStatus MicroscopeController::query(const char* name, cstring& reply, int unit)
{
    pace();
    std::lock_guard<std::recursive_mutex> g(lockObject());
    // Emptying the line first keeps late answers to earlier requests from being taken for this
    // one's, and saves notifications for idle().
    drainToRx();
    char pattern[128];
    std::snprintf(pattern, sizeof pattern, "%d%s", unit, name);
    DeviceClock& clock = deviceClock();
    kvStatus st = port.sendf("%s?\r\n", pattern);
    lastMoveTime = clock.now();
    moveDuration = 0;
    if (st != 0)
        return st;
    const double asked = clock.now();
    cstring line;
    for (;;) {
        if ((st = port.readUntil(line, "\r\n", 500)) != 0)
            return st;
        const std::string l = line.text();
        const std::size_t at = l.find(pattern);
        if (at != std::string::npos) {
            keepInRx(l.substr(0, at));
            // "1SHUT1 IN" matches "1SHUT1" at 0, so the value starts at 7 and is "IN"; a line
            // ending with the name gives an empty value.
            const std::size_t from = at + std::strlen(pattern) + 1; // past the blank
            const std::string value = from < l.size() ? l.substr(from) : std::string();
            reply.assignBytes(value.data(), std::int64_t(value.size()));
            return 0;
        }
        keepInRx(l + "\r\n");
        if (clock.now() - asked > 5.0)
            return 268;
    }
}

kvStatus MicroscopeController::command(const char* name, const char* argument, int unit, cstring* replyLine)
{
    pace();
    std::lock_guard<std::recursive_mutex> g(lockObject());
    drainToRx();
    char pattern[128];
    std::snprintf(pattern, sizeof pattern, "%d%s ", unit, name);
    DeviceClock& clock = deviceClock();
    kvStatus st = port.sendf("%s%s\r\n", pattern, argument ? argument : "");
    lastMoveTime = clock.now();
    moveDuration = 0;
    if (st != 0)
        return st;
    const double asked = clock.now();
    cstring own;
    cstring& line = replyLine ? *replyLine : own;
    for (;;) {
        if ((st = port.readUntil(line, "\r\n", 5000)) != 0)
            return st;
        const std::string l = line.text();
        const std::size_t at = l.find(pattern);
        if (at != std::string::npos) {
            keepInRx(l.substr(0, at));
            // The pattern ends in a blank, so the verdict comes next: "1SHUT1 +" gives 0 and
            // "1SHUT1 !,E21" gives 21.
            const std::size_t after = at + std::strlen(pattern);
            if (after < l.size() && l[after] == '+')
                return 0;
            const std::size_t e = l.find("!,E", after);
            if (e != std::string::npos)
                return std::strtol(l.c_str() + e + 3, nullptr, 10);
            return 1;
        }
        keepInRx(l + "\r\n");
        if (clock.now() - asked > 5.0)
            return 268;
    }
}

void MicroscopeController::toggle(DeviceElement& e)
{
    e.moveToPosition(e.currentPosition == 0 ? 1 : 0, true, 0, 0);
}

void MicroscopeController::idle()
{
    // The lock is recursive, so the queries and commands below can take it again on this thread.
    std::unique_lock<std::recursive_mutex> g(lockObject(), std::try_to_lock);
    if (!g.owns_lock() || !connected)
        return;
    drainToRx();
    std::string rx = rxBuffer.text();
    const std::size_t at = rx.find("1SW ");
    if (at == std::string::npos)
        return;
    // The status word: hexadecimal digits after the blank, at most eight of them.
    std::size_t p = at + 4, q = p;
    while (q < rx.size() && q - p < 8 && std::isxdigit(static_cast<unsigned char>(rx[q])))
        ++q;
    const unsigned long s = std::strtoul(rx.substr(p, q - p).c_str(), nullptr, 16);
    // Removing the text through "1SW" stops the word from being handled twice; a second
    // notification stays for the next pass. The buffer is written back before acting, because the
    // requests below append to it and a later write would lose their bytes.
    rx.erase(0, at + 3);
    rxBuffer.assignBytes(rx.data(), std::int64_t(rx.size()));

    if (s & 1u)
        toggle(switchElement);
    if (s & 2u)
        toggle(lampElement);
    if (s & (8u | 16u))
        lampElement.moveTo(lampElement.currentValue + ((s & 16u) ? -6.0f : 6.0f), 0, false);
    if (s & (0x100u | 0x400u)) {
        // The move's acknowledgement is not awaited here and ends up in rxBuffer. STOP follows
        // once the key is released, the status word changes in another way or a query fails. If
        // both directions are set, near wins.
        const bool near = s & 0x100u;
        if (port.sendf("%dMOV %s,3000000\r\n", 2, near ? "N" : "F") == 0) {
            cstring reply;
            // While the same jog key is held the frame reports it in "SW".
            while (query("SW", reply, 1) == 0 &&
                   std::strtoul(reply.text(), nullptr, 16) == (near ? 256ul : 1024ul)) {
            }
        }
        command("STOP", "", 2, nullptr);
    }
    if (s & 0x200u) {
        toggle(focusModeElement);
        Pref(kv::Value("DialogFocusControl_focusFineCoarse")).setValue(kv::Value(focusModeElement.currentPosition));
    }
    if (s & 0x3F0000u) {
        // The lowest set bit wins: bit 18 gives position 2, and bit 21 alone leaves 5.
        int pos = 5;
        for (int b = 16; b <= 20; ++b)
            if (s & (1u << b)) {
                pos = b - 16;
                break;
            }
        turretB.moveToPosition(pos, true, 0, 0);
    }
    for (const char* shutter : {"SHUT1", "SHUT2"}) {
        const unsigned bit = shutter[4] == '1' ? (1u << 23) : (1u << 24);
        if (!(s & bit))
            continue;
        cstring reply;
        if (query(shutter, reply, 1) == 0)
            command(shutter, std::strcmp(reply.text(), "IN") == 0 ? "OUT" : "IN", 1, nullptr);
    }
    if (s & (1u << 25)) {
        cstring reply;
        if (query("BPORT", reply, 1) == 0)
            command("BPORT", std::strcmp(reply.text(), "OPEN") == 0 ? "CLOSE" : "OPEN", 1, nullptr);
    }
    if (s & 0xFC000000u) {
        // Here the highest set bit wins: bit 29 gives position 3, and bit 26 alone leaves 0.
        int pos = 0;
        for (int b = 31; b >= 27; --b)
            if (s & (1u << b)) {
                pos = b - 26;
                break;
            }
        turretA.moveToPosition(pos, true, 0, 0);
    }
}

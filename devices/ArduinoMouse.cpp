/*
 * Turns the bytes a board sends over a serial port into mouse events for registered receivers. A
 * background thread calls periodic about every 100 ms; it gathers bytes in rxBytes, looks for the
 * 0x40 that starts a five-byte packet, and delivers each decoded packet. receiversLock_ guards the
 * list only briefly, while deliveryLock_ is held through a whole delivery so that removal can wait
 * for it.
 */
#include "devices/ArduinoMouse.h"

#include <algorithm>
#include <chrono>

ArduinoMouse* ArduinoMouse::watcher()
{
    static std::mutex lock;
    static ArduinoMouse* shared = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!shared) {
        ArduinoMouse* m = new ArduinoMouse;
        // A failed start is not remembered: the caller gets null and the next call tries again.
        if (m->init())
            shared = m; // lives for the rest of the run
        else
            delete m;
    }
    return shared;
}

ArduinoMouse::ArduinoMouse()
{
    port.baudRate = 115200;
}

ArduinoMouse::~ArduinoMouse()
{
    stopPolling();
}

bool ArduinoMouse::init()
{
    port.baudRate = 115200;
    if (!port.openPortIndex(-2, false))
        return false;
    startPolling();
    return true;
}

kvStatus ArduinoMouse::openPath(const std::string& path)
{
    // Only opens the port; unlike init it does not start the polling.
    port.baudRate = 115200;
    return port.open(path);
}

void ArduinoMouse::startPolling()
{
    if (loop_.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(loopLock_);
        pollingStopFlag_ = false;
    }
    loop_ = std::thread([this] {
        std::unique_lock<std::mutex> g(loopLock_);
        while (!pollingStopFlag_) {
            const auto start = std::chrono::steady_clock::now();
            // Released during the poll, so stopPolling can set its flag without waiting for the
            // port or the receivers.
            g.unlock();
            periodic();
            g.lock();
            // Timed from the start of the poll: one that took 30 ms is followed by a wait of 70. A
            // stop request ends the wait at once.
            loopWake_.wait_until(g, start + std::chrono::milliseconds(100), [this] { return pollingStopFlag_; });
        }
        pollingStopFlag_ = false;
    });
}

void ArduinoMouse::stopPolling()
{
    {
        std::lock_guard<std::mutex> g(loopLock_);
        pollingStopFlag_ = true;
    }
    loopWake_.notify_all();
    // Must not be reached from a receiver's event, which runs on this very thread and cannot join
    // itself.
    if (loop_.joinable())
        loop_.join();
}

void ArduinoMouse::addReceiver(ArduinoMouseReceiver* r)
{
    std::lock_guard<std::mutex> g(receiversLock_);
    receivers_.push_back(r);
}

void ArduinoMouse::removeReceiver(ArduinoMouseReceiver* r)
{
    // Waits for a delivery under way (a receiver may remove itself from inside its event).
    std::lock_guard<std::recursive_mutex> d(deliveryLock_);
    // Taken after deliveryLock_, the same order as in periodic; reversing it could deadlock.
    std::lock_guard<std::mutex> g(receiversLock_);
    receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), r), receivers_.end());
}

void ArduinoMouse::periodic()
{
    unsigned char b;
    // At most a few kilobytes per poll: a board that floods the line cannot hold the loop.
    for (int i = 0; i < 4096 && port.readByte(&b) == 0; ++i)
        rxBytes.appendCopy(char(b));
    for (;;) {
        std::int64_t drop = 0;
        while (drop < rxBytes.count() && *rxBytes.at(drop) != 0x40)
            ++drop;
        for (std::int64_t i = 0; i < drop; ++i)
            rxBytes.removeAt(0);
        const std::int64_t n = rxBytes.count();
        if (n == 0)
            return;
        // An incomplete packet gets one more poll to fill up. If it is still short then, it is
        // thrown away.
        if (n < 5) {
            if (partialSeen) {
                rxBytes.resize(0, false);
                partialSeen = false;
            } else {
                partialSeen = true;
            }
            return;
        }
        partialSeen = false;
        const unsigned buttons = static_cast<unsigned char>(*rxBytes.at(1));
        ArduinoMouseEvent e;
        std::int32_t* state[3] = {&button0, &button1, &button2};
        int change[3], now[3];
        for (int k = 0; k < 3; ++k) {
            now[k] = (buttons >> k) & 1;
            // A press gives 1, a release -1, no change 0.
            change[k] = now[k] == *state[k] ? 0 : (now[k] ? 1 : -1);
            *state[k] = now[k];
        }
        // Movement bytes are signed: 0xFF is -1.
        e.motion = {int(static_cast<signed char>(*rxBytes.at(2))), int(static_cast<signed char>(*rxBytes.at(3)))};
        e.wheel = int(static_cast<signed char>(*rxBytes.at(4)));
        e.buttonsDownUp = {change[0], change[1], change[2], 0};
        e.buttonsPressed = {now[0], now[1], now[2], int((buttons >> 3) & 1)};
        {
            std::lock_guard<std::recursive_mutex> d(deliveryLock_);
            std::vector<ArduinoMouseReceiver*> copy;
            {
                std::lock_guard<std::mutex> g(receiversLock_);
                copy = receivers_;
            }
            for (ArduinoMouseReceiver* r : copy) {
                bool still;
                {
                    std::lock_guard<std::mutex> g(receiversLock_);
                    // An earlier receiver's event may have removed this one since the copy was
                    // made.
                    still = std::find(receivers_.begin(), receivers_.end(), r) != receivers_.end();
                }
                if (still)
                    r->arduinoMouseEvent(&e);
            }
        }
        for (int i = 0; i < 5; ++i)
            rxBytes.removeAt(0);
    }
}

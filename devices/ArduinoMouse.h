#pragma once
// An Arduino board on USB as an extra input device at the microscope: three
// buttons, two movement axes and a wheel. The watcher polls its serial line
// ten times a second on a background thread, decodes its five-byte messages
// (0x40, a button byte, then signed x, y and wheel bytes) and hands each event
// to every registered receiver, on the polling thread: receivers that touch
// the user interface hand the work to the main thread themselves.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "devices/SerialPort.h"

struct ArduinoMouseEvent {
    vec2<int> motion;
    vec4<int> buttonsDownUp;  // +1 pressed, -1 released, 0 unchanged (w: 0)
    vec4<int> buttonsPressed; // the state of buttons 0-2 and the fourth flag
    int wheel = 0;
};

class ArduinoMouseReceiver {
public:
    virtual ~ArduinoMouseReceiver() = default;
    virtual void arduinoMouseEvent(const ArduinoMouseEvent* event) = 0;
};

class ArduinoMouse {
public:
    // The shared watcher, made on the first call; none while no board opens
    // (the next call tries again).
    static ArduinoMouse* watcher();

    ArduinoMouse();
    ~ArduinoMouse();
    ArduinoMouse(const ArduinoMouse&) = delete;
    ArduinoMouse& operator=(const ArduinoMouse&) = delete;

    // Opens the first USB-modem port at 115200 and starts polling; false when
    // the port does not open.
    bool init();
    // Opens the given path without starting the loop (tests poll by hand).
    kvStatus openPath(const std::string& path);
    void startPolling();
    // Ends the loop and waits for it.
    void stopPolling();

    // A receiver removed here gets no event once removeReceiver has returned,
    // even from a delivery under way on the polling thread.
    void addReceiver(ArduinoMouseReceiver* r);
    void removeReceiver(ArduinoMouseReceiver* r);

    // One poll: reads what waits, decodes every whole message. A fragment that
    // is still incomplete after two polls in a row is dropped.
    void periodic();

    SerialPort port;
    listT<char> rxBytes{0, 1000};
    bool partialSeen = false;
    std::int32_t button0 = 0, button1 = 0, button2 = 0;

private:
    std::mutex receiversLock_;
    std::recursive_mutex deliveryLock_; // held while events go out
    std::vector<ArduinoMouseReceiver*> receivers_;
    std::mutex loopLock_;
    std::condition_variable loopWake_;
    bool pollingStopFlag_ = false;
    std::thread loop_;
};

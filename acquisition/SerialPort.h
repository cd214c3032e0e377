#pragma once
// A serial link to an instrument. A default-constructed port is closed.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    bool isOpen() const { return open_; }

private:
    bool open_ = false;
};

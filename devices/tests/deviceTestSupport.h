#pragma once
// What the device tests share: a private simulated-port folder per test and a
// clock installed for the test's life.
#include <gtest/gtest.h>

#include "devices/DeviceClock.h"
#include "devices/SerialPort.h"
#include "platform/testing/kdtest.h"

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() { setSimulatedSerialFolder(temp.path("ports")); }
    ~DeviceTest() override
    {
        setDeviceClock(nullptr);
        setSerialPortLister(nullptr);
        setSimulatedSerialFolder("");
    }
    // Waits run on a stepped clock from here on.
    SteppedDeviceClock& useSteppedClock()
    {
        setDeviceClock(&stepped);
        return stepped;
    }
    kdtest::TempFolder temp;
    SteppedDeviceClock stepped;
};

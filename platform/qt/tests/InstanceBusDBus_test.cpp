#include "platform/qt/InstanceBusDBus.h"
#include "platform/qt/testing/qtTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Without a session bus the copy runs alone: nothing to reach, nothing received,
// no other copy, and posting is not an error.
TEST(InstanceBusDBus, WithoutASessionBusTheCopyRunsAlone)
{
    kv::qt::testing::app();
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvdesk-bus", 1);
    kv::qt::InstanceBusDBus bus;
    EXPECT_FALSE(bus.connected());
    EXPECT_EQ(bus.post("kelvdesk_app", {1, 2, 3}), 0);
    EXPECT_FALSE(bus.otherCopyRunning("kelvdesk"));
}

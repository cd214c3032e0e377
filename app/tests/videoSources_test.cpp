// The program's video devices: without a camera on the computer, the
// simulated one, whose first frame gives the size and stops it.
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QMediaDevices>

#include "acquisition/VideoCapture.h"
#include "platform/qt/testing/qtTesting.h"

TEST(VideoSources, WithoutACameraTheSimulatedOneIsTheDefault)
{
    kv::qt::testing::host();
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this computer has a camera";
    const auto sources = videoSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->localizedName(), "Simulated camera");
    EXPECT_EQ(videoSources()[0], sources[0]) << "the same device each time";

    VideoCapture cap("");
    EXPECT_EQ(cap.setupStatus, 0);
    EXPECT_EQ(cap.videoDeviceID, sources[0]->uniqueID());
    ASSERT_EQ(cap.waitSetup(), 0);
    EXPECT_EQ(cap.dim.x, 640);
    EXPECT_EQ(cap.dim.y, 480);
    kv::qt::testing::pumpUntil([&] { return !cap.session()->isRunning(); });
    EXPECT_FALSE(cap.session()->isRunning());
    std::lock_guard<std::mutex> g(cap.lockBuf());
    EXPECT_EQ(cap.imageBuf()->count(), 3 * 640 * 480);
}

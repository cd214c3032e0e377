// Frames from a video device, with simulated devices in place of cameras.
#include <gtest/gtest.h>

#include "acquisition/VideoCapture.h"

namespace {

struct Devices {
    std::shared_ptr<SimulatedVideoSource> builtIn =
        std::make_shared<SimulatedVideoSource>("builtin-0", "Built-in camera", 640, 480);
    std::shared_ptr<SimulatedVideoSource> usb =
        std::make_shared<SimulatedVideoSource>("usb-1", "USB camera", 4, 2, 24);  // rows of 6 pixels
    Devices()
    {
        setVideoSources([this] { return std::vector<std::shared_ptr<VideoFrameSource>>{builtIn, usb}; });
    }
    ~Devices() { setVideoSources({}); }
};

}  // namespace

TEST(VideoCapture, TheDeviceIsChosenByIdElseTheDefault)
{
    Devices d;
    for (const char* id : {"", "no-such-camera"}) {
        VideoCapture cap(id);
        EXPECT_EQ(cap.setupStatus, 0);
        EXPECT_EQ(cap.videoDeviceID, "builtin-0") << id;
        EXPECT_EQ(cap.videoName(), "Built-in camera");
    }
    VideoCapture usb("usb-1");
    EXPECT_EQ(usb.videoDeviceID, "usb-1");

    setVideoSources({});
    VideoCapture none("");
    EXPECT_EQ(none.setupStatus, 256);
    EXPECT_EQ(none.waitSetup(20), 268);
}

TEST(VideoCapture, TheFirstFrameGivesTheSizeAndTheFramesBecomeThreePlanes)
{
    Devices d;
    VideoCapture cap("");
    EXPECT_FALSE(cap.ready());
    EXPECT_EQ(cap.dim.x, 0);
    EXPECT_EQ(cap.waitSetup(20), 268);  // no frame yet
    d.builtIn->deliver();
    EXPECT_EQ(cap.waitSetup(), 0);
    EXPECT_TRUE(cap.ready());
    EXPECT_EQ(cap.dim.x, 640);
    EXPECT_EQ(cap.dim.y, 480);
    EXPECT_FALSE(d.builtIn->isRunning());  // stopped after its first frame
    EXPECT_EQ(cap.frameN.load(), 1);
    {
        std::lock_guard<std::mutex> g(cap.lockBuf());
        ASSERT_EQ(cap.imageBuf()->count(), 3 * 640 * 480);
        const unsigned char* p = cap.imageBuf()->data();
        const std::int64_t n = 640 * 480;
        const std::int64_t at = 3 * 640 + 5;  // x 5, y 3
        EXPECT_EQ(p[at], 8);          // red plane first
        EXPECT_EQ(p[n + at], 3);      // then green
        EXPECT_EQ(p[2 * n + at], 5);  // then blue
    }

    // Rows longer than the width (4 pixels in rows of 6): the planes hold the
    // width only, and the second row starts where it should.
    VideoCapture usb("usb-1");
    d.usb->deliver();
    ASSERT_EQ(usb.waitSetup(), 0);
    EXPECT_EQ(usb.dim.x, 4);
    {
        std::lock_guard<std::mutex> g(usb.lockBuf());
        ASSERT_EQ(usb.imageBuf()->count(), 3 * 4 * 2);
        const unsigned char* p = usb.imageBuf()->data();
        EXPECT_EQ(p[4 + 0], 1);          // red of x 0, y 1
        EXPECT_EQ(p[8 + 4 + 3], 1);      // green plane, x 3, y 1: y
        EXPECT_EQ(p[16 + 4 + 3], 3);     // blue plane, x 3, y 1: x
    }
}

TEST(VideoCapture, ASessionStartedAgainDeliversFrames)
{
    Devices d;
    d.builtIn->intervalSeconds = 0.001;
    VideoCapture cap("");
    ASSERT_EQ(cap.waitSetup(), 0);
    // The user starts the session again and reads frames as they come.
    cap.session()->start([&cap](const std::uint8_t* p, int w, int h, int bpr) { cap.captureOutput(p, w, h, bpr); });
    for (int i = 0; i < 2000 && cap.frameN.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cap.session()->stop();
    EXPECT_GE(cap.frameN.load(), 5);
}

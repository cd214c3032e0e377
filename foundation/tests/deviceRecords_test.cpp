#include "foundation/deviceRecords.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A camera server on 127.0.0.1 that notes each command and its payload length
// and answers with a bare header.
class CameraServer {
public:
    CameraServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            unsigned char h[8];
            while (::recv(c, h, 8, MSG_WAITALL) == 8) {
                std::int32_t len = 0, code = 0;
                std::memcpy(&len, h, 4);
                std::memcpy(&code, h + 4, 4);
                std::vector<unsigned char> payload(static_cast<std::size_t>(std::max(len - 8, 0)));
                if (!payload.empty() && ::recv(c, payload.data(), payload.size(), MSG_WAITALL) != ssize_t(payload.size()))
                    break;
                {
                    std::lock_guard<std::mutex> g(m_);
                    commands_.push_back(code);
                    payloadBytes_.push_back(static_cast<int>(payload.size()));
                }
                std::int32_t reply[2] = {8, 0};
                ::send(c, reply, 8, MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }
    ~CameraServer()
    {
        finish();
        ::close(fd_);
    }
    // Waits until the commander has gone (its connection closed).
    void finish()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<int> commands()
    {
        std::lock_guard<std::mutex> g(m_);
        return commands_;
    }
    std::vector<int> payloadBytes()
    {
        std::lock_guard<std::mutex> g(m_);
        return payloadBytes_;
    }
    int port = 0;

private:
    int fd_ = -1;
    std::thread thread_;
    std::mutex m_;
    std::vector<int> commands_, payloadBytes_;
};

std::vector<void*> closedHandles;
void noteClose(void* handle) { closedHandles.push_back(handle); }

TEST(DeviceRecords, RecordsStartEmpty)
{
    DcamCameraRecord cam;
    EXPECT_EQ(cam.flag, 1);
    EXPECT_EQ(cam.handle, nullptr);
    EXPECT_EQ(cam.server, nullptr);
    EXPECT_EQ(cam.properties[0].id, 0x200220u);
    EXPECT_EQ(cam.properties[11].id, 0x1C0130u);
    for (const auto& p : cam.properties) {
        EXPECT_EQ(p.record, &cam);
        EXPECT_EQ(p.index, -1);
    }
    PvcamReadoutTable pv;
    EXPECT_EQ(pv.field1, -1);
    EXPECT_EQ(pv.field3, -1);
    EXPECT_FALSE(pv.flag1 || pv.flag2);
    EXPECT_EQ(speedyDevices[1].device, nullptr);
    EXPECT_FALSE(speedyDevices[0].holdOutput);
}

TEST(DeviceRecords, DcamReleaseClosesOnlyWhatWasOpened)
{
    setDcamClose(noteClose);
    closedHandles.clear();
    { DcamCameraRecord never; }
    EXPECT_TRUE(closedHandles.empty()) << "a camera never opened calls no DCAM function";

    int fakeCamera = 0;
    {
        DcamCameraRecord direct;
        direct.handle = &fakeCamera;
        direct.value = 42;
    }
    ASSERT_EQ(closedHandles.size(), 1u);
    EXPECT_EQ(closedHandles[0], &fakeCamera);
    setDcamClose(nullptr);
}

TEST(DeviceRecords, DcamThroughAServerSendsTheCloseCommandAndEndsTheServerOnlyWhenAsked)
{
    struct Case {
        bool firstCommand, endServer;
        std::vector<int> expected;
    };
    for (const Case& c : {Case{true, false, {2603}}, Case{false, false, {2658}}, Case{true, true, {2603, 2}}}) {
        CameraServer peer;
        setDcamClose(noteClose);
        closedHandles.clear();
        unsigned char params[80] = {1, 2, 3};
        {
            DcamCameraRecord cam;
            cam.server = new DcamServerCommander;
            cam.server->parameters = params;
            ASSERT_EQ(cam.server->connect("127.0.0.1", peer.port), 0);
            int fakeCamera = 0;
            cam.handle = &fakeCamera;
            cam.closeWithFirstCommand = c.firstCommand;
            cam.endServerOnClose = c.endServer;
        }
        peer.finish();
        EXPECT_EQ(peer.commands(), c.expected);
        for (int bytes : peer.payloadBytes())
            EXPECT_EQ(bytes, 80);
        EXPECT_TRUE(closedHandles.empty()) << "dcam_close is for cameras without a server";
        setDcamClose(nullptr);
    }
}

class FakeLabJack : public LabJackUsbDevice {
public:
    explicit FakeLabJack(std::vector<std::string>& log) : log_(log) {}
    void releaseInterface(int number) override { log_.push_back("release " + std::to_string(number)); }
    void close() override
    {
        log_.push_back("close");
        delete this;
    }

private:
    std::vector<std::string>& log_;
};

TEST(DeviceRecords, LabJackReleaseClosesAnOpenDeviceUnderItsLock)
{
    std::vector<std::string> log;
    {
        LabJackConnection none;
        none.buffer = new unsigned char[64];
    }
    EXPECT_TRUE(log.empty());
    {
        LabJackConnection open;
        open.device = new FakeLabJack(log);
        open.buffer = new unsigned char[64];
    }
    EXPECT_EQ(log, (std::vector<std::string>{"release 0", "close"}));
}

} // namespace

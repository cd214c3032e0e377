// Sound on Qt Multimedia: the queue the audio sink pulls the player's buffers
// from, and the output that refuses to open without a device.
#include <gtest/gtest.h>

#include <QMediaDevices>

#include "ad/AdSoundNS.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

std::string readSome(AudioQueueDevice& q, qint64 n)
{
    const QByteArray b = q.read(n);
    kv::qt::testing::pumpEvents();  // the buffer-taken calls come after the read
    return b.toStdString();
}

TEST(AudioQueueDevice, BytesComeInQueueOrderAndEachWholeBufferAsksForTheNext)
{
    kv::qt::testing::host();
    AudioQueueDevice q;
    std::vector<std::string> events;
    q.bufferTaken = [&] { events.push_back("taken"); };
    q.drained = [&] { events.push_back("drained"); };
    ASSERT_TRUE(q.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    q.append("abc", 3);
    q.append("defg", 4);
    q.append("", 0);  // nothing is queued
    q.append("hi", 2);
    EXPECT_EQ(q.bytesAvailable(), 9);
    EXPECT_EQ(readSome(q, 2), "ab");
    EXPECT_TRUE(events.empty());
    // A read across buffers: the first is taken whole, the second partly.
    EXPECT_EQ(readSome(q, 4), "cdef");
    EXPECT_EQ(events, (std::vector<std::string>{"taken"}));
    EXPECT_EQ(q.queuedBytes(), 3);
    // The end of the data: both buffers taken, then the queue reports it is empty.
    EXPECT_EQ(readSome(q, 100), "ghi");
    EXPECT_EQ(events, (std::vector<std::string>{"taken", "taken", "taken", "drained"}));
    EXPECT_EQ(q.bytesAvailable(), 0);
    // An empty queue gives nothing and asks for nothing.
    EXPECT_EQ(readSome(q, 10), "");
    EXPECT_EQ(events.size(), 4u);
    // A device that goes away before its calls run makes none.
    auto gone = std::make_unique<AudioQueueDevice>();
    int calls = 0;
    gone->bufferTaken = [&] { ++calls; };
    gone->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    gone->append("xy", 2);
    EXPECT_EQ(gone->read(2).size(), 2);
    gone.reset();
    kv::qt::testing::pumpEvents();
    EXPECT_EQ(calls, 0);
}

// An output whose queue the test pulls from as a sink would.
struct PulledOut : AudioOut {
    static inline PulledOut* last = nullptr;
    AudioQueueDevice queue;
    bool stopRequested = false;
    PulledOut() { last = this; }
    int open(const Format&) override { return 0; }
    int enqueue(const std::int16_t* frames, std::int64_t bytes) override
    {
        queue.append(reinterpret_cast<const char*>(frames), bytes);
        return 0;
    }
    void start(std::function<void()> refill) override
    {
        queue.bufferTaken = std::move(refill);
        queue.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void stop(bool) override { stopRequested = true; }
};

struct SoundOutput : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        saved = AudioOut::factory();
    }
    void TearDown() override { AudioOut::factory() = saved; }
    std::function<std::unique_ptr<AudioOut>()> saved;
};

TEST_F(SoundOutput, ThePlayerRefillsTheQueueUntilItsLastFrame)
{
    AudioOut::factory() = [] { return std::make_unique<PulledOut>(); };
    // 500000 stereo frames: seven buffers of up to 81920 frames, three queued at the start.
    const std::int64_t frames = 500000;
    std::vector<std::int16_t> left(frames), right(frames);
    for (std::int64_t i = 0; i < frames; ++i) {
        left[std::size_t(i)] = std::int16_t(i % 30000);
        right[std::size_t(i)] = std::int16_t(-(i % 20000));
    }
    const TraceSoundPlayer::Mapping same{-32767, 65534, -32767, 65534};  // plays each count as itself
    TraceSoundPlayer p;
    p.prepare({left.data(), right.data()}, frames, 2, {same, same}, 10000);
    int completions = 0;
    p.start([&] { ++completions; });
    ASSERT_NE(PulledOut::last, nullptr);
    AudioQueueDevice& q = PulledOut::last->queue;
    EXPECT_EQ(q.queuedBytes(), 3 * 327680);
    std::vector<std::int16_t> heard;
    for (int guard = 0; guard < 1000 && q.bytesAvailable() > 0; ++guard) {
        const std::string b = readSome(q, 50000);
        const auto* s = reinterpret_cast<const std::int16_t*>(b.data());
        heard.insert(heard.end(), s, s + b.size() / 2);
    }
    ASSERT_EQ(heard.size(), std::size_t(2 * frames));
    for (std::int64_t i = 0; i < frames; i += 997) {
        ASSERT_EQ(heard[std::size_t(2 * i)], left[std::size_t(i)]) << i;
        ASSERT_EQ(heard[std::size_t(2 * i + 1)], right[std::size_t(i)]) << i;
    }
    EXPECT_EQ(heard.back(), right.back());
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(p.playing);
    EXPECT_TRUE(PulledOut::last->stopRequested);
    PulledOut::last = nullptr;
}

TEST_F(SoundOutput, WithoutAnOutputDeviceNothingOpens)
{
    AudioOut::Format stereo;
    stereo.sampleRate = 10000;
    stereo.channels = 2;
    EXPECT_EQ(qtAudioOut(QAudioDevice())->open(stereo), 256);
    AudioOut::factory() = [] { return qtAudioOut(QAudioDevice()); };
    std::vector<std::int16_t> s(1000, 5);
    TraceSoundPlayer p;
    p.prepare({s.data()}, 1000, 1, {{}}, 10000);
    bool done = false;
    p.start([&] { done = true; });
    EXPECT_EQ(p.lastStatus, 256);
    EXPECT_FALSE(p.playing);
    EXPECT_FALSE(done);
    // The program's own output is the system's default device: on a machine
    // without one it refuses in the same way.
    ASSERT_TRUE(saved);
    if (QMediaDevices::defaultAudioOutput().isNull())
        EXPECT_EQ(saved()->open(stereo), 256);
}

}  // namespace

#pragma once
// The record window's sound output on Qt Multimedia: the player's buffers are
// queued in a device that the audio sink pulls from, and each buffer that has
// been taken asks the player for the next one.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QAudioDevice>
#include <QByteArray>
#include <QIODevice>

#include "ad/AdSound.h"

class AudioQueueDevice : public QIODevice {
public:
    // Queues a copy of the bytes after those queued before.
    void append(const char* bytes, std::int64_t n);
    // Runs on the device's thread, after the read that emptied a buffer,
    // once for each buffer taken whole.
    std::function<void()> bufferTaken;
    // Runs on the device's thread when a read has taken the last queued byte.
    std::function<void()> drained;
    std::int64_t queuedBytes() const;
    void clear();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return queuedBytes() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex lock_;  // the sink may read on a thread of its own
    std::deque<QByteArray> buffers_;
    std::int64_t frontOffset_ = 0;
    std::int64_t queued_ = 0;
};

// The output that plays through the audio device; opening it on a null
// device, or in a format the device does not take, answers 256.
std::unique_ptr<AudioOut> qtAudioOut(const QAudioDevice& device);

/*
 * Feeds a Qt audio sink from a queue of copied buffers. enqueue appends to AudioQueueDevice, the
 * sink pulls bytes through readData, and each buffer taken whole posts a call to bufferTaken, the
 * player's refill, which enqueues the next. stop(false) only sets a flag; the drained callback or
 * the sink's idle state then leads to finish. The queue's lock guards the buffers and their
 * counters, because reads may come from another thread. open has to succeed before enqueue or
 * start does anything.
 */
#include "ad/AdSoundNS.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include "platform/qt/signalRelay.h"
#include "platform/status.h"

void AudioQueueDevice::append(const char* bytes, std::int64_t n)
{
    // An empty buffer would count as one taken and ask for an extra refill.
    if (n <= 0)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        buffers_.emplace_back(bytes, qsizetype(n));
        queued_ += n;
    }
    // Signalled after the lock is released, since a reader that answers at once takes the same
    // lock. Buffers primed before the device is open just wait.
    if (isOpen())
        Q_EMIT readyRead();
}

std::int64_t AudioQueueDevice::queuedBytes() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return queued_;
}

void AudioQueueDevice::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    buffers_.clear();
    frontOffset_ = 0;
    queued_ = 0;
}

// One read can span buffers: with 100 and 50 bytes queued, a read of 120 takes the first whole and
// 20 of the second, leaving frontOffset_ at 20, queued_ at 30 and one refill to ask for.
qint64 AudioQueueDevice::readData(char* data, qint64 maxSize)
{
    qint64 done = 0;
    int taken = 0;
    bool empty;
    {
        std::lock_guard<std::mutex> hold(lock_);
        while (done < maxSize && !buffers_.empty()) {
            const QByteArray& front = buffers_.front();
            const std::int64_t n = std::min<std::int64_t>(maxSize - done, front.size() - frontOffset_);
            std::memcpy(data + done, front.constData() + frontOffset_, std::size_t(n));
            done += n;
            frontOffset_ += n;
            queued_ -= n;
            if (frontOffset_ >= front.size()) {
                buffers_.pop_front();
                frontOffset_ = 0;
                ++taken;
            }
        }
        empty = buffers_.empty();
    }
    // The player refills after the read has returned, so that what it queues
    // never changes the queue under a read.
    if (taken > 0 || (empty && done > 0)) {
        // The posted call may run after the device is gone; the guarded pointer turns null then,
        // and it is tested again before each callback.
        QPointer<AudioQueueDevice> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, taken, empty] {
                for (int i = 0; i < taken && self; ++i)
                    if (std::function<void()> f = self->bufferTaken)  // a copy: the call may reset the member
                        f();
                // The queue was empty at the time of the read, but the refills just made may have
                // filled it, so it is asked again.
                if (self && empty && self->queuedBytes() == 0)
                    if (std::function<void()> f = self->drained)
                        f();
            },
            Qt::QueuedConnection);
    }
    return done;
}

namespace {

class QtAudioOut : public AudioOut {
public:
    explicit QtAudioOut(QAudioDevice device) : device_(std::move(device)) {}
    // Stops the sink and drops the callbacks while all members still exist.
    ~QtAudioOut() override { stop(true); }

    int open(const Format& format) override
    {
        if (device_.isNull())
            return kStatusError;
        QAudioFormat f;
        // The sink takes whole rates: a sampling interval of 0.0003 s asks for 3333.33 and plays
        // at 3333.
        f.setSampleRate(int(std::lround(std::clamp(format.sampleRate, 1.0, 1e6))));
        f.setChannelCount(std::max(format.channels, 1));
        f.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(f))
            return kStatusError;
        format_ = f;
        sink_ = std::make_unique<QAudioSink>(device_, f);
        kv::qt::connectSignal(sink_.get(), "stateChanged(QAudio::State)", &queue_, [this] {
            // Idle with nothing queued: the sound has played out.
            if (sink_ && sink_->state() == QAudio::IdleState && stopWhenDrained_ && queue_.queuedBytes() == 0)
                finish();
        });
        return 0;
    }
    int enqueue(const std::int16_t* frames, std::int64_t bytes) override
    {
        if (!sink_)
            return kStatusError;
        queue_.append(reinterpret_cast<const char*>(frames), bytes);
        return 0;
    }
    void start(std::function<void()> refill) override
    {
        if (!sink_)
            return;
        queue_.bufferTaken = std::move(refill);
        queue_.drained = [this] {
            // What the sink holds still plays: stop once its buffer has had time to.
            if (stopWhenDrained_ && sink_)
                QTimer::singleShot(int(format_.durationForBytes(sink_->bufferSize()) / 1000) + 50, &queue_,
                                   [this] { finish(); });
        };
        stopWhenDrained_ = false;
        queue_.open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // each read reaches the queue
        sink_->start(&queue_);
    }
    void stop(bool immediately) override
    {
        if (!sink_)
            return;
        if (immediately)
            finish();
        else
            stopWhenDrained_ = true;
    }
    void setVolume(double v) override
    {
        if (sink_)
            sink_->setVolume(std::clamp(v, 0.0, 1.0));
    }

private:
    // Both the drain timer and the idle state can lead here. The flag is cleared first, so a state
    // change raised by stopping the sink does not enter again, and the sink stops before the queue
    // it reads is emptied and closed. Refill calls still posted then find no callback.
    void finish()
    {
        stopWhenDrained_ = false;
        if (sink_)
            sink_->stop();
        queue_.bufferTaken = nullptr;
        queue_.drained = nullptr;
        queue_.clear();
        queue_.close();
    }

    QAudioDevice device_;
    QAudioFormat format_;
    AudioQueueDevice queue_;             // declared before the sink, which reads it, so that it outlives it
    std::unique_ptr<QAudioSink> sink_;
    bool stopWhenDrained_ = false;
};

}  // namespace

std::unique_ptr<AudioOut> qtAudioOut(const QAudioDevice& device)
{
    return std::make_unique<QtAudioOut>(device);
}

// The program plays through the system's default output device.
bool kdAdSoundNSInstalled =
    (AudioOut::factory() = [] { return qtAudioOut(QMediaDevices::defaultAudioOutput()); }, true);

#include "platform/qt/qtAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <memory>
#include <vector>

#include "platform/qt/signalRelay.h"
#include "platform/speech/commandRecognizer.h"
#include "platform/status.h"

namespace kv::qt {

namespace {

// Qt Multimedia is opened at its first call, so its classes are reached only
// through calls: signals are connected by their names (signalRelay.h).
class QtAudioInput : public kv::speech::AudioInput {
public:
    explicit QtAudioInput(QAudioDevice device) : device_(std::move(device)) {}
    ~QtAudioInput() override { stop(); }

    bool start(std::function<void(const std::int16_t*, std::size_t)> samples,
               std::function<void(const std::string&)> ended) override
    {
        stop();
        if (device_.isNull()) {
            errorf("No microphone was found: speech recognition needs a sound input.");
            return false;
        }
        QAudioFormat f;
        f.setSampleRate(kv::speech::kSampleRate);
        f.setChannelCount(1);
        f.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(f))
            f = device_.preferredFormat();
        format_ = f;
        samples_ = std::move(samples);
        ended_ = std::move(ended);
        context_ = std::make_unique<QObject>();
        source_ = std::make_unique<QAudioSource>(device_, f);
        // A tenth of a second at a time: the worker decodes while the next one comes.
        source_->setBufferSize(f.bytesForDuration(100000));
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            const std::string name = device_.description().toStdString();
            stop();
            errorf("The sound input \"%@\" could not be opened: speech recognition needs a sound input.", name);
            return false;
        }
        connectSignal(io_, "readyRead()", context_.get(), [this] { readAvailable(); });
        connectSignal(source_.get(), "stateChanged(QAudio::State)", context_.get(), [this] {
            if (source_ && source_->state() == QAudio::StoppedState && source_->error() != QAudio::NoError)
                end("The sound input \"%@\" stopped: speech recognition was turned off.");
        });
        // An input unplugged, or the sound server gone, while listening.
        devices_ = std::make_unique<QMediaDevices>();
        connectSignal(devices_.get(), "audioInputsChanged()", context_.get(), [this] {
            for (const QAudioDevice& d : QMediaDevices::audioInputs())
                if (d.id() == device_.id())
                    return;
            end("The sound input \"%@\" went away: speech recognition was turned off.");
        });
        return true;
    }

    void stop() override
    {
        context_.reset();  // no more signals reach this input
        if (source_)
            source_->stop();
        source_.reset();
        devices_.reset();
        io_ = nullptr;
    }

private:
    void end(const char* sentence)
    {
        if (!ended_)
            return;
        auto ended = std::move(ended_);
        ended_ = nullptr;
        ended(kv::format(sentence, device_.description().toStdString()));
    }

    void readAvailable()
    {
        if (!io_)
            return;
        const QByteArray bytes = io_->readAll();
        const int channels = std::max(1, format_.channelCount());
        const int bytesPerSample = std::max(1, format_.bytesPerSample());
        const std::size_t n = std::size_t(bytes.size()) / std::size_t(bytesPerSample);
        if (n == 0 || !samples_)
            return;
        const char* p = bytes.constData();
        if (format_.sampleFormat() == QAudioFormat::Int16 && channels == 1 &&
            format_.sampleRate() == kv::speech::kSampleRate) {
            buffer_.resize(n);
            std::memcpy(buffer_.data(), p, n * 2);
            samples_(buffer_.data(), n);
            return;
        }
        std::vector<std::int16_t> wide(n);
        for (std::size_t i = 0; i < n; ++i)
            wide[i] = std::int16_t(format_.normalizedSampleValue(p + i * std::size_t(bytesPerSample)) * 32767.0f);
        const std::vector<std::int16_t> model =
            kv::speech::toModelRate(wide.data(), n / std::size_t(channels), format_.sampleRate(), channels);
        samples_(model.data(), model.size());
    }

    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QAudioSource> source_;
    std::unique_ptr<QMediaDevices> devices_;
    QIODevice* io_ = nullptr;
    std::vector<std::int16_t> buffer_;
    std::function<void(const std::int16_t*, std::size_t)> samples_;
    std::function<void(const std::string&)> ended_;
};

// Whether a sound server (PulseAudio, or PipeWire's PulseAudio service) is
// there to ask for inputs: named by PULSE_SERVER, or its socket in the user's
// runtime folder.
bool soundServerThere()
{
    if (const char* s = std::getenv("PULSE_SERVER"); s && *s)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0;
}

}  // namespace

void installAudioInput()
{
    kv::speech::defaultAudioInputMaker() = []() -> std::unique_ptr<kv::speech::AudioInput> {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            if (!soundServerThere())
                errorf("No sound server (PulseAudio or PipeWire) is running: speech recognition needs a sound input.");
            else
                errorf("No microphone was found: speech recognition needs a sound input.");
            return nullptr;
        }
        return std::make_unique<QtAudioInput>(device);
    };
}

}  // namespace kv::qt

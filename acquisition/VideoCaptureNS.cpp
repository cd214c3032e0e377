// The video devices of the computer for VideoCapture: the cameras Qt
// Multimedia finds (the default one first), each run at its smallest format
// with its frames handed on as 32-bit BGRA; a simulated 640 x 480 camera at
// 30 frames a second where the computer has none.
#include <QCamera>
#include <QCameraDevice>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <map>
#include <mutex>

#include "acquisition/VideoCapture.h"
#include "platform/dispatch.h"
#include "platform/qt/signalRelay.h"
#include "platform/status.h"

namespace {

// The camera objects live on the main thread: they are made, started and
// dropped there (kv::dispatch::sync runs inline on it).
class QtCameraSource : public VideoFrameSource {
public:
    explicit QtCameraSource(const QCameraDevice& device) : device_(device) {}
    ~QtCameraSource() override
    {
        kv::dispatch::sync([this] {
            session_.reset();
            camera_.reset();
            sink_.reset();
        });
    }
    std::string uniqueID() const override { return device_.id().toStdString(); }
    std::string localizedName() const override { return device_.description().toStdString(); }

    int start(FrameHandler handler) override
    {
        int status = 0;
        kv::dispatch::sync([&] {
            if (!camera_) {
                camera_ = std::make_unique<QCamera>(device_);
                sink_ = std::make_unique<QVideoSink>();
                session_ = std::make_unique<QMediaCaptureSession>();
                session_->setCamera(camera_.get());
                session_->setVideoSink(sink_.get());
                // The smallest format the camera offers (the low preset).
                QCameraFormat smallest;
                for (const QCameraFormat& f : device_.videoFormats())
                    if (smallest.isNull() || f.resolution().width() * f.resolution().height() <
                                                 smallest.resolution().width() * smallest.resolution().height())
                        smallest = f;
                if (!smallest.isNull())
                    camera_->setCameraFormat(smallest);
                // The frame just set, in the thread that set it.
                kv::qt::connectSignal(sink_.get(), "videoFrameChanged(QVideoFrame)", sink_.get(),
                                      [this] { deliver(sink_->videoFrame()); }, Qt::DirectConnection);
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                handler_ = std::move(handler);
            }
            camera_->start();
            if (camera_->error() != QCamera::NoError)
                status = kStatusError;
        });
        return status;
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            handler_ = nullptr;
        }
        // A stop asked for from a frame's own delivery reaches the camera later.
        if (kv::dispatch::isMainThread()) {
            if (camera_)
                camera_->stop();
        } else {
            kv::dispatch::async([this] {
                if (camera_)
                    camera_->stop();
            });
        }
    }

    bool isRunning() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return handler_ != nullptr;
    }

private:
    void deliver(const QVideoFrame& frame)
    {
        FrameHandler h;
        {
            std::lock_guard<std::mutex> g(lock_);
            h = handler_;
        }
        if (!h)
            return;
        // ARGB32 words are B, G, R, A in memory on this little-endian machine.
        const QImage image = frame.toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            h(nullptr, frame.width(), frame.height(), 0);  // its size known, its pixels skipped
        else
            h(image.constBits(), image.width(), image.height(), int(image.bytesPerLine()));
    }

    QCameraDevice device_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<QVideoSink> sink_;
    std::unique_ptr<QMediaCaptureSession> session_;
    mutable std::mutex lock_;
    FrameHandler handler_;
};

std::vector<std::shared_ptr<VideoFrameSource>> computerVideoSources()
{
    // Kept until the process ends: the cameras are never torn down after the
    // application object.
    static std::mutex lock;
    static auto& known = *new std::map<std::string, std::shared_ptr<VideoFrameSource>>;
    std::vector<std::shared_ptr<VideoFrameSource>> out;
    QList<QCameraDevice> devices;
    kv::dispatch::sync([&] {
        devices = QMediaDevices::videoInputs();
        const QCameraDevice preferred = QMediaDevices::defaultVideoInput();
        std::stable_partition(devices.begin(), devices.end(),
                              [&](const QCameraDevice& d) { return d.id() == preferred.id(); });
    });
    std::lock_guard<std::mutex> g(lock);
    for (const QCameraDevice& d : devices) {
        std::shared_ptr<VideoFrameSource>& s = known[d.id().toStdString()];
        if (!s)
            s = std::make_shared<QtCameraSource>(d);
        out.push_back(s);
    }
    if (out.empty()) {
        std::shared_ptr<VideoFrameSource>& s = known[""];
        if (!s) {
            auto simulated = std::make_shared<SimulatedVideoSource>("simulated-camera", "Simulated camera", 640, 480);
            simulated->intervalSeconds = 1.0 / 30;
            s = simulated;
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace

extern "C" {
bool kdVideoCaptureNSInstalled = (setVideoSources(computerVideoSources), true);
}

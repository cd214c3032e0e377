#include "formats/ObjectDetection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "foundation/Pref.h"
#include "foundation/socket.h"

ObjectDetector& ObjectDetector::shared()
{
    // The program's model is loaded at the first detection, not at start: its
    // library is opened only by a recorder that runs.
    static ObjectDetector detector;
    static std::once_flag looked;
    std::call_once(looked, [] {
        if (defaultDetectionModelAvailable()) {
            std::lock_guard<std::mutex> g(detector.lock_);
            detector.pendingLoad_ = loadDefaultDetectionModel;
        }
    });
    return detector;
}

void ObjectDetector::setModel(std::unique_ptr<DetectionModel> model)
{
    std::lock_guard<std::mutex> g(lock_);
    model_ = std::move(model);
    pendingLoad_ = nullptr;
}

bool ObjectDetector::hasModel() const
{
    std::lock_guard<std::mutex> g(lock_);
    return model_ != nullptr || pendingLoad_ != nullptr;
}

std::string ObjectDetector::notice() const
{
    return hasModel() ? std::string() : std::string("No object detection model is installed: frames are not analysed.");
}

void ObjectDetector::detectObjects(const std::uint8_t* rgb, int width, int height, const DetectionHandler& handler)
{
    std::vector<DetectionObservation> results;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!model_ && pendingLoad_) {
            // The first detection loads the model; one that fails to load
            // leaves no model, without a message.
            model_ = pendingLoad_();
            pendingLoad_ = nullptr;
        }
        if (!model_ || !rgb || width < 1 || height < 1)
            return;
        int w = model_->inputWidth(), h = model_->inputHeight();
        if (w < 1 || h < 1)
            w = width, h = height;  // a model that takes the picture at its own size
        const std::vector<std::uint8_t> input = scaleFill(rgb, width, height, w, h);
        if (model_->detect(input.data(), w, h, results) != 0)
            return;  // a failed request shows and changes nothing
    }
    handleDetectionResults(results, handler);
}

void stretchPicture(const std::uint8_t* rgb, int width, int height, std::uint8_t* out, int toWidth, int toHeight,
                    int pixelBytes)
{
    if (width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0)
        return;
    std::vector<std::size_t> column(static_cast<std::size_t>(toWidth));
    for (int x = 0; x < toWidth; ++x)
        column[std::size_t(x)] =
            std::size_t(std::min<std::int64_t>(width - 1, (2 * std::int64_t(x) + 1) * width / (2 * std::int64_t(toWidth))));
    std::uint8_t* o = out;
    for (int y = 0; y < toHeight; ++y) {
        const std::int64_t sy = std::min<std::int64_t>(height - 1, (2 * std::int64_t(y) + 1) * height / (2 * std::int64_t(toHeight)));
        const std::uint8_t* row = rgb + std::size_t(sy) * std::size_t(width) * 3;
        for (int x = 0; x < toWidth; ++x, o += pixelBytes) {
            const std::uint8_t* p = row + 3 * column[std::size_t(x)];
            std::uint8_t* q = o;
            if (pixelBytes == 4)
                *q++ = 255;  // alpha first
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
}

std::vector<std::uint8_t> ObjectDetector::scaleFill(const std::uint8_t* rgb, int width, int height, int toWidth,
                                                    int toHeight)
{
    std::vector<std::uint8_t> out(std::size_t(toWidth) * std::size_t(toHeight) * 4);
    stretchPicture(rgb, width, height, out.data(), toWidth, toHeight, 4);
    return out;
}

void ObjectDetector::handleDetectionResults(const std::vector<DetectionObservation>& results,
                                            const DetectionHandler& handler)
{
    for (const DetectionObservation& o : results) {
        if (handler) {
            handler(o.identifier, o.box, o.confidence);
        } else if ((o.identifier == "mouse" || o.identifier == "person") && o.confidence > 0.5) {
            debugPrintf("detected: %s (%.2f) at %s", o.identifier.c_str(), o.confidence,
                        stringFromRect(o.box).c_str());
        }
    }
}

rectT<double> YoloView::box() const
{
    std::lock_guard<std::mutex> g(lock_);
    return box_;
}

void YoloView::setBox(const rectT<double>& b)
{
    std::lock_guard<std::mutex> g(lock_);
    box_ = b;
}

kv::CanvasRect YoloView::overlayRect(const rectT<double>& b, double w, double h)
{
    if (!(b.s.x != 0 && b.s.y != 0))
        return {};
    const double left = std::min(b.o.x, b.o.x + b.s.x), right = std::max(b.o.x, b.o.x + b.s.x);
    const double bottom = std::min(b.o.y, b.o.y + b.s.y), top = std::max(b.o.y, b.o.y + b.s.y);
    return {left * w, (1 - top) * h, (right - left) * w, (top - bottom) * h};
}

void YoloView::draw(kv::Canvas& canvas, double w, double h) const
{
    // A box with negative sizes draws as its normalised form; an empty one
    // (zero width or height) draws nothing.
    const kv::CanvasRect r = overlayRect(box(), w, h);
    if (r.width <= 0 || r.height <= 0)
        return;
    canvas.setFillColor(kv::Color::rgb(1.0, 59.0 / 255, 48.0 / 255, 0.5));  // the system red
    canvas.fillRect(r);
}

void showDetectionBox(YoloView& view, const std::string&, const rectT<double>& box, double confidence)
{
    view.setBox(confidence > 0.5 ? box : rectT<double>());
}

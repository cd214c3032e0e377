#pragma once
// The object detection overlay of the movie recorder: every live frame may be
// passed through an object detector, and the box of the object found is shown
// as a half-transparent red rectangle over the frame. The program's detector
// runs an OpenCV model (OpenCvDetectionModels.h); without one, frames are not
// analysed and the recorder says so once.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "platform/canvas.h"

// One recognised object: its most likely label, that label's confidence and
// its box in unit coordinates of the picture (origin at the lower left).
struct DetectionObservation {
    std::string identifier;
    double confidence = 0;
    rectT<double> box;
};

// A detection model: the observations found in a picture of its own input
// size, 32-bit ARGB pixels (bytes A, R, G, B), rows from the top. A model
// whose input size is 0 takes the picture at the picture's own size.
class DetectionModel {
public:
    virtual ~DetectionModel() = default;
    virtual int inputWidth() const { return 640; }
    virtual int inputHeight() const { return 640; }
    // 0 with the observations (most confident label first), or the failure
    // of the request.
    virtual int detect(const std::uint8_t* argb, int width, int height, std::vector<DetectionObservation>& results) = 0;
};

// The model the program runs (OpenCvDetectionModels.cpp): "yolov8n.onnx"
// among the resources when OpenCV reads it, else the frontal-face cascade of
// opencv-data; null without either.
std::unique_ptr<DetectionModel> loadDefaultDetectionModel();
// Whether one of those files is there (looked at without loading OpenCV).
bool defaultDetectionModelAvailable();

using DetectionHandler = std::function<void(const std::string& identifier, const rectT<double>& box, double confidence)>;

class ObjectDetector {
public:
    // The program's one detector. Where the program's model is available
    // it is loaded at the first detection (loadDefaultDetectionModel); one
    // that does not load then leaves the detector without a model.
    static ObjectDetector& shared();
    void setModel(std::unique_ptr<DetectionModel> model);
    // A model is set, or one is to be loaded at the first detection.
    bool hasModel() const;
    // The notice shown where detection would run: empty with a model.
    std::string notice() const;
    // Runs the model on one RGB picture, stretched to the model's input size
    // (the aspect is not kept, so boxes are in unit coordinates of the whole
    // picture; a model of input size 0 gets the picture as it is), and hands
    // each observation to the handler in their order;
    // nothing without a model or when the request fails.
    void detectObjects(const std::uint8_t* rgb, int width, int height, const DetectionHandler& handler);
    // The results: each observation to the handler; without one, people and
    // mice above 0.5 are logged as "detected: %@ (%.2f) at %@".
    static void handleDetectionResults(const std::vector<DetectionObservation>& results,
                                       const DetectionHandler& handler);
    // The RGB picture stretched to width x height ARGB pixels (nearest pixel).
    static std::vector<std::uint8_t> scaleFill(const std::uint8_t* rgb, int width, int height, int toWidth,
                                               int toHeight);

private:
    mutable std::mutex lock_;
    std::unique_ptr<DetectionModel> model_;
    std::unique_ptr<DetectionModel> (*pendingLoad_)() = nullptr;
};

// An RGB picture stretched to toWidth x toHeight pixels of pixelBytes bytes
// (3: RGB, 4: ARGB with alpha 255), each taking the picture's pixel under its
// centre (the aspect is not kept).
void stretchPicture(const std::uint8_t* rgb, int width, int height, std::uint8_t* out, int toWidth, int toHeight,
                    int pixelBytes);

// The overlay over the recorder's frame.
class YoloView {
public:
    rectT<double> box() const;
    void setBox(const rectT<double>& b);
    // The box in the view's bounds: normalised, mirrored vertically, scaled;
    // an empty rectangle when the box's width or height is not above 0.
    static kv::CanvasRect overlayRect(const rectT<double>& box, double boundsWidth, double boundsHeight);
    void draw(kv::Canvas& canvas, double boundsWidth, double boundsHeight) const;

private:
    mutable std::mutex lock_;
    rectT<double> box_;
};

// The recorder's handler: a confidence above 0.5 shows the box, any other
// clears it; the last observation of a frame decides.
void showDetectionBox(YoloView& view, const std::string& identifier, const rectT<double>& box, double confidence);

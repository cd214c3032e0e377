#pragma once
// The object detection overlay of the movie recorder: every live frame may be
// passed through an object detector, and the box of the object found is shown
// as a half-transparent red rectangle over the frame. The program brings no
// detection model of its own; without one, frames are not analysed and the
// recorder says so once.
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

// A detection model: the observations found in an RGB picture.
class DetectionModel {
public:
    virtual ~DetectionModel() = default;
    virtual std::vector<DetectionObservation> detect(const std::uint8_t* rgb, int width, int height) = 0;
};

using DetectionHandler = std::function<void(const std::string& identifier, const rectT<double>& box, double confidence)>;

class ObjectDetector {
public:
    // The program's one detector; it has a model only when one was installed.
    static ObjectDetector& shared();
    void setModel(std::unique_ptr<DetectionModel> model);
    bool hasModel() const;
    // The notice shown where detection would run: empty with a model.
    std::string notice() const;
    // Runs the model on one picture and hands each observation to the handler
    // (in their order); nothing without a model.
    void detectObjects(const std::uint8_t* rgb, int width, int height, const DetectionHandler& handler);
    // The results: each observation to the handler; without one, people and
    // mice above 0.5 are logged as "detected: %@ (%.2f) at %@".
    static void handleDetectionResults(const std::vector<DetectionObservation>& results,
                                       const DetectionHandler& handler);

private:
    mutable std::mutex lock_;
    std::unique_ptr<DetectionModel> model_;
};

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

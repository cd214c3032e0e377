#pragma once
// The object detectors of the movie recorder's overlay, on OpenCV:
// - a trained cascade (by default Debian's frontal-face cascade from
//   opencv-data), whose every find is reported as one class ("person" for a
//   face) with a confidence made from the cascade's weight;
// - an ONNX object detector of the YOLO kind (COCO classes, 640 x 640 input)
//   run through OpenCV's dnn module, used when "yolov8n.onnx" lies among the
//   program's resources.
#include <memory>
#include <string>
#include <vector>

#include "formats/ObjectDetection.h"

class CascadeDetectionModel : public DetectionModel {
public:
    // The cascade of that file, or null when it cannot be read.
    static std::unique_ptr<CascadeDetectionModel> load(const std::string& path, const std::string& identifier);
    ~CascadeDetectionModel() override;
    // The picture at its own size: the cascade searches every scale itself.
    int inputWidth() const override { return 0; }
    int inputHeight() const override { return 0; }
    int detect(const std::uint8_t* argb, int width, int height, std::vector<DetectionObservation>& results) override;
    // The confidence of a find of that cascade weight: a logistic step at
    // weight 6.5 over a width of 0.5 (faces weigh about 7.5, the false finds
    // on pictures without a face 5.5 and less).
    static double confidenceOfWeight(double weight);
    // Finds below this confidence are not reported.
    static constexpr double kReportedConfidence = 0.25;

private:
    struct Impl;
    explicit CascadeDetectionModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class OnnxDetectionModel : public DetectionModel {
public:
    // The network of that ONNX file, or null when OpenCV cannot read it.
    static std::unique_ptr<OnnxDetectionModel> load(const std::string& path);
    ~OnnxDetectionModel() override;
    int detect(const std::uint8_t* argb, int width, int height, std::vector<DetectionObservation>& results) override;
    // The model's own thresholds: boxes below 0.25 are dropped, and of boxes
    // that overlap by more than 0.45 (intersection over union) the best stays.
    static constexpr float kConfidenceThreshold = 0.25f;
    static constexpr float kIouThreshold = 0.45f;
    // The name of a COCO class ("class %d" beyond the 80).
    static std::string className(int index);

private:
    struct Impl;
    explicit OnnxDetectionModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// (loadDefaultDetectionModel, declared with the detector, is made here.)
// Where the face cascade is looked for.
std::string defaultFaceCascadePath();

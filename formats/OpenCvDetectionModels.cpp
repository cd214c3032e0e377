#include "formats/OpenCvDetectionModels.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "platform/resourceFolder.h"

namespace {

// The longer side a picture is brought down to before the cascade searches it.
constexpr int kCascadeSide = 640;

// ARGB (bytes A, R, G, B) to 8-bit grey by the luma weights.
cv::Mat greyOf(const std::uint8_t* argb, int width, int height)
{
    cv::Mat grey(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = argb + std::size_t(y) * std::size_t(width) * 4;
        std::uint8_t* q = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x, p += 4)
            q[x] = std::uint8_t((299 * p[1] + 587 * p[2] + 114 * p[3] + 500) / 1000);
    }
    return grey;
}

// A box of pixels of a w x h picture in unit coordinates, origin at the lower left.
rectT<double> unitBox(double x, double y, double bw, double bh, double w, double h)
{
    return rectT<double>({x / w, 1.0 - (y + bh) / h}, {bw / w, bh / h});
}

void byConfidence(std::vector<DetectionObservation>& results)
{
    std::stable_sort(results.begin(), results.end(),
                     [](const DetectionObservation& a, const DetectionObservation& b) { return a.confidence > b.confidence; });
}

}  // namespace

// ---------------------------------------------------------------- cascade

struct CascadeDetectionModel::Impl {
    cv::CascadeClassifier cascade;
    std::string identifier;
};

CascadeDetectionModel::CascadeDetectionModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CascadeDetectionModel::~CascadeDetectionModel() = default;

std::unique_ptr<CascadeDetectionModel> CascadeDetectionModel::load(const std::string& path, const std::string& identifier)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    try {
        if (!impl->cascade.load(path) || impl->cascade.empty())
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    impl->identifier = identifier;
    return std::unique_ptr<CascadeDetectionModel>(new CascadeDetectionModel(std::move(impl)));
}

double CascadeDetectionModel::confidenceOfWeight(double weight)
{
    return 1.0 / (1.0 + std::exp(-(weight - 6.5) / 0.5));
}

int CascadeDetectionModel::detect(const std::uint8_t* argb, int width, int height,
                                  std::vector<DetectionObservation>& results)
{
    results.clear();
    if (!argb || width < 1 || height < 1)
        return 256;
    try {
        cv::Mat grey = greyOf(argb, width, height);
        const double scale = double(kCascadeSide) / std::max(width, height);
        if (scale < 1)
            cv::resize(grey, grey, cv::Size(std::max(1, int(width * scale)), std::max(1, int(height * scale))), 0, 0,
                       cv::INTER_AREA);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> found;
        std::vector<int> levels;
        std::vector<double> weights;
        impl_->cascade.detectMultiScale(grey, found, levels, weights, 1.1, 3, 0, cv::Size(24, 24), cv::Size(), true);
        const double w = grey.cols, h = grey.rows;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const double confidence = confidenceOfWeight(i < weights.size() ? weights[i] : 0);
            if (confidence < kReportedConfidence)
                continue;
            const cv::Rect& r = found[i];
            results.push_back({impl_->identifier, confidence, unitBox(r.x, r.y, r.width, r.height, w, h)});
        }
    } catch (const std::exception&) {
        results.clear();
        return 256;
    }
    byConfidence(results);
    return 0;
}

// ---------------------------------------------------------------- ONNX network

struct OnnxDetectionModel::Impl {
    cv::dnn::Net net;
};

OnnxDetectionModel::OnnxDetectionModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxDetectionModel::~OnnxDetectionModel() = default;

std::unique_ptr<OnnxDetectionModel> OnnxDetectionModel::load(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    try {
        impl->net = cv::dnn::readNetFromONNX(path);
        if (impl->net.empty())
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return std::unique_ptr<OnnxDetectionModel>(new OnnxDetectionModel(std::move(impl)));
}

std::string OnnxDetectionModel::className(int index)
{
    static const char* const coco[80] = {
        "person",        "bicycle",      "car",           "motorcycle",    "airplane",     "bus",
        "train",         "truck",        "boat",          "traffic light", "fire hydrant", "stop sign",
        "parking meter", "bench",        "bird",          "cat",           "dog",          "horse",
        "sheep",         "cow",          "elephant",      "bear",          "zebra",        "giraffe",
        "backpack",      "umbrella",     "handbag",       "tie",           "suitcase",     "frisbee",
        "skis",          "snowboard",    "sports ball",   "kite",          "baseball bat", "baseball glove",
        "skateboard",    "surfboard",    "tennis racket", "bottle",        "wine glass",   "cup",
        "fork",          "knife",        "spoon",         "bowl",          "banana",       "apple",
        "sandwich",      "orange",       "broccoli",      "carrot",        "hot dog",      "pizza",
        "donut",         "cake",         "chair",         "couch",         "potted plant", "bed",
        "dining table",  "toilet",       "tv",            "laptop",        "mouse",        "remote",
        "keyboard",      "cell phone",   "microwave",     "oven",          "toaster",      "sink",
        "refrigerator",  "book",         "clock",         "vase",          "scissors",     "teddy bear",
        "hair drier",    "toothbrush"};
    if (index >= 0 && index < 80)
        return coco[index];
    return "class " + std::to_string(index);
}

int OnnxDetectionModel::detect(const std::uint8_t* argb, int width, int height,
                               std::vector<DetectionObservation>& results)
{
    results.clear();
    if (!argb || width < 1 || height < 1)
        return 256;
    try {
        cv::Mat rgb(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* p = argb + std::size_t(y) * std::size_t(width) * 4;
            std::uint8_t* q = rgb.ptr<std::uint8_t>(y);
            for (int x = 0; x < width; ++x, p += 4, q += 3)
                q[0] = p[1], q[1] = p[2], q[2] = p[3];
        }
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255, cv::Size(width, height), cv::Scalar(), false, false);
        impl_->net.setInput(blob);
        cv::Mat out = impl_->net.forward();
        // One row per candidate box: (cx, cy, w, h, class scores...) in input
        // pixels. YOLOv8 gives [1, 4 + classes, boxes], YOLOv5 [1, boxes, 5 + classes]
        // with an objectness before the scores.
        if (out.dims != 3 || out.size[0] != 1)
            return 256;
        const bool attributesFirst = out.size[1] < out.size[2];
        cv::Mat rows(out.size[1], out.size[2], CV_32F, out.ptr<float>());
        if (attributesFirst)
            rows = rows.t();
        const int attributes = rows.cols;
        const bool objectness = !attributesFirst;
        const int firstScore = objectness ? 5 : 4;
        if (attributes <= firstScore)
            return 256;
        std::vector<cv::Rect2d> boxes;
        std::vector<float> scores;
        std::vector<int> classes;
        for (int i = 0; i < rows.rows; ++i) {
            const float* r = rows.ptr<float>(i);
            const float* best = std::max_element(r + firstScore, r + attributes);
            const float score = *best * (objectness ? r[4] : 1.0f);
            if (!(score >= kConfidenceThreshold))
                continue;
            boxes.emplace_back(r[0] - r[2] / 2, r[1] - r[3] / 2, r[2], r[3]);
            scores.push_back(score);
            classes.push_back(int(best - (r + firstScore)));
        }
        std::vector<int> kept;
        cv::dnn::NMSBoxes(boxes, scores, kConfidenceThreshold, kIouThreshold, kept);
        for (int k : kept) {
            const cv::Rect2d& b = boxes[std::size_t(k)];
            results.push_back({className(classes[std::size_t(k)]), double(scores[std::size_t(k)]),
                               unitBox(b.x, b.y, b.width, b.height, width, height)});
        }
    } catch (const std::exception&) {
        results.clear();
        return 256;
    }
    byConfidence(results);
    return 0;
}

// ---------------------------------------------------------------- the default

std::string defaultFaceCascadePath()
{
    return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
}

bool defaultDetectionModelAvailable()
{
    std::error_code ec;
    return std::filesystem::is_regular_file(kv::resourcePath("yolov8n.onnx"), ec) ||
           std::filesystem::is_regular_file(defaultFaceCascadePath(), ec);
}

std::unique_ptr<DetectionModel> loadDefaultDetectionModel()
{
    if (auto onnx = OnnxDetectionModel::load(kv::resourcePath("yolov8n.onnx")))
        return onnx;
    return CascadeDetectionModel::load(defaultFaceCascadePath(), "person");
}

// The object detection overlay: the handler's rule, the overlay rectangle and
// a detector without a model.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/ObjectDetection.h"

namespace {

struct Scripted : DetectionModel {
    std::vector<DetectionObservation> results;
    int runs = 0, status = 0, width = 0, height = 0;
    std::vector<std::uint8_t> input;
    int inputWidth() const override { return inW; }
    int inputHeight() const override { return inH; }
    int inW = 640, inH = 640;
    int detect(const std::uint8_t* argb, int w, int h, std::vector<DetectionObservation>& out) override
    {
        ++runs;
        width = w;
        height = h;
        input.assign(argb, argb + std::size_t(w) * std::size_t(h) * 4);
        out = results;
        return status;
    }
};

rectT<double> unitBox(double x, double y, double w, double h) { return rectT<double>({x, y}, {w, h}); }

}  // namespace

TEST(ObjectDetection, TheLastObservationOfAFrameDecidesTheBox)
{
    ObjectDetector detector;
    EXPECT_FALSE(detector.hasModel());
    EXPECT_FALSE(detector.notice().empty());  // says that frames are not analysed
    YoloView view;
    int calls = 0;
    const std::uint8_t pixel[3] = {};
    detector.detectObjects(pixel, 1, 1, [&](const std::string&, const rectT<double>&, double) { ++calls; });
    EXPECT_EQ(calls, 0);  // no model: nothing runs

    auto model = std::make_unique<Scripted>();
    Scripted* m = model.get();
    detector.setModel(std::move(model));
    EXPECT_TRUE(detector.notice().empty());
    auto show = [&](const std::string& id, const rectT<double>& b, double c) { showDetectionBox(view, id, b, c); };
    m->results = {{"person", 0.9, unitBox(0.1, 0.2, 0.3, 0.4)}};
    detector.detectObjects(pixel, 1, 1, show);
    EXPECT_EQ(view.box().s.x, 0.3);
    m->results = {{"person", 0.9, unitBox(0.1, 0.2, 0.3, 0.4)}, {"cup", 0.5, unitBox(0, 0, 1, 1)}};
    detector.detectObjects(pixel, 1, 1, show);
    EXPECT_EQ(view.box().s.x, 0.0);  // exactly 0.5 clears it, even after a confident one
    m->results.clear();
    view.setBox(unitBox(0.1, 0.1, 0.2, 0.2));
    detector.detectObjects(pixel, 1, 1, show);
    EXPECT_EQ(view.box().s.x, 0.2);  // no observation: the box stays
}

TEST(ObjectDetection, TheOverlayIsTheBoxMirroredAndScaled)
{
    const kv::CanvasRect r = YoloView::overlayRect(unitBox(0.25, 0.5, 0.5, 0.25), 200, 100);
    EXPECT_DOUBLE_EQ(r.x, 50);
    EXPECT_DOUBLE_EQ(r.y, 25);  // 1 - top = 0.25
    EXPECT_DOUBLE_EQ(r.width, 100);
    EXPECT_DOUBLE_EQ(r.height, 25);
    const kv::CanvasRect n = YoloView::overlayRect(unitBox(0.75, 0.75, -0.5, -0.25), 200, 100);
    EXPECT_DOUBLE_EQ(n.x, r.x);
    EXPECT_DOUBLE_EQ(n.y, r.y);
    EXPECT_DOUBLE_EQ(n.width, r.width);
    EXPECT_DOUBLE_EQ(n.height, r.height);
    const kv::CanvasRect e = YoloView::overlayRect(unitBox(0.2, 0.2, 0, 0.5), 200, 100);
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(e.height, 0);
}

// The picture is stretched to the model's input (aspect not kept), as ARGB;
// a failed request leaves the box as it was.
TEST(ObjectDetection, ThePictureIsStretchedToTheModelsInputAndAFailureChangesNothing)
{
    ObjectDetector detector;
    auto model = std::make_unique<Scripted>();
    Scripted* m = model.get();
    m->inW = 4;
    m->inH = 2;
    detector.setModel(std::move(model));
    // 2 x 4 RGB picture: pixel (x, y) is (10 x + y, 100 + y, 200 + x).
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            rgb.insert(rgb.end(), {std::uint8_t(10 * x + y), std::uint8_t(100 + y), std::uint8_t(200 + x)});
    YoloView view;
    view.setBox(unitBox(0.1, 0.1, 0.2, 0.2));
    m->results = {{"person", 0.9, unitBox(0.5, 0.5, 0.5, 0.5)}};
    m->status = 256;
    detector.detectObjects(rgb.data(), 2, 4, [&](const std::string& id, const rectT<double>& b, double c) {
        showDetectionBox(view, id, b, c);
    });
    ASSERT_EQ(m->width, 4);
    ASSERT_EQ(m->height, 2);
    EXPECT_EQ(view.box().s.x, 0.2) << "a failed request changes nothing";
    // Output (x, y) takes source (x / 2, 2 y + 1): columns doubled, rows halved.
    const std::vector<std::uint8_t> want = {255, 1, 101, 200, 255, 1, 101, 200, 255, 11, 101, 201, 255, 11, 101, 201,
                                            255, 3, 103, 200, 255, 3, 103, 200, 255, 13, 103, 201, 255, 13, 103, 201};
    EXPECT_EQ(m->input, want);
}

// ---- the program's OpenCV detectors on real pictures ----

#include <QImage>

#include <cstdlib>
#include <filesystem>

#include "formats/OpenCvDetectionModels.h"
#include "foundation/Pref.h"
#include "platform/resourceFolder.h"

namespace {

const char* const kPictures = "/usr/lib/python3/dist-packages/skimage/data/";

// A picture of scikit-image's data as RGB bytes; empty when it is missing.
std::vector<std::uint8_t> pictureRgb(const std::string& name, int& width, int& height)
{
    QImage image(QString::fromStdString(std::string(kPictures) + name));
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_RGB888);
    width = image.width();
    height = image.height();
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        std::memcpy(rgb.data() + std::size_t(y) * std::size_t(width) * 3, image.constScanLine(y), std::size_t(width) * 3);
    return rgb;
}

}  // namespace

// The face cascade finds the astronaut's face as a "person" above 0.5, with
// its box over her face, and nothing above 0.5 on pictures without a face.
TEST(ObjectDetection, TheFaceCascadeFindsAFaceAndNoneWhereThereIsNone)
{
    auto model = CascadeDetectionModel::load(defaultFaceCascadePath(), "person");
    if (!model)
        GTEST_SKIP() << "no face cascade at " << defaultFaceCascadePath() << " (opencv-data)";
    int w = 0, h = 0;
    if (pictureRgb("astronaut.png", w, h).empty())
        GTEST_SKIP() << "scikit-image's pictures are missing (python3-skimage)";
    ObjectDetector detector;
    detector.setModel(std::move(model));
    struct Case {
        const char* picture;
        bool face;
    } cases[] = {{"astronaut.png", true}, {"coins.png", false}, {"moon.png", false}, {"hubble_deep_field.jpg", false},
                 {"camera.png", false}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> rgb = pictureRgb(c.picture, w, h);
        ASSERT_FALSE(rgb.empty()) << c.picture;
        YoloView view;
        std::vector<DetectionObservation> seen;
        detector.detectObjects(rgb.data(), w, h, [&](const std::string& id, const rectT<double>& b, double conf) {
            seen.push_back({id, conf, b});
            showDetectionBox(view, id, b, conf);
        });
        std::string found = c.picture;
        for (const DetectionObservation& o : seen)
            found += " " + o.identifier + " " + std::to_string(o.confidence) + " at " + stringFromRect(o.box);
        SCOPED_TRACE(found);
        const rectT<double> box = view.box();
        if (!c.face) {
            EXPECT_FALSE(box.s.x > 0 && box.s.y > 0) << c.picture << ": no box";
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << c.picture;
        EXPECT_EQ(seen[0].identifier, "person");
        EXPECT_GT(seen[0].confidence, 0.8);
        // Her face: about x 0.34..0.5 of the width, 0.1..0.32 from the top.
        const double cx = box.o.x + box.s.x / 2, cyFromTop = 1 - (box.o.y + box.s.y / 2);
        EXPECT_NEAR(cx, 0.42, 0.06) << c.picture;
        EXPECT_NEAR(cyFromTop, 0.21, 0.06) << c.picture;
        EXPECT_NEAR(box.s.x, 0.17, 0.06) << c.picture;
    }
}

// The weight of a find becomes its confidence by a logistic step at 6.5.
TEST(ObjectDetection, CascadeWeightsBecomeConfidencesAroundTheStep)
{
    EXPECT_DOUBLE_EQ(CascadeDetectionModel::confidenceOfWeight(6.5), 0.5);
    EXPECT_GT(CascadeDetectionModel::confidenceOfWeight(7.45), 0.85);  // a face
    EXPECT_LT(CascadeDetectionModel::confidenceOfWeight(5.55), CascadeDetectionModel::kReportedConfidence);  // a false find
    EXPECT_LT(CascadeDetectionModel::confidenceOfWeight(6.0), CascadeDetectionModel::confidenceOfWeight(6.1));
}

// An ONNX detector of the YOLO kind among the resources: a person found on
// the astronaut picture. Tested only where the user put one there.
TEST(ObjectDetection, AnOnnxDetectorAmongTheResourcesFindsThePerson)
{
    const std::string path = kv::resourcePath("yolov8n.onnx");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        GTEST_SKIP() << "no ONNX detector at " << path << ": the YOLO path is not tested here";
    auto model = OnnxDetectionModel::load(path);
    ASSERT_NE(model, nullptr) << path;
    int w = 0, h = 0;
    const std::vector<std::uint8_t> rgb = pictureRgb("astronaut.png", w, h);
    if (rgb.empty())
        GTEST_SKIP() << "scikit-image's pictures are missing (python3-skimage)";
    ObjectDetector detector;
    detector.setModel(std::move(model));
    bool person = false;
    detector.detectObjects(rgb.data(), w, h, [&](const std::string& id, const rectT<double>& b, double conf) {
        person = person || (id == "person" && conf > 0.5 && b.s.x > 0.2 && b.s.y > 0.2);
    });
    EXPECT_TRUE(person);
}

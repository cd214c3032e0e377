// The object detection overlay: the handler's rule, the overlay rectangle and
// a detector without a model.
#include <gtest/gtest.h>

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

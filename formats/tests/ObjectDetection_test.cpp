// The object detection overlay: the handler's rule, the overlay rectangle and
// a detector without a model.
#include <gtest/gtest.h>

#include "formats/ObjectDetection.h"

namespace {

struct Scripted : DetectionModel {
    std::vector<DetectionObservation> results;
    int runs = 0;
    std::vector<DetectionObservation> detect(const std::uint8_t*, int, int) override
    {
        ++runs;
        return results;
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

// The image view's mapping, drawing order and mouse routing, the mouse tools,
// and the image window's wheel, gesture, zoom-box, animation, seek and drop rules.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "foundation/messageT.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageView.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {

// An image of n channels of w x h pixels shown in a view with fixed geometry.
struct ViewFixture {
    BioImage im{1};
    BioImageView view;
    ViewFixture(int channels, int w, int h, const rectT<double>& visible)
    {
        EXPECT_EQ(im.setupFormat({1, 1}, 1, w, h, channels, 1, 1), 0);
        view.setImage(&im);
        view.setGeometry(rectT<double>(0, 0, 1000, 1000), visible);
        im.imageViewCore = &view;
    }
    ~ViewFixture() { im.imageViewCore = nullptr; }
};

// A canvas on an image that remembers the line widths it strokes with.
class StrokeLog : public kv::QtCanvas {
public:
    using kv::QtCanvas::QtCanvas;
    void setLineWidth(double w) override
    {
        width_ = w;
        kv::QtCanvas::setLineWidth(w);
    }
    void strokePath(const kv::CanvasPath& p) override
    {
        widths.push_back(width_);
        kv::QtCanvas::strokePath(p);
    }
    std::vector<double> widths;

private:
    double width_ = 1;
};

class LoggingTool : public BioImageMouseHandling {
public:
    LoggingTool(BioImage* im, std::string name, std::vector<std::string>& log)
        : BioImageMouseHandling(im), name_(std::move(name)), log_(log)
    {
    }
    void drawInImage(kv::Canvas& c, vec2<double> o) override
    {
        const kv::CanvasRect clip = c.clipBoundingBox();
        log_.push_back(name_ + "@" + std::to_string(int(o.y)) + " clip " + std::to_string(int(clip.y)) + "+" +
                       std::to_string(int(clip.height)));
    }
    int testMouse(vec2<double>) override { return 3; }
    bool mouseDownInImage(vec2<double> p) override
    {
        log_.push_back(name_ + " down");
        return BioImageMouseHandling::mouseDownInImage(p);
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class HiResImage : public BioImage {
public:
    HiResImage() : BioImage(1) {}
    bool hasHiResData() const override { return true; }
    void drawHiResRect(rectT<double>*) override { log->push_back("image"); }
    std::vector<std::string>* log = nullptr;
};

} // namespace

TEST(ImageView, ViewPointsMapToPixelsAndPanels)
{
    struct Case {
        int channels, mode, zoom, aspect;
        double x, y;
        int px, py, panel;
    };
    // A 300-point-high visible part: three channels make panels of 100 points.
    const Case cases[] = {
        {3, 0, 100, 100, 30, 250, 30, 50, 2},
        {3, 0, 200, 50, 30, 250, 15, 50, 2},   // vertical scale zoom x aspect / 10000 = 1
        {3, 0, 50, 100, 30, 250, 60, 100, 2},
        {3, 0, 100, 100, 30, 99, 30, 99, 0},
        {3, 5, 100, 100, 30, 250, 30, 250, 0},  // merged colour: one panel whatever the channels
        {1, 0, 100, 100, 30, 250, 30, 250, 0},
    };
    for (const Case& c : cases) {
        ViewFixture f(c.channels, 200, 100, rectT<double>(0, 0, 400, 300));
        f.im.displayMode_ = c.mode;
        f.im.zoomPercent = c.zoom;
        f.im.aspectPercent = c.aspect;
        const auto [p, panel] = f.view.viewpos2pixpos({c.x, c.y}, -1);
        EXPECT_EQ(p.x, c.px) << c.zoom << " " << c.mode;
        EXPECT_EQ(p.y, c.py) << c.zoom << " " << c.mode;
        EXPECT_EQ(panel, c.panel) << c.zoom << " " << c.mode;
    }
    // A panel given by the caller is kept: y is taken relative to it.
    ViewFixture f(3, 200, 100, rectT<double>(0, 0, 400, 300));
    EXPECT_EQ(f.view.viewpos2pixpos({30, 250}, 1).first.y, 150);
}

TEST(ImageView, MouseDownRecordsThePanelsVisiblePartInSensorPixels)
{
    ViewFixture f(3, 200, 100, rectT<double>(0, 0, 90, 300));
    f.im.binning = {2, 2};
    f.view.setMouseLocation({10, 150});
    EXPECT_FALSE(f.view.mouseDown());
    EXPECT_EQ(f.view.mouseDownPanelID(), 1);
    EXPECT_EQ(f.view.mouseDownPixPos().y, 50);
    const rectT<double> r = f.view.mouseDownPixFrame();
    EXPECT_DOUBLE_EQ(r.o.y, 200);
    EXPECT_DOUBLE_EQ(r.s.x, 180);
    EXPECT_DOUBLE_EQ(r.s.y, 200);
}

TEST(ImageView, DrawsTheImageThenEveryToolPerPanelThenSignalsTheAnimation)
{
    kv::qt::testing::app();
    std::vector<std::string> log;
    HiResImage im;
    im.log = &log;
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 20, 10, 2, 1, 1), 0);
    BioImageView view;
    view.setImage(&im);
    view.setGeometry(rectT<double>(0, 0, 40, 200), rectT<double>(0, 0, 40, 200));
    im.imageViewCore = &view;
    bool asked = false;
    view.hiResBox = [&](bool has) {
        asked = has;
        return true;
    };
    {
        LoggingTool a(&im, "A", log);
        LoggingTool b(&im, "B", log);
        QImage target(40, 200, QImage::Format_ARGB32);
        QPainter painter(&target);
        kv::QtCanvas canvas(painter);
        semaphoreT* sema = view.fastAnimationSema();
        view.drawRect(canvas, rectT<double>(0, 0, 40, 200));
        EXPECT_TRUE(asked);
        const std::vector<std::string> expected = {"image", "B@0 clip 0+100", "A@0 clip 0+100", "B@100 clip 100+100",
                                                   "A@100 clip 100+100"};
        EXPECT_EQ(log, expected);
        EXPECT_FALSE(view.duringDrawRect());
        EXPECT_TRUE(sema->waitFor(std::chrono::milliseconds(0)));
        EXPECT_FALSE(sema->waitFor(std::chrono::milliseconds(0)));  // once per drawing

        // The most recently attached tool is asked first and ends the event.
        log.clear();
        view.setMouseLocation({5, 5});
        EXPECT_TRUE(view.mouseDown());
        EXPECT_EQ(log, std::vector<std::string>{"B down"});
        EXPECT_EQ(b.mouseStatus, 3);
        EXPECT_EQ(a.mouseStatus, 0);
        b.setImg(nullptr);  // detached: A takes events again
        log.clear();
        EXPECT_TRUE(view.mouseDown());
        EXPECT_EQ(log, std::vector<std::string>{"A down"});
    }
    EXPECT_TRUE(view.mouseHandlingObjects().empty());
    im.imageViewCore = nullptr;
}

TEST(ImageView, GoingAwayReleasesTheFastAnimationWaiting)
{
    auto view = std::make_unique<BioImageView>();
    semaphoreT* sema = view->fastAnimationSema();
    // The waiter gives up after a long bound, so that a view that leaves it
    // waiting fails here instead of hanging the run.
    std::atomic<int> released{-1};
    std::thread waiter([sema, &released] { released = sema->waitFor(std::chrono::seconds(20)) ? 1 : 0; });
    while (sema->waiters() == 0)
        std::this_thread::yield();
    EXPECT_EQ(released.load(), -1);  // nothing signalled it yet
    view.reset();
    waiter.join();
    EXPECT_EQ(released.load(), 1);
}

// Destroying the semaphore releases a thread that waits on it. The semaphore
// lives in storage the test keeps, so that a waiter left waiting finds its
// memory intact and gives up after the bound instead of reading freed memory.
TEST(ImageView, ASemaphoreGoingAwayReleasesItsWaiter)
{
    alignas(semaphoreT) unsigned char storage[sizeof(semaphoreT)];
    auto* sema = new (storage) semaphoreT;
    std::atomic<int> released{-1};
    std::thread waiter([sema, &released] { released = sema->waitFor(std::chrono::seconds(20)) ? 1 : 0; });
    while (sema->waiters() == 0)
        std::this_thread::yield();
    sema->~semaphoreT();
    waiter.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(MouseTool, PlacementAndBinnedPositions)
{
    ViewFixture f(1, 200, 100, rectT<double>(0, 0, 400, 300));
    BioImageMouseHandling tool(&f.im);  // the window is not visible
    EXPECT_EQ(tool.nonbinPos().x.x, 10);
    EXPECT_EQ(tool.nonbinPos().y.y, 100);
    f.im.binning = {2, 2};
    tool.setBinnedPos({{5, 5}, {20, 20}});
    EXPECT_EQ(tool.nonbinPos().x.x, 10);
    EXPECT_EQ(tool.nonbinPos().x.y, 10);
    EXPECT_EQ(tool.nonbinPos().y.x, 40);
    EXPECT_EQ(tool.nonbinPos().y.y, 40);
    EXPECT_EQ(tool.binnedPos().y.x, 20);
    f.im.zoomPercent = 300;
    EXPECT_EQ(tool.scrPos().y.x, 60);
}

TEST(MouseTool, LineKnobHitsEndsBeforeTheLineWithinFivePoints)
{
    ViewFixture f(1, 200, 100, rectT<double>(0, 0, 400, 200));
    f.im.zoomPercent = 200;  // square pixels: two view points a pixel
    BioImageMouseHandlingLineKnob knob(&f.im, kv::Color::rgb(1, 0, 0));
    knob.setBinnedPos({{10, 10}, {40, 10}});  // view (20, 20) to (80, 20)
    struct Case {
        double x, y;
        int hit;
    };
    const Case cases[] = {
        {12.5, 10, 1}, {10, 12.5, 1}, {11, 10, 1},  // exactly 5 points away, and an end on the line
        {42, 10, 2},   {20, 12, 3},   {20, 13, 0},  {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(knob.testMouse({c.x, c.y}), c.hit) << c.x << "," << c.y;

    struct Unavailable : BioImageMouseHandlingDelegate {
        bool implementsAvail() const override { return true; }
        bool mouseHandlingAvail(BioImageMouseHandling&) override { return false; }
    } hidden;
    knob.delegate = &hidden;
    EXPECT_EQ(knob.testMouse({10, 10}), 0);
    knob.delegate = nullptr;

    // A line of width 1 at zoom 200 is stroked about 2.83 points wide.
    kv::qt::testing::app();
    QImage target(200, 100, QImage::Format_ARGB32);
    QPainter painter(&target);
    StrokeLog canvas(painter);
    knob.drawInImage(canvas, {0, 0});
    ASSERT_EQ(canvas.widths.size(), 3u);  // two knob circles, then the line
    EXPECT_NEAR(canvas.widths.back(), 2.828, 0.001);
}

TEST(MouseTool, DraggingAnEndMovesItAloneAndTheLineMovesBoth)
{
    ViewFixture f(1, 200, 100, rectT<double>(0, 0, 400, 200));
    f.im.zoomPercent = 200;
    BioImageMouseHandlingLineKnob knob(&f.im, kv::Color::rgb(1, 0, 0));
    knob.setBinnedPos({{10, 10}, {40, 10}});

    f.view.setMouseLocation({20, 20});  // the first end
    ASSERT_TRUE(f.view.mouseDown());
    f.view.setMouseLocation({30, 26});
    ASSERT_TRUE(f.view.mouseDragged());
    EXPECT_EQ(knob.nonbinPos().x.x, 15);
    EXPECT_EQ(knob.nonbinPos().x.y, 13);
    EXPECT_EQ(knob.nonbinPos().y.x, 40);
    f.view.mouseUp();
    EXPECT_EQ(knob.mouseStatus, 0);
    EXPECT_FALSE(f.view.mouseDragged());  // no grab: the image handles it

    f.view.setMouseLocation({60, 20});  // the line between the ends
    ASSERT_TRUE(f.view.mouseDown());
    f.view.setMouseLocation({64, 20});
    ASSERT_TRUE(f.view.mouseDragged());
    EXPECT_EQ(knob.nonbinPos().x.x, 17);
    EXPECT_EQ(knob.nonbinPos().y.x, 42);
    EXPECT_EQ(knob.nonbinPos().y.y, 10);
}

TEST(ImageWindowGestures, WheelPinchRotateAndZoomBox)
{
    EXPECT_EQ(zoomForScrollWheel(100, -2), 108);
    EXPECT_EQ(zoomForMagnification(100, 0.5), 150);
    const vec2<double> o = scrolledViewOrigin({0, 0}, 200, 1, -2);
    EXPECT_DOUBLE_EQ(o.x, 2);  // both components scale with the height
    EXPECT_DOUBLE_EQ(o.y, -4);

    resetImageGestureState();
    EXPECT_TRUE(imageGestureEvent(2, 1));   // a rotation begins
    EXPECT_FALSE(imageGestureEvent(1, 1));  // a pinch meanwhile is ignored
    EXPECT_FALSE(imageGestureEvent(1, 4));
    EXPECT_TRUE(imageGestureEvent(2, 4));
    EXPECT_FALSE(imageGestureEvent(2, 8));
    EXPECT_EQ(imageGestureState(), 0);
    EXPECT_TRUE(imageGestureEvent(1, 1));
    EXPECT_FALSE(imageGestureEvent(1, 16));
    EXPECT_FALSE(imageGestureEvent(1, 4));  // no gesture runs

    const rectT<double> z = zoomBoxFrame(rectT<double>(100, 100, 300, 200), rectT<double>(0, 0, 500, 400),
                                         rectT<double>(0, 0, 280, 170));
    EXPECT_DOUBLE_EQ(z.o.x, 100);
    EXPECT_DOUBLE_EQ(z.s.x, 520);
    EXPECT_DOUBLE_EQ(z.s.y, 430);
    EXPECT_DOUBLE_EQ(z.o.y, -130);  // the top edge stays
}

namespace {

// An image that can be positioned by time, with frames 100 ms apart.
class TimedImage : public BioImage {
public:
    TimedImage() : BioImage(1) {}
    int handleMessage(messageT* m) override { return m->code == 31096 && byTime ? 0 : 270; }
    int stepElement(int) override
    {
        steps++;
        return element + 1 < elements ? (++element, 0) : 261;
    }
    int gotoElement(std::int64_t n) override
    {
        element = int(n);
        return 0;
    }
    bool byTime = true;
    int element = 0, elements = 3, steps = 0;
};

} // namespace

TEST(ImageWindowTime, SeekPicksTheNearestFrameAndTiesKeepTheEarlier)
{
    TimedImage im;
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 1, 5, 1), 0);
    im.fixedInterval = 100;
    struct Case {
        double sec;
        std::int64_t frame;
    };
    const Case cases[] = {{0.15, 1}, {0.16, 2}, {0.14, 1}, {0, 0}, {-1, 0}, {10, 4}, {0.4, 4}};
    for (const Case& c : cases) {
        int redraws = 0;
        EXPECT_EQ(seekImageToSec(im, c.sec, 0, [&] { ++redraws; }), 0);
        EXPECT_EQ(im.currentFrame, c.frame) << c.sec;
    }
    im.setCurrentFrame(2, false);
    int redraws = 0;
    EXPECT_EQ(seekImageToSec(im, 0.2, 0, [&] { ++redraws; }), 0);
    EXPECT_EQ(redraws, 0);  // already there
    // An absolute target outside the recordings changes nothing.
    EXPECT_EQ(seekImageToSec(im, 0.1, 1.0e9, [&] { ++redraws; }), 256);
    EXPECT_EQ(im.currentFrame, 2);
    im.byTime = false;
    EXPECT_EQ(seekImageToSec(im, 0.1, 0, [&] { ++redraws; }), 270);
    EXPECT_EQ(im.currentFrame, 2);
    EXPECT_EQ(redraws, 0);
}

TEST(ImageWindowTime, SegmentAnimationWrapsToTheFirstElementAndPacesToTheRate)
{
    TimedImage im;
    double clock = 0;
    auto now = [&] { return clock += 0.015; };  // each reading 15 ms later
    EXPECT_NEAR(segAnimationStep(im, 10, false, now), 0.085, 1e-9);
    EXPECT_EQ(im.element, 1);
    segAnimationStep(im, 10, false, now);
    EXPECT_EQ(im.element, 2);
    segAnimationStep(im, 10, false, now);  // the last element was shown
    EXPECT_EQ(im.element, 0);
    EXPECT_EQ(segAnimationStep(im, 0, false, now), 0);
    EXPECT_EQ(segAnimationStep(im, 100, false, now), 0);  // late: no waiting
    im.exp_time = 1000;
    im.exp_time_subsec = 65535 / 2;
    EXPECT_NEAR(imageTopUnixSec(im), 1000.5, 1e-4);
}

TEST(ImageWindowDrop, AnotherImagesWindowLinksTheOverlay)
{
    BioImage a(1), b(1);
    EXPECT_FALSE(linkOverlayByDrop(a, &a));
    EXPECT_EQ(a.overlayLink.linked, nullptr);
    EXPECT_FALSE(linkOverlayByDrop(a, nullptr));
    EXPECT_TRUE(linkOverlayByDrop(a, &b));
    EXPECT_EQ(a.overlayLink.linked, &b);

    std::vector<std::string> made;
    attachEventCounterFile = [&](BioImage&, const std::string& p) {
        made.push_back(p);
        return true;
    };
    dropFilePaths(a, {"/data/cells.tif", "/data/run.counter"});
    attachEventCounterFile = nullptr;
    EXPECT_EQ(made, std::vector<std::string>{"/data/run.counter"});
}

TEST(ImageWindow, ControlWheelOverTheScrollViewZooms)
{
    keptstate::KeptUserInterface keptUi;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
    const std::string title = "wheel";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    ASSERT_NE(view, nullptr);
    auto* scroll = qobject_cast<QScrollArea*>(view->parentWidget() ? view->parentWidget()->parentWidget() : nullptr);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(im.imageViewCore, controller->imageViewNS());
    QWheelEvent wheel(QPointF(5, 5), scroll->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_EQ(im.zoomPercent, 108);
    im.close();
}

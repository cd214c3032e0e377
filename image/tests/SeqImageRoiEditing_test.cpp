// ROIs drawn and edited with the mouse in an image window: synthetic events on
// the offscreen platform reach the sequence's ROI editing through the view.
#include <QApplication>
#include <cmath>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionFlags.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/keyState.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "SeqTestSupport.h"
#include "image/tests/KeptState.h"

namespace qtt = kv::qt::testing;

namespace {

constexpr Qt::KeyboardModifiers optionShift = Qt::AltModifier | Qt::ShiftModifier;

// A one-channel sequence of 5 frames, 200 x 100 pixels, shown at a zoom in an
// active window.
class RoiWindow {
    keptstate::KeptUserInterface keptUi;

public:
    explicit RoiWindow(int zoom = 100)
    {
        qtt::host();
        kv::qt::installDialogHost();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        BioImageNS::install();
        EXPECT_EQ(seq.setupFormat({1, 1}, 1, 200, 100, 1, 5, 1), 0);
        seq.fixedInterval = 500;  // ms between frames: 2 s from the first to the last
        seq.zoomPercent = zoom;
        const std::string title = "roi test";
        EXPECT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        auto* c = dynamic_cast<BioImageNS*>(seq.controller());
        view = c ? c->imageView() : nullptr;
        top = c ? c->widget() : nullptr;
        if (!view || !top)
            return;
        top->resize(2 * zoom + 100, zoom + 150);
        view->resize(2 * zoom, zoom);
        qtt::showAndWait(top);
        top->activateWindow();
        qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 1000);
    }
    ~RoiWindow()
    {
        if (view)
            hold({});
        ImageOptionFlags::set(ImageOptionFlags::MouseCursorShapeFixed, false);
        RoiMouseSettings::clickPlaceRoi = false;
        seq.close();
    }
    bool ready() const { return view && QApplication::activeWindow() == top; }

    // View points of an image pixel.
    QPointF at(double x, double y) const { return QPointF(x * seq.zoomPercent / 100, y * seq.zoomPercent / 100); }
    // The keys held: as the keyboard reports them, by a modifier key's press or release.
    void hold(Qt::KeyboardModifiers m)
    {
        if (m == QApplication::keyboardModifiers())
            return;
        if (m)
            QTest::keyPress(view, m & Qt::AltModifier ? Qt::Key_Alt : Qt::Key_Shift, m);
        else
            QTest::keyRelease(view, Qt::Key_Shift, m);
    }
    void send(QEvent::Type type, double x, double y, Qt::MouseButton button, Qt::KeyboardModifiers m)
    {
        hold(m);
        const QPointF p = at(x, y);
        QMouseEvent e(type, p, view->mapToGlobal(p), button, buttons, m);
        QApplication::sendEvent(view, &e);
    }
    void move(double x, double y, Qt::KeyboardModifiers m = {}) { send(QEvent::MouseMove, x, y, Qt::NoButton, m); }
    void press(double x, double y, Qt::KeyboardModifiers m = {})
    {
        buttons = Qt::LeftButton;
        send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, m);
    }
    void release(double x, double y, Qt::KeyboardModifiers m = {})
    {
        buttons = Qt::NoButton;
        send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, m);
    }
    void drag(double x0, double y0, double x1, double y1)
    {
        move(x0, y0);
        press(x0, y0);
        move((x0 + x1) / 2, (y0 + y1) / 2);
        move(x1, y1);
        release(x1, y1);
    }
    rectT<double> rectOf(int roi) { return roiShapeBounds(*seq.rois().at(roi)->elements.at(0)); }

    SeqImage seq;
    Qt::MouseButtons buttons;
    QWidget* view = nullptr;
    QWidget* top = nullptr;
};

#define REQUIRE_ACTIVE(w)                                                                   \
    if (!(w).ready())                                                                        \
    GTEST_SKIP() << "the offscreen platform did not activate the window"

} // namespace

TEST(RoiEditing, DragOnEmptyGroundAddsTheFirstRectangleAndSetsTheTimeWindow)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    w.seq.timeWindowEnd = 99;
    w.drag(20, 20, 60, 50);
    ASSERT_EQ(w.seq.rois().count(), 1);
    expectRect(w.rectOf(0), 20, 20, 40, 30);
    EXPECT_EQ(w.seq.roiSet.activeRoi, 0);
    EXPECT_DOUBLE_EQ(w.seq.timeWindowStart, 0);
    EXPECT_DOUBLE_EQ(w.seq.timeWindowEnd, 2.0);
    // The first ROI asks the time courses to tell the plots (30069); the
    // release already measured them, so the request is used up.
    EXPECT_EQ(w.seq.notifyAfterTimeCourses, 0);
    EXPECT_EQ(w.seq.timeCoursesPending, 0);
    EXPECT_EQ(w.seq.roiDrag.targetRoi, 0);  // the release hovers again: over the new ROI
    EXPECT_FALSE(w.seq.roiDrag.editing);

    // A second ROI leaves the time window alone; a click on empty ground clears the active ROI.
    w.seq.timeWindowEnd = 7;
    w.drag(100, 20, 140, 60);
    ASSERT_EQ(w.seq.rois().count(), 2);
    EXPECT_EQ(w.seq.roiSet.activeRoi, 1);
    EXPECT_DOUBLE_EQ(w.seq.timeWindowEnd, 7);
    w.drag(180, 90, 180, 90);
    EXPECT_EQ(w.seq.rois().count(), 2);
    EXPECT_EQ(w.seq.roiSet.activeRoi, -1);
    // A click on a ROI makes it active.
    w.drag(30, 30, 30, 30);
    EXPECT_EQ(w.seq.roiSet.activeRoi, 0);
    expectRect(w.rectOf(0), 20, 20, 40, 30);
}

TEST(RoiEditing, ClickToPlacePutsAFixedSizeRectangleCentredOnThePointer)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    RoiMouseSettings::clickPlaceRoi = true;
    sequenceSettings.clickPlaceRoiSize = {5, 5};
    w.move(100, 50);
    w.press(100, 50);
    w.release(100, 50);
    ASSERT_EQ(w.seq.rois().count(), 1);
    expectRect(w.rectOf(0), 97.5, 47.5, 5, 5);
}

// Corners and edges dragged past the opposite side flip the rectangle, judged
// against the rectangle at the press; a body drag moves it.
TEST(RoiEditing, CornersEdgesAndBodiesReshapeAndMoveARectangle)
{
    struct Case {
        double fromX, fromY, toX, toY;
        double x, y, width, height;
    };
    const Case cases[] = {
        {10, 10, 40, 45, 30, 30, 10, 15},  // top-left corner past bottom-right
        {30, 30, 35, 36, 10, 10, 25, 26},  // bottom-right corner outward
        {20, 10, 20, 45, 10, 30, 20, 15},  // top edge below the bottom edge
        {30, 20, 2, 20, 2, 10, 8, 20},     // right edge left of the left edge
        {20, 20, 25, 27, 15, 17, 20, 20},  // body
    };
    for (const Case& c : cases) {
        RoiWindow w;
        REQUIRE_ACTIVE(w);
        w.seq.rois().appendCopy(Roi(rectT<double>(10, 10, 20, 20)));
        w.drag(c.fromX, c.fromY, c.toX, c.toY);
        ASSERT_EQ(w.seq.rois().count(), 1);
        SCOPED_TRACE(testing::Message() << "from " << c.fromX << "," << c.fromY);
        expectRect(w.rectOf(0), c.x, c.y, c.width, c.height);
        EXPECT_EQ(w.seq.roiSet.activeRoi, 0);
    }
}

TEST(RoiEditing, OptionShiftClicksLayAPolygonFinishedByReleasingOption)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    const double pts[3][2] = {{20, 20}, {80, 25}, {50, 70}};
    for (const auto& p : pts) {
        w.move(p[0], p[1], optionShift);
        w.press(p[0], p[1], optionShift);
        w.release(p[0], p[1], optionShift);
    }
    EXPECT_EQ(w.seq.rois().count(), 0);  // still open between the clicks
    w.move(30, 60, optionShift);
    w.move(35, 65, Qt::ShiftModifier);  // Option released
    ASSERT_EQ(w.seq.rois().count(), 1);
    Roi& roi = *w.seq.rois().at(0);
    EXPECT_TRUE(roi.isPolygon());
    Roi::Element& e = *roi.elements.at(0);
    ASSERT_EQ(e.points.count(), 4);
    const double want[4][2] = {{20, 20}, {80, 25}, {50, 70}, {30, 60}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(e.points[i].x, want[i][0]) << i;
        EXPECT_DOUBLE_EQ(e.points[i].y, want[i][1]) << i;
    }
    EXPECT_FALSE(w.seq.roiDrag.polygonMode && w.seq.roiDrag.polygonPoints.count() > 0);

    // Dragging the closing side (last vertex to vertex 0) moves both of its ends.
    w.drag(25, 40, 27, 43);
    EXPECT_DOUBLE_EQ(e.points[0].x, 22);
    EXPECT_DOUBLE_EQ(e.points[0].y, 23);
    EXPECT_DOUBLE_EQ(e.points[3].x, 32);
    EXPECT_DOUBLE_EQ(e.points[3].y, 63);
    EXPECT_DOUBLE_EQ(e.points[1].x, 80);
}

// The keys pressed with the pointer at rest (no move with them held before the
// first click): that click is the polygon's first point all the same.
TEST(RoiEditing, ThePolygonsFirstClickCountsWhenTheKeysCameAfterThePointerStopped)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    w.move(20, 20);  // no keys yet
    w.press(20, 20, optionShift);
    w.release(20, 20, optionShift);
    for (const auto& p : {std::pair{80.0, 25.0}, std::pair{50.0, 70.0}}) {
        w.move(p.first, p.second, optionShift);
        w.press(p.first, p.second, optionShift);
        w.release(p.first, p.second, optionShift);
    }
    w.move(30, 60, optionShift);
    w.move(35, 65, Qt::ShiftModifier);  // Option released
    ASSERT_EQ(w.seq.rois().count(), 1);
    const Roi::Element& e = *w.seq.rois().at(0)->elements.at(0);
    ASSERT_EQ(e.points.count(), 4);
    const double want[4][2] = {{20, 20}, {80, 25}, {50, 70}, {30, 60}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(e.points[i].x, want[i][0]) << i;
        EXPECT_DOUBLE_EQ(e.points[i].y, want[i][1]) << i;
    }
}

TEST(RoiEditing, OptionShiftOnARectangleHandleMakesItAnEightPointPolygon)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    w.seq.rois().appendCopy(Roi(rectT<double>(10, 10, 20, 20)));
    w.move(20, 10, optionShift);  // the top middle point in polygon mode
    EXPECT_EQ(w.seq.roiDrag.vertexIndex, 1);
    w.press(20, 10, optionShift);
    w.move(22, 4, optionShift);
    Roi& roi = *w.seq.rois().at(0);
    ASSERT_TRUE(roi.isPolygon());
    ASSERT_EQ(roi.elements.at(0)->points.count(), 8);
    EXPECT_DOUBLE_EQ(roi.elements.at(0)->points[1].x, 22);
    EXPECT_DOUBLE_EQ(roi.elements.at(0)->points[1].y, 4);
    w.release(22, 4);
}

// The ROI under a hovering pointer: a handle or side within 4 view units wins
// over a smaller ROI that contains the pointer; among containing ROIs the
// smallest wins. The cursor tells what a press would do.
TEST(RoiEditing, HoverTargetsHandlesFirstThenTheSmallestContainingRoi)
{
    struct Case {
        int zoom;
        double x, y;
        int target, vertex, edge;
        long cursor;
    };
    const Case cases[] = {
        {100, 58, 35, 1, -1, 1, 30002},  // 2 units from the big ROI's right side
        {200, 57, 35, 0, -1, -1, 8003},  // 3 pixels = 6 units away: inside the small one
        {100, 30, 20, 2, -1, -1, 8003},  // inside both the big and the smallest: the smallest
        {100, 10, 12, 1, 0, -1, 30008},  // at the big ROI's top-left corner
        {100, 150, 90, -1, -1, -1, 0},   // empty ground
    };
    for (const Case& c : cases) {
        RoiWindow w(c.zoom);
        REQUIRE_ACTIVE(w);
        w.seq.rois().appendCopy(Roi(rectT<double>(50, 30, 30, 30)));  // small, listed first
        w.seq.rois().appendCopy(Roi(rectT<double>(10, 10, 50, 50)));  // big
        w.seq.rois().appendCopy(Roi(rectT<double>(25, 15, 10, 10)));  // smallest
        w.move(c.x, c.y);
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " at " << c.x << "," << c.y);
        EXPECT_EQ(w.seq.roiDrag.targetRoi, c.target);
        EXPECT_EQ(w.seq.roiDrag.vertexIndex, c.vertex);
        EXPECT_EQ(w.seq.roiDrag.edgeIndex, c.edge);
        EXPECT_EQ(w.seq.imageViewCore->cursorId(), c.cursor);
    }
}

TEST(RoiEditing, ShiftF1AndTheFixedCursorOptionOverrideTheHover)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    w.seq.rois().appendCopy(Roi(rectT<double>(10, 10, 50, 50)));
    w.move(30, 30, Qt::ShiftModifier);
    EXPECT_EQ(w.seq.imageViewCore->cursorId(), 9060);  // CursorScale
    EXPECT_EQ(w.seq.roiDrag.targetRoi, -1);
    kv::keys::setDown(kv::keys::keyF1, true);
    w.move(31, 30);
    kv::keys::setDown(kv::keys::keyF1, false);
    EXPECT_EQ(w.seq.imageViewCore->cursorId(), 8002);  // CursorBatsu
    EXPECT_EQ(w.seq.roiDrag.targetRoi, -1);
    ImageOptionFlags::set(ImageOptionFlags::MouseCursorShapeFixed, true);
    w.move(32, 30);
    EXPECT_EQ(w.seq.imageViewCore->cursorId(), 8002);
    EXPECT_EQ(w.seq.roiDrag.targetRoi, -1);
    ImageOptionFlags::set(ImageOptionFlags::MouseCursorShapeFixed, false);
    w.move(33, 30);
    EXPECT_EQ(w.seq.imageViewCore->cursorId(), 8003);
    EXPECT_EQ(w.seq.roiDrag.targetRoi, 0);
}

TEST(RoiShapes, OvalHandlesLieAtEqualArcLengthsFromTheTop)
{
    Roi roi(rectT<double>(0, 0, 40, 20));
    const std::vector<vec2<double>> h = roiHandlePoints(roi, *roi.elements.at(0), true, true);
    ASSERT_EQ(h.size(), 16u);
    EXPECT_NEAR(h[0].x, 20, 1e-6);
    EXPECT_NEAR(h[0].y, 0, 1e-6);
    EXPECT_NEAR(h[4].x, 40, 0.05);  // a quarter of the way round: the right end
    EXPECT_NEAR(h[4].y, 10, 0.05);
    std::vector<double> sides;
    for (int i = 0; i < 16; ++i)
        sides.push_back(std::hypot(h[(i + 1) % 16].x - h[i].x, h[(i + 1) % 16].y - h[i].y));
    for (double s : sides)
        EXPECT_NEAR(s, sides[0], 0.35);  // chords of equal arcs: nearly equal
    // Inside an oval counts anywhere within its rectangle.
    EXPECT_TRUE(roi.elements.at(0)->hitTest(true, false, {1.5, 1.5}, 1).inside);
}

// A polygon laid with the first click in the window while another window was in
// front: that click is its first point. Letting the keys go, with the pointer
// at rest, finishes it; the next Option+Shift clicks lay a new polygon.
TEST(RoiEditing, APolygonEndsWhenItsKeysAreLetGoAndItsFirstClickMayActivateTheWindow)
{
    RoiWindow w;
    REQUIRE_ACTIVE(w);
    QWidget other;
    qtt::showAndWait(&other);
    other.activateWindow();
    qtt::pumpUntil([&] { return QApplication::activeWindow() == &other; }, 1000);
    ASSERT_EQ(QApplication::activeWindow(), &other);
    auto lay = [&](const std::vector<std::pair<double, double>>& pts, std::pair<double, double> rest) {
        w.move(pts[0].first, pts[0].second);  // the keys come after the pointer stopped
        for (const auto& [x, y] : pts) {
            w.move(x, y, optionShift);
            w.press(x, y, optionShift);
            w.release(x, y, optionShift);
        }
        w.move(rest.first, rest.second, optionShift);
        w.hold({});  // the keys let go; the pointer does not move
    };
    lay({{20, 20}, {80, 25}, {50, 70}}, {30, 60});
    ASSERT_EQ(w.seq.rois().count(), 1) << "finished when the keys were let go";
    const Roi::Element& first = *w.seq.rois().at(0)->elements.at(0);
    ASSERT_EQ(first.points.count(), 4);
    const double want[4][2] = {{20, 20}, {80, 25}, {50, 70}, {30, 60}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(first.points[i].x, want[i][0]) << i;
        EXPECT_DOUBLE_EQ(first.points[i].y, want[i][1]) << i;
    }
    EXPECT_EQ(w.seq.roiDrag.polygonPoints.count(), 0);

    lay({{120, 20}, {180, 25}, {150, 70}}, {130, 60});
    ASSERT_EQ(w.seq.rois().count(), 2) << "a polygon of its own";
    EXPECT_EQ(w.seq.rois().at(1)->elements.at(0)->points.count(), 4);
    EXPECT_DOUBLE_EQ(w.seq.rois().at(1)->elements.at(0)->points[0].x, 120);
    EXPECT_EQ(w.seq.rois().at(0)->elements.at(0)->points.count(), 4) << "the first is left as it was";
}

// The stage map's zoom frame: always a square about a fixed centre.
#include <gtest/gtest.h>

#include "devices/StageViewTrackingRect.h"

namespace {

TEST(StageViewTrackingRect, SettingTheFrameSquaresItAboutItsCentre)
{
    StageViewTrackingRect f;
    f.setFrame(rectT<double>(10, 20, 40, 20));
    EXPECT_EQ(f.o, (vec2<double>{10, 10}));
    EXPECT_EQ(f.s, (vec2<double>{40, 40}));
}

TEST(StageViewTrackingRect, EveryEdgeDragKeepsASquareAboutTheCentre)
{
    struct Case {
        double px, py;  // press on an edge or a corner of the square 0..100
        double mx, my;  // where the mouse is dragged
        int grip;
        double side;
    };
    const Case cases[] = {
        {0, 50, -20, 50, 2, 120},     // left edge outwards
        {100, 50, 120, 50, 2, 120},   // right edge outwards
        {50, 0, 50, -20, 2, 120},     // top edge outwards
        {50, 100, 50, 120, 2, 120},   // bottom edge outwards
        {0, 50, 20, 50, 2, 80},       // left edge inwards
        {50, 100, 50, 70, 2, 70},     // bottom edge inwards
        {0, 0, -20, -20, 3, 130},     // top-left corner: the later axis sets the side
    };
    for (const Case& c : cases) {
        StageViewTrackingRect f;
        f.setFrame(rectT<double>(0, 0, 100, 100));
        ASSERT_EQ(f.beginTracking(false, c.px, c.py, 5), c.grip) << c.px << "," << c.py;
        f.trackTo(c.mx, c.my, 1, 1);
        EXPECT_DOUBLE_EQ(f.s.x, c.side) << c.px << "," << c.py;
        EXPECT_DOUBLE_EQ(f.s.y, c.side) << c.px << "," << c.py;
        EXPECT_DOUBLE_EQ(f.o.x + f.s.x / 2, 50) << c.px << "," << c.py;
        EXPECT_DOUBLE_EQ(f.o.y + f.s.y / 2, 50) << c.px << "," << c.py;
    }
}

TEST(StageViewTrackingRect, AMovedFrameKeepsItsNewCentreAndEdgeSettersSquareToo)
{
    StageViewTrackingRect f;
    f.setFrame(rectT<double>(0, 0, 100, 100));
    f = rectT<double>(200, 300, 100, 100);  // the owner moves the frame
    ASSERT_EQ(f.beginTracking(false, 300, 350, 5), 2);
    f.trackTo(320, 350, 1, 1);
    EXPECT_EQ(f.o, (vec2<double>{190, 290}));
    EXPECT_EQ(f.s, (vec2<double>{120, 120}));
    f.setLeft(210);  // side = old right edge - 210, squared about the centre
    EXPECT_EQ(f.o, (vec2<double>{200, 300}));
    EXPECT_EQ(f.s, (vec2<double>{100, 100}));
}

}  // namespace

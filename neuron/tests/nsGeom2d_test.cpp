// Circles against integer rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "neuron/nsGeom2d.h"

TEST(NsGeom2d, CirclefFillsTheRecordInOrder)
{
    NsCirclef c;
    EXPECT_EQ(ns_circlef(&c, 1.5f, -2.0f, 3.25f), &c);
    EXPECT_EQ(c.x, 1.5f);
    EXPECT_EQ(c.y, -2.0f);
    EXPECT_EQ(c.r, 3.25f);
}

TEST(NsGeom2d, CircleReachesRectangle)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NsRecti box{0, 0, 10, 10};
    struct Case {
        double x, y, r;
        bool reaches;
    } cases[] = {
        {5, 5, 0, true},        // inside, radius 0
        {0, 10, 0, true},       // on a corner
        {10, 3, 0, true},       // on an edge
        {-2, 5, 2, true},       // exactly touching the left edge
        {-2.001, 5, 2, false},  // a little further
        {-3, -4, 5, true},      // beyond a corner: measured to the corner
        {-3, -4, 4.9, false},
        {13, 14, -5, true},     // a negative radius acts as its absolute value
        {nan, 5, 0, true},      // a NaN centre adds nothing on its axis
        {nan, 20, 9, false},
        {5, 5, nan, false},     // a NaN radius never reaches
    };
    for (const Case& k : cases) {
        const NsCircled c{k.x, k.y, k.r};
        EXPECT_EQ(ns_circle_intersects_rect(&c, &box), k.reaches) << k.x << "," << k.y << " r " << k.r;
    }
    // A degenerate rectangle is a point.
    const NsRecti point{3, 4, 3, 4};
    const NsCircled near{0, 0, 5}, far{0, 0, 4.99};
    EXPECT_TRUE(ns_circle_intersects_rect(&near, &point));
    EXPECT_FALSE(ns_circle_intersects_rect(&far, &point));
}

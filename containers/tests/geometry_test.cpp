/*
 * Checks vectors, lines and rectangles, and the rectangle classes derived from them, largely
 * through tables of cases run in a loop. A rectangle is an origin o and a signed extent s; its
 * edge setters call the virtual hooks adjustX and adjustY after each step, and derived classes
 * override these to record, bin or clamp. In the tracking tests beginTracking has to come first,
 * since it classifies the press and sets the edge flags that trackTo then follows. The last tests
 * cut a segment or an infinite line at a rectangle's border.
 */
#include "containers/geometry.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"

// Vectors are bare components: arrays of them are flat arrays that containers
// copy as blocks.
static_assert(sizeof(vec2<int>) == 2 * sizeof(int));
static_assert(sizeof(vec3<short>) == 3 * sizeof(short));
static_assert(sizeof(vec4<float>) == 4 * sizeof(float));
static_assert(sizeof(mat4<double>) == 16 * sizeof(double));
static_assert(sizeof(complexT<float>) == 2 * sizeof(float));
static_assert(std::is_trivially_copyable_v<vec2<double>>);
static_assert(std::is_trivially_copyable_v<vec3<float>>);
static_assert(std::is_trivially_copyable_v<complexT<float>>);
static_assert((vec2<int>{1, 2} + vec2<int>{3, 4}) == vec2<int>{4, 6});
// With a negative width the origin is the right edge, so left() is 10 - 4 = 6. Being a
// static_assert, this also requires the constructor and left() to be constexpr.
static_assert(rectT<int>(10, 0, -4, 3).left() == 6);

namespace {

TEST(GeometryValues, VectorsWithClassComponentsDestroyYBeforeX)
{
    // Logs its name when destroyed. The log is compared as a whole, so a temporary copy of either
    // component would show up as an extra entry.
    struct Noisy {
        std::vector<std::string>* log = nullptr;
        std::string name;
        ~Noisy()
        {
            if (log)
                log->push_back(name);
        }
    };
    std::vector<std::string> log;
    {
        vec2<Noisy> v{{&log, "x"}, {&log, "y"}};
    }
    EXPECT_EQ(log, (std::vector<std::string>{"y", "x"}));
}

TEST(GeometryValues, LineEndAndClear)
{
    vec2<double> a{1, 2}, b{4, 6};
    lineT<vec2<double>> segment(a, b - a);
    // end() is expected to give back the second constructor argument, b - a = (3, 4), without
    // adding the origin (1, 2).
    EXPECT_EQ(segment.end(), (vec2<double>{3, 4}));
    segment.clear();
    EXPECT_EQ(segment.end(), (vec2<double>{}));
    EXPECT_EQ(segment.origin, (vec2<double>{}));
    lineT<vec3<float>> ray;
    EXPECT_EQ(ray.direction, (vec3<float>{}));
}

TEST(GeometryValues, WindowRectanglesConvertFieldForField)
{
    struct Counting : rectT<double> {
        using rectT<double>::rectT;
        int hooks = 0;
        Counting& adjustX() override
        {
            ++hooks;
            return *this;
        }
    };
    // The negative width has to pass through both conversions as it is, without being turned into
    // a positive one.
    const kv::host::Rect frame{10, 20, -30, 40};
    Counting r(frame);
    EXPECT_EQ(r.o, (vec2<double>{10, 20}));
    EXPECT_EQ(r.s, (vec2<double>{-30, 40}));
    EXPECT_EQ(r.hooks, 0);
    const kv::host::Rect back = r.as<kv::host::Rect>();
    EXPECT_EQ(back.x, 10);
    EXPECT_EQ(back.w, -30);
    EXPECT_EQ(back.h, 40);
}

TEST(GeometryValues, DerivedConstructors)
{
    // The first argument is the centre: 20 - 14 / 2 = 13 and 30 - 14 / 2 = 23.
    rectByCenterT<double> square(vec2<double>{20, 30}, vec2<double>{14, 14});
    EXPECT_EQ(square.o, (vec2<double>{13, 23}));
    EXPECT_EQ(square.s, (vec2<double>{14, 14}));
    rectBySizeT<double> frame(vec2<double>{640, 480});
    EXPECT_EQ(frame.o, (vec2<double>{0, 0}));
    EXPECT_EQ(frame.s, (vec2<double>{640, 480}));
}

// Edge setters on o.x = 10, s.x = 20 (edges 10 and 30); the vertical setters
// behave the same on o.y, s.y.
TEST(RectEdgeSetters, NeverInvertTheRectangle)
{
    // ox and sx are the expected origin and extent. A value past the opposite edge moves that edge
    // instead: left 40 lies beyond 30, so the result runs from 10 to 40, and right 5 lies before
    // 10, so it runs from 5 to 30.
    struct Case {
        const char* setter;
        double v, ox, sx;
    } cases[] = {
        {"left", 5, 5, 25},  {"left", 25, 25, 5},   {"left", 40, 10, 30},
        {"right", 40, 10, 30}, {"right", 5, 5, 25}, {"right", 15, 10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.v));
        rectT<double> h(10, 10, 20, 20);
        rectT<double> v(10, 10, 20, 20);
        if (std::string(c.setter) == "left") {
            h.setLeft(c.v);
            v.setTop(c.v);
        } else {
            h.setRight(c.v);
            v.setBottom(c.v);
        }
        EXPECT_EQ(h.o.x, c.ox);
        EXPECT_EQ(h.s.x, c.sx);
        EXPECT_EQ(h.o.y, 10);
        EXPECT_EQ(h.s.y, 20);
        EXPECT_EQ(v.o.y, c.ox);
        EXPECT_EQ(v.s.y, c.sx);
        EXPECT_EQ(v.o.x, 10);
        EXPECT_GE(h.s.x, 0);
    }
    rectT<double> r(10, 10, 20, 20);
    // NaN compares false with everything, so no edge can be placed by it; origin and extent must
    // both stay as they were.
    r.setLeft(std::nan(""));
    EXPECT_EQ(r.o.x, 10);
    EXPECT_EQ(r.s.x, 20);
}

// A hook that records every intermediate rectangle shows the order of steps.
TEST(RectEdgeSetters, HookSeesNewExtentBeforeNewOrigin)
{
    struct Recording : rectT<double> {
        std::vector<vec2<double>> seen;
        Recording& adjustX() override
        {
            seen.push_back({o.x, s.x});
            return *this;
        }
    } r;
    // Writing the fields directly runs no hook, so seen is still empty when setLeft is called.
    r.o = {10, 0};
    r.s = {20, 0};
    rectT<double>& base = r;
    base.setLeft(5);
    // The right edge 30 stays put: the extent becomes 30 - 5 = 25 while the origin is still 10,
    // and only then does the origin move to 5.
    EXPECT_EQ(r.seen, (std::vector<vec2<double>>{{10, 25}, {5, 25}}));
    r.seen.clear();
    base.setRight(2);  // before the left edge (5): runs from 2 to the old right edge, 30
    // The extent 28 is 30 - 2. The hook runs a third time on the finished rectangle, so an
    // override must cope with being called again on unchanged values.
    EXPECT_EQ(r.seen, (std::vector<vec2<double>>{{5, 28}, {2, 28}, {2, 28}}));
}

// Builds a rectangle bounded to the interval that starts at lo in x; width may be zero or
// negative. Setting bound_ clamps nothing by itself, so the tests can place o and s outside it
// first.
roiBinT<double> roiIn(double lo, double width)
{
    roiBinT<double> r;
    r.bound_ = rectT<double>(lo, 0, width, 100);
    return r;
}

TEST(BinAndClampRectangle, ClampsEachEdgeIntoTheBound)
{
    // Both edges are clamped separately and the extent is their difference, sign included: 150 and
    // 170 both become 100, leaving width 0, while 80 and -20 become 80 and 0, leaving -80.
    struct Case {
        double boundO, boundS, ox, sx, wantO, wantS;
    } cases[] = {
        {0, 100, 150, 20, 100, 0},
        {0, 100, -30, 50, 0, 20},
        {0, 100, 80, -100, 80, -80},
        {100, -100, -30, 50, 0, 20},  // negative bound width: the same interval
        {40, 0, 10, 50, 40, 0},       // zero width: collapses onto the edge
        {0, 100, 3, 5, 3, 5},         // binX 2 in double arithmetic changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ox);
        roiBinT<double> r = roiIn(c.boundO, c.boundS);
        r.binX = 2;
        r.o.x = c.ox;
        r.s.x = c.sx;
        rectT<double>& base = r;
        base.adjustX();
        EXPECT_EQ(r.o.x, c.wantO);
        EXPECT_EQ(r.s.x, c.wantS);
    }
}

TEST(BinAndClampRectangle, EdgeSettersClampEveryStep)
{
    roiBinT<double> r = roiIn(0, 100);
    r.o.x = 50;
    r.s.x = 40;
    rectT<double>& base = r;
    base.setLeft(20);  // the intermediate 50..120 is clamped to 50..100 first
    EXPECT_EQ(r.o.x, 20);
    // The clamped extent 50 is kept when the origin moves to 20, so the right edge ends at 70
    // rather than at its old place, 90.
    EXPECT_EQ(r.s.x, 50);

    roiBinT<double> v;
    v.bound_ = rectT<double>(0, 0, 100, 60);
    v.o.y = 10;
    v.s.y = 20;
    static_cast<rectT<double>&>(v).setBottom(90);
    EXPECT_EQ(v.o.y, 10);
    // The bottom edge asked for is 90, but the bound ends at 60, which leaves 60 - 10 = 50.
    EXPECT_EQ(v.s.y, 50);
}

TEST(BinAndClampRectangle, IntegerBinsTruncateTowardZero)
{
    struct BinOnly : rectBinT<int> {};
    BinOnly r;
    r.binX = 4;
    r.binY = 0;
    r.o = {7, 7};
    r.s = {-9, 5};
    rectT<int>& base = r;
    base.adjustX().adjustY();
    // Origin and extent are binned separately: 7 / 4 * 4 = 4 and -9 / 4 * 4 = -8, as integer
    // division drops the fraction. A bin of 0 leaves the y values alone instead of dividing by
    // zero.
    EXPECT_EQ(r.o, (vec2<int>{4, 7}));
    EXPECT_EQ(r.s, (vec2<int>{-8, 5}));
}

TEST(TrackingRectangle, PressesAreClassifiedWithTheTolerance)
{
    struct Case {
        double x, y, w, h;  // the rectangle
        bool apex;
        double px, py;
        // Expected result: 0 for a miss, 1 for moving the whole rectangle, 2 for one edge, 3 for a
        // corner. The four flags after it name the edges that will follow the pointer.
        int grip;
        int l, t, r, b;
    };
    const Case cases[] = {
        {0, 0, 100, 50, false, -8, 25, 2, 1, 0, 0, 0},     // on the margin of the left edge
        {0, 0, 100, 50, false, -9, 25, 0, 0, 0, 0, 0},     // just outside it
        {0, 0, 100, 50, false, 50, 25, 1, 0, 0, 0, 0},     // inside, away from the edges
        {0, 0, 100, 50, false, 104, 53, 3, 0, 0, 1, 1},    // near a corner
        {0, 0, 100, 50, true, -3, 40, 3, 1, 0, 0, 1},      // apex only: the nearer corner of the edge
        {0, 0, 100, 50, true, -3, 25, 3, 1, 0, 0, 1},      // a tie takes the bottom
        {0, 0, 100, 50, true, 30, 2, 3, 1, 1, 0, 0},       // top edge: the left when nearer
        {0, 0, 20, 20, false, 2, 2, 1, 0, 0, 0, 0},        // smaller than three tolerances: moved
        // A negative width narrows the band to 58 .. 92, and its signed size
        // counts as small, so a press inside moves it.
        {100, 0, -50, 50, false, 58, 25, 1, 0, 0, 0, 0},
        {100, 0, -50, 50, false, 92, 25, 1, 0, 0, 0, 0},
        {100, 0, -50, 50, false, 57, 25, 0, 0, 0, 0, 0},
        {100, 0, -50, 50, false, 93, 25, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        trackingRectT<double> r(c.x, c.y, c.w, c.h);
        // In mode 1 a press on an edge grips a corner of that edge: at (-3, 40) the bottom left
        // one, since 40 is nearer to 50 than to 0.
        r.mode = c.apex ? 1 : 0;
        EXPECT_EQ(r.beginTracking(false, c.px, c.py, 8), c.grip) << c.px << "," << c.py;
        EXPECT_EQ(r.grip, c.grip);
        EXPECT_EQ((std::vector<int>{r.trackLeft, r.trackTop, r.trackRight, r.trackBottom}),
                  (std::vector<int>{c.l, c.t, c.r, c.b}))
            << c.px << "," << c.py;
    }
    trackingRectT<double> fresh(5, 5, 10, 10);
    // Passing true drops the old rectangle and starts one of size 1 x 1 at the press, gripped by
    // its bottom right corner.
    EXPECT_EQ(fresh.beginTracking(true, 30, 40, 8), 3);
    EXPECT_EQ(fresh.o, (vec2<double>{30, 40}));
    EXPECT_EQ(fresh.s, (vec2<double>{1, 1}));
    fresh.trackTo(50, 45, 1, 1);
    EXPECT_EQ(fresh.s, (vec2<double>{20, 5})) << "the new rectangle grows right and down";
}

TEST(TrackingRectangle, DraggingTheLeftEdgePastTheRightFlipsTheEdges)
{
    trackingRectT<double> r(0, 0, 100, 50);
    // trackTo depends on the flags set here, so the test stops if the press did not grip the left
    // edge.
    ASSERT_EQ(r.beginTracking(false, 0, 25, 8), 2);
    r.trackTo(60, 25, 1, 1);
    EXPECT_EQ(r.o.x, 60);
    r.trackTo(130, 25, 1, 1);
    EXPECT_EQ(r.left(), 100);
    EXPECT_EQ(r.right(), 130);
    // At 130 the dragged edge has passed the fixed one at 100. The flags swap along with the
    // edges, so the pointer now holds the right edge and the rectangle never gets a negative
    // width.
    EXPECT_EQ(r.trackRight, 1);
    EXPECT_EQ(r.trackLeft, 0);
}

}  // namespace

namespace {

struct ClipCase {
    const char* what;
    rectT<double> r;
    vec2<double> p1, p2;
    bool meets;
    // Expected ends of the clipped segment, in the order of p1 and p2. Where meets is false they
    // repeat the (7, 7) that the test puts into the output, which shows that a miss writes
    // nothing.
    vec2<double> a, b;
};

TEST(ClipLineToRect, KeepsThePartInsideInTheSegmentsDirection)
{
    const rectT<double> R(0, 0, 100, 50);
    const rectT<double> flipped(100, 50, -100, -50);
    // The last case has dx = -1e-39 against dy = 100, a slope of about -1e41; the cuts must still
    // come out at y = 0 and y = 50.
    const ClipCase cases[] = {
        {"inside, ends on edges", R, {0, 10}, {100, 50}, true, {0, 10}, {100, 50}},
        {"one end out on the right", R, {50, 25}, {150, 25}, true, {50, 25}, {100, 25}},
        {"one end out on the left, first end out", R, {-50, 25}, {50, 25}, true, {0, 25}, {50, 25}},
        {"through, left to right", R, {-10, 10}, {110, 10}, true, {0, 10}, {100, 10}},
        {"through, right to left", R, {110, 10}, {-10, 10}, true, {100, 10}, {0, 10}},
        {"through, bottom to top", R, {30, 80}, {30, -20}, true, {30, 50}, {30, 0}},
        {"oblique through", R, {-10, -5}, {110, 55}, true, {0, 0}, {100, 50}},
        {"stops short of the rectangle", R, {-30, 10}, {-10, 10}, false, {7, 7}, {7, 7}},
        {"oblique, stops short", R, {-30, -30}, {-10, -5}, false, {7, 7}, {7, 7}},
        {"negative size clips the same", flipped, {-10, 10}, {110, 10}, true, {0, 10}, {100, 10}},
        {"through a corner and on", R, {-10, -10}, {40, 40}, true, {0, 0}, {40, 40}},
        {"through a corner to the opposite corner", R, {-20, -10}, {100, 50}, true, {0, 0}, {100, 50}},
        {"nearly vertical, downwards", R, {1e-39, -20}, {0, 80}, true, {1e-39, 0}, {1e-39, 50}},
    };
    for (const ClipCase& c : cases) {
        vec2<double> out[2] = {{7, 7}, {7, 7}};
        EXPECT_EQ(clipLineToRect(c.r, c.p1, c.p2, out), c.meets) << c.what;
        // The output array is optional, and the answer must not depend on it.
        EXPECT_EQ(clipLineToRect(c.r, c.p1, c.p2), c.meets) << c.what;
        EXPECT_NEAR(out[0].x, c.a.x, 1e-9) << c.what;
        EXPECT_NEAR(out[0].y, c.a.y, 1e-9) << c.what;
        EXPECT_NEAR(out[1].x, c.b.x, 1e-9) << c.what;
        EXPECT_NEAR(out[1].y, c.b.y, 1e-9) << c.what;
    }
}

TEST(RectLineIntersections, FindsTheBorderPointsOfTheInfiniteLine)
{
    const rectT<double> R(0, 0, 10, 20);
    vec2<double> p[2];
    // Horizontal and vertical lines meet the opposite sides.
    ASSERT_TRUE(rectLineIntersections(R, lineT<vec2<double>>({5, 20}, {1, 0}), p));
    // The line runs along the bottom edge, which counts as part of the rectangle.
    EXPECT_EQ(p[0], (vec2<double>{0, 20}));
    EXPECT_EQ(p[1], (vec2<double>{10, 20}));
    ASSERT_TRUE(rectLineIntersections(R, lineT<vec2<double>>({10, 3}, {0, -2}), p));
    // The direction points to smaller y, yet the point with the smaller y comes first: the order
    // does not follow the line's direction.
    EXPECT_EQ(p[0], (vec2<double>{10, 0}));
    EXPECT_EQ(p[1], (vec2<double>{10, 20}));
    EXPECT_FALSE(rectLineIntersections(R, lineT<vec2<double>>({11, 3}, {0, 1})));
    EXPECT_FALSE(rectLineIntersections(R, lineT<vec2<double>>({0, -1}, {1, 0})));
    // A diagonal through the corner (0, 0) counts that corner once.
    ASSERT_TRUE(rectLineIntersections(R, lineT<vec2<double>>({-1, -1}, {1, 1}), p));
    EXPECT_EQ(p[0], (vec2<double>{0, 0}));
    EXPECT_EQ(p[1], (vec2<double>{10, 10}));
    // A line through a single corner only.
    ASSERT_TRUE(rectLineIntersections(R, lineT<vec2<double>>({0, 30}, {1, -1}), p));
    // The line x + y = 30 touches the rectangle only at (10, 20). Both entries receive that point,
    // so a caller can read two points whenever the result is true.
    EXPECT_EQ(p[0], (vec2<double>{10, 20}));
    EXPECT_EQ(p[1], (vec2<double>{10, 20}));
}

} // namespace

#include "numeric/ellipseArc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

TEST(EllipseArc, AgreesWithScipyEllipeinc)
{
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/ellipse_reference.txt");
    double a, b, t1, t2, want;
    int n = 0;
    while (in >> a >> b >> t1 >> t2 >> want) {
        EllipseArc e;
        e.a = a;
        e.b = b;
        EXPECT_NEAR(ellipseArcLength(e, t1, t2), want, 1e-9 * want) << a << " x " << b << " from " << t1 << " to " << t2;
        EXPECT_NEAR(ellipseArcLength(e, t2, t1), want, 1e-9 * want);  // either order
        ++n;
    }
    EXPECT_EQ(n, 8) << "tests/data/ellipse_reference.txt missing or short";
}

TEST(EllipseArc, CirclePointsStepByAnEighthOfAQuarter)
{
    const double r = 3;
    EllipseArc e;
    e.a = e.b = r;
    EXPECT_NEAR(ellipseArcLength(e, -M_PI / 2, 3 * M_PI / 2), 2 * M_PI * r, 1e-9 * 2 * M_PI * r);
    const auto pts = ellipseOutlinePoints(10, 20, r, r);
    for (int k = 0; k < 16; ++k) {
        const double angle = -M_PI / 2 + k * M_PI / 8;
        EXPECT_NEAR(pts[std::size_t(k)].x, 10 + r * std::cos(angle), 1e-8) << k;
        EXPECT_NEAR(pts[std::size_t(k)].y, 20 + r * std::sin(angle), 1e-8) << k;
    }
}

TEST(EllipseArc, SixteenPointsAtEqualArcLengths)
{
    for (auto [a, b] : {std::pair{2.0, 1.0}, std::pair{1.0, 3.5}}) {
        const auto pts = ellipseOutlinePoints(0, 0, a, b);
        EXPECT_NEAR(pts[0].x, 0, 1e-9);
        EXPECT_NEAR(pts[0].y, -b, 1e-9);
        EllipseArc e;
        e.a = a;
        e.b = b;
        const double total = ellipseArcLength(e, -M_PI / 2, 3 * M_PI / 2);
        if (a == 2.0)
            EXPECT_NEAR(total, 9.688448220547675, 1e-9);
        double lastAngle = -M_PI / 2 - 1e-9;
        for (int k = 0; k < 16; ++k) {
            const vec2<double> p = pts[std::size_t(k)];
            EXPECT_NEAR(p.x * p.x / (a * a) + p.y * p.y / (b * b), 1, 1e-9);  // on the outline
            double angle = std::atan2(p.y, p.x);
            while (angle < lastAngle)
                angle += 2 * M_PI;
            EXPECT_NEAR(ellipseArcLength(e, -M_PI / 2, angle), total * k / 16, 1e-8) << k;
            lastAngle = angle;
        }
    }
}

} // namespace

#include "neuron/nsGeom3d.h"

#include <gtest/gtest.h>

namespace {

NsRay3d ray(double ox, double oy, double oz, double dx, double dy, double dz) {
    return {{ox, oy, oz}, {dx, dy, dz}};
}

struct BoxCase {
    const char* what;
    NsRay3d ray;
    int hit;
    NsPoint3d point;
};

TEST(NsRayIntersectsAabbox, AnswersTheEntryPointOrNoHit) {
    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 0, 0, 10, 20, 30);  // 0..10, 0..20, 0..30
    const BoxCase cases[] = {
        {"starts inside: its own origin", ray(5, 5, 5, 1, 0, 0), 1, {5, 5, 5}},
        {"enters through the low x face", ray(-5, 10, 15, 1, 0, 0), 1, {0, 10, 15}},
        {"enters through the high z face", ray(5, 5, 40, 0, 0, -1), 1, {5, 5, 30}},
        {"oblique: the later entry plane wins", ray(-10, -2, 5, 1, 1, 0), 1, {0, 8, 5}},
        {"points away", ray(-5, 10, 15, -1, 0, 0), 0, {}},
        {"parallel to the face it is outside of", ray(-5, 10, 15, 0, 1, 0), 0, {}},
        {"passes beside the box", ray(-5, 25, 15, 1, 0, 0), 0, {}},
        {"outside on two axes, misses the corner", ray(-5, -5, 15, 1, 0.1, 0), 0, {}},
    };
    for (const BoxCase& c : cases) {
        NsPoint3d p{-99, -99, -99};
        EXPECT_EQ(ns_ray_intersects_aabbox(c.ray, box, &p), c.hit) << c.what;
        if (c.hit) {
            EXPECT_DOUBLE_EQ(p.x, c.point.x) << c.what;
            EXPECT_DOUBLE_EQ(p.y, c.point.y) << c.what;
            EXPECT_DOUBLE_EQ(p.z, c.point.z) << c.what;
        }
    }
}

TEST(NsRayIntersectsSphere, AnswersTheNearestPointInFront) {
    NsSphered s;
    ns_sphered(&s, 10, 0, 0, 2);
    const BoxCase cases[] = {
        {"from outside: the near side", ray(0, 0, 0, 1, 0, 0), 1, {8, 0, 0}},
        {"from inside: the exit point", ray(10, 0, 0, 0, 1, 0), 1, {10, 2, 0}},
        {"points away", ray(0, 0, 0, -1, 0, 0), 0, {}},
        {"misses", ray(0, 3, 0, 1, 0, 0), 0, {}},
        {"grazes", ray(0, 2, 0, 1, 0, 0), 1, {10, 2, 0}},
    };
    for (const BoxCase& c : cases) {
        NsPoint3d p{-99, -99, -99};
        EXPECT_EQ(ns_ray_intersects_sphere(c.ray, s, &p), c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(p.x, c.point.x, 1e-12) << c.what;
            EXPECT_NEAR(p.y, c.point.y, 1e-12) << c.what;
            EXPECT_NEAR(p.z, c.point.z, 1e-12) << c.what;
        }
    }
}

}  // namespace

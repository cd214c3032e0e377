// The 3-D scene's model side: the grid's step and lines, which octree nodes a
// display mode draws and where their boxes lie, and the centre the scene turns
// about (the image's centre for a model without a centre).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "neuron/app/oglScene.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsoctree.h"

TEST(OglScene, GripStepAimsAtTenLinesOverTheSmallestExtent)
{
    struct Case {
        nsfloat x, y, z, step;
    } cases[] = {
        {37, 100, 80, 5},         // 37 / 5 = 7.4 lines is nearest to ten
        {200, 25, 60, 2.5f},      // exactly ten
        {0.005f, 1, 1, 0.005f},   // below the smallest step: the extent itself
        {512, 512, 0.4f, 0.05f},  // a thin stack: its depth decides
        {20000, 30000, 40000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ogl_grip_step_for(c.x, c.y, c.z), c.step) << c.x << " " << c.y << " " << c.z;
}

TEST(OglScene, GridEndsWithALineAtEachExtent)
{
    // 37 is no multiple of 5: lines at 0, 5, ... 35 and one at 37; 25 is a
    // multiple of 2.5: the extent's line comes once.
    const auto lines = ogl_grid_lines(37, 25, 10, 2.5f);
    auto count = [&](auto match) { return std::count_if(lines.begin(), lines.end(), match); };
    // Lines across y in the plane z = 10: x = 0, 2.5, ... 35, then 37.
    EXPECT_EQ(count([](const auto& l) { return l[0].z == 10 && l[1].z == 10 && l[0].x == l[1].x && l[0].y == 25 &&
                                               l[1].y == 0; }),
              16);
    EXPECT_EQ(count([](const auto& l) { return l[0].x == 37 && l[1].x == 37 && l[1].y == 0; }), 1);
    EXPECT_EQ(count([](const auto& l) { return l[0].y == 25 && l[1].y == 25 && l[0].x == 0 && l[1].x == 37 &&
                                               l[0].z == 10; }),
              2);  // y = 25 closes the z-plane grid, z = 10 closes the y-plane grid
    const auto five = ogl_grid_lines(37, 37, 37, 5);
    EXPECT_TRUE(std::any_of(five.begin(), five.end(),
                            [](const auto& l) { return l[0].x == 37 && l[1].x == 37 && l[0].z == 0 && l[1].z == 37; }));
    // Every line lies in one of the two planes, inside the box.
    for (const auto& l : lines)
        for (const NsPoint3f& p : l) {
            EXPECT_TRUE(p.z == 10 || p.y == 25);
            EXPECT_TRUE(p.x >= 0 && p.x <= 37 && p.y >= 0 && p.y <= 25 && p.z >= 0 && p.z <= 10);
        }
}

TEST(OglScene, OctreeModesChooseNodesByTheirItems)
{
    struct Case {
        nsint32 mode;
        bool empty, full;
    } cases[] = {{40088, false, false}, {40089, true, false}, {40090, false, true}, {40091, true, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(ogl_octree_node_shown(c.mode, 0), c.empty) << c.mode;
        EXPECT_EQ(ogl_octree_node_shown(c.mode, 3), c.full) << c.mode;
    }
    NsOctreeNode node{};
    node.box.origin = NsPoint3d{1, 10, 20};
    node.box.width = 2, node.box.height = 3, node.box.length = 4;
    const auto c = ogl_octree_node_corners(&node);
    auto at = [](const NsPoint3d& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
    EXPECT_EQ(at(c[0]), (std::array<double, 3>{1, 10, 20}));
    EXPECT_EQ(at(c[7]), (std::array<double, 3>{3, 7, 16}));
    EXPECT_EQ(at(c[2]), (std::array<double, 3>{1, 7, 20}));
}

TEST(OglScene, CentreFallsBackToTheImageWithoutAModelCentre)
{
    _WorkspaceResource ws{};
    ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 100, 50, 10, 1), NS_NO_ERROR);
    workspace_set_voxel_size(&ws, 0.5f, 0.5f, 2);
    const NsPoint3f image{25, 12.5f, 10};
    auto near = [](const NsPoint3f& a, const NsPoint3f& b) {
        return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4 && std::fabs(a.z - b.z) < 1e-4;
    };

    // An empty model, and one whose radii sum to zero, have no centre.
    ASSERT_TRUE(ogl_centre_on(40319, &ws));
    EXPECT_TRUE(near(ogl_scene_centre(&ws), image));
    EXPECT_FALSE(ogl_centre_on(40319, &ws));  // already chosen
    nsmodelvertex a, b;
    ns_model_add_vertex(workspace_filtered_model(&ws), &a);
    ns_model_vertex(a)->position = NsPoint3f{10, 10, 10};
    ns_model_vertex(a)->radius = 0;
    ogl_centre_on(40325, &ws);
    ogl_centre_on(40319, &ws);
    const NsPoint3f c0 = ogl_scene_centre(&ws);
    EXPECT_TRUE(std::isfinite(c0.x) && near(c0, image));

    ns_model_vertex(a)->radius = 3;
    ns_model_add_vertex(workspace_filtered_model(&ws), &b);
    ns_model_vertex(b)->position = NsPoint3f{30, 10, 2};
    ns_model_vertex(b)->radius = 1;
    ogl_centre_on(40325, &ws);
    EXPECT_TRUE(near(ogl_scene_centre(&ws), image));
    ogl_centre_on(40319, &ws);
    EXPECT_TRUE(near(ogl_scene_centre(&ws), NsPoint3f{15, 10, 8}));

    // The seed's voxel times the voxel size.
    workspace_set_seed(&ws, NsPoint3s{4, 6, 3});
    ogl_centre_on(40327, &ws);
    EXPECT_TRUE(near(ogl_scene_centre(&ws), NsPoint3f{2, 3, 6}));
    ogl_centre_on(40325, &ws);
    workspace_destruct(&ws);
}

// The model filter: radius floor, pruning from seeds, origins, absorption and
// junction positioning and resizing.
#include <gtest/gtest.h>

#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/model/nsmodel-filter.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "nsTestSupport.h"

namespace {

struct Raw {
    NsModel m;
    NsSettings s;
    Raw()
    {
        ns_model_construct(&m);
        ns_settings_init(&s);
        s.neurite.realign_junctions = 0;
    }
    ~Raw() { ns_model_destruct(&m); }
    nsmodelvertex add(float x, float y, float r, float extent = 1)
    {
        nsmodelvertex v;
        ns_model_add_vertex(&m, &v);
        ns_model_vertex(v)->position = NsPoint3f{x, y, 0};
        ns_model_vertex(v)->radius = r;
        ns_model_vertex(v)->extent = extent;
        return v;
    }
    void link(nsmodelvertex a, nsmodelvertex b) { ns_model_vertex_add_edge(a, b, nullptr, nullptr); }
    // A trunk of ten vertices 1 apart from (0, 0) along x, a seed at its start,
    // and a spur of two vertices leaving vertex 5 along y.
    nsmodelvertex trunk[10], spur[2];
    void tree()
    {
        for (int i = 0; i < 10; ++i) {
            trunk[i] = add(float(i), 0, 0.4f, 1);
            if (i)
                link(trunk[i - 1], trunk[i]);
        }
        spur[0] = add(5, 0.5f, 0.2f, 0.2f);
        spur[1] = add(5, 1.0f, 0.2f, 0.2f);
        link(trunk[5], spur[0]);
        link(spur[0], spur[1]);
        ns_model_add_origin(&m, trunk[0], nullptr);
        ns_model_add_seed(&m, trunk[0], nullptr);
    }
};

} // namespace

TEST(NsModelFilter, RadiusFloorKeepsManualVertices)
{
    Raw r;
    nsmodelvertex thin = r.add(0, 0, 0.01f), manual = r.add(5, 0, 0.01f);
    ns_model_vertex_set_manual(manual, NS_TRUE);
    nstest::PrintedText printed;
    ASSERT_EQ(ns_model_filter(&r.m, &r.s, nullptr, nullptr), 0u);
    EXPECT_FLOAT_EQ(ns_model_vertex(thin)->radius, 0.05f);
    EXPECT_FLOAT_EQ(ns_model_vertex(manual)->radius, 0.01f);
    EXPECT_NE(printed.take().find("tolerance = 0.050000"), std::string::npos);
}

TEST(NsModelFilter, ShortSpursArePrunedUnlessTheirTipIsKept)
{
    {
        Raw r;
        r.tree();
        nstest::PrintedText printed;
        ASSERT_EQ(ns_model_filter(&r.m, &r.s, nullptr, nullptr), 0u);
        EXPECT_EQ(ns_model_num_vertices(&r.m), 10u);
        EXPECT_EQ(ns_model_num_seeds(&r.m), 0u);
        EXPECT_NE(printed.take().find("Pruned off 2 vertices."), std::string::npos);
    }
    {
        Raw r;
        r.tree();
        ns_model_vertex_set_tip_kept(r.spur[1], NS_TRUE);
        ASSERT_EQ(ns_model_filter(&r.m, &r.s, nullptr, nullptr), 0u);
        EXPECT_EQ(ns_model_num_vertices(&r.m), 12u);
    }
    {
        Raw r;
        r.tree();
        ns_list_clear(&r.m.seeds);  // no seed, no pruning
        ASSERT_EQ(ns_model_filter(&r.m, &r.s, nullptr, nullptr), 0u);
        EXPECT_EQ(ns_model_num_vertices(&r.m), 12u);
    }
}

TEST(NsModelFilter, JunctionBehindItsNeighbourMerges)
{
    Raw r;
    // J at (0, 0) with three branches; on one, N at (-0.5, 0) continues the
    // segment from M (1, 0): J lies behind N on N's own line.
    nsmodelvertex J = r.add(0, 0, 0.5f), N = r.add(-0.5f, 0, 0.5f), M = r.add(1, 0, 0.5f);
    nsmodelvertex up = r.add(0, 3, 0.5f), up2 = r.add(0, 5, 0.5f), down = r.add(0, -3, 0.5f), down2 = r.add(0, -5, 0.5f);
    r.link(J, N);
    r.link(N, M);
    r.link(J, up);
    r.link(up, up2);
    r.link(J, down);
    r.link(down, down2);
    ns_model_vertex_set_manual(M, NS_TRUE);
    NsModelFilterParams p{};
    p.num_iterations = 50;
    ASSERT_EQ(ns_model_position_junctions(&r.m, &r.s, &p, nullptr), 0u);
    EXPECT_EQ(ns_model_num_vertices(&r.m), 6u);
    EXPECT_NE(ns_model_vertex_find_edge(J, M), ns_model_vertex_end_edges(J));
    // With realignment off the filter leaves junctions where they are.
    const NsPoint3f before = ns_model_vertex(J)->position;
    ASSERT_EQ(ns_model_filter(&r.m, &r.s, nullptr, nullptr), 0u);
    EXPECT_EQ(ns_model_vertex(J)->position.x, before.x);
}

TEST(NsModelFilter, JunctionsTakeTheRadiusOfATransverseSample)
{
    // An 8-bit stack (1 micrometre voxels) holding a tube of radius 3 along x
    // at y = 24, z = 8, 200 inside and 10 outside.
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 48, 48, 16, 1), 0u);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &image);
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                va.set(&va, x, y, z, (y - 24) * (y - 24) + (z - 8) * (z - 8) <= 9 ? 200 : 10);
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    Raw r;
    ns_voxel_info(&r.s.voxel_info, 1, 1, 1);
    // Two junctions of radius 0.5 with three branches each: one on the tube's
    // axis, one on the background; and a manual junction on the axis.
    auto junction = [&](float x, float y, bool manual) {
        nsmodelvertex j = r.add(x, y, 0.5f);
        for (float dx : {-2.0f, 2.0f})
            r.link(j, r.add(x + dx, y, 0.5f));
        r.link(j, r.add(x, y + 2, 0.5f));
        ns_model_vertex(j)->position.z = 8;
        ns_model_vertex_set_manual(j, manual ? NS_TRUE : NS_FALSE);
        return j;
    };
    nsmodelvertex onTube = junction(20, 24, false), onBackground = junction(20, 40, false),
                  manual = junction(34, 24, true);
    NsModelFilterParams p{};
    p.volume = &image;
    p.average_intensity = 50;
    p.aabbox_scalar = 2;
    p.min_window = 3;
    nstest::PrintedText printed;
    ASSERT_EQ(ns_model_resize_junctions(&r.m, &r.s, &p, nullptr), 0u);
    EXPECT_NE(printed.take().find("Resizing junction vertices..."), std::string::npos);
    EXPECT_NEAR(ns_model_vertex(onTube)->radius, 3.0f, 1.0f);
    EXPECT_FLOAT_EQ(ns_model_vertex(onBackground)->radius, 0.5f);
    EXPECT_FLOAT_EQ(ns_model_vertex(manual)->radius, 0.5f);
    ns_image_destruct(&image);
}

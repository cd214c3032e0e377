// Automatic tracing by grafting on synthetic tubes, the threshold windows and
// the grafting parameters file.
#include <gtest/gtest.h>

#include <cmath>

#include "neuron/ns/src/model/nsmodel-graft.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// A 64 x 64 x 16 volume of 1-micrometre voxels, background 10, bright (200)
// tubes of radius 2.5 along the given polylines in the plane z = 8.
struct Tubes {
    NsImage image;
    NsSettings settings;
    NsPoint3s roi[2] = {{0, 0, 0}, {63, 63, 15}};
    explicit Tubes(const std::vector<std::vector<std::pair<float, float>>>& lines)
    {
        ns_image_construct(&image);
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 64, 64, 16, 1), 0u);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    double best = 1e9;
                    for (const auto& line : lines)
                        for (size_t i = 0; i + 1 < line.size(); ++i) {
                            const double ax = line[i].first, ay = line[i].second, bx = line[i + 1].first,
                                         by = line[i + 1].second;
                            const double dx = bx - ax, dy = by - ay;
                            double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
                            t = std::clamp(t, 0.0, 1.0);
                            const double px = ax + t * dx - x, py = ay + t * dy - y, pz = 8.0 - z;
                            best = std::min(best, std::sqrt(px * px + py * py + pz * pz));
                        }
                    va.set(&va, x, y, z, best <= 2.5 ? 200 : 10);
                }
        ns_settings_init(&settings);
        ns_voxel_info(&settings.voxel_info, 1, 1, 1);
    }
    ~Tubes() { ns_image_destruct(&image); }

    nserror graft(NsModel* raw, NsModel* filtered, nsboolean* did)
    {
        return ns_model_graft(raw, filtered, &settings, &image, roi, NS_FALSE, nullptr, nullptr, nullptr, 100, 50, 0,
                              0, 0.2f, 0.5f, NS_FALSE, NS_FALSE, 3, 7, nullptr, nullptr, 0, 0, did);
    }
};

struct Models {
    NsModel raw, filtered;
    Models()
    {
        ns_model_construct(&raw);
        ns_model_construct(&filtered);
    }
    ~Models()
    {
        ns_model_destruct(&raw);
        ns_model_destruct(&filtered);
    }
};

nssize countDegree(const NsModel& m, nssize lo, nssize hi)
{
    nssize n = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(&m); v != ns_model_end_vertices(&m); v = ns_model_vertex_next(v)) {
        const nssize d = ns_model_vertex_num_edges(v);
        n += d >= lo && d <= hi;
    }
    return n;
}

} // namespace

TEST(NsGraft, TracesOneForkOfAYTube)
{
    Tubes y({{{4, 32}, {30, 32}, {58, 12}}, {{30, 32}, {58, 52}}});
    y.settings.neurite.seed = {3, 32, 8};
    Models m;
    nsboolean did = NS_FALSE;
    ASSERT_EQ(y.graft(&m.raw, &m.filtered, &did), 0u);
    EXPECT_TRUE(did);
    EXPECT_FALSE(ns_model_is_grafting(&m.raw));
    EXPECT_EQ(ns_model_num_seeds(&m.raw), 1u);
    EXPECT_EQ(ns_model_label_conn_comps(&m.raw), 1u);
    EXPECT_GE(countDegree(m.raw, 3, 99), 1u);
    // Tips reach the far ends of both branches.
    bool upper = false, lower = false;
    for (nsmodelvertex v = ns_model_begin_vertices(&m.raw); v != ns_model_end_vertices(&m.raw); v = ns_model_vertex_next(v)) {
        const NsPoint3f& p = ns_model_vertex(v)->position;
        upper = upper || (p.x > 50 && p.y < 24);
        lower = lower || (p.x > 50 && p.y > 40);
        EXPECT_EQ(ns_model_vertex(v)->auto_iter, m.raw.auto_iter);
    }
    EXPECT_TRUE(upper && lower);
}

TEST(NsGraft, StraightTubeSeedsAndRegions)
{
    Tubes tube({{{4, 32}, {58, 32}}});
    {
        SCOPED_TRACE("a straight tube gives a chain with the first threshold");
        tube.settings.neurite.seed = {3, 32, 8};
        Models m;
        nsboolean did = NS_FALSE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        EXPECT_GT(ns_model_num_vertices(&m.raw), 5u);
        EXPECT_EQ(countDegree(m.raw, 3, 99), 0u);
        for (nsmodelvertex v = ns_model_begin_vertices(&m.raw); v != ns_model_end_vertices(&m.raw); v = ns_model_vertex_next(v))
            EXPECT_EQ(ns_model_vertex(v)->threshold, 100.0f);
    }
    {
        SCOPED_TRACE("a seed outside the region");
        tube.settings.neurite.seed = {3, 32, 8};
        NsPoint3s kept[2] = {tube.roi[0], tube.roi[1]};
        tube.roi[0].x = 20;
        Models m;
        nsboolean did = NS_TRUE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        EXPECT_FALSE(did);
        EXPECT_EQ(ns_model_num_vertices(&m.raw), 0u);
        tube.roi[0] = kept[0];
        tube.roi[1] = kept[1];
    }
    {
        SCOPED_TRACE("a seed inside the existing model");
        Models m;
        nsmodelvertex v;
        ns_model_add_vertex(&m.filtered, &v);
        ns_model_vertex(v)->position = NsPoint3f{3, 32, 8};
        ns_model_vertex(v)->radius = 3;
        nstest::PrintedText printed;
        nsboolean did = NS_TRUE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        EXPECT_FALSE(did);
        EXPECT_EQ(ns_model_num_vertices(&m.raw), 0u);
        EXPECT_NE(printed.take().find("TERMINATING GRAFTING: SEED INSIDE MODEL!"), std::string::npos);
    }
    {
        SCOPED_TRACE("a lone bright voxel");
        Tubes dark({});
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &dark.image);
        va.set(&va, 20, 20, 8, 200);
        dark.settings.neurite.seed = {20, 20, 8};
        Models m;
        nsboolean did = NS_FALSE;
        ASSERT_EQ(dark.graft(&m.raw, &m.filtered, &did), 0u);
        EXPECT_TRUE(did);
        ASSERT_EQ(ns_model_num_vertices(&m.raw), 1u);
        EXPECT_EQ(ns_model_vertex(ns_model_begin_vertices(&m.raw))->radius, 0.0f);
        EXPECT_TRUE(ns_model_vertex_is_seed(ns_model_begin_vertices(&m.raw)));
    }
    {
        SCOPED_TRACE("leaving the region through its side keeps the tip");
        tube.settings.neurite.seed = {3, 32, 8};
        NsPoint3s kept = tube.roi[1];
        tube.roi[1].x = 40;
        Models m;
        nsboolean did = NS_FALSE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        bool kept_tip = false;
        for (nsmodelvertex v = ns_model_begin_vertices(&m.raw); v != ns_model_end_vertices(&m.raw); v = ns_model_vertex_next(v)) {
            EXPECT_LE(ns_model_vertex(v)->position.x, 41);
            kept_tip = kept_tip || ns_model_vertex_is_tip_kept(v);
        }
        EXPECT_TRUE(kept_tip);
        tube.roi[1] = kept;
    }
}

TEST(NsGraft, ThresholdWindowsAndParameters)
{
    NsVoxelInfo vi;
    ns_voxel_info(&vi, 1, 1, 1);
    const NsPoint3s max{99, 99, 9};
    NsPoint3s lo, hi;
    const NsPoint3f c{50, 50, 5};
    ns_grafting_aabbox_from_radius(&vi, &c, &max, NS_FALSE, 7, &lo, &hi, 0.5f, 3);
    EXPECT_EQ(hi.x - lo.x + 1, 7);
    EXPECT_EQ(hi.z - lo.z + 1, 7);
    const NsPoint3f edge{1, 98, 9};
    ns_grafting_aabbox_from_radius(&vi, &edge, &max, NS_TRUE, 7, &lo, &hi, 0.5f, 3);
    EXPECT_EQ(lo.x, 0);
    EXPECT_EQ(hi.y, 99);
    EXPECT_EQ(lo.z, 9);
    EXPECT_EQ(hi.z, 9);

    const std::string path = kdtest::testPath("graft.cfg");
    nstest::writeText(path, "[thresholding]\nis_2d=true\naabbox_scalar=2.500000\nmin_window=5\n");
    nsboolean is2d = NS_FALSE;
    nsfloat scalar = 0;
    nsint window = 0;
    nstest::PrintedText printed;
    ASSERT_EQ(ns_grafting_read_params(path.c_str(), &is2d, &scalar, &window), 0u);
    EXPECT_TRUE(is2d);
    EXPECT_FLOAT_EQ(scalar, 2.5f);
    EXPECT_EQ(window, 5);
    EXPECT_TRUE(ns_grafting_do_filter());
    EXPECT_NE(printed.take().find("grafting::size_ratio      = 0.400000"), std::string::npos);
    const std::string bad = kdtest::testPath("bad.cfg");
    nstest::writeText(bad, "[thresholding]\nis_2d=true\n");
    EXPECT_EQ(ns_error_code(ns_grafting_read_params(bad.c_str(), &is2d, &scalar, &window)), NS_ERROR_NOIMP);
}

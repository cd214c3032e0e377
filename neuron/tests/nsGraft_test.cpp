// Automatic tracing by grafting on synthetic tubes, the threshold windows and
// the grafting parameters file.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "neuron/ns/src/model/nsmodel-graft.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// A 64 x 64 x 16 volume of 1-micrometre voxels, background 10, bright (200)
// tubes of radius 2.5 along the given polylines in the plane z = 8.
struct Tubes {
    NsImage image;
    NsSettings settings;
    // Both corners are inclusive. Tests narrow this region to stop the tracing early and put it
    // back afterwards when the volume is reused.
    NsPoint3s roi[2] = {{0, 0, 0}, {63, 63, 15}};
    explicit Tubes(const std::vector<std::vector<std::pair<float, float>>>& lines)
    {
        ns_image_construct(&image);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 64, 64, 16, 1), 0u);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    // Starts far above the tube radius, so with no lines at all the whole volume
                    // stays background.
                    double best = 1e9;
                    for (const auto& line : lines)
                        for (size_t i = 0; i + 1 < line.size(); ++i) {
                            const double ax = line[i].first, ay = line[i].second, bx = line[i + 1].first,
                                         by = line[i + 1].second;
                            const double dx = bx - ax, dy = by - ay;
                            // Position of the voxel's projection along the segment, 0 at its start
                            // and 1 at its end. Consecutive points of a line must differ, or this
                            // divides by zero.
                            double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
                            // Clamping measures voxels beyond an end to the end point itself,
                            // which gives the tubes round caps. Voxel (3, 32, 8) before a start at
                            // (4, 32) gets t = 0 and distance 1, so it is bright and can serve as
                            // a seed.
                            t = std::clamp(t, 0.0, 1.0);
                            const double px = ax + t * dx - x, py = ay + t * dy - y, pz = 8.0 - z;
                            best = std::min(best, std::sqrt(px * px + py * py + pz * pz));
                        }
                    va.set(&va, x, y, z, best <= 2.5 ? 200 : 10);
                }
        ns_settings_init(&settings);
        // With voxels of 1 micrometre, voxel indices and model positions are the same numbers.
        ns_voxel_info(&settings.voxel_info, 1, 1, 1);
    }
    ~Tubes() { ns_image_destruct(&image); }

    // Runs the grafter with one fixed set of arguments so that tests differ only in volume, seed
    // and region. Among them, 100 is the starting threshold, which an unbranched trace keeps, and
    // 7 is the minimum window; no callback is given and images are off.
    nserror graft(NsModel* raw, NsModel* filtered, nsboolean* did)
    {
        return ns_model_graft(raw, filtered, &settings, &image, roi, NS_FALSE, nullptr, nullptr, nullptr, 100, 50, 0,
                              0, 0.2f, 0.5f, NS_FALSE, NS_FALSE, 3, 7, nullptr, nullptr, 0, 0, did);
    }
};

// Owns the two models a run needs. The destructor also runs when a failed ASSERT leaves the test
// early.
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

// Counts vertices whose number of edges lies in lo..hi, both included. Called with 3 and 99 it
// counts branch points.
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
    // One voxel before the axis starts, but still inside the tube's rounded cap.
    y.settings.neurite.seed = {3, 32, 8};
    Models m;
    nsboolean did = NS_FALSE;
    ASSERT_EQ(y.graft(&m.raw, &m.filtered, &did), 0u);
    EXPECT_TRUE(did);
    EXPECT_FALSE(ns_model_is_grafting(&m.raw));
    EXPECT_EQ(ns_model_num_seeds(&m.raw), 1u);
    EXPECT_EQ(ns_model_label_conn_comps(&m.raw), 1u);
    // A lower bound, since the fork may be traced with more than one branching vertex.
    EXPECT_GE(countDegree(m.raw, 3, 99), 1u);
    // Tips reach the far ends of both branches.
    bool upper = false, lower = false;
    for (nsmodelvertex v = ns_model_begin_vertices(&m.raw); v != ns_model_end_vertices(&m.raw); v = ns_model_vertex_next(v)) {
        const NsPoint3f& p = ns_model_vertex(v)->position;
        // At x = 50 the branch axes lie near y = 17.7 and y = 46.3, so these limits tell the two
        // arms apart and exclude the trunk at y = 32.
        upper = upper || (p.x > 50 && p.y < 24);
        lower = lower || (p.x > 50 && p.y > 40);
        // Vertices made by a run carry the model's own iteration number.
        EXPECT_EQ(ns_model_vertex(v)->auto_iter, m.raw.auto_iter);
    }
    EXPECT_TRUE(upper && lower);
}

// What the views would draw after each layer: the samples of its threshold windows.
struct LayerSamples {
    // Static because record is passed as a plain function without arguments and has no other way
    // to find its model or its output. Set the model and clear the layers before each run.
    static inline const NsModel* model = nullptr;
    static inline std::vector<std::vector<NsSample>> layers;
    static void record()
    {
        const NsSampler* sampler = ns_model_grafter_sampler(model);
        // The samples are copied out because the sampler does not keep them: it is empty once the
        // run is over.
        std::vector<NsSample> layer;
        for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples); i = ns_list_iter_next(i))
            layer.push_back(*ns_sample(i));
        layers.push_back(layer);
    }
};

TEST(NsGraft, ThresholdWindowSamplesOfEachLayerWithMakeImages)
{
    Tubes y({{{4, 32}, {30, 32}, {58, 12}}, {{30, 32}, {58, 52}}});
    y.settings.neurite.seed = {3, 32, 8};
    for (const nsboolean make : {NS_TRUE, NS_FALSE}) {
        SCOPED_TRACE(make ? "make_images" : "no images");
        Models m;
        LayerSamples::model = &m.raw;
        // Otherwise the layers of the first pass would be counted in the second.
        LayerSamples::layers.clear();
        nsboolean did = NS_FALSE;
        ASSERT_EQ(ns_model_graft(&m.raw, &m.filtered, &y.settings, &y.image, y.roi, NS_FALSE, nullptr, nullptr, nullptr,
                                 100, 50, 0, 0, 0.2f, 0.5f, make, NS_FALSE, 3, 7, nullptr, LayerSamples::record, 0, 0,
                                 &did),
                  0u);
        // Holds in both passes, so the callback fires with images off too. It also guards the call
        // to front() below.
        ASSERT_GT(LayerSamples::layers.size(), 4u);
        // Windows are sampled once the tree has branched: none along the trunk.
        EXPECT_TRUE(LayerSamples::layers.front().empty());
        nssize sampled = 0;
        for (const auto& layer : LayerSamples::layers) {
            // Numbering starts again at 1 in each recorded layer.
            nsint64 id = 1;
            for (const NsSample& s : layer) {
                EXPECT_EQ(s.id, id++);
                EXPECT_GT(s.threshold, 10.0f);  // the parent's threshold lies above the background
                EXPECT_LE(s.threshold, 200.0f);
                // The fraction is cut off, not rounded: a threshold of 100.7 would give 100.
                EXPECT_EQ(s.threshold_u8, nsuint64(nsuint32(s.threshold)));  // an 8-bit image
                EXPECT_GE(s.width, 7);  // the minimum window
                // Corners are inclusive, hence the + 1. The subtraction is done in 64 bits.
                EXPECT_EQ(s.width, nsint64(s.corner2.x) - s.corner1.x + 1);
                EXPECT_TRUE(s.corner1.x >= 0 && s.corner2.x <= 63 && s.corner1.z >= 0 && s.corner2.z <= 15);
            }
            sampled += layer.size();
        }
        // Threshold windows are sampled for drawing, so without images the layers are recorded but
        // stay empty.
        if (make)
            EXPECT_GT(sampled, 2u);
        else
            EXPECT_EQ(sampled, 0u);
        // Between runs the sampler is empty.
        EXPECT_EQ(ns_sampler_size(ns_model_grafter_sampler(&m.raw)), 0u);
    }
}

TEST(NsSampler, SamplesAreNumberedInOrderAndKeepTheirWindows)
{
    NsImage image;
    ns_image_construct(&image);
    // A 16-bit image, so that reducing a threshold to 8 bits is a real conversion rather than a
    // copy.
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U16, 4, 4, 4, 1), 0u);
    NsSampler sampler;
    ASSERT_EQ(ns_sampler_construct(&sampler), 0u);
    NsVoxelInfo info;
    ns_voxel_info(&info, 1, 1, 2);
    ns_sampler_init(&sampler, &info, &image, nullptr, nullptr, nullptr);
    nssample s[3];
    for (nssample& one : s)
        ASSERT_EQ(ns_sampler_add(&sampler, &one), 0u);
    EXPECT_EQ(ns_sampler_last(&sampler), s[2]);
    // Removing the middle sample renumbers the one after it, from 3 to 2, while its handle stays
    // usable. Removing null changes nothing.
    ns_sampler_remove(&sampler, s[1]);
    ns_sampler_remove(&sampler, nullptr);
    ASSERT_EQ(ns_sampler_size(&sampler), 2u);
    EXPECT_EQ(ns_sample(s[0])->id, 1);
    EXPECT_EQ(ns_sample(s[2])->id, 2);
    ns_sample_set_threshold(s[2], 1000.5f);
    ns_sample_set_contrast(s[2], 7);
    const NsPoint3s lo{1, 2, 0}, hi{3, 2, 3};
    ns_sample_set_corners(s[2], &lo, &hi);
    EXPECT_EQ(ns_sample_get_threshold(s[2]), 1000.5f);
    // 1000.5 is cut to 1000 before it is reduced to 8 bits.
    EXPECT_EQ(ns_sample(s[2])->threshold_u8, ns_voxel_value_to_u8(&sampler.image, 1000));
    EXPECT_EQ(ns_sample_get_contrast(s[2]), 7.0f);
    // Sizes count voxels between inclusive corners: 1..3 is 3, 2..2 is 1 and 0..3 is 4. The voxel
    // depth of 2 set above does not enter.
    EXPECT_EQ(ns_sample(s[2])->width, 3);
    EXPECT_EQ(ns_sample(s[2])->height, 1);
    EXPECT_EQ(ns_sample(s[2])->depth, 4);
    // A null sample reads as 0, and setting a value on it does nothing.
    EXPECT_EQ(ns_sample_get_threshold(nullptr), 0.0f);
    ns_sample_set_contrast(nullptr, 1);
    ns_sampler_clear(&sampler);
    EXPECT_EQ(ns_sampler_last(&sampler), ns_list_end(&sampler.samples));
    EXPECT_FALSE(ns_sampler_is_running(&sampler));
    ns_sampler_destruct(&sampler);
    ns_image_destruct(&image);
}

TEST(NsGraft, StraightTubeSeedsAndRegions)
{
    // Shared by most blocks below, so a block that changes the region must restore it; the seed
    // set by one block carries over to the next.
    Tubes tube({{{4, 32}, {58, 32}}});
    {
        SCOPED_TRACE("a straight tube gives a chain with the first threshold");
        tube.settings.neurite.seed = {3, 32, 8};
        Models m;
        nsboolean did = NS_FALSE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        EXPECT_GT(ns_model_num_vertices(&m.raw), 5u);
        // Without a branch point no new threshold is worked out, and the vertices keep the 100
        // passed in.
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
        // Starts true so that the call has to clear it itself.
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
        // The vertex goes into the filtered model, which is the one the seed is tested against;
        // raw stays empty and must remain so.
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
        // One voxel gives the tracing nowhere to go, yet the run still counts as done and leaves
        // the seed alone, with radius 0.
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
        // The tube goes on to x = 58, so the trace is cut by the region and not by the end of the
        // signal.
        tube.roi[1].x = 40;
        Models m;
        nsboolean did = NS_FALSE;
        ASSERT_EQ(tube.graft(&m.raw, &m.filtered, &did), 0u);
        bool kept_tip = false;
        for (nsmodelvertex v = ns_model_begin_vertices(&m.raw); v != ns_model_end_vertices(&m.raw); v = ns_model_vertex_next(v)) {
            // One voxel of slack past the last column of the region.
            EXPECT_LE(ns_model_vertex(v)->position.x, 41);
            // The mark matters later: the model filter does not prune a short branch whose tip is
            // kept.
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
    // The last two arguments ask for less than the minimum, so the side becomes 7. Seven slices
    // fit around z = 5 within 0..9, so nothing is clipped.
    ns_grafting_aabbox_from_radius(&vi, &c, &max, NS_FALSE, 7, &lo, &hi, 0.5f, 3);
    EXPECT_EQ(hi.x - lo.x + 1, 7);
    EXPECT_EQ(hi.z - lo.z + 1, 7);
    const NsPoint3f edge{1, 98, 9};
    // Near the border the window is cut to the volume, at 0 in x and 99 in y, and the 2D flag
    // reduces it to the single slice z = 9.
    ns_grafting_aabbox_from_radius(&vi, &edge, &max, NS_TRUE, 7, &lo, &hi, 0.5f, 3);
    EXPECT_EQ(lo.x, 0);
    EXPECT_EQ(hi.y, 99);
    EXPECT_EQ(lo.z, 9);
    EXPECT_EQ(hi.z, 9);

    const std::string path = kdtest::testPath("graft.cfg");
    nstest::writeText(path, "[thresholding]\nis_2d=true\naabbox_scalar=2.500000\nmin_window=5\n");
    // Initial values differ from those in the file, so each check proves that the value was read.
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
    // Two of the three settings read above are absent, which must give an error rather than silent
    // defaults.
    nstest::writeText(bad, "[thresholding]\nis_2d=true\n");
    EXPECT_EQ(ns_error_code(ns_grafting_read_params(bad.c_str(), &is2d, &scalar, &window)), NS_ERROR_NOIMP);
}

// Ray sampler: selection, turning and moving samples, the samples table,
// samples into a model, taking samples and the automatic run's stops.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// An 8-bit 48 x 48 x 16 stack (1 micrometre voxels) whose voxels are 200
// where the shape holds and 10 elsewhere, with a sampler bound to it.
struct Stack {
    // The sampler is initialised with the addresses of info and image in this same object, so a
    // Stack is built in place and handed on by reference.
    NsImage image;
    NsVoxelInfo info;
    NsSampler sampler;
    // The test shapes and points are written for these sizes: the tube axis at y = 24, z = 8 is
    // the middle of the stack, and the last voxels are 47, 47 and 15.
    static constexpr int W = 48, H = 48, L = 16;
    // The shape is asked once for each voxel, at whole coordinates. As voxels measure 1
    // micrometre, the same numbers serve as voxel indices and as positions in micrometres.
    explicit Stack(const std::function<bool(double, double, double)>& inside)
    {
        ns_image_construct(&image);
        // Expectations are used instead of assertions because a fatal gtest assertion returns from
        // the function, which a constructor does not allow.
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, W, H, L, 1), 0u);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        for (int z = 0; z < L; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    va.set(&va, x, y, z, inside(x, y, z) ? 200 : 10);
        ns_voxel_info(&info, 1, 1, 1);
        EXPECT_EQ(ns_sampler_construct(&sampler), 0u);
        ns_sampler_init(&sampler, &info, &image, nullptr, nullptr, nullptr);
    }
    ~Stack()
    {
        // Torn down in the reverse order of construction, so the image the sampler was bound to
        // still exists while the sampler goes.
        ns_sampler_destruct(&sampler);
        ns_image_destruct(&image);
    }

    // A position that cannot be sampled still gives error 0, so a caller has to look at created to
    // know whether a sample was added.
    struct Result {
        nserror error;
        nsfloat radius, length, contrast;
        nsint created;
    };
    // A sample with the window's usual choices: 3-D sampling box scale 2, a
    // window of 3 voxels, the sampler's own rayburst.
    Result run(NsPoint3f v1, NsPoint3f v2, nsint64 steps, NsPoint3s jitter = {0, 0, 0}, nsint use_fixed = 0,
               nsfloat fixed = 0, nsint radius_flag = 0, nsint kernel = 0, nsint interp = 0)
    {
        // Starts out zeroed, so a field the call does not write reads as 0.
        Result r{};
        // The points and the jitter are parameters held by value, so the call works on the
        // addresses of copies and the caller's own values stay as they are.
        r.error = ns_sampler_run(&sampler, &image, &v1, &v2, steps, radius_flag, 50.0, 2.0f, fixed, kernel, interp,
                                 &info, &jitter, 0, 3, use_fixed, &r.radius, &r.length, &r.contrast, &r.created);
        return r;
    }
};

// A tube along x at y = 24, z = 8.
bool tubeAlongX(double, double y, double z, double r = 3)
{
    // Compares squared distances, with the rim included: at z = 8 and r = 3 the voxels y = 21 to
    // 27 are bright, seven across. The tests therefore allow a tolerance around the nominal
    // radius.
    return (y - 24) * (y - 24) + (z - 8) * (z - 8) <= r * r;
}

NsPoint3f centerOf(nssample s)
{
    NsPoint3f c{};
    ns_sample_get_center(s, &c);
    return c;
}

} // namespace

TEST(NsSamplerRun, ManualAndPointSamplesAndInvalidOnes)
{
    // The second shape is a column of radius 2 at (5, 5) through all slices. The last invalid
    // segment lies wholly inside it, so its missing XY extent is what rejects it, not a dark end.
    Stack st([](double x, double y, double z) { return tubeAlongX(x, y, z) || ((x - 5) * (x - 5) + (y - 5) * (y - 5) <= 4); });
    // Each test that measures sets up the kernels first, so it does not depend on another test
    // having run before it.
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    {
        SCOPED_TRACE("ten steps on a segment of 20 measure across it at the middle step");
        // Ten steps over 20 micrometres are 2 each, so the middle step 5 puts the sample at x = 10
        // + 5 * 2 = 20.
        const Stack::Result r = st.run({10, 24, 8}, {30, 24, 8}, 10);
        ASSERT_EQ(r.error, 0u);
        EXPECT_EQ(r.created, 1);
        EXPECT_NE(r.contrast, 0.0f);
        EXPECT_FLOAT_EQ(r.length, 20.0f);
        EXPECT_NEAR(r.radius, 3.0f, 1.0f);
        const NsSample* s = ns_sample(ns_sampler_last(&st.sampler));
        EXPECT_EQ(s->curr_step, 5);
        EXPECT_EQ(s->angle, 90.0f);
        EXPECT_FLOAT_EQ(s->position.x, 20.0f);
        // The diameter lies across the segment, so its centre is on the axis.
        EXPECT_NEAR(s->center.y, 24.0f, 0.5f);
        // The segment runs along x and the diameter is at 90 degrees to it, so the end of the
        // diameter keeps the x of the position.
        EXPECT_NEAR(s->end1.x, 20.0f, 1e-3f);
        EXPECT_EQ(r.contrast, s->contrast);
        EXPECT_EQ(r.radius, s->radius);
    }
    {
        SCOPED_TRACE("a point sample at the axis, and with the fixed threshold the contrast is the threshold");
        // Two equal points with zero steps ask for a point sample.
        const Stack::Result r = st.run({20, 24, 8}, {20, 24, 8}, 0);
        EXPECT_EQ(r.created, 1);
        EXPECT_NEAR(r.radius, 3.0f, 1.0f);
        // The fixed threshold of 120 lies between the background of 10 and the shape's 200, so it
        // still separates the two.
        const Stack::Result f = st.run({20, 24, 8}, {20, 24, 8}, 0, {0, 0, 0}, 1, 120.0f);
        EXPECT_EQ(f.created, 1);
        EXPECT_EQ(f.contrast, 120.0f);
        EXPECT_EQ(ns_sample(ns_sampler_last(&st.sampler))->threshold, 120.0f);
    }
    // Drops what the valid samples printed, since the cases below compare the printed text
    // exactly.
    printed.take();
    const nssize before = ns_sampler_size(&st.sampler);
    // The first two cases put one end each on background: (20, 5, 8) is 19 off the tube's axis and
    // (20, 40, 2) is 16 off in y. In the third, both ends are on bright voxels but differ in z
    // alone.
    struct Invalid {
        const char* what;
        NsPoint3f v1, v2;
        nsint64 steps;
        const char* text;
    } invalid[] = {
        {"V1 on background", {20, 5, 8}, {20, 24, 8}, 10, "Invalid sample.\n"},
        {"V2 on background", {20, 24, 8}, {20, 40, 2}, 4, "Invalid sample.\n"},
        {"a segment without XY extent", {5, 5, 2}, {5, 5, 9}, 4,
         "Invalid sample.\nZero vector in X,Y. Can not rotate vector around z. Aborting\n"},
    };
    for (const Invalid& c : invalid) {
        SCOPED_TRACE(c.what);
        const Stack::Result r = st.run(c.v1, c.v2, c.steps);
        // A rejected position is an ordinary outcome here: no error, nothing created, all
        // measurements zero and the sample list unchanged.
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.created, 0);
        EXPECT_EQ(r.contrast, 0.0f);
        EXPECT_EQ(r.radius, 0.0f);
        EXPECT_EQ(r.length, 0.0f);
        EXPECT_EQ(ns_sampler_size(&st.sampler), before);
        // Taking the text also empties it, so each case sees its own messages alone.
        EXPECT_EQ(printed.take(), c.text);
    }
}

TEST(NsSamplerRun, JitterAndTheCallersRayburst)
{
    // A column along z: a disc of radius 4 around (20, 24) in every slice.
    Stack st([](double x, double y, double) { return (x - 20) * (x - 20) + (y - 24) * (y - 24) <= 16; });
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    // Off the centre the narrowest chord through the point is short; the
    // neighbourhood finds the centre.
    const Stack::Result still = st.run({20, 27, 8}, {20, 27, 8}, 0);
    // The point is 3 off the centre of a disc of radius 4, so the half chord across it is about
    // sqrt(16 - 9) = 2.65 against 4 at the centre. A jitter of 3 in y just reaches y = 24, and the
    // gain is well over the 0.5 asked for below.
    const Stack::Result jittered = st.run({20, 27, 8}, {20, 27, 8}, 0, {0, 3, 0});
    ASSERT_EQ(still.created, 1);
    ASSERT_EQ(jittered.created, 1);
    EXPECT_LT(still.radius, jittered.radius - 0.5f);
    // The last sample is the jittered one, and its centre has moved from the requested y = 27 to
    // the middle of the disc.
    EXPECT_NEAR(centerOf(ns_sampler_last(&st.sampler)).y, 24.0f, 0.6f);

    // With the radius flag the caller's kernel measures: bilinear 2-D radius
    // works, a kernel without tables is refused and leaves no sample.
    const Stack::Result own = st.run({20, 24, 8}, {20, 24, 8}, 0, {0, 0, 0}, 0, 0, 1, NS_RAYBURST_KERNEL_2D_RADIUS_64,
                                     NS_RAYBURST_INTERP_BILINEAR);
    EXPECT_EQ(own.created, 1);
    EXPECT_NEAR(own.radius, 3.0f, 1.0f);
    const nssize before = ns_sampler_size(&st.sampler);
    const Stack::Result refused =
        st.run({20, 24, 8}, {20, 24, 8}, 0, {0, 0, 0}, 0, 0, 1, NS_RAYBURST_KERNEL_2D_SURFACE_64, 1);
    // Unlike a position on background, an unsupported kernel does come back as an error. The code
    // is taken out of the error value before it is compared.
    EXPECT_EQ(ns_error_code(refused.error), NS_ERROR_NOIMP);
    EXPECT_EQ(refused.created, 0);
    EXPECT_EQ(ns_sampler_size(&st.sampler), before);
}

TEST(NsSampler, TurningMovingAndRemeasuring)
{
    Stack st([](double x, double y, double z) { return tubeAlongX(x, y, z); });
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    ASSERT_EQ(st.run({10, 24, 8}, {30, 24, 8}, 4).created, 1);
    const nssample s = ns_sampler_last(&st.sampler);
    // This points at the sample's own record, so values written through r are what the calls on s
    // work with.
    NsSample* r = ns_sample(s);
    // A turn is 5 degrees and the angle stays from 0 up to but not including 360: 358 + 5 = 363
    // becomes 3, 2 - 5 = -3 becomes 357, and 355 + 5 becomes 0, not 360.
    struct Turn {
        nsfloat from;
        bool increase;
        nsfloat to;
    } turns[] = {{358, true, 3}, {2, false, 357}, {355, true, 0}, {0, false, 355}, {90, true, 95}};
    for (const Turn& t : turns) {
        r->angle = t.from;
        t.increase ? ns_sample_angle_increase(s) : ns_sample_angle_decrease(s);
        EXPECT_FLOAT_EQ(r->angle, t.to) << t.from;
    }
    // The turns above leave the angle at 95, so it is set back to straight across the segment
    // before measuring again.
    r->angle = 90;
    // Steps of 5 micrometres from V1 = (10, 24, 8); the ends hold.
    r->curr_step = 4;
    // Four steps give the positions 0 to 4, so 4 is the last. The position is worked out again
    // even when the step holds: only curr_step was changed by hand, yet x becomes 10 + 4 * 5 = 30.
    ns_sample_step_forward(s);
    EXPECT_EQ(r->curr_step, 4);
    EXPECT_FLOAT_EQ(r->position.x, 30.0f);
    ns_sample_step_back(s);
    EXPECT_EQ(r->curr_step, 3);
    EXPECT_FLOAT_EQ(r->position.x, 25.0f);
    r->curr_step = 0;
    ns_sample_step_back(s);
    EXPECT_EQ(r->curr_step, 0);
    EXPECT_FLOAT_EQ(r->position.x, 10.0f);

    const NsPoint3s jitter{0, 0, 0};
    // Starts at a value no measurement gives, so the check below shows that the call wrote it.
    nsfloat radius = -1;
    // Measures at the sample's current position, which the last step back left at x = 10, and
    // moves the centre there.
    ASSERT_EQ(ns_sample_remeasure(s, &st.image, &st.info, &jitter, &radius, 50.0), 0u);
    EXPECT_NEAR(radius, 3.0f, 1.0f);
    EXPECT_NEAR(r->center.x, 10.0f, 1e-3f);
    // Off the tube the sample stays as it was.
    r->position = NsPoint3f{10, 40, 8};
    const NsPoint3f kept = r->center;
    // At y = 40 the position is 16 off the axis. The call still returns 0 and reports the failure
    // through a radius of 0, while the stored centre is kept.
    ASSERT_EQ(ns_sample_remeasure(s, &st.image, &st.info, &jitter, &radius, 50.0), 0u);
    EXPECT_EQ(radius, 0.0f);
    EXPECT_EQ(r->center.x, kept.x);

    // Scaling the radius moves the ends along their rays.
    r->center = NsPoint3f{0, 0, 0};
    r->end1 = NsPoint3f{0, 2, 0};
    r->end2 = NsPoint3f{0, -2, 0};
    r->radius = 2;
    // The factor is a percentage and the last argument the smallest radius allowed: 2 * 150 / 100
    // = 3, and the ends go from 2 to 3 from the centre.
    ns_sample_scale_radius(s, 150, 0.5f);
    EXPECT_FLOAT_EQ(r->radius, 3.0f);
    EXPECT_FLOAT_EQ(r->end1.y, 3.0f);
    EXPECT_FLOAT_EQ(r->end2.y, -3.0f);
    // 10 percent of 3 would be 0.3, which is raised to the minimum of 0.5.
    ns_sample_scale_radius(s, 10, 0.5f);
    EXPECT_FLOAT_EQ(r->radius, 0.5f);

    // The result has length 1 whatever the distance between the points, as the second row shows
    // with its 2. The last row shows that only their difference counts: (3, 3) to (4, 3) at angle
    // 0 gives (1, 0).
    struct Rotated {
        nsfloat x1, y1, x2, y2, angle, rx, ry;
    } rotated[] = {{0, 0, 1, 0, 90, 0, 1}, {0, 0, 0, 2, 90, -1, 0}, {0, 0, 1, -1, 90, -0.70710678f, -0.70710678f},
                   {3, 3, 4, 3, 0, 1, 0}};
    for (const Rotated& c : rotated) {
        const NsVector3f d = ns_sampler_rotated_direction(c.x1, c.y1, c.x2, c.y2, c.angle);
        EXPECT_NEAR(d.x, c.rx, 1e-5f);
        EXPECT_NEAR(d.y, c.ry, 1e-5f);
    }
}

TEST(NsSampler, SelectionTogglesTheGroupInTheBox)
{
    // Nothing is bright in this stack because the samples are added by hand and never measured.
    Stack st([](double, double, double) { return false; });
    nssample s[4];
    const nsfloat xs[4] = {1, 2, 3, 20};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ns_sampler_add(&st.sampler, &s[i]), 0u);
        ns_sample(s[i])->center = NsPoint3f{xs[i], 1, 1};
        // With a radius of 0.4 the first three spheres lie wholly inside the box, reaching from x
        // = 0.6 to 3.4, and the fourth lies wholly outside it.
        ns_sample(s[i])->radius = 0.4f;
    }
    // One sample inside the box and one outside start out selected, which makes the group in the
    // box a mixed one.
    ns_sample(s[0])->selected = NS_TRUE;
    ns_sample(s[3])->selected = NS_TRUE;
    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 2, 2, 4, 2, 2);  // x 0..4, y 0..2, z 0..2
    auto states = [&] {
        std::string out;
        for (nssample one : s)
            out += ns_sample(one)->selected ? '1' : '0';
        return out;
    };
    // The box acts on its group as a whole. The mixed group 1, 0, 0 is cleared first, and once
    // none is selected the next call selects all three. The sample outside keeps its state both
    // times.
    ASSERT_EQ(ns_sampler_select_by_aabbox(&st.sampler, &box), 0u);
    EXPECT_EQ(states(), "0001");
    ASSERT_EQ(ns_sampler_select_by_aabbox(&st.sampler, &box), 0u);
    EXPECT_EQ(states(), "1111");
    ns_sampler_select_all(&st.sampler, NS_FALSE);
    EXPECT_EQ(states(), "0000");
    ns_sample(s[1])->selected = NS_TRUE;
    ns_sample(s[3])->selected = NS_TRUE;
    // The handles s[1] and s[3] belong to removed samples from here on and must not be used again.
    ns_sampler_remove_selected(&st.sampler);
    ASSERT_EQ(ns_sampler_size(&st.sampler), 2u);
    // The sample at x = 3 was added third and now has id 2, so removal renumbers the remaining
    // samples by their place in the list.
    EXPECT_EQ(ns_sample(ns_sampler_last(&st.sampler))->id, 2);
    EXPECT_EQ(ns_sample(ns_sampler_last(&st.sampler))->center.x, 3.0f);
}

TEST(NsSampler, SamplesTableAndModel)
{
    Stack st([](double, double, double) { return false; });
    const NsPoint3f centres[3] = {{1, 2, 3}, {4.25f, 5, 6}, {123.5f, 0, -1}};
    for (const NsPoint3f& c : centres) {
        nssample s;
        ASSERT_EQ(ns_sampler_add(&st.sampler, &s), 0u);
        ns_sample(s)->center = c;
        // The table holds widths, so this radius of 2 appears as 4.000000 in the file.
        ns_sample(s)->radius = 2;
        ns_sample(s)->length = 10;
        // Threshold and contrast have no column in the table; they are checked further down on the
        // model's vertices.
        ns_sample_set_threshold(s, 90);
        ns_sample_set_contrast(s, 30);
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kd-sampler-table";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "samples.txt").string();
    ASSERT_EQ(ns_sampler_write(&st.sampler, path.c_str()), 0u);
    // The exact text fixes the format: a header, tabs between columns, right-aligned fields and
    // six decimals. The centres cover a fraction, a three-digit value and a negative one.
    EXPECT_EQ(nstest::readText(path), "    ID\t     WIDTH\t         X\t         Y\t         Z\t    LENGTH\n"
                                      "     1\t  4.000000\t  1.000000\t  2.000000\t  3.000000\t 10.000000\n"
                                      "     2\t  4.000000\t  4.250000\t  5.000000\t  6.000000\t 10.000000\n"
                                      "     3\t  4.000000\t123.500000\t  0.000000\t -1.000000\t 10.000000\n");
    // Reads the file back with a separate script, whose second value is the radius again, half of
    // the written width.
    const nstest::PythonRun run = nstest::runPython("read_samples_table.py", {path});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "1 2 1 2 3 10\n2 2 4.25 5 6 10\n3 2 123.5 0 -1 10\n");
    // A table that cannot be written is an error and leaves nothing behind.
    const std::string missing = (dir / "no-such-folder" / "samples.txt").string();
    EXPECT_NE(ns_sampler_write(&st.sampler, missing.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(dir);

    NsModel model;
    ASSERT_EQ(ns_model_construct(&model), 0u);
    nsmodelvertex old;
    // This vertex is there before the conversion, so a count of 3 and not 4 below shows that the
    // model's old content is gone.
    ASSERT_EQ(ns_model_add_vertex(&model, &old), 0u);  // replaced
    ASSERT_EQ(ns_sampler_to_model(&st.sampler, &model), 0u);
    // Three vertices, two edges and one origin fit a single chain that joins the samples in order.
    EXPECT_EQ(ns_model_num_vertices(&model), 3u);
    EXPECT_EQ(ns_model_num_edges(&model), 2u);
    EXPECT_EQ(ns_model_num_origins(&model), 1u);
    nssize chainEnds = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(&model); v != ns_model_end_vertices(&model); v = ns_model_vertex_next(v)) {
        EXPECT_TRUE(ns_model_vertex_is_manual(v));
        EXPECT_EQ(ns_model_vertex(v)->radius, 2.0f);
        EXPECT_EQ(ns_model_vertex(v)->threshold, 90.0f);
        EXPECT_EQ(ns_model_vertex(v)->contrast, 30.0f);
        // The comparison adds 0 or 1. In a chain of three the middle vertex has two edges, so
        // exactly the two ends are counted.
        chainEnds += ns_model_vertex_num_edges(v) == 1;
    }
    EXPECT_EQ(chainEnds, 2u);
    EXPECT_EQ(ns_model_vertex(ns_model_begin_vertices(&model))->position.x, 1.0f);
    ns_model_destruct(&model);
}

namespace {

// Starts the automatic run from a point sample at `start`, heading along +x
// unless told otherwise.
struct Trace {
    // Only a reference is held, so the Stack must be declared before the Trace and outlive it.
    Stack& st;
    // The two corners of the allowed region; the second is the last voxel itself, not one past it.
    NsPoint3s roi[2] = {{0, 0, 0}, {Stack::W - 1, Stack::H - 1, Stack::L - 1}};
    NsPoint3s jitter{0, 0, 0};
    NsModel model;
    explicit Trace(Stack& s) : st(s) { EXPECT_EQ(ns_model_construct(&model), 0u); }
    ~Trace() { ns_model_destruct(&model); }
    nserror run(NsPoint3f start, NsPoint3f toward, NsProgress* progress = nullptr)
    {
        // A start sample is made only when the sampler is empty. Otherwise the run goes on from
        // the last sample, which lets a test prepare its own start or call this several times.
        if (ns_sampler_size(&st.sampler) == 0) {
            const Stack::Result r = st.run(start, start, 0);
            EXPECT_EQ(r.created, 1);
        }
        // The count is not passed on; the tests look at the sampler's list instead.
        nsint64 created = 0;
        return ns_sampler_trace(&st.sampler, ns_sampler_last(&st.sampler), &start, &toward, &model, &st.image, roi, 0,
                                NS_RAYBURST_KERNEL_2D_RADIUS_64, NS_RAYBURST_INTERP_TRILINEAR, &st.info, 50.0, &jitter,
                                0, 2.0f, 3, 0, 0, &created, nullptr, nullptr, progress);
    }
    // Gives the centres in list order, which is the order in which the run added them.
    std::vector<NsPoint3f> centres() const
    {
        std::vector<NsPoint3f> out;
        for (nslistiter i = ns_list_begin(&st.sampler.samples); i != ns_list_end(&st.sampler.samples); i = ns_list_iter_next(i))
            out.push_back(ns_sample(i)->center);
        return out;
    }
};

// Answers yes whenever it is asked, so the run is cancelled from the beginning.
nsboolean alwaysCancelled(nspointer) { return NS_TRUE; }

} // namespace

TEST(NsSamplerTrace, FollowsATubeToWhereItEnds)
{
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    // Each case leaves a different thing to stop the run. A tube end of 60 lies beyond the last
    // voxel at x = 47, so there the tube itself never ends inside the image.
    struct Case {
        const char* what;
        nsint16 roiMaxX;        // the region's last voxel along x
        bool vertexAhead;       // a model vertex of radius 3 at x = 30
        double tubeEnd;         // the tube's last x
        double lastMin, lastMax;  // where the last kept centre lies along x
    } cases[] = {
        {"to the tube's end", 47, false, 38, 35, 39},
        {"to the image's edge", 47, false, 60, 44, 48},
        {"to the region's edge", 30, false, 60, 28, 30.5},
        {"into the model", 47, true, 60, 26.5, 30.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack st([&](double x, double y, double z) { return x >= 4 && x <= c.tubeEnd && tubeAlongX(x, y, z); });
        Trace t(st);
        t.roi[1].x = c.roiMaxX;
        if (c.vertexAhead) {
            nsmodelvertex v;
            ASSERT_EQ(ns_model_add_vertex(&t.model, &v), 0u);
            // The vertex's sphere covers x = 27 to 33 on the axis, so the last centre is expected
            // around its near side.
            ns_model_vertex(v)->position = NsPoint3f{30, 24, 8};
            ns_model_vertex(v)->radius = 3;
        }
        ASSERT_EQ(t.run({10, 24, 8}, {20, 24, 8}), 0u);
        EXPECT_FALSE(ns_sampler_is_running(&st.sampler));
        const std::vector<NsPoint3f> cs = t.centres();
        // Makes sure that the run moved on from its start sample, and that the list is not empty
        // when its last element is read below.
        ASSERT_GT(cs.size(), 5u);
        for (nssize i = 1; i < cs.size(); ++i) {
            // Each centre lies further along x than the one before, so the run never stalls or
            // turns back.
            EXPECT_GT(cs[i].x, cs[i - 1].x) << i;
            // On the axis until the samples near the tube's rounded end or
            // the image's edge, where the narrowest chord turns.
            if (cs[i].x < std::min(c.tubeEnd, double(Stack::W - 1)) - 4) {
                EXPECT_NEAR(cs[i].y, 24.0f, 0.6f) << i;
            }
            // Ids count from 1 in list order, for the start sample and the traced ones alike.
            EXPECT_EQ(ns_sample(ns_list_iter_offset(ns_list_begin(&st.sampler.samples), nslong(i)))->id, nsint64(i + 1));
        }
        EXPECT_GE(cs.back().x, c.lastMin);
        EXPECT_LE(cs.back().x, c.lastMax);
    }
}

TEST(NsSamplerTrace, StopsAtOnceOrOnJumps)
{
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    {
        SCOPED_TRACE("a start inside the model, a way without XY extent and a cancelled run add nothing");
        Stack st([](double x, double y, double z) { return tubeAlongX(x, y, z); });
        Trace t(st);
        nsmodelvertex v;
        ASSERT_EQ(ns_model_add_vertex(&t.model, &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{10, 24, 8};
        // The sphere is centred on the start point itself, so the run is inside the model before
        // its first step. The one sample counted below is the start sample.
        ns_model_vertex(v)->radius = 3;
        ASSERT_EQ(t.run({10, 24, 8}, {20, 24, 8}), 0u);
        EXPECT_EQ(ns_sampler_size(&st.sampler), 1u);
        // With the vertex gone, the next two runs can no longer stop because of the model.
        ns_model_clear(&t.model);
        // The two points differ in z alone, so there is no direction in the XY plane to follow.
        // The run returns without an error.
        ASSERT_EQ(t.run({10, 24, 8}, {10, 24, 2}), 0u);
        EXPECT_EQ(ns_sampler_size(&st.sampler), 1u);
        NsProgress progress;
        ns_progress_init(&progress, alwaysCancelled, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(t.run({10, 24, 8}, {20, 24, 8}, &progress), 0u);
        EXPECT_EQ(ns_sampler_size(&st.sampler), 1u);
        EXPECT_FALSE(ns_sampler_is_running(&st.sampler));
    }
    printed.take();
    {
        SCOPED_TRACE("a thin neurite beside a wide band: the jitter reaches the band and the step jumps");
        // The band begins at y = 30, exactly 6 from the thin tube's axis, so the jitter of 6 set
        // below just reaches it.
        Stack st([](double x, double y, double z) { return tubeAlongX(x, y, z, 1) || (y >= 30 && y <= 40 && z >= 4 && z <= 12 && x > 0); });
        Trace t(st);
        // The start sample is made without jitter, so it is measured on the thin tube. Because the
        // sampler is then not empty, the run below uses it and makes none of its own.
        ASSERT_EQ(st.run({10, 24, 8}, {10, 24, 8}, 0).created, 1);
        t.jitter = NsPoint3s{0, 6, 0};
        ASSERT_EQ(t.run({10, 24, 8}, {20, 24, 8}), 0u);
        // The sample that jumped is not kept, and the run ends without an error; the printed
        // message names the reason.
        EXPECT_EQ(ns_sampler_size(&st.sampler), 1u);
        EXPECT_NE(printed.take().find("Sampler run hit a jump. Aborting.\n"), std::string::npos);
    }
}

TEST(NsSamplerTrace, LoopsAreErasedWhenTightAndKeptWhenWide)
{
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    nstest::PrintedText printed;
    // Both rings close on themselves and report a found loop; the second message tells which way
    // the loop was treated.
    struct Case {
        double ringRadius;
        const char* last;
        bool erased;
    } cases[] = {{4.5, "ERASING LOOP\n", true}, {14, "LOOP TOO BIG\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        // A ring tube of radius 2.5 in the plane z = 8 around (24, 24).
        Stack st([&](double x, double y, double z) {
            // The distance in the plane from the ring's centre line. Together with the height
            // above z = 8 it gives the round cross-section of the tube.
            const double rr = std::sqrt((x - 24) * (x - 24) + (y - 24) * (y - 24)) - c.ringRadius;
            return rr * rr + (z - 8) * (z - 8) <= 2.5 * 2.5;
        });
        Trace t(st);
        // The start lies on the centre line at the ring's largest x, for example 24 + 14 = 38,
        // where heading along +y follows the ring.
        const NsPoint3f start{nsfloat(24 + c.ringRadius), 24, 8};
        ASSERT_EQ(t.run(start, {start.x, 30, 8}), 0u);
        const std::string text = printed.take();
        ASSERT_NE(text.find("FOUND LOOP\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.last), std::string::npos) << text;
        const std::vector<NsPoint3f> cs = t.centres();
        if (c.erased) {
            // Back to the sample whose sphere the run came back into.
            EXPECT_LT(cs.size(), 6u);
        } else {
            // All the way round: the last centre is back near the start.
            ASSERT_GT(cs.size(), 20u);
            EXPECT_LT(std::hypot(cs.back().x - start.x, cs.back().y - start.y), 4.0);
        }
    }
}

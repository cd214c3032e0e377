// The automatic spine analysis on a synthetic dendrite: a cylinder traced by
// a model, with spines on stalks and stubby bumps on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

const float kVoxel = 0.1f;

struct Phantom {
    NsImage image;
    NsModel model;
    NsSettings settings;
    float voxel;
    float radius;  // of the dendrite
    int width, height, length;  // an 18 x 10 x 3 µm block
    // Spines: x of the stalk, y direction (+1 above the dendrite, -1 below),
    // stalk length and radius, head radius (0: no head).
    struct Spine {
        float x, dir, stalk, neck, head;
    };
    std::vector<Spine> spines;
    explicit Phantom(std::vector<Spine> s, float voxelSize = kVoxel, float dendriteRadius = 0.6f)
        : voxel(voxelSize), radius(dendriteRadius), width(int(std::lround(18 / voxel))), height(int(std::lround(10 / voxel))),
          length(int(std::lround(3 / voxel))), spines(std::move(s))
    {
        ns_image_construct(&image);
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, width, height, length, 1), 0u);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        const float cy = 5.0f, cz = 1.5f, r = radius;
        for (int z = 0; z < length; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const float px = x * voxel, py = y * voxel, pz = z * voxel;
                    bool on = px > 0.5f && px < width * voxel - 0.5f && std::hypot(py - cy, pz - cz) <= r;
                    for (const Spine& sp : spines) {
                        const float base = cy + sp.dir * r;
                        const float top = base + sp.dir * sp.stalk;
                        const float along = (py - base) * sp.dir;
                        if (sp.head > 0) {
                            if (along >= -0.2f && along <= sp.stalk && std::hypot(px - sp.x, pz - cz) <= sp.neck)
                                on = true;
                            if (std::hypot(px - sp.x, py - (top + sp.dir * sp.head * 0.8f), pz - cz) <= sp.head)
                                on = true;
                        } else if (along >= -0.2f && along <= sp.stalk && std::hypot(px - sp.x, pz - cz) <= sp.neck)
                            on = true;  // a stalk without a head
                    }
                    p[nssize(z) * image.slice_size + nssize(y) * image.row_size + nssize(x)] = on ? 200 : 10;
                }
        ns_model_construct(&model);
        nsmodelvertex prev = nullptr;
        for (float x = 0.5f; x <= width * voxel - 0.5f + 1e-3f; x += 0.5f) {
            nsmodelvertex v;
            ns_model_add_vertex(&model, &v);
            ns_model_vertex(v)->position = NsPoint3f{x, cy, cz};
            ns_model_vertex(v)->radius = r;
            if (prev)
                ns_model_vertex_add_edge(prev, v, nullptr, nullptr);
            else
                ns_model_add_origin(&model, v, nullptr);
            prev = v;
        }
        ns_settings_init(&settings);
        ns_voxel_info(&settings.voxel_info, voxel, voxel, voxel);
        settings.spines.z_spread_automated = 0;
        settings.spines.z_spread_divisor = 1;
        settings.threshold.use_fixed = 1;
        settings.threshold.fixed_value = 100;
        settings.spine.max_voxel_distance = 2.5f;
        settings.spine.max_layer_spread = 2.0f;
        settings.spine.elim_height = 0.2f;
        settings.spines.min_attached_voxels = 10;
        settings.spines.min_detached_voxels = 5;
    }
    // A microscope's blur: a Gaussian of the standard deviation (micrometres).
    void blur(float sigma)
    {
        const float sv = sigma / voxel;
        const int reach = int(std::ceil(3 * sv));
        std::vector<double> kernel;
        double sum = 0;
        for (int i = -reach; i <= reach; ++i)
            sum += kernel.emplace_back(std::exp(-0.5 * i * i / (sv * sv)));
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        const int dims[3] = {width, height, length};
        const nssize strides[3] = {1, image.row_size, image.slice_size};
        std::vector<double> field(p, p + nssize(width) * height * length), out(field.size());
        for (int axis = 0; axis < 3; ++axis) {
            for (int z = 0; z < length; ++z)
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const int at[3] = {x, y, z};
                        const nssize i = nssize(z) * image.slice_size + nssize(y) * image.row_size + nssize(x);
                        double v = 0;
                        for (int k = -reach; k <= reach; ++k) {
                            const int q = std::clamp(at[axis] + k, 0, dims[axis] - 1);
                            v += kernel[nssize(k + reach)] * field[i + (nssize(q) - nssize(at[axis])) * strides[axis]];
                        }
                        out[i] = v / sum;
                    }
            field.swap(out);
        }
        for (nssize i = 0; i < field.size(); ++i)
            p[i] = nsuint8(std::lround(field[i]));
    }
    // A camera's noise: normal, of the standard deviation, the same for the same seed.
    void addNoise(float sd, unsigned seed)
    {
        std::mt19937 generator(seed);
        std::normal_distribution<float> noise(0, sd);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        for (nssize i = 0, n = nssize(width) * nssize(height) * nssize(length); i < n; ++i)
            p[i] = nsuint8(std::clamp(std::lround(p[i] + noise(generator)), 0L, 255L));
    }
    ~Phantom()
    {
        ns_model_destruct(&model);
        ns_image_destruct(&image);
    }
    nserror analyze(const std::string& config, NsProgress* progress = nullptr, nsint keep_voxels = 0)
    {
        const NsPoint3s roi[2] = {{0, 0, 0}, {nsint16(width - 1), nsint16(height - 1), nsint16(length - 1)}};
        return ns_model_analyze_spines(&model, &settings, &image, roi, nullptr, NS_RAYBURST_INTERP_BILINEAR, 0, 100,
                                       NS_RAYBURST_KERNEL_3D_SURFACE_162, progress, nullptr, keep_voxels, config.c_str(),
                                       NS_RESIDUAL_SMEAR_NONE);
    }
};

std::string config(const std::string& extra = "")
{
    return "[spines]\n"
           "invalid_ratio=0.5\nremove_base_layers=true\nenable_merging=false\nmax_octree_recursion=5\n"
           "save_layers=false\nrender_layer=-1\ncutoff_layer=-1\nmax_count_ratio=3.0\nmax_spread_ratio=3.0\n"
           "clump_dts_merge=0.0\nmerge_value=0.5\nmerge_power=1.0\nthresh_is_2d=false\nthresh_aabbox_scalar=2.0\n"
           "thresh_min_window=5\nclump_intensity_merge=0.0\nmax_declumping_spread=0.0\naxis_smoothing=1\n"
           "clump_merge_by_intensity=true\nclump_merge_by_dts=false\nmin_clump_connectivity=1.0\n"
           "max_clump_pinch=0.2\nmax_clump_dts_range=0.2\nmax_clump_intensity_range=0.0\n" +
           extra;
}

std::vector<NsSpine*> spinesOf(NsModel* m)
{
    std::vector<NsSpine*> out;
    for (nsspine it = ns_model_spines_begin(m); it != ns_model_spines_end(m); it = ns_spine_next(it))
        out.push_back(ns_spine(it));
    return out;
}

// Two mushroom spines (a head on a thin stalk), a stubby one (a short wide
// stalk) and a thin one (a long narrow stalk), above and below the dendrite.
const std::vector<Phantom::Spine> kFour{
    {3.0f, 1, 0.9f, 0.12f, 0.4f}, {7.0f, -1, 0.9f, 0.12f, 0.4f}, {11.0f, 1, 0.5f, 0.3f, 0}, {15.0f, -1, 1.2f, 0.08f, 0}};

struct Cancel {
    std::string title;  // cancel once this stage has begun
    bool seen = false;
    NsProgress progress;
    explicit Cancel(std::string t) : title(std::move(t))
    {
        ns_progress_init(
            &progress, [](nspointer u) -> nsboolean { return static_cast<Cancel*>(u)->seen; }, nullptr,
            [](nspointer u, const nschar* text) {
                auto* c = static_cast<Cancel*>(u);
                c->seen = c->seen || c->title == text;
            },
            nullptr, this);
    }
};

TEST(SpineAnalysis, FindsTheSpinesOfASyntheticDendriteWithTheTypesTheirRatiosGive)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    nstest::writeText(path, config());
    Phantom ph(kFour);
    nstest::PrintedText printed;
    ASSERT_EQ(ph.analyze(path), 0u);
    const std::vector<NsSpine*> found = spinesOf(&ph.model);
    ASSERT_EQ(found.size(), 4u) << printed.take();
    std::vector<nsint32> types(4, -1);
    for (const NsSpine* s : found) {
        const int which = int(std::lround((s->center.x - 3.0f) / 4.0f));
        ASSERT_GE(which, 0);
        ASSERT_LT(which, 4);
        types[which] = s->type;
        EXPECT_TRUE(s->is_auto && s->analyzed && s->is_attached);
        // Above or below the dendrite on the side of its stalk, in the image plane.
        EXPECT_EQ(s->center.y > 5.0f, kFour[which].dir > 0);
        EXPECT_NEAR(s->xyplane_angle, 0, 5);
        EXPECT_NEAR(s->attach.y, 5.0f, 1e-3);
        EXPECT_GT(s->rayburst_volume, 0);
        EXPECT_NEAR(s->attach_sa + s->non_attach_sa, s->surface_area, 1e-9);
        EXPECT_GE(ns_list_size(&s->axis), 2u);
        EXPECT_EQ(ns_list_size(&s->voxels), 0u);  // the voxels are gone with the table
    }
    EXPECT_EQ(types, (std::vector<nsint32>{NS_SPINE_MUSHROOM, NS_SPINE_MUSHROOM, NS_SPINE_STUBBY, NS_SPINE_THIN}));
    EXPECT_EQ(ns_voxel_table_size(ns_model_spines_voxel_table(&ph.model)), 0u);
    EXPECT_FALSE(ns_model_spines_is_running(&ph.model));
    EXPECT_FALSE(ns_model_spines_have_missing_angles(&ph.model));
    // The constants as printed; the optional ones the file leaves out take their defaults.
    const std::string log = printed.take();
    for (const char* line : {"thin_ratio                = 2.500000\n", "max_clump_intensity_range = 0.000000\n",
                             "do_edge_thresholds        = false\n", "active_render             = 1\n",
                             "do_additional_graphics    = 0\n", "optimize_isodata          = true\n",
                             "flatten_isodata           = true\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A second run over a ROI around one spine remeasures only that one.
    const NsSpine before = *found[0];
    const NsPoint3s roi[2] = {{100, 0, 0}, {120, 99, 29}};
    ASSERT_EQ(ns_model_analyze_spines(&ph.model, &ph.settings, &ph.image, roi, nullptr, 0, 0, 100,
                                      NS_RAYBURST_KERNEL_3D_SURFACE_162, nullptr, nullptr, 0, path.c_str(), 0),
              0u);
    const std::vector<NsSpine*> again = spinesOf(&ph.model);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0]->rayburst_volume, before.rayburst_volume);
    EXPECT_EQ(again[0]->head_diameter, before.head_diameter);
}

TEST(SpineAnalysis, KeepsTheVoxelsWhenAskedAndSetsEdgeThresholds)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    nstest::writeText(path, config("do_edge_thresholds=true\n"));
    Phantom ph(kFour);
    ASSERT_EQ(ph.analyze(path, nullptr, 1), 0u);
    EXPECT_EQ(spinesOf(&ph.model).size(), 4u);
    NsVoxelTable* table = ns_model_spines_voxel_table(&ph.model);
    ASSERT_GT(ns_voxel_table_size(table), 0u);
    for (const NsSpine* s : spinesOf(&ph.model))
        EXPECT_GT(ns_list_size(&s->voxels), 0u);
    // Every normal is a unit vector scaled by 127.5, give or take the rounding.
    for (nssize b = 0; b < table->num_buckets; ++b)
        for (const NsVoxel* v = table->buckets[b]; v; v = v->next) {
            const nsint8* n = ns_spine_voxel(v)->normal;
            EXPECT_NEAR(std::sqrt(double(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])), 127.5, 2.0);
        }
    // Fixed thresholds: every edge has the fixed value, which smoothing keeps.
    for (nsmodelvertex v = ns_model_begin_vertices(&ph.model); v != ns_model_end_vertices(&ph.model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            EXPECT_FLOAT_EQ(ns_model_edge(e)->threshold, 100.0f);
    // A ROI removal empties the voxel lists of the spines it keeps.
    ns_model_clear_spines_in_roi(&ph.model, &ph.settings.voxel_info, nullptr);
    EXPECT_EQ(ns_voxel_table_size(table), 0u);
}

TEST(SpineAnalysis, MissingConstantsOnlyRemoveTheOldSpines)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    std::string text = config();
    text.erase(text.find("max_clump_pinch=0.2\n"), 20);
    nstest::writeText(path, text);
    Phantom ph(kFour);
    nsspine old;
    ns_model_new_spine(&ph.model, &old);
    nstest::PrintedText printed;
    EXPECT_EQ(ph.analyze(path), 0u);
    EXPECT_NE(printed.take().find("MUST SPECIFY SPINE CONSTANTS IN CONFIGURATION FILE!!!"), std::string::npos);
    EXPECT_EQ(ns_model_num_spines(&ph.model), 0u);
    EXPECT_EQ(ph.analyze(dir.path("no such file")), 0u);
}

// A constant that is not a value of its kind (true or false, a whole number
// its type holds, a finite number) is refused, as a missing one is, with a
// sentence naming it, its line and what it must be: never cast, wrapped or
// taken as its default.
TEST(SpineAnalysis, AConstantThatIsNoValueOfItsKindIsRefusedWithItsLine)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    const std::string whole = "a whole number from -2147483648 to 2147483647";
    const struct {
        const char *key, *value;
        std::string must;
    } cases[] = {
        {"axis_smoothing", "1e30", whole},
        {"thresh_min_window", "3000000000", whole},
        {"thresh_min_window", "nan", whole},
        {"render_layer", "-2147483649", whole},
        {"axis_smoothing", "2.5", whole},
        {"axis_smoothing", "12abc", whole},
        {"max_octree_recursion", "1e30", "a whole number from 0 to 18446744073709551615"},
        {"max_octree_recursion", "-1", "a whole number from 0 to 18446744073709551615"},
        {"merge_value", "1e39", "a number from -3.4e38 to 3.4e38"},
        {"invalid_ratio", "nan", "a finite number"},
        {"max_clump_pinch", "1e400", "a finite number"},
        {"max_count_ratio", "true", "a finite number"},
        {"thresh_min_window", "-99999999999999999999", whole},
        {"max_octree_recursion", "18446744073709551616", "a whole number from 0 to 18446744073709551615"},
        {"remove_base_layers", "yes", "true or false"},
        {"remove_base_layers", "7", "true or false"},
        {"save_layers", "-1", "true or false"},
        {"do_edge_thresholds", "2", "true or false"},
        {"do_edge_thresholds", "maybe", "true or false"},  // an optional one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        std::string text = config("do_edge_thresholds=false\n");
        const std::size_t at = text.find(std::string("\n") + c.key + "=") + 1;
        text.replace(at, text.find('\n', at) - at, std::string(c.key) + "=" + c.value);
        nstest::writeText(path, text);
        const std::string line = std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 1);
        const std::string sentence = "The spine constant \"" + std::string(c.key) + "\" on line " + line + " of " + path +
                                     " is " + c.value + ": it must be " + c.must + ".";
        std::string problem;
        EXPECT_FALSE(ns_spines_config_has_constants(path.c_str(), &problem));
        EXPECT_EQ(problem, sentence);
        // The analysis says so and runs nothing: only the old spines in the ROI go.
        Phantom ph(kFour);
        nsspine old;
        ns_model_new_spine(&ph.model, &old);
        nstest::PrintedText printed;
        EXPECT_EQ(ph.analyze(path), 0u);
        const std::string log = printed.take();
        EXPECT_NE(log.find(sentence), std::string::npos) << log;
        EXPECT_EQ(log.find("Finding spine voxels..."), std::string::npos);
        EXPECT_EQ(ns_model_num_spines(&ph.model), 0u);
    }
    // The values of the shipped kinds pass: a negative layer, a D exponent, a sign.
    nstest::writeText(path, config("do_file=0\n").replace(config().find("merge_value=0.5"), 15, "merge_value=+5D-1"));
    std::string problem = "untouched";
    EXPECT_TRUE(ns_spines_config_has_constants(path.c_str(), &problem));
    EXPECT_EQ(problem, "");
}

// A number past 32 bits is taken as the number the file states, in its
// constant's own type (never wrapped through a 32-bit integer), and a flag
// given as a number is 1 or 0.
TEST(SpineAnalysis, ConstantsPast32BitsAreTakenAsTheFileStatesThem)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    std::string text = config("do_file=0\nactive_render=1\n");
    const auto set = [&](const std::string& key, const std::string& value) {
        const std::size_t at = text.find("\n" + key + "=") + 1;
        text.replace(at, text.find('\n', at) - at, key + "=" + value);
    };
    set("invalid_ratio", "3000000000");
    set("max_count_ratio", "-99999999999999999999");
    set("max_octree_recursion", "18446744073709551615");
    set("remove_base_layers", "1");
    nstest::writeText(path, text);
    std::string problem = "untouched";
    EXPECT_TRUE(ns_spines_config_has_constants(path.c_str(), &problem));
    EXPECT_EQ(problem, "");
    Phantom ph(kFour);
    nstest::PrintedText printed;
    EXPECT_EQ(ph.analyze(path), 0u);
    const std::string log = printed.take();
    for (const char* line : {"invalid_ratio             = 3000000000.000000\n",
                             "max_count_ratio           = -100000000000000000000.000000\n",
                             "max_octree_recursion      = 18446744073709551615\n",
                             "remove_base_layers        = 1\n", "active_render             = 1\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log.substr(0, 2000);
}

TEST(SpineAnalysis, CanBeCancelledBetweenStages)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    nstest::writeText(path, config());
    struct Case {
        const char* stage;
        bool spines;
    };
    const Case cases[] = {{"Creating spine clumps...", false}, {"Creating spine surfaces...", true}};
    for (const Case& c : cases) {
        Phantom ph(kFour);
        Cancel cancel(c.stage);
        nstest::PrintedText printed;
        EXPECT_EQ(ph.analyze(path, &cancel.progress), 0u) << c.stage;
        const std::string log = printed.take();
        EXPECT_EQ(log.find("Finding spine axes..."), std::string::npos) << c.stage;
        EXPECT_EQ(ns_model_num_spines(&ph.model) > 0, c.spines) << c.stage;
        EXPECT_EQ(ns_voxel_table_size(ns_model_spines_voxel_table(&ph.model)), 0u);
        EXPECT_FALSE(ns_model_spines_is_running(&ph.model));
    }
}

TEST(SpineAnalysis, ProfileFilesGoBesideTheConfiguration)
{
    kdtest::TempFolder dir;
    const std::string path = dir.path("spines.cfg");
    nstest::writeText(path, config("do_file=true\n"));
    Phantom ph(kFour);
    ASSERT_EQ(ph.analyze(path), 0u);
    for (const char* name : {"ns-profiles-invalid.txt", "ns-profiles-other.txt", "ns-profiles-thin.txt",
                             "ns-profiles-mushroom.txt", "ns-profiles-stubby.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir.path(name))) << name;
    const std::string stubby = nstest::readText(dir.path("ns-profiles-stubby.txt"));
    EXPECT_EQ(std::count(stubby.begin(), stubby.end(), '\n'), 1);
    const std::string mushroom = nstest::readText(dir.path("ns-profiles-mushroom.txt"));
    EXPECT_EQ(std::count(mushroom.begin(), mushroom.end(), '\n'), 2);
}

// The configuration the program ships finds the spines of the synthetic
// dendrite with the tracer's default settings (thresholds from the image, the
// z spread computed), at several voxel sizes and dendrite radii, also with the
// noise of a camera and the blur of a microscope: each spine where it was
// drawn, of its drawn type, its head and neck as wide as drawn, within a
// voxel. (Noise moves the centroids of a neck's layers off their slices, and
// splits a neck into clumps; blur dims a neck below the threshold, so that
// the head is found detached: a neck was measured in the slice beside it, or,
// where the spine's layers stopped, as the tenth of a voxel that stands for a
// layer without voxels.)
TEST(SpineAnalysis, TheShippedConfigurationMeasuresTheDrawnSpinesAtSeveralVoxelSizesAndRadii)
{
    const std::string shipped = KD_SOURCE_DIR "/resources/NeuronTracer/config";
    // Per spine of kFour: the y of its tip above a dendrite of radius 0.6, of
    // its head's centre (0: no head), its head and neck diameters and its type.
    struct Known {
        float tip, head, headDiameter, neckDiameter;
        nsint32 type;
    };
    const Known known[4] = {{7.22f, 6.82f, 0.8f, 0.24f, NS_SPINE_MUSHROOM},
                            {2.78f, 3.18f, 0.8f, 0.24f, NS_SPINE_MUSHROOM},
                            {6.1f, 0, 0.6f, 0.6f, NS_SPINE_STUBBY},
                            {3.2f, 0, 0.16f, 0.16f, NS_SPINE_THIN}};
    // The voxel size and the dendrite's radius (µm), the standard deviation of
    // the added noise and of the blur (µm), and the spines of kFour that must
    // be found (bits): the blur takes the stubby and the thin spine below the
    // threshold, and the mushrooms' necks so dim that their heads are found
    // detached.
    struct Stack {
        float voxel, radius, noise, blur;
        unsigned found;
    };
    const Stack stacks[] = {{0.1f, 0.6f, 0, 0, 15},    {0.07f, 0.6f, 0, 0, 15},   {0.1f, 0.6f, 10, 0, 15},
                            {0.1f, 0.8f, 10, 0, 15},   {0.07f, 0.5f, 10, 0, 15},  {0.05f, 0.6f, 10, 0, 15},
                            {0.1f, 0.5f, 0, 0.15f, 3}, {0.1f, 0.8f, 0, 0.15f, 3}};
    for (const Stack& st : stacks) {
        const float voxel = st.voxel;
        SCOPED_TRACE("voxel " + std::to_string(voxel) + " radius " + std::to_string(st.radius) + " noise " +
                     std::to_string(st.noise) + " blur " + std::to_string(st.blur));
        Phantom ph(kFour, voxel, st.radius);
        if (st.blur > 0)
            ph.blur(st.blur);
        if (st.noise > 0)
            ph.addNoise(st.noise, 7);
        ns_settings_init(&ph.settings);
        ns_voxel_info(&ph.settings.voxel_info, voxel, voxel, voxel);
        nstest::PrintedText printed;
        ASSERT_EQ(ph.analyze(shipped), 0u);
        const std::string log = printed.take();
        ASSERT_EQ(log.find(NS_SPINES_MISSING_CONSTANTS), std::string::npos);
        const std::vector<NsSpine*> found = spinesOf(&ph.model);
        std::vector<int> seen(kFour.size(), 0);
        const float shift = st.radius - 0.6f;  // of the tips and heads from those above
        for (const NsSpine* s : found) {
            const int which = int(std::lround((s->center.x - 3.0f) / 4.0f));
            ASSERT_GE(which, 0);
            ASSERT_LT(which, 4);
            ++seen[std::size_t(which)];
            SCOPED_TRACE("spine at x " + std::to_string(kFour[std::size_t(which)].x));
            const Known& k = known[which];
            const float dir = kFour[std::size_t(which)].dir;
            EXPECT_NEAR(s->center.x, kFour[std::size_t(which)].x, 2 * voxel);
            EXPECT_NEAR(s->center.z, 1.5f, 2 * voxel);
            EXPECT_NEAR(s->max_dts_point.y, k.tip + dir * shift, 2 * voxel);
            if (k.head > 0) {
                ASSERT_TRUE(s->has_head_center);
                EXPECT_NEAR(s->head_center.y, k.head + dir * shift, 2 * voxel);
            }
            EXPECT_NEAR(s->head_diameter, k.headDiameter, voxel + 1e-4);
            if (k.type != NS_SPINE_STUBBY) {  // a neck to measure
                EXPECT_NEAR(s->neck_diameter, k.neckDiameter, voxel + 1e-4);
            }
            EXPECT_EQ(s->type, k.type);
        }
        for (std::size_t i = 0; i < kFour.size(); ++i)
            EXPECT_EQ(seen[i], (st.found >> i) & 1 ? 1 : seen[i] > 0) << "spine " << i;
    }
}

} // namespace

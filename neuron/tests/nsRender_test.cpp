// Drawing a model through the render state: the passes and their order, what
// is hidden, the colour schemes, the spine drawings, the sampler's drawings,
// and the 2-D renderer's mapping and shapes on a recording canvas.
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "neuron/ns/src/gui/nsrender2d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssampler-render.h"
#include "neuron/ns/src/model/nsmodel-render.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"
#include "platform/testing/kdtest.h"
#include "nsTestSupport.h"

namespace {

// ---- A render state whose callbacks record what the library drew -------------------------

struct Call {
    std::string what;  // group name, "begin ..." or "end ..."
    nsint32 kind = 0;
    nsuint32 color = 0;
    std::vector<double> v;  // the draw's numbers
    nsint32 filled = 0;
};

std::vector<Call>* g_calls = nullptr;

void rec(NsRenderState* s, std::string what, std::vector<double> v = {})
{
    g_calls->push_back({std::move(what), s->kind, s->color, std::move(v), s->filled});
}

struct Recorder {
    NsRenderState s;
    std::vector<Call> calls;
    NsVoxelInfo vi;

    Recorder()
    {
        g_calls = &calls;
        ns_render_state_init(&s);
        ns_render_state_set_default_order(&s);
        ns_voxel_info(&vi, 1, 1, 1);
        s.voxel_info = &vi;
        s.dimension = 2;
        s.wait_for_lock = 1;
        // Distinct codes, as the menus give them.
        s.vertex_modes = {40161, 40059, 40241};
        s.edge_modes = {40180, 40060, 40055};
        s.spine_modes = {40110, 40105, {40269, 40270}, {40150, 40332}, {40149, 40339}, {40298, 40317},
                         {40330, 40331}, {40349, 40350}, 40387};
        s.vertex_schemes = {40186, 40308, 40183, 40185, 40283, 40259, 40344, 40345};
        s.edge_schemes = {40187, 40309, 40279, 40184, 40188};
        s.spine_schemes = {40229, 40230, 40231, 40307, 40328};
        s.vertex_mode = s.vertex_modes.spheres;
        s.edge_mode = s.edge_modes.lines;
        s.spine_mode = s.spine_modes.type_spheres[0];
        s.vertex_scheme = s.vertex_schemes.single;
        s.edge_scheme = s.edge_schemes.single;
        s.spine_scheme = s.spine_schemes.single;
        s.vertex_color = 0xFF0000FF;
        s.edge_color = 0xFF00FF00;
        s.spine_color = 0xFFFF0000;
        auto& c = s.callbacks;
        c.voxel_boxes = {[](NsRenderState* st) { rec(st, "begin boxes"); },
                         [](const NsPoint3s* a, const NsPoint3s* b, NsRenderState* st) {
                             rec(st, "box", {double(a->x), double(a->y), double(a->z), double(b->x), double(b->y),
                                             double(b->z)});
                         },
                         nullptr};
        c.points = {[](NsRenderState* st) { rec(st, "begin points"); },
                    [](const nsint8*, const NsVector4f* p, NsRenderState* st) { rec(st, "point", {p->x, p->y, p->z}); },
                    [](NsRenderState* st) { rec(st, "end points"); }};
        c.lines = {[](NsRenderState* st) { rec(st, "begin lines"); },
                   [](const NsVector4f* a, const NsVector4f* b, NsRenderState* st) {
                       rec(st, "line", {a->x, a->y, a->z, b->x, b->y, b->z});
                   },
                   nullptr};
        c.texts = {nullptr, [](const NsVector4f* p, const nschar* t, NsRenderState* st) {
                       rec(st, std::string("text ") + t, {p->x, p->y, p->z});
                   },
                   nullptr};
        c.triangles = {[](NsRenderState* st) { rec(st, "begin triangles"); },
                       [](const NsVector3f*, const NsVector4f* a, const NsVector3f*, const NsVector4f* b,
                          const NsVector3f*, const NsVector4f* d, NsRenderState* st) {
                           rec(st, "triangle", {a->x, a->y, a->z, b->x, b->y, b->z, d->x, d->y, d->z});
                       },
                       nullptr};
        c.spheres = {[](NsRenderState* st) { rec(st, "begin spheres"); },
                     [](const NsVector4f* p, NsRenderState* st, nsfloat r) { rec(st, "sphere", {p->x, p->y, p->z, r}); },
                     nullptr};
        c.aaboxes = {nullptr,
                     [](const NsAABBox3d* b, NsRenderState* st) {
                         rec(st, "aabbox", {b->origin.x, b->origin.y, b->origin.z, b->width, b->height, b->length});
                     },
                     nullptr};
        c.frusta = {[](NsRenderState* st) { rec(st, "begin frusta"); },
                    [](const NsVector4f* a, const NsVector4f* b, NsRenderState* st, nsfloat r1, nsfloat r2) {
                        rec(st, "frustum", {a->x, a->y, a->z, b->x, b->y, b->z, r1, r2});
                    },
                    nullptr};
        c.voxel_squares = {[](NsRenderState* st) { rec(st, "begin squares"); },
                           [](const NsVector4f* a, const NsVector4f* b, NsRenderState* st) {
                               rec(st, "square", {a->x, a->y, a->z, b->x, b->y, b->z});
                           },
                           nullptr};
    }
    ~Recorder() { g_calls = nullptr; }

    std::vector<const Call*> named(const std::string& what) const
    {
        std::vector<const Call*> out;
        for (const Call& c : calls)
            if (c.what == what)
                out.push_back(&c);
        return out;
    }
    std::vector<std::string> begins() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            if (c.what.rfind("begin ", 0) == 0)
                out.push_back(c.what.substr(6));
        return out;
    }
};

struct Model {
    NsModel m;
    Model() { ns_model_construct(&m); }
    ~Model() { ns_model_destruct(&m); }
    nsmodelvertex add(float x, float y, float z, float r)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(&m, &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{x, y, z};
        ns_model_vertex(v)->radius = r;
        return v;
    }
    nsmodeledge link(nsmodelvertex a, nsmodelvertex b)
    {
        nsmodeledge ab = nullptr;
        EXPECT_EQ(ns_model_vertex_add_edge(a, b, &ab, nullptr), 0u);
        return ab;
    }
    NsSpine* spine(float x, float y, float z, nsint32 type = NS_SPINE_OTHER)
    {
        nsspine it;
        EXPECT_EQ(ns_model_new_spine(&m, &it), 0u);
        NsSpine* sp = ns_spine(it);
        sp->center = NsPoint3f{x, y, z};
        sp->type = type;
        return sp;
    }
};

} // namespace

TEST(NsModelRender, PassesRunInTheStatesOrderAndRenderOffDrawsNothing)
{
    Recorder r;
    Model model;
    model.add(1, 2, 3, 0.5f);
    model.spine(4, 5, 6);
    NsSampler sampler;
    ASSERT_EQ(ns_sampler_construct(&sampler), 0u);
    nssample sample;
    ASSERT_EQ(ns_sampler_add(&sampler, &sample), 0u);
    r.s.model = &model.m;
    r.s.sampler = &sampler;

    ns_model_render(&r.s);
    // Sampler (lines, last sphere), vertices (spheres, then points in 2-D), edges, spines.
    const std::vector<std::string> forward = {"lines", "spheres", "spheres", "points", "lines", "spheres", "points"};
    EXPECT_EQ(r.begins(), forward);

    r.calls.clear();
    for (nsint i = 0; i < 5; ++i)
        ns_render_state_set_order(&r.s, i, 4 - i);
    ns_model_render(&r.s);
    const std::vector<std::string> backward = {"spheres", "points", "lines", "spheres", "points", "lines", "spheres"};
    EXPECT_EQ(r.begins(), backward);

    r.calls.clear();
    r.s.render_off = 1;
    ns_model_render(&r.s);
    EXPECT_TRUE(r.calls.empty());
    ns_sampler_destruct(&sampler);
}

TEST(NsModelRender, HiddenVerticesAndTheirEdgesAreLeftOutUnlessShown)
{
    Recorder r;
    Model model;
    nsmodelvertex a = model.add(0, 0, 0, 1), b = model.add(1, 0, 0, 1), c = model.add(2, 0, 0, 1);
    model.link(a, b);
    model.link(b, c);
    ns_model_vertex_set_hidden(c, NS_TRUE);
    r.s.model = &model.m;
    ns_model_render(&r.s);
    EXPECT_EQ(r.named("sphere").size(), 2u);
    ASSERT_EQ(r.named("line").size(), 1u);  // each edge once, b-c left out
    EXPECT_EQ(r.named("line")[0]->color, r.s.edge_color);

    r.calls.clear();
    r.s.show_hidden = 1;
    ns_model_render(&r.s);
    EXPECT_EQ(r.named("sphere").size(), 3u);
    EXPECT_EQ(r.named("line").size(), 2u);
}

TEST(NsModelRender, ColourSchemes)
{
    Recorder r;
    Model model;
    nsmodelvertex o = model.add(0, 0, 0, 1), a = model.add(1, 0, 0, 1), b = model.add(2, 0, 0, 1);
    nsmodeledge oa = model.link(o, a), ab = model.link(a, b);
    ns_model_add_origin(&model.m, o, nullptr);
    ns_model_edge_set_order(oa, 1);
    ns_model_edge_set_order(ab, 2);
    const nsuint32 orders[2] = {0xFF000011, 0xFF000022};
    const nsuint32 comps[2] = {0xFF0000AA, 0xFF0000BB};
    r.s.order_palette = {orders, 2};
    r.s.component_palette = {comps, 2};
    r.s.model = &model.m;

    // Edges by order: 0 the default colour, n the palette's entry n - 1.
    r.s.edge_scheme = r.s.edge_schemes.order;
    EXPECT_EQ(ns_model_render_edge_color(&r.s, oa), orders[0]);
    EXPECT_EQ(ns_model_render_edge_color(&r.s, ab), orders[1]);
    ns_model_edge_set_order(ab, 0);
    EXPECT_EQ(ns_model_render_edge_color(&r.s, ab), paletteColor(0));
    ns_model_edge_set_order(ab, 2);

    // Vertices by parent-edge order: the origin in the default colour, each
    // other vertex in the colour of the edge back to its parent.
    r.s.vertex_scheme = r.s.vertex_schemes.parent_order;
    ns_model_render(&r.s);
    const auto spheres = r.named("sphere");
    ASSERT_EQ(spheres.size(), 3u);
    EXPECT_EQ(spheres[0]->color, paletteColor(0));
    EXPECT_EQ(spheres[1]->color, orders[0]);
    EXPECT_EQ(spheres[2]->color, orders[1]);

    // File numbers: 0 the default, n the component palette's entry (n - 1) mod count.
    r.s.vertex_scheme = r.s.vertex_schemes.file_number;
    ns_model_vertex(a)->file_number = 3;
    EXPECT_EQ(ns_model_render_vertex_color(&r.s, a), comps[0]);
    EXPECT_EQ(ns_model_render_vertex_color(&r.s, b), paletteColor(0));

    // Spines by angle class, by ID (wrapping), and fixed colours with a classifier.
    NsSpine* sp = model.spine(0, 0, 0, NS_SPINE_THIN);
    struct AngleCase {
        double angle;
        nsint klass;
        nsuint32 color;
    };
    r.s.spine_scheme = r.s.spine_schemes.angle;
    for (const AngleCase& c : {AngleCase{-30, 1, paletteColor(3)}, AngleCase{60, 2, paletteColor(2)},
                               AngleCase{-90, 2, paletteColor(2)}, AngleCase{1000, 0, paletteColor(0)}}) {
        EXPECT_EQ(ns_spine_angle_class(c.angle), c.klass) << c.angle;
        sp->xyplane_angle = c.angle;
        EXPECT_EQ(ns_model_render_spine_color(&r.s, sp), c.color) << c.angle;
    }
    r.s.spine_scheme = r.s.spine_schemes.id;
    r.s.spine_id_palette = {comps, 2};
    sp->id = 5;
    EXPECT_EQ(ns_model_render_spine_color(&r.s, sp), comps[1]);
    r.s.spine_scheme = r.s.spine_schemes.type;
    r.s.classifier = reinterpret_cast<const NsSpinesClassifier*>(&r);
    EXPECT_EQ(ns_model_render_spine_color(&r.s, sp), ns_model_render_classifier_colors()[1]);
}

TEST(NsModelRender, OriginsTakeTheSomaColourBrightenedByAQuarter)
{
    Recorder r;
    const nsuint32 types[2] = {0xFF000000, ns_render_color(200, 100, 40, 255)};
    r.s.function_palette = {types, 2};
    ns_model_render(&r.s);
    EXPECT_EQ(r.s.origin_color, ns_render_color(250, 125, 50, 255));
}

TEST(NsModelRender, WhileFilteringOnlyTheCurrentIterationIsDrawnSmall)
{
    Recorder r;
    Model model;
    nsmodelvertex a = model.add(0, 0, 0, 2), b = model.add(1, 0, 0, 2);
    model.link(a, b);
    model.m.auto_iter = 7;
    ns_model_vertex(b)->auto_iter = 7;
    model.m.flags |= NS_MODEL_FLAG_FILTERING;
    r.s.model = &model.m;
    ns_model_render(&r.s);
    const auto spheres = r.named("sphere");
    ASSERT_EQ(spheres.size(), 1u);
    EXPECT_FLOAT_EQ(float(spheres[0]->v[3]), 0.15f);
    EXPECT_EQ(spheres[0]->color, r.s.vertex_color);
    EXPECT_EQ(r.named("point").size(), 1u);
}

TEST(NsSpineRender, DrawingsOfTheSpineModes)
{
    Recorder r;
    Model model;
    r.s.model = &model.m;

    // A type-4 schematic is a sphere of radius 0.15 centred 0.135 from the tip, no neck.
    NsSpine* sp = model.spine(0, 0, 0, NS_SPINE_OTHER);
    sp->max_dts_point = NsPoint3f{1, 1, 1};
    sp->direction = NsVector3f{1, 0, 0};
    ns_model_render_spine_schematics(&model.m, &r.s);
    EXPECT_TRUE(r.named("frustum").empty());
    ASSERT_EQ(r.named("sphere").size(), 1u);
    EXPECT_NEAR(r.named("sphere")[0]->v[0], 1.135, 1e-6);
    EXPECT_FLOAT_EQ(float(r.named("sphere")[0]->v[3]), 0.15f);

    // An empty axis: the attachment line starts at the centre.
    sp->center = NsPoint3f{2, 3, 4};
    sp->attach = NsPoint3f{5, 6, 7};
    r.calls.clear();
    ns_model_render_spine_attachments(&model.m, &r.s);
    ASSERT_EQ(r.named("line").size(), 1u);
    EXPECT_EQ(r.named("line")[0]->v, (std::vector<double>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(r.named("line")[0]->color, paletteColor(3));

    // Surfaces (3-D only): a spine without radii is passed over.
    NsSpine* meshed = model.spine(0, 0, 0);
    static const NsVector4f dirs[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    static const nsuint16 tri[3] = {0, 1, 2};
    nsfloat radii[3] = {1, 2, 3};
    nsuint8 attached[3] = {1, 0, 0};
    meshed->surface_directions = dirs;
    meshed->surface_direction_count = 3;
    meshed->surface_triangles = tri;
    meshed->surface_triangle_count = 1;
    meshed->surface_radii = radii;
    meshed->surface_attached = attached;
    meshed->z_scale = 2;
    r.s.dimension = 3;
    r.calls.clear();
    ns_model_render_spine_surfaces(&model.m, &r.s);
    ASSERT_EQ(r.named("triangle").size(), 1u);
    EXPECT_EQ(r.named("triangle")[0]->v, (std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 1.5}));
    EXPECT_EQ(r.named("triangle")[0]->color, paletteColor(5));  // one corner attached
    meshed->surface_radii = nullptr;  // the arrays are the test's
    meshed->surface_attached = nullptr;

    // Layer lines: render_layer -1 draws every layer, 3 only the layers of index 3.
    auto addLayer = [](NsSpine* s, nsint32 index) {
        auto* l = new NsSpineLayer{};
        l->index = index;
        l->line_end = NsPoint3f{float(index), 0, 0};
        ns_list_construct(&l->voxels, nullptr);
        ns_list_construct(&l->second, nullptr);
        ASSERT_EQ(ns_list_push_back(&s->layers, l), 0u);
    };
    addLayer(sp, 1);
    addLayer(sp, 3);
    r.s.dimension = 2;
    for (auto [layer, lines] : {std::pair{-1, 2u}, std::pair{3, 1u}}) {
        model.m.spines->render_layer = layer;
        r.calls.clear();
        ns_model_render_layer_lines(&model.m, &r.s);
        EXPECT_EQ(r.named("line").size(), lines) << layer;
    }

    // Voxel boxes only while no cutoff layer is set; the outline drawing then
    // draws the box of the layer before the cutoff.
    for (auto [cutoff, squares, boxes] : {std::tuple{-1, 2u, 0u}, std::tuple{0, 0u, 0u}, std::tuple{2, 0u, 1u}}) {
        model.m.spines->cutoff_layer = cutoff;
        r.calls.clear();
        NsVoxel voxel{};
        ASSERT_EQ(ns_list_push_back(&sp->voxels, &voxel), 0u);
        ns_model_render_spine_voxel_outlines(&model.m, &r.s);
        ns_list_clear(&sp->voxels);
        EXPECT_EQ(r.named("square").size(), squares) << cutoff;
        EXPECT_EQ(r.named("aabbox").size(), boxes) << cutoff;
        EXPECT_EQ(r.s.filled, squares ? 1 : r.s.filled);
    }
}

TEST(NsSamplerRender, SamplesDrawTheirBoxesLinesNumbersAndTheLastSphere)
{
    Recorder r;
    NsSampler sampler;
    ASSERT_EQ(ns_sampler_construct(&sampler), 0u);
    ns_sampler_render_last(&sampler, &r.s);
    EXPECT_TRUE(r.calls.empty());  // nothing at all for an empty sampler
    ns_voxel_info(&sampler.voxel_info, 0.5f, 0.5f, 2);
    nssample s1, s2;
    ASSERT_EQ(ns_sampler_add(&sampler, &s1), 0u);
    ASSERT_EQ(ns_sampler_add(&sampler, &s2), 0u);
    ns_sample(s1)->corner1 = NsPoint3s{2, 4, 6};
    ns_sample(s2)->center = NsPoint3f{1, 2, 3};
    ns_sample(s2)->radius = 0.5f;
    ns_sample(s2)->selected = NS_TRUE;

    ns_sampler_render_regions(&sampler, &r.s);
    ns_sampler_render_ids(&sampler, &r.s);
    ns_sampler_render_selected(&sampler, &r.s);
    ns_sampler_render_last(&sampler, &r.s);
    ns_sampler_render_lines(&sampler, &r.s);
    EXPECT_EQ(r.named("box").size(), 2u);
    ASSERT_EQ(r.named("text 1").size(), 1u);
    EXPECT_EQ(r.named("text 1")[0]->v, (std::vector<double>{1, 2, 12}));
    ASSERT_EQ(r.named("aabbox").size(), 1u);
    EXPECT_EQ(r.named("aabbox")[0]->v, (std::vector<double>{0.5, 2.5, 3.5, 1, 1, 1}));
    ASSERT_EQ(r.named("sphere").size(), 1u);
    EXPECT_EQ(r.named("sphere")[0]->color, paletteColor(4));
    const auto lines = r.named("line");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]->color, ns_render_color(0, 96, 255, 255));
    EXPECT_EQ(lines[1]->color, ns_render_color(255, 127, 0, 255));
    ns_sampler_destruct(&sampler);
}

// ---- The 2-D renderer on a canvas that records what reaches it ------------------------------

namespace {

struct Drawn {
    std::string op;  // "fill", "stroke", "fillRect", "text"
    kv::CanvasRect bounds;
    kv::Color fill, stroke;
    double lineWidth = 0;
    std::vector<kv::CanvasPoint> points;
};

class RecordingCanvas : public kv::Canvas {
public:
    std::vector<Drawn> drawn;

    void saveState() override {}
    void restoreState() override {}
    void translate(double, double) override {}
    void scale(double, double) override {}
    void rotate(double) override {}
    void concat(const kv::CanvasTransform&) override {}
    kv::CanvasTransform transform() const override { return {}; }
    void setFillColor(const kv::Color& c) override { fill_ = c; }
    void setStrokeColor(const kv::Color& c) override { stroke_ = c; }
    kv::Color fillColor() const override { return fill_; }
    kv::Color strokeColor() const override { return stroke_; }
    void setLineWidth(double w) override { width_ = w; }
    void setLineCap(kv::LineCap) override {}
    void setLineJoin(kv::LineJoin) override {}
    void setMiterLimit(double) override {}
    void setLineDash(double, const std::vector<double>&) override {}
    void setAlpha(double) override {}
    void setBlendMode(kv::BlendMode) override {}
    kv::BlendMode blendMode() const override { return kv::BlendMode::Normal; }
    void setInterpolation(kv::Interpolation) override {}
    kv::Interpolation interpolation() const override { return kv::Interpolation::Default; }
    void setShouldAntialias(bool) override {}
    void fillPath(const kv::CanvasPath& p, kv::FillRule) override { add("fill", p); }
    void strokePath(const kv::CanvasPath& p) override { add("stroke", p); }
    void fillRect(const kv::CanvasRect& r) override { drawn.push_back({"fillRect", r, fill_, stroke_, width_, {}}); }
    void strokeRect(const kv::CanvasRect& r) override { drawn.push_back({"strokeRect", r, fill_, stroke_, width_, {}}); }
    void clearRect(const kv::CanvasRect&) override {}
    void clipToRect(const kv::CanvasRect&) override {}
    void clipToPath(const kv::CanvasPath&, kv::FillRule) override {}
    void clipToMask(const kv::CanvasRect&, const kv::CanvasMask&) override {}
    kv::CanvasRect clipBoundingBox() const override { return {0, 0, 1e6, 1e6}; }
    void drawImage(const kv::CanvasRect& r, const kv::CanvasImage&) override
    {
        drawn.push_back({"image", r, fill_, stroke_, width_, {}});
    }
    void drawMask(const kv::CanvasRect&, const kv::CanvasMask&) override {}
    void setFont(const kv::Font&) override {}
    kv::Font font() const override { return {}; }
    void drawText(kv::CanvasPoint, std::string_view) override {}
    kv::TextMetrics measureText(std::string_view) const override { return {}; }
    void drawAttributedString(const kv::AttributedString&, const kv::CanvasRect& r) override
    {
        drawn.push_back({"text", r, fill_, stroke_, width_, {}});
    }
    kv::CanvasSize measureAttributedString(const kv::AttributedString&, double) const override { return {}; }

private:
    void add(const char* op, const kv::CanvasPath& p)
    {
        Drawn d{op, p.bounds(), fill_, stroke_, width_, {}};
        for (const auto& e : p.elements())
            if (e.op == kv::CanvasPath::Op::Move || e.op == kv::CanvasPath::Op::Line)
                d.points.push_back(e.p[0]);
        drawn.push_back(d);
    }
    kv::Color fill_, stroke_;
    double width_ = 1;
};

// The id tables of a window: the lookup finds nothing, the insert counts.
int g_added = 0;
nspointer lookupNothing(nspointer, nsuint32) { return nullptr; }
void countAdd(nspointer, nsuint32, nspointer, NsFinalizeFunc) { ++g_added; }

struct Painter {
    NsRenderState s;
    NsVoxelInfo vi;
    RecordingCanvas canvas;
    int table = 0;

    Painter(nsint view, float sx, float sy, float sz, nsint ch, nsint cv, float zoom)
    {
        ns_render_state_init(&s);
        ns_render_2d_install(&s);
        ns_render_2d_set_view(&s, view);
        ns_voxel_info(&vi, sx, sy, sz);
        s.voxel_info = &vi;
        s.corner[0] = ch;
        s.corner[1] = cv;
        s.zoom = zoom;
        s.canvas = &canvas;
        s.line_width = 1;
        s.point_size = 2;
        s.fill_table = {&table, lookupNothing, countAdd};
        s.pen_table = {&table, lookupNothing, countAdd};
    }
    NsVector4f p(float x, float y, float z) { return {x, y, z, 0}; }
};

} // namespace

TEST(NsRender2d, MappingPerView)
{
    struct Case {
        nsint view;
        double u, v;
    };
    // Voxel size (0.5, 0.5, 1), zoom 2, corner (10, 20); the point (6, 11, 0) um.
    for (const Case& c : {Case{NS_RENDER_VIEW_XY, 5, 5}, Case{NS_RENDER_VIEW_ZY, 2 * (0 + 0.5 - 10), 2 * (22.5 - 20)},
                          Case{NS_RENDER_VIEW_XZ, 2 * (12.5 - 10), 2 * (0.5 - 20)}}) {
        Painter pt(c.view, 0.5f, 0.5f, 1, 10, 20, 2);
        nsint h, v;
        ns_render_2d_view_axes(c.view, &h, &v);
        const NsVector4f at{6, 11, 0, 0};
        const float a[3] = {at.x, at.y, at.z};
        EXPECT_DOUBLE_EQ(ns_render_2d_map_point(&pt.s, h, a[h]), c.u) << c.view;
        EXPECT_DOUBLE_EQ(ns_render_2d_map_point(&pt.s, v, a[v]), c.v) << c.view;
    }
    // A radius maps per axis: circles become ellipses where voxels are not cubic.
    Painter pt(NS_RENDER_VIEW_XZ, 0.5f, 0.5f, 1, 0, 0, 2);
    EXPECT_DOUBLE_EQ(ns_render_2d_map_radius(&pt.s, 0, 1), 4);
    EXPECT_DOUBLE_EQ(ns_render_2d_map_radius(&pt.s, 2, 1), 2);
}

TEST(NsRender2d, ShapesOnTheCanvas)
{
    // A voxel box from (3,3,3) to (3,3,3) at zoom 4: a 4 x 4 outline at (12, 12).
    {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 4);
        const NsPoint3s c{3, 3, 3};
        pt.s.color = ns_render_color(255, 128, 0, 255);
        pt.s.callbacks.voxel_boxes.draw(&c, &c, &pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 1u);
        EXPECT_EQ(pt.canvas.drawn[0].bounds, (kv::CanvasRect{12, 12, 4, 4}));
        EXPECT_EQ(pt.canvas.drawn[0].lineWidth, 1);
        // (255, 128, 0) is drawn as red 1, green 128 / 255, blue 0.
        EXPECT_EQ(pt.canvas.drawn[0].stroke, kv::Color::rgb(1.0, 128 / 255.0, 0));
    }
    // A bounding box mapping to 2 x 2 at (100, 100): marks on 6 x 6 at (98, 98),
    // ticks of 2, in the box's colour over a band of the opposite brightness
    // two pixels wider (white marks show over a white picture).
    for (auto [color, mark, band] :
         {std::tuple{ns_render_color(255, 255, 255, 255), kv::Color::white(), kv::Color::black()},
          std::tuple{ns_render_color(0, 0, 128, 255), kv::Color::rgb(0, 0, 128 / 255.0), kv::Color::white()}}) {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
        NsAABBox3d box;
        ns_aabbox3d(&box, 99.5, 101.5, 0, 2, 2, 0);
        pt.s.kind = NS_RENDER_SHAPE_AABBOX;
        pt.s.color = color;
        pt.s.callbacks.aaboxes.draw(&box, &pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 2u);
        for (const Drawn& d : pt.canvas.drawn) {
            EXPECT_EQ(d.bounds, (kv::CanvasRect{98, 98, 6, 6}));
            ASSERT_EQ(d.points.size(), 16u);
            EXPECT_EQ(d.points[0], (kv::CanvasPoint{98, 98}));
            EXPECT_EQ(d.points[1], (kv::CanvasPoint{100, 98}));
        }
        EXPECT_EQ(pt.canvas.drawn[0].stroke, band);
        EXPECT_EQ(pt.canvas.drawn[0].lineWidth, 3);
        EXPECT_EQ(pt.canvas.drawn[1].stroke, mark);
        EXPECT_EQ(pt.canvas.drawn[1].lineWidth, 1);
    }
    // Voxel squares of 1 x 1 pixel: 3 x 3 with the outline flag, else 5 x 5.
    for (auto [outline, want] : {std::pair{1, kv::CanvasRect{10, 10, 3, 3}}, std::pair{0, kv::CanvasRect{9, 9, 5, 5}}}) {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
        pt.s.outline = outline;
        const NsVector4f a = pt.p(9.5f, 9.5f, 0), b = pt.p(10.5f, 10.5f, 0);
        pt.s.callbacks.voxel_squares.draw(&a, &b, &pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 1u);
        EXPECT_EQ(pt.canvas.drawn[0].bounds, want) << outline;
    }
    // A filled sphere with the outline flag: filled in the colour, outlined in
    // black; without the flag outlined in the colour.
    for (nsint outline : {1, 0}) {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 2);
        pt.s.filled = 1;
        pt.s.outline = outline;
        pt.s.kind = NS_RENDER_SHAPE_SPHERE;
        pt.s.color = ns_render_color(0, 0, 255, 255);
        pt.s.callbacks.spheres.begin(&pt.s);
        const NsVector4f c = pt.p(10, 10, 0);
        pt.s.callbacks.spheres.draw(&c, &pt.s, 3);
        pt.s.callbacks.spheres.end(&pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 2u);
        EXPECT_EQ(pt.canvas.drawn[0].op, "fill");
        EXPECT_EQ(pt.canvas.drawn[0].fill, kv::Color::rgb(0, 0, 1));
        EXPECT_EQ(pt.canvas.drawn[0].bounds, (kv::CanvasRect{15, 15, 12, 12}));
        EXPECT_EQ(pt.canvas.drawn[1].op, "stroke");
        EXPECT_EQ(pt.canvas.drawn[1].stroke, outline ? kv::Color::black() : kv::Color::rgb(0, 0, 1)) << outline;
    }
    // Texts: an empty one draws nothing; (0, 0) at zoom 1 stands at (0.5, 0.5).
    {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
        const NsVector4f o = pt.p(0, 0, 0);
        pt.s.callbacks.texts.draw(&o, "", &pt.s);
        EXPECT_TRUE(pt.canvas.drawn.empty());
        pt.s.callbacks.texts.draw(&o, "12", &pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 1u);
        EXPECT_EQ(pt.canvas.drawn[0].bounds.x, 0.5);
        EXPECT_EQ(pt.canvas.drawn[0].bounds.y, 0.5);
    }
    // Without id tables fills and strokes are white.
    {
        Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
        pt.s.fill_table = {};
        pt.s.color = ns_render_color(255, 0, 0, 255);
        const NsVector4f a = pt.p(3, 3, 0);
        pt.s.callbacks.points.draw(nullptr, &a, &pt.s);
        ASSERT_EQ(pt.canvas.drawn.size(), 1u);
        EXPECT_EQ(pt.canvas.drawn[0].fill, kv::Color::white());
        EXPECT_EQ(pt.canvas.drawn[0].bounds, (kv::CanvasRect{2, 2, 2, 2}));
    }
}

TEST(NsRender2d, FrustaAreQuadrilateralsAcrossTheirAxis)
{
    Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
    pt.s.filled = 1;
    // Along x: offsets straight up and down by the radii.
    const NsVector4f a = pt.p(9.5f, 9.5f, 0), b = pt.p(19.5f, 9.5f, 0);
    pt.s.callbacks.frusta.draw(&a, &b, &pt.s, 2, 1);
    ASSERT_EQ(pt.canvas.drawn.size(), 1u);
    EXPECT_EQ(pt.canvas.drawn[0].op, "fill");
    EXPECT_EQ(pt.canvas.drawn[0].bounds, (kv::CanvasRect{10, 8, 10, 4}));
    // A diagonal edge of cubic voxels has its radius vector along the axis:
    // it is still drawn, as wide as its radii.
    pt.canvas.drawn.clear();
    const NsVector4f c = pt.p(9.5f, 9.5f, 0), d = pt.p(19.5f, 19.5f, 0);
    pt.s.callbacks.frusta.draw(&c, &d, &pt.s, 2, 2);
    ASSERT_EQ(pt.canvas.drawn.size(), 1u);
    EXPECT_EQ(pt.canvas.drawn[0].points.size(), 4u);
    // Ends on one pixel have no axis: nothing.
    pt.canvas.drawn.clear();
    pt.s.callbacks.frusta.draw(&c, &c, &pt.s, 2, 2);
    EXPECT_TRUE(pt.canvas.drawn.empty());
}

TEST(NsRender2d, APaintedModelMatchesThePictureDrawnFromTheMapping)
{
    if (!nstest::pythonHas("PIL"))
        GTEST_SKIP() << "python3 with PIL is needed";
    Model model;
    nsmodelvertex a = model.add(5, 5, 0, 2), b = model.add(20, 12, 0, 1.5f);
    model.link(a, b);
    NsVoxelInfo vi;
    ns_voxel_info(&vi, 0.5f, 0.5f, 1);
    NsRenderer2D renderer;
    NsRenderState& s = renderer.state();
    s.vertex_modes = {40161, 40059, 40241};
    s.edge_modes = {40180, 40060, 40055};
    s.vertex_schemes.single = 40186;
    s.edge_schemes.single = 40187;
    s.vertex_mode = 40059;
    s.vertex_scheme = 40186;
    s.edge_scheme = 40187;
    s.vertex_color = ns_render_color(0, 0, 255, 255);
    s.edge_color = ns_render_color(0, 255, 0, 255);
    s.line_width = 1;
    s.point_size = 2;
    int table = 0;
    s.fill_table = {&table, lookupNothing, countAdd};
    s.pen_table = {&table, lookupNothing, countAdd};
    kdtest::TempFolder temp;

    // By the mapping at zoom 4: (5, 5) um in voxels of 0.5 um sits at pixel
    // (42, 42) with a radius of 16 pixels, (20, 12) at (162, 98) with 12; the
    // frustum between them is the quadrilateral of their radii across the
    // axis; the vertices' 2 x 2 points lie inside their ellipses.
    const std::vector<std::string> ellipses = {"ellipse", "26",  "26", "58",  "58",  "0", "0", "255", "0", "0", "255",
                                               "ellipse", "150", "86", "174", "110", "0", "0", "255", "0", "0", "255"};
    const std::vector<std::string> frustum = {"polygon", "0", "255", "0", "35", "56", "48", "27", "167", "87", "156", "108"};
    struct Case {
        const char* name;
        nsint32 edge_mode;
        std::string checked;  // the colour whose pixels are compared
    };
    for (const Case& c : {Case{"vertices", 40190, "0,0,255"}, Case{"vertices and edges", 40060, "0,255,0"}}) {
        s.edge_mode = c.edge_mode;
        QImage image(200, 130, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            kv::QtImageCanvas canvas(image);
            renderer.paint(canvas, &model.m, nullptr, &vi, NS_RENDER_VIEW_XY, 0, 0, 4.0f);
        }
        const std::string png = temp.path("paint.png");
        ASSERT_TRUE(image.save(QString::fromStdString(png)));
        std::vector<std::string> args{png};
        args.insert(args.end(), ellipses.begin(), ellipses.end());
        if (c.edge_mode == 40060)
            args.insert(args.end(), frustum.begin(), frustum.end());
        const nstest::PythonRun run = nstest::runPython("paint_compare.py", args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream lines(run.out);
        std::string colour;
        double overlap = 0, dx = 0, dy = 0;
        bool seen = false;
        while (lines >> colour >> overlap >> dx >> dy) {
            if (colour != c.checked)
                continue;
            // Antialiased edges differ; a shape out of place by a pixel does not.
            EXPECT_GT(overlap, 0.9) << c.name << "\n" << run.out;
            EXPECT_LT(std::fabs(dx), 0.75) << c.name << "\n" << run.out;
            EXPECT_LT(std::fabs(dy), 0.75) << c.name << "\n" << run.out;
            seen = true;
        }
        EXPECT_TRUE(seen) << c.name << "\n" << run.out;
    }
}

TEST(NsRender2d, TheWorkspaceIdTablesGiveTheShapesTheirColours)
{
    NsHashTable fills, pens;
    ASSERT_EQ(workspace_id_table_construct(&fills), 0u);
    ASSERT_EQ(workspace_id_table_construct(&pens), 0u);
    Painter pt(NS_RENDER_VIEW_XY, 1, 1, 1, 0, 0, 1);
    ns_render_2d_use_id_tables(&pt.s, &fills, &pens);
    const NsVector4f a = pt.p(3, 3, 0), b = pt.p(9, 3, 0);
    for (nsuint32 c : {ns_render_color(255, 0, 0, 255), ns_render_color(255, 0, 0, 255), ns_render_color(0, 0, 255, 255)}) {
        pt.s.color = c;
        pt.s.callbacks.points.draw(nullptr, &a, &pt.s);
        pt.s.callbacks.lines.draw(&a, &b, &pt.s);
    }
    ASSERT_EQ(pt.canvas.drawn.size(), 6u);
    EXPECT_EQ(pt.canvas.drawn[0].fill, kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(pt.canvas.drawn[1].stroke, kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(pt.canvas.drawn[4].fill, kv::Color::rgb(0, 0, 1));
    // One entry per colour (fills) and per width and colour (pens).
    EXPECT_EQ(ns_hash_table_size(&fills), 2u);
    EXPECT_EQ(ns_hash_table_size(&pens), 2u);
    workspace_id_table_destruct(&fills);
    workspace_id_table_destruct(&pens);
}

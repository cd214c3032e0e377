// The 3-D drawing on a display (run under xvfb-run with Mesa's software
// OpenGL): frames read back with glReadPixels for the unit sphere and
// cylinder lists, the wire circles and the splats, the splat texture made
// once, the projection scale, and the OpenGL state the end callbacks restore.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/tests/gl/glTestSupport.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel-render.h"
#include "neuron/ns/src/model/nsmodel-spines.h"

namespace {

constexpr int kSide = 64;

// 64 x 64 pixels that show -1..1 on x and y.
class Gl : public GlFrame {
public:
    Gl() : GlFrame(kSide)
    {
        if (!ok)
            return;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // The pixel at the point (x, y) of the -1..1 square.
    std::array<int, 3> at(double x, double y)
    {
        return pixel(std::min(int((x + 1) / 2 * kSide), kSide - 1), std::min(int((y + 1) / 2 * kSide), kSide - 1));
    }
};

const std::array<int, 3> kBlack{0, 0, 0};

struct State3d {
    NsRenderState s;
    State3d()
    {
        ns_render_state_init(&s);
        ns_render_3d_install(&s);
        s.dimension = 3;
        s.filled = 1;
        s.complexity = 8;
        s.line_width = 1;
        s.point_size = 1;
        s.color = ns_render_color(255, 0, 0, 255);
    }
};

} // namespace

TEST(NsRender3dGl, SpheresAndFrustaFromTheUnitLists)
{
    Gl gl;
    ASSERT_TRUE(gl.ok);
    State3d st;
    NsRenderState* s = &st.s;
    s->callbacks.spheres.begin(s);
    const NsVector4f c{0, 0.4f, 0, 0};
    s->callbacks.spheres.draw(&c, s, 0.3f);
    s->callbacks.spheres.end(s);
    EXPECT_EQ(gl.at(0, 0.4), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(gl.at(0.2, 0.4), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(gl.at(0.38, 0.4), kBlack);
    EXPECT_EQ(s->display_list, 0u);  // the end deleted the list

    // A cone along x from radius 0.3 to 0.1, and a zero-length frustum.
    s->color = ns_render_color(0, 255, 0, 255);
    s->callbacks.frusta.begin(s);
    const NsVector4f a{-0.8f, -0.5f, 0, 0}, b{0.8f, -0.5f, 0, 0}, o{0.5f, 0.5f, 0, 0};
    s->callbacks.frusta.draw(&a, &b, s, 0.3f, 0.1f);
    s->callbacks.frusta.draw(&o, &o, s, 0.3f, 0.3f);
    s->callbacks.frusta.end(s);
    EXPECT_EQ(gl.at(-0.7, -0.5 + 0.25), (std::array<int, 3>{0, 255, 0}));  // wide near the first end
    EXPECT_EQ(gl.at(0.7, -0.5 + 0.25), kBlack);                            // narrow near the second
    EXPECT_EQ(gl.at(0.7, -0.5 + 0.05), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(gl.at(0.5, 0.5), kBlack);
}

TEST(NsRender3dGl, WireCirclesFaceTheCamera)
{
    Gl gl;
    ASSERT_TRUE(gl.ok);
    ns_gl_circles_begin(2, 1);
    EXPECT_EQ(ns_gl_circles_count(), 16u);  // 4n segments, two vertices each
    const nsdouble c[3] = {0, 0, 0};
    const nsuint8 white[4] = {255, 255, 255, 255};
    ns_gl_circles_end();
    ns_gl_circles_begin(40, 2);  // at most 16 segments a quarter
    EXPECT_EQ(ns_gl_circles_count(), 128u);
    ns_gl_circle(c, white, 0.5);
    ns_gl_circles_end();
    EXPECT_EQ(gl.at(0, 0), kBlack);
    const auto on = gl.at(0.5 - 1.0 / kSide, 0);
    EXPECT_GT(on[0], 0);
    ns_gl_circles_reset();
    ns_gl_circles_begin(0, 1);
    EXPECT_EQ(ns_gl_circles_count(), 0u);
    ns_gl_circles_end();
}

TEST(NsRender3dGl, EndCallbacksRestoreTheState)
{
    Gl gl;
    ASSERT_TRUE(gl.ok);
    State3d st;
    NsRenderState* s = &st.s;
    s->line_width = 3;
    s->smooth_lines = 1;
    s->filled = 0;
    glEnable(GL_LIGHTING);
    glLineWidth(2);
    s->callbacks.lines.begin(s);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    s->callbacks.lines.end(s);
    s->callbacks.voxel_squares.begin(s);
    s->callbacks.voxel_squares.end(s);
    s->callbacks.spheres.begin(s);
    s->callbacks.spheres.end(s);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    glDisable(GL_LIGHTING);
}

TEST(NsRender3dGl, ProjectionScaleAndViewport)
{
    Gl gl;
    ASSERT_TRUE(gl.ok);
    NsProjection p;
    const nsdouble m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ns_projection_init(&p, m, m, 600, 1, 100, 90);
    EXPECT_NEAR(p.scale, 300, 1e-9);
    EXPECT_EQ(p.viewport[2], kSide);
    EXPECT_EQ(p.viewport[3], kSide);
    EXPECT_EQ(p.modelview, m);
}

namespace {

// A 5 x 5 x 5 volume of 0.2 um voxels with one voxel of 200 at (2, 2, 2),
// whose splat sits at (0.4, 0.4, 0.4).
struct OneSplat {
    NsImage image;
    NsSplats splats;
    NsVoxelInfo vi;
    nsuint8 table[256 * 4] = {};
    OneSplat()
    {
        ns_image_construct(&image);
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 5, 5, 5, 1), 0u);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        std::fill_n(p, ns_image_size(&image), 0);
        p[2 * image.slice_size + 2 * image.row_size + 2] = 200;
        ns_splats_construct(&splats);
        EXPECT_EQ(ns_splats_create_by_threshold(&splats, &image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE,
                                                0, nullptr),
                  0u);
        ns_voxel_info(&vi, 0.2f, 0.2f, 0.2f);
        table[200 * 4 + 0] = 255;  // byte 0 full, byte 2 empty
    }
    ~OneSplat()
    {
        ns_splats_destruct(&splats);
        ns_image_destruct(&image);
    }
};

} // namespace

TEST(NsSplatsGl, SpritesAndCubesReadTheColourTableInTheirOwnByteOrder)
{
    const nsfloat caller[4] = {0, 1, 0, 1};
    {
        Gl gl;
        ASSERT_TRUE(gl.ok);
        OneSplat one;
        ns_splats_render(&one.splats, &one.vi, NS_SPLATS_USE_COLOR_TABLE | NS_SPLATS_USE_OPACITY, one.table, caller,
                         NS_SPLATS_SPRITES, 1.0f, NS_FALSE);
        const auto px = gl.at(0.4, 0.4);
        EXPECT_EQ(px[0], 0);
        EXPECT_GT(px[2], 200);  // sprites: red from byte 2, blue from byte 0
        EXPECT_EQ(gl.at(0.9, 0.9), kBlack);
        const nsuint32 texture = splats_texture();
        EXPECT_NE(texture, 0u);
        splats_begin();  // a second begin keeps the texture
        splats_end();
        EXPECT_EQ(splats_texture(), texture);
    }
    {
        Gl gl;
        ASSERT_TRUE(gl.ok);
        OneSplat one;
        ns_splats_render(&one.splats, &one.vi, NS_SPLATS_USE_COLOR_TABLE | NS_SPLATS_USE_OPACITY, one.table, caller,
                         NS_SPLATS_CUBES, 1.0f, NS_FALSE);
        const auto px = gl.at(0.5, 0.5);  // inside the cube from 0.4 to 0.6
        EXPECT_EQ(px, (std::array<int, 3>{255, 0, 0}));  // cubes: red from byte 0
        EXPECT_EQ(gl.at(0.3, 0.3), kBlack);
    }
    {
        Gl gl;
        ASSERT_TRUE(gl.ok);
        OneSplat one;
        glPointSize(3);
        ns_splats_render(&one.splats, &one.vi, NS_SPLATS_POINTS | NS_SPLATS_USE_COLOR_TABLE | NS_SPLATS_USE_OPACITY,
                         one.table, caller, NS_SPLATS_CUBES, 1.0f, NS_FALSE);
        EXPECT_EQ(gl.at(0.4, 0.4), (std::array<int, 3>{0, 0, 255}));  // points read the table as sprites do
        EXPECT_EQ(gl.at(0.5, 0.5), kBlack);                          // and override the style
    }
}

TEST(NsSplatsGl, ARedrawOfTheSameSetFollowsWhatChangedSinceTheLastOne)
{
    // The sprites' arrays are kept from one redraw to the next: a changed
    // table (in the same memory), slice, opacity or set must still show.
    const nsfloat caller[4] = {0, 1, 0, 1};
    Gl gl;
    ASSERT_TRUE(gl.ok);
    OneSplat one;
    auto draw = [&](nsulong flags, nsfloat opacity) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ns_splats_render(&one.splats, &one.vi, flags, one.table, caller, NS_SPLATS_SPRITES, opacity, NS_FALSE);
        return gl.at(0.4, 0.4);
    };
    const nsulong table = NS_SPLATS_USE_COLOR_TABLE | NS_SPLATS_USE_OPACITY;
    EXPECT_GT(draw(table, 1)[2], 200);  // byte 0 of the entry: blue for sprites
    EXPECT_GT(draw(table, 1)[2], 200);  // the same again
    one.table[200 * 4 + 0] = 0, one.table[200 * 4 + 2] = 255;
    const auto red = draw(table, 1);
    EXPECT_GT(red[0], 200);
    EXPECT_EQ(red[2], 0);
    EXPECT_LT(draw(table, 0.1f)[0], red[0] / 4);
    EXPECT_GT(draw(NS_SPLATS_USE_OPACITY, 1)[1], 200);  // the caller's green without the table
    ns_splats_set_slice(&one.splats, 2);
    const auto inverted = draw(NS_SPLATS_USE_OPACITY, 1);  // the highlighted slice: 1 - green
    EXPECT_GT(inverted[0], 200);
    EXPECT_EQ(inverted[1], 0);
    ASSERT_EQ(ns_splats_create_by_threshold(&one.splats, &one.image, nullptr, nullptr, nullptr, nullptr, 250, 0,
                                            NS_FALSE, 0, nullptr),
              0u);
    ASSERT_EQ(one.splats.count, 0u);
    EXPECT_EQ(draw(NS_SPLATS_USE_OPACITY, 1), kBlack);
}

TEST(NsSplatsGl, TheHighlightedSliceIsInvertedAndLowerSlicesClipped)
{
    const nsfloat caller[4] = {0, 0, 1, 1};
    struct Case {
        nsint slice;
        nsboolean clip;
        std::array<int, 3> want;
    };
    for (const Case& c : {Case{-1, NS_FALSE, {0, 0, 255}}, Case{2, NS_TRUE, {255, 255, 0}}, Case{3, NS_TRUE, kBlack}}) {
        Gl gl;
        ASSERT_TRUE(gl.ok);
        OneSplat one;
        ns_splats_set_slice(&one.splats, c.slice);
        ns_splats_render(&one.splats, &one.vi, NS_SPLATS_USE_OPACITY, nullptr, caller, NS_SPLATS_CUBES, 1.0f, c.clip);
        EXPECT_EQ(gl.at(0.5, 0.5), c.want) << c.slice;
    }
}

TEST(NsRender3dGl, TheRendererObjectPaintsAModelThroughThePasses)
{
    Gl gl;
    ASSERT_TRUE(gl.ok);
    NsModel model;
    ns_model_construct(&model);
    nsmodelvertex a, b;
    ASSERT_EQ(ns_model_add_vertex(&model, &a), 0u);
    ASSERT_EQ(ns_model_add_vertex(&model, &b), 0u);
    ns_model_vertex(a)->position = NsPoint3f{-0.6f, 0, 0};
    ns_model_vertex(b)->position = NsPoint3f{0.6f, 0, 0};
    ns_model_vertex(a)->radius = ns_model_vertex(b)->radius = 0.2f;
    ASSERT_EQ(ns_model_vertex_add_edge(a, b, nullptr, nullptr), 0u);
    // A spine whose one voxel (0.2 um voxels at (0, 3, 0)) is drawn as a
    // camera-facing square around (0, 0.6, 0).
    nsspine it;
    ASSERT_EQ(ns_model_new_spine(&model, &it), 0u);
    NsVoxel voxel{};
    voxel.position = NsPoint3s{0, 3, 0};
    ASSERT_EQ(ns_list_push_back(&ns_spine(it)->voxels, &voxel), 0u);
    NsVoxelInfo vi;
    ns_voxel_info(&vi, 0.2f, 0.2f, 0.2f);

    NsRenderer3D renderer;
    NsRenderState& s = renderer.state();
    s.vertex_modes = {40161, 40059, 40241};
    s.edge_modes = {40180, 40060, 40055};
    s.spine_modes = {40110, 40105, {40269, 40270}, {40150, 40332}, {40149, 40339}, {40298, 40317},
                     {40330, 40331}, {40349, 40350}, 40387};
    s.vertex_schemes.single = 40186;
    s.edge_schemes.single = 40187;
    s.spine_schemes.single = 40229;
    s.vertex_scheme = 40186;
    s.edge_scheme = 40187;
    s.spine_scheme = 40229;
    s.vertex_mode = 40059;
    s.edge_mode = 40060;
    s.spine_mode = 40105;
    s.vertex_color = ns_render_color(255, 0, 0, 255);
    s.edge_color = ns_render_color(0, 255, 0, 255);
    s.spine_color = ns_render_color(0, 0, 255, 255);
    s.complexity = 8;
    s.circle_segments = 8;
    s.line_width = 1;
    s.point_size = 1;
    s.wait_for_lock = 1;
    renderer.paint(&model, nullptr, &vi);
    EXPECT_EQ(gl.at(-0.6, 0.15), (std::array<int, 3>{255, 0, 0}));  // a sphere beyond the frustum's radius
    EXPECT_EQ(gl.at(0, 0.15), (std::array<int, 3>{0, 255, 0}));     // the frustum between the spheres
    EXPECT_EQ(gl.at(0, 0.3), kBlack);
    EXPECT_EQ(gl.at(0, 0.6), (std::array<int, 3>{0, 0, 255}));      // the spine's voxel
    EXPECT_EQ(gl.at(0, 0.8), kBlack);

    // Hollow spheres go out as wire circles: the sphere's middle stays dark.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.vertex_mode = 40161;
    s.edge_mode = 40190;
    s.spine_mode = 40110;
    renderer.paint(&model, nullptr, &vi);
    EXPECT_EQ(gl.at(0.6, 0), kBlack);
    EXPECT_GT(gl.at(0.6 + 0.2 - 1.0 / kSide, 0)[0], 0);
    ns_list_clear(&ns_spine(it)->voxels);
    ns_model_destruct(&model);
}

// Splats drawn in a batch give the frame that one draw per splat gives:
// overlapping translucent squares in order, each with its own colour and
// normal, lit and textured (in one context: the texture is made once).
TEST(NsRender3dGl, ABatchOfSplatsDrawsWhatOneDrawPerSplatDraws)
{
    const nsfloat at[3][3] = {{-0.2f, 0, 0}, {0, 0.1f, 0.1f}, {0.15f, -0.1f, 0.2f}};
    const nsfloat colours[3][4] = {{1, 0, 0, 0.7f}, {0, 1, 0, 0.5f}, {0.2f, 0.3f, 1, 0.9f}};
    const nsint8 normals[3][3] = {{0, 0, 127}, {90, 0, 90}, {0, -127, 0}};
    Gl gl;
    ASSERT_TRUE(gl.ok);
    auto frame = [&](bool batch) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glRotatef(30, 1, 1, 0);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        splats_set_size(0.5f);
        splats_begin();
        if (batch) {
            splats_draw_batch(3, &at[0][0], &colours[0][0], &normals[0][0]);
        } else {
            for (int k = 0; k < 3; ++k) {
                const nsfloat p[4] = {at[k][0], at[k][1], at[k][2], 1};
                glNormal3bv(reinterpret_cast<const GLbyte*>(normals[k]));
                splats_draw(p, colours[k]);
            }
        }
        splats_end();
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        return gl.picture();
    };
    const QImage one = frame(false), batch = frame(true);
    EXPECT_EQ(one, batch);
    EXPECT_NE(one.pixel(kSide / 2, kSide / 2), qRgb(0, 0, 0));
}

// Through a perspective camera the splats go out as point sprites; they look
// as their textured squares do (drawn when the pixels are not square), up to
// the pixels along their edges, and the end gives the point state back.
TEST(NsRender3dGl, SplatsAsSpritesLookAsTheirSquares)
{
    // Splats off the axis and at several depths, lit, overlapping.
    std::vector<nsfloat> at, colours;
    std::vector<nsint8> normals;
    for (int k = 0; k < 40; ++k) {
        const float x = -0.8f + 0.04f * float(k), y = 0.6f * std::sin(float(k)), z = -0.3f * float(k % 5);
        at.insert(at.end(), {x, y, z});
        colours.insert(colours.end(), {1, 0.2f + 0.02f * float(k), 0.5f, 0.4f + 0.015f * float(k)});
        normals.insert(normals.end(), {nsint8(k % 3 == 0 ? 127 : 0), nsint8(k % 3 == 1 ? 127 : 0), nsint8(90)});
    }
    Gl gl;
    ASSERT_TRUE(gl.ok);
    auto frame = [&](double yScale) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glScaled(1, yScale, 1);
        glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -3);
        glRotatef(20, 0, 1, 0);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glPointSize(2);
        splats_set_size(0.25f);
        splats_begin();
        splats_draw_batch(at.size() / 3, at.data(), colours.data(), normals.data());
        splats_end();
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        GLfloat size = 0;
        glGetFloatv(GL_POINT_SIZE, &size);
        EXPECT_EQ(size, 2);
        EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));
        return gl.picture();
    };
    const QImage sprites = frame(1), squares = frame(1.001);
    int lit = 0, apart = 0;
    double difference = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const QRgb a = sprites.pixel(x, y), b = squares.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            lit += (a & 0xFFFFFF) != 0 || (b & 0xFFFFFF) != 0;
            apart += d > 24;
            difference += d;
        }
    ASSERT_GT(lit, kSide * kSide / 10);
    EXPECT_LT(apart, lit / 20) << lit;
    EXPECT_LT(difference / lit, 4.0) << lit;
}

// A texture made in a context that has gone is made again in the next one:
// the splats of a reopened 3-D window are soft discs, not squares.
TEST(NsRender3dGl, TheSplatTextureIsMadeAgainForANewContext)
{
    const nsfloat p[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    auto corner = [&] {
        Gl gl;
        EXPECT_TRUE(gl.ok);
        splats_set_size(1.0f);
        splats_begin();
        splats_draw(p, white);
        splats_end();
        return gl.at(0.45, 0.45);  // near a corner of the square, outside its disc
    };
    corner();
    splats_forget_texture();
    EXPECT_EQ(corner(), kBlack);
}

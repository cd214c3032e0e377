// The tracing window's 3-D scene drawn on a display (under xvfb-run with
// Mesa's software OpenGL): a traced cell over a synthetic stack with its image
// box, grid and splats against a reference picture (compared by the tolerance
// script beside these tests), the solid background that lighting does not
// touch, the octree's empty nodes alone, and the splats' opacity.
//
// KD_MAKE_REFERENCES=1 writes the reference pictures instead of comparing.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "neuron/app/oglScene.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/tests/gl/glTestSupport.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

constexpr int kSide = 256;

struct Tracing : NeuronTracerWindowControl {
    _WorkspaceResource* ws = nullptr;
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws; }
};

// A 256 x 256 x 32 stack of 2 µm voxels with a bright ball (the soma's place
// of the cell below) fading into the dark, and the cell as the model.
class Scene : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    Tracing tracing;
    std::string config;

    void SetUp() override
    {
        ASSERT_EQ(startTracingLibrary(), 0);
        ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
        ASSERT_EQ(ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 256, 256, 32, 1), NS_NO_ERROR);
        for (nssize z = 0; z < 32; ++z)
            for (nssize y = 0; y < 256; ++y)
                for (nssize x = 0; x < 256; ++x) {
                    const double d = std::hypot(double(x) - 160, double(y) - 170, (double(z) - 16) * 1.5);
                    static_cast<nsuint8*>(ns_image_slice(&ws.volume, z))[y * 256 + x] =
                        nsuint8(std::max(0.0, 200.0 - 10.0 * d));
                }
        ws.roi.c1 = {0, 0, 0};
        ws.roi.c2 = {255, 255, 31};
        ws.applied_roi = ws.roi;
        workspace_set_voxel_size(&ws, 2, 2, 2);
        ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
        ws.colors[0] = 0x603020;   // background: blue 0x60, green 0x30, red 0x20
        ws.colors[11] = 0x00FFFF;  // splats yellow
        tracing.ws = &ws;
        app_set_current_window(&tracing);
        config = kdtest::testPath("config");
        std::FILE* f = std::fopen(config.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("[splats]\ncurrent_threshold=20\n", f);
        std::fclose(f);
        ogl_view_options() = OglViewOptions{};
        splat_controls() = SplatControls{};
        ogl_scene_launch_reset();
    }
    void TearDown() override
    {
        splats_free();
        app_set_current_window(nullptr);
        workspace_destruct(&ws);
        ogl_view_options() = OglViewOptions{};
        splat_controls() = SplatControls{};
    }
    bool loadCell(const std::string& testdata)
    {
        const std::string path = testdata + "/swc/Pvalb_469628681_m.swc";
        return ns_model_read_swc(workspace_filtered_model(&ws), nullptr, path.c_str(), 0, nullptr) == NS_NO_ERROR;
    }
    // Unlit on solid black, so that colours can be counted.
    OglViewOptions& plainBlack()
    {
        OglViewOptions& o = ogl_view_options();
        o.solidBackground = true;
        o.lighting = false;
        ws.colors[0] = 0;
        return o;
    }
    // One frame from the launch's camera distance, the 512 µm width over tan(0.52).
    OglSceneView draw(GlFrame& gl)
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -float(512 / std::tan(0.52)));
        OglSceneView view;
        view.width = view.height = gl.side();
        ogl_scene_draw(view);
        return view;
    }
};

// Saves the picture and compares it with its reference (or makes the reference).
void matchesReference(GlFrame& gl, const std::string& name)
{
    const std::string reference = std::string(KD_GL_TEST_DIR) + "/data/" + name + ".png";
    const char* make = std::getenv("KD_MAKE_REFERENCES");
    if (make && *make == '1') {
        ASSERT_TRUE(gl.picture().save(QString::fromStdString(reference)));
        return;
    }
    const std::string actual = kdtest::testPath(name + ".png");
    ASSERT_TRUE(gl.picture().save(QString::fromStdString(actual)));
    const kdtest::ChildRun run =
        kdtest::runChild({"/usr/bin/python3", std::string(KD_GL_TEST_DIR) + "/compare_pictures.py", reference, actual});
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

template <class F>
void forEachPixel(const QImage& p, F f)
{
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            f(p.pixel(x, y));
}

bool near(const std::array<int, 3>& p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

} // namespace

TEST_F(Scene, CellOverItsStackWithBoxGridAndSplats)
{
    KD_REQUIRE_TESTDATA(testdata);
    ASSERT_TRUE(loadCell(testdata));
    splats_create(&ws, config, nullptr);
    ASSERT_TRUE(splat_controls().ready);
    ASSERT_GT(splats_record()->count, 0u);
    OglViewOptions& o = ogl_view_options();
    o.imageBox = true;
    GlFrame gl(kSide);
    ASSERT_TRUE(gl.ok);
    draw(gl);
    matchesReference(gl, "scene_cell");

    // The grid over the box, its step from the 64 µm depth (12.8 lines of 5 µm).
    o.grid = true;
    const OglSceneView view = draw(gl);
    EXPECT_FLOAT_EQ(ogl_grip_step(), 5);
    ASSERT_TRUE(view.overlay_text);
    EXPECT_STREQ(view.overlay_text, "Grip Step: 5.0 \xC2\xB5m");
    EXPECT_FLOAT_EQ(view.near_plane, 2);
    EXPECT_FLOAT_EQ(view.far_plane, 64000);

    // Without the grid there is no overlay text.
    o.grid = false;
    EXPECT_EQ(draw(gl).overlay_text, nullptr);
}

TEST_F(Scene, SolidBackgroundIgnoresLighting)
{
    app_options().vertex_mode = 40189;  // nothing of a model is drawn
    GlFrame gl(kSide);
    ASSERT_TRUE(gl.ok);
    OglViewOptions& o = ogl_view_options();
    o.solidBackground = true;
    for (bool lighting : {true, false}) {
        o.lighting = lighting;
        draw(gl);
        for (auto [x, y] : {std::pair{0, 0}, {kSide - 1, kSide - 1}, {kSide / 2, kSide / 2}})
            EXPECT_TRUE(near(gl.pixel(x, y), 0x20, 0x30, 0x60)) << lighting << " " << x;
    }
    // The gradient: full colour at the top right, a quarter at the bottom left.
    o.solidBackground = false;
    o.lighting = true;
    draw(gl);
    EXPECT_TRUE(near(gl.pixel(kSide - 1, kSide - 1), 0x20, 0x30, 0x60));
    EXPECT_TRUE(near(gl.pixel(0, 0), 0x20 / 4, 0x30 / 4, 0x60 / 4));
    app_options() = AppOptions{};
}

TEST_F(Scene, EmptyNodesDrawsOnlyTheOctreesEmptyNodes)
{
    KD_REQUIRE_TESTDATA(testdata);
    ASSERT_TRUE(loadCell(testdata));
    NsModel* m = workspace_filtered_model(&ws);
    ASSERT_EQ(ns_model_build_edge_octree(m, 8, 6, 8, ns_model_edge_octree_test, nullptr, 1, 0.5), NS_NO_ERROR);
    AppOptions& a = app_options();
    a.vertex_mode = 40189, a.edge_mode = 40190, a.spine_mode = 40110;  // the model itself off
    OglViewOptions& o = plainBlack();
    GlFrame gl(kSide);
    ASSERT_TRUE(gl.ok);
    // Counts the pixels of the full nodes' red and of the empty nodes' dark blue.
    auto count = [&](nsint32 mode) {
        o.octreeTag = mode;
        draw(gl);
        int red = 0, blue = 0;
        forEachPixel(gl.picture(), [&](QRgb c) {
            red += qRed(c) > 200 && qGreen(c) < 40;
            blue += qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) > 10 && qBlue(c) < 40;
        });
        return std::pair{red, blue};
    };
    const auto all = count(40091), empty = count(40089), full = count(40090), off = count(40088);
    EXPECT_GT(all.first, 0);
    EXPECT_GT(all.second, 0);
    EXPECT_EQ(empty.first, 0);
    EXPECT_GT(empty.second, 0);
    EXPECT_GT(full.first, 0);
    EXPECT_EQ(full.second, 0);
    EXPECT_EQ(off, (std::pair{0, 0}));
    a = AppOptions{};
}

TEST_F(Scene, SplatsShowOnlyWhenReadyAndShownAndFollowTheOpacity)
{
    app_options().vertex_mode = 40189;
    plainBlack();
    GlFrame gl(kSide);
    ASSERT_TRUE(gl.ok);
    // The brightest pixel's red (the splats are yellow on black).
    auto brightest = [&] {
        draw(gl);
        int best = 0;
        forEachPixel(gl.picture(), [&](QRgb c) { best = std::max(best, qRed(c)); });
        return best;
    };
    EXPECT_EQ(brightest(), 0);  // none made yet
    // One splat: only the ball's centre (200) reaches 195.
    std::FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("[splats]\ncurrent_threshold=195\n", f);
    std::fclose(f);
    splats_create(&ws, config, nullptr);
    ASSERT_EQ(splats_record()->count, 1u);
    ASSERT_TRUE(splat_controls().ready);
    const int shown = brightest();
    EXPECT_GT(shown, 100);
    ogl_view_options().showSplats = false;
    EXPECT_EQ(brightest(), 0);
    ogl_view_options().showSplats = true;
    SplatControls& c = splat_controls();
    c.translucent = true;
    c.opacity = 0.02f;
    EXPECT_LT(brightest(), shown / 10);
    c.opacity = 1;
    EXPECT_GE(brightest(), shown);
    app_options() = AppOptions{};
}

TEST_F(Scene, TheRegionToolShowsTheRegionsHandles)
{
    app_options().vertex_mode = 40189;
    OglViewOptions& o = plainBlack();
    o.lighting = true;
    ws.roi.c1 = {64, 64, 8};
    ws.roi.c2 = {191, 191, 23};
    GlFrame gl(kSide);
    ASSERT_TRUE(gl.ok);
    // Grey pixels: the handles, lit (the region's outline is white).
    auto greys = [&](nsint mode) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -float(512 / std::tan(0.52)));
        OglSceneView view;
        view.width = view.height = gl.side();
        view.mouse_mode = mode;
        ogl_scene_draw(view);
        int n = 0;
        forEachPixel(gl.picture(), [&](QRgb c) {
            n += qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 40 && qRed(c) < 240;
        });
        return n;
    };
    EXPECT_EQ(greys(1), 0);
    EXPECT_GT(greys(6), 20);
    app_options() = AppOptions{};
}

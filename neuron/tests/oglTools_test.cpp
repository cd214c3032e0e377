// The 3-D view's tools through the window procedure, without OpenGL: the
// region handles (their faces, sizes and picks, checked against numpy), the
// drag of a face that stops at the opposite face and at the image's edge, the
// seed pick, the neurite click answered No, and the rubber band that selects
// even at zero size and that the Option key's release cancels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/app/oglTools.h"
#include "neuron/app/oglWindow.h"
#include "neuron/app/splatControls.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/oglTestSupport.h"
#include "platform/alertHost.h"

namespace {

using nstest::Mat;
using nstest::multiply;
using nstest::perspective;
using nstest::rotateX;
using nstest::rotateY;
using nstest::translate;
using nstest::WorkspaceWindow;

// A 48 x 40 x 12 stack of 0.5 x 0.5 x 1.5 um voxels (24 x 20 x 18 um) with a
// bright block at x 20..27, y 16..23, z 4..7, its splats made, seen in a
// 400 x 400 view from 70 um away, turned 25 degrees about x and 20 about y.
class OglTools : public ::testing::Test {
protected:
    static constexpr int kSide = 400;
    void SetUp() override
    {
        ogl_tools_install();
        ogl_window_init(&ogl, nullptr, nullptr);
        ogl.host = &host;
        ogl.open_window = reinterpret_cast<kv::host::Window*>(&host);
        ogl.width = ogl.height = kSide;
        app_set_current_window(&window);
        ogl_set_current(&ogl);
        _WorkspaceResource* ws = &window.ws;
        workspace_set_voxel_size(ws, 0.5f, 0.5f, 1.5f);
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, 48, 40, 12, 1), NS_NO_ERROR);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&ws->volume));
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 48; ++x)
                    p[(z * 40 + y) * 48 + x] = x >= 20 && x <= 27 && y >= 16 && y <= 23 && z >= 4 && z <= 7 ? 200 : 10;
        *workspace_roi(ws) = NsCubei{{4, 6, 2}, {40, 30, 9}};
        *workspace_applied_roi(ws) = NsCubei{{0, 0, 0}, {47, 39, 11}};
        ASSERT_EQ(ns_splats_create_by_threshold(splats_record(), &ws->volume, nullptr, nullptr, nullptr, nullptr, 100,
                                                NS_SPLATS_COMBINE_NONE, NS_FALSE, 0, nullptr),
                  NS_NO_ERROR);
        ASSERT_GT(splats_record()->count, 0u);
        const Mat mv = multiply(multiply(multiply(translate(0, 0, -70), rotateX(25)), rotateY(20)),
                                translate(-12, -10, -9));
        const Mat pr = perspective(45, 1, 1000);
        std::copy(mv.begin(), mv.end(), ogl_modelview_matrix());
        std::copy(pr.begin(), pr.end(), ogl_projection_matrix());
        ogl.near_plane = 1, ogl.far_plane = 1000, ogl.field_of_view = 45;
        app_options().option_down = false;
        alerts.setEcho(false);
        alerts.clear();
    }
    void TearDown() override
    {
        app_options().option_down = false;
        display_window_key_up(18);
        ns_splats_clear(splats_record());
        ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 1);
        ogl_set_current(nullptr);
        app_set_current_window(nullptr);
    }
    // The view point (y down) where a point in micrometres shows.
    std::array<int, 2> at(double x, double y, double z)
    {
        const nsint vp[4] = {0, 0, kSide, kSide};
        double wx, wy, wz;
        EXPECT_TRUE(ns_project_point(x, y, z, ogl_modelview_matrix(), ogl_projection_matrix(), vp, &wx, &wy, &wz));
        return {int(std::lround(wx)), int(std::lround(kSide - 1 - wy))};
    }
    void send(nsuint32 message, std::array<int, 2> p)
    {
        ogl_window_proc(&ogl, message, 0, gui_pack_position(p[0], p[1]));
    }
    void mode(int m) { ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, nsuint64(m)); }
    nsmodelvertex addVertex(float x, float y, float z, float r)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(workspace_filtered_model(&window.ws), &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{x, y, z};
        ns_model_vertex(v)->radius = r;
        return v;
    }

    void checkPicksAgainstNumpy()
    {
        std::ostringstream in;
        in.precision(17);
        in << "0 0 " << kSide << " " << kSide << "\n";
        for (int i = 0; i < 16; ++i)
            in << ogl_modelview_matrix()[i] << " ";
        for (int i = 0; i < 16; ++i)
            in << ogl_projection_matrix()[i] << " ";
        in << "\n0.5 0.5 1.5 48 40 12\n4 6 2 40 30 9\n";
        const NsSplats* s = splats_record();
        in << s->count << "\n";
        for (nssize k = 0; k < s->count; ++k)
            in << s->by_z[k].x << " " << s->by_z[k].y << " " << s->by_z[k].z << "\n";
        std::vector<std::array<int, 2>> points;
        for (int y = 0; y < kSide; y += 5)
            for (int x = 0; x < kSide; x += 5)
                points.push_back({x, y});
        in << points.size() << "\n";
        for (const auto& p : points)
            in << p[0] << " " << p[1] << "\n";
        const std::string path = testing::TempDir() + "ogl_picks_input.txt";
        nstest::writeText(path, in.str());
        const nstest::PythonRun run = nstest::runPython("ogl_picks.py", {path});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream out(run.out);
        int faces = 0, splatHits = 0;
        for (const auto& p : points) {
            int face = -1, splat = -2;
            ASSERT_TRUE(out >> face >> splat);
            ASSERT_TRUE(ogl_pick_ray(&ogl, p[0], p[1]));
            EXPECT_EQ(roi_handles_pick(&window.ws, &ogl.pick_ray, &ogl.pick_line, nullptr), face)
                << p[0] << "," << p[1];
            NsPoint3f hit{};
            const bool found = ns_splats_find_by_ray(splats_record(), workspace_voxel_info(&window.ws),
                                                     &ogl.pick_ray, &hit, nullptr);
            ASSERT_EQ(found, splat >= 0) << p[0] << "," << p[1];
            if (found) {
                const NsSplat& r = s->by_z[splat];
                EXPECT_FLOAT_EQ(hit.x, r.x * 0.5f) << p[0] << "," << p[1];
                EXPECT_FLOAT_EQ(hit.y, r.y * 0.5f);
                EXPECT_FLOAT_EQ(hit.z, r.z * 1.5f);
                ++splatHits;
            }
            faces += face != 0;
        }
        // The grid of clicks meets handles and splats both.
        EXPECT_GT(faces, 20);
        EXPECT_GT(splatHits, 100);
    }

    _OpenGLWindow ogl{};
    nstest::FakeOglHost host;
    WorkspaceWindow window;
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
};

} // namespace

TEST_F(OglTools, HandlesSitOutsideEachFaceSizedByTheLargestVoxelExtent)
{
    OglRoiHandles h;
    const NsCubei roi{{4, 6, 2}, {40, 30, 9}};
    roi_handles_build(&h, OGL_ROI_ALL_FACES, &roi, &window.ws.volume, workspace_voxel_info(&window.ws), 0);
    // 48 voxels along x are the most: e = 48 x 0.5 / 50, although z reaches farther in um.
    const double e = 0.48;
    EXPECT_EQ(h.faces, 63);
    EXPECT_DOUBLE_EQ(h.unit, e);
    EXPECT_DOUBLE_EQ(h.handle_width, 2.5 * e);
    EXPECT_DOUBLE_EQ(h.handle_depth, 3.25 * e);
    // The region spans x 2..20.5, y 3..15.5, z 3..15; its centre (11.25, 9.25, 9).
    struct Face {
        nsint code;
        std::array<double, 3> lo, hi;
    } faces[] = {
        {1, {11.25 - 1.25 * e, 9.25 - 1.25 * e, 3 - 3.25 * e}, {11.25 + 1.25 * e, 9.25 + 1.25 * e, 3}},
        {2, {11.25 - 1.25 * e, 9.25 - 1.25 * e, 15}, {11.25 + 1.25 * e, 9.25 + 1.25 * e, 15 + 3.25 * e}},
        {4, {11.25 - 1.25 * e, 3 - 3.25 * e, 9 - 1.25 * e}, {11.25 + 1.25 * e, 3, 9 + 1.25 * e}},
        {8, {11.25 - 1.25 * e, 15.5, 9 - 1.25 * e}, {11.25 + 1.25 * e, 15.5 + 3.25 * e, 9 + 1.25 * e}},
        {16, {2 - 3.25 * e, 9.25 - 1.25 * e, 9 - 1.25 * e}, {2, 9.25 + 1.25 * e, 9 + 1.25 * e}},
        {32, {20.5, 9.25 - 1.25 * e, 9 - 1.25 * e}, {20.5 + 3.25 * e, 9.25 + 1.25 * e, 9 + 1.25 * e}},
    };
    for (int i = 0; i < 6; ++i) {
        NsPoint3d lo, hi;
        ns_aabbox3d_min(&h.boxes[i], &lo);
        ns_aabbox3d_max(&h.boxes[i], &hi);
        const std::array<double, 3> l{lo.x, lo.y, lo.z}, u{hi.x, hi.y, hi.z};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(l[a], faces[i].lo[a], 1e-9) << faces[i].code << " axis " << a;
            EXPECT_NEAR(u[a], faces[i].hi[a], 1e-9) << faces[i].code << " axis " << a;
        }
        // The stem runs 3.25 e out of the face centre.
        const NsLine3d& s = h.stems[i];
        const double len = std::hypot(s.P2.x - s.P1.x, s.P2.y - s.P1.y, s.P2.z - s.P1.z);
        EXPECT_NEAR(len, 3.25 * e, 1e-9) << faces[i].code;
    }
    // A single slice has no z handles, built or hit.
    NsImage flat;
    ns_image_construct(&flat);
    ASSERT_EQ(ns_image_create(&flat, NS_PIXEL_LUM_U8, 48, 40, 1, 1), NS_NO_ERROR);
    const NsCubei thin{{4, 6, 0}, {40, 30, 0}};
    roi_handles_build(&h, OGL_ROI_ALL_FACES, &thin, &flat, workspace_voxel_info(&window.ws), 0);
    EXPECT_EQ(h.faces, 4 | 8 | 16 | 32);
    ns_image_destruct(&window.ws.volume);
    ns_image_construct(&window.ws.volume);
    ASSERT_EQ(ns_image_create(&window.ws.volume, NS_PIXEL_LUM_U8, 48, 40, 1, 1), NS_NO_ERROR);
    *workspace_roi(&window.ws) = thin;
    // Straight down through where the z-max handle of a deeper stack would be.
    const NsRay3d down{{11.25, 9.25, 50}, {0, 0, -1}};
    EXPECT_EQ(roi_handles_pick(&window.ws, &down, nullptr, nullptr), 0);
    const NsRay3d side{{50, 9.25, 0.75}, {-1, 0, 0}};
    EXPECT_EQ(roi_handles_pick(&window.ws, &side, nullptr, nullptr), 32);
    ns_image_destruct(&flat);
}

TEST_F(OglTools, PicksAgreeWithAnIndependentRayBoxAndRaySphereComputation)
{
    if (!nstest::pythonHas("numpy"))
        GTEST_SKIP() << "numpy is not installed";
    // The block alone (its splats tested one by one), then with bright
    // speckles in a quarter of the voxels (enough splats for the grid search).
    for (bool speckled : {false, true}) {
        if (speckled) {
            auto* p = static_cast<nsuint8*>(ns_image_pixels(&window.ws.volume));
            std::mt19937 rng(3);
            for (nssize i = 0; i < ns_image_size(&window.ws.volume); ++i)
                if (rng() % 4 == 0)
                    p[i] = 150;
            ASSERT_EQ(ns_splats_create_by_threshold(splats_record(), &window.ws.volume, nullptr, nullptr, nullptr,
                                                    nullptr, 100, NS_SPLATS_COMBINE_NONE, NS_FALSE, 0, nullptr),
                      NS_NO_ERROR);
            ASSERT_GT(splats_record()->count, 4096u);
        }
        checkPicksAgainstNumpy();
    }
}

TEST_F(OglTools, AFaceDragStopsAtTheImageEdgeAndAtTheOppositeFace)
{
    mode(6);
    EXPECT_EQ(ogl.cursor_index, 9);
    NsCubei* roi = workspace_roi(&window.ws);
    // The x-max handle: its box spans x 20.5..22.06 around y 9.25, z 9.
    const auto handle = at(21.3, 9.25, 9);
    send(OGL_MSG_MOUSEMOVE, handle);
    EXPECT_EQ(ogl.cursor_index, 8);  // over a handle: the move cursor
    send(OGL_MSG_LBUTTONDOWN, handle);
    EXPECT_EQ(ogl_roi_dragged_face(), 32);
    // Far past the image's right edge: the last voxel.
    send(OGL_MSG_MOUSEMOVE, at(60, 9.25, 9));
    EXPECT_EQ(roi->c2.x, 47);
    EXPECT_EQ(ogl.roi_changed, 1);
    // Back past the opposite face: it stops there.
    send(OGL_MSG_MOUSEMOVE, at(-30, 9.25, 9));
    EXPECT_EQ(roi->c2.x, 4);
    EXPECT_EQ(roi->c1.x, 4);
    // In between, to the voxel under the mouse.
    // The steps add up from where the grab began (the clamps do not reset it):
    // 20 + (15.25 - 21.3) um is voxel 28.
    send(OGL_MSG_MOUSEMOVE, at(15.25, 9.25, 9));
    EXPECT_NEAR(roi->c2.x, 28, 1);
    send(OGL_MSG_LBUTTONUP, at(15.25, 9.25, 9));
    EXPECT_EQ(ogl_roi_dragged_face(), 0);
    EXPECT_EQ(ogl.button_down, 0);
    // Away from every handle the press drags nothing.
    const NsCubei kept = *roi;
    send(OGL_MSG_MOUSEMOVE, {5, 5});
    EXPECT_EQ(ogl.cursor_index, 9);
    send(OGL_MSG_LBUTTONDOWN, {5, 5});
    send(OGL_MSG_MOUSEMOVE, {300, 300});
    send(OGL_MSG_LBUTTONUP, {300, 300});
    EXPECT_EQ(std::memcmp(roi, &kept, sizeof kept), 0);
}

// The display window redraws for a dragged face only when its view shows that
// face's axis: the z-y view shows y and z, not x.
TEST_F(OglTools, AFaceDragRedrawsTheDisplayOnlyWhereItsViewShowsTheAxis)
{
    tagDisplayWindow* display = display_window_record_new();
    ASSERT_NE(display, nullptr);
    display_window_acquire(display, nullptr);
    display->view = DISPLAY_VIEW_ZY;
    mode(6);
    NsCubei* roi = workspace_roi(&window.ws);
    const NsCubei kept = *roi;
    struct Face {
        const char* name;
        std::array<double, 3> handle, further;
        bool shown;
    } faces[] = {
        {"x max", {21.3, 9.25, 9}, {23.3, 9.25, 9}, false},
        {"y max", {11.25, 16.3, 9}, {11.25, 18.3, 9}, true},
        {"z max", {11.25, 9.25, 15.8}, {11.25, 9.25, 12.8}, true},
    };
    for (const Face& f : faces) {
        SCOPED_TRACE(f.name);
        *roi = kept;
        const auto handle = at(f.handle[0], f.handle[1], f.handle[2]);
        send(OGL_MSG_MOUSEMOVE, handle);
        send(OGL_MSG_LBUTTONDOWN, handle);
        ASSERT_NE(ogl_roi_dragged_face(), 0);
        display_window_clear_redraw();
        send(OGL_MSG_MOUSEMOVE, at(f.further[0], f.further[1], f.further[2]));
        EXPECT_EQ(ogl.roi_changed, 1);
        EXPECT_EQ(bool(display_window_redraw_requested()), f.shown);
        send(OGL_MSG_LBUTTONUP, at(f.further[0], f.further[1], f.further[2]));
    }
    *roi = kept;
    display_window_record_free(display);
}

// The region's last plane belongs to it: a seed picked on the block's face
// that is the region's last plane is taken.
TEST_F(OglTools, ASeedOnTheRegionsLastPlaneIsInside)
{
    mode(2);
    *workspace_roi(&window.ws) = NsCubei{{0, 0, 0}, {47, 39, 11}};
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    const NsPoint3s seed = workspace_seed(&window.ws);
    ASSERT_TRUE(seed.z >= 4 && seed.z <= 7) << seed.z;
    for (const NsCubei& edge : {NsCubei{{0, 0, 0}, {47, 39, seed.z}}, NsCubei{{0, 0, seed.z}, {47, 39, 11}}}) {
        *workspace_roi(&window.ws) = edge;
        workspace_set_seed(&window.ws, NsPoint3s{1, 1, 1});
        send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
        EXPECT_EQ(workspace_seed(&window.ws).z, seed.z) << edge.c1.z << ".." << edge.c2.z;
    }
}

TEST_F(OglTools, TheSeedGoesOnTheVolumeInsideTheRegionAndItsLineIsPrinted)
{
    nstest::PrintedText printed;
    mode(2);
    const NsPoint3s before = workspace_seed(&window.ws);
    // Empty space: no seed.
    send(OGL_MSG_LBUTTONUP, {3, 3});
    const NsPoint3s after = workspace_seed(&window.ws);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // The block's middle: the seed lies in the block.
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    const NsPoint3s seed = workspace_seed(&window.ws);
    EXPECT_TRUE(seed.x >= 20 && seed.x <= 27 && seed.y >= 16 && seed.y <= 23 && seed.z >= 4 && seed.z <= 7)
        << seed.x << "," << seed.y << "," << seed.z;
    EXPECT_NE(printed.take().find("seed{(x,y,z) = " + std::to_string(seed.x) + "," + std::to_string(seed.y) + "," +
                                  std::to_string(seed.z) + " : "),
              std::string::npos);
    // A region that leaves the block out: the pick is refused.
    *workspace_roi(&window.ws) = NsCubei{{0, 0, 0}, {10, 10, 11}};
    workspace_set_seed(&window.ws, NsPoint3s{1, 1, 1});
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    EXPECT_EQ(workspace_seed(&window.ws).x, 1);
    EXPECT_EQ(printed.take().find("seed{"), std::string::npos);
}

TEST_F(OglTools, ANeuriteClickWithSamplesAnsweredNoChangesNothing)
{
    mode(5);
    NsSampler* sampler = workspace_sampler(&window.ws);
    nssample sample;
    ASSERT_EQ(ns_sampler_add(sampler, &sample), NS_NO_ERROR);
    NsModel* model = workspace_filtered_model(&window.ws);
    addVertex(1, 1, 1, 1);
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // No
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "Existing measurements may not be connected properly. Proceed?");
    EXPECT_EQ(ns_sampler_size(sampler), 1u);
    EXPECT_EQ(ns_model_num_vertices(model), 1u);
}

TEST_F(OglTools, AZeroSizeRubberBandSelectsAndTheOptionReleaseCancelsABand)
{
    mode(5);
    const nsmodelvertex a = addVertex(12, 10, 9, 1), b = addVertex(3, 3, 3, 0.5f);
    // Option-click without moving: the vertex under the click is selected.
    app_options().option_down = true;
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    EXPECT_TRUE(ogl_rubber_band_active());
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    EXPECT_TRUE(ns_model_vertex_is_selected(a));
    EXPECT_FALSE(ns_model_vertex_is_selected(b));
    // The band stays open while Option is held: a new press starts a new one
    // (this one around both toggles them together: a was selected, so off).
    send(OGL_MSG_LBUTTONDOWN, {0, 0});
    send(OGL_MSG_MOUSEMOVE, {399, 399});
    EXPECT_EQ(ogl.drag_rect.end_x, 399);
    send(OGL_MSG_LBUTTONUP, {399, 399});
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b));

    // Option let go while the band is dragged: the band ends and the next
    // button-up does nothing; the one after that clicks again. A click over
    // the block with a sample held would ask before sampling.
    nssample sample;
    ASSERT_EQ(ns_sampler_add(workspace_sampler(&window.ws), &sample), NS_NO_ERROR);
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    send(OGL_MSG_MOUSEMOVE, {390, 390});
    display_window_key_up(18);
    EXPECT_FALSE(app_options().option_down);
    EXPECT_FALSE(ogl_rubber_band_active());
    EXPECT_EQ(ogl.button_down, 0);
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b));
    EXPECT_TRUE(alerts.records().empty());
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    EXPECT_EQ(alerts.records().size(), 1u);
}
TEST_F(OglTools, AManualSpineReleasedOverNothingIsAddedWithoutASecondPoint)
{
    mode(4);
    NsModel* model = workspace_displayed_model(&window.ws);
    const nssize before = ns_model_num_spines(model);
    // Pressed on the block, released over empty space: the second search finds nothing.
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    EXPECT_EQ(ogl.button_down, 1);
    send(OGL_MSG_MOUSEMOVE, {2, 2});
    send(OGL_MSG_LBUTTONUP, {2, 2});
    EXPECT_EQ(ogl.button_down, 0);
    EXPECT_EQ(ns_model_num_spines(model), before + 1);
    // Pressed over empty space: nothing is added.
    send(OGL_MSG_LBUTTONDOWN, {2, 2});
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    EXPECT_EQ(ns_model_num_spines(model), before + 1);
}

TEST_F(OglTools, AMeasureClickSamplesTheVolumeUnderTheMouse)
{
    nstest::PrintedText printed;
    mode(3);
    NsSampler* sampler = workspace_sampler(&window.ws);
    // Over empty space nothing is sampled.
    send(OGL_MSG_LBUTTONDOWN, {3, 3});
    send(OGL_MSG_LBUTTONUP, {3, 3});
    EXPECT_EQ(ns_sampler_size(sampler), 0u);
    // Over the block one sample is taken at the voxel found there.
    send(OGL_MSG_LBUTTONDOWN, at(12, 10, 9));
    send(OGL_MSG_LBUTTONUP, at(12, 10, 9));
    ASSERT_EQ(ns_sampler_size(sampler), 1u);
    NsPoint3f c{};
    ns_sample_get_center(ns_sampler_last(sampler), &c);
    EXPECT_TRUE(c.x >= 10 && c.x <= 14 && c.y >= 8 && c.y <= 12) << c.x << "," << c.y << "," << c.z;
    EXPECT_NE(printed.take().find("volume       = "), std::string::npos);
}

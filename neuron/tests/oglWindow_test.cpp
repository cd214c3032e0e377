// The 3-D window's camera and window procedure without OpenGL: the drag steps
// of every camera mode (checked against rotations worked out by hand), the
// spin timer's speeds, the wheel zoom and when it is refused, the track
// mode's drags, commands and the closing of the window when its image goes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/tests/oglTestSupport.h"

namespace {

// The matrix (column order) applied to a vector.
std::array<double, 3> apply(const nsfloat m[16], double x, double y, double z)
{
    return {m[0] * x + m[4] * y + m[8] * z, m[1] * x + m[5] * y + m[9] * z, m[2] * x + m[6] * y + m[10] * z};
}

void expectNear(const std::array<double, 3>& a, double x, double y, double z)
{
    EXPECT_NEAR(a[0], x, 1e-5);
    EXPECT_NEAR(a[1], y, 1e-5);
    EXPECT_NEAR(a[2], z, 1e-5);
}

_Interactor camera(nsint mode, nsint width = 600, nsint height = 400)
{
    _Interactor c{};
    interactor_init(&c);
    interactor_set_size(&c, width, height);
    interactor_set_mode(&c, mode);
    return c;
}

} // namespace

TEST(OglInteractor, StartsAsRotateWithItsSpeedsAndKeepsSizeAndSavedMode)
{
    _Interactor c{};
    c.width = 300, c.height = 200, c.saved_mode = 4, c.tz = 9, c.matrix[1] = 5;
    interactor_init(&c);
    EXPECT_EQ(c.mode, INTERACTOR_ROTATE);
    EXPECT_FLOAT_EQ(c.translation_speed, 0.01f);
    EXPECT_FLOAT_EQ(c.rotation_speed, 0.1f);
    EXPECT_EQ(c.tz, 0);
    EXPECT_EQ(c.dragging, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c.matrix[i], i % 5 == 0 ? 1 : 0);
    EXPECT_EQ(c.width, 300);
    EXPECT_EQ(c.height, 200);
    EXPECT_EQ(c.saved_mode, 4);
}

TEST(OglInteractor, DragStepsOfEveryMode)
{
    // Translate and zoom move by the translation speed per pixel.
    _Interactor t = camera(INTERACTOR_TRANSLATE);
    interactor_set_translate_speed(&t, 0.5f);
    EXPECT_EQ(interactor_drag(&t, 10, 10), 0);  // no drag runs
    interactor_begin(&t, nullptr, 10, -10);
    EXPECT_EQ(interactor_drag(&t, 14, -16), 1);
    EXPECT_FLOAT_EQ(t.tx, -2.0f);
    EXPECT_FLOAT_EQ(t.ty, 3.0f);
    EXPECT_EQ(t.last_x, 14);
    EXPECT_EQ(t.last_y, -16);

    _Interactor z = camera(INTERACTOR_ZOOM);
    interactor_begin(&z, nullptr, 0, 0);
    interactor_drag(&z, 50, -20);
    EXPECT_FLOAT_EQ(z.tx, 0);
    EXPECT_FLOAT_EQ(z.tz, -0.2f);

    // Rotate: 900 pixels right at 0.1 degree per pixel turn 90 degrees about
    // y, which takes x to -z; 900 pixels up (y negated: -900) 90 degrees about x.
    _Interactor r = camera(INTERACTOR_ROTATE);
    interactor_begin(&r, nullptr, 0, 0);
    interactor_drag(&r, 900, 0);
    expectNear(apply(r.matrix, 1, 0, 0), 0, 0, -1);
    expectNear(apply(r.matrix, 0, 1, 0), 0, 1, 0);
    _Interactor u = camera(INTERACTOR_ROTATE);
    interactor_begin(&u, nullptr, 0, 0);
    interactor_drag(&u, 0, -900);
    expectNear(apply(u.matrix, 0, 1, 0), 0, 0, 1);

    // Roll about the centre (300, 200): from straight right of it to 45
    // degrees above (y comes negated), a turn of 45 degrees about z.
    _Interactor l = camera(INTERACTOR_ROLL);
    interactor_begin(&l, nullptr, 400, -200);
    interactor_drag(&l, 350, -150);
    expectNear(apply(l.matrix, 1, 0, 0), std::sqrt(0.5), std::sqrt(0.5), 0);

    // An unknown mode changes nothing but still follows the mouse.
    _Interactor o = camera(7);
    interactor_begin(&o, nullptr, 1, 1);
    EXPECT_EQ(interactor_drag(&o, 5, 9), 1);
    EXPECT_EQ(o.last_x, 5);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(o.matrix[i], i % 5 == 0 ? 1 : 0);
}

TEST(OglInteractor, RollWithTheMouseOnTheCentreColumnDoesNotTurn)
{
    for (auto [from, to] : {std::pair{300, 450}, std::pair{450, 300}}) {
        _Interactor l = camera(INTERACTOR_ROLL);
        interactor_begin(&l, nullptr, from, -50);
        interactor_drag(&l, to, -350);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(l.matrix[i], i % 5 == 0 ? 1 : 0) << from << " to " << to;
    }
}

TEST(OglInteractor, EndBringsBackTheModeOfTheBeginning)
{
    _Interactor c = camera(INTERACTOR_ROLL);
    interactor_begin(&c, nullptr, 0, 0);
    interactor_set_mode(&c, INTERACTOR_ZOOM);
    interactor_end(&c);
    EXPECT_EQ(c.mode, INTERACTOR_ROLL);
    EXPECT_EQ(c.dragging, 0);
    EXPECT_EQ(interactor_drag(&c, 3, 3), 0);
}

namespace {

using FakeHost = nstest::FakeOglHost;
using nstest::WorkspaceWindow;

class OglWindowProc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ogl_window_init(&ogl, nullptr, nullptr);
        host.ogl = &ogl;
        ogl.host = &host;
        // A window record as a created window leaves it (the open reference set).
        ogl.open_window = reinterpret_cast<kv::host::Window*>(&host);
        interactor_set_size(&ogl.camera, 600, 600);
        app_set_current_window(&window);
        workspace_set_voxel_size(&window.ws, 1, 1, 2);
        ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 1);
    }
    void TearDown() override
    {
        ogl_window_proc(&ogl, OGL_MSG_SPIN_STOP, 0, 0);
        app_set_current_window(nullptr);
    }
    static nsuint64 at(int x, int y) { return gui_pack_position(x, y); }
    static nsuint64 wheel(int value, unsigned bits = 0)
    {
        return nsuint64(nsint64(nsint32((nsuint32(nsuint16(nsint16(value))) << 16) | bits)));
    }
    _OpenGLWindow ogl{};
    FakeHost host;
    WorkspaceWindow window;
};

} // namespace

TEST_F(OglWindowProc, TheEleventhSpinStartReachesSpeed1024AndItStays)
{
    std::vector<nsint> speeds;
    for (int i = 0; i < 12; ++i) {
        ogl_window_proc(&ogl, OGL_MSG_SPIN_START, 0, 0);
        speeds.push_back(ogl_spin_speed());
    }
    EXPECT_EQ(speeds, (std::vector<nsint>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1024}));
    ASSERT_EQ(host.timersBegun.size(), 1u);  // only the first start begins the timer
    EXPECT_EQ(host.timersBegun[0], (std::pair<nsint, nsuint64>{1, 101}));
    ogl_window_proc(&ogl, OGL_MSG_SPIN_STOP, 0, 0);
    EXPECT_EQ(host.killed, 1);
    EXPECT_EQ(ogl_spin_running(), 0);
    EXPECT_EQ(ogl_spin_speed(), 1);
    ogl_window_proc(&ogl, OGL_MSG_SPIN_STOP, 0, 0);
    EXPECT_EQ(host.killed, 1);  // no timer runs: none to kill
}

TEST_F(OglWindowProc, TheWheelZoomsByTheLargerOfDistanceAndHeightSteps)
{
    struct Case {
        float tz;
        int value;
        float expected;  // tz after one step at 0.01 per pixel, voxel depth 2
    } cases[] = {
        {894.2f, 1, 894.2f - 0.01f * 75},            // trunc(894.2 / 2 * 0.15) = 67 < 600 / 8 = 75
        {2000.0f, 1, 2000.0f - 0.01f * 150},         // trunc(150) > 75
        {2000.0f, -3, 2000.0f + 0.01f * 150},        // a negative value moves away
        {2000.0f, 0, 2000.0f - 0.01f * 150},         // 0 counts as nearer
    };
    for (const Case& c : cases) {
        ogl.camera.tz = c.tz;
        ogl.wheel_zoom = 0;
        ogl_window_proc(&ogl, OGL_MSG_MOUSEWHEEL, wheel(c.value), at(10, 20));
        EXPECT_NEAR(ogl.camera.tz, c.expected, 1e-3) << c.tz << " " << c.value;
        EXPECT_EQ(ogl.wheel_zoom, 1);
        EXPECT_EQ(ogl.camera.mode, INTERACTOR_ROTATE);  // the mode of before
        EXPECT_EQ(ogl.camera.dragging, 0);
    }
    EXPECT_EQ(host.wheelZooms, 4);
    // The wheel quiet again: the flag goes and the scene is drawn again.
    const int updates = host.updates;
    ogl_window_wheel_stopped(&ogl);
    EXPECT_EQ(ogl.wheel_zoom, 0);
    EXPECT_EQ(host.updates, updates + 1);
}

TEST_F(OglWindowProc, TheWheelChangesNothingWithAButtonHeldDuringADragOrWithoutAWorkspace)
{
    ogl.camera.tz = 500;
    for (unsigned bits : {1u, 2u, 3u})
        ogl_window_proc(&ogl, OGL_MSG_MOUSEWHEEL, wheel(1, bits), at(10, 20));
    ogl.dragging = 1;
    ogl_window_proc(&ogl, OGL_MSG_MOUSEWHEEL, wheel(1), at(10, 20));
    ogl.dragging = 0;
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 0, at(10, 20));  // a camera drag runs
    ogl_window_proc(&ogl, OGL_MSG_MOUSEWHEEL, wheel(1), at(10, 20));
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 0, at(10, 20));
    app_set_current_window(nullptr);
    ogl_window_proc(&ogl, OGL_MSG_MOUSEWHEEL, wheel(1), at(10, 20));
    EXPECT_FLOAT_EQ(ogl.camera.tz, 500);
    EXPECT_EQ(ogl.wheel_zoom, 0);
    EXPECT_EQ(host.wheelZooms, 0);
}

TEST_F(OglWindowProc, TrackModeDragsTheCameraAndModifiersChooseTheDragsMode)
{
    ogl.camera.translation_speed = 1;
    // A plain drag turns the scene: 10 pixels right is one degree about y.
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 0, at(100, 100));
    EXPECT_EQ(ogl.fast_drawing_allowed, 1);
    ogl_window_proc(&ogl, OGL_MSG_MOUSEMOVE, 0, at(110, 100));
    EXPECT_EQ(ogl.dragging, 1);
    EXPECT_NEAR(ogl.camera.matrix[8], std::sin(3.14159265 / 180), 1e-6);
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 0, at(110, 100));
    EXPECT_EQ(ogl.dragging, 0);
    EXPECT_EQ(ogl.fast_drawing_allowed, 0);
    EXPECT_EQ(ogl.prev_x, 110);
    EXPECT_EQ(ogl.curr_y, 100);
    // Control (8) translates, Shift (4) zooms, for that drag only.
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 8, at(100, 100));
    ogl_window_proc(&ogl, OGL_MSG_MOUSEMOVE, 8, at(104, 103));
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 8, at(104, 103));
    EXPECT_FLOAT_EQ(ogl.camera.tx, -4);
    EXPECT_FLOAT_EQ(ogl.camera.ty, 3);  // y goes negated to the camera
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 4, at(100, 100));
    ogl_window_proc(&ogl, OGL_MSG_MOUSEMOVE, 4, at(100, 95));
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 4, at(100, 95));
    EXPECT_FLOAT_EQ(ogl.camera.tz, 5);
    EXPECT_EQ(ogl.camera.mode, INTERACTOR_ROTATE);
    // The right button chooses a camera mode by the contextual menu's tags.
    for (auto [tag, mode] : {std::pair{76791, 3}, {76792, 2}, {76793, 4}, {12, 4}, {76790, 1}}) {
        ogl_window_proc(&ogl, OGL_MSG_RBUTTONDOWN, nsuint64(tag), at(1, 1));
        EXPECT_EQ(ogl.camera.mode, mode) << tag;
    }
    // Other modes leave the camera alone.
    ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 2);
    EXPECT_EQ(ogl_mouse_mode(), 2);
    ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 0, at(100, 100));
    ogl_window_proc(&ogl, OGL_MSG_MOUSEMOVE, 0, at(200, 100));
    EXPECT_EQ(ogl.camera.dragging, 0);
    EXPECT_FLOAT_EQ(ogl.camera.matrix[0], std::cos(3.14159265 / 180));
}

namespace {
std::vector<nsint32> g_commands;
int g_closed = 0;
} // namespace

TEST_F(OglWindowProc, CommandsReachTheCallbackAndAGoneImageClosesTheWindow)
{
    g_commands.clear();
    g_closed = 0;
    ogl.command = [](_OpenGLWindow*, void*, nsint32 tag) { g_commands.push_back(tag); };
    ogl.close = [](_OpenGLWindow*, void*) { ++g_closed; };
    ogl_window_proc(&ogl, OGL_MSG_COMMAND, 40061, 0);
    ogl_window_proc(&ogl, OGL_MSG_COMMAND, 65536, 0);  // above 65535: ignored
    EXPECT_EQ(g_commands, std::vector<nsint32>{40061});
    EXPECT_EQ(ogl.last_command, 40061);
    ogl_window_proc(&ogl, OGL_MSG_SPIN_START, 0, 0);
    ogl_window_proc(&ogl, OGL_MSG_NOTIFY, 0, 0);
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(g_closed, 1);
    EXPECT_FALSE(ogl_window_is_open(&ogl));
    EXPECT_EQ(ogl.host, nullptr);
    EXPECT_EQ(ogl_spin_running(), 0);  // the spin timer went with the window
    EXPECT_EQ(host.killed, 1);
}

TEST_F(OglWindowProc, ResetViewsLookAlongTheirAxisFromWhereTheImageFillsTheView)
{
    // 512 x 256 x 20 voxels of 1 x 1 x 2 um: extents 512, 256 and 40 um.
    ASSERT_EQ(ns_image_create(&window.ws.volume, NS_PIXEL_LUM_U8, 512, 256, 20, 1), NS_NO_ERROR);
    EXPECT_NEAR(ogl_view_distance(512, 256), 894.2, 0.05);
    struct Case {
        nsint view;
        double distance;
        std::array<double, 3> x;  // where the camera turns the x axis
    } cases[] = {{0, 512 / std::tan(0.52), {1, 0, 0}},
                 {1, 256 / std::tan(0.52), {0, 0, 1}},
                 {2, 512 / std::tan(0.52), {1, 0, 0}}};
    for (const Case& c : cases) {
        ogl.camera.tx = 7;
        reset_3d_view(&ogl, c.view);
        EXPECT_NEAR(ogl.camera.tz, c.distance, 1e-3) << c.view;
        EXPECT_EQ(ogl.camera.tx, 0);
        expectNear(apply(ogl.camera.matrix, 1, 0, 0), c.x[0], c.x[1], c.x[2]);
    }
    expectNear(apply(ogl.camera.matrix, 0, 1, 0), 0, 0, -1);  // XZ: y turned about x
}

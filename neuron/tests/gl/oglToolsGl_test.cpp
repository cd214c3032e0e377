// The 3-D view's tools on a display (xvfb-run, Mesa): the pick ray made with
// gluUnProject and the viewport of the view's own context matches the
// library's own 4 x 4 inverse, and an Option-drag draws its rubber band in the
// view's frame (white dashes over the scene) until the Option key goes up.
#include <QApplication>
#include <QOpenGLWidget>
#include <QTest>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "neuron/app/NeuronTracerOpenGLWindowController.h"
#include "neuron/app/oglTools.h"
#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/tests/oglTestSupport.h"
#include "neuron/tests/gl/openGLWindowsStart.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

using nstest::WorkspaceWindow;

// A grey scene seen through a turned camera; its matrices kept for picking
// as the scene's drawing keeps them.
void drawScene(_OpenGLWindow* ogl, void*)
{
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(40, double(ogl->width) / std::max(ogl->height, 1), 2, 500);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(3, -2, -60);
    glRotatef(30, 1, 0.5f, 0);
    glGetDoublev(GL_PROJECTION_MATRIX, ogl_projection_matrix());
    glGetDoublev(GL_MODELVIEW_MATRIX, ogl_modelview_matrix());
    glPopMatrix();
}

class OglToolsGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        startOpenGLWindows();
        ogl_tools_install();
        app_set_current_window(&tracing);
        ogl_window_init(&ogl, nullptr, nullptr);
        ogl.draw = drawScene;
        ASSERT_EQ(ogl_window_create(&ogl), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller()->widget()));
        ASSERT_TRUE(kv::qt::testing::pumpUntil([this] { return ogl_modelview_matrix()[14] != 0; }));
    }
    void TearDown() override
    {
        app_options().option_down = false;
        display_window_key_up(18);
        ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 1);
        ogl_window_close(&ogl);
        app_set_current_window(nullptr);
        kv::qt::testing::pumpEvents(10);
    }
    NeuronTracerOpenGLWindowController* controller()
    {
        return dynamic_cast<NeuronTracerOpenGLWindowController*>(ogl.host);
    }
    QOpenGLWidget* view() { return static_cast<QOpenGLWidget*>(controller()->mainView()); }
    void send(nsuint32 message, int x, int y)
    {
        controller()->SendMessage(message, 0, gui_pack_position(x, y));
    }

    WorkspaceWindow tracing;
    _OpenGLWindow ogl{};
};

bool white(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

} // namespace

TEST_F(OglToolsGl, ThePickRayOfTheViewsContextMatchesTheOwnInverse)
{
    ASSERT_TRUE(ogl.host->oglMakeCurrent());
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    nsint got[4];
    ogl_pick_viewport(&ogl, got);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], vp[i]);
    for (auto [x, y] : {std::pair{0, 0}, {vp[2] / 2, vp[3] / 3}, {vp[2] - 1, vp[3] - 1}, {17, vp[3] - 5}}) {
        ASSERT_TRUE(ogl_pick_ray(&ogl, x, y));
        NsRay3d ray;
        NsLine3d line;
        const int viewport[4] = {vp[0], vp[1], vp[2], vp[3]};
        ASSERT_TRUE(ns_ray3d_and_line_from_window(x, y, ogl_modelview_matrix(), ogl_projection_matrix(), viewport,
                                                  &ray, &line));
        EXPECT_NEAR(ogl.pick_ray.origin.x, ray.origin.x, 1e-6) << x << "," << y;
        EXPECT_NEAR(ogl.pick_ray.origin.y, ray.origin.y, 1e-6);
        EXPECT_NEAR(ogl.pick_ray.origin.z, ray.origin.z, 1e-6);
        EXPECT_NEAR(ogl.pick_ray.direction.x, ray.direction.x, 1e-9);
        EXPECT_NEAR(ogl.pick_ray.direction.y, ray.direction.y, 1e-9);
        EXPECT_NEAR(ogl.pick_ray.direction.z, ray.direction.z, 1e-9);
        EXPECT_NEAR(ogl.pick_line.P2.z, line.P2.z, 1e-4);
    }
}

TEST_F(OglToolsGl, AnOptionDragDrawsItsRubberBandInTheFrameUntilOptionGoesUp)
{
    ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 5);
    app_options().option_down = true;
    send(OGL_MSG_LBUTTONDOWN, 40, 50);
    send(OGL_MSG_MOUSEMOVE, 160, 120);
    QImage frame = view()->grabFramebuffer();
    // Dashes of two pixels along the top edge (row 50, columns 40..160) and
    // the left edge; the inside keeps the scene's grey.
    int top = 0, left = 0;
    for (int x = 40; x <= 160; ++x)
        top += white(frame, x, 50);
    for (int y = 50; y <= 120; ++y)
        left += white(frame, 40, y);
    EXPECT_GT(top, 40);
    EXPECT_LT(top, 90);
    EXPECT_GT(left, 20);
    EXPECT_FALSE(white(frame, 100, 85));
    EXPECT_EQ(frame.pixelColor(100, 85), QColor(51, 51, 51));
    // Option let go: the band is gone from the next frame.
    display_window_key_up(18);
    frame = view()->grabFramebuffer();
    top = 0;
    for (int x = 40; x <= 160; ++x)
        top += white(frame, x, 50);
    EXPECT_EQ(top, 0);
}

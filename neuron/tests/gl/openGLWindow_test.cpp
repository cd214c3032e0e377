// The 3-D window of a tracing window on a display (xvfb-run, Mesa): the
// window opens from its record, draws the record's scene, takes mouse drags
// and the wheel into its camera, sets the projection on a resize (height 0
// counting as 1), offers the camera modes in its contextual menu, and closes
// so that it can be opened again.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <GL/gl.h>

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "neuron/app/NeuronTracerOpenGLWindowController.h"
#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/tests/gl/openGLWindowsStart.h"
#include "platform/host.h"
#include "neuron/tests/oglTestSupport.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

using nstest::WorkspaceWindow;

// Opens a window from a freshly initialised record, feeds it synthetic Qt events or direct calls,
// and judges the outcome from the record's fields, the OpenGL state and the pixels drawn. The
// record's draw and close callbacks capture nothing and raise these two globals, which the fixture
// sets back to 0 before it creates the window. Set-up ends after a first counted drawing, so a
// test starts with OpenGL at work. The controller is looked up through the record's host, so after
// a close it can be used again only once the window has been created anew.
int g_draws = 0, g_closes = 0;

class OpenGLWindow : public ::testing::Test {
protected:
    // The callbacks go in after ogl_window_init() and before ogl_window_create(), so that the very
    // first drawing is already counted. Waiting for that drawing matters: first_list and textures
    // are filled by it, not by the creation.
    void SetUp() override
    {
        startOpenGLWindows();
        app_set_current_window(&tracing);
        g_draws = g_closes = 0;
        ogl_window_init(&ogl, nullptr, nullptr);
        ogl.draw = [](_OpenGLWindow*, void*) {
            ++g_draws;
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        };
        ogl.close = [](_OpenGLWindow*, void*) { ++g_closes; };
        ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 1);
        ASSERT_EQ(ogl_window_create(&ogl), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller()->widget()));
        ASSERT_TRUE(kv::qt::testing::pumpUntil([] { return g_draws > 0; }));
    }
    // The window is closed while the record, a member of the fixture, still exists; the events
    // pumped afterwards let Qt finish what the close left queued.
    void TearDown() override
    {
        ogl_window_close(&ogl);
        app_set_current_window(nullptr);
        kv::qt::testing::pumpEvents(10);
    }
    // Null while ogl.host is null, as it is after a close, because a dynamic_cast of a null
    // pointer gives null.
    NeuronTracerOpenGLWindowController* controller()
    {
        return dynamic_cast<NeuronTracerOpenGLWindowController*>(ogl.host);
    }
    QWidget* view() { return controller()->mainView(); }

    WorkspaceWindow tracing;
    _OpenGLWindow ogl{};
};

} // namespace

TEST_F(OpenGLWindow, OpensDrawsTheSceneAndClosesSoThatItOpensAgain)
{
    EXPECT_TRUE(ogl_window_is_open(&ogl));
    EXPECT_EQ(ogl.created, 1);
    EXPECT_NE(ogl.window, nullptr);
    EXPECT_NE(ogl.first_list, 0u);  // OpenGL was set up by the first drawing
    EXPECT_NE(ogl.textures[0], 0u);
    // grabFramebuffer() renders the view and reads it back, so the middle pixel shows the red that
    // the draw callback clears to.
    const QImage frame = static_cast<QOpenGLWidget*>(view())->grabFramebuffer();
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(255, 0, 0));

    ogl_window_close(&ogl);
    EXPECT_EQ(g_closes, 1);
    EXPECT_FALSE(ogl_window_is_open(&ogl));
    EXPECT_EQ(ogl.host, nullptr);
    kv::qt::testing::pumpEvents(10);
    ASSERT_EQ(ogl_window_create(&ogl), 1);
    EXPECT_TRUE(ogl_window_is_open(&ogl));
}

TEST_F(OpenGLWindow, TheCloseBoxAndTheProgramCloseTheWindowWithItsCloseHandling)
{
    controller()->widget()->close();
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(g_closes, 1);
    EXPECT_FALSE(ogl_window_is_open(&ogl));
    // Closed by the program through its window (as the tracing window does),
    // the record lets go of it at once.
    ASSERT_EQ(ogl_window_create(&ogl), 1);
    ogl.window->close();
    EXPECT_EQ(g_closes, 2);
    EXPECT_EQ(ogl.host, nullptr);
    kv::qt::testing::pumpEvents(10);
    ASSERT_EQ(ogl_window_create(&ogl), 1);
    EXPECT_TRUE(ogl_window_is_open(&ogl));
}

TEST_F(OpenGLWindow, AResizeToHeightZeroProjectsWithHeightOne)
{
    // glGetFloatv() below reads from whichever context is current, so the view's own has to be
    // made current first.
    ASSERT_TRUE(ogl.host->oglMakeCurrent());
    ogl_window_resize(&ogl, 200, 0);
    GLfloat p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    // The cotangent of half the 45 degree field of view, about 2.41421. The matrix is stored by
    // columns: p[5] is this value and p[0] is it divided by the aspect, 2.41421 / 200 = 0.01207.
    const double f = 1 / std::tan(45.0 / 2 * 3.14159265358979 / 180);
    EXPECT_NEAR(p[0], f / 200, 1e-5);  // aspect 200 / 1
    EXPECT_NEAR(p[5], f, 1e-5);
    EXPECT_EQ(ogl.height, 1);
    EXPECT_EQ(ogl.camera.height, 1);
    EXPECT_EQ(ogl.camera.width, 200);
}

TEST_F(OpenGLWindow, DragsTurnTheSceneAndTheWheelZooms)
{
    const float before[3] = {ogl.camera.matrix[0], ogl.camera.matrix[8], ogl.camera.tz};
    QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view(), QPoint(140, 100));
    QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(140, 100));
    EXPECT_NE(ogl.camera.matrix[0], before[0]);
    // The drag runs 140 - 100 = 40 pixels sideways, which makes 4 degrees and a sine of about
    // 0.0698.
    EXPECT_NEAR(ogl.camera.matrix[8], std::sin(4 * 3.14159265 / 180), 1e-5);  // 40 px at 0.1 degree
    EXPECT_EQ(ogl.camera.dragging, 0);

    const QPointF at(50, 50);
    // An angle delta of 120 is one notch of a common wheel; the negative sign means it is turned
    // towards the user.
    QWheelEvent wheel(at, view()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view(), &wheel);
    EXPECT_LT(ogl.camera.tz, before[2]);  // nearer
    EXPECT_EQ(ogl.wheel_zoom, 1);
    // The wheel quiet, the scene is drawn in full again.
    EXPECT_TRUE(kv::qt::testing::pumpUntil([this] { return ogl.wheel_zoom == 0; }));
}

TEST_F(OpenGLWindow, TheContextualMenuOffersTheFourCameraModesOneMarked)
{
    auto items = [this] {
        std::vector<std::pair<std::string, bool>> v;
        for (QAction* a : controller()->contextualMenu()->actions())
            v.emplace_back(a->text().toStdString() + " " + std::to_string(a->data().toLongLong()), a->isChecked());
        return v;
    };
    controller()->menuWillOpen();
    // Opening the menu a second time must not add the modes again: the list below still has four
    // entries.
    controller()->menuWillOpen();
    using V = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(items(), (V{{"Rotate 76790", true}, {"Zoom 76791", false}, {"Translate 76792", false},
                          {"Roll 76793", false}}));
    controller()->contextualMenu()->actions()[3]->trigger();
    EXPECT_EQ(ogl.camera.mode, INTERACTOR_ROLL);
    controller()->menuWillOpen();
    EXPECT_EQ(items(), (V{{"Rotate 76790", false}, {"Zoom 76791", false}, {"Translate 76792", false},
                          {"Roll 76793", true}}));
    EXPECT_EQ(controller()->getMenuItem(76791), controller()->contextualMenu()->actions()[1]);
}

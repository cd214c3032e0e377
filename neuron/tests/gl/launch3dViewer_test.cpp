// The "3D Viewer..." command of a tracing window on a display (xvfb-run,
// Mesa): it opens the 3-D window once, with the camera far enough to show the
// whole image, disables its item while the window is open, asks about the
// volume rendering when the image is hidden, keeps the display options the
// user chose for the next launch, and can be tried again after a failure.
#include <QAction>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerOpenGLWindowController.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/launch3dViewer.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/tracingDispatch.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/tests/gl/openGLWindowsStart.h"
#include "platform/alertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

class Launch3dViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        startOpenGLWindows();
        // The tracing library as the program starts it: its value types read
        // the configuration's constants.
        ASSERT_EQ(startTracingLibrary(), 0);
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
        w = new windowT;
        display = new NeuronTracerDisplayWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", display), 0);
        display->prepareMainWindowRec(nullptr, 0, 0);
        display->widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(display->widget()));
        // An image of 512 x 256 x 8 voxels of 1 um.
        _WorkspaceResource* ws = display->workspace();
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, 512, 256, 8, 1), NS_NO_ERROR);
        workspace_set_voxel_size(ws, 1, 1, 1);
        display->acquireControl();
        display->SetMenuItemEnabled(40033, true);
    }
    void TearDown() override
    {
        delete w;  // the 3-D window goes with its tracing window
        kv::qt::testing::pumpEvents(10);
        kv::HeadlessAlertHost::shared().setEcho(true);
    }
    tagMainWindow* record() { return display->mainWindowRec(); }
    _OpenGLWindow& ogl() { return record()->ogl; }
    NeuronTracerOpenGLWindowController* viewer()
    {
        return dynamic_cast<NeuronTracerOpenGLWindowController*>(ogl().host);
    }
    void launch()
    {
        display->acquireControl();
        tracing_dispatch().app(40033, 0);
    }
    bool viewerItemEnabled() { return display->GetMenuItemEnabled(40033); }

    windowT* w = nullptr;
    NeuronTracerDisplayWindow* display = nullptr;
};

} // namespace

TEST_F(Launch3dViewer, OpensTheWindowOnceWithTheWholeImageInViewAndDisablesItsItem)
{
    launch();
    ASSERT_TRUE(record()->openGLWindowOpen);
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(record()->openGLWindow, ogl().window);
    EXPECT_FALSE(viewerItemEnabled());
    EXPECT_NEAR(ogl().camera.tz, 512 / std::tan(0.52), 1e-3);  // 894.2
    EXPECT_FLOAT_EQ(ogl().camera.rotation_speed, 0.5f);
    EXPECT_FLOAT_EQ(ogl().camera.translation_speed, 0.5f);
    EXPECT_EQ(ogl_mouse_mode(), 1);
    EXPECT_TRUE(viewer()->IsMenuItemChecked(40378));  // "Track"
    EXPECT_STREQ(ogl().menu_name, "OPENGL_WINDOW_MENU");
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());

    // A second launch while it is open does nothing.
    NeuronTracerOpenGLWindowController* first = viewer();
    ogl().camera.tz = 5;
    launch();
    EXPECT_EQ(viewer(), first);
    EXPECT_FLOAT_EQ(ogl().camera.tz, 5);

    // Closed, the item comes back and the viewer opens again.
    viewer()->widget()->close();
    kv::qt::testing::pumpEvents(10);
    EXPECT_FALSE(record()->openGLWindowOpen);
    EXPECT_EQ(record()->openGLWindow, nullptr);
    EXPECT_TRUE(viewerItemEnabled());
    launch();
    EXPECT_TRUE(record()->openGLWindowOpen);
}

TEST_F(Launch3dViewer, AFailedLaunchSaysSoAndCanBeTriedAgain)
{
    ogl_window_set_creator([](_OpenGLWindow*) { return false; });
    launch();
    installOpenGLWindows();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message, "Couldnt launch 3D viewer");
    EXPECT_EQ(alerts[0].request.style, 2);  // critical
    EXPECT_FALSE(record()->openGLWindowOpen);
    EXPECT_TRUE(viewerItemEnabled());
    launch();
    EXPECT_TRUE(record()->openGLWindowOpen);
    EXPECT_NE(viewer(), nullptr);
}

TEST_F(Launch3dViewer, NoToTheVolumeRenderingQuestionOpensTheViewerWithoutSplats)
{
    display->workspace()->display_flags &= ~1u;  // "View >> Image" unchecked
    kv::HeadlessAlertHost::shared().pushResponse(kv::kAlertFirstButtonReturn + 1);  // No
    launch();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message,
              "The menu item \"View >> Image\" is not checked.\nDo you want to generate the volume rendering?");
    EXPECT_EQ(alerts[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(record()->openGLWindowOpen);
    EXPECT_FALSE(splat_controls().allowed);
    EXPECT_FALSE(splat_controls().ready);
}

TEST_F(Launch3dViewer, DisplayOptionsChosenInOneViewerHoldAtTheNextLaunch)
{
    launch();
    QAction* lighting = viewer()->getMenuItem(40061);
    ASSERT_NE(lighting, nullptr);
    EXPECT_TRUE(lighting->isChecked());
    lighting->trigger();
    EXPECT_FALSE(ogl_view_options().lighting);
    EXPECT_FALSE(lighting->isChecked());
    viewer()->getMenuItem(40068)->trigger();  // "High" complexity
    ogl_window_close(&ogl());
    ASSERT_FALSE(record()->openGLWindowOpen);

    launch();
    EXPECT_FALSE(ogl_view_options().lighting);
    EXPECT_FALSE(viewer()->getMenuItem(40061)->isChecked());
    // Every launch starts at the low shape complexity again.
    EXPECT_EQ(ogl_view_options().complexity, 4);
    EXPECT_TRUE(viewer()->getMenuItem(40066)->isChecked());
    EXPECT_FALSE(viewer()->getMenuItem(40068)->isChecked());
    viewer()->getMenuItem(40061)->trigger();  // back as the other tests expect it
    EXPECT_TRUE(ogl_view_options().lighting);
}

TEST_F(Launch3dViewer, SpinningTurnsTheSceneUntilStopped)
{
    launch();
    ASSERT_TRUE(record()->openGLWindowOpen);
    const float before = ogl().camera.matrix[0];
    viewer()->SendMessage(OGL_MSG_SPIN_START, 0, 0);
    EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return ogl().camera.matrix[0] != before; }));
    viewer()->SendMessage(OGL_MSG_SPIN_STOP, 0, 0);
    EXPECT_EQ(ogl_spin_running(), 0);
    kv::qt::testing::pumpEvents(20);
    const float stopped = ogl().camera.matrix[0];
    kv::qt::testing::pumpEvents(20);
    EXPECT_EQ(ogl().camera.matrix[0], stopped);
}

TEST_F(Launch3dViewer, ItsModeItemsSwitchTheToolOfTheTracingWindowAndOfTheView)
{
    // Track, as opening an image leaves the tracing window.
    set_mouse_mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG, true, 40006);
    launch();
    ASSERT_TRUE(record()->openGLWindowOpen);
    ASSERT_EQ(ogl_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    // "Seed": the tracing window's tool with its item and button, and the
    // 3-D view's own mode, so a click on the volume places the seed.
    viewer()->getMenuItem(40379)->trigger();
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    EXPECT_EQ(ogl_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    EXPECT_TRUE(display->IsMenuItemChecked(40093));
    EXPECT_FALSE(display->IsMenuItemChecked(40006));
    EXPECT_EQ(record()->toolButtons[eDISPLAY_WINDOW_MOUSE_MODE_SEED].pressed, 1);
    EXPECT_EQ(record()->toolButtons[eDISPLAY_WINDOW_MOUSE_MODE_DRAG].pressed, 0);
    EXPECT_TRUE(viewer()->IsMenuItemChecked(40379));
    EXPECT_FALSE(viewer()->IsMenuItemChecked(40378));
    // Chosen again it stays, as the current tool does.
    viewer()->getMenuItem(40379)->trigger();
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    EXPECT_EQ(ogl_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    EXPECT_EQ(record()->toolButtons[eDISPLAY_WINDOW_MOUSE_MODE_SEED].pressed, 1);
    viewer()->getMenuItem(40378)->trigger();  // back to Track for the other tests
    EXPECT_EQ(ogl_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
}

namespace {

int g_scenePaints = 0;

void countScenePaint(_OpenGLWindow*, void*)
{
    ++g_scenePaints;
}

} // namespace

TEST_F(Launch3dViewer, ModelCommandsOfTheTracingWindowRepaintTheOpenView)
{
    KD_REQUIRE_TESTDATA(data);
    const std::string cell = data + "/swc/Pvalb_469628681_m.swc";
    // Build Spines takes its constants from the configuration the start-up
    // installs in this test program's own home.
    ASSERT_FALSE(app_startup().configFile.empty());
    set_mouse_mode(eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, true, 40240);
    launch();
    ASSERT_TRUE(record()->openGLWindowOpen);
    ogl().draw = countScenePaint;
    auto paintsAfter = [&](const std::function<void()>& command) {
        kv::qt::testing::pumpEvents(10);
        g_scenePaints = 0;
        display->acquireControl();
        command();
        kv::qt::testing::pumpUntil([] { return g_scenePaints > 0; });
        return g_scenePaints;
    };
    // The tables' commands ("Select All"), the model files' (an imported cell)
    // and the runs' (Build Spines, finishing on the main queue).
    EXPECT_GT(paintsAfter([] { tracing_dispatch().app(40248, 0); }), 0);
    EXPECT_GT(paintsAfter([&] { import_swc(cell.c_str()); }), 0);
    EXPECT_GT(paintsAfter([] { build_spines(); }), 0);
    tracing_runs_wait(display->workspace());
}

// Run > "Visualize ROI" (F9) and the ROI's context item "Visualize" are one
// operation: the ROI becomes the applied region and the open 3-D window makes
// its splats again, all of them inside that region (the bright parts of the
// image outside it have none).
TEST_F(Launch3dViewer, VisualizeRoiMakesTheSplatsOfTheRoiAlone)
{
    // The splats' thresholds come from the configuration the start-up installs.
    ASSERT_FALSE(app_startup().configFile.empty());
    _WorkspaceResource* ws = display->workspace();
    // Three bright blocks: one inside each ROI below, one in neither.
    auto* voxels = static_cast<nsuint8*>(ns_image_pixels(&ws->volume));
    std::memset(voxels, 0, std::size_t(512) * 256 * 8);
    const int blocks[3][6] = {{120, 60, 2, 180, 140, 5}, {310, 30, 0, 330, 50, 3}, {400, 100, 1, 450, 200, 6}};
    for (const auto& b : blocks)
        for (int z = b[2]; z <= b[5]; ++z)
            for (int y = b[1]; y <= b[4]; ++y)
                std::memset(voxels + (std::size_t(z) * 256 + std::size_t(y)) * 512 + std::size_t(b[0]), 200,
                            std::size_t(b[3] - b[0] + 1));
    ws->roi.c1 = {0, 0, 0};
    ws->roi.c2 = {511, 255, 7};
    ws->applied_roi = ws->roi;
    launch();
    ASSERT_TRUE(record()->openGLWindowOpen);
    ASSERT_TRUE(splat_controls().ready);
    const nssize whole = splats_record()->count;
    ASSERT_GT(whole, 0u);
    QAction* item = display->getMenuItem(40323);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->toolTip(), item->text().remove('&')) << "no tool tip of its own";

    struct Case {
        const char* how;
        NsPoint3s c1, c2;
    } cases[] = {{"Visualize ROI", {100, 50, 2}, {199, 149, 5}}, {"Visualize", {300, 20, 0}, {339, 59, 3}}};
    for (const Case& c : cases) {
        ws->roi.c1 = c.c1;
        ws->roi.c2 = c.c2;
        display->acquireControl();
        if (std::string(c.how) == "Visualize ROI")
            tracing_dispatch().app(40323, 0);
        else
            display_window_context_command(display->hostWindow(), ws, eDISPLAY_WINDOW_MOUSE_MODE_ROI, 72849, 0, 0);
        EXPECT_EQ(ws->applied_roi.c1.x, c.c1.x) << c.how;
        EXPECT_EQ(ws->applied_roi.c2.z, c.c2.z) << c.how;
        const NsSplats* s = splats_record();
        ASSERT_TRUE(splat_controls().ready) << c.how;
        ASSERT_GT(s->count, 0u) << c.how;
        EXPECT_LT(s->count, whole) << c.how;
        nssize outside = 0;
        for (nssize i = 0; i < s->count; ++i) {
            const NsSplat& p = s->by_z[i];
            outside += p.x < c.c1.x || p.x > c.c2.x || p.y < c.c1.y || p.y > c.c2.y || p.z < c.c1.z || p.z > c.c2.z;
        }
        EXPECT_EQ(outside, 0u) << c.how << ": every splat lies inside the ROI";
    }
    workspace_stop_projections(ws);
}

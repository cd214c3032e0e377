// The splat volume rendering of the tracing window: splats made from the
// configuration's "splats" group and the threshold (in 8-bit units), no
// splats without a readable configuration, the threshold stored and the
// splats rebuilt only as the dialog's answers ask, the write-back only into an
// existing key, the drawing flags, and the two dialogs on the offscreen host.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSlider>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "neuron/app/oglScene.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/tests/dialogTestSupport.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace {

// A tracing window that only holds a workspace, and a 3-D window that counts
// its redraws.
struct Window : NeuronTracerWindowControl {
    _WorkspaceResource* ws = nullptr;
    int redraws = 0;
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws; }
    void redraw() override { ++redraws; }
};

const char* const kGroup = "[splats]\ncreate=0\ntype=0\nclip=false\ndefault_threshold=33\ncurrent_threshold=20\n";

class SplatControlsTest : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    Window tracing, viewer;
    std::string config;

    void SetUp() override
    {
        ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
        // A dark 8 x 8 x 8 volume with a 3 x 3 x 3 block of 30 and one voxel of 100.
        ASSERT_EQ(ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 8, 8, 8, 1), NS_NO_ERROR);
        for (nssize z = 0; z < 8; ++z)
            for (nssize y = 0; y < 8; ++y)
                for (nssize x = 0; x < 8; ++x)
                    static_cast<nsuint8*>(ns_image_slice(&ws.volume, z))[y * 8 + x] =
                        x == 6 && y == 6 && z == 6 ? 100 : (x >= 2 && x <= 4 && y >= 2 && y <= 4 && z >= 2 && z <= 4) ? 30 : 0;
        ws.roi.c1 = {0, 0, 0};
        ws.roi.c2 = {7, 7, 7};
        ws.applied_roi = ws.roi;
        ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
        tracing.ws = &ws;
        app_set_current_window(&tracing);
        ogl_scene_set_window(&viewer);
        config = kdtest::testPath("config");
        nstest::writeText(config, kGroup);
        splat_controls() = SplatControls{};
        splats_init();
    }
    void TearDown() override
    {
        splats_free();
        ogl_scene_set_window(nullptr);
        app_set_current_window(nullptr);
        workspace_destruct(&ws);
        splat_controls() = SplatControls{};
    }
    nssize count() { return splats_record()->count; }
};

} // namespace

TEST_F(SplatControlsTest, CreationTakesTheThresholdInEightBitUnitsFromTheConfigurationOnce)
{
    splats_create_with_progress(config);
    EXPECT_TRUE(splat_controls().ready);
    EXPECT_EQ(splat_controls().default_threshold, 33u);
    EXPECT_EQ(count(), 26u + 1u);  // the block's surface and the bright voxel
    EXPECT_EQ(viewer.redraws, 1);

    // Later creations keep the thresholds of the process; the other keys are read each time.
    nstest::writeText(config, "[splats]\ncreate=0\ntype=1\ndefault_threshold=5\ncurrent_threshold=50\n");
    splats_regenerate(false, config);
    EXPECT_EQ(splat_controls().current_threshold, 20u);
    EXPECT_EQ(splat_controls().type, 1);
    EXPECT_EQ(count(), 27u);
    splat_controls().current_threshold = 50;
    splats_regenerate(false, config);
    EXPECT_EQ(count(), 1u);  // only the voxel of 100 reaches 50

    // The scene's ROI centre is the middle of the applied region.
    ogl_centre_on(40326, &ws);
    const NsPoint3f c = ogl_scene_centre(&ws);
    EXPECT_FLOAT_EQ(c.x, 3.5f * workspace_voxel_info(&ws)->size.x);
    ogl_centre_on(40325, &ws);
}

TEST_F(SplatControlsTest, NoSplatsWithoutAReadableConfigurationOrPermission)
{
    splats_create_with_progress(kdtest::testPath("missing"));
    EXPECT_FALSE(splat_controls().ready);
    EXPECT_EQ(count(), 0u);
    splat_controls().allowed = false;
    splats_create_with_progress(config);
    EXPECT_FALSE(splat_controls().ready);
    EXPECT_EQ(viewer.redraws, 1);  // only the first creation ran
}

TEST_F(SplatControlsTest, ClosingTheViewerReleasesItsSplats)
{
    splats_create_with_progress(config);
    ASSERT_TRUE(splat_controls().ready);
    ogl_scene_closed();
    EXPECT_FALSE(splat_controls().ready);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(ogl_scene_window(), nullptr);
    ogl_scene_redraw();  // nothing to redraw
    EXPECT_EQ(viewer.redraws, 1);
}

TEST_F(SplatControlsTest, AThresholdRebuildsOnlyWhenItChangedAndRegenerateIsOn)
{
    splats_create_with_progress(config);
    ASSERT_EQ(count(), 27u);
    const std::string missing = kdtest::testPath("missing");
    // A rebuild from a missing configuration would leave no splats.
    splat_controls().regenerate = true;
    splats_apply_threshold(20, missing);
    EXPECT_TRUE(splat_controls().ready);
    EXPECT_EQ(count(), 27u);

    splat_controls().regenerate = false;
    splats_apply_threshold(300, config);
    EXPECT_EQ(splat_controls().current_threshold, 255u);
    EXPECT_TRUE(splat_controls().ready);
    EXPECT_EQ(count(), 27u);  // stored, the splats stay
    EXPECT_NE(nstest::readText(config).find("current_threshold=255"), std::string::npos);

    splat_controls().regenerate = true;
    splats_apply_threshold(50, config);
    EXPECT_EQ(count(), 1u);
}

TEST_F(SplatControlsTest, TheThresholdIsWrittenOnlyIntoAnExistingKey)
{
    const std::string without = "[splats]\ncreate=0\n";
    nstest::writeText(config, without);
    splat_controls().current_threshold = 77;
    splats_write_threshold(config);
    EXPECT_EQ(nstest::readText(config), without);
    nstest::writeText(config, "[other]\ncurrent_threshold=1\n");
    splats_write_threshold(config);
    EXPECT_EQ(nstest::readText(config), "[other]\ncurrent_threshold=1\n");
    nstest::writeText(config, kGroup);
    splats_write_threshold(config);
    EXPECT_NE(nstest::readText(config).find("current_threshold=77"), std::string::npos);
}

TEST(SplatThreshold, TextReadsAsANumberUpTo255)
{
    struct Case {
        const char* text;
        nsulonglong value;
    } cases[] = {{"42", 42}, {"300", 255}, {"abc", 0}, {"", 0}, {" 17x", 17}, {"99999999999999999999999", 255}};
    for (const Case& c : cases)
        EXPECT_EQ(splats_parse_threshold(c.text), c.value) << c.text;
}

TEST(SplatFlags, TranslucencyPaletteLightingAndPointsWhileMoving)
{
    SplatControls& c = splat_controls();
    c = SplatControls{};
    EXPECT_EQ(splats_render_flags(false, false, false), 0u);
    EXPECT_EQ(splats_render_flags(true, true, true), 2u | 4u | 8u);
    ogl_view_options().pointPreRendering = false;
    EXPECT_EQ(splats_render_flags(false, false, true), 0u);
    c.translucent = true;
    EXPECT_EQ(splats_render_flags(false, false, false), 1u);
    c = SplatControls{};
    ogl_view_options() = OglViewOptions{};
}

// ---- the dialogs ----------------------------------------------------------------------------

using nstest::steps;
using nstest::tagged;

namespace {

void click(const char* name, int tag)
{
    nstest::press(name, tag);
}

std::string text(const char* name, int tag)
{
    return nstest::dialogText(name, tag);
}

} // namespace

TEST_F(SplatControlsTest, ThresholdDialogTakesTheDefaultAndLimitsTheValue)
{
    nstest::setUpDialogs();
    const char* n = "SPLATS_THRESHOLD";
    splats_create_with_progress(config);
    ASSERT_EQ(count(), 27u);
    SplatControls& c = splat_controls();
    c.current_threshold = 20;
    // "default" copies the default threshold, not the current one.
    steps({[&] {
               EXPECT_EQ(text(n, 1125), "20");
               EXPECT_TRUE(tagged<QCheckBox>(n, 1124)->isChecked());
               click(n, 1123);
           },
           [&] {
               EXPECT_EQ(text(n, 1125), "33");
               click(n, 2);
           }});
    EXPECT_EQ(splats_threshold_dialog(config), 0);
    EXPECT_EQ(c.current_threshold, 20u);

    // 300 with "regenerate" off: stored as 255, the splats stay.
    steps({[&] { click(n, 1124); },
           [&] {
               QLineEdit* e = tagged<QLineEdit>(n, 1125);
               e->selectAll();
               QTest::keyClicks(e, "300");
           },
           [&] { click(n, 1); }});
    EXPECT_EQ(splats_threshold_dialog(config), 1);
    EXPECT_EQ(c.current_threshold, 255u);
    EXPECT_FALSE(c.regenerate);
    EXPECT_EQ(count(), 27u);

    // Cancel gives the check box's old state back.
    steps({[&] { click(n, 1124); }, [&] { click(n, 2); }});
    EXPECT_EQ(splats_threshold_dialog(config), 0);
    EXPECT_FALSE(c.regenerate);
}

TEST_F(SplatControlsTest, OpacitySliderRedrawsAtOnceAndCancelRestores)
{
    nstest::setUpDialogs();
    const char* n = "SPLATS_OPACITY";
    SplatControls& c = splat_controls();
    int before = 0;
    steps({[&] {
               // Opaque: the slider and its text are off.
               EXPECT_TRUE(tagged<QCheckBox>(n, 1117)->isChecked());
               EXPECT_FALSE(tagged<QSlider>(n, 1150)->isEnabled());
               EXPECT_EQ(text(n, 1102), "100%");
               click(n, 1117);
           },
           [&] {
               EXPECT_TRUE(c.translucent);
               EXPECT_TRUE(tagged<QSlider>(n, 1150)->isEnabled());
               before = viewer.redraws;
               tagged<QSlider>(n, 1150)->setValue(40);
           },
           [&] {
               EXPECT_GT(viewer.redraws, before);  // while the dialog is still open
               EXPECT_FLOAT_EQ(c.opacity, 0.4f);
               EXPECT_EQ(text(n, 1102), "40%");
               EXPECT_EQ(splats_render_flags(false, false, false) & 1u, 1u);
               click(n, 2);
           }});
    EXPECT_EQ(splats_opacity_dialog(), 0);
    EXPECT_FLOAT_EQ(c.opacity, 1.0f);
    EXPECT_FALSE(c.translucent);

    steps({[&] { click(n, 1117); }, [&] { tagged<QSlider>(n, 1150)->setValue(25); }, [&] { click(n, 1); }});
    EXPECT_EQ(splats_opacity_dialog(), 1);
    EXPECT_FLOAT_EQ(c.opacity, 0.25f);
    EXPECT_TRUE(c.translucent);
}

namespace {

// Makes the splats of a bright 256 x 256 x 256 stack, every voxel one (16.7
// million, 268 MB each of three ways), with 400 MB more address space than
// the process has; exits 0 when the creation failed cleanly.
[[noreturn]] void createWithoutMemory(const std::string& config)
{
    _WorkspaceResource ws{};
    if (workspace_construct(&ws, nullptr) != NS_NO_ERROR ||
        ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 256, 256, 256, 1) != NS_NO_ERROR)
        std::_Exit(3);
    std::memset(ns_image_pixels(&ws.volume), 200, 256 * 256 * 256);
    ws.applied_roi.c2 = {255, 255, 255};
    splat_controls() = SplatControls{};
    ogl_view_options().allLayers = true;
    nstest::PrintedText printed;
    // The worker threads are started before the limit: a system short of
    // memory refuses new threads too, which is not what is tested here.
    std::atomic<int> started{0};
    kv::dispatch::parallelFor(256, [&](std::size_t) {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    std::FILE* status = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!status || std::fscanf(status, "%lu", &pages) != 1)
        std::_Exit(4);
    std::fclose(status);
    limit.rlim_cur = pages * unsigned(getpagesize()) + (400ul << 20);
    setrlimit(RLIMIT_AS, &limit);
    splats_create(&ws, config, nullptr);
    const std::string text = printed.take();
    std::_Exit(!splat_controls().ready && splats_record()->count == 0 &&
                       text.find("couldnt allocate splats!") != std::string::npos
                   ? 0
                   : 1);
}

} // namespace

// Splats that cannot be had leave the window without them: the message, no
// splats, nothing ready, and the program goes on.
TEST(SplatMemory, SplatsThatCannotBeAllocatedLeaveTheWindowWithoutThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string config = kdtest::testPath("config");
    nstest::writeText(config, kGroup);
    EXPECT_EXIT(createWithoutMemory(config), ::testing::ExitedWithCode(0), "");
}

// The workspace's image operations and tracing runs: resizing maps the
// geometry onto the new grid, subsampling and the dynamic range take their
// dialogs' values, each completed operation leaves its record, and the runs
// refuse what their inputs rule out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/wincNS.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/tests/dialogTestSupport.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Runs the operations on a workspace of its own with the real dialogs, loaded from the source
// tree's resources. A test first calls fill to get a volume, since SetUp only constructs the
// workspace; where a dialog is expected, the test arms a timer that will operate it.
class WorkspaceRuns : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        ASSERT_EQ(workspace_construct(&ws, "cell.tif"), NS_NO_ERROR);
    }
    void TearDown() override
    {
        // Stopped before the destruct, so that nothing is still working on projections of a
        // workspace that is going away.
        workspace_stop_projections(&ws);
        workspace_destruct(&ws);
        kv::dispatch::drainMainQueue();
    }
    // Creates the volume and sets everything the runs read from it: both regions, voxel size and
    // projections. T must be the storage type of the pixel type, such as nsuint16 for 12-bit data.
    // Values repeat from value to value + 6 along a slice. A failed ASSERT in here leaves only
    // this function, not the calling test.
    template <class T>
    void fill(NsPixelType type, nssize w, nssize h, nssize l, nsuint32 value)
    {
        ASSERT_EQ(ns_image_create(&ws.volume, type, w, h, l, 1), NS_NO_ERROR);
        for (nssize z = 0; z < l; ++z)
            for (nssize i = 0; i < w * h; ++i)
                static_cast<T*>(ns_image_slice(&ws.volume, z))[i] = T(value + i % 7);
        ws.roi.c1 = {0, 0, 0};
        // The corners are inclusive, so the last index is one less than the size; a width of 100
        // gives 99.
        ws.roi.c2 = {nsint16(w - 1), nsint16(h - 1), nsint16(l - 1)};
        ws.applied_roi = ws.roi;
        ns_voxel_info(workspace_voxel_info(&ws), 0.5f, 0.5f, 2.0f);
        ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    }
    nssize records() { return ns_list_size(workspace_operation_records(&ws)); }
    // Reads the list from its end, where the newest record stands, and gives an empty string when
    // nothing has been recorded.
    std::string lastRecord()
    {
        NsList* l = workspace_operation_records(&ws);
        return ns_list_is_empty(l) ? ""
                                   : ns_closure_record_name(static_cast<NsClosureRecord*>(
                                         ns_list_iter_get_object(ns_list_rev_begin(l))));
    }
};

using nstest::press;
using nstest::typeInto;

// The settings file of the tracing logic with the given groups, while the
// test runs with its own configuration folder; false when it does not.
bool writeSettingsFile(const std::string& text)
{
    const char* home = std::getenv("XDG_CONFIG_HOME");
    // Without a test-home folder the path would be the user's own settings file, which must not be
    // overwritten; the caller skips its test instead.
    if (!home || std::string(home).find("test-home") == std::string::npos)
        return false;
    const std::filesystem::path path = app_settings_file();
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the caller starts an operation that reads it.
    std::ofstream(path) << text;
    return true;
}

} // namespace

TEST_F(WorkspaceRuns, ResizeMapsTheGeometryOntoTheNewGrid)
{
    fill<nsuint8>(NS_PIXEL_LUM_U8, 100, 100, 20, 10);
    if (!writeSettingsFile("[resize]\nwidth=50\nheight=50\nlength=20\ninterp_type=0\n"))
        GTEST_SKIP() << "runs only with the test's own configuration folder";
    // The low corner is moved off zero and the high corner left at the edge, to see both plain
    // scaling and clamping.
    ws.roi.c1 = {10, 20, 0};
    ws.roi.c2 = {99, 99, 19};
    ws.applied_roi = ws.roi;
    workspace_set_seed(&ws, NsPoint3s{99, 40, 5});
    // The target size comes from the settings file just written, so no timer is needed to operate
    // a dialog.
    EXPECT_EQ(workspace_run_resize(nullptr, &ws), 0);
    // Removed before the checks, so that these values do not reach another test even when a check
    // fails.
    std::filesystem::remove(app_settings_file());
    EXPECT_EQ(ns_image_width(&ws.volume), 50u);
    EXPECT_EQ(ns_image_length(&ws.volume), 20u);
    EXPECT_DOUBLE_EQ(ws.scale_percent[0], 50);
    EXPECT_DOUBLE_EQ(ws.scale_percent[1], 50);
    EXPECT_DOUBLE_EQ(ws.scale_percent[2], 100);
    // Half as many voxels across the same width makes each twice as wide: 0.5 * 100 / 50 = 1. The
    // length stays at 20 slices, and so z keeps its 2.
    EXPECT_FLOAT_EQ(workspace_voxel_info(&ws)->size.x, 1.0f);
    EXPECT_FLOAT_EQ(workspace_voxel_info(&ws)->size.z, 2.0f);
    // x 99 maps to 50, then is clamped to the last voxel.
    EXPECT_EQ(ws.roi.c2.x, 49);
    EXPECT_EQ(ws.roi.c1.x, 5);
    EXPECT_EQ(ws.roi.c1.y, 10);
    EXPECT_EQ(ws.applied_roi.c2.y, 49);
    EXPECT_EQ(workspace_seed(&ws).x, 50);
    EXPECT_EQ(lastRecord(), "Resize");
    // The projections have to follow the volume's new size, not keep the one they were allocated
    // with.
    EXPECT_EQ(ns_image_width(&ws.proj_xy), 50u);
}

TEST_F(WorkspaceRuns, SubsampleAndDynamicRangeTakeTheirDialogsValues)
{
    fill<nsuint16>(NS_PIXEL_LUM_U12, 8, 6, 3, 100);
    // Factors of 100 (the dialog's start) change nothing.
    QTimer::singleShot(50, [] { press("SUBSAMPLE", 1); });
    EXPECT_EQ(workspace_run_subsample(nullptr, &ws), 0);
    EXPECT_EQ(ns_image_length(&ws.volume), 3u);
    EXPECT_EQ(records(), 0u);
    // 50 % of 3 slices is 2.
    QTimer::singleShot(50, [] {
        // Each entry gets a timer turn of its own, so that the dialog has handled one value before
        // the next is typed and before it is accepted.
        typeInto("SUBSAMPLE", 1011, "50");
        QTimer::singleShot(30, [] {
            typeInto("SUBSAMPLE", 1013, "50");
            QTimer::singleShot(30, [] {
                typeInto("SUBSAMPLE", 1015, "50");
                QTimer::singleShot(30, [] { press("SUBSAMPLE", 1); });
            });
        });
    });
    EXPECT_EQ(workspace_run_subsample(nullptr, &ws), 0);
    // Half of 8 by 6 is 4 by 3; half of three slices is 1.5, rounded up to 2.
    EXPECT_EQ(ns_image_width(&ws.volume), 4u);
    EXPECT_EQ(ns_image_height(&ws.volume), 3u);
    EXPECT_EQ(ns_image_length(&ws.volume), 2u);
    EXPECT_EQ(lastRecord(), "Subsample");
    EXPECT_FLOAT_EQ(workspace_voxel_info(&ws)->size.x, 1.0f);

    // 10 to 200 on the 8-bit scale is 160 to 3200 in a 12-bit volume.
    nstest::PrintedText printed;
    // The limits are entered on a scale of 256 steps while 12-bit data has 4096, which is where
    // the factor of 16 comes from.
    QTimer::singleShot(50, [] {
        typeInto("DYNAMIC_RANGE", 1154, "10");
        typeInto("DYNAMIC_RANGE", 1156, "200");
        QTimer::singleShot(30, [] { press("DYNAMIC_RANGE", 1); });
    });
    EXPECT_EQ(workspace_run_dynamic_range(nullptr, &ws), 0);
    EXPECT_EQ(ws.channel_min, 160.0f);
    EXPECT_EQ(ws.channel_max, 3200.0f);
    EXPECT_EQ(lastRecord(), "Dynamic Range");
    const std::string text = printed.take();
    EXPECT_NE(text.find("channel_min = 160.000000"), std::string::npos) << text;
    // A cancelled dialog runs nothing.
    const nssize before = records();
    // Button 2 cancels, where 1 accepted. The run returns 0 in both cases, so only the unchanged
    // record count tells them apart.
    QTimer::singleShot(50, [] { press("DYNAMIC_RANGE", 2); });
    EXPECT_EQ(workspace_run_dynamic_range(nullptr, &ws), 0);
    EXPECT_EQ(records(), before);
}

TEST_F(WorkspaceRuns, InPlaceOperationsLeaveTheirRecordsAndRunsRefuseWhatTheyCannotDo)
{
    fill<nsuint8>(NS_PIXEL_LUM_U8, 16, 12, 4, 40);
    // Pairs an operation with the name its record must carry. The calls capture the fixture, so
    // all of them work on the same volume, one after another.
    struct Op {
        std::function<nsint()> run;
        const char* record;
    } ops[] = {
        {[&] { return workspace_run_gamma(nullptr, &ws); }, "Gamma Correction"},
        {[&] { return workspace_run_flip(nullptr, &ws, 1); }, "Horizontal Flip"},
        {[&] { return workspace_run_blur(nullptr, &ws); }, "Blur"},
        {[&] { return workspace_run_blur_more(nullptr, &ws); }, "Blur More"},
        {[&] { return workspace_run_mp_filter(nullptr, &ws, 4, 2); }, "Invert - MP"},
    };
    nssize n = 0;
    for (const Op& op : ops) {
        EXPECT_EQ(op.run(), 0) << op.record;
        // Exactly one more record for each operation: neither a missing nor a doubled one passes.
        EXPECT_EQ(records(), ++n);
        EXPECT_EQ(lastRecord(), op.record);
    }

    // The automatic tracer refuses a seed outside the region and changes nothing.
    nstest::PrintedText printed;
    ws.roi.c1 = {2, 2, 0};
    // Only x is out of range, 1 against a region that now starts at 2. The applied region still
    // covers the whole volume and would accept this seed, so the refusal must come from ws.roi.
    workspace_set_seed(&ws, NsPoint3s{1, 5, 1});
    // A refusal also returns 0; the printed line and the empty model are what show it.
    EXPECT_EQ(workspace_run_graft(nullptr, &ws), 0);
    EXPECT_NE(printed.take().find("The SEED is outside of the R.O.I. Cant graft!"), std::string::npos);
    EXPECT_EQ(ns_model_num_vertices(workspace_filtered_model(&ws)), 0u);

    // Without a configuration the Sholl radii are 0 to 500000 in steps of 1.
    const WorkspaceRunConfig c = workspace_run_config(&ws, "/no/such/file");
    EXPECT_EQ(c.sholl_min_radius, 0.0);
    EXPECT_EQ(c.sholl_max_radius, 500000.0);
    EXPECT_EQ(c.sholl_radius_delta, 1.0);
    // The size falls back to the volume's own width, so resizing with untouched values would keep
    // it.
    EXPECT_EQ(c.resize_width, 16);
    EXPECT_EQ(c.gamma, 1.0);
}

// Opening images in a tracing window and closing them: TIFF stacks and a
// numbered series written by tifffile read plane for plane as tifffile reads
// them, the series question, the settings entry names, read errors, a
// sequence channel, and the window's state after opening and closing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMenu>
#include <QProgressDialog>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/app/tracingOpen.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/settings_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nsimagedir.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/alertHost.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// The fixture files (written once per test program) and the sha256 of each
// of their planes as tifffile reads them.
struct Fixtures {
    // Absolute and without a trailing slash, since path() puts the slash between it and a
    // fixture's name.
    std::string root;
    // Keyed by the path below root, such as "stacks/eight.tif". The hashes lie in slice order,
    // which is the order of the script's output lines.
    std::map<std::string, std::vector<std::string>> planes;
};

// The folder written, once a test has asked for the fixtures.
std::string g_madeRoot;

// The folder is made on the first call, and later calls return the same object. If the script
// prints nothing usable, planes stays empty and SetUp stops on that.
const Fixtures& fixtures()
{
    static Fixtures f;
    static const bool made = [] {
        // The process id keeps test programs running at the same time out of each other's folders.
        f.root = (fs::temp_directory_path() / ("tracer_open_" + std::to_string(::getpid()))).string();
        // A folder left behind by an earlier process with the same id would mix its files with the
        // new ones.
        fs::remove_all(f.root);
        fs::create_directories(f.root);
        const nstest::PythonRun run = nstest::runPython("tracer_stacks.py", {f.root});
        std::istringstream lines(run.out);
        std::string name, hash;
        int z = 0;
        // Each line holds a name, a plane number and a hash, parted by white space, so a fixture's
        // name must not contain a space. The number is read only to get past it; the hashes are
        // appended as they come.
        while (lines >> name >> z >> hash)
            f.planes[name].push_back(hash);
        // Kept apart from the fixtures so that the clean-up can ask for the folder without calling
        // fixtures(), which would write the files if no test had needed them.
        g_madeRoot = f.root;
        return true;
    }();
    (void)made;
    return f;
}

// The fixture files go when the test program's tests have run.
class RemoveFixtures : public ::testing::Environment {
public:
    void TearDown() override
    {
        // With an error code remove_all reports a failure there instead of throwing, so a file
        // that can't be removed doesn't fail the run.
        std::error_code ec;
        if (!g_madeRoot.empty())
            fs::remove_all(g_madeRoot, ec);
    }
};
// Registered while the program's statics are set up, before the tests run. GoogleTest owns the
// environment and deletes it, so it must not be deleted here.
const auto* const removeFixtures = ::testing::AddGlobalTestEnvironment(new RemoveFixtures);

// The sha256 of each slice of the volume.
std::vector<std::string> volumePlanes(const NsImage* volume)
{
    std::vector<std::string> out;
    // An 8-bit pixel takes one byte and any other type two, so a 12-bit plane is hashed in its
    // 16-bit storage. The count must match the slice exactly, or the hash differs from tifffile's.
    const nssize bytes = ns_image_width(volume) * ns_image_height(volume) *
                         (ns_image_pixel_type(volume) == NS_PIXEL_LUM_U8 ? 1 : 2);
    // A closed volume has length 0 and gives an empty list.
    for (nssize z = 0; z < ns_image_length(volume); ++z)
        out.push_back(kdtest::sha256Hex(ns_image_slice(const_cast<NsImage*>(volume), z), bytes));
    return out;
}

// A sequence channel: planes of a frame made here, with a name and a calibration.
class MadeSequence : public nstest::StubHostImage {
public:
    // Three different sizes, so that a swapped axis shows in the comparison. A plane has 77 pixels
    // and a frame 231.
    static constexpr nssize W = 11, H = 7, Z = 3;
    std::vector<nsuint16> pixels = std::vector<nsuint16>(2 * W * H * Z);  // two frames
    MadeSequence()
    {
        // The values stay below 3000, in keeping with maxOfFrame. The frames differ: the first
        // begins with 0, the second at index 231 with 8547 % 3000 = 2547, so reading the wrong
        // frame is noticed.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = nsuint16((i * 37) % 3000);
    }
    nssize width() override { return W; }
    nssize height() override { return H; }
    nssize zCount() override { return Z; }
    int fileDepth() override { return 16; }
    int bytesPerPixel() override { return 2; }
    const void* slicePixels(nsint64 frame, nsint64, nsint64 z) override
    {
        // The planes of a frame lie together, and the channel is ignored. Frame 1, z 2 starts at
        // (1 * 3 + 2) * 77 = pixel 385. The pointer reaches into pixels and is good only as long
        // as this object lives.
        return pixels.data() + (std::size_t(frame) * Z + std::size_t(z)) * W * H;
    }
    double maxOfFrame(nsint64, nsint64) override { return 2999; }
    std::string name() override { return "made.seq"; }
    bool calibration(double& x, double& y, double& z) override
    {
        // A different size for each axis, so that a mix-up between them can't pass.
        x = 0.25, y = 0.5, z = 2.0;
        return true;
    }
};

// Gives each test a fresh window whose file panel and alerts are answered by script. Answers must
// be queued before the command that asks for them, because the command runs to its end inside the
// call.
class TracingOpen : public ::testing::Test {
protected:
    windowT* w = nullptr;
    NeuronTracerDisplayWindow* c = nullptr;
    kv::ScriptedPanelHost panels;
    // The host that was current before the test; TearDown puts it back because panels dies with
    // the fixture.
    kv::PanelHost* keptPanels = nullptr;
    // Shared by the whole program, so its records and answers are cleared both before and after a
    // test.
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();

    void SetUp() override
    {
        // A skip here leaves w null. The test's body doesn't run, but TearDown still does.
        if (!nstest::pythonHas("tifffile"))
            GTEST_SKIP() << "tifffile is needed for the fixtures";
        ASSERT_FALSE(fixtures().planes.empty());
        ASSERT_EQ(startTracingLibrary(), 0);
        // The support folder with its settings file, as the first window of the program has it.
        app_startup();
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        keptPanels = kv::PanelHost::setCurrent(&panels);
        alerts.setEcho(false);
        alerts.clear();
        w = new windowT;
        c = new NeuronTracerDisplayWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        c->widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->widget()));
        c->acquireControl();
    }
    void TearDown() override
    {
        // w is null only when SetUp ended before it replaced the panel host, so there is nothing
        // to put back.
        if (!w)
            return;
        // Projections are stopped while the window and its workspace still exist.
        workspace_stop_projections(nullptr);
        delete w;
        kv::qt::testing::pumpEvents(10);
        kv::PanelHost::setCurrent(keptPanels);
        alerts.clear();
    }
    std::string path(const std::string& name) { return fixtures().root + "/" + name; }
    // Open... with the file chosen in the panel.
    void openFile(const std::string& name)
    {
        panels.choose(path(name));
        c->acquireControl();
        // Sent straight to the command dispatch, which also opens a file while the menu's Open...
        // item is disabled because an image is open.
        app_command(40001, 0);
        c->acquireControl();
    }
    tagMainWindow* record() { return c->mainWindowRec(); }
    // Points into the workspace, so it isn't null after a close; an empty volume shows by its
    // length of 0.
    const NsImage* volume() { return &c->workspace()->volume; }
    std::string title() { return c->widget()->windowTitle().toStdString(); }
    bool enabled(nsint32 tag) { return c->getMenuItem(tag)->isEnabled(); }
};

} // namespace

// Works on strings alone and needs neither the window nor the fixture files.
TEST(TracingEntryNames, DigitsAtTheSeriesPositionBecomeOneZero)
{
    struct Case {
        const char* path;
        // Counted from the start of the file name, not of the path. In cell_007.tif position 5 is
        // the first digit, and the run 007 becomes a single 0. Where no digit stands at the
        // position a 0 is put in, and a position past the end adds it at the end.
        std::size_t position;
        const char* entry;
    };
    const Case cases[] = {
        {"/data/cells/cell_007.tif", 5, "/data/cells/cell_0.tif"},
        {"/data/lone.tif", 0, "/data/0lone.tif"},
        {"/data/a[1].tif", 0, "/data/0a_1_.tif"},
        {"/data/12.tif", 0, "/data/0.tif"},
        {"plain.tif", 0, "0plain.tif"},
        {"/d/x.tif", 40, "/d/x.tif0"},
    };
    for (const Case& k : cases) {
        char out[1024];
        make_settings_entry_name(k.path, k.position, out, sizeof out);
        EXPECT_STREQ(out, k.entry) << k.path;
    }
    // Room for five characters and the closing zero, so the entry /data/0lone.tif is cut to /data
    // and still ends properly.
    char small[6];
    make_settings_entry_name("/data/lone.tif", 0, small, sizeof small);
    EXPECT_STREQ(small, "/data");
}

TEST_F(TracingOpen, StacksOpenAsTifffileReadsThemIntoAWindowThatWorks)
{
    struct Case {
        const char* name;
        NsPixelType type;
        // Whether menu item 40104 is enabled for the image, which holds for the 8-bit stack only.
        bool brightness;
    };
    const Case cases[] = {{"stacks/eight.tif", NS_PIXEL_LUM_U8, true},
                          {"stacks/sixteen.tif", NS_PIXEL_LUM_U16, false},
                          {"stacks/twelve.tif", NS_PIXEL_LUM_U12, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // From the second case on, this opens over the image of the case before, without a close
        // between them.
        openFile(k.name);
        // No series question for a file of no series.
        EXPECT_TRUE(alerts.records().empty()) << alerts.records().front().request.message;
        ASSERT_TRUE(tracing_image_open(record()));
        EXPECT_EQ(ns_image_pixel_type(volume()), k.type);
        EXPECT_EQ(volumePlanes(volume()), fixtures().planes.at(k.name));
        EXPECT_EQ(title(), path(k.name) + " - NeuronTracer");
        // With no series the 0 goes before the whole name: stacks/eight.tif has the entry
        // stacks/0eight.tif.
        EXPECT_EQ(std::string(record()->entryName),
                  path("stacks/0") + fs::path(k.name).filename().string());
        EXPECT_EQ(record()->folder, path("stacks"));
        // Track on XY, the menus of an open image.
        EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
        EXPECT_TRUE(c->IsMenuItemChecked(40006));
        EXPECT_EQ(record()->display, DISPLAY_VIEW_XY);
        EXPECT_EQ(display_window_current()->view, DISPLAY_VIEW_XY);
        EXPECT_EQ(enabled(40104), k.brightness);
        EXPECT_FALSE(enabled(40001));
        EXPECT_TRUE(enabled(40002));
        EXPECT_TRUE(enabled(40013));
        EXPECT_FALSE(enabled(40248)) << "Select All under Track, which selects nothing";
        // The panel started in the folder of the file opened before.
        ASSERT_FALSE(panels.seen().empty());
        // The first request of this test has no earlier file to take a folder from, so the folder
        // is checked from the second one on.
        if (panels.seen().size() > 1) {
            EXPECT_EQ(panels.seen().back().directory.value_or(""), path("stacks"));
        }
        // Open... is disabled in the menu; the next case opens through the dispatch.
    }
    // The process's working directory never moved.
    EXPECT_NE(fs::current_path().string(), path("stacks"));
}

TEST_F(TracingOpen, TheSeriesQuestionNamesFirstAndLastFileAndYesReadsThemAll)
{
    alerts.pushResponse(kv::kAlertFirstButtonReturn);  // Yes
    openFile("cells/cell_007.tif");
    auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message, "Series detected.\n\nWould you like to open ALL files cell_001.tif ... "
                                          "cell_012.tif\ninstead of just file cell_007.tif?");
    EXPECT_EQ(records[0].request.title, "NeuronTracer");
    EXPECT_EQ(records[0].request.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    std::vector<std::string> expected;
    // Each file of the series has one plane, so the volume must hold twelve slices in the order of
    // the file numbers, even though file 7 was the one chosen.
    for (int i = 1; i <= 12; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "cells/cell_%03d.tif", i);
        expected.push_back(fixtures().planes.at(name).front());
    }
    EXPECT_EQ(volumePlanes(volume()), expected);
    EXPECT_EQ(std::string(record()->entryName), path("cells/cell_0.tif"));

    // Cancelling the question keeps the series open as it was.
    alerts.clear();
    // The answers count up from the first button in the order Yes, No, Cancel, so + 2 is Cancel
    // and + 1 below is No.
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 2);
    const std::string before = title();
    openFile("cells/cell_003.tif");
    EXPECT_EQ(title(), before);
    EXPECT_EQ(ns_image_length(volume()), 12u);

    // No reads the chosen file alone, under the series' entry.
    alerts.clear();
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    openFile("cells/cell_007.tif");
    EXPECT_EQ(volumePlanes(volume()), fixtures().planes.at("cells/cell_007.tif"));
    EXPECT_EQ(std::string(record()->entryName), path("cells/cell_0.tif"));
}

TEST_F(TracingOpen, BracketsInTheNameBecomeUnderscoresOfTheEntry)
{
    openFile("brackets/a[1].tif");
    EXPECT_TRUE(alerts.records().empty());
    EXPECT_EQ(std::string(record()->entryName), path("brackets/0a_1_.tif"));
    EXPECT_EQ(volumePlanes(volume()), fixtures().planes.at("brackets/a[1].tif"));
}

TEST_F(TracingOpen, AFileOfAnUnknownFormatShowsErrorSixAndOpensNothing)
{
    // Cleared first so that the zero checked below comes from this opening and not from an earlier
    // test.
    app_set_last_error(0);
    openFile("stacks/notes.txt");
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message, "A file was a format not currently supported");
    EXPECT_EQ(records[0].request.title, "NeuronTracer");
    EXPECT_EQ(records[0].request.style, 2);
    EXPECT_EQ(app_last_error(), 0);
    EXPECT_FALSE(tracing_image_open(record()));
    EXPECT_EQ(title(), "NeuronTracer");
}

TEST_F(TracingOpen, CloseEmptiesTheWindowAndLeavesOpenEnabled)
{
    openFile("stacks/eight.tif");
    ASSERT_TRUE(tracing_image_open(record()));
    app_command(40002, 0);
    EXPECT_FALSE(tracing_image_open(record()));
    EXPECT_EQ(display_window_current()->workspace, nullptr);
    EXPECT_EQ(ns_image_length(volume()), 0u);
    EXPECT_EQ(title(), "NeuronTracer");
    EXPECT_EQ(display_window_mouse_mode(), -1);
    EXPECT_TRUE(enabled(40001));
    EXPECT_TRUE(enabled(40035));
    EXPECT_FALSE(enabled(40002));
    EXPECT_FALSE(enabled(40013));
    EXPECT_FALSE(c->IsMenuItemChecked(40006));
    // No tool and no display button stays down.
    for (nsint i = 0; i < kToolButtonCount; ++i)
        if (kv::host::View* b = tool_button_view(record(), i)) {
            // A button the window doesn't have gives a null view and is passed over by the
            // condition above.
            EXPECT_EQ(kv::host::dialogHost()->state(b), 0) << i;
        }
    // A menu choice that needs an image does nothing now.
    c->menuItem(40005);
    EXPECT_EQ(display_window_mouse_mode(), -1);
    // Open... works again from the menu.
    panels.choose(path("stacks/sixteen.tif"));
    c->menuItem(40001);
    EXPECT_EQ(volumePlanes(volume()), fixtures().planes.at("stacks/sixteen.tif"));
}

TEST_F(TracingOpen, ASequenceChannelOpensWithItsFrameCalibrationAndTitle)
{
    MadeSequence seq;
    // Frame and channel count from 0 here and from 1 in the title, so frame 1, channel 0 reads
    // "fr2 ch1".
    open_image(&seq, 1, 0);
    c->acquireControl();
    ASSERT_TRUE(tracing_image_open(record()));
    EXPECT_EQ(title(), "made.seq fr2 ch1 - NeuronTracer");
    ASSERT_EQ(ns_image_length(volume()), MadeSequence::Z);
    const nssize plane = MadeSequence::W * MadeSequence::H;
    for (nssize z = 0; z < MadeSequence::Z; ++z)
        EXPECT_EQ(std::memcmp(ns_image_slice(const_cast<NsImage*>(volume()), z), seq.slicePixels(1, 0, nsint64(z)),
                              plane * 2),
                  0)
            << z;
    const NsVoxelInfo* v = workspace_voxel_info(c->workspace());
    EXPECT_FLOAT_EQ(v->size.x, 0.25f);
    EXPECT_FLOAT_EQ(v->size.y, 0.5f);
    EXPECT_FLOAT_EQ(v->size.z, 2.0f);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    EXPECT_EQ(c->workspace()->host_frame, 1);
}

// A sequence channel's settings entry is named after the sequence's file, or
// its name when it has none, never after the empty image path.
TEST_F(TracingOpen, ASequenceChannelsSettingsEntryIsNamedAfterTheSequence)
{
    class SavedSequence : public MadeSequence {
    public:
        std::string path;
        std::string filePath() override { return path; }
    };
    // The 3 in slice3 stays, as the 0 is put before the name and no digits are replaced. An empty
    // file path falls back to name(), which has no folder.
    const struct {
        const char* file;
        const char* entry;
    } cases[] = {
        {"/data/exp1/slice3.dts", "/data/exp1/0slice3.dts"},
        {"", "0made.seq"},
    };
    for (const auto& k : cases) {
        SavedSequence seq;
        seq.path = k.file;
        open_image(&seq, 0, 0);
        c->acquireControl();
        ASSERT_TRUE(tracing_image_open(record()));
        EXPECT_EQ(std::string(record()->entryName), k.entry);
        // Closed while seq is still alive, so the next pass starts with an empty window.
        close_image();
    }
}

TEST_F(TracingOpen, TheFileMenuOpenOverTheViewTakesItsOwnClicks)
{
    QMenu* file = c->menu(0);
    QAction* open = c->getMenuItem(40001);
    ASSERT_NE(open, nullptr);
    // Enabled by hand, since a click on a disabled item would trigger nothing.
    open->setEnabled(true);
    panels.choose(path("stacks/eight.tif"));
    // popup() returns at once, where exec() would wait for a choice and the test could not go on
    // to click.
    file->popup(c->mainView()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    const QPoint at = file->actionGeometry(open).center();
    QTest::mouseMove(file, at);
    QTest::mouseClick(file, Qt::LeftButton, {}, at);
    kv::qt::testing::pumpEvents(10);
    c->acquireControl();
    EXPECT_TRUE(tracing_image_open(record()));
    EXPECT_EQ(title(), path("stacks/eight.tif") + " - NeuronTracer");
}

TEST_F(TracingOpen, TheProgressDialogIsFedOnTheMainThreadOnly)
{
    c->beginProgressSheet();
    QProgressDialog* sheet = c->progressSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A worker's progress reaches the dialog only when the main queue runs it.
    std::thread worker([&] {
        c->updateProgress(40);
        c->setProgressTitle("Reading file...");
    });
    // Both calls have been made once the worker is joined. The dialog still shows 0, as nothing
    // has run the main queue yet.
    worker.join();
    EXPECT_EQ(sheet->value(), 0);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(sheet->value(), 40);
    EXPECT_EQ(sheet->labelText().toStdString(), "Reading file...");
    EXPECT_FALSE(c->wasProgressCancelled());
    ASSERT_NE(c->progressCancel(), nullptr);
    c->progressCancel()->click();
    EXPECT_TRUE(c->wasProgressCancelled());
    c->endProgressSheet();
    c->beginProgressSheet();
    // A new sheet starts without the cancel of the one before.
    EXPECT_FALSE(c->wasProgressCancelled());
    c->endProgressSheet();
}

TEST_F(TracingOpen, ImageInformationLinesKeepOneLinePerKeyWithTabsAsSpaces)
{
    openFile("stacks/eight.tif");
    NsList* lines = workspace_info_lines(c->workspace());
    // Opening the stack may have added lines of its own, so the new ones are counted from here.
    const nssize before = ns_list_size(lines);
    app_add_image_info_line("ARTIST:\n", "a\tb");
    // The key is already there, so this line is dropped and the first value stays. The null value
    // after it adds no line either, which leaves one new line of the three calls.
    app_add_image_info_line("ARTIST:\n", "someone else");
    app_add_image_info_line("MODEL:\n", nullptr);
    ASSERT_EQ(ns_list_size(lines), before + 1);
    const auto* last = static_cast<const char*>(ns_list_iter_get_object(ns_list_rev_begin(lines)));
    EXPECT_STREQ(last, "ARTIST:\na   b");
}

TEST_F(TracingOpen, AnotherFrameOpensInTrackAndTheEarlierToolLetsGo)
{
    MadeSequence seq;
    open_image(&seq, 0, 0);
    c->acquireControl();
    app_command(40093, 0);  // Seed
    ASSERT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    app_command(40041, 0);  // XZ
    // Opened without closing the first frame, so the Seed tool and the XZ display are still on
    // when the new image arrives.
    open_image(&seq, 1, 0);
    c->acquireControl();
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    EXPECT_FALSE(c->IsMenuItemChecked(40093));
    EXPECT_TRUE(c->IsMenuItemChecked(40006));
    EXPECT_TRUE(c->IsMenuItemChecked(40039));
    EXPECT_FALSE(c->IsMenuItemChecked(40041));
    for (nsint i = 0; i < kToolButtonCount; ++i)
        if (kv::host::View* b = tool_button_view(record(), i)) {
            // Button 1 is Track and button 8 the XY display; those two must be down and the others
            // up.
            EXPECT_EQ(kv::host::dialogHost()->state(b), i == 1 || i == 8 ? 1 : 0) << i;
        }
}

TEST_F(TracingOpen, SettingsComeBackUnderTheImagesEntryAndTheSeriesSharesOne)
{
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // No: cell_003 alone
    openFile("cells/cell_003.tif");
    // A copy, so the workspace's own settings change only through store_settings.
    NsSettings changed = c->workspace()->settings;
    ns_voxel_info(&changed.voxel_info, 0.3f, 0.3f, 0.7f);
    // Stored under the open image's entry, which is cells/cell_0.tif although cell_003.tif alone
    // was read. cell_007.tif leads to the same entry and finds the 0.7.
    store_settings(&changed);
    app_command(40002, 0);
    // Another file of the series opens with them; a file of its own without.
    alerts.clear();
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    openFile("cells/cell_007.tif");
    EXPECT_FLOAT_EQ(workspace_voxel_info(c->workspace())->size.z, 0.7f);
    app_command(40002, 0);
    openFile("stacks/sixteen.tif");
    // This file's entry is stacks/0sixteen.tif, so the depth stored for the series must not appear
    // here.
    EXPECT_NE(workspace_voxel_info(c->workspace())->size.z, 0.7f);
}

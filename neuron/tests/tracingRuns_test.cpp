// The tracing runs and result tables of a tracing window on the offscreen
// host, over a Y-shaped tube: Build Neurites from a seed (refused on the
// background, one run at a time, waited for at close), Convert Measurements,
// the spines, labeling and measurement tables read back by numpy, and the
// delete and selection commands by tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/app/tracingTables.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

// Voxel counts of the default volume, which SetUp paints and the stub image of the intensity test
// reuses. The dendrite test replaces the volume and brings its own sizes.
constexpr int W = 64, H = 64, L = 16;

// Distance of (x, y, z) from the Y: a trunk from (4, 32) to (30, 32) forking
// to (58, 12) and (58, 52), all in the plane z = 8.
double distanceToY(int x, int y, int z)
{
    // Each row is one segment as x0, y0, x1, y1. The second and third both start at (30, 32),
    // where the trunk ends, so the three are connected.
    static const double lines[3][4] = {{4, 32, 30, 32}, {30, 32, 58, 12}, {30, 32, 58, 52}};
    double best = 1e9;
    for (const auto& l : lines) {
        const double dx = l[2] - l[0], dy = l[3] - l[1];
        // t is the foot of the perpendicular as a fraction of the segment, clamped so that past an
        // end the distance is taken to the end point itself. For (17, 34, 8) on the trunk, t = 13
        // * 26 / 676 = 0.5, the closest point is (17, 32, 8) and the distance is 2.
        const double t = std::clamp(((x - l[0]) * dx + (y - l[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        const double px = l[0] + t * dx - x, py = l[1] + t * dy - y, pz = 8.0 - z;
        best = std::min(best, std::sqrt(px * px + py * py + pz * pz));
    }
    return best;
}

// Gives each test a shown tracer window with a painted volume, scripted file panels and recorded
// alerts. Tests issue menu commands by tag and then inspect the workspace, the printed text, the
// files and the alerts. A tracing run goes on after its command returns, so a test calls
// finishRuns before it checks a run's result, unless the waiting itself is under test.
class TracingRuns : public ::testing::Test {
protected:
    // TearDown deletes w and not c, which loadNibWindow was given as the window's controller.
    windowT* w = nullptr;
    NeuronTracerDisplayWindow* c = nullptr;
    // Taken once in SetUp. The Close command gives the window another workspace, so after it a
    // test has to ask c->workspace() and must not follow this handle or use the helpers built on
    // it.
    HWorkspace ws = nullptr;
    kv::ScriptedPanelHost panels;
    // The host that was current before the test. It must be put back in TearDown because panels is
    // a member and dies with the fixture.
    kv::PanelHost* keptPanels = nullptr;
    // One host shared by the whole process, so its records are cleared both before and after a
    // test; otherwise the counts of alerts would include those of an earlier test.
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kdtest::TempFolder temp;

    // The order matters: the Qt host and the dialog host exist before a window is made, and the
    // interface directory is set before loadNibWindow reads from it. An ASSERT that fails here
    // keeps the test body from running, though gtest still calls TearDown.
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
        w = new windowT;
        c = new NeuronTracerDisplayWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        c->widget()->resize(420, 360);
        c->widget()->show();
        ws = c->workspace();
        // The volume is painted in memory and not opened from a file, so the regions, voxel size,
        // projections and average intensity are all set by hand below.
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, W, H, L, 1), NS_NO_ERROR);
        double sum = 0;
        for (int z = 0; z < L; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // A tube of radius 2.5 at 200 over a background of 10. On the trunk at x = 17
                    // in the plane z = 8, y = 34 is 2 from the axis and bright, while y = 35 is 3
                    // away and dark.
                    const nsuint8 v = distanceToY(x, y, z) <= 2.5 ? 200 : 10;
                    static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z)))[y * W + x] = v;
                    sum += v;
                }
        // Both corners belong to the region, hence the minus one: x runs from 0 to 63.
        ws->roi.c1 = {0, 0, 0};
        ws->roi.c2 = {W - 1, H - 1, L - 1};
        ws->applied_roi = ws->roi;
        // With a spacing of 1 on every axis, voxel indices and model positions are the same
        // numbers, which lets the tests compare traced positions directly with the drawn Y.
        ns_voxel_info(workspace_voxel_info(ws), 1, 1, 1);
        ASSERT_EQ(workspace_allocate_projections(ws), NS_NO_ERROR);
        ws->average_intensity = sum / (W * H * L);
        ws->aabbox_scalar = 3;
        ws->min_window = 7;
        ws->use_2d_sampling = 0;
        // The options are global to the process, so they go back to their defaults here and again
        // in TearDown, and a change made for one test does not reach the next.
        app_options() = AppOptions{};
        app_options().jitter_z = 0;
        // app_command and build_neurites are given no window, so this one takes control before any
        // test issues a command.
        c->acquireControl();
        keptPanels = kv::PanelHost::setCurrent(&panels);
        alerts.setEcho(false);
        alerts.clear();
    }
    void TearDown() override
    {
        // Comes first: a run still under way works on the workspace of the window that is deleted
        // below.
        finishRuns();
        kv::PanelHost::setCurrent(keptPanels);
        alerts.clear();
        app_options() = AppOptions{};
        delete w;
        // Lets events left over from deleting the window run before the next test builds its own.
        kv::qt::testing::pumpEvents(10);
    }
    // Until the run's completion has run on the main thread.
    void finishRuns()
    {
        // The bound keeps a stuck run from hanging the program. After 4000 rounds the loop gives
        // up without failing, so a test that depends on the end also checks tracing_run_under_way
        // itself.
        for (int i = 0; i < 4000 && tracing_run_under_way(); ++i)
            kv::qt::testing::pumpEvents(5);
        // One more round after the flag has dropped, which also means that events are pumped when
        // no run was started at all.
        kv::qt::testing::pumpEvents(5);
    }
    NsModel* filtered() { return workspace_filtered_model(ws); }
    NsSampler* sampler() { return workspace_sampler(ws); }
    // The value travels as an unsigned 64-bit number, so mode(-1) is sent with all bits set.
    void mode(nsint m) { c->SendMessage(DISPLAY_MSG_SET_MOUSE_MODE, 0, nsuint64(nsint64(m))); }
    // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. The same holds for addSpine, while addSample and addChain are
    // void and can use ASSERT.
    nsmodelvertex addVertex(NsModel* m, NsPoint3f p, nsfloat r)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(m, &v), NS_NO_ERROR);
        ns_model_vertex(v)->position = p;
        ns_model_vertex(v)->radius = r;
        return v;
    }
    // A failed ASSERT here ends this helper and not the calling test. The radius is half of what
    // the measurement table prints as WIDTH: 0.5 is written as 1.
    void addSample(NsPoint3f centre, nsfloat radius)
    {
        nssample s;
        ASSERT_EQ(ns_sampler_add(sampler(), &s), NS_NO_ERROR);
        ns_sample(s)->center = ns_sample(s)->position = centre;
        ns_sample(s)->radius = radius;
        ns_sample(s)->length = 1;
    }
    // Three vertices 10 micrometres apart along x, joined in a chain with its origin.
    void addChain()
    {
        NsModel* m = filtered();
        nsmodelvertex a = addVertex(m, {0, 0, 0}, 1), b = addVertex(m, {10, 0, 0}, 1), d = addVertex(m, {20, 0, 0}, 1);
        ASSERT_EQ(ns_model_vertex_add_edge(a, b, nullptr, nullptr), NS_NO_ERROR);
        ASSERT_EQ(ns_model_vertex_add_edge(b, d, nullptr, nullptr), NS_NO_ERROR);
        // Follows both edges, so that the three vertices already form one connected tree when the
        // origins are made.
        ASSERT_EQ(ns_model_create_origins(m, nullptr), NS_NO_ERROR);
    }
    nsspine addSpine(NsPoint3f p)
    {
        nsspine s;
        EXPECT_EQ(ns_model_spines_add(filtered(), &s, NS_TRUE), NS_NO_ERROR);
        ns_spine_set_position(s, &p);
        return s;
    }
    std::string path(const char* name) { return temp.path(name); }
};

// Counts occurrences of what in text. The search resumes one character after each match, so
// overlapping matches count too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(TracingRuns, BuildNeuritesNeedsContrastAtTheSeed)
{
    nstest::PrintedText printed;
    // The closest point of the Y is (10, 32, 8), 23 away in y and 5 in z, about 23.5 in all, so
    // the voxels around this seed are uniformly 10 and offer no contrast.
    workspace_set_seed(ws, NsPoint3s{10, 55, 3});  // background
    app_command(40008, 0);
    EXPECT_FALSE(tracing_run_under_way());
    kv::qt::testing::pumpEvents(5);
    EXPECT_NE(printed.take().find("not enough contrast to obtain sample to begin grafting"), std::string::npos);
    // Both the raw and the filtered model are checked, and the sampler too: a refused start must
    // leave no vertex and no trial sample behind.
    EXPECT_EQ(ns_model_num_vertices(filtered()), 0u);
    EXPECT_EQ(ns_model_num_vertices(workspace_raw_model(ws)), 0u);
    EXPECT_EQ(ns_sampler_size(sampler()), 0u);
    // Without a volume neither run starts.
    ns_image_clear(&ws->volume);
    // Build Neurites and Build Spines in turn, now that the volume has been cleared.
    for (nsint32 tag : {40008, 40080}) {
        app_command(tag, 0);
        EXPECT_FALSE(tracing_run_under_way()) << tag;
    }
}

TEST_F(TracingRuns, BuildNeuritesTracesTheYOnceFromItsSeed)
{
    nstest::PrintedText printed;
    workspace_set_seed(ws, NsPoint3s{6, 32, 8});
    // A second start while the first runs is refused.
    app_command(40008, 0);
    // No events are pumped between the two commands, and a run's completion needs the main thread,
    // so the first run is sure to be still under way when the second command arrives.
    EXPECT_TRUE(tracing_run_under_way());
    app_command(40008, 0);
    finishRuns();
    ASSERT_FALSE(tracing_run_under_way());
    const std::string text = printed.take();
    // One occurrence of each line shows that the second command was turned away before it measured
    // thresholds or began to graft.
    EXPECT_EQ(count(text, "GRAFTING FIRST-THRESHOLD = "), 1u) << text;
    EXPECT_EQ(count(text, "GRAFTING FIRST-CONTRAST  = "), 1u);
    EXPECT_EQ(count(text, "ABOUT TO GRAFT!!!"), 1u);
    // The first sample only gave the thresholds: the sampler is empty again.
    EXPECT_EQ(ns_sampler_size(sampler()), 0u);
    // The threshold has to fall strictly between the background's 10 and the tube's 200, or it
    // could not tell them apart.
    EXPECT_GT(ws->graft_value_a, 10.0f);
    EXPECT_LT(ws->graft_value_a, 200.0f);
    // One tree from the seed with one fork whose tips reach both branches' ends.
    NsModel* m = filtered();
    ASSERT_GT(ns_model_num_vertices(m), 3u);
    EXPECT_EQ(ns_model_label_conn_comps(m), 1u);
    nssize forks = 0;
    bool upper = false, lower = false, nearSeed = false;
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
        const NsPoint3f& p = ns_model_vertex(v)->position;
        // Adds 1 for a vertex with three or more edges. A vertex along a branch has two and a tip
        // has one, so a clean Y gives exactly one fork.
        forks += ns_model_vertex_num_edges(v) >= 3;
        // The branches end at (58, 12) and (58, 52). At x = 48 their axes are at about y = 19 and
        // y = 45, so these boxes are reached only by a trace that covers the last third of each
        // branch.
        upper = upper || (p.x > 48 && p.y < 24);
        lower = lower || (p.x > 48 && p.y > 40);
        nearSeed = nearSeed || (p.x < 12 && std::fabs(p.y - 32) < 3);
    }
    EXPECT_EQ(forks, 1u);
    EXPECT_TRUE(upper && lower && nearSeed);
    // The progress sheet is hidden again.
    EXPECT_FALSE(c->progressSheet()->isVisible());
}

// Run > Build Spines reads its constants from the tracer's configuration file:
// the one the program installs runs the analysis; one without them tells the
// user in the window and runs nothing.
TEST_F(TracingRuns, BuildSpinesTakesTheConfigurationsConstantsOrSaysTheyAreMissing)
{
    nstest::ConfigText installed(nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config"));
    if (!installed.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    addChain();
    {
        nstest::PrintedText printed;
        app_command(40080, 0);
        finishRuns();
        const std::string text = printed.take();
        EXPECT_EQ(text.find(NS_SPINES_MISSING_CONSTANTS), std::string::npos) << text;
        // The printed constant shows that the analysis really ran with values read from the
        // installed file, which the absence of an error alone would not prove.
        EXPECT_NE(text.find("merge_value               = 0.500000"), std::string::npos) << text;
        EXPECT_TRUE(alerts.records().empty());
    }
    // Added after the successful run, as a marker: the count of 1 at the end holds only if the two
    // refused runs leave existing spines alone.
    nsspine kept = addSpine({10, 1, 0});
    (void)kept;
    {
        nstest::ConfigText bare("[cpu]\ncount=1\n");
        app_command(40080, 0);
        EXPECT_FALSE(tracing_run_under_way());
        finishRuns();
    }
    {
        // A constant that is no value of its kind is refused the same way,
        // the sentence naming it.
        std::string text = nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config");
        // 16 is the length of "axis_smoothing=1", so just that key and its value are swapped. If
        // the installed file no longer held this text, find would return npos and replace would
        // throw std::out_of_range.
        text.replace(text.find("axis_smoothing=1"), 16, "axis_smoothing=1e30");
        nstest::ConfigText damaged(text);
        app_command(40080, 0);
        EXPECT_FALSE(tracing_run_under_way());
        finishRuns();
    }
    const auto records = alerts.records();
    // One alert for each refused run, in order: the missing constants first, then the damaged one.
    // The successful run was checked above to have raised none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].request.message, NS_SPINES_MISSING_CONSTANTS);
    EXPECT_EQ(records[0].request.title, "NeuronTracer");
    // The sentence is checked in two pieces around the line number, so that adding or removing
    // lines in the installed configuration does not break the test.
    EXPECT_NE(records[1].request.message.find("The spine constant \"axis_smoothing\" on line "), std::string::npos)
        << records[1].request.message;
    EXPECT_NE(records[1].request.message.find(" is 1e30: it must be a whole number from -2147483648 to 2147483647."),
              std::string::npos)
        << records[1].request.message;
    EXPECT_EQ(records[1].request.title, "NeuronTracer");
    // The spines found before stay.
    EXPECT_EQ(ns_model_num_spines(filtered()), 1u);
}

TEST_F(TracingRuns, ClosingTheWindowWaitsForTheRun)
{
    workspace_set_seed(ws, NsPoint3s{6, 32, 8});
    build_neurites();
    ASSERT_TRUE(tracing_run_under_way());
    c->window()->close();  // by the program: no question
    // The worker has ended: the traced model is complete when the window's data is stored.
    EXPECT_FALSE(ns_model_is_grafting(workspace_raw_model(ws)));
    // The test pumps no events between the close and these checks, so the vertices can be here
    // only because closing waited for the run and took over its result.
    EXPECT_GT(ns_model_num_vertices(filtered()), 0u);
}

TEST_F(TracingRuns, CloseWaitsForTheRunBeforeTheWorkspaceGoes)
{
    workspace_set_seed(ws, NsPoint3s{6, 32, 8});
    build_neurites();
    ASSERT_TRUE(tracing_run_under_way());
    // The run works on the workspace Close releases: Close returns after it.
    app_command(40002, 0);
    // Compares the handles without following ws, which the command has released.
    EXPECT_NE(c->workspace(), ws);
    EXPECT_EQ(ns_image_length(&c->workspace()->volume), 0u);
    // Events still queued from the run are delivered now, when the workspace they came from is
    // gone; the window must still show the plain title of an empty one.
    finishRuns();
    EXPECT_FALSE(tracing_run_under_way());
    EXPECT_EQ(c->window()->title(), "NeuronTracer");
}

TEST_F(TracingRuns, ConvertMeasurementsJoinsTheNewSegmentToTheOneSelectedVertex)
{
    NsModel* m = filtered();
    // Nothing to convert: nothing changes.
    nsmodelvertex a = addVertex(m, {5, 5, 5}, 1);
    ASSERT_EQ(ns_model_create_origins(m, nullptr), NS_NO_ERROR);
    // Convert Measurements with an empty sampler.
    app_command(40236, 0);
    EXPECT_EQ(ns_model_num_vertices(m), 1u);
    EXPECT_EQ(ns_model_num_edges(m), 0u);

    // Without a selected vertex the segment stays a tree of its own.
    addSample({20, 20, 5}, 1);
    addSample({30, 20, 5}, 1);
    app_command(40236, 0);
    EXPECT_EQ(ns_sampler_size(sampler()), 0u);
    // The lone vertex plus one vertex for each of the two samples makes 3, in two trees: the lone
    // vertex and the new segment. The samples themselves are used up.
    EXPECT_EQ(ns_model_num_vertices(m), 3u);
    EXPECT_EQ(ns_model_label_conn_comps(m), 2u);

    // The converted segment comes selected; with one other vertex selected
    // instead, the first converted vertex is joined to it.
    EXPECT_FALSE(ns_model_vertex_is_selected(a));
    // Relies on the order of the vertex list, in which the converted vertices follow the one added
    // by hand.
    EXPECT_TRUE(ns_model_vertex_is_selected(ns_model_vertex_next(a)));
    // The first segment is still selected from its own conversion. Clearing everything first
    // leaves a as the single selected vertex, which is the condition for joining.
    ns_model_select_all(m, NS_FALSE);
    ns_model_vertex_set_selected(a, NS_TRUE);
    addSample({10, 40, 5}, 1);
    addSample({20, 40, 5}, 1);
    app_command(40236, 0);
    EXPECT_EQ(ns_model_num_vertices(m), 5u);
    // Five vertices but still two trees: a with the second segment, and the first segment on its
    // own. Without the join there would be three.
    EXPECT_EQ(ns_model_label_conn_comps(m), 2u);
    EXPECT_FALSE(ns_model_vertex_is_selected(a));
    ASSERT_EQ(ns_model_vertex_num_edges(a), 1u);
    // The far end of a's one edge must be the first sample added, (10, 40, 5), and not the second
    // at (20, 40, 5).
    const NsPoint3f& joined = ns_model_vertex(ns_model_edge_dest(ns_model_vertex_begin_edges(a)))->position;
    EXPECT_NEAR(joined.x, 10, 1e-5);
    EXPECT_NEAR(joined.y, 40, 1e-5);
    EXPECT_NEAR(joined.z, 5, 1e-5);
    EXPECT_EQ(ns_model_vertex(a)->conn_comp,
              ns_model_vertex(ns_model_edge_dest(ns_model_vertex_begin_edges(a)))->conn_comp);
}

TEST_F(TracingRuns, SpineColumnsComeFromTheConfigurationsTrueKeys)
{
    nstest::ConfigText config("[file-spines]\nid=true\nx=true\ny=false\n");
    if (!config.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    // Starts with bits already set, so the check also shows that read_spine_columns replaces the
    // mask and does not merely add to it.
    nsuint32 mask = 7;
    read_spine_columns(&mask);
    EXPECT_EQ(mask, NS_SPINES_COLUMN_ID | NS_SPINES_COLUMN_X);
    {
        // The inner configuration holds for its block alone. The saves further down expect the ID
        // and X columns again, so they depend on the outer text being back in force by then.
        nstest::ConfigText none("[cpu]\ncount=1\n");
        read_spine_columns(&mask);
        EXPECT_EQ(mask, 0u);
    }
    {
        // The configuration the program installs asks for every column.
        nstest::ConfigText shipped(nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config"));
        read_spine_columns(&mask);
        EXPECT_EQ(mask, NS_SPINES_COLUMN_ALL);
        TracingConfig config;
        EXPECT_TRUE(app_read_config(app_startup_state().configFile, config));
    }

    addSpine({1.5f, 2, 3});
    addSpine({4.25f, 5, 6});
    // The file's extension picks the format: txt gives fixed-width columns and csv commas. The
    // second name is in capitals to show that case does not matter.
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {{"spines.txt", "fixed"}, {"spines.CSV", "csv"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        panels.choose(path(k.name));
        app_command(40099, 0);
        ASSERT_TRUE(std::filesystem::exists(path(k.name)));
        const std::string text = nstest::readText(path(k.name));
        EXPECT_EQ(text.find(',') != std::string::npos, std::string(k.kind) == "csv") << text;
        const nstest::PythonRun run = nstest::runPython("read_table.py", {path(k.name), k.kind});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The script prints the column names, then rows and columns, then the first row: two
        // spines by two columns, and spine 0 at x = 1.5.
        EXPECT_EQ(run.out, "ID X\n2 2\n0 1.5\n");
    }
    // The panel offered txt and csv and starts from the last spines file.
    const auto seen = panels.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Save Spines");
    EXPECT_EQ(seen[0].allowedTypes.size(), 2u);
    EXPECT_EQ(seen[1].defaultName, "spines.txt");
    // Another extension writes nothing; a cancelled panel does nothing.
    panels.choose(path("spines.dat"));
    app_command(40099, 0);
    EXPECT_FALSE(std::filesystem::exists(path("spines.dat")));
    panels.cancel();
    app_command(40099, 0);
    EXPECT_TRUE(alerts.records().empty());
}

TEST_F(TracingRuns, EveryColumnOfTheInstalledConfigurationReadsBack)
{
    nstest::ConfigText shipped(nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config"));
    if (!shipped.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    // Soma distances and SWC attachments are computed first, here on a model without neurites.
    addSpine({1, 2, 3});
    addSpine({4, 5, 6});
    for (const char* name : {"all.txt", "all.csv"}) {
        SCOPED_TRACE(name);
        panels.choose(path(name));
        app_command(40099, 0);
        const bool csv = std::string(name).ends_with("csv");
        const nstest::PythonRun run = nstest::runPython("read_table.py", {path(name), csv ? "csv" : "fixed"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // rfind with position 0 can match nowhere but at the start, so this asks whether the
        // output begins with these names.
        EXPECT_EQ(run.out.rfind("ID SECTIONNUMBER SECTIONLENGTH ", 0), 0u) << run.out;  // numpy drops the dashes
        // Two spines by 32 columns. Adding a column to the table or to the installed configuration
        // changes this number.
        EXPECT_NE(run.out.find("\n2 32\n"), std::string::npos) << run.out;
    }
}

TEST_F(TracingRuns, SpinesWithAnIntensityRadiusCarryTheMeanIntensityAroundEachSpine)
{
    nstest::ConfigText config("[file-spines]\nid=true\n");
    if (!config.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    // With a radius of 1.5 the farthest voxels taken in are diagonal neighbours, sqrt(2) = 1.41
    // away, still inside the tube's 2.5, so the mean is exactly 200.
    addSpine({10, 32, 8});  // on the trunk's axis: every voxel within 1.5 is bright
    addSpine({10, 5, 3});   // in the background
    // x = 100 lies beyond the 64 voxels of the volume. With nothing to average the result is
    // written as 0, not as a division by zero.
    addSpine({100, 5, 3});  // outside the volume: no voxel
    save_spines(path("i.csv").c_str(), 1.5f);
    EXPECT_EQ(nstest::readText(path("i.csv")),
              "ID,intensity(r[1.50um] ch[1]\n0,200.000000\n1,10.000000\n2,0.000000\n");
    // The fixed-width table has no intensity columns.
    save_spines(path("i.txt").c_str(), 1.5f);
    EXPECT_EQ(nstest::readText(path("i.txt")).find("intensity"), std::string::npos);

    // A traced image of two 16-bit channels: each channel of the window's frame.
    struct TwoChannels : nstest::StubHostImage {
        std::vector<nsuint16> planes[2];
        TwoChannels()
        {
            for (int ch = 0; ch < 2; ++ch)
                planes[ch].assign(std::size_t(W) * H * L, nsuint16(1000 * (ch + 1)));
            // The index is z = 8, y = 32, x = 10, and the value is 15000 in a plane of 2000. If a
            // radius of 0.5 wrongly took in the six direct neighbours, the mean would be 27000 /
            // 7, about 3857, so the expected 15000 proves that one voxel was read.
            planes[1][(8 * H + 32) * W + 10] = 3000 + 2000 * 6;  // the centre voxel of the first spine
        }
        nssize width() override { return W; }
        nssize height() override { return H; }
        nssize zCount() override { return L; }
        int fileDepth() override { return 16; }
        int bytesPerPixel() override { return 2; }
        const void* slicePixels(nsint64 frame, nsint64 channel, nsint64 z) override
        {
            // Pixels exist for frame 3 alone, the one set in host_frame below. Asking for any
            // other frame gives null, so reading the wrong frame cannot produce the expected
            // numbers.
            return frame == 3 ? planes[channel].data() + std::size_t(z) * W * H : nullptr;
        }
        nsint32 channelCount() override { return 2; }
    } image;
    ws->host_image = &image;
    ws->host_frame = 3;
    save_spines(path("two.csv").c_str(), 0.5f);  // the centre voxel alone
    // image is a local of this test and is destroyed before TearDown runs, so the workspace must
    // let go of its address here.
    ws->host_image = nullptr;
    EXPECT_EQ(nstest::readText(path("two.csv")), "ID,intensity(r[0.50um] ch[1],intensity(r[0.50um] ch[2]\n"
                                                "0,1000.000000,15000.000000\n1,1000.000000,2000.000000\n"
                                                "2,0.000000,0.000000\n");
}

TEST_F(TracingRuns, NoToTheSurfaceAreaQuestionWritesNoSpinesFile)
{
    nstest::ConfigText config("[file-spines]\nid=true\nnon_attach_sa=true\nattach_sa=true\n");
    if (!config.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    nsspine s = addSpine({1, 2, 3});
    // An attachment area of 5 against a remaining surface of 2 is the condition that raises the
    // question.
    ns_spine(s)->attach_sa = 5;
    ns_spine(s)->non_attach_sa = 2;
    // Answers count up from the first button. With the buttons Yes and No, plus 0 is Yes and plus
    // 1 is No.
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // No
    panels.choose(path("sa.txt"));
    app_command(40099, 0);
    EXPECT_FALSE(std::filesystem::exists(path("sa.txt")));
    auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);  // the question, and no error after it
    EXPECT_EQ(records[0].request.message, "One or more spines has a surface area that\nis less than its attachment "
                                          "area.\n\nWould you like to save this file?");
    EXPECT_EQ(records[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
    // Yes writes it.
    alerts.clear();
    // No answer is queued this time, so the second save relies on the alert host giving the first
    // button, Yes, by itself.
    panels.choose(path("sa.txt"));
    app_command(40099, 0);
    EXPECT_TRUE(std::filesystem::exists(path("sa.txt")));
}

TEST_F(TracingRuns, LabelingAndMeasurementTablesReadBackAndAFailedWriteIsReported)
{
    addChain();
    panels.choose(path("labels.txt"));
    app_command(40073, 0);
    const std::string labels = nstest::readText(path("labels.txt"));
    // The table must begin with its first column name, with nothing written ahead of it.
    EXPECT_EQ(labels.rfind("CONCOM", 0), 0u) << labels;
    EXPECT_NE(labels.find("STDDEVDIAM"), std::string::npos);

    addSample({1, 2, 3}, 0.5f);
    addSample({4, 5, 6}, 1.5f);
    panels.choose(path("samples.txt"));
    app_command(40135, 0);
    const nstest::PythonRun run = nstest::runPython("read_table.py", {path("samples.txt"), "fixed"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Two samples by six columns, then the first sample: ID 1, WIDTH 1 from the radius 0.5, the
    // centre 1 2 3 and the LENGTH of 1 that addSample sets.
    EXPECT_EQ(run.out, "ID WIDTH X Y Z LENGTH\n2 6\n1 1 1 2 3 1\n");
    // Index 1, because the labeling table's panel was the first one seen.
    EXPECT_EQ(panels.seen()[1].title, "Save Measurements");

    // A folder that does not exist: the table's error, and no file.
    panels.choose(path("missing/samples.txt"));
    app_command(40135, 0);
    auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message,
              "An error occurred while saving the measurements to file. Please try again.");
    EXPECT_EQ(records[0].request.style, 2);
    // No temporary file is left beside the labeling table.
    nssize files = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp.dir()))
        files += e.is_regular_file();
    // These are labels.txt and samples.txt. A temporary file left behind by either save, or by the
    // failed one, would raise the count.
    EXPECT_EQ(files, 2u);
}

TEST_F(TracingRuns, SaveSpineClassifierNeedsAClassifier)
{
    // The current classifier is shared by the process, so it is taken away for one command and put
    // back at the end. The check between is an EXPECT, which does not return early, so the
    // restoring line is reached even when it fails.
    NsSpinesClassifier* kept = ns_spines_classifier_get_current();
    ns_spines_classifier_set_current(nullptr);
    app_command(40358, 0);
    EXPECT_TRUE(panels.seen().empty());
    ns_spines_classifier_set_current(kept);
}

TEST_F(TracingRuns, DeleteAndSelectActByTheTool)
{
    NsModel* m = filtered();
    // Rebuilds the same state before each case: two vertices, one spine and two samples. Vertices,
    // spines and samples are three separate stores, and each needs its own clearing call.
    auto reset = [&] {
        ns_model_clear(m);
        ns_model_clear_spines_in_roi(m, workspace_voxel_info(ws), nullptr);
        ns_sampler_clear(sampler());
        addVertex(m, {1, 1, 1}, 1);
        addVertex(m, {9, 9, 9}, 1);
        addSpine({3, 3, 3});
        addSample({5, 5, 5}, 1);
        addSample({7, 7, 7}, 1);
    };
    // The order is vertices, spines, samples, and afterDelete below is written in the same order.
    auto counts = [&] {
        return std::vector<nssize>{ns_model_num_vertices(m), ns_model_num_spines(m), ns_sampler_size(sampler())};
    };
    // What is left after Select All and Delete Selected with each tool. Zoom and drag have nothing
    // of their own to select, so everything stays; the other three tools each empty one store and
    // leave the other two alone.
    struct Case {
        nsint mode;
        std::vector<nssize> afterDelete;
    } cases[] = {
        {eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, {2, 1, 2}},
        {eDISPLAY_WINDOW_MOUSE_MODE_DRAG, {2, 1, 2}},
        {eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, {0, 1, 2}},
        {eDISPLAY_WINDOW_MOUSE_MODE_SPINE, {2, 0, 2}},
        {eDISPLAY_WINDOW_MOUSE_MODE_RAY, {2, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        reset();
        mode(k.mode);
        // Select All by the tool, then Delete Selected.
        app_command(40248, 0);
        app_command(40239, 0);
        EXPECT_EQ(counts(), k.afterDelete);
    }
    // Deselect All clears every selection, whatever the tool.
    reset();
    // Selects in all three stores directly, since the Select All command would reach just the one
    // that belongs to the current tool.
    ns_model_select_all(m, NS_TRUE);
    ns_model_spines_select_all(m, NS_TRUE);
    ns_sampler_select_all(sampler(), NS_TRUE);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    app_command(40247, 0);
    // Delete Selected is now issued with each of the three tools that can delete. Anything
    // Deselect All had left selected would disappear in one of these steps and show in the counts.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_NEURITE);
    app_command(40239, 0);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_SPINE);
    app_command(40239, 0);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    app_command(40239, 0);
    EXPECT_EQ(counts(), (std::vector<nssize>{2, 1, 2}));
    mode(-1);
}

TEST_F(TracingRuns, DeleteCommandsAskFirst)
{
    NsModel* m = filtered();
    // afterYes lists vertices, spines and samples, starting from one of each. Deleting the model
    // takes neurites and spines but keeps the samples; deleting the samples asks nothing.
    struct Case {
        nsint32 tag;
        const char* question;  // none: no question
        std::vector<nssize> afterYes;
    } cases[] = {
        {40120, "Are you sure you want to delete the neurites?", {0, 1, 1}},
        {40121, "Are you sure you want to delete the spines?", {1, 0, 1}},
        {40198, "Are you sure you want to delete the model?", {0, 0, 1}},
        {40127, nullptr, {1, 1, 0}},
        {40197, "Are you sure you want to delete everything?", {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        // Each command is tried with No and then with Yes, on state rebuilt each time because the
        // pass before may have deleted it.
        for (bool yes : {false, true}) {
            ns_model_clear(m);
            ns_model_clear_spines_in_roi(m, workspace_voxel_info(ws), nullptr);
            ns_sampler_clear(sampler());
            addVertex(m, {1, 1, 1}, 1);
            addSpine({3, 3, 3});
            addSample({5, 5, 5}, 1);
            alerts.clear();
            if (k.question)
                alerts.pushResponse(kv::kAlertFirstButtonReturn + (yes ? 0 : 1));
            app_command(k.tag, 0);
            const std::vector<nssize> now{ns_model_num_vertices(m), ns_model_num_spines(m), ns_sampler_size(sampler())};
            // The condition groups as (yes || !k.question). A command without a question therefore
            // deletes on both passes, while one that was answered No must leave 1, 1, 1.
            EXPECT_EQ(now, yes || !k.question ? k.afterYes : std::vector<nssize>({1, 1, 1}));
            const auto records = alerts.records();
            ASSERT_EQ(records.size(), k.question ? 1u : 0u);
            if (k.question) {
                EXPECT_EQ(records[0].request.message, k.question);
                EXPECT_EQ(records[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
            }
        }
    }
}

TEST_F(TracingRuns, WritingWithSectionsDefaultsToDepthFirstSections)
{
    NsModel* m = filtered();
    addChain();
    // The precondition of the test: the default is applied only because no sectioning has been
    // chosen yet.
    ASSERT_EQ(m->section_type, NS_MODEL_SECTION_NONE);
    nstest::PrintedText printed;
    const NsSwcHeader header{};
    EXPECT_EQ(write_model_file(path("cell.swc").c_str(), MODEL_FILE_SWC, &header, true), NS_NO_ERROR);
    kv::qt::testing::pumpEvents(5);
    EXPECT_NE(printed.take().find("No sections set. Defaulting to spine sectioning type."), std::string::npos);
    EXPECT_EQ(m->section_type, NS_MODEL_SECTION_DEPTH_FIRST);
    EXPECT_TRUE(std::filesystem::exists(path("cell.swc")));
}

// As a user works: a dendrite of 0.1 µm voxels with two mushroom spines, a
// stubby and a thin one, traced from a seed at its end (Build Neurites), then
// Build Spines with the installed configuration: the four spines, each where
// and of the type it was drawn.
TEST_F(TracingRuns, TracingADendriteAndBuildingSpinesFindsItsFourSpines)
{
    nstest::ConfigText installed(nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config"));
    if (!installed.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    const float v = 0.1f;
    // Sizes in voxels, which at 0.1 µm make a block of 18 by 10 by 3 µm. This w hides the
    // fixture's window pointer for the rest of the test.
    const int w = 180, h = 100, l = 30;
    ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, w, h, l, 1), NS_NO_ERROR);
    // x of the spine, side (+1: y above the dendrite's axis), stalk length and radius, head radius.
    struct Drawn {
        float x, side, stalk, neck, head;
        nsint32 type;
    };
    // Must stay in ascending x, because the spines found are sorted by x and compared index by
    // index. The stubby and the thin spine have a head radius of 0 and so are a bare stalk.
    const Drawn drawn[4] = {{3, 1, 0.9f, 0.12f, 0.4f, NS_SPINE_MUSHROOM},
                            {7, -1, 0.9f, 0.12f, 0.4f, NS_SPINE_MUSHROOM},
                            {11, 1, 0.5f, 0.3f, 0, NS_SPINE_STUBBY},
                            {15, -1, 1.2f, 0.08f, 0, NS_SPINE_THIN}};
    const float axisY = 5, axisZ = 1.5f, radius = 0.6f;
    double sum = 0;
    for (int z = 0; z < l; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float px = x * v, py = y * v, pz = z * v;
                // The dendrite is a cylinder along x with flat ends, kept 0.5 µm clear of both
                // sides of the volume: it runs from 0.5 to 17.5 µm.
                bool on = px > 0.5f && px < w * v - 0.5f && std::hypot(py - axisY, pz - axisZ) <= radius;
                for (const Drawn& d : drawn) {
                    // along is the height above the dendrite's surface, positive outwards on
                    // either side. For a spine with side -1 the base is at y = 4.4, and a voxel at
                    // y = 4.0 gives (4.0 - 4.4) * -1 = 0.4.
                    const float base = axisY + d.side * radius, along = (py - base) * d.side;
                    // The head's centre lies 0.8 of its radius past the stalk's end, so the two
                    // overlap. For a mushroom that is 0.9 + 0.32 = 1.22 above the surface, with
                    // the head reaching from 0.82 to 1.62.
                    const float headY = base + d.side * (d.stalk + 0.8f * d.head);
                    // The stalk starts 0.2 µm below the surface because the cylinder curves away
                    // at the sides: 0.3 off the axis in z it is already 0.08 lower, which would
                    // leave a gap under the stubby spine. The nested hypot is the distance in
                    // three dimensions.
                    on = on || (along >= -0.2f && along <= d.stalk && std::hypot(px - d.x, pz - axisZ) <= d.neck) ||
                         std::hypot(std::hypot(px - d.x, py - headY), pz - axisZ) <= d.head;
                }
                static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z)))[y * w + x] = on ? 200 : 10;
                sum += on ? 200 : 10;
            }
    // Repeats for the new volume what SetUp did for the old one, as the regions, the voxel size,
    // the projections and the average all still describe 64 by 64 by 16 voxels.
    ws->roi.c1 = {0, 0, 0};
    ws->roi.c2 = {nsint16(w - 1), nsint16(h - 1), nsint16(l - 1)};
    ws->applied_roi = ws->roi;
    ns_voxel_info(workspace_voxel_info(ws), v, v, v);
    ASSERT_EQ(workspace_allocate_projections(ws), NS_NO_ERROR);
    ws->average_intensity = sum / (w * h * l);
    // The seed is in voxels, not µm: (11, 49, 15) is (1.1, 4.9, 1.5) µm, 0.1 from the axis and 0.6
    // from the dendrite's end.
    workspace_set_seed(ws, NsPoint3s{11, 49, 15});
    app_command(40008, 0);
    finishRuns();
    // Build Spines works from the traced model, so a failed trace stops the test here and is not
    // mistaken for missing spines.
    ASSERT_GT(ns_model_num_vertices(filtered()), 10u);
    app_command(40080, 0);
    finishRuns();
    std::vector<const NsSpine*> found;
    for (nsspine s = ns_model_spines_begin(filtered()); s != ns_model_spines_end(filtered()); s = ns_spine_next(s))
        found.push_back(ns_spine(s));
    // An ASSERT, since the loop below indexes four entries.
    ASSERT_EQ(found.size(), 4u);
    // The list's order is that of detection, so sorting by x is what pairs each found spine with
    // its drawn one.
    std::sort(found.begin(), found.end(), [](const NsSpine* a, const NsSpine* b) { return a->center.x < b->center.x; });
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(drawn[i].x);
        // Two voxels, 0.2 µm, of tolerance, against a spacing of 4 µm between neighbouring spines,
        // so a match cannot be with the wrong one.
        EXPECT_NEAR(found[i]->center.x, drawn[i].x, 2 * v);
        EXPECT_EQ(found[i]->center.y > axisY, drawn[i].side > 0);
        EXPECT_EQ(found[i]->type, drawn[i].type);
    }
}

// The view and model commands of a tracing window on a window stand-in that
// records redraws and check marks: shape presets, hiding by mode, the Sholl
// start's origin checks, slice stepping inside the region, radius scaling
// with its floor, the flash's end, and the help page.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "neuron/app/viewCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/urlOpener.h"

namespace {

// Takes the place of a real tracing window: commands reach the workspace and mouse mode through
// it, and tests read back what they did. Messages are dropped and there is no host window, so only
// redraws and check marks are observable here.
struct StandIn : NeuronTracerWindowControl {
    _WorkspaceResource* ws = nullptr;
    nsint mode = eDISPLAY_WINDOW_MOUSE_MODE_DRAG;
    int redraws = 0;
    // Kept in call order and never merged, so a test can also tell that a mark was not set again.
    std::vector<std::pair<nsint32, nsint>> checks;
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws; }
    nsint currentMouseMode() override { return mode; }
    void redraw() override { ++redraws; }
    void SetMenuItemChecked(nsint32 id, nsint state) override { checks.emplace_back(id, state); }
};

class ViewCommands : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    StandIn w;
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* keptAlerts = nullptr;
    void SetUp() override
    {
        kv::qt::testing::host();
        // The previous host is kept so that TearDown can put it back; the shared headless host may
        // still hold records from an earlier test, hence the clear.
        keptAlerts = kv::AlertHost::setCurrent(&alerts);
        alerts.setEcho(false);
        alerts.clear();
        ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
        ASSERT_EQ(ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 8, 6, 5, 1), NS_NO_ERROR);
        // Both corners are inclusive. The region covers z 1 to 3 of the slices 0 to 4, which
        // leaves a slice outside it at either end for the stepping test to run into.
        ws.applied_roi.c1 = {0, 0, 1};
        ws.applied_roi.c2 = {7, 5, 3};
        workspace_set_voxel_size(&ws, 0.2f, 0.2f, 0.5f);
        w.ws = &ws;
        app_register_window(&w);
    }
    void TearDown() override
    {
        app_unregister_window(&w);
        // The viewer's state outlives the window, so it is switched off here in case a test
        // stopped before doing so itself.
        if (app_slice_view())
            app_set_slice_view(false);
        workspace_destruct(&ws);
        // Work still queued runs while the recording alert host is current, so that an alert it
        // raises cannot reach the host restored on the next line.
        kv::dispatch::drainMainQueue();
        kv::AlertHost::setCurrent(keptAlerts);
    }
    NsModel* model() { return workspace_displayed_model(&ws); }
    // Adds a vertex to the displayed model without placing it: only radius and selection matter to
    // the tests that use it.
    nsmodelvertex vertex(float radius, bool selected)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(model(), &v), NS_NO_ERROR);
        ns_model_vertex(v)->radius = radius;
        ns_model_vertex_set_selected(v, selected);
        return v;
    }
};

TEST_F(ViewCommands, ShapePresetsMoveOnlyTheMarksThatChange)
{
    ASSERT_TRUE(view_command(&w, 40370));
    // Three options change, and each gives a pair: the old item's mark goes off, then the new
    // one's comes on. The list therefore relies on 40059, 40055 and 40298 being the choices in
    // force before the command.
    EXPECT_EQ(w.checks, (std::vector<std::pair<nsint32, nsint>>{
                            {40059, 0}, {40189, 1}, {40055, 0}, {40190, 1}, {40298, 0}, {40110, 1}}));
    w.checks.clear();
    ASSERT_TRUE(view_command(&w, 40370));
    // Repeating the preset changes no option, so no mark may be touched.
    EXPECT_TRUE(w.checks.empty());
    // The other preset brings vertex_mode back to 40059, the value the first command moved it away
    // from.
    ASSERT_TRUE(view_command(&w, 40371));
    EXPECT_EQ(app_options().vertex_mode, 40059);
}

// A neurite along x: an origin at 0, a fork at 1 µm with two branches; the
// fork and its branches are selected. One spine hangs beside the fork,
// detached from it; a second, attached one, with no neck, sits on the first's
// line toward the surface; a third, with a neck, hangs beside the origin.
struct SpineScene {
    // The handles and pointers refer into the model that spineScene filled, so a scene is of no
    // use after ns_model_clear.
    nsmodelvertex origin, fork, left, right;
    NsSpine *head, *stem, *nearOrigin;
};

SpineScene spineScene(NsModel* m)
{
    SpineScene s{};
    auto at = [m](float x, float y) {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(m, &v), NS_NO_ERROR);
        ns_model_vertex(v)->position = NsPoint3f{x, y, 1};
        ns_model_vertex(v)->radius = 0.2f;
        return v;
    };
    s.origin = at(0, 0);
    s.fork = at(1, 0);
    s.left = at(1.4f, 0.4f);
    s.right = at(1.4f, -0.4f);
    // The edge to the origin is added first and so heads the fork's edge list; the transpose case
    // depends on that starting order.
    EXPECT_EQ(ns_model_vertex_add_edge(s.origin, s.fork, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_model_vertex_add_edge(s.fork, s.left, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_model_vertex_add_edge(s.fork, s.right, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_model_add_origin(m, s.origin, nullptr), NS_NO_ERROR);
    for (nsmodelvertex v : {s.fork, s.left, s.right})
        ns_model_vertex_set_selected(v, true);
    nsspine a, b, c;
    EXPECT_EQ(ns_model_spines_add(m, &a, NS_TRUE), NS_NO_ERROR);
    EXPECT_EQ(ns_model_spines_add(m, &b, NS_TRUE), NS_NO_ERROR);
    EXPECT_EQ(ns_model_spines_add(m, &c, NS_TRUE), NS_NO_ERROR);
    // Pointers are taken only once all three spines have been added, so none of them has to
    // outlast a later add.
    s.head = ns_spine(a);
    s.stem = ns_spine(b);
    s.nearOrigin = ns_spine(c);
    s.nearOrigin->center = NsPoint3f{0.05f, 0.5f, 1};
    // The attachment points start at 5, 5, 5, far from the neurite, whose largest x is 1.4. An
    // attach.x below 2 afterwards therefore shows that the point was computed anew.
    s.nearOrigin->attach = NsPoint3f{5, 5, 5};
    s.nearOrigin->is_attached = 1;
    s.nearOrigin->has_neck = 1;
    s.head->center = NsPoint3f{1, 0.6f, 1};
    s.head->attach = NsPoint3f{5, 5, 5};
    s.head->is_attached = 0;
    // The distance agrees with the points: from y 0.6 down to the surface at y 0.2 is 0.4. The
    // stem's centre at y 0.35 and its far point at y 0.4 lie between the two, which makes it a
    // candidate for this head.
    s.head->min_dts_point = NsPoint3f{1, 0.6f, 1};
    s.head->surface_point = NsPoint3f{1, 0.2f, 1};
    s.head->min_dts = 0.4f;
    s.stem->center = NsPoint3f{1, 0.35f, 1};
    s.stem->attach = NsPoint3f{5, 5, 5};
    s.stem->is_attached = 1;
    s.stem->max_dts_point = NsPoint3f{1, 0.4f, 1};
    return s;
}

TEST_F(ViewCommands, SpineAndBranchCommandsActOnTheModelAndRedrawBoth)
{
    // Selecting stems needs both merge constants, so they are set for the table below; the end of
    // the test takes them away again.
    nstest::ConfigText config("[spines]\nmerge_value=0.5\nmerge_power=1.0\n");
    if (!config.usable())
        GTEST_SKIP() << "runs only with the test's own support folder";
    // Looks at the first edge only, which is enough to notice a change in the order of a vertex's
    // edges.
    auto firstChild = [](nsmodelvertex v) { return ns_model_edge_dest(ns_model_vertex_begin_edges(v)); };
    struct Case {
        nsint32 tag;
        const char* what;
        // A std::function rather than a plain function pointer, because the transpose row captures
        // firstChild.
        std::function<bool(const SpineScene&)> done;
    };
    const Case cases[] = {
        {40278, "Select Spine Stems: the detached head's stem is selected",
         [](const SpineScene& s) { return s.stem->is_selected && !s.head->is_selected && !s.nearOrigin->is_selected; }},
        {40336, "Select Spines on Selected Neurites: the two at the selected fork, not the one at the origin",
         [](const SpineScene& s) { return s.stem->is_selected && s.head->is_selected && !s.nearOrigin->is_selected; }},
        {40361, "Recompute Spine Attachments: each spine attaches to its neurite's centre line",
         [](const SpineScene& s) { return s.head->attach.x < 2 && s.stem->attach.x < 2; }},
        {40372, "Transpose Children of Selected Vertices: the fork's branches swap",
         [&](const SpineScene& s) { return firstChild(s.fork) != s.origin; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scene is rebuilt for each row, so that a selection or attachment made by one command
        // cannot satisfy the check of the next.
        ns_model_clear(model());
        const SpineScene scene = spineScene(model());
        ASSERT_EQ(firstChild(scene.fork), scene.origin);
        ASSERT_TRUE(view_command_available(c.tag));
        // The counter runs on through all the rows, so each one compares with its own starting
        // value.
        const int before = w.redraws;
        ASSERT_TRUE(view_command(&w, c.tag));
        EXPECT_TRUE(c.done(scene));
        EXPECT_GT(w.redraws, before);
    }
    // Without the merge constants the stems are left as they were.
    nstest::ConfigText bare("[cpu]\ncount=1\n");
    ns_model_clear(model());
    const SpineScene scene = spineScene(model());
    // The head is selected beforehand to show that the refused command leaves the existing
    // selection alone as well as adding nothing to it.
    scene.head->is_selected = 1;
    alerts.clear();
    ASSERT_TRUE(view_command(&w, 40278));
    EXPECT_TRUE(scene.head->is_selected);
    EXPECT_FALSE(scene.stem->is_selected);
    // ... and the window says why.
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message, NS_SPINES_MISSING_CONSTANTS);
}

TEST_F(ViewCommands, ModelInfoCountsTheModel)
{
    const SpineScene scene = spineScene(model());
    ASSERT_TRUE(view_command_available(40164));
    ASSERT_TRUE(view_command(&w, 40164));
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 1u);
    // Matches spineScene: origin, fork, left and right make four vertices, joined by three edges,
    // with one origin and three spines.
    EXPECT_EQ(records[0].request.message, "Vertices: 4\nEdges: 3\nOrigins: 1\nSpines: 3");
}

TEST_F(ViewCommands, HidingFollowsTheMouseMode)
{
    const nsmodelvertex v = vertex(1, true);
    // The command still returns true in this mode: the result says that the tag was handled, not
    // that anything was hidden.
    ASSERT_TRUE(view_command(&w, 40284));  // Track: only the redraw
    EXPECT_FALSE(ns_model_vertex_is_hidden(v));
    EXPECT_EQ(w.redraws, 1);
    w.mode = eDISPLAY_WINDOW_MOUSE_MODE_NEURITE;
    ASSERT_TRUE(view_command(&w, 40284));
    EXPECT_TRUE(ns_model_vertex_is_hidden(v));
    // Hiding also deselects, so that later commands on the selection do not act on a vertex that
    // cannot be seen.
    EXPECT_FALSE(ns_model_vertex_is_selected(v));
    ASSERT_TRUE(view_command(&w, 40285));
    EXPECT_FALSE(ns_model_vertex_is_hidden(v));
}

TEST_F(ViewCommands, ShollNeedsExactlyOneOrigin)
{
    // The model is still empty here, which gives the first message; the two origins added next
    // give the second. Both refusals count as handled commands and return true.
    ASSERT_TRUE(view_command(&w, 40368));
    const nsmodelvertex a = vertex(1, false), b = vertex(1, false);
    ASSERT_EQ(ns_model_add_origin(model(), a, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_origin(model(), b, nullptr), NS_NO_ERROR);
    ASSERT_TRUE(view_command(&w, 40368));
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].request.message,
              "No model origin detected. You must create a\nmodel before running Sholl Analysis.");
    EXPECT_EQ(records[1].request.message,
              "Multiple origins detected. There must be only\none model origin to run a Sholl Analysis.");
}

TEST_F(ViewCommands, SlicesStepInsideTheRegion)
{
    // Starts in the middle of the region's 1 to 3, so there is one step to go in either direction.
    app_set_current_slice(2);
    slice_next(&w);  // the viewer is off: nothing
    EXPECT_EQ(app_current_slice(), 2u);
    toggle_slice_viewer(&w);
    ASSERT_TRUE(app_slice_view());
    EXPECT_EQ(w.checks.back(), (std::pair<nsint32, nsint>{40251, 1}));
    slice_next(&w);
    EXPECT_EQ(app_current_slice(), 3u);
    const int before = w.redraws;
    slice_next(&w);  // at the region's high z
    // Already on slice 3, so neither call may move it, and the unchanged redraw count shows that a
    // step without effect draws nothing.
    slice_last(&w);
    EXPECT_EQ(app_current_slice(), 3u);
    EXPECT_EQ(w.redraws, before);
    slice_first(&w);
    // Follows slice_first, which went to 1; slice 0 exists in the volume but lies below the
    // region, so the position stays.
    slice_previous(&w);
    EXPECT_EQ(app_current_slice(), 1u);
    toggle_slice_viewer(&w);
    EXPECT_FALSE(app_slice_view());
}

TEST_F(ViewCommands, ArrowScalingHasItsFloor)
{
    // One vertex far above the floor, one just above it and one unselected, to tell scaling,
    // clamping and leaving alone apart.
    const nsmodelvertex big = vertex(1.0f, true), small = vertex(0.101f, true), other = vertex(2.0f, false);
    scale_selected_vertices(&w, true);
    // One step up multiplies by 1.05.
    EXPECT_FLOAT_EQ(ns_model_vertex(big)->radius, 1.05f);
    scale_selected_vertices(&w, false);
    scale_selected_vertices(&w, false);
    // The step up took it to about 0.106; after the two steps down it rests exactly on the floor
    // instead of on a scaled value.
    EXPECT_FLOAT_EQ(ns_model_vertex(small)->radius, 0.1f);  // half of the 0.2 voxels
    EXPECT_FLOAT_EQ(ns_model_vertex(other)->radius, 2.0f);
}

TEST_F(ViewCommands, AFlashEndsAndASecondOneWaits)
{
    flash_model(&w);
    EXPECT_TRUE(app_options().flash_model);
    EXPECT_TRUE(flash_running());
    flash_hidden(&w);  // refused while the first runs
    EXPECT_FALSE(app_options().flash_hidden);
    // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the flash ends.
    // qWait keeps the event loop running, which a plain sleep would not, so timed work can go on.
    for (int i = 0; i < 100 && flash_running(); ++i)
        QTest::qWait(50);
    EXPECT_FALSE(flash_running());
    EXPECT_FALSE(app_options().flash_model);
    // A lower bound, since the flash redraws the window repeatedly while it runs.
    EXPECT_GE(w.redraws, 6);
}

// Keeps each address and reports success with 0, so no browser is started.
struct RecordingOpener : kv::UrlOpener {
    std::vector<std::string> urls;
    int openUrl(const std::string& url, std::string*) override
    {
        urls.push_back(url);
        return 0;
    }
};

TEST_F(ViewCommands, HelpOpensTheInstalledPageAsAFileAddress)
{
    RecordingOpener opener;
    kv::UrlOpener* kept = kv::UrlOpener::setCurrent(&opener);
    ASSERT_TRUE(view_command(&w, 40034));
    // The earlier opener has to be back before this local one goes out of scope, or the current
    // pointer would refer to a dead object.
    kv::UrlOpener::setCurrent(kept);
    ASSERT_EQ(opener.urls.size(), 1u);
    // Three slashes: an empty host followed by an absolute path.
    EXPECT_EQ(opener.urls[0].rfind("file:///", 0), 0u);
    EXPECT_NE(opener.urls[0].find("NeuronTracer/help/index.html"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(help_page_path()));
}

} // namespace

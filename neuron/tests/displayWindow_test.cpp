// The tracing display on the offscreen host: a window with a bright tube in
// its volume paints its views with the zoom text, and every mouse mode and
// every context-menu command acts on the workspace as the tools do.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/TracingMenusController.h"
#include "neuron/app/oglWindow.h"
#include "neuron/app/tracingDispatch.h"
#include "neuron/app/tracingKeys.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/dispatch.h"
#include "platform/urlOpener.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

constexpr int W = 64, H = 48, L = 16;

// A tube along x at y = 24, z = 8 of radius 3 (intensity 200 over 10).
bool inTube(int x, int y, int z)
{
    return x >= 4 && x <= 59 && (y - 24) * (y - 24) + (z - 8) * (z - 8) <= 9;
}

class DisplayWindow : public ::testing::Test {
protected:
    windowT* w = nullptr;
    NeuronTracerDisplayWindow* c = nullptr;
    HWorkspace ws = nullptr;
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->widget()));
        ws = c->workspace();
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, W, H, L, 1), NS_NO_ERROR);
        for (int z = 0; z < L; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z)))[y * W + x] =
                        inTube(x, y, z) ? 200 : 10;
        ws->roi.c1 = {0, 0, 0};
        ws->roi.c2 = {W - 1, H - 1, L - 1};
        ws->applied_roi = ws->roi;
        ns_voxel_info(workspace_voxel_info(ws), 1, 1, 1);
        ASSERT_EQ(workspace_allocate_projections(ws), NS_NO_ERROR);
        workspace_start_projections(ws);
        while (workspace_projections_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workspace_stop_projections(ws);
        kv::dispatch::drainMainQueue();
        ws->average_intensity = 50;
        ws->aabbox_scalar = 2;
        ws->min_window = 3;
        ws->use_2d_sampling = 0;
        app_options() = AppOptions{};
        app_options().jitter_z = 0;
        c->acquireControl();
        mode(-1);
    }
    void TearDown() override
    {
        mode(-1);
        app_options() = AppOptions{};
        delete w;
        kv::qt::testing::pumpEvents(10);
    }
    QWidget* view() { return c->mainView(); }
    void send(nsuint32 message, int x, int y, nsuint64 wParam = 0)
    {
        c->SendMessage(message, wParam, gui_pack_position(x, y));
    }
    void mode(nsint m) { c->SendMessage(DISPLAY_MSG_SET_MOUSE_MODE, 0, nsuint64(nsint64(m))); }
    void drag(int x1, int y1, int x2, int y2, nsuint64 wParam = 0)
    {
        send(DISPLAY_MSG_LBUTTONDOWN, x1, y1, wParam);
        send(DISPLAY_MSG_MOUSEMOVE, (x1 + x2) / 2, (y1 + y2) / 2, wParam);
        send(DISPLAY_MSG_MOUSEMOVE, x2, y2, wParam);
        send(DISPLAY_MSG_LBUTTONUP, x2, y2, wParam);
    }
    nsfloat zoom(nsint view = 0) { return workspace_view_zoom(ws, 0, view); }
    std::pair<nsint64, nsint64> corner(nsint view = 0)
    {
        nsint64 x = 0, y = 0;
        workspace_view_position(ws, 0, view, &x, &y);
        return {x, y};
    }
    std::string status() { return c->widget()->findChild<QLabel*>("statusBar")->text().toStdString(); }
    QImage grab()
    {
        view()->repaint();
        return view()->grab().toImage();
    }
};

} // namespace

TEST_F(DisplayWindow, PaintsTheViewsWithZoomAndSliceTexts)
{
    const QImage xy = grab();
    ASSERT_FALSE(xy.isNull());
    // At zoom 1 from the corner (0, 0): the tube's projection is bright, the rest dark.
    EXPECT_GT(qGray(xy.pixel(30, 24)), 150);
    EXPECT_LT(qGray(xy.pixel(30, 40)), 60);
    EXPECT_NE(status().find("100.00%"), std::string::npos);
    // ZY shows the tube's cross-section around (z 8, y 24).
    c->SendMessage(DISPLAY_MSG_SET_VIEW, 0, DISPLAY_VIEW_ZY);
    const QImage zy = grab();
    EXPECT_GT(qGray(zy.pixel(8, 24)), 150);
    EXPECT_LT(qGray(zy.pixel(14, 24)), 60);
    // The slice viewer names its slice 1-based.
    c->SendMessage(DISPLAY_MSG_SET_VIEW, 0, DISPLAY_VIEW_XY);
    app_set_slice_view(true);
    app_set_current_slice(0);
    ASSERT_EQ(workspace_allocate_slice(ws), NS_NO_ERROR);
    ASSERT_EQ(workspace_make_slice(ws, 0), NS_NO_ERROR);
    grab();
    EXPECT_NE(status().find("XY Slice = 1"), std::string::npos);
    app_set_slice_view(false);
    // The mouse text follows the pointer.
    send(DISPLAY_MSG_MOUSEMOVE, 12, 30);
    EXPECT_NE(status().find("mouse{(x,y) = 12,30 : 12.0000,30.0000}"), std::string::npos);
}

// The views show the traced image in the colours its own window shows it in:
// through the colour table of the traced channel, grey without one.
TEST_F(DisplayWindow, TheViewsDrawInTheColourTableOfTheTracedChannel)
{
    struct Coloured : nstest::StubHostImage {
        nsint64 asked = -1;
        std::vector<std::uint32_t> displayColours(nsint64 channel) override
        {
            asked = channel;
            std::vector<std::uint32_t> green(256);
            for (std::uint32_t i = 0; i < 256; ++i)
                green[i] = 0xFF000000u | (i << 8);
            return green;
        }
    } host;
    ws->host_image = &host;
    ws->host_channel = 1;
    const QImage xy = grab();
    ws->host_image = nullptr;
    EXPECT_EQ(host.asked, 1);
    const QRgb tube = xy.pixel(30, 24);
    EXPECT_GT(qGreen(tube), 150);
    EXPECT_LT(qRed(tube), 30);
    EXPECT_LT(qBlue(tube), 30);
    const QRgb plain = grab().pixel(30, 24);
    EXPECT_GT(qRed(plain), 150) << "without a colour table the picture is grey";
    EXPECT_EQ(qRed(plain), qGreen(plain));
}

// Over a bright image the white overlays keep a dark outline: the edge order
// numbers and the rubber band of a drag add dark pixels to the picture.
TEST_F(DisplayWindow, NumbersAndSelectionBoxesShowOverABrightImage)
{
    for (int z = 0; z < L; ++z)
        std::fill_n(static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z))), W * H, nsuint8(250));
    workspace_start_projections(ws);
    while (workspace_projections_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    workspace_stop_projections(ws);
    kv::dispatch::drainMainQueue();
    auto dark = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qGray(image.pixel(x, y)) < 80;
        return n;
    };
    NsModel* m = workspace_filtered_model(ws);
    nsmodelvertex a, b;
    ASSERT_EQ(ns_model_add_vertex(m, &a), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_vertex(m, &b), NS_NO_ERROR);
    ns_model_vertex(a)->position = NsPoint3f{20, 4, 8};
    ns_model_vertex(b)->position = NsPoint3f{20, 44, 8};
    ns_model_vertex(a)->radius = ns_model_vertex(b)->radius = 0.5f;
    ASSERT_EQ(ns_model_vertex_add_edge(a, b, nullptr, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_model_create_origins(m, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_model_order_edges(m, 0), NS_NO_ERROR);
    const int plain = dark(grab());
    app_options().edge_order_numbers = true;
    EXPECT_GT(dark(grab()), plain + 10) << "the edge's number is white on white";
    app_options().edge_order_numbers = false;

    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    send(DISPLAY_MSG_LBUTTONDOWN, 30, 10);
    send(DISPLAY_MSG_MOUSEMOVE, 60, 40);
    ASSERT_TRUE(display_window_rubber_band_open());
    EXPECT_GT(dark(grab()), plain + 60) << "the rubber band is white on white";
    send(DISPLAY_MSG_LBUTTONUP, 60, 40);
}

TEST_F(DisplayWindow, SliceSliderFollowsThePaintAndMovesTheSlice)
{
    auto* slider = c->widget()->findChild<QSlider*>("sliceSlider");
    auto* text = c->widget()->findChild<QLabel*>("sliceSliderText");
    ASSERT_TRUE(slider && text);
    EXPECT_FALSE(slider->isVisibleTo(c->widget()));
    ASSERT_EQ(workspace_allocate_slice(ws), NS_NO_ERROR);
    app_set_slice_view(true);
    ws->roi.c1.z = 2;
    ws->roi.c2.z = 10;
    app_set_current_slice(5);
    grab();
    EXPECT_TRUE(slider->isVisibleTo(c->widget()) && text->isVisibleTo(c->widget()));
    EXPECT_EQ(slider->minimum(), 2);
    EXPECT_EQ(slider->maximum(), 10);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(text->text(), QStringLiteral("5"));
    // Moving the slider shows that slice: the tube's section at z 8, not at z 2.
    slider->setValue(8);
    EXPECT_EQ(app_current_slice(), 8u);
    EXPECT_GT(qGray(grab().pixel(30, 24)), 150);
    EXPECT_EQ(text->text(), QStringLiteral("8"));
    slider->setValue(2);
    EXPECT_LT(qGray(grab().pixel(30, 24)), 60);
    // An ROI whose z corners are stored in reverse still clamps into its range.
    ws->roi.c1.z = 12;
    ws->roi.c2.z = 3;
    c->sliceSliderAction(20);
    EXPECT_EQ(app_current_slice(), 12u);
    c->sliceSliderAction(0);
    EXPECT_EQ(app_current_slice(), 3u);
    app_set_slice_view(false);
    grab();
    EXPECT_FALSE(slider->isVisibleTo(c->widget()) || text->isVisibleTo(c->widget()));
}

TEST_F(DisplayWindow, ZoomTrackMagnetAndFit)
{
    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    // A click zooms one level in about the point; with Option it zooms out.
    send(DISPLAY_MSG_LBUTTONDOWN, 40, 30);
    send(DISPLAY_MSG_LBUTTONUP, 40, 30);
    EXPECT_EQ(zoom(), 2.0f);
    c->SendMessage(DISPLAY_MSG_SYSKEYDOWN, 18, 0);
    send(DISPLAY_MSG_LBUTTONDOWN, 40, 30);
    send(DISPLAY_MSG_LBUTTONUP, 40, 30);
    c->SendMessage(DISPLAY_MSG_SYSKEYUP, 18, 0);
    EXPECT_EQ(zoom(), 1.0f);
    // A rubber band zooms to its rectangle, which stays in view.
    drag(10, 10, 30, 20);
    EXPECT_GT(zoom(), 10.0f);
    // Fit image (message 1028) fits 64 x 48 voxels into the client.
    c->SendMessage(DISPLAY_MSG_FIT_IMAGE, 0, 0);
    nsint32 r[4];
    c->GetClientRect(r);
    EXPECT_FLOAT_EQ(zoom(), std::min(nsfloat(r[2] - r[0]) / W, nsfloat(r[3] - r[1]) / H));

    mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    workspace_set_view_zoom(ws, 0, 0, 1);
    workspace_set_view_position(ws, 0, 0, 0, 0);
    drag(50, 50, 40, 45);
    EXPECT_EQ(corner(), (std::pair<nsint64, nsint64>{10, 5}));
    // A double click centres all three views on the clicked voxel of the tube.
    send(DISPLAY_MSG_LBUTTONDBLCLK, 20, 24);
    const nsint64 cx = (r[2] - r[0]) / 2, cy = (r[3] - r[1]) / 2;
    EXPECT_EQ(corner(0), (std::pair<nsint64, nsint64>{20 + 10 - cx, 24 + 5 - cy}));
    EXPECT_EQ(corner(1).second, 24 + 5 - cy);  // ZY shares y

    // The magnet on empty space pans like the Track tool.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_MAGNET);
    workspace_set_view_position(ws, 0, 0, 0, 0);
    drag(5, 5, 2, 1);
    EXPECT_EQ(corner(), (std::pair<nsint64, nsint64>{3, 4}));
}

TEST_F(DisplayWindow, SeedAndRoiTools)
{
    mode(eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    EXPECT_NE(status().find("seed{(x,y,z) = "), std::string::npos);
    // Dropped on the tube in XY, the seed's depth is the tube's.
    drag(30, 40, 30, 24);
    NsPoint3s seed = workspace_seed(ws);
    EXPECT_EQ(seed.x, 30);
    EXPECT_EQ(seed.y, 24);
    EXPECT_EQ(seed.z, 8);
    // Outside the ROI it stays on the border.
    ws->roi.c2.x = 40;
    drag(30, 24, 60, 24);
    EXPECT_EQ(workspace_seed(ws).x, 40);
    ws->roi.c2.x = W - 1;

    mode(eDISPLAY_WINDOW_MOUSE_MODE_ROI);
    EXPECT_NE(status().find("roi{(x,y,z) = 0,0,0 (w,h,l) = 64,48,16}"), std::string::npos);
    // Near the bottom-right corner the corner handle takes the drag.
    send(DISPLAY_MSG_MOUSEMOVE, 64, 48);
    EXPECT_EQ(display_window_current()->roi_handle, 1);
    send(DISPLAY_MSG_LBUTTONDOWN, 64, 48);
    send(DISPLAY_MSG_MOUSEMOVE, 40, 30);
    send(DISPLAY_MSG_LBUTTONUP, 40, 30);
    EXPECT_EQ(ws->roi.c2.x, 40);
    EXPECT_EQ(ws->roi.c2.y, 30);
    EXPECT_EQ(ws->roi.c2.z, L - 1);
    EXPECT_NE(status().find("(w,h,l) = 41,31,16"), std::string::npos);
    // Inside, the region moves and keeps its size against the border.
    send(DISPLAY_MSG_MOUSEMOVE, 20, 15);
    EXPECT_EQ(display_window_current()->roi_handle, 8);
    send(DISPLAY_MSG_LBUTTONDOWN, 20, 15);
    send(DISPLAY_MSG_MOUSEMOVE, 60, 40);
    send(DISPLAY_MSG_LBUTTONUP, 60, 40);
    EXPECT_EQ(ws->roi.c2.x, W - 1);
    EXPECT_EQ(ws->roi.c2.x - ws->roi.c1.x, 40);
    EXPECT_EQ(ws->roi.c2.y, H - 1);
}

TEST_F(DisplayWindow, MeasureSpineAndNeuriteTools)
{
    nstest::PrintedText printed;
    NsSampler* sampler = workspace_sampler(ws);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    // A gesture along the tube measures across it.
    drag(20, 24, 30, 24);
    ASSERT_EQ(ns_sampler_size(sampler), 1u);
    EXPECT_NEAR(ns_sample_get_radius(ns_sampler_last(sampler)), 3.0f, 1.0f);
    const std::string text = printed.take();
    EXPECT_NE(text.find("20.00,24.00,8.00 to 30.00,24.00,8.00 w/ steps 10"), std::string::npos) << text;
    EXPECT_NE(text.find("volume       = "), std::string::npos);
    for (const char* field : {"L: 10.000", "W: ", "V: 0.000", "SA: 0.000"})
        EXPECT_NE(status().find(field), std::string::npos) << field;
    // With Control the new sample replaces the last one; outside the ROI none is taken.
    drag(22, 24, 32, 24, DISPLAY_MK_CONTROL);
    EXPECT_EQ(ns_sampler_size(sampler), 1u);
    ws->roi.c2.x = 25;
    drag(20, 24, 30, 24);
    EXPECT_EQ(ns_sampler_size(sampler), 1u);
    ws->roi.c2.x = W - 1;

    // The Spine tool adds a manual spine where it is clicked on the tube.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_SPINE);
    NsModel* model = workspace_displayed_model(ws);
    const nssize spines = ns_model_num_spines(model);
    send(DISPLAY_MSG_LBUTTONDOWN, 40, 24);
    send(DISPLAY_MSG_LBUTTONUP, 40, 24);
    EXPECT_NE(printed.take().find("ok to create a spine since a sample was found."), std::string::npos);
    EXPECT_EQ(ns_model_num_spines(model), spines + 1);

    // The Neurite tool: a short drag is refused, a drag along the tube traces,
    // and the samples become a neurite of the model.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_NEURITE);
    ns_sampler_clear(sampler);
    drag(20, 24, 22, 24);
    EXPECT_NE(printed.take().find("have to drag that neurite tracer a little farther."), std::string::npos);
    drag(10, 24, 20, 24);
    EXPECT_FALSE(display_window_tracer_waiting());
    EXPECT_EQ(ns_sampler_size(sampler), 0u);
    EXPECT_GT(ns_model_num_vertices(workspace_filtered_model(ws)), 5u);
    // The traced neurite paints over the image.
    const QImage after = grab();
    EXPECT_NE(after.pixel(30, 24), QColor(200, 200, 200).rgb());
    // In the model's colours, not the white a renderer without its colour tables falls back to.
    EXPECT_NE(after.pixel(30, 24) & 0xFFFFFFu, 0xFFFFFFu);
}

TEST_F(DisplayWindow, RecomputeManualSpinesMeasuresTheHandMadeSpinesAgain)
{
    nstest::PrintedText printed;
    mode(eDISPLAY_WINDOW_MOUSE_MODE_SPINE);
    send(DISPLAY_MSG_LBUTTONDOWN, 40, 24);
    send(DISPLAY_MSG_LBUTTONUP, 40, 24);
    ASSERT_EQ(ns_model_num_spines(workspace_displayed_model(ws)), 1u);
    printed.take();
    // Nothing is traced: the spine is sampled again and finds no neurite.
    app_command(40333, 0);
    EXPECT_NE(printed.take().find("CANT FIND INFO. FOR SPINE... NO EDGES!"), std::string::npos);
}

TEST_F(DisplayWindow, AboutShowsTheProgramsPanelAndColorsSaysWhyItIsGrey)
{
    int shown = 0;
    const std::function<void()> kept = tracing_about_panel();
    tracing_about_panel() = [&shown] { ++shown; };
    QAction* about = c->getMenuItem(40035);
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(about->isEnabled());
    about->trigger();
    tracing_about_panel() = kept;
    EXPECT_EQ(shown, 1);
    QAction* colors = c->getMenuItem(40042);
    ASSERT_NE(colors, nullptr);
    EXPECT_FALSE(colors->isEnabled());
    EXPECT_NE(colors->toolTip().toStdString().find("Render menu"), std::string::npos);
}

TEST_F(DisplayWindow, OptionDragInTheNeuriteToolTogglesTheVerticesInTheRectangle)
{
    mode(eDISPLAY_WINDOW_MOUSE_MODE_NEURITE);
    NsModel* model = workspace_filtered_model(ws);
    auto add = [model](float x) {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(model, &v), NS_NO_ERROR);
        ns_model_vertex(v)->position = NsPoint3f{x, 24, 8};
        ns_model_vertex(v)->radius = 1;
        return v;
    };
    nsmodelvertex a = add(10), b = add(13), far = add(40);
    c->SendMessage(260, 18, 0);  // Option down
    drag(5, 20, 15, 28);
    EXPECT_TRUE(ns_model_vertex_is_selected(a) && ns_model_vertex_is_selected(b));
    EXPECT_FALSE(ns_model_vertex_is_selected(far));
    drag(5, 20, 15, 28);
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b));
    // Releasing Option during the drag ends it without selecting.
    send(DISPLAY_MSG_LBUTTONDOWN, 5, 20);
    send(DISPLAY_MSG_MOUSEMOVE, 15, 28);
    c->SendMessage(261, 18, 0);
    send(DISPLAY_MSG_LBUTTONUP, 15, 28);
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b));
}

// Without a classifier the spine menu's four type items give the selected
// spine types 1 to 4; a tag past them leaves the type.
TEST_F(DisplayWindow, TheSpineMenusTypeItemsSetTheTypesOneToFour)
{
    ASSERT_EQ(ns_spines_classifier_get_current(), nullptr);
    NsModel* model = workspace_displayed_model(ws);
    nsspine s;
    ASSERT_EQ(ns_model_spines_add(model, &s, NS_TRUE), NS_NO_ERROR);
    ns_spine_set_selected(s, NS_TRUE);
    const std::pair<nsint64, nsint32> cases[] = {{72840, 1}, {72843, 4}, {72842, 3}, {72841, 2}, {72844, 2}};
    for (auto [tag, type] : cases) {
        display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_SPINE, tag, 0, 0);
        EXPECT_EQ(ns_spine_get_type(s), type) << tag;
    }
    ns_model_clear(model);
}

TEST_F(DisplayWindow, ContextMenusCarryTheirTagsAndRunTheirCommands)
{
    struct Menu {
        nsint mode;
        std::vector<std::pair<std::string, nsint64>> items;
    } menus[] = {
        {eDISPLAY_WINDOW_MOUSE_MODE_SPINE,
         {{"Stubby", 72840}, {"Thin", 72841}, {"Mushroom", 72842}, {"Other", 72843}, {"Delete", 72839},
          {"NeuronTracer: no show", 0}}},
        {eDISPLAY_WINDOW_MOUSE_MODE_NEURITE,
         {{"Soma", 72846}, {"Basal Dendrite", 72847}, {"Apical Dendrite", 72848}, {"Axon", 72849}, {"Unknown", 72845},
          {"Select Sub-Trees", 72850}, {"Set Order...", 72851}, {"NeuronTracer: no show", 0}}},
        {eDISPLAY_WINDOW_MOUSE_MODE_ROI,
         {{"100% Width (X)", 72845}, {"100% Height (Y)", 72846}, {"100% Length (Z)", 72847},
          {"100% All Dimensions", 72848}, {"Visualize", 72849}, {"Build Neurites", 72850}, {"Build Spines", 72851},
          {"NeuronTracer: no show", 0}}},
        {eDISPLAY_WINDOW_MOUSE_MODE_ZOOM,
         {{"NeuronTracer: no show", 0}, {"Fit Image", 76990}, {"Actual Pixels", 76991}, {"Zoom In", 76992},
          {"Zoom Out", 76993}}},
        {eDISPLAY_WINDOW_MOUSE_MODE_DRAG, {{"NeuronTracer: no show", 0}}},
    };
    for (const Menu& m : menus) {
        SCOPED_TRACE(m.mode);
        mode(m.mode);
        c->showContextualMenu(view()->mapToGlobal(QPoint(10, 10)));
        QMenu* menu = c->contextualMenu();
        ASSERT_NE(menu, nullptr);
        std::vector<std::pair<std::string, nsint64>> got;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                got.emplace_back(a->text().toStdString(), a->data().toLongLong());
        EXPECT_EQ(got, m.items);
        menu->hide();
    }

    // ROI: each "100%" command takes its axes whole and leaves the others.
    struct Whole {
        nsint64 tag;
        NsPoint3s c1, c2;
    } wholes[] = {{72845, {0, 3, 4}, {W - 1, 30, 5}},
                  {72846, {2, 0, 4}, {20, H - 1, 5}},
                  {72847, {2, 3, 0}, {20, 30, L - 1}},
                  {72848, {0, 0, 0}, {W - 1, H - 1, L - 1}}};
    for (const Whole& c : wholes) {
        ws->roi.c1 = {2, 3, 4};
        ws->roi.c2 = {20, 30, 5};
        display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ROI, c.tag, 0, 0);
        EXPECT_EQ((std::array<nsint16, 6>{ws->roi.c1.x, ws->roi.c1.y, ws->roi.c1.z, ws->roi.c2.x, ws->roi.c2.y,
                                          ws->roi.c2.z}),
                  (std::array<nsint16, 6>{c.c1.x, c.c1.y, c.c1.z, c.c2.x, c.c2.y, c.c2.z}))
            << c.tag;
    }
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ROI, 72849, 0, 0);
    EXPECT_EQ(ws->applied_roi.c2.x, W - 1);
    // "Build Neurites" and "Build Spines" are the N and S keys: the tracer and the spine analysis run.
    {
        // The spine analysis takes its constants from the configuration the program installs.
        nstest::ConfigText config(nstest::readText(KD_SOURCE_DIR "/resources/NeuronTracer/config"));
        nstest::PrintedText printed;
        workspace_set_seed(ws, NsPoint3s{30, 24, 8});
        // Both run on a worker and finish on the main thread.
        const auto finish = [] {
            for (int i = 0; i < 2000 && tracing_run_under_way(); ++i)
                kv::qt::testing::pumpEvents(5);
        };
        display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ROI, 72850, 0, 0);
        finish();
        EXPECT_NE(printed.take().find("ABOUT TO GRAFT!!!"), std::string::npos);
        display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ROI, 72851, 0, 0);
        finish();
        EXPECT_NE(printed.take().find("settings.spine.max_voxel_distance"), std::string::npos);
        ns_model_clear(workspace_filtered_model(ws));
        ns_model_clear(workspace_raw_model(ws));
    }

    // Zoom: in and out about the point; nothing while Option holds the zoom-out.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    workspace_set_view_zoom(ws, 0, 0, 1);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, 76992, 20, 20);
    EXPECT_EQ(zoom(), 2.0f);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, 76993, 20, 20);
    EXPECT_EQ(zoom(), 1.0f);
    display_window_zoom_out_on();
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, 76992, 20, 20);
    EXPECT_EQ(zoom(), 1.0f);
    display_window_zoom_out_off();
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, 76991, 20, 20);
    EXPECT_EQ(zoom(), 1.0f);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, 76990, 20, 20);
    EXPECT_GT(zoom(), 1.0f);

    // Spine: types and deletion of the selected spines.
    NsModel* model = workspace_displayed_model(ws);
    nsspine s;
    ASSERT_EQ(ns_model_new_spine(model, &s), NS_NO_ERROR);
    ns_spine_set_selected(s, NS_TRUE);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_SPINE, 72842, 0, 0);
    EXPECT_EQ(ns_spine(s)->type, 3);
    // The right button repeats the last command.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_SPINE);
    ns_spine(s)->type = 0;
    send(DISPLAY_MSG_RBUTTONDOWN, 5, 5);
    EXPECT_EQ(ns_spine(s)->type, 3);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_SPINE, 72839, 0, 0);
    EXPECT_EQ(ns_model_num_spines(model), 0u);

    // With a classifier of classes 1 and 7 the menu lists them; choosing the second sets type 7.
    NsSpinesClassifier* classifier = nullptr;
    ASSERT_EQ(ns_spines_classifier_new(&classifier, "test"), NS_NO_ERROR);
    ASSERT_EQ(ns_spines_classifier_add_class(classifier, "small", 1), NS_NO_ERROR);
    ASSERT_EQ(ns_spines_classifier_add_class(classifier, "large", 7), NS_NO_ERROR);
    ns_spines_classifier_set_current(classifier);
    std::vector<std::pair<std::string, nsint64>> listed;
    for (const DisplayMenuItem& item : display_window_context_menu(eDISPLAY_WINDOW_MOUSE_MODE_SPINE))
        if (!item.title.empty())
            listed.emplace_back(item.title, item.tag);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, nsint64>>{
                          {"small", 72841}, {"large", 72847}, {"Add to Classifier", 72838}, {"Delete", 72839},
                          {"NeuronTracer: no show", 0}}));
    ASSERT_EQ(ns_model_new_spine(model, &s), NS_NO_ERROR);
    ns_spine_set_selected(s, NS_TRUE);
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_SPINE, 72847, 0, 0);
    EXPECT_EQ(ns_spine(s)->type, 7);
    ns_spines_classifier_set_current(nullptr);
    ns_spines_classifier_delete(&classifier);

    // Neurite: the function types of the selected vertices; "Select Sub-Trees".
    nsmodelvertex v;
    ASSERT_EQ(ns_model_add_vertex(model, &v), NS_NO_ERROR);
    ns_model_vertex_set_selected(v, NS_TRUE);
    for (nsint64 tag : {72849, 72848, 72847, 72845}) {
        display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, tag, 0, 0);
        EXPECT_EQ(ns_model_vertex_func_type(v), nsint32(tag - 72845)) << tag;
    }
    display_window_context_command(w->nsWindow, ws, eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, 72850, 0, 0);
    EXPECT_TRUE(ns_model_vertex_is_selected(v));
}

TEST_F(DisplayWindow, AClosedWindowLeavesNoCurrent3DRecord)
{
    c->acquireControl();
    ASSERT_NE(ogl_current(), nullptr);
    c->dealloc_app_main();  // as the controller's end does
    EXPECT_EQ(ogl_current(), nullptr);
}

TEST_F(DisplayWindow, MouseEventsOfTheViewReachTheTools)
{
    mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    QTest::mouseMove(view(), QPoint(12, 30));
    EXPECT_NE(status().find("mouse{(x,y) = 12,30"), std::string::npos) << status();
}

TEST_F(DisplayWindow, StatusPrintIsCutAt255Characters)
{
    c->acquireControl();
    status_bar_print(3, "%s", std::string(300, 'q').c_str());
    const std::string line = status();
    EXPECT_NE(line.find(std::string(255, 'q')), std::string::npos);
    EXPECT_EQ(line.find(std::string(256, 'q')), std::string::npos);
    // The other slots keep their texts and their blanks.
    EXPECT_GE(std::count(line.begin(), line.end(), ' '), 8);
}

namespace {

struct BuiltItem {
    std::string menu, title, key;
    nsint64 tag;
    bool enabled, checkable;
};

// Depth first, as the menus are built: separators, submenus and items.
void walkMenu(QMenu* menu, const std::string& name, std::vector<BuiltItem>& out)
{
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.push_back({name, "", "", 0, true, false});
            continue;
        }
        const std::string title = a->text().toStdString();
        out.push_back({name, title, a->shortcut().toString().toStdString(), a->data().toLongLong(), a->isEnabled(),
                       a->isCheckable()});
        if (a->menu())
            walkMenu(a->menu(), title, out);
    }
}

} // namespace

TEST_F(DisplayWindow, MenusCarryEveryItemWithTitleKeyAndTag)
{
    static const char* const outlets[] = {"fileMenu", "editMenu", "runMenu", "viewMenu", "renderMenu", "helpMenu"};
    std::vector<BuiltItem> built;
    for (int i = 0; i < 6; ++i)
        walkMenu(c->menu(i), outlets[i], built);
    const auto table = displayMenuItems();
    ASSERT_EQ(built.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TracingMenuItem& t = table[i];
        const BuiltItem& b = built[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b.menu, std::string(t.menu));
        EXPECT_EQ(b.title, t.title ? t.title : "");
        EXPECT_EQ(b.key, t.key ? "Ctrl+" + std::string(1, char(std::toupper(t.key[0]))) : "");
        EXPECT_EQ(b.tag, t.tag);
        if (t.kind != TracingMenuItem::separator && t.kind != TracingMenuItem::submenu) {
            EXPECT_EQ(b.enabled, app_command_available(t.tag)) << t.title;
        }
    }
    // A few items as the user sees them.
    const auto find = [&](nsint64 tag) {
        return *std::find_if(built.begin(), built.end(), [tag](const BuiltItem& b) { return b.tag == tag; });
    };
    EXPECT_EQ(find(40257).title, "Join / Unjoin 2-Selected");
    EXPECT_EQ(find(40257).key, "Ctrl+J");
    EXPECT_EQ(find(40257).menu, "editMenu");
    EXPECT_EQ(find(40299).menu, "Select by Type / Function");
    EXPECT_EQ(find(40282).title, "Center && Limit Image");
    EXPECT_EQ(find(40008).key, "Ctrl+N");
    // Without spine voxels kept, "Voxels" is disabled; "Open..." is there to use.
    EXPECT_FALSE(find(40105).enabled);
    EXPECT_TRUE(find(40001).enabled);
    EXPECT_TRUE(find(40124).enabled);
}

TEST_F(DisplayWindow, DispatchRunsModesViewsTogglesAndHeldRadioGroups)
{
    c->acquireControl();
    // The configuration's CPU count (none: 1) is checked.
    EXPECT_TRUE(c->IsMenuItemChecked(40143));
    EXPECT_FALSE(c->IsMenuItemChecked(40145));

    app_command(40124, 0);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    app_command(40006, 0);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);

    app_command(40040, 0);
    EXPECT_TRUE(c->IsMenuItemChecked(40040));
    EXPECT_FALSE(c->IsMenuItemChecked(40039));
    app_command(40039, 0);
    // Opening the View menu shows the current view.
    c->SetMenuItemChecked(40039, 0);
    Q_EMIT c->menu(3)->aboutToShow();
    EXPECT_TRUE(c->IsMenuItemChecked(40039));

    const bool seed = app_options().seed_always_visible;
    app_command(40321, 0);
    EXPECT_EQ(app_options().seed_always_visible, !seed);
    EXPECT_EQ(c->IsMenuItemChecked(40321), !seed);
    app_command(40321, 0);
    EXPECT_EQ(app_options().seed_always_visible, seed);

    // The current choice of a held group changes nothing; another one moves the mark.
    ASSERT_EQ(app_options().vertex_scheme, 40183);
    EXPECT_TRUE(c->IsMenuItemChecked(40183));
    app_command(40183, 0);
    EXPECT_TRUE(c->IsMenuItemChecked(40183));
    app_command(40186, 0);
    EXPECT_EQ(app_options().vertex_scheme, 40186);
    EXPECT_TRUE(c->IsMenuItemChecked(40186));
    EXPECT_FALSE(c->IsMenuItemChecked(40183));
    app_command(40183, 0);
    // Choosing a menu item keeps the check mark the dispatch set.
    c->getMenuItem(40183)->trigger();
    EXPECT_TRUE(c->IsMenuItemChecked(40183));

    // Disabled and unbound tags do nothing.
    const AppOptions before = app_options();
    for (nsint32 tag : {40001, 40042, 40105, 12345})
        app_command(tag, 0);
    EXPECT_EQ(app_options().vertex_scheme, before.vertex_scheme);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
}

namespace {

// A 3-D window that records what its commands asked of it.
struct RecordingViewer : OglCommandWindow {
    std::map<nsint32, bool> checks;
    int redraws = 0, listsDeleted = 0, regenerated = 0;
    std::vector<nsint32> centred, dialogs;
    double distance = -1, rotate = -1, translate = -1;
    nsint side = 0;
    bool overlay = false, fromSpines = false;
    void setMenuItemChecked(nsint32 tag, bool on) override { checks[tag] = on; }
    nsint redraw() override { return ++redraws, 7; }
    void deleteDisplayLists() override { ++listsDeleted; }
    void centreOn(nsint32 tag) override { centred.push_back(tag); }
    void resetAxial(double d) override { distance = d; }
    void resetSide(nsint which) override { side = which; }
    void setCameraSpeeds(double r, double t) override { rotate = r, translate = t; }
    void runSplatDialog(nsint32 tag) override { dialogs.push_back(tag); }
    void regenerateSplats(bool spines) override { ++regenerated, fromSpines = spines; }
    void setGridOverlay(bool on) override { overlay = on; }
    nsint run(nsint32 tag)
    {
        lastCommand = tag;
        return ogl_command(*this);
    }
};

// Every call of the two dispatches, in order (tag, from-control flag; the
// 3-D window's calls with flag -1).
std::vector<std::pair<nsint32, nsint>>& recorded()
{
    static std::vector<std::pair<nsint32, nsint>> calls;
    return calls;
}

struct DispatchRecorder {
    TracingDispatch kept = tracing_dispatch();
    DispatchRecorder()
    {
        recorded().clear();
        tracing_dispatch().app = [](nsint32 tag, nsint fromControl) { recorded().emplace_back(tag, fromControl); };
        tracing_dispatch().ogl = [](OglCommandWindow& w) { return recorded().emplace_back(w.lastCommand, -1), 0; };
    }
    ~DispatchRecorder() { tracing_dispatch() = kept; }
};

std::vector<QAction*> taggedActions(QMenu* menu)
{
    std::vector<QAction*> out;
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            const auto sub = taggedActions(a->menu());
            out.insert(out.end(), sub.begin(), sub.end());
        } else if (!a->isSeparator()) {
            out.push_back(a);
        }
    }
    return out;
}

} // namespace

TEST_F(DisplayWindow, EveryItemOfBothWindowsAndEveryButtonReachesItsDispatch)
{
    // The 3-D window's two menus as its controller attaches them.
    QWidget owner;
    QMenu view, volume;
    RecordingViewer viewer;
    installViewerMenus(&view, &volume, viewer, &owner);
    std::vector<BuiltItem> built;
    walkMenu(&view, "viewMenu", built);
    walkMenu(&volume, "volumeRenderingMenu", built);
    const auto table = viewerMenuItems();
    ASSERT_EQ(built.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(built[i].menu, std::string(table[i].menu));
        EXPECT_EQ(built[i].title, table[i].title ? table[i].title : "");
        EXPECT_EQ(built[i].key, table[i].key ? "Ctrl+" + std::string(1, char(std::toupper(table[i].key[0]))) : "");
        EXPECT_EQ(built[i].tag, table[i].tag);
        EXPECT_EQ(built[i].checkable, table[i].kind != TracingMenuItem::plain &&
                                          table[i].kind != TracingMenuItem::separator &&
                                          table[i].kind != TracingMenuItem::submenu);
    }
    // First values: "Lighting", "Show", "Use Point Pre-Rendering", "Surface Only", "Low", "Off", "Image".
    for (nsint32 tag : {40061, 40246, 40377, 40220, 40066, 40088, 40325})
        EXPECT_TRUE(ogl_command_initially_checked(tag)) << tag;
    for (nsint32 tag : {40062, 40063, 40163, 40376, 40067, 40089, 40326})
        EXPECT_FALSE(ogl_command_initially_checked(tag)) << tag;

    DispatchRecorder recorder;
    std::vector<std::pair<nsint32, nsint>> want;
    for (QMenu* m : {&view, &volume})
        for (QAction* a : taggedActions(m)) {
            a->trigger();
            want.emplace_back(nsint32(a->data().toLongLong()), -1);
        }
    EXPECT_EQ(recorded(), want);

    // The display window's items: nothing without an image and session
    // record but "Open...", "Contents..." and "About..."; with them every enabled item.
    recorded().clear();
    std::vector<QAction*> items;
    for (int i = 0; i < 6; ++i) {
        const auto m = taggedActions(c->menu(i));
        items.insert(items.end(), m.begin(), m.end());
    }
    for (QAction* a : items)
        c->menuItem(nsint32(a->data().toLongLong()));
    EXPECT_EQ(recorded(), (std::vector<std::pair<nsint32, nsint>>{{40001, 0}, {40034, 0}, {40035, 0}}));
    nstest::StubHostImage host;
    ws->host_image = &host;
    c->hasSessionRecord = [] { return false; };
    recorded().clear();
    c->menuItem(40124);
    EXPECT_TRUE(recorded().size() == 0u) << "no session record";
    c->hasSessionRecord = [] { return true; };
    want.clear();
    for (QAction* a : items)
        if (a->isEnabled()) {
            a->trigger();
            want.emplace_back(nsint32(a->data().toLongLong()), 0);
        }
    EXPECT_EQ(recorded(), want);
    ws->host_image = nullptr;

    // The mode and display buttons send their tags as controls, bound to
    // the window record's entries.
    c->prepareMainWindowRec(nullptr, 0, 0);
    c->bindToolButtons();
    recorded().clear();
    want.clear();
    for (const TracingToolButton& entry : c->mainWindowRec()->toolButtons) {
        auto* b = static_cast<QToolButton*>(entry.view);
        ASSERT_NE(b, nullptr) << entry.tag;
        EXPECT_EQ(b->property("tag").toInt(), entry.tag);
        b->click();
        want.emplace_back(entry.tag, 1);
    }
    EXPECT_EQ(recorded(), want);
}

TEST_F(DisplayWindow, ButtonsRunTheirModesAndDisplays)
{
    // Zoom, Track, Seed, Measure, Spine, Neurite, ROI, Magnet.
    for (nsint m = 0; m < 8; ++m) {
        app_command(11000 + m, 1);
        EXPECT_EQ(display_window_mouse_mode(), m);
    }
    for (nsint v = 2; v >= 0; --v) {
        app_command(11009 + v, 1);
        EXPECT_EQ(display_window_current()->view, v);
        EXPECT_TRUE(c->IsMenuItemChecked(40039 + v));
    }
}

TEST(TracingDispatch, AHeldGroupRedrawsOnlyForANewChoice)
{
    struct Control : NeuronTracerWindowControl {
        int redraws = 0;
        std::map<nsint32, nsint> checks;
        kv::host::Window* hostWindow() override { return nullptr; }
        void SendMessage(nsuint32, nsuint64, nsuint64) override {}
        void SetMenuItemChecked(nsint32 id, nsint state) override { checks[id] = state; }
        void redraw() override { ++redraws; }
    } control;
    app_options() = AppOptions{};
    NeuronTracerWindowControl* kept = app_current_window();
    app_set_current_window(&control);
    struct Case {
        nsint32 current, other;
    };
    // Vertex colour, edge colour, spine shape, spine colour at their first choices.
    for (const Case k : {Case{40183, 40344}, Case{40187, 40184}, Case{40298, 40350}, Case{40230, 40328}}) {
        control.redraws = 0;
        control.checks.clear();
        app_command(k.current, 0);
        EXPECT_EQ(control.redraws, 0) << k.current;
        EXPECT_TRUE(control.checks.empty()) << k.current;
        app_command(k.other, 0);
        EXPECT_EQ(control.redraws, 1) << k.other;
        EXPECT_EQ(control.checks, (std::map<nsint32, nsint>{{k.current, 0}, {k.other, 1}}));
    }
    app_set_current_window(kept);
    app_options() = AppOptions{};
}

TEST_F(DisplayWindow, ViewerCommandsFlipChooseResetAndSwitchTheDisplayMode)
{
    const OglViewOptions first = ogl_view_options();
    RecordingViewer v;
    // A flag flips and shows its new value; "Surface Only" shows the old one.
    EXPECT_EQ(v.run(40061), 7);
    EXPECT_FALSE(ogl_view_options().lighting);
    EXPECT_FALSE(v.checks[40061]);
    v.run(40220);
    EXPECT_TRUE(ogl_view_options().allLayers);
    EXPECT_FALSE(v.checks[40220]) << "splats of every layer: not surface-only";
    v.run(40376);
    EXPECT_TRUE(v.overlay);
    v.run(40376);
    EXPECT_FALSE(v.overlay);
    // The current complexity only redraws; another one drops the display lists first.
    v.checks.clear();
    v.redraws = 0;
    v.run(40066);
    EXPECT_EQ(v.listsDeleted, 0);
    EXPECT_TRUE(v.checks.empty());
    EXPECT_EQ(v.redraws, 1);
    v.run(40068);
    EXPECT_EQ(v.listsDeleted, 1);
    EXPECT_EQ(ogl_view_options().complexity, 12);
    EXPECT_EQ(v.checks, (std::map<nsint32, bool>{{40066, false}, {40068, true}}));
    v.checks.clear();
    v.run(40088);
    EXPECT_TRUE(v.checks.empty());
    v.run(40090);
    EXPECT_EQ(v.checks, (std::map<nsint32, bool>{{40088, false}, {40090, true}}));
    // Centring, dialogs and splats go to the window, each with a redraw.
    v.redraws = 0;
    for (nsint32 tag : {40326, 40319, 40353, 40362, 40166, 40289, 12345})
        v.run(tag);
    EXPECT_EQ(v.centred, (std::vector<nsint32>{40326, 40319}));
    EXPECT_EQ(v.dialogs, (std::vector<nsint32>{40353, 40362}));
    EXPECT_EQ(v.regenerated, 2);
    EXPECT_TRUE(v.fromSpines);
    EXPECT_EQ(v.redraws, 7);
    // Reset XY: far enough for the larger extent (64 x 0.5 against 48 x 2).
    ns_voxel_info(workspace_voxel_info(ws), 0.5f, 2.0f, 1.0f);
    v.run(40335);
    EXPECT_NEAR(v.distance, 96.0 / std::tan(0.52), 1e-9);
    EXPECT_EQ(v.rotate, 0.5);
    EXPECT_EQ(v.translate, 0.25);
    v.run(40341);
    EXPECT_EQ(v.side, 2);
    // The modes act on the display window: its current mode presses its
    // button again, another mode is switched to.
    c->prepareMainWindowRec(nullptr, 0, 0);
    c->acquireControl();
    mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    EXPECT_EQ(v.run(40378), 0);
    EXPECT_EQ(c->mainWindowRec()->toolButtons[1].pressed, 1);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    v.run(40381);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SPINE);
    ogl_view_options() = first;
}

TEST_F(DisplayWindow, ReleasingOptionEndsItsStateOtherKeysChangeNothing)
{
    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    app_key_down(18, 1, 0);
    ASSERT_TRUE(app_options().option_down);
    EXPECT_EQ(display_window_key_up(17), 0);
    EXPECT_EQ(display_window_key_up('a'), 0);
    EXPECT_TRUE(app_options().option_down) << "another key's release changes nothing";
    EXPECT_EQ(display_window_key_up(18), 0);
    EXPECT_FALSE(app_options().option_down);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    app_key_down(18, 1, 0);
    EXPECT_EQ(display_window_key_up(18), 1);
    EXPECT_FALSE(app_options().option_down);
}

TEST_F(DisplayWindow, ViewGrabsMatchTheirReferencePictures)
{
    if (!nstest::pythonHas("PIL") || !nstest::pythonHas("numpy"))
        GTEST_SKIP() << "python3 with PIL and numpy is needed";
    // The stack of tests/data/view_stack.py: a Gaussian tube and blob over 10.
    auto value = [](int x, int y, int z) {
        const double ax = 18, ay = 20, az = 2, dx = 42, dy = 24, dz = 11;
        const double t = std::clamp(((x - ax) * dx + (y - ay) * dy + (z - az) * dz) / (dx * dx + dy * dy + dz * dz),
                                    0.0, 1.0);
        const double tx = x - ax - t * dx, ty = y - ay - t * dy, tz = z - az - t * dz;
        const double bx = x - 50.0, by = y - 24.0, bz = z - 11.0;
        const double v = 10.0 + 150.0 * std::exp(-(tx * tx + ty * ty + tz * tz) / 18.0) +
                         120.0 * std::exp(-(bx * bx + by * by + bz * bz) / 12.5);
        return nsuint8(std::min(255.0, std::floor(v + 0.5)));
    };
    for (int z = 0; z < L; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                static_cast<nsuint8*>(ns_image_slice(&ws->volume, nssize(z)))[y * W + x] = value(x, y, z);
    workspace_start_projections(ws);
    while (workspace_projections_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    workspace_stop_projections(ws);
    kv::dispatch::drainMainQueue();

    // The cases of tests/data/view_references.py; the boxes hold the axis
    // letters and arrows, whose ink is measured instead of matched.
    struct Case {
        const char* name;
        nsint view;
        nsfloat zoom;
        nsint64 x, y;
        bool axes;
    } cases[] = {{"xy_zoom1", DISPLAY_VIEW_XY, 1, 0, 0, false},     {"xy_zoom2", DISPLAY_VIEW_XY, 2, 0, 0, false},
                 {"xy_zoom_half", DISPLAY_VIEW_XY, 0.5f, 0, 0, false}, {"xy_zoom3_corner", DISPLAY_VIEW_XY, 3, 20, 10, false},
                 {"zy_zoom4_axes", DISPLAY_VIEW_ZY, 4, 0, 0, true},   {"xz_zoom4_axes", DISPLAY_VIEW_XZ, 4, 0, 0, true}};
    const std::string refs = std::string(KD_TEST_DATA_DIR) + "/views/";
    kdtest::TempFolder temp;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->SendMessage(DISPLAY_MSG_SET_VIEW, 0, nsuint64(k.view));
        workspace_set_view_zoom(ws, 0, k.view, k.zoom);
        workspace_set_view_position(ws, 0, k.view, k.x, k.y);
        app_options().projection_axes = k.axes;
        const std::string png = temp.path(std::string(k.name) + ".png");
        ASSERT_TRUE(grab().save(QString::fromStdString(png)));
        std::vector<std::string> args{png, refs + k.name + ".png"};
        if (k.axes)
            for (const char* a : {"_base.png", "49,12,64,30", "22,43,36,60", "10,8,50,43"})
                args.push_back(a[0] == '_' ? refs + k.name + a : std::string(a));
        const nstest::PythonRun run = nstest::runPython("view_compare.py", args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream lines(run.out);
        std::string word, box;
        double a = 0, b = 0;
        int inks = 0;
        while (lines >> word) {
            if (word == "mismatch" && lines >> a)
                EXPECT_LT(a, 0.001) << run.out;
            else if (word == "mean" && lines >> a)
                EXPECT_LT(a, 1.0) << run.out;
            else if (word == "ink" && lines >> box >> a >> b) {
                // About as much ink as the reference's, in the same place.
                EXPECT_GT(a, 0.5) << box << "\n" << run.out;
                EXPECT_LT(a, 1.6) << box << "\n" << run.out;
                EXPECT_LT(b, 2.5) << box << "\n" << run.out;
                ++inks;
            }
        }
        EXPECT_EQ(inks, k.axes ? 3 : 0) << run.out;
    }
}

TEST_F(DisplayWindow, EachKeyOfTheTableReachesItsCommand)
{
    struct Case {
        nsint code;
        nsint mode;
        bool control;
        nsint32 tag;  // the menu command the key runs, 0: none
    };
    constexpr nsint track = eDISPLAY_WINDOW_MOUSE_MODE_DRAG, neurite = eDISPLAY_WINDOW_MOUSE_MODE_NEURITE;
    const Case cases[] = {
        {27, track, false, 40247},   {46, track, false, 40239},   {65, track, false, 40152},
        {65, track, true, 40248},    {67, track, false, 40236},   {69, track, false, 40093},
        {70, track, false, 40013},   {71, track, false, 40373},   {73, track, false, 40234},
        {77, track, false, 40124},   {78, track, false, 40008},   {82, track, false, 40320},
        {84, track, false, 40006},   {85, track, false, 40240},   {90, track, false, 40005},
        {83, track, false, 40080},   {83, track, true, 40032},    {116, track, false, 40155},
        {119, track, false, 40132},  {120, track, false, 40323},  {74, neurite, false, 40257},
        {74, track, false, 0},       {79, track, true, 0},        {66, track, false, 0},
        // The typed signs that once stood for keys: "!", "#", "$", ".", "p", "{".
        {33, track, false, 0},       {35, track, false, 0},       {36, track, false, 0},
        {37, track, false, 0},       {187, track, false, 0},      {18, track, false, 0},
    };
    app_set_slice_view(false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        mode(k.mode);
        DispatchRecorder recorder;
        EXPECT_EQ(app_key_down(k.code, 1, k.control ? kTracingKeyControl : 0), 0);
        const std::vector<std::pair<nsint32, nsint>> want =
            k.tag ? std::vector<std::pair<nsint32, nsint>>{{k.tag, 0}} : std::vector<std::pair<nsint32, nsint>>{};
        EXPECT_EQ(recorded(), want);
        app_options().option_down = false;
    }
    // Without a workspace only Control-O opens and Option answers 1.
    display_window_set_workspace(display_window_current(), nullptr);
    {
        NeuronTracerWindowControl* kept = app_current_window();
        struct None : NeuronTracerWindowControl {
            kv::host::Window* hostWindow() override { return nullptr; }
            void SendMessage(nsuint32, nsuint64, nsuint64) override {}
        } none;
        app_set_current_window(&none);
        DispatchRecorder recorder;
        EXPECT_EQ(app_key_down(18, 1, 0), 1);
        EXPECT_EQ(app_key_down(78, 1, 0), 0);
        EXPECT_EQ(app_key_down(79, 1, kTracingKeyControl), 0);
        EXPECT_EQ(recorded(), (std::vector<std::pair<nsint32, nsint>>{{40001, 0}}));
        // The help key (F1) opens the help page without an image too.
        struct Opener : kv::UrlOpener {
            std::vector<std::string> urls;
            int openUrl(const std::string& url, std::string*) override { return urls.push_back(url), 0; }
        } opener;
        kv::UrlOpener* keptOpener = kv::UrlOpener::setCurrent(&opener);
        app_key_down(112, 1, 0);
        kv::UrlOpener::setCurrent(keptOpener);
        ASSERT_EQ(opener.urls.size(), 1u);
        EXPECT_NE(opener.urls[0].find("index.html"), std::string::npos) << opener.urls[0];
        app_set_current_window(kept);
    }
    c->acquireControl();
}

TEST_F(DisplayWindow, KeysStepSlicesScaleSamplesAndWaitForARubberBand)
{
    // The slice steps act only while the slice viewer is on.
    app_set_current_slice(5);
    app_set_slice_view(false);
    app_key_down(34, 1, 0);
    EXPECT_EQ(app_current_slice(), 5u);
    app_set_slice_view(true);
    app_key_down(34, 1, 0);  // next
    EXPECT_EQ(app_current_slice(), 6u);
    app_key_down(33, 1, 0);  // previous
    app_key_down(33, 1, 0);
    EXPECT_EQ(app_current_slice(), 4u);
    app_key_down(35, 1, 0);  // last: the region's high z
    EXPECT_EQ(app_current_slice(), nssize(L - 1));
    app_key_down(36, 1, 0);  // first
    EXPECT_EQ(app_current_slice(), 0u);
    app_set_slice_view(false);

    // The Measure tool's plus and minus scale the last sample; arrows in Track do nothing.
    NsSampler* sampler = workspace_sampler(ws);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    drag(20, 24, 30, 24);
    ASSERT_EQ(ns_sampler_size(sampler), 1u);
    const nsfloat r = ns_sample_get_radius(ns_sampler_last(sampler));
    app_key_down(187, 1, 0);
    EXPECT_NEAR(ns_sample_get_radius(ns_sampler_last(sampler)), r * 1.05f, 1e-4f);
    app_key_down(109, 1, 0);
    EXPECT_NEAR(ns_sample_get_radius(ns_sampler_last(sampler)), r * 1.05f * 0.95f, 1e-4f);
    mode(eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    const nsfloat before = ns_sample_get_radius(ns_sampler_last(sampler));
    for (nsint arrow : {37, 38, 39, 40})
        app_key_down(arrow, 1, 0);
    EXPECT_EQ(ns_sample_get_radius(ns_sampler_last(sampler)), before);
    ns_sampler_clear(sampler);

    // While the rubber band is dragged no key acts.
    mode(eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    send(DISPLAY_MSG_LBUTTONDOWN, 10, 10);
    send(DISPLAY_MSG_MOUSEMOVE, 40, 40);
    if (display_window_rubber_band_open()) {
        DispatchRecorder recorder;
        for (nsint code : {78, 27, 46, 90})
            app_key_down(code, 1, 0);
        EXPECT_TRUE(recorded().empty());
    } else {
        ADD_FAILURE() << "the Zoom tool's drag opens no rubber band";
    }
    send(DISPLAY_MSG_LBUTTONUP, 40, 40);

    // F11 spins the 3-D view, F12 stops it.
    app_key_down(122, 1, 0);
    EXPECT_EQ(ogl_spin_running(), 1);
    app_key_down(123, 1, 0);
    EXPECT_EQ(ogl_spin_running(), 0);
}

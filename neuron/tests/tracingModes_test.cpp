// The tracing window's toolbar, tools and displays as the user switches them
// from the Mode and View menus and from the toolbar's buttons, the palette and
// CPU-count choices, and the measurement fields.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/windowT.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// A display window that counts the redraws of its view.
class CountingWindow : public NeuronTracerDisplayWindow {
public:
    int redraws = 0;
    void redraw() override
    {
        ++redraws;
        NeuronTracerDisplayWindow::redraw();
    }
};

// The toolbar buttons' tags.
constexpr nsint32 kButtonTags[11] = {11000, 11001, 11002, 11003, 11004, 11005, 11006, 11007, 11009, 11010, 11011};

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TracingModes : public ::testing::Test {
protected:
    windowT* w = nullptr;
    CountingWindow* c = nullptr;
    HWorkspace ws = nullptr;
    QToolButton* buttons[11] = {};

    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        w = new windowT;
        c = new CountingWindow;
        ASSERT_EQ(w->loadNibWindow("NeuronTracerNS", c), 0);
        c->widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->widget()));
        ws = c->workspace();
        ASSERT_EQ(ns_image_create(&ws->volume, NS_PIXEL_LUM_U8, 8, 8, 4, 1), NS_NO_ERROR);
        app_options() = AppOptions{};
        c->acquireControl();
        set_mouse_mode(-1, false, kModeMenuTags[0]);
    }
    void TearDown() override
    {
        set_mouse_mode(-1, false, kModeMenuTags[0]);
        delete w;
        kv::qt::testing::pumpEvents(10);
    }
    // The window's eleven buttons, found by their tags.
    void addToolbar()
    {
        for (int i = 0; i < 11; ++i) {
            for (QToolButton* b : c->widget()->findChildren<QToolButton*>())
                if (b->property("tag").toInt() == kButtonTags[i])
                    buttons[i] = b;
            ASSERT_NE(buttons[i], nullptr) << kButtonTags[i];
        }
        ASSERT_EQ(setup_toolbar(c->mainWindowRec()), 0);
    }
    std::string status() { return c->widget()->findChild<QLabel*>("statusBar")->text().toStdString(); }
};

nsint mode_of(const tagMainWindow* r)
{
    return r->mouseMode;
}

} // namespace

// The eleven buttons show their tools' cursors (the Track tool the program's
// open hand), turned light on a dark desktop; their titles stay their tool tips.
TEST_F(TracingModes, TheToolbarButtonsShowTheirCursorsInTheAppearance)
{
    addToolbar();
    std::vector<double> light;
    for (QToolButton* b : buttons) {
        EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(b->toolTip(), b->text());
        light.push_back(kv::qt::testing::iconLuminance(b->icon()));
    }
    kv::qt::testing::DarkAppearance dark;
    for (int i = 0; i < 11; ++i)
        EXPECT_GT(kv::qt::testing::iconLuminance(buttons[i]->icon()), light[i] + 0.2) << kButtonTags[i];
}

TEST_F(TracingModes, AToolbarWithoutItsControlsAnswersOperatingSystemError)
{
    addToolbar();
    for (int i = 0; i < 11; ++i)
        EXPECT_NE(tool_button_view(c->mainWindowRec(), i), nullptr) << i;
    EXPECT_STREQ(c->mainWindowRec()->toolButtons[2].cursor, "SEED_TOOL_CURSOR");
    // The Seed button gone: the set-up answers 8, the tools still switch.
    delete buttons[2];
    buttons[2] = nullptr;
    app_set_last_error(0);
    EXPECT_EQ(setup_toolbar(c->mainWindowRec()), 8);
    EXPECT_EQ(app_last_error(), 8);
    EXPECT_STREQ(app_error_text(app_last_error()), "Operating system error");
    app_set_last_error(0);
    app_command(40093, 0);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    app_command(11002, 1);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_SEED);
    app_command(40005, 0);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
}

TEST_F(TracingModes, TheMenuTogglesAToolAndItsPressedButtonKeepsIt)
{
    addToolbar();
    tagMainWindow* r = c->mainWindowRec();
    // From the menu: Track on, its item checked and its button pressed.
    app_command(40006, 0);
    EXPECT_EQ(mode_of(r), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    EXPECT_TRUE(c->IsMenuItemChecked(40006));
    EXPECT_TRUE(buttons[1]->isChecked());
    // Chosen again from the menu it goes off.
    app_command(40006, 0);
    EXPECT_EQ(display_window_mouse_mode(), -1);
    EXPECT_FALSE(c->IsMenuItemChecked(40006));
    EXPECT_FALSE(buttons[1]->isChecked());
    // A click on a button switches to its tool and releases the other.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_ZOOM);
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_TRUE(c->IsMenuItemChecked(40005));
    QTest::mouseClick(buttons[3], Qt::LeftButton);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_FALSE(c->IsMenuItemChecked(40005));
    // A click on the pressed button keeps its tool on.
    QTest::mouseClick(buttons[3], Qt::LeftButton);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_RAY);
    EXPECT_TRUE(buttons[3]->isChecked());
    EXPECT_TRUE(c->IsMenuItemChecked(40124));
    // Without an open image no tool changes.
    r->workspace = nullptr;
    app_command(40005, 0);
    EXPECT_EQ(display_window_mouse_mode(), eDISPLAY_WINDOW_MOUSE_MODE_RAY);
}

// Edit > Select All is grey under the tools that select nothing (Track, the
// window's start tool, among them) and ready under those whose things it selects.
TEST_F(TracingModes, SelectAllIsGreyUnderToolsThatSelectNothing)
{
    const struct {
        nsint32 item;
        nsint mode;
        bool selects;
    } cases[] = {{40006, eDISPLAY_WINDOW_MOUSE_MODE_DRAG, false},   {40005, eDISPLAY_WINDOW_MOUSE_MODE_ZOOM, false},
                 {40124, eDISPLAY_WINDOW_MOUSE_MODE_RAY, true},     {kModeMenuTags[4], eDISPLAY_WINDOW_MOUSE_MODE_SPINE, true},
                 {kModeMenuTags[5], eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, true}, {kModeMenuTags[6], eDISPLAY_WINDOW_MOUSE_MODE_ROI, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        set_mouse_mode(k.mode, true, k.item);
        ASSERT_EQ(display_window_mouse_mode(), k.mode);
        EXPECT_EQ(c->GetMenuItemEnabled(40248), k.selects);
    }
}

TEST_F(TracingModes, LeavingOrEnteringSeedRedrawsZoomToTrackDoesNot)
{
    app_command(40093, 0);
    c->redraws = 0;
    app_command(40005, 0);  // Seed to Zoom
    EXPECT_GT(c->redraws, 0);
    c->redraws = 0;
    app_command(40006, 0);  // Zoom to Track
    EXPECT_EQ(c->redraws, 0);
    app_command(40320, 0);  // Track to ROI
    EXPECT_GT(c->redraws, 0);
}

TEST_F(TracingModes, DisplaysSwitchFromMenuAndButtons)
{
    addToolbar();
    tagMainWindow* r = c->mainWindowRec();
    r->toolButtons[8].pressed = 1;
    redraw_toolbar_buttons(r);
    app_command(40040, 0);
    EXPECT_EQ(r->display, DISPLAY_VIEW_ZY);
    EXPECT_EQ(display_window_current()->view, DISPLAY_VIEW_ZY);
    EXPECT_TRUE(buttons[9]->isChecked());
    EXPECT_FALSE(buttons[8]->isChecked());
    EXPECT_TRUE(c->IsMenuItemChecked(40040));
    EXPECT_FALSE(c->IsMenuItemChecked(40039));
    // The shown display's button stays down when clicked.
    QTest::mouseClick(buttons[9], Qt::LeftButton);
    EXPECT_EQ(r->display, DISPLAY_VIEW_ZY);
    EXPECT_TRUE(buttons[9]->isChecked());
    QTest::mouseClick(buttons[10], Qt::LeftButton);
    EXPECT_EQ(display_window_current()->view, DISPLAY_VIEW_XZ);
    EXPECT_TRUE(buttons[10]->isChecked());
    EXPECT_FALSE(buttons[9]->isChecked());
    EXPECT_TRUE(c->IsMenuItemChecked(40041));
}

TEST_F(TracingModes, PaletteLineSizeAndOptionChoices)
{
    // The current palette changes nothing, another one moves the mark.
    c->SetMenuItemChecked(40015, 1);
    c->redraws = 0;
    app_command(40015, 0);
    EXPECT_EQ(c->redraws, 0);
    EXPECT_TRUE(c->IsMenuItemChecked(40015));
    app_command(40019, 0);
    EXPECT_EQ(workspace_palette_type(ws), 1);
    EXPECT_TRUE(c->IsMenuItemChecked(40019));
    EXPECT_FALSE(c->IsMenuItemChecked(40015));
    EXPECT_GT(c->redraws, 0);
    // "3 px" gives the display lines of 3.
    app_command(40076, 0);
    EXPECT_EQ(display_window_current()->line_width, 3);
    EXPECT_TRUE(c->IsMenuItemChecked(40076));
    EXPECT_FALSE(c->IsMenuItemChecked(40074));
    // "Image" hides the volume and shows it again.
    app_command(40009, 0);
    EXPECT_FALSE(workspace_test_display_flags(ws, 1));
    EXPECT_FALSE(c->IsMenuItemChecked(40009));
    app_command(40009, 0);
    EXPECT_TRUE(workspace_test_display_flags(ws, 1));
    // Radio groups without items: the sampler's kernel and the 3-D radii.
    app_command(40191, 0);
    EXPECT_EQ(app_options().kernel_type, 4);
    app_command(40213, 0);
    EXPECT_EQ(app_options().kernel_type, 7);
    app_command(40244, 0);
    EXPECT_EQ(app_options().radius_flag, 1);
    app_command(40243, 0);
    EXPECT_EQ(app_options().radius_flag, 0);
    app_command(40193, 0);
    // "Spine Axes" toggles its check mark.
    const bool axes = c->IsMenuItemChecked(40228);
    app_command(40228, 0);
    EXPECT_NE(c->IsMenuItemChecked(40228), axes);
    app_command(40228, 0);
    EXPECT_EQ(c->IsMenuItemChecked(40228), axes);
}

TEST_F(TracingModes, EightCpusAreWrittenOnlyIntoAnExistingCpuGroup)
{
    const std::string config = app_startup().configFile;
    ASSERT_FALSE(config.empty());
    const std::string kept = readText(config);
    struct Case {
        const char* text;
        bool written;
    };
    const Case cases[] = {{"[cpu]\ncount=1\n[jitter]\nx=0\n", true}, {"[jitter]\nx=0\ny=0\nz=3\n", false}};
    for (const Case& k : cases) {
        {
            std::ofstream(config) << k.text;
        }
        app_command(40143, 0);  // back to "1" (a no-op when already current)
        {
            std::ofstream(config) << k.text;
        }
        app_command(40146, 0);
        EXPECT_TRUE(c->IsMenuItemChecked(40146)) << k.text;
        EXPECT_EQ(current_cpu_count(), 8);
        const std::string after = readText(config);
        if (k.written) {
            EXPECT_NE(after.find("count=8"), std::string::npos) << after;
            EXPECT_NE(after.find("[jitter]"), std::string::npos) << after;
        } else {
            EXPECT_EQ(after, k.text);
        }
        // The current item again changes nothing.
        std::ofstream(config) << k.text;
        app_command(40146, 0);
        EXPECT_EQ(readText(config), k.text);
    }
    app_command(40143, 0);
    std::ofstream(config) << kept;
}

TEST_F(TracingModes, MeasurementFieldsShowTheLastSample)
{
    show_measurement();
    EXPECT_EQ(status().find("W:"), std::string::npos) << status();
    nssample s;
    ASSERT_EQ(ns_sampler_add(workspace_sampler(ws), &s), NS_NO_ERROR);
    ns_sample(s)->radius = 1.5f;
    show_measurement();
    EXPECT_NE(status().find("W: 3.000"), std::string::npos) << status();
    EXPECT_NE(status().find("L: "), std::string::npos) << status();
    clear_measurement();
    EXPECT_EQ(status().find("W:"), std::string::npos) << status();
}

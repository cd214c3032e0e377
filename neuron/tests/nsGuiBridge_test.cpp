// The window bridge of the tracing logic: file kinds, the reader's error map,
// progress runs, the open panel, the geometry helpers, message boxes and cursors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "platform/alertHost.h"
#include "platform/cursors.h"
#include "platform/panels.h"

namespace {

TEST(NsGuiBridge, FileKindsComeFromTheExtension)
{
    // Case does not matter, and only the last path component counts: "dir.tif/noext" gives 0. A
    // name that is nothing but ".tif" has no stem and gives 0 too, like an unknown extension.
    struct Case {
        const char* name;
        nsint kind;
    } const cases[] = {{"a.TIF", 1}, {"dir/a.Tiff", 1}, {"a.tif", 1}, {"a.raw", 2}, {"b.lsm", 3},
                       {"noext", 0}, {"dir.tif/noext", 0}, {".tif", 0}, {"a.jpg", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(gui_file_type(c.name), c.kind) << c.name;
}

TEST(NsGuiBridge, ReaderErrorsBecomeApplicationCodes)
{
    // Indexed by the reader's error number. The mapping is not one to one: 5 and 6 both become 5,
    // while 10 and 12 become 0 just as success does.
    const nsint expected[] = {0, 2, 3, 4, 7, 5, 5, 10, 1, 9, 0, 15, 0};
    for (nsint e = 0; e <= 12; ++e)
        EXPECT_EQ(gui_tiff_error_code(e), expected[e]) << "reader error " << e;
    // Reader error 11 maps to code 15, so this ties that error to the text a user sees.
    EXPECT_STREQ(app_error_text(15), "Sequences with 3D files not currently supported");
    EXPECT_STREQ(app_error_text(0), "No errors");
}

TEST(NsGuiBridge, RawFilesTakeTheirSizeFromTheSettingsAndOthersAreRefused)
{
    AppRawSettings& raw = app_raw_settings();
    // The settings are reached by reference and shared, so a copy is kept and written back below.
    const AppRawSettings kept = raw;
    raw = {32, 16, 4, 6};
    GuiImageFile f;
    gui_image_file_init(&f);
    // The size comes from the settings alone and no pixels are attached: 32 * 16 * 4 = 2048 in
    // total.
    EXPECT_EQ(gui_read_image_file_alloc(&f, "stack.raw", nullptr, nullptr), 0);
    EXPECT_EQ(f.bits, 12);
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.width * f.height * f.length, 32u * 16 * 4);
    raw = kept;

    gui_image_file_init(&f);
    app_set_last_error(0);
    // Without a known extension the code is both returned and stored as the last error. It is
    // zeroed before the call to prove that, and afterwards for the tests that follow.
    EXPECT_EQ(gui_read_image_file_alloc(&f, "stack", nullptr, nullptr), 6);
    EXPECT_EQ(app_last_error(), 6);
    app_set_last_error(0);
}

int g_runs = 0;
// Starts at -1 so that the 0 expected later must have come from the nested call.
nsint g_inner = -1;
void innerJob(GuiProgressContext* c, nspointer)
{
    ++g_runs;
    gui_progress_done(c, 9);
}
// Tries to start a second run from inside the first, then finishes its own with the number it
// finds behind the data pointer.
void outerJob(GuiProgressContext* c, nspointer)
{
    ++g_runs;
    nsint cancelled = 1;
    g_inner = gui_progress_run(nullptr, nullptr, innerJob, nullptr, nullptr, &cancelled);
    nspointer data = nullptr;
    gui_progress_args(c, &data, nullptr);
    gui_progress_done(c, *static_cast<nsint*>(data));
}

TEST(NsGuiBridge, ProgressRunsDoNotNest)
{
    // cancelled starts at 1 to show that the run itself writes 0. status travels through the job's
    // data pointer and comes back as the run's result, 42.
    nsint status = 42, cancelled = 1;
    g_runs = 0;
    EXPECT_EQ(gui_progress_run(nullptr, nullptr, outerJob, &status, nullptr, &cancelled), 42);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(g_inner, 0);
    EXPECT_EQ(g_runs, 1); // the inner job never ran
    // Once the outer run has ended a new one is accepted, and the cancelled pointer may be null.
    EXPECT_EQ(gui_progress_run(nullptr, nullptr, innerJob, nullptr, nullptr, nullptr), 9);
}

TEST(NsGuiBridge, GeometryHelpers)
{
    GuiRect r, ref;
    // Left, top, right, bottom: r is 11 wide and 5 high. Centring moves it without resizing, so
    // across 100 it lands on 45 to 56 and down 9 on 2 to 7.
    gui_rect_set(&r, 3, 0, 14, 5);
    gui_rect_set(&ref, 0, 0, 100, 9);
    gui_rect_center_x(&r, &ref);
    EXPECT_EQ(r.left, 45);
    EXPECT_EQ(r.right, 56);
    gui_rect_center_y(&r, &ref);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.bottom, 7);
    EXPECT_STREQ(gui_after_last_char("a/b/c.tif", '/'), "c.tif");
    // Without the separator the whole string comes back, not null.
    EXPECT_STREQ(gui_after_last_char("c.tif", '/'), "c.tif");
    // A point at x = -1, y = 2: 2 in the upper half, 0xFFFF in the lower, sign-extended.
    const nsuint64 p = gui_pack_position(-1, 2);
    EXPECT_EQ((p >> 16) & 0xFFFF, 2u);
    EXPECT_EQ(p & 0xFFFF, 0xFFFFu);
    // y = -1 fills bits 16 to 31, and sign extension fills the upper 32 bits as well; x = 0 leaves
    // the low 16 bits clear.
    EXPECT_EQ(gui_pack_position(0, -1), 0xFFFFFFFFFFFF0000ull);
}

TEST(NsGuiBridge, OpenPanelGivesThePathAndKeepsTheWorkingDirectory)
{
    kv::ScriptedPanelHost panels;
    // The previous host is kept because panels is a local object and must not stay installed after
    // the test.
    kv::PanelHost* kept = kv::PanelHost::setCurrent(&panels);
    char before[PATH_MAX], after[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    panels.choose("/tmp/elsewhere/cell_0001.tif");
    char path[1024];
    const char* types[] = {"tif", "lsm"};
    // The starting folder is only a hint to the panel; the process's working directory is compared
    // before and after.
    EXPECT_EQ(gui_open_file_panel(nullptr, "Open Image", path, sizeof path, types, 2, "/tmp"), 1);
    EXPECT_STREQ(path, "/tmp/elsewhere/cell_0001.tif");
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_FALSE(panels.seen()[0].allowsMultipleSelection);
    EXPECT_EQ(panels.seen()[0].allowedTypes.size(), 2u);
    // Cut to the buffer, terminator included.
    panels.choose("/tmp/abcdefgh");
    // Room for seven characters and the terminator, so "/tmp/abcdefgh" becomes "/tmp/ab" and the
    // call still returns 1.
    char small[8];
    EXPECT_EQ(gui_open_file_panel(nullptr, nullptr, small, sizeof small, nullptr, 0, nullptr), 1);
    EXPECT_STREQ(small, "/tmp/ab");
    panels.cancel();
    EXPECT_EQ(gui_open_file_panel(nullptr, nullptr, path, sizeof path, nullptr, 0, nullptr), 0);
    kv::PanelHost::setCurrent(kept);
}

TEST(NsGuiBridge, MessageBoxesTakeTheirButtonsAndStyleFromTheType)
{
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    alerts.clear();
    // Answers are queued ahead of the call. The first button plus 1 is the second one, here "No",
    // which is returned as 7.
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    EXPECT_EQ(gui_message_box(nullptr, "Save the model?", "NeuronTracer", 0x34), 7);
    // No answer is queued for this call, and it returns 6, the code for Yes.
    EXPECT_EQ(gui_message_box(nullptr, "Really?", nullptr, 0x13), 6);
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);
    EXPECT_EQ(gui_message_box(nullptr, "Go on?", nullptr, 0x01), 2);
    EXPECT_EQ(gui_message_box(nullptr, nullptr, nullptr, 0x10), 1);
    // One record per call, in call order. The low digit of the type picks the buttons (4, 3 and 0
    // below) and the next digit the style: 3 gives 0, 1 gives 2, and 0 gives 1. A null title or
    // message is recorded as an empty string.
    const auto records = alerts.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].request.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(records[0].request.style, 0);
    EXPECT_EQ(records[0].request.title, "NeuronTracer");
    EXPECT_EQ(records[1].request.title, "");
    EXPECT_EQ(records[1].request.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_EQ(records[1].request.style, 2);
    EXPECT_EQ(records[2].request.style, 1);
    EXPECT_EQ(records[3].request.message, "");
    EXPECT_EQ(records[3].request.buttons, (std::vector<std::string>{"Ok"}));
    alerts.clear();
}

TEST(NsGuiBridge, CursorsByIdentifierAndByName)
{
    const kv::CursorInfo* seed = gui_load_cursor_named("SEED_TOOL_CURSOR");
    ASSERT_NE(seed, nullptr);
    // The same name gives the same object, so callers can compare cursors by pointer.
    EXPECT_EQ(seed, gui_load_cursor_named("SEED_TOOL_CURSOR"));
    EXPECT_EQ(seed->name, "cur00003");
    EXPECT_EQ(seed->hotX, 11);
    EXPECT_EQ(seed->hotY, 11);
    EXPECT_EQ(gui_load_cursor_named("ZOOM_OUT_TOOL_CURSOR")->name, "zoom_in_");
    EXPECT_EQ(gui_load_cursor_named("DRAG_TOOL_CURSOR")->system, kv::CursorInfo::OpenHand);
    EXPECT_EQ(gui_load_cursor_named("NO_SUCH_CURSOR"), nullptr);
    EXPECT_EQ(gui_load_cursor_named(nullptr), nullptr);
    // Some identifiers lead to named cursors and others, such as 32512 and 32513, to the system's
    // own. Zero and unknown numbers give null.
    EXPECT_EQ(gui_load_cursor_id(32514)->name, "CursorWaitEyelashes");
    EXPECT_EQ(gui_load_cursor_id(32646)->name, "CursorUpDownLeftRight");
    EXPECT_EQ(gui_load_cursor_id(32512)->system, kv::CursorInfo::Arrow);
    EXPECT_EQ(gui_load_cursor_id(32513)->system, kv::CursorInfo::IBeam);
    EXPECT_EQ(gui_load_cursor_id(0), nullptr);
    EXPECT_EQ(gui_load_cursor_id(1234), nullptr);
    EXPECT_EQ(gui_load_cursor_id(70000), nullptr); // no number is taken for a name
}

TEST(NsGuiBridge, SeriesFileNames)
{
    char out[1024];
    // Blanks around the prefix are dropped. With the third argument 1 the number is padded with
    // zeros, so 1 becomes 0001 and 120 becomes 0120; with 0 it stays as it is, 7.
    ASSERT_EQ(app_series_file_name("  cell ", ".tif", 1, 1, 120, out, sizeof out), 1);
    EXPECT_STREQ(out, "cell0001.tif");
    ASSERT_EQ(app_series_file_name("cell", ".tif", 1, 120, 120, out, sizeof out), 1);
    EXPECT_STREQ(out, "cell0120.tif");
    ASSERT_EQ(app_series_file_name("cell", ".raw", 0, 7, 120, out, sizeof out), 1);
    EXPECT_STREQ(out, "cell7.raw");
    const std::string longPrefix(1020, 'a');
    // 1020 + 1 + 4 characters make 1025, which do not fit in 1024. The call returns 0 and leaves
    // an empty string instead of a cut name.
    EXPECT_EQ(app_series_file_name(longPrefix.c_str(), ".tif", 0, 1, 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

} // namespace

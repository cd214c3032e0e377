// The tracing settings window on the offscreen host: what its pages show and
// store (voxel sizes, threshold scales, the multiplier), the check box whose
// tag two pages use, Restore defaults, the neurites page's Apply; where a
// record is stored and found per entry name (settings file or the traced
// image's record); the seed jitter of the configuration file; the
// Settings and Set Order commands; and the image information dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/wincNS.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/image_info_dialog.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/gui/settings_dialog.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/tests/dialogTestSupport.h"
#include "neuron/tests/nsTestSupport.h"
#include "neuron/tests/stubHostImage.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

// Prepares the offscreen dialogs and registers the maker that supplies a fresh NeuronTracerDialog
// whenever a tracing dialog needs its controller.
void setUpHost()
{
    nstest::setUpDialogs();
    tracing_dialog_set_controller_maker([]() -> windowControllerT* { return new NeuronTracerDialog; });
}

using nstest::dialog;
using nstest::steps;
using nstest::tagged;

const char* const kSettings = "NeuronTracerSettingsDialog";

// Turns to a page by its object name. A failed ASSERT_TRUE leaves this helper alone, so the
// calling step carries on after the failure is reported.
void showPage(const char* page)
{
    QWidget* d = dialog(kSettings);
    ASSERT_TRUE(d);
    d->findChild<QTabWidget*>("tabview")->setCurrentWidget(d->findChild<QWidget*>(page));
}

// The field or button with the tag on the page ("" for anywhere in the window).
std::string text(const char* page, int tag)
{
    // An empty page name becomes a null pointer, which widens the search to the whole window.
    // Naming the page matters for tags that occur on more than one page, such as 1117.
    return nstest::dialogText(kSettings, tag, page[0] ? page : nullptr);
}

void type(const char* name, const char* page, int tag, const char* what)
{
    nstest::typeInto(name, tag, what, page[0] ? page : nullptr);
}

void click(const char* name, const char* page, int tag)
{
    nstest::press(name, tag, page[0] ? page : nullptr);
}

// Finds the control itself, for tests that need its state and not just its text. The type W is
// part of the search.
template <class W>
W* on(const char* name, const char* page, int tag)
{
    return tagged<W>(name, tag, page[0] ? page : nullptr);
}

// A traced image that keeps its settings text in memory, per frame and channel.
class KeptSettings : public nstest::StubHostImage {
public:
    // Matches the 4 x 4 slices that the fixture's volume() creates.
    nssize width() override { return 4; }
    nssize height() override { return 4; }
    // Writes the kept text to a new transfer file and returns its path; the caller has to remove
    // that file. Without a record the path is empty. A frame and channel not stored before give an
    // empty file, because the map creates the missing text.
    std::string exportSettingsText(nsint64 frame, nsint64 channel) override
    {
        if (!hasRecord)
            return std::string();
        // The counter gives each export its own name, kept1.txt, kept2.txt and so on, so a
        // transfer file left behind stays visible in the folder.
        const std::string path = folder + "/kept" + std::to_string(++files) + ".txt";
        nstest::writeText(path, texts[{frame, channel}]);
        return path;
    }
    // A successful import takes over the file: the text is copied into the map and the file
    // removed. A refused one returns false and leaves the file where it is, so removing it falls
    // to the caller.
    bool importSettingsText(nsint64 frame, nsint64 channel, const std::string& path) override
    {
        if (refuseImport)
            return false;
        texts[{frame, channel}] = nstest::readText(path);
        std::remove(path.c_str());
        modified = true;
        return true;
    }
    std::string folder;
    bool hasRecord = true, refuseImport = false, modified = false;
    int files = 0;
    // Keyed by frame and channel, so records of different channels cannot mix.
    std::map<std::pair<nsint64, nsint64>, std::string> texts;
};

// The window whose workspace the commands work on.
class CurrentWindow : public NeuronTracerWindowControl {
public:
    // Borrows the workspace; the fixture constructs and destructs it.
    explicit CurrentWindow(HWorkspace ws) : ws_(ws) {}
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws_; }

private:
    HWorkspace ws_;
};

// Runs the settings window on a workspace, a settings file and environment folders of its own.
// Tests set up the working copy, play the steps through run(), and then compare what was stored in
// the file with what the working copy holds.
class SettingsDialog : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    // The window edits the working copy. The start copy is what the Apply button compares it with
    // to find out whether something changed.
    NsSettings working{}, start{};
    std::string home, folder;
    std::optional<kdtest::ScopedEnv> config, data;  // the process's own come back afterwards
    void SetUp() override
    {
        setUpHost();
        // Started now, the tracing start-up keeps its folder out of this
        // fixture's home, which the tests after these no longer see.
        nstest::startTracingInOwnFolder();
        ASSERT_EQ(workspace_construct(&ws, "cell.tif"), NS_NO_ERROR);
        ns_settings_init(&ws.settings);
        // A home of this process's own: the tests of this file run side by side.
        home = (std::filesystem::temp_directory_path() / ("settings-dialog-" + std::to_string(::getpid()))).string();
        // Both variables are set before clearSettingsFile() asks for the settings path, so that a
        // path derived from them lies under this home and not in the user's own folders.
        config.emplace("XDG_CONFIG_HOME", (home + "/config").c_str());
        data.emplace("XDG_DATA_HOME", (home + "/data").c_str());
        folder = home + "/transfer";
        std::filesystem::create_directories(folder);
        clearSettingsFile();
    }
    // The settings file as the start-up leaves it on a fresh account: empty.
    static void clearSettingsFile()
    {
        // Creates the folder first, since writing the empty file needs it to exist. Tests also
        // call this in mid-run, to make a later write recognisable.
        std::filesystem::create_directories(std::filesystem::path(app_settings_file()).parent_path());
        nstest::writeText(app_settings_file(), "");
    }
    static bool hasEntry(const char* entry)
    {
        // Reads into a scratch record and uses just the found flag, so asking for an entry changes
        // nothing.
        NsSettings s{};
        nsboolean found = NS_FALSE;
        ns_settings_read(app_settings_file(), entry, &s, &found);
        return found;
    }
    void TearDown() override
    {
        // The window objects are locals of the test bodies and are gone by now, so the pointer to
        // them is dropped before anything else is taken down.
        app_set_current_window(nullptr);
        workspace_destruct(&ws);
        // The home is removed while the variables still point to it. The process's own values come
        // back last, in the reverse order of their setting.
        std::filesystem::remove_all(home);
        kv::qt::testing::pumpEvents(10);
        data.reset();
        config.reset();
    }
    void volume(NsPixelType type, nssize length)
    {
        // A 4 x 4 volume with one channel. The pixel type decides the threshold scale, and the
        // number of slices decides whether the z size is used.
        ASSERT_EQ(ns_image_create(&ws.volume, type, 4, 4, length, 1), NS_NO_ERROR);
    }
    // A place without an image, which means the settings file, under the given entry name.
    static TracingSettingsPlace file(const char* entry)
    {
        TracingSettingsPlace p;
        p.entry_name = entry;
        return p;
    }
    // Runs the window on the working copy (start copy alike) with the steps; its result.
    nsint run(const TracingSettingsPlace& place, std::vector<std::function<void()>> list)
    {
        // Start and working copy begin equal, so a difference found later comes from the steps of
        // this run.
        start = working;
        NeuronTracerSettingsDialog d(&ws, &working, &start, place);
        EXPECT_TRUE(d.awakeFromNib());
        steps(std::move(list));
        // Blocks until a step presses a closing button, hence the steps are queued first. The
        // result is 1 for OK and 0 for Cancel, and finish() is told which it was.
        const nsint result = d.runModal();
        d.finish(result);
        return result;
    }
    NsSettings stored(const char* entry)
    {
        // A missing entry fails the test and names the entry, but the caller still gets a record
        // to go on with.
        NsSettings s{};
        nsboolean found = NS_FALSE;
        ns_settings_read(app_settings_file(), entry, &s, &found);
        EXPECT_TRUE(found) << entry;
        return s;
    }
};

// Types values into two pages for several pixel types and checks the numbers that end up in the
// settings file, then goes the other way and checks how a stored record is shown.
TEST_F(SettingsDialog, VolumeAndThresholdPagesStoreWhatTheirFieldsMean)
{
    // The strings are what gets typed, the floats after them what must be stored, and shownZ is
    // the z field's text before typing.
    struct Case {
        NsPixelType type;
        nssize length;
        const char *x, *y, *z, *fixed, *reduce;
        nsfloat sx, sy, sz, fixedValue, multiplier;
        const char* shownZ;
    } const cases[] = {
        // Sizes of (almost) zero become 0.1; a typed 300 stays within the 8-bit scale.
        {NS_PIXEL_LUM_U8, 3, "0", "0.000001", "0.5", "300", "20", 0.1f, 0.1f, 0.5f, 255.0f, 0.8f, "0.100"},
        // One slice: z shows 1.000 and is stored as x.
        {NS_PIXEL_LUM_U8, 1, "0.2", "0.3", "7", "12", "0", 0.2f, 0.3f, 0.2f, 12.0f, 1.0f, "1.000"},
        // 12 and 16 bits: the 8-bit value typed is stored on the image's scale.
        {NS_PIXEL_LUM_U12, 3, "-0.000001", "0.25", "1", "10", "10", 0.1f, 0.25f, 1.0f, 160.0f, 0.9f, "0.100"},
        {NS_PIXEL_LUM_U16, 3, "0.25", "0.25", "1", "128", "50", 0.25f, 0.25f, 1.0f, 32768.0f, 0.5f, "0.100"},
    };
    // The typed threshold is multiplied by the step from 8 bits to the image's scale: 10 x 16 =
    // 160 for 12 bits, 128 x 256 = 32768 for 16 bits. The reduction in per cent becomes a factor
    // of 1 - r/100, so 20 gives 0.8 and 0 gives 1.
    for (const Case& c : cases) {
        volume(c.type, c.length);
        ns_settings_init(&working);
        std::string shownZ;
        // One action a pass, as the user gives them.
        const nsint result = run(file("cell"), {[&] {
                                                     showPage("volume");
                                                     // Has to be read before the next lines type over the
                                                     // field.
                                                     shownZ = text("volume", 1013);
                                                     type(kSettings, "volume", 1011, c.x);
                                                     type(kSettings, "volume", 1012, c.y);
                                                     type(kSettings, "volume", 1013, c.z);
                                                 },
                                                 [&] {
                                                     showPage("threshold");
                                                     // Turns the fixed threshold on. With it off, the
                                                     // typed fixed value would not be read at OK.
                                                     click(kSettings, "threshold", 1101);
                                                 },
                                                 [&] {
                                                     type(kSettings, "threshold", 1099, c.fixed);
                                                     type(kSettings, "threshold", 1100, c.reduce);
                                                 },
                                                 [&] { click(kSettings, "", 1); }});
        SCOPED_TRACE(c.x);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(shownZ, c.shownZ);
        const NsSettings s = stored("cell");
        EXPECT_FLOAT_EQ(s.voxel_info.size.x, c.sx);
        EXPECT_FLOAT_EQ(s.voxel_info.size.y, c.sy);
        EXPECT_FLOAT_EQ(s.voxel_info.size.z, c.sz);
        EXPECT_EQ(s.threshold.use_fixed, 1);
        EXPECT_FLOAT_EQ(s.threshold.fixed_value, c.fixedValue);
        EXPECT_FLOAT_EQ(s.threshold.multiplier, c.multiplier);
        // OK brings the values into the working copy as well as into the file.
        EXPECT_FLOAT_EQ(working.voxel_info.size.z, c.sz);
    }

    // The stored 16-bit value (the last case's) shows on the 8-bit scale again;
    // Cancel stores nothing.
    volume(NS_PIXEL_LUM_U16, 3);
    // Feeds the 16-bit record back in: 32768 / 256 shows as 128.000, and the factor 0.5 as a
    // reduction of 50.0 per cent.
    working = stored("cell");
    std::string shown, reduce;
    // The entry was just read from this file. Emptying it now lets the last check show that Cancel
    // wrote nothing.
    clearSettingsFile();
    EXPECT_EQ(run(file("cell"), {[&] {
                                     shown = text("threshold", 1099);
                                     reduce = text("threshold", 1100);
                                     click(kSettings, "", 2);
                                 }}),
              0);
    EXPECT_EQ(shown, "128.000");
    EXPECT_EQ(reduce, "50.0");
    EXPECT_FALSE(hasEntry("cell"));
}

// Tag 1117 is the random sampling box on the threshold page and the automatic z spread box on the
// spines page. A click must reach the setting of its own page and leave the other page's controls
// as they are.
TEST_F(SettingsDialog, TheSharedCheckBoxTagBelongsToThePageShown)
{
    volume(NS_PIXEL_LUM_U8, 3);
    ns_settings_init(&working);
    // Both settings start switched on, so each click switches one off and the stored zeros show
    // that both arrived.
    working.neurite.use_random_sampling = 1;
    working.spines.z_spread_automated = 1;
    // Whether the divisor field can be edited: at the start, after the click on the threshold
    // page, and after the click on the spines page. Each state is read one step after the click
    // that could change it.
    bool divisorEnabled[3] = {};
    run(file("cell"), {[&] {
                           QWidget* divisor = on<QLineEdit>(kSettings, "spines", 1112);
                           divisorEnabled[0] = divisor->isEnabled();
                           // The window opens on the spines page.
                           EXPECT_EQ(dialog(kSettings)->findChild<QTabWidget*>("tabview")->currentWidget()->objectName(),
                                     QStringLiteral("spines"));
                           showPage("threshold");
                           click(kSettings, "threshold", 1117);
                       },
                       [&] {
                           divisorEnabled[1] = on<QLineEdit>(kSettings, "spines", 1112)->isEnabled();
                           showPage("spines");
                           click(kSettings, "spines", 1117);
                       },
                       [&] {
                           divisorEnabled[2] = on<QLineEdit>(kSettings, "spines", 1112)->isEnabled();
                           click(kSettings, "", 1);
                       }});
    EXPECT_FALSE(divisorEnabled[0]);
    EXPECT_FALSE(divisorEnabled[1]);  // the threshold page's box leaves the spines page alone
    EXPECT_TRUE(divisorEnabled[2]);
    const NsSettings s = stored("cell");
    EXPECT_EQ(s.neurite.use_random_sampling, 0);
    EXPECT_EQ(s.spines.z_spread_automated, 0);
}

// Restore defaults replaces the record behind the pages but not the fields on them. At OK the
// fields are read over the defaults, so visible values win, hidden ones become defaults, and the
// seed is carried over.
TEST_F(SettingsDialog, RestoreDefaultsKeepsWhatThePagesShow)
{
    volume(NS_PIXEL_LUM_U16, 3);
    ns_settings_init(&working);
    // A value that no field can write back, so it shows whether the defaults reached the record: 9
    // must turn into 1.1.
    working.classify.neck_ratio = 9;  // shown on no page
    working.neurite.seed = NsPoint3s{3, 4, 5};
    working.spine.elim_height = 0.7f;
    // 100 on the 8-bit scale, stored for a 16-bit image. It must not survive, since the fixed
    // threshold is off.
    working.threshold.fixed_value = 100 * 256;
    run(file("cell"), {[&] {
                           showPage("neurites");
                           // Typed but not yet stored when the defaults are restored, and still
                           // expected in the field and in the record.
                           type(kSettings, "neurites", 1021, "2.5");
                       },
                       [&] {
                           showPage("defaults");
                           click(kSettings, "defaults", 1091);
                       },
                       [&] {
                           // The pages still show the earlier values.
                           EXPECT_EQ(text("spines", 1016), "0.700");
                           EXPECT_EQ(text("neurites", 1021), "2.5");
                           click(kSettings, "", 1);
                       }});
    const NsSettings s = stored("cell");
    EXPECT_FLOAT_EQ(s.neurite.attachment_ratio, 2.5f);
    EXPECT_FLOAT_EQ(s.spine.elim_height, 0.7f);
    EXPECT_DOUBLE_EQ(s.classify.neck_ratio, 1.1);  // the built-in default
    EXPECT_EQ(s.neurite.seed.x, 3);
    EXPECT_EQ(s.neurite.seed.z, 5);
    // Not fixed: the threshold field is not read, the default stands on the 16-bit scale.
    EXPECT_FLOAT_EQ(s.threshold.fixed_value, 128.0f * 256);
}

TEST_F(SettingsDialog, StoreAsDefaultWritesTheConfigurationWithoutTheSeed)
{
    // This is the configuration file of the start-up, a different file from the settings file that
    // holds the entries per image.
    const std::string config = app_startup().configFile;
    ASSERT_FALSE(config.empty());
    // The default record belongs to the process. It is kept here and set back at the end, so later
    // tests see the earlier default.
    NsSettings kept;
    ns_settings_get_default(&kept);
    volume(NS_PIXEL_LUM_U8, 3);
    ns_settings_init(&working);
    working.neurite.seed = NsPoint3s{7, 8, 9};
    working.spine.elim_height = 0.6f;  // shown on the spines page: OK stores it, 1090 the record
    run(file("cell"), {[&] {
                           showPage("defaults");
                           // Button 1090 acts at once: the following step cancels the window, and
                           // the new defaults are expected to stand all the same.
                           click(kSettings, "defaults", 1090);
                       },
                       [&] { click(kSettings, "", 2); }});
    NsSettings s{};
    nsboolean found = NS_FALSE;
    ns_settings_read(config.c_str(), "settings", &s, &found);
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(s.spine.elim_height, 0.6f);
    // The seed belongs to one image. It is cleared in the file and in the process default, while
    // the elimination height of 0.6 goes into both.
    EXPECT_EQ(s.neurite.seed.x, 0);
    NsSettings d;
    ns_settings_get_default(&d);
    EXPECT_FLOAT_EQ(d.spine.elim_height, 0.6f);
    EXPECT_EQ(d.neurite.seed.z, 0);
    EXPECT_EQ(working.neurite.seed.z, 9);  // the working copy keeps its seed
    ns_settings_set_default(&kept);
}

// Apply does its work only when the neurite values differ from the start copy. The test recognises
// the work by the entry it writes to the settings file.
TEST_F(SettingsDialog, ApplyRefiltersOnlyAfterANeuriteChange)
{
    volume(NS_PIXEL_LUM_U8, 3);
    ns_settings_init(&working);
    // Gives -1 when the file has no entry, a value that cannot be confused with the 1.9 typed
    // below.
    auto neuriteEntry = [&] {
        nsboolean found = NS_FALSE;
        NsSettings s{};
        ns_settings_read(app_settings_file(), "cell", &s, &found);
        return found ? s.neurite.attachment_ratio : -1.0f;
    };
    float afterUnchanged = 0, afterChange = 0, afterSecond = 0;
    nsfloat startAfterApply = 0;
    NsSettings* startCopy = &start;
    run(file("cell"), {[&] {
                           showPage("neurites");
                           // Nothing has been changed yet, so this Apply must leave the file
                           // empty.
                           click(kSettings, "neurites", 1084);
                       },
                       [&] {
                           afterUnchanged = neuriteEntry();
                           type(kSettings, "neurites", 1021, "1.9");
                       },
                       [&] { click(kSettings, "neurites", 1084); },
                       [&] {
                           afterChange = neuriteEntry();
                           // Apply also moves the start copy up to the applied values. Otherwise
                           // the next Apply would still see a difference and run again.
                           startAfterApply = startCopy->neurite.attachment_ratio;
                           // With the file emptied, a second write would show up as a new entry.
                           // The same values applied again must not produce one.
                           clearSettingsFile();
                           click(kSettings, "neurites", 1084);
                       },
                       [&] {
                           afterSecond = neuriteEntry();
                           click(kSettings, "", 2);
                       }});
    EXPECT_EQ(afterUnchanged, -1.0f);
    EXPECT_FLOAT_EQ(afterChange, 1.9f);
    EXPECT_FLOAT_EQ(startAfterApply, 1.9f);
    EXPECT_EQ(afterSecond, -1.0f);
}

// Follows store_settings_at and load_settings_from through three cases: the settings file, the
// record of a traced image, and the settings file as a fallback when the image refuses the text.
TEST_F(SettingsDialog, RecordsAreKeptPerEntryName)
{
    NsSettings a, b, read;
    ns_settings_init(&a);
    ns_settings_init(&b);
    // The lengths 4 and 6 serve as marks that tell which of the two records a later read returned.
    a.neurite.min_length = 4;
    b.neurite.min_length = 6;
    store_settings_at(file("/data/0a.tif"), &a);
    store_settings_at(file("/data/0b.tif"), &b);
    EXPECT_TRUE(load_settings_from(file("/data/0a.tif"), NS_PIXEL_LUM_U8, &read));
    EXPECT_FLOAT_EQ(read.neurite.min_length, 4.0f);
    EXPECT_TRUE(load_settings_from(file("/data/0b.tif"), NS_PIXEL_LUM_U8, &read));
    EXPECT_FLOAT_EQ(read.neurite.min_length, 6.0f);
    // No entry: the process default, its threshold on the image's scale.
    NsSettings d;
    ns_settings_get_default(&d);
    // Returns false for an unknown entry but still fills the record. The default's threshold is on
    // the 8-bit scale, so for a 16-bit image it comes back multiplied by 256.
    EXPECT_FALSE(load_settings_from(file("/data/0c.tif"), NS_PIXEL_LUM_U16, &read));
    EXPECT_FLOAT_EQ(read.threshold.fixed_value, d.threshold.fixed_value * 256);

    // A traced image's record holds its entries; the settings file is not written.
    clearSettingsFile();
    // The settings file was emptied just before, so an entry in it from here on would mean that
    // the store bypassed the image.
    KeptSettings image;
    image.folder = folder;
    TracingSettingsPlace place = file("/data/0a.tif");
    place.image = &image;
    place.frame = 2;
    place.channel = 1;
    store_settings_at(place, &a);
    place.entry_name = "/data/0b.tif";
    // The second entry goes into the same frame and channel as the first. It has to be added to
    // the existing text, since both are read back below.
    store_settings_at(place, &b);
    EXPECT_TRUE(image.modified);
    EXPECT_FALSE(hasEntry("/data/0a.tif"));
    EXPECT_FALSE(hasEntry("/data/0b.tif"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // every transfer file removed
    EXPECT_TRUE(load_settings_from(place, NS_PIXEL_LUM_U8, &read));
    EXPECT_FLOAT_EQ(read.neurite.min_length, 6.0f);
    place.entry_name = "/data/0a.tif";
    EXPECT_TRUE(load_settings_from(place, NS_PIXEL_LUM_U8, &read));
    EXPECT_FLOAT_EQ(read.neurite.min_length, 4.0f);
    // The exported file for this channel is empty, so the load reports no entry. The transfer file
    // must be removed in this case too.
    place.channel = 0;  // another channel's record is empty
    EXPECT_FALSE(load_settings_from(place, NS_PIXEL_LUM_U8, &read));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A record that cannot take the text: the settings file does.
    image.refuseImport = true;
    // The place still names 0a.tif while the record is b, so the 6 read back shows that this store
    // wrote the entry.
    store_settings_at(place, &b);
    EXPECT_FLOAT_EQ(stored("/data/0a.tif").neurite.min_length, 6.0f);
    // The refusing image leaves the transfer file in place, so it was the storing function that
    // removed it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Reads the jitter from the start-up's configuration file in four states: without the group, with
// a full group, with an incomplete group, and with no file at all.
TEST_F(SettingsDialog, SeedJitterComesFromTheJitterGroup)
{
    const std::string config = app_startup().configFile;
    ASSERT_FALSE(config.empty());
    // The whole file is kept as text and written back later, because the start-up's configuration
    // is used beyond this test.
    const std::string kept = nstest::readText(config);
    nstest::PrintedText printed;
    app_options() = AppOptions{};
    read_jitter_config();  // the installed file has no jitter group
    EXPECT_EQ(app_options().jitter_x, 0);
    EXPECT_EQ(app_options().jitter_z, 3);
    nstest::writeText(config, kept + "\n[jitter]\nx=1\ny=-2\nz=5\n");
    read_jitter_config();
    EXPECT_EQ(app_options().jitter_x, 1);
    EXPECT_EQ(app_options().jitter_y, -2);
    EXPECT_EQ(app_options().jitter_z, 5);
    // The group counts as a whole. Although x and y are given as 4, the missing z makes the read
    // keep 1, -2, 5.
    nstest::writeText(config, "[jitter]\nx=4\ny=4\n");  // no z: the jitter stays
    read_jitter_config();
    // A configuration file that does not exist likewise leaves the jitter as it was.
    std::filesystem::remove(config);
    read_jitter_config();
    nstest::writeText(config, kept);
    EXPECT_EQ(app_options().jitter_x, 1);
    EXPECT_EQ(app_options().jitter_z, 5);
    // One line for each of the four reads, including the two that changed nothing.
    EXPECT_EQ(printed.take(), "JITTER=0,0,3\nJITTER=1,-2,5\nJITTER=1,-2,5\nJITTER=1,-2,5\n");
    // The options belong to the process, so the jitter set here is taken back.
    app_options() = AppOptions{};
}

// ---- the commands -------------------------------------------------------------------------------

TEST_F(SettingsDialog, SettingsCommandAppliesOnlyWhatOkConfirms)
{
    volume(NS_PIXEL_LUM_U8, 3);
    CurrentWindow window(&ws);
    app_set_current_window(&window);
    // A traced vertex that filtering again would remove.
    nsmodelvertex v;
    // The vertex has no edges and serves as a probe: it stays in the filtered model until the
    // filter runs again.
    ASSERT_EQ(ns_model_add_vertex(ws.filtered_model, &v), NS_NO_ERROR);
    const NsSettings before = ws.settings;

    // The field is found through its page name, so the page need not be turned to first. Cancel
    // must leave both the workspace and the settings file alone.
    steps({[] { type(kSettings, "volume", 1011, "0.4"); }, [] { click(kSettings, "", 2); }});
    run_settings_dialog();
    EXPECT_FLOAT_EQ(ws.settings.voxel_info.size.x, before.voxel_info.size.x);
    EXPECT_FALSE(hasEntry(app_settings_place().entry_name.c_str()));

    steps({[] {
               // Changes a voxel size and a spine value but no neurite value. Both must reach the
               // workspace without a new filter run, which would remove the probe vertex.
               type(kSettings, "volume", 1011, "0.4");
               type(kSettings, "spines", 1014, "5");
           },
           [] { click(kSettings, "", 1); }});
    run_settings_dialog();
    EXPECT_FLOAT_EQ(ws.settings.voxel_info.size.x, 0.4f);
    EXPECT_FLOAT_EQ(ws.settings.spine.max_voxel_distance, 5.0f);
    EXPECT_EQ(ns_model_num_vertices(ws.filtered_model), 1u);  // not filtered again

    // A neurite value did change this time, so OK filters again and the vertex without edges
    // disappears.
    steps({[] { type(kSettings, "neurites", 1022, "8"); }, [] { click(kSettings, "", 1); }});
    run_settings_dialog();
    EXPECT_FLOAT_EQ(ws.settings.neurite.min_length, 8.0f);
    EXPECT_EQ(ns_model_num_vertices(ws.filtered_model), 0u);
}

// Uses a chain a - b - c with a and b selected. The link between a and b must take the typed
// order, while the one between b and c, with one end selected, keeps its 9.
TEST_F(SettingsDialog, SetOrderGivesTheSelectedNeuritesTheTypedOrder)
{
    CurrentWindow window(&ws);
    app_set_current_window(&window);
    NsModel* model = ws.filtered_model;
    nsmodelvertex a, b, c;
    ASSERT_EQ(ns_model_add_vertex(model, &a), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_vertex(model, &b), NS_NO_ERROR);
    ASSERT_EQ(ns_model_add_vertex(model, &c), NS_NO_ERROR);
    // A link consists of two directed edges, one for each way. The orders are set and checked on
    // both, since they have to agree.
    nsmodeledge ab, ba, bc, cb;
    ASSERT_EQ(ns_model_vertex_add_edge(a, b, &ab, &ba), NS_NO_ERROR);
    ASSERT_EQ(ns_model_vertex_add_edge(b, c, &bc, &cb), NS_NO_ERROR);
    ns_model_edge_set_order(ab, 4);
    ns_model_edge_set_order(ba, 4);
    ns_model_edge_set_order(bc, 9);
    ns_model_edge_set_order(cb, 9);
    ns_model_vertex_set_selected(a, NS_TRUE);
    ns_model_vertex_set_selected(b, NS_TRUE);
    auto order = [](nsmodeledge e) { return ns_model_edge(e)->order; };

    const char* const n = "SET_ORDER";
    struct Case {
        const char* typed;
        int button;
        nsuint16 ab;
    } const cases[] = {{"70000", 1, 65535}, {"abc", 1, 0}, {"12", 2, 0}, {"12", 1, 12}};
    // The cases build on each other. 70000 is limited to 65535, the largest 16-bit value; "abc"
    // reads as 0; 12 with Cancel leaves that 0; 12 with OK sets it.
    std::string shown;
    for (const Case& k : cases) {
        steps({[&] {
                   // Taken before typing, so it holds what the dialog proposed when it opened.
                   // After the loop it is the proposal of the last case.
                   shown = on<QLineEdit>(n, "", 1102)->text().toStdString();
                   EXPECT_TRUE(on<QCheckBox>(n, "", 1117)->isChecked());
                   type(n, "", 1102, k.typed);
               },
               [&] { click(n, "", k.button); }});
        set_order_of_selected();
        SCOPED_TRACE(k.typed);
        EXPECT_EQ(order(ab), k.ab);
        EXPECT_EQ(order(ba), k.ab);
        EXPECT_EQ(order(bc), 9);  // c is not selected
    }
    EXPECT_EQ(shown, "0");  // the largest order of the selection when it opened

    // The display's Neurite menu offers "Set Order...": the same dialog; the
    // right button repeats it as the menu's last command.
    bool offered = false;
    // Looks the command up by its tag and not by its place, so other menu entries may move.
    for (const DisplayMenuItem& item : display_window_context_menu(eDISPLAY_WINDOW_MOUSE_MODE_NEURITE))
        if (item.tag == 72851) {
            EXPECT_EQ(item.title, "Set Order...");
            EXPECT_TRUE(item.enabled);
            offered = true;
        }
    EXPECT_TRUE(offered);
    // The order of the two matters: "21" goes through the menu command, which makes it the last
    // one, and "33" comes from the call that repeats the last command.
    for (const char* typed : {"21", "33"}) {
        steps({[&] {
                   shown = on<QLineEdit>(n, "", 1102)->text().toStdString();
                   type(n, "", 1102, typed);
               },
               [&] { click(n, "", 1); }});
        if (std::string(typed) == "21")
            display_window_context_command(nullptr, &ws, eDISPLAY_WINDOW_MOUSE_MODE_NEURITE, 72851, 0, 0);
        else
            display_window_neurite_command(nullptr, &ws);  // what the right button runs
        EXPECT_EQ(order(ab), std::atoi(typed)) << typed;
    }
    // The repeated dialog opened with the 21 that the first one had set.
    EXPECT_EQ(shown, "21");
}

// Opens the dialog twice, first on a volume without operations or extra lines, then with two
// operations and two blocks of text.
TEST_F(SettingsDialog, ImageInfoShowsTheVolumeItsOperationsAndItsLines)
{
    volume(NS_PIXEL_LUM_U16, 2);  // 4 x 4 x 2
    // Both corners belong to the region. In x, 1 to 2 is 2 of 4 pixels, or 50 per cent; with all 4
    // rows and 1 of 2 slices that makes 8 of 32 voxels, or 25 per cent.
    ws.roi.c1 = {1, 0, 0};
    ws.roi.c2 = {2, 3, 0};
    ws.average_intensity = 12.345;
    CurrentWindow window(&ws);
    app_set_current_window(&window);
    const char* const n = "IMAGE_INFO";
    // The box has to be named because the tags repeat: 1067 and 1070 occur in the region box and
    // in the pixel box with different meanings.
    auto boxText = [&](const char* box, int tag) {
        QLabel* l = tagged<QLabel>(n, tag, box);
        return l ? l->text().toStdString() : std::string("<none>");
    };
    auto view = [&](const char* name) {
        QPlainTextEdit* t = nstest::dialog(n)->findChild<QPlainTextEdit*>(name);
        return t ? t->toPlainText().toStdString() : std::string("<none>");
    };
    std::map<std::string, std::string> shown;
    // Collects everything while the dialog is open and then closes it. The two text functions have
    // to be asked at this time, because their text goes away with the dialog.
    auto look = [&] {
        shown["filters"] = view("filtersTE");
        shown["additional"] = view("additionalTE");
        shown["filters text"] = image_info_filters_text();
        shown["additional text"] = image_info_additional_text();
        shown["roi x"] = boxText("boxROI", 1067) + " " + boxText("boxROI", 1069) + " " + boxText("boxROI", 1070) +
                         " " + boxText("boxROI", 1068);
        shown["roi volume"] = boxText("boxROI", 1079);
        shown["voxels"] = boxText("boxPixels", 1067);
        shown["type"] = boxText("boxPixels", 1070);
        shown["bits"] = boxText("boxSizes", 1071);
        shown["length"] = boxText("boxDimension", 1066);
        shown["intensity"] = boxText("boxIntensity", 1077);
        nstest::press(n, 1);
    };
    steps({look});
    image_info_dialog();
    EXPECT_EQ(shown["filters text"], "None\r\n");
    EXPECT_EQ(shown["additional"], "None");
    EXPECT_EQ(shown["roi x"], "1 2 2 50.00");  // start, end, size, per cent of the width
    EXPECT_EQ(shown["roi volume"], "25.00");
    EXPECT_EQ(shown["voxels"], "32");
    EXPECT_EQ(shown["type"], ns_pixel_type_to_string(NS_PIXEL_LUM_U16));
    EXPECT_EQ(shown["bits"], "16");
    EXPECT_EQ(shown["length"], "2");
    EXPECT_EQ(shown["intensity"], "12.35");

    // An operation of the table and one without parameter lines; lines split
    // at their line feeds, empty ones dropped.
    ASSERT_EQ(workspace_run_flip(nullptr, &ws, 0), 0);
    // A record with zero parameters, so its entry in the list is a heading with no lines below it.
    // The test does not free it after it has been put in the list.
    auto* other = static_cast<NsClosureRecord*>(std::calloc(1, sizeof(NsClosureRecord)));
    ASSERT_EQ(ns_closure_record_construct(other, "Sharpen", 0), NS_NO_ERROR);
    ASSERT_EQ(ns_list_push_back(workspace_operation_records(&ws), other), NS_NO_ERROR);
    // The first text covers a carriage return before the line feed and an empty line in the
    // middle, and becomes a, b and c. The second ends in a line feed, which must not add an empty
    // line.
    for (const char* line : {"a\r\nb\n\nc", "MAKE:\nscope\n"}) {
        auto* copy = static_cast<nschar*>(std::calloc(512, 1));
        std::snprintf(copy, 512, "%s", line);
        ASSERT_EQ(ns_list_push_back(workspace_info_lines(&ws), copy), NS_NO_ERROR);
    }
    steps({look});
    image_info_dialog();
    // Operations are numbered from 1 in the order they were recorded, with a line holding a single
    // blank before each heading and the parameters indented below it.
    EXPECT_EQ(shown["filters text"], " \r\n1) Vertical Flip\r\n   type = vertical\r\n \r\n2) Sharpen\r\n");
    EXPECT_EQ(shown["additional text"], "a\r\nb\r\nc\r\nMAKE:\r\nscope\r\n");
    // The same lines as in the text above, but the view gives them back with plain line feeds.
    EXPECT_EQ(shown["additional"], "a\nb\nc\nMAKE:\nscope\n");
    EXPECT_EQ(image_info_additional_text(), nullptr);  // freed with the dialog
}


} // namespace

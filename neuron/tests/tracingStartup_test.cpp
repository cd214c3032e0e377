// The tracing windows' start-up: the support folder and its default files,
// the configuration values, the settings-file probe and the missing
// configuration; and the status line's slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "neuron/app/statusBar.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/tests/nsTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Redirects the start-up to throwaway folders: defaults plays the installed files, and data stands
// in for the user's data home through XDG_DATA_HOME. SetUp never creates data, so each test starts
// as an account that has no support folder yet, and runTracingStartup has to build the path
// itself.
class TracingStartupTest : public ::testing::Test {
protected:
    fs::path root, defaults, data;
    std::string oldData;
    void SetUp() override
    {
        // The process id keeps parallel test runs out of each other's folders; clearing the folder
        // first drops what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("kd-startup-" + std::to_string(::getpid()));
        fs::remove_all(root);
        defaults = root / "defaults";
        data = root / "data";
        fs::create_directories(defaults / "classifiers");
        nstest::writeText((defaults / "config").string(), "[console]\nshow=true\n");
        nstest::writeText((defaults / "settings").string(), "");
        nstest::writeText((defaults / "log").string(), "");
        nstest::writeText((defaults / "classifiers/Orientation_Classifier.nssc").string(), "[name]\nvalue=x\n");
        // The value is copied into a string before setenv, because the pointer from getenv may
        // stop being valid once the variable is changed.
        if (const char* d = std::getenv("XDG_DATA_HOME"))
            oldData = d;
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset comes back as an empty string, which the XDG base directory
        // rules treat like an unset one.
        setenv("XDG_DATA_HOME", oldData.c_str(), 1);
        fs::remove_all(root);
    }
    fs::path support() const { return data / "Kelv Desk" / "NeuronTracer"; }
};

} // namespace

TEST_F(TracingStartupTest, FreshAccountGetsTheFourFilesAndTheProbeTellsWhenTheConsoleShows)
{
    nstest::PrintedText printed;
    const TracingStartup s = runTracingStartup(defaults.string());
    ASSERT_TRUE(s.available);
    EXPECT_EQ(s.supportFolder, support().string());
    for (const char* name : {"config", "settings", "log", "classifiers/Orientation_Classifier.nssc"})
        EXPECT_TRUE(fs::is_regular_file(support() / name)) << name;
    EXPECT_EQ(s.classifiersFolder, (support() / "classifiers").string());
    // The default settings file was copied before the probe looked, hence "already exists"; the
    // text appears because the default config has show=true.
    EXPECT_EQ(printed.take(), "The .settings file already exists.\n");

    // A file the user changed is kept; console off prints nothing.
    nstest::writeText((support() / "config").string(), "[console]\nshow=false\n");
    // Settings goes from both folders: if the default stayed, it would be copied again and the
    // probe would have nothing to create.
    fs::remove(support() / "settings");
    fs::remove(defaults / "settings");
    const TracingStartup quiet = runTracingStartup(defaults.string());
    // False can only come from the edited file, since the default config still says show=true.
    EXPECT_FALSE(quiet.config.console);
    EXPECT_EQ(printed.take(), "");
    // The probe created the missing settings file, empty.
    ASSERT_TRUE(fs::is_regular_file(support() / "settings"));
    EXPECT_EQ(fs::file_size(support() / "settings"), 0u);
}

TEST_F(TracingStartupTest, MissingSettingsDefaultIsCreatedWithItsTexts)
{
    // With no default to copy, the probe itself has to make the file, and the copied config's
    // show=true lets both of its lines be printed.
    fs::remove(defaults / "settings");
    nstest::PrintedText printed;
    ASSERT_TRUE(runTracingStartup(defaults.string()).available);
    EXPECT_EQ(printed.take(), "Creating .settings file...\nCreated .settings file.\n");
    EXPECT_TRUE(fs::is_regular_file(support() / "settings"));
}

TEST_F(TracingStartupTest, MissingConfigurationMakesTracingUnavailableWithTheAlert)
{
    fs::remove(defaults / "config");
    const TracingStartup s = runTracingStartup(defaults.string());
    EXPECT_FALSE(s.available);
    // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
    // rest of the alert open.
    EXPECT_EQ(s.alert.rfind("Unable to find program initialization data. Please make sure that you\n", 0), 0u);
}

TEST_F(TracingStartupTest, ConfigurationValuesAndTheirDefaults)
{
    // Each row is a whole configuration text with the values expected from it; whatever the text
    // omits must show its default. A count of 3 has no menu entry of its own and gives 40143, the
    // tag that also stands for no count at all.
    struct Case {
        const char* text;
        nsint32 cpuTag;
        bool voxels, labeling, logEnabled;
    } cases[] = {
        {"[render]\n", 40143, false, false, true},
        {"[cpu]\ncount=3\n", 40143, false, false, true},
        {"[cpu]\ncount=2\n", 40144, false, false, true},
        {"[cpu]\ncount=4\n[render]\nspine_voxels=true\n", 40145, true, false, true},
        {"[cpu]\ncount=8\n[volume-labeling]\nallow=true\n[log]\nenable=false\n", 40146, false, true, false},
        // A key of another group does not count.
        {"[render]\ncount=4\nallow=true\n", 40143, false, false, true},
    };
    const std::string path = (root / "config").string();
    for (const Case& c : cases) {
        nstest::writeText(path, c.text);
        // A fresh object for each row, so that a value read from one text cannot pass for the
        // default of the next.
        TracingConfig config;
        ASSERT_TRUE(app_read_config(path, config)) << c.text;
        EXPECT_EQ(cpuCountMenuTag(config.cpuCount), c.cpuTag) << c.text;
        EXPECT_EQ(config.keepSpineVoxels, c.voxels) << c.text;
        EXPECT_EQ(config.volumeLabeling, c.labeling) << c.text;
        EXPECT_EQ(config.logEnabled, c.logEnabled) << c.text;
    }
    TracingConfig config;
    EXPECT_FALSE(app_read_config((root / "none").string(), config));
}

// Runs without the fixture, because app_startup keeps one result for the whole process; comparing
// addresses proves that the second call returns the same object and not an equal copy.
TEST(TracingStartupOnce, LaterWindowsReuseTheFirstStartUp)
{
    nstest::PrintedText printed;
    const TracingStartup& first = app_startup();
    ASSERT_TRUE(first.available) << first.alert;
    // Discards what the first start-up printed, so that the later check sees only the second call.
    printed.take();
    const TracingStartup& again = app_startup();
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(printed.take(), "");
    // The library's settings file is the support folder's.
    EXPECT_EQ(std::string(app_settings_file()), first.settingsFile);
}

TEST(StatusBarSlots, LineIsSlotZeroThenEachSlotAfterABlank)
{
    std::vector<std::string> slots;
    // Nine slots give eight separating blanks even when they are empty: five stand before slot 5
    // and three after it.
    EXPECT_EQ(statusBarSetSlot(slots, "abc", 5), "     abc   ");
    EXPECT_EQ(statusBarSetSlot(slots, "z", 0), "z     abc   ");
    // A null text empties the slot but keeps its blank, which leaves z and eight blanks.
    EXPECT_EQ(statusBarSetSlot(slots, nullptr, 5), "z        ");
    // A slot outside 0-8 changes nothing.
    EXPECT_EQ(statusBarSetSlot(slots, "x", 9), "z        ");
    EXPECT_EQ(statusBarSetSlot(slots, "x", -1), "z        ");
}

/*
 * Prepares the per-user folder and files the tracing needs and keeps the outcome for the rest of
 * the process. runTracingStartup finds the folder, fills gaps from the defaults, reads the
 * configuration, then opens the log and probes the settings file, and each step relies on the ones
 * before it. app_startup runs that sequence once and stores the result in one shared object, which
 * app_startup_state hands out without starting anything.
 */
#include "neuron/app/tracingStartup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "neuron/ns/src/model/nssettings.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/resourceFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr nssize kLogLimit = 204800;

// A local static is built on first use, so app_startup_state can be asked before any start-up has
// run and then sees the default values.
TracingStartup& state()
{
    static TracingStartup s;
    return s;
}

bool hasKey(const NsConfigDb& db, const char* group, const char* key)
{
    return ns_config_db_has_group(&db, group) && ns_config_db_has_key(&db, group, key);
}

// A missing key or one of another type leaves value as it was, so the defaults in TracingConfig
// survive a partial or mistyped file.
void readBool(const NsConfigDb& db, const char* group, const char* key, bool& value)
{
    if (hasKey(db, group, key) && ns_config_db_get_type(&db, group, key) == NS_CONFIG_DB_BOOLEAN)
        value = ns_config_db_get_boolean(&db, group, key);
}

// Copies the default file when the support folder has none; failures leave
// it missing for its readers to report.
std::string placeDefault(const std::string& folder, const std::string& defaults, const char* name)
{
    const std::string path = folder + "/" + name;
    std::error_code ec;
    // copy_file is given no overwrite option, so a file the user has edited is never replaced.
    if (!fs::exists(path, ec))
        fs::copy_file(defaults + "/" + name, path, ec);
    return path;
}

// Tells on the library's console whether the settings file was there, and
// creates it empty when it was not.
void probeSettingsFile(const std::string& path)
{
    NsFile file;
    ns_file_construct(&file);
    const nserror e = ns_file_open(&file, path.c_str(), NS_FILE_MODE_READ);
    // placeDefault has already run for this path, so the branch that creates the file is reached
    // when copying the default did not work.
    if (!ns_is_error(e))
        ns_println("The .settings file already exists.");
    else if (ns_error_code(e) == NS_ERROR_NOENT) {
        ns_println("Creating .settings file...");
        if (ns_is_error(ns_file_open(&file, path.c_str(), NS_FILE_MODE_WRITE)))
            ns_println("An error occurred while creating .settings file!");
        else
            ns_println("Created .settings file.");
    } else
        ns_println("An error occurred while reading .settings file!");
    ns_file_destruct(&file);
}

} // namespace

std::string tracingSupportFolder()
{
    std::string data;
    // Relative values are passed over, as an empty one is: XDG_DATA_HOME=data falls through to
    // HOME, and HOME=/home/u gives /home/u/.local/share.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        data = x;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        data = std::string(home) + "/.local/share";
    return data.empty() ? std::string() : data + "/Kelv Desk/NeuronTracer";
}

bool app_read_config(const std::string& path, TracingConfig& config)
{
    NsConfigDb db;
    if (ns_is_error(ns_config_db_construct(&db)))
        return false;
    if (ns_is_error(ns_config_db_read(&db, path.c_str(), nullptr))) {
        ns_config_db_destruct(&db);
        return false;
    }
    readBool(db, "render", "spine_voxels", config.keepSpineVoxels);
    readBool(db, "console", "show", config.console);
    readBool(db, "log", "enable", config.logEnabled);
    readBool(db, "log", "flush", config.logFlush);
    if (hasKey(db, "cpu", "count") && ns_config_db_get_type(&db, "cpu", "count") == NS_CONFIG_DB_INT)
        config.cpuCount = ns_config_db_get_int(&db, "cpu", "count");
    readBool(db, "volume-labeling", "allow", config.volumeLabeling);
    // The model settings: their defaults, then the "settings" group's keys.
    ns_settings_load_default(&db, "settings");
    // The model settings are loaded from db just above, so it can be released no earlier than
    // here.
    ns_config_db_destruct(&db);
    return true;
}

nsint32 cpuCountMenuTag(nsint64 count)
{
    // Any count without an item of its own, such as 0, 3 or 16, checks the item for 1.
    switch (count) {
    case 2: return 40144;
    case 4: return 40145;
    case 8: return 40146;
    default: return 40143;
    }
}

TracingStartup runTracingStartup(const std::string& defaultsFolder)
{
    TracingStartup s;
    std::error_code ec;
    s.supportFolder = tracingSupportFolder();
    if (s.supportFolder.empty()) {
        std::fprintf(stderr, "Unable to find or create application support directory:\n%s\n",
                     "No path found for directory in domain.");
        s.alert = kTracingConfigMissing;
        return s;
    }
    // Errors of the folder steps are not examined here; a folder that could not be made shows up
    // later, when the configuration cannot be read.
    fs::create_directories(fs::path(s.supportFolder).parent_path(), ec);
    fs::create_directory(s.supportFolder, ec);
    // This must come before the classifier is placed below, because copy_file does not create
    // parent folders.
    fs::create_directory(s.supportFolder + "/classifiers", ec);
    s.configFile = placeDefault(s.supportFolder, defaultsFolder, "config");
    s.settingsFile = placeDefault(s.supportFolder, defaultsFolder, "settings");
    s.logFile = placeDefault(s.supportFolder, defaultsFolder, "log");
    placeDefault(s.supportFolder, defaultsFolder, "classifiers/Orientation_Classifier.nssc");
    s.classifiersFolder = s.supportFolder + "/classifiers";
    if (!app_read_config(s.configFile, s.config)) {
        s.alert = kTracingConfigMissing;
        return s;
    }
    // Set once the configuration has been read; the log and the probe that follow do not change
    // it.
    s.available = true;
    ns_log_init(s.config.logEnabled, s.config.logFlush, kLogLimit);
    ns_log_open(s.logFile.c_str());
    // The probe's texts appear only when the configuration shows the console;
    // the windows have it on from then on.
    const nsboolean printing = ns_print_is_enabled();
    // The switch is process-wide, so its earlier value is kept and put back after the probe.
    ns_print_set_enabled(s.config.console);
    probeSettingsFile(s.settingsFile);
    ns_print_set_enabled(printing);
    return s;
}

const TracingStartup& app_startup()
{
    static bool done = false;
    if (!done) {
        // Set before the run, so a failed start-up is not tried again and later calls return the
        // same alert.
        done = true;
        // The result is assigned into the shared object, so references handed out earlier by
        // app_startup_state show the new values too.
        state() = runTracingStartup(kv::resourcePath("NeuronTracer"));
        ns_print_set_enabled(NS_TRUE);
    }
    return state();
}

const TracingStartup& app_startup_state()
{
    return state();
}

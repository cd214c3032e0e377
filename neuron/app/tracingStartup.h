#pragma once
// What the tracing windows prepare once per process before the first of them
// works: the per-user support folder ("$XDG_DATA_HOME/Kelv Desk/NeuronTracer")
// with its "config", "settings", "log" and "classifiers" files (defaults copied
// from the install's resources when missing), the configuration values read
// from "config", the library's log and the settings-file probe. When the
// configuration cannot be read the tracing is unavailable: every window shows
// the alert and opens no image.
#include <string>

#include "neuron/ns/src/std/nsdefs.h"

struct TracingConfig {
    bool keepSpineVoxels = false;   // "render" / "spine_voxels"
    bool volumeLabeling = false;    // "volume-labeling" / "allow"
    nsint64 cpuCount = 1;           // "cpu" / "count"
    bool console = false;           // "console" / "show"
    bool logEnabled = true;         // "log" / "enable"
    bool logFlush = true;           // "log" / "flush"
};

struct TracingStartup {
    bool available = false;
    std::string alert;  // the text every window shows when not available
    std::string supportFolder, configFile, settingsFile, logFile, classifiersFolder;
    TracingConfig config;
};

inline constexpr const char* kTracingConfigMissing =
    "Unable to find program initialization data. Please make sure that you\n"
    "are not running the executable from within the downloaded ZIP file, and\n"
    "that all files were successfully extracted from the original ZIP file.";

// The support folder's path ("" when neither XDG_DATA_HOME nor HOME is set).
std::string tracingSupportFolder();

// Reads the configuration file into config (keys absent keep their defaults)
// and sets the library's model settings from its "settings" group; false when
// the file cannot be read.
bool app_read_config(const std::string& path, TracingConfig& config);

// The item of "Number of CPU's" a CPU count checks: "2", "4", "8", else "1".
nsint32 cpuCountMenuTag(nsint64 count);

// Runs the start-up steps with the defaults of the given folder (every call
// runs them; the windows use app_startup). The library itself is started
// with the program (startTracingLibrary).
TracingStartup runTracingStartup(const std::string& defaultsFolder);

// The process's start-up: run the first time (defaults from the install's
// "NeuronTracer" resources), answered as it came out afterwards.
const TracingStartup& app_startup();
// The start-up's outcome so far (not run: nothing available, no paths).
const TracingStartup& app_startup_state();

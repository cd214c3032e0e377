#pragma once
// Where the application's resources are: the manual, the interface files, the
// colour tables and cursor images.
#include <string>

namespace kv {

// $KELVDESK_RESOURCES or $KD_RESOURCES when set, else "resources" beside the
// executable or one level above it, else the source tree's "resources" folder.
std::string resourcesFolder();

// A path below that folder: resourcePath("ui") is its folder of interface files.
std::string resourcePath(const std::string& relative);

} // namespace kv

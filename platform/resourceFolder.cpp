#include "platform/resourceFolder.h"

#include <cstdlib>
#include <filesystem>

#ifndef KD_SOURCE_RESOURCES
#define KD_SOURCE_RESOURCES "resources"
#endif

namespace kv {

std::string resourcesFolder()
{
    namespace fs = std::filesystem;
    for (const char* name : {"KELVDESK_RESOURCES", "KD_RESOURCES"})
        if (const char* env = std::getenv(name); env && *env)
            return env;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (fs::path p : {exe.parent_path() / "resources", exe.parent_path().parent_path() / "resources"})
            if (fs::is_directory(p, ec))
                return p.string();
    }
    return std::string(KD_SOURCE_RESOURCES);
}

std::string resourcePath(const std::string& relative)
{
    return (std::filesystem::path(resourcesFolder()) / relative).string();
}

} // namespace kv

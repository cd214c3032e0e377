/*
 * Small stateless helpers that derive names from a path, stamp them on an image, and multiply
 * sizes with overflow checks.
 */
#include "formats/vendor/vendorFile.h"

#include <cstdio>
#include <filesystem>
#include <strings.h>

#include "image/document/BioImage.h"
#include "platform/fileIO.h"

namespace vendorfile {

bool hasExtension(const std::string& path, const char* ext)
{
    const std::size_t n = std::char_traits<char>::length(ext);
    // The length test must come first, or a short path would put the pointer before its start;
    // "a.pcx" compares from offset 1.
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, ext) == 0;
}

std::string withExtension(const std::string& path, const char* ext)
{
    return std::filesystem::path(path).replace_extension(ext).string();
}

std::string sideFileWithExtension(const std::string& path, const char* ext)
{
    return kv::sideFilePath(path, std::filesystem::path(withExtension(path, ext)).filename().string());
}

void takeFile(BioImage& image, const std::string& path)
{
    image.setFilePath(path);
    const std::filesystem::path p(path);
    // Only the last extension goes ("run.01.pic" gives "run.01"), and snprintf cuts an overlong
    // stem yet still terminates it.
    std::snprintf(image.data_id, sizeof image.data_id, "%s", p.stem().string().c_str());
    image.title = p.filename().string();
}

std::optional<std::int64_t> product(std::initializer_list<std::int64_t> factors)
{
    std::int64_t r = 1;
    // Order matters: {0, 2^62, 4} gives 0, but {2^62, 4, 0} overflows before reaching the zero. An
    // empty list gives 1.
    for (std::int64_t f : factors)
        if (f < 0 || __builtin_mul_overflow(r, f, &r))
            return std::nullopt;
    return r;
}

} // namespace vendorfile

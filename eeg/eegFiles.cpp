/*
 * Reads files into memory for the EEG readers and works out file names from extensions. Both
 * readers share one opening helper, which reports a missing file before the file class tries to
 * resolve it. A status other than 0 ends the read at once.
 */
#include "eeg/eegFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/fileT.h"
#include "platform/url.h"

namespace {

kvStatus openForReading(const std::string& path, fileT& f)
{
    if (path.empty())
        return kStatusError;
    f.setURL(kv::fileUrl(path));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return kMacFileNotFoundErr;
    if (f.resolveFSRef() != 0)
        return kStatusError;
    return f.openRead();
}

} // namespace

kvStatus readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::int64_t maxBytes)
{
    // Cleared before the opening can fail, so a failed opening or an oversized file leaves out
    // empty.
    out.clear();
    fileT f;
    if (kvStatus st = openForReading(path, f); st != 0)
        return st;
    const std::int64_t size = f.forkSize();
    if (size < 0)
        return kStatusFileIO;
    // Checked before the resize, so maxBytes also bounds the memory asked for.
    if (size > maxBytes)
        return errorf("Size too large.");
    try {
        out.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    // An empty file succeeds without a read.
    return size > 0 ? f.read(size, out.data()) : 0;
}

kvStatus readFileHead(const std::string& path, void* buffer, std::int64_t n)
{
    fileT f;
    if (kvStatus st = openForReading(path, f); st != 0)
        return st;
    return f.read(n, buffer);
}

std::string lowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // extension() keeps the dot: ".EDF" becomes "EDF" here and "edf" below.
    if (!ext.empty())
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string siblingWithExtension(const std::string& path, const std::string& ext)
{
    std::filesystem::path p(path);
    std::string lower = ext, upper = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    std::error_code ec;
    for (const std::string& e : {ext, lower, upper}) {
        std::filesystem::path q = p;
        // replace_extension supplies a missing dot, so ext may be "eeg" or ".eeg".
        q.replace_extension(e);
        if (std::filesystem::exists(q, ec))
            return q.string();
    }
    std::filesystem::path q = p;
    q.replace_extension(ext);
    return q.string();
}

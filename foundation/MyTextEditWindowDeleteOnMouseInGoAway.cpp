#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/url.h"

namespace {
// A text file larger than this is not a note to read in a window.
constexpr long long kMaxTextBytes = 256ll << 20;
} // namespace

kvStatus MyTextEditWindowDeleteOnMouseInGoAway::readFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return macErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kMacNotAFileErr;
    if (st.st_size > kMaxTextBytes)
        return errorf("File \"%@\" is too large to be shown as text.", path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return macErrorFromErrno(errno);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    setText(text.data(), std::int64_t(text.size()));
    isDirty_ = false;
    file.setURL(kv::fileUrl(path));
    fileModTime = std::uint64_t(st.st_mtime) + 2082844800u;  // seconds from 1 January 1904
    return 0;
}

void MyTextEditWindowDeleteOnMouseInGoAway::requestClose()
{
    if (askSaveOnClose(true) == kStatusCancelled)
        return;
    delete this;  // the window closes with the object
}

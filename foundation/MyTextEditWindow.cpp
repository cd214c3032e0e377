#include "foundation/MyTextEditWindow.h"

#include "foundation/rtf.h"
#include "platform/host.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

kvStatus writeFileWhole(const std::string& path, std::string_view bytes)
{
    std::string temp = path + ".kvtmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return macErrorFromErrno(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            return macErrorFromErrno(e);
        }
        done += std::size_t(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return macErrorFromErrno(e);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return macErrorFromErrno(e);
    }
    return 0;
}

} // namespace kv

kvStatus MyTextEditWindow::askSaveOnClose(bool)
{
    return 0;
}

kvStatus MyTextEditWindow::saveToFile(fileT* f, bool asText)
{
    std::optional<std::string> path = f ? f->pathString('/') : std::nullopt;
    if (!path || path->empty())
        return kStatusError;
    return saveToPath(*path, asText);
}

kvStatus MyTextEditWindow::saveToPath(const std::string& path, bool asText)
{
    const std::string t = text();
    kvStatus st;
    if (asText) {
        st = kv::writeFileWhole(path, t);
    } else {
        struct stat sb{};
        if (::stat(path.c_str(), &sb) == 0) {
            if (!S_ISDIR(sb.st_mode))
                return errorf("File \"%@\" exists and is not a package.", path);
        } else if (::mkdir(path.c_str(), 0755) != 0) {
            return macErrorFromErrno(errno);
        }
        st = kv::writeFileWhole(path + "/TXT.rtf", kv::rtf::fromText(t));
    }
    if (st == 0) {
        isDirty_ = false;
        // The file's modification time, in seconds from 1 January 1904 as the program counts.
        struct stat written{};
        if (::stat(asText ? path.c_str() : (path + "/TXT.rtf").c_str(), &written) == 0)
            fileModTime = std::uint64_t(written.st_mtime) + 2082844800u;
    }
    return st;
}

void MyTextEditWindow::setVisible(bool show)
{
    kv::host::Window* w = window();
    if (!w) {
        visibleHeadless_ = show;
        return;
    }
    if (controller())
        windowT::setVisible(show);
    else
        setWindowVisible(w, show);
}

bool MyTextEditWindow::isVisible() const
{
    kv::host::Window* w = window();
    return w ? w->isVisible() : visibleHeadless_;
}

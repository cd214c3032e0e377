#include "foundation/ReplacingFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/appleDouble.h"
#include "platform/url.h"

kvStatus ReplacingFile::open(fileT& target)
{
    abandon();
    std::optional<std::string> path = target.pathString('/');
    if (!path || path->empty())
        return kStatusError;
    int fd = kv::forks::createTemporaryBeside(*path, tempPath_);
    if (fd < 0)
        return macErrorFromErrno(errno);
    ::close(fd);
    temp_.clear();
    temp_.setURL(kv::fileUrl(tempPath_));
    if (kvStatus st = temp_.openWrite()) {
        std::remove(tempPath_.c_str());
        tempPath_.clear();
        return st;
    }
    target_ = &target;
    targetPath_ = *path;
    open_ = true;
    return 0;
}

kvStatus ReplacingFile::commit(std::uint32_t creator, std::uint32_t type)
{
    if (kvStatus st = commit())
        return st;
    // The codes go into the new file's sidecar (an existing sidecar keeps its other entries).
    fileT named(kv::fileUrl(targetPath_));
    named.create(creator, type);
    return 0;
}

kvStatus ReplacingFile::commit()
{
    if (!open_)
        return kStatusError;
    kvStatus st = temp_.flush();
    kvStatus closed = temp_.close();
    if (st == 0)
        st = closed;
    if (st == 0)
        st = macErrorFromErrno(kv::forks::replaceWithTemporary(tempPath_, targetPath_));
    if (st == kStatusDiskFull)
        st = kMacDiskFullErr;
    if (st != 0) {
        std::remove(tempPath_.c_str());
        open_ = false;
        return st;
    }
    open_ = false;
    // The target is a new file now: its reference is resolved again.
    target_->isFrefValid = false;
    return 0;
}

void ReplacingFile::abandon()
{
    if (!open_)
        return;
    temp_.close();
    std::remove(tempPath_.c_str());
    open_ = false;
}

kvStatus ReplacingFile::failed(kvStatus st)
{
    abandon();
    return st == kStatusDiskFull ? kMacDiskFullErr : st;
}

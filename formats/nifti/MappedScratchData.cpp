#include "formats/nifti/MappedScratchData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

void systemLog(const char* text) { std::fprintf(stderr, "%s\n", text); }

bool statfsType(const std::string& folder, unsigned long& type)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return false;
    type = static_cast<unsigned long>(fs.f_type);
    return true;
}

ScratchFileSystemTypeQuery fileSystemTypeOf = statfsType;

// Whether the folder of a path lies on a file system of this machine (not a
// network or user-space file system, whose pages a mapping cannot trust).
bool isOnLocalVolume(const std::string& path)
{
    std::string folder = kv::deletingLastPathComponent(path);
    if (folder.empty())
        folder = ".";
    unsigned long type = 0;
    if (!fileSystemTypeOf(folder, type))
        return false;
    switch (type) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x73757245UL:  // Coda
        return false;
    default: return true;
    }
}

} // namespace

ScratchFileSystemTypeQuery setScratchFileSystemTypeQuery(ScratchFileSystemTypeQuery query)
{
    const ScratchFileSystemTypeQuery was = fileSystemTypeOf;
    fileSystemTypeOf = query ? query : statfsType;
    return was;
}

std::unique_ptr<MappedScratchData> makeMappedScratchData(std::uint64_t n, const std::string* filePath)
{
    std::string path;
    bool ownsFile = false;
    int fd = -1;
    if (filePath && !filePath->empty() && isOnLocalVolume(*filePath)) {
        path = *filePath;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
        fd = kv::createUniqueTemporaryFile("scratch", "", &path);
        ownsFile = true;
    }
    if (fd < 0)
        return nullptr;
    auto fail = [&](const char* message) -> std::unique_ptr<MappedScratchData> {
        if (message)
            systemLog(message);
        ::close(fd);
        if (ownsFile)
            ::unlink(path.c_str());
        return nullptr;
    };
    // The blocks are reserved now: a disk that cannot hold them answers ENOSPC
    // here, where a sparse file would fault the first write to a missing page.
    if (n == 0)
        return fail("failed in mmap");
    if (n > std::uint64_t(INT64_MAX) || ::posix_fallocate(fd, 0, off_t(n)) != 0)
        return fail("Failed in file allocation.");
    void* bytes = ::mmap(nullptr, std::size_t(n), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED)
        return fail("failed in mmap");
    // Every byte of the buffer is written: its pages are made writable in one
    // call rather than one fault each (where the kernel cannot, they fault).
    ::madvise(bytes, std::size_t(n), MADV_POPULATE_WRITE);
    ::close(fd);  // the mapping stays valid
    return std::unique_ptr<MappedScratchData>(new MappedScratchData(bytes, n, std::move(path), ownsFile));
}

MappedScratchData::~MappedScratchData()
{
    ::munmap(bytes_, std::size_t(length_));
    if (ownsFile_)
        removeFileItem(path_);
    systemLog("Memory-mapped file closed successfully.");
}

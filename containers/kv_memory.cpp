/*
 * Obtains, resizes and gives back the memory behind an owning array, in three ways: the C heap, an
 * unlinked temporary file mapped shared, and anonymous pages. Each allocate starts with release(),
 * so the old contents are gone even when the new request fails, and a failed backend reports size
 * 0. newBackendFor picks between heap and file before the first allocation.
 */
#include "containers/kv_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/status.h"
#include "platform/memoryInfo.h"
#include "platform/tempFolder.h"

namespace kv_memory {

namespace {

constexpr std::int64_t memFullErr = kMacMemFullErr;
constexpr std::int64_t notSupported = kStatusNotSupported;

// A failure to remove is left as the pending error; the memory is gone either way.
void removeBackingFile(const std::string& path)
{
    if (!path.empty())
        removeFileItem(path);
}

} // namespace

std::int64_t base::allocate(std::int64_t, bool)
{
    // fileMapped and metal inherit this answer; nothing is released, so a refused resize leaves
    // their contents intact.
    return notSupported;
}

std::int64_t base::resize(std::int64_t, bool)
{
    return notSupported;
}

// ---- heap memory

std::int64_t c::allocate(std::int64_t bytes, bool clear)
{
    release();
    if (bytes < 0)
        return memFullErr;
    void* b = clear ? std::calloc(1, std::size_t(bytes)) : std::malloc(std::size_t(bytes));
    if (!b)
        return memFullErr;
    kv::adviseLargePages(b, bytes);
    block_ = b;
    size_ = bytes;
    return 0;
}

std::int64_t c::resize(std::int64_t bytes, bool clearNew)
{
    if (bytes < 0)
        return memFullErr;
    void* b = std::realloc(block_, std::size_t(bytes));
    if (!b && bytes > 0)
        return memFullErr;  // the old block stays valid
    if (bytes > size_)
        kv::adviseLargePages(b, bytes);
    // size_ must still hold the old size here: growing from 16 to 40 bytes zeroes bytes 16 to 39.
    if (clearNew && bytes > size_)
        std::memset(static_cast<char*>(b) + size_, 0, std::size_t(bytes - size_));
    block_ = b;
    // A resize to 0 bytes may free the block and return null, which counts as success with size 0.
    size_ = b ? bytes : 0;
    return 0;
}

void c::release()
{
    std::free(block_);
    block_ = nullptr;
    size_ = 0;
}

// ---- memory-mapped temporary file

std::int64_t fileMapped::allocate(std::int64_t bytes, bool)
{
    release();
    mapping_ = new mapping;
    // The record exists before any check can fail; its null address and zero length make a failed
    // attempt read as empty, and the next release() deletes it.
    mapping& m = *mapping_;
    if (bytes <= 0)
        return memFullErr;

    std::string folder = kv::userTemporaryFolder();
    if (folder.empty())
        return memFullErr;
    m.file = folder + "/" + kv::processName() + "_" + kv::newUUIDString();

    // A new file of our own, readable by the user alone. Its name goes at
    // once: the open descriptor and the mapping keep the space, and a process
    // that is killed leaves no file behind.
    m.descriptor = ::open(m.file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m.descriptor < 0) {
        m.file.clear();
        return memFullErr;
    }
    removeBackingFile(m.file);
    bool ok = false;
    // posix_fallocate returns its error instead of setting errno. Reserving the blocks now makes a
    // full disk fail here, not at a later write into the mapping.
    int err;
    do
        err = ::posix_fallocate(m.descriptor, 0, off_t(bytes));
    while (err == EINTR);
    if (err == 0 && ::ftruncate(m.descriptor, off_t(bytes)) == 0) {
        void* a = ::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, m.descriptor, 0);
        if (a != MAP_FAILED) {
            ::madvise(a, std::size_t(bytes), MADV_RANDOM);
            m.address = a;
            m.length = bytes;
            ok = true;
        }
    }
    if (!ok) {
        ::close(m.descriptor);
        m.descriptor = -1;
        m.file.clear();
        return memFullErr;
    }
    return 0;
}

void fileMapped::release()
{
    if (!mapping_)
        return;
    mapping& m = *mapping_;
    if (m.descriptor >= 0)
        ::close(m.descriptor);
    // Closing the descriptor first is fine, since a mapping keeps its own hold on the file.
    if (m.address)
        ::munmap(m.address, std::size_t(m.length));
    delete mapping_;
    mapping_ = nullptr;
}

// ---- page-aligned memory for the 3-D display

std::int64_t metal::allocate(std::int64_t bytes, bool)
{
    release();
    if (bytes <= 0)
        return memFullErr;
    void* a = ::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (a == MAP_FAILED)
        return memFullErr;
    buffer_ = new metalBufferObject{a, bytes};
    return 0;
}

void metal::release()
{
    if (!buffer_)
        return;
    ::munmap(buffer_->contents, std::size_t(buffer_->length));
    delete buffer_;
    buffer_ = nullptr;
}

// ---- choosing a backend

base* newBackendFor(std::int64_t bytes)
{
    if (bytes <= largeRequestBytes)
        return new c;
    auto available = kv::MemoryInfo::current().freeAndInactiveBytes();
    // With 2,500,000,000 bytes available the limit is 1,500,000,000: exactly that much stays on
    // the heap, 1,600,000,000 goes to a file. An unknown amount also means heap.
    if (available && double(bytes) > double(*available) - double(largeRequestBytes))
        return new fileMapped;
    return new c;
}

std::int64_t diskShortage(std::int64_t bytes)
{
    // The division rounds down: 2,000,000,000 bytes are reported as 1907.
    return errorf("Disk space shortage: secure > %ld Mbytes available in the system HD", long(bytes / 1048576));
}

} // namespace kv_memory

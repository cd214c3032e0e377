#include "foundation/win32File.h"

#include "foundation/cstring.h"
#include "foundation/fileT.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kUnknownCode = 0x3F3F3F3F;  // '????'

} // namespace

win32Handle win32CreateFile(const char* path, std::uint32_t access, std::uint32_t /*shareMode*/,
                            const void* /*security*/, std::uint32_t disposition, std::uint32_t flags)
{
    auto* file = new fileT(kv::fileUrl(path ? path : ""));
    kvStatus s = file->create(kUnknownCode, kUnknownCode);
    bool truncate = false;
    if (s == 0) {
        if ((access & GENERIC_WRITE) && disposition == CREATE_ALWAYS) {
            s = (access & GENERIC_READ) ? file->openReadWrite() : file->openWrite();
            truncate = true;
        } else if (access >= 0xC0000000u) {
            s = file->openReadWrite();
        } else if (access >= 0x80000000u) {
            s = file->openRead();
        } else if (access >= 0x40000000u) {
            s = file->openWrite();
        } else {
            s = kStatusError;
        }
    }
    if (s == 0 && truncate)
        s = file->setForkSize(0);
    if (s != 0) {
        file->close();
        file->refnum = 0;
        delete file;
        return invalidHandleValue();
    }
    // A file deleted on close is unlinked at once: the open file stays usable,
    // and nothing is left behind, even by a program that ends without closing it.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE)
        file->deleteFile();
    return file;
}

bool win32ReadFile(fileT* file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    std::int64_t before = 0;
    file->getPosition(before);
    if (count == 0) {
        if (bytesRead)
            *bytesRead = 0;
        return true;
    }
    // fileT::read checks Command-period before each 16 MB chunk and stops at the
    // first short chunk; the position tells how much arrived.
    kvStatus s = file->read(count, buffer);
    std::int64_t after = before;
    file->getPosition(after);
    std::uint32_t got = static_cast<std::uint32_t>(after - before);
    if (bytesRead)
        *bytesRead = got;
    return s == 0 && got == count;
}

unsigned win32TempFileNameIn(const char* folder, const char* prefix, unsigned unique, char* path)
{
    const char* pre = prefix ? prefix : "";
    const std::string dir = folder ? folder : "";
    std::string name;
    unsigned result = unique;
    if (unique != 0) {
        name = appendPathComponentf(dir, "%s%x", pre, unique);
    } else {
        // An empty file keeps the name taken; O_EXCL so another's file is never
        // reused. Another process may take the same name between our look and
        // our creation (every process draws the same numbers), so a name found
        // taken at creation is skipped like one found taken by the look.
        result = 0;
        for (int attempt = 0; attempt < 4096; ++attempt) {
            const unsigned n = static_cast<unsigned>(std::rand());
            if (n == 0)
                continue;
            name = appendPathComponentf(dir, "%s%x", pre, n);
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0)
                continue;
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                result = n;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    if (path)
        std::memcpy(path, name.c_str(), name.size() + 1);
    return result;
}

unsigned win32TempFileName(const char* prefix, unsigned unique, char* path)
{
    std::string folder = kv::userTemporaryFolder();
    if (folder.empty() || folder.size() > 259)
        folder = "C:\\";
    return win32TempFileNameIn(folder.c_str(), prefix, unique, path);
}

void copyBlankPadded(char* destination, const char* text, std::size_t width)
{
    std::size_t n = text ? ::strnlen(text, width) : 0;
    std::memcpy(destination, text, n);
    std::memset(destination + n, ' ', width - n);
}

// ---- win32FileT ----

void win32FileT::reset()
{
    name[0] = 0;
    handle = invalidHandleValue();
    lastError_ = 0;
}

bool win32FileT::create(const char* path, bool readOnly, std::uint32_t flags)
{
    handle = readOnly ? win32CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags)
                      : win32CreateFile(path, GENERIC_READ + GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        flags);
    if (!isOpen()) {
        lastError_ = 0;
        return false;
    }
    std::size_t n = path ? ::strnlen(path, sizeof name - 1) : 0;
    std::memcpy(name, path, n);
    name[n] = 0;
    return true;
}

bool win32FileT::close()
{
    if (isOpen()) {
        handle->close();
        delete handle;
        handle = invalidHandleValue();
    }
    name[0] = 0;
    return true;
}

void win32FileT::attach(fileT* file)
{
    handle = file;
    name[0] = 0;
    lastError_ = 0;
}

void win32FileT::detach()
{
    handle = invalidHandleValue();
    name[0] = 0;
}

bool win32FileT::read(void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    std::uint32_t got = 0;
    bool ok = isOpen() && win32ReadFile(handle, buffer, count, &got);
    if (bytesRead)
        *bytesRead = got;
    if (ok && got == count)
        return true;
    lastError_ = 0;
    return false;
}

bool win32FileT::write(const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten)
{
    if (!isOpen()) {
        if (bytesWritten)
            *bytesWritten = 0;
        return fail();
    }
    std::int64_t before = 0, after = 0;
    handle->getPosition(before);
    kvStatus s = handle->write(count, buffer);
    after = before;
    handle->getPosition(after);
    if (bytesWritten)
        *bytesWritten = static_cast<std::uint32_t>(after - before);
    if (s != 0) {
        lastError_ = 0;
        return false;
    }
    return true;
}

bool win32FileT::seek(std::int64_t offset, std::uint32_t origin, std::uint32_t* newPosition)
{
    if (!isOpen())
        return fail();
    if (origin == FILE_BEGIN)
        handle->setPosition(fsFromStart, offset);
    else if (origin == FILE_CURRENT)
        handle->setPosition(fsFromMark, offset);
    else if (origin == FILE_END)
        handle->setPosition(fsFromLEOF, offset);
    if ((offset & 0xFFFFFFFF) == 0xFFFFFFFF && lastError_ != 0)
        return false;
    std::int64_t at = 0;
    handle->getPosition(at);
    if (newPosition)
        *newPosition = static_cast<std::uint32_t>(at);
    return true;
}

bool win32FileT::position(std::uint32_t* position)
{
    std::int64_t at = 0;
    if (isOpen())
        handle->getPosition(at);
    if (position)
        *position = static_cast<std::uint32_t>(at);
    return true;
}

std::uint32_t win32FileT::size()
{
    std::int64_t bytes = -1;
    if (isOpen())
        bytes = handle->url ? handle->fileSize() : handle->forkSize();
    std::uint32_t value = bytes < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    if (value == 0xFFFFFFFFu && lastError_ != 0)
        return 0;
    return value;
}

bool win32FileT::fail()
{
    lastError_ = 0;
    return false;
}

bool win32FileT::setEndOfFile()
{
    std::int64_t at = 0;
    if (!isOpen() || handle->getPosition(at) != 0 || handle->setForkSize(at) != 0)
        return fail();
    return true;
}

// ---- tempFileBufT ----

tempFileBufT::tempFileBufT() = default;

tempFileBufT::~tempFileBufT()
{
    tempFile.close();
    inMemory = inFile = 0;
    block.reset();
}

bool tempFileBufT::init(std::uint32_t size, std::uint32_t perBlock)
{
    tempFile.close();
    inMemory = inFile = 0;
    block.reset();
    const std::size_t bytes = std::size_t(size) * perBlock;
    block.reset(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
    if (!block)
        return false;
    itemSize = size;
    itemsPerBlock = perBlock;
    char path[4096];
    win32TempFileName("AXO", 0, path);
    return tempFile.create(path, false, FILE_FLAG_DELETE_ON_CLOSE + FILE_ATTRIBUTE_NORMAL);
}

bool tempFileBufT::copyTo(fileT& file)
{
    if (inMemory + inFile == 0)
        return true;
    win32FileT target;
    target.attach(&file);
    std::uint32_t start = 0;
    if (!target.seek(0, FILE_CURRENT, &start)) {
        target.detach();
        return false;
    }
    const std::size_t blockBytes = std::size_t(itemSize) * itemsPerBlock;
    std::unique_ptr<unsigned char[]> transfer(new (std::nothrow) unsigned char[blockBytes ? blockBytes : 1]);
    bool ok = transfer != nullptr;
    tempFile.seek(0, FILE_BEGIN, nullptr);
    if (ok && itemsPerBlock != 0 && inFile >= itemsPerBlock) {
        for (std::uint32_t b = 0; ok && b < inFile / itemsPerBlock; ++b) {
            ok = tempFile.read(transfer.get(), static_cast<std::uint32_t>(blockBytes), nullptr) &&
                 target.write(transfer.get(), static_cast<std::uint32_t>(blockBytes), nullptr);
        }
    }
    if (ok && inMemory != 0)
        ok = target.write(block.get(), inMemory * itemSize, nullptr);
    if (!ok) {
        target.seek(start, FILE_BEGIN, nullptr);
        target.setEndOfFile();
    }
    tempFile.seek(0, FILE_END, nullptr);
    target.detach();
    return ok;
}

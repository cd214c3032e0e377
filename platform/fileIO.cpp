#include "platform/fileIO.h"

#include "platform/cancel.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <dirent.h>
#include <string_view>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

// One loop for both reads: at the position (offset < 0) or at offset + done.
ReadResult readLoop(int fd, void* buffer, std::int64_t count, std::int64_t offset)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    ReadResult r;
    while (r.bytes < count) {
        const std::size_t want = std::size_t(count - r.bytes);
        const ssize_t n = offset < 0 ? ::read(fd, p + r.bytes, want) : ::pread(fd, p + r.bytes, want, off_t(offset + r.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        r.bytes += n;
    }
    return r;
}

// Opens a regular file of at most maxBytes for reading it whole: 0 with the
// descriptor and its status, else the errno value (EFBIG when too large,
// EILSEQ when no regular file).
int openForWholeRead(const std::string& path, std::int64_t maxBytes, int& fd, struct stat& st, int openFlags = 0)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | openFlags);
    if (fd < 0)
        return errno;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return S_ISREG(st.st_mode) ? EFBIG : EILSEQ;
    }
    return 0;
}

} // namespace

ReadResult readFully(int fd, void* buffer, std::int64_t count) { return readLoop(fd, buffer, count, -1); }

ReadResult preadFully(int fd, void* buffer, std::int64_t count, std::int64_t offset)
{
    if (offset < 0)
        return {0, EINVAL};
    return readLoop(fd, buffer, count, offset);
}

int writeFully(int fd, const void* data, std::size_t n, bool socket)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        if (w == 0)
            return EIO;
        p += w;
        n -= std::size_t(w);
    }
    return 0;
}

ChunkedRead readChunked(int fd, std::int64_t offset, void* buffer, std::int64_t count, std::int64_t chunkBytes,
                        bool cancellable, ChunkRead afterChunk, void* context)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    ChunkedRead r;
    for (std::int64_t chunkNo = 1; r.bytes < count; ++chunkNo) {
        if (cancellable && cancelRequested()) {
            r.end = ChunkedEnd::cancelled;
            return r;
        }
        const std::int64_t chunk = std::min(chunkBytes, count - r.bytes);
        const ReadResult got = offset < 0 ? readLoop(fd, p + r.bytes, chunk, -1)
                                          : readLoop(fd, p + r.bytes, chunk, offset + r.bytes);
        r.bytes += got.bytes;
        if (got.error != 0) {
            r.end = ChunkedEnd::failed;
            r.error = got.error;
            return r;
        }
        if (got.bytes < chunk) {
            r.end = ChunkedEnd::endOfFile;
            return r;
        }
        if (afterChunk)
            afterChunk(chunkNo, r.bytes, context);
    }
    return r;
}

int readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::int64_t maxBytes, int openFlags)
{
    int fd = -1;
    struct stat st {};
    if (const int e = openForWholeRead(path, maxBytes, fd, st, openFlags); e != 0)
        return e;
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        const ReadResult r = readLoop(fd, buf, sizeof buf, -1);
        if (r.error != 0) {
            ::close(fd);
            return r.error;
        }
        out.insert(out.end(), buf, buf + r.bytes);
        if (std::int64_t(out.size()) > maxBytes) {
            ::close(fd);
            return EFBIG;
        }
        if (r.bytes < std::int64_t(sizeof buf))
            break;
    }
    ::close(fd);
    return 0;
}

namespace {

// The mappings a bus fault may hit: a fault inside one of them puts zeros in
// place of the pages from the one that failed on and marks the mapping failed; any
// other fault goes to the handler that was installed before. The handler only
// reads these slots; a mapping is entered after mmap and left before munmap.
struct GuardedMapping {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> taken{false};
    std::atomic<int> protection{PROT_READ};  // the zeros' protection: the mapping's own
};
constexpr int kGuardedMappings = 256;
GuardedMapping guarded[kGuardedMappings];
std::uintptr_t guardPageSize = 4096;
struct sigaction previousBusAction {};

void onBusError(int sig, siginfo_t* info, void* context)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedMapping& g : guarded) {
        const std::uintptr_t b = g.begin.load(std::memory_order_acquire);
        if (b == 0 || at < b || at >= g.end.load(std::memory_order_acquire))
            continue;
        // Zeros from the page to the end at once: a file cut shorter fails
        // there on every later page, and one mapping in their place spares
        // the process a mapping for each of them.
        const std::uintptr_t page = at & ~(guardPageSize - 1);
        const std::uintptr_t end = g.end.load(std::memory_order_acquire);
        if (::mmap(reinterpret_cast<void*>(page), end - page, g.protection.load(std::memory_order_acquire),
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g.failed.store(true, std::memory_order_release);
            return;  // the access is made again and reads zeros
        }
        break;
    }
    passOnBusFault(previousBusAction, sig, info, context);
}

// A free slot for [data, data + size), or -1 when every slot is taken.
int guardMapping(const std::uint8_t* data, std::size_t size, int protection)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        guardPageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction a {};
        a.sa_sigaction = onBusError;
        a.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&a.sa_mask);
        ::sigaction(SIGBUS, &a, &previousBusAction);
    });
    for (int i = 0; i < kGuardedMappings; ++i) {
        GuardedMapping& g = guarded[i];
        bool free = false;
        if (!g.taken.compare_exchange_strong(free, true))
            continue;
        g.failed.store(false, std::memory_order_relaxed);
        g.protection.store(protection, std::memory_order_relaxed);
        g.end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        g.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

void unguardMapping(int slot)
{
    GuardedMapping& g = guarded[slot];
    g.begin.store(0, std::memory_order_release);
    g.end.store(0, std::memory_order_release);
    g.taken.store(false, std::memory_order_release);
}

} // namespace

void passOnBusFault(const struct sigaction& previous, int sig, siginfo_t* info, void* context)
{
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

MappedFile::~MappedFile() { close(); }

void MappedFile::close()
{
    if (slot_ >= 0)
        unguardMapping(slot_);
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
    fd_ = -1;
}

int MappedFile::open(int fd, std::int64_t maxBytes)
{
    close();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return errno;
    struct stat st {};
    if (::fstat(own, &st) != 0) {
        const int e = errno;
        ::close(own);
        return e;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(own);
        return S_ISREG(st.st_mode) ? EFBIG : EILSEQ;
    }
    return map(own, st, false);
}

int MappedFile::open(const std::string& path, std::int64_t maxBytes, bool writable)
{
    close();
    int fd = -1;
    struct stat st {};
    if (const int e = openForWholeRead(path, maxBytes, fd, st); e != 0)
        return e;
    return map(fd, st, writable);
}

int MappedFile::map(int fd, const struct stat& st, bool writable)
{
    if (st.st_size == 0) {
        ::close(fd);
        return 0;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, std::size_t(st.st_size), protection, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    const int slot = guardMapping(static_cast<const std::uint8_t*>(p), std::size_t(st.st_size), protection);
    if (slot < 0) {
        ::munmap(p, std::size_t(st.st_size));
        ::close(fd);
        return EMFILE;
    }
    data_ = static_cast<std::uint8_t*>(p);
    size_ = std::size_t(st.st_size);
    slot_ = slot;
    fd_ = fd;
    modifiedSec_ = std::int64_t(st.st_mtim.tv_sec);
    modifiedNsec_ = std::int64_t(st.st_mtim.tv_nsec);
    return 0;
}

bool MappedFile::failed() const
{
    if (slot_ < 0)
        return false;
    if (guarded[slot_].failed.load(std::memory_order_acquire))
        return true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return true;
    return std::uint64_t(st.st_size) != size_ || std::int64_t(st.st_mtim.tv_sec) != modifiedSec_ ||
           std::int64_t(st.st_mtim.tv_nsec) != modifiedNsec_;
}

void MappedFile::giveBack(const std::uint8_t* bytes, std::size_t count) const
{
    if (!data_ || bytes < data_ || bytes >= data_ + size_)
        return;
    count = std::min(count, std::size_t(data_ + size_ - bytes));
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t from = (std::size_t(bytes - data_) + page - 1) / page * page;
    const std::size_t to = (std::size_t(bytes - data_) + count) / page * page;
    if (to > from)
        ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

unsigned newItemMode(bool folder)
{
    // The umask is read by setting it, and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return (folder ? 0777u : 0666u) & ~unsigned(mask);
}

std::string replacedFileOf(const std::string& path)
{
    // The kernel's own bound on the links one name may pass through.
    constexpr int kMostLinks = 40;
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (at.empty() || ::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;  // no link: a file, a folder, something else, or nothing yet
        if (links == kMostLinks) {
            errno = ELOOP;
            return {};
        }
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n;
        while ((n = ::readlink(at.c_str(), buffer.data(), buffer.size())) >= ssize_t(buffer.size()))
            buffer.resize(buffer.size() * 2);
        if (n < 0)
            return at;  // no longer a link: the name itself
        const std::string to(buffer.data(), std::size_t(n));
        // A relative link is read from the folder that holds it.
        const std::string::size_type slash = at.find_last_of('/');
        at = to.empty() || to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
}

std::string temporaryStemOf(const std::string& name)
{
    // With what a writer adds (".XXXXXX", a ".part" beside it, ".saving-XXXXXX")
    // the stem fits the names of any file system.
    constexpr std::size_t kMostBytes = 100;
    if (name.size() <= kMostBytes)
        return name;
    // Cut at a character's start, so that the name stays valid UTF-8.
    std::size_t end = kMostBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

namespace {

// The name a refusal gives: the one the user chose.
std::string chosenName(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int refusedWith(std::string sentence)
{
    storePendingText(std::move(sentence));
    return kErrnoMessageStored;
}

int linksLoop(const std::string& path)
{
    return refusedWith(format("\"%@\" cannot be written: its links loop (they lead back to themselves or pass "
                              "more than 40 links).",
                              chosenName(path)));
}

int noReader(const std::string& path)
{
    return refusedWith(
        format("\"%@\" cannot be written: it is a pipe that no program reads.", chosenName(path)));
}

std::atomic<ShownFileQuery> shownFileQuery{nullptr};

// The file this thread's window saves as its own (device, inode), or none.
thread_local bool ownFileHeld = false;
thread_local dev_t ownFileDevice = 0;
thread_local ino_t ownFileInode = 0;

// The pipes a write holds open from its temporary's making to its end, by
// the temporary's path. A temporary removed without the write's end gives
// its pipe back at the next write.
std::mutex heldPipesLock;
std::map<std::string, int>& heldPipes()
{
    static std::map<std::string, int> held;
    return held;
}

void holdPipe(const std::string& temporaryPath, int fd)
{
    std::lock_guard<std::mutex> lock(heldPipesLock);
    auto& held = heldPipes();
    for (auto it = held.begin(); it != held.end();) {
        struct stat st {};
        if (::stat(it->first.c_str(), &st) != 0) {
            ::close(it->second);
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    if (auto old = held.find(temporaryPath); old != held.end()) {
        ::close(old->second);
        held.erase(old);
    }
    held.emplace(temporaryPath, fd);
}

// The pipe held for temporaryPath, now the caller's to close; -1 when none.
int takeHeldPipe(const std::string& temporaryPath)
{
    std::lock_guard<std::mutex> lock(heldPipesLock);
    auto& held = heldPipes();
    const auto it = held.find(temporaryPath);
    if (it == held.end())
        return -1;
    const int fd = it->second;
    held.erase(it);
    return fd;
}

// How a whole temporary takes the place of what stands at target.
enum class Placing { rename, intoFile, intoDevice };

// What stands at target (a write to path leads there) and how a write puts
// its bytes there; 0 or the refusal (kErrnoMessageStored) or an errno.
int placingOf(const std::string& path, const std::string& target, Placing& placing, int* heldPipe = nullptr)
{
    placing = Placing::rename;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return errno == ELOOP ? linksLoop(path) : 0;  // nothing yet: made new (its folder is asked then)
    const std::string name = chosenName(path);
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISBLK(st.st_mode))
        return refusedWith(format("\"%@\" cannot be written: it is a disk device, not a file.", name));
    if (S_ISSOCK(st.st_mode))
        return refusedWith(format("\"%@\" cannot be written: it is a socket, not a file.", name));
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return refusedWith(format("\"%@\" cannot be written: it is not a file.", name));
    // The file's own permission, not only its folder's: a rename would need the latter alone.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return refusedWith(format("\"%@\" is locked: you may not write it.", name));
    if (S_ISFIFO(st.st_mode)) {
        // Without a program reading it, opening would wait: refused at once
        // instead. The pipe stays open for the write (closed, it would tell
        // its reader that the writing has ended).
        if (heldPipe) {
            *heldPipe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (*heldPipe < 0)
                return errno == ENXIO ? noReader(path) : errno;
        }
        placing = Placing::intoDevice;
        return 0;
    }
    if (S_ISCHR(st.st_mode)) {
        placing = Placing::intoDevice;
        return 0;
    }
    const ShownFileQuery shown = shownFileQuery.load();
    const bool own = ownFileHeld && st.st_dev == ownFileDevice && st.st_ino == ownFileInode;
    if (shown && !own && shown(target))
        return refusedWith(format("The export would replace the file \"%@\", which is open in a window. "
                                  "Close its window or choose another name.",
                                  name));
    if (st.st_nlink > 1)
        placing = Placing::intoFile;
    return 0;
}

// Writes the whole temporary into target (a file of several names, a device
// or a pipe), as a shell's redirection does: nothing is renamed, no mode set.
int writeInto(const std::string& temporaryPath, const std::string& path, const std::string& target)
{
    const int held = takeHeldPipe(temporaryPath);
    const int in = ::open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat made {};
    if (in < 0 || ::fstat(in, &made) != 0) {
        const int e = errno;
        if (in >= 0)
            ::close(in);
        if (held >= 0)
            ::close(held);
        return e;
    }
    // O_NONBLOCK: a pipe whose reader has gone is refused, not waited on.
    const int out = held >= 0 ? held : ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e == ENXIO ? noReader(path) : e;
    }
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    const bool regular = ::fstat(out, &st) == 0 && S_ISREG(st.st_mode);
    int err = 0;
    // The room for the new bytes first: a disk too full for them leaves the old ones as they were.
    if (regular && made.st_size > 0 &&
        ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        err = errno;
    // A reader that goes away meanwhile gives EPIPE, not the signal that ends the program.
    sigset_t pipeSignal, kept;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &kept);
    std::vector<std::uint8_t> buffer(std::size_t(1) << 16);
    for (off_t at = 0; err == 0;) {
        const ReadResult r = readLoop(in, buffer.data(), std::int64_t(buffer.size()), -1);
        if (r.error != 0) {
            err = r.error;
            break;
        }
        if (r.bytes == 0)
            break;
        if (regular) {
            for (std::int64_t done = 0; err == 0 && done < r.bytes;) {
                const ssize_t w = ::pwrite(out, buffer.data() + done, std::size_t(r.bytes - done), at + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    err = w < 0 ? errno : ENOSPC;
                else
                    done += w;
            }
        } else {
            err = writeFully(out, buffer.data(), std::size_t(r.bytes));
        }
        at += off_t(r.bytes);
    }
    if (!sigismember(&pendingBefore, SIGPIPE)) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    if (err == 0 && regular && (::ftruncate(out, made.st_size) != 0 || ::fsync(out) != 0))
        err = errno;
    if (::close(out) != 0 && err == 0 && regular)
        err = errno;
    ::close(in);
    if (err == EPIPE)
        err = refusedWith(format("\"%@\" was not written whole: the program reading the pipe stopped.",
                                 chosenName(path)));
    if (err == 0)
        ::unlink(temporaryPath.c_str());
    return err;
}

} // namespace

void setShownFileQuery(ShownFileQuery query) { shownFileQuery.store(query); }

OwnFileSave::OwnFileSave(const std::string& path)
{
    struct stat st {};
    if (ownFileHeld || ::stat(path.c_str(), &st) != 0)
        return;
    ownFileHeld = held_ = true;
    ownFileDevice = st.st_dev;
    ownFileInode = st.st_ino;
}

OwnFileSave::~OwnFileSave()
{
    if (held_)
        ownFileHeld = false;
}

int replacementRefused(const std::string& path)
{
    const std::string target = replacedFileOf(path);
    if (target.empty())
        return linksLoop(path);
    Placing placing;
    return placingOf(path, target, placing);
}

int createTemporaryBeside(const std::string& path, std::string& temporaryPath)
{
    const std::string target = replacedFileOf(path);
    if (target.empty()) {
        errno = linksLoop(path);
        return -1;
    }
    Placing placing;
    int pipe = -1;
    if (const int refused = placingOf(path, target, placing, &pipe)) {
        errno = refused;
        return -1;
    }
    if (placing == Placing::intoDevice) {
        // Nothing beside a device (its folder is the system's): the bytes wait in the user's own folder.
        const int fd = createUniqueTemporaryFile("writing", "", &temporaryPath);
        if (pipe >= 0) {
            if (fd >= 0) {
                holdPipe(temporaryPath, pipe);
            } else {
                const int e = errno;
                ::close(pipe);
                errno = e;
            }
        }
        return fd;
    }
    const std::string::size_type slash = target.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string tmpl = target.substr(0, nameStart) + temporaryStemOf(target.substr(nameStart)) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return -1;
    struct stat old {};
    mode_t mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                           : mode_t(newItemMode(false));
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(name.data());
        errno = e;
        return -1;
    }
    temporaryPath.assign(name.data());
    return fd;
}

int replaceWithTemporary(const std::string& temporaryPath, const std::string& path)
{
    const std::string target = replacedFileOf(path);
    if (target.empty())
        return linksLoop(path);
    // Asked again: what stands there may have changed while the temporary was written.
    Placing placing;
    if (const int refused = placingOf(path, target, placing))
        return refused;
    if (placing != Placing::rename)
        return writeInto(temporaryPath, path, target);
    return ::rename(temporaryPath.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count)
{
    std::string name;
    int fd = createTemporaryBeside(path, name);
    if (fd < 0)
        return errno;
    int err = 0;
    std::size_t done = 0;
    while (err == 0 && done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = replaceWithTemporary(name, path);
    if (err != 0)
        ::unlink(name.c_str());
    return err;
}

int openRegularFile(const std::string& path, int flags)
{
    // O_NONBLOCK: opening a named pipe without a writer would wait for one.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string sideFilePath(const std::string& openedPath, const std::string& name)
{
    namespace fs = std::filesystem;
    if (name.empty())
        return {};
    std::error_code ec;
    const fs::path given = fs::path(openedPath).parent_path();
    const fs::path folder = given.empty() ? fs::path(".") : given;
    const fs::path candidate = folder / name;
    const fs::path realFile = fs::canonical(candidate, ec);
    if (ec || !fs::is_regular_file(realFile, ec))
        return {};
    const fs::path realFolder = fs::canonical(folder, ec);
    if (ec || realFile.parent_path() != realFolder)
        return {};
    return candidate.string();
}

namespace {

// Why the file at path is no file a reader can take.
const char* notAFileCause(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        return "it does not exist";
    if (fs::is_directory(st))
        return "it is a folder";
    if (fs::is_fifo(st) || fs::is_socket(st))
        return "it is a pipe, not a file";
    if (fs::is_block_file(st) || fs::is_character_file(st))
        return "it is a device, not a file";
    return nullptr;
}

} // namespace

std::string sideFileFault(const std::string& openedPath, const std::string& name)
{
    namespace fs = std::filesystem;
    if (name.empty() || !sideFilePath(openedPath, name).empty())
        return {};
    const fs::path given = fs::path(openedPath).parent_path();
    const fs::path candidate = (given.empty() ? fs::path(".") : given) / name;
    const char* cause = notAFileCause(candidate);
    return cause ? cause : "it lies outside the folder of the file that names it";
}

int sideFileRefused(const std::string& openedPath, const std::string& name)
{
    namespace fs = std::filesystem;
    const std::string opened = fs::path(openedPath).filename().string();
    if (name.empty())
        return int(errorf("\"%@\" names no file to read its data from.", opened));
    const std::string cause = sideFileFault(openedPath, name);
    return int(errorf("The file \"%@\" that \"%@\" names cannot be read: %s.", name, opened,
                      cause.empty() ? "it cannot be read" : cause));
}

bool isSpecialFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int notAFileRefused(const std::string& path)
{
    const char* cause = notAFileCause(path);
    return int(errorf("\"%@\" cannot be opened: %s.", std::filesystem::path(path).filename().string(),
                      cause ? cause : "it cannot be read"));
}

namespace {

std::string withoutTrailingSlashes(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

bool isDocumentPackage(const std::string& pathIn)
{
    namespace fs = std::filesystem;
    const std::string path = withoutTrailingSlashes(pathIn);
    const std::string::size_type slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string::size_type dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "layout" && ext != "labnote")
        return false;
    std::error_code ec;
    return fs::is_directory(path, ec) && fs::is_regular_file(fs::path(path) / "parameters", ec);
}

std::string documentPackageOf(const std::string& pathIn)
{
    const std::string path = withoutTrailingSlashes(pathIn);
    if (isDocumentPackage(path))
        return path;
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, "parameters") != 0)
        return {};
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    return isDocumentPackage(folder) ? folder : std::string();
}

namespace {

// The notes are "<process name> beside <UUID>.note".
constexpr const char* kNoteStem = "beside";
constexpr const char* kNoteExtension = ".note";

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether path is named as createTemporaryBeside names a temporary: the
// target's name, a dot and six characters.
bool namedAsTemporaryBeside(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    const std::string::size_type dot = path.find_last_of('.');
    return !path.empty() && path[0] == '/' && dot != std::string::npos && slash != std::string::npos &&
           dot > slash + 1 && path.size() - dot == 7 && path.find('\n') == std::string::npos;
}

} // namespace

NotedTemporaryFile::NotedTemporaryFile(const std::string& target) : target_(target)
{
    std::string made;
    const int fd = createTemporaryBeside(target, made);
    if (fd < 0) {
        error_ = errno ? errno : EIO;
        return;
    }
    ::close(fd);
    path_ = made;
    // Without a note (no temporary folder) the file is still removed on every
    // failure this run sees; only an end of the run leaves it behind.
    const int note = createUniqueTemporaryFile(kNoteStem, kNoteExtension, &note_);
    if (note < 0) {
        note_.clear();
        return;
    }
    const int wrote = writeFully(note, path_.data(), path_.size());
    ::close(note);
    if (wrote != 0) {
        ::unlink(note_.c_str());
        note_.clear();
    }
}

NotedTemporaryFile::~NotedTemporaryFile()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (!note_.empty())
        ::unlink(note_.c_str());
}

int NotedTemporaryFile::replaceTarget()
{
    if (path_.empty())
        return error_ ? error_ : EINVAL;
    const int err = replaceWithTemporary(path_, target_);
    if (err == 0)
        path_.clear();
    return err;
}

namespace {

// Whether the file system holding file has no room left for it to grow: more
// bytes appended to it (a temporary being written, removed afterwards) do not
// all fit. A file size limit counts as no room too.
bool noRoomToGrow(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::vector<char> more(std::size_t(64) << 10, 0);
    std::size_t done = 0;
    int err = 0;
    // A disk a few blocks short of full takes part of the bytes, then none.
    while (done < more.size()) {
        const ssize_t n = ::write(fd, more.data() + done, more.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += std::size_t(n);
    }
    ::close(fd);
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

} // namespace

// Whole: its header first, its trailer last.
bool isWholePdf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[5] = {}, tail[32] = {};
    struct stat st {};
    bool whole = ::fstat(fd, &st) == 0 && st.st_size > 16 && ::pread(fd, head, 5, 0) == 5 &&
                 std::memcmp(head, "%PDF-", 5) == 0;
    if (whole) {
        const off_t n = std::min<off_t>(st.st_size, off_t(sizeof tail));
        whole = ::pread(fd, tail, std::size_t(n), st.st_size - n) == n &&
                std::string_view(tail, std::size_t(n)).find("%%EOF") != std::string_view::npos;
    }
    ::close(fd);
    return whole;
}

int writePdfReplacing(const std::string& target, const std::function<bool(const std::string& file)>& write)
{
    NotedTemporaryFile temporary(target);
    if (temporary.path().empty())
        return temporary.error();
    if (!write(temporary.path()) || !isWholePdf(temporary.path()))
        return noRoomToGrow(temporary.path()) ? ENOSPC : EIO;
    return temporary.replaceTarget();
}

int removeNotedTemporaries(const std::string& folder, const std::string& prefix)
{
    if (folder.empty() || prefix.empty())
        return 0;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return 0;
    const std::string start = prefix + " " + kNoteStem + " ";
    std::vector<std::string> notes;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind(start, 0) == 0 && endsWith(n, kNoteExtension))
            notes.push_back(folder + "/" + n);
    }
    ::closedir(d);
    int removed = 0;
    for (const std::string& note : notes) {
        struct stat st {};
        if (::lstat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
            continue;
        std::vector<std::uint8_t> bytes;
        if (readWholeFile(note, bytes, 4096) == 0) {
            const std::string named(bytes.begin(), bytes.end());
            struct stat t {};
            if (namedAsTemporaryBeside(named) && ::lstat(named.c_str(), &t) == 0 && S_ISREG(t.st_mode) &&
                t.st_uid == ::getuid() && ::unlink(named.c_str()) == 0)
                ++removed;
        }
        ::unlink(note.c_str());
    }
    return removed;
}

} // namespace kv

#include "foundation/fileT.h"

#include "containers/heapT.h"

#include "platform/appleDouble.h"
#include "platform/fileIO.h"
#include "platform/url.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kReadChunk = 16777216;       // 16 MB
constexpr std::int64_t kWriteChunk = 0x7FFFFFF0;    // just below 2 GB

bool pathExists(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool isFolder(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool endsWith(std::string_view s, std::string_view suffix, bool caseInsensitive)
{
    if (suffix.size() > s.size())
        return false;
    std::string_view tail = s.substr(s.size() - suffix.size());
    if (!caseInsensitive)
        return tail == suffix;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// The name with its extension cut at the last "." (not a dot in the first character).
std::string withoutExtension(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

// refnum 0 means "no fork open": a descriptor 0 is moved above it.
kvStatus keepAboveZero(int& fd)
{
    if (fd != 0)
        return 0;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) {
        fd = -1;
        return macErrorFromErrno(errno);
    }
    fd = moved;
    return 0;
}

} // namespace

// ---- references ----

kvStatus makeFSRef(const std::string& path, FSRefT& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return macErrorFromErrno(errno);
    out.path = path;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return 0;
}

bool isValidFSRef(const FSRefT& ref)
{
    struct stat st {};
    return !ref.path.empty() && ::stat(ref.path.c_str(), &st) == 0 && st.st_dev == ref.device &&
           st.st_ino == ref.inode;
}

kvStatus getFSRefName(const FSRefT& ref, cstring& s)
{
    if (!isValidFSRef(ref)) {
        s.buf.allocate(0, false);  // releases the buffer
        return kMacFileNotFoundErr;
    }
    s.clear();
    return s.assignNSString(kv::lastPathComponent(ref.path));
}

kvStatus touchParentFolder(const FSRefT& ref)
{
    struct stat st {};
    if (!isValidFSRef(ref) || ::stat(ref.path.c_str(), &st) != 0)
        return kMacFileNotFoundErr;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The catalog keeps whole seconds: a date equal to the old one moves on by one.
    now.tv_nsec = 0;
    if (now.tv_sec == st.st_mtim.tv_sec)
        now.tv_sec += 1;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = 0;
    times[1] = now;
    (void)::utimensat(AT_FDCWD, ref.path.c_str(), times, 0);
    // File managers watch their folders themselves; there is no notification to send.
    return 0;
}

kvStatus getFinderInfo(const FSRefT& ref, std::uint8_t* finderInfo, std::uint8_t* extFinderInfo, bool* folder)
{
    struct stat st {};
    if (!isValidFSRef(ref) || ::stat(ref.path.c_str(), &st) != 0)
        return kMacFileNotFoundErr;
    if (finderInfo || extFinderInfo) {
        kv::forks::FinderInfo info;
        int e = kv::forks::readFinderInfo(ref.path, info);
        if (e != 0)
            return e == EILSEQ ? kMacIOErr : macErrorFromErrno(e);
        if (finderInfo)
            std::memcpy(finderInfo, info.info.data(), 16);
        if (extFinderInfo)
            std::memcpy(extFinderInfo, info.extended.data(), 16);
    }
    if (folder)
        *folder = S_ISDIR(st.st_mode);
    return 0;
}

kvStatus setFileTypeCreator(const FSRefT& ref, std::uint32_t creator, std::uint32_t type)
{
    struct stat st {};
    if (!isValidFSRef(ref) || ::stat(ref.path.c_str(), &st) != 0)
        return kMacFileNotFoundErr;
    if (S_ISDIR(st.st_mode))
        return kMacNotAFileErr;
    kv::forks::FinderInfo info;
    int e = kv::forks::readFinderInfo(ref.path, info);
    if (e != 0 && e != EILSEQ)
        return macErrorFromErrno(e);
    if (type != 0)
        info.setType(type);
    if (creator != 0)
        info.setCreator(creator);
    e = kv::forks::writeFinderInfo(ref.path, info);
    if (e != 0)
        return macErrorFromErrno(e);
    FSRefT parent;
    if (makeFSRef(kv::deletingLastPathComponent(ref.path), parent) == 0)
        touchParentFolder(parent);
    return 0;
}

// ---- location ----

std::string fileT::urlPath() const
{
    if (!url)
        return std::string();
    return kv::filePathOfUrl(*url).value_or(std::string());
}

void fileT::clear()
{
    url.reset();
    isFrefValid = false;
    isParentRefAndFnameValid = false;
    fname.reset();
}

void fileT::setURL(std::shared_ptr<const kv::Url> u)
{
    clear();
    url = std::move(u);
}

void fileT::assign(const fileT& other)
{
    if (&other == this)
        return;
    clear();
    if (other.url) {
        url = other.url;
    } else if (other.isFrefValid) {
        fref = other.fref;
        isFrefValid = true;
    } else if (other.isParentRefAndFnameValid) {
        parentRef = other.parentRef;
        fname = other.fname;
        isParentRefAndFnameValid = true;
    }
}

kvStatus fileT::resolveFSRef()
{
    if (isFrefValid)
        return 0;
    if (url && !isParentRefAndFnameValid) {
        isFrefValid = false;
        isParentRefAndFnameValid = false;
        fname.reset();
        std::string path = urlPath();
        if (path.empty())
            return kStatusError;
        if (pathExists(path)) {
            if (makeFSRef(path, fref) != 0)
                return kStatusError;
            isFrefValid = true;
            return 0;
        }
        std::string folder = kv::deletingLastPathComponent(path);
        if (!isFolder(folder) || makeFSRef(folder, parentRef) != 0)
            return errorf("Directory \"%@\" does not exist.", folder);
        fname = std::make_shared<const std::string>(kv::lastPathComponent(path));
        isParentRefAndFnameValid = true;
        return 0;
    }
    if (isParentRefAndFnameValid) {
        std::string path = kv::appendingPathComponent(parentRef.path, fname ? *fname : std::string());
        if (fname && !fname->empty() && isValidFSRef(parentRef) && makeFSRef(path, fref) == 0)
            isFrefValid = true;
        return 0;
    }
    return 0;
}

void fileT::resolveURL()
{
    if (url || resolveFSRef() != 0)
        return;
    if (isFrefValid) {
        url = std::make_shared<const kv::Url>(kv::fileUrl(fref.path, isFolder(fref.path)));
        return;
    }
    if (!isParentRefAndFnameValid || !isValidFSRef(parentRef))
        return;
    if (fname && !fname->empty())
        url = std::make_shared<const kv::Url>(kv::fileUrl(kv::appendingPathComponent(parentRef.path, *fname)));
    else
        url = std::make_shared<const kv::Url>(kv::fileUrl(parentRef.path, true));
}

bool fileT::isSameFile(fileT& other)
{
    if (other.url) {
        resolveURL();
        if (url)
            return url == other.url;
    } else if (url) {
        other.resolveURL();
        if (other.url)
            return url == other.url;
    }
    resolveFSRef();
    other.resolveFSRef();
    if (isFrefValid && other.isFrefValid)
        return fref == other.fref;
    if (isFrefValid != other.isFrefValid)
        return false;
    if (!isParentRefAndFnameValid && !other.isParentRefAndFnameValid)
        return true;
    if (isParentRefAndFnameValid != other.isParentRefAndFnameValid)
        return false;
    return parentRef == other.parentRef && fname == other.fname;
}

kvStatus fileT::setLeafName(std::string_view name)
{
    if (url) {
        std::string path = urlPath();
        std::string folder = isFolder(path) ? path : kv::deletingLastPathComponent(path);
        std::string target = name.empty() ? folder : kv::appendingPathComponent(folder, name);
        setURL(kv::fileUrl(target, name.empty()));
        return 0;
    }
    resolveFSRef();
    if (isFrefValid && !isParentRefAndFnameValid) {
        if (makeFSRef(kv::deletingLastPathComponent(fref.path), parentRef) == 0)
            isParentRefAndFnameValid = true;
    }
    fname = std::make_shared<const std::string>(name);
    if (isParentRefAndFnameValid)
        isFrefValid = false;
    return 0;
}

kvStatus fileT::setName(const char* name)
{
    std::string_view n = name ? std::string_view(name) : std::string_view();
    if (url)
        return setLeafName(n);
    resolveFSRef();
    if (isFrefValid && !isParentRefAndFnameValid) {
        if (makeFSRef(kv::deletingLastPathComponent(fref.path), parentRef) == 0)
            isParentRefAndFnameValid = true;
    }
    if (isParentRefAndFnameValid) {
        fname = std::make_shared<const std::string>(n);
        isFrefValid = false;
    }
    return 0;
}

std::string fileT::name()
{
    resolveURL();
    if (url)
        return kv::lastPathComponent(urlPath());
    if (isParentRefAndFnameValid)
        return fname ? *fname : std::string();
    if (isFrefValid) {
        cstring s;
        if (getFSRefName(fref, s) == 0)
            return s.nsString();
    }
    return std::string();
}

std::string fileT::baseName()
{
    if (url)
        return withoutExtension(kv::lastPathComponent(urlPath()));
    return withoutExtension(name());
}

std::optional<std::string> fileT::pathString(char separator)
{
    if (separator == '/') {
        resolveURL();
        if (!url)
            return std::nullopt;
        return urlPath();
    }
    if (separator != ':')
        return std::nullopt;
    resolveURL();
    std::string path = urlPath();
    // The display components of an existing object: the name of the volume it is on
    // (the last component of its mount point, "Computer" for the root), then the
    // components below the mount point. A missing file: its folder's, then its name.
    auto displayComponents = [](const std::string& p) {
        std::vector<std::string> parts;
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0)
            return parts;
        std::string mount = p;
        for (;;) {
            std::string up = kv::deletingLastPathComponent(mount);
            struct stat su {};
            if (up.empty() || up == mount || ::stat(up.c_str(), &su) != 0 || su.st_dev != st.st_dev)
                break;
            mount = up;
        }
        parts.push_back(mount == "/" ? std::string("Computer") : kv::lastPathComponent(mount));
        std::string rest = p.substr(mount == "/" ? 1 : mount.size());
        std::size_t at = 0;
        while (at < rest.size()) {
            std::size_t slash = rest.find('/', at);
            std::string c = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!c.empty())
                parts.push_back(c);
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        return parts;
    };
    std::vector<std::string> parts = displayComponents(path);
    if (parts.empty() && !path.empty()) {
        parts = displayComponents(kv::deletingLastPathComponent(path));
        if (!parts.empty())
            parts.push_back(kv::lastPathComponent(path));
    }
    std::string out;
    for (const std::string& c : parts)
        appendFormatInPlace(out, out.empty() ? "%@" : ":%@", c);
    return out;
}

bool fileT::hasSuffix(const char* text, bool caseInsensitive)
{
    std::string_view t = text ? std::string_view(text) : std::string_view();
    if (url)
        return endsWith(urlPath(), t, caseInsensitive);
    if (isFrefValid || isParentRefAndFnameValid)
        return endsWith(name(), t, caseInsensitive);
    return true;
}

// ---- creation ----

kvStatus fileT::create(std::uint32_t creator, std::uint32_t type)
{
    if (!isFrefValid && !isParentRefAndFnameValid)
        resolveFSRef();
    if (isFrefValid && isValidFSRef(fref)) {
        setFileTypeCreator(fref, creator, type);
        return 0;
    }
    if (!isParentRefAndFnameValid)
        return 0;
    kvStatus result = 0;
    std::string path = kv::appendingPathComponent(parentRef.path, fname ? *fname : std::string());
    int fd = (fname && !fname->empty()) ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
    int err = fd < 0 ? (fname && !fname->empty() ? errno : ENOENT) : 0;
    if (fd >= 0) {
        ::close(fd);
        if (makeFSRef(path, fref) == 0)
            isFrefValid = true;
        else
            result = kStatusError;
    } else if (err == EEXIST) {
        resolveFSRef();
        result = isFrefValid ? 0 : kStatusError;
    } else {
        if (url) {
            result = pathExists(urlPath()) ? macErrorFromErrno(err) : errorf("File creation failed! (\"%@\")", urlPath());
        } else {
            resolveFSRef();
            result = isFrefValid ? macErrorFromErrno(err) : errorf("File creation failed! (\"%@\")", nullptr);
        }
    }
    if (isFrefValid)
        setFileTypeCreator(fref, creator, type);
    return result;
}

kvStatus fileT::createForWriting(std::uint32_t creator, std::uint32_t type)
{
    kvStatus s = create(creator, type);
    if (s != 0)
        return s;
    if (!url && !isFrefValid && !isParentRefAndFnameValid)
        return kStatusError;
    s = resolveFSRef();
    if (s != 0)
        return s;
    if (!isFrefValid)
        return kStatusError;
    // Opened without O_TRUNC: the file is emptied only once it is open for us.
    int fd = ::open(fref.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        refnum = 0;
        return macErrorFromErrno(errno);
    }
    if (kvStatus moved = keepAboveZero(fd); moved != 0)
        return moved;
    refnum = fd;
    if (::ftruncate(fd, 0) != 0)
        return macErrorFromErrno(errno);
    return 0;
}

// ---- reading and writing ----

kvStatus fileT::openFork(int flags)
{
    if (!url && !isFrefValid && !isParentRefAndFnameValid)
        return kStatusError;
    kvStatus s = resolveFSRef();
    if (s != 0)
        return s;
    if (!isFrefValid)
        return kStatusError;
    int fd = ::open(fref.path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        refnum = 0;
        return macErrorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != fref.device || st.st_ino != fref.inode) {
        // Another file now has the name: the one the reference named is gone.
        ::close(fd);
        refnum = 0;
        return kMacFileNotFoundErr;
    }
    if (kvStatus moved = keepAboveZero(fd); moved != 0)
        return moved;
    refnum = fd;
    return 0;
}

kvStatus fileT::openRead() { return openFork(O_RDONLY); }

kvStatus fileT::openWrite() { return openFork(O_WRONLY); }

kvStatus fileT::openReadWrite() { return openFork(O_RDWR); }

kvStatus fileT::close()
{
    if (refnum == 0)
        return 0;
    int r = ::close(refnum);
    refnum = 0;
    return r == 0 ? 0 : macErrorFromErrno(errno);
}

kvStatus fileT::read(std::int64_t count, void* buffer) { return readWithProgress(count, buffer, true, nullptr, nullptr); }

kvStatus fileT::readWithProgress(std::int64_t count, void* buffer, bool cancellable, Progress progress, void* context)
{
    if (count > 0 && refnum == 0)
        return kMacRefNumErr;  // no fork is open: never descriptor 0
    // Progress goes out after the tenth chunk and every twentieth one after it.
    struct Report {
        Progress progress;
        void* context;
        std::int64_t count;
    } report{progress, context, count};
    auto afterChunk = [](std::int64_t chunkNo, std::int64_t total, void* r) {
        auto* rep = static_cast<Report*>(r);
        if (chunkNo == 10 || (chunkNo > 10 && (chunkNo - 10) % 20 == 0))
            rep->progress(double(total) / double(rep->count), rep->context);
    };
    const kv::ChunkedRead r =
        kv::readChunked(refnum, -1, buffer, count, kReadChunk, cancellable, progress ? +afterChunk : nullptr, &report);
    switch (r.end) {
    case kv::ChunkedEnd::complete: return r.bytes != count ? kStatusFileIO : 0;
    case kv::ChunkedEnd::cancelled: return kStatusCancelled;
    case kv::ChunkedEnd::endOfFile: return kStatusFileIO;
    case kv::ChunkedEnd::failed: break;
    }
    return macErrorFromErrno(r.error);
}

kvStatus fileT::writeChunks(std::int64_t count, const void* buffer, bool uncached)
{
    if (count <= 0)
        return 0;
    if (refnum == 0)
        return kMacRefNumErr;  // no fork is open: never descriptor 0
    const auto* p = static_cast<const unsigned char*>(buffer);
    off_t start = ::lseek(refnum, 0, SEEK_CUR);
    std::int64_t remaining = count;
    while (remaining > 0) {
        const std::int64_t chunk = std::min(remaining, kWriteChunk);
        std::int64_t put = 0;
        // The system writes at most about 2 GB per call; the rest of a chunk follows.
        while (put < chunk) {
            ssize_t n = ::write(refnum, p + put, static_cast<std::size_t>(chunk - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (errno == ENOSPC || errno == EDQUOT)
                    return kStatusDiskFull;
                return macErrorFromErrno(errno);
            }
            if (n == 0)
                return kStatusDiskFull;
            put += n;
        }
        p += chunk;
        remaining -= chunk;
    }
    if (uncached && start >= 0) {
        // Write the pages out and drop them from the cache.
        (void)::fdatasync(refnum);
        (void)::posix_fadvise(refnum, start, static_cast<off_t>(count), POSIX_FADV_DONTNEED);
    }
    return 0;
}

kvStatus fileT::write(std::int64_t count, const void* buffer) { return writeChunks(count, buffer, false); }

kvStatus fileT::writeUncached(std::int64_t count, const void* buffer) { return writeChunks(count, buffer, true); }

std::int64_t fileT::fileSize()
{
    struct stat st {};
    if (url) {
        std::string path = urlPath();
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return -1;
        return static_cast<std::int64_t>(st.st_size);
    }
    if (refnum == 0 || ::fstat(refnum, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t fileT::forkSize() const
{
    struct stat st {};
    if (refnum == 0 || ::fstat(refnum, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

kvStatus fileT::setForkSize(std::int64_t size)
{
    if (refnum == 0)
        return kMacRefNumErr;
    return ::ftruncate(refnum, static_cast<off_t>(size)) == 0 ? 0 : macErrorFromErrno(errno);
}

kvStatus fileT::flush()
{
    if (refnum == 0)
        return 0;
    if (::fsync(refnum) == 0)
        return 0;
    return (errno == ENOSPC || errno == EDQUOT) ? kStatusDiskFull : macErrorFromErrno(errno);
}

kvStatus fileT::deleteFile()
{
    std::string path;
    if (url)
        path = urlPath();
    else if (isFrefValid)
        path = fref.path;
    else if (isParentRefAndFnameValid && fname && !fname->empty())
        path = kv::appendingPathComponent(parentRef.path, *fname);
    if (path.empty())
        return kStatusError;
    if (isFolder(path))
        return kMacNotAFileErr;
    if (::unlink(path.c_str()) != 0)
        return macErrorFromErrno(errno);
    // The file's resource fork and Finder info go with it, so a new file made under
    // the same name does not inherit stale codes.
    ::unlink(kv::forks::sidecarPath(path).c_str());
    // The reference named the file that is gone: the location becomes its folder
    // and name again, so that a later create makes it anew.
    if (url) {
        isFrefValid = false;
        isParentRefAndFnameValid = false;
        fname.reset();
    } else if (isFrefValid) {
        isFrefValid = false;
        if (makeFSRef(kv::deletingLastPathComponent(path), parentRef) == 0) {
            fname = std::make_shared<const std::string>(kv::lastPathComponent(path));
            isParentRefAndFnameValid = true;
        }
    }
    return 0;
}

kvStatus fileT::getPosition(std::int64_t& position) const
{
    off_t at = refnum ? ::lseek(refnum, 0, SEEK_CUR) : -1;
    if (at < 0)
        return refnum ? macErrorFromErrno(errno) : kMacRefNumErr;
    position = at;
    return 0;
}

kvStatus fileT::setPosition(int mode, std::int64_t offset)
{
    int whence = mode == fsFromLEOF ? SEEK_END : (mode == fsFromMark ? SEEK_CUR : SEEK_SET);
    if (refnum == 0)
        return kMacRefNumErr;
    if (::lseek(refnum, static_cast<off_t>(offset), whence) < 0)
        return errno == EINVAL ? kMacEOFErr : macErrorFromErrno(errno);
    return 0;
}

// ---- panels ----

void setPanelAccessoryView(kv::PanelOptions& panel, kv::host::View* view, bool disclose)
{
    panel.accessoryView = view;
    panel.accessoryViewDisclosed = view && disclose && panel.isOpenPanel;
}

void setAllowedFileExtensions(kv::PanelOptions& panel, const kv::Value& extensions)
{
    panel.allowedTypes.clear();
    auto add = [&](const std::string& ext) {
        if (ext.empty())
            return;
        if (indexOfStringCaseInsensitive("nii.gz", kv::Value(ext)) == 1)
            panel.allowedTypes.push_back({"nii.gz", "gzip"});
        else
            panel.allowedTypes.push_back({ext, ""});
    };
    if (const std::string* s = extensions.asString())
        add(*s);
    else
        for (const kv::Value& v : extensions.items())
            if (const std::string* e = v.asString())
                add(*e);
}

kvStatus fileT::runSavePanel(savePanelRequestT& request, const kv::Url* directoryURL, const kv::Value& extensions,
                             std::string_view defaultName, std::string_view title, std::string_view message,
                             std::string_view prompt)
{
    kv::PanelOptions panel;
    if (directoryURL)
        if (auto p = kv::filePathOfUrl(*directoryURL))
            panel.directory = *p;
    setAllowedFileExtensions(panel, extensions);
    panel.title = std::string(title);
    panel.message = std::string(message);
    panel.prompt = std::string(prompt);
    setPanelAccessoryView(panel, request.accessoryView, true);
    panel.showsResizeIndicator = true;
    panel.defaultName = std::string(defaultName);
    auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty())
        return kStatusCancelled;
    request.file.setURL(kv::fileUrl(chosen->front()));
    return 0;
}

kvStatus readFileIntoHeap(fileT& f, heapT<unsigned char>& heap)
{
    kvStatus st = f.resolveFSRef();
    if (st != 0)
        return st;
    if ((st = f.openRead()) != 0)
        return st;
    const std::int64_t size = f.fileSize();
    if (size < 0) {
        f.close();
        return kStatusFileIO;
    }
    if ((st = kvStatus(heap.allocate(size, true))) != 0) {
        f.close();
        return st;
    }
    st = size > 0 ? f.read(size, heap.data()) : 0;
    const kvStatus closed = f.close();
    return st != 0 ? st : closed;
}

// The layout package: a folder "<name>.layout" or "<name>.labnote" holding the
// "parameters" file (a 100-byte header, then one length-framed element record
// per element) and the stored files of the file elements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/stringf.h"
#include "layout/LayoutDocument.h"
#include "platform/appleDouble.h"
#include "platform/cancel.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kChunk = 0x1000000;
constexpr const char* kTooNew = "Layout format version too new!";

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

void putFloat(std::uint8_t* p, float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(p, u);
}

std::int32_t get32(const std::uint8_t* p)
{
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

float getFloat(const std::uint8_t* p)
{
    const std::uint32_t u = std::uint32_t(get32(p));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A digest of the bytes written, eight at a time.
struct Digest {
    std::uint64_t h = 0x9E3779B97F4A7C15ull, n = 0;
    void add(const void* data, std::size_t count)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        n += count;
        while (count >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
            p += 8;
            count -= 8;
        }
        std::uint64_t w = 0;
        std::memcpy(&w, p, count);
        mix(w ^ (std::uint64_t(count) << 56));
    }
    void mix(std::uint64_t w)
    {
        h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    }
};

int writeAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno ? errno : EIO;
        }
        p += w;
        n -= std::size_t(w);
    }
    return 0;
}

bool isDirectory(const std::string& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool sameLocation(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

std::string withoutTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The name a message gives a layout: its package, or the file itself when it is
// a single parameters file.
std::string layoutName(const std::string& parametersPath)
{
    const std::string last = kv::lastPathComponent(parametersPath);
    if (last != "parameters")
        return last;
    return kv::lastPathComponent(kv::deletingLastPathComponent(parametersPath));
}

// The message of a layout that opened with fewer elements than it names: cut
// when records are missing at its end, else damaged.
std::string damagedLayoutMessage(const std::string& parametersPath, std::uint64_t unread, std::uint64_t count,
                                 bool cut)
{
    return stringf("The layout \"%@\" is %s: %@ of its %@ element records could not be read.",
                   layoutName(parametersPath), cut ? "cut" : "damaged", unread, count);
}

// Reads count bytes for the loader: 0, 257 when the user stops it, 260 short, or errno.
int readPart(int fd, void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    const kv::ChunkedRead r = kv::readChunked(fd, -1, buffer, count, kChunk, true);
    switch (r.end) {
    case kv::ChunkedEnd::complete: return 0;
    case kv::ChunkedEnd::cancelled: return 257;
    case kv::ChunkedEnd::endOfFile: return 260;
    case kv::ChunkedEnd::failed: return r.error ? r.error : 256;
    }
    return 256;
}

} // namespace

// ---------------------------------------------------------------- saving

int LayoutController::writeParameters(const std::string& folder)
{
    const std::string path = kv::appendingPathComponent(folder, "parameters");
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return errno ? errno : 256;
    std::uint8_t header[100] = {};
    put32(header + 0, 5);
    put32(header + 4, std::uint32_t(kPageWidth));
    put32(header + 8, std::uint32_t(kPageHeight));
    putFloat(header + 12, 72.0f);
    putFloat(header + 16, 72.0f);
    put32(header + 20, std::uint32_t(std::int32_t(zoom_ * 100)));
    if (view)
        if (const std::optional<kv::host::Rect> f = view->windowFrame()) {
            putFloat(header + 24, float(f->x));
            putFloat(header + 28, float(f->y));
            putFloat(header + 32, float(f->w));
            putFloat(header + 36, float(f->h));
        }
    put32(header + 40, isLabnote ? 1 : 0);
    put32(header + 44, std::uint32_t(elements.size()));
    Digest digest;
    digest.add(header, sizeof header);
    int st = writeAll(fd, header, sizeof header);
    flatHeapT buffer;
    for (const LayoutElementRef& e : elements) {
        if (st)
            break;
        flattenBegin(buffer, 1501);
        if ((st = e->saveWillStart()) != 0)
            break;
        e->flatten(buffer);
        const std::int64_t n = flattenedSize(buffer);
        std::uint8_t w[4];
        put32(w, std::uint32_t(n));
        st = writeAll(fd, w, 4);
        if (!st)
            st = writeAll(fd, buffer.data(), std::size_t(n));
        digest.add(w, 4);
        digest.add(buffer.data(), std::size_t(n));
    }
    // The same bytes as the file this document wrote last, still untouched
    // there: nothing to replace.
    struct stat now {};
    if (!st && digest.h == lastDigest_.hash && digest.n == lastDigest_.bytes && path == lastDigest_.path &&
        ::stat(path.c_str(), &now) == 0 && std::uint64_t(now.st_size) == digest.n &&
        now.st_ino == lastDigest_.inode && now.st_mtim.tv_sec == lastDigest_.mtimeSec &&
        now.st_mtim.tv_nsec == lastDigest_.mtimeNsec) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return 0;
    }
    if (!st && ::fsync(fd) != 0)
        st = errno ? errno : EIO;
    if (::close(fd) != 0 && !st)
        st = errno ? errno : EIO;
    if (!st)
        st = kv::replaceWithTemporary(temporary, path);
    if (st) {
        ::unlink(temporary.c_str());
        lastDigest_ = {};
        return st;
    }
    lastDigest_ = {};
    if (::stat(path.c_str(), &now) == 0)
        lastDigest_ = {path, digest.h, digest.n, std::uint64_t(now.st_ino), now.st_mtim.tv_sec, now.st_mtim.tv_nsec};
    return 0;
}

namespace {

// The document file's Finder type and creator ('kvLY', 'keLv'), kept where this
// system keeps them (its sidecar and attribute); written only when they differ,
// and never a reason for a save to fail.
void markAsLayoutParameters(const std::string& path)
{
    constexpr std::uint32_t type = 0x6B764C59, creator = 0x6B654C76; // 'kvLY', 'keLv'
    kv::forks::FinderInfo info;
    bool found = false;
    if (kv::forks::readFinderInfo(path, info, &found) == 0 && found && info.type() == type && info.creator() == creator)
        return;
    info.setType(type);
    info.setCreator(creator);
    kv::forks::writeFinderInfo(path, info);
}

// A package folder that cannot be made: the system's reason becomes the
// program's pending message (and the document's), for the alert that shows 266.
int packageFolderFailed(std::string& documentMessage)
{
    const int e = errno;
    // A cause every writer says in a sentence of its own (a locked volume,
    // access denied, a full disk) is said here in the same words.
    const kvStatus code = macErrorFromErrno(e);
    if (code != kMacIOErr && errorCodeToMessage(code) == 3)
        documentMessage = lastErrorMessage();
    else
        documentMessage = std::strerror(e);
    return int(storePendingText(documentMessage));
}

// Whether the package may take the place of what stands at place: nothing, a
// folder, or a file the user may replace; never a device or a pipe (they are
// not moved aside). 0, or 266 with the sentence stored (as the document's too).
int packagePlaceRefused(const std::string& place, std::string& documentMessage)
{
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    int refused = 0;
    if (!S_ISREG(st.st_mode)) {
        refused = int(errorf("\"%@\" cannot be written: it is a device or a pipe, not a file.",
                             kv::lastPathComponent(place)));
    } else if (const int e = kv::replacementRefused(place)) {
        refused = int(macErrorFromErrno(e));
        if (refused != 266)
            refused = int(storePendingText(std::strerror(e)));
    }
    if (refused)
        documentMessage = lastErrorMessage();
    return refused;
}

} // namespace

int LayoutController::save(const std::string& urlIn, bool asLabnote, bool isSync)
{
    if (urlIn.empty()) {
        if (!runSavePanel)
            return 257;
        const std::optional<SavePanelChoice> choice = runSavePanel(isLabnote);
        if (!choice)
            return 257;
        if (choice->asLabnote && !isLabnote) {
            for (const LayoutElementRef& e : elements)
                e->writtenTime = LayoutElement::currentTime();
            isLabnote = true;
        }
        return save(choice->path, false, isSync);
    }
    if (asLabnote)
        isLabnote = true;
    isFileValid = false;
    const std::string target = withoutTrailingSlash(urlIn);
    const bool inPlace = isDirectory(target) && sameLocation(target, url_);
    // A package named through a symbolic link is the one the link leads to:
    // the new package takes that one's place, and the link stays.
    const std::string resolved = kv::replacedFileOf(target);
    const std::string place = resolved.empty() ? target : resolved;
    std::string folder = target;
    if (resolved.empty()) {
        const int st = int(macErrorFromErrno(kv::replacementRefused(target)));
        pendingMessage = lastErrorMessage();
        return st;
    }
    if (const int st = inPlace ? 0 : packagePlaceRefused(place, pendingMessage))
        return st;
    if (!inPlace) {
        // The new package is built beside the target and swapped in only when
        // complete: a failed save leaves whatever was there untouched.
        std::string parent = kv::deletingLastPathComponent(place);
        if (parent.empty())
            parent = ".";
        std::error_code ec;
        fs::create_directories(parent, ec);
        std::string pattern =
            parent + "/." + kv::temporaryStemOf(kv::lastPathComponent(place)) + ".saving-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            return packageFolderFailed(pendingMessage);
        folder = buf.data();
        // Made private by mkdtemp; the package gets what any new folder of the user gets.
        if (::chmod(folder.c_str(), kv::newItemMode(true)) != 0) {
            const int st = packageFolderFailed(pendingMessage);
            std::error_code ec;
            fs::remove_all(folder, ec);
            return st;
        }
        const std::string source = !tempFolder.empty() ? tempFolder : isDirectory(url_) ? url_ : std::string();
        if (!source.empty()) {
            for (const fs::directory_entry& d : fs::directory_iterator(source, ec)) {
                if (!d.is_regular_file(ec) || d.path().filename() == "parameters")
                    continue;
                fs::copy_file(d.path(), fs::path(folder) / d.path().filename(), ec);
                if (ec)
                    break;
            }
            if (ec) {
                // The system's reason (a full disk) goes to the caller.
                const int copyError = ec.value();
                fs::remove_all(folder, ec);
                return copyError > 0 && copyError < 256 ? copyError : 256;
            }
        }
        stagingFolder_ = folder;
    }
    const std::string previous = url_;
    setUrl(target);
    int st = writeParameters(folder);
    if (st == 0)
        markAsLayoutParameters(kv::appendingPathComponent(folder, "parameters"));
    cleanFolder(folder);
    if (!inPlace) {
        stagingFolder_.clear();
        std::error_code ec;
        if (st == 0) {
            std::string old;
            if (fs::exists(fs::symlink_status(place, ec))) {
                old = folder + "-previous";
                if (::rename(place.c_str(), old.c_str()) != 0)
                    st = errno ? errno : 256;
            }
            if (st == 0 && ::rename(folder.c_str(), place.c_str()) != 0) {
                st = errno ? errno : 256;
                if (!old.empty())
                    ::rename(old.c_str(), place.c_str());
            }
            if (st == 0 && !old.empty())
                fs::remove_all(old, ec);
            if (st == 0 && lastDigest_.path == kv::appendingPathComponent(folder, "parameters"))
                lastDigest_.path = kv::appendingPathComponent(target, "parameters");
        }
        if (st != 0)
            fs::remove_all(folder, ec);
        else
            removeTempFolder();
    }
    if (st != 0)
        return st;
    isDirty = false;
    if (isLabnote && !elements.empty() && printToPdf)
        printToPdf(kv::deletingPathExtensionOf(target) + ".pdf");
    if (isLabnote && isFileWindow && !isFileWindow()) {
        if (openLayoutFileWindow)
            openLayoutFileWindow(target);
        isLabnote = false;
        url_ = previous;
    } else {
        isFileValid = true;
        if (fileWasSet)
            fileWasSet();
    }
    return 0;
}

void LayoutController::cleanNotUsedFilesInPackage()
{
    cleanFolder(url_);
}

void LayoutController::cleanFolder(const std::string& folder)
{
    // Only in a package this program made (or is making): never in any other folder.
    if (!(folder == stagingFolder_ && !folder.empty()) && !kv::isDocumentPackage(folder))
        return;
    std::vector<std::string> used{"parameters", kv::lastPathComponent(kv::forks::sidecarPath("parameters"))};
    std::vector<const LayoutElement*> stack;
    for (const LayoutElementRef& e : elements)
        stack.push_back(e.get());
    for (int guard = 0; !stack.empty() && guard < 1000000; ++guard) {
        const LayoutElement* e = stack.back();
        stack.pop_back();
        if (!e->packageFileName().empty())
            used.push_back(e->packageFileName());
        if (const auto* g = dynamic_cast<const LayoutElementGroup*>(e))
            for (const LayoutElementRef& m : g->member)
                stack.push_back(m.get());
    }
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& d : fs::directory_iterator(folder, ec))
        if (std::find(used.begin(), used.end(), d.path().filename().string()) == used.end())
            doomed.push_back(d.path());
    for (const fs::path& p : doomed)
        fs::remove_all(p, ec);
}

// ---------------------------------------------------------------- loading

int LayoutController::load(const std::string& urlIn, bool dontChangeWindowShape)
{
    elements.clear();
    undoManager.removeAllActionsWithTarget(view);
    // The "parameters" file of a package opens the package: its title, and the
    // stored files its elements draw, are the package's.
    const std::string given = withoutTrailingSlash(urlIn);
    const std::string package = kv::documentPackageOf(given);
    const std::string u = package.empty() ? given : package;
    setUrl(u);
    const std::string path = isDirectory(u) ? kv::appendingPathComponent(u, "parameters") : u;
    int warning = 0;
    if (const int st = loadLayoutParameters(warning, path, dontChangeWindowShape))
        return st;
    // Elements whose stored pictures cannot be read show as file icons: the
    // user is told which, as of records that could not be read.
    if (const std::string m = unreadablePicturesMessage(path); !m.empty()) {
        pendingMessage = warning == 266 && !pendingMessage.empty() ? pendingMessage + "\n" + m : m;
        warning = 266;
    }
    isDirty = !tempFolder.empty();
    if (view) {
        view->deselectAll();
        view->adjustFrameSize();
    }
    isFileValid = true;
    return warning;
}

std::string LayoutController::unreadablePicturesMessage(const std::string& parametersPath)
{
    constexpr std::size_t named = 5;
    std::vector<std::string> sentences;
    std::size_t more = 0;
    std::vector<LayoutElement*> stack;
    for (const LayoutElementRef& e : elements)
        stack.push_back(e.get());
    for (int guard = 0; !stack.empty() && guard < 1000000; ++guard) {
        LayoutElement* e = stack.back();
        stack.pop_back();
        if (auto* g = dynamic_cast<LayoutElementGroup*>(e)) {
            for (auto m = g->member.rbegin(); m != g->member.rend(); ++m)
                stack.push_back(m->get());
            continue;
        }
        auto* f = dynamic_cast<LayoutElementFile*>(e);
        const std::string fault = f ? f->storedPictureFault() : std::string();
        const std::string linked = f && fault.empty() ? f->linkedPictureFault : std::string();
        if (fault.empty() && linked.empty())
            continue;
        if (sentences.size() == named) {
            ++more;
            continue;
        }
        const std::string name = f->filename().empty() ? f->originalFilename : f->filename();
        if (!fault.empty()) {
            sentences.push_back(stringf("The stored picture \"%@\" of the element \"%@\" cannot be read: %@.",
                                        f->filenameInPackage, name, fault));
        } else {
            const std::optional<std::string> p = f->url ? kv::filePathOfUrl(*f->url) : std::nullopt;
            sentences.push_back(stringf("The element \"%@\" keeps no picture of its own, and its picture file "
                                        "\"%@\" cannot be read: %@.",
                                        name, p ? *p : f->url->text, linked));
        }
    }
    if (sentences.empty())
        return {};
    std::string m = stringf("The layout \"%@\" shows %@ as a file icon:", layoutName(parametersPath),
                            sentences.size() + more == 1 ? std::string("an element")
                                                         : std::to_string(sentences.size() + more) + " elements");
    for (const std::string& s : sentences)
        m += "\n" + s;
    if (more > 0)
        m += stringf("\n... and %@ more.", std::uint64_t(more));
    return m;
}

int LayoutController::loadLayoutParameters(int& warning, const std::string& path, bool dontChangeWindowShape)
{
    warning = 0;
    if (path.empty())
        return 256;
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? 256 : (errno ? errno : 256);
    struct stat st {};
    ::fstat(fd, &st);
    const std::int64_t fileSize = st.st_size;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A file that ends before what it announces is cut: the user is told so
    // by the layout's name.
    auto cutShort = [&](int r, const char* where) {
        if (r != 260)
            return r;
        pendingMessage = stringf("The layout \"%@\" is cut: its parameters end inside %s.", layoutName(path), where);
        return 266;
    };
    std::uint8_t header[100];
    if (const int r = readPart(fd, header, 100))
        return cutShort(r, "their header");
    const std::uint32_t version = std::uint32_t(get32(header));
    if (version == 0) {
        pendingMessage = kTooNew;
        return 266;
    }
    if (version >= 3) {
        setZoom(get32(header + 20) * 0.01);
        if (!dontChangeWindowShape && view) {
            const kv::host::Rect f{getFloat(header + 24), getFloat(header + 28), getFloat(header + 32),
                                   getFloat(header + 36)};
            if (f.w > 0 && f.h > 0 && std::isfinite(f.x) && std::isfinite(f.y))
                view->setWindowFrame(f);
        }
        isLabnote = get32(header + 40) != 0;
    }
    std::int64_t position = 100;
    auto left = [&] { return fileSize - position; };
    // The elements read, added together once the records are read.
    std::vector<LayoutElementRef> read;
    if (version == 2 || version == 3) {
        std::uint8_t w[4];
        if (const int r = readPart(fd, w, 4))
            return cutShort(r, "their element records");
        position += 4;
        const std::int32_t s = get32(w);
        if (s < 12 || s > left())
            return cutShort(260, "their element records");
        std::vector<std::uint8_t> block(static_cast<std::size_t>(s));
        if (const int r = readPart(fd, block.data(), s))
            return cutShort(r, "their element records");
        LayoutReader reader(block.data() + 8, block.data() + block.size());
        const std::int32_t n = reader.int32();
        std::int32_t i = 0;
        for (; i < n && reader.ok() && reader.left() >= 28; ++i) {
            LayoutElementRef e = deflattenLayoutElement(reader, this, true, nullptr);
            if (!e) {
                addElements(read, false, false, false);
                return 256;
            }
            read.push_back(e);
        }
        addElements(read, false, false, false);
        // A block that ends before the records its count names: the elements
        // before its end stand, and the user is told.
        if (i < n) {
            warning = 266;
            pendingMessage = damagedLayoutMessage(path, std::uint64_t(n - i), std::uint64_t(n), true);
        }
        return 0;
    }
    if (version >= 4) {
        const std::uint32_t count = std::uint32_t(get32(header + 44));
        std::vector<std::uint8_t> buffer;
        // Records of kinds this program does not know are passed over ("too
        // new"); a record that breaks off inside its fields is damaged; a file
        // that ends before its count is cut. The readable elements stand either
        // way, and the message says what is missing.
        std::uint32_t i = 0, damaged = 0;
        bool tooNew = false, stopped = false, lengthWrong = false;
        for (; i < count; ++i) {
            std::uint8_t w[4];
            if (const int r = readPart(fd, w, 4); r != 0) {
                stopped = r == 257;
                break;
            }
            position += 4;
            const std::int32_t n = get32(w);
            if (n < 8 || n > left()) {
                lengthWrong = n < 8;
                break; // a length beyond the file: the complete records before it stand
            }
            buffer.resize(std::size_t(n));
            if (const int r = readPart(fd, buffer.data(), n); r != 0) {
                stopped = r == 257;
                break;
            }
            position += n;
            LayoutReader reader(buffer.data() + 8, buffer.data() + buffer.size());
            LayoutElementRef e = deflattenLayoutElement(reader, this, true, nullptr);
            if (!e) {
                if (reader.ok())
                    tooNew = true;
                else
                    ++damaged;
                continue;
            }
            read.push_back(e);
        }
        addElements(read, false, false, false);
        const std::uint32_t missing = stopped ? 0 : count - i;
        if (missing > 0 || damaged > 0) {
            warning = 266;
            pendingMessage =
                damagedLayoutMessage(path, std::uint64_t(missing) + damaged, count, missing > 0 && !lengthWrong);
        } else if (tooNew) {
            warning = 266;
            pendingMessage = kTooNew;
        }
        return 0;
    }
    // Version 1: legacy records up to the end of the file.
    // A record that cannot be read ends the file; the elements before it stand.
    auto ended = [&](int st) {
        addElements(read, false, false, false);
        return st;
    };
    while (position < fileSize) {
        std::uint8_t w[4];
        if (const int r = readPart(fd, w, 4))
            return ended(cutShort(r, "their element records"));
        position += 4;
        const std::int32_t n = get32(w);
        if (n < 4 || n - 4 > left())
            return ended(cutShort(260, "their element records"));
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(n));
        std::memcpy(rec.data(), w, 4);
        if (n >= 5)
            if (const int r = readPart(fd, rec.data() + 4, n - 4))
                return ended(cutShort(r, "their element records"));
        position += n - 4;
        if (n < 92)
            continue; // shorter than its fixed fields: nothing to read
        const std::int32_t ax = get32(&rec[4]), ay = get32(&rec[8]), bx = get32(&rec[12]), by = get32(&rec[16]);
        const bool autoPos = get32(&rec[20]) != 0;
        const std::int32_t fontSize = get32(&rec[24]);
        const std::int32_t p = get32(&rec[84]);
        if (p < 0 || std::int64_t(p) > n - 92)
            continue;
        std::string text;
        const std::int64_t textAt = 88 + std::int64_t(p);
        if (textAt + 4 <= n) {
            const std::int32_t t = get32(&rec[std::size_t(textAt)]);
            const std::int64_t avail = std::min<std::int64_t>(std::int64_t(t) - 4, n - textAt - 4);
            if (avail > 0) {
                const char* s = reinterpret_cast<const char*>(&rec[std::size_t(textAt + 4)]);
                text.assign(s, std::size_t(avail));
                text = text.substr(0, text.find('\0'));
            }
        }
        LayoutElementRef e;
        if (p > 0) {
            e = std::make_shared<LayoutElementImage>(this); // the legacy picture is not readable here
        } else {
            auto t = std::make_shared<LayoutElementText>(this);
            if (!text.empty() && static_cast<unsigned char>(text[0]) >= 1 && static_cast<unsigned char>(text[0]) <= 127) {
                kv::TextAttributes a;
                a.font = kv::Font{"Helvetica", fontSize > 0 && fontSize < 1000 ? double(fontSize) : 12, false, false};
                t->text = kv::AttributedString(text, a);
            }
            e = t;
        }
        const double k = 0.12;
        e->setDestRect({std::min(ax, bx) * k, std::min(ay, by) * k, std::abs(double(bx) - ax) * k,
                        std::abs(double(by) - ay) * k});
        e->autoPosition = autoPos;
        read.push_back(e);
    }
    return ended(0);
}

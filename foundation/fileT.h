#pragma once
// fileT: the program's handle on one file. It knows its file in one of three
// forms: a URL; a reference (FSRefT) of an existing file; or the reference of an
// existing folder plus a name (for a file that may not exist yet). It converts
// between them on demand, opens the data fork (the file itself), reads it in
// chunks of at most 16 MB (cancellable between chunks through the process's
// cancel request, answering 257) and writes it in chunks below 2 GB. Creation
// gives a new file its four-character type and creator codes, kept in the
// file's AppleDouble sidecar and extended attribute (platform/appleDouble.h).
//
// A reference is a path resolved while the object existed, with its device and
// inode, so a file deleted or replaced behind the object's back is told apart
// (isValidFSRef). The open fork (refnum) is independent of the location: changing
// the location never closes it. Whoever opens it closes it, to learn the status of
// closing; the destructor closes a fork still open, so that an object that goes
// out of scope on an early return never holds its descriptor for the rest of the run.
//
// Statuses: 0, 256 nothing to open / missing file, 257 cancelled, 260 short read,
// 263 short write (disk full), 266 a sentence is stored (errorf), and system
// errors as Mac OS error numbers (macErrorFromErrno).
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/cstring.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/panels.h"
#include "platform/value.h"

namespace kv::host {
class View;
}


// A reference to an existing file or folder.
struct FSRefT {
    std::string path;  // absolute
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FSRefT& o) const { return device == o.device && inode == o.inode; }
};

// Fork positioning modes.
inline constexpr int fsFromStart = 1;
inline constexpr int fsFromLEOF = 2;
inline constexpr int fsFromMark = 3;

class fileT {
public:
    fileT() = default;
    explicit fileT(std::shared_ptr<const kv::Url> url) : url(std::move(url)) {}
    // A new URL object for this URL.
    explicit fileT(const kv::Url& u) : url(std::make_shared<const kv::Url>(u)) {}
    virtual ~fileT() { close(); }
    fileT(const fileT&) = delete;
    fileT& operator=(const fileT&) = delete;

    // Forgets the location (URL, both flags, the name); refnum stays.
    void clear();
    void setURL(std::shared_ptr<const kv::Url> u);
    void setURL(const kv::Url& u) { setURL(std::make_shared<const kv::Url>(u)); }
    // The other's location in the first form it has (the same URL object; the
    // reference; the parent with the same name object). refnum is never copied.
    void assign(const fileT& other);

    // Derives the references from the URL (see the .cpp for the steps). 266 with
    // "Directory \"%@\" does not exist." when the URL's folder is missing.
    kvStatus resolveFSRef();
    // Derives the URL from the references.
    void resolveURL();
    // Same URL object, same file reference, or same folder and same name object.
    bool isSameFile(fileT& other);
    // Replaces the name inside the same folder; answers 0.
    kvStatus setLeafName(std::string_view name);
    kvStatus setName(const char* name);

    std::string name();
    // The name without its extension (a dot in the first character does not count).
    std::string baseName();
    // '/': the POSIX path; ':': the display names of the path's components joined
    // with ":" (the volume's name first); any other separator: none.
    std::optional<std::string> pathString(char separator);
    // Whether the path (or the name) ends with text; true for an object without a location.
    bool hasSuffix(const char* text, bool caseInsensitive);

    // Makes sure the file exists and carries the codes (0 codes keep the old ones).
    kvStatus create(std::uint32_t creator, std::uint32_t type);
    // create, then opens the data fork for writing and truncates it to 0 bytes.
    kvStatus createForWriting(std::uint32_t creator, std::uint32_t type);
    kvStatus openRead();
    // The same for writing, and for reading and writing, an existing file's data
    // fork; nothing is created or truncated.
    kvStatus openWrite();
    kvStatus openReadWrite();
    // Closes the open fork; the system's error of closing it (a delayed write
    // failure) is answered, 0 when none was open.
    kvStatus close();
    kvStatus read(std::int64_t count, void* buffer);
    // read, with the Command-period test before each chunk only when cancellable,
    // and progress (the fraction read) after the 10th chunk and then after every 20th.
    using Progress = void (*)(double fraction, void* context);
    kvStatus readWithProgress(std::int64_t count, void* buffer, bool cancellable, Progress progress, void* context);
    kvStatus write(std::int64_t count, const void* buffer);
    kvStatus writeUncached(std::int64_t count, const void* buffer);
    // The file's size; -1 when it cannot be read (never confused with a size).
    std::int64_t fileSize();
    // The open fork's size; -1 when no fork is open or the size cannot be read.
    std::int64_t forkSize() const;
    // Cuts or extends (with zeros) the open fork to size bytes; the mark stays.
    kvStatus setForkSize(std::int64_t size);
    // Writes what went through the open fork out to the disk, where a delayed
    // write failure shows (263 for a full disk); 0 when no fork is open.
    kvStatus flush();
    // Deletes the file (never a folder); a fork open on it stays usable until
    // closed. The object keeps its location, as a file that does not exist.
    kvStatus deleteFile();
    kvStatus getPosition(std::int64_t& position) const;
    kvStatus setPosition(int mode, std::int64_t offset);

    // Lets the user choose where to save; 257 for Cancel (the request's file keeps
    // its location).
    struct savePanelRequestT;
    static kvStatus runSavePanel(savePanelRequestT& request, const kv::Url* directoryURL, const kv::Value& extensions,
                                 std::string_view defaultName, std::string_view title, std::string_view message,
                                 std::string_view prompt);

    std::shared_ptr<const kv::Url> url;
    void* fhandle = nullptr;  // unused
    std::int32_t refnum = 0;  // the open data fork (a file descriptor); 0 when none
    std::int32_t permissionMem = 0;
    std::int32_t vrefnum = 0;
    bool isFrefValid = false;
    bool isParentRefAndFnameValid = false;
    FSRefT fref;
    FSRefT parentRef;
    std::shared_ptr<const std::string> fname;  // the name, shared between assigned objects

private:
    kvStatus writeChunks(std::int64_t count, const void* buffer, bool uncached);
    kvStatus openFork(int flags);
    // The path of the URL; empty when there is no (file) URL.
    std::string urlPath() const;
};

struct fileT::savePanelRequestT {
    kv::host::View* accessoryView = nullptr;
    fileT file;
};

// A 64-bit value chosen by the owner (a file position in segment lists), a file
// and a name.
struct fileItemT {
    fileItemT() : name(cstring::initWithCapacity(0)) {}
    fileItemT(const kv::Url& u, std::int64_t v) : value(v), file(u) {}
    std::int64_t value = 0;
    fileT file;
    cstring name;
};

// ---- catalog helpers on references ----

// Fills a reference for an existing object (ENOENT etc. as a Mac error number).
kvStatus makeFSRef(const std::string& path, FSRefT& out);
// Whether the object still exists (the same device and inode at its path).
bool isValidFSRef(const FSRefT& ref);
// Sets type and creator (0 keeps the old one); -1302 for a folder; then touches
// the parent folder.
kvStatus setFileTypeCreator(const FSRefT& ref, std::uint32_t creator, std::uint32_t type);
// Sets the object's modification time to now (one second later when unchanged).
kvStatus touchParentFolder(const FSRefT& ref);
// The 16 bytes of the Finder information and of the extended Finder information,
// and whether the object is a folder; each only when asked for.
kvStatus getFinderInfo(const FSRefT& ref, std::uint8_t* finderInfo, std::uint8_t* extFinderInfo, bool* isFolder);
// The reference's name into s (cleared first); on failure the buffer is released
// and the error returned.
kvStatus getFSRefName(const FSRefT& ref, cstring& s);

// ---- panels ----

// Sets the panel's accessory view (none removes it); an open panel shows it
// disclosed when asked.
void setPanelAccessoryView(kv::PanelOptions& panel, kv::host::View* view, bool disclose);
// The allowed types from no extension (every type), one string or an array of
// strings; "nii.gz" (any case) is the gzip-conforming type.
void setAllowedFileExtensions(kv::PanelOptions& panel, const kv::Value& extensions);

template <class T>
class heapT;
// A whole file into a byte heap: its location resolved, its data fork read in
// chunks (Command-period gives 257, a short read 260), the fork closed again.
kvStatus readFileIntoHeap(fileT& f, heapT<unsigned char>& heap);

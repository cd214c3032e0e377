#pragma once
// File primitives over POSIX descriptors: reads that go on after signals and
// short answers, a chunked read that polls the cancel token between chunks,
// whole-file reads with a size limit, and writes that replace a file in one
// step through a temporary file beside it. Failures are errno values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace kv {

// What a read did: the bytes it placed, and the errno of the call that failed
// (0 when it ended because the request was met or the file ended).
struct ReadResult {
    std::int64_t bytes = 0;
    int error = 0;
};

// Reads count bytes at the descriptor's position, or fewer where the file ends.
ReadResult readFully(int fd, void* buffer, std::int64_t count);
// The same at offset, leaving the descriptor's position alone.
ReadResult preadFully(int fd, void* buffer, std::int64_t count, std::int64_t offset);

// Writes all n bytes at the descriptor's position; 0, or the errno of the call
// that failed. On a socket (socket set) a peer that has gone gives EPIPE, not SIGPIPE.
int writeFully(int fd, const void* data, std::size_t n, bool socket = false);

// How a chunked read ended.
enum class ChunkedEnd { complete, cancelled, endOfFile, failed };
struct ChunkedRead {
    ChunkedEnd end = ChunkedEnd::complete;
    std::int64_t bytes = 0;  // placed in the buffer, the last partial chunk included
    int error = 0;           // errno when failed
};
// Called after each full chunk with its number (from 1) and the bytes read so far.
using ChunkRead = void (*)(std::int64_t chunkNumber, std::int64_t bytesSoFar, void* context);

// Reads count bytes in chunks of chunkBytes, at offset (or at the descriptor's
// position when offset is negative). When cancellable, the process-wide cancel
// token is polled before each chunk, so a long read of a big file stops soon
// after the user asks.
ChunkedRead readChunked(int fd, std::int64_t offset, void* buffer, std::int64_t count, std::int64_t chunkBytes,
                        bool cancellable, ChunkRead afterChunk = nullptr, void* context = nullptr);

// The whole of a regular file, refused (EFBIG) when larger than maxBytes and
// (EILSEQ) when not a regular file. openFlags are added to the open (O_NOFOLLOW:
// a link in the file's place is refused, with ELOOP).
int readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::int64_t maxBytes,
                  int openFlags = 0);

// Hands a bus fault that a handler does not take to the handler that was
// installed before it (`previous`), or ends the process as SIGBUS does.
void passOnBusFault(const struct sigaction& previous, int sig, siginfo_t* info, void* context);

// A regular file mapped read-only, for a reader that decodes a large file in
// one pass and copies its big blocks out: the pages of a block it has copied
// are handed back (giveBack), so the file's bytes and their copies are not
// both resident at once. A page handed back reads the file again when it is
// touched later. Empty files map to no bytes.
//
// The bytes are the file's only while nobody changes it, so a reader asks
// `failed()` after reading and gives up when it answers true:
// - a page that cannot be read when it is touched (another program cut the
//   file shorter, or the disk failed) would end the process with SIGBUS:
//   while the file is mapped, zeros take the place of that page and of those
//   after it instead, and the mapping has failed from then on;
// - a file whose size or modification time is no longer what it was when it
//   was opened was written meanwhile, and its pages may hold either content.
// A file replaced by another one under its name (as the atomic writers here
// do) is no change: the mapping keeps the old file.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // 0 or an errno value, as readWholeFile answers them (EMFILE when too
    // many files are mapped at once). A writable mapping is private: what is
    // written into it stays in memory and never reaches the file.
    int open(const std::string& path, std::int64_t maxBytes, bool writable = false);
    // The same, read-only, for the regular file open on fd, which the caller
    // keeps (the mapping holds a descriptor of its own): the bytes are those
    // of the file the caller reads, even where another file has taken its
    // name since.
    int open(int fd, std::int64_t maxBytes);
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* writableData() const { return data_; }
    std::size_t size() const { return size_; }
    // Hands back the whole pages that lie inside [bytes, bytes + count).
    void giveBack(const std::uint8_t* bytes, std::size_t count) const;
    // Whether a page could not be read or the file was changed since it was
    // opened (see above).
    bool failed() const;
    // Unmaps the file; the record maps nothing until opened again.
    void close();

private:
    // Maps the file open on fd (which the record then keeps) of status st.
    int map(int fd, const struct stat& st, bool writable);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;  // its place among the guarded mappings
    int fd_ = -1;    // kept open to see whether the file changes
    std::int64_t modifiedSec_ = 0, modifiedNsec_ = 0;
};

// Opens path for reading (flags O_RDONLY, O_WRONLY or O_RDWR) without waiting
// on a named pipe or a device: the descriptor of a regular file, or -1 with
// errno set (EISDIR for a folder, ENXIO for anything else that is no regular
// file, or the error of the call that failed).
int openRegularFile(const std::string& path, int flags);

// The file named name in the folder of openedPath, the file a reader takes a
// side file from (a frame file, a data file a header names, a companion text):
// empty when name is empty, when the file is missing or no regular file, or
// when it (through a link) lies outside that folder.
std::string sideFilePath(const std::string& openedPath, const std::string& name);
// Why sideFilePath gives no path ("it does not exist", "it is a pipe, not a
// file", "it lies outside the folder of the file that names it" ...); empty
// when it gives one or name is empty.
std::string sideFileFault(const std::string& openedPath, const std::string& name);
// Why sideFilePath gave no path, as the pending message naming both files
// (missing, no regular file such as a pipe or a folder, or outside the folder);
// answers 266.
int sideFileRefused(const std::string& openedPath, const std::string& name);

// Whether something exists at path that is neither a regular file nor a
// folder (a named pipe, a socket, a device): opening it could wait for ever.
bool isSpecialFile(const std::string& path);
// Why path cannot be opened as a file, as the pending message naming it (a pipe,
// a device, a folder, missing); answers 266.
int notAFileRefused(const std::string& path);

// The permission bits a new file (0666) or folder (0777) of the user gets: less the umask.
unsigned newItemMode(bool folder);

// The file a write to path replaces: path itself, or where the chain of
// symbolic links at path leads (each link read from the folder that holds it),
// so that a file named through a link is written where the link leads and the
// link stays a link. A link that leads nowhere leads to the file it names,
// which the write then makes (in the folder the link names: when that folder
// is missing the write fails with ENOENT). Empty, with errno ELOOP, for a
// chain of more than 40 links (a link that leads back to itself).
std::string replacedFileOf(const std::string& path);

// The part of a file's name that the name of a temporary beside it keeps: the
// name itself, or its first 100 bytes when it is longer, so that a file of any
// valid name has a temporary of a valid name beside it.
std::string temporaryStemOf(const std::string& name);

// ---- the one road of every writer that replaces a file ----
//
// A write to path goes to the file a link there leads to (replacedFileOf).
// What stands there decides how it is written:
// - nothing, or a regular file of one name: a temporary beside it, renamed
//   over it once whole;
// - a regular file of more than one name (hard links): the temporary, once
//   whole, is written into the file itself, so that every name sees the new
//   bytes (room for them is taken first, so a full disk leaves the old ones);
// - a character device, or a pipe that a program reads: the temporary (in
//   the user's temporary folder, nothing beside the device) is written into
//   it as a shell's redirection does; nothing is renamed, no mode set;
// and is refused, before anything is written, with the sentence stored and
// kErrnoMessageStored answered (macErrorFromErrno: 266):
// - a chain of links that loops (or passes more than 40 links);
// - a pipe that no program reads (never waited on), a block device, a socket;
// - a file or device the user may not write;
// - a file an open window shows (any name of it: a link, a hard link), unless
//   the window's own save writes it (OwnFileSave).
// Nothing but a regular file (or nothing) is ever renamed over.

// What the file layer answers in place of an errno value when it refused an
// operation and stored the sentence that says why: the status 266 itself (no
// system error has this number), which macErrorFromErrno keeps, so that the
// sentence is shown also where an errno is passed on as a status.
inline constexpr int kErrnoMessageStored = 266;

// 0 when a write to path may go on, else kErrnoMessageStored with the
// sentence stored (see above). createTemporaryBeside asks it; a writer that
// replaces a file in another way asks it first.
int replacementRefused(const std::string& path);

// Whether an open window shows the file at path (the program installs its
// question at start; none: no file is shown).
using ShownFileQuery = bool (*)(const std::string& path);
void setShownFileQuery(ShownFileQuery query);

// While it lives, a write on this thread to the file at path (the one its
// window shows and saves) is not refused for being shown.
class OwnFileSave {
public:
    explicit OwnFileSave(const std::string& path);
    ~OwnFileSave();
    OwnFileSave(const OwnFileSave&) = delete;
    OwnFileSave& operator=(const OwnFileSave&) = delete;

private:
    bool held_ = false;
};

// Creates the temporary a write to path fills: "<stem>.XXXXXX" beside the
// file the write replaces (replacedFileOf), the stem the target's name
// (temporaryStemOf), with the target's permission bits when it is a regular
// file (those of a new file of the user otherwise); for a device or a pipe a
// private file in the user's temporary folder. Refusals as replacementRefused.
// Answers the open descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string& path, std::string& temporaryPath);

// Puts a whole temporary (made by createTemporaryBeside(path), or any file of
// the user's) in place of the file a write to path replaces (replacedFileOf):
// renamed over it, or written into it (see above); a link at path stays a
// link. 0, or the errno (kErrnoMessageStored with its sentence); the
// temporary is the caller's to remove on failure, and gone on success.
// Every writer that replaces a file through a temporary ends with this.
int replaceWithTemporary(const std::string& temporaryPath, const std::string& path);

// Writes bytes to a temporary file beside path, flushes it to the disk and renames
// it over path (where a link at path leads): readers see the old file or the new
// one, never half of one.
int writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t count);

// A temporary file beside a file about to be replaced (as createTemporaryBeside
// makes it: beside where a link at the target's name leads), for a write that takes a while (a PDF of
// many pages). While it exists a note in the user's temporary folder names
// it, so that the next start of the program removes it when the run that made
// it ended before renaming or removing it (removeNotedTemporaries). Dropped
// unrenamed, it goes with its note.
class NotedTemporaryFile {
public:
    explicit NotedTemporaryFile(const std::string& target);
    ~NotedTemporaryFile();
    NotedTemporaryFile(const NotedTemporaryFile&) = delete;
    NotedTemporaryFile& operator=(const NotedTemporaryFile&) = delete;
    // The temporary's path; empty, with error() the cause, when it could not be made.
    const std::string& path() const { return path_; }
    int error() const { return error_; }
    // Renames the temporary onto the target (replaceWithTemporary): 0, or errno
    // with the temporary removed.
    int replaceTarget();

private:
    std::string target_, path_, note_;
    int error_ = 0;
};

// Writes a PDF file through a NotedTemporaryFile beside target, for the PDF
// writers (Qt's engine and printer), which stop at a failed write without
// saying so: write makes the file at the path it is given and answers false
// when it stopped; the temporary replaces target only when it is whole (it
// begins with "%PDF-" and ends with its trailer, "%%EOF"), so a file that falls
// short leaves what stood at target as it was. 0; else an errno value:
// ENOSPC when the disk had no room left for the file, EIO when the file is not
// whole for another reason, or why the temporary could not be made or renamed.
int writePdfReplacing(const std::string& target, const std::function<bool(const std::string& file)>& write);
// Whether the PDF file at path is whole, as writePdfReplacing asks it.
bool isWholePdf(const std::string& path);

// Removes the temporary files that the notes in folder whose names begin with
// prefix name (each only while it is a regular file of the user, no link,
// named as a temporary beside its target), and the notes; answers how many
// temporary files were removed. For the start of a program alone.
int removeNotedTemporaries(const std::string& folder, const std::string& prefix);

// A folder the program keeps as one document (a package): a folder named
// "*.layout" or "*.labnote" (letter case ignored) that holds a "parameters"
// file. A trailing slash in path is ignored.
bool isDocumentPackage(const std::string& path);

// The package that holds path: path itself when it is a package; its folder
// when path is the "parameters" file of a package; else empty.
std::string documentPackageOf(const std::string& path);

} // namespace kv

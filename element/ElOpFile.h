#pragma once
// A data file of the element model: its location (a path) and, while open, its
// data fork. The fork is the program's file object (fileT), which this class
// holds and forwards to; it adds the path-based naming the element code uses.
// Reads and writes go through the fork mark in chunks.
//
// Status codes: 0 success, 256 no location, 257 cancelled (Command-period),
// 260 short read, 263 short write, 266 message stored; negative values are the
// file system's errors as Mac OS error numbers (macErrorFromErrno), so callers
// that tell write protection from other failures keep working.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/fileT.h"

class ElOpFile {
public:
    ElOpFile() = default;
    explicit ElOpFile(std::string path) : path_(std::move(path)) {}
    ElOpFile(const ElOpFile& o) : path_(o.path_) {}  // copies the location, never the open fork
    ElOpFile& operator=(const ElOpFile& o);
    ~ElOpFile();

    // Location.
    const std::string& path() const { return path_; }
    bool hasLocation() const { return !path_.empty(); }
    void assign(const ElOpFile& o) { path_ = o.path_; }
    void forget() { path_.clear(); }
    bool isSameFile(const ElOpFile& o) const;
    std::string name() const;      // the last path component
    std::string baseName() const;  // the name without its extension
    std::string extension() const; // without the dot; empty when none
    std::string folder() const;    // without a trailing slash; empty when none
    int setLeafName(const std::string& name);
    int appendPathComponent(const std::string& name);
    void setExtension(const std::string& ext);
    std::string url() const;  // "file://" + path, percent-encoded
    bool exists() const;
    bool isFolder() const;
    // 256 without location; 266 with "Directory \"%@\" does not exist." when the
    // folder is missing.
    int resolveFSRef() const;

    // Whole-file operations.
    int create() const;            // an existing file is left in place
    // A new file gets the type and creator codes; an existing file is left in
    // place with the codes it has.
    int create(std::uint32_t creator, std::uint32_t type) const;
    int createForWriting();        // create, open for writing, truncate to 0
    int deleteFile() const;
    std::int64_t fileSize() const; // -1 on error

    // The data fork.
    bool isOpen() const { return file_.refnum != 0; }
    int openRead();
    int openWrite();
    int openReadWrite();
    int close();
    int setPosition(std::int64_t pos);
    std::int64_t position() const;
    std::int64_t forkSize() const;
    int setForkSize(std::int64_t size);
    // Reads exactly n bytes at the mark in chunks of 16 MiB; Command-period held
    // before a chunk gives 257, fewer bytes 260.
    int read(std::uint64_t n, void* bytes);
    // Reads exactly n bytes at pos without moving the mark (positioned reads, so
    // threads may share the open fork), in chunks of 16 MiB; Command-period held
    // before a chunk gives 257, fewer bytes 260.
    int readAt(std::int64_t pos, std::uint64_t n, void* bytes) const;
    // Writes n bytes at the mark in chunks just below 2 GiB; fewer bytes give 263.
    int write(std::uint64_t n, const void* bytes);
    int writeUncached(std::uint64_t n, const void* bytes);
    // Reads n bytes at the mark in chunks of 16 MiB; with abortCheck 257 when
    // Command-period is held before a chunk; progress (fraction read) after the
    // 10th chunk and then after every 20th; a short read gives 260.
    using Progress = fileT::Progress;
    int readForkWithProgress(std::uint64_t n, void* bytes, bool abortCheck, Progress progress, void* context);
    // Flushes what was written to the disk; a delayed write failure shows here.
    int sync();
    // Moves this temporary (made beside target by kv::createTemporaryBeside) over
    // the target, or where a link at the target's name leads.
    int renameTo(const ElOpFile& target) const;
    // Reads the whole file; 260 when it cannot be read.
    int readAll(std::vector<std::uint8_t>& out) const;
    // Creates a folder with its intermediate folders.
    int createDirectories() const;

    static constexpr std::uint64_t readChunk = 0x1000000;
    static constexpr std::uint64_t writeChunk = 0x7FFFFFF0;

    // The classic file-system status of an errno value.
    static int statusOfErrno(int e);
    // Whether the user asked to stop the running operation (Command-period).
    static bool cancelRequested();

private:
    enum class Mode { read, write, readWrite };
    int open(Mode mode);
    // The file object, located at the path.
    fileT& located() const;
    std::string path_;
    mutable fileT file_;
};

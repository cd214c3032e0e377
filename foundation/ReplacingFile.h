#pragma once
// A file written through a temporary file beside its target: the writer fills
// the temporary file, and only a complete write replaces the target (flush,
// rename, then the type and creator codes). A write that fails or is cancelled
// removes the temporary file, so the target is either the old file, whole, or
// the new one, whole; never a partial file. A target named through a symbolic
// link is the file the link leads to: the temporary is made beside it and
// replaces it, and the link stays.
#include <cstdint>
#include <string>

#include "foundation/fileT.h"
#include "platform/status.h"

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile() { abandon(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Opens a new temporary file beside target for writing. 256 when the target
    // has no path, a system error when its folder cannot take the file.
    kvStatus open(fileT& target);
    // The open temporary file; its data fork is where the writer writes.
    fileT& fork() { return temp_; }
    const std::string& targetPath() const { return targetPath_; }
    // The temporary file's path, for writers that open it themselves by name.
    const std::string& temporaryPath() const { return tempPath_; }

    // Flushes and closes the temporary file, renames it over the target and
    // gives the target its codes. On failure the temporary file is removed.
    kvStatus commit(std::uint32_t creator, std::uint32_t type);
    // The same for a file without codes (formats that carry none).
    kvStatus commit();
    // Closes and removes the temporary file (nothing once committed).
    void abandon();
    // A write into the temporary that failed with st: abandons it and answers
    // the writer's status; a full disk is -34 ("Disk space full!"), as every
    // writer of a whole file answers it.
    kvStatus failed(kvStatus st);

private:
    fileT temp_;
    fileT* target_ = nullptr;
    std::string tempPath_;
    std::string targetPath_;
    bool open_ = false;
};

#pragma once
// A zero-filled, writable scratch buffer whose memory is a file mapped into
// the address space, so that a buffer larger than the free memory still
// works: the NIfTI export's volume driver assembles one turned volume a frame
// in it. The file is the caller's, when a path on a local volume is given
// (truncated and kept), or else a new file of its own in the user's private
// temporary folder, removed with the buffer. Its blocks are reserved before
// the mapping, so a full disk is answered when the buffer is made rather than
// by a fault when a page is first written.
#include <cstdint>
#include <memory>
#include <string>

class MappedScratchData {
public:
    ~MappedScratchData();
    MappedScratchData(const MappedScratchData&) = delete;
    MappedScratchData& operator=(const MappedScratchData&) = delete;

    void* mutableBytes() const { return bytes_; }
    std::uint64_t length() const { return length_; }
    const std::string& path() const { return path_; }

private:
    friend std::unique_ptr<MappedScratchData> makeMappedScratchData(std::uint64_t, const std::string*);
    MappedScratchData(void* bytes, std::uint64_t length, std::string path, bool ownsFile)
        : bytes_(bytes), length_(length), path_(std::move(path)), ownsFile_(ownsFile)
    {
    }
    void* bytes_;
    std::uint64_t length_;
    std::string path_;
    bool ownsFile_;
};

// A buffer of n bytes (filePath: the file to map, used only when it lies on a
// local file system; none: a temporary file); none when it cannot be made, a
// size of 0 included ("Failed in file allocation." or "failed in mmap" goes
// to the system log, and a temporary file made for it is removed). Releasing
// it unmaps the bytes, removes a temporary file and logs "Memory-mapped file
// closed successfully.". Any thread.
std::unique_ptr<MappedScratchData> makeMappedScratchData(std::uint64_t n, const std::string* filePath = nullptr);

// How the file system of a folder is told (its statfs type; false when it
// cannot be told). Volumes this machine does not mount are stood in for by
// another query; none puts statfs back. Answers the query it replaces.
using ScratchFileSystemTypeQuery = bool (*)(const std::string& folder, unsigned long& type);
ScratchFileSystemTypeQuery setScratchFileSystemTypeQuery(ScratchFileSystemTypeQuery query);

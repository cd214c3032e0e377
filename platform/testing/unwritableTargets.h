#pragma once
// Files a command is asked to write and cannot, whoever runs the test (the
// superuser too, whom a read-only folder does not stop), for tests that a
// failed write says so and leaves what stood at the chosen name as it was.
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kdtest {

struct UnwritableTarget {
    std::string what;   // the case, for SCOPED_TRACE
    std::string path;   // the file to choose
    bool diskFull;      // the command runs under a FileSizeLimit
};

// Under dir, one folder per case, each for a file named `name`:
// - "no folder": the chosen file's folder is a plain file;
// - "a folder": a folder with a file in it stands at the chosen name;
// - "disk full": an older file of that name stands there, and the disk fills
//   before the new one is whole (run the command under a FileSizeLimit).
std::vector<UnwritableTarget> unwritableTargets(const std::filesystem::path& dir, const std::string& name);

// What a folder holds: every file and folder under it by its relative path,
// with a file's bytes (a folder's entry is "/").
std::map<std::string, std::string> folderContents(const std::filesystem::path& dir);

// While it lives, this process writes no file beyond `bytes` (a write past it
// fails with EFBIG, as on a full disk, instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit kept_{};
    void (*keptHandler_)(int) = nullptr;
};

// A program that reads a named pipe to its end, on a thread of its own: the
// pipe is open for reading from the constructor on (so a writer finds a
// reader), and read until a writer has written and closed it, or, when
// nothing was written, until finish().
class PipeReader {
public:
    explicit PipeReader(const std::string& path);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    // Waits for the reading to end; the bytes read.
    std::string finish();

private:
    int fd_ = -1;
    std::string got_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace kdtest

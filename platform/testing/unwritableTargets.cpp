#include "platform/testing/unwritableTargets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

namespace kdtest {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

std::vector<UnwritableTarget> unwritableTargets(const fs::path& dir, const std::string& name)
{
    const fs::path noFolder = dir / "no folder", folder = dir / "a folder", full = dir / "disk full";
    for (const fs::path& p : {noFolder, folder, full})
        fs::create_directories(p);
    writeText(noFolder / "plain", "a plain file\n");
    fs::create_directories(folder / name);
    writeText(folder / name / "kept.txt", "kept\n");
    writeText(full / name, "the older file\n");
    return {{"its folder is a plain file", (noFolder / "plain" / name).string(), false},
            {"a folder stands at its name", (folder / name).string(), false},
            {"the disk fills while it is written", (full / name).string(), true}};
}

std::map<std::string, std::string> folderContents(const fs::path& dir)
{
    std::map<std::string, std::string> held;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), dir).string();
        if (it->is_directory()) {
            held[relative] = "/";
        } else {
            std::ifstream f(it->path(), std::ios::binary);
            held[relative] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    return held;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    keptHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &kept_);
    rlimit limit = kept_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &kept_);
    std::signal(SIGXFSZ, keptHandler_);
}

PipeReader::PipeReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
    thread_ = std::thread([this] {
        char b[4096];
        while (fd_ >= 0) {
            const ssize_t n = ::read(fd_, b, sizeof b);
            if (n > 0) {
                got_.append(b, std::size_t(n));
                continue;
            }
            // No writer: before one came, or after it closed.
            if ((n == 0 && (!got_.empty() || done_)) || (n < 0 && errno != EAGAIN))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

PipeReader::~PipeReader()
{
    if (thread_.joinable())
        finish();
}

std::string PipeReader::finish()
{
    done_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    return got_;
}

} // namespace kdtest

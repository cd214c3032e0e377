#include "platform/testing/kdtest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdtest {

namespace {

std::filesystem::path tempRoot()
{
    const char* t = std::getenv("TMPDIR");
    return std::filesystem::path(t && *t ? t : "/tmp");
}

std::string runningTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "kdtest";
    for (char& c : name)
        if (c == '/')
            c = '_';  // parameterised tests are named "Suite/Case.Test/0"
    return name;
}

// The folder of testPath: dropped (and so removed) when its test ends.
std::unique_ptr<TempFolder>& runningTestFolder()
{
    static std::unique_ptr<TempFolder> folder;
    return folder;
}

class DropFolderAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { runningTestFolder().reset(); }
};

const bool dropFolderListenerInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new DropFolderAtTestEnd), true);

} // namespace

std::string testPath(const std::string& name)
{
    (void)dropFolderListenerInstalled;
    std::unique_ptr<TempFolder>& folder = runningTestFolder();
    if (!folder)
        folder = std::make_unique<TempFolder>(runningTestName() + "-files");
    return folder->path(name);
}

TempFolder::TempFolder() : TempFolder(runningTestName()) {}

TempFolder::TempFolder(const std::string& name)
    : dir_(tempRoot() / (name + "-" + std::to_string(::getpid())))
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name))
{
    if (const char* v = std::getenv(name_.c_str()))
        kept_ = v;
    if (value)
        ::setenv(name_.c_str(), value, 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (kept_)
        ::setenv(name_.c_str(), kept_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string testdataDir()
{
    const char* d = std::getenv("KD_TESTDATA");
    if (d && *d && std::filesystem::is_directory(d))
        return d;
    return std::string();
}

const char* const noTestdataMessage =
    "no outside test files: KD_TESTDATA does not name a folder (the build finds ../shared/testdata)";

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

std::string sha256Hex(const void* data, std::size_t n)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

NamedPipe::NamedPipe(std::string path, double seconds, std::string feed)
    : path_(std::move(path)), feed_(std::move(feed))
{
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!made_)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    releaser_ = std::thread([this, deadline] {
        // A reader that closes the pipe before the feed is written gets no
        // signal to this thread: the write just fails.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // A writer that comes and goes lets every reader waiting in open() on,
        // to the feed or an empty read.
        while (!done_.load()) {
            if (!feed_.empty() || std::chrono::steady_clock::now() >= deadline) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    if (!feed_.empty())
                        (void)!::write(fd, feed_.data(), feed_.size());
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

NamedPipe::~NamedPipe()
{
    done_ = true;
    if (releaser_.joinable())
        releaser_.join();
    if (made_)
        ::unlink(path_.c_str());
}

std::int64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

namespace {

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status in bytes, 0 when it is missing.
std::int64_t residentFigure(const char* field)
{
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(field, 0) == 0)
            return std::int64_t(std::atoll(line.c_str() + std::strlen(field))) << 10;
    return 0;
}

} // namespace

ResidentPeak::ResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = residentFigure("VmRSS:");
    // Started again, the mark is the memory held (give or take a few pages).
    available_ = start_ > 0 && residentFigure("VmHWM:") <= start_ + (std::int64_t(4) << 20);
}

std::int64_t ResidentPeak::bytesAbove() const
{
    return residentFigure("VmHWM:") - start_;
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

} // namespace kdtest

#include "platform/programLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string companionProgram(const char* builtAt, const std::string& name)
{
    if (builtAt && *builtAt && ::access(builtAt, X_OK) == 0)
        return builtAt;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

std::optional<std::string> findProgram(const std::string& program)
{
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return isExecutableFile(program) ? std::optional<std::string>(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

int spawnWith(const std::string& program, const std::vector<std::string>& args, long* pidOut, std::string* error,
              const std::string& outputPath);

} // namespace

int spawnProgram(const std::string& program, const std::vector<std::string>& args, long* pidOut,
                 std::string* error)
{
    return spawnWith(program, args, pidOut, error, std::string());
}

int spawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                 long* pidOut, std::string* error)
{
    return spawnWith(program, args, pidOut, error, outputPath.empty() ? "/dev/null" : outputPath);
}

int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
               int* exitStatus, std::string* error)
{
    long pid = 0;
    if (const int st = spawnWith(program, args, &pid, error, outputPath.empty() ? "/dev/null" : outputPath))
        return st;
    const std::optional<int> status = waitProgram(pid, true);
    if (exitStatus)
        *exitStatus = status ? *status : 256;
    return 0;
}

namespace {

int spawnWith(const std::string& program, const std::vector<std::string>& args, long* pidOut, std::string* error,
              const std::string& outputPath)
{
    const std::optional<std::string> executable = findProgram(program);
    if (!executable) {
        if (error)
            *error = "Could not find " + program;
        return 256;
    }
    std::vector<std::string> words;
    words.push_back(*executable);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const int rc = posix_spawn(&pid, executable->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error)
            *error = "Could not start " + program + ": " + std::strerror(rc);
        return 256;
    }
    if (pidOut)
        *pidOut = long(pid);
    return 0;
}

} // namespace

std::optional<int> waitProgram(long pid, bool block)
{
    int status = 0;
    pid_t r = 0;
    do
        r = waitpid(pid_t(pid), &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return std::nullopt;
    if (r < 0)
        return 256;  // not a child of ours (already reaped)
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 256;
}

void endProgram(long pid)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitProgram(pid, false))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_t(pid), SIGKILL);
    waitProgram(pid, true);
}

int startProgram(const std::string& program, const std::vector<std::string>& args, std::string* error)
{
    long pid = 0;
    if (const int st = spawnProgram(program, args, &pid, error))
        return st;
    // Reap the child when it ends, without making the caller wait for it.
    std::thread([pid] { waitProgram(pid, true); }).detach();
    return 0;
}

} // namespace kv

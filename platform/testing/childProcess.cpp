#include "platform/testing/childProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kdtest {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point end)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Starts argv (a bare name is looked for on PATH) with its standard input from stdinFd (or left as ours when -1)
// and its standard output into stdoutFd; the other ends are closed in the child.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, const std::vector<int>& closeInChild)
{
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    for (int fd : closeInChild)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeInput();
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    int toChild[2], fromChild[2];
    if (argv.empty() || pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    pid_ = spawn(argv, toChild[0], fromChild[1], {});
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    return pid_ > 0;
}

void ChildProcess::send(const std::string& line)
{
    const std::string l = line + "\n";
    if (in_ >= 0)
        (void)!write(in_, l.data(), l.size());
}

bool ChildProcess::readSome(int ms)
{
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || poll(&p, 1, ms) <= 0)
        return false;
    char b[4096];
    const ssize_t n = read(out_, b, sizeof b);
    if (n <= 0)
        return false;
    buffer_.append(b, std::size_t(n));
    return true;
}

std::string ChildProcess::expect(const std::string& prefix, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        const int left = msLeft(end);
        if (left <= 0 || !readSome(left))
            return {};
    }
}

std::vector<std::string> ChildProcess::seen(const std::string& prefix) const
{
    std::vector<std::string> r;
    for (const std::string& l : lines_)
        if (l.rfind(prefix, 0) == 0)
            r.push_back(l);
    return r;
}

void ChildProcess::closeInput()
{
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

int ChildProcess::finish(int ms)
{
    // No line starts with this: the output is read, and kept, to its end.
    expect(std::string(1, '\0'), ms);
    if (pid_ <= 0)
        return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return exitStatus(status);
        }
        if (msLeft(end) <= 0)
            break;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

ChildRun runChild(const std::vector<std::string>& argv)
{
    ChildRun r;
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return r;
    const pid_t pid = spawn(argv, -1, fds[1], {});
    close(fds[1]);
    if (pid > 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                r.out.append(buf, std::size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = exitStatus(status);
    }
    close(fds[0]);
    return r;
}

} // namespace kdtest

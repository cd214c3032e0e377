#include "bridges/Rscript.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

extern char** environ;

namespace rbridge {

namespace {

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

Channel*& installed()
{
    static Channel* c = nullptr;
    return c;
}

// How long one command may take before R counts as not answering.
constexpr int kAnswerMs = 120000;

// Writes the bytes to a new file of its own in the per-user temporary folder;
// the path, or empty when it cannot be written.
std::string writeDataFile(const void* bytes, std::size_t n)
{
    const std::string folder = kv::userTemporaryFolder();
    if (folder.empty())
        return {};
    const std::string path = folder + "/Rdat-" + kv::newUUIDString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const bool ok = kv::writeFully(fd, bytes, n) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Opens the data file in R, reads it into the variable with the read
// expression, and closes it again; the file goes afterwards.
int transfer(const std::string& name, const void* bytes, std::size_t n, const std::string& readExpression,
             bool invisible)
{
    if (!isRName(name))
        return int(storePendingText(stringf("\"%@\" is not a name R accepts.", name)));
    const std::string path = writeDataFile(bytes, n);
    if (path.empty())
        return int(storePendingText("The data for R could not be written."));
    Channel& r = channel();
    int st = r.run(stringf("to.read = file(%@, \"rb\")", rString(path)));
    if (st == 0) {
        const std::string assign = invisible ? stringf("invisible(%@ <- %@)", name, readExpression)
                                             : stringf("%@ = %@", name, readExpression);
        st = r.run(assign);
        const int closed = r.run("close(to.read)");
        if (st == 0)
            st = closed;
    }
    ::unlink(path.c_str());
    return st;
}

} // namespace

Channel& channel()
{
    static RProcess r;
    return installed() ? *installed() : r;
}

void setChannel(Channel* c)
{
    installed() = c;
}

RProcess::RProcess(std::string program) : program_(std::move(program)) {}

RProcess::~RProcess()
{
    stop();
}

void RProcess::stop()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        // R ends at the end of its input; one that does not is ended.
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            ::usleep(20000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
    buffer_.clear();
}

int RProcess::start()
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return int(storePendingText("R is not found in this computer."));
    const std::string folder = kv::userTemporaryFolder();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // R's own files (a plot without a window goes to Rplots.pdf) stay in the private folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> args{program_, "--vanilla", "--quiet", "--no-save"};
    // With a display the exported plots show in R's own graphics window, which
    // R keeps drawing while it waits for the next command; without one they go
    // to the file.
    if (hasDisplay())
        args.insert(args.end(), {"--interactive", "--no-readline"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        return int(storePendingText("R is not found in this computer."));
    }
    pid_ = pid;
    fd_ = sv[0];
    std::random_device rd;
    token_ = stringf("KDR%08x%08x", unsigned(rd()), unsigned(rd()));
    const std::string evaluator = stringf(
        ".kd_run <- function(s) { r <- tryCatch({ eval(parse(text = s), envir = globalenv()); \"0\" }, "
        "error = function(e) paste(\"1\", gsub(\"[\\r\\n]\", \" \", conditionMessage(e)))); "
        "cat(\"\\n\", %@, \" \", r, \"\\n\", sep = \"\") }\n",
        rString(token_));
    if (kv::writeFully(fd_, evaluator.data(), evaluator.size(), true) != 0) {
        stop();
        return int(storePendingText("R is not found in this computer."));
    }
    // The first answer tells that R runs.
    const int st = run("invisible(0)");
    if (st != 0) {
        stop();
        return int(storePendingText("R is not found in this computer."));
    }
    return 0;
}

int RProcess::run(const std::string& command)
{
    if (fd_ < 0) {
        // start() runs its first command through here with the child already up.
        if (const int st = start(); st != 0)
            return st;
    }
    const std::string line = ".kd_run(" + rString(command) + ")\n";
    if (kv::writeFully(fd_, line.data(), line.size(), true) != 0) {
        stop();
        return int(storePendingText("R stopped."));
    }
    output_.clear();
    const std::string mark = token_ + " ";
    for (;;) {
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string l = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (l.rfind(mark, 0) != 0) {
                if (!l.empty() && l.rfind("> ", 0) != 0 && l.rfind("+ ", 0) != 0)
                    output_ += l + "\n";
                continue;
            }
            const std::string answer = l.substr(mark.size());
            if (answer == "0")
                return 0;
            return int(storePendingText(answer.size() > 2 ? answer.substr(2) : std::string("R reported an error.")));
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // A late answer would be taken for the next command's: this R goes.
            stop();
            storePendingText("R did not answer.");
            return int(kStatusTimeOut);
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            stop();
            return int(storePendingText("R stopped."));
        }
        buffer_.append(chunk, std::size_t(got));
    }
}

std::string rString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += stringf("\\x%02x", unsigned(c));
            else
                out += char(c);
        }
    }
    return out + "\"";
}

bool isRName(const std::string& name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 128) && c != '.' && c != '_')
            return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (std::isdigit(first) || first == '_')
        return false;
    return !(first == '.' && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1])));
}

std::string rColorString(double red, double green, double blue, double alpha)
{
    return stringf("rgb(%.2f,%.2f,%.2f,%.2f)", red, green, blue, alpha);
}

int sendDoubles(const std::string& name, const double* values, std::int64_t count, bool invisible)
{
    const std::int64_t n = count > 0 && values ? count : 0;
    return transfer(name, values, std::size_t(n) * sizeof(double), stringf("readBin(to.read, double(), n=%ld)", long(n)),
                    invisible);
}

int sendIntegers(const std::string& name, const void* values, std::int64_t count, int size, bool isSigned,
                 bool invisible)
{
    const std::int64_t n = count > 0 && values ? count : 0;
    return transfer(name, values, std::size_t(n) * std::size_t(size),
                    stringf("readBin(to.read, integer(), n=%ld, size=%ld, signed=%s)", long(n), long(size),
                            isSigned ? "TRUE" : "FALSE"),
                    invisible);
}

int sendInts(const std::string& name, const std::int32_t* values, std::int64_t count, bool invisible)
{
    return sendIntegers(name, values, count, 4, true, invisible);
}

int sendBytes(const std::string& name, const std::uint8_t* values, std::int64_t count, bool invisible)
{
    return sendIntegers(name, values, count, 1, false, invisible);
}

} // namespace rbridge

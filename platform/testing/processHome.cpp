// Every test process gets a home of its own.
//
// ctest runs the tests of one executable as many processes side by side, all
// started with the build's private test home (HOME, the XDG folders and TMPDIR
// below build/test-home/<folder>). Sharing that one home let a test see another
// process's files: the program's start-up clean-up, run by the launch tests,
// removes the temporaries of runs it takes for ended, among them a layout
// export of another test in mid-write; and log or preference files written by
// one test turned up in the next one's. Before anything reads the environment,
// a process whose home lies in a test home moves it, with its XDG folders and
// TMPDIR, one level down into a folder of its own, and removes that folder when
// it ends. Processes it starts (the program, helper copies) inherit the moved
// home and keep it, so a test and the programs it drives still share theirs.
#include "platform/testing/processHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kMovedMark = "KD_TEST_PROCESS_HOME";

std::string& movedHome()
{
    static std::string* home = new std::string;  // outlives every static destructor
    return *home;
}

std::vector<std::string>& startEnvironment()
{
    static auto* env = new std::vector<std::string>;
    return *env;
}
pid_t ownerPid = 0;

bool makeFolder(const fs::path& p, mode_t mode)
{
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    return ::chmod(p.c_str(), mode) == 0;
}

void removeMovedHome()
{
    // A forked child that leaves by exit() must not take its parent's home.
    if (::getpid() != ownerPid || movedHome().empty())
        return;
    std::error_code ec;
    fs::remove_all(movedHome(), ec);
}

} // namespace

namespace kdtest {

bool moveIntoProcessHome()
{
    if (std::getenv(kMovedMark))
        return false;  // a process a test started: it shares the test's home
    const char* home = std::getenv("HOME");
    if (!home || !std::strstr(home, "/test-home/"))
        return false;  // not run by the build's tests: leave the user's folders alone
    std::random_device rd;
    const fs::path dir = fs::path(home) / "proc" /
                         ("p" + std::to_string(::getpid()) + "-" + std::to_string(rd() & 0xFFFFFF));
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (!makeFolder(dir, 0755))
        return false;
    struct Sub {
        const char* var;
        const char* name;
        mode_t mode;
    };
    static const Sub subs[] = {{"XDG_CONFIG_HOME", "config", 0755}, {"XDG_DATA_HOME", "data", 0755},
                               {"XDG_CACHE_HOME", "cache", 0755},   {"XDG_RUNTIME_DIR", "runtime", 0700},
                               {"TMPDIR", "tmp", 0755}};
    for (const Sub& s : subs)
        if (!makeFolder(dir / s.name, s.mode)) {
            fs::remove_all(dir, ec);
            return false;
        }
    startEnvironment().push_back(std::string("HOME=") + home);
    for (const Sub& s : subs)
        if (const char* v = std::getenv(s.var))
            startEnvironment().push_back(std::string(s.var) + "=" + v);
    ::setenv("HOME", dir.c_str(), 1);
    for (const Sub& s : subs)
        if (std::getenv(s.var))  // only the variables the test's environment gave
            ::setenv(s.var, (dir / s.name).c_str(), 1);
    ::setenv(kMovedMark, dir.c_str(), 1);
    movedHome() = dir.string();
    ownerPid = ::getpid();
    std::atexit(removeMovedHome);
    return true;
}

void shareHomeWithChildren(const std::string& home)
{
    ::setenv(kMovedMark, home.c_str(), 1);
}

const std::string& processHome()
{
    return movedHome();
}

std::vector<std::string> commandAsStartedByTheTests(const std::vector<std::string>& argv)
{
    std::vector<std::string> cmd{"/usr/bin/env", "-u", kMovedMark};
    cmd.insert(cmd.end(), startEnvironment().begin(), startEnvironment().end());
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

} // namespace kdtest

// Runs before the static objects of the test program (which may read the
// environment) are made; the linker keeps this file through the anchor below.
extern "C" {
int kd_test_process_home_anchor = 0;
}
__attribute__((constructor(101))) static void kdMoveIntoProcessHome()
{
    kdtest::moveIntoProcessHome();
}

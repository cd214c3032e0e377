#include "platform/urlOpener.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kv {

namespace {
std::atomic<UrlOpener*> installed{nullptr};

SystemUrlOpener& systemOpener()
{
    static SystemUrlOpener* o = new SystemUrlOpener;
    return *o;
}
} // namespace

UrlOpener& UrlOpener::current()
{
    UrlOpener* o = installed.load();
    return o ? *o : systemOpener();
}

UrlOpener* UrlOpener::setCurrent(UrlOpener* opener)
{
    UrlOpener* old = installed.exchange(opener);
    return old ? old : &systemOpener();
}

int SystemUrlOpener::openUrl(const std::string& url, std::string* error)
{
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        if (error)
            *error = std::string("Could not start xdg-open: ") + std::strerror(rc);
        return 256;
    }
    // Reap the opener when it ends, without making the caller wait for the browser.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

} // namespace kv

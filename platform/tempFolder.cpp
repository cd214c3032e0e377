#include "platform/tempFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

// Makes dir (mode 0700) when missing; true when it exists as a directory afterwards.
bool makeDirectory(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string cacheHome()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    std::string h = (home && home[0] == '/') ? home : "";
    if (h.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
            h = pw->pw_dir;
    }
    if (h.empty())
        return {};
    return h + "/.cache";
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace

std::string userDesktopFolder(bool make)
{
    const std::string home = homeFolder();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs = (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::string desktop = home + "/Desktop";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0)
            v = home + v.substr(5);
        if (!v.empty() && v.front() == '/')
            desktop = v;
    }
    if (make)
        ::mkdir(desktop.c_str(), 0777);
    return desktop;
}

std::string userDataFolder(const std::string& name)
{
    std::string data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        data = x;
    else if (const std::string home = homeFolder(); !home.empty())
        data = home + "/.local/share";
    if (data.empty() || name.empty() || name.find('/') != std::string::npos) {
        errno = ENOENT;
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    const std::string app = data + "/Kelv Desk", dir = app + "/" + name;
    for (const std::string& d : {app, dir}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        struct stat st;
        if (::lstat(d.c_str(), &st) != 0)
            return {};
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            errno = EACCES;
            return {};
        }
    }
    return dir;
}

std::string userCacheFolder()
{
    const std::string cache = cacheHome();
    if (cache.empty()) {
        errno = ENOENT;
        return {};
    }
    const std::string app = cache + "/Kelv Desk";
    if (!makeDirectory(cache) || !makeDirectory(app))
        return {};
    return app;
}

std::string userTemporaryFolder()
{
    std::string cache = cacheHome();
    if (cache.empty()) {
        errno = ENOENT;
        return {};
    }
    // The parents may be shared with other programs: make them if missing, leave their modes alone.
    std::string app = cache + "/Kelv Desk";
    std::string dir = app + "/tmp";
    if (!makeDirectory(cache) || !makeDirectory(app) || !makeDirectory(dir))
        return {};
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return {};
    }
    return dir;
}

std::string processName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
        return name;
    return "kelvdesk";
}

std::string newUUIDString()
{
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t r = ::getrandom(b + got, sizeof b - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // No kernel randomness: fall back to the standard library's device.
            std::random_device rd;
            for (; got < sizeof b; ++got)
                b[got] = static_cast<unsigned char>(rd());
            break;
        }
        got += std::size_t(r);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

int createUniqueTemporaryFile(const std::string& stem, const std::string& extension, std::string* path)
{
    const std::string folder = userTemporaryFolder();
    if (folder.empty())
        return -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string p = folder + "/" + processName() + " " + stem + " " + newUUIDString() + extension;
        const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            if (path)
                *path = p;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

std::string createUniqueTemporaryFolder(const std::string& stem)
{
    const std::string folder = userTemporaryFolder();
    if (folder.empty())
        return {};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string p = folder + "/" + processName() + " " + stem + " " + newUUIDString();
        if (::mkdir(p.c_str(), 0700) == 0)
            return p;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace {

// The marks this process holds, by folder: their paths; the descriptors stay
// open (and locked) until the process ends.
std::mutex marksLock;
std::map<std::string, std::string>& heldMarks()
{
    static std::map<std::string, std::string> marks;
    return marks;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string markStart(const std::string& prefix)
{
    return "." + prefix + " run ";
}

} // namespace

bool markRunning(const std::string& folder, const std::string& prefix)
{
    if (folder.empty() || prefix.empty())
        return false;
    const std::lock_guard<std::mutex> hold(marksLock);
    if (heldMarks().count(folder))
        return true;
    // Made under a name of its own and locked before it takes the name that
    // others look for, so that no one finds it unlocked.
    const std::string base = folder + "/" + markStart(prefix) + newUUIDString();
    const std::string making = base + ".new", mark = base + ".lock";
    const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), mark.c_str()) != 0) {
        ::unlink(making.c_str());
        ::close(fd);
        return false;
    }
    heldMarks()[folder] = mark;  // fd stays open: the lock lasts as long as the process
    return true;
}

bool otherRunMarked(const std::string& folder, const std::string& prefix)
{
    if (folder.empty() || prefix.empty())
        return false;
    std::string own;
    {
        const std::lock_guard<std::mutex> hold(marksLock);
        const auto it = heldMarks().find(folder);
        if (it != heldMarks().end())
            own = it->second;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return false;
    const std::string start = markStart(prefix);
    std::vector<std::string> marks;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind(start, 0) == 0 && endsWith(n, ".lock"))
            marks.push_back(folder + "/" + n);
    }
    ::closedir(d);
    bool running = false;
    for (const std::string& m : marks) {
        if (m == own)
            continue;
        const int fd = ::open(m.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(m.c_str());  // its run ended
            else if (errno == EWOULDBLOCK)
                running = true;
        }
        ::close(fd);
    }
    return running;
}

} // namespace kv

#include "platform/urlOpener.h"
#include "platform/programLauncher.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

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

namespace {

// The URL safe inside an HTML attribute and a script's string alike: the
// characters that would end or change either are percent-encoded.
std::string escapedForPage(const std::string& url)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' || b < 0x20 || b == 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string redirectPageTo(const std::string& url)
{
    // The browser is handed this page without an anchor; it goes on at once to
    // the page at its anchor, by its refresh and by its script, and offers the
    // link should both be turned off.
    const std::string u = escapedForPage(url);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" + u + "\">\n"
           "<script>location.replace(\"" + u + "\");</script>\n"
           "<title>Kelv Desk</title></head>\n"
           "<body><p><a href=\"" + u + "\">" + u + "</a></p></body></html>\n";
}

std::string addressKeepingAnchor(const std::string& url)
{
    // Openers that turn a file URL into a path (xdg-open without a named
    // desktop) drop its anchor; a page of the user's temporary folder that goes
    // on to the anchored URL keeps it on every road. Without an anchor, or when
    // that page cannot be written, the URL goes as it is.
    if (url.rfind("file://", 0) != 0 || url.find('#') == std::string::npos)
        return url;
    std::string path;
    const int fd = createUniqueTemporaryFile("help", ".html", &path);
    if (fd < 0)
        return url;
    const std::string page = redirectPageTo(url);
    std::size_t done = 0;
    while (done < page.size()) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    const bool whole = ::close(fd) == 0 && done == page.size();
    if (!whole) {
        ::unlink(path.c_str());
        return url;
    }
    return "file://" + percentEncodePath(path);
}

int SystemUrlOpener::openUrl(const std::string& url, std::string* error)
{
    long pid = 0;
    if (const int st = spawnProgram("xdg-open", {addressKeepingAnchor(url)}, &pid, error))
        return st;
    // xdg-open that finds no program for the address says so on standard
    // error only and ends at once with status 3 (4: the program it found
    // failed); one that hands it on ends with 0 or stays with a browser it
    // runs. A second tells them apart; the child is reaped when it ends.
    std::optional<int> status;
    for (int i = 0; i < 100 && !(status = waitProgram(pid, false)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!status) {
        std::thread([pid] { waitProgram(pid, true); }).detach();
        return 0;
    }
    if (*status == 0)
        return 0;
    if (error)
        *error = *status == 3 ? "No web browser or other program that opens \"" + url + "\" is installed."
                              : "\"" + url + "\" could not be opened: the program that opens it failed (xdg-open status " +
                                    std::to_string(*status) + ").";
    return 256;
}

} // namespace kv

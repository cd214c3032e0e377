#pragma once
// Opening a URL (a page of the built-in manual) in the desktop's browser. The
// URL is handed over as one argument, never through a shell. The Qt application
// installs its own opener (QDesktopServices); without it the system opener runs
// xdg-open. Tests install a recording opener.
#include <string>

namespace kv {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // 0 when the URL was handed to the browser; otherwise 256, with the reason in
    // *error when there is one.
    virtual int openUrl(const std::string& url, std::string* error) = 0;

    static UrlOpener& current();
    // Installs opener (kept by the caller; null restores the system's); answers the previous one.
    static UrlOpener* setCurrent(UrlOpener* opener);
};

// The address to hand a browser for url: url itself unless it is a file URL
// with an anchor ("file:///...page.html#section"); for one, the file URL of a page written to the user's
// temporary folder that goes on at once to url, since xdg-open on a desktop it
// does not know turns a file URL into a path and drops the anchor. url itself
// when that page cannot be written.
std::string addressKeepingAnchor(const std::string& url);
// The text of that page: a refresh and a script that go on to url, and a link to it.
std::string redirectPageTo(const std::string& url);

// Starts "xdg-open <url>" (argument vector, no shell) with the address that
// keeps url's anchor, and does not wait for it.
class SystemUrlOpener : public UrlOpener {
public:
    int openUrl(const std::string& url, std::string* error) override;
};

} // namespace kv

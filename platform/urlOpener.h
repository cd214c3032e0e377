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

// Starts "xdg-open <url>" (argument vector, no shell) and does not wait for it.
class SystemUrlOpener : public UrlOpener {
public:
    int openUrl(const std::string& url, std::string* error) override;
};

} // namespace kv

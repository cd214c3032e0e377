#pragma once
// Alerts and the browser on Qt: QMessageBox for the alert host (modal, or
// window-modal as a sheet) and QDesktopServices for opening URLs.
#include "platform/alertHost.h"
#include "platform/urlOpener.h"

namespace kv::qt {

class QtAlertHost : public kv::AlertHost {
public:
    void beep() override;
    long runModal(const kv::AlertRequest& alert) override;
    void beginSheet(const kv::AlertRequest& alert, host::Window* window, std::function<void(long)> completion) override;
};

class QtUrlOpener : public kv::UrlOpener {
public:
    int openUrl(const std::string& url, std::string* error) override;
};

// Installs both for the running QApplication (once; later calls do nothing).
void installQtAlertHost();

} // namespace kv::qt

#pragma once
// Alerts and the browser on Qt: QMessageBox for the alert host (modal, or
// window-modal as a sheet) and QDesktopServices for opening URLs; the
// program's one-line text question.
#include <optional>
#include <string>

#include <QString>

#include "platform/alertHost.h"
#include "platform/urlOpener.h"

class QWidget;

namespace kv::qt {

class QtAlertHost : public kv::AlertHost {
public:
    void beep() override;
    long runModal(const kv::AlertRequest& alert) override;
    void beginSheet(const kv::AlertRequest& alert, host::Window* window, std::function<void(long)> completion) override;
};

// Installs the alert host for the running QApplication, and the system's URL
// opener: made once, made current again by a later call when another took
// their place meanwhile.
void installQtAlertHost();

// A prompt as the dialog shows it: its line breaks ("\r", as the program
// writes them, or "\r\n") become "\n".
QString promptText(const std::string& prompt);
// The program's text dialog: the prompt above a field holding the proposed
// text, with OK and Cancel; the answer, none when cancelled.
std::optional<std::string> askText(QWidget* parent, const QString& title, const std::string& prompt,
                                   const std::string& text);

} // namespace kv::qt

#pragma once
// Files dropped on a window of the program that takes no drop of its own are
// opened as documents, as files handed over by the system are. Installed on
// the application object as an event filter.
#include <QObject>

#include <functional>
#include <string>

class FileDropOpener : public QObject {
public:
    explicit FileDropOpener(std::function<void(const std::string&)> open) : open_(std::move(open)) {}

    // Shows the window as taking drops; takes a drop of local files and opens them.
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    std::function<void(const std::string&)> open_;
};

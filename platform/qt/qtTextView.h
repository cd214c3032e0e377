#pragma once
// The text view of the host interfaces on a QTextEdit. Appends from other
// threads are gathered and handed to the main thread in one queued call; an
// append on the main thread first takes in what is waiting, so the order of all
// appends is the order in which they were made.
#include <QPointer>
#include <QTextEdit>

#include <memory>
#include <mutex>
#include <string>

#include "platform/host.h"
#include "platform/textView.h"

namespace kv::qt {

class QtTextView final : public host::TextView {
public:
    // The edit is owned by its widget tree, not by the view.
    explicit QtTextView(QTextEdit* edit);
    ~QtTextView() override;

    void appendText(std::string_view text) override;
    void setString(std::string_view text) override;
    std::string string() const override;
    std::string selectedString() const override;
    int print() override;
    int writePdf(const std::string& path) override;

    QTextEdit* edit() const { return edit_; }

private:
    void flush() const; // main thread: appends what other threads left waiting
    void insertAtEnd(const QString& text) const;

    QPointer<QTextEdit> edit_;
    mutable std::mutex lock_;
    mutable std::string waiting_;
    mutable bool scheduled_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace kv::qt

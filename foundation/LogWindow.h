#pragma once
// The program's log: the one application-wide text window into which every
// part of the program writes results, reports and diagnostics. It is the sink
// of foundation/log.h, so text written there from any thread ends here, in order.
//
// Among several running copies one is primary and owns the visible log; a
// secondary copy forwards its text ("log_append") and its requests to show the
// log ("log_showWindow") to the primary over the application channel and keeps
// its own window hidden. Whether this copy is secondary is asked anew on every
// append and show, through the instance link the application delegate gives.
#include <cstdarg>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/MyTextEditWindow.h"
#include "foundation/log.h"

class DistributedNotification;

class LogWindow : public MyTextEditWindow, private kv::log::Sink {
public:
    // What the application delegate tells the log about the running copies.
    class InstanceLink {
    public:
        virtual ~InstanceLink() = default;
        // The primary copy's messenger identity; empty while this copy is the
        // primary one or runs alone.
        virtual std::string primaryUniqueID() = 0;
        // The messenger of the application channel (none: nothing is forwarded).
        virtual DistributedNotification* distributedNotification() = 0;
    };

    static constexpr const char* kDefaultFile = "Kelv Desk Log.rtfd";
    static constexpr const char* kTextFile = "Kelv Desk Log.txt";

    // Becomes the process's log (the sink of foundation/log.h); the file is preset
    // to "Kelv Desk Log.rtfd".
    LogWindow();
    ~LogWindow() override;

    // The process's log window, none before it is made.
    static LogWindow* shared();

    void setInstanceLink(InstanceLink* link) { link_ = link; }
    InstanceLink* instanceLink() const { return link_; }
    // The view that shows the log (main thread); the text so far moves in, while
    // no text is written.
    void setTextView(std::unique_ptr<kv::host::TextView> view) override;

    // Any thread: in a secondary copy hides the local window and posts "log_append"
    // {"string": text} to the primary; otherwise appends a non-empty text.
    void appendText(std::string_view text) override;
    // In a secondary copy showing posts "log_showWindow" to the primary and keeps
    // the local window hidden; otherwise shows or hides the window.
    void setVisible(bool show) override;
    // Shows this copy's own window, also in a secondary copy: the window a copy
    // with nothing else to show keeps, so that the user can reach it (main thread).
    void showHere() { MyTextEditWindow::setVisible(true); }

    // Writing with the show flag: when true the log is shown and brought to the
    // front first. printf formats into at most 20000 bytes.
    void printCString(bool show, const char* text) { kv::log::printCString(show, text); }
    void printf(bool show, const char* format, ...) __attribute__((format(printf, 3, 4)));
    template <class... Args>
    void printFormat(bool show, kv::FormatString format, const Args&... args)
    {
        kv::log::printFormat(show, format, args...);
    }

    // Whether this copy is secondary now (its text goes to the primary copy).
    bool forwardsToPrimary() { return !primary().empty(); }
    // The text this copy wrote into its own log since the last mark, and the
    // mark: the preference file merges it into a log that another copy wrote.
    std::string appendedSinceMark();
    void markAppended();

    // Replacing or emptying the whole text (main thread, as MyTextEdit's).
    void setText(const char* bytes, std::int64_t count);
    void clear() override;

    kvStatus askSaveOnClose(bool) override { return 0; } // the log never asks
    void requestClose() override;
    bool canClose() override { return true; }

    // Messages: the Save and text-file export commands (through a save panel
    // proposing "Kelv Desk Log.txt" while the log's file has no location or the
    // default name; a name ending in ".rtfd" gets the RTFD package, any other
    // plain text), the text for the Excel export (its selection, or the whole text), the log's
    // bold Window-menu entry.
    int message(messageT* m) override;

private:
    void write(std::string_view text) override;
    void show(bool visible) override { setVisible(visible); }
    void bringForward() override;

    void forward(const char* message, std::string_view text, bool withText);
    // A secondary copy hides its own window, except when it is the copy's last
    // visible window: every running copy keeps one the user can reach.
    void hideHere();
    kvStatus saveThroughPanel(bool asText);
    // The primary's identity while this copy is secondary, else empty.
    std::string primary();

    // Runs job on the main thread: at once there, else queued (dropped if the log is gone by then).
    void onMainThread(std::function<void()> job);

    // Whether the text ends a line (or is empty). Read and set under the log's
    // lock, with every write, so that no writer has to read the view for it.
    bool endsLine_ = true;

    InstanceLink* link_ = nullptr;
    std::mutex appendedLock_;
    std::string appended_;
    kv::log::Sink* previousSink_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

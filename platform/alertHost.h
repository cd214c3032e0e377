#pragma once
// The host side of alerts: what the program's one alert function (showAlert)
// asks of the user interface. The Qt host shows a message box; without a display
// (tests, batch runs) the headless host writes the message to standard error and
// keeps a record that tests read and answer.
//
// A host with a user interface is called on the main thread only; showAlert
// moves a request from a worker thread there and makes the worker wait.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kv::host {
class Window;
}

namespace kv {

// Responses as the platform numbers them: the first button, the second.
inline constexpr long kAlertFirstButtonReturn = 1000;
inline constexpr long kAlertSecondButtonReturn = 1001;

struct AlertRequest {
    int style = 1;            // 0 warning, 1 informational, 2 critical
    std::string message;      // the message text (there is no informative text)
    std::string title;        // the window title; empty: the program's name
    // Empty: the single default button. Otherwise a button "Ok" and then one with this title.
    std::string secondButton;
    // Non-empty: these buttons in this order instead (the first the default);
    // the i-th answers kAlertFirstButtonReturn + i.
    std::vector<std::string> buttons;
    // Seconds within which the user is to answer; past them the first button
    // answers. 0: the alert waits for its answer.
    double answerWithin = 0;
    // Empty: no help button. Otherwise help() runs when the help button is pressed;
    // the host keeps the request (and so what help() holds) alive while the alert is shown.
    std::string helpPage;
    std::function<void()> help;
};

class AlertHost {
public:
    virtual ~AlertHost() = default;
    // One system beep.
    virtual void beep() = 0;
    // Shows the alert modally and answers the response (1000, 1001, ...).
    virtual long runModal(const AlertRequest& alert) = 0;
    // Begins the alert as a sheet on window and returns at once; completion receives
    // the response when the user answers.
    virtual void beginSheet(const AlertRequest& alert, host::Window* window, std::function<void(long)> completion) = 0;
    // Whether the host must be called on the main thread (a user interface). A host
    // without one is called on the asking thread, so a batch run whose main thread
    // waits for a worker cannot hang on that worker's alert.
    virtual bool needsMainThread() const { return true; }

    // The host in use: the headless one unless the application installed another.
    static AlertHost& current();
    // Installs host (kept by the caller; null restores the headless one); answers the previous one.
    static AlertHost* setCurrent(AlertHost* host);
};

// Writes each alert to standard error ("Alert: <message>") and records it. Modal
// alerts answer the responses queued with pushResponse, first in first out, and
// the first button when none is queued; sheets wait until finishSheet answers them.
class HeadlessAlertHost : public AlertHost {
public:
    struct Record {
        AlertRequest request;
        bool sheet = false;
        host::Window* window = nullptr;
        std::function<void(long)> completion;
        long response = 0;  // the answer a modal alert returned
    };

    void beep() override;
    long runModal(const AlertRequest& alert) override;
    void beginSheet(const AlertRequest& alert, host::Window* window, std::function<void(long)> completion) override;
    bool needsMainThread() const override;
    // Tests that check the main-thread hand-over make the headless host behave like a
    // user interface (off by default).
    void setNeedsMainThread(bool needs);

    void pushResponse(long response);
    std::vector<Record> records() const;
    int beeps() const;
    void clear();
    // Presses the help button of the i-th alert; false when it has none.
    bool pressHelp(std::size_t i);
    // Answers the sheet of the i-th alert; false when it is not a pending sheet.
    bool finishSheet(std::size_t i, long response);
    // Whether standard error gets the alerts (on by default).
    void setEcho(bool echo);

    // The process's headless host (the default current one).
    static HeadlessAlertHost& shared();

private:
    mutable std::mutex lock_;
    std::vector<Record> records_;
    std::vector<long> responses_;
    int beeps_ = 0;
    bool echo_ = true;
    bool needsMainThread_ = false;
};

} // namespace kv

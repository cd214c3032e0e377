#pragma once
// The progress window of a long job: the fraction done, the message, and the
// user's abort. The job reports from its worker thread and polls aborted()
// between steps; the window itself belongs to the host that the application
// installs. Without one (tests, batch runs) a job still has its record, so its
// abort can be asked for, but nothing is shown.
//
// Two ways of running a job:
//  - begin() opens the window for a job that runs on the background queue and
//    ends later; the job calls finish() (any thread) when it is done;
//  - runWaiting() runs the work on a worker while the calling main thread
//    waits without using the processor, the window shown with its abort, and
//    answers the work's status. A host without a user interface runs the work
//    on the calling thread;
//  - beginStepped() is for a job that the main thread runs itself, step by
//    step, because what it draws belongs to the main thread: between steps the
//    job calls pass(), which lets the program handle what has arrived (repaints,
//    the scripting bus, the window's abort) while the window, once shown, keeps
//    the user's input from the program's other windows; the job calls finish()
//    when it is done.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kv {

class JobProgress {
public:
    explicit JobProgress(std::string message) : message_(std::move(message)) {}
    virtual ~JobProgress() = default;

    const std::string& message() const { return message_; }
    // The fraction done, 0 to 1 (values outside are clamped); any thread.
    void setFraction(double f);
    double fraction() const { return fraction_.load(); }
    // True once the user pressed abort, or while Ctrl+. or Esc is held.
    bool aborted() const;
    void abort() { aborted_.store(true); }
    // The job has ended: the window closes. Any thread; once is enough.
    void finish();
    bool finished() const { return finished_.load(); }
    // Between the steps of a job of beginStepped(), on the main thread: handles
    // the events that have arrived. Does nothing without a window.
    virtual void pass() {}

protected:
    // Called once, on the thread that finished the job.
    virtual void onFinish() {}

private:
    std::string message_;
    std::atomic<double> fraction_{0};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> finished_{false};
};

class JobProgressHost {
public:
    virtual ~JobProgressHost() = default;
    // The record of a job that goes on in the background; its window opens
    // when the job has lasted about a second.
    virtual std::shared_ptr<JobProgress> begin(const std::string& message);
    // Runs work while the caller waits (see above); answers its status.
    virtual int runWaiting(const std::string& message, const std::function<int(JobProgress&)>& work);
    // The record of a job the main thread runs in steps (see above); its window
    // opens, modal, when the job has lasted about a second.
    virtual std::shared_ptr<JobProgress> beginStepped(const std::string& message);
    // Whether a job of runWaiting() waits in its window: its caller waits on
    // the main thread, so the program cannot end under it.
    virtual bool jobWaits() { return false; }
    // Runs then at once when no job waits; otherwise every waiting job is
    // aborted as its abort button does, and then runs once the last of them has
    // ended (its worker done and cleaned up) and the code that ran it has
    // returned to the event loop (Quit asked meanwhile).
    virtual void afterJobsEnd(std::function<void()> then)
    {
        if (then)
            then();
    }

    // The host in use: the one without a window unless the application installed another.
    static JobProgressHost& current();
    // Installs host (kept by the caller; null restores the plain one); answers the previous one.
    static JobProgressHost* setCurrent(JobProgressHost* host);
};

} // namespace kv

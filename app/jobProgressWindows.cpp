#include "app/jobProgressWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/ProgressPanel.h"
#include "platform/dispatch.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtHost.h"

namespace {

int showDelayMs = 1000;
QList<QPointer<QWidget>> windows;

bool isUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ShortcutOverride: return true;
    default: return false;
    }
}

// The user's input while a job the main thread waits for has not shown its
// window yet: the windows under the job must not act while it runs, so the
// input waits. Once the window shows it goes (the modal window would let it
// reach no window); when the job ends first it is handed on as it came. The
// Quit goes through at once: a quit asked meanwhile aborts the job and goes
// on once the job has ended, whether the window has shown or not.
class InputHeldBack : public QObject {
public:
    InputHeldBack() { qApp->installEventFilter(this); }
    ~InputHeldBack() override { qApp->removeEventFilter(this); }
    // The window shows: what waited is dropped.
    void drop() { held_.clear(); }
    // The job ended before its window showed: what waited is handed on.
    void handOn()
    {
        qApp->removeEventFilter(this);
        for (auto& [receiver, event] : held_)
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        held_.clear();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!isUserInput(e->type()))
            return false;
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)
            if (auto* h = dynamic_cast<kv::qt::QtHost*>(kv::host::host()))
                if (kv::host::MenuItem* item = h->menuItemForKey(*static_cast<QKeyEvent*>(e));
                    item && item->action() == "terminate:")
                    return false;
        if (e->spontaneous() && e->type() != QEvent::ShortcutOverride)
            held_.emplace_back(QPointer<QObject>(o), std::unique_ptr<QEvent>(e->clone()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

// The main thread's side of one job: the panel, shown after the delay, its bar
// following the job, closed (and this deleted) once the job has finished.
class Watcher : public QObject {
public:
    Watcher(std::shared_ptr<kv::JobProgress> job, bool modal) : job_(std::move(job)), modal_(modal)
    {
        if (modal_)
            held_ = std::make_unique<InputHeldBack>();
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(100);
        poll();
    }
    ~Watcher() override
    {
        if (held_)
            held_->handOn();
        if (panel_.host) {
            windows.removeAll(QPointer<QWidget>(panel_.host.data()));
            panel_.host->close();
        }
    }
    bool shown() const { return panel_.host && panel_.host->isVisible(); }

    void poll()
    {
        if (job_->finished()) {
            timer_.stop();
            deleteLater();
            return;
        }
        if (!panel_.host && clock_.elapsed() >= showDelayMs) {
            if (held_) {
                held_->drop();
                held_.reset();
            }
            show();
        }
        if (panel_.bar)
            panel_.bar->setValue(int(job_->fraction() * 1000 + 0.5));
    }

private:
    void show()
    {
        const QString message = QString::fromStdString(job_->message());
        panel_.make(nullptr, &message, true);
        panel_.host->setWindowTitle(QStringLiteral("Progress"));
        auto* abort = new QPushButton(QStringLiteral("abort"), panel_.host);
        const QRect bar = panel_.bar->geometry();
        abort->setGeometry(bar.right() + 1 + 30, bar.center().y() - 10, 70, 20);
        std::weak_ptr<kv::JobProgress> weak = job_;
        QObject::connect(abort, &QPushButton::clicked, abort, [weak, abort] {
            if (auto j = weak.lock())
                j->abort();
            abort->setEnabled(false);
        });
        const QRect frame = panel_.host->geometry();
        panel_.host->resize(std::max(frame.width(), abort->geometry().right() + 1 + 20), frame.height());
        if (modal_)
            panel_.host->setWindowModality(Qt::ApplicationModal);
        panel_.host->show();
        panel_.host->raise();
        panel_.shown = 1;
        windows.append(QPointer<QWidget>(panel_.host.data()));
    }

    std::shared_ptr<kv::JobProgress> job_;
    bool modal_;
    std::unique_ptr<InputHeldBack> held_;  // until the window shows
    ProgressPanel panel_;
    QTimer timer_;
    QElapsedTimer clock_;
};

void jobEnded(const kv::JobProgress* job);

// A job the main thread runs in steps. Between steps the events that have
// arrived are handled: the user's input waits until the window shows, and the
// modal window then takes it from the other windows. Its caller waits for it
// on the main thread as runWaiting's does: a quit asked meanwhile aborts it.
class SteppedJob : public kv::JobProgress {
public:
    using kv::JobProgress::JobProgress;
    void watch(Watcher* watcher) { watcher_ = watcher; }
    void pass() override
    {
        if (!watcher_)
            return;
        watcher_->poll();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

protected:
    void onFinish() override
    {
        delete watcher_.data();  // the window closes with the job
        jobEnded(this);
    }

private:
    QPointer<Watcher> watcher_;
};

// The jobs whose callers wait (of runWaiting() and stepped ones), innermost
// last, and what runs once the last of them has ended.
std::vector<std::weak_ptr<kv::JobProgress>> waitingJobs;
std::vector<std::function<void()>> afterJobs;

// A job waits for as long as its caller does. When the last one has ended,
// what was to run after the jobs is queued: it runs once the code that ran the
// job has returned to the event loop.
void jobEnded(const kv::JobProgress* job)
{
    const auto before = waitingJobs.size();
    waitingJobs.erase(std::remove_if(waitingJobs.begin(), waitingJobs.end(),
                                     [job](const std::weak_ptr<kv::JobProgress>& w) {
                                         const auto j = w.lock();
                                         return !j || j.get() == job;
                                     }),
                      waitingJobs.end());
    if (waitingJobs.size() == before || !waitingJobs.empty())
        return;
    std::vector<std::function<void()>> jobs;
    jobs.swap(afterJobs);
    for (auto& then : jobs)
        kv::dispatch::async(std::move(then));
}

class JobWaiting {
public:
    explicit JobWaiting(const std::shared_ptr<kv::JobProgress>& job) : job_(job.get()) { waitingJobs.push_back(job); }
    ~JobWaiting() { jobEnded(job_); }
    JobWaiting(const JobWaiting&) = delete;
    JobWaiting& operator=(const JobWaiting&) = delete;

private:
    const kv::JobProgress* job_;
};

bool haveWindows()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && kv::dispatch::isMainThread();
}

class JobProgressWindows : public kv::JobProgressHost {
public:
    std::shared_ptr<kv::JobProgress> begin(const std::string& message) override
    {
        auto job = std::make_shared<kv::JobProgress>(message);
        if (haveWindows())
            new Watcher(job, false);
        return job;
    }

    std::shared_ptr<kv::JobProgress> beginStepped(const std::string& message) override
    {
        auto job = std::make_shared<SteppedJob>(message);
        if (haveWindows()) {
            waitingJobs.push_back(job);
            job->watch(new Watcher(job, true));
        }
        return job;
    }

    int runWaiting(const std::string& message, const std::function<int(kv::JobProgress&)>& work) override
    {
        if (!haveWindows())
            return kv::JobProgressHost::runWaiting(message, work);
        auto job = std::make_shared<kv::JobProgress>(message);
        const JobWaiting waiting(job);
        QPointer<Watcher> watcher = new Watcher(job, true);
        QEventLoop loop;
        QPointer<QEventLoop> guard(&loop);
        int status = 0;
        bool done = false;
        kv::dispatch::globalAsync([job, &work, &status, &done, guard] {
            const int st = work(*job);
            kv::dispatch::async([job, st, &status, &done, guard] {
                status = st;
                done = true;
                job->finish();
                if (guard)
                    guard->quit();
            });
        });
        // Until the window shows, the user's input waits (the watcher holds
        // it); then the modal window takes it.
        if (!done)
            loop.exec();
        delete watcher.data();  // the window closes with the job
        return status;
    }

    bool jobWaits() override
    {
        return std::any_of(waitingJobs.begin(), waitingJobs.end(), [](const auto& w) { return !w.expired(); });
    }

    void afterJobsEnd(std::function<void()> then) override
    {
        waitingJobs.erase(std::remove_if(waitingJobs.begin(), waitingJobs.end(),
                                         [](const std::weak_ptr<kv::JobProgress>& w) { return w.expired(); }),
                          waitingJobs.end());
        if (waitingJobs.empty()) {
            kv::JobProgressHost::afterJobsEnd(std::move(then));
            return;
        }
        for (const auto& w : waitingJobs)
            if (const auto job = w.lock())
                job->abort();
        if (then)
            afterJobs.push_back(std::move(then));
    }
};

} // namespace

void installJobProgressWindows()
{
    static JobProgressWindows* host = nullptr;
    if (!host)
        host = new JobProgressWindows;
    kv::JobProgressHost::setCurrent(host); // again when another took its place meanwhile
}

namespace jobprogress {

QList<QWidget*> openWindows()
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& w : windows)
        if (w && w->isVisible())
            out.append(w.data());
    return out;
}

void setShowDelay(int milliseconds)
{
    showDelayMs = milliseconds;
}

} // namespace jobprogress

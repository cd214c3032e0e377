// Two running copies of the program on one private session bus.
//
//   instancePeer --copy      one copy: a headless log window, the application
//                            channel on the D-Bus instance bus and the delegate's
//                            primary/secondary rules; driven by lines on stdin.
//   instancePeer --scenario  starts two copies and checks that the second becomes
//                            secondary, that its log lines reach the first as
//                            "log_append" messages, and that "releasing" from the
//                            first makes it primary again. Exit status 0 when all hold.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/DistributedNotification.h"
#include "foundation/LogWindow.h"
#include "platform/dispatch.h"
#include "platform/qt/InstanceBusDBus.h"
#include "platform/testing/childProcess.h"

namespace {

// Both copies must use the same name, or neither would hear the other.
const char* kChannel = "kelvdesk_test_app";

// The application delegate's part in the conversation between copies.
class Delegate : public messageReceiverT, public LogWindow::InstanceLink {
public:
    // The channel gets this object as its receiver, so what arrives on it comes to message()
    // below.
    explicit Delegate(LogWindow& log) : log_(log), channel_(this, kChannel) {}
    std::string primaryUniqueID() override
    {
        const std::string* id = primaryApp_.get("uniqueID").asString();
        return id ? *id : std::string();
    }
    DistributedNotification* distributedNotification() override { return &channel_; }
    // primaryApp_ doubles as the role: null means this copy is primary. "IamPrimaryApp" sets it
    // and "releasing" from that same sender clears it.
    bool secondary() const { return !primaryApp_.isNull(); }

    // Stores the sender's "from" under "uniqueID", which is what "releasing" later compares with
    // its own "from". Changing one key without the other would leave a secondary stuck in its
    // role.
    static kv::Value senderDict(const kv::Value& info)
    {
        kv::Value d = kv::Value::dictionary();
        d.set("uniqueID", info.get("from"));
        d.set("ipaddr", info.get("ipaddr"));
        d.set("portID", info.get("portID"));
        return d;
    }

    // The code is tested before objectRef is cast, because the pointer itself does not tell what
    // it points to. Unknown or missing message names answer statusNotHandled.
    int message(messageT* record) override
    {
        if (record->code != msgNotification || !record->objectRef)
            return statusNotHandled;
        auto& agent = *static_cast<DistributedNotification*>(record->objectRef);
        const kv::Value& info = record->object;
        const std::string* m = info.get("message").asString();
        if (!m)
            return statusNotHandled;
        // The scenario reads this through a pipe, so the line is flushed at once. Its reader skips
        // lines with another prefix, so these events do not disturb the replies it waits for.
        std::printf("EVENT %s\n", m->c_str());
        std::fflush(stdout);
        const kv::Value& from = info.get("from");
        if (*m == "applicationDidFinishLaunching") {
            // A copy that announces itself as primary found no other copy and needs no answer.
            if (info.get("IamPrimaryApp").boolValue())
                return statusOK;
            secondaryApps_.push_back(senderDict(info));
            if (const std::string* f = from.asString())
                agent.postMessage("IamPrimaryApp", *f, kv::Value());
        } else if (*m == "IamPrimaryApp") {
            // This is the reply to our own launch message: its sender becomes the primary and the
            // local log window is hidden.
            primaryApp_ = senderDict(info);
            log_.setVisible(false);
        } else if (*m == "releasing") {
            // Only the primary this copy follows can release it. When another copy leaves, the
            // role stays and just its entry in the list below goes.
            if (!primaryApp_.isNull() && primaryApp_.get("uniqueID") == from) {
                primaryApp_ = kv::Value();
                log_.setVisible(true);
            }
            for (auto it = secondaryApps_.begin(); it != secondaryApps_.end(); ++it)
                if (it->get("uniqueID") == from) {
                    // Erasing invalidates the iterator, so the loop must end here.
                    secondaryApps_.erase(it);
                    break;
                }
        } else if (*m == "log_append") {
            const std::string* s = info.get("string").asString();
            log_.appendText(s ? *s : std::string());
        } else if (*m == "log_showWindow") {
            log_.setVisible(true);
        } else {
            return statusNotHandled;
        }
        return statusOK;
    }

private:
    LogWindow& log_;
    DistributedNotification channel_;
    kv::Value primaryApp_;
    std::vector<kv::Value> secondaryApps_;
};

// A STATE reply has to stay on one line, so each newline in the log text is written as a backslash
// and an n.
std::string escaped(const std::string& s)
{
    std::string o;
    for (char c : s)
        o += c == '\n' ? std::string("\\n") : std::string(1, c);
    return o;
}

int runCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The queued connection makes a job run later from the event loop, even when it is handed over
    // on the main thread, so it never runs inside its caller.
    kv::dispatch::setMainQueueHost([](kv::dispatch::Job job) {
        QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    });
    kv::qt::InstanceBusDBus bus;
    if (!bus.connected()) {
        std::printf("NOBUS\n");
        return 2;
    }
    kv::setInstanceBus(&bus);
    LogWindow log;
    log.setVisible(true);
    Delegate delegate(log);
    log.setInstanceLink(&delegate);

    // Asked before the launch message goes out, since the answer decides what that message claims:
    // with another copy present IamPrimaryApp is false, and that copy replies.
    bool other = bus.otherCopyRunning("kelvdesk-test");
    kv::Value info = kv::Value::dictionary();
    info.set("ipaddr", "127.0.0.1");
    info.set("portID", -1);
    info.set("IamPrimaryApp", !other);
    // No recipient is named, because a new copy does not yet know the id of any other.
    delegate.distributedNotification()->postMessage("applicationDidFinishLaunching", {}, info);
    // Printed before the event loop starts, so "READY other" says only that another copy was
    // found. The change to secondary comes later, which is why the scenario then polls the state.
    std::printf("READY %s\n", other ? "other" : "first");
    std::fflush(stdout);

    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        // One read may bring half a line or several lines. The rest stays in pending between
        // calls, and the loop takes out each complete line.
        ssize_t n = ::read(0, buf, sizeof buf);
        // End of input or a read error ends the copy; the scenario's finish() relies on this by
        // closing the pipe.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, std::size_t(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("log ", 0) == 0) {
                // Splitting removed the newline, so it is put back for the log.
                log.appendText(line.substr(4) + "\n");
            } else if (line == "state") {
                std::printf("STATE %s %d %s\n", delegate.secondary() ? "secondary" : "primary",
                            int(log.isVisible()), escaped(log.text()).c_str());
            } else if (line == "quit") {
                // The message is posted first and the event loop runs for another 100 ms, giving
                // it time to leave before the process ends.
                delegate.distributedNotification()->postMessage("releasing");
                std::printf("BYE\n");
                QTimer::singleShot(100, &app, &QCoreApplication::quit);
            }
            std::fflush(stdout);
        }
    });
    int r = app.exec();
    // Withdrawn while bus still exists, so the global pointer does not outlast this function's
    // local object.
    kv::setInstanceBus(nullptr);
    return r;
}

// ---- the scenario ----

// A running copy under the scenario.
struct Child : kdtest::ChildProcess {
    bool start(const char* exe) { return ChildProcess::start({exe, "--copy"}); }
    // The next line that starts with prefix, skipping others; empty after the time.
    std::string expect(const std::string& prefix, int ms = 10000) { return ChildProcess::expect(prefix, ms); }
    // Asks for the state until it starts with want (the bus delivers asynchronously).
    std::string waitState(const std::string& want)
    {
        // Asks up to 100 times with 50 ms between, about five seconds plus the time of the
        // replies. After that the last state is returned, so that check() can show what was seen.
        std::string s;
        for (int i = 0; i < 100; ++i) {
            send("state");
            s = expect("STATE ");
            if (s.rfind(want, 0) == 0)
                return s;
            usleep(50000);
        }
        return s;
    }
    // Ends its input, on which the copy quits, and answers its exit status.
    int finish()
    {
        closeInput();
        return ChildProcess::finish(5000);
    }
};

// A failed check is counted and the scenario goes on, so one run reports every failed step; any
// failure makes the exit status 1.
int failures = 0;
void check(bool ok, const std::string& what, const std::string& got)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s (got: %s)\n", what.c_str(), got.c_str());
        ++failures;
    } else {
        std::fprintf(stderr, "ok: %s\n", what.c_str());
    }
}

int runScenario(const char* exe)
{
    Child a, b;
    if (!a.start(exe))
        return 1;
    std::string r = a.expect("READY");
    check(r == "READY first", "the first copy starts alone", r);
    if (r.empty() || r == "NOBUS")
        return 1;
    if (!b.start(exe))
        return 1;
    r = b.expect("READY");
    check(r == "READY other", "the second copy sees the first", r);

    // The reply holds the role, the log's visibility as 0 or 1, and the log text. With an empty
    // log it ends in the space after the digit.
    std::string s = b.waitState("STATE secondary");
    check(s.rfind("STATE secondary 0 ", 0) == 0, "the second copy becomes secondary, its log hidden", s);
    s = a.waitState("STATE primary");
    check(s.rfind("STATE primary 1 ", 0) == 0, "the first copy stays primary", s);

    b.send("log hello from the second copy");
    b.send("log line two");
    // The two lines travel as separate messages, so the wait is for the full text; a shorter
    // prefix could match after the first line alone.
    s = a.waitState("STATE primary 1 hello from the second copy\\nline two\\n");
    check(s == "STATE primary 1 hello from the second copy\\nline two\\n",
          "the secondary's log lines reach the primary's log, in order", s);
    // The bare prefix accepts the first reply. No longer wait is needed, as both lines have
    // already shown up in the first copy.
    s = b.waitState("STATE");
    check(s == "STATE secondary 0 ", "the secondary writes nothing locally", s);
    // Sent after the exact comparison above, which it would upset. It must also stay out of the
    // second copy, whose log is still expected to be empty after the release.
    a.send("log primary's own line");

    a.send("quit");
    r = a.expect("BYE");
    check(r == "BYE", "the first copy quits", r);
    s = b.waitState("STATE primary");
    check(s == "STATE primary 1 ", "\"releasing\" makes the second copy primary again, its log shown", s);
    b.send("log now written here");
    s = b.waitState("STATE primary 1 now");
    check(s == "STATE primary 1 now written here\\n", "the new primary writes its own log", s);
    b.send("quit");
    b.expect("BYE");
    a.finish();
    b.finish();
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--scenario") == 0) {
        // Tested up front to give a clear message. A copy started directly reports a missing bus
        // itself with NOBUS.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
            return 1;
        }
        return runScenario(argv[0]);
    }
    std::fprintf(stderr, "usage: instancePeer --copy | --scenario\n");
    return 2;
}

// Camera windows of running copies linked through their link windows, on one
// private session bus.
//
//   linkPeer --copy <title>   one copy: a camera window titled <title> with its
//        link window; commands on standard input: "busy 0|1", "show", "hide",
//        "link <row> <0|1>", "autosave <row> <0|1>", "record", "id",
//        "poststart <identity>", "state". A recording started by another copy
//        prints "RECORD <autosave>".
//   linkPeer --scenario       runs three copies and checks the availability rows,
//        the busy copy's disabled link box, and that "startRecord" reaches only
//        linked copies, never while the link window is hidden, and is taken
//        only from a copy that asked.
#include <QApplication>
#include <QCheckBox>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/BioImageDialogNS.h"
#include "app/LinkOtherDeviceController.h"
#include "platform/dispatch.h"
#include "platform/qt/InstanceBusDBus.h"
#include "platform/testing/childProcess.h"

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Camera : public BioImageDialogNS {
public:
    explicit Camera(std::string title) : title_(std::move(title)) { window_.resize(300, 200); }
    std::string seqTitle() override { return title_; }
    int unitID() override { return 0; }
    bool busy() override { return busy_; }
    void startRecordWithAutosave(bool autosave) override { say(std::string("RECORD ") + (autosave ? "1" : "0")); }
    QWidget* window() override { return &window_; }
    bool busy_ = false;

private:
    std::string title_;
    QWidget window_;
};

int runCopy(int argc, char** argv, const std::string& title)
{
    QApplication app(argc, argv);
    kv::dispatch::setMainQueueHost([](kv::dispatch::Job job) {
        QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    });
    kv::qt::InstanceBusDBus bus;
    if (!bus.connected()) {
        say("NOBUS");
        return 2;
    }
    kv::setInstanceBus(&bus);
    Camera camera(title);
    camera.window()->show();
    auto* link = new LinkOtherDeviceController;
    link->initialize(&camera);
    say("READY " + bus.identity());

    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buf, std::size_t(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            int row = 0, on = 0;
            char word[32] = {};
            if (line.rfind("busy ", 0) == 0) {
                camera.busy_ = line[5] == '1';
                say(std::string("BUSY ") + (camera.busy_ ? "1" : "0"));
            } else if (line == "show" || line == "hide") {
                link->showHide(line == "show");
            } else if (std::sscanf(line.c_str(), "%31s %d %d", word, &row, &on) == 3 &&
                       (!std::strcmp(word, "link") || !std::strcmp(word, "autosave"))) {
                const auto& d = link->devices();
                if (row >= 0 && std::size_t(row) < d.size())
                    (!std::strcmp(word, "link") ? d[row].linkSw : d[row].autosaveSw)->setChecked(on != 0);
            } else if (line == "record") {
                link->startRecord();
                say("RECORDED");
            } else if (line.rfind("poststart ", 0) == 0) {
                kv::Value info = kv::Value::dictionary();
                info.set("autosave", kv::Value(true));
                link->distributedNotification()->postMessage("startRecord", line.substr(10), info);
            } else if (line == "state") {
                // Height over the first height, then each row: title, link box enabled, its top.
                std::string s = "STATE " + std::to_string(link->widget()->height() - 60);
                for (const auto& d : link->devices())
                    if (d.linkSw->parent())
                        s += " " + d.linkSw->text().toStdString() + ":" + (d.linkSw->isEnabled() ? "1" : "0") +
                             ":" + std::to_string(d.linkSw->y());
                say(s);
            }
        }
    });
    int r = app.exec();
    delete link;
    kv::setInstanceBus(nullptr);
    return r;
}

// ---- the scenario ----

struct Child : kdtest::ChildProcess {
    std::string id;
    bool start(const char* exe, const std::string& title)
    {
        if (!ChildProcess::start({exe, "--copy", title}))
            return false;
        std::string r = expect("READY ", 10000);
        id = r.size() > 6 ? r.substr(6) : std::string();
        return !id.empty() && id != "NOBUS";
    }
    // Asks for the state until it is want; the last state seen.
    std::string waitState(const std::string& want)
    {
        std::string s;
        for (int i = 0; i < 60; ++i) {
            send("state");
            s = expect("STATE ", 5000);
            if (s == want)
                return s;
            usleep(50000);
        }
        return s;
    }
};

int failures = 0;
void check(bool ok, const std::string& what, const std::string& got = {})
{
    std::fprintf(stderr, "%s %s%s\n", ok ? "ok  " : "FAIL", what.c_str(), ok ? "" : (" (got: " + got + ")").c_str());
    if (!ok)
        ++failures;
}

int runScenario(const char* exe)
{
    Child a, b, c;
    if (!a.start(exe, "camA") || !b.start(exe, "camB") || !c.start(exe, "camC")) {
        std::fprintf(stderr, "the copies did not start\n");
        return 1;
    }
    b.send("busy 1");
    b.expect("BUSY ", 5000);
    a.send("state");
    check(a.expect("STATE ", 5000) == "STATE 0", "a hidden link window lists nobody");
    a.send("show");
    // Two answers: two rows of 20 points; the row added last is the bottom row.
    std::string s = a.waitState("STATE 40 camB:0:60 camC:1:80");
    if (s != "STATE 40 camB:0:60 camC:1:80")
        s = a.waitState("STATE 40 camC:1:60 camB:0:80");
    check(s == "STATE 40 camB:0:60 camC:1:80" || s == "STATE 40 camC:1:60 camB:0:80",
          "each answering copy adds a row; the busy copy's link box is disabled", s);
    // A new query starts from the first size, and the copies' entries are kept
    // (the answers may come in the other order this time).
    a.send("show");
    // The same rows whichever copy answers first: each title once, rows at 60 and 80.
    auto rows = [](const std::string& state) {
        std::vector<std::string> titles, tops;
        std::size_t p = state.find(' ', 6);
        while (p != std::string::npos) {
            std::size_t q = state.find(' ', p + 1);
            std::string t = state.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
            std::size_t colon = t.rfind(':');
            titles.push_back(t.substr(0, colon));
            tops.push_back(t.substr(colon + 1));
            p = q;
        }
        std::sort(titles.begin(), titles.end());
        std::sort(tops.begin(), tops.end());
        std::string r = state.substr(0, state.find(' ', 6));
        for (const std::string& t : titles)
            r += " " + t;
        for (const std::string& t : tops)
            r += " " + t;
        return r;
    };
    std::string again;
    for (int i = 0; i < 60 && rows(again) != rows(s); ++i) {
        a.send("state");
        again = a.expect("STATE ", 5000);
        usleep(50000);
    }
    check(rows(again) == rows(s), "a second query lists each copy once", again);

    // Link camC with autosave; camB stays unlinked.
    int rowC = s.find("camC:1:60") != std::string::npos ? 0 : 1;
    a.send("link " + std::to_string(rowC) + " 1");
    a.send("autosave " + std::to_string(rowC) + " 1");
    a.send("hide");
    a.send("record");
    a.expect("RECORDED", 5000);
    check(c.expect("RECORD ", 1500).empty(), "nothing is sent while the link window is hidden");
    a.send("show");
    a.waitState(s);
    a.send("record");
    a.expect("RECORDED", 5000);
    std::string r = c.expect("RECORD ", 5000);
    check(r == "RECORD 1", "the linked copy starts recording with autosave", r);
    check(b.expect("RECORD ", 1500).empty(), "an unlinked copy does not record");

    // camB never asked camA: camA does not take a start from it. camA asked camC, so
    // camC takes camA's start, but camA does not take camC's.
    b.send("poststart " + a.id);
    c.send("poststart " + a.id);
    check(a.expect("RECORD ", 1500).empty(), "a start from a copy that did not ask is ignored");

    for (Child* p : {&a, &b, &c}) {
        p->closeInput();
        p->finish(5000);
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(argc, argv, argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--scenario") == 0) {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
            return 1;
        }
        return runScenario(argv[0]);
    }
    std::fprintf(stderr, "usage: linkPeer --copy <title> | --scenario\n");
    return 2;
}

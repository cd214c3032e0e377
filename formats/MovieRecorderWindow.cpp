#include "formats/MovieRecorderWindow.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "devices/toolWindows.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "image/document/ImageOptionMenus.h"
#include "image/live/BioImageOnline.h"
#include "platform/status.h"
#include "platform/windowPlacement.h"

MovieRecorderWindow::MovieRecorderWindow(std::unique_ptr<BioImageOnline> camera) : recorder(std::move(camera)) {}

MovieRecorderWindow::~MovieRecorderWindow()
{
    recorder.stop();
    recorder.waitForRun();
}

std::function<windowControllerT*()>& MovieRecorderWindow::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

int MovieRecorderWindow::openRecorderWindow()
{
    if (int st = openToolWindow(*this, "BioImageMovie", makeController(), recorder.title().c_str()))
        return st;
    // Where the window stood when its settings were last stored; never smaller
    // than its layout, whose controls have fixed places.
    if (kv::host::Window* win = window()) {
        const rectT<double> r = rectFromDictionary(recorder.params, "windowLocation", rectT<double>(0, 0, 0, 0));
        const kv::host::Rect laidOut = win->frame();
        if (r.s.x > 0 && r.s.y > 0)
            kv::host::setStoredFrame(*win, kv::host::Rect{r.o.x, r.o.y, std::max(r.s.x, std::abs(laidOut.w)),
                                         std::max(r.s.y, std::abs(laidOut.h))});
    }
    if (!link)
        link = std::make_unique<DistributedNotification>(this, applicationIdentifier() + ".distributedNotification");
    recorder.setupCamera();
    return 0;
}

void MovieRecorderWindow::storeSettings()
{
    if (kv::host::Window* win = window()) {
        const kv::host::Rect f = win->frame();
        recorder.setParam("windowLocation", kv::Value(stringFromRect(rectT<double>(f.x, f.y, f.w, f.h))));
    }
    recorder.putPref();
}

int MovieRecorderWindow::startRun(bool record, bool saving) { return recorder.run(record, saving); }

void MovieRecorderWindow::requestClose()
{
    storeSettings();
    setVisible(false);
}

int MovieRecorderWindow::message(messageT* m)
{
    if (!m)
        return windowT::message(m);
    switch (m->code) {
    case 30005:
        recorder.stop();
        recorder.waitForRun();
        storeSettings();
        close();
        return 0;
    case 30065: answerWindowMenuEntry(*this, m, true); return 0;
    case 30068: {
        const kv::Value answer = recorder.linkMessage(m->object);
        if (answer.isNull())
            return 0;
        if (sendLinkMessage) {
            sendLinkMessage(answer);
        } else if (link) {
            const std::string* what = answer.get("message").asString();
            const std::string* to = answer.get("to").asString();
            link->postMessage(what ? *what : std::string(), to ? *to : std::string(),
                              kv::Value::dictionaryOf({{"title", answer.get("title")}}));
        }
        return 0;
    }
    case 31000:
    case 31005:
    case 31007:
        if (!recorder.isRunning())
            startRun(m->code != 31000, m->code == 31005);
        break;
    case 31004: recorder.stop(); break;
    case 31006: recorder.pause(true); break;
    default: break;
    }
    const int st = windowT::message(m);
    return st == kStatusNotSupported && recorder.hasCamera() ? recorder.camera().handleLiveImageMessage(m) : st;
}

void MovieRecorderWindow::activate(bool becameMain)
{
    // The image option menus while the recorder is main, with its camera as
    // the utility panel's subject.
    showImageOptionMenus(becameMain, this);
    if (becameMain)
        recorder.showInUtilPanel();
}

std::string MovieRecorderWindow::totalTimeText(double seconds)
{
    if (!(seconds >= 0))
        seconds = 0;
    const long whole = long(seconds);
    const int ms = int((seconds - double(whole)) * 1000);
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(whole / 3600), int(whole / 60 % 60), int(whole % 60),
                  ms);
    return text;
}

std::string MovieRecorderWindow::startTimeText(double wallSeconds)
{
    const std::time_t t = std::time_t(wallSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, "");
    return text;
}

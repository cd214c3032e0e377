#include "app/ClockWindow.h"

#include <cstdio>

#include "foundation/LogWindow.h"
#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "platform/dialogHost.h"
#include "platform/windowPlacement.h"

namespace {

std::int64_t systemTime()
{
    return std::int64_t(std::time(nullptr));
}

std::tm localOf(std::int64_t t)
{
    std::time_t tt = std::time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

} // namespace

std::int64_t (*ClockWindow::currentTime)() = systemTime;

std::string timeString(std::int64_t t)
{
    std::tm tm = localOf(t);
    char b[64];
    std::snprintf(b, sizeof b, "%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, "");
    return b;
}

std::string dateTimeString(std::int64_t t)
{
    std::tm tm = localOf(t);
    char b[96];
    std::snprintf(b, sizeof b, "%02d%s%02d%s%04d %s", tm.tm_mon + 1, "/", tm.tm_mday, "/", tm.tm_year + 1900,
                  timeString(t).c_str());
    return b;
}

ClockWindow& theClockWindow()
{
    static ClockWindow* clock = new ClockWindow; // lives until the process ends
    return *clock;
}

int ClockWindow::open()
{
    if (loadNibWindow("DialogClockWindow") != 0 || !hasController())
        return statusError;
    vec2<double> o = Pref("ClockWindow_windowOrigin").pointForKey(vec2<double>(50, 50));
    if (kv::host::Window* w = window()) {
        const kv::host::Rect f = w->frame();
        kv::host::setStoredFrame(*w, {o.x, o.y, std::abs(f.w), std::abs(f.h)});
    }
    if (Pref("ClockWindow_isVisible").boolForKey(false))
        setVisible(true);
    now = currentTime();
    unused = 0;
    for (Stopwatch& s : watch)
        s = Stopwatch{};
    // The switches read 0 when the user starts a stopwatch: they rest pressed.
    for (long tag : {kSwitch1, kSwitch2})
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr)
            if (kv::host::dialogHost())
                kv::host::dialogHost()->setState(v, 1);
    updateControls();
    scheduleIdleTimer(this, 0.95);
    return 0;
}

std::int64_t ClockWindow::elapsed(int i, std::int64_t t) const
{
    const Stopwatch& s = watch[i];
    return s.accumulated + (s.running ? t - s.start : 0);
}

std::string ClockWindow::elapsedText(std::int64_t e)
{
    char b[64];
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", long(e / 3600), long(e / 60 % 60), long(e % 60));
    return b;
}

void ClockWindow::idle()
{
    kv::host::Window* w = window();
    if (w && w->isVisible() && currentTime() != now)
        refresh();
}

void ClockWindow::refresh()
{
    if (!hasController())
        return;
    now = currentTime();
    setItemString(kDateTimeTag, dateTimeString(now));
    setItemString(display1, elapsedText(elapsed(0, now)));
    setItemString(display2, elapsedText(elapsed(1, now)));
}

void ClockWindow::updateControls()
{
    kv::host::View* content = contentView();
    for (int i = 0; i < 2; ++i) {
        bool on = watch[i].running || watch[i].accumulated > 0;
        if (content) {
            setControlEnabled(on, content->viewWithTag(i == 0 ? lap1 : lap2));
            setControlEnabled(on, content->viewWithTag(i == 0 ? reset1 : reset2));
        }
    }
    refresh();
}

bool ClockWindow::doCommand(long tag)
{
    const std::int64_t t = currentTime();
    switch (tag) {
    case kSwitch1:
    case kSwitch2: {
        Stopwatch& s = watch[tag == kSwitch1 ? 0 : 1];
        kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr;
        long value = v && kv::host::dialogHost() ? kv::host::dialogHost()->integerValue(v) : 0;
        if (value == 0) {
            s.running = true;
            s.start = t;
        } else if (s.running) {
            s.running = false;
            s.accumulated += t - s.start;
        }
        updateControls();
        return true;
    }
    case 6:
    case 11: {
        int i = tag == reset1 ? 0 : 1;
        watch[i].accumulated = 0;
        watch[i].running = false;
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(i == 0 ? kSwitch1 : kSwitch2) : nullptr)
            if (kv::host::dialogHost())
                kv::host::dialogHost()->setState(v, 1);
        updateControls();
        return true;
    }
    case 2:
    case 7: {
        int i = tag == lap1 ? 0 : 1;
        std::string prefix;
        if (watch[0].running && watch[1].running) {
            char b[16];
            std::snprintf(b, sizeof b, "[%d] ", i + 1);
            prefix = b;
        }
        kv::log::printFormat(true, "\n%@%@ %@ ", prefix, timeString(now), elapsedText(elapsed(i, now)));
        return true;
    }
    case kLogTimeTag: {
        kv::log::printFormat(false, "\n%@ ", dateTimeString(now));
        if (LogWindow* log = LogWindow::shared()) {
            if (kv::host::Window* w = log->window())
                w->show();
            else
                log->setVisible(true);
            log->keepOnScreen(false);
        }
        return true;
    }
    default:
        return false;
    }
}

int ClockWindow::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    switch (m->code) {
    case msgWindowMenuEntry: {
        kv::Value entry = kv::Value::dictionary();
        entry.set("isBold", kv::Value(true));
        entry.set("title", kv::Value("Timer"));
        m->object = entry;
        m->objectRef = window();
        return statusOK;
    }
    case msgStorePreferences: {
        kv::host::Window* w = hasController() ? window() : nullptr;
        bool visible = w && w->isVisible();
        Pref("ClockWindow_isVisible").setValue(kv::Value(visible));
        if (visible) {
            kv::host::Rect f = w->frame();
            Pref("ClockWindow_windowOrigin").setValue(kv::Value(stringFromPoint(vec2<double>(f.x, f.y))));
        }
        return statusOK;
    }
    default:
        return windowT::message(m);
    }
}

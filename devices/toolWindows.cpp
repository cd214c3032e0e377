/*
 * Loads a tool window on first use and fills in its reply to the Window menu's query.
 */
#include "devices/toolWindows.h"

#include <cstdint>

#include "platform/status.h"

int openToolWindow(windowT& w, const char* nibName, const std::function<windowControllerT*()>& make,
                   const char* title)
{
    // A window already loaded skips make and the load; only its title is set again.
    if (!w.hasController())
        w.loadNibWindow(nibName, make ? make() : nullptr);
    if (!w.hasController())
        return kStatusError;
    if (kv::host::Window* window = w.window())
        window->setTitle(title);
    return 0;
}

bool answerWindowMenuEntry(windowT& w, messageT* m, bool bold)
{
    if (!m || m->code != 30065)
        return false;
    kv::Value d = kv::Value::dictionary();
    d.set("window", windowNumber(&w));
    // A plain entry has no isBold key.
    if (bold)
        d.set("isBold", kv::Value(true));
    m->object = d;
    return true;
}

#include "platform/host.h"

#include <atomic>

namespace kv::host {

namespace {
std::atomic<Host*> installed{nullptr};
}

Host* host()
{
    return installed.load();
}

void setHost(Host* h)
{
    installed.store(h);
}

Screen mainScreen()
{
    Host* h = host();
    if (!h)
        return {};
    std::vector<Screen> s = h->screens();
    return s.empty() ? Screen{} : s.front();
}

std::vector<Window*> appWindows()
{
    Host* h = host();
    return h ? h->windows() : std::vector<Window*>{};
}

void beep()
{
    if (Host* h = host())
        h->beep();
}

Point mouseLocation()
{
    Host* h = host();
    return h ? h->mouseLocation() : Point{};
}

unsigned modifierFlags()
{
    Host* h = host();
    return h ? h->modifierFlags() : 0u;
}

unsigned pressedMouseButtons()
{
    Host* h = host();
    return h ? h->pressedMouseButtons() : 0u;
}

} // namespace kv::host

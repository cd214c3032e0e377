/*
 * Keeps the installed host in one atomic pointer and forwards the free helpers to it. Each helper
 * loads the pointer once and works on that copy, so a setHost in between cannot turn it null after
 * the test. The host is not owned: replacing it deletes nothing.
 */
#include "platform/host.h"

#include <algorithm>
#include <functional>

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

void forEachOpenWindow(const std::function<void(Window*)>& visit)
{
    Host* h = host();
    if (!h)
        return;
    // A snapshot: windows opened by a visit are not visited.
    const std::vector<Window*> start = h->windows();
    std::vector<Window*> open;  // sorted, for a look-up in log time
    std::optional<std::uint64_t> seen;
    bool looked = false;
    for (Window* w : start) {
        // Read before the list is fetched, so a change in between leaves an older number in seen
        // and the next turn fetches again.
        const std::optional<std::uint64_t> version = h->windowListVersion();
        if (!version) {
            // A host that cannot tell: the list as it is now, each time.
            const std::vector<Window*> now = h->windows();
            if (std::find(now.begin(), now.end(), w) != now.end())
                visit(w);
            continue;
        }
        // With A, B, C at version 7, if visiting A closes C and gives 8, B's turn refetches and C
        // is skipped.
        if (!looked || version != seen) {
            open = h->windows();
            // std::less orders unrelated pointers, which plain < does not guarantee; the search
            // must use the same order.
            std::sort(open.begin(), open.end(), std::less<Window*>());
            seen = version;
            looked = true;
        }
        // Only the address is compared, since w may already be destroyed.
        if (!std::binary_search(open.begin(), open.end(), w, std::less<Window*>()))
            continue;  // closed by an earlier visit
        visit(w);
    }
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

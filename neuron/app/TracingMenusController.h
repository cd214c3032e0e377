#pragma once
// The menus of the tracing windows built from their tables: every item with
// its title, Ctrl-key letter and tag (in the action's data), a submenu for
// each submenu row, separators where the table has them. Choosing an item
// hands its tag on; its check mark is the command's to set.
#include <QMenu>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "neuron/app/tracingMenus.h"

class OglCommandWindow;

struct TracingMenuBuild {
    // The window's menus by outlet name ("fileMenu" …).
    std::vector<std::pair<const char*, QMenu*>> outlets;
    std::function<void(nsint32 tag)> chosen;
    std::function<bool(nsint32 tag)> initiallyChecked;
    std::function<bool(nsint32 tag)> enabled;  // none: every item is enabled
    std::function<const char*(nsint32 tag)> unavailableReason;  // the tool tip of an item never enabled
};

// Fills the outlets with the items; every menu made, the outlets and the
// submenus, by name.
std::map<std::string, QMenu*> buildTracingMenus(std::span<const TracingMenuItem> items, QObject* receiver,
                                                const TracingMenuBuild& build);

// The 3-D window's menus ("viewMenu" and "volumeRenderingMenu"): a chosen
// item becomes the window's last command and runs through the command
// procedure (receiver: the 3-D window's controller, which outlives its menus).
void installViewerMenus(QMenu* viewMenu, QMenu* volumeRenderingMenu, OglCommandWindow& window, QObject* receiver);

#pragma once
// The menus of the tracing windows as data: each item with its menu (one of
// the window's menus or a submenu's title), title, Ctrl-key letter, tag and
// kind of check mark; and the display window's command dispatch by tag.
#include <functional>
#include <span>

#include "neuron/ns/src/std/nsdefs.h"

struct TracingMenuItem {
    enum Kind : nsuint8 { plain, separator, submenu, radio, toggle, toggleInverted, state };
    const char* menu;
    const char* title;  // none for a separator
    const char* key;    // none, or the letter used with Ctrl
    nsint32 tag;        // 0 for separators and submenus
    Kind kind;
    const char* group;  // the radio group's name
};

// The display window's menus ("fileMenu" … "helpMenu") and the 3-D window's
// ("viewMenu", "volumeRenderingMenu"), in the order they are built.
std::span<const TracingMenuItem> displayMenuItems();
std::span<const TracingMenuItem> viewerMenuItems();

// "About...": the program's about panel (installed by the program at start).
std::function<void()>& tracing_about_panel();

// Whether the display window's dispatch runs something for the tag; items
// whose command is not available are shown disabled.
bool app_command_available(nsint32 tag);
// Why an item that is never enabled is not (its tool tip); none for the others.
const char* app_command_unavailable_reason(nsint32 tag);
// The tags that are checked when the menus are built.
bool app_command_initially_checked(nsint32 tag);
// The display window's command dispatch for the current tracing window
// (fromControl: 1 for the window's controls, 0 for menu items).
void app_command(nsint32 tag, nsint fromControl);

/*
 * Turns a flat table of menu rows into Qt menus and connects the 3-D window's table to its command
 * procedure. A map from name to menu drives the build: it starts with the outlets, gains each
 * submenu when its row is met, and tells later rows where they belong. A submenu's row must
 * therefore come before the rows that name it.
 */
#include "neuron/app/TracingMenusController.h"

#include <QAction>
#include <QKeySequence>

#include "neuron/app/tracingDispatch.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/display_window.h"

std::map<std::string, QMenu*> buildTracingMenus(std::span<const TracingMenuItem> items, QObject* receiver,
                                                const TracingMenuBuild& build)
{
    std::map<std::string, QMenu*> menus;
    for (const auto& [name, menu] : build.outlets)
        menus[name] = menu;
    for (const TracingMenuItem& item : items) {
        // The lookup adds a null entry for an unknown name, so the returned map can hold null
        // menus and its users have to test for them.
        QMenu* menu = menus[item.menu];
        if (!menu)
            continue;
        if (item.kind == TracingMenuItem::separator) {
            menu->addSeparator();
            continue;
        }
        // The titles are written with Qt's escapes ("&&" shows one "&").
        const QString title = QString::fromUtf8(item.title);
        if (item.kind == TracingMenuItem::submenu) {
            QMenu* sub = menu->addMenu(title);
            sub->menuAction()->setData(qlonglong(0));
            menus[item.title] = sub;
            continue;
        }
        QAction* a = menu->addAction(title);
        a->setData(qlonglong(item.tag));
        if (item.key) {
            a->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromLatin1(item.key).toUpper()));
            a->setShortcutContext(Qt::WindowShortcut);
        }
        if (item.kind != TracingMenuItem::plain) {
            a->setCheckable(true);
            a->setChecked(build.initiallyChecked && build.initiallyChecked(item.tag));
        }
        a->setEnabled(!build.enabled || build.enabled(item.tag));
        if (const char* why = build.unavailableReason ? build.unavailableReason(item.tag) : nullptr) {
            a->setToolTip(QString::fromUtf8(why));
            menu->setToolTipsVisible(true);
        }
        // Qt has already toggled a checkable item when this signal arrives, so toggling it again
        // restores the old mark before the command runs.
        QObject::connect(a, &QAction::triggered, receiver, [a, chosen = build.chosen, tag = item.tag] {
            // The check mark is the command's to set.
            if (a->isCheckable())
                a->setChecked(!a->isChecked());
            if (chosen)
                chosen(tag);
        });
    }
    return menus;
}

void installViewerMenus(QMenu* viewMenu, QMenu* volumeRenderingMenu, OglCommandWindow& window, QObject* receiver)
{
    TracingMenuBuild build;
    build.outlets = {{"viewMenu", viewMenu}, {"volumeRenderingMenu", volumeRenderingMenu}};
    // The window is held by reference and must outlive the items that call this.
    build.chosen = [&window](nsint32 tag) {
        window.lastCommand = tag;
        tracing_dispatch().ogl(window);
    };
    build.initiallyChecked = ogl_command_initially_checked;
    std::map<std::string, QMenu*> menus = buildTracingMenus(viewerMenuItems(), receiver, build);
    // The modes show the display window's mode (1 Track ... 6 ROI).
    if (QMenu* modes = menus["Mode"])
        QObject::connect(modes, &QMenu::aboutToShow, receiver, [modes] {
            const nsint current = display_window_mouse_mode();
            const QList<QAction*> items = modes->actions();
            // Actions count from 0 and modes from 1: mode 3 checks the item at index 2. A
            // separator in this menu would take an index too.
            for (int i = 0; i < items.size(); ++i)
                items[i]->setChecked(i + 1 == current);
        });
}

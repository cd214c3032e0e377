#pragma once
// The titles of the menus in a window's menu bar, in order.
#include <QAction>
#include <QMenuBar>
#include <QWidget>

#include <string>
#include <vector>

inline std::vector<std::string> menuBarTitles(QWidget* window)
{
    std::vector<std::string> titles;
    if (QMenuBar* bar = window->findChild<QMenuBar*>(QStringLiteral("kd.menuBar")))
        for (QAction* a : bar->actions())
            titles.push_back(a->text().toStdString());
    return titles;
}

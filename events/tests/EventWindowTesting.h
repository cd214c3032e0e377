#pragma once
// Reading the controls of an event window's dialog on the offscreen host by
// object name: the text of a field or label, and whether it is hidden or enabled.
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include "image/tests/DialogTesting.h"

namespace eventtesting {

inline std::string text(const char* dialog, const char* name)
{
    if (auto* e = dialogtesting::child<QLineEdit>(dialog, name))
        return e->text().toStdString();
    if (auto* l = dialogtesting::child<QLabel>(dialog, name))
        return l->text().toStdString();
    ADD_FAILURE() << "no " << name;
    return {};
}

inline bool hidden(const char* dialog, const char* name)
{
    QWidget* w = dialogtesting::child<QWidget>(dialog, name);
    EXPECT_NE(w, nullptr) << name;
    return w && w->isHidden();
}

inline bool enabled(const char* dialog, const char* name)
{
    QWidget* w = dialogtesting::child<QWidget>(dialog, name);
    EXPECT_NE(w, nullptr) << name;
    return w && w->isEnabled();
}

}  // namespace eventtesting

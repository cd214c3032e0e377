#pragma once
// Driving the tracing dialogs on the offscreen host: the visible dialog of a
// window file, its controls by tag, typing into a field and pressing a button
// as the user does, and steps run one after another while a modal loop turns.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace nstest {

// The offscreen host with the dialog host and the program's window files.
inline void setUpDialogs()
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
}

inline QWidget* dialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

// A control by tag, within the child with the object name page when one is
// given (a tab view's page, a box: dialogs use some tags on two of them).
template <class W>
W* tagged(const char* name, int tag, const char* page = nullptr)
{
    QWidget* d = dialog(name);
    QWidget* root = d && page ? d->findChild<QWidget*>(page) : d;
    for (W* w : root ? root->findChildren<W*>() : QList<W*>())
        if (w->property("tag").toInt() == tag)
            return w;
    return nullptr;
}

// The text of a field or a label ("<none>" without either).
inline std::string dialogText(const char* name, int tag, const char* page = nullptr)
{
    if (auto* e = tagged<QLineEdit>(name, tag, page))
        return e->text().toStdString();
    if (auto* l = tagged<QLabel>(name, tag, page))
        return l->text().toStdString();
    return "<none>";
}

// Types into a field as the user does (each key reaches the dialog).
inline void typeInto(const char* name, int tag, const QString& text, const char* page = nullptr)
{
    QLineEdit* e = tagged<QLineEdit>(name, tag, page);
    ASSERT_TRUE(e) << tag;
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
}

inline void press(const char* name, int tag, const char* page = nullptr)
{
    QAbstractButton* b = tagged<QAbstractButton>(name, tag, page);
    ASSERT_TRUE(b) << tag;
    b->click();
}

// The steps run one after another while the dialog's modal loop turns; the
// loop takes one control's action per turn, so each step acts on one control.
inline void steps(std::vector<std::function<void()>> list)
{
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(list));
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [shared, next](std::size_t i) {
        if (i >= shared->size())
            return;
        QTimer::singleShot(30, [shared, next, i] {
            (*shared)[i]();
            (*next)(i + 1);
        });
    };
    (*next)(0);
}

} // namespace nstest

#pragma once
// Driving a modal dialog on the offscreen host: steps that run one after another
// once the dialog's loop waits, and its controls found by object name.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace dialogtesting {

// The image windows open now.
inline std::set<windowT*> imageWindowsNow()
{
    std::set<windowT*> out;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (dynamic_cast<BioImage*>(*all.at(i)))
            out.insert(*all.at(i));
    return out;
}

// The image of a window opened since before was taken; null when none.
inline BioImage* newImageWindow(const std::set<windowT*>& before)
{
    BioImage* made = nullptr;
    for (windowT* w : imageWindowsNow())
        if (!before.count(w))
            made = dynamic_cast<BioImage*>(w);
    return made;
}

// The offscreen host with its dialogs, the window files of the source tree and image windows.
inline void installDialogHosts()
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    BioImageNS::install();
}

inline QWidget* openDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The core window of a dialog's Qt window.
inline windowT* dialogCore(QWidget* w)
{
    kv::host::Window* hw = w ? kv::qt::QtWindow::of(w) : nullptr;
    auto* c = hw ? dynamic_cast<windowControllerT*>(hw->owner()) : nullptr;
    return c ? c->windowt() : nullptr;
}

// Runs the steps one after another, each once the dialog is shown and its modal
// loop waits for a control (the previous step's control was taken), so that
// no click falls between two rounds of the loop.
inline void soonSteps(const char* dialog, std::vector<std::function<void()>> steps)
{
    auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto next = std::make_shared<std::size_t>(0);
    auto* timer = new QTimer(kv::qt::testing::testScope());
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (*next >= queue->size()) {
            timer->deleteLater();
            return;
        }
        windowT* core = dialogCore(openDialog(dialog));
        if (!core || core->lastActionSender)
            return;
        (*queue)[(*next)++]();
    });
    timer->start(15);
}

template <class W>
W* child(const char* dialog, const char* name)
{
    QWidget* d = openDialog(dialog);
    return d ? d->findChild<W*>(name) : nullptr;
}

inline void click(const char* dialog, const char* name)
{
    if (auto* b = child<QAbstractButton>(dialog, name))
        b->click();
    else
        ADD_FAILURE() << "no " << name;
}

// Types text into a field as the user does, so that its action is sent.
inline void typeInto(const char* dialog, const char* field, const char* text)
{
    auto* e = child<QLineEdit>(dialog, field);
    ASSERT_NE(e, nullptr) << field;
    e->setText(text);
    Q_EMIT e->textEdited(e->text());
}

// A click as the user makes it: the press and the release that a modal run
// looks at (its event filter sees them, unlike a programmatic click).
inline void pressAsUser(const char* dialog, const char* name)
{
    auto* b = child<QAbstractButton>(dialog, name);
    ASSERT_NE(b, nullptr) << name;
    const QPointF at(b->width() / 2.0, b->height() / 2.0);
    QMouseEvent down(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &down);
    QCoreApplication::sendEvent(b, &up);
}

// Types into an emptied field key by key, as the user does.
inline void typeAsUser(const char* dialog, const char* field, const char* keys)
{
    auto* e = child<QLineEdit>(dialog, field);
    ASSERT_NE(e, nullptr) << field;
    e->setFocus();
    e->clear();
    for (const char* k = keys; *k; ++k) {
        const QString t(QChar::fromLatin1(*k));
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, t);
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, t);
        QCoreApplication::sendEvent(e, &down);
        QCoreApplication::sendEvent(e, &up);
    }
}

} // namespace dialogtesting

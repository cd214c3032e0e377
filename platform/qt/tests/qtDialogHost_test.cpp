#include <QGuiApplication>
#include <QWidget>

#include <vector>

#include <gtest/gtest.h>

#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// How many application override cursors are set; takes them all away.
int popOverrides()
{
    int n = 0;
    while (QGuiApplication::overrideCursor() && n < 100) {
        QGuiApplication::restoreOverrideCursor();
        ++n;
    }
    return n;
}

} // namespace

TEST(QtDialogHostCursor, ACursorWithNoViewShowsOverTheProgramUntilTheArrowOrTheOneBefore)
{
    kv::qt::testing::app();
    kv::qt::QtDialogHost* dh = kv::qt::installDialogHost();
    QWidget w;
    kv::host::View* view = kv::qt::QtView::of(&w);
    struct Step {
        bool onView;
        long id;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        long shown;  // the override cursor's id, -1 for none
        long current;
    };
    const Case cases[] = {
        {"wait", {{false, 8000}}, 8000, 8000},
        {"wait then the arrow", {{false, 8000}, {false, 0}}, -1, 0},
        {"wait twice then the arrow leaves none", {{false, 8000}, {false, 8000}, {false, 0}}, -1, 0},
        {"another wait cursor changes the one shown", {{false, 8000}, {false, 8001}}, 8001, 8001},
        {"the arrow alone sets none", {{false, 0}}, -1, 0},
        {"a view's arrow leaves the wait cursor", {{false, 8000}, {true, 0}}, 8000, 0},
        {"a view's cursor shows over the view only", {{true, 18006}}, -1, 18006},
        {"the cursor before put back ends the wait",
         {{true, 18006}, {false, 8000}, {false, 18006}}, -1, 18006},
        {"a tool's cursors while the mouse moves, then the arrow",
         {{false, 9030}, {false, 9050}, {false, 0}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dh->setCursor(view, 0);
        for (const Step& s : c.steps)
            dh->setCursor(s.onView ? view : nullptr, s.id);
        EXPECT_EQ(dh->currentCursor(), c.current);
        const QCursor* shown = QGuiApplication::overrideCursor();
        if (c.shown < 0) {
            EXPECT_EQ(shown, nullptr);
        } else {
            ASSERT_NE(shown, nullptr);
            const QCursor want = kv::qt::QtDialogHost::cursorFor(c.shown);
            EXPECT_EQ(shown->shape(), want.shape());
            if (want.shape() == Qt::BitmapCursor)
                EXPECT_EQ(shown->pixmap().cacheKey(), want.pixmap().cacheKey());
        }
        // One override at most, never a stack of them; then none for the next case.
        dh->setCursor(nullptr, 0);
        EXPECT_EQ(popOverrides(), 0);
    }
}

// A window the user may not resize (a modal loop takes the resize away) still
// takes the sizes the program gives it, and keeps them fixed for the user.
TEST(QtDialogHostStyle, AWindowWithoutResizingTakesTheContentSizesTheProgramGives)
{
    kv::qt::testing::app();
    kv::qt::QtDialogHost* dh = kv::qt::installDialogHost();
    QWidget w;
    w.resize(460, 606);
    kv::qt::testing::showAndWait(&w);
    kv::host::Window* win = kv::qt::QtWindow::of(&w);
    dh->setStyleMask(win, dh->styleMask(win) & ~unsigned(kv::host::StyleResizable));
    for (const int h : {470, 606}) {
        win->setContentSize(460, h);
        kv::qt::testing::pumpEvents();
        EXPECT_EQ(w.height(), h);
        EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "still fixed for the user at " << h;
    }
}

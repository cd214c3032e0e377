// The packet choice on screen: the packets of a data file in a table, the
// element's own record selected first, rows chosen, all chosen or cancelled.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTimer>

#include <functional>

#include "element/DialogElOpSelectPacketNS.h"
#include "element/tests/ElOpTestSupport.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Searches the descendants of `top`, not `top` itself. A widget without a "tag" property reads as
// 0, so only nonzero tags tell controls apart.
QWidget* tagged(QWidget* top, long tag)
{
    for (QWidget* c : top->findChildren<QWidget*>())
        if (c->property("tag").toLongLong() == tag)
            return c;
    return nullptr;
}

// Once the dialog shows: act on its table, then press the button.
void whenShown(std::function<void(QTableWidget&, QWidget&)> act, long button, QTimer& poll)
{
    // selectPackets returns only once the choice is made, so the timer is started before the call
    // and fires from the event loop that runs while the dialog is up.
    QObject::connect(&poll, &QTimer::timeout, [act, button, &poll] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "DialogElOpSelectPacket") {
                // Stopped before the click, so that no later tick presses a button a second time.
                poll.stop();
                act(*qobject_cast<QTableWidget*>(tagged(top, 4)), *top);
                qobject_cast<QAbstractButton*>(tagged(top, button))->click();
                return;
            }
    });
    poll.start(10);
}

// Five records with ids PKT0000001 to PKT0000005 and 10 to 14 data bytes, with `element` standing
// on the third.
class SelectPacketDialog : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        installElOpSelectPacketDialog();
        file = path("five.dat");
        touch(file);
        for (int i = 0; i < 5; ++i) {
            TestElement e;
            e.setFilePath(file);
            e.dataIdString(("PKT000000" + std::to_string(i + 1)).c_str(), false);
            e.fill(10 + i, 1);
            ASSERT_EQ(e.saveToDataFile(2), 0);
            // After an append fpos is the start of the new record, so pos[i] is the position
            // expected for table row i.
            pos.push_back(e.fpos);
        }
        element.setFilePath(file);
        // Only the position is set and no header is read: the preselected row has to follow from
        // fpos alone, here row 2.
        element.fpos = pos[2];
    }
    std::string file;
    std::vector<std::int64_t> pos;
    TestElement element;
};

TEST_F(SelectPacketDialog, RowsTwoAndFourOfFivePacketsGiveExactlyTheirPositions)
{
    int rows = 0, selectedFirst = -1;
    QTimer poll;
    whenShown([&](QTableWidget& t, QWidget&) {
        rows = t.rowCount();
        const auto sel = t.selectionModel()->selectedRows();
        // Stays -1 unless exactly one row is selected, so an extra preselected row fails the test
        // too.
        if (sel.size() == 1)
            selectedFirst = sel[0].row();
        EXPECT_EQ(t.item(3, 0)->text().left(11).toStdString(), "PKT0000004 ");
        t.clearSelection();
        // Selected in the order 3, 1, so that the result pos[1], pos[3] shows row order and not
        // the order of selection.
        for (int r : {3, 1})
            t.selectionModel()->select(t.model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }, 1, poll);
    std::vector<std::int64_t> chosen;
    ASSERT_EQ(element.selectPackets(chosen, false), 0);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(selectedFirst, 2) << "the element's own record";
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{pos[1], pos[3]})) << "in row order";
}

TEST_F(SelectPacketDialog, SelectAllCancelAndASingleChoice)
{
    // Select All, and on the next tick OK.
    QTimer all;
    int step = 0;
    QObject::connect(&all, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "DialogElOpSelectPacket") {
                // The first tick sees step 0 and presses 5 (Select All); the second sees 1 and
                // presses 1 (OK), leaving step at 2, which stops the timer.
                qobject_cast<QAbstractButton*>(tagged(top, step++ == 0 ? 5 : 1))->click();
                if (step == 2)
                    all.stop();
            }
    });
    all.start(10);
    std::vector<std::int64_t> chosen;
    ASSERT_EQ(element.selectPackets(chosen, false), 0);
    EXPECT_EQ(chosen, pos);

    QTimer cancel;
    // Every row is selected before Cancel, so an empty result shows that the selection was
    // dropped.
    whenShown([](QTableWidget& t, QWidget&) { t.selectAll(); }, 2, cancel);
    // Still holds the five positions of the previous choice.
    chosen.clear();
    EXPECT_EQ(element.selectPackets(chosen, false), 257);
    EXPECT_TRUE(chosen.empty());

    bool allHidden = false;
    QTimer single;
    whenShown([&](QTableWidget& t, QWidget& d) {
        // Read while the dialog is up and checked after the call.
        allHidden = tagged(&d, 5)->isHidden();
        EXPECT_EQ(t.selectionMode(), QAbstractItemView::SingleSelection);
        t.selectRow(4);
    }, 1, single);
    ASSERT_EQ(element.selectPackets(chosen, true), 0);
    EXPECT_TRUE(allHidden);
    EXPECT_EQ(chosen, std::vector<std::int64_t>{pos[4]});
}

}  // namespace

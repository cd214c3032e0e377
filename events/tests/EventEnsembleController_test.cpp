// The ensemble document window on the offscreen host: opening a document,
// the outline and the read-out, Delete of the selected rows, saving, closing
// with unsaved changes and dragging experiments between windows.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>

#include "events/ensemble/EventEnsembleController.h"
#include "events/tests/EventTraceFixture.h"
#include "platform/alertHost.h"

namespace {

// A detector of 1000 samples at 0.1 ms with events at 100, 300, 500 in set 0.
struct Trace : eventtesting::Trace {
    Trace()
    {
        name = "A1";
        unit = "mV";
        baseline.method = 3;
        for (int s = 1; s < 4; ++s)
            sets[s].enabled = false;
        sets[0].enabled = true;
        for (int p : {100, 300, 500}) {
            v[std::size_t(p)] = 4;
            Unit u;
            u.detected = 1;
            u.peakIndex = p;
            u.startIndex = p - 5;
            u.endIndex = p + 5;
            u.amplitude = 4;
            sets[0].events.push_back(u);
        }
        rangeFirst = 0;
        rangeLast = 999;
        hasResult = true;
    }
};

struct EnsembleWindow : ::testing::Test {
    // One folder per test: the tests run side by side.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name())
                          .string();
    void SetUp() override
    {
        std::filesystem::create_directories(dir);
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
        EventEnsembleController::closeAsker() = [](EventEnsembleController&) { return 2; };
    }
    void TearDown() override
    {
        while (!EventEnsembleController::all().empty())
            delete EventEnsembleController::all().back();
        std::filesystem::remove_all(dir);
    }
    // Two experiments of the detector, the second with period boundaries.
    std::string savedDocument()
    {
        Trace d;
        auto* c = EventEnsembleController::initWithEventDetect(&d);
        auto x = std::make_unique<EventEnsembleExp>(d);
        x->name = "A2";
        x->periods = {0.025};
        c->addExp(std::move(x));
        c->finishAdd();
        const std::string path = dir + "/two.events";
        EXPECT_TRUE(c->saveToURL(path)) << (kv::HeadlessAlertHost::shared().records().empty()
                                                 ? std::string()
                                                 : kv::HeadlessAlertHost::shared().records()[0].request.message);
        kv::HeadlessAlertHost::shared().clear();
        delete c;
        return path;
    }
};

QModelIndex rowOf(QTreeView* v, std::initializer_list<int> path)
{
    QModelIndex i;
    for (int r : path)
        i = v->model()->index(r, 0, i);
    return i;
}

} // namespace

TEST_F(EnsembleWindow, OpensADocumentWithItsTreeAndReadOut)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->window()->windowTitle().toStdString(), "two.events");
    QAbstractItemModel* m = c->outlineView()->model();
    ASSERT_EQ(m->rowCount(QModelIndex()), 2);
    EXPECT_EQ(m->data(rowOf(c->outlineView(), {0})).toString().toStdString(), "A1 (roi# 1)");
    const QModelIndex cell = rowOf(c->outlineView(), {0, 0});
    EXPECT_EQ(m->data(cell).toString().toStdString(), "roi1");
    EXPECT_EQ(m->rowCount(cell), 3);  // one channel of one set shows its events
    // Two periods in the second experiment: one count per period.
    EXPECT_EQ(c->readOut(), "total events: [, 4, 2]");
}

// Delete with only a cell row selected removes that cell, never every experiment.
TEST_F(EnsembleWindow, DeleteRemovesWhatIsSelected)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    QTreeView* v = c->outlineView();
    c->deleteSelected();  // nothing selected: nothing removed
    EXPECT_EQ(c->ensemble()->exps.size(), 2u);
    v->selectionModel()->select(rowOf(v, {0, 0}), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->setFocus();
    QTest::keyClick(v, Qt::Key_Delete);
    ASSERT_EQ(c->ensemble()->exps.size(), 2u);
    EXPECT_TRUE(c->ensemble()->exps[0]->cells.empty());
    EXPECT_EQ(c->ensemble()->exps[1]->cells.size(), 1u);
    EXPECT_TRUE(c->ensemble()->isDirty);
    EXPECT_EQ(v->model()->data(rowOf(v, {0})).toString().toStdString(), "A1 (roi# 0)");
}

TEST_F(EnsembleWindow, AFailedSaveIsReportedAndChangesNothing)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    c->ensemble()->isDirty = true;
    EXPECT_FALSE(c->saveToURL(dir + "/missing-folder/x.events"));
    auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].request.message.find("Could not write the file"), std::string::npos);
    EXPECT_TRUE(c->ensemble()->isDirty);
    EXPECT_EQ(c->url(), dir + "/two.events");
    EXPECT_EQ(c->window()->windowTitle().toStdString(), "two.events");
}

TEST_F(EnsembleWindow, ClosingAsksWhenThereAreUnsavedChanges)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    c->ensemble()->isDirty = true;
    int asked = 0;
    EventEnsembleController::closeAsker() = [&](EventEnsembleController&) { return ++asked, 0; };
    EXPECT_FALSE(c->windowShouldClose());  // Cancel
    EventEnsembleController::closeAsker() = [&](EventEnsembleController&) { return ++asked, 1; };
    EventEnsembleController::savePanel() = [](EventEnsembleController&) { return std::string(); };
    c->ensemble()->isDirty = true;
    EXPECT_TRUE(c->windowShouldClose());  // Save to its own file
    EXPECT_FALSE(c->ensemble()->isDirty);
    EXPECT_EQ(asked, 2);
}

TEST_F(EnsembleWindow, UnreadableDocumentsAreToldAndEmptyOnesOpenEmpty)
{
    const std::string bad = dir + "/bad.events", empty = dir + "/empty.events";
    std::ofstream(bad) << "not an archive";
    std::ofstream{empty};
    EXPECT_FALSE(EventEnsembleController::initWithURL(bad));
    ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
    auto* c = EventEnsembleController::initWithURL(empty);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->outlineView()->model()->rowCount(QModelIndex()), 0);
}

TEST_F(EnsembleWindow, ExperimentsAreDraggedBetweenWindows)
{
    Trace d;
    auto* a = EventEnsembleController::initWithEventDetect(&d);
    auto* b = new EventEnsembleController();
    QAbstractItemModel* ma = a->outlineView()->model();
    std::unique_ptr<QMimeData> m(ma->mimeData({ma->index(0, 0, QModelIndex())}));
    ASSERT_TRUE(m->hasFormat(QString::fromStdString(EventEnsembleController::experimentPasteboardType())));
    EXPECT_TRUE(m->hasText());
    QAbstractItemModel* mb = b->outlineView()->model();
    EXPECT_TRUE(mb->dropMimeData(m.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(b->ensemble()->exps.size(), 1u);
    EXPECT_EQ(b->ensemble()->exps[0]->cells[0]->channel("ad")->detectSets[0]->events.size(), 3u);
    EXPECT_TRUE(ma->dropMimeData(m.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(a->ensemble()->exps.size(), 1u);  // back into its own window: nothing added
    QMimeData text;
    text.setText("plain");
    EXPECT_FALSE(mb->canDropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
}

TEST_F(EnsembleWindow, ThresholdsAndTheFrequencyFilterCountThroughTheControls)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    c->maxAmpThresField(0)->setText("5");
    c->filterChanged();  // the events' amplitude is 4
    EXPECT_EQ(c->ensemble()->maxAmpThres1, 5);
    EXPECT_EQ(c->readOut(), "total events: [, 0, 0]");
    c->maxAmpThresField(0)->setText("1");
    c->freqFilterHzField()->setText("1000");  // 30 Hz at most: every cell is filtered out
    c->filterChanged();
    EXPECT_EQ(c->readOut(), "total events: [, 0, 0]");
    c->freqFilterHzField()->setText("0");
    c->periodCheckbox(1)->setChecked(false);
    EXPECT_FALSE(c->ensemble()->usePeriod(1));
    EXPECT_EQ(c->readOut(), "total events: [, 4, 2]");
    EXPECT_EQ(c->maxAmpThresField(0)->text().toStdString(), "1");
}

// A document in the layout the Mac's keyed archiver writes (tests/data/
// make_mac_ensemble.py): its tree, names and saved window size.
TEST_F(EnsembleWindow, ReadsADocumentOfTheMacArchiverAndRestoresItsWindowSize)
{
    auto* c = EventEnsembleController::initWithURL(std::string(KD_TEST_DATA_DIR) + "/mac_ensemble.events");
    ASSERT_TRUE(c);
    EventEnsemble& e = *c->ensemble();
    ASSERT_EQ(e.exps.size(), 2u);
    EXPECT_EQ(e.periodName(1), "drug");
    EXPECT_EQ(e.exps[1]->name, "cell2");
    EXPECT_EQ(e.eventSetName(0), "ad");
    EXPECT_EQ(e.exps[0]->cells[0]->channel("ad")->detectSets[0]->yunitTitle, "mV");
    EXPECT_EQ(c->readOut(), "total events: [, 4, 2]");
    EXPECT_EQ(c->window()->width(), 800);
    EXPECT_EQ(c->window()->height(), 600);
    // Saved here and read again, it is the same ensemble.
    const std::string copy = dir + "/copy.events";
    ASSERT_TRUE(c->saveToURL(copy));
    std::string err;
    auto back = EventEnsemble::readFile(copy, err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(back->exps[1]->cells[0]->channel("ad")->detectSets[0]->events.size(), 3u);
    EXPECT_EQ(back->periodName(0), "control");
}
